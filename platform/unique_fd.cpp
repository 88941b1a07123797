/*
 * Closes a descriptor at most once: the object is empty afterwards even when sys_close fails.
 */
#include "platform/unique_fd.h"

#include "platform/sys_calls.h"

namespace platform {

int unique_fd::reset() {
    int rc = 0;
    if (fd_ >= 0) {
        rc = sys_close(fd_);
    }
    fd_ = -1;
    return rc == 0 ? 0 : -1;
}

} // namespace platform
