/*
 * Helpers start first, the calling thread then does its share and joins them last, so work must
 * bear concurrent calls.
 */
#include "platform/parallel_split.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

void parallel_split(std::size_t parts, const std::function<void(std::size_t)>& work) {
    std::vector<std::thread> threads;
    std::size_t started = 1; // the first piece is this thread's
    for (; started < parts; ++started) {
        try {
            threads.emplace_back(work, started);
        } catch (const std::system_error&) {
            // started stays at the failed part: of 4 parts failing at 2, the calling thread runs
            // 0, 2 and 3.
            break;
        }
    }
    if (parts > 0) {
        work(0);
    }
    for (std::size_t part = started; part < parts; ++part) {
        work(part); // the parts of threads that could not be started
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

std::size_t split_parts(std::size_t count, std::size_t per_part, std::size_t most_parts) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // Rounds down so that no part falls short: 10 items at 4 each want 2.
    const std::size_t wanted = per_part == 0 ? count : count / per_part;
    return std::max<std::size_t>(1, std::min({wanted, cores, most_parts}));
}

} // namespace platform
