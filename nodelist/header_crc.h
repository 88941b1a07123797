// The CRC that the header line of a nodelist announces, read the one way that corvel
// checks a new nodelist against it and fenwold -c compares it.
#pragma once

#include <cstdint>
#include <string>

namespace nodelist {

// The decimal number behind the last ':' of line (white space and a sign before it
// allowed, whatever follows it ignored), taken to its low 16 bits. False when the line
// holds no ':', nothing follows it or no number can be read there.
bool header_crc(const std::string& line, std::uint16_t& crc);

} // namespace nodelist
