// The new nodelist while corvel writes it: under a temporary name beside its final one
// (platform::replacing_file), with lines ending in CR LF on disk, and the nodelist CRC
// of exactly the bytes that go to disk kept up to date as they are written, so that the
// finished list need not be read again to check it.
#pragma once

#include "nodelist/crc16.h"
#include "platform/replacing_file.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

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
        written_ += static_cast<off_t>(count);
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
    // count bytes of the file open on source_fd, from source_offset on, that are to
    // stand on disk as they are; mapped holds the same bytes in memory. They are copied
    // inside the kernel where the file systems allow it, else written from memory.
    void copy_bytes(int source_fd, off_t source_offset, const char* mapped, std::size_t count);

    // Flushes the file to disk and closes it; false when anything written or copied
    // did not reach it (the file is then removed).
    bool finish();

    // The CRC that crc16_file would compute of the bytes written so far.
    std::uint16_t crc() const { return crc_.value(); }
    platform::replacing_file& file() { return file_; }

  private:
    platform::replacing_file file_;
    nodelist::nodelist_crc crc_;
    off_t written_ = 0;        // bytes of the new list so far, buffered or not
    off_t started_to_ = 0;     // bytes whose writing to disk this writer started
    bool kernel_copy_ = true;  // copy_file_range still worth trying
    bool copy_failed_ = false; // a copy inside the kernel failed
};

} // namespace corvel
