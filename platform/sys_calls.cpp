/*
 * Puts a counting and fault-injecting step in front of the file system calls. A wrapper first asks
 * fault_here(), which counts the call in the shared fault_injection record and decides whether
 * this is the one to fail. If not, the real call is made, or, for a call that changes the disk
 * while a power cut is pending, its cut_model counterpart. Helper threads split this in two: the
 * owning thread passes the seam with pass_seam_for_helper(), then the helper makes the bare call.
 */
#include "platform/sys_calls.h"

#include "platform/power_cut.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

fault_injection_state fault_injection;

// Judges by kind alone, so open is not in the list although some opens create or truncate;
// sys_open() and sys_mkstemp() tell fault_here() about those themselves.
bool is_mutating(sys_op op) {
    switch (op) {
    case sys_op::write:
    case sys_op::fsync:
    case sys_op::rename:
    case sys_op::link:
    case sys_op::unlink:
    case sys_op::mkdir:
    case sys_op::truncate:
    case sys_op::times:
    case sys_op::chmod:
        return true;
    default:
        return false;
    }
}

namespace {

// count_ as target matches every kind. The mutating flag belongs to the single call, so with
// mutating_only an open with O_CREAT is selected and a plain read-only open is not.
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
    // The order of the tests matters: the countdown moves only while armed and not yet fired. With
    // nth = 3 it goes 2, 1, 0, so the third selected call fails and later ones pass, making it one
    // fault per arming.
    if (!s.armed || s.fired || --s.countdown > 0) {
        return false;
    }
    // Set before the cut starts, so that cut_pending() is false from here on.
    s.fired = true;
    if (s.cut) {
        cut_model::cut();
    }
    if (s.kill) {
        std::raise(SIGKILL);
    }
    errno = s.error;
    return true;
}

// O_CREAT counts even when the file already exists, since the flags alone are looked at.
bool open_mutates(int flags) {
    return (flags & (O_CREAT | O_TRUNC)) != 0;
}

// Whether the calls made now are to be recorded for an armed power cut.
bool cut_pending() {
    return fault_injection.cut && !fault_injection.fired;
}

} // namespace

// Resetting first makes nth count from this moment. With nth = 0 nothing is armed, but the target
// still selects, so selected_calls() can tell how many fault points a run has.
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

void arm_power_cut(long nth, power_cut_mode mode, const std::string& shadow_dir) {
    arm_fault(sys_op::count_, nth, 0, true);
    fault_injection.cut = nth > 0;
    // Comes after arm_fault(), whose reset would otherwise clear the model just armed.
    if (fault_injection.cut) {
        cut_model::arm(mode, shadow_dir);
    }
}

void power_cut_now() {
    fault_injection.fired = true;
    cut_model::cut();
}

void reset_faults() {
    // The cut flag must be read before the record is overwritten, as it alone tells that the model
    // has state to clear.
    if (fault_injection.cut) {
        cut_model::clear();
    }
    fault_injection = fault_injection_state{};
}

long selected_calls() {
    return fault_injection.selected;
}

int sys_open(const char* path, int flags, mode_t mode) {
    if (fault_here(sys_op::open, open_mutates(flags))) {
        return -1;
    }
    return cut_pending() ? cut_model::open(path, flags, mode) : ::open(path, flags, mode);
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
    return cut_pending() ? cut_model::write(fd, buffer, count) : ::write(fd, buffer, count);
}

ssize_t sys_pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
    if (fault_here(sys_op::write, true)) {
        return -1;
    }
    return cut_pending() ? cut_model::pwrite(fd, buffer, count, offset)
                         : ::pwrite(fd, buffer, count, offset);
}

int sys_fsync(int fd) {
    if (fault_here(sys_op::fsync, true)) {
        return -1;
    }
    return cut_pending() ? cut_model::fsync(fd) : ::fsync(fd);
}

bool counts_as_synced(int error) {
    return error == 0 || error == EINVAL || error == EROFS;
}

bool sys_fsync_counted(int fd) {
    // errno is consulted only after a failure; on success it may hold an older error.
    return sys_fsync(fd) == 0 || counts_as_synced(errno);
}

// Shares the fsync count, so the nth fsync fault may land here. It has no cut_model branch,
// because it makes nothing durable that the model would have to record.
int sys_sync_file_range(int fd, off_t offset, off_t count, unsigned int flags) {
    if (fault_here(sys_op::fsync, true)) {
        return -1;
    }
    return ::sync_file_range(fd, offset, count, flags);
}

int pass_seam_for_helper(sys_op op) {
    return fault_here(op, is_mutating(op)) ? errno : 0;
}

int pass_seam_for_helper(sys_op op, int fd) {
    if (fault_here(op, is_mutating(op))) {
        return errno;
    }
    if (cut_pending()) {
        if (op == sys_op::write) {
            // Runs before the helper is given the write, while the file still has its earlier
            // content.
            cut_model::before_write(fd);
        } else if (op == sys_op::fsync) {
            cut_model::after_fsync(fd);
        }
    }
    return 0;
}

ssize_t helper_write(int fd, const void* buffer, std::size_t count) {
    // Tests cut rather than cut_pending(): the latter turns false as soon as the cut fires, and a
    // helper would then skip the gate just when it has to wait there.
    if (!fault_injection.cut) {
        return ::write(fd, buffer, count);
    }
    std::lock_guard<std::mutex> guard(cut_model::helper_gate());
    return ::write(fd, buffer, count);
}

int helper_fsync(int fd) {
    if (!fault_injection.cut) {
        return ::fsync(fd);
    }
    std::lock_guard<std::mutex> guard(cut_model::helper_gate());
    return ::fsync(fd);
}

int sys_rename(const char* from, const char* to) {
    if (fault_here(sys_op::rename, true)) {
        return -1;
    }
    return cut_pending() ? cut_model::rename(from, to) : ::rename(from, to);
}

int sys_link(const char* from, const char* to) {
    if (fault_here(sys_op::link, true)) {
        return -1;
    }
    return cut_pending() ? cut_model::link(from, to) : ::link(from, to);
}

int sys_unlink(const char* path) {
    if (fault_here(sys_op::unlink, true)) {
        return -1;
    }
    return cut_pending() ? cut_model::unlink(path) : ::unlink(path);
}

// Counted as an unlink, so a fault armed for that kind meets both calls in one sequence.
int sys_rmdir(const char* path) {
    if (fault_here(sys_op::unlink, true)) {
        return -1;
    }
    return cut_pending() ? cut_model::rmdir(path) : ::rmdir(path);
}

int sys_mkdir(const char* path, mode_t mode) {
    if (fault_here(sys_op::mkdir, true)) {
        return -1;
    }
    return cut_pending() ? cut_model::mkdir(path, mode) : ::mkdir(path, mode);
}

int sys_ftruncate(int fd, off_t size) {
    if (fault_here(sys_op::truncate, true)) {
        return -1;
    }
    return cut_pending() ? cut_model::ftruncate(fd, size) : ::ftruncate(fd, size);
}

int sys_close(int fd) {
    if (fault_here(sys_op::close, false)) {
        // A failed close still releases the descriptor on Linux; do the same, so that
        // an injected failure does not leak it.
        int saved = errno;
        ::close(fd);
        // The real close may have changed errno, so the injected error is put back.
        errno = saved;
        return -1;
    }
    return ::close(fd);
}

int sys_utimensat(const char* path, const struct timespec times[2]) {
    if (fault_here(sys_op::times, true)) {
        return -1;
    }
    return cut_pending() ? cut_model::utimensat(path, times)
                         : ::utimensat(AT_FDCWD, path, times, 0);
}

int sys_futimens(int fd, const struct timespec times[2]) {
    if (fault_here(sys_op::times, true)) {
        return -1;
    }
    return cut_pending() ? cut_model::futimens(fd, times) : ::futimens(fd, times);
}

int sys_fchmod(int fd, mode_t mode) {
    if (fault_here(sys_op::chmod, true)) {
        return -1;
    }
    return cut_pending() ? cut_model::fchmod(fd, mode) : ::fchmod(fd, mode);
}

DIR* sys_opendir(const char* path) {
    if (fault_here(sys_op::opendir, false)) {
        return nullptr;
    }
    return ::opendir(path);
}

void* sys_mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
    if (fault_here(sys_op::map, false)) {
        // mmap reports failure with MAP_FAILED, not a null pointer.
        return MAP_FAILED;
    }
    return ::mmap(address, length, protection, flags, fd, offset);
}

// Counted as an open that always changes the disk. An injected failure leaves name_template
// untouched.
int sys_mkstemp(char* name_template) {
    if (fault_here(sys_op::open, true)) {
        return -1;
    }
    return cut_pending() ? cut_model::mkstemp(name_template) : ::mkstemp(name_template);
}

} // namespace platform
