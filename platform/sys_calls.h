// The system calls through which every program reads and changes files.
//
// Each wrapper behaves as the call it is named after. They exist so that tests can make
// the Nth call of a kind fail with a chosen errno, or kill the process just before it,
// and then check that nothing was lost or published half (see fault_injection below).
// With nothing armed the wrappers only count.
#pragma once

#include <cstddef>
#include <dirent.h>
#include <sys/types.h>

namespace platform {

enum class sys_op {
    open,     // open() of any kind
    read,     // read() and pread()
    write,    // write() and pwrite()
    fsync,    // fsync() of files and directories, sync_file_range()
    rename,   // rename()
    link,     // link()
    unlink,   // unlink() and rmdir()
    mkdir,    // mkdir()
    truncate, // ftruncate()
    close,    // close()
    opendir,  // opendir()
    map,      // mmap()
    count_    // number of kinds; also "any kind" when arming
};

// Calls that change what is on disk: the points at which a killed run can leave
// something behind.
bool is_mutating(sys_op op);

// The one process-wide record of the fault-injection seam. A test arms it; the
// wrappers count every call by kind, and the call that makes `countdown` reach zero
// among the calls that `target` selects fails with `error` (errno), or, with `kill`
// set, the process raises SIGKILL just before making it.
//
// Nothing guards it: only the thread that runs the program's work may pass the seam (call
// a wrapper below). A helper thread never does; the thread that hands it work passes the
// seam for the helper's calls first (pass_seam_for_helper, parallel_io.h).
struct fault_injection_state {
    bool armed = false;
    sys_op target = sys_op::count_; // count_ selects every kind (mutating_only narrows it)
    bool mutating_only = false;
    long countdown = 0;
    int error = 0;
    bool kill = false;
    bool fired = false;                                // the fault happened
    long calls[static_cast<int>(sys_op::count_)] = {}; // calls made, by kind
    long selected = 0;                                 // calls that the target selects
};
extern fault_injection_state fault_injection;

// Arms the seam: the nth selected call (1 = the next one) fails with error.
void arm_fault(sys_op target, long nth, int error, bool mutating_only = false);
// Arms the seam so that the process raises SIGKILL just before the nth selected call.
void arm_kill(sys_op target, long nth, bool mutating_only = false);
// Disarms and clears every counter.
void reset_faults();
// Calls of the kinds that target (and mutating_only) select, made since the last reset.
long selected_calls();

int sys_open(const char* path, int flags, mode_t mode = 0);
ssize_t sys_read(int fd, void* buffer, std::size_t count);
ssize_t sys_pread(int fd, void* buffer, std::size_t count, off_t offset);
ssize_t sys_write(int fd, const void* buffer, std::size_t count);
ssize_t sys_pwrite(int fd, const void* buffer, std::size_t count, off_t offset);
int sys_fsync(int fd);
// Whether an fsync that ended with error (an errno, or 0 for success) counts as done: a
// file system that cannot sync (EINVAL, EROFS) keeps the data as well as it can, and
// that is counted as synced.
bool counts_as_synced(int error);
// sys_fsync(fd) judged by counts_as_synced: false only on a real failure (errno set).
bool sys_fsync_counted(int fd);
// sync_file_range(): starts (or waits for) the writing of a file's data to disk; it
// changes no content, but a failure may tell of a disk that cannot be written.
int sys_sync_file_range(int fd, off_t offset, off_t count, unsigned int flags);
// For a call that a helper thread will make for the calling thread: counts it here, in
// the caller's order, and returns 0 when it is to be made or the errno with which the
// helper must fail it. An armed kill happens here, before the helper could make it.
int pass_seam_for_helper(sys_op op);
int sys_rename(const char* from, const char* to);
int sys_link(const char* from, const char* to);
int sys_unlink(const char* path);
int sys_rmdir(const char* path);
int sys_mkdir(const char* path, mode_t mode);
int sys_ftruncate(int fd, off_t size);
int sys_close(int fd);

DIR* sys_opendir(const char* path);
void* sys_mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
// mkstemp() in the same seam (an open that creates).
int sys_mkstemp(char* name_template);

} // namespace platform
