// The command line of nodelist-report.
#pragma once

namespace nodelist_report {

// Exit codes.
constexpr int exit_done = 0;
constexpr int exit_input = 1;  // an input cannot be read
constexpr int exit_usage = 2;  // bad usage
constexpr int exit_output = 3; // a report cannot be written

int run(int argc, char** argv);

} // namespace nodelist_report
