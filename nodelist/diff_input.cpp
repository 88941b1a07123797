// The compared texts: bringing both files into memory, cutting off the lines that both
// share at their start and end, and giving every remaining line a class number that is
// the same for equal lines.
//
// The texts stay as they are on disk. A line is the same line whether it ends in LF, in
// CR LF or, as the last line of a file, in nothing, so every comparison of lines looks
// at their bytes before the line end.
#include "nodelist/diff_engine.h"
#include "platform/mapped_file.h"
#include "platform/sys_calls.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <setjmp.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace nodelist {

namespace {

constexpr std::size_t initial_text_size = 65536;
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
    std::size_t length = 0;     // line end not included
};

// ---------------------------------------------------------------------------------
// A mapped text that cannot be read any more (an I/O error, or the file was cut short
// by another process) raises SIGBUS on the first touch of a lost page. That is a read
// error of that file, reported like one from read().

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

// Set while a worker thread scans a text: where it escapes to when its text is lost.
thread_local sigjmp_buf* worker_escape = nullptr;

// The read error of a lost mapped text; only calls that are safe in a signal handler
// before the exit.
[[noreturn]] void report_lost_text(const char* name) {
    write_all(fatal_program, std::strlen(fatal_program));
    write_all(": ", 2);
    write_all(name, std::strlen(name));
    write_all("\n", 1);
    // The signal comes from reading the text itself, never from inside the C library,
    // so the exit hooks (removal of a half-written output) may run.
    std::exit(255);
}

// What a lost page of a watched input does, inside the signal handler of the thread that
// touched it: a worker escapes to the thread that waits for it, which reports it.
void mapped_text_lost(const char* name) {
    if (worker_escape != nullptr) {
        siglongjmp(*worker_escape, 1);
    }
    report_lost_text(name);
}

// ---------------------------------------------------------------------------------
// Lines

// Where the line that starts at pos ends: behind its line feed, or at end.
std::size_t next_line_start(const char* text, std::size_t pos, std::size_t end) {
    const void* lf = std::memchr(text + pos, '\n', end - pos);
    return lf == nullptr ? end : static_cast<std::size_t>(static_cast<const char*>(lf) - text) + 1;
}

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

bool same_line(const char* a, std::size_t a_start, std::size_t a_next, const char* b,
               std::size_t b_start, std::size_t b_next) {
    std::size_t n = content_length(a, a_start, a_next);
    return n == content_length(b, b_start, b_next) && std::memcmp(a + a_start, b + b_start, n) == 0;
}

// Eight bytes, the first in the lowest place.
std::uint64_t load_word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) {
        w = __builtin_bswap64(w);
    }
    return w;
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

constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t highs = 0x8080808080808080u;
constexpr std::uint64_t line_feeds = ones * '\n';

constexpr std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
    return std::rotl((h ^ w) * 0x9E3779B97F4A7C15u, 27);
}

// The two low bits of a line's hash word tell the length of its line end (0, 1 or 2), so
// that its length need not be found again; the hash itself is the rest.
constexpr std::uint32_t line_end_bits = 3;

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

// The first pass over the new file on a thread of its own, while the old file is scanned
// and classed on the calling one. The worker makes no system call and never ends the
// process: what it throws is carried back and thrown again by finish(), and a mapped
// text that is lost under it is reported from the calling thread, as it would be there.
class scan_worker {
  public:
    scan_worker() = default;
    scan_worker(const scan_worker&) = delete;
    scan_worker& operator=(const scan_worker&) = delete;
    ~scan_worker() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // False when no thread can be started; the caller then scans the file itself.
    bool start(diff_input& input) {
        return start([&input] { scan_lines(input); }, input.name);
    }
    // The same for any job over the text named name.
    bool start(std::function<void()> job, const char* name) {
        job_ = std::move(job);
        name_ = name;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    void finish() {
        thread_.join();
        if (lost_ != nullptr) {
            report_lost_text(lost_);
        }
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

  private:
    void run() {
        sigjmp_buf escape;
        if (sigsetjmp(escape, 1) != 0) {
            worker_escape = nullptr;
            lost_ = name_;
            return;
        }
        worker_escape = &escape;
        try {
            job_();
        } catch (...) {
            error_ = std::current_exception();
        }
        worker_escape = nullptr;
    }

    std::thread thread_;
    std::function<void()> job_;
    const char* name_ = nullptr;
    std::exception_ptr error_;
    const char* lost_ = nullptr;
};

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

struct scan_ahead::state {
    scanned_text scan;
    scan_worker worker; // last: it is waited for before the scan goes
    bool started = false;
    bool waited = false;
};

scan_ahead::scan_ahead() : state_(std::make_unique<state>()) {}
scan_ahead::~scan_ahead() = default;

bool scan_ahead::start(const diff_input& input) {
    state* st = state_.get();
    st->started = st->worker.start([st, &input] { scan_whole(input, st->scan); }, input.name);
    return st->started;
}

const scanned_text& scan_ahead::wait() {
    if (state_->started && !state_->waited) {
        state_->waited = true;
        state_->worker.finish();
    }
    return state_->scan;
}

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
        ssize_t got =
            platform::sys_read(input.handle, input.buffer.get() + length, capacity - length);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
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

} // namespace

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

void split_inputs(diff_pair& inputs) {
    diff_input& old_in = inputs[0];
    diff_input& new_in = inputs[1];
    const char* t0 = old_in.text;
    const char* t1 = new_in.text;
    const std::size_t l0 = old_in.length;
    const std::size_t l1 = new_in.length;

    // Common leading lines: the bytes both texts share from their start, cut back to a
    // line start; then, as long as the lines there differ only in how they end, past
    // them and on.
    std::size_t k0 = 0;
    std::size_t k1 = 0;
    bool same_bytes = true; // the leading lines are the same bytes in both texts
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

    // Common trailing lines, never reaching into the common leading lines of either text:
    // the bytes both share at their ends, moved up to a line start in both; then, as long
    // as the lines before differ only in how they end, past them and on.
    std::size_t e0 = l0;
    std::size_t e1 = l1;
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
    old_in.prefix_end = k0;
    new_in.prefix_end = k1;
    old_in.suffix_start = e0;
    new_in.suffix_start = e1;

    // Line tables: the common leading lines first (only when the texts differ).
    bool identical = k0 == e0 && k1 == e1;
    old_in.line_table.clear();
    if (!identical) {
        old_in.line_table.reserve(estimate_lines(t0, 0, k0));
        add_line_starts(old_in, 0, k0);
    }
    std::size_t leading = old_in.line_table.size();
    check_line_count(leading);
    std::size_t old_capacity = leading + estimate_lines(t0, k0, l0);
    std::size_t new_capacity = leading + estimate_lines(t1, k1, l1);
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
    classes.reserve(std::min<std::size_t>(table_size, (l0 - k0) / 16 + (l1 - k1) / 16 + 16));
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
