// The new nodelist while corvel writes it: under a temporary name beside its final one
// (platform::replacing_file), with lines ending in CR LF on disk, and the nodelist CRC
// of exactly the bytes that go to disk kept up to date as they are written, so that the
// finished list need not be read again to check it.
#pragma once

#include "nodelist/crc16.h"
#include "platform/parallel_io.h"
#include "platform/replacing_file.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvel {

class list_writer {
  public:
    // Creates the temporary file beside final_path. False on failure (errno set).
    bool open(const std::string& final_path);

    // Bytes exactly as they are to stand on disk.
    void write_bytes(const char* data, std::size_t count) {
        crc_.add(data, count);
        put(data, count);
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
    // Writes what is buffered, flushes the file to disk and closes it. False when
    // anything written did not reach it (errno set; the file is then removed).
    bool finish();

    // The CRC that crc16_file would compute of the bytes written so far.
    std::uint16_t crc() const { return crc_.value(); }
    platform::replacing_file& file() { return file_; }

  private:
    // Copies into the buffer. Nothing is written from the caller's memory, so that a lost
    // page of a mapped source shows as that source's read error, never as a write error.
    void put(const char* data, std::size_t count);
    // Writes the buffer to the file; false after any failure.
    bool flush();
    platform::replacing_file file_;
    nodelist::nodelist_crc crc_;
    std::vector<char> buffer_;
    std::size_t buffered_ = 0;
    platform::write_back disk_; // bytes that reached the file
    bool failed_ = false;       // a write failed
    int error_ = 0;             // its errno
};

} // namespace corvel
