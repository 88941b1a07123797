// Which version an arrived update file repeats (see known_versions.h).
#include "maker/known_versions.h"

#include "maker/listing_cache.h"
#include "maker/log.h"
#include "maker/packed_arrival.h"
#include "platform/file_times.h"
#include "platform/paths.h"
#include "platform/sys_calls.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace maker {

namespace {

// Reads up to count bytes; the count read (short only at the end), or -1.
ssize_t read_some(int fd, char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = platform::sys_read(fd, buffer + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

bool same_bytes(const std::string& a, const std::string& b, bool& same) {
    same = false;
    platform::unique_fd fa(platform::sys_open(a.c_str(), O_RDONLY | O_CLOEXEC));
    platform::unique_fd fb(platform::sys_open(b.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat sa {};
    struct stat sb {};
    auto opened = [](const platform::unique_fd& fd, const std::string& path, struct stat& st) {
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
            log_line(log_level::error, "Could not open %s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    };
    if (!opened(fa, a, sa) || !opened(fb, b, sb)) {
        return false;
    }
    if (sa.st_size != sb.st_size) {
        return true;
    }
    constexpr std::size_t chunk = 64 * 1024;
    std::vector<char> ba(chunk);
    std::vector<char> bb(chunk);
    for (;;) {
        const ssize_t ga = read_some(fa.get(), ba.data(), chunk);
        const ssize_t gb = ga < 0 ? 0 : read_some(fb.get(), bb.data(), chunk);
        if (ga < 0 || gb < 0) {
            log_line(log_level::error, "Could not read %s: %s", (ga < 0 ? a : b).c_str(),
                     std::strerror(errno));
            return false;
        }
        if (ga != gb || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(ga)) != 0) {
            return true;
        }
        if (ga == 0) {
            same = true;
            return true;
        }
    }
}

repeat refused_before(const std::string& record, const std::string& arrived, bool packed,
                      std::time_t arrived_time) {
    struct stat st {};
    if (::stat(record.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return repeat::no;
    }
    // A checked copy is never empty (a file without entry lines gets a ";E " line), and
    // a plain file is swallowed only by one of its time or later.
    if (!packed && (st.st_mtime < arrived_time || st.st_size == 0)) {
        return repeat::no;
    }
    // A refused archive is kept under its own name (NAME.Xdd) or under its member's;
    // there its first bytes tell it from a checked copy.
    bool archive = is_packed_name(platform::file_name_part(record));
    if (!archive && !begins_as_archive(record, archive)) {
        log_line(log_level::error, "Could not read %s: %s", record.c_str(), std::strerror(errno));
        return repeat::unknown;
    }
    if (!packed) {
        return archive ? repeat::no : repeat::yes;
    }
    if (!archive) {
        return repeat::no; // a checked copy never stands for an archive
    }
    bool same = false;
    if (!same_bytes(record, arrived, same)) {
        return repeat::unknown;
    }
    return same ? repeat::yes : repeat::no;
}

std::optional<std::string> filed_of_day(const segment_entry& entry, const std::string& member,
                                        bool& error) {
    error = false;
    for (const opt_text* dir : {&settings.update, &settings.master}) {
        const std::optional<std::string> current = newest_file(dir->value_or("") + entry.file);
        if (newest_file_error() != 0) {
            error = true;
            return std::nullopt;
        }
        if (!current || !platform::regular_file_exists(*current)) {
            continue;
        }
        if (strcasecmp(platform::file_name_part(*current).c_str(), member.c_str()) == 0) {
            return current;
        }
        return std::nullopt; // the current file is of another day
    }
    return std::nullopt;
}

bool filed_from(const std::string& filed, std::time_t arrived_time) {
    return platform::file_mtime(filed) == arrived_time;
}

} // namespace maker
