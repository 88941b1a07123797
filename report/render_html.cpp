// The report as one HTML page that needs nothing else: its style sheet and its charts
// (inline SVG) are in the page, it has no scripts and loads nothing from elsewhere.
// Every chart has its numbers in a table beside it. All of it is written through
// html::writer, which escapes every text.
#include "platform/version.h"
#include "report/html_charts.h"
#include "report/html_writer.h"
#include "report/render_support.h"

#include <algorithm>
#include <map>

namespace report {

namespace {

using namespace detail;
using html::writer;

// One colour for one meaning on the whole page: nodes, Internet only (also in the reach
// bars), both, dial-up, neither, added, removed, changed and moved.
constexpr char style_sheet[] = R"css(
:root { color-scheme: light dark; --ink: #1d2433; --muted: #5b6478; --line: #d8dce5;
  --paper: #ffffff; --band: #f4f6fa; --nodes: #1f4e8c; --inet: #0f8b8d; --both: #7a5cc7;
  --dial: #d98a1c; --none: #9aa0ab; --add: #2e7d32; --del: #c62828; --chg: #c8a400;
  --move: #c2185b; }
@media (prefers-color-scheme: dark) {
  :root { --ink: #e4e8f0; --muted: #a3acbd; --line: #3a4150; --paper: #1b1f27;
    --band: #12151b; --nodes: #7fb0ff; --inet: #3cc9c6; --both: #b39cf5; --dial: #f0a640;
    --none: #7b818c; --add: #5cc160; --del: #f06262; --chg: #e6c840; --move: #f06ba3; }
}
* { box-sizing: border-box; }
body { margin: 0; color: var(--ink); background: var(--band);
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial,
  sans-serif; }
header, main, footer { max-width: 1240px; margin: 0 auto; padding: 0 16px; }
header { padding-top: 24px; }
h1 { font-size: 1.6em; margin: 0 0 4px; overflow-wrap: anywhere; }
h2 { font-size: 1.2em; margin: 0 0 12px; }
h3 { font-size: 1em; margin: 18px 0 8px; }
.sub { color: var(--muted); margin: 0; overflow-wrap: anywhere; }
nav ol { margin: 10px 0 0; padding: 0; list-style: none; display: flex; flex-wrap: wrap;
  gap: 4px 16px; }
nav a { color: var(--ink); }
section { background: var(--paper); border: 1px solid var(--line); border-radius: 8px;
  padding: 16px 20px; margin: 16px 0; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(140px, 1fr));
  gap: 12px; margin-bottom: 16px; }
.card { border: 1px solid var(--line); border-radius: 6px; padding: 10px 12px; }
.card .num { display: block; font-size: 1.6em; font-weight: 600;
  font-variant-numeric: tabular-nums; }
.card .lbl { display: block; color: var(--muted); font-size: 0.9em; }
.card .delta { font-size: 0.85em; color: var(--muted); font-variant-numeric: tabular-nums; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; font-size: 0.92em; }
th, td { padding: 4px 8px; border-bottom: 1px solid var(--line); text-align: left;
  vertical-align: top; }
th { background: var(--band); font-weight: 600; }
tbody th { background: none; font-weight: 500; }
table.compact { width: auto; min-width: min(100%, 560px); }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td.addr, td.phone, td.name { white-space: nowrap; }
td.addr { font-family: ui-monospace, "DejaVu Sans Mono", monospace; }
td.flags { min-width: 9em; }
td.flags span { white-space: nowrap; }
td.text { overflow-wrap: anywhere; }
caption { text-align: left; color: var(--muted); padding: 6px 0; caption-side: bottom;
  font-size: 0.9em; }
figure { margin: 0 0 12px; }
svg.chart { width: 100%; height: auto; display: block; max-width: 900px; }
svg text { font: 13px system-ui, -apple-system, "Segoe UI", Roboto, Arial, sans-serif;
  fill: var(--muted); }
svg text.title { fill: var(--ink); }
svg .narrow { display: none; }
svg .axis { stroke: var(--line); stroke-width: 1; }
.nodes { fill: none; stroke: var(--nodes); stroke-width: 2.5; }
.inetonly { fill: none; stroke: var(--inet); stroke-width: 2; stroke-dasharray: 6 4; }
svg .dot { fill: var(--nodes); }
.seg-inet { fill: var(--inet); } .seg-both { fill: var(--both); }
.seg-dial { fill: var(--dial); } .seg-none { fill: var(--none); }
.seg-add { fill: var(--add); } .seg-del { fill: var(--del); }
.seg-chg { fill: var(--chg); } .seg-move { fill: var(--move); }
.legend { display: flex; flex-wrap: wrap; gap: 6px 18px; margin: 6px 0 10px; padding: 0;
  list-style: none; color: var(--muted); font-size: 0.9em; }
.legend svg { width: 14px; height: 14px; margin-right: 6px; vertical-align: -2px; }
.none { color: var(--muted); }
footer { color: var(--muted); font-size: 0.85em; padding-bottom: 24px; }
@media (max-width: 600px) {
  body { font-size: 14px; }
  header, main, footer { padding: 0 8px; }
  header { padding-top: 14px; }
  section { padding: 12px 10px; border-radius: 6px; }
  .cards { grid-template-columns: repeat(2, 1fr); gap: 8px; }
  .card .num { font-size: 1.3em; }
  th, td { padding: 3px 5px; }
  svg text { font-size: 24px; }
  svg .wide { display: none; }
  svg .narrow { display: inline; }
}
@media print {
  body { background: #fff; font-size: 10pt; }
  header, main, footer { max-width: none; padding: 0; }
  section { border: none; padding: 0; margin: 0 0 14pt; }
  .scroll { overflow: visible; }
  svg.chart { max-height: 9cm; }
  figure, .cards, tr { break-inside: avoid; }
  h2 { break-after: avoid; }
  th { background: #eee; }
}
)css";

// The signed change from x to y. The casts come first because the counts are unsigned: 120 and
// then 100 must give -20, not a huge number.
long long delta(std::size_t x, std::size_t y) {
    return static_cast<long long>(y) - static_cast<long long>(x);
}

// A table cell holding a number.
void number_cell(writer& w, const std::string& text) {
    w.element("td", {{"class", "n"}}, text);
}

// Writes the complete thead; the caller opens the tbody itself. The flag beside each head marks a
// numeric column. The heads must be in the order in which the caller writes its cells, as nothing
// ties the two together.
void head_row(writer& w, std::initializer_list<std::pair<const char*, bool>> heads) {
    w.open("thead");
    w.open("tr");
    for (const auto& [head, numeric] : heads) {
        if (numeric) {
            w.element("th", {{"scope", "col"}, {"class", "n"}}, head);
        } else {
            w.element("th", {{"scope", "col"}}, head);
        }
    }
    // close() names no element, so the calls have to mirror the opens: first the row, then the
    // head.
    w.close();
    w.close();
}

// The flags of an entry, each unbroken, the line free to break after a comma.
void flags_cell(writer& w, std::string_view flags) {
    w.open("td", {{"class", "flags"}});
    while (!flags.empty()) {
        const std::size_t comma = flags.find(',');
        std::string piece(flags.substr(0, comma));
        // The comma stays with the flag before it, so the cell still reads as the list did.
        if (comma != std::string_view::npos) {
            piece += ',';
        }
        w.element("span", piece);
        // This has to leave the loop before the prefix is removed: npos + 1 wraps to 0, so nothing
        // would be cut off and the last flag would be written forever.
        if (comma == std::string_view::npos) {
            break;
        }
        w.empty("wbr");
        flags.remove_prefix(comma + 1);
    }
    w.close();
}

// What an issue is called on the page: its file name and, when it has one, its date.
std::string issue_title(const std::string& name, const issue_date& date) {
    return date.dated ? name + " (" + date_text(date) + ")" : name;
}

// The snapshot of the newest issue as cards, each with its change since the issue
// before: counts as counts, shares as percentage points.
void cards(writer& w, const comparison& diff) {
    const counts& a = diff.before;
    const counts& b = diff.after;
    w.open("div", {{"class", "cards"}, {"id", "cards"}});
    // x is the count in the old issue and y the one in the new. The card shows y large and the
    // signed difference below it.
    auto count_card = [&](const char* label, std::size_t x, std::size_t y) {
        w.open("div", {{"class", "card"}});
        w.element("span", {{"class", "num"}}, count_text(y));
        w.element("span", {{"class", "lbl"}}, label);
        w.element("span", {{"class", "delta"}}, signed_number(delta(x, y)) + " since last issue");
        w.close();
    };
    // Each share is taken of its own issue's total, since the number of nodes changes too: 300 of
    // 1000 and then 330 of 1100 is 30 percent both times, although the count rose by 30.
    auto share_card = [&](const char* label, std::size_t x, std::size_t whole_x, std::size_t y,
                          std::size_t whole_y) {
        w.open("div", {{"class", "card"}});
        w.element("span", {{"class", "num"}}, percent(y, whole_y));
        w.element("span", {{"class", "lbl"}}, label);
        w.element("span", {{"class", "delta"}}, points_change(x, whole_x, y, whole_y));
        w.close();
    };
    count_card("nodes", a.nodes, b.nodes);
    count_card("points", a.points, b.points);
    count_card("CM", a.cm, b.cm);
    count_card("binkp (IBN)", a.binkp, b.binkp);
    count_card("any Internet flag", a.internet, b.internet);
    share_card("Internet only", a.internet_only(), a.nodes, b.internet_only(), b.nodes);
    count_card("Pvt", a.by_keyword[static_cast<int>(keyword::pvt)],
               b.by_keyword[static_cast<int>(keyword::pvt)]);
    count_card("Hold", a.by_keyword[static_cast<int>(keyword::hold)],
               b.by_keyword[static_cast<int>(keyword::hold)]);
    count_card("Down", a.by_keyword[static_cast<int>(keyword::down)],
               b.by_keyword[static_cast<int>(keyword::down)]);
    w.close();
}

// Takes the totals and the sizes of the change lists from diff. The two issues themselves supply
// the names, the dates and the number of repeated addresses.
void summary(writer& w, const issue& before, const issue& after, const comparison& diff) {
    const counts& a = diff.before;
    const counts& b = diff.after;
    w.open("section", {{"id", "summary"}});
    w.element("h2", "The newest issue");
    cards(w, diff);
    w.element("p", {{"id", "churn-line"}},
              format("Since the issue before: %zu added, %zu removed, %zu moved, %zu changed, "
                     "%zu unchanged.",
                     diff.added.size(), diff.removed.size(), diff.moved.size(), diff.changed.size(),
                     diff.unchanged));
    w.open("div", {{"class", "scroll"}});
    w.open("table", {{"id", "summary-table"}, {"class", "compact"}});
    w.element("caption", issue_title(before.name, before.date) + " (old) and " +
                             issue_title(after.name, after.date) + " (new)");
    head_row(w, {{"", false}, {"old", true}, {"new", true}, {"change", true}, {"share", true}});
    w.open("tbody");
    // The share is that of the new count y in whole. A whole of 0 leaves the cell empty: callers
    // pass it for rows that have no share, and it also covers a new issue without nodes, where
    // b.nodes is 0.
    auto row = [&](const std::string& label, std::size_t x, std::size_t y, std::size_t whole) {
        w.open("tr");
        w.element("th", {{"scope", "row"}}, label);
        number_cell(w, count_text(x));
        number_cell(w, count_text(y));
        number_cell(w, signed_number(delta(x, y)));
        number_cell(w, whole != 0 ? percent(y, whole) : std::string());
        w.close();
    };
    row("Nodes", a.nodes, b.nodes, 0);
    row("Points", a.points, b.points, 0);
    row("Internet-capable", a.internet, b.internet, b.nodes);
    // Walks the enum by its numeric values, which are also the indexes of by_reach, so name and
    // count belong together.
    for (int r = 0; r < reach_count; ++r) {
        row(reach_name(static_cast<reach>(r)), a.by_reach[r], b.by_reach[r], b.nodes);
    }
    row("CM", a.cm, b.cm, b.nodes);
    row("binkp (IBN)", a.binkp, b.binkp, b.nodes);
    for (int k = 0; k < keyword_count; ++k) {
        // Pvt, Hold and Down always: they are counts people look for.
        const auto kind = static_cast<keyword>(k);
        // The other keywords get a row when either issue uses them. Testing both sides keeps a
        // keyword that has just vanished: 3 before and 0 now is still shown, with its change of
        // -3.
        if (a.by_keyword[k] != 0 || b.by_keyword[k] != 0 || kind == keyword::pvt ||
            kind == keyword::hold || kind == keyword::down) {
            row(std::string("Listed as ") + status_name(static_cast<keyword>(k)), a.by_keyword[k],
                b.by_keyword[k], 0);
        }
    }
    w.close();
    w.close();
    w.close();
    // Each issue is reported for itself, and one without repeated addresses gets no sentence.
    for (const issue* list : {&before, &after}) {
        if (list->duplicates != 0) {
            w.element("p", format("%zu entries of ", list->duplicates) + list->name +
                               " repeat an address listed above them.");
        }
    }
    w.close();
}

// The nodes of every group of the newest issue's breakdown (zone, region, net or hub) in
// the last issues of the history, one column per issue.
void group_history(writer& w, const std::vector<history_point>& points) {
    constexpr std::size_t most_columns = 8;
    // The index of the first issue shown. With 12 points it is 4, so the columns are points 4 to
    // 11; with 8 or fewer it is 0 and they all fit.
    const std::size_t first = points.size() > most_columns ? points.size() - most_columns : 0;
    const breakdown level = points.back().level;
    // Rows by zone, net and number: the nodes of each issue.
    std::map<std::uint64_t, std::pair<group_total, std::vector<std::size_t>>> rows;
    for (std::size_t i = first; i < points.size(); ++i) {
        // Groups of another level would put unlike things into one table, such as zones among
        // nets, so these points add no rows.
        if (points[i].level != level) {
            continue;
        }
        for (const group_total& g : points[i].groups) {
            // The key packs zone, net and number from high bits to low, so the map sorts by zone,
            // then net, then number: net 5020 of zone 2 comes after net 50 of zone 2 and before
            // net 1 of zone 3. Net and number must each fit in 16 bits, or they would run into the
            // part above.
            auto& row =
                rows[(std::uint64_t{g.zone} << 32) | (std::uint64_t{g.net} << 16) | g.number];
            // Overwritten by each later issue, so the row is named after the newest issue shown
            // that has the group.
            row.first = g;
            // The first time this fills the row with zeros, one per column; later calls change
            // nothing. A group that an issue lacks therefore shows 0 there instead of shifting the
            // row.
            row.second.resize(points.size() - first);
            // Turns the index of the point into a column: with first at 4, point 6 goes into
            // column 2.
            row.second[i - first] = g.totals.nodes;
        }
    }
    w.element("h3", std::string("Nodes by ") + breakdown_name(level));
    w.open("div", {{"class", "scroll"}});
    w.open("table", {{"id", "group-history-table"}});
    w.element("caption", format("The nodes of each %s in the last %zu issues",
                                breakdown_name(level), points.size() - first));
    w.open("thead");
    w.open("tr");
    w.element("th", {{"scope", "col"}}, breakdown_title(level));
    // Runs over the same range as the gathering loop, so each head stands above the counts of its
    // own issue.
    for (std::size_t i = first; i < points.size(); ++i) {
        w.element("th", {{"scope", "col"}, {"class", "n"}}, axis_label(points[i]));
    }
    w.close();
    w.close();
    w.open("tbody");
    for (auto& [key, row] : rows) {
        w.open("tr");
        w.element("td", group_name(level, row.first));
        for (std::size_t n : row.second) {
            number_cell(w, count_text(n));
        }
        w.close();
    }
    w.close();
    w.close();
    w.close();
}

// Called when render_html has a history to show. The charts and the table beneath them cover the
// whole history, while group_history at the end narrows it to the last issues.
void history_section(writer& w, const history& past) {
    const std::vector<history_point>& points = past.points;
    w.open("section", {{"id", "history"}});
    w.element("h2", "History");
    w.element("h3", "Nodes over time");
    nodes_chart(w, past);
    w.element("h3", "Churn of each issue");
    churn_chart(w, past);
    w.open("div", {{"class", "scroll"}});
    w.open("table", {{"id", "history-table"}, {"class", "compact"}});
    w.element("caption", "The numbers of the charts");
    head_row(w, {{"Date", false},
                 {"Issue", false},
                 {"nodes", true},
                 {"points", true},
                 {"added", true},
                 {"removed", true},
                 {"changed", true},
                 {"moved", true},
                 {"Hold", true},
                 {"Down", true},
                 {"Pvt", true},
                 {"Internet only", true},
                 {"share", true}});
    w.open("tbody");
    for (const history_point& hp : points) {
        const counts& c = hp.totals;
        w.open("tr");
        w.element("td", {{"class", "addr"}}, hp.date.dated ? date_text(hp.date) : "-");
        w.element("td", {{"class", "name"}}, hp.name);
        number_cell(w, count_text(c.nodes));
        number_cell(w, count_text(c.points));
        // The order follows the heads: changed comes before moved here. An issue that was not
        // compared shows "-", so that it is not read as one without changes.
        for (std::size_t n : {hp.added, hp.removed, hp.changed, hp.moved}) {
            number_cell(w, hp.compared ? count_text(n) : "-");
        }
        number_cell(w, count_text(c.by_keyword[static_cast<int>(keyword::hold)]));
        number_cell(w, count_text(c.by_keyword[static_cast<int>(keyword::down)]));
        number_cell(w, count_text(c.by_keyword[static_cast<int>(keyword::pvt)]));
        number_cell(w, count_text(c.internet_only()));
        // The share is taken of the nodes of the same issue, so the rows can be compared even when
        // the list grows or shrinks.
        number_cell(w, percent(c.internet_only(), c.nodes));
        w.close();
    }
    w.close();
    w.close();
    w.close();
    group_history(w, points);
    w.close();
}

// The largest groups of a kind by nodes, with their change.
void largest(writer& w, const char* id, const char* title, breakdown level,
             const std::vector<group_change>& groups) {
    const std::vector<const group_change*> order = largest_groups(level, groups);
    // A ranking of fewer than two groups tells nothing, so neither heading nor table is written.
    if (order.size() < 2) {
        return;
    }
    w.element("h3", title);
    w.open("div", {{"class", "scroll"}});
    w.open("table", {{"id", id}, {"class", "compact"}});
    head_row(w, {{breakdown_name(level), false}, {"nodes", true}, {"change", true}});
    w.open("tbody");
    for (const group_change* g : order) {
        w.open("tr");
        w.element("td", group_name(level, *g));
        number_cell(w, count_text(g->after.nodes));
        number_cell(w, signed_number(delta(g->before.nodes, g->after.nodes)));
        w.close();
    }
    w.close();
    w.close();
    w.close();
}

// Bars in the distribution chart at most.
constexpr std::size_t most_bars = 40;

// Draws the chart from the groups that have nodes now, but fills the table from all groups of the
// level. The two lists are kept apart for that reason.
void distribution(writer& w, const comparison& diff) {
    const breakdown level = breakdown_of(diff);
    const std::vector<group_change>& all = groups_of(diff, level);
    std::vector<const group_change*> groups;
    for (const group_change& g : all) {
        // A group that has lost its last node would be a bar without length. It stays in the
        // table, where its old count and its removals can still be read.
        if (g.after.nodes != 0) {
            groups.push_back(&g);
        }
    }
    w.open("section", {{"id", "groups"}});
    w.element("h2", std::string("Nodes by ") + breakdown_name(level));
    if (groups.empty()) {
        w.element("p", {{"class", "none"}}, "The new issue lists no nodes.");
        // The early return has to close the section itself, or the sections that follow would end
        // up inside it.
        w.close();
        return;
    }
    if (groups.size() > most_bars) {
        // The largest only, by size; the table below lists them all.
        groups = largest_groups(level, all, most_bars);
        w.element("p", format("The %zu largest of %zu %ss:", most_bars, all.size(),
                              breakdown_name(level)));
    }
    group_chart(w, groups, level);
    w.open("div", {{"class", "scroll"}});
    w.open("table", {{"id", "group-table"}});
    w.element("caption", "The numbers of the chart, with the changes since the last issue");
    w.open("thead");
    w.open("tr");
    w.element("th", {{"scope", "col"}}, breakdown_title(level));
    for (const char* head : {"old", "new", "Internet only", "both", "dial-up", "neither", "added",
                             "removed", "moved", "changed"}) {
        w.element("th", {{"scope", "col"}, {"class", "n"}}, head);
    }
    w.close();
    w.close();
    w.open("tbody");
    for (const group_change& g : all) {
        w.open("tr");
        w.element("td", group_name(level, g));
        number_cell(w, count_text(g.before.nodes));
        number_cell(w, count_text(g.after.nodes));
        // The four cells come in the order of reach_segments, so the heads from "Internet only" to
        // "neither" above have to follow that order.
        for (const reach_segment& s : reach_segments) {
            number_cell(w, count_text(g.after.by_reach[static_cast<int>(s.r)]));
        }
        number_cell(w, count_text(g.added));
        number_cell(w, count_text(g.removed));
        number_cell(w, count_text(g.moved_in));
        number_cell(w, count_text(g.changed));
        w.close();
    }
    // These end the tbody, the table and the scrolling div. The section stays open for the tables
    // of the largest groups and is closed at the end.
    w.close();
    w.close();
    w.close();
    // Regions are ranked when the chart is by zone or by region. With a chart by net or hub the
    // page is already at a finer level, and the nets alone are ranked.
    if (level == breakdown::zone || level == breakdown::region) {
        largest(w, "largest-regions-table", "The largest regions", breakdown::region, diff.regions);
    }
    largest(w, "largest-nets-table", "The largest nets", breakdown::net, diff.nets);
    w.close();
}

// The flags are counted over past, which may be a real history or the pair of issues made by
// render_html. with_history decides whether the column on the first appearance is written; it can
// be off even when past is a long history.
void flags_section(writer& w, const history& past, bool with_history) {
    const std::vector<flag_row> rows = flag_table(past);
    w.open("section", {{"id", "flags"}});
    w.element("h2", "Flags");
    if (rows.empty()) {
        w.element("p", {{"class", "none"}}, "No entry carries a flag.");
        w.close();
        return;
    }
    w.open("div", {{"class", "scroll"}});
    w.open("table", {{"id", "flags-table"}, {"class", "compact"}});
    w.element("caption", with_history ? "Entries carrying each flag in the newest issue, and the "
                                        "issue of the history in which it first appeared"
                                      : "Entries carrying each flag in the newest issue");
    // Heads and cells depend on the same switch: four columns with a history, three without. The
    // loop below must test it too, or the rows would not fit the head.
    if (with_history) {
        head_row(w, {{"Flag", false}, {"entries", true}, {"change", true}, {"first seen", false}});
    } else {
        head_row(w, {{"Flag", false}, {"entries", true}, {"change", true}});
    }
    w.open("tbody");
    for (const flag_row& r : rows) {
        w.open("tr");
        w.element("td", {{"class", "text"}}, r.name);
        number_cell(w, count_text(r.now));
        number_cell(w, signed_number(delta(r.before, r.now)));
        if (with_history) {
            // Index 0 is the oldest point of the history. A flag found there may be older than the
            // history itself, so the cell does not name an issue as its first.
            w.element("td", r.first_seen == 0 ? std::string("in the first issue")
                                              : axis_label(past.points[r.first_seen]));
        }
        w.close();
    }
    w.close();
    w.close();
    w.close();
    w.close();
}

// Used for the added and the removed entries. The indexes in which must belong to list: the new
// issue for added ones, the old issue for removed ones. A limit of 0 means no limit.
void entry_table(writer& w, const render_options& options, html::literal id, const char* title,
                 const issue& list, const std::vector<std::uint32_t>& which, std::size_t limit) {
    const text_decoder dec(options, false);
    // The heading gives the full number, even when the limit cuts the table short.
    w.element("h3", format("%s (%zu)", title, which.size()));
    if (which.empty()) {
        w.element("p", {{"class", "none"}}, "None.");
        return;
    }
    w.open("div", {{"class", "scroll"}});
    w.open("table", {{"id", std::string(id.view())}});
    head_row(w, {{"Address", false},
                 {"Status", false},
                 {"Name", false},
                 {"Location", false},
                 {"Sysop", false},
                 {"Phone", false},
                 {"Speed", true},
                 {"Flags", false}});
    w.open("tbody");
    std::size_t shown = 0;
    for (std::uint32_t i : which) {
        // With a limit of 3, the test sees 0, 1 and 2 for the rows that are written and stops at
        // the fourth entry, when shown is 3. With a limit of 0 the first half fails and nothing is
        // counted.
        if (limit != 0 && shown++ == limit) {
            break;
        }
        const entry& e = list.entries[i];
        w.open("tr");
        w.element("td", {{"class", "addr"}}, address_text(e));
        w.element("td", status_name(e.kind));
        for (field f : {field::name, field::location, field::sysop}) {
            w.element("td", {{"class", "text"}}, dec.field(list, e, f));
        }
        w.element("td", {{"class", "phone"}}, dec.field(list, e, field::phone));
        number_cell(w, dec.field(list, e, field::speed));
        // The flags get their own kind of cell, since a long list has to wrap between flags but
        // not inside one.
        flags_cell(w, dec.field(list, e, field::flags));
        w.close();
    }
    w.close();
    w.close();
    w.close();
    // Ten entries with a limit of 3 give "... and 7 more."; a list exactly as long as the limit is
    // complete and gets no line.
    if (limit != 0 && which.size() > limit) {
        w.element("p", format("... and %zu more.", which.size() - limit));
    }
}

// A move holds two indexes, one into each issue. Swapping the issues would look up the wrong
// entries, so before goes with m.before and after with m.after.
void moves_table(writer& w, const render_options& options, const issue& before, const issue& after,
                 const comparison& diff, std::size_t limit) {
    const text_decoder dec(options, false);
    w.element("h3", format("Moved (%zu)", diff.moved.size()));
    if (diff.moved.empty()) {
        w.element("p", {{"class", "none"}}, "None.");
        return;
    }
    w.open("div", {{"class", "scroll"}});
    w.open("table", {{"id", "moved-table"}});
    head_row(w, {{"From", false}, {"To", false}, {"Name", false}, {"Sysop", false}});
    w.open("tbody");
    std::size_t shown = 0;
    for (const move& m : diff.moved) {
        if (limit != 0 && shown++ == limit) {
            break;
        }
        // The old entry gives its address and nothing else. Name and sysop are read from the new
        // one, so the row shows the node as it is listed now.
        const entry& x = before.entries[m.before];
        const entry& y = after.entries[m.after];
        w.open("tr");
        w.element("td", {{"class", "addr"}}, address_text(x));
        w.element("td", {{"class", "addr"}}, address_text(y));
        w.element("td", {{"class", "text"}}, dec.field(after, y, field::name));
        w.element("td", {{"class", "text"}}, dec.field(after, y, field::sysop));
        w.close();
    }
    w.close();
    w.close();
    w.close();
}

// Writes the added, removed and moved entries through their own functions and the changed ones
// here. The limit holds for each of the four lists separately, not for their sum.
void changes(writer& w, const render_options& options, const issue& before, const issue& after,
             const comparison& diff) {
    const std::size_t limit = options.list_limit;
    const text_decoder dec(options, false);
    w.open("section", {{"id", "changes"}});
    w.element("h2", "Changes since the issue before");
    entry_table(w, options, "added-table", "Added", after, diff.added, limit);
    entry_table(w, options, "removed-table", "Removed", before, diff.removed, limit);
    moves_table(w, options, before, after, diff, limit);
    w.element("h3", format("Changed (%zu)", diff.changed.size()));
    if (diff.changed.empty()) {
        w.element("p", {{"class", "none"}}, "None.");
        // The section was opened above the four lists, so this way out must close it as well.
        w.close();
        return;
    }
    w.open("div", {{"class", "scroll"}});
    w.open("table", {{"id", "changed-table"}});
    head_row(
        w, {{"Address", false}, {"Name", false}, {"Field", false}, {"Old", false}, {"New", false}});
    w.open("tbody");
    std::size_t shown = 0;
    for (const change& c : diff.changed) {
        // Counts changed entries, not table rows: with a limit of 2, entries with three and one
        // differing fields fill four rows.
        if (limit != 0 && shown++ == limit) {
            break;
        }
        const entry& e = after.entries[c.after];
        std::vector<field_change> parts = describe(before, after, c, dec);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            w.open("tr");
            // Address and name are written once and span the rows of the entry. With three
            // differing fields the first row has five cells and the next two have three each;
            // writing the two cells again would push the others out of their columns.
            if (k == 0) {
                const std::string span = count_text(parts.size());
                w.element("td", {{"class", "addr"}, {"rowspan", span}}, address_text(e));
                w.element("td", {{"class", "text"}, {"rowspan", span}},
                          dec.field(after, e, field::name));
            }
            const field_change& fc = parts[k];
            w.element("td", field_title(fc.what));
            // For flags the two sides are worded as what was taken out and what was put in, not as
            // an old and a new value. A side with nothing in it still gets its empty cell, so the
            // columns hold.
            if (fc.what == field::flags) {
                w.element("td", {{"class", "text"}}, fc.from.empty() ? "" : "removed " + fc.from);
                w.element("td", {{"class", "text"}}, fc.to.empty() ? "" : "added " + fc.to);
            } else {
                w.element("td", {{"class", "text"}}, fc.from);
                w.element("td", {{"class", "text"}}, fc.to);
            }
            w.close();
        }
    }
    w.close();
    w.close();
    w.close();
    if (limit != 0 && diff.changed.size() > limit) {
        w.element("p", format("... and %zu more.", diff.changed.size() - limit));
    }
    w.close();
}

// Without stale segments there is no section at all. render_html tests the same list before it
// adds the link, and the two tests must agree, or the link would lead nowhere.
void stale(writer& w, const render_options& options) {
    if (options.stale.empty()) {
        return;
    }
    w.open("section", {{"id", "stale"}});
    w.element("h2", stale_title);
    w.open("div", {{"class", "scroll"}});
    w.open("table", {{"id", "stale-table"}, {"class", "compact"}});
    head_row(w, {{"Segment", false}, {"Last update", false}});
    w.open("tbody");
    for (const stale_segment& s : options.stale) {
        w.open("tr");
        w.element("td", s.name);
        w.element("td", s.last_update);
        w.close();
    }
    w.close();
    w.close();
    w.close();
    w.close();
}

// Puts the bad lines of both issues into one table, the old issue first. The section is left out
// when neither has any, the same condition under which render_html leaves out its link.
void unreadable(writer& w, const render_options& options, const issue& before, const issue& after) {
    if (before.bad.empty() && after.bad.empty()) {
        return;
    }
    w.open("section", {{"id", "unreadable"}});
    w.element("h2", "Lines that could not be read");
    w.open("div", {{"class", "scroll"}});
    w.open("table", {{"id", "unreadable-table"}});
    head_row(w, {{"Issue", false}, {"Line", true}, {"Why", false}, {"Text", false}});
    w.open("tbody");
    for (const issue* list : {&before, &after}) {
        // Starts again for each issue, so a long list in the old issue does not use up the room of
        // the new one.
        std::size_t shown = 0;
        for (const bad_line& bl : list->bad) {
            w.open("tr");
            // The first line past the maximum becomes a row that counts the rest, and the loop
            // ends there. If the maximum were 20 and an issue had 25 bad lines, row 21 would say
            // "... and 5 more". The empty cells keep the row at four columns.
            if (++shown > bad_lines_shown) {
                w.element("td", list->name);
                w.element("td", "");
                w.element("td", format("... and %zu more", list->bad.size() - bad_lines_shown));
                w.element("td", "");
                w.close();
                break;
            }
            w.element("td", list->name);
            number_cell(w, format("%u", bl.line_number));
            w.element("td", bl.reason);
            // A bad line is looked up through the issue it came from, so list and bl must belong
            // together. The text is decoded first and then fitted by screen_line.
            w.element(
                "td", {{"class", "text"}},
                screen_line(text_decoder(options, false).text(list->line(bl)), page_line_width));
            w.close();
        }
    }
    w.close();
    w.close();
    w.close();
    w.close();
}

// The sections of the page, in order, for its table of contents.
struct section_link {
    // Must equal the id that the section's own function gives its element, since the link is made
    // from it: "groups" becomes "#groups".
    html::literal id;
    const char* title;
};

} // namespace

// Settles first which history the page is based on, then writes the head, the header with its
// contents list, the sections and the footer. The writer is passed from one function to the next,
// and each section function closes what it opens, so the next one starts directly inside main.
std::string render_html(const issue& before, const issue& after, const comparison& diff,
                        const render_options& options) {
    writer w;
    const std::string title = options.title.empty() ? "Nodelist report" : options.title;
    // A history needs two points to show any development. A missing or shorter one is replaced by
    // the pair below.
    const bool have_past = options.past != nullptr && options.past->points.size() >= 2;
    // Decides three things together: the history section, its link and the column on the first
    // appearance of a flag. With show_history off, a usable history still feeds the flag counts.
    const bool with_history = have_past && options.show_history;
    // Declared outside the if because past may refer to it until the page is finished.
    history pair;
    if (!have_past) {
        // The two issues at hand stand in as a history, the older first, so that flags_section can
        // work the same way in both cases. The churn goes to the second point, as the first has no
        // earlier issue to be compared with.
        pair.points = {summarize(before), summarize(after)};
        add_churn(pair.points[1], diff);
    }
    const history& past = have_past ? *options.past : pair;
    w.begin_document("en");
    w.open("head");
    w.empty("meta", {{"charset", "utf-8"}});
    w.empty("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}});
    w.element("title", title);
    w.style(style_sheet);
    w.close();
    w.open("body");
    w.open("header");
    w.element("h1", title);
    w.element("p", {{"class", "sub"}},
              issue_title(after.name, after.date) + " compared with " +
                  issue_title(before.name, before.date));
    // The header text of the new issue, decoded like its other texts; an issue without one gets no
    // empty paragraph.
    if (!after.header.empty()) {
        w.element("p", {{"class", "sub"}}, text_decoder(options, false).text(after.header));
    }
    // The links must be in the order of the section calls under main, and each condition must
    // match the one under which its section is written.
    std::vector<section_link> links;
    if (with_history) {
        links.push_back({"history", "History"});
    }
    links.push_back({"summary", "The newest issue"});
    if (!options.stale.empty()) {
        links.push_back({"stale", "Stale segments"});
    }
    links.push_back({"groups", "Distribution"});
    links.push_back({"flags", "Flags"});
    links.push_back({"changes", "Changes"});
    // Either issue is enough, as unreadable() writes its section when one of them has bad lines.
    if (!before.bad.empty() || !after.bad.empty()) {
        links.push_back({"unreadable", "Unreadable lines"});
    }
    w.open("nav", {{"aria-label", "Contents"}});
    w.open("ol");
    for (const section_link& l : links) {
        w.open("li");
        std::string target(1, '#');
        target.append(l.id.view());
        w.element("a", {{"href", target}}, l.title);
        w.close();
    }
    // Ends the list, the nav and the header, so that main becomes a sibling of the header and not
    // a part of it.
    w.close();
    w.close();
    w.close();
    w.open("main");
    if (with_history) {
        history_section(w, past);
    }
    summary(w, before, after, diff);
    stale(w, options);
    distribution(w, diff);
    flags_section(w, past, with_history);
    changes(w, options, before, after, diff);
    unreadable(w, options, before, after);
    w.close();
    w.open("footer");
    w.element("p", std::string("Made by nodelist-report ") + platform::project_version + ".");
    w.close();
    return w.take();
}

} // namespace report
