// The log of brindle: the log file, the screen and the messages of a run's start.
#pragma once

#include "maker/maker.h"

#include <cstdio>
#include <string>

namespace maker {

extern std::FILE* log_stream; // the open log file, or none

void log_line(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A text of the program's own (the usage text) logged as log_line logs a message, but
// with its line breaks and tabs kept: the mark and time stand before its first line.
void log_text(int level, const std::string& text);
[[noreturn]] void log_fatal(const char* message, int exit_code);
// Opens the log file for appending; false when it cannot be opened.
bool log_open(const std::string& path);
void log_close();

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

} // namespace maker
