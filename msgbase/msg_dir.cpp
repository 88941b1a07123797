// Directory of stored messages: one N.msg file per message, a 190-byte header followed
// by the kludge lines, the text and a NUL.
#include "msgbase/internal.h"
#include "platform/dirs.h"

#include "platform/replacing_file.h"
#include "platform/sys_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Writes the whole file under a new temporary name in dir and flushes it to disk. The
// temporary name, or empty on failure (errno set; nothing left behind).
std::string write_temp(const std::string& dir, const std::vector<unsigned char>& bytes) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string path = dir + temp_name(attempt);
        int fd = platform::sys_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        platform::unique_fd file(fd);
        bool ok = write_all_at(fd, 0, bytes.data(), bytes.size()) && sync_fd(fd);
        int err = errno;
        if (file.reset() != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            platform::sys_unlink(path.c_str());
            errno = err;
            return {};
        }
        return path;
    }
    errno = EEXIST;
    return {};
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
    std::uint32_t highest = 0;
    std::vector<std::string> stale;
    if (scan_dir(a->name, highest, stale))
        for (const auto& file : stale)
            platform::sys_unlink((a->name + file).c_str());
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

int write_msg_file(message& msg, const message_header& h, const char* body, std::size_t body_len,
                   const char* ctrl, std::size_t ctrl_len) {
    if (msg.dir.empty()) {
        errno = EBADF;
        return -1;
    }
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
    std::uint16_t orig_zone = h.orig.zone != 0 ? h.orig.zone : msg.default_zone;
    std::uint16_t dest_zone = h.dest.zone != 0 ? h.dest.zone : msg.default_zone;
    std::string lines;
    if (!has_kludge(kludges, "INTL") &&
        (orig_zone != msg.default_zone || dest_zone != msg.default_zone)) {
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

    // The whole file under a temporary name first, flushed; then it gets its number by a
    // link, which fails rather than overwrite a message someone else wrote meanwhile.
    // The highest number is known without a listing when the directory is as this
    // area left it after its last message.
    msg_numbers* numbers = msg.numbers.get();
    struct stat before {};
    const bool unchanged =
        numbers != nullptr && dir_status(msg.dir, before) && same_dir_status(*numbers, before);
    std::string temp = write_temp(msg.dir, out);
    if (temp.empty())
        return -1;
    std::uint32_t highest = 0;
    std::vector<std::string> stale;
    if (unchanged) {
        highest = numbers->highest;
    } else if (!scan_dir(msg.dir, highest, stale)) {
        int err = errno;
        platform::sys_unlink(temp.c_str());
        errno = err;
        return -1;
    }
    std::uint32_t number = highest + 1 < first_msg_number ? first_msg_number : highest + 1;
    std::string path;
    for (;; ++number) {
        if (number > highest_msg_number) {
            platform::sys_unlink(temp.c_str());
            errno = EOVERFLOW;
            return -1;
        }
        path = msg.dir + std::to_string(number) + ".msg";
        if (platform::sys_link(temp.c_str(), path.c_str()) == 0)
            break;
        if (errno != EEXIST) {
            int err = errno;
            platform::sys_unlink(temp.c_str());
            if (numbers != nullptr)
                numbers->known = false;
            errno = err;
            return -1;
        }
    }
    // The message is in place. A temporary name that cannot be removed is harmless (the
    // next writer collects it); a directory that cannot be flushed means the message may
    // not survive a crash, so it is taken back and the write reported as failed.
    bool temp_gone = platform::sys_unlink(temp.c_str()) == 0;
    if (!platform::sync_dir(msg.dir)) {
        int err = errno;
        platform::sys_unlink(path.c_str());
        if (numbers != nullptr)
            numbers->known = false;
        errno = err;
        return -1;
    }
    // The directory as this message leaves it. Should another writer have added a
    // message meanwhile, the link above steps over a number taken since.
    if (numbers != nullptr) {
        if (temp_gone)
            remember_dir_status(*numbers, number, msg.dir);
        else
            numbers->known = false;
    }
    msg.number = number;
    return 0;
}

bool newest_msg_kludges(area& in, std::vector<std::string>& kludges) {
    std::uint32_t highest = 0;
    std::vector<std::string> stale;
    if (!scan_dir(in.name, highest, stale) || highest == 0 || highest > highest_msg_number)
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
