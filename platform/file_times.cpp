#include "platform/file_times.h"

#include "platform/paths.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool make_temp_beside(const std::string& final_path, std::string& temp_path) {
    std::string name = replacing_temp_template(final_path);
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    int fd = sys_mkstemp(buf.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp creates with mode 0600; give the file the usual mode for new files.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    sys_close(fd);
    temp_path = buf.data();
    return true;
}

} // namespace platform
