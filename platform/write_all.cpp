#include "platform/write_all.h"

#include "platform/retry.h"
#include "platform/sys_calls.h"

#include <cerrno>
#include <sys/types.h>

namespace platform {

bool write_all(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = retry_interrupted([&] { return sys_write(fd, bytes, size); });
        if (put <= 0) {
            if (put == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool write_all_at(int fd, std::uint64_t offset, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = retry_interrupted(
            [&] { return sys_pwrite(fd, bytes, size, static_cast<off_t>(offset)); });
        if (put <= 0) {
            if (put == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return true;
}

} // namespace platform
