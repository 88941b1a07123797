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

#include "nodelist/entry_fields.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
    bool internet = false;    // an Internet flag (IBN, INA, ITN ...) is among the flags
    bool unpublished = false; // the phone field is "-Unpublished-"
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

// A line that is neither a comment nor an entry that could be read.
struct bad_line {
    std::uint32_t line_number = 0; // 1 = the first line of the file
    std::uint32_t start = 0;       // offset in the issue's bytes()
    std::uint32_t length = 0;      // without the line end
    const char* reason = "";       // e.g. "Line incomplete", "Bad node number"
};

// One issue of a nodelist, read into memory.
struct issue {
    std::string name;           // how reports name it: the file name as given
    std::string text;           // the bytes when read into memory (an archive's member decoded, or
                                // the text given to parse_issue); empty when the file is mapped
    std::string header;         // the first line when it is a comment (";A ..."), without ";A "
    std::vector<entry> entries; // in the order of the file
    std::vector<bad_line> bad;  // lines that could not be read, in the order of the file
    std::size_t lines = 0;      // lines of the file, comments included
    std::size_t duplicates = 0; // entries whose address an earlier entry has already
    std::vector<std::uint32_t> order; // indexes of the entries in address order (stable)
    bool zone_list = false;           // holds a Zone line: reports group it by region

    // A plain file mapped into memory in place of text (large files only; at most a few
    // are mapped at a time, the others read). bytes() gives the bytes of the issue either
    // way.
    std::shared_ptr<const platform::mapped_file> mapping;
    std::string_view bytes() const;

    // The text of a field of e (without its comma); empty when the line lacks it.
    std::string_view get(const entry& e, field f) const;
    std::string_view line(const entry& e) const { return bytes().substr(e.start, e.length); }
    std::string_view line(const bad_line& b) const { return bytes().substr(b.start, b.length); }
};

// "2:2401/3", "2:2401/3.1"; "2401/3" while no zone is known.
std::string address_text(const entry& e);

// Reads the issue at path: a plain nodelist, or a ZIP, 7z, gzip or ARC archive that holds
// it as its only member. Lines may end in CR LF or LF, a final 0x1A is ignored, comment
// lines (";") and empty lines are skipped. name becomes the path as given. False when the
// file cannot be read, with the reason (the system's message, or what is wrong with the
// archive) in error; a line that cannot be read never makes it fail.
bool read_issue(const std::string& path, issue& out, std::string& error);
// The same for a text already in memory.
void parse_issue(std::string name, std::string text, issue& out);

// What a list of entries holds.
struct counts {
    std::size_t nodes = 0; // entries other than points
    std::size_t points = 0;
    std::size_t by_keyword[keyword_count] = {}; // entries by keyword, points included
    std::size_t by_reach[reach_count] = {};     // nodes (not points) by how they are reached
    std::size_t internet = 0;                   // nodes with an Internet flag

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

// Two issues compared by address. Every entry of either issue is counted exactly once:
// old entries = removed + changed + unchanged, new entries = added + changed + unchanged.
// An address listed twice in one issue pairs its first listing with the first in the
// other issue, its second with the second, and so on.
struct comparison {
    std::vector<std::uint32_t> added;   // indexes into the new issue's entries, address order
    std::vector<std::uint32_t> removed; // indexes into the old issue's entries, address order
    std::vector<change> changed;        // address order
    std::size_t unchanged = 0;
    counts before, after;                                 // the whole lists
    std::vector<group_change> zones, regions, nets, hubs; // in address order
};

comparison compare(const issue& before, const issue& after);

// The flags of a changed entry that one side has and the other lacks (compared without
// regard to letter case; the texts as listed).
void flag_changes(std::string_view before, std::string_view after,
                  std::vector<std::string_view>& added, std::vector<std::string_view>& removed);

// One issue in the history: its totals and its groups (regions for a zone list, else
// nets).
struct group_total {
    std::uint16_t zone = 0;
    std::uint16_t number = 0;
    counts totals;
};
struct history_point {
    std::string name;   // the issue's name
    std::string header; // its header line
    counts totals;
    std::vector<group_total> groups; // address order
    bool by_region = false;
    std::size_t bad_lines = 0;
};
history_point summarize(const issue& list);

// A run of issues, oldest first.
struct history {
    std::vector<history_point> points;
};
// Reads the issues at paths one after another, keeping only their summaries; false at the
// first that cannot be read, with its path and the reason in error.
bool read_history(const std::vector<std::string>& paths, history& out, std::string& error);

// A segment is stale when its current file has not changed for this many weeks before
// the issue, or more; both outputs name the span.
inline constexpr int stale_weeks = 8;

// A segment whose file has not changed for a long time, to be shown in the report.
struct stale_segment {
    std::string name;        // e.g. "NET2401"
    std::string last_update; // e.g. "2026-10-02"
};

struct render_options {
    std::string title;                // heading; empty: "Nodelist report"
    const history* past = nullptr;    // the issues up to the new one, for the charts
    std::vector<stale_segment> stale; // listed in both outputs when not empty
    std::size_t list_limit = 0;       // at most this many added/removed/changed (0: all)
};

// The report as plain ASCII text of at most 79 columns, lines ending in "\n": sections
// "Summary", "Added", "Removed", "Changed" and "By net" ("By region" for a zone list).
std::string render_text(const issue& before, const issue& after, const comparison& diff,
                        const render_options& options = {});
// The report as one self-contained HTML page: no scripts, nothing loaded from elsewhere.
std::string render_html(const issue& before, const issue& after, const comparison& diff,
                        const render_options& options = {});

} // namespace report
