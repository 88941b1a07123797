// Writing a buffer whole at a descriptor's position or at an offset, through the
// system-call seam.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Writes all size bytes of data at fd's position, making again a write that a signal
// interrupted and going on after a short one. False (errno set; ENOSPC for a write that
// took nothing) when not all of them were written.
bool write_all(int fd, const void* data, std::size_t size);

// The same at a given offset of the file, leaving fd's position as it was.
bool write_all_at(int fd, std::uint64_t offset, const void* data, std::size_t size);

} // namespace platform
