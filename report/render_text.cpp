// The report as plain text that fits a netmail: ASCII, at most 79 columns.
#include "report/render_support.h"

#include <algorithm>
#include <string_view>

namespace report {

namespace {

using namespace detail;

// Builds the text report as one string, appended to section by section and returned at the end.
// render_text() fixes the order of the sections and hands the same text_out to a helper for each;
// the helpers append complete lines and keep nothing between calls. Tables go through line(),
// which writes a row as it is, so their printf widths have to keep them narrow, while free text
// goes through wrapped(), which breaks it. Texts from the issues pass through a text_decoder in
// its 7-bit form first, which lets the code count bytes as columns.
constexpr std::size_t width = 79;
// Flag names longer than this are cut in the table of flags.
constexpr std::size_t flag_width = 40;

// Collects the output. line() and wrapped() both leave the text just behind a line end, and
// wrapped() relies on that, as it takes the current end of the text for column 0.
class text_out {
  public:
    void line(const std::string& s = {}) {
        out_ += s;
        out_ += '\n';
    }
    // Writes text behind first (whose width sets the indent of continuation lines), broken
    // into lines of at most 79 columns after blanks or commas, hard where a word is longer.
    void wrapped(std::string_view first, std::string_view text, std::size_t indent) {
        // With a lead that fills the line there is no column left for text, and width - column
        // below would be 0 or wrap round. Lead and text are then broken as one text; the empty
        // lead of the second call keeps it from recursing again.
        if (first.size() >= width) {
            std::string joined(first);
            joined += text;
            wrapped("", joined, indent);
            return;
        }
        // line() does not keep line_start_ up to date, so it is set anew here.
        line_start_ = out_.size();
        out_ += first;
        std::size_t column = first.size();
        bool at_start = true; // nothing of text on this line yet
        std::size_t pos = 0;
        while (pos < text.size()) {
            // The next piece: up to and including a blank or comma.
            std::size_t end = pos;
            while (end < text.size() && text[end] != ' ' && text[end] != ',') {
                ++end;
            }
            if (end < text.size()) {
                ++end;
            }
            // Trailing blanks do not count for the fit, a comma does. At column 70 the piece
            // "location," takes 9 and ends at 79, so it fits. The blank after it counts 0 and is
            // still appended, which makes column 80; the next word then breaks the line, and
            // end_line() drops the blank.
            std::size_t trimmed = end - pos;
            while (trimmed > 0 && text[pos + trimmed - 1] == ' ') {
                --trimmed;
            }
            // A piece that does not fit moves to a new line and is tried again there, with pos
            // unchanged; only a piece that already starts its line is cut. Each pass therefore
            // either reaches a fresh line or advances pos, which ends the loop.
            if (column + trimmed > width) {
                if (at_start) {
                    // A word longer than a line: as much as fits.
                    const std::size_t room = width - column;
                    out_.append(text.substr(pos, room));
                    pos += room;
                }
                end_line();
                out_.append(indent, ' ');
                column = indent;
                at_start = true;
                continue;
            }
            out_.append(text.substr(pos, end - pos));
            column += end - pos;
            at_start = false;
            pos = end;
        }
        // Runs for an empty text too, so first still gets its line, without its trailing blanks.
        end_line();
    }
    void heading(const std::string& title) {
        line();
        line(title);
        line(std::string(title.size(), '-'));
    }
    std::string take() { return std::move(out_); }

  private:
    // Ends the line begun at line_start_, without trailing blanks.
    void end_line() {
        // The size test comes first so that back() is not called on an empty string, and so that
        // nothing before this line is removed.
        while (out_.size() > line_start_ && out_.back() == ' ') {
            out_.pop_back();
        }
        out_ += '\n';
        line_start_ = out_.size();
    }
    std::string out_;
    std::size_t line_start_ = 0;
};

// A row of the summary table, with the column widths of the header line in summary(). The share is
// that of b in whole_b; 0 for whole_b leaves the column out, which also happens when the new issue
// has no nodes. The label is padded to 22 but not cut.
void counts_row(text_out& out, const char* label, std::size_t a, std::size_t b,
                std::size_t whole_b) {
    std::string row =
        format("  %-22s %9zu %9zu %8s", label, a, b,
               signed_number(static_cast<long long>(b) - static_cast<long long>(a)).c_str());
    if (whole_b != 0) {
        row += format("  %7s", percent(b, whole_b).c_str());
    }
    out.line(row);
}

std::string issue_line(const render_options& options, const issue& list) {
    std::string s = text_decoder(options, true).text(list.name);
    if (list.date.dated) {
        s += " (" + date_text(list.date) + ")";
    }
    return s;
}

void summary(text_out& out, const render_options& options, const issue& before, const issue& after,
             const comparison& diff) {
    out.heading("Summary");
    // The 11 is the length of "Old issue: ", so a continuation line and the header line below
    // start under the name.
    out.wrapped("Old issue: ", issue_line(options, before), 11);
    if (!before.header.empty()) {
        out.wrapped("           ", text_decoder(options, true).text(before.header), 11);
    }
    out.wrapped("New issue: ", issue_line(options, after), 11);
    if (!after.header.empty()) {
        out.wrapped("           ", text_decoder(options, true).text(after.header), 11);
    }
    out.line();
    out.line(format("  %-22s %9s %9s %8s  %7s", "", "old", "new", "change", "share"));
    const counts& a = diff.before;
    const counts& b = diff.after;
    // Nodes and points get no share, nor do the keyword rows below: by_keyword includes points, so
    // it is no part of the nodes. The rows between count nodes only and are shown as a share of
    // the new issue's nodes.
    counts_row(out, "Nodes", a.nodes, b.nodes, 0);
    counts_row(out, "Points", a.points, b.points, 0);
    counts_row(out, "Internet-capable", a.internet, b.internet, b.nodes);
    for (int r = 0; r < reach_count; ++r) {
        counts_row(out, (std::string("  ") + reach_name(static_cast<reach>(r))).c_str(),
                   a.by_reach[r], b.by_reach[r], b.nodes);
    }
    counts_row(out, "CM", a.cm, b.cm, b.nodes);
    counts_row(out, "binkp (IBN)", a.binkp, b.binkp, b.nodes);
    for (int k = 0; k < keyword_count; ++k) {
        // Pvt, Hold and Down always: they are counts people look for.
        const auto kind = static_cast<keyword>(k);
        if (a.by_keyword[k] != 0 || b.by_keyword[k] != 0 || kind == keyword::pvt ||
            kind == keyword::hold || kind == keyword::down) {
            counts_row(out,
                       (std::string("Listed as ") + status_name(static_cast<keyword>(k))).c_str(),
                       a.by_keyword[k], b.by_keyword[k], 0);
        }
    }
    out.line();
    out.wrapped("  ",
                format("Added %zu, removed %zu, moved %zu, changed %zu, unchanged %zu.",
                       diff.added.size(), diff.removed.size(), diff.moved.size(),
                       diff.changed.size(), diff.unchanged),
                2);
    // The sum line above pairs entries, repeated addresses included; this tells how many of them
    // there are in either issue.
    for (const issue* list : {&before, &after}) {
        if (list->duplicates != 0) {
            out.wrapped("  ",
                        format("%zu %s of %s repeat an address listed above.", list->duplicates,
                               list->duplicates == 1 ? "entry" : "entries",
                               text_decoder(options, true).text(list->name).c_str()),
                        4);
        }
    }
    for (const issue* list : {&before, &after}) {
        if (list->bad.empty()) {
            continue;
        }
        out.line();
        out.wrapped("  ",
                    format("%zu %s of %s could not be read:", list->bad.size(),
                           list->bad.size() == 1 ? "line" : "lines",
                           text_decoder(options, true).text(list->name).c_str()),
                    4);
        std::size_t shown = 0;
        for (const bad_line& bl : list->bad) {
            // The limit stands in the test and in the remainder, and both must change together.
            // With 23 bad lines, 20 are quoted and the 21st pass writes "... and 3 more"; with
            // exactly 20 there is no such line.
            if (++shown > 20) {
                out.line(format("    ... and %zu more", list->bad.size() - 20));
                break;
            }
            const std::string lead = format("    line %u: %s: ", bl.line_number, bl.reason);
            out.line(lead + screen_line(text_decoder(options, true).text(list->line(bl)),
                                        width > lead.size() + 8 ? width - lead.size() : 8));
        }
    }
}

// The last issues of a history: date, nodes and churn.
void recent(text_out& out, const render_options& options) {
    if (options.past == nullptr || options.past->points.size() < 2 || !options.show_history) {
        return;
    }
    constexpr std::size_t shown = 8;
    const std::vector<history_point>& points = options.past->points;
    // Index of the first row: with 12 points it is 4 and rows 4 to 11 appear; with 8 or fewer it
    // is 0, and the heading names the smaller number.
    const std::size_t first = points.size() > shown ? points.size() - shown : 0;
    out.heading(format("The last %zu issues", points.size() - first));
    out.line(format("  %-10s %-14s %8s %6s %7s %6s %7s %9s", "Date", "Issue", "nodes", "added",
                    "removed", "moved", "changed", "Inet-only"));
    for (std::size_t i = first; i < points.size(); ++i) {
        const history_point& p = points[i];
        // A point that was not compared with a predecessor, such as the first of a history, shows
        // "-", so that it is not taken for an issue without changes.
        auto churn = [&](std::size_t n) { return p.compared ? format("%zu", n) : "-"; };
        std::string name = text_decoder(options, true).text(p.name);
        // 11 characters and "..." fill the 14 of the column exactly; a longer name would shift the
        // numbers.
        if (name.size() > 14) {
            name = name.substr(0, 11) + "...";
        }
        out.line(format("  %-10s %-14s %8zu %6s %7s %6s %7s %9s",
                        p.date.dated ? date_text(p.date).c_str() : "-", name.c_str(),
                        p.totals.nodes, churn(p.added).c_str(), churn(p.removed).c_str(),
                        churn(p.moved).c_str(), churn(p.changed).c_str(),
                        percent(p.totals.internet_only(), p.totals.nodes).c_str()));
    }
}

void stale(text_out& out, const render_options& options) {
    if (options.stale.empty()) {
        return;
    }
    out.heading(stale_title);
    for (const stale_segment& s : options.stale) {
        out.wrapped(
            "  ",
            format("%-20s last updated ", text_decoder(options, true).text(s.name).c_str()) +
                text_decoder(options, true).text(s.last_update),
            6);
    }
}

// Writes a section of entries, with one() writing the lines of a single item. The heading gives
// the full size of the list even when limit cuts it: 25 items with a limit of 10 show "(25)", ten
// items and "... and 15 more". A limit of 0 shows all.
template <typename List, typename Fn>
void listing(text_out& out, const char* title, const List& list, std::size_t limit, Fn one) {
    out.heading(format("%s (%zu)", title, list.size()));
    if (list.empty()) {
        out.line("  none");
        return;
    }
    std::size_t shown = 0;
    for (const auto& item : list) {
        if (limit != 0 && shown == limit) {
            out.line(format("  ... and %zu more", list.size() - limit));
            break;
        }
        one(item);
        ++shown;
    }
}

// The table at the level that suits the new issue, as breakdown_of() picks it. "moved" counts
// arrivals only (moved_in); departures are not shown. The Internet-only share is that of the
// group's nodes in the new issue.
void groups(text_out& out, const comparison& diff) {
    const breakdown level = breakdown_of(diff);
    out.heading(std::string("By ") + breakdown_name(level));
    out.line(format("  %-16s %8s %8s %7s %7s %6s %7s %9s", breakdown_title(level), "old", "new",
                    "added", "removed", "moved", "changed", "Inet-only"));
    for (const group_change& g : groups_of(diff, level)) {
        out.line(format("  %-16s %8zu %8zu %7zu %7zu %6zu %7zu %9s", group_name(level, g).c_str(),
                        g.before.nodes, g.after.nodes, g.added, g.removed, g.moved_in, g.changed,
                        percent(g.after.internet_only(), g.after.nodes).c_str()));
    }
}

void largest(text_out& out, const char* title, breakdown level,
             const std::vector<group_change>& all) {
    // A ranking needs two groups at least; with fewer the section is left out, heading included.
    const std::vector<const group_change*> order = largest_groups(level, all);
    if (order.size() < 2) {
        return;
    }
    out.heading(title);
    out.line(format("  %-16s %8s %8s", breakdown_title(level), "nodes", "change"));
    for (const group_change* g : order) {
        out.line(format("  %-16s %8zu %8s", group_name(level, *g).c_str(), g->after.nodes,
                        signed_number(static_cast<long long>(g->after.nodes) -
                                      static_cast<long long>(g->before.nodes))
                            .c_str()));
    }
}

// One row for each flag of the newest point in past, with its change since the point before it.
// with_history adds the column that tells where a flag first appeared, which a mere pair of issues
// cannot answer.
void flags(text_out& out, const render_options& options, const history& past, bool with_history) {
    const std::vector<flag_row> rows = flag_table(past);
    out.heading("Flags");
    if (rows.empty()) {
        out.line("  none");
        return;
    }
    out.line(with_history ? format("  %-16s %8s %8s  %s", "Flag", "entries", "change", "first seen")
                          : format("  %-16s %8s %8s", "Flag", "entries", "change"));
    for (const flag_row& r : rows) {
        std::string row =
            format("  %-16s %8zu %8s",
                   screen_line(text_decoder(options, true).text(r.name), flag_width).c_str(), r.now,
                   signed_number(static_cast<long long>(r.now) - static_cast<long long>(r.before))
                       .c_str());
        if (with_history) {
            const history_point& p = past.points[r.first_seen];
            // Index 0 means the flag was there when the history begins, so its date would wrongly
            // read as the flag's first appearance. Later points give their date, or their name
            // when undated.
            row += "  " + (r.first_seen == 0 ? std::string("in the first issue")
                           : p.date.dated    ? date_text(p.date)
                                             : text_decoder(options, true).text(p.name));
        }
        out.line(row);
    }
}

} // namespace

std::string render_text(const issue& before, const issue& after, const comparison& diff,
                        const render_options& options) {
    text_out out;
    const text_decoder decode(options, true);
    std::string title =
        options.title.empty() ? "Nodelist report" : text_decoder(options, true).text(options.title);
    out.wrapped("", title, 0);
    // The rule is as long as the title, but at most one line, as a longer title was wrapped above.
    out.line(std::string(std::min(title.size(), width), '='));
    summary(out, options, before, after, diff);
    recent(out, options);
    stale(out, options);
    // The indexes in diff.added point into after.entries, those in diff.removed into
    // before.entries; the wrong issue would show unrelated entries or read out of range.
    listing(out, "Added", diff.added, options.list_limit, [&](std::uint32_t i) {
        const entry& e = after.entries[i];
        out.wrapped(format("  %-15s ", address_text(e).c_str()), entry_summary(after, e, decode),
                    6);
    });
    listing(out, "Removed", diff.removed, options.list_limit, [&](std::uint32_t i) {
        const entry& e = before.entries[i];
        out.wrapped(format("  %-15s ", address_text(e).c_str()), entry_summary(before, e, decode),
                    6);
    });
    // The list is by new address, so that one leads the line and the old one follows as "from".
    // Name and sysop come from the new entry.
    listing(out, "Moved", diff.moved, options.list_limit, [&](const move& m) {
        const entry& x = before.entries[m.before];
        const entry& y = after.entries[m.after];
        out.wrapped(format("  %-15s ", address_text(y).c_str()),
                    "from " + address_text(x) + ": " + decode.field(after, y, field::name) + ", " +
                        decode.field(after, y, field::sysop),
                    6);
    });
    listing(out, "Changed", diff.changed, options.list_limit, [&](const change& c) {
        const entry& e = after.entries[c.after];
        out.wrapped(format("  %-15s ", address_text(e).c_str()),
                    decode.field(after, e, field::name), 6);
        // The lead for a field is 16 columns wide (6 blanks, 9 for the title, 1 blank), which the
        // indent of 16 matches.
        for (const field_change& fc : describe(before, after, c, decode)) {
            // Flags are two lists rather than an old and a new value, so an arrow would mislead:
            // to "IBN" and from "CM" give "added IBN; removed CM". An empty side is left out
            // together with its separator.
            if (fc.what == field::flags) {
                std::string text;
                if (!fc.to.empty()) {
                    text += "added " + fc.to;
                }
                if (!fc.from.empty()) {
                    text += (text.empty() ? "removed " : "; removed ") + fc.from;
                }
                out.wrapped(format("      %-9s ", field_title(fc.what)), text, 16);
            } else {
                out.wrapped(format("      %-9s ", field_title(fc.what)), fc.from + " -> " + fc.to,
                            16);
            }
        }
    });
    groups(out, diff);
    const breakdown level = breakdown_of(diff);
    // At net or hub level no more than one region lists entries, so there is nothing to rank.
    if (level == breakdown::zone || level == breakdown::region) {
        largest(out, "The largest regions", breakdown::region, diff.regions);
    }
    largest(out, "The largest nets", breakdown::net, diff.nets);
    // The flag table needs a newest point and one before it. When the options bring no such
    // history, the two issues are summarized into a pair to stand in for it.
    const bool have_past = options.past != nullptr && options.past->points.size() >= 2;
    history pair;
    if (!have_past) {
        pair.points = {summarize(before), summarize(after)};
    }
    // A past that is used but not shown as a history still supplies the changes, just without the
    // "first seen" column.
    flags(out, options, have_past ? *options.past : pair, have_past && options.show_history);
    return out.take();
}

} // namespace report
