// Directory of stored messages: one N.msg file per message, a 190-byte header followed
// by the kludge lines, the text and a NUL.
#include "msgbase/internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace msgbase::detail {

namespace {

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

// Highest message number in the directory; false when it cannot be listed.
bool highest_number(const std::string& dir, std::uint32_t& highest) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return false;
    highest = 0;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::uint32_t n = msg_number_of(e->d_name);
        if (n > highest)
            highest = n;
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) {
        errno = err;
        return false;
    }
    return true;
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
        if (errno != ENOENT || mode != open_create || !make_dirs(dir))
            return nullptr;
    } else if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return nullptr;
    }
    area_handle a(new area);
    a->type = area_msg_dir;
    a->name = dir == "/" ? dir : dir + "/";
    a->default_zone = default_zone;
    return a;
}

message_handle create_msg_file(area& in) {
    std::uint32_t number = 0;
    if (!highest_number(in.name, number))
        return nullptr;
    for (++number; number <= highest_msg_number; ++number) {
        std::string path = in.name + std::to_string(number) + ".msg";
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd < 0) {
            if (errno == EEXIST)
                continue; // written by someone else meanwhile: take the next number
            return nullptr;
        }
        message_handle m(new message);
        m->type = area_msg_dir;
        m->default_zone = in.default_zone;
        m->number = number;
        m->path = path;
        m->fd = unique_fd(fd);
        return m;
    }
    errno = EOVERFLOW;
    return nullptr;
}

int write_msg_file(message& msg, const message_header& h, const char* body, std::size_t body_len,
                   const char* ctrl, std::size_t ctrl_len) {
    if (!msg.fd.valid()) {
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

    // One write of the whole file; on any failure the reserved file goes away again, so
    // no tosser ever sees a damaged message.
    bool ok = write_all_at(msg.fd.get(), 0, out.data(), out.size());
    int err = errno;
    if (msg.fd.reset() != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(msg.path.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

} // namespace msgbase::detail
