// The nodelist CRC-16 (CRC-16/XMODEM: polynomial 0x1021, initial value 0, no
// reflection, no final XOR) that the header line of a nodelist carries.
#pragma once

#include <cstdint>

namespace nodelist {

// Feeds count bytes into the running crc. Returns 0; -1 (crc unchanged) when buffer is
// null or count is zero or negative.
int crc16_block(const unsigned char* buffer, int count, std::uint16_t& crc);

// The CRC of a nodelist file: everything after its first line (at most 4095 bytes of it
// are skipped), up to the first 0x1A or the end of the file, as the bytes are on disk.
// A regular file is mapped, anything else read.
// Returns 0 and stores the value into result when one is given; -1 when the name is
// null, the file cannot be opened or a part of it cannot be read (errno set; result
// untouched), so that a read error never passes for the CRC of a shorter file.
int crc16_file(const char* name, std::uint16_t* result);

} // namespace nodelist
