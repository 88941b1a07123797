// The CRC-32 and size of a whole file, read through a mapping: made when asked for, or
// begun early on helper threads while the run goes on with other work (the issue that
// is hatched is summed while its nodediff is made).
#pragma once

#include "platform/mapped_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace maker {

// The CRC-32 of bytes, large ones cut into pieces whose CRCs are made side by side and
// then combined.
std::uint32_t crc32_of_bytes(const char* bytes, std::size_t size);

// The CRC-32 and size of the file at path; false (errno set) when it cannot be read.
bool file_crc32(const std::string& path, std::uint32_t& crc, std::uint64_t& size);

// A sum begun early. The file is opened and mapped on the calling thread (through the
// fault seam); only the reading of the mapping is done by a helper thread. The file must
// not change until take().
class file_crc_ahead {
  public:
    file_crc_ahead() = default;
    ~file_crc_ahead(); // waits for the helper
    file_crc_ahead(const file_crc_ahead&) = delete;
    file_crc_ahead& operator=(const file_crc_ahead&) = delete;

    // Begins the sum of path. When the file cannot be opened or mapped, or no thread can
    // be started, nothing is begun and take() makes the sum itself.
    void start(const std::string& path);
    // The sum of path: the one begun for it, or one made now. False (errno set) when the
    // file cannot be read.
    bool take(const std::string& path, std::uint32_t& crc, std::uint64_t& size);

  private:
    void reset();

    std::string path_;
    platform::mapped_file map_;
    std::thread helper_;
    std::uint32_t crc_ = 0;
};

} // namespace maker
