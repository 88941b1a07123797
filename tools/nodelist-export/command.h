// The command line of nodelist-export.
#pragma once

namespace nodelist_export {

// Exit codes.
constexpr int exit_done = 0;
constexpr int exit_input = 1;     // an input cannot be read or is no nodelist
constexpr int exit_usage = 2;     // bad usage (also an output that names the input)
constexpr int exit_output = 3;    // an output cannot be written
constexpr int exit_not_found = 4; // --find found no such entry

int run(int argc, char** argv);

} // namespace nodelist_export
