// The compared texts: bringing both files into memory, cutting off the lines that both
// share at their start and end, and giving every remaining line a class number that is
// the same for equal lines.
//
// The texts stay as they are on disk. A line is the same line whether it ends in LF, in
// CR LF or, as the last line of a file, in nothing, so every comparison of lines looks
// at their bytes before the line end.
//
// Beside this file: the line scan (line_scan.cpp) and the scanning threads
// (scan_thread.cpp).
#include "nodelist/diff_engine.h"
#include "nodelist/line_scan.h"
#include "nodelist/scan_thread.h"
#include "platform/mapped_file.h"
#include "platform/retry.h"
#include "platform/sys_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace nodelist {

using namespace detail;

namespace {

constexpr std::size_t initial_text_size = 65536;

// The largest prime below 2^k for k = 9 .. 31.
constexpr std::uint32_t bucket_primes[] = {
    509,      1021,     2039,      4093,      8191,      16381,      32749,     65521,
    131071,   262139,   524287,    1048573,   2097143,   4194301,    8388593,   16777213,
    33554393, 67108859, 134217689, 268435399, 536870909, 1073741789, 2147483647};

struct line_class {
    int next = 0;               // next class in the same bucket; 0 ends the chain
    std::uint32_t hash = 0;     // hash of the class's lines
    const char* line = nullptr; // the first line that opened the class
    std::size_t length = 0;     // line end not included
};

// The compared line of before that starts at offset, one that opened a class.
std::size_t compared_line_at(const diff_input& before, std::size_t offset) {
    std::size_t lo = static_cast<std::size_t>(before.leading_lines);
    std::size_t hi = lo + before.class_numbers.size();
    const std::size_t first = lo;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (before.line_table[mid] < offset) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo - first;
}

// The second pass, in file order and one file after the other: every scanned line gets
// the number of the class of its bytes, a new class when no earlier line had them.
//
// The lookups are scattered over a table far larger than the cache, so the buckets and
// class entries of the lines a little ahead are already on their way into it. A line
// equal to the one before takes its number without a lookup.
//
// The new file (before is then the old one, already classed) mostly holds the old
// file's lines in the old file's order: each line is first tried against the class of
// the old line that follows the last one found, which walks both texts and the class
// table in order. A line found by a lookup instead puts that walk behind the old line
// that opened its class.
void class_lines(diff_input& input, std::vector<line_class>& classes, int* buckets,
                 std::uint32_t bucket_count, const diff_input* before) {
    const int* guesses = before != nullptr ? before->class_numbers.data() : nullptr;
    const std::size_t guess_count = before != nullptr ? before->class_numbers.size() : 0;
    const int classes_before = static_cast<int>(classes.size());
    std::size_t guess = 0;
    bool walking = false; // the last line was found in the walk
    constexpr int max_resync_every = 256;
    int resync_every = 1;
    int resync_wait = 0;
    const char* text = input.text;
    std::vector<int>& numbers = input.class_numbers;
    const std::size_t count = numbers.size();
    const std::size_t first = static_cast<std::size_t>(input.leading_lines);
    constexpr std::size_t bucket_ahead = 16;
    constexpr std::size_t class_ahead = 8;
    constexpr std::size_t ring_size = 32; // buckets of the lines from i to i + bucket_ahead
    std::uint32_t ring[ring_size];
    auto hash_of = [&numbers](std::size_t i) {
        return static_cast<std::uint32_t>(numbers[i]) & ~line_end_bits;
    };
    // A bucket from the hash by a multiplication instead of a division.
    auto bucket_of = [bucket_count](std::uint32_t h) {
        return static_cast<std::uint32_t>((std::uint64_t{h} * bucket_count) >> 32);
    };
    for (std::size_t i = 0; i < std::min(count, bucket_ahead); ++i) {
        ring[i] = bucket_of(hash_of(i));
    }
    const char* last_line = nullptr;
    std::size_t last_length = 0;
    std::uint32_t last_hash = 0;
    int last_number = 0;
    std::size_t start = count > 0 ? input.line_table[first] : 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + bucket_ahead < count) {
            std::uint32_t b = bucket_of(hash_of(i + bucket_ahead));
            ring[(i + bucket_ahead) % ring_size] = b;
            if (!walking) {
                __builtin_prefetch(&buckets[b]);
            }
        }
        if (!walking && i + class_ahead < count) {
            int ahead = buckets[ring[(i + class_ahead) % ring_size]];
            if (ahead != 0) {
                __builtin_prefetch(&classes[static_cast<std::size_t>(ahead)]);
            }
        }
        const std::size_t next = input.line_table[first + i + 1];
        const char* line = text + start;
        const std::size_t length =
            next - start - (static_cast<std::uint32_t>(numbers[i]) & line_end_bits);
        start = next;
        const std::uint32_t h = hash_of(i);
        int number = 0;
        walking = false;
        if (guess < guess_count) {
            const int candidate = guesses[guess];
            const line_class& c = classes[static_cast<std::size_t>(candidate)];
            if (c.hash == h && c.length == length && equal_bytes(c.line, line, length)) {
                number = candidate;
                ++guess;
                walking = true;
                resync_every = 1;
                resync_wait = 0;
            }
        }
        if (number == 0 && h == last_hash && length == last_length && last_line != nullptr &&
            equal_bytes(last_line, line, length)) {
            number = last_number;
        }
        if (number == 0) {
            int& bucket = buckets[ring[i % ring_size]];
            number = bucket;
            while (number != 0) {
                const line_class& c = classes[static_cast<std::size_t>(number)];
                if (c.hash == h && c.length == length && equal_bytes(c.line, line, length)) {
                    break;
                }
                number = c.next;
            }
            if (number == 0) {
                number = static_cast<int>(classes.size());
                classes.push_back(line_class{bucket, h, line, length});
                bucket = number;
            } else if (number < classes_before && guesses != nullptr && --resync_wait <= 0) {
                // Lines out of the old order: while none is found in the walk, where it
                // goes on is searched less and less often.
                const char* opened = classes[static_cast<std::size_t>(number)].line;
                guess =
                    compared_line_at(*before, static_cast<std::size_t>(opened - before->text)) + 1;
                resync_wait = resync_every;
                resync_every = std::min(resync_every * 2, max_resync_every);
            }
        }
        last_hash = h;
        last_length = length;
        last_number = number;
        last_line = line;
        numbers[i] = number;
    }
}

// What the first pass left for the second: the line counts of the record.
void count_lines(diff_input& input) {
    const std::size_t compared = input.class_numbers.size();
    check_line_count(input.line_table.size());
    input.compared_lines = static_cast<int>(compared);
    input.total_lines = static_cast<int>(input.line_table.size()) - 1 - input.leading_lines;
}

// scan_lines from a scan of the whole text: the same tables, taken from it. False when
// the scan does not fit the record (the record is left as it was).
bool take_scan(diff_input& input, const scanned_text& scan) {
    const auto& starts = scan.starts;
    const auto at = [&starts](std::size_t pos) {
        return static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), pos) -
                                        starts.begin());
    };
    const std::size_t first = at(input.prefix_end);
    const std::size_t last = at(input.suffix_start);
    const bool fits = scan.hashes.size() == starts.size() &&
                      (first == starts.size() ? input.prefix_end == input.length
                                              : starts[first] == input.prefix_end) &&
                      (last == starts.size() ? input.suffix_start == input.length
                                             : starts[last] == input.suffix_start);
    if (!fits) {
        return false;
    }
    input.class_numbers.insert(input.class_numbers.end(), scan.hashes.begin() + first,
                               scan.hashes.begin() + last);
    input.line_table.append(starts.data() + first, starts.size() - first);
    input.line_table.push_back(input.length);
    return true;
}

} // namespace
namespace {

// Below this many bytes of compared lines in the new file a second thread costs more
// than it saves.
constexpr std::size_t parallel_scan_bytes = 256 * 1024;

// A final 0x1A is not part of the text.
void drop_eof_byte(diff_input& input) {
    input.length = platform::without_final_eof(input.text, input.length);
}

// Reads the file open on input.handle to its end into input.buffer; size is the
// expected size, or 0 when unknown.
void read_to_end(diff_input& input, std::size_t size) {
    std::size_t capacity = std::max(size + 1, initial_text_size);
    input.buffer.reset(static_cast<char*>(alloc_or_die(capacity)));
    std::size_t length = 0;
    for (;;) {
        if (length == capacity) {
            capacity *= 2;
            input.buffer.reset(
                static_cast<char*>(realloc_or_die(input.buffer.release(), capacity)));
        }
        const ssize_t got = platform::retry_interrupted([&] {
            return platform::sys_read(input.handle, input.buffer.get() + length, capacity - length);
        });
        if (got < 0) {
            fatal_error(input.name);
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    input.text = input.buffer.get();
    input.length = length;
}

// Writes to standard error with the bare call, which is safe in a signal handler.
void write_all(const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t done = ::write(STDERR_FILENO, bytes, count);
        if (done <= 0) {
            return;
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
}

// The program that fatal messages name (set_fatal_program).
const char* fatal_program = "Brindle 1.10";

} // namespace

[[noreturn]] void detail::report_lost_text(const char* name) {
    write_all(fatal_program, std::strlen(fatal_program));
    write_all(": ", 2);
    write_all(name, std::strlen(name));
    write_all("\n", 1);
    // The signal comes from reading the text itself, never from inside the C library,
    // so the exit hooks (removal of a half-written output) may run.
    std::exit(255);
}

void (*fatal_hook)(const char* message) = nullptr;

void set_fatal_program(const char* program) {
    fatal_program = program;
}

void fatal_error(const char* message) {
    std::fprintf(stderr, "%s: %s\n", fatal_program, message);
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
    input.mapping.reset();
    input.buffer.reset();
    input.text = "";
    input.length = 0;
    // The size as the file is now, on the descriptor that is read.
    struct stat now {};
    if (fstat(input.handle, &now) != 0) {
        fatal_error(input.name);
    }
    if (S_ISREG(now.st_mode)) {
        std::size_t size = now.st_size > 0 ? static_cast<std::size_t>(now.st_size) : 0;
        if (size == 0) {
            return;
        }
        if (input.mapping.map(input.handle, size, input.name, mapped_text_lost)) {
            input.text = input.mapping.data();
            input.length = size;
        } else {
            read_to_end(input, size); // a file system that cannot map it
        }
    } else {
        read_to_end(input, 0); // a pipe or a device has no size
    }
    drop_eof_byte(input);
}

void set_input_text(diff_input& input, std::string_view raw) {
    input.mapping.reset();
    input.buffer.reset(static_cast<char*>(alloc_or_die(raw.size())));
    if (!raw.empty()) {
        std::memcpy(input.buffer.get(), raw.data(), raw.size());
    }
    input.text = input.buffer.get();
    input.length = raw.size();
    drop_eof_byte(input);
}

void borrow_input_text(diff_input& input, std::string_view raw) {
    input.mapping.reset();
    input.buffer.reset();
    input.text = raw.empty() ? "" : raw.data();
    input.length = raw.size();
    drop_eof_byte(input);
}

namespace {

// Where the common leading lines end in each text (k0, k1) and whether they are the same
// bytes in both: the bytes both texts share from their start, cut back to a line start;
// then, as long as the lines there differ only in how they end, past them and on.
void find_common_head(const diff_pair& inputs, std::size_t& k0, std::size_t& k1, bool& same_bytes) {
    const char* t0 = inputs[0].text;
    const char* t1 = inputs[1].text;
    const std::size_t l0 = inputs[0].length;
    const std::size_t l1 = inputs[1].length;
    k0 = 0;
    k1 = 0;
    same_bytes = true;
    for (;;) {
        std::size_t k = common_head(t0 + k0, t1 + k1, std::min(l0 - k0, l1 - k1));
        while (k > 0 && t0[k0 + k - 1] != '\n') {
            --k;
        }
        k0 += k;
        k1 += k;
        if (k0 == l0 || k1 == l1) {
            break;
        }
        std::size_t n0 = next_line_start(t0, k0, l0);
        std::size_t n1 = next_line_start(t1, k1, l1);
        if (!same_line(t0, k0, n0, t1, k1, n1)) {
            break;
        }
        k0 = n0;
        k1 = n1;
        same_bytes = false;
    }
}

// Where the common trailing lines start in each text (e0, e1), never reaching into the
// common leading lines of either, which end at k0 and k1: the bytes both texts share at
// their ends, moved up to a line start in both; then, as long as the lines before differ
// only in how they end, past them and on.
void find_common_tail(const diff_pair& inputs, std::size_t k0, std::size_t k1, std::size_t& e0,
                      std::size_t& e1) {
    const char* t0 = inputs[0].text;
    const char* t1 = inputs[1].text;
    e0 = inputs[0].length;
    e1 = inputs[1].length;
    for (;;) {
        std::size_t k = common_tail(t0 + e0, t1 + e1, std::min(e0 - k0, e1 - k1));
        std::size_t s0 = e0 - k;
        std::size_t s1 = e1 - k;
        bool start0 = s0 == 0 || t0[s0 - 1] == '\n';
        bool start1 = s1 == 0 || t1[s1 - 1] == '\n';
        if (!start0 || !start1) {
            const void* lf = std::memchr(t0 + s0, '\n', e0 - s0);
            std::size_t step =
                lf == nullptr
                    ? e0 - s0
                    : static_cast<std::size_t>(static_cast<const char*>(lf) - (t0 + s0)) + 1;
            s0 += step;
            s1 += step;
        }
        e0 = s0;
        e1 = s1;
        if (e0 == k0 || e1 == k1) {
            break;
        }
        // The lines just before: each starts behind the line feed before its own end.
        std::size_t p0 = e0 - 1;
        while (p0 > k0 && t0[p0 - 1] != '\n') {
            --p0;
        }
        std::size_t p1 = e1 - 1;
        while (p1 > k1 && t1[p1 - 1] != '\n') {
            --p1;
        }
        if (!same_line(t0, p0, e0, t1, p1, e1)) {
            break;
        }
        e0 = p0;
        e1 = p1;
    }
}

// The room the line tables and class numbers are reserved with.
struct table_room {
    std::size_t leading = 0;      // common leading lines
    std::size_t old_capacity = 0; // line table entries of the old text, leading ones included
    std::size_t new_capacity = 0; // the same for the new text
};

// Starts both line tables with the common leading lines (only when the texts differ) and
// reserves them; same_bytes says the leading lines are the same bytes in both texts.
table_room start_line_tables(diff_pair& inputs, bool same_bytes) {
    diff_input& old_in = inputs[0];
    diff_input& new_in = inputs[1];
    const std::size_t k0 = old_in.prefix_end;
    const std::size_t k1 = new_in.prefix_end;
    const bool identical = k0 == old_in.suffix_start && k1 == new_in.suffix_start;
    old_in.line_table.clear();
    if (!identical) {
        old_in.line_table.reserve(estimate_lines(old_in.text, 0, k0));
        add_line_starts(old_in, 0, k0);
    }
    std::size_t leading = old_in.line_table.size();
    check_line_count(leading);
    std::size_t old_capacity = leading + estimate_lines(old_in.text, k0, old_in.length);
    std::size_t new_capacity = leading + estimate_lines(new_in.text, k1, new_in.length);
    new_in.line_table.clear();
    new_in.line_table.reserve(new_capacity);
    if (same_bytes) {
        new_in.line_table.assign(old_in.line_table);
    } else if (!identical) {
        add_line_starts(new_in, 0, k1);
    }
    if (old_in.line_table.capacity() < old_capacity) {
        old_in.line_table.reserve(old_capacity);
    }
    for (diff_input* in : {&old_in, &new_in}) {
        in->leading_lines = static_cast<int>(leading);
        in->table_base = -static_cast<int>(leading);
        in->class_numbers.clear();
    }
    return table_room{leading, old_capacity, new_capacity};
}

// The rest of both line tables and the class numbers of the compared lines.
void scan_and_class(diff_pair& inputs, const table_room& room) {
    diff_input& old_in = inputs[0];
    diff_input& new_in = inputs[1];
    const std::size_t leading = room.leading;
    const std::size_t old_capacity = room.old_capacity;
    const std::size_t new_capacity = room.new_capacity;
    const std::size_t l0 = old_in.length - old_in.prefix_end; // bytes after the leading lines
    const std::size_t l1 = new_in.length - new_in.prefix_end;
    std::size_t table_size = (old_capacity - leading) + (new_capacity - leading) + 1;
    std::size_t bucket_count = bucket_primes[std::size(bucket_primes) - 1];
    for (std::uint32_t prime : bucket_primes) {
        if (prime >= table_size / 3) {
            bucket_count = prime;
            break;
        }
    }
    old_in.class_numbers.reserve(old_capacity - leading);
    new_in.class_numbers.reserve(new_capacity - leading);

    // Both files are scanned, the new one on a second thread when it is large enough;
    // then classed, old file first, with one class table for both, so that class numbers
    // follow the order of first appearance.
    scan_worker worker;
    const bool parallel =
        new_in.suffix_start - new_in.prefix_end >= parallel_scan_bytes && worker.start(new_in);
    if (old_in.ahead == nullptr || !take_scan(old_in, old_in.ahead->wait())) {
        scan_lines(old_in);
    }
    count_lines(old_in);
    std::vector<line_class> classes;
    classes.reserve(std::min<std::size_t>(table_size, l0 / 16 + l1 / 16 + 16));
    classes.emplace_back(); // number 0 is never given to a line
    // Cleared by writing, not taken as zeroed pages from the system: a bucket page that is
    // first read and then written would be copied on the write, and with the scanning
    // thread running every such copy interrupts the other processors.
    const std::unique_ptr<int[], free_deleter> bucket_storage(
        static_cast<int*>(alloc_or_die(bucket_count * sizeof(int))));
    std::memset(bucket_storage.get(), 0, bucket_count * sizeof(int));
    int* buckets = bucket_storage.get();
    const auto buckets_used = static_cast<std::uint32_t>(bucket_count);
    class_lines(old_in, classes, buckets, buckets_used, nullptr);
    if (parallel) {
        worker.finish();
    } else {
        scan_lines(new_in);
    }
    count_lines(new_in);
    class_lines(new_in, classes, buckets, buckets_used, &old_in);
    old_in.class_count = new_in.class_count = static_cast<int>(classes.size());
}

} // namespace

// Common leading and trailing lines, then line tables and class numbers.
void split_inputs(diff_pair& inputs) {
    std::size_t k0 = 0;
    std::size_t k1 = 0;
    bool same_bytes = true;
    find_common_head(inputs, k0, k1, same_bytes);
    std::size_t e0 = 0;
    std::size_t e1 = 0;
    find_common_tail(inputs, k0, k1, e0, e1);
    inputs[0].prefix_end = k0;
    inputs[1].prefix_end = k1;
    inputs[0].suffix_start = e0;
    inputs[1].suffix_start = e1;
    scan_and_class(inputs, start_line_tables(inputs, same_bytes));
}

void release_inputs(diff_pair& inputs) {
    for (diff_input& in : inputs) {
        in.mapping.reset();
        in.buffer.reset();
        in.text = nullptr;
        in.length = 0;
        in.line_table = {};
        in.class_numbers = {};
        in.retained_storage = {};
        in.flag_storage = {};
        in.retained_classes = in.gaps = nullptr;
        in.gap_count = 0;
        in.changed = nullptr;
        in.retained_count = 0;
        in.compared_lines = in.total_lines = in.leading_lines = in.table_base = 0;
        in.prefix_end = in.suffix_start = 0;
        in.class_count = 0;
    }
}

} // namespace nodelist
