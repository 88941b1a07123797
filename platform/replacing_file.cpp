#include "platform/replacing_file.h"

#include "platform/dirs.h"
#include "platform/parallel_io.h"
#include "platform/paths.h"
#include "platform/sys_calls.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// ".<file name>.~nlt" and six characters of mkstemp. A file name too long for that to
// fit the longest name a directory entry takes is cut, so that the temporary name
// never exceeds NAME_MAX; the name kept in it still tells whose temporary it is.
constexpr const char temp_marker[] = ".~nlt";
constexpr std::size_t marker_length = sizeof temp_marker - 1;
constexpr std::size_t random_length = 6;
constexpr std::size_t name_room = NAME_MAX - 1 - marker_length - random_length;

// The part of a final file name that its temporary name carries.
std::string name_in_temp(const std::string& file_name) {
    return file_name.substr(0, name_room);
}

} // namespace

bool is_replacing_temp_name(const std::string& file_name) {
    if (file_name.size() < 1 + 1 + marker_length + random_length || file_name[0] != '.') {
        return false;
    }
    return file_name.compare(file_name.size() - random_length - marker_length, marker_length,
                             temp_marker) == 0;
}

bool is_replacing_temp_of(const std::string& file_name, const std::string& final_name) {
    const std::string kept = name_in_temp(final_name);
    return !kept.empty() && is_replacing_temp_name(file_name) &&
           file_name.size() == 1 + kept.size() + marker_length + random_length &&
           file_name.compare(1, kept.size(), kept) == 0;
}

std::string replacing_temp_template(const std::string& final_path) {
    return dir_part(final_path) + "." + name_in_temp(file_name_part(final_path)) + temp_marker +
           std::string(random_length, 'X');
}

namespace {

// Opens path with flags and flushes it to disk; file systems that cannot sync count as
// success.
bool sync_path(const std::string& path, int flags) {
    int fd = sys_open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = sys_fsync_counted(fd);
    int saved = errno;
    sys_close(fd);
    errno = saved;
    return ok;
}

struct timespec whole_seconds(std::time_t when) {
    struct timespec t {};
    t.tv_sec = when;
    return t;
}

// Gives the file open on fd (or named path) the access and modification time when.
bool set_times(int fd, std::time_t when) {
    const struct timespec times[2] = {whole_seconds(when), whole_seconds(when)};
    return sys_futimens(fd, times) == 0;
}

bool set_times_of(const std::string& path, std::time_t when) {
    const struct timespec times[2] = {whole_seconds(when), whole_seconds(when)};
    return sys_utimensat(path.c_str(), times) == 0;
}

} // namespace

bool sync_files(const std::vector<std::string>& paths, std::size_t& failed) {
    syncing_files syncs;
    syncs.start(paths, true);
    return syncs.finish(failed);
}

syncing_files::syncing_files() : batch_(std::make_unique<fsync_batch>()) {}

syncing_files::~syncing_files() {
    const int saved = errno;
    std::size_t failed = 0;
    finish(failed);
    errno = saved;
}

void syncing_files::start(const std::vector<std::string>& paths, bool caller_helps) {
    std::size_t ignored = 0;
    finish(ignored);
    count_ = paths.size();
    failed_ = count_;
    error_ = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        int fd = sys_open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error_ = errno;
            failed_ = i;
            break;
        }
        fds_.push_back(fd);
    }
    if (error_ == 0) {
        batch_->start(fds_, caller_helps);
    }
}

bool syncing_files::finish(std::size_t& failed) {
    std::vector<int> errors;
    batch_->finish(errors);
    for (std::size_t i = 0; error_ == 0 && i < errors.size(); ++i) {
        if (!counts_as_synced(errors[i])) {
            error_ = errors[i];
            failed_ = i;
        }
    }
    for (int fd : fds_) {
        sys_close(fd);
    }
    fds_.clear();
    const bool ok = error_ == 0;
    failed = ok ? count_ : failed_;
    errno = error_;
    error_ = 0;
    failed_ = count_ = 0;
    return ok;
}

bool sync_dir(const std::string& dir) {
    return sync_path(dir.empty() ? "." : dir, O_DIRECTORY);
}

bool sync_file(const std::string& path) {
    return sync_path(path, 0);
}

replacing_file::~replacing_file() {
    abandon();
}

replacing_file::replacing_file(replacing_file&& other) noexcept {
    *this = std::move(other);
}

replacing_file& replacing_file::operator=(replacing_file&& other) noexcept {
    if (this != &other) {
        abandon();
        file_ = std::move(other.file_);
        final_ = std::move(other.final_);
        temp_ = std::move(other.temp_);
        finished_ = other.finished_;
        mtime_ = other.mtime_;
        other.mtime_ = 0;
        other.temp_.clear();
        other.final_.clear();
        other.finished_ = false;
    }
    return *this;
}

void remove_stale_temps_of(const std::string& final_path) {
    const std::string dir = dir_part(final_path);
    const std::string name = file_name_part(final_path);
    std::vector<std::string> stale;
    {
        dir_handle d(dir.empty() ? std::string(".") : dir);
        if (!d.valid()) {
            return;
        }
        while (dirent* e = d.next()) {
            if (is_replacing_temp_of(e->d_name, name)) {
                stale.emplace_back(e->d_name);
            }
        }
    }
    for (const std::string& temp : stale) {
        const std::string path = dir + temp;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            sys_unlink(path.c_str());
        }
    }
}

bool replacing_file::open(const std::string& final_path, text_mode mode) {
    abandon();
    // A device, pipe or socket under the final name is never replaced: renaming a file
    // over /dev/null (as root) would take the device away from every program.
    struct stat existing {};
    const bool exists = lstat(final_path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode) &&
        !S_ISDIR(existing.st_mode)) {
        errno = EPERM;
        return false;
    }
    std::string name = replacing_temp_template(final_path);
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    int fd = sys_mkstemp(buf.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp creates with mode 0600: take the old file's permissions, or the usual
    // mode for new files. A final name that was free a moment ago is taken for free
    // still (a new file in its place would only keep its own mode).
    struct stat old {};
    mode_t perms;
    if (exists && lstat(final_path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        perms = old.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        perms = 0666 & ~mask;
    }
    sys_fchmod(fd, perms);
    temp_ = buf.data();
    final_ = final_path;
    finished_ = false;
    file_.attach(fd, mode, temp_);
    file_.write_behind(); // the commit syncs the file: let its writing start early
    return true;
}

bool replacing_file::finish(bool sync) {
    if (temp_.empty()) {
        errno = EBADF;
        return false;
    }
    if (finished_) {
        return true;
    }
    bool ok = !file_.write_error() && file_.flush();
    int saved = errno;
    if (ok && mtime_ != 0 && file_.is_open()) {
        // Set before the sync, so that the sync makes the time durable with the data.
        ok = set_times(file_.descriptor(), mtime_);
        saved = errno;
    }
    if (ok && sync && file_.is_open()) {
        // The descriptor is the text file's own; sync it before the text file closes it.
        ok = sys_fsync_counted(file_.descriptor());
        saved = errno;
    }
    if (file_.close() != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        abandon();
        errno = saved;
        return false;
    }
    finished_ = true;
    return true;
}

bool replacing_file::publish(std::time_t mtime, bool sync) {
    if (!finished_) {
        errno = EBADF;
        return false;
    }
    if (mtime != 0 && mtime != mtime_) {
        // A time not given before finish(): set it now and, with sync, sync it again, so
        // that the file never stands under its final name with another time.
        bool ok = set_times_of(temp_, mtime) && (!sync || sync_file(temp_));
        if (!ok) {
            int saved = errno;
            abandon();
            errno = saved;
            return false;
        }
    }
    if (sys_rename(temp_.c_str(), final_.c_str()) != 0) {
        int saved = errno;
        abandon();
        errno = saved;
        return false;
    }
    temp_.clear();
    finished_ = false;
    mtime_ = 0;
    if (sync && !sync_dir(dir_part(final_))) {
        return false;
    }
    return true;
}

bool replacing_file::commit(std::time_t mtime, bool sync) {
    set_mtime(mtime);
    return finish(sync) && publish(mtime, sync);
}

void replacing_file::abandon() {
    file_.close();
    if (!temp_.empty()) {
        int saved = errno;
        sys_unlink(temp_.c_str());
        errno = saved;
        temp_.clear();
    }
    finished_ = false;
    mtime_ = 0;
}

void replacing_file::release() {
    file_.close();
    temp_.clear();
    final_.clear();
    finished_ = false;
    mtime_ = 0;
}

} // namespace platform
