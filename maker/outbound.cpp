// The binkley-style outbound: names of flow files and busy flags, the busy flag, and
// whole lines appended to a flow file.
#include "maker/outbound.h"

#include "platform/read_at.h"
#include "platform/sys_calls.h"
#include "platform/write_all.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace maker {

namespace {

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
    return text;
}

} // namespace

std::string link_folder(const std::string& outbound, int own_zone, const fido_address& link) {
    std::string folder = outbound;
    if (link.zone != own_zone) {
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        char zone[8];
        std::snprintf(zone, sizeof zone, ".%03x", unsigned{link.zone});
        folder += zone;
        folder += "/";
    }
    if (link.point != 0) {
        folder += hex4(link.net) + hex4(link.node) + ".pnt/";
    }
    return folder;
}

std::string link_stem(const fido_address& link) {
    if (link.point != 0) {
        return "0000" + hex4(link.point);
    }
    return hex4(link.net) + hex4(link.node);
}

const char* flow_extension(int flavour) {
    switch (flavour) {
    case flavour_crash:
        return "clo";
    case flavour_hold:
        return "hlo";
    default:
        return "flo";
    }
}

std::string flow_path(const std::string& outbound, int own_zone, const fido_address& link,
                      int flavour) {
    return link_folder(outbound, own_zone, link) + link_stem(link) + "." + flow_extension(flavour);
}

std::string busy_path(const std::string& outbound, int own_zone, const fido_address& link) {
    return link_folder(outbound, own_zone, link) + link_stem(link) + ".bsy";
}

busy_take take_busy(const std::string& path) {
    int fd = platform::sys_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                0644);
    if (fd < 0) {
        return errno == EEXIST ? busy_take::held : busy_take::failed;
    }
    char text[32];
    int length = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
    // The flag counts from its creation on; its content only tells who holds it.
    bool ok = platform::write_all(fd, text, static_cast<std::size_t>(length));
    int saved = errno;
    if (platform::sys_close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        platform::sys_unlink(path.c_str());
        errno = saved;
        return busy_take::failed;
    }
    return busy_take::taken;
}

bool give_busy(const std::string& path) {
    return platform::sys_unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool remove_if_stale(const std::string& path) {
    int fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    char text[32] = {};
    ssize_t got = platform::sys_read(fd, text, sizeof text - 1);
    platform::sys_close(fd);
    long pid = 0;
    if (got < 0 || (got > 0 && (std::sscanf(text, "%ld", &pid) != 1 || pid <= 0))) {
        return false;
    }
    // An empty flag lost the id it was made with (a power cut before its data reached the
    // disk); otherwise the process it names must be gone.
    if (got > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) {
        return false; // that process still runs (or is not ours to judge)
    }
    return platform::sys_unlink(path.c_str()) == 0;
}

bool append_flow_lines(const std::string& path, const std::vector<std::string>& lines,
                       flow_append& out) {
    out = flow_append{};
    out.path = path;
    // A new flow file is made by this open (and then known to be empty); an existing one
    // is opened by the second.
    constexpr int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    int fd = platform::sys_open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
    out.created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        fd = platform::sys_open(path.c_str(), flags);
    }
    if (fd < 0) {
        return false;
    }
    out.fd = fd;
    struct stat st {};
    if (!out.created && ::fstat(fd, &st) != 0) {
        return false;
    }
    out.old_size = st.st_size;
    // The line end the file already uses: that of its first line, CR LF in a new file.
    bool crlf = true;
    bool needs_end = false;
    if (st.st_size > 0) {
        char head[512];
        const std::size_t count =
            static_cast<std::size_t>(st.st_size < off_t(sizeof head) ? st.st_size : sizeof head);
        if (!platform::read_exactly_at(fd, head, count, 0)) {
            return false;
        }
        const char* lf = static_cast<const char*>(std::memchr(head, '\n', count));
        crlf = lf == nullptr || (lf != head && lf[-1] == '\r');
        char last = 0;
        if (!platform::read_exactly_at(fd, &last, 1, static_cast<std::uint64_t>(st.st_size) - 1)) {
            return false;
        }
        needs_end = last != '\n';
    }
    const char* eol = crlf ? "\r\n" : "\n";
    std::string bytes = needs_end ? eol : "";
    for (const std::string& line : lines) {
        bytes += line;
        bytes += eol;
    }
    if (!platform::write_all(fd, bytes.data(), bytes.size())) {
        int saved = errno;
        take_back_append(out);
        errno = saved;
        return false;
    }
    return true;
}

void take_back_append(const flow_append& append) {
    if (append.fd < 0) {
        return;
    }
    if (append.created && append.old_size == 0) {
        platform::sys_unlink(append.path.c_str());
        return;
    }
    platform::sys_ftruncate(append.fd, append.old_size);
    platform::sys_fsync(append.fd);
}

void close_append(flow_append& append) {
    if (append.fd >= 0) {
        platform::sys_close(append.fd);
        append.fd = -1;
    }
}

} // namespace maker
