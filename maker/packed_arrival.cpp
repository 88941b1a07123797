// Archived update files: what an arrived ZIP or ARC archive holds, checked from its
// directory (ZIP) or its headers (ARC) before anything is decoded, and the decoding of
// its one member into memory within the size limits.
#include "maker/packed_arrival.h"

#include "archive/arc.h"
#include "archive/member.h"
#include "maker/maker.h"
#include "platform/paths.h"
#include "platform/sys_calls.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace maker {

namespace {

// A name as the log and the notices show it: bytes outside printable ASCII become "?",
// and a very long name is cut.
std::string printable(const std::string& name) {
    std::string out;
    for (char c : name.substr(0, 80)) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u >= 0x7F ? '?' : c);
    }
    if (name.size() > 80) {
        out += "...";
    }
    return out;
}

bool has_path(const std::string& name) {
    return name.find_first_of("/\\") != std::string::npos;
}

// The member's day number when its name is the segment file's with three digits that
// end in the archive's two ("HUB100.011" in "hub100.z11"), letter case aside.
bool member_day(const std::string& member, const std::string& segment_file,
                const std::string& archive_name, std::string& day) {
    const std::size_t n = segment_file.size();
    if (member.size() != n + 4 || member[n] != '.' || archive_name.size() < 2) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(member[i])) !=
            std::toupper(static_cast<unsigned char>(segment_file[i]))) {
            return false;
        }
    }
    for (std::size_t i = n + 1; i < n + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(member[i]))) {
            return false;
        }
    }
    if (member.compare(n + 2, 2, archive_name, archive_name.size() - 2, 2) != 0) {
        return false;
    }
    day = member.substr(n + 1);
    return true;
}

// One member as the archive's directory or headers describe it.
struct member_facts {
    std::string name;
    bool plain_file = true; // not a link, device or directory
    bool encrypted = false;
    bool method_known = true;
    int method = 0;
    std::uint64_t packed = 0;
    std::uint64_t unpacked = 0;
};

// The outcome of listing an archive's members.
struct listing {
    std::vector<member_facts> members;
    std::string damage; // why the archive cannot be listed
    bool io = false;    // the failure came from the system
};

// An arrived archive open for reading at offsets.
class archive_file {
  public:
    explicit archive_file(const std::string& path)
        : fd_(platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    int fd() const { return fd_.get(); }

    // Reads count bytes at offset; false at an error (errno set) or a short read (errno
    // 0).
    bool read_at(std::uint64_t offset, void* buffer, std::size_t count) {
        auto* out = static_cast<char*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            ssize_t got = platform::sys_pread(fd_.get(), out + done, count - done,
                                              static_cast<off_t>(offset + done));
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if (got == 0) {
                errno = 0;
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

  private:
    platform::unique_fd fd_;
};

std::uint16_t get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(get16(p)) | static_cast<std::uint32_t>(get16(p + 2)) << 16;
}
std::uint64_t get64(const unsigned char* p) {
    return static_cast<std::uint64_t>(get32(p)) | static_cast<std::uint64_t>(get32(p + 4)) << 32;
}

// A read that failed: an error of the system, or an archive shorter than its records say.
void read_failed(listing& l, const char* what) {
    if (errno != 0) {
        l.io = true;
        l.damage = std::string("read error: ") + std::strerror(errno);
    } else {
        l.damage = std::string("damaged archive: cut short in ") + what;
    }
}

// The ZIP compression methods that the reader decodes: stored, deflated, bzip2, LZMA, xz.
bool zip_method_known(int method) {
    return method == 0 || method == 8 || method == 12 || method == 14 || method == 95;
}

// Where a ZIP archive's central directory lies and how many records it holds, as the
// end record says.
struct zip_directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// The ZIP64 end record, found through the locator just before the end record at
// end_at; false with the damage in l.
bool read_zip64_end(archive_file& f, std::uint64_t end_at, listing& l, zip_directory& d) {
    unsigned char locator[20] = {};
    unsigned char record[56] = {};
    if (end_at < 20) {
        l.damage = "damaged archive: ZIP64 end record missing";
        return false;
    }
    if (!f.read_at(end_at - 20, locator, sizeof locator)) {
        read_failed(l, "its ZIP64 locator");
        return false;
    }
    if (get32(locator) != 0x07064b50) {
        l.damage = "damaged archive: ZIP64 end record missing";
        return false;
    }
    if (!f.read_at(get64(locator + 8), record, sizeof record)) {
        read_failed(l, "its ZIP64 end record");
        return false;
    }
    if (get32(record) != 0x06064b50) {
        l.damage = "damaged archive: ZIP64 end record missing";
        return false;
    }
    d.entries = get64(record + 32);
    d.size = get64(record + 40);
    d.offset = get64(record + 48);
    return true;
}

// The end record (22 bytes and a comment of up to 65535) closes the file; it leads to
// the central directory. False with the damage in l.
bool find_zip_directory(archive_file& f, std::uint64_t size, listing& l, zip_directory& d) {
    const std::uint64_t tail_size = size < 22 + 65535 ? size : 22 + 65535;
    std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
    if (!f.read_at(size - tail_size, tail.data(), tail.size())) {
        read_failed(l, "its end record");
        return false;
    }
    std::size_t end = std::string::npos;
    for (std::size_t i = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; i-- > 0;) {
        if (get32(&tail[i]) == 0x06054b50 && i + 22 + get16(&tail[i + 20]) <= tail.size()) {
            end = i;
            break;
        }
    }
    if (end == std::string::npos) {
        l.damage = "damaged archive: no ZIP end record";
        return false;
    }
    const unsigned char* e = &tail[end];
    d.entries = get16(e + 10);
    d.size = get32(e + 12);
    d.offset = get32(e + 16);
    if (d.entries == 0xFFFF || d.size == 0xFFFFFFFFu || d.offset == 0xFFFFFFFFu) {
        // ZIP64: a locator just before the end record points to the larger end record.
        return read_zip64_end(f, size - tail_size + end, l, d);
    }
    return true;
}

// One member from its record h in the central directory, whose name and extra field
// have the lengths given.
member_facts zip_member(const unsigned char* h, std::size_t name_length, std::size_t extra_length) {
    member_facts m;
    m.name.assign(reinterpret_cast<const char*>(h + 46), name_length);
    const int flags = get16(h + 8);
    m.method = get16(h + 10);
    m.encrypted = (flags & 0x41) != 0 || m.method == 99; // traditional, strong, AES
    m.method_known = zip_method_known(m.method);
    m.packed = get32(h + 20);
    m.unpacked = get32(h + 24);
    // ZIP64 sizes in the extra field, in this order, for the fields that say so.
    for (std::size_t x = 46 + name_length; x + 4 <= 46 + name_length + extra_length;) {
        const std::size_t id = get16(h + x);
        const std::size_t length = get16(h + x + 2);
        if (id == 0x0001) {
            std::size_t at = x + 4;
            if (m.unpacked == 0xFFFFFFFFu && at + 8 <= x + 4 + length) {
                m.unpacked = get64(h + at);
                at += 8;
            }
            if (m.packed == 0xFFFFFFFFu && at + 8 <= x + 4 + length) {
                m.packed = get64(h + at);
            }
        }
        x += 4 + length;
    }
    const int system = h[5];
    const std::uint32_t attributes = get32(h + 38);
    if (system == 3) { // Unix: the file type is in the high half
        const std::uint32_t type = (attributes >> 16) & S_IFMT;
        m.plain_file = type == 0 || type == S_IFREG;
    } else if (system == 0) { // MS-DOS: the directory attribute
        m.plain_file = (attributes & 0x10) == 0;
    }
    if (!m.name.empty() && (m.name.back() == '/' || m.name.back() == '\\')) {
        m.plain_file = false;
    }
    return m;
}

// The members of a ZIP archive, from its central directory.
void list_zip(archive_file& f, std::uint64_t size, listing& l) {
    zip_directory d;
    if (!find_zip_directory(f, size, l, d)) {
        return;
    }
    if (d.offset > size || d.size > size - d.offset || d.size > packed_member_limit) {
        l.damage = "damaged archive: ZIP directory outside the file";
        return;
    }
    std::vector<unsigned char> dir(static_cast<std::size_t>(d.size));
    if (!f.read_at(d.offset, dir.data(), dir.size())) {
        return read_failed(l, "its directory");
    }
    std::size_t pos = 0;
    while (pos + 46 <= dir.size() && get32(&dir[pos]) == 0x02014b50) {
        const unsigned char* h = &dir[pos];
        const std::size_t name_length = get16(h + 28);
        const std::size_t extra_length = get16(h + 30);
        const std::size_t record = 46 + name_length + extra_length + get16(h + 32);
        if (pos + record > dir.size()) {
            break;
        }
        l.members.push_back(zip_member(h, name_length, extra_length));
        pos += record;
    }
    if (l.members.size() != d.entries || pos != dir.size()) {
        l.members.clear();
        l.damage = "damaged archive: ZIP directory does not match its end record";
    }
}

void list_arc(archive_file& f, listing& l) {
    std::vector<archive_io::arc_entry> entries;
    if (!archive_io::arc_list(f.fd(), entries, l.damage, l.io)) {
        return;
    }
    for (const archive_io::arc_entry& e : entries) {
        member_facts m;
        m.name = e.name;
        m.method = e.method;
        m.method_known = archive_io::arc_method_supported(e.method);
        m.packed = e.size;
        m.unpacked = e.length;
        l.members.push_back(std::move(m));
    }
}

// A line of the notice for a damaged archive, from a reader's message.
std::string damaged(const std::string& message) {
    if (message.rfind("damaged", 0) == 0) {
        std::string line = message;
        line[0] = 'D';
        return line;
    }
    return "Damaged archive: " + message;
}

// The lines of the notice for a member past the limits, which name them.
static_assert(packed_member_limit == 16u * 1024 * 1024, "the notice says 16 MiB");
static_assert(packed_ratio_limit == 1000, "the notice says 1000:1");
std::string too_large(const std::string& name) {
    return "Member " + name + " is larger than 16 MiB unpacked";
}
std::string too_packed(const std::string& name) {
    return "Member " + name + " is packed more than 1000:1";
}

std::string size_problem(const std::string& name, std::uint64_t unpacked, std::uint64_t packed) {
    if (unpacked > packed_member_limit) {
        return too_large(name);
    }
    if (unpacked > packed_ratio_limit * (packed > 0 ? packed : 1)) {
        return too_packed(name);
    }
    return {};
}

// What the first bytes of a file (probe of them, up to 4) say it is.
enum class archive_kind { none, arc, zip };
archive_kind kind_of(const unsigned char* magic, std::size_t probe) {
    if (probe >= 1 && magic[0] == 0x1A) {
        return archive_kind::arc;
    }
    if (probe == 4 && magic[0] == 'P' && magic[1] == 'K' &&
        ((magic[2] == 3 && magic[3] == 4) || (magic[2] == 5 && magic[3] == 6))) {
        return archive_kind::zip;
    }
    return archive_kind::none;
}

} // namespace

bool begins_as_archive(const std::string& path, bool& archive) {
    archive_file f(path);
    struct stat st {};
    if (f.fd() < 0 || ::fstat(f.fd(), &st) != 0) {
        return false;
    }
    unsigned char magic[4] = {0, 0, 0, 0};
    const std::size_t probe = st.st_size < 4 ? static_cast<std::size_t>(st.st_size) : 4;
    if (!f.read_at(0, magic, probe)) {
        return false;
    }
    archive = kind_of(magic, probe) != archive_kind::none;
    return true;
}

bool is_packed_name(const std::string& name) {
    return archive_io::is_archive_name(name);
}

packed_arrival inspect_packed(const std::string& path, const std::string& segment_file) {
    packed_arrival a;
    const std::string archive_name = platform::file_name_part(path);
    a.record_name = archive_name;
    archive_file f(path);
    struct stat st {};
    if (f.fd() < 0 || ::fstat(f.fd(), &st) != 0) {
        log_line(log_level::error, "Could not open %s: %s", path.c_str(), std::strerror(errno));
        a.unreadable = true;
        return a;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    unsigned char magic[4] = {0, 0, 0, 0};
    const std::size_t probe = size < 4 ? static_cast<std::size_t>(size) : 4;
    if (!f.read_at(0, magic, probe)) {
        log_line(log_level::error, "Could not read %s: %s", path.c_str(), std::strerror(errno));
        a.unreadable = true;
        return a;
    }
    listing l;
    const archive_kind kind = kind_of(magic, probe);
    if (kind == archive_kind::arc) {
        list_arc(f, l);
    } else if (kind == archive_kind::zip) {
        a.zip = true;
        list_zip(f, size, l);
    } else {
        l.damage = "not a ZIP or ARC archive";
    }
    if (l.io) {
        log_line(log_level::error, "Could not read %s: %s", path.c_str(), l.damage.c_str());
        a.unreadable = true;
        return a;
    }
    if (!l.damage.empty()) {
        a.problem = damaged(l.damage);
        return a;
    }
    if (l.members.size() != 1) {
        a.problem = l.members.empty()
                        ? std::string("Archive holds no member")
                        : "Archive holds " + std::to_string(l.members.size()) + " members, not one";
        return a;
    }
    const member_facts& m = l.members.front();
    a.member = printable(m.name);
    const std::string stem = segment_file;
    if (has_path(m.name)) {
        a.problem = "Member " + a.member + " has a path";
        return a;
    }
    if (!member_day(m.name, segment_file, archive_name, a.day)) {
        a.problem = "Member " + a.member + " is not " + printable(stem) + ".?" +
                    archive_name.substr(archive_name.size() - 2) + " (the segment's name " +
                    "with a day number ending in " + archive_name.substr(archive_name.size() - 2) +
                    ")";
        return a;
    }
    a.record_name = m.name; // a checked name: the segment's with three digits
    if (!m.plain_file) {
        a.problem = "Member " + a.member + " is a link, a device or a directory";
    } else if (m.encrypted) {
        a.problem = "Member " + a.member + " is encrypted";
    } else if (!m.method_known) {
        a.problem = "Member " + a.member + " is packed with method " + std::to_string(m.method) +
                    ", which is not supported";
    } else {
        a.problem = size_problem(a.member, m.unpacked, m.packed);
    }
    return a;
}

void read_packed(const std::string& path, packed_arrival& a) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        log_line(log_level::error, "Could not open %s: %s", path.c_str(), std::strerror(errno));
        a.unreadable = true;
        return;
    }
    std::string error;
    if (a.zip && !archive_io::zip_reader_ready(error)) {
        log_line(log_level::error, "Could not read %s: %s", path.c_str(), error.c_str());
        a.unreadable = true;
        return;
    }
    archive_io::opened_member m = archive_io::open_single_member(path);
    if (!m.stream) {
        if (m.io_error) {
            log_line(log_level::error, "Could not read %s: %s", path.c_str(), m.error.c_str());
            a.unreadable = true;
        } else {
            a.problem = damaged(m.error);
        }
        return;
    }
    if (m.name != a.record_name) {
        a.problem = "Damaged archive: its directory and its member disagree on the name";
        return;
    }
    // A bomb stops here: no more is decoded than the limits allow, and one byte to tell.
    const std::uint64_t by_ratio = packed_ratio_limit * static_cast<std::uint64_t>(st.st_size);
    const std::size_t limit =
        by_ratio < packed_member_limit ? static_cast<std::size_t>(by_ratio) : packed_member_limit;
    a.text.clear();
    constexpr std::size_t chunk = 256 * 1024;
    for (;;) {
        const std::size_t at = a.text.size();
        if (at > limit) {
            a.text.clear();
            a.problem = limit == packed_member_limit ? too_large(a.member) : too_packed(a.member);
            return;
        }
        const std::size_t want = std::min(chunk, limit + 1 - at);
        a.text.resize(at + want);
        const long got = m.stream->read(a.text.data() + at, want);
        if (got < 0) {
            a.text.clear();
            if (m.stream->io_error()) {
                log_line(log_level::error, "Could not read %s: %s", path.c_str(),
                         m.stream->error().c_str());
                a.unreadable = true;
            } else {
                a.problem = damaged(m.stream->error());
            }
            return;
        }
        a.text.resize(at + static_cast<std::size_t>(got));
        if (got == 0) {
            return; // the whole member, checked
        }
    }
}

} // namespace maker
