#include "nodelist/header_crc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Header lines as corvel holds them (line feed at the end) and as fenwold reads them from
// disk (carriage return kept, no line feed).
TEST(header_crc, number_behind_the_last_colon) {
    struct header_case {
        std::string line;
        bool found;
        std::uint16_t crc;
    } cases[] = {
        {";A Zone Nodelist for Friday -- Day number 012 : 12739\n", true, 12739},
        {";A Zone Nodelist for Friday -- Day number 012 : 12739\r", true, 12739},
        {";A Day number 012 :12739", true, 12739},
        {";A Day number 012 : 00007\n", true, 7},
        {";A time 12:00 : 65535\n", true, 65535},
        {";A time 12:00\n", true, 0}, // the last colon counts, whatever it belongs to
        {";A header :\t 42 and more\n", true, 42},
        {";A header : +42\n", true, 42},
        {";A header : -1\n", true, 65535}, // the low 16 bits of the number
        {";A header : 65536\n", true, 0},
        {";A header : 112739\n", true, 47203},
        {";A header : 99999999999\n", true, 65535}, // held as the largest int first
        {";A header without a number\n", false, 0},
        {";A header :\n", false, 0},
        {";A header :", false, 0},
        {";A header : \r", false, 0},
        {";A header : x12739\n", false, 0},
        {";A header : 123 : none\n", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::uint16_t crc = 4711;
        EXPECT_EQ(nodelist::header_crc(c.line, crc), c.found);
        EXPECT_EQ(crc, c.found ? c.crc : 4711); // untouched when none is found
    }
}

} // namespace
