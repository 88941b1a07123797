/*
 * Answers each question about a path with a fresh stat, which follows symbolic links, and sets
 * times through the sys_ wrapper; nothing is remembered between calls.
 */
#include "platform/file_times.h"

#include "platform/sys_calls.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

bool file_exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool regular_file_exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // Inode numbers are unique only within one device, so both must agree; two hard links to one
    // file count as the same.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::time_t file_mtime(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return st.st_mtime;
}

bool set_file_times(const std::string& path, std::time_t when) {
    struct timespec times[2];
    times[0].tv_sec = when;
    times[0].tv_nsec = 0;
    // Access time comes first, modification time second.
    times[1] = times[0];
    return sys_utimensat(path.c_str(), times) == 0;
}

} // namespace platform
