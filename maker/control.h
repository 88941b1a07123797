// The control file: its keywords into the settings, and what a run needs of them.
#pragma once

#include "maker/lines.h"
#include "maker/maker.h"

#include <optional>

namespace maker {

void read_control_file();
void control_line(char* line, line_reader& reader);
void normalize_dir(opt_text& dir);
void segment_notify_default(fido_address& address, int number);
void parse_notify_flags(char* text, notify_flags& flags);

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

} // namespace maker
