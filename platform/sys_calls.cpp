#include "platform/sys_calls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

fault_injection_state fault_injection;

bool is_mutating(sys_op op) {
    switch (op) {
    case sys_op::write:
    case sys_op::fsync:
    case sys_op::rename:
    case sys_op::link:
    case sys_op::unlink:
    case sys_op::mkdir:
    case sys_op::truncate:
        return true;
    default:
        return false;
    }
}

namespace {

bool selects(const fault_injection_state& s, sys_op op, bool mutating) {
    if (s.target != sys_op::count_ && s.target != op) {
        return false;
    }
    return !s.mutating_only || mutating;
}

// Counts the call; true when it is the one that must fail (errno is then set).
// `mutating` says whether this particular call changes the disk (an open that creates
// or truncates does).
bool fault_here(sys_op op, bool mutating) {
    fault_injection_state& s = fault_injection;
    ++s.calls[static_cast<int>(op)];
    if (!selects(s, op, mutating)) {
        return false;
    }
    ++s.selected;
    if (!s.armed || s.fired || --s.countdown > 0) {
        return false;
    }
    s.fired = true;
    if (s.kill) {
        std::raise(SIGKILL);
    }
    errno = s.error;
    return true;
}

bool open_mutates(int flags) {
    return (flags & (O_CREAT | O_TRUNC)) != 0;
}

} // namespace

void arm_fault(sys_op target, long nth, int error, bool mutating_only) {
    reset_faults();
    fault_injection.armed = nth > 0;
    fault_injection.target = target;
    fault_injection.mutating_only = mutating_only;
    fault_injection.countdown = nth;
    fault_injection.error = error;
}

void arm_kill(sys_op target, long nth, bool mutating_only) {
    arm_fault(target, nth, 0, mutating_only);
    fault_injection.kill = true;
}

void reset_faults() {
    fault_injection = fault_injection_state{};
}

long selected_calls() {
    return fault_injection.selected;
}

int sys_open(const char* path, int flags, mode_t mode) {
    if (fault_here(sys_op::open, open_mutates(flags))) {
        return -1;
    }
    return ::open(path, flags, mode);
}

ssize_t sys_read(int fd, void* buffer, std::size_t count) {
    if (fault_here(sys_op::read, false)) {
        return -1;
    }
    return ::read(fd, buffer, count);
}

ssize_t sys_pread(int fd, void* buffer, std::size_t count, off_t offset) {
    if (fault_here(sys_op::read, false)) {
        return -1;
    }
    return ::pread(fd, buffer, count, offset);
}

ssize_t sys_write(int fd, const void* buffer, std::size_t count) {
    if (fault_here(sys_op::write, true)) {
        return -1;
    }
    return ::write(fd, buffer, count);
}

ssize_t sys_pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
    if (fault_here(sys_op::write, true)) {
        return -1;
    }
    return ::pwrite(fd, buffer, count, offset);
}

int sys_fsync(int fd) {
    if (fault_here(sys_op::fsync, true)) {
        return -1;
    }
    return ::fsync(fd);
}

void sys_fsync_all(const std::vector<int>& fds, std::vector<int>& errors) {
    const std::size_t n = fds.size();
    errors.assign(n, 0);
    std::vector<char> make(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (fault_here(sys_op::fsync, true)) {
            errors[i] = errno;
        } else {
            make[i] = 1;
        }
    }
    // Each worker takes the next descriptor not yet flushed; errno is its own.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) {
            if (make[i] != 0 && ::fsync(fds[i]) != 0) {
                errors[i] = errno;
            }
        }
    };
    constexpr std::size_t max_workers = 8;
    constexpr std::size_t per_worker = 4; // fewer flushes than this are not worth a thread
    const std::size_t workers = std::min(max_workers, n / per_worker);
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break; // the others and this thread share the work
        }
    }
    work();
    for (std::thread& t : threads) {
        t.join();
    }
}

struct background_writer::state {
    int fd = -1;
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> waiting; // handed over, not yet written
    std::vector<std::string> spares; // written, emptied, for the next bytes
    bool writing = false;            // the thread holds a piece it is writing
    bool closing = false;            // nothing more comes
    int error = 0;                   // errno of the first failed write

    void run() {
        off_t written = 0;
        off_t started_to = 0;
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [this] { return !waiting.empty() || closing; });
            if (waiting.empty()) {
                return;
            }
            std::string bytes = std::move(waiting.front());
            waiting.pop_front();
            writing = true;
            const bool skip = error != 0;
            guard.unlock();
            int failure = 0;
            for (std::size_t done = 0; !skip && done < bytes.size();) {
                ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (put < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    failure = errno;
                    break;
                }
                done += static_cast<std::size_t>(put);
                written += put;
            }
            constexpr off_t write_behind_step = 4 << 20;
            if (failure == 0 && written - started_to >= write_behind_step) {
                ::sync_file_range(fd, started_to, written - started_to, SYNC_FILE_RANGE_WRITE);
                started_to = written;
            }
            guard.lock();
            bytes.clear();
            if (spares.size() < 4) {
                spares.push_back(std::move(bytes));
            }
            writing = false;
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
    try {
        state_->thread = std::thread([st = state_.get()] { st->run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void background_writer::write(std::string bytes) {
    state& st = *state_;
    const bool injected = fault_here(sys_op::write, true);
    const int injected_error = errno;
    std::unique_lock<std::mutex> guard(st.lock);
    if (injected) {
        if (st.error == 0) {
            st.error = injected_error;
        }
        return;
    }
    constexpr std::size_t most_waiting = 3;
    st.changed.wait(guard, [&st] { return st.waiting.size() < most_waiting; });
    st.waiting.push_back(std::move(bytes));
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

int sys_sync_file_range(int fd, off_t offset, off_t count, unsigned int flags) {
    if (fault_here(sys_op::fsync, true)) {
        return -1;
    }
    return ::sync_file_range(fd, offset, count, flags);
}

int sys_rename(const char* from, const char* to) {
    if (fault_here(sys_op::rename, true)) {
        return -1;
    }
    return ::rename(from, to);
}

int sys_link(const char* from, const char* to) {
    if (fault_here(sys_op::link, true)) {
        return -1;
    }
    return ::link(from, to);
}

int sys_unlink(const char* path) {
    if (fault_here(sys_op::unlink, true)) {
        return -1;
    }
    return ::unlink(path);
}

int sys_rmdir(const char* path) {
    if (fault_here(sys_op::unlink, true)) {
        return -1;
    }
    return ::rmdir(path);
}

int sys_mkdir(const char* path, mode_t mode) {
    if (fault_here(sys_op::mkdir, true)) {
        return -1;
    }
    return ::mkdir(path, mode);
}

int sys_ftruncate(int fd, off_t size) {
    if (fault_here(sys_op::truncate, true)) {
        return -1;
    }
    return ::ftruncate(fd, size);
}

int sys_close(int fd) {
    if (fault_here(sys_op::close, false)) {
        // A failed close still releases the descriptor on Linux; do the same, so that
        // an injected failure does not leak it.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return ::close(fd);
}

DIR* sys_opendir(const char* path) {
    if (fault_here(sys_op::opendir, false)) {
        return nullptr;
    }
    return ::opendir(path);
}

void* sys_mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
    if (fault_here(sys_op::map, false)) {
        return MAP_FAILED;
    }
    return ::mmap(address, length, protection, flags, fd, offset);
}

int sys_mkstemp(char* name_template) {
    if (fault_here(sys_op::open, true)) {
        return -1;
    }
    return ::mkstemp(name_template);
}

} // namespace platform
