#include "platform/parallel_io.h"

#include "platform/retry.h"
#include "platform/sys_calls.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The threads that make the flushes of every fsync_batch. They are started as batches
// need them, up to a few, and live until the process ends, waiting here between
// batches: the pool is never destroyed (its threads would wait on a destroyed lock).
// Before a fork they are ended and joined, so that the process forks with only the
// forking thread (a child of a process with more threads may not start threads of its
// own under a thread checker); the parent and the child start them again as their next
// batch needs them.
struct flush_pool {
    // A flush mostly waits for the disk, which serves many at once: threads are cheap
    // here, and a few flushes each keep the disk busiest.
    static constexpr std::size_t most_threads = 32;

    std::mutex lock;
    std::condition_variable work; // a batch waits for threads
    std::condition_variable made; // a batch's last flush is made
    fsync_batch* first = nullptr; // the batches waiting for threads, in order
    fsync_batch* last = nullptr;
    std::size_t threads = 0;
    std::size_t idle = 0; // threads not making a flush
    std::vector<std::thread> running;
    bool stopping = false; // the threads end once no batch waits

    static flush_pool& get();

    // Takes on the next flush of the first waiting batch; the lock is held.
    fsync_batch* take(std::size_t& index) {
        fsync_batch* batch = first;
        index = batch->taken_++;
        if (batch->taken_ == batch->fds_.size()) {
            first = batch->queued_next_;
            if (first == nullptr) {
                last = nullptr;
            }
            batch->queued_next_ = nullptr;
        }
        return batch;
    }

    void serve() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            // Counted idle meanwhile.
            work.wait(guard, [this] { return first != nullptr || stopping; });
            --idle;
            if (first == nullptr) {
                return; // stopping
            }
            std::size_t i = 0;
            fsync_batch* batch = take(i);
            guard.unlock();
            // What the seam said of this flush was decided when the batch started; errno
            // is each thread's own.
            int error = batch->verdicts_[i];
            if (error == 0 && helper_fsync(batch->fds_[i]) != 0) {
                error = errno;
            }
            guard.lock();
            batch->errors_[i] = error;
            if (++batch->made_ == batch->fds_.size()) {
                made.notify_all();
            }
            ++idle;
        }
    }

    // Queues batch (with at least one flush) and sees that enough threads serve it.
    void queue(fsync_batch& batch) {
        std::lock_guard<std::mutex> guard(lock);
        if (last != nullptr) {
            last->queued_next_ = &batch;
        } else {
            first = &batch;
        }
        last = &batch;
        std::size_t waiting = 0;
        for (fsync_batch* b = first; b != nullptr; b = b->queued_next_) {
            waiting += b->fds_.size() - b->taken_;
        }
        while (threads < most_threads && idle < waiting) {
            try {
                running.emplace_back([this] { serve(); });
            } catch (const std::exception&) {
                break;
            }
            ++threads;
            ++idle; // from its start until it takes a flush on
        }
        work.notify_all();
        if (threads == 0) {
            // No thread could be started: the flushes are made here, one by one.
            while (first != nullptr) {
                std::size_t i = 0;
                fsync_batch* b = take(i);
                int error = b->verdicts_[i];
                if (error == 0 && helper_fsync(b->fds_[i]) != 0) {
                    error = errno;
                }
                b->errors_[i] = error;
                ++b->made_;
            }
        }
    }

    // Ends every thread once no batch waits, and joins them.
    void stop_all() {
        std::vector<std::thread> ending;
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
            ending.swap(running);
        }
        work.notify_all();
        for (std::thread& t : ending) {
            t.join();
        }
        std::lock_guard<std::mutex> guard(lock);
        stopping = false;
        threads = 0;
        idle = 0;
    }

    void wait_for(fsync_batch& batch) {
        std::unique_lock<std::mutex> guard(lock);
        made.wait(guard, [&batch] { return batch.made_ == batch.fds_.size(); });
    }
};

flush_pool& flush_pool::get() {
    alignas(flush_pool) static unsigned char storage[sizeof(flush_pool)];
    static flush_pool* pool = [] {
        // A fork finds the pool without threads and its lock free: the child's copy is
        // an empty pool, and the parent's starts its threads again when next needed.
        pthread_atfork([] { reinterpret_cast<flush_pool*>(storage)->stop_all(); }, nullptr,
                       nullptr);
        return ::new (storage) flush_pool();
    }();
    return *pool;
}

fsync_batch::~fsync_batch() {
    if (pending_) {
        std::vector<int> errors;
        finish(errors);
    }
}

void fsync_batch::start(const std::vector<int>& fds, bool /*caller_helps*/) {
    if (pending_) {
        std::vector<int> errors;
        finish(errors);
    }
    const std::size_t n = fds.size();
    fds_ = fds;
    errors_.assign(n, 0);
    taken_ = made_ = 0;
    // What the seam says of each flush, before any is made.
    verdicts_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        verdicts_[i] = pass_seam_for_helper(sys_op::fsync, fds[i]);
    }
    pending_ = true;
    if (n > 0) {
        flush_pool::get().queue(*this);
    }
}

void fsync_batch::finish(std::vector<int>& errors) {
    if (!pending_) {
        errors.clear();
        return;
    }
    if (!fds_.empty()) {
        flush_pool::get().wait_for(*this);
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
