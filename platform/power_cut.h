// The bookkeeping behind an armed power cut (sys_calls.h describes the model): the
// content and times of each changed file as of its last sync, and the log of the
// changes of names not yet synced. Only sys_calls.cpp uses it; each function here makes
// the real call it is named after and keeps what the cut needs to undo it.
#pragma once

#include "platform/sys_calls.h"

#include <mutex>
#include <string>

namespace platform::cut_model {

// Starts keeping records (shadow_dir holds what removals need to be undone).
void arm(power_cut_mode mode, const std::string& shadow_dir);
// Drops every record.
void clear();
// Brings the disk to the state after the cut and ends the process.
[[noreturn]] void cut();
// Held by every helper thread's real call while a cut is armed, and for good by the cut.
std::mutex& helper_gate();

// Before a helper writes fd (its owner passes the seam for it) and after its fsync of fd
// counts as made.
void before_write(int fd);
void after_fsync(int fd);

int open(const char* path, int flags, mode_t mode);
int mkstemp(char* name_template);
ssize_t write(int fd, const void* buffer, std::size_t count);
ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset);
int ftruncate(int fd, off_t size);
int fsync(int fd);
int rename(const char* from, const char* to);
int link(const char* from, const char* to);
int unlink(const char* path);
int rmdir(const char* path);
int mkdir(const char* path, mode_t mode);
int utimensat(const char* path, const struct timespec times[2]);
int futimens(int fd, const struct timespec times[2]);
int fchmod(int fd, mode_t mode);

} // namespace platform::cut_model
