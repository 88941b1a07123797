// The report as plain text that fits a netmail: ASCII, at most 79 columns.
#include "report/render_support.h"

#include <string_view>

namespace report {

namespace {

using namespace detail;

constexpr std::size_t width = 79;

class text_out {
  public:
    void line(const std::string& s = {}) {
        out_ += s;
        out_ += '\n';
    }
    // Writes text behind first (whose width sets the indent of continuation lines), broken
    // into lines of at most 79 columns after blanks or commas, hard where a word is longer.
    void wrapped(std::string_view first, std::string_view text, std::size_t indent) {
        if (first.size() >= width) {
            std::string joined(first);
            joined += text;
            wrapped("", joined, indent);
            return;
        }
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
            std::size_t trimmed = end - pos;
            while (trimmed > 0 && text[pos + trimmed - 1] == ' ') {
                --trimmed;
            }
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
        while (out_.size() > line_start_ && out_.back() == ' ') {
            out_.pop_back();
        }
        out_ += '\n';
        line_start_ = out_.size();
    }
    std::string out_;
    std::size_t line_start_ = 0;
};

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

void summary(text_out& out, const issue& before, const issue& after, const comparison& diff) {
    out.heading("Summary");
    out.wrapped("Old issue: ", ascii(before.name), 11);
    if (!before.header.empty()) {
        out.wrapped("           ", ascii(before.header), 11);
    }
    out.wrapped("New issue: ", ascii(after.name), 11);
    if (!after.header.empty()) {
        out.wrapped("           ", ascii(after.header), 11);
    }
    out.line();
    out.line(format("  %-22s %9s %9s %8s  %7s", "", "old", "new", "change", "share"));
    const counts& a = diff.before;
    const counts& b = diff.after;
    counts_row(out, "Nodes", a.nodes, b.nodes, 0);
    counts_row(out, "Points", a.points, b.points, 0);
    counts_row(out, "Internet-capable", a.internet, b.internet, b.nodes);
    for (int r = 0; r < reach_count; ++r) {
        counts_row(out, (std::string("  ") + reach_name(static_cast<reach>(r))).c_str(),
                   a.by_reach[r], b.by_reach[r], b.nodes);
    }
    for (int k = 0; k < keyword_count; ++k) {
        if (a.by_keyword[k] != 0 || b.by_keyword[k] != 0) {
            counts_row(out,
                       (std::string("Listed as ") + status_name(static_cast<keyword>(k))).c_str(),
                       a.by_keyword[k], b.by_keyword[k], 0);
        }
    }
    out.line();
    out.line(format("  Added %zu, removed %zu, changed %zu, unchanged %zu.", diff.added.size(),
                    diff.removed.size(), diff.changed.size(), diff.unchanged));
    for (const issue* list : {&before, &after}) {
        if (list->duplicates != 0) {
            out.wrapped("  ",
                        format("%zu %s of %s repeat an address listed above.", list->duplicates,
                               list->duplicates == 1 ? "entry" : "entries",
                               ascii(list->name).c_str()),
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
                           list->bad.size() == 1 ? "line" : "lines", ascii(list->name).c_str()),
                    4);
        std::size_t shown = 0;
        for (const bad_line& bl : list->bad) {
            if (++shown > 20) {
                out.line(format("    ... and %zu more", list->bad.size() - 20));
                break;
            }
            out.wrapped(format("    line %u: %s: ", bl.line_number, bl.reason),
                        ascii(list->line(bl)), 6);
        }
    }
}

void stale(text_out& out, const render_options& options) {
    if (options.stale.empty()) {
        return;
    }
    out.heading(stale_heading());
    for (const stale_segment& s : options.stale) {
        out.wrapped("  ",
                    format("%-20s last updated ", ascii(s.name).c_str()) + ascii(s.last_update), 6);
    }
}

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

void groups(text_out& out, const issue& after, const comparison& diff) {
    const bool regions = by_region(after);
    out.heading(regions ? "By region" : "By net");
    out.line(format("  %-16s %8s %8s %7s %7s %7s %9s", regions ? "Region" : "Net", "old", "new",
                    "added", "removed", "changed", "Inet-only"));
    for (const group_change& g : report_groups(after, diff)) {
        out.line(format("  %-16s %8zu %8zu %7zu %7zu %7zu %9s",
                        group_label(after, g.zone, g.number).c_str(), g.before.nodes, g.after.nodes,
                        g.added, g.removed, g.changed,
                        percent(g.after.internet_only(), g.after.nodes).c_str()));
    }
}

} // namespace

std::string render_text(const issue& before, const issue& after, const comparison& diff,
                        const render_options& options) {
    text_out out;
    std::string title = options.title.empty() ? "Nodelist report" : ascii(options.title);
    out.wrapped("", title, 0);
    out.line(std::string(std::min(title.size(), width), '='));
    summary(out, before, after, diff);
    stale(out, options);
    listing(out, "Added", diff.added, options.list_limit, [&](std::uint32_t i) {
        const entry& e = after.entries[i];
        out.wrapped(format("  %-15s ", address_text(e).c_str()), entry_summary(after, e), 6);
    });
    listing(out, "Removed", diff.removed, options.list_limit, [&](std::uint32_t i) {
        const entry& e = before.entries[i];
        out.wrapped(format("  %-15s ", address_text(e).c_str()), entry_summary(before, e), 6);
    });
    listing(out, "Changed", diff.changed, options.list_limit, [&](const change& c) {
        const entry& e = after.entries[c.after];
        out.wrapped(format("  %-15s ", address_text(e).c_str()), ascii(after.get(e, field::name)),
                    6);
        for (const field_change& fc : describe(before, after, c)) {
            if (fc.what == field::flags) {
                std::string text;
                if (!fc.to.empty()) {
                    text += "added " + fc.to;
                }
                if (!fc.from.empty()) {
                    text += (text.empty() ? "removed " : "; removed ") + fc.from;
                }
                out.wrapped(format("      %-9s ", field_label(fc.what)), text, 16);
            } else {
                out.wrapped(format("      %-9s ", field_label(fc.what)), fc.from + " -> " + fc.to,
                            16);
            }
        }
    });
    groups(out, after, diff);
    return out.take();
}

} // namespace report
