// The TIC file that goes with a hatched file to one link: "Keyword value" lines ending in
// CR LF, in the order file processors expect them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace maker {

struct tic_fields {
    std::string area;
    std::string origin; // the hatching system
    std::string from;   // the system the TIC comes from (the hatching system)
    std::string to;     // the receiving link
    std::string file;   // 8.3 name
    std::string replaces;
    std::string desc;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::string created; // the program and its version
    std::time_t path_time = 0;
    std::vector<std::string> seenby; // own address and every link
    std::string password;            // empty: no Pw line
};

// The longest line a TIC may hold, without its line end.
constexpr std::size_t tic_line_limit = 255;

// The bytes of the TIC; values too long for a line are cut to fit it.
std::string tic_text(const tic_fields& fields);

// The Path line's time as text: "Sun Nov 9 21:08:18 2014 UTC".
std::string tic_time_text(std::time_t when);

// The name of the n-th TIC after stamp: eight upper-case hex digits and ".TIC".
std::string tic_name(std::uint32_t stamp);

} // namespace maker
