// A reader for ARC archives (the MS-DOS archiver still used for nodediff archives such
// as NODEDIFF.A52): stored, packed, squeezed, crunched and squashed members, each
// checked against its length and CRC-16. Memory use is bounded whatever the input:
// fixed buffers and tables, and no output beyond the length the header announces.
#pragma once

#include "archive/member.h"

#include <cstdint>
#include <string>
#include <vector>

namespace archive_io {

// The method bytes of the members the decoder handles: how a member's data was packed.
namespace arc_method {
inline constexpr int stored_old = 1; // stored, behind the short header of the first versions
inline constexpr int stored = 2;
inline constexpr int packed = 3;   // the run-length stage alone
inline constexpr int squeezed = 4; // Huffman codes, then the run-length stage
inline constexpr int crunched = 8; // LZW codes of 9 to 12 bits, then the run-length stage
inline constexpr int squashed = 9; // LZW codes of 9 to 13 bits
} // namespace arc_method

struct arc_entry {
    int method = 0; // the method byte (arc_method), as the record has it
    std::string name;
    std::uint32_t size = 0;   // bytes of member data after the header
    std::uint32_t length = 0; // decoded length
    std::uint16_t crc = 0;    // CRC-16/ARC of the decoded data
    std::uint64_t data_offset = 0;
};

// The CRC-16 of ARC (polynomial 0x8005 reflected, initial value 0): the running value
// after the bytes.
std::uint16_t arc_crc16(const unsigned char* data, std::size_t count, std::uint16_t crc = 0);

// Walks the records of the ARC archive open on fd up to its end marker. False with a
// message when a record is damaged, the archive ends early or its end marker is missing
// (io set when the file could not be read).
bool arc_list(int fd, std::vector<arc_entry>& entries, std::string& error, bool& io);

// True for the methods the decoder handles (those of arc_method).
bool arc_method_supported(int method);

// A stream of the decoded data of entry, read from fd (which the stream then owns and
// closes). The entry must have come from arc_list on the same file.
std::unique_ptr<byte_stream> arc_open_member(int fd, const arc_entry& entry);

} // namespace archive_io
