// The system calls through which every program reads and changes files.
//
// Each wrapper behaves as the call it is named after. They exist so that tests can make
// the Nth call of a kind fail with a chosen errno, or kill the process just before it,
// and then check that nothing was lost or published half (see fault_injection below).
// With nothing armed the wrappers only count.
//
// A power cut (arm_power_cut) is the third kind of fault, made the way a crash-testing
// file layer makes it. The process stops just before the nth call that changes the disk,
// and from then on no call reaches the disk. What the disk holds afterwards follows this
// model:
//   - Data is the certain loss. Every file keeps the content it had at its last fsync
//     (or when the cut was armed); the bytes written since are gone, and a file created
//     and never synced is empty. sync_file_range only starts the writing and makes
//     nothing durable.
//   - Metadata may or may not have reached the disk. Every change of a directory entry
//     (create, mkdir, rename, link, unlink, rmdir) made after the last fsync of its
//     directory, and every change of times or mode (utimensat, futimens, fchmod) made
//     after the last fsync of its file, is either kept or undone. The seam makes one of
//     two states, chosen when arming: all of them kept (a journaling file system often
//     commits names and times before delayed data), or all of them undone, in reverse
//     order. A rename counts as synced once the directory of its new name is synced.
//     The times of a file whose data is rolled back are those at the cut (kept) or those
//     at its last fsync (undone).
// Not covered: a torn page or a sector written half; data of a file made durable by an
// fsync of another file or of its directory (ext4 may commit them together); a rename
// whose new name was synced while the old name comes back; any order between the two
// states (some changes kept, others undone); files changed through mmap, by other
// processes, or by calls that bypass the seam.
#pragma once

#include <cstddef>
#include <ctime>
#include <dirent.h>
#include <string>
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
    times,    // utimensat() and futimens()
    chmod,    // fchmod()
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
    bool cut = false;                                  // a power cut (arm_power_cut)
    bool fired = false;                                // the fault happened
    long calls[static_cast<int>(sys_op::count_)] = {}; // calls made, by kind
    long selected = 0;                                 // calls that the target selects
};
extern fault_injection_state fault_injection;

// Arms the seam: the nth selected call (1 = the next one) fails with error.
void arm_fault(sys_op target, long nth, int error, bool mutating_only = false);
// Arms the seam so that the process raises SIGKILL just before the nth selected call.
void arm_kill(sys_op target, long nth, bool mutating_only = false);

// The two states of the metadata changes not yet synced at a power cut (see the model at
// the top of this file).
enum class power_cut_mode {
    metadata_kept,   // every change of names, times and mode reached the disk
    metadata_undone, // none of them did
};
// The exit code of a process whose run a power cut ended.
constexpr int power_cut_exit_code = 237;
// Arms a power cut before the nth call that changes the disk (1 = the next one). Until
// then the seam keeps what it needs to bring the disk to the state after the cut: the
// content of each changed file as of its last sync and a log of the metadata changes,
// with hard links, in shadow_dir, to what an unlink or a rename removes. shadow_dir
// must exist, be empty, lie on the same file system as the files under test and outside
// them. At the cut the seam brings the disk to that state and the process ends at once
// with power_cut_exit_code (the bare exit_group system call: no handler, no buffer
// flush, no destructor, no sanitizer's exit check), or with
// power_cut_exit_code + 1 when the state cannot be made (a changed file whose content
// could not be recorded, or, to undo, a removed file that could not be kept). Meant
// for a forked child; only the calling thread may pass the seam (as with arm_fault).
void arm_power_cut(long nth, power_cut_mode mode, const std::string& shadow_dir);
// The armed power cut, made now, as if the next call were the nth (for tests of the
// model itself).
[[noreturn]] void power_cut_now();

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
// The same for a write or fsync that a helper makes on fd (a sync_file_range passes the
// fd-less form): an armed power cut then knows which file the write changes and which
// file the fsync makes durable. The fsync counts as made when its verdict is 0.
int pass_seam_for_helper(sys_op op, int fd);
// The real calls a helper thread makes once its owner passed the seam for them. While a
// power cut is armed they wait for one that has begun to end the process, so that no
// helper changes the disk after the cut.
ssize_t helper_write(int fd, const void* buffer, std::size_t count);
int helper_fsync(int fd);
int sys_rename(const char* from, const char* to);
int sys_link(const char* from, const char* to);
int sys_unlink(const char* path);
int sys_rmdir(const char* path);
int sys_mkdir(const char* path, mode_t mode);
int sys_ftruncate(int fd, off_t size);
int sys_close(int fd);

// Times and mode: utimensat(AT_FDCWD, path, times, 0), futimens() and fchmod().
int sys_utimensat(const char* path, const struct timespec times[2]);
int sys_futimens(int fd, const struct timespec times[2]);
int sys_fchmod(int fd, mode_t mode);

DIR* sys_opendir(const char* path);
void* sys_mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
// mkstemp() in the same seam (an open that creates).
int sys_mkstemp(char* name_template);

} // namespace platform
