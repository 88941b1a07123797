#include "nodelist/crc16.h"

#include "platform/sys_calls.h"

#include <cerrno>
#include <fcntl.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// The table method: sixteen bytes per step, then byte by byte.
std::uint16_t table_crc(const unsigned char* p, std::size_t n, std::uint16_t c) {
    while (n >= fold) {
        c = static_cast<std::uint16_t>(tables[15][p[0] ^ (c >> 8)] ^ tables[14][p[1] ^ (c & 0xFF)] ^
                                       tables[13][p[2]] ^ tables[12][p[3]] ^ tables[11][p[4]] ^
                                       tables[10][p[5]] ^ tables[9][p[6]] ^ tables[8][p[7]] ^
                                       tables[7][p[8]] ^ tables[6][p[9]] ^ tables[5][p[10]] ^
                                       tables[4][p[11]] ^ tables[3][p[12]] ^ tables[2][p[13]] ^
                                       tables[1][p[14]] ^ tables[0][p[15]]);
        p += fold;
        n -= fold;
    }
    while (n-- > 0) {
        c = static_cast<std::uint16_t>((c << 8) ^ tables[0][(c >> 8) ^ *p++]);
    }
    return c;
}

#if defined(__x86_64__)
// Carry-less multiplication folds 64 bytes per step in four 128-bit lanes. A lane holds
// its data as a polynomial (bit i = coefficient of x^i, the first byte's top bit
// highest); shifting a lane by k bits is multiplying it by x^k, done modulo the
// generator with the constants below, which keeps the value congruent to the data
// modulo the generator. The CRC of the folded 16 bytes then equals the CRC of all the
// data folded into them.
constexpr std::uint64_t x_power_mod(int k) {
    std::uint32_t r = 1;
    for (int i = 0; i < k; ++i) {
        r <<= 1;
        if (r & 0x10000u) {
            r ^= 0x11021u;
        }
    }
    return r;
}

__attribute__((target("pclmul,ssse3"))) inline __m128i byte_swapped(const unsigned char* p) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// lane * x^k + next, with k's constants as (high: x^(k+64) mod P, low: x^k mod P).
__attribute__((target("pclmul,ssse3"))) inline __m128i fold_into(__m128i lane, __m128i k,
                                                                 __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x11), _mm_clmulepi64_si128(lane, k, 0x00)),
        next);
}

// Needs at least 64 bytes.
__attribute__((target("pclmul,ssse3"))) std::uint16_t folded_crc(const unsigned char* p,
                                                                 std::size_t n, std::uint16_t c) {
    const __m128i by512 = _mm_set_epi64x(static_cast<long long>(x_power_mod(576)),
                                         static_cast<long long>(x_power_mod(512)));
    const __m128i by128 = _mm_set_epi64x(static_cast<long long>(x_power_mod(192)),
                                         static_cast<long long>(x_power_mod(128)));
    // A running CRC is the same as its value added to the first two data bytes.
    __m128i a0 = _mm_xor_si128(byte_swapped(p),
                               _mm_set_epi64x(static_cast<long long>(std::uint64_t{c} << 48), 0));
    __m128i a1 = byte_swapped(p + 16);
    __m128i a2 = byte_swapped(p + 32);
    __m128i a3 = byte_swapped(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        a0 = fold_into(a0, by512, byte_swapped(p));
        a1 = fold_into(a1, by512, byte_swapped(p + 16));
        a2 = fold_into(a2, by512, byte_swapped(p + 32));
        a3 = fold_into(a3, by512, byte_swapped(p + 48));
        p += 64;
        n -= 64;
    }
    a1 = fold_into(a0, by128, a1);
    a2 = fold_into(a1, by128, a2);
    a3 = fold_into(a2, by128, a3);
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    unsigned char folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), _mm_shuffle_epi8(a3, reverse));
    return table_crc(p, n, table_crc(folded, sizeof folded, 0));
}

bool have_clmul() {
    static const bool supported =
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return supported;
}
#endif

} // namespace

// Both methods give the value of feeding one byte at a time.
int crc16_block(const unsigned char* buffer, int count, std::uint16_t& crc) {
    if (buffer == nullptr || count <= 0) {
        return -1;
    }
    std::size_t n = static_cast<std::size_t>(count);
#if defined(__x86_64__)
    if (n >= 256 && have_clmul()) {
        crc = folded_crc(buffer, n, crc);
        return 0;
    }
#endif
    crc = table_crc(buffer, n, crc);
    return 0;
}

int crc16_file(const char* name, std::uint16_t* result) {
    if (name == nullptr) {
        return -1;
    }
    int fd = platform::sys_open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    std::vector<unsigned char> buffer(block_size);
    std::uint16_t crc = 0;
    // The first line (at most 4095 bytes of it) never enters the CRC.
    std::size_t first_line_left = line_limit - 1;
    bool in_first_line = true;
    bool failed = false;
    for (;;) {
        ssize_t got = platform::sys_read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            failed = true; // a read error must not pass for a shorter file
            break;
        }
        if (got == 0) {
            break;
        }
        const unsigned char* p = buffer.data();
        std::size_t n = static_cast<std::size_t>(got);
        if (in_first_line) {
            std::size_t limit = n < first_line_left ? n : first_line_left;
            const void* eol = std::memchr(p, '\n', limit);
            std::size_t skip =
                eol != nullptr
                    ? static_cast<std::size_t>(static_cast<const unsigned char*>(eol) - p) + 1
                    : limit;
            first_line_left -= skip;
            in_first_line = eol == nullptr && first_line_left > 0;
            p += skip;
            n -= skip;
        }
        if (n == 0) {
            continue;
        }
        const void* stop = std::memchr(p, 0x1A, n);
        if (stop != nullptr) {
            int before = static_cast<int>(static_cast<const unsigned char*>(stop) - p);
            crc16_block(p, before, crc);
            break;
        }
        crc16_block(p, static_cast<int>(n), crc);
    }
    int saved = errno;
    platform::sys_close(fd);
    if (failed) {
        errno = saved;
        return -1;
    }
    if (result != nullptr) {
        *result = crc;
    }
    return 0;
}

void nodelist_crc::add(const unsigned char* data, std::size_t count) {
    if (in_first_line && count > 0) {
        std::size_t limit = count < first_line_left ? count : first_line_left;
        const void* eol = std::memchr(data, '\n', limit);
        std::size_t skip =
            eol != nullptr
                ? static_cast<std::size_t>(static_cast<const unsigned char*>(eol) - data) + 1
                : limit;
        first_line_left -= skip;
        in_first_line = eol == nullptr && first_line_left > 0;
        data += skip;
        count -= skip;
    }
    if (ended || count == 0) {
        return;
    }
    if (const void* stop = std::memchr(data, 0x1A, count)) {
        count = static_cast<std::size_t>(static_cast<const unsigned char*>(stop) - data);
        ended = true;
    }
    // crc16_block takes an int count.
    constexpr std::size_t piece = 1u << 30;
    while (count > 0) {
        std::size_t n = count < piece ? count : piece;
        crc16_block(data, static_cast<int>(n), crc);
        data += n;
        count -= n;
    }
}

} // namespace nodelist
