// File operations under the maker's filing work: moving, copying with a given time
// stamp, and creating directory paths.
//
// A copy is written under a temporary name beside the target, made durable and then
// renamed into place, so that a failed copy never destroys an existing target and no
// half-written file appears under the final name. A move is a rename where the file
// system can rename, and a copy followed by removing the source where source and target
// lie on different file systems.
#include "maker/fileops.h"
#include "maker/maker.h"
#include "maker/seams.h"
#include "platform/dirs.h"
#include "platform/file_times.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"
#include "platform/retry.h"
#include "platform/sys_calls.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace maker {

namespace test_seams {
bool force_cross_device = false;
}

namespace {

constexpr std::size_t copy_buffer_size = 64 * 1024;

// Copies the bytes of source to target, written beside the target, synced and renamed
// into place; when mtime is given, the target gets it as its access and modification
// time, made durable before it appears under its name. 0 or -1.
int copy_bytes(const std::string& source, const std::string& target, const std::time_t* mtime) {
    platform::unique_fd in(platform::sys_open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        std::fprintf(stderr, "Could not open %s for input\n", source.c_str());
        return -1;
    }
    platform::replacing_file out;
    if (!out.open(target, platform::text_mode::write_lf)) {
        std::fprintf(stderr, "Could not open %s for output\n", target.c_str());
        return -1;
    }
    bool ok = true;
    std::vector<char> buffer(copy_buffer_size);
    for (;;) {
        const ssize_t got = platform::retry_interrupted(
            [&] { return platform::sys_read(in.get(), buffer.data(), buffer.size()); });
        if (got < 0) {
            std::fprintf(stderr, "Could not read %s: %s\n", source.c_str(), std::strerror(errno));
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        if (!out.write(buffer.data(), static_cast<std::size_t>(got))) {
            break; // finish() reports it
        }
    }
    if (in.reset() != 0) {
        std::fprintf(stderr, "Could not close %s\n", source.c_str());
    }
    if (!ok) {
        return -1; // out's destructor removes the temporary file
    }
    if (!out.finish(true)) {
        std::fprintf(stderr, "Could not write %s: %s\n", target.c_str(), std::strerror(errno));
        return -1;
    }
    // The time goes to the synced copy and is synced with it before the copy appears
    // under its name.
    if (!out.publish(mtime != nullptr ? *mtime : 0, true)) {
        std::fprintf(stderr, "Could not write %s: %s\n", target.c_str(), std::strerror(errno));
        return -1;
    }
    return 0;
}

} // namespace

move_result rename_or_copy(const std::string& source, const std::string& target, bool sync) {
    int error = 0;
    if (test_seams::force_cross_device) {
        error = EXDEV;
    } else if (platform::sys_rename(source.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error == 0) {
        // Make the move durable in both directories, unless the caller does that for
        // all its moves at once.
        if (sync) {
            platform::sync_dir(platform::dir_part(target));
            platform::sync_dir(platform::dir_part(source));
        }
        return move_result::renamed;
    }
    if (error != EXDEV) {
        errno = error;
        return move_result::rename_failed;
    }
    // Different file systems: copy (the copy keeps the source's modification time, as a
    // rename would), then remove the source.
    struct stat st {};
    const std::time_t* mtime = nullptr;
    if (::stat(source.c_str(), &st) == 0) {
        mtime = &st.st_mtime;
    }
    if (copy_bytes(source, target, mtime) != 0) {
        return move_result::copy_failed;
    }
    if (platform::sys_unlink(source.c_str()) != 0 && errno != ENOENT) {
        return move_result::source_kept;
    }
    return move_result::copied;
}

int move_file(const std::string& source, const std::string& target, bool sync) {
    if (source.empty() || target.empty()) {
        return -1;
    }
    switch (rename_or_copy(source, target, sync)) {
    case move_result::renamed:
    case move_result::copied:
        return 0;
    case move_result::source_kept:
        std::fprintf(stderr, "Could not remove %s\n", source.c_str());
        return 0;
    case move_result::rename_failed:
        std::fprintf(stderr, "Could not move %s to %s: %s\n", source.c_str(), target.c_str(),
                     std::strerror(errno));
        return -1;
    case move_result::copy_failed:
        return -1; // the copy said why
    }
    return -1;
}

bool file_copy_as(const std::string& source, const std::string& target, std::time_t mtime) {
    if (source.empty() || target.empty()) {
        return false;
    }
    return copy_bytes(source, target, mtime != 0 ? &mtime : nullptr) == 0;
}

int make_path(const std::string& path) {
    if (path.empty()) {
        return -1;
    }
    if (platform::make_dirs(path)) {
        return 0;
    }
    std::fprintf(stderr, "Could not make %s\n", path.c_str());
    return -1;
}

} // namespace maker
