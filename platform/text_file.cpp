/*
 * Reads and writes text through one buffer, translating line ends on the way. For reading, the
 * unread bytes lie between pos_ and len_; fill() tops them up from a descriptor or a byte_source,
 * while bytes held in memory are all there from the start. peek_char() decides what the front byte
 * means and get_char() consumes it; the line readers copy plain stretches themselves and leave the
 * doubtful bytes to get_char(). For writing, the same buffer holds len_ pending bytes, which
 * write() adds and flush_buffer() sends out. Error flags stay set until reset(), so a failed write
 * still shows at close().
 */
#include "platform/text_file.h"

#include "platform/retry.h"
#include "platform/sys_calls.h"
#include "platform/write_all.h"

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {
constexpr std::size_t buffer_size = 64 * 1024;
} // namespace

// Works in place, and removes only the CR directly before a LF: "a\r\r\n" becomes "a\r\n". The
// first CR is kept as a piece of its own, the second is skipped by starting its piece at the LF.
void drop_cr_before_lf(std::string& bytes) {
    // Moved down piece by piece: from one CR to the next, dropping the CR of each CR LF.
    char* data = bytes.data();
    const std::size_t length = bytes.size();
    char* cr = static_cast<char*>(std::memchr(data, '\r', length));
    // Without a CR, kept equals the length, the loop does not run and the string stays as it is.
    std::size_t kept = cr != nullptr ? static_cast<std::size_t>(cr - data) : length;
    std::size_t i = kept;
    while (i < length) {
        // data[i] is a CR.
        std::size_t from = i + 1 < length && data[i + 1] == '\n' ? i + 1 : i;
        const void* next =
            i + 1 < length ? std::memchr(data + i + 1, '\r', length - i - 1) : nullptr;
        std::size_t end = next != nullptr
                              ? static_cast<std::size_t>(static_cast<const char*>(next) - data)
                              : length;
        // The ranges may overlap, so memcpy would not do; kept never passes from, so no byte is
        // overwritten before it is moved.
        std::memmove(data + kept, data + from, end - from);
        kept += end - from;
        i = end;
    }
    bytes.resize(kept);
}

void to_text(std::string& bytes) {
    bytes.resize(without_final_eof(bytes.data(), bytes.size()));
    drop_cr_before_lf(bytes);
}

text_file::~text_file() {
    // The result is lost here, so a writer that must know whether its last bytes got out has to
    // call close() itself first.
    close();
}

// The assignment starts with close() on this object, so the members must already hold their closed
// defaults at this point.
text_file::text_file(text_file&& other) noexcept {
    *this = std::move(other);
}

text_file& text_file::operator=(text_file&& other) noexcept {
    if (this != &other) {
        // Pending output of the old stream is flushed before its descriptor is replaced; a failure
        // of that flush is not reported.
        close();
        fd_ = other.fd_;
        mode_ = other.mode_;
        path_ = std::move(other.path_);
        buffer_ = std::move(other.buffer_);
        other.buffer_.count = 0;
        pos_ = other.pos_;
        len_ = other.len_;
        eof_ = other.eof_;
        read_error_ = other.read_error_;
        write_error_ = other.write_error_;
        write_behind_ = other.write_behind_;
        disk_ = other.disk_;
        in_memory_ = other.in_memory_;
        source_ = other.source_;
        // The descriptor now belongs to this object; left in place, it would be closed a second
        // time by the destructor of other.
        other.fd_ = -1;
        other.in_memory_ = false;
        other.source_ = nullptr;
        other.reset();
    }
    return *this;
}

// Starts a stream with no buffered bytes and no errors. It also turns write_behind_ off, so that
// has to be switched on after opening, not before.
void text_file::reset() {
    pos_ = len_ = 0;
    eof_ = read_error_ = write_error_ = write_behind_ = false;
    disk_.reset();
}

bool text_file::open(const std::string& path, text_mode mode) {
    // The former stream is closed even when the new path then fails to open, which leaves the
    // object closed.
    close();
    int flags = O_CLOEXEC;
    switch (mode) {
    case text_mode::read:
        flags |= O_RDONLY;
        break;
    case text_mode::write_crlf:
    case text_mode::write_lf:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case text_mode::append_lf:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    case text_mode::update_crlf:
        // No O_CREAT and no O_TRUNC: the file must exist and keeps its content. The reading
        // methods refuse this mode in spite of O_RDWR, since they ask for text_mode::read.
        flags |= O_RDWR;
        break;
    }
    int fd = sys_open(path.c_str(), flags, 0666);
    if (fd < 0) {
        return false;
    }
    fd_ = fd;
    mode_ = mode;
    path_ = path;
    reset();
    buffer_.resize(buffer_size);
    return true;
}

// Takes over fd, which close() will close. It must not be the descriptor this object already
// holds, because that one is closed first.
bool text_file::attach(int fd, text_mode mode, const std::string& name) {
    close();
    if (fd < 0) {
        return false;
    }
    fd_ = fd;
    mode_ = mode;
    path_ = name;
    reset();
    buffer_.resize(buffer_size);
    return true;
}

void text_file::open_bytes(const std::string& bytes, const std::string& name) {
    close();
    mode_ = text_mode::read;
    path_ = name;
    reset();
    // The buffer is exactly as large as the content. With no bytes, pos_ equals len_ and the first
    // peek_char() gives EOF.
    buffer_.resize(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(buffer_.data(), bytes.data(), bytes.size());
    }
    len_ = bytes.size();
    eof_ = true; // nothing more to read
    in_memory_ = true;
}

// Keeps only a pointer to source, which must therefore outlive its use here.
void text_file::open_source(byte_source& source, const std::string& name, std::size_t buffer_size) {
    close();
    mode_ = text_mode::read;
    path_ = name;
    reset();
    // Two bytes are the least that work: with one, a CR could never be seen together with its LF
    // and would pass as a lone CR.
    buffer_.resize(buffer_size < 2 ? 2 : buffer_size);
    source_ = &source;
}

// Returns 0 when nothing is open, so a repeated call does no harm, and -1 when the last flush, an
// earlier write or the closing failed.
int text_file::close() {
    if (in_memory_ || source_ != nullptr) {
        in_memory_ = false;
        source_ = nullptr;
        buffer_.clear();
        pos_ = len_ = 0;
        return 0;
    }
    if (fd_ < 0) {
        return 0;
    }
    int result = 0;
    if (mode_ != text_mode::read) {
        // An earlier failed write makes this false as well, because write_error_ is still set.
        if (!flush_buffer()) {
            result = -1;
        }
    }
    // Closing may change errno, so the value left by a failed flush is put back, unless closing
    // fails too and its own errno stands.
    int saved = errno;
    if (sys_close(fd_) != 0) {
        result = -1;
    } else if (result != 0) {
        errno = saved;
    }
    // Given up even when closing failed: the number may already belong to another file, and
    // closing it again could hit that one.
    fd_ = -1;
    buffer_.clear();
    pos_ = len_ = 0;
    return result;
}

// Reads more of the file into the buffer until it holds at least two unread bytes (enough
// to decide on a CR or a 0x1A at the front), the buffer is full, the file ends or a read
// fails. True when an unread byte is there.
bool text_file::fill() {
    // Unread bytes go to the front to make room behind them. A CR left alone at the very end of a
    // full buffer moves to index 0, and the next read puts its LF at index 1.
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
    }
    // A pipe or a source may deliver a single byte at a time, so one read is not always enough.
    while (!eof_ && !read_error_ && len_ < buffer_.size()) {
        long got = read_some(buffer_.data() + len_, buffer_.size() - len_);
        if (got < 0) {
            read_error_ = true;
            break;
        }
        if (got == 0) {
            eof_ = true;
            break;
        }
        len_ += static_cast<std::size_t>(got);
        if (len_ >= 2) {
            break; // enough to decide on a CR or a 0x1A at the front
        }
    }
    return len_ > pos_;
}

// One read from the descriptor or the source: the count, 0 at the end, -1 on an error.
long text_file::read_some(char* data, std::size_t count) {
    // Only descriptor reads are repeated after a signal; a source's own result is passed on as it
    // is.
    if (source_ != nullptr) {
        return source_->read(data, count);
    }
    const ssize_t got = retry_interrupted([&] { return sys_read(fd_, data, count); });
    return got < 0 ? -1 : static_cast<long>(got);
}

// Gives the next character after translation without consuming it. EOF stands for the end, a read
// error and a stream not open for reading alike.
int text_file::peek_char() {
    if (!is_open() || mode_ != text_mode::read) {
        return EOF;
    }
    if (len_ - pos_ < 2 && !eof_ && !read_error_) {
        fill();
    }
    if (len_ == pos_) {
        return EOF;
    }
    unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
    // After the fill above, a missing second byte means that the file has ended or a read has
    // failed, not that more is to come.
    bool has_next = len_ - pos_ >= 2;
    if (c == '\r' && has_next && buffer_[pos_ + 1] == '\n') {
        return '\n';
    }
    if (c == '\r' && lone_cr_ends_line_) {
        return '\n';
    }
    // A 0x1A ends the text only as the very last byte; with anything behind it, it is an ordinary
    // character.
    if (c == eof_byte && !has_next) {
        return EOF;
    }
    // The byte was made unsigned, so 0xFF comes back as 255 and cannot be taken for EOF.
    return c;
}

int text_file::get_char() {
    int c = peek_char();
    if (c == EOF) {
        if (len_ > pos_) {
            pos_ = len_; // the final 0x1A
        }
        return EOF;
    }
    // A '\n' from peek_char() can stand for a LF, a lone CR or a CR LF; only the last takes two
    // bytes from the buffer.
    if (c == '\n' && buffer_[pos_] == '\r' && len_ - pos_ >= 2 && buffer_[pos_ + 1] == '\n') {
        pos_ += 2;
    } else {
        pos_ += 1;
    }
    return c;
}

bool text_file::at_eof() {
    return peek_char() == EOF;
}

namespace {

// The first byte in [p, end) that is a LF, a CR or a 0x1A, or end: eight bytes at a
// time, since most lines hold none of them before their end.
const char* ordinary_run_end(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    // Sets the top bit of each byte of w that equals c: the XOR makes it 0, and 0 - 1 gives 0xFF.
    // The borrow can falsely mark a byte above a true match, such as 0x0B right above 0x0A, but
    // never one below it.
    const auto marks = [](std::uint64_t w, unsigned char c) {
        const std::uint64_t x = w ^ (ones * c);
        return (x - ones) & ~x & highs; // the lowest mark is exact
    };
    while (end - p >= 8) {
        std::uint64_t w;
        // Copied because p need not be aligned for an eight-byte load.
        std::memcpy(&w, p, 8);
        const std::uint64_t found = marks(w, '\n') | marks(w, '\r') | marks(w, 0x1A);
        if (found != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                // The mark of byte k is bit 8k + 7, so a match in byte 2 gives 23 >> 3 = 2. The
                // lowest byte is the first in memory only on a little-endian machine.
                return p + (std::countr_zero(found) >> 3);
            }
            // Elsewhere the byte loop below finds the place within these eight bytes.
            break;
        }
        p += 8;
    }
    while (p < end && *p != '\n' && *p != '\r' && *p != 0x1A) {
        ++p;
    }
    return p;
}

} // namespace

// Stores at most size - 1 characters and a terminator, keeping the '\n'. A longer line goes on in
// the next call; null means that no character was stored, which is also the case for size 1.
char* text_file::get_line(char* buffer, int size) {
    if (size <= 0) {
        return nullptr;
    }
    int n = 0;
    while (n < size - 1) {
        if (is_open() && mode_ == text_mode::read && len_ - pos_ >= 2) {
            // Copy a stretch of ordinary bytes at once; the last buffered byte is left
            // to get_char, which knows whether a CR or 0x1A there is special.
            const char* start = buffer_.data() + pos_;
            std::size_t room = static_cast<std::size_t>(size - 1 - n);
            // With "abc\r" buffered this is 3: "abc" is copied, and the CR waits for get_char(),
            // which reads on to see whether a LF follows.
            std::size_t avail = len_ - pos_ - 1;
            const char* end = start + (avail < room ? avail : room);
            const char* p = ordinary_run_end(start, end);
            // An empty stretch means that a special byte is at the front, and get_char() has to
            // deal with it.
            if (p > start) {
                std::size_t count = static_cast<std::size_t>(p - start);
                std::memcpy(buffer + n, start, count);
                n += static_cast<int>(count);
                pos_ += count;
                continue;
            }
        }
        int c = get_char();
        if (c == EOF) {
            break;
        }
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    buffer[n] = '\0';
    return n == 0 ? nullptr : buffer;
}

// Appends until a '\n', which is kept, so a line may span several buffer fills. A last line
// without a line end still gives true; false means there was nothing left.
bool text_file::get_line(std::string& line) {
    line.clear();
    if (!is_open() || mode_ != text_mode::read) {
        return false;
    }
    for (;;) {
        if (len_ - pos_ < 2 && !eof_ && !read_error_) {
            fill();
        }
        if (len_ == pos_) {
            return !line.empty();
        }
        // Copy a stretch of bytes at once; the last buffered byte is left to get_char,
        // which knows whether a CR or 0x1A there is special. Before that byte a 0x1A is
        // not the last of the file, and a CR is dropped only directly before the LF.
        const char* start = buffer_.data() + pos_;
        const char* end = buffer_.data() + len_ - 1;
        const char* nl = static_cast<const char*>(
            std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
        if (nl != nullptr) {
            const char* stop = line_text_end(start, nl);
            line.append(start, static_cast<std::size_t>(stop - start));
            line.push_back('\n');
            pos_ += static_cast<std::size_t>(nl + 1 - start);
            return true;
        }
        // A CR at the end of the stretch is held back, since the byte after it may be its LF. From
        // "ab\r\n" only "ab" is copied here, and get_char() then turns the rest into one '\n'.
        const char* stop = (end > start && end[-1] == '\r') ? end - 1 : end;
        if (stop > start) {
            line.append(start, static_cast<std::size_t>(stop - start));
            pos_ += static_cast<std::size_t>(stop - start);
            continue;
        }
        int c = get_char();
        if (c == EOF) {
            return !line.empty();
        }
        line.push_back(static_cast<char>(c));
        if (c == '\n') {
            return true;
        }
    }
}

// Shows the raw unread bytes, untranslated and not consumed. The view points into buffer_, so it
// holds only until the stream is read further, moved or closed.
std::string_view text_file::buffered() {
    if (!is_open() || mode_ != text_mode::read) {
        return {};
    }
    if (len_ - pos_ < 2 && !eof_ && !read_error_) {
        fill();
    }
    return {buffer_.data() + pos_, len_ - pos_};
}

// Reads on to the end and throws the bytes away, so that a read error further on still comes to
// light in the result.
bool text_file::skip_rest() {
    if (is_open() && mode_ == text_mode::read) {
        while (!eof_ && !read_error_) {
            pos_ = len_ = 0;
            long got = read_some(buffer_.data(), buffer_.size());
            if (got < 0) {
                read_error_ = true;
            } else if (got == 0) {
                eof_ = true;
            }
        }
        pos_ = len_ = 0;
    }
    return !read_error_;
}

bool text_file::flush_buffer() {
    const bool ok = write_out(buffer_.data(), len_);
    // Emptied after a failure too: part of the bytes may already be written, and sending them
    // again could double them.
    len_ = 0;
    return ok;
}

bool text_file::write_out(const char* data, std::size_t count) {
    if (!write_all(fd_, data, count)) {
        write_error_ = true;
        return false;
    }
    if (write_behind_) {
        disk_.wrote(fd_, static_cast<off_t>(count));
    }
    // False after any earlier failure, so true means that everything sent so far has been written.
    return !write_error_;
}

bool text_file::flush() {
    if (fd_ < 0 || mode_ == text_mode::read) {
        return false;
    }
    return flush_buffer();
}

// True may only mean that the bytes are buffered; their failure can show up as late as a later
// write, flush() or close().
bool text_file::write(const char* data, std::size_t count) {
    if (fd_ < 0 || mode_ == text_mode::read) {
        return false;
    }
    bool crlf = mode_ == text_mode::write_crlf || mode_ == text_mode::update_crlf;
    // Allowed only with an empty buffer, as pending bytes would otherwise land after these.
    if (!crlf && len_ == 0 && count >= buffer_.size()) {
        return write_out(data, count); // large enough to skip the buffer
    }
    std::size_t i = 0;
    while (i < count) {
        // At least two free bytes are needed, so that a CR LF fits and room below is at least 1,
        // which keeps the loop moving.
        if (buffer_.size() - len_ < 2 && !flush_buffer()) {
            return false;
        }
        std::size_t room = buffer_.size() - len_ - 1; // keep one byte for a CR
        std::size_t chunk = count - i < room ? count - i : room;
        const char* nl =
            crlf ? static_cast<const char*>(std::memchr(data + i, '\n', chunk)) : nullptr;
        if (nl != nullptr) {
            std::size_t before = static_cast<std::size_t>(nl - (data + i));
            std::memcpy(buffer_.data() + len_, data + i, before);
            len_ += before;
            // Each LF gets a CR, even one that already has it, so callers pass bare LF: "\r\n"
            // would go out as "\r\r\n".
            buffer_[len_++] = '\r';
            buffer_[len_++] = '\n';
            i += before + 1;
        } else {
            std::memcpy(buffer_.data() + len_, data + i, chunk);
            len_ += chunk;
            i += chunk;
        }
    }
    return !write_error_;
}

bool text_file::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf only measures and uses up its argument list, so it works on a copy and
    // leaves args for the second.
    va_copy(copy, args);
    int need = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (need < 0) {
        va_end(args);
        return false;
    }
    // One byte more for the terminator vsnprintf writes; it is cut off again before the text goes
    // out.
    std::string text(static_cast<std::size_t>(need) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<std::size_t>(need));
    return write(text);
}

std::string to_crlf(const std::string& text) {
    std::string out;
    // Room for one line end in 32 characters; text with shorter lines only makes the string grow
    // again.
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n') {
            out.push_back('\r');
        }
        out.push_back(c);
    }
    return out;
}

} // namespace platform
