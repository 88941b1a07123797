// Text files as FidoNet systems expect them, on a platform without a text mode.
//
// Reading: a carriage return directly before a line feed is dropped, and a 0x1A byte
// that is the very last byte of the file is not delivered; every other byte is
// delivered as it stands.
// Writing: in CR LF mode every line feed goes to disk as carriage return + line feed;
// in LF mode bytes go to disk unchanged.
#pragma once

#include "platform/parallel_io.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The reading rule on bytes in memory, for readers that take a file's bytes otherwise
// than through text_file (mapped, read whole):
//
// The end-of-file byte, not delivered when it is the very last byte of a file.
constexpr char eof_byte = 0x1A;
// The length of a whole file's bytes without such a final 0x1A.
inline std::size_t without_final_eof(const char* bytes, std::size_t length) {
    return length > 0 && bytes[length - 1] == eof_byte ? length - 1 : length;
}
// Where the text of a line that starts at start and whose line feed is at lf ends: a
// carriage return directly before the line feed is not delivered.
inline const char* line_text_end(const char* start, const char* lf) {
    return lf > start && lf[-1] == '\r' ? lf - 1 : lf;
}
// Drops, in place, the carriage return of every CR LF pair in bytes.
void drop_cr_before_lf(std::string& bytes);
// Turns the bytes of a whole file, in place, into what text-mode reading delivers: the
// final 0x1A and the carriage return of every CR LF pair dropped.
void to_text(std::string& bytes);

enum class text_mode {
    read,        // text-mode reading
    write_crlf,  // create or truncate, LF written as CR LF
    write_lf,    // create or truncate, bytes unchanged
    append_lf,   // append, bytes unchanged (log files)
    update_crlf, // open an existing file for rewriting in place ("r+"), LF as CR LF
};

// Where a text_file reads its bytes from when they come neither from a descriptor nor
// from memory (an archive member decoded while it is read, say).
class byte_source {
  public:
    virtual ~byte_source() = default;
    // Up to size bytes into buffer: the count read, 0 at the end, less than 0 when the
    // bytes cannot be read (never taken for the end).
    virtual long read(char* buffer, std::size_t size) = 0;
};

class text_file {
  public:
    text_file() = default;
    ~text_file();
    text_file(const text_file&) = delete;
    text_file& operator=(const text_file&) = delete;
    text_file(text_file&& other) noexcept;
    text_file& operator=(text_file&& other) noexcept;

    // Opens the file; false on failure with errno set. Files are created with mode 0666
    // (less the umask).
    bool open(const std::string& path, text_mode mode);
    // Takes over an open descriptor (standard output, say); close() closes it.
    bool attach(int fd, text_mode mode, const std::string& name);
    // Reads bytes held in memory (an archive member, say) as the file name would be
    // read: the same text mode, line by line.
    void open_bytes(const std::string& bytes, const std::string& name);
    // Reads the bytes of source in the same text mode, with a buffer of buffer_size
    // bytes (at least 2). The source stays the caller's and must outlive the reading.
    void open_source(byte_source& source, const std::string& name,
                     std::size_t buffer_size = 64 * 1024);
    bool is_open() const { return fd_ >= 0 || in_memory_ || source_ != nullptr; }
    int descriptor() const { return fd_; }
    const std::string& path() const { return path_; }

    // Flushes and closes; 0 on success, -1 when a write or the close failed (errno set).
    // Closing a file that is not open returns 0.
    int close();

    // Reading (mode read).
    int get_char();  // next text-mode byte (0-255) or EOF
    int peek_char(); // the byte get_char would return, without consuming it
    bool at_eof();   // true when no further byte can be read
    bool read_error() const { return read_error_; }
    // Reading: a carriage return that no line feed follows ends a line as well (files
    // from systems that end lines in CR alone). Honoured by get_char and the
    // fixed-size get_line.
    void set_lone_cr_ends_line(bool on) { lone_cr_ends_line_ = on; }
    // Reads up to and including the next line feed, at most size-1 bytes, NUL-terminated
    // (the fgets() contract). Returns nullptr when nothing could be read.
    char* get_line(char* buffer, int size);
    // Reads one whole line of any length into line (line feed included when present).
    // Returns false at end of file when nothing was read.
    bool get_line(std::string& line);
    // For readers that copy whole lines as they stand: the unread bytes in the buffer as
    // they are in the file (before the text-mode rule), from where get_line would go on.
    // At least two of them unless the file ends first or a read fails.
    std::string_view buffered();
    // Consumes the first count bytes of what buffered() shows.
    void skip_buffered(std::size_t count) { pos_ += count; }
    // Reads and drops the rest of the file, for a source that checks itself only at its
    // end. False when this or earlier reading failed.
    bool skip_rest();

    // Writing (write and append modes).
    bool write(const char* data, std::size_t count);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool flush();
    bool write_error() const { return write_error_; }
    // Starts writing what was written so far to disk in the background every few
    // megabytes, or every step bytes (platform::write_back), so that a final fsync has
    // little left to wait for.
    void write_behind(off_t step = write_back::default_step) {
        write_behind_ = true;
        disk_.set_step(step);
    }

  private:
    bool fill();
    long read_some(char* data, std::size_t count);
    bool flush_buffer();
    bool write_out(const char* data, std::size_t count);
    void reset();

    int fd_ = -1;
    text_mode mode_ = text_mode::read;
    std::string path_;
    // The file's buffer: allocated when the file opens, without clearing it first.
    struct byte_buffer {
        std::unique_ptr<char[]> bytes;
        std::size_t count = 0;
        char* data() { return bytes.get(); }
        std::size_t size() const { return count; }
        char& operator[](std::size_t i) { return bytes[i]; }
        void resize(std::size_t n) {
            if (n != count) {
                bytes = std::make_unique_for_overwrite<char[]>(n);
                count = n;
            }
        }
        void clear() {
            bytes.reset();
            count = 0;
        }
    };
    byte_buffer buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
    bool read_error_ = false;
    bool write_error_ = false;
    bool write_behind_ = false;
    write_back disk_; // bytes written to the descriptor since it was opened
    bool lone_cr_ends_line_ = false;
    bool in_memory_ = false;        // reading bytes given to open_bytes, no descriptor
    byte_source* source_ = nullptr; // reading from open_source, no descriptor
};

// Converts text as held in memory (LF line ends) to the bytes of a CR LF file.
std::string to_crlf(const std::string& text);

} // namespace platform
