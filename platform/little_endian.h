// Little-endian numbers in byte buffers, the order in which the archive formats, the
// message bases and the netmail queue store them.
#pragma once

#include <cstdint>

namespace platform {

inline std::uint16_t get_u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t get_u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(get_u16(p)) | static_cast<std::uint32_t>(get_u16(p + 2))
                                                        << 16;
}
inline std::uint64_t get_u64(const unsigned char* p) {
    return static_cast<std::uint64_t>(get_u32(p)) | static_cast<std::uint64_t>(get_u32(p + 4))
                                                        << 32;
}
inline void put_u32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
    }
}

} // namespace platform
