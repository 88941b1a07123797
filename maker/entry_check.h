// The entry check: every entry line of an update file into its checked copy.
#pragma once

#include "maker/maker.h"

#include <string>

namespace maker {

// Checks one entry line and logs what is wrong with it. Returns the message of its
// error, as the checked copy writes it after ";E ", or nullptr when the line passes.
const char* check_line(char* line);
int check_file(const std::string& source, const std::string& target, std::time_t time);

// Outcome of checking an update file into its checked copy.
enum class check_outcome {
    clean,       // every line passed; the checked copy is written
    errors,      // lines had errors (or no entry line at all); the checked copy is written
    unreadable,  // the update file could not be opened or read; nothing written
    not_written, // the checked copy could not be written
};
// check_file for the intake: a read error is reported, not fatal, and a lone carriage
// return ends a line as CR LF and LF do. A file without a single entry line is refused
// (";E No entry lines"), so that an accident cannot wipe a segment. With report, the
// lines of the error report go there as well: each ";E " line with the refused entry
// under it ("; " and the line), as the checked copy holds them; report_whole becomes
// false when memory ran out while they were collected. The checked copy is written as
// target with the time given, unsynced; with pending it is not named at all: it
// is left there, whole but unsynced and without its time, under its temporary name for
// the caller to record (the intake).
check_outcome check_update_file(const std::string& source, const std::string& target,
                                std::time_t time, std::string* report = nullptr,
                                bool* report_whole = nullptr,
                                platform::replacing_file* pending = nullptr);
// The same for an update file's bytes held in memory (the member of an archive);
// source names them in the messages.
check_outcome check_update_bytes(const std::string& bytes, const std::string& source,
                                 const std::string& target, std::time_t time,
                                 std::string* report = nullptr, bool* report_whole = nullptr,
                                 platform::replacing_file* pending = nullptr);

} // namespace maker
