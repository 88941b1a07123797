// The second thread that scans a large new text: memory that runs out there reaches the
// caller as it would on the calling thread, through the fatal hook when one is set, and
// the thread is gone when the call returns.
#include "diff_test_support.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

namespace {

// While set, every allocation made by another thread than the one that set it fails.
std::atomic<bool> fail_off_thread{false};
std::thread::id allocating_thread;

} // namespace

void* operator new(std::size_t size) {
    if (fail_off_thread.load(std::memory_order_relaxed) &&
        std::this_thread::get_id() != allocating_thread) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc(), so free() is its match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

struct hook_thrown {
    std::string message;
};

[[noreturn]] void throwing_hook(const char* message) {
    throw hook_thrown{message};
}

// A new text far larger than its first lines suggest, so that its tables must grow while
// it is scanned: long lines first, then many short ones.
std::string growing_text() {
    std::string s = "H2\r\n";
    for (int i = 0; i < 100; ++i) {
        s += std::string(1000, static_cast<char>('a' + i % 26)) + "\r\n";
    }
    for (int i = 0; i < 200000; ++i) {
        s += std::to_string(i) + "\r\n";
    }
    return s;
}

TEST(scan_worker, memory_exhausted_on_the_worker_reaches_the_caller) {
    const std::string old_text = "H1\r\nx\r\n";
    const std::string new_text = growing_text();
    {
        // As it leaves the loading itself.
        nodelist::diff_pair inputs;
        inputs[0].name = "old";
        inputs[1].name = "new";
        nodelist::borrow_input_text(inputs[0], old_text);
        nodelist::borrow_input_text(inputs[1], new_text);
        allocating_thread = std::this_thread::get_id();
        fail_off_thread = true;
        EXPECT_THROW(nodelist::split_inputs(inputs), std::bad_alloc);
        fail_off_thread = false;
    }
    {
        // As the nodediff writer reports it: "memory exhausted" through the hook, which
        // throws on the caller's thread.
        diff_test::temp_dir dir;
        std::string old_name = dir.write("old", old_text);
        std::string new_name = dir.write("new", new_text);
        platform::text_file out;
        ASSERT_TRUE(out.open(dir.path() + "/out", platform::text_mode::write_crlf));
        nodelist::fatal_hook = throwing_hook;
        allocating_thread = std::this_thread::get_id();
        fail_off_thread = true;
        std::string message;
        try {
            nodelist::make_nodediff(old_name.c_str(), new_name.c_str(), out);
        } catch (const hook_thrown& e) {
            message = e.message;
        }
        fail_off_thread = false;
        nodelist::fatal_hook = nullptr;
        EXPECT_EQ(message, "memory exhausted");
        out.close();
    }
    // Without the failure the same texts compare.
    nodelist::diff_pair inputs;
    diff_test::load_texts(inputs, old_text, new_text);
    EXPECT_EQ(inputs[1].compared_lines, 100 + 200000 + 1);
}

} // namespace
