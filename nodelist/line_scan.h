// The line scan of the difference engine, shared by the files of nodelist/ and used
// by nothing else: where lines start and end, what two texts share at their ends, and
// the first pass that finds and hashes the compared lines.
#pragma once

#include "nodelist/diff_engine.h"

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nodelist::detail {

// Line counts stay well inside int, so that sums of positions in both files fit.
constexpr std::size_t max_lines = (INT_MAX - 16) / 2;

// Eight bytes, the first in the lowest place.
inline std::uint64_t load_word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) {
        w = __builtin_bswap64(w);
    }
    return w;
}

// Whether a[0 .. n) and b[0 .. n) are equal; short lines without a call, by loads that
// overlap rather than reach beyond either line.
[[gnu::always_inline]] inline bool equal_bytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8 && n <= 16) {
        return (load_word(a) ^ load_word(b)) == 0 &&
               (load_word(a + n - 8) ^ load_word(b + n - 8)) == 0;
    }
    if (n >= 4 && n < 8) {
        std::uint32_t a0, b0, a1, b1;
        std::memcpy(&a0, a, 4);
        std::memcpy(&b0, b, 4);
        std::memcpy(&a1, a + n - 4, 4);
        std::memcpy(&b1, b + n - 4, 4);
        return a0 == b0 && a1 == b1;
    }
    if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) {
                return false;
            }
        }
        return true;
    }
    return std::memcmp(a, b, n) == 0;
}

// The two low bits of a line's hash word tell the length of its line end (0, 1 or 2), so
// that its length need not be found again; the hash itself is the rest.
constexpr std::uint32_t line_end_bits = 3;

// Where the line that starts at pos ends: behind its line feed, or at end.
std::size_t next_line_start(const char* text, std::size_t pos, std::size_t end);

bool same_line(const char* a, std::size_t a_start, std::size_t a_next, const char* b,
               std::size_t b_start, std::size_t b_next);

// How many bytes a and b have in common from their starts, at most limit.
std::size_t common_head(const char* a, const char* b, std::size_t limit);

// How many bytes the texts ending just before a_end and b_end have in common at their
// ends, at most limit.
std::size_t common_tail(const char* a_end, const char* b_end, std::size_t limit);

// About how many lines text[from .. to) holds, a little more rather than less, from the
// line lengths at its start; the tables are reserved from it, so that they seldom grow.
std::size_t estimate_lines(const char* text, std::size_t from, std::size_t to);

void check_line_count(std::size_t lines);

// Appends the start of every line from pos up to stop to the line table.
void add_line_starts(diff_input& input, std::size_t pos, std::size_t stop);

// The first pass over one file: the starts of its compared lines (from the prefix end
// up to the suffix start) into the line table and their hashes where their class numbers
// go, then the starts of the common trailing lines and the end of the text. It touches
// nothing but the record's own tables, so that both files can be scanned at once.
void scan_lines(diff_input& input);

// The first pass over a whole text, every line, for a comparison still to come.
void scan_whole(const diff_input& input, scanned_text& scan);

} // namespace nodelist::detail
