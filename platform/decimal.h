// Reading a decimal number from a text whose end is given, the way "%d" reads one.
#pragma once

#include <string_view>

namespace platform {

struct decimal_scan {
    bool found = false;   // digits followed the white space and the optional sign
    long long value = 0;  // held to the range of long long when the digits say more
    bool clamped = false; // the digits said more than long long holds
    std::size_t end = 0;  // where reading stopped: after the digits (0 when not found)
};

// Skips white space, takes an optional "+" or "-" and the digits after it; what follows
// them is left alone.
decimal_scan scan_decimal(std::string_view text);

// Reads a decimal integer the way "%d" does: white space, an optional sign, digits;
// what follows the digits is ignored. Values beyond int are clamped to its range. False
// (and value untouched) when no digit follows, or text is nullptr.
bool read_int(const char* text, int& value);
bool read_int(const char* text, long& value);

} // namespace platform
