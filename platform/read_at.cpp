/*
 * Repeats positioned reads until the count is met or the file ends; the exact form makes a short
 * result an error.
 */
#include "platform/read_at.h"

#include "platform/retry.h"
#include "platform/sys_calls.h"

#include <cerrno>
#include <sys/types.h>

namespace platform {

long read_at(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        // One read may return less than asked: after 3 of 10 bytes, the next asks for 7 at offset
        // + 3.
        const ssize_t got = retry_interrupted([&] {
            return sys_pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        });
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

bool read_exactly_at(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
    const long got = read_at(fd, buffer, count, offset);
    // Testing got >= 0 first keeps EIO from replacing the errno of a failed read.
    if (got >= 0 && static_cast<std::size_t>(got) != count) {
        errno = EIO;
        return false;
    }
    return got >= 0;
}

} // namespace platform
