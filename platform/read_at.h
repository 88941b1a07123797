// Reading a given number of bytes at an offset of a file, through the system-call seam.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Reads count bytes at offset into buffer, as many as the file holds there: the number
// read, less than count only where the file ends first, or -1 on an error of the system
// (errno set). A read that a signal interrupts is made again.
long read_at(int fd, void* buffer, std::size_t count, std::uint64_t offset);

// The same where the bytes must all be there: false when they cannot all be read, with
// errno EIO when the file ends first.
bool read_exactly_at(int fd, void* buffer, std::size_t count, std::uint64_t offset);

} // namespace platform
