/*
 * Runs the scan of a text on a second thread and carries its outcome back to the thread that
 * waits. Starting launches a job, run() notes in the worker what went wrong, and finish() joins
 * before it reads those notes, so they need no lock. A lost page gets back into run() through a
 * thread-local jump target.
 */
#include "nodelist/scan_thread.h"

#include "nodelist/line_scan.h"

#include <csetjmp>
#include <setjmp.h>
#include <system_error>

namespace nodelist {

namespace detail {

namespace {

// Set while a worker thread scans a text: where it escapes to when its text is lost.
thread_local sigjmp_buf* worker_escape = nullptr;

} // namespace

void mapped_text_lost(const char* name) {
    if (worker_escape != nullptr) {
        siglongjmp(*worker_escape, 1);
    }
    report_lost_text(name);
}

scan_worker::~scan_worker() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool scan_worker::start(diff_input& input) {
    return start([&input] { scan_lines(input); }, input.name);
}

bool scan_worker::start(std::function<void()> job, const char* name) {
    // Set before the thread exists, since run() reads both without a lock.
    job_ = std::move(job);
    name_ = name;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void scan_worker::finish() {
    // Needs a start() that returned true: joining without a thread throws.
    thread_.join();
    if (lost_ != nullptr) {
        report_lost_text(lost_);
    }
    if (error_) {
        std::rethrow_exception(error_);
    }
}

void scan_worker::run() {
    sigjmp_buf escape;
    // The 1 saves the signal mask, so the jump out of the handler also unblocks SIGBUS again.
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

} // namespace detail

using detail::scan_whole;
using detail::scan_worker;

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
    // A second wait() must not join again.
    if (state_->started && !state_->waited) {
        state_->waited = true;
        state_->worker.finish();
    }
    return state_->scan;
}

} // namespace nodelist
