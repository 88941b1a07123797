// Directory of stored messages: one N.msg file per message, a 190-byte header followed
// by the kludge lines, the text and a NUL.
#include "msgbase/internal.h"
#include "platform/dirs.h"

#include "platform/parallel_io.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace msgbase::detail {

// The highest message number of a *.msg directory as this area last saw it, with the
// directory's status at that moment: while the status is the same, nobody else wrote
// there and the directory need not be listed again for the next message.
struct msg_numbers {
    bool known = false;
    std::uint32_t highest = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec changed {};
};

namespace {

bool dir_status(const std::string& dir, struct stat& st) {
    return ::stat(dir.c_str(), &st) == 0;
}

bool same_dir_status(const msg_numbers& n, const struct stat& st) {
    return n.known && n.device == st.st_dev && n.inode == st.st_ino && n.size == st.st_size &&
           n.changed.tv_sec == st.st_mtim.tv_sec && n.changed.tv_nsec == st.st_mtim.tv_nsec;
}

void remember_dir_status(msg_numbers& n, std::uint32_t highest, const std::string& dir) {
    struct stat st {};
    n.known = dir_status(dir, st);
    n.highest = highest;
    n.device = st.st_dev;
    n.inode = st.st_ino;
    n.size = st.st_size;
    n.changed = st.st_mtim;
}

constexpr std::uint32_t highest_msg_number = 65535; // many tools keep it in 16 bits
constexpr std::size_t msg_header_size = 190;

// The number of a name made of ASCII digits and ".msg" (extension in any case), or 0.
// Values beyond the 16-bit range come out as highest_msg_number + 1.
std::uint32_t msg_number_of(const char* name) {
    std::uint32_t value = 0;
    std::size_t i = 0;
    for (; name[i] >= '0' && name[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint32_t>(name[i] - '0');
        if (value > highest_msg_number)
            value = highest_msg_number + 1;
    }
    if (i == 0 || name[i] != '.')
        return 0;
    const char* ext = name + i + 1;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(ext[0]) != 'm' || lower(ext[1]) != 's' || lower(ext[2]) != 'g' || ext[3] != '\0')
        return 0;
    return value;
}

constexpr std::uint32_t first_msg_number = 2; // tossers keep 1.msg as high-water mark

// Temporary names of messages being written: ".msg-<pid>-<n>.tmp". They never look like
// N.msg, so a tosser passes over them; the pid tells whether the writer still lives.
std::string temp_name(unsigned attempt) {
    return ".msg-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

// The pid of a temporary name, or 0 when the name is not one.
long temp_owner(const char* name) {
    if (std::strncmp(name, ".msg-", 5) != 0)
        return 0;
    char* end = nullptr;
    long pid = std::strtol(name + 5, &end, 10);
    if (pid <= 0 || end == nullptr || *end != '-')
        return 0;
    std::size_t len = std::strlen(end);
    if (len < 5 || std::strcmp(end + len - 4, ".tmp") != 0)
        return 0;
    return pid;
}

// Highest message number in the directory; false when it cannot be listed. Temporary
// files left by writers that were killed are collected in stale.
bool scan_dir(const std::string& dir, std::uint32_t& highest, std::vector<std::string>& stale) {
    platform::dir_handle d(dir);
    if (!d.valid())
        return false;
    highest = 0;
    errno = 0;
    while (dirent* e = d.next()) {
        std::uint32_t n = msg_number_of(e->d_name);
        if (n > highest)
            highest = n;
        long owner = temp_owner(e->d_name);
        if (owner != 0 && owner != ::getpid() && ::kill(static_cast<pid_t>(owner), 0) != 0 &&
            errno == ESRCH)
            stale.emplace_back(e->d_name);
        errno = 0;
    }
    int err = errno;
    if (err != 0) {
        errno = err;
        return false;
    }
    return true;
}

// A message file being written under a temporary name in the area's directory.
struct temp_message {
    std::string path;
    platform::unique_fd fd;
};

// Creates a new temporary file in dir and writes bytes into it, starting its way to
// the disk; the flush follows for the whole batch (sync_temps). False on failure (errno
// set; nothing left behind).
bool write_temp(const std::string& dir, const std::vector<unsigned char>& bytes, unsigned& attempt,
                temp_message& out) {
    for (; attempt < 100000; ++attempt) {
        std::string path = dir + temp_name(attempt);
        int fd = platform::sys_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        ++attempt;
        platform::unique_fd file(fd);
        if (!write_all_at(fd, 0, bytes.data(), bytes.size())) {
            int err = errno;
            file.reset();
            platform::sys_unlink(path.c_str());
            errno = err;
            return false;
        }
        // Only a start: a failure here shows again in the flush.
        platform::sys_sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        out.path = std::move(path);
        out.fd = std::move(file);
        return true;
    }
    errno = EEXIST;
    return false;
}

// Removes the temporary files from index `from` on (a failed batch's rest).
void drop_temps(std::vector<temp_message>& temps, std::size_t from) {
    int err = errno;
    for (std::size_t i = from; i < temps.size(); ++i) {
        temps[i].fd.reset();
        platform::sys_unlink(temps[i].path.c_str());
    }
    temps.resize(from);
    errno = err;
}

// Flushes the written temporary files to disk and closes them. Once the first flush
// has committed the file system's journal, the later ones find their data written and
// cost little. The files before the first failure are kept, the others removed.
void sync_temps(std::vector<temp_message>& temps) {
    std::vector<int> fds;
    fds.reserve(temps.size());
    for (const temp_message& t : temps) {
        fds.push_back(t.fd.get());
    }
    std::vector<int> errors;
    platform::sys_fsync_all(fds, errors);
    for (std::size_t i = 0; i < temps.size(); ++i) {
        bool ok = platform::counts_as_synced(errors[i]);
        int err = errors[i];
        if (temps[i].fd.reset() != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            errno = err;
            drop_temps(temps, i);
            return;
        }
    }
}

std::string point_line(const char* tag, std::uint16_t point) {
    char line[32];
    std::snprintf(line, sizeof line, "\x01%s %u\r", tag, static_cast<unsigned>(point));
    return line;
}

} // namespace

area_handle open_msg_dir(const std::string& name, int mode, std::uint16_t default_zone) {
    std::string dir = name;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || mode != open_create || !platform::make_dirs(dir))
            return nullptr;
    } else if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return nullptr;
    }
    area_handle a(new area);
    a->type = area_msg_dir;
    a->name = dir == "/" ? dir : dir + "/";
    a->default_zone = default_zone;
    a->numbers = std::make_shared<msg_numbers>();
    // Temporary files of writers that were killed are removed; a directory that cannot
    // be listed now fails the first write instead.
    // The listing also gives the highest number for the first message written.
    std::uint32_t highest = 0;
    std::vector<std::string> stale;
    if (scan_dir(a->name, highest, stale)) {
        bool removed = true;
        for (const auto& file : stale)
            removed = platform::sys_unlink((a->name + file).c_str()) == 0 && removed;
        if (removed)
            remember_dir_status(*a->numbers, highest, a->name);
    }
    return a;
}

message_handle create_msg_file(area& in) {
    message_handle m(new message);
    m->type = area_msg_dir;
    m->default_zone = in.default_zone;
    m->dir = in.name;
    m->numbers = in.numbers;
    return m;
}

namespace {

// The bytes of a *.msg file: the header, the kludge lines, the text and a NUL.
std::vector<unsigned char> msg_file_bytes(std::uint16_t default_zone, const message_header& h,
                                          const char* body, std::size_t body_len, const char* ctrl,
                                          std::size_t ctrl_len) {
    std::vector<unsigned char> out;
    out.reserve(msg_header_size + ctrl_len + body_len + 64);
    byte_writer w{out};
    w.text(h.from, 36);
    w.text(h.to, 36);
    w.text(h.subject, 72);
    w.text(h.ftsc_date, 20);
    w.u16(0); // times read
    w.u16(h.dest.node);
    w.u16(h.orig.node);
    w.u16(0); // cost
    w.u16(h.orig.net);
    w.u16(h.dest.net);
    w.stamp(h.date_written);
    w.stamp(h.date_arrived);
    w.u16(0); // reply to
    w.u16(static_cast<std::uint16_t>(h.attr & 0xFFFF));
    w.u16(0); // next reply

    // Zones and points travel in kludge lines: the header has no room for them.
    std::vector<std::string> kludges = split_kludges(ctrl, ctrl_len);
    std::uint16_t orig_zone = h.orig.zone != 0 ? h.orig.zone : default_zone;
    std::uint16_t dest_zone = h.dest.zone != 0 ? h.dest.zone : default_zone;
    std::string lines;
    if (!has_kludge(kludges, "INTL") && (orig_zone != default_zone || dest_zone != default_zone)) {
        char line[80];
        std::snprintf(line, sizeof line, "\x01INTL %u:%u/%u %u:%u/%u\r", unsigned{dest_zone},
                      unsigned{h.dest.net}, unsigned{h.dest.node}, unsigned{orig_zone},
                      unsigned{h.orig.net}, unsigned{h.orig.node});
        lines += line;
    }
    if (h.orig.point != 0 && !has_kludge(kludges, "FMPT"))
        lines += point_line("FMPT", h.orig.point);
    if (h.dest.point != 0 && !has_kludge(kludges, "TOPT"))
        lines += point_line("TOPT", h.dest.point);
    for (const auto& k : kludges) {
        if (k.compare(0, 5, "AREA:") != 0)
            lines += '\x01';
        lines += k;
        lines += '\r';
    }
    w.bytes(lines.data(), lines.size());
    w.bytes(body, body_len);
    out.push_back(0);
    return out;
}

// At most this many temporary files are open at once; a longer batch is stored in
// groups of this size.
constexpr std::size_t batch_group = 64;

// Stores the files in their order in dir and appends their numbers to given; the
// number stored comes back (the first ones; errno set when fewer than all).
//
// Every file is written whole under a temporary name and flushed first; then each gets
// its number by a link, which fails rather than overwrite a message someone else wrote
// meanwhile; the directory is flushed once for all. The highest number is known without
// a listing when the directory is as this area left it after its last message.
std::size_t store_files(const std::string& dir, msg_numbers* numbers,
                        const std::vector<std::vector<unsigned char>>& files,
                        std::vector<std::uint32_t>& given, const std::function<bool()>* prepare) {
    struct stat before {};
    const bool unchanged =
        numbers != nullptr && dir_status(dir, before) && same_dir_status(*numbers, before);
    std::vector<temp_message> temps;
    temps.reserve(files.size());
    unsigned attempt = 0;
    int failure = 0;
    for (const auto& bytes : files) {
        temp_message t;
        if (!write_temp(dir, bytes, attempt, t)) {
            failure = errno;
            break;
        }
        temps.push_back(std::move(t));
    }
    const std::size_t written = temps.size();
    if (prepare != nullptr && *prepare && !(*prepare)()) {
        drop_temps(temps, 0);
        return 0;
    }
    sync_temps(temps);
    if (temps.size() < written)
        failure = errno;
    if (temps.empty()) {
        errno = failure;
        return 0;
    }

    std::uint32_t highest = 0;
    std::vector<std::string> stale;
    if (unchanged) {
        highest = numbers->highest;
    } else if (!scan_dir(dir, highest, stale)) {
        drop_temps(temps, 0);
        return 0;
    }
    std::uint32_t number = highest + 1 < first_msg_number ? first_msg_number : highest + 1;
    std::vector<std::string> linked;
    std::vector<std::uint32_t> linked_numbers;
    for (const temp_message& t : temps) {
        bool ok = false;
        std::string path;
        for (;; ++number) {
            if (number > highest_msg_number) {
                errno = EOVERFLOW;
                break;
            }
            path = dir + std::to_string(number) + ".msg";
            if (platform::sys_link(t.path.c_str(), path.c_str()) == 0) {
                ok = true;
                break;
            }
            if (errno != EEXIST)
                break;
        }
        if (!ok) {
            failure = errno;
            break;
        }
        linked.push_back(std::move(path));
        linked_numbers.push_back(number);
        ++number;
    }
    // The messages are in place. A temporary name that cannot be removed is harmless
    // (the next writer collects it); a directory that cannot be flushed means the
    // messages may not survive a crash, so they are taken back and reported as not
    // stored.
    bool temps_gone = true;
    for (const temp_message& t : temps)
        temps_gone = platform::sys_unlink(t.path.c_str()) == 0 && temps_gone;
    if (!linked.empty() && !platform::sync_dir(dir)) {
        int err = errno;
        for (const std::string& path : linked)
            platform::sys_unlink(path.c_str());
        if (numbers != nullptr)
            numbers->known = false;
        errno = err;
        return 0;
    }
    // The directory as these messages leave it. Should another writer have added a
    // message meanwhile, the links above step over a number taken since.
    if (numbers != nullptr) {
        if (temps_gone && !linked.empty())
            remember_dir_status(*numbers, linked_numbers.back(), dir);
        else
            numbers->known = false;
    }
    given.insert(given.end(), linked_numbers.begin(), linked_numbers.end());
    errno = failure;
    return linked.size();
}

} // namespace

int write_msg_file(message& msg, const message_header& h, const char* body, std::size_t body_len,
                   const char* ctrl, std::size_t ctrl_len) {
    if (msg.dir.empty()) {
        errno = EBADF;
        return -1;
    }
    std::vector<std::vector<unsigned char>> files;
    files.push_back(msg_file_bytes(msg.default_zone, h, body, body_len, ctrl, ctrl_len));
    std::vector<std::uint32_t> given;
    if (store_files(msg.dir, msg.numbers.get(), files, given, nullptr) != 1)
        return -1;
    msg.number = given.front();
    return 0;
}

std::size_t write_msg_files(area& in, const std::vector<new_message>& msgs,
                            std::vector<std::uint32_t>& given,
                            const std::function<bool()>& prepare) {
    std::size_t stored = 0;
    while (stored < msgs.size()) {
        const std::size_t group = std::min(batch_group, msgs.size() - stored);
        std::vector<std::vector<unsigned char>> files;
        files.reserve(group);
        for (std::size_t i = stored; i < stored + group; ++i)
            files.push_back(msg_file_bytes(in.default_zone, msgs[i].header, msgs[i].body,
                                           msgs[i].body_len, msgs[i].ctrl, msgs[i].ctrl_len));
        const std::size_t done =
            store_files(in.name, in.numbers.get(), files, given, stored == 0 ? &prepare : nullptr);
        stored += done;
        if (done < group)
            break;
    }
    return stored;
}

bool newest_msg_kludges(area& in, std::vector<std::string>& kludges) {
    // The highest number as the area last saw it, while the directory is unchanged.
    std::uint32_t highest = 0;
    std::vector<std::string> stale;
    struct stat now {};
    if (in.numbers && dir_status(in.name, now) && same_dir_status(*in.numbers, now))
        highest = in.numbers->highest;
    else if (!scan_dir(in.name, highest, stale))
        return false;
    if (highest == 0 || highest > highest_msg_number)
        return false;
    // The name as written here, or as a DOS tool wrote it.
    int fd = -1;
    for (const char* ext : {".msg", ".MSG"}) {
        std::string path = in.name + std::to_string(highest) + ext;
        fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            break;
    }
    if (fd < 0)
        return false;
    platform::unique_fd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(msg_header_size))
        return false;
    std::vector<unsigned char> text(static_cast<std::size_t>(st.st_size) - msg_header_size);
    if (!read_all_at(fd, msg_header_size, text.data(), text.size()))
        return false;
    // The leading run of kludge lines: SOH, text, CR.
    std::size_t i = 0;
    while (i < text.size() && text[i] == 0x01) {
        std::size_t j = i + 1;
        while (j < text.size() && text[j] != '\r' && text[j] != 0)
            ++j;
        kludges.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(i + 1),
                             text.begin() + static_cast<std::ptrdiff_t>(j));
        if (j >= text.size() || text[j] != '\r')
            break;
        i = j + 1;
    }
    return true;
}

} // namespace msgbase::detail
