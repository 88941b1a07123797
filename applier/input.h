// Where corvel reads a nodelist or a nodediff from: a plain file, or the single member of
// an archive (NODEDIFF.Z52 and the like), decoded while it is read. Both deliver the
// lines of the text the same way: a carriage return directly before a line feed is
// dropped, a 0x1A that is the very last byte is not delivered, a line ends after its
// line feed.
#pragma once

#include "archive/member.h"
#include "platform/text_file.h"

#include <memory>
#include <string>
#include <vector>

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
    // Reads whatever is left, so that an archive member is checked whole (its length and
    // CRC are known only at its end). False when that or earlier reading failed.
    virtual bool finish() = 0;
};

// A plain file through the platform's text-mode reader.
class file_lines final : public line_source {
  public:
    bool open(const std::string& path) { return file_.open(path, platform::text_mode::read); }
    bool get_line(std::string& line) override { return file_.get_line(line); }
    bool failed() const override { return file_.read_error(); }
    std::string error_text() const override { return failed() ? "read error" : ""; }
    bool finish() override { return !failed(); }

  private:
    platform::text_file file_;
};

// The lines of a stream of bytes, such as an archive member.
class stream_lines final : public line_source {
  public:
    explicit stream_lines(std::unique_ptr<archive_io::byte_stream> stream,
                          std::size_t buffer_size = 64 * 1024);
    bool get_line(std::string& line) override;
    bool failed() const override { return error_; }
    std::string error_text() const override { return error_ ? stream_->error() : ""; }
    bool finish() override;

  private:
    void fill();

    std::unique_ptr<archive_io::byte_stream> stream_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool end_ = false;
    bool error_ = false;
};

// Opens path for reading: as an archive when its name says so (archive_io::is_archive_name),
// else as a plain file. member_name, when given, gets the archive member's name. Null on
// failure, with error set ("" for a plain file that cannot be opened).
std::unique_ptr<line_source> open_input(const std::string& path, std::string* member_name,
                                        std::string& error);

// For an archive at path: true when member is named like the archive with a three-digit
// day number that ends in the archive's two digits ("NODEDIFF.052" in "nodediff.z52",
// in any letter case); day gets those three digits.
bool member_fits_archive(const std::string& path, const std::string& member, std::string& day);

} // namespace corvel
