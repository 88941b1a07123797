// The seams of the maker for tests and fuzzing, and the reset of its process-wide state
// that every test fixture and fuzz target starts from. Product runs never set them.
#pragma once

#include <ctime>

namespace maker {

// Test and fuzzing seams. Product runs never set them.
namespace test_seams {
// When set, log_fatal calls it (after writing its message and closing the log) instead
// of ending the process. The hook must not return: it throws or jumps away. If it does
// return, the process ends as usual.
extern void (*fatal_hook)(int exit_code);
// When true, move_file acts as if rename() had reported different file systems (EXDEV),
// so that the copy-and-remove path can be tested without a second mount.
extern bool force_cross_device;
// How long a run waits for another run of the same site to end (seconds).
extern int lock_wait_seconds;
} // namespace test_seams

// The seams of netmail.cpp: the clock that dates a message (none: the real clock), and
// the start of a fresh run (no message being built, the MSGID serial and the queue's
// state forgotten).
namespace netmail_seams {
extern std::time_t (*clock)();
void reset();
} // namespace netmail_seams

// Puts every process-wide object that maker.h names back to what a fresh process starts
// with: the settings, the run state, the log (closed, nothing held, no error counted),
// the netmail being built and the queue's state, the listing cache, the seams above,
// nodelist::fatal_hook and the fault-injection seam. Every test fixture and fuzz target
// starts from it.
void reset_process_state();

// Closes the log and forgets what log_hold_early and log_settle set up and the count
// of level-5 messages (reset_process_state).
void log_reset();

} // namespace maker
