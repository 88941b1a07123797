// Reading an issue: the bytes of a file or of an archive's member, cut into entry lines
// that know their addresses.
#include "report/report.h"

#include "archive/member.h"
#include "nodelist/internet_data.h"
#include "nodelist/internet_flags.h"
#include "platform/mapped_file.h"
#include "platform/parallel_split.h"
#include "platform/paths.h"
#include "platform/sys_calls.h"
#include "platform/text_file.h"
#include "platform/whole_file.h"
#include "report/flag_tally.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace report {

namespace {

// Texts of more than a stretch are read in stretches on a few threads. Read for its entries
// only, by a program that writes them out at once and waits for the reading, a text is cut
// into smaller stretches for more threads.
constexpr std::size_t stretch_bytes = std::size_t{1} << 20;
constexpr std::size_t most_stretches = 4;
constexpr std::size_t entries_only_stretch_bytes = std::size_t{1} << 18;
constexpr std::size_t entries_only_most_stretches = 8;
// Plain files of this size or more are mapped rather than read.
constexpr off_t smallest_mapped = off_t{1} << 20;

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

// Where the addresses stand while the lines are read.
struct position {
    std::uint16_t zone = 0, region = 0, net = 0, node = 0, hub = 0;
    bool have_node = false; // an entry that a Point line can belong to
};

// Room for the dotted form of an address in a phone field, which the reader does not keep.
std::string& scratch_address() {
    thread_local std::string dotted;
    return dotted;
}

// Reads the fields of one entry line (no line end, blanks trimmed) into e, with the node
// number in e.node, and with marks how it is reached; the reason when the line cannot be
// read. The address comes later, from the lines above (place()).
const char* parse_fields(const char* line, std::size_t length, std::size_t readable, entry& e,
                         detail::flag_tally* tally, bool marks) {
    if (length > 0xFFFF) {
        return "Line too long";
    }
    constexpr int fixed = field_count - 1; // keyword to speed; the flags are the rest
    int field_no = 0;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time: a byte-by-byte loop spends most of the reading on the
        // branches of this search.
        constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
        constexpr std::uint64_t commas = 0x2C2C2C2C2C2C2C2Cull;
        for (; field_no < fixed && i + 8 <= length; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, line + i, 8);
            const std::uint64_t x = word ^ commas; // a zero byte where a comma is
            std::uint64_t found = ~(((x & low7) + low7) | x | low7);
            while (found != 0 && field_no < fixed) {
                e.ends[field_no++] = static_cast<std::uint16_t>(
                    i + static_cast<unsigned>(__builtin_ctzll(found)) / 8);
                found &= found - 1;
            }
        }
        // Unless all were found, every comma before i is recorded: go on from i.
    }
    for (; field_no < fixed && i < length; ++i) {
        if (line[i] == ',') {
            e.ends[field_no++] = static_cast<std::uint16_t>(i);
        }
    }
    std::size_t flags_begin = 0;
    if (field_no == fixed) {
        flags_begin = e.ends[fixed - 1] + std::size_t{1};
    } else if (field_no == fixed - 1) {
        // The speed field ends the line: no flags.
        e.ends[field_no] = static_cast<std::uint16_t>(length);
        flags_begin = length;
    } else {
        return "Line incomplete";
    }
    e.length = static_cast<std::uint16_t>(length);
    auto field_text = [&](int f) {
        std::size_t begin = f == 0 ? 0 : e.ends[f - 1] + std::size_t{1};
        return std::string_view(line + begin, e.ends[f] - begin);
    };
    if (!nodelist::parse_keyword(field_text(0), e.kind)) { // "Node" is plain written out
        return "No valid keyword";
    }
    if (!parse_number(field_text(1), e.node)) {
        return "Bad node number";
    }
    if (!marks && tally == nullptr) {
        return nullptr;
    }
    const std::string_view phone = field_text(5);
    const std::string_view flags(line + flags_begin, length - flags_begin);
    const bool unpublished = nodelist::is_unpublished_phone(phone);
    const bool address = !unpublished && phone.size() >= 11 && phone[0] == '0' &&
                         nodelist::phone_ipv4(phone, scratch_address());
    e.unpublished = unpublished || address || nodelist::is_placeholder_phone(phone);
    detail::flag_marks found;
    detail::read_flags(flags, readable - flags_begin, found, tally);
    e.internet = address || found.internet;
    e.cm = found.cm;
    e.binkp = found.binkp;
    return nullptr;
}

// Gives e (with its number in e.node) its address from the lines above it and moves the
// position on; false for a Point line that no node precedes.
bool place(position& at, entry& e) {
    const std::uint16_t number = e.node;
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
            return false;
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
    return true;
}

// The lines of one stretch of the text, read on a thread of its own.
struct stretch {
    std::size_t begin = 0, end = 0; // offsets; both at line starts (or the end)
    std::size_t readable_end = 0;   // the end of the bytes that may be read
    std::size_t room = 0;           // entries to make room for at first
    std::vector<entry> entries;
    std::vector<bad_line> bad; // line numbers counted from the stretch's first line
    std::size_t lines = 0;
    std::optional<detail::flag_tally> tally; // the flags of its entries, when counted
    bool marks = true;                       // how each entry is reached is worked out
};

bool is_blank_or_cr(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

void read_stretch(const char* base, stretch& s) {
    // Kept in locals while the loop runs, so that they stay in registers.
    std::vector<entry> entries;
    entries.reserve(s.room);
    std::size_t lines = 0;
    const std::size_t stop = s.end;
    std::size_t pos = s.begin;
    while (pos < stop) {
        const char* nl = static_cast<const char*>(std::memchr(base + pos, '\n', stop - pos));
        const std::size_t end = nl != nullptr ? static_cast<std::size_t>(nl - base) : stop;
        const std::size_t next = nl != nullptr ? end + 1 : stop;
        ++lines;
        std::size_t b = pos;
        while (b < end && (base[b] == ' ' || base[b] == '\t')) {
            ++b;
        }
        if (b < end && base[b] != ';') {
            std::size_t e = end;
            while (e > b && is_blank_or_cr(base[e - 1])) {
                --e;
            }
            if (b < e) {
                entry& en = entries.emplace_back();
                en.start = static_cast<std::uint32_t>(b);
                const char* reason = parse_fields(base + b, e - b, s.readable_end - b, en,
                                                  s.tally ? &*s.tally : nullptr, s.marks);
                if (reason != nullptr) {
                    entries.pop_back();
                    bad_line bl;
                    bl.line_number = static_cast<std::uint32_t>(lines);
                    bl.start = static_cast<std::uint32_t>(b);
                    bl.length = static_cast<std::uint32_t>(e - b);
                    bl.reason = reason;
                    s.bad.push_back(bl);
                }
            }
        }
        pos = next;
    }
    s.lines = lines;
    s.entries = std::move(entries);
}

using keyed_entry = std::pair<std::uint64_t, std::uint32_t>;

// The addresses of the entries as they are given their places, in file order. Lists are
// mostly in address order already: the entries that are not (a Region line after the
// nets of the region before, say) are put aside, to be sorted alone and merged back.
struct address_runs {
    std::vector<std::uint32_t>& run; // the entries in address order (the issue's order)
    std::vector<keyed_entry> aside;  // the others, with their addresses
    std::uint64_t highest = 0;       // the address of the last entry of run
    std::size_t repeats = 0;         // entries of run with the address of the one before

    explicit address_runs(std::vector<std::uint32_t>& order) : run(order) {}

    void add(std::uint64_t key, std::size_t index) {
        if (!run.empty() && key == highest) {
            ++repeats;
        }
        if (run.empty() || key >= highest) {
            run.push_back(static_cast<std::uint32_t>(index));
            highest = key;
        } else {
            aside.emplace_back(key, static_cast<std::uint32_t>(index));
        }
    }
};

// Sorts the entries by address, keeping file order among equal addresses (the index is
// part of what is sorted), and counts the addresses listed more than once.
void order_entries(issue& out, address_runs& runs) {
    std::vector<std::uint32_t>& order = out.order;
    std::vector<keyed_entry>& aside = runs.aside;
    if (aside.empty()) {
        out.duplicates = runs.repeats;
        return;
    }
    std::sort(aside.begin(), aside.end());
    // The two runs merged from their ends, the larger last, in the order's own memory.
    std::size_t a = order.size(), b = aside.size();
    const std::size_t n = a + b;
    order.resize(n);
    auto keyed = [&](std::uint32_t index) { return keyed_entry(out.entries[index].key(), index); };
    for (std::size_t w = n; b > 0;) {
        if (a > 0 && keyed(order[a - 1]) > aside[b - 1]) {
            order[--w] = order[--a];
        } else {
            order[--w] = aside[--b].second;
        }
    }
    out.duplicates = 0;
    for (std::size_t i = 1; i < n; ++i) {
        out.duplicates += out.entries[order[i]].key() == out.entries[order[i - 1]].key();
    }
}

bool read_plain(const std::string& path, std::string& text, std::string& error) {
    if (platform::read_whole_file(path, text) != platform::whole_file_read::done) {
        error = std::strerror(errno);
        return false;
    }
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

// Archives are known by their first bytes, and by their weekly name (NODELIST.A52):
// read_issue looks at the bytes it has read.
bool packed_magic(std::string_view head) {
    return archive_io::archive_kind_of(reinterpret_cast<const unsigned char*>(head.data()),
                                       head.size()) != archive_io::archive_kind::none;
}

} // namespace

const char* status_name(keyword k) {
    return nodelist::keyword_spelling(k);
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
    return bytes().substr(e.start + begin, end - begin);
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

namespace {

// Reads the entries of the issue's bytes.
void parse_bytes(issue& out, bool count_flags, reading how) {
    const bool full = how == reading::full;
    const std::string_view all = out.bytes();
    const char* const base = all.data();
    std::size_t size = all.size();
    if (size > 0xFFFFFFFFu) {
        size = 0xFFFFFFFFu; // offsets are 32 bits; the rest of a file of 4 GB is not read
    }
    size = platform::without_final_eof(base, size);
    // The header: the first line, when it is a ";A" comment.
    {
        const char* nl = static_cast<const char*>(std::memchr(base, '\n', size));
        std::size_t end = nl != nullptr ? static_cast<std::size_t>(nl - base) : size;
        std::size_t b = 0;
        while (b < end && (base[b] == ' ' || base[b] == '\t')) {
            ++b;
        }
        std::size_t e = end;
        while (e > b && is_blank_or_cr(base[e - 1])) {
            --e;
        }
        if (e - b >= 2 && base[b] == ';' && base[b + 1] == 'A') {
            std::size_t h = b + 2;
            while (h < e && base[h] == ' ') {
                ++h;
            }
            out.header.assign(base + h, e - h);
            out.has_header = true;
            out.date = header_date(out.header);
        }
    }
    // Large texts are cut into stretches at line starts and read on a few threads; the
    // addresses, which depend on the lines above, are given afterwards in file order.
    const std::size_t count =
        full ? platform::split_parts(size, stretch_bytes, most_stretches)
             : platform::split_parts(size, entries_only_stretch_bytes, entries_only_most_stretches);
    std::vector<stretch> parts(count);
    std::size_t at_byte = 0;
    for (std::size_t k = 0; k < count; ++k) {
        parts[k].begin = at_byte;
        std::size_t end = k + 1 == count ? size : size / count * (k + 1);
        if (end < at_byte) {
            end = at_byte;
        }
        if (k + 1 < count) {
            const char* nl = static_cast<const char*>(std::memchr(base + end, '\n', size - end));
            end = nl != nullptr ? static_cast<std::size_t>(nl - base) + 1 : size;
        }
        parts[k].end = end;
        parts[k].room = (end - parts[k].begin) / 64 + 16;
        parts[k].readable_end = all.size();
        if (count_flags) {
            parts[k].tally.emplace();
        }
        parts[k].marks = full;
        at_byte = end;
    }
    // The first stretch's entries stay where they are, in room made for all (an entry for
    // every 64 bytes), and the others are copied behind them: only the memory the entries
    // take is touched. Read for its entries only, for a program that writes them out at
    // once, a text of several stretches has that room made, its memory touched whole, on
    // a thread of its own while they are read, so that the copies find it ready.
    const bool room_ahead = count > 1 && !full;
    std::vector<entry> room;
    const std::size_t all_room = size / 64 + 16;
    if (!room_ahead) {
        parts[0].room = all_room;
    }
    platform::parallel_split(room_ahead ? count + 1 : count, [&](std::size_t k) {
        if (room_ahead && k == 1) { // the first thread started
            room.resize(all_room);
            room.clear();
        } else {
            read_stretch(base, parts[room_ahead && k > 0 ? k - 1 : k]);
        }
    });
    std::size_t total = 0;
    for (const stretch& s : parts) {
        total += s.entries.size();
    }
    if (!room_ahead) {
        room.swap(parts[0].entries);
    }
    out.entries.swap(room);
    if (out.entries.capacity() < total) {
        out.entries.reserve(total);
    }
    out.order.clear();
    if (full) {
        out.order.reserve(total);
    }
    address_runs runs(out.order);
    position at;
    std::size_t line_base = 0;
    // The line number of an entry that turns out unreadable here, found by counting line
    // feeds from the last one found.
    std::size_t cursor = 0, cursor_line = 1;
    bool all_placed = true; // the flags counted are those of the entries kept
    // Gives e its address; false (with the line noted as unreadable) when it has none.
    auto keep = [&](entry& e) {
        if (place(at, e)) {
            out.zone_list = out.zone_list || e.kind == keyword::zone;
            return true;
        }
        for (; cursor < e.start; ++cursor) {
            cursor_line += base[cursor] == '\n';
        }
        bad_line bl;
        bl.line_number = static_cast<std::uint32_t>(cursor_line);
        bl.start = e.start;
        bl.length = e.length;
        bl.reason = "Point without a node above it";
        out.bad.push_back(bl);
        all_placed = false;
        return false;
    };
    for (std::size_t k = 0; k < count; ++k) {
        stretch& s = parts[k];
        for (bad_line& bl : s.bad) {
            bl.line_number += static_cast<std::uint32_t>(line_base);
            out.bad.push_back(bl);
        }
        // Copied whole behind those before (unless they are there already), then placed.
        std::size_t kept = out.entries.size();
        if (k == 0 && !room_ahead) {
            kept = 0;
        } else {
            out.entries.insert(out.entries.end(), s.entries.begin(), s.entries.end());
        }
        for (std::size_t i = kept, n = out.entries.size(); i < n; ++i) {
            entry& e = out.entries[i];
            if (keep(e)) {
                if (full) {
                    runs.add(e.key(), kept);
                }
                out.entries[kept++] = e;
            }
        }
        out.entries.resize(kept);
        line_base += s.lines;
        std::vector<entry>().swap(s.entries); // its memory back before the next is copied
    }
    out.lines = line_base;
    if (count_flags && all_placed) {
        for (std::size_t k = 1; k < count; ++k) {
            parts[0].tally->absorb(*parts[k].tally);
        }
        out.flags = parts[0].tally->take();
        out.flags_counted = true;
    }
    std::stable_sort(out.bad.begin(), out.bad.end(), [](const bad_line& x, const bad_line& y) {
        return x.line_number < y.line_number;
    });
    if (full) {
        order_entries(out, runs);
    }
}

// Maps a regular file of some size in place of reading it: its bytes are neither copied
// nor written to fresh memory first. False when it cannot be mapped (read it then).
bool map_plain(const std::string& path, issue_bytes& out) {
    int fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    auto map = std::make_shared<platform::mapped_file>();
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= smallest_mapped &&
              static_cast<std::uint64_t>(st.st_size) < 0xFFFFFFFFu;
    ok = ok && map->map(fd, static_cast<std::size_t>(st.st_size));
    platform::sys_close(fd);
    if (ok) {
        out.mapping = std::move(map);
    }
    return ok;
}

} // namespace

void parse_issue(std::string name, std::string text, issue& out, reading how) {
    out = issue{};
    out.name = std::move(name);
    out.text = std::move(text);
    parse_bytes(out, false, how);
}

void parse_issue(std::string name, issue_bytes bytes, issue& out, bool count_flags, reading how) {
    out = issue{};
    out.name = std::move(name);
    out.text = std::move(bytes.text);
    out.mapping = std::move(bytes.mapping);
    parse_bytes(out, count_flags, how);
}

std::string_view issue::bytes() const {
    if (mapping) {
        return std::string_view(mapping->data(), mapping->size());
    }
    return text;
}

std::string_view issue_bytes::view() const {
    if (mapping) {
        return std::string_view(mapping->data(), mapping->size());
    }
    return text;
}

bool read_issue_bytes(const std::string& path, issue_bytes& out, std::string& error) {
    out = issue_bytes{};
    if (!archive_io::is_archive_name(path) && map_plain(path, out)) {
        if (!packed_magic(out.view().substr(0, 8))) {
            return true;
        }
        out.mapping.reset();
    }
    bool packed = archive_io::is_archive_name(path);
    if (!packed) {
        if (!read_plain(path, out.text, error)) {
            return false;
        }
        packed = packed_magic(std::string_view(out.text).substr(0, 8));
    }
    if (packed) {
        out.text.clear();
        if (!read_member(path, out.text, error)) {
            return false;
        }
    }
    return true;
}

bool read_issue(const std::string& path, issue& out, std::string& error, reading how) {
    issue_bytes bytes;
    if (!read_issue_bytes(path, bytes, error)) {
        return false;
    }
    parse_issue(platform::file_name_part(path), std::move(bytes), out, false, how);
    if (out.mapping && out.mapping->lost()) {
        error = std::strerror(EIO); // a page of it could not be read
        return false;
    }
    return true;
}

} // namespace report
