// Reading nodelists and nodediffs from plain files and from archive members.
#include "applier/input.h"

#include "platform/paths.h"
#include "platform/sys_calls.h"
#include "platform/text_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace corvel {

namespace {

// The bytes of a plain file, as they are on disk.
class file_stream final : public archive_io::byte_stream {
  public:
    explicit file_stream(int fd) : fd_(fd) {}
    ~file_stream() override { platform::sys_close(fd_); }
    file_stream(const file_stream&) = delete;
    file_stream& operator=(const file_stream&) = delete;

    long read(char* buffer, std::size_t size) override {
        if (!error().empty()) {
            return -1;
        }
        for (;;) {
            ssize_t got = platform::sys_read(fd_, buffer, size);
            if (got >= 0) {
                return static_cast<long>(got);
            }
            if (errno != EINTR) {
                return fail("read error", true);
            }
        }
    }

  private:
    int fd_;
};

} // namespace

long line_source::copy_to(list_writer& out, long count) {
    std::string line;
    long done = 0;
    while (done < count && get_line(line)) {
        out.write_line(line);
        ++done;
    }
    return done;
}

bool file_lines::open(const std::string& path) {
    int fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    take(fd);
    return true;
}

namespace {

// How much of a run is looked for at a time: its bytes are still in the cache when the
// writer takes them.
constexpr std::size_t run_window = 256 * 1024;

// The lines from p on that end in CR LF, found one line feed at a time.
const char* crlf_lines_by_memchr(const char* text, const char* p, const char* end, const char* last,
                                 long count, long& lines) {
    while (lines < count && p < end) {
        const char* nl =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (nl == nullptr || nl == text || nl[-1] != '\r') {
            break;
        }
        p = nl + 1;
        last = p;
        ++lines;
    }
    return last;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline std::uint64_t bits(const __m256i& v, const __m256i& c) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, c)));
}

// 64 bytes at a time: a bit for every line feed and every carriage return. A line feed
// whose byte before is no carriage return ends the run (text begins a line, so nothing
// before it counts).
__attribute__((target("avx2,popcnt,bmi"))) const char*
crlf_lines_avx2(const char* text, std::size_t length, long count, long& lines) {
    const char* p = text;
    const char* const end = text + length;
    const char* last = text;
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    std::uint64_t cr_before = 0; // the carriage return bit of the byte before p
    while (end - p >= 64) {
        // The next page: the processor's own prefetching stops at the end of a page.
        _mm_prefetch(p + 4096, _MM_HINT_T0);
        __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        std::uint64_t l = bits(v0, lf) | bits(v1, lf) << 32;
        std::uint64_t c = bits(v0, cr) | bits(v1, cr) << 32;
        if (l != 0) {
            std::uint64_t bare = l & ~(c << 1 | cr_before);
            long n = __builtin_popcountll(l);
            if (bare != 0 || lines + n >= count) {
                // The run ends in this block: at the count, or before a bare line feed.
                for (; l != 0; l &= l - 1) {
                    if ((bare & l & (~l + 1)) != 0) {
                        return last;
                    }
                    last = p + __builtin_ctzll(l) + 1;
                    if (++lines == count) {
                        return last;
                    }
                }
            }
            lines += n;
            last = p + (63 - __builtin_clzll(l)) + 1;
        }
        cr_before = c >> 63;
        p += 64;
    }
    return crlf_lines_by_memchr(text, p, end, last, count, lines);
}

bool have_avx2() {
    static const bool supported = __builtin_cpu_supports("avx2") &&
                                  __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
    return supported;
}
#endif

} // namespace

const char* crlf_lines_end(const char* text, std::size_t length, long count, long& lines) {
    lines = 0;
    if (count <= 0) {
        return text;
    }
#if defined(__x86_64__)
    if (have_avx2()) {
        return crlf_lines_avx2(text, length, count, lines);
    }
#endif
    return crlf_lines_by_memchr(text, text, text + length, text, count, lines);
}

bool mapped_lines::open(int fd, std::size_t size) {
    if (!map_.map(fd, size)) {
        return false;
    }
    platform::sys_close(fd); // the mapping stays
    text_ = map_.data();
    length_ = platform::without_final_eof(text_, size);
    return true;
}

bool mapped_lines::get_line(std::string& line) {
    line.clear();
    if (pos_ >= length_ || failed()) {
        return false;
    }
    const char* start = text_ + pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', length_ - pos_));
    if (nl == nullptr) {
        line.assign(start, length_ - pos_);
        pos_ = length_;
    } else {
        const char* stop = platform::line_text_end(start, nl);
        line.assign(start, static_cast<std::size_t>(stop - start));
        line.push_back('\n');
        pos_ = static_cast<std::size_t>(nl + 1 - text_);
    }
    return !failed();
}

long mapped_lines::copy_to(list_writer& out, long count) {
    std::string line;
    long done = 0;
    while (done < count && pos_ < length_ && !failed()) {
        long lines = 0;
        const char* start = text_ + pos_;
        const std::size_t window = std::min(length_ - pos_, run_window);
        const char* stop = crlf_lines_end(start, window, count - done, lines);
        if (lines > 0) {
            const std::size_t n = static_cast<std::size_t>(stop - start);
            out.write_bytes(start, n);
            pos_ += n;
            done += lines;
            continue;
        }
        // A line that ends otherwise.
        if (!get_line(line)) {
            break;
        }
        out.write_line(line);
        ++done;
    }
    return done;
}

bool mapped_lines::finish() {
    pos_ = length_;
    return !failed();
}

void file_lines::take(int fd) {
    set_stream(std::make_unique<file_stream>(fd));
}

stream_lines::stream_lines(std::unique_ptr<archive_io::byte_stream> stream, std::size_t buffer_size)
    : stream_(std::move(stream)), buffer_(buffer_size < 2 ? 2 : buffer_size) {}

// Makes at least two unread bytes available unless the stream ends first, so that a CR
// or a 0x1A at the front can be judged by the byte after it.
void stream_lines::fill() {
    if (!stream_) {
        end_ = true; // a file that was never opened has no lines
        return;
    }
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
    }
    while (!end_ && !error_ && len_ < 2) {
        long got = stream_->read(buffer_.data() + len_, buffer_.size() - len_);
        if (got < 0) {
            error_ = true;
        } else if (got == 0) {
            end_ = true;
        } else {
            len_ += static_cast<std::size_t>(got);
        }
    }
}

bool stream_lines::get_line(std::string& line) {
    line.clear();
    for (;;) {
        if (len_ - pos_ < 2 && !end_ && !error_) {
            fill();
        }
        if (error_) {
            return false;
        }
        if (len_ == pos_) {
            return !line.empty();
        }
        // A stretch before the last buffered byte needs no look-ahead, except for a CR
        // right before that byte.
        const char* start = buffer_.data() + pos_;
        const char* end = buffer_.data() + len_ - 1;
        const char* nl = static_cast<const char*>(
            std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
        if (nl != nullptr) {
            const char* stop = platform::line_text_end(start, nl);
            line.append(start, static_cast<std::size_t>(stop - start));
            line.push_back('\n');
            pos_ += static_cast<std::size_t>(nl + 1 - start);
            return true;
        }
        const char* stop = (end > start && end[-1] == '\r') ? end - 1 : end;
        if (stop > start) {
            line.append(start, static_cast<std::size_t>(stop - start));
            pos_ += static_cast<std::size_t>(stop - start);
            continue;
        }
        // One byte, judged with the byte after it (or knowing that none follows).
        char c = buffer_[pos_];
        bool has_next = len_ - pos_ >= 2;
        if (c == '\r' && has_next && buffer_[pos_ + 1] == '\n') {
            pos_ += 2;
            line.push_back('\n');
            return true;
        }
        pos_ += 1;
        if (c == platform::eof_byte && !has_next) {
            return !line.empty();
        }
        line.push_back(c);
        if (c == '\n') {
            return true;
        }
    }
}

long stream_lines::copy_to(list_writer& out, long count) {
    std::string line;
    long done = 0;
    while (done < count) {
        if (len_ - pos_ < 2 && !end_ && !error_) {
            fill();
        }
        if (error_ || len_ == pos_) {
            break;
        }
        // Whole lines in the buffer that end in CR LF: on disk they stay as they are.
        const char* start = buffer_.data() + pos_;
        const char* end = buffer_.data() + len_;
        const char* p = start;
        while (done < count) {
            const char* nl =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (nl == nullptr || nl == p || nl[-1] != '\r') {
                break;
            }
            p = nl + 1;
            ++done;
        }
        if (p > start) {
            out.write_bytes(start, static_cast<std::size_t>(p - start));
            pos_ += static_cast<std::size_t>(p - start);
            continue;
        }
        // A line that ends otherwise, or runs past the buffer.
        if (!get_line(line)) {
            break;
        }
        out.write_line(line);
        ++done;
    }
    return done;
}

bool stream_lines::finish() {
    while (stream_ && !end_ && !error_) {
        pos_ = len_ = 0;
        long got = stream_->read(buffer_.data(), buffer_.size());
        if (got < 0) {
            error_ = true;
        } else if (got == 0) {
            end_ = true;
        }
    }
    pos_ = len_ = 0;
    return !error_;
}

std::unique_ptr<line_source> open_input(const std::string& path, std::string* member_name,
                                        std::string& error) {
    error.clear();
    if (archive_io::is_archive_name(path)) {
        archive_io::opened_member m = archive_io::open_single_member(path);
        if (!m.stream) {
            error = m.error;
            return nullptr;
        }
        if (member_name != nullptr) {
            *member_name = m.name;
        }
        return std::make_unique<stream_lines>(std::move(m.stream));
    }
    int fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // A regular file is mapped; anything else, or a file that cannot be mapped, is read.
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        auto mapped = std::make_unique<mapped_lines>();
        if (mapped->open(fd, static_cast<std::size_t>(status.st_size))) {
            return mapped;
        }
    }
    auto file = std::make_unique<file_lines>();
    file->take(fd);
    return file;
}

bool member_fits_archive(const std::string& path, const std::string& member, std::string& day) {
    std::string name = platform::file_name_part(path);
    std::size_t dot = platform::extension_pos(name);
    if (dot == std::string::npos || member.size() != dot + 4 || member[dot] != '.') {
        return false;
    }
    for (std::size_t i = 0; i < dot; ++i) {
        if (std::toupper(static_cast<unsigned char>(member[i])) !=
            std::toupper(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    for (std::size_t i = dot + 1; i < member.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(member[i]))) {
            return false;
        }
    }
    if (member.compare(dot + 2, 2, name, dot + 2, 2) != 0) {
        return false;
    }
    day = member.substr(dot + 1);
    return true;
}

} // namespace corvel
