#include "platform/write_all.h"

#include "platform/retry.h"
#include "platform/sys_calls.h"

#include <cerrno>
#include <sys/types.h>

namespace platform {

namespace {

// Makes put(bytes, size, done) until all size bytes are written, again where a signal
// interrupted it, on from where a short one stopped.
template <typename Put> bool write_whole(const void* data, std::size_t size, Put put) {
    const char* bytes = static_cast<const char*>(data);
    std::uint64_t done = 0;
    while (size > 0) {
        const ssize_t n = retry_interrupted([&] { return put(bytes, size, done); });
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace

bool write_all(int fd, const void* data, std::size_t size) {
    return write_whole(data, size, [fd](const char* bytes, std::size_t left, std::uint64_t) {
        return sys_write(fd, bytes, left);
    });
}

bool write_all_at(int fd, std::uint64_t offset, const void* data, std::size_t size) {
    return write_whole(data, size,
                       [fd, offset](const char* bytes, std::size_t left, std::uint64_t done) {
                           return sys_pwrite(fd, bytes, left, static_cast<off_t>(offset + done));
                       });
}

} // namespace platform
