/*
 * Creates directory paths and owns open directory streams; making and opening go through the sys_
 * wrappers, while the stat checks call the system directly.
 */
#include "platform/dirs.h"

#include "platform/sys_calls.h"

#include <cerrno>
#include <sys/stat.h>

namespace platform {

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_dirs(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return true;
        }
        errno = ENOTDIR;
        return false;
    }
    // Every missing directory from the top down.
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 passes a leading slash, so "/a/b" gives "/a" and then "/a/b"; at
        // npos substr takes the whole path and the loop ends.
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (part.empty() || part == "/") {
            continue;
        }
        // EEXIST covers parents already there; the stat after the loop rejects a last part that is
        // no directory.
        if (sys_mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

dir_handle::dir_handle(const std::string& path) : dir_(sys_opendir(path.c_str())) {}

dir_handle::~dir_handle() {
    if (dir_ != nullptr) {
        ::closedir(dir_);
    }
}

} // namespace platform
