// The new nodelist while corvel writes it: under a temporary name beside its final one
// (platform::replacing_file), with lines ending in CR LF on disk, and the nodelist CRC
// of exactly the bytes that go to disk kept up to date as they are written, so that the
// finished list need not be read again to check it.
#pragma once

#include "nodelist/crc16.h"
#include "platform/replacing_file.h"

#include <cstdint>
#include <string>

namespace corvel {

class list_writer {
  public:
    // Creates the temporary file beside final_path. False on failure (errno set).
    bool open(const std::string& final_path) {
        return file_.open(final_path, platform::text_mode::write_lf);
    }

    // Bytes exactly as they are to stand on disk.
    void write_bytes(const char* data, std::size_t count) {
        crc_.add(data, count);
        file_.write(data, count);
    }
    // A line as the text-mode reader delivers it: its line feed goes to disk as CR LF.
    void write_line(const std::string& line) {
        if (!line.empty() && line.back() == '\n') {
            write_bytes(line.data(), line.size() - 1);
            write_bytes("\r\n", 2);
        } else {
            write_bytes(line.data(), line.size());
        }
    }

    // The CRC that crc16_file would compute of the bytes written so far.
    std::uint16_t crc() const { return crc_.value(); }
    platform::replacing_file& file() { return file_; }

  private:
    platform::replacing_file file_;
    nodelist::nodelist_crc crc_;
};

} // namespace corvel
