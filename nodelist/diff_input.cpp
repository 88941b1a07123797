// The compared texts: reading both files into memory, cutting off the lines that both
// share at their start and end, and giving every remaining line a class number that is
// the same for byte-equal lines.
#include "nodelist/diff_engine.h"
#include "platform/sys_calls.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace nodelist {

namespace {

constexpr std::size_t initial_text_size = 65536;
constexpr char eof_byte = 0x1A;
// Line counts stay well inside int, so that sums of positions in both files fit.
constexpr std::size_t max_lines = (INT_MAX - 16) / 2;

// The largest prime below 2^k for k = 9 .. 31.
constexpr std::uint32_t bucket_primes[] = {
    509,      1021,     2039,      4093,      8191,      16381,      32749,     65521,
    131071,   262139,   524287,    1048573,   2097143,   4194301,    8388593,   16777213,
    33554393, 67108859, 134217689, 268435399, 536870909, 1073741789, 2147483647};

struct line_class {
    int next = 0;               // next class in the same bucket; 0 ends the chain
    std::uint32_t hash = 0;     // hash of the class's lines
    const char* line = nullptr; // the first line that opened the class
    std::size_t length = 0;     // line feed included
};

// Drops the carriage return of every CR LF pair and a 0x1A that is the last byte.
// Returns the new length.
std::size_t to_memory_form(char* text, std::size_t length) {
    if (length > 0 && text[length - 1] == eof_byte) {
        --length;
    }
    char* end = text + length;
    char* p = static_cast<char*>(std::memchr(text, '\r', length));
    if (p == nullptr) {
        return length;
    }
    char* out = p;
    while (p < end) { // *p is a carriage return
        if (p + 1 < end && p[1] == '\n') {
            ++p; // the line feed is copied with what follows
        } else {
            *out++ = *p++;
        }
        char* next = static_cast<char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
        if (next == nullptr) {
            next = end;
        }
        std::size_t run = static_cast<std::size_t>(next - p);
        std::memmove(out, p, run);
        out += run;
        p = next;
    }
    return static_cast<std::size_t>(out - text);
}

// After the raw bytes are in place: memory form, a final line feed, four zero bytes.
// The buffer has room for five more bytes than the raw length.
void finish_text(diff_input& input) {
    char* text = input.text.get();
    input.length = to_memory_form(text, input.length);
    if (input.length != 0 && text[input.length - 1] != '\n') {
        text[input.length++] = '\n';
    }
    std::memset(text + input.length, 0, 4);
}

void reserve_text(diff_input& input, std::size_t capacity) {
    if (!input.text) {
        input.capacity = std::max(capacity, initial_text_size);
        input.text.reset(static_cast<char*>(alloc_or_die(input.capacity)));
    } else if (input.capacity < capacity) {
        void* grown = realloc_or_die(input.text.release(), capacity);
        input.text.reset(static_cast<char*>(grown));
        input.capacity = capacity;
    }
}

// First offset below limit at which the texts differ; one is guaranteed to exist.
std::size_t first_difference(const char* a, const char* b, std::size_t limit) {
    std::size_t k = 0;
    while (k + 8 <= limit) {
        std::uint64_t wa;
        std::uint64_t wb;
        std::memcpy(&wa, a + k, 8);
        std::memcpy(&wb, b + k, 8);
        if (wa != wb) {
            break;
        }
        k += 8;
    }
    while (a[k] == b[k]) {
        ++k;
    }
    return k;
}

std::uint32_t line_hash(const unsigned char* p, const unsigned char* end) {
    std::uint32_t h = 0;
    for (; p < end; ++p) {
        h = *p + ((h << 7) | (h >> 25));
    }
    return h;
}

void check_line_count(std::size_t lines) {
    if (lines > max_lines) {
        fatal_error("memory exhausted");
    }
}

// Classes the lines of one file between its prefix end and suffix start, appending their
// starts to the line table, then appends the common trailing lines and the end of text.
//
// The lines are hashed in a first pass; the second looks them up in the class table with
// the buckets and class entries of the lines a little ahead already on their way into
// the cache, since those lookups are scattered over a table far larger than the cache.
void class_lines(diff_input& input, std::vector<line_class>& classes, std::vector<int>& buckets) {
    const char* text = input.text.get();
    std::size_t pos = input.prefix_end;
    std::size_t stop = input.suffix_start;
    const std::uint32_t bucket_count = static_cast<std::uint32_t>(buckets.size());
    const std::size_t first = input.line_table.size();
    struct hashed {
        std::uint32_t hash;
        std::uint32_t bucket;
    };
    std::vector<hashed> hashes;
    hashes.reserve(input.line_table.capacity() - first);
    while (pos < stop) {
        const char* line = text + pos;
        const char* lf = static_cast<const char*>(std::memchr(line, '\n', stop - pos));
        std::uint32_t h = line_hash(reinterpret_cast<const unsigned char*>(line),
                                    reinterpret_cast<const unsigned char*>(lf));
        hashes.push_back(hashed{h, h % bucket_count});
        input.line_table.push_back(pos);
        pos = static_cast<std::size_t>(lf - text) + 1;
    }
    input.line_table.push_back(pos); // end of the last compared line, overwritten below
    const std::size_t count = hashes.size();
    constexpr std::size_t bucket_ahead = 16;
    constexpr std::size_t class_ahead = 8;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + bucket_ahead < count) {
            __builtin_prefetch(&buckets[hashes[i + bucket_ahead].bucket]);
        }
        if (i + class_ahead < count) {
            int ahead = buckets[hashes[i + class_ahead].bucket];
            if (ahead != 0) {
                __builtin_prefetch(&classes[static_cast<std::size_t>(ahead)]);
            }
        }
        const char* line = text + input.line_table[first + i];
        const std::size_t length = input.line_table[first + i + 1] - input.line_table[first + i];
        const std::uint32_t h = hashes[i].hash;
        int& bucket = buckets[hashes[i].bucket];
        int number = bucket;
        while (number != 0) {
            const line_class& c = classes[static_cast<std::size_t>(number)];
            if (c.hash == h && c.length == length && std::memcmp(c.line, line, length) == 0) {
                break;
            }
            number = c.next;
        }
        if (number == 0) {
            number = static_cast<int>(classes.size());
            classes.push_back(line_class{bucket, h, line, length});
            bucket = number;
        }
        input.class_numbers.push_back(number);
    }
    input.line_table.pop_back();
    check_line_count(input.line_table.size());
    input.compared_lines = static_cast<int>(input.class_numbers.size());
    std::size_t end = input.length;
    while (pos < end) {
        input.line_table.push_back(pos);
        const char* lf = static_cast<const char*>(std::memchr(text + pos, '\n', end - pos));
        pos = static_cast<std::size_t>(lf - text) + 1;
    }
    input.line_table.push_back(end);
    check_line_count(input.line_table.size());
    input.total_lines = static_cast<int>(input.line_table.size()) - 1 - input.leading_lines;
}

} // namespace

void (*fatal_hook)(const char* message) = nullptr;

void fatal_error(const char* message) {
    std::fprintf(stderr, "Brindle 1.10: %s\n", message);
    if (fatal_hook != nullptr) {
        fatal_hook(message);
    }
    std::exit(255);
}

void* alloc_or_die(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        fatal_error("memory exhausted");
    }
    return block;
}

void* realloc_or_die(void* block, std::size_t size) {
    void* grown = std::realloc(block, size == 0 ? 1 : size);
    if (grown == nullptr) {
        fatal_error("memory exhausted");
    }
    return grown;
}

void read_input(diff_input& input) {
    input.text.reset();
    input.length = 0;
    reserve_text(input, initial_text_size);
    if (S_ISREG(input.status.st_mode)) {
        std::size_t size =
            input.status.st_size > 0 ? static_cast<std::size_t>(input.status.st_size) : 0;
        reserve_text(input, size + 5);
        while (input.length < size) {
            ssize_t got = platform::sys_read(input.handle, input.text.get() + input.length,
                                             size - input.length);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fatal_error(input.name);
            }
            if (got == 0) {
                break; // the file shrank since it was examined
            }
            input.length += static_cast<std::size_t>(got);
        }
    } else {
        // A pipe or a device has no size: read it to its end.
        for (;;) {
            if (input.capacity - input.length < 4096 + 5) {
                reserve_text(input, input.capacity * 2);
            }
            ssize_t got = platform::sys_read(input.handle, input.text.get() + input.length,
                                             input.capacity - input.length - 5);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fatal_error(input.name);
            }
            if (got == 0) {
                break;
            }
            input.length += static_cast<std::size_t>(got);
        }
    }
    finish_text(input);
}

void set_input_text(diff_input& input, std::string_view raw) {
    input.text.reset();
    input.length = 0;
    reserve_text(input, raw.size() + 5);
    if (!raw.empty()) {
        std::memcpy(input.text.get(), raw.data(), raw.size());
    }
    input.length = raw.size();
    finish_text(input);
}

void split_inputs(diff_pair& inputs) {
    diff_input& old_in = inputs[0];
    diff_input& new_in = inputs[1];
    char* t0 = old_in.text.get();
    char* t1 = new_in.text.get();
    const std::size_t l0 = old_in.length;
    const std::size_t l1 = new_in.length;

    // Common leading lines. A planted difference just past the shorter text ends the
    // search; the byte is one of the zero bytes after the text and is put back.
    char* planted = l0 < l1 ? t0 + l0 : t1 + l1;
    *planted = static_cast<char>(l0 < l1 ? ~t1[l0] : ~t0[l1]);
    std::size_t k = first_difference(t0, t1, std::min(l0, l1) + 1);
    *planted = 0;
    while (k > 0 && t0[k - 1] != '\n') {
        --k;
    }

    // Common trailing lines; they never reach into the common leading part of either text.
    std::size_t e0 = l0;
    std::size_t e1 = l1;
    std::size_t floor = l0 >= l1 ? k + (l0 - l1) : k;
    while (e0 >= floor + 8) {
        std::uint64_t w0;
        std::uint64_t w1;
        std::memcpy(&w0, t0 + e0 - 8, 8);
        std::memcpy(&w1, t1 + e1 - 8, 8);
        if (w0 != w1) {
            break;
        }
        e0 -= 8;
        e1 -= 8;
    }
    while (e0 > floor) {
        --e0;
        --e1;
        if (t0[e0] != t1[e1]) {
            ++e0;
            ++e1;
            break;
        }
    }
    bool inside0 = e0 > 0 && t0[e0 - 1] != '\n';
    bool inside1 = e1 > 0 && t1[e1 - 1] != '\n';
    if ((inside0 || inside1) && e0 != l0) {
        const char* lf = static_cast<const char*>(std::memchr(t0 + e0, '\n', l0 - e0));
        std::size_t step = static_cast<std::size_t>(lf - (t0 + e0)) + 1;
        e0 += step;
        e1 += step;
    }
    old_in.prefix_end = new_in.prefix_end = k;
    old_in.suffix_start = e0;
    new_in.suffix_start = e1;

    // Line tables: the common leading lines first (only when the texts differ).
    bool identical = k == e0 && k == e1;
    std::size_t old_capacity = l0 / 32 + 5;
    old_in.line_table.clear();
    old_in.line_table.reserve(old_capacity);
    if (!identical) {
        std::size_t pos = 0;
        while (pos < k) {
            old_in.line_table.push_back(pos);
            const char* lf = static_cast<const char*>(std::memchr(t0 + pos, '\n', k - pos));
            pos = static_cast<std::size_t>(lf - t0) + 1;
        }
    }
    std::size_t leading = old_in.line_table.size();
    check_line_count(leading);
    while (old_capacity < leading) {
        old_capacity *= 2;
    }
    std::size_t tail = l1 - k;
    std::size_t new_capacity =
        leading >= 10 ? tail / (k / (leading - 1)) + leading + 5 : tail / 32 + leading + 5;
    new_in.line_table.clear();
    new_in.line_table.reserve(new_capacity);
    new_in.line_table.assign(old_in.line_table.begin(), old_in.line_table.end());
    if (old_in.line_table.capacity() < old_capacity) {
        old_in.line_table.reserve(old_capacity);
    }
    for (diff_input* in : {&old_in, &new_in}) {
        in->leading_lines = static_cast<int>(leading);
        in->table_base = -static_cast<int>(leading);
        in->class_numbers.clear();
    }

    // Classing: one class table for both files, old file first, so that class numbers
    // follow the order of first appearance.
    std::size_t table_size = (old_capacity - leading) + (new_capacity - leading) + 1;
    std::size_t bucket_count = bucket_primes[std::size(bucket_primes) - 1];
    for (std::uint32_t prime : bucket_primes) {
        if (prime >= table_size / 3) {
            bucket_count = prime;
            break;
        }
    }
    std::vector<line_class> classes;
    classes.reserve(std::min<std::size_t>(table_size, (l0 - k) / 16 + (l1 - k) / 16 + 16));
    classes.emplace_back(); // number 0 is never given to a line
    std::vector<int> buckets(bucket_count, 0);
    old_in.class_numbers.reserve(old_capacity - leading);
    new_in.class_numbers.reserve(new_capacity - leading);
    class_lines(old_in, classes, buckets);
    class_lines(new_in, classes, buckets);
    old_in.class_count = new_in.class_count = static_cast<int>(classes.size());
}

void load_inputs(diff_pair& inputs) {
    read_input(inputs[0]);
    read_input(inputs[1]);
    split_inputs(inputs);
}

void release_inputs(diff_pair& inputs) {
    for (diff_input& in : inputs) {
        in.text.reset();
        in.capacity = in.length = 0;
        in.line_table = {};
        in.class_numbers = {};
        in.retained_storage = {};
        in.flag_storage = {};
        in.retained_classes = in.retained_index = nullptr;
        in.changed = nullptr;
        in.retained_count = 0;
        in.compared_lines = in.total_lines = in.leading_lines = in.table_base = 0;
        in.prefix_end = in.suffix_start = 0;
        in.class_count = 0;
    }
}

} // namespace nodelist
