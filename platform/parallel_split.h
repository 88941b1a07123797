// Work cut into pieces that run side by side: the first piece on the calling thread,
// each other piece on a thread of its own, and a piece whose thread cannot be started on
// the calling thread after the first. Which piece does which share of the work is the
// same in every run.
//
// The fault seam (sys_calls.h) is passed only by the thread that runs the program's
// work. A part run on a helper thread makes no call through the seam: the work handed to
// parts is work on memory, and a file call a helper must make for the owner is passed by
// the owner first (pass_seam_for_helper), whose verdict travels with the work.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Runs work(0) to work(parts - 1) and returns when all have ended. parts 0 runs nothing.
void parallel_split(std::size_t parts, const std::function<void(std::size_t)>& work);

// The parts worth making of count items when each part should hold at least per_part of
// them: at most most_parts, at most the processors, at least 1.
std::size_t split_parts(std::size_t count, std::size_t per_part, std::size_t most_parts);

} // namespace platform
