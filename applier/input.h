// Where corvel reads a nodelist or a nodediff from: a plain file, or the single member of
// an archive (NODEDIFF.Z52 and the like), decoded while it is read. Both deliver the
// lines of the text the same way: a carriage return directly before a line feed is
// dropped, a 0x1A that is the very last byte is not delivered, a line ends after its
// line feed.
#pragma once

#include "applier/output.h"
#include "archive/member.h"
#include "platform/mapped_file.h"
#include "platform/text_file.h"

#include <memory>
#include <string>

namespace corvel {

class line_source {
  public:
    virtual ~line_source() = default;
    // One whole line (line feed included when present); false at the end or on an error.
    virtual bool get_line(std::string& line) = 0;
    // True when reading stopped at an error rather than at the end.
    virtual bool failed() const = 0;
    // What went wrong, for a message ("" when nothing did).
    virtual std::string error_text() const = 0;
    // True when reading stopped because the system could not read the file, rather than
    // at damage in what was read.
    virtual bool read_failed() const = 0;
    // Reads whatever is left, so that an archive member is checked whole (its length and
    // CRC are known only at its end). False when that or earlier reading failed.
    virtual bool finish() = 0;
    // Reads up to count lines and writes each to out as the text-mode rule delivers it
    // (line feeds as CR LF). Returns the number of lines read.
    virtual long copy_to(list_writer& out, long count);
};

// The lines of a stream of bytes, such as an archive member, read by platform::text_file.
class stream_lines : public line_source {
  public:
    explicit stream_lines(std::unique_ptr<archive_io::byte_stream> stream,
                          std::size_t buffer_size = 64 * 1024);
    stream_lines(const stream_lines&) = delete;
    stream_lines& operator=(const stream_lines&) = delete;
    bool get_line(std::string& line) override;
    bool failed() const override { return text_.read_error(); }
    std::string error_text() const override;
    bool read_failed() const override;
    bool finish() override { return text_.skip_rest(); }
    // Runs of lines that end in CR LF are written as they stand in the buffer, which is
    // what the text-mode rule gives for them; any other line goes through get_line.
    long copy_to(list_writer& out, long count) override;

  protected:
    stream_lines() = default;
    // The reader, for a file that is read from its descriptor (no stream then).
    platform::text_file& text() { return text_; }

  private:
    // The stream as text_file reads it.
    struct stream_source final : platform::byte_source {
        archive_io::byte_stream* stream = nullptr;
        long read(char* buffer, std::size_t size) override { return stream->read(buffer, size); }
    };

    std::unique_ptr<archive_io::byte_stream> stream_;
    stream_source source_;
    platform::text_file text_;
};

// A plain file, read with the same rule.
class file_lines final : public stream_lines {
  public:
    file_lines() = default;
    // False when the file cannot be opened (errno set).
    bool open(const std::string& path);
    // Reads the file open on fd, which it closes.
    void take(int fd);
};

// A plain regular file, mapped: lines are found in place, and runs of lines that end in
// CR LF go to the writer as they stand in the file. A page of the file that is lost
// meanwhile (the file cut short by another process, an I/O error) makes this a read
// error of the file.
class mapped_lines final : public line_source {
  public:
    // Maps fd, a regular file of size bytes (more than 0), and closes it. False, with fd
    // left open, when it cannot be mapped (errno set).
    bool open(int fd, std::size_t size);
    bool get_line(std::string& line) override;
    bool failed() const override { return map_.lost(); }
    std::string error_text() const override { return failed() ? "read error" : ""; }
    bool read_failed() const override { return failed(); }
    bool finish() override;
    long copy_to(list_writer& out, long count) override;

  private:
    platform::mapped_file map_;
    const char* text_ = nullptr;
    std::size_t length_ = 0; // without a 0x1A that is the last byte
    std::size_t pos_ = 0;
};

// Where the first lines of text[0 .. length) end: text + the end of the last of at most
// count lines that all end in CR LF, counting them into lines. Stops before a line that
// ends otherwise or has no line feed.
const char* crlf_lines_end(const char* text, std::size_t length, long count, long& lines);

// Opens path for reading: as an archive when its name says so (archive_io::is_archive_name),
// else as a plain file. member_name, when given, gets the archive member's name. Null on
// failure, with error set ("" for a plain file that cannot be opened).
std::unique_ptr<line_source> open_input(const std::string& path, std::string* member_name,
                                        std::string& error);

} // namespace corvel
