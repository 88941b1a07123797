// Writing a buffer whole at a descriptor's position, through the system-call seam.
#pragma once

#include <cstddef>

namespace platform {

// Writes all size bytes of data at fd's position, making again a write that a signal
// interrupted and going on after a short one. False (errno set; ENOSPC for a write that
// took nothing) when not all of them were written.
bool write_all(int fd, const void* data, std::size_t size);

} // namespace platform
