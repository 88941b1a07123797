// A call that a signal interrupted before it did anything (-1 with errno EINTR) is made
// again: the one place that knows it. Every call made counts at the seam, the repeated
// one too.
#pragma once

#include <cerrno>

namespace platform {

// Makes call() until it does not end in -1 with EINTR, and returns what it returned
// then. For calls that return -1 on failure (open, read, write, fcntl and the like).
template <class Call> auto retry_interrupted(Call&& call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

} // namespace platform
