#include "platform/power_cut.h"

#include "platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::cut_model {

namespace {

struct inode_key {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator<(const inode_key& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
    bool operator==(const inode_key& o) const { return dev == o.dev && ino == o.ino; }
};

inode_key key_of(const struct stat& st) {
    return inode_key{st.st_dev, st.st_ino};
}

// A regular file changed since its last sync: what it held then.
struct file_record {
    int handle = -1;          // a read-only descriptor of the file, whatever its names
    bool data_saved = false;  // content holds its data as of the last sync
    std::string content;      // (saved before the first change of its data)
    struct timespec times[2]; // its access and modification times as of the last sync
    mode_t mode = 0;          // and its mode
};

// A change of a directory entry not yet known to be synced.
struct name_change {
    enum kind_t { created, removed_file, removed_dir, renamed, linked } kind = created;
    std::string path;      // the name made or removed (renamed: the new name)
    std::string from;      // renamed: the old name
    std::string kept;      // a hard link in the shadow directory to what was removed or replaced
    bool kept_dir = false; // an (empty) directory was removed or replaced
    mode_t dir_mode = 0;
    inode_key dir; // the directory whose fsync makes the change durable
    bool synced = false;
};

struct model {
    power_cut_mode mode = power_cut_mode::metadata_kept;
    std::string shadow; // with a trailing "/"
    long shadow_names = 0;
    std::map<inode_key, file_record> files;
    std::vector<name_change> names;
    std::string unkept;    // a removed file that could not be kept (no undo is possible)
    std::string untracked; // a changed file whose content could not be recorded
};

model& state() {
    static model m;
    return m;
}

std::string absolute(const char* path) {
    std::string p = path;
    return is_absolute(p) ? p : current_dir() + p;
}

// Ends the process at once with code: the bare system call, so that not even a
// sanitizer's exit hook runs (it would count the helper threads cut off as leaked and
// change the exit code).
[[noreturn]] void end_process(int code) {
    for (;;) {
        ::syscall(SYS_exit_group, code);
    }
}

std::string proc_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

bool dir_key_of(const std::string& abs_path, inode_key& key) {
    struct stat st {};
    std::string dir = dir_part(abs_path);
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) {
        return false;
    }
    key = key_of(st);
    return true;
}

std::string next_shadow_name(const char* what) {
    model& m = state();
    return m.shadow + what + "-" + std::to_string(++m.shadow_names);
}

// The record of the regular file open on fd, made now when there is none (its data not
// yet saved); nullptr for anything else.
file_record* record_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return nullptr;
    }
    model& m = state();
    auto found = m.files.find(key_of(st));
    if (found != m.files.end()) {
        return &found->second;
    }
    file_record r;
    r.handle = ::open(proc_path(fd).c_str(), O_RDONLY | O_CLOEXEC);
    if (r.handle < 0) {
        if (m.untracked.empty()) {
            m.untracked = proc_path(fd);
        }
        return nullptr;
    }
    r.times[0] = st.st_atim;
    r.times[1] = st.st_mtim;
    r.mode = st.st_mode & 07777;
    return &m.files.emplace(key_of(st), std::move(r)).first->second;
}

file_record* record_of_path(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    file_record* r = record_of(fd);
    ::close(fd);
    return r;
}

void save_data(file_record* r) {
    if (r == nullptr || r->data_saved) {
        return;
    }
    r->content.clear();
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        ssize_t got = ::pread(r->handle, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        r->content.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    r->data_saved = true;
}

void log_change(name_change c, const std::string& path) {
    if (!dir_key_of(path, c.dir)) {
        return;
    }
    c.path = path;
    state().names.push_back(std::move(c));
}

// Keeps what a removal or a replacement takes from path, so that undoing it can bring it
// back; false when path does not exist.
bool keep_removed(const std::string& path, name_change& c) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        c.kept_dir = true;
        c.dir_mode = st.st_mode & 07777;
        return true;
    }
    std::string kept = next_shadow_name("kept");
    if (::link(path.c_str(), kept.c_str()) == 0) {
        c.kept = kept;
    } else if (state().unkept.empty()) {
        state().unkept = path + " (" + kept + ")";
    }
    return true;
}

void drop_kept(const name_change& c) {
    if (!c.kept.empty()) {
        ::unlink(c.kept.c_str());
    }
}

void undo(const name_change& c) {
    switch (c.kind) {
    case name_change::created:
    case name_change::linked: {
        // Moved aside rather than removed: a directory made may hold files by now.
        std::string aside = next_shadow_name("undone");
        ::rename(c.path.c_str(), aside.c_str());
        break;
    }
    case name_change::removed_file:
        if (!c.kept.empty()) {
            ::rename(c.kept.c_str(), c.path.c_str());
        }
        break;
    case name_change::removed_dir:
        ::mkdir(c.path.c_str(), c.dir_mode);
        break;
    case name_change::renamed:
        ::rename(c.path.c_str(), c.from.c_str());
        if (!c.kept.empty()) {
            ::rename(c.kept.c_str(), c.path.c_str());
        } else if (c.kept_dir) {
            ::mkdir(c.path.c_str(), c.dir_mode);
        }
        break;
    }
}

} // namespace

void arm(power_cut_mode mode, const std::string& shadow_dir) {
    clear();
    model& m = state();
    m.mode = mode;
    m.shadow = with_trailing_slash(shadow_dir);
}

void clear() {
    model& m = state();
    for (auto& [key, r] : m.files) {
        ::close(r.handle);
    }
    m = model{};
}

std::mutex& helper_gate() {
    static std::mutex gate;
    return gate;
}

void cut() {
    // Held for good: a helper thread's call waits until the process ends.
    helper_gate().lock();
    model& m = state();
    const bool undone = m.mode == power_cut_mode::metadata_undone;
    if (!m.untracked.empty() || (undone && !m.unkept.empty())) {
        // The state cannot be made: say so rather than leave a state the model does not
        // describe (the shadow directory lies on another file system, for instance).
        std::fprintf(stderr, "power cut: cannot keep %s\n",
                     (m.untracked.empty() ? m.unkept : m.untracked).c_str());
        end_process(power_cut_exit_code + 1);
    }
    for (auto& [key, r] : m.files) {
        struct stat now {};
        ::fstat(r.handle, &now);
        int fd = ::open(proc_path(r.handle).c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            // A file without write permission: given it for the rollback.
            ::fchmod(r.handle, (now.st_mode & 07777) | S_IWUSR);
            fd = ::open(proc_path(r.handle).c_str(), O_WRONLY | O_CLOEXEC);
            ::fchmod(r.handle, now.st_mode & 07777);
        }
        if (fd < 0) {
            std::fprintf(stderr, "power cut: cannot roll back %s\n", proc_path(r.handle).c_str());
            end_process(power_cut_exit_code + 1);
        }
        if (r.data_saved) {
            ::ftruncate(fd, static_cast<off_t>(r.content.size()));
            for (std::size_t done = 0; done < r.content.size();) {
                ssize_t put = ::pwrite(fd, r.content.data() + done, r.content.size() - done,
                                       static_cast<off_t>(done));
                if (put <= 0 && errno != EINTR) {
                    break;
                }
                done += put > 0 ? static_cast<std::size_t>(put) : 0;
            }
        }
        if (undone) {
            ::futimens(fd, r.times);
            ::fchmod(fd, r.mode);
        } else if (r.data_saved) {
            // Rolling the data back must not count as a change of the times.
            struct timespec times[2] = {now.st_atim, now.st_mtim};
            ::futimens(fd, times);
        }
        ::close(fd);
    }
    if (undone) {
        for (auto c = m.names.rbegin(); c != m.names.rend(); ++c) {
            if (!c->synced) {
                undo(*c);
            }
        }
    }
    end_process(power_cut_exit_code);
}

void before_write(int fd) {
    save_data(record_of(fd));
}

void after_fsync(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return;
    }
    model& m = state();
    const inode_key key = key_of(st);
    if (S_ISDIR(st.st_mode)) {
        for (name_change& c : m.names) {
            if (c.dir == key) {
                c.synced = true;
            }
        }
        return;
    }
    auto found = m.files.find(key);
    if (found != m.files.end()) {
        ::close(found->second.handle);
        m.files.erase(found);
    }
}

int open(const char* path, int flags, mode_t mode) {
    struct stat st {};
    const bool existed = ::lstat(path, &st) == 0;
    if (existed && (flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != 0 && ::stat(path, &st) == 0 &&
        S_ISREG(st.st_mode)) {
        save_data(record_of_path(path));
    }
    int fd = ::open(path, flags, mode);
    if (fd >= 0 && !existed && (flags & O_CREAT) != 0) {
        log_change(name_change{}, absolute(path));
    }
    return fd;
}

int mkstemp(char* name_template) {
    int fd = ::mkstemp(name_template);
    if (fd >= 0) {
        log_change(name_change{}, absolute(name_template));
    }
    return fd;
}

ssize_t write(int fd, const void* buffer, std::size_t count) {
    before_write(fd);
    return ::write(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
    before_write(fd);
    return ::pwrite(fd, buffer, count, offset);
}

int ftruncate(int fd, off_t size) {
    before_write(fd);
    return ::ftruncate(fd, size);
}

int fsync(int fd) {
    int rc = ::fsync(fd);
    if (rc == 0 || counts_as_synced(errno)) {
        int saved = errno;
        after_fsync(fd);
        errno = saved;
    }
    return rc;
}

int rename(const char* from, const char* to) {
    name_change c;
    c.kind = name_change::renamed;
    c.from = absolute(from);
    const std::string target = absolute(to);
    struct stat a {};
    struct stat b {};
    if (::lstat(from, &a) == 0 && ::lstat(to, &b) == 0 && key_of(a) == key_of(b)) {
        return ::rename(from, to); // two names of one file: changes nothing
    }
    keep_removed(target, c);
    int rc = ::rename(from, to);
    if (rc != 0) {
        int saved = errno;
        drop_kept(c);
        errno = saved;
        return rc;
    }
    log_change(std::move(c), target);
    return rc;
}

int link(const char* from, const char* to) {
    int rc = ::link(from, to);
    if (rc == 0) {
        name_change c;
        c.kind = name_change::linked;
        log_change(std::move(c), absolute(to));
    }
    return rc;
}

int unlink(const char* path) {
    name_change c;
    c.kind = name_change::removed_file;
    const std::string name = absolute(path);
    keep_removed(name, c);
    int rc = ::unlink(path);
    if (rc != 0) {
        int saved = errno;
        drop_kept(c);
        errno = saved;
        return rc;
    }
    log_change(std::move(c), name);
    return rc;
}

int rmdir(const char* path) {
    name_change c;
    c.kind = name_change::removed_dir;
    const std::string name = absolute(path);
    struct stat st {};
    c.dir_mode = ::lstat(path, &st) == 0 ? (st.st_mode & 07777) : 0777;
    int rc = ::rmdir(path);
    if (rc == 0) {
        log_change(std::move(c), name);
    }
    return rc;
}

int mkdir(const char* path, mode_t mode) {
    int rc = ::mkdir(path, mode);
    if (rc == 0) {
        log_change(name_change{}, absolute(path));
    }
    return rc;
}

int utimensat(const char* path, const struct timespec times[2]) {
    record_of_path(path);
    return ::utimensat(AT_FDCWD, path, times, 0);
}

int futimens(int fd, const struct timespec times[2]) {
    record_of(fd);
    return ::futimens(fd, times);
}

int fchmod(int fd, mode_t mode) {
    record_of(fd);
    return ::fchmod(fd, mode);
}

} // namespace platform::cut_model
