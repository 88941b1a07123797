// Reading nodelists and nodediffs from plain files and from archive members.
#include "applier/input.h"

#include "platform/paths.h"
#include "platform/sys_calls.h"
#include "platform/text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace corvel {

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

namespace {

// Copies up to count lines to out and returns how many: runs of whole lines that end in
// CR LF as they stand in the bytes, which is what the text-mode rule gives for them, any
// other line through get_line. unread() gives the bytes not yet read, a line beginning
// at their front, none at the end or after an error; skip(n) consumes n of them.
template <typename Unread, typename Skip, typename GetLine>
long copy_runs(list_writer& out, long count, Unread unread, Skip skip, GetLine get_line) {
    std::string line;
    long done = 0;
    while (done < count) {
        const std::string_view ahead = unread();
        if (ahead.empty()) {
            break;
        }
        long lines = 0;
        const char* start = ahead.data();
        const char* stop =
            crlf_lines_end(start, std::min(ahead.size(), run_window), count - done, lines);
        if (lines > 0) {
            const std::size_t n = static_cast<std::size_t>(stop - start);
            out.write_bytes(start, n);
            skip(n);
            done += lines;
            continue;
        }
        // A line that ends otherwise, or runs past the bytes at hand.
        if (!get_line(line)) {
            break;
        }
        out.write_line(line);
        ++done;
    }
    return done;
}

} // namespace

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
    return copy_runs(
        out, count,
        [this] {
            return pos_ < length_ && !failed() ? std::string_view(text_ + pos_, length_ - pos_)
                                               : std::string_view();
        },
        [this](std::size_t n) { pos_ += n; }, [this](std::string& line) { return get_line(line); });
}

bool mapped_lines::finish() {
    pos_ = length_;
    return !failed();
}

void file_lines::take(int fd) {
    text().attach(fd, platform::text_mode::read, "");
}

stream_lines::stream_lines(std::unique_ptr<archive_io::byte_stream> stream, std::size_t buffer_size)
    : stream_(std::move(stream)) {
    source_.stream = stream_.get();
    text_.open_source(source_, "", buffer_size);
}

std::string stream_lines::error_text() const {
    if (!failed()) {
        return "";
    }
    return stream_ ? stream_->error() : "read error";
}

bool stream_lines::read_failed() const {
    return failed() && (!stream_ || stream_->io_error());
}

bool stream_lines::get_line(std::string& line) {
    // A line that a read error cut short is not a line.
    return text_.get_line(line) && !text_.read_error();
}

long stream_lines::copy_to(list_writer& out, long count) {
    return copy_runs(
        out, count,
        [this] {
            const std::string_view ahead = text_.buffered();
            return text_.read_error() ? std::string_view() : ahead;
        },
        [this](std::size_t n) { text_.skip_buffered(n); },
        [this](std::string& line) { return get_line(line); });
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

} // namespace corvel
