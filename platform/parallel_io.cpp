#include "platform/parallel_io.h"

#include "platform/parallel_split.h"
#include "platform/retry.h"
#include "platform/sys_calls.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

bool write_back::take_due(off_t count, range& due) {
    written_ += count;
    if (written_ - started_to_ < step_) {
        return false;
    }
    due.from = started_to_;
    due.count = written_ - started_to_;
    started_to_ = written_;
    return true;
}

void write_back::wrote(int fd, off_t count) {
    range due;
    if (take_due(count, due)) {
        sys_sync_file_range(fd, due.from, due.count, SYNC_FILE_RANGE_WRITE);
    }
}

bool write_back::due_after(off_t count, range& due) {
    // A start the seam fails is left out, as a failed start would change nothing.
    return take_due(count, due) && pass_seam_for_helper(sys_op::fsync) == 0;
}

void write_back::start_for_owner(int fd, const range& due) {
    ::sync_file_range(fd, due.from, due.count, SYNC_FILE_RANGE_WRITE);
}

void sys_fsync_all(const std::vector<int>& fds, std::vector<int>& errors) {
    fsync_batch batch;
    batch.start(fds, true);
    batch.finish(errors);
}

fsync_batch::~fsync_batch() {
    if (pending_) {
        std::vector<int> errors;
        finish(errors);
    }
}

void fsync_batch::start(const std::vector<int>& fds, bool caller_helps) {
    if (pending_) {
        std::vector<int> errors;
        finish(errors);
    }
    const std::size_t n = fds.size();
    fds_ = fds;
    errors_.assign(n, 0);
    // What the seam says of each flush, before any is made.
    verdicts_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        verdicts_[i] = pass_seam_for_helper(sys_op::fsync, fds[i]);
    }
    // A flush mostly waits for the disk, which serves many at once: threads are cheap
    // here, and a few flushes each keep the disk busiest.
    constexpr std::size_t max_workers = 32;
    constexpr std::size_t per_worker = 2; // fewer flushes than this are not worth a thread
    workers_ = std::max<std::size_t>(1, std::min(max_workers, n / per_worker));
    pending_ = true;
    if (caller_helps || n == 0) {
        return; // finish() makes them
    }
    // A thread of its own hands the shares out, so that the caller goes on at once.
    try {
        runner_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // finish() makes them
    }
}

void fsync_batch::run() {
    // Share w is the descriptors w, w + workers, w + 2 * workers and so on, so that which
    // thread makes (or fails) which call is the same in every run. errno is each
    // thread's own.
    parallel_split(workers_, [this](std::size_t share) {
        for (std::size_t i = share; i < fds_.size(); i += workers_) {
            if (verdicts_[i] != 0) {
                errors_[i] = verdicts_[i];
            } else if (helper_fsync(fds_[i]) != 0) {
                errors_[i] = errno;
            }
        }
    });
}

void fsync_batch::finish(std::vector<int>& errors) {
    if (!pending_) {
        errors.clear();
        return;
    }
    if (runner_.joinable()) {
        runner_.join();
    } else {
        run();
    }
    pending_ = false;
    errors = std::move(errors_);
    errors_.clear();
}

namespace {

// Bytes handed to the writing thread, with what the seam said of their write and of the
// start of the disk write after them.
struct piece {
    std::string bytes;
    int verdict = 0; // 0, or the errno the write must fail with
    bool start_write_back = false;
    write_back::range due;
};

} // namespace

struct background_writer::state {
    int fd = -1;
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<piece> waiting;       // handed over, not yet written
    std::vector<std::string> spares; // written, emptied, for the next bytes
    bool closing = false;            // nothing more comes
    int error = 0;                   // errno of the first failed write
    write_back disk;                 // the owner's count of the bytes handed over

    void run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [this] { return !waiting.empty() || closing; });
            if (waiting.empty()) {
                return;
            }
            piece p = std::move(waiting.front());
            waiting.pop_front();
            const bool skip = error != 0;
            guard.unlock();
            int failure = skip ? 0 : p.verdict;
            for (std::size_t done = 0; !skip && failure == 0 && done < p.bytes.size();) {
                const ssize_t put = retry_interrupted(
                    [&] { return helper_write(fd, p.bytes.data() + done, p.bytes.size() - done); });
                if (put < 0) {
                    failure = errno;
                    break;
                }
                done += static_cast<std::size_t>(put);
            }
            if (!skip && failure == 0 && p.start_write_back) {
                write_back::start_for_owner(fd, p.due);
            }
            guard.lock();
            p.bytes.clear();
            if (spares.size() < 4) {
                spares.push_back(std::move(p.bytes));
            }
            if (failure != 0 && error == 0) {
                error = failure;
            }
            changed.notify_all();
        }
    }
};

background_writer::background_writer() : state_(std::make_unique<state>()) {}

background_writer::~background_writer() {
    if (state_->thread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            state_->closing = true;
            state_->waiting.clear();
        }
        state_->changed.notify_all();
        state_->thread.join();
    }
}

bool background_writer::start(int fd) {
    state_->fd = fd;
    state_->disk.reset();
    try {
        state_->thread = std::thread([st = state_.get()] { st->run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void background_writer::write(std::string bytes) {
    state& st = *state_;
    piece p;
    p.verdict = pass_seam_for_helper(sys_op::write, st.fd);
    p.start_write_back = st.disk.due_after(static_cast<off_t>(bytes.size()), p.due);
    p.bytes = std::move(bytes);
    std::unique_lock<std::mutex> guard(st.lock);
    constexpr std::size_t most_waiting = 3;
    st.changed.wait(guard, [&st] { return st.waiting.size() < most_waiting; });
    st.waiting.push_back(std::move(p));
    st.changed.notify_all();
}

std::string background_writer::spare() {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->spares.empty()) {
        return std::string();
    }
    std::string bytes = std::move(state_->spares.back());
    state_->spares.pop_back();
    return bytes;
}

bool background_writer::finish() {
    state& st = *state_;
    if (!st.thread.joinable()) {
        return st.error == 0;
    }
    {
        std::lock_guard<std::mutex> guard(st.lock);
        st.closing = true;
    }
    st.changed.notify_all();
    st.thread.join();
    errno = st.error;
    return st.error == 0;
}

} // namespace platform
