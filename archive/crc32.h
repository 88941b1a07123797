// CRC-32 as ZIP, gzip and zlib compute it (polynomial 0xEDB88320, reflected, starting
// from all ones and inverted at the end).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace archive_io {

// Eight tables: table[0] is the byte-wise table, table[k] advances a byte k places
// further, so that eight bytes are folded in at once ("slicing by eight").
inline const std::array<std::array<std::uint32_t, 256>, 8>& crc32_tables() {
    static const std::array<std::array<std::uint32_t, 256>, 8> tables = [] {
        std::array<std::array<std::uint32_t, 256>, 8> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            }
            t[0][i] = c;
        }
        for (std::uint32_t i = 0; i < 256; ++i) {
            for (int k = 1; k < 8; ++k) {
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
            }
        }
        return t;
    }();
    return tables;
}

// The running register of a CRC-32: start with crc32_start, feed every block through
// crc32_update, and crc32_final gives the CRC of all of them.
inline constexpr std::uint32_t crc32_start = 0xFFFFFFFFu;
inline std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
    const auto& t = crc32_tables();
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (; size >= 8; size -= 8, p += 8) {
        const std::uint32_t low = crc ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                         std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; size > 0; --size, ++p) {
        crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
    }
    return crc;
}
inline std::uint32_t crc32_final(std::uint32_t crc) {
    return ~crc;
}

namespace crc32_detail {
// The product of a 32x32 matrix over GF(2) (one column a word) and a vector.
inline std::uint32_t times(const std::uint32_t* matrix, std::uint32_t vector) {
    std::uint32_t sum = 0;
    for (; vector != 0; vector >>= 1, ++matrix) {
        if ((vector & 1) != 0) {
            sum ^= *matrix;
        }
    }
    return sum;
}
inline void square(std::uint32_t* result, const std::uint32_t* matrix) {
    for (int n = 0; n < 32; ++n) {
        result[n] = times(matrix, matrix[n]);
    }
}
} // namespace crc32_detail

// The CRC-32 of two blocks one after the other, from the CRC of each and the length of
// the second: the first CRC is carried over the second block's length of zero bits by
// repeated squaring of the operator that feeds one zero bit through the register.
inline std::uint32_t crc32_combine(std::uint32_t crc1, std::uint32_t crc2, std::uint64_t len2) {
    if (len2 == 0) {
        return crc1;
    }
    std::uint32_t even[32];
    std::uint32_t odd[32];
    odd[0] = 0xEDB88320u; // one zero bit
    for (int n = 1; n < 32; ++n) {
        odd[n] = 1u << (n - 1);
    }
    crc32_detail::square(even, odd); // two zero bits
    crc32_detail::square(odd, even); // four
    // Each step squares again (a zero byte first), applied for each set bit of len2.
    do {
        crc32_detail::square(even, odd);
        if ((len2 & 1) != 0) {
            crc1 = crc32_detail::times(even, crc1);
        }
        len2 >>= 1;
        if (len2 == 0) {
            break;
        }
        crc32_detail::square(odd, even);
        if ((len2 & 1) != 0) {
            crc1 = crc32_detail::times(odd, crc1);
        }
        len2 >>= 1;
    } while (len2 != 0);
    return crc1 ^ crc2;
}

} // namespace archive_io
