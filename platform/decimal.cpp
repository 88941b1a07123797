/*
 * Turns the leading decimal number of a text into an integer without ever overflowing.
 * scan_decimal does the reading within the range of long long, and the read_int overloads narrow
 * its result to int, the int one by way of the long one.
 */
#include "platform/decimal.h"

#include <climits>

namespace platform {

namespace {
bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

decimal_scan scan_decimal(std::string_view text) {
    decimal_scan scan;
    std::size_t p = 0;
    while (p < text.size() && is_white(text[p])) {
        ++p;
    }
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    if (p >= text.size() || !is_digit(text[p])) {
        return scan;
    }
    scan.found = true;
    // Accumulated on the negative side, which holds one more value than the positive.
    long long value = 0;
    for (; p < text.size() && is_digit(text[p]); ++p) {
        int digit = text[p] - '0';
        // Tests before multiplying, since signed overflow is undefined. With value at
        // -922337203685477580 a digit 8 still fits and gives LLONG_MIN exactly, while a 9 moves
        // the limit to -922337203685477579 and clamps. Later digits are still consumed, so end
        // lies behind the whole number.
        if (value < (LLONG_MIN + digit) / 10) {
            scan.clamped = true;
            value = LLONG_MIN;
        } else if (!scan.clamped) {
            value = value * 10 - digit;
        }
    }
    if (!negative) {
        // LLONG_MIN has no positive counterpart, so 9223372036854775808 without a minus ends here
        // as LLONG_MAX.
        if (value == LLONG_MIN) {
            scan.clamped = true;
            value = LLONG_MAX;
        } else {
            value = -value;
        }
    }
    scan.value = value;
    scan.end = p;
    return scan;
}

bool read_int(const char* text, long& value) {
    if (text == nullptr) {
        return false;
    }
    decimal_scan scan = scan_decimal(text);
    if (!scan.found) {
        return false;
    }
    value = scan.value > INT_MAX   ? INT_MAX
            : scan.value < INT_MIN ? INT_MIN
                                   : static_cast<long>(scan.value);
    return true;
}

bool read_int(const char* text, int& value) {
    long wide = 0;
    if (!read_int(text, wide)) {
        return false;
    }
    value = static_cast<int>(wide);
    return true;
}

} // namespace platform
