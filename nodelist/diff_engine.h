// The line-difference engine behind make_nodediff: the two compared texts with their
// line tables and line classes, the comparison that marks every deleted and inserted
// line, and the change runs that the nodediff writer turns into commands.
//
// Every step below decides which of several equally valid nodediffs comes out, and
// brindle and dapsen must write byte-identical nodediffs: the order of the steps and
// their tie-breaks are part of the file format's contract, not tuning knobs.
#pragma once

#include "platform/mapped_file.h"
#include "platform/text_file.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace nodelist {

// ---------------------------------------------------------------------------------
// Fatal errors and memory

// Writes the program's name, ": ", message and "\n" to standard error and ends the
// process with exit code 255 (exit(), so exit hooks run). A read error of a mapped text
// that loses a page is reported the same way, with the file's name as the message.
[[noreturn]] void fatal_error(const char* message);
// The name that begins those messages. By default brindle's, "Brindle 1.10" (the words
// its manual page gives); another program that carries the engine names itself here
// before its first comparison. The text must last as long as the process.
void set_fatal_program(const char* program);
// When set, fatal_error calls it after writing its message, instead of ending the
// process; the hook must not return (it throws). A program that keeps running files of
// its own in flight (brindle) uses it to abandon them and report instead.
extern void (*fatal_hook)(const char* message);
// malloc()/realloc() that end the process with "memory exhausted" on failure; a size of
// 0 asks for 1 byte. Never return null.
void* alloc_or_die(std::size_t size);
void* realloc_or_die(void* block, std::size_t size);

struct free_deleter {
    void operator()(void* p) const { std::free(p); }
};
using text_buffer = std::unique_ptr<char[], free_deleter>;

// ---------------------------------------------------------------------------------
// Records

// An allocator that leaves new elements uninitialised: a large table that is written
// before it is read then costs no pass over it, and pages that are never used are never
// touched.
template <class T> struct default_init_allocator : std::allocator<T> {
    template <class U> struct rebind { using other = default_init_allocator<U>; };
    default_init_allocator() = default;
    template <class U> default_init_allocator(const default_init_allocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};
template <class T> using raw_vector = std::vector<T, default_init_allocator<T>>;

// The starts of the lines of one text, in increasing order. They are held as 32-bit
// offsets, with the indexes of the first start at or beyond each multiple of 4 GB kept
// aside, so that a text of any size costs four bytes a line.
class line_offsets {
  public:
    std::size_t size() const { return low_.size(); }
    void reserve(std::size_t n) { low_.reserve(n); }
    std::size_t capacity() const { return low_.capacity(); }
    void clear() {
        low_.clear();
        wraps_.clear();
    }
    // The same starts as other, keeping the room already reserved.
    void assign(const line_offsets& other) {
        low_.assign(other.low_.begin(), other.low_.end());
        wraps_ = other.wraps_;
    }
    void push_back(std::size_t pos) {
        if ((pos >> 32) != wraps_.size()) {
            note_wraps(pos);
        }
        low_.push_back(static_cast<std::uint32_t>(pos));
    }
    // Appends n starts, the first not below the last one held.
    void append(const std::size_t* starts, std::size_t n) {
        if (n == 0) {
            return;
        }
        if ((starts[n - 1] >> 32) != wraps_.size()) {
            for (std::size_t i = 0; i < n; ++i) {
                push_back(starts[i]);
            }
            return;
        }
        const std::size_t at = low_.size();
        low_.resize(at + n);
        for (std::size_t i = 0; i < n; ++i) {
            low_[at + i] = static_cast<std::uint32_t>(starts[i]);
        }
    }
    void pop_back() {
        low_.pop_back();
        while (!wraps_.empty() && wraps_.back() >= low_.size()) {
            wraps_.pop_back();
        }
    }
    std::size_t operator[](std::size_t i) const {
        std::size_t v = low_[i];
        if (!wraps_.empty()) {
            v += high_part(i) << 32;
        }
        return v;
    }

  private:
    void note_wraps(std::size_t pos) {
        while (wraps_.size() < (pos >> 32)) {
            wraps_.push_back(low_.size());
        }
    }
    std::size_t high_part(std::size_t i) const {
        std::size_t n = 0;
        while (n < wraps_.size() && wraps_[n] <= i) {
            ++n;
        }
        return n;
    }
    raw_vector<std::uint32_t> low_;
    std::vector<std::size_t> wraps_; // wraps_[k]: first index whose start is >= (k+1) * 4 GB
};

struct diff_input;

// Every line of a whole text, found and hashed before the text it is compared with
// exists: the previous issue, scanned on a second thread while the new one is composed.
struct scanned_text {
    std::vector<std::size_t> starts; // the start of every line, in order
    std::vector<int> hashes;         // the first pass's hash of each line
};

// The scan of one text on a thread of its own. The text must stay in place until the
// scan is waited for, or the object is gone (its destructor waits).
class scan_ahead {
  public:
    scan_ahead();
    ~scan_ahead();
    scan_ahead(const scan_ahead&) = delete;
    scan_ahead& operator=(const scan_ahead&) = delete;
    // Starts scanning input's text (read or mapped already); false when no thread can
    // be started.
    bool start(const diff_input& input);
    // Waits for the scan. What it threw is thrown here; a mapped text that was lost
    // under it is reported as a read error of that file, as on the calling thread.
    const scanned_text& wait();

  private:
    struct state;
    std::unique_ptr<state> state_;
};

// One compared file. Line numbers are indexes into the line table counted from the
// first line after the common leading lines: index 0 is the first compared line,
// indexes -leading_lines .. -1 are the common leading lines, compared_lines ..
// total_lines - 1 the common trailing lines. line_start(total_lines) is the end of text.
struct diff_input {
    int handle = -1;             // open descriptor, negative while not open
    const char* name = "";       // for messages, not owned
    struct stat status {};       // file type and size
    scan_ahead* ahead = nullptr; // the text's lines scanned ahead (the old file only)
    // The file's bytes as they are on disk, in place: lines end in LF or CR LF, and the
    // last line may have no line end. A 0x1A that is the last byte is not part of it.
    const char* text = nullptr;
    std::size_t length = 0;        // bytes of text
    platform::mapped_file mapping; // holds text for a mapped regular file
    text_buffer buffer;            // holds text read or copied; neither when it is borrowed
    line_offsets line_table;       // line starts, from the table base
    int table_base = 0;            // -leading_lines
    int compared_lines = 0;
    int total_lines = 0;
    std::size_t prefix_end = 0;     // end of the common leading lines
    int leading_lines = 0;          // the same in both records
    std::size_t suffix_start = 0;   // start of the common trailing lines
    std::vector<int> class_numbers; // class of each compared line
    // Filled by the comparison: the lines that take part in the search, and where the
    // lines set aside lie among them: for each line set aside, in file order, the number
    // of retained lines before it. When every compared line takes part, retained_classes
    // is class_numbers itself and there are no gaps.
    const int* retained_classes = nullptr;
    const int* gaps = nullptr;
    int gap_count = 0;
    int retained_count = 0;
    // 1 for a deleted (old file) or inserted (new file) compared line; the bytes at -1
    // and compared_lines are always 0.
    unsigned char* changed = nullptr;
    int class_count = 0; // one more than the highest class number of either file

    // Storage of the shared arrays (held by the old file's record).
    raw_vector<int> retained_storage;
    std::vector<unsigned char> flag_storage;

    std::size_t line_start(int line) const {
        return line_table[static_cast<std::size_t>(line - table_base)];
    }
    // The compared line of the k-th retained line.
    int retained_line(int k) const {
        return k + static_cast<int>(std::upper_bound(gaps, gaps + gap_count, k) - gaps);
    }
    // Where the next line starts: behind the line end.
    std::size_t line_end(int line) const { return line_start(line + 1); }
    const char* line_text(int line) const { return text + line_start(line); }
    // Bytes of the line without its line end (LF, or CR LF).
    std::size_t line_length(int line) const {
        const std::size_t start = line_start(line);
        std::size_t end = line_end(line);
        if (end > start && text[end - 1] == '\n') {
            --end;
            if (end > start && text[end - 1] == '\r') {
                --end;
            }
        }
        return end - start;
    }
};

// The old file first.
using diff_pair = std::array<diff_input, 2>;

// One run of changes. Positions count among the compared lines; adding leading_lines
// gives positions from each file's first line.
struct change_run {
    int inserted = 0;  // new lines inserted
    int deleted = 0;   // old lines deleted
    int old_start = 0; // first deleted old line, or the old line the insertion goes before
    int new_start = 0; // first inserted new line, or the new line the deletion lies before
};
// In file order; consecutive runs are separated by an unchanged line in both files.
using change_list = std::vector<change_run>;

// ---------------------------------------------------------------------------------
// Loading

// Makes the file open on input.handle (status already set) input.text: a regular file
// is mapped, anything else read to its end. A final 0x1A is left out. Two lines are
// the same line when their bytes before the line end are equal, whether they end in
// LF, in CR LF or (the last line) in nothing.
void read_input(diff_input& input);
// The same for bytes held in memory (copied), as if they had been read from a file.
void set_input_text(diff_input& input, std::string_view raw);
// The same without a copy: input.text points into raw, which the caller keeps unchanged
// and alive until the inputs are released.
void borrow_input_text(diff_input& input, std::string_view raw);
// Common leading and trailing lines, line tables and class numbers of two texts
// already in memory. A large new text is scanned on a second thread, which has ended
// when this returns; what it throws is thrown here, and a mapped text lost under it is
// reported as a read error of that file, as on the calling thread. It makes no system
// call of the platform layer.
void split_inputs(diff_pair& inputs);
void release_inputs(diff_pair& inputs);

// ---------------------------------------------------------------------------------
// Comparison

// The whole comparison of two split inputs: changed flags, drop_unmatched_lines, the
// search, slide_changes, collect_changes.
change_list compare_inputs(diff_pair& inputs);
void release_changes(change_list& changes);

// The steps of compare_inputs, one by one (the tests take them apart). The search state
// lives in one comparison record.
namespace detail {

struct split_point {
    int x_mid = 0;
    int y_mid = 0;
    bool low_minimal = false;
    bool high_minimal = false;
};

struct comparison {
    diff_pair* inputs = nullptr;
    const int* x = nullptr; // old retained classes, n_x of them
    const int* y = nullptr; // new retained classes, n_y of them
    int n_x = 0;
    int n_y = 0;
    raw_vector<int> forward;  // furthest x per diagonal, index d + n_y + 1
    raw_vector<int> backward; // furthest x per diagonal walking back
    int cost_limit = 0;

    int& f(int d) { return forward[static_cast<std::size_t>(d + n_y + 1)]; }
    int& b(int d) { return backward[static_cast<std::size_t>(d + n_y + 1)]; }
};

void allocate_changed_flags(diff_pair& inputs);
void drop_unmatched_lines(diff_pair& inputs);
// Sets up the search over the retained lines (vectors and cost limit).
void begin_search(comparison& c, diff_pair& inputs);
void compare_ranges(comparison& c, int x_lo, int x_hi, int y_lo, int y_hi, bool minimal);
split_point find_middle(comparison& c, int x_lo, int x_hi, int y_lo, int y_hi, bool minimal);
void slide_changes(diff_pair& inputs);
change_list collect_changes(const diff_pair& inputs);

} // namespace detail

// ---------------------------------------------------------------------------------
// Writing

// Writes the nodediff for the change runs (at least one) to out.
void write_nodediff(const change_list& changes, const diff_pair& inputs, platform::text_file& out);

} // namespace nodelist
