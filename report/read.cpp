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
#include <memory>
#include <new>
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
// An issue whose flags are counted on the way takes longer over each line: in more
// stretches it is read in about the time of one that is not.
constexpr std::size_t most_counting_stretches = 6;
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

// How much of the address the lines read so far tell, from the node up: a stretch of the
// text read on its own learns the parts of it one by one from its own lines, and its
// entries read before it learnt a part take that part from the lines above it afterwards.
enum known : std::uint8_t {
    known_nothing, // a Point line takes node, hub, net, region and zone from above
    known_node,    // from a node line on: the hub, net, region and zone are from above
    known_hub,     // from a Hub line on
    known_net,     // from a Host line on
    known_region,  // from a Region line on: only the zone is from above
    known_all,     // from a Zone line on, or from the start of the text
    known_levels
};

// Where the addresses stand while the lines are read.
struct position {
    std::uint16_t zone = 0, region = 0, net = 0, node = 0, hub = 0;
    bool have_node = false; // an entry that a Point line can belong to (when node is known)
    known learnt = known_all;

    void learn(known level) { learnt = level > learnt ? level : learnt; }
    // The position after the lines of a stretch that ended at here, when this is where
    // the stretch began: what it did not learn stays as here.
    position followed_by(const position& here) const {
        position at = here;
        if (here.learnt < known_all) {
            at.zone = zone;
        }
        if (here.learnt < known_region) {
            at.region = region;
        }
        if (here.learnt < known_net) {
            at.net = net;
        }
        if (here.learnt < known_hub) {
            at.hub = hub;
        }
        if (here.learnt < known_node) {
            at.node = node;
            at.have_node = have_node;
        }
        at.learnt = known_all;
        return at;
    }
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

// Gives e (with its number in e.node) its address from the lines above it, as far as the
// position knows them, and moves the position on; false for a Point line that no node
// precedes.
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
        at.learn(known_region);
        break;
    case keyword::host:
        at.net = number;
        at.node = at.hub = 0;
        at.have_node = true;
        at.learn(known_net);
        break;
    case keyword::hub:
        at.node = at.hub = number;
        at.have_node = true;
        at.learn(known_hub);
        break;
    case keyword::point:
        if (!at.have_node && at.learnt != known_nothing) {
            return false;
        }
        break;
    default:
        at.node = number;
        at.have_node = true;
        at.learn(known_node);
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

using keyed_entry = std::pair<std::uint64_t, std::uint32_t>;

// The lines of one stretch of the text, read on a thread of its own.
struct stretch {
    std::size_t begin = 0, end = 0; // offsets; both at line starts (or the end)
    std::size_t readable_end = 0;   // the end of the bytes that may be read
    entry* room = nullptr;          // where its entries are written
    std::size_t places = 0;         // of room: its lines that do not begin with ";"
    std::size_t count = 0;          // entries written into room
    std::vector<bad_line> bad;      // line numbers counted from the stretch's first line
    std::size_t lines = 0;
    std::optional<detail::flag_tally> tally; // the flags of its entries, when counted
    bool marks = true;                       // how each entry is reached is worked out
    bool zone_list = false;                  // a Zone line is among its entries
    bool unplaced = false; // a Point line without a node above it (its flags were read)
    // The position at its start (all that is known for the first stretch, nothing for the
    // others) and after its last line, and from which entry on each part was known.
    position start, finish;
    std::size_t learnt_from[known_levels] = {};
    // The entries once placed: where they end up in the issue, and their order.
    std::size_t first_index = 0;
    std::size_t run_length = 0; // of its run in address order, from the issue's order at
                                // first_index on
    std::vector<keyed_entry> aside;
    std::uint64_t highest = 0;
    std::size_t repeats = 0;
};

bool is_blank_or_cr(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The places a stretch needs: one for each of its lines that does not begin with ";" (an
// entry line never does), so that a list without empty lines has no place left over.
std::size_t places_for(const char* base, const stretch& s) {
    if (s.begin >= s.end) {
        return 0;
    }
    const char* p = base + s.begin;
    const char* const end = base + s.end;
    std::size_t n = *p != ';';
    while ((p = static_cast<const char*>(
                std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr &&
           ++p < end) {
        n += *p != ';';
    }
    return n;
}

void read_stretch(const char* base, stretch& s) {
    // Kept in locals while the loop runs, so that they stay in registers.
    entry* const room = s.room;
    std::size_t count = 0;
    std::size_t lines = 0;
    position at = s.start;
    int learnt = at.learnt;
    bool zone_list = false;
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
                entry& en = *new (room + count) entry{};
                en.start = static_cast<std::uint32_t>(b);
                const char* reason = parse_fields(base + b, e - b, s.readable_end - b, en,
                                                  s.tally ? &*s.tally : nullptr, s.marks);
                if (reason == nullptr && !place(at, en)) {
                    reason = "Point without a node above it";
                    s.unplaced = true;
                }
                if (reason == nullptr) {
                    zone_list = zone_list || en.kind == keyword::zone;
                    while (learnt < at.learnt) {
                        s.learnt_from[++learnt] = count;
                    }
                    ++count;
                } else {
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
    s.count = count;
    s.finish = at;
    s.zone_list = zone_list;
    while (learnt < known_all) {
        s.learnt_from[++learnt] = count;
    }
}

// The addresses of the entries as they are given their places, in file order. Lists are
// mostly in address order already: the entries that are not (a Region line after the
// nets of the region before, say) are put aside, to be sorted alone and merged back.
struct address_runs {
    std::uint32_t* run;                   // the entries in address order are written from here on
    std::size_t length = 0;               // of run
    std::vector<keyed_entry> aside;       // the others, with their addresses
    std::vector<std::size_t> sorted_from; // aside is sorted from each of these to the next
    std::uint64_t highest = 0;            // the address of the last entry of run
    std::size_t repeats = 0;              // entries of run with the address of the one before

    explicit address_runs(std::uint32_t* places) : run(places) {}

    void add(std::uint64_t key, std::size_t index) {
        if (length != 0 && key == highest) {
            ++repeats;
        }
        if (length == 0 || key >= highest) {
            run[length++] = static_cast<std::uint32_t>(index);
            highest = key;
        } else {
            aside.emplace_back(key, static_cast<std::uint32_t>(index));
        }
    }
};

// Gives the first entries of a stretch what its lines did not tell of their addresses,
// from where the stretch began (s.start, all known by now), and, with an order, puts its
// entries in address order as far as they come in it, into the places of order from its
// first entry's index on.
void finish_stretch(stretch& s, std::uint32_t* order) {
    const position& in = s.start;
    const std::size_t* from = s.learnt_from;
    for (std::size_t i = 0; i < from[known_all]; ++i) {
        entry& e = s.room[i];
        e.zone = in.zone;
        if (i < from[known_region]) {
            e.region = in.region;
        }
        if (i < from[known_net]) {
            e.net = in.net;
        }
        if (i < from[known_hub]) {
            e.hub = in.hub;
        }
        if (i < from[known_node]) {
            e.node = in.node;
        }
    }
    if (order == nullptr) {
        return;
    }
    address_runs runs(order + s.first_index);
    for (std::size_t i = 0; i < s.count; ++i) {
        runs.add(s.room[i].key(), s.first_index + i);
    }
    s.run_length = runs.length;
    std::sort(runs.aside.begin(), runs.aside.end());
    s.aside = std::move(runs.aside);
    s.highest = runs.highest;
    s.repeats = runs.repeats;
}

// Sorts the entries by address, keeping file order among equal addresses (the index is
// part of what is sorted), and counts the addresses listed more than once. The entries
// put aside are few: each finds its place in the run by a binary search, and the run
// moves up in blocks behind them; only the pairs of neighbours they make are looked at
// again for repeated addresses. (They never part two run entries of one address: a run
// entry after one put aside has a higher address than it.)
void order_entries(issue& out, address_runs& runs) {
    std::vector<std::uint32_t>& order = out.order;
    std::vector<keyed_entry>& aside = runs.aside;
    out.duplicates = runs.repeats;
    if (aside.empty()) {
        return;
    }
    // The sorted pieces of aside merged into one.
    std::vector<std::size_t>& from = runs.sorted_from;
    from.push_back(aside.size());
    from.erase(std::unique(from.begin(), from.end()), from.end());
    while (from.size() > 2) {
        std::vector<std::size_t> joined;
        for (std::size_t k = 0; k + 2 < from.size(); k += 2) {
            std::inplace_merge(aside.begin() + static_cast<std::ptrdiff_t>(from[k]),
                               aside.begin() + static_cast<std::ptrdiff_t>(from[k + 1]),
                               aside.begin() + static_cast<std::ptrdiff_t>(from[k + 2]));
            joined.push_back(from[k]);
        }
        if (from.size() % 2 == 0) {
            joined.push_back(from[from.size() - 2]);
        }
        joined.push_back(from.back());
        from = std::move(joined);
    }
    auto keyed = [&](std::uint32_t index) { return keyed_entry(out.entries[index].key(), index); };
    auto key_of = [&](std::uint32_t index) { return out.entries[index].key(); };
    std::size_t a = order.size(), b = aside.size();
    order.resize(a + b);
    std::uint32_t* const places = order.data();
    std::vector<std::size_t> at_place(b); // where each entry put aside ends up
    // From the last entry put aside to the first: the run entries above it move up past it.
    for (std::size_t w = a + b; b > 0;) {
        const keyed_entry& x = aside[b - 1];
        // The run entries above x: found by steps doubling down from the top of the run,
        // then a binary search between the last two steps.
        std::size_t high = a, step = 1, low = 0;
        while (step <= high) {
            const std::size_t probe = high - step;
            if (!(x < keyed(places[probe]))) {
                low = probe + 1;
                break;
            }
            high = probe;
            step *= 2;
        }
        const std::uint32_t* at = std::upper_bound(
            places + low, places + high, x,
            [&](const keyed_entry& v, std::uint32_t index) { return v < keyed(index); });
        const std::size_t above = a - static_cast<std::size_t>(at - places);
        w -= above;
        std::memmove(places + w, at, above * sizeof *at);
        a -= above;
        places[--w] = x.second;
        at_place[--b] = w;
    }
    // Repeats among the neighbours of the entries put aside.
    std::size_t repeats = runs.repeats;
    const std::size_t n = order.size();
    for (std::size_t k = 0; k < at_place.size();) {
        // A block of entries put aside, from place i to j.
        const std::size_t i = at_place[k];
        std::size_t j = i + 1;
        for (++k; k < at_place.size() && at_place[k] == j; ++k) {
            repeats += key_of(places[j - 1]) == key_of(places[j]);
            ++j;
        }
        if (i > 0) {
            repeats += key_of(places[i - 1]) == key_of(places[i]);
        }
        if (j < n) {
            repeats += key_of(places[j - 1]) == key_of(places[j]);
        }
    }
    out.duplicates = repeats;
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

entry* entry_list::make_room(std::size_t most) {
    block_.reset();
    size_ = 0;
    if (most > 0) {
        block_.reset(static_cast<entry*>(::operator new(most * sizeof(entry))));
    }
    return block_.get();
}

entry_list& entry_list::operator=(const entry_list& other) {
    if (this != &other) {
        entry* room = make_room(other.size_);
        std::uninitialized_copy(other.begin(), other.end(), room);
        size_ = other.size_;
    }
    return *this;
}

void entry_list::release::operator()(entry* p) const {
    ::operator delete(p);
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
    // Large texts are cut into stretches at line starts and read on a few threads. The
    // addresses depend on the lines above: each stretch gives its entries what its own
    // lines tell, and its first entries the rest once the stretch before it is known.
    const std::size_t count =
        full ? platform::split_parts(size, stretch_bytes,
                                     count_flags ? most_counting_stretches : most_stretches)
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
        parts[k].readable_end = all.size();
        if (count_flags) {
            parts[k].tally.emplace();
        }
        parts[k].marks = full;
        at_byte = end;
    }
    // The entries of all stretches are written into one block, each stretch's from a place
    // of its own on; kept, they are moved down to follow those before them.
    platform::parallel_split(count,
                             [&](std::size_t k) { parts[k].places = places_for(base, parts[k]); });
    std::size_t places = 0;
    for (const stretch& s : parts) {
        places += s.places;
    }
    entry* const room = out.entries.make_room(places);
    for (std::size_t k = 0, at_place = 0; k < count; at_place += parts[k].places, ++k) {
        parts[k].room = room + at_place;
    }
    for (std::size_t k = 1; k < count; ++k) {
        parts[k].start.learnt = known_nothing;
    }
    platform::parallel_split(count, [&](std::size_t k) { read_stretch(base, parts[k]); });
    // Each stretch begins where the one before it ended. Its entries are moved down to
    // follow those before them when places were left over (empty lines, lines that could
    // not be read).
    position at; // at the start of the text
    std::size_t line_base = 0, kept = 0;
    bool all_placed = true; // the flags counted are those of the entries kept
    for (std::size_t k = 0; k < count; ++k) {
        stretch& s = parts[k];
        for (bad_line& bl : s.bad) {
            bl.line_number += static_cast<std::uint32_t>(line_base);
            out.bad.push_back(bl);
        }
        all_placed = all_placed && !s.unplaced;
        // Point lines before the first node of the stretch, when no node precedes it.
        const std::size_t lost = at.have_node ? 0 : s.learnt_from[known_node];
        std::size_t cursor = s.begin, cursor_line = line_base + 1;
        for (std::size_t i = 0; i < lost; ++i) {
            const entry& e = s.room[i];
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
        }
        s.room += lost;
        s.count -= lost;
        for (std::size_t& from : s.learnt_from) {
            from -= std::min(from, lost);
        }
        s.start = at;
        at = at.followed_by(s.finish);
        if (s.room != room + kept && s.count > 0) {
            std::memmove(static_cast<void*>(room + kept), s.room, s.count * sizeof(entry));
        }
        s.room = room + kept;
        s.first_index = kept;
        kept += s.count;
        line_base += s.lines;
        out.zone_list = out.zone_list || s.zone_list;
    }
    out.order.clear();
    if (full) {
        out.order.assign(kept, 0);
    }
    std::uint32_t* const order = full ? out.order.data() : nullptr;
    platform::parallel_split(count, [&](std::size_t k) { finish_stretch(parts[k], order); });
    // The runs in address order of the stretches joined into one: moved down to follow
    // the one before when that was shorter than its stretch, or added entry by entry when
    // it does not begin at or above the address where that ended.
    address_runs runs(order);
    if (full) {
        for (const stretch& s : parts) {
            const std::uint32_t* const run = order + s.first_index;
            if (s.run_length == 0) {
                // A stretch without entries.
            } else if (runs.length == 0 || room[run[0]].key() >= runs.highest) {
                runs.repeats += s.repeats;
                if (runs.length != 0 && room[run[0]].key() == runs.highest) {
                    ++runs.repeats;
                }
                if (runs.length != s.first_index) {
                    std::memmove(order + runs.length, run, s.run_length * sizeof *run);
                }
                runs.length += s.run_length;
                runs.highest = s.highest;
            } else {
                const std::size_t from = runs.aside.size();
                for (std::size_t j = 0; j < s.run_length; ++j) {
                    const std::uint32_t index = run[j]; // read before its place may be written
                    runs.add(room[index].key(), index);
                }
                std::sort(runs.aside.begin() + static_cast<std::ptrdiff_t>(from), runs.aside.end());
                runs.sorted_from.push_back(from);
            }
            runs.sorted_from.push_back(runs.aside.size());
            runs.aside.insert(runs.aside.end(), s.aside.begin(), s.aside.end());
        }
        out.order.resize(runs.length);
    }
    out.entries.hold(kept);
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
    ok = ok && map->map(fd, static_cast<std::size_t>(st.st_size), nullptr, nullptr,
                        platform::mapped_file::pages::on_touch);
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
