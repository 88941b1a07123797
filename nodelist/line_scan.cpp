#include "nodelist/line_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace nodelist::detail {

namespace {

// Bytes of the line from start up to next (the next line's start) without its line end.
std::size_t content_length(const char* text, std::size_t start, std::size_t next) {
    std::size_t end = next;
    if (end > start && text[end - 1] == '\n') {
        --end;
        if (end > start && text[end - 1] == '\r') {
            --end;
        }
    }
    return end - start;
}

constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highs = 0x8080808080808080u;
constexpr std::uint64_t line_feeds = ones * '\n';

constexpr std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
    return std::rotl((h ^ w) * 0x9E3779B97F4A7C15u, 27);
}

struct scanned_line {
    std::uint32_t hash; // line_end_bits: the length of the line end
    std::size_t next;   // start of the next line
};

// The hash of the bytes p[0 .. n), which lie in a text that ends at stop: sixteen bytes
// a step in two independent lanes, the last bytes (seven at most) read with the words
// before them where there are any, and the low byte of the length above them.
constexpr std::uint64_t lane_a = 0x243F6A8885A308D3u;
constexpr std::uint64_t lane_b = 0x13198A2E03707344u;

std::uint32_t hash_bytes(const char* p, std::size_t n, const char* stop) {
    std::uint64_t h;
    if (n < 8) {
        // No whole word: the lanes are as they started.
        std::uint64_t tail = 0;
        if (stop - p >= 8) {
            tail = load_word(p) & ((std::uint64_t{1} << (8 * n)) - 1);
        } else if (n != 0) {
            char bytes[8] = {};
            std::memcpy(bytes, p, n);
            tail = load_word(bytes);
        }
        h = mix(mix(lane_a, lane_b), tail | (std::uint64_t{n} << 56));
    } else {
        std::uint64_t a = lane_a;
        std::uint64_t b = lane_b;
        std::size_t i = 0;
        for (; n - i >= 16; i += 16) {
            a = mix(a, load_word(p + i));
            b = mix(b, load_word(p + i + 8));
        }
        if (n - i >= 8) {
            a = mix(a, load_word(p + i));
            i += 8;
        }
        const std::size_t rest = n - i;
        const std::uint64_t tail = rest == 0 ? 0 : load_word(p + n - 8) >> (64 - 8 * rest);
        h = mix(mix(a, b), tail | (std::uint64_t{n} << 56));
    }
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Finds the end of the line that starts at pos, eight bytes at a time, and hashes it. The
// hash covers the bytes before the line end, so that a line hashes the same whichever way
// it ends; end is the end of the text.
scanned_line scan_line(const char* text, std::size_t pos, std::size_t end) {
    const char* const line = text + pos;
    const char* const stop = text + end;
    const char* p = line;
    const char* lf = nullptr;
    while (stop - p >= 8) {
        const std::uint64_t x = load_word(p) ^ line_feeds;
        const std::uint64_t found = (x - ones) & ~x & highs; // lowest marked byte is exact
        if (found != 0) {
            lf = p + (std::countr_zero(found) >> 3);
            break;
        }
        p += 8;
    }
    if (lf == nullptr) {
        lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
    }
    std::size_t length;
    std::size_t next;
    if (lf != nullptr) {
        length = static_cast<std::size_t>(lf - line);
        if (length > 0 && lf[-1] == '\r') {
            --length;
        }
        next = static_cast<std::size_t>(lf - text) + 1;
    } else {
        length = end - pos; // the text ends without a line end
        next = end;
    }
    const auto line_end = static_cast<std::uint32_t>(next - pos - length);
    return scanned_line{(hash_bytes(line, length, stop) & ~line_end_bits) | line_end, next};
}

} // namespace

// Where the line that starts at pos ends: behind its line feed, or at end.
std::size_t next_line_start(const char* text, std::size_t pos, std::size_t end) {
    const void* lf = std::memchr(text + pos, '\n', end - pos);
    return lf == nullptr ? end : static_cast<std::size_t>(static_cast<const char*>(lf) - text) + 1;
}

bool same_line(const char* a, std::size_t a_start, std::size_t a_next, const char* b,
               std::size_t b_start, std::size_t b_next) {
    std::size_t n = content_length(a, a_start, a_next);
    return n == content_length(b, b_start, b_next) && std::memcmp(a + a_start, b + b_start, n) == 0;
}

// How many bytes a and b have in common from their starts, at most limit.
std::size_t common_head(const char* a, const char* b, std::size_t limit) {
    std::size_t k = 0;
    while (k + 8 <= limit) {
        std::uint64_t x = load_word(a + k) ^ load_word(b + k);
        if (x != 0) {
            return k + static_cast<std::size_t>(std::countr_zero(x) >> 3);
        }
        k += 8;
    }
    while (k < limit && a[k] == b[k]) {
        ++k;
    }
    return k;
}

// How many bytes the texts ending just before a_end and b_end have in common at their
// ends, at most limit.
std::size_t common_tail(const char* a_end, const char* b_end, std::size_t limit) {
    std::size_t k = 0;
    while (k + 8 <= limit) {
        std::uint64_t x = load_word(a_end - k - 8) ^ load_word(b_end - k - 8);
        if (x != 0) {
            return k + static_cast<std::size_t>(std::countl_zero(x) >> 3);
        }
        k += 8;
    }
    while (k < limit && a_end[-1 - static_cast<std::ptrdiff_t>(k)] ==
                            b_end[-1 - static_cast<std::ptrdiff_t>(k)]) {
        ++k;
    }
    return k;
}

// About how many lines text[from .. to) holds, a little more rather than less, from the
// line lengths at its start; the tables are reserved from it, so that they seldom grow.
std::size_t estimate_lines(const char* text, std::size_t from, std::size_t to) {
    constexpr std::size_t sample_size = 65536;
    const std::size_t size = to - from;
    const std::size_t sample = std::min(size, sample_size);
    std::size_t count = 0;
    for (std::size_t pos = from; pos < from + sample; ++count) {
        pos = next_line_start(text, pos, from + sample);
    }
    std::size_t estimate =
        sample == 0 ? 0 : size / sample * count + (size % sample) * count / sample;
    return estimate + estimate / 8 + 16;
}

void check_line_count(std::size_t lines) {
    if (lines > max_lines) {
        fatal_error("memory exhausted");
    }
}

// Appends the start of every line from pos up to stop to the line table.
void add_line_starts(diff_input& input, std::size_t pos, std::size_t stop) {
    while (pos < stop) {
        input.line_table.push_back(pos);
        pos = next_line_start(input.text, pos, stop);
    }
}

// The first pass over one file: the starts of its compared lines (from the prefix end
// up to the suffix start) into the line table and their hashes where their class numbers
// go, then the starts of the common trailing lines and the end of the text. It touches
// nothing but the record's own tables, so that both files can be scanned at once.
void scan_lines(diff_input& input) {
    const char* text = input.text;
    const std::size_t end = input.length;
    std::size_t pos = input.prefix_end;
    const std::size_t stop = input.suffix_start;
    std::vector<int>& numbers = input.class_numbers;
    // Gathered in small batches on the stack, which the compiler keeps track of far
    // better than the ends of two vectors, and appended in bulk.
    constexpr std::size_t batch = 256;
    int batch_hashes[batch];
    std::size_t batch_starts[batch];
    std::size_t n = 0;
    while (pos < stop) {
        scanned_line s = scan_line(text, pos, end);
        batch_hashes[n] = static_cast<int>(s.hash);
        batch_starts[n] = pos;
        pos = s.next;
        if (++n == batch || pos >= stop) {
            numbers.insert(numbers.end(), batch_hashes, batch_hashes + n);
            input.line_table.append(batch_starts, n);
            n = 0;
        }
    }
    add_line_starts(input, pos, end);
    input.line_table.push_back(end);
}

// The first pass over a whole text, every line, for a comparison still to come.
void scan_whole(const diff_input& input, scanned_text& scan) {
    const char* text = input.text;
    const std::size_t end = input.length;
    const std::size_t estimate = end == 0 ? 0 : estimate_lines(text, 0, end);
    scan.starts.reserve(estimate);
    scan.hashes.reserve(estimate);
    for (std::size_t pos = 0; pos < end;) {
        const scanned_line s = scan_line(text, pos, end);
        scan.starts.push_back(pos);
        scan.hashes.push_back(static_cast<int>(s.hash));
        pos = s.next;
    }
}

} // namespace nodelist::detail
