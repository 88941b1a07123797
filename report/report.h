// The change report of a nodelist issue: what changed since the previous issue, and how
// the list has grown or shrunk over a run of issues.
//
// read_issue() brings one issue (a plain file, or the single member of an archive) into
// memory as entries with their full addresses; compare() pairs the entries of two issues
// by address; summarize() and the history add up the issues of many weeks; render_text()
// and render_html() turn all of it into a report of 79 columns of ASCII or into one
// self-contained HTML page with inline SVG charts.
//
// Nothing here is fatal: a line that cannot be read is counted and quoted, and only a
// file that cannot be read at all makes read_issue() fail.
#pragma once

#include "nodelist/charset.h"
#include "nodelist/entry_fields.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class mapped_file;
}

namespace report {

// The keyword of an entry line, in level order; plain is the empty keyword (a node).
using nodelist::keyword;
using nodelist::keyword_count;
// The name used in reports: "Zone", "Region", "Host", "Hub", "Node" (plain), "Pvt",
// "Hold", "Down", "Point".
const char* status_name(keyword k);

// The fields of an entry line, in the order of the line.
using nodelist::field;
using nodelist::field_count;

// How a node can be reached, from its phone field and its flags.
enum class reach : std::uint8_t {
    internet_only, // phone "-Unpublished-" and an Internet flag
    dial_up,       // a phone number and no Internet flag
    both,          // a phone number and an Internet flag
    none,          // "-Unpublished-" and no Internet flag (private, held, down)
};
constexpr int reach_count = 4;
const char* reach_name(reach r); // "Internet only", "dial-up", "both", "neither"

// One entry line with its full address. The texts of its fields stay in the issue's
// bytes(); issue::get() returns them.
struct entry {
    std::uint16_t zone = 0;   // 0 before the first Zone line
    std::uint16_t region = 0; // 0 before the first Region line of the zone
    std::uint16_t net = 0;    // 0 before the first Region or Host line
    std::uint16_t node = 0;
    std::uint16_t point = 0;
    std::uint16_t hub = 0; // the Hub the node is listed under; 0 when none
    keyword kind = keyword::plain;
    bool internet = false;    // an Internet flag (IBN, INA, ITN ...) is among the flags, or the
                              // phone field is an IPv4 address ("000-a-b-c-d")
    bool unpublished = false; // no dial-up line: the phone field is "-Unpublished-", a
                              // placeholder of zeros and dashes or an IPv4 address
    bool cm = false;          // the CM flag (open around the clock)
    bool binkp = false;       // the IBN flag (reached by binkp)
    std::uint32_t start = 0;  // offset of the line in the issue's bytes()
    // Ends of fields keyword to speed, relative to start; the flags run from after the
    // speed field's comma to length (empty when the line has no flags).
    std::uint16_t ends[field_count - 1] = {};
    std::uint16_t length = 0; // the line's length without its line end

    // The address as one number in list order: zone, net, node, point.
    std::uint64_t key() const {
        return (std::uint64_t{zone} << 48) | (std::uint64_t{net} << 32) |
               (std::uint64_t{node} << 16) | point;
    }
    bool is_point() const { return kind == keyword::point; }
    reach reachable() const {
        return unpublished ? (internet ? reach::internet_only : reach::none)
                           : (internet ? reach::both : reach::dial_up);
    }
};

// The entries of an issue in one block of memory, which the threads that read the
// stretches of a text fill side by side, each from its own place.
class entry_list {
  public:
    entry_list() = default;
    entry_list(const entry_list& other) { *this = other; }
    entry_list& operator=(const entry_list& other);
    entry_list(entry_list&& other) noexcept = default;
    entry_list& operator=(entry_list&& other) noexcept = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    entry& operator[](std::size_t i) { return block_[i]; }
    const entry& operator[](std::size_t i) const { return block_[i]; }
    const entry& front() const { return block_[0]; }
    const entry& back() const { return block_[size_ - 1]; }
    entry* begin() { return block_.get(); }
    entry* end() { return block_.get() + size_; }
    const entry* begin() const { return block_.get(); }
    const entry* end() const { return block_.get() + size_; }

    // Drops the entries and makes room for up to most: the reader writes entries into
    // the room and then says how many of its first places hold them (hold()). The room
    // is not written to here, so that its pages are first touched by the threads that
    // fill them.
    entry* make_room(std::size_t most);
    void hold(std::size_t count) { size_ = count; }

  private:
    struct release {
        void operator()(entry* p) const;
    };
    std::unique_ptr<entry[], release> block_;
    std::size_t size_ = 0;
};

// A line that is neither a comment nor an entry that could be read.
struct bad_line {
    std::uint32_t line_number = 0; // 1 = the first line of the file
    std::uint32_t start = 0;       // offset in the issue's bytes()
    std::uint32_t length = 0;      // without the line end
    const char* reason = "";       // e.g. "Line incomplete", "Bad node number"
};

// One flag (its name before any ":", in capitals) and how many entries carry it.
struct flag_count {
    std::string name;
    std::size_t entries = 0;
};

// The date of an issue, from its header line (";A ... Friday, January 2, 2026 -- Day
// number 002 : 12345").
struct issue_date {
    bool dated = false;                        // a calendar date was found
    long day = 0;                              // days since 1 January 1970, when dated
    int year = 0, month = 0, day_of_month = 0; // when dated; month 1 to 12
    int day_number = 0; // the header's day number (1 to 366); 0 when it has none
};
// The date of a header line (without its ";A "); not dated when it names no date.
issue_date header_date(std::string_view header);
// "2026-01-02"; empty when not dated.
std::string date_text(const issue_date& d);

// One issue of a nodelist, read into memory.
struct issue {
    std::string name;           // how reports name it: the file name as given
    std::string text;           // the bytes when read into memory (an archive's member decoded, or
                                // the text given to parse_issue); empty when the file is mapped
    std::string header;         // the first line when it is a comment (";A ..."), without ";A "
    bool has_header = false;    // the first line is a ";A" line
    issue_date date;            // from the header
    entry_list entries;         // in the order of the file
    std::vector<bad_line> bad;  // lines that could not be read, in the order of the file
    std::size_t lines = 0;      // lines of the file, comments included
    std::size_t duplicates = 0; // entries whose address an earlier entry has already
    std::vector<std::uint32_t> order; // indexes of the entries in address order (stable;
                                      // empty when read entries only)
    bool zone_list = false;           // holds a Zone line: reports group it by region
    // The flags of the entries by name, when they were counted while the lines were read
    // (parse_issue with flags); count_flags() gives them either way.
    bool flags_counted = false;
    std::vector<flag_count> flags;

    // A plain file mapped into memory in place of text (large files only; at most a few
    // are mapped at a time, the others read). bytes() gives the bytes either way.
    std::shared_ptr<const platform::mapped_file> mapping;
    std::string_view bytes() const;
    // A nodelist has a header line or at least one entry.
    bool is_nodelist() const { return has_header || !entries.empty(); }

    // The text of a field of e (without its comma); empty when the line lacks it.
    std::string_view get(const entry& e, field f) const;
    std::string_view line(const entry& e) const { return bytes().substr(e.start, e.length); }
    std::string_view line(const bad_line& b) const { return bytes().substr(b.start, b.length); }
};

// "2:2401/3", "2:2401/3.1"; "2401/3" while no zone is known.
std::string address_text(const entry& e);

// What reading an issue works out besides its entries with their addresses and fields:
// all of it, or nothing more, for a reader that only writes the entries out (no entry is
// then marked internet, unpublished, cm or binkp, and the address order is not made:
// order is empty and duplicates 0).
enum class reading : std::uint8_t { full, entries_only };

// Reads the issue at path: a plain nodelist, or a ZIP, 7z, gzip or ARC archive that holds
// it as its only member. Lines may end in CR LF or LF, a final 0x1A is ignored, comment
// lines (";") and empty lines are skipped. name becomes the file name of path, without
// its directories. False when the file cannot be read, with the reason (the system's
// message, or what is wrong with the archive) in error; a line that cannot be read never
// makes it fail.
bool read_issue(const std::string& path, issue& out, std::string& error,
                reading how = reading::full);
// The bytes of an issue as read_issue_bytes() has them: in memory, or a large plain file
// mapped in place of reading it.
struct issue_bytes {
    std::string text;
    std::shared_ptr<const platform::mapped_file> mapping;
    std::string_view view() const;
};
// The bytes of the issue at path (an archive's member decoded): read_issue without the
// parsing, so that the file calls stay on one thread and the parsing can go to others.
bool read_issue_bytes(const std::string& path, issue_bytes& out, std::string& error);
// Parses bytes read so. With a mapping, lost() of the mapping tells afterwards whether a
// page of the file could not be read. With count_flags, the flags of the entries are
// counted on the way (issue::flags), in the same reading of each line.
void parse_issue(std::string name, issue_bytes bytes, issue& out, bool count_flags = false,
                 reading how = reading::full);
// The same for a text already in memory.
void parse_issue(std::string name, std::string text, issue& out, reading how = reading::full);

// What a list of entries holds.
struct counts {
    std::size_t nodes = 0; // entries other than points
    std::size_t points = 0;
    std::size_t by_keyword[keyword_count] = {}; // entries by keyword, points included
    std::size_t by_reach[reach_count] = {};     // nodes (not points) by how they are reached
    std::size_t internet = 0;                   // nodes with an Internet flag or address
    std::size_t cm = 0;                         // nodes with CM
    std::size_t binkp = 0;                      // nodes with IBN

    void add(const entry& e);
    std::size_t internet_only() const { return by_reach[static_cast<int>(reach::internet_only)]; }
};

// One group of a list (a zone, a region, a net or a hub) in two issues.
struct group_change {
    std::uint16_t zone = 0;
    std::uint16_t number = 0; // region, net or, for hubs, the hub's node number
    std::uint16_t net = 0;    // for hubs: their net
    counts before;            // in the old issue
    counts after;             // in the new issue
    std::size_t added = 0, removed = 0, changed = 0;
    std::size_t moved_in = 0, moved_out = 0; // moves whose new (old) address is here
};

// Which fields of a paired entry differ: bit (1 << field) for each field.
using field_set = std::uint16_t;
constexpr field_set field_bit(field f) {
    return static_cast<field_set>(1u << static_cast<unsigned>(f));
}

// An address listed in both issues whose entry differs.
struct change {
    std::uint32_t before = 0; // index into the old issue's entries
    std::uint32_t after = 0;  // index into the new issue's entries
    field_set fields = 0;
};

// An entry that left one address for another: the only removed entry and the only added
// entry with its system name and sysop.
struct move {
    std::uint32_t before = 0; // index into the old issue's entries
    std::uint32_t after = 0;  // index into the new issue's entries
};

// Two issues compared by address. Every entry of either issue is counted exactly once:
// old entries = removed + moved + changed + unchanged, new entries = added + moved +
// changed + unchanged.
// An address listed twice in one issue pairs its first listing with the first in the
// other issue, its second with the second, and so on.
struct comparison {
    std::vector<std::uint32_t> added;   // indexes into the new issue's entries, address order
    std::vector<std::uint32_t> removed; // indexes into the old issue's entries, address order
    std::vector<change> changed;        // address order
    std::vector<move> moved;            // by new address
    std::size_t unchanged = 0;
    counts before, after;                                 // the whole lists
    std::vector<group_change> zones, regions, nets, hubs; // in address order
};

comparison compare(const issue& before, const issue& after);

// The flags of a changed entry that one side has and the other lacks (compared without
// regard to letter case; the texts as listed).
void flag_changes(std::string_view before, std::string_view after,
                  std::vector<std::string_view>& added, std::vector<std::string_view>& removed);

// What a list is broken down by: zones for a world list, regions for a zone list, nets
// for a zone of one region or a region's list, hubs for a net's own list.
enum class breakdown : std::uint8_t { zone, region, net, hub };
// "zone", "region", "net", "hub".
const char* breakdown_name(breakdown b);
// The one rule: zones when more than one zone lists entries, else regions when more than
// one region does (the part of a zone before its first Region line is no region), else
// nets when more than one net does, else hubs.
breakdown breakdown_by(bool many_zones, bool many_regions, bool many_nets);
// The breakdown of the new issue of a comparison.
breakdown breakdown_of(const comparison& diff);
// The groups of a comparison at a level: zones, regions, nets or hubs.
const std::vector<group_change>& groups_of(const comparison& diff, breakdown level);

// One issue in the history: its date, its totals, its groups and what changed since the
// issue before it.
struct group_total {
    std::uint16_t zone = 0;
    std::uint16_t number = 0; // region, net or, for hubs, the hub's node number
    std::uint16_t net = 0;    // for hubs: their net
    counts totals;
};
struct history_point {
    std::string name;   // the issue's name
    std::string header; // its header line
    issue_date date;
    counts totals;
    breakdown level = breakdown::net; // what the issue is broken down by (breakdown_by)
    std::vector<group_total> groups;  // the groups of that level, in address order
    std::size_t bad_lines = 0;
    std::vector<flag_count> flags; // by name
    // Against the issue before it in the history (not when it is the first).
    bool compared = false;
    std::size_t added = 0, removed = 0, changed = 0, moved = 0;
};
history_point summarize(const issue& list);
// The same for the new issue of a comparison, from its counts, with its churn; its
// flags from those of the old issue.
history_point summarize(const issue& list, const comparison& diff, const issue& before,
                        const std::vector<flag_count>& before_flags);
// The flags of the entries of list by name, each entry counted once for each name it
// carries.
std::vector<flag_count> count_flags(const issue& list);
// The same for the new issue of a comparison, from the flags of the old one: only the
// entries that differ are read.
std::vector<flag_count> flags_after(const std::vector<flag_count>& before_flags,
                                    const issue& before, const issue& after,
                                    const comparison& diff);
// The churn of list against the issue before it.
void add_churn(history_point& point, const comparison& diff);

// A run of issues in the order of their dates.
struct history {
    std::vector<history_point> points;
};
// The flags of the newest issue with their change since the issue before it and, for a
// history, the issue in which each first appeared (its index in points).
struct flag_row {
    std::string name;
    std::size_t now = 0, before = 0;
    std::size_t first_seen = 0;
};
std::vector<flag_row> flag_table(const history& past);

// The position of an issue on the history's time axis, in days: its date; an issue
// without one sits a day after the issue before it.
std::vector<double> time_axis(const history& past);

// Issues read from files, put in the order of their header dates, with the churn of
// every issue against the one before it, and the last two compared in full.
struct series {
    history past;        // every issue read, oldest first
    issue before, after; // the last two
    comparison diff;     // of before and after
};
// What read_series tells on the way: issues put in date order, issues of the same date,
// files left out.
using series_note = std::function<void(const std::string&)>;
// Reads the issues at paths. Their header dates order them: issues of the same date keep
// the order given, and an issue without a date stays behind the one given before it.
// With a pair (all_needed), a file that is not a nodelist (no header line, no entry)
// ends the reading; otherwise it is left out, noted, while two issues remain. False,
// with the reason in error, when a file cannot be read or too few issues remain.
// File calls are made on the calling thread only; the parsing and the comparisons run
// on a few threads.
bool read_series(const std::vector<std::string>& paths, bool all_needed, series& out,
                 std::string& error, const series_note& note);

// A segment is stale when its current file has not changed for this many weeks before
// the issue, or more; both outputs name the span.
inline constexpr int stale_weeks = 8;

// A segment whose file has not changed for a long time, to be shown in the report.
struct stale_segment {
    std::string name;        // e.g. "NET2401"
    std::string last_update; // e.g. "2026-10-02"
};

struct render_options {
    std::string title;                 // heading; empty: "Nodelist report"
    nodelist::charset_decoder charset; // of lines that are not UTF-8 (default CP437)
    const history* past = nullptr;     // the issues up to the new one
    bool show_history = true;          // chart the issues of past (a history, not a pair)
    std::vector<stale_segment> stale;  // listed in both outputs when not empty
    std::size_t list_limit = 0;        // at most this many added/removed/changed (0: all)
};

// The report as plain ASCII text of at most 79 columns, lines ending in "\n": sections
// "Summary", "Added", "Removed", "Changed" and "By net" ("By region" for a zone list).
std::string render_text(const issue& before, const issue& after, const comparison& diff,
                        const render_options& options = {});
// The report as one self-contained HTML page: no scripts, nothing loaded from elsewhere.
std::string render_html(const issue& before, const issue& after, const comparison& diff,
                        const render_options& options = {});
// The comparison and the history as one JSON document.
std::string render_json(const series& s, const render_options& options);
// The tables of the report as CSV files: their names and contents. The names are those of
// csv_file_names().
std::vector<std::pair<std::string, std::string>> render_csv(const series& s,
                                                            const render_options& options);
std::vector<std::string> csv_file_names();

} // namespace report
