#include "nodelist/crc16.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace nodelist {

namespace {

// tables[0] is the classic byte table (entry i: i in the high byte, shifted eight
// times); tables[k] gives the CRC of byte i followed by k zero bytes, so that sixteen
// bytes can be folded in per step with the same result as one byte at a time.
constexpr int fold = 16;
using crc_tables = std::array<std::array<std::uint16_t, 256>, fold>;

constexpr crc_tables make_tables() {
    crc_tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        t[0][i] = crc;
    }
    for (int k = 1; k < fold; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            std::uint16_t prev = t[k - 1][i];
            t[k][i] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
        }
    }
    return t;
}

constexpr crc_tables tables = make_tables();
static_assert(tables[0][1] == 4129 && tables[0][2] == 8258 && tables[0][3] == 12387);

constexpr int line_limit = 4096;       // the first line: at most 4095 bytes are skipped
constexpr int block_size = 256 * 1024; // data blocks; any size gives the same value

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

int crc16_block(const unsigned char* buffer, int count, std::uint16_t& crc) {
    if (buffer == nullptr || count <= 0) {
        return -1;
    }
    std::uint16_t c = crc;
    const unsigned char* p = buffer;
    std::size_t n = static_cast<std::size_t>(count);
    while (n >= fold) {
        c = static_cast<std::uint16_t>(
            tables[15][p[0] ^ (c >> 8)] ^ tables[14][p[1] ^ (c & 0xFF)] ^ tables[13][p[2]] ^
            tables[12][p[3]] ^ tables[11][p[4]] ^ tables[10][p[5]] ^ tables[9][p[6]] ^
            tables[8][p[7]] ^ tables[7][p[8]] ^ tables[6][p[9]] ^ tables[5][p[10]] ^
            tables[4][p[11]] ^ tables[3][p[12]] ^ tables[2][p[13]] ^ tables[1][p[14]] ^
            tables[0][p[15]]);
        p += fold;
        n -= fold;
    }
    while (n-- > 0) {
        c = static_cast<std::uint16_t>((c << 8) ^ tables[0][(c >> 8) ^ *p++]);
    }
    crc = c;
    return 0;
}

int crc16_file(const char* name, std::uint16_t* result) {
    if (name == nullptr) {
        return -1;
    }
    std::unique_ptr<std::FILE, file_closer> f(std::fopen(name, "rb"));
    if (!f) {
        return -1;
    }
    std::vector<unsigned char> buffer(block_size);

    std::uint16_t crc = 0;
    // The first line (at most 4095 bytes of it) never enters the CRC.
    std::fgets(reinterpret_cast<char*>(buffer.data()), line_limit, f.get());
    for (;;) {
        std::size_t got = std::fread(buffer.data(), 1, block_size, f.get());
        if (got == 0) {
            break;
        }
        const void* stop = std::memchr(buffer.data(), 0x1A, got);
        if (stop != nullptr) {
            int before = static_cast<int>(static_cast<const unsigned char*>(stop) - buffer.data());
            crc16_block(buffer.data(), before, crc);
            break;
        }
        crc16_block(buffer.data(), static_cast<int>(got), crc);
        if (got < static_cast<std::size_t>(block_size)) {
            break;
        }
    }
    if (result != nullptr) {
        *result = crc;
    }
    return 0;
}

} // namespace nodelist
