// Archived update files: what an arrived ZIP or ARC archive holds, checked from its
// directory (ZIP) or its headers (ARC) before anything is decoded, and the decoding of
// its one member into memory within the size limits.
#include "maker/packed_arrival.h"
#include "maker/log.h"

#include "archive/arc.h"
#include "archive/member.h"
#include "archive/zip_directory.h"
#include "maker/maker.h"
#include "platform/paths.h"
#include "platform/read_at.h"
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

// The longest member name that the log and the notices show whole.
constexpr std::size_t shown_name_length = 80;

// A name as the log and the notices show it: bytes outside printable ASCII become "?",
// and a very long name is cut.
std::string printable(const std::string& name) {
    std::string out;
    // The cast to unsigned char matters where char is signed: a byte from 0x80 up would otherwise
    // compare as negative. 0x7F, the delete character, is replaced too.
    for (char c : name.substr(0, shown_name_length)) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u >= 0x7F ? '?' : c);
    }
    if (name.size() > shown_name_length) {
        out += "...";
    }
    return out;
}

// Both separators count, whatever system made the archive, so "SUB\HUB100.011" gets the notice
// about a path and not the one about a wrong name.
bool has_path(const std::string& name) {
    return name.find_first_of("/\\") != std::string::npos;
}

// The member's day number when its name is the segment file's with three digits that
// end in the archive's two ("HUB100.011" in "hub100.z11"), letter case aside.
bool member_day(const std::string& member, const std::string& segment_file,
                const std::string& archive_name, std::string& day) {
    const std::size_t n = segment_file.size();
    // The name must be the segment's plus a dot and three digits, hence n + 4. This test also
    // keeps the indexes below, and the archive name's size less 2, inside their strings.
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
    // With segment "hub100" n is 6, so in "HUB100.011" the two characters from index 8 are "11",
    // which match the end of "hub100.z11". The first digit is free: "HUB100.111" fits the same
    // archive. day is written only after this last test and keeps its old value on false.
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
    // When io is set this holds the text of the system's failure instead, so io has to be tested
    // first.
    std::string damage; // why the archive cannot be listed
    bool io = false;    // the failure came from the system
};

void list_zip(int fd, std::uint64_t size, listing& l) {
    std::vector<archive_io::zip_entry> entries;
    if (!archive_io::zip_list(fd, size, packed_member_limit, entries, l.damage, l.io)) {
        return;
    }
    for (archive_io::zip_entry& e : entries) {
        member_facts m;
        m.name = std::move(e.name);
        m.plain_file = e.plain_file;
        m.encrypted = e.encrypted;
        m.method = e.method;
        m.method_known = archive_io::zip_method_supported(e.method);
        m.packed = e.packed;
        m.unpacked = e.unpacked;
        l.members.push_back(std::move(m));
    }
}

// An ARC entry sets neither plain_file nor encrypted here; they keep their defaults, and the tests
// for them in inspect_packed can refuse only a ZIP member.
void list_arc(int fd, listing& l) {
    std::vector<archive_io::arc_entry> entries;
    if (!archive_io::arc_list(fd, entries, l.damage, l.io)) {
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
    // rfind from position 0 tests the prefix only. "damaged header" becomes "Damaged header",
    // while "not a ZIP or ARC archive" gets "Damaged archive: " put before it.
    if (message.rfind("damaged", 0) == 0) {
        std::string line = message;
        line[0] = 'D';
        return line;
    }
    return "Damaged archive: " + message;
}

// The lines of the notice for a member past the limits, which name them.
static_assert(packed_member_limit == 16u * 1024 * 1024, "the notice says 16 MiB");
// Both asserts stop the build when a limit changes while the texts below still name the old one.
static_assert(packed_ratio_limit == 1000, "the notice says 1000:1");
std::string too_large(const std::string& name) {
    return "Member " + name + " is larger than 16 MiB unpacked";
}
std::string too_packed(const std::string& name) {
    return "Member " + name + " is packed more than 1000:1";
}

// Judges the sizes that the archive claims, before decoding; read_packed applies limits again to
// the bytes that really come out. An empty result means that the member may pass.
std::string size_problem(const std::string& name, std::uint64_t unpacked, std::uint64_t packed) {
    if (unpacked > packed_member_limit) {
        return too_large(name);
    }
    // With 20 packed bytes, 20000 unpacked pass and 20001 do not. A packed size of 0 counts as 1,
    // so an empty member passes.
    if (unpacked > packed_ratio_limit * (packed > 0 ? packed : 1)) {
        return too_packed(name);
    }
    return {};
}

} // namespace

bool begins_as_archive(const std::string& path, bool& archive) {
    const platform::unique_fd f(platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f.valid()) {
        return false;
    }
    unsigned char magic[archive_io::archive_magic_size] = {};
    const long got = platform::read_at(f.get(), magic, sizeof magic, 0);
    if (got < 0) {
        return false;
    }
    const archive_io::archive_kind kind =
        archive_io::archive_kind_of(magic, static_cast<std::size_t>(got));
    // Any other kind gives false in archive and still returns true, as the file could be read.
    // When the function returns false, archive is left untouched.
    archive = kind == archive_io::archive_kind::arc || kind == archive_io::archive_kind::zip;
    return true;
}

bool is_packed_name(const std::string& name) {
    return archive_io::is_archive_name(name);
}

packed_arrival inspect_packed(const std::string& path, const std::string& segment_file) {
    packed_arrival a;
    const std::string archive_name = platform::file_name_part(path);
    // Set before the first return, so that a refusal or failure at any stage has a name to be
    // recorded under.
    a.record_name = archive_name;
    const platform::unique_fd f(platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!f.valid() || ::fstat(f.get(), &st) != 0) {
        log_line(log_level::error, "Could not open %s: %s", path.c_str(), std::strerror(errno));
        a.unreadable = true;
        return a;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    unsigned char magic[archive_io::archive_magic_size] = {};
    const long got = platform::read_at(f.get(), magic, sizeof magic, 0);
    if (got < 0) {
        log_line(log_level::error, "Could not read %s: %s", path.c_str(), std::strerror(errno));
        a.unreadable = true;
        return a;
    }
    listing l;
    switch (archive_io::archive_kind_of(magic, static_cast<std::size_t>(got))) {
    case archive_io::archive_kind::arc:
        list_arc(f.get(), l);
        break;
    case archive_io::archive_kind::zip:
        // read_packed relies on this to decide whether it must ask for the ZIP reader.
        a.zip = true;
        list_zip(f.get(), size, l);
        break;
    default:
        l.damage = "not a ZIP or ARC archive";
    }
    // An I/O failure says nothing about the archive itself, so it must not become a problem, which
    // would refuse the file.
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
    // The printable form is for messages only. The tests below use the raw name, since different
    // names can look alike once bytes are replaced or cut.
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
    // Only the first fault found is reported. From here on a refusal is recorded under the
    // member's name.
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

// Needs the result of inspect_packed for the same path, with problem empty and unreadable false:
// it uses zip, member and record_name from there.
void read_packed(const std::string& path, packed_arrival& a) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        log_line(log_level::error, "Could not open %s: %s", path.c_str(), std::strerror(errno));
        a.unreadable = true;
        return;
    }
    std::string error;
    // A ZIP reader that is not ready is this site's trouble, not the sender's, so the archive
    // counts as unreadable and is not refused.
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
    // The archive is opened anew here, and the name now found must equal, letter case included,
    // the one whose day number was checked.
    if (m.name != a.record_name) {
        a.problem = "Damaged archive: its directory and its member disagree on the name";
        return;
    }
    // A bomb stops here: no more is decoded than the limits allow, and one byte to tell.
    const std::uint64_t by_ratio = packed_ratio_limit * static_cast<std::uint64_t>(st.st_size);
    // The ratio is taken from the whole archive's size here. An archive of 2000 bytes may yield
    // 2000000; from 16778 bytes up the fixed 16 MiB is the smaller limit.
    const std::size_t limit =
        by_ratio < packed_member_limit ? static_cast<std::size_t>(by_ratio) : packed_member_limit;
    a.text.clear();
    constexpr std::size_t chunk = 256 * 1024;
    for (;;) {
        const std::size_t at = a.text.size();
        // Only the one byte asked for beyond the limit can bring the size here, so a member of
        // exactly limit bytes is still accepted.
        if (at > limit) {
            a.text.clear();
            a.problem = limit == packed_member_limit ? too_large(a.member) : too_packed(a.member);
            return;
        }
        // Never 0, because at is at most limit here; a read of 0 bytes would pass for the end of
        // the member. With a limit of 2000000 and 1835008 bytes read, 164993 are asked for.
        const std::size_t want = std::min(chunk, limit + 1 - at);
        a.text.resize(at + want);
        const long got = m.stream->read(a.text.data() + at, want);
        // What was decoded before the failure is dropped, so no partial member stays in text.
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
        // A read may give less than was asked for; cutting the text to what came keeps its size
        // the true position for the next round.
        a.text.resize(at + static_cast<std::size_t>(got));
        if (got == 0) {
            return; // the whole member, checked
        }
    }
}

} // namespace maker
