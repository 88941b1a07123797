// The nodelist CRC-16 (CRC-16/XMODEM: polynomial 0x1021, initial value 0, no
// reflection, no final XOR) that the header line of a nodelist carries.
#pragma once

#include <cstddef>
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

// The same value as crc16_file, for a file whose bytes are handed over in pieces while
// it is being written: feed every byte in order, then value() is what crc16_file of
// the finished file gives.
struct nodelist_crc {
    void add(const unsigned char* data, std::size_t count);
    void add(const char* data, std::size_t count) {
        add(reinterpret_cast<const unsigned char*>(data), count);
    }
    std::uint16_t value() const { return crc; }

    std::uint16_t crc = 0;
    std::size_t first_line_left = 4095; // bytes of the first line still to be skipped
    bool in_first_line = true;
    bool ended = false; // a 0x1A was seen: nothing after it counts
};

} // namespace nodelist
