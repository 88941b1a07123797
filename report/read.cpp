// Reading an issue: the bytes of a file or of an archive's member, cut into entry lines
// that know their addresses.
#include "report/report.h"

#include "archive/member.h"
#include "platform/sys_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <utility>

namespace report {

namespace {

constexpr char eof_byte = 0x1A;

const char* const keyword_names[keyword_count] = {"Zone", "Region", "Host", "Hub",  "",
                                                  "Pvt",  "Hold",   "Down", "Point"};

bool equal_nocase(std::string_view a, const char* b) {
    std::size_t n = std::strlen(b);
    return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

// The keyword of field 0; false when it is none of them. "Node" is the plain keyword
// written out.
bool parse_keyword(std::string_view text, keyword& k) {
    if (text.empty() || equal_nocase(text, "Node")) {
        k = keyword::plain;
        return true;
    }
    for (int i = 0; i < keyword_count; ++i) {
        if (i != static_cast<int>(keyword::plain) && equal_nocase(text, keyword_names[i])) {
            k = static_cast<keyword>(i);
            return true;
        }
    }
    return false;
}

bool parse_number(std::string_view text, std::uint16_t& value) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 65535) {
        return false;
    }
    value = static_cast<std::uint16_t>(v);
    return true;
}

// The Internet capability flags; a node that carries one is reached over the Internet.
const char* const internet_flags[] = {"IBN", "IFC", "IFT", "ITN", "ITX", "IUC", "IVM",
                                      "INA", "IP",  "IEM", "IMI", "ISE", "ICM"};

bool is_internet_flag(std::string_view flag) {
    if (flag.size() < 2 || (flag[0] != 'I' && flag[0] != 'i')) {
        return false;
    }
    std::size_t colon = flag.find(':');
    std::string_view name = flag.substr(0, colon);
    if (colon != std::string_view::npos && colon + 1 == flag.size()) {
        return false; // "INA:" names no host
    }
    for (const char* known : internet_flags) {
        if (equal_nocase(name, known)) {
            return true;
        }
    }
    return false;
}

bool has_internet_flag(std::string_view flags) {
    while (!flags.empty()) {
        std::size_t comma = flags.find(',');
        if (is_internet_flag(flags.substr(0, comma))) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        flags.remove_prefix(comma + 1);
    }
    return false;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Where the addresses stand while the lines are read.
struct position {
    std::uint16_t zone = 0, region = 0, net = 0, node = 0, hub = 0;
    bool have_node = false; // an entry that a Point line can belong to
};

// Reads one entry line (no line end, blanks trimmed); the reason when it cannot be read.
const char* parse_entry(const char* line, std::size_t length, position& at, entry& e) {
    if (length > 0xFFFF) {
        return "Line too long";
    }
    int field_no = 0;
    std::size_t begin = 0;
    std::string_view fields[field_count - 1];
    for (std::size_t i = 0; i < length && field_no < field_count - 1; ++i) {
        if (line[i] == ',') {
            fields[field_no] = std::string_view(line + begin, i - begin);
            e.ends[field_no] = static_cast<std::uint16_t>(i);
            ++field_no;
            begin = i + 1;
        }
    }
    if (field_no < field_count - 1) {
        if (field_no < field_count - 2) {
            return "Line incomplete";
        }
        // The speed field ends the line: no flags.
        fields[field_no] = std::string_view(line + begin, length - begin);
        e.ends[field_no] = static_cast<std::uint16_t>(length);
        begin = length;
    }
    e.length = static_cast<std::uint16_t>(length);
    if (!parse_keyword(fields[0], e.kind)) {
        return "No valid keyword";
    }
    std::uint16_t number = 0;
    if (!parse_number(fields[1], number)) {
        return "Bad node number";
    }
    switch (e.kind) {
    case keyword::zone:
        at = position{};
        at.zone = at.net = number;
        at.have_node = true;
        break;
    case keyword::region:
        at.region = at.net = number;
        at.node = at.hub = 0;
        at.have_node = true;
        break;
    case keyword::host:
        at.net = number;
        at.node = at.hub = 0;
        at.have_node = true;
        break;
    case keyword::hub:
        at.node = at.hub = number;
        at.have_node = true;
        break;
    case keyword::point:
        if (!at.have_node) {
            return "Point without a node above it";
        }
        break;
    default:
        at.node = number;
        at.have_node = true;
        break;
    }
    e.zone = at.zone;
    e.region = at.region;
    e.net = at.net;
    e.node = at.node;
    e.point = e.kind == keyword::point ? number : 0;
    e.hub = at.hub;
    e.unpublished = equal_nocase(fields[5], "-Unpublished-");
    e.internet = has_internet_flag(std::string_view(line + begin, length - begin));
    return nullptr;
}

// Sorts the entries by address, keeping file order among equal addresses, and counts
// the addresses listed more than once.
void order_entries(issue& out) {
    const std::size_t n = out.entries.size();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(n);
    bool sorted = true;
    for (std::size_t i = 0; i < n; ++i) {
        keyed[i] = {out.entries[i].key(), static_cast<std::uint32_t>(i)};
        sorted = sorted && (i == 0 || keyed[i - 1].first <= keyed[i].first);
    }
    if (!sorted) {
        std::sort(keyed.begin(), keyed.end()); // the index makes equal keys keep file order
    }
    out.order.resize(n);
    out.duplicates = 0;
    for (std::size_t i = 0; i < n; ++i) {
        out.order[i] = keyed[i].second;
        if (i > 0 && keyed[i - 1].first == keyed[i].first) {
            ++out.duplicates;
        }
    }
}

bool read_plain(const std::string& path, std::string& text, std::string& error) {
    int fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        ok = false;
    }
    if (ok && S_ISREG(st.st_mode)) {
        text.reserve(static_cast<std::size_t>(st.st_size) + 65536 + 1);
    }
    std::size_t have = 0;
    while (ok) {
        if (text.size() - have < 65536) {
            text.resize(std::max(text.capacity(), have + 65536));
        }
        ssize_t got = platform::sys_read(fd, text.data() + have, text.size() - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ok = false;
        } else if (got == 0) {
            break;
        } else {
            have += static_cast<std::size_t>(got);
        }
    }
    int saved = errno;
    platform::sys_close(fd);
    if (!ok) {
        error = std::strerror(saved);
        return false;
    }
    text.resize(have);
    return true;
}

bool read_member(const std::string& path, std::string& text, std::string& error) {
    archive_io::opened_member m = archive_io::open_single_member(path);
    if (!m.stream) {
        error = m.error;
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        long got = m.stream->read(buffer, sizeof buffer);
        if (got < 0) {
            error = m.stream->error();
            return false;
        }
        if (got == 0) {
            return true;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Archives are known by their first bytes (ZIP, 7z, gzip) or, for ARC, which has no
// safe mark of its own, by their weekly name (NODELIST.A52).
bool looks_packed(const std::string& path) {
    if (archive_io::is_archive_name(path)) {
        return true;
    }
    int fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char head[6] = {};
    ssize_t got = platform::sys_read(fd, head, sizeof head);
    platform::sys_close(fd);
    if (got >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) {
        return true;
    }
    if (got >= 6 && std::memcmp(head, "7z\xBC\xAF\x27\x1C", 6) == 0) {
        return true;
    }
    return got >= 2 && head[0] == 0x1F && head[1] == 0x8B;
}

} // namespace

const char* keyword_name(keyword k) {
    return keyword_names[static_cast<int>(k)];
}

const char* status_name(keyword k) {
    return k == keyword::plain ? "Node" : keyword_name(k);
}

const char* reach_name(reach r) {
    static const char* const names[reach_count] = {"Internet only", "dial-up", "both", "neither"};
    return names[static_cast<int>(r)];
}

std::string_view issue::get(const entry& e, field f) const {
    const int i = static_cast<int>(f);
    std::size_t begin = i == 0 ? 0 : e.ends[i - 1] + std::size_t{1};
    std::size_t end = i < field_count - 1 ? e.ends[i] : e.length;
    if (begin >= end) {
        return {};
    }
    return std::string_view(text).substr(e.start + begin, end - begin);
}

std::string address_text(const entry& e) {
    std::string s;
    if (e.zone != 0) {
        s = std::to_string(e.zone) + ':';
    }
    s += std::to_string(e.net) + '/' + std::to_string(e.node);
    if (e.kind == keyword::point) {
        s += '.' + std::to_string(e.point);
    }
    return s;
}

void parse_issue(std::string name, std::string text, issue& out) {
    out = issue{};
    out.name = std::move(name);
    out.text = std::move(text);
    const char* const base = out.text.data();
    std::size_t size = out.text.size();
    if (size > 0xFFFFFFFFu) {
        size = 0xFFFFFFFFu; // offsets are 32 bits; the rest of a file of 4 GB is not read
    }
    if (size > 0 && base[size - 1] == eof_byte) {
        --size;
    }
    out.entries.reserve(size / 64 + 16);
    position at;
    std::size_t pos = 0;
    while (pos < size) {
        const char* nl = static_cast<const char*>(std::memchr(base + pos, '\n', size - pos));
        std::size_t end = nl != nullptr ? static_cast<std::size_t>(nl - base) : size;
        std::size_t next = nl != nullptr ? end + 1 : size;
        ++out.lines;
        std::size_t b = pos;
        while (b < end && (base[b] == ' ' || base[b] == '\t')) {
            ++b;
        }
        std::size_t e = end;
        while (e > b && is_blank(base[e - 1])) {
            --e;
        }
        if (out.lines == 1 && e - b >= 2 && base[b] == ';' && base[b + 1] == 'A') {
            std::size_t h = b + 2;
            while (h < e && base[h] == ' ') {
                ++h;
            }
            out.header.assign(base + h, e - h);
        }
        if (b < e && base[b] != ';') {
            entry en;
            en.start = static_cast<std::uint32_t>(b);
            const char* reason = parse_entry(base + b, e - b, at, en);
            if (reason == nullptr) {
                out.zone_list = out.zone_list || en.kind == keyword::zone;
                out.entries.push_back(en);
            } else {
                bad_line bl;
                bl.line_number = static_cast<std::uint32_t>(out.lines);
                bl.start = static_cast<std::uint32_t>(b);
                bl.length = static_cast<std::uint32_t>(e - b);
                bl.reason = reason;
                out.bad.push_back(bl);
            }
        }
        pos = next;
    }
    order_entries(out);
}

bool read_issue(const std::string& path, issue& out, std::string& error) {
    std::string text;
    bool ok = looks_packed(path) ? read_member(path, text, error) : read_plain(path, text, error);
    if (!ok) {
        return false;
    }
    parse_issue(path, std::move(text), out);
    return true;
}

} // namespace report
