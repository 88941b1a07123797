// CRC-32 as ZIP, gzip and zlib compute it (polynomial 0xEDB88320, reflected, starting
// from all ones and inverted at the end).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace archive_io {

inline const std::array<std::uint32_t, 256>& crc32_table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// The running register of a CRC-32: start with crc32_start, feed every block through
// crc32_update, and crc32_final gives the CRC of all of them.
inline constexpr std::uint32_t crc32_start = 0xFFFFFFFFu;
inline std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
    const auto& table = crc32_table();
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFF];
    }
    return crc;
}
inline std::uint32_t crc32_final(std::uint32_t crc) {
    return ~crc;
}

} // namespace archive_io
