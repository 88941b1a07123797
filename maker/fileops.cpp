// File operations under the maker's filing work: copying, moving, copying with the
// time stamp kept, and creating directory paths.
//
// A copy is written under a temporary name beside the target, made durable and then
// renamed into place, so that a failed copy never destroys an existing target and no
// half-written file appears under the final name. A move is a rename where the file
// system can rename, and a copy followed by removing the source where source and target
// lie on different file systems.
#include "maker/core_support.h"
#include "maker/maker.h"
#include "platform/file_times.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace core_seams {
bool force_cross_device = false;
}

namespace {

constexpr std::size_t copy_buffer_size = 64 * 1024;

bool write_all(int fd, const char* data, std::size_t count) {
    while (count > 0) {
        ssize_t put = ::write(fd, data, count);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

// Copies the bytes of source to target; when mtime is given, the target gets it as its
// access and modification time before it appears under its name. 0 or -1.
int copy_bytes(const std::string& source, const std::string& target, const std::time_t* mtime) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::fprintf(stderr, "Could not open %s for input\n", source.c_str());
        return -1;
    }
    std::string temp;
    if (!platform::make_temp_beside(target, temp)) {
        std::fprintf(stderr, "Could not open %s for output\n", target.c_str());
        ::close(in);
        return -1;
    }
    int out = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        std::fprintf(stderr, "Could not open %s for output\n", target.c_str());
        ::remove(temp.c_str());
        ::close(in);
        return -1;
    }

    bool ok = true;
    std::vector<char> buffer(copy_buffer_size);
    for (;;) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "Could not read %s\n", source.c_str());
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        if (!write_all(out, buffer.data(), static_cast<std::size_t>(got))) {
            std::fprintf(stderr, "Could not write %s\n", target.c_str());
            ok = false;
            break;
        }
    }
    if (ok && ::fsync(out) != 0 && errno != EINVAL && errno != EROFS) {
        std::fprintf(stderr, "Could not write %s\n", target.c_str());
        ok = false;
    }
    if (::close(out) != 0) {
        std::fprintf(stderr, "Could not close %s\n", target.c_str());
        ok = false;
    }
    if (::close(in) != 0) {
        std::fprintf(stderr, "Could not close %s\n", source.c_str());
    }
    if (ok && mtime != nullptr) {
        platform::set_file_times(temp, *mtime);
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        std::fprintf(stderr, "Could not open %s for output\n", target.c_str());
        ok = false;
    }
    if (!ok) {
        ::remove(temp.c_str());
        return -1;
    }
    return 0;
}

} // namespace

int block_copy(const std::string& source, const std::string& target) {
    if (source.empty() || target.empty()) {
        return -1;
    }
    return copy_bytes(source, target, nullptr);
}

int copy_file(const std::string& source, const std::string& target) {
    return block_copy(source, target);
}

int move_file(const std::string& source, const std::string& target) {
    if (source.empty() || target.empty()) {
        return -1;
    }
    int error = 0;
    if (core_seams::force_cross_device) {
        error = EXDEV;
    } else if (::rename(source.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error == 0) {
        return 0;
    }
    if (error != EXDEV) {
        std::fprintf(stderr, "Could not move %s to %s: %s\n", source.c_str(), target.c_str(),
                     std::strerror(error));
        return -1;
    }
    // Different file systems: copy (the copy keeps the source's modification time, as a
    // rename would), then remove the source.
    struct stat st {};
    const std::time_t* mtime = nullptr;
    if (::stat(source.c_str(), &st) == 0) {
        mtime = &st.st_mtime;
    }
    int rc = copy_bytes(source, target, mtime);
    if (rc == 0 && ::remove(source.c_str()) != 0) {
        std::fprintf(stderr, "Could not remove %s\n", source.c_str());
    }
    return rc;
}

int copy_with_time(const std::string& source, const std::string& target) {
    int rc = -1;
    if (!source.empty() && !target.empty()) {
        struct stat st {};
        if (::stat(source.c_str(), &st) == 0) {
            rc = copy_bytes(source, target, &st.st_mtime);
        } else {
            rc = copy_bytes(source, target, nullptr);
        }
    }
    if (rc != 0) {
        log_line(5, "Filecopy %s", source.c_str());
        log_line(5, "to %s. Err=%d", target.c_str(), rc);
    }
    return rc;
}

namespace {
bool is_directory(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return false;
    }
    ::closedir(dir);
    return true;
}
} // namespace

int make_path(const std::string& path) {
    if (path.empty()) {
        return -1;
    }
    if (is_directory(path)) {
        return 0;
    }
    std::string copy = path;
    strip_trailing_char(copy, '/');
    // Every level along the path, the root excepted; failures are judged at the end.
    for (std::size_t i = 1; i < copy.size(); ++i) {
        if (copy[i] == '/') {
            copy[i] = '\0';
            ::mkdir(copy.c_str(), 0777);
            copy[i] = '/';
        }
    }
    ::mkdir(copy.c_str(), 0777);
    if (is_directory(path)) {
        return 0;
    }
    std::fprintf(stderr, "Could not make %s\n", path.c_str());
    return -1;
}

int drive_ready(char) {
    return 1;
}
