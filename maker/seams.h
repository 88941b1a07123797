// Pieces of the maker that its source files and its tests share, but that maker.h does
// not offer: the seams for tests and fuzzing, and helpers of single source files.
#pragma once

#include "platform/text_file.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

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

// The banner written at start-up and above the usage text.
extern const char* const brindle_banner;

// Makes what was logged durable; only async-signal-safe calls (for the crash handler).
void log_sync_for_crash() noexcept;
// The file descriptor of the open log, or -1.
int log_fd() noexcept;

// The messages of a run's start, before its log file is open. log_hold_early starts
// holding every message back; the first log_open that succeeds writes them to the log.
// log_settle ends the holding once the run knows its log: when a log file was named and
// none could be opened, the held level-5 messages, and every later one, are also
// written to standard error. log_fatal settles on its own (opening the control file's
// log file first when it is named and nothing is open yet).
void log_hold_early();
void log_settle();
// How many level-5 messages were logged so far in this process.
int log_error_count();
// Closes the log and forgets what log_hold_early and log_settle set up and the count
// of level-5 messages (reset_process_state).
void log_reset();

// The frame's completion of the run state after the control file: errors are notified
// like receipts when they have no line of their own, the processing and publishing days
// and whether this run processes, the date of the issue and that of the previous one.
void complete_run_settings();

// brindle -c: reads the control file as a run would and reports every problem it finds
// and the settings that result, changing nothing on disk. Returns the exit code: 0 when
// nothing was wrong, 9 otherwise.
int check_control_file();

// Installs the segmentation-fault handler of the run.
void install_crash_handler();

// Applies a -D argument "dd.mm.yy" to run.run_date and run.run_time. Returns false (and
// changes nothing) when the text does not hold three numbers or names a date outside
// the accepted range.
bool apply_date_option(const char* text);

// What the control file read so far lacks for a run: the fatal message and the exit code
// that complete_settings ends the run with, or none.
struct settings_gap {
    const char* message;
    int exit_code;
};
std::optional<settings_gap> find_settings_gap();

// The part of read_control_file after the file has been read: the checks of "make" and
// "outfile", the defaults, the directory completion and the kludge and message-area
// adjustments. create_dirs = false skips every directory creation (fuzzing).
void complete_settings(bool create_dirs);

// The opening and reading of the maker's text inputs (lines.cpp), which the entry check
// (entry_check.cpp) shares. open_source counts a directory as a file that cannot be
// opened; cannot_open and cannot_read log and end the run; line_buffer allocates the
// line buffer of one file and ends the run when there is no memory.
bool open_source(const std::string& path, platform::text_file& stream);
[[noreturn]] void cannot_open(const std::string& path);
[[noreturn]] void cannot_read(const std::string& path);
std::vector<char> line_buffer(platform::text_file& stream);

} // namespace maker
