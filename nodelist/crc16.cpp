#include "nodelist/crc16.h"

#include "platform/mapped_file.h"
#include "platform/retry.h"
#include "platform/sys_calls.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

constexpr std::size_t block_size = 256 * 1024; // reads; any size gives the same value
constexpr std::size_t window_size = 4 << 20;   // mapped file data folded between checkpoints
constexpr unsigned char eof_byte = 0x1A;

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

// The CRC of p[0 .. n), n at least 64. With to_eof only of the bytes before the first
// 0x1A, and *stopped tells whether there was one: the 0x1A test runs on each 64 bytes
// before they are folded in.
template <bool to_eof>
__attribute__((target("pclmul,ssse3"))) std::uint16_t
folded_crc(const unsigned char* p, std::size_t n, std::uint16_t c, bool* stopped) {
    const __m128i eof = _mm_set1_epi8(static_cast<char>(eof_byte));
    auto raw = [](const unsigned char* q) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    };
    auto has_eof = [&](__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(r0, eof), _mm_cmpeq_epi8(r1, eof)),
                                   _mm_or_si128(_mm_cmpeq_epi8(r2, eof), _mm_cmpeq_epi8(r3, eof)));
        return _mm_movemask_epi8(hit) != 0;
    };
    if (!to_eof || !has_eof(raw(p), raw(p + 16), raw(p + 32), raw(p + 48))) {
        const __m128i by512 = _mm_set_epi64x(static_cast<long long>(x_power_mod(576)),
                                             static_cast<long long>(x_power_mod(512)));
        const __m128i by128 = _mm_set_epi64x(static_cast<long long>(x_power_mod(192)),
                                             static_cast<long long>(x_power_mod(128)));
        const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        // A running CRC is the same as its value added to the first two data bytes.
        __m128i a0 = _mm_xor_si128(
            byte_swapped(p), _mm_set_epi64x(static_cast<long long>(std::uint64_t{c} << 48), 0));
        __m128i a1 = byte_swapped(p + 16);
        __m128i a2 = byte_swapped(p + 32);
        __m128i a3 = byte_swapped(p + 48);
        p += 64;
        n -= 64;
        while (n >= 64) {
            __m128i r0 = raw(p);
            __m128i r1 = raw(p + 16);
            __m128i r2 = raw(p + 32);
            __m128i r3 = raw(p + 48);
            if (to_eof && has_eof(r0, r1, r2, r3)) {
                break;
            }
            a0 = fold_into(a0, by512, _mm_shuffle_epi8(r0, reverse));
            a1 = fold_into(a1, by512, _mm_shuffle_epi8(r1, reverse));
            a2 = fold_into(a2, by512, _mm_shuffle_epi8(r2, reverse));
            a3 = fold_into(a3, by512, _mm_shuffle_epi8(r3, reverse));
            p += 64;
            n -= 64;
        }
        a1 = fold_into(a0, by128, a1);
        a2 = fold_into(a1, by128, a2);
        a3 = fold_into(a2, by128, a3);
        unsigned char folded[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), _mm_shuffle_epi8(a3, reverse));
        c = table_crc(folded, sizeof folded, 0);
    }
    if (to_eof) {
        // What is left: fewer than 64 bytes, or the 64 that hold the 0x1A.
        const void* stop = std::memchr(p, eof_byte, n);
        *stopped = stop != nullptr;
        if (stop != nullptr) {
            n = static_cast<std::size_t>(static_cast<const unsigned char*>(stop) - p);
        }
    }
    return table_crc(p, n, c);
}

bool have_clmul() {
    static const bool supported =
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return supported;
}
#endif

// Feeds the bytes of p[0 .. n) before the first 0x1A into crc; true when there was one.
bool crc_to_eof(const unsigned char* p, std::size_t n, std::uint16_t& crc) {
#if defined(__x86_64__)
    if (n >= 256 && have_clmul()) {
        bool stopped = false;
        crc = folded_crc<true>(p, n, crc, &stopped);
        return stopped;
    }
#endif
    const void* stop = std::memchr(p, eof_byte, n);
    if (stop != nullptr) {
        n = static_cast<std::size_t>(static_cast<const unsigned char*>(stop) - p);
    }
    crc = table_crc(p, n, crc);
    return stop != nullptr;
}

// The CRC of a mapped regular file. False when a page of it was lost meanwhile (an I/O
// error, or the file was cut short): the value is then that of other bytes and must not
// be used, as after a read() that fails.
bool mapped_file_crc(const platform::mapped_file& m, std::uint16_t& result) {
    const auto* data = reinterpret_cast<const unsigned char*>(m.data());
    nodelist_crc crc;
    for (std::size_t at = 0; at < m.size() && !crc.ended && !m.lost();) {
        const std::size_t n = std::min(m.size() - at, window_size);
        crc.add(data + at, n);
        at += n;
    }
    if (m.lost()) {
        errno = EIO;
        return false;
    }
    result = crc.value();
    return true;
}

// The CRC of a file read block by block; reading ends at the end of the file or at a
// 0x1A. False on a read error (errno set): a shorter file's value must not be used.
bool read_file_crc(int fd, std::uint16_t& result) {
    std::vector<unsigned char> buffer(block_size);
    nodelist_crc crc;
    while (!crc.ended) {
        const ssize_t got = platform::retry_interrupted(
            [&] { return platform::sys_read(fd, buffer.data(), buffer.size()); });
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        crc.add(buffer.data(), static_cast<std::size_t>(got));
    }
    result = crc.value();
    return true;
}

} // namespace

// Both methods give the value of feeding one byte at a time.
int crc16_block(const unsigned char* buffer, int count, std::uint16_t& crc) {
    if (buffer == nullptr || count <= 0) {
        return -1;
    }
    std::size_t n = static_cast<std::size_t>(count);
#if defined(__x86_64__)
    if (n >= 256 && have_clmul()) {
        crc = folded_crc<false>(buffer, n, crc, nullptr);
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
    platform::unique_fd file(platform::sys_open(name, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return -1;
    }
    std::uint16_t crc = 0;
    struct stat st {};
    bool done = false;
    bool ok = true;
    if (fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        const std::size_t size = static_cast<std::size_t>(st.st_size);
        if (size == 0) {
            done = true;
        } else {
            platform::mapped_file m;
            if (m.map(file.get(), size)) {
                ok = mapped_file_crc(m, crc);
                done = true;
            }
        }
    }
    if (!done) {
        ok = read_file_crc(file.get(), crc); // not a regular file, or one that cannot be mapped
    }
    if (!ok) {
        return -1; // a read error must not pass for a shorter file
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
    ended = crc_to_eof(data, count, crc);
}

} // namespace nodelist
