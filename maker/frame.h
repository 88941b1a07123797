// The program frame of brindle: the command line, the run's settings from start
// to end, and the crash handler.
#pragma once

#include "maker/maker.h"

#include <string>

namespace maker {

int brindle_main(int argc, char** argv);
[[noreturn]] void usage();
void reset_settings();   // every setting to its start value
void release_settings(); // frees what the settings own; harmless when repeated

// The banner written at start-up and above the usage text.
extern const char* const brindle_banner;

// The frame's completion of the run state after the control file: errors are notified
// like receipts when they have no line of their own, the processing and publishing days
// and whether this run processes, the date of the issue and that of the previous one.
void complete_run_settings();

// Installs the segmentation-fault handler of the run.
void install_crash_handler();

// Applies a -D argument "dd.mm.yy" to run.run_date and run.run_time. Returns false (and
// changes nothing) when the text does not hold three numbers or names a date outside
// the accepted range.
bool apply_date_option(const char* text);

} // namespace maker
