// The report as one HTML page that needs nothing else: its style sheet and its charts
// (inline SVG) are in the page, it has no scripts and loads nothing from elsewhere.
// Every chart has its numbers in a table beside it.
#include "platform/version.h"
#include "report/render_support.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace report {

namespace {

using namespace detail;

// Text for HTML: markup characters as entities, other bytes as in ascii().
std::string html(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : ascii(text)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

const char* const style_sheet = R"css(
:root { --ink: #1d2433; --muted: #5b6478; --line: #d8dce5; --paper: #ffffff;
  --band: #f4f6fa; --inet: #2f6db5; --both: #4f9a48; --dial: #e08a2c; --none: #a3a8b3;
  --add: #2e7d32; --del: #c62828; }
* { box-sizing: border-box; }
body { margin: 0; color: var(--ink); background: var(--band);
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial,
  sans-serif; }
header, main, footer { max-width: 1120px; margin: 0 auto; padding: 0 20px; }
header { padding-top: 24px; }
h1 { font-size: 1.6em; margin: 0 0 4px; }
h2 { font-size: 1.2em; margin: 0 0 12px; }
h3 { font-size: 1em; margin: 18px 0 8px; }
.sub { color: var(--muted); margin: 0; overflow-wrap: anywhere; }
section { background: var(--paper); border: 1px solid var(--line); border-radius: 8px;
  padding: 16px 20px; margin: 16px 0; }
.cards { display: grid; grid-template-columns: repeat(auto-fit, minmax(150px, 1fr));
  gap: 12px; margin-bottom: 16px; }
.card { border: 1px solid var(--line); border-radius: 6px; padding: 10px 12px; }
.card .num { display: block; font-size: 1.7em; font-weight: 600;
  font-variant-numeric: tabular-nums; }
.card .lbl { display: block; color: var(--muted); font-size: 0.9em; }
.card .delta { font-size: 0.9em; font-variant-numeric: tabular-nums; }
.up { color: var(--add); } .down { color: var(--del); }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; font-size: 0.92em; }
th, td { padding: 4px 8px; border-bottom: 1px solid var(--line); text-align: left;
  vertical-align: top; }
th { background: var(--band); font-weight: 600; }
tbody th { background: none; font-weight: 500; }
table.compact { width: auto; min-width: min(100%, 560px); }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td.addr { white-space: nowrap; font-family: ui-monospace, "DejaVu Sans Mono", monospace; }
td.flags { overflow-wrap: anywhere; min-width: 12em; }
caption { text-align: left; color: var(--muted); padding: 6px 0; caption-side: bottom;
  font-size: 0.9em; }
figure { margin: 0 0 12px; }
svg.chart { width: 100%; height: auto; display: block; }
svg text { font: 13px system-ui, -apple-system, "Segoe UI", Roboto, Arial, sans-serif;
  fill: var(--muted); }
svg .axis { stroke: var(--line); stroke-width: 1; }
.nodes { fill: none; stroke: var(--inet); stroke-width: 2.5; }
.inetonly { fill: none; stroke: var(--both); stroke-width: 2; stroke-dasharray: 6 4; }
svg .dot { fill: var(--inet); }
.seg-inet { fill: var(--inet); } .seg-both { fill: var(--both); }
.seg-dial { fill: var(--dial); } .seg-none { fill: var(--none); }
.legend { display: flex; flex-wrap: wrap; gap: 6px 18px; margin: 6px 0 10px; padding: 0;
  list-style: none; color: var(--muted); font-size: 0.9em; }
.legend svg { width: 14px; height: 14px; margin-right: 6px; vertical-align: -2px; }
.none { color: var(--muted); }
footer { color: var(--muted); font-size: 0.85em; padding-bottom: 24px; }
@media (max-width: 600px) {
  body { font-size: 14px; }
  header, main, footer { padding: 0 10px; }
  header { padding-top: 14px; }
  section { padding: 12px; border-radius: 6px; }
  .cards { grid-template-columns: repeat(2, 1fr); gap: 8px; }
  .card .num { font-size: 1.35em; }
  th, td { padding: 3px 5px; }
}
@media print {
  body { background: #fff; font-size: 10pt; }
  header, main, footer { max-width: none; padding: 0; }
  section { border: none; padding: 0; margin: 0 0 14pt; }
  .scroll { overflow: visible; }
  svg.chart { min-width: 0 !important; max-height: 9cm; }
  figure, .cards, tr { break-inside: avoid; }
  h2 { break-after: avoid; }
  th { background: #eee; }
}
)css";

class page {
  public:
    void raw(std::string_view s) { out_ += s; }
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
};

// The axis of a chart whose values reach most: a round step between ticks and the top
// tick, a whole number of steps.
struct axis {
    double step = 1;
    int ticks = 1;
    double top() const { return step * ticks; }
};

axis make_axis(double most) {
    axis a;
    if (most <= 0) {
        return a;
    }
    const double rough = most / 4;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    a.step = 10 * magnitude;
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
        if (m * magnitude >= rough) {
            a.step = m * magnitude;
            break;
        }
    }
    a.step = std::max(a.step, 1.0); // counts: no tick between two whole numbers
    a.ticks = std::max(1, static_cast<int>(std::ceil(most / a.step)));
    return a;
}

std::string num(double v) {
    return format("%.2f", v);
}

// The short name of an issue for axis labels: its file name without directories.
std::string short_name(const std::string& name) {
    std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

void card(page& p, const std::string& number, const char* label, long long delta, bool show_delta) {
    p.raw("<div class=\"card\"><span class=\"num\">" + number + "</span><span class=\"lbl\">" +
          label + "</span>");
    if (show_delta) {
        p.raw(format("<span class=\"delta %s\">%s %s since last issue</span>",
                     delta > 0 ? "up" : (delta < 0 ? "down" : ""), signed_number(delta).c_str(),
                     delta == 1 || delta == -1 ? "node" : "nodes"));
    }
    p.raw("</div>");
}

void summary(page& p, const issue& before, const issue& after, const comparison& diff) {
    const counts& a = diff.before;
    const counts& b = diff.after;
    auto delta = [](std::size_t x, std::size_t y) {
        return static_cast<long long>(y) - static_cast<long long>(x);
    };
    p.raw("<section id=\"summary\"><h2>Summary</h2><div class=\"cards\">");
    card(p, format("%zu", b.nodes), "nodes", delta(a.nodes, b.nodes), true);
    card(p, percent(b.internet_only(), b.nodes), "Internet only",
         delta(a.internet_only(), b.internet_only()), true);
    card(p, percent(b.internet, b.nodes), "Internet-capable", delta(a.internet, b.internet), true);
    card(p, format("%zu", diff.added.size()), "added", 0, false);
    card(p, format("%zu", diff.removed.size()), "removed", 0, false);
    card(p, format("%zu", diff.changed.size()), "changed", 0, false);
    p.raw("</div>");
    p.raw("<div class=\"scroll\"><table id=\"summary-table\" class=\"compact\"><caption>" +
          html(before.name) + " (old) and " + html(after.name) +
          " (new)</caption><thead><tr><th scope=\"col\"></th><th scope=\"col\" "
          "class=\"n\">old</th><th scope=\"col\" class=\"n\">new</th><th scope=\"col\" "
          "class=\"n\">change</th><th scope=\"col\" class=\"n\">share</th></tr></thead><tbody>");
    auto row = [&](const std::string& label, std::size_t x, std::size_t y, std::size_t whole) {
        p.raw("<tr><th scope=\"row\">" + label + "</th>" + format("<td class=\"n\">%zu</td>", x) +
              format("<td class=\"n\">%zu</td>", y) + "<td class=\"n\">" +
              signed_number(delta(x, y)) + "</td><td class=\"n\">" +
              (whole != 0 ? percent(y, whole) : std::string()) + "</td></tr>");
    };
    row("Nodes", a.nodes, b.nodes, 0);
    row("Points", a.points, b.points, 0);
    row("Internet-capable", a.internet, b.internet, b.nodes);
    for (int r = 0; r < reach_count; ++r) {
        row(reach_name(static_cast<reach>(r)), a.by_reach[r], b.by_reach[r], b.nodes);
    }
    for (int k = 0; k < keyword_count; ++k) {
        if (a.by_keyword[k] != 0 || b.by_keyword[k] != 0) {
            row(std::string("Listed as ") + status_name(static_cast<keyword>(k)), a.by_keyword[k],
                b.by_keyword[k], 0);
        }
    }
    p.raw("</tbody></table></div>");
    p.raw(format("<p>Added %zu, removed %zu, changed %zu, unchanged %zu.</p>", diff.added.size(),
                 diff.removed.size(), diff.changed.size(), diff.unchanged));
    for (const issue* list : {&before, &after}) {
        if (list->duplicates != 0) {
            p.raw(format("<p>%zu entries of ", list->duplicates) + html(list->name) +
                  " repeat an address listed above them.</p>");
        }
    }
    p.raw("</section>");
}

// The nodes of every net (or region) in the last issues of the history, one column per
// issue.
void group_history(page& p, const std::vector<history_point>& points) {
    constexpr std::size_t most_columns = 12;
    const std::size_t first = points.size() > most_columns ? points.size() - most_columns : 0;
    const bool regions = points.back().by_region;
    std::map<std::uint32_t, std::vector<std::size_t>> rows; // zone and number: nodes by issue
    for (std::size_t i = first; i < points.size(); ++i) {
        for (const group_total& g : points[i].groups) {
            auto& row = rows[(std::uint32_t{g.zone} << 16) | g.number];
            row.resize(points.size() - first);
            row[i - first] = g.totals.nodes;
        }
    }
    p.raw(format("<h3>Nodes by %s</h3>", regions ? "region" : "net"));
    p.raw(format("<div class=\"scroll\"><table id=\"group-history-table\"><caption>The nodes of "
                 "each %s in the last %zu issues</caption><thead><tr><th scope=\"col\">%s</th>",
                 regions ? "region" : "net", points.size() - first, regions ? "Region" : "Net"));
    for (std::size_t i = first; i < points.size(); ++i) {
        p.raw("<th scope=\"col\" class=\"n\">" + html(short_name(points[i].name)) + "</th>");
    }
    p.raw("</tr></thead><tbody>");
    for (auto& [key, row] : rows) {
        row.resize(points.size() - first);
        const auto zone = static_cast<std::uint16_t>(key >> 16);
        const auto number = static_cast<std::uint16_t>(key & 0xFFFF);
        p.raw("<tr><td>" + html(regions ? region_label(zone, number) : net_label(zone, number)) +
              "</td>");
        for (std::size_t n : row) {
            p.raw(format("<td class=\"n\">%zu</td>", n));
        }
        p.raw("</tr>");
    }
    p.raw("</tbody></table></div>");
}

// The node count of each issue of the history as a line, with the Internet-only nodes as
// a second line.
void history_chart(page& p, const std::vector<history_point>& points) {
    const double w = 720, h = 300, left = 58, right = 20, top = 20, bottom = 64;
    const double pw = w - left - right, ph = h - top - bottom;
    std::size_t most = 0;
    for (const history_point& hp : points) {
        most = std::max(most, hp.totals.nodes);
    }
    const axis ax = make_axis(static_cast<double>(most));
    const double y_top = ax.top();
    const std::size_t n = points.size();
    auto x_of = [&](std::size_t i) {
        return n == 1 ? left + pw / 2
                      : left + pw * static_cast<double>(i) / static_cast<double>(n - 1);
    };
    auto y_of = [&](double v) { return top + ph - ph * v / y_top; };
    p.raw("<section id=\"history\"><h2>Nodes over time</h2><figure><div class=\"scroll\">");
    p.raw(format(
        "<svg class=\"chart\" id=\"history-chart\" viewBox=\"0 0 %.0f %.0f\" "
        "style=\"min-width:520px;max-width:840px\" role=\"img\" aria-label=\"Nodes over time\">",
        w, h));
    p.raw("<title>Nodes listed in each issue, and those reached over the "
          "Internet only</title>");
    for (int t = 0; t <= ax.ticks; ++t) {
        double v = ax.step * t;
        double y = y_of(v);
        p.raw("<line class=\"axis\" x1=\"" + num(left) + "\" x2=\"" + num(w - right) + "\" y1=\"" +
              num(y) + "\" y2=\"" + num(y) + "\"/>");
        p.raw("<text x=\"" + num(left - 8) + "\" y=\"" + num(y + 4) + "\" text-anchor=\"end\">" +
              format("%.0f", v) + "</text>");
    }
    const std::size_t label_every = std::max<std::size_t>(1, (n + 11) / 12);
    std::string nodes_line, inet_line;
    for (std::size_t i = 0; i < n; ++i) {
        nodes_line +=
            num(x_of(i)) + "," + num(y_of(static_cast<double>(points[i].totals.nodes))) + " ";
        inet_line += num(x_of(i)) + "," +
                     num(y_of(static_cast<double>(points[i].totals.internet_only()))) + " ";
        if (i % label_every == 0 || i + 1 == n) {
            p.raw("<text x=\"" + num(x_of(i)) + "\" y=\"" + num(top + ph + 16) +
                  "\" text-anchor=\"end\" transform=\"rotate(-30 " + num(x_of(i)) + " " +
                  num(top + ph + 16) + ")\">" + html(short_name(points[i].name)) + "</text>");
        }
    }
    p.raw("<polyline class=\"nodes\" points=\"" + nodes_line + "\"/>");
    p.raw("<polyline class=\"inetonly\" points=\"" + inet_line + "\"/>");
    for (std::size_t i = 0; i < n; ++i) {
        p.raw("<circle class=\"dot\" cx=\"" + num(x_of(i)) + "\" cy=\"" +
              num(y_of(static_cast<double>(points[i].totals.nodes))) + "\" r=\"3.5\"><title>" +
              html(short_name(points[i].name)) +
              format(": %zu nodes</title></circle>", points[i].totals.nodes));
    }
    p.raw("</svg></div></figure>");
    p.raw("<ul class=\"legend\"><li><svg viewBox=\"0 0 14 14\" aria-hidden=\"true\"><line "
          "class=\"nodes\" x1=\"0\" y1=\"7\" x2=\"14\" y2=\"7\"/></svg>nodes</li><li><svg "
          "viewBox=\"0 0 14 14\" aria-hidden=\"true\"><line class=\"inetonly\" x1=\"0\" y1=\"7\" "
          "x2=\"14\" y2=\"7\"/></svg>Internet only</li></ul>");
    p.raw("<div class=\"scroll\"><table id=\"history-table\" class=\"compact\"><caption>The "
          "numbers of the "
          "chart</caption><thead><tr><th scope=\"col\">Issue</th><th scope=\"col\" "
          "class=\"n\">nodes</th><th scope=\"col\" class=\"n\">points</th><th scope=\"col\" "
          "class=\"n\">Hold</th><th scope=\"col\" class=\"n\">Down</th><th scope=\"col\" "
          "class=\"n\">Pvt</th><th scope=\"col\" class=\"n\">Internet only</th><th "
          "scope=\"col\" class=\"n\">share</th></tr></thead><tbody>");
    for (const history_point& hp : points) {
        const counts& c = hp.totals;
        p.raw("<tr><td>" + html(short_name(hp.name)) + "</td>" +
              format("<td class=\"n\">%zu</td><td class=\"n\">%zu</td><td class=\"n\">%zu</td>"
                     "<td class=\"n\">%zu</td><td class=\"n\">%zu</td><td class=\"n\">%zu</td>",
                     c.nodes, c.points, c.by_keyword[static_cast<int>(keyword::hold)],
                     c.by_keyword[static_cast<int>(keyword::down)],
                     c.by_keyword[static_cast<int>(keyword::pvt)], c.internet_only()) +
              "<td class=\"n\">" + percent(c.internet_only(), c.nodes) + "</td></tr>");
    }
    p.raw("</tbody></table></div>");
    group_history(p, points);
    p.raw("</section>");
}

// The stacking order of the bars, bottom first.
const struct {
    reach r;
    const char* css;
} bar_segments[] = {{reach::internet_only, "seg-inet"},
                    {reach::both, "seg-both"},
                    {reach::dial_up, "seg-dial"},
                    {reach::none, "seg-none"}};

// The nodes of every net (or region) of the new issue as a column, split by how they are
// reached.
void group_chart(page& p, const issue& after, const comparison& diff) {
    const bool regions = by_region(after);
    std::vector<const group_change*> groups;
    for (const group_change& g : report_groups(after, diff)) {
        if (g.after.nodes != 0) {
            groups.push_back(&g);
        }
    }
    const char* unit = regions ? "region" : "net";
    p.raw(format("<section id=\"groups\"><h2>Nodes by %s</h2>", unit));
    if (groups.empty()) {
        p.raw("<p class=\"none\">The new issue lists no nodes.</p></section>");
        return;
    }
    const double slot = 34, bar = 22, left = 56, right = 16, top = 24, bottom = 78, ph = 240;
    const double w = std::max(360.0, left + right + slot * static_cast<double>(groups.size()));
    const double h = top + ph + bottom;
    std::size_t most = 0;
    for (const group_change* g : groups) {
        most = std::max(most, g->after.nodes);
    }
    const axis ax = make_axis(static_cast<double>(most));
    const double scale = ph / ax.top();
    p.raw("<figure><div class=\"scroll\">");
    p.raw(format("<svg class=\"chart\" id=\"group-chart\" viewBox=\"0 0 %.0f %.0f\" "
                 "style=\"min-width:%.0fpx;max-width:%.0fpx\" role=\"img\" "
                 "aria-label=\"Nodes by net or region\">",
                 w, h, w * 0.85, w * 1.25));
    p.raw(format("<title>Nodes of each %s in the new issue, by how they are "
                 "reached</title>",
                 unit));
    for (int t = 0; t <= ax.ticks; ++t) {
        double v = ax.step * t;
        double y = top + ph - v * scale;
        p.raw("<line class=\"axis\" x1=\"" + num(left) + "\" x2=\"" + num(w - right) + "\" y1=\"" +
              num(y) + "\" y2=\"" + num(y) + "\"/>");
        p.raw("<text x=\"" + num(left - 8) + "\" y=\"" + num(y + 4) + "\" text-anchor=\"end\">" +
              format("%.0f", v) + "</text>");
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const group_change& g = *groups[i];
        const std::string label = html(group_label(after, g.zone, g.number));
        const double x = left + slot * static_cast<double>(i) + (slot - bar) / 2;
        double base = top + ph;
        p.raw("<g class=\"bar\" data-label=\"" + label +
              format("\" data-total=\"%zu\">", g.after.nodes));
        for (const auto& s : bar_segments) {
            std::size_t count = g.after.by_reach[static_cast<int>(s.r)];
            if (count == 0) {
                continue;
            }
            double height = static_cast<double>(count) * scale;
            base -= height;
            p.raw(std::string("<rect class=\"") + s.css + "\" x=\"" + num(x) + "\" y=\"" +
                  num(base) + "\" width=\"" + num(bar) + "\" height=\"" + num(height) +
                  format("\" data-count=\"%zu\"><title>", count) + label + ": " + reach_name(s.r) +
                  format(" %zu</title></rect>", count));
        }
        p.raw("<text class=\"total\" x=\"" + num(x + bar / 2) + "\" y=\"" + num(base - 4) +
              format("\" text-anchor=\"middle\">%zu</text>", g.after.nodes));
        const double ly = top + ph + 14;
        p.raw("<text class=\"label\" x=\"" + num(x + bar / 2 + 4) + "\" y=\"" + num(ly) +
              "\" text-anchor=\"end\" transform=\"rotate(-45 " + num(x + bar / 2 + 4) + " " +
              num(ly) + ")\">" + label + "</text>");
        p.raw("</g>");
    }
    p.raw("</svg></div></figure>");
    p.raw("<ul class=\"legend\">");
    for (const auto& s : bar_segments) {
        p.raw(std::string("<li><svg viewBox=\"0 0 14 14\" aria-hidden=\"true\"><rect class=\"") +
              s.css + "\" width=\"14\" height=\"14\" rx=\"2\"/></svg>" + reach_name(s.r) + "</li>");
    }
    p.raw("</ul>");
    p.raw(format("<div class=\"scroll\"><table id=\"group-table\"><caption>The numbers of the "
                 "chart, with the changes since the last issue</caption><thead><tr><th "
                 "scope=\"col\">%s</th>",
                 regions ? "Region" : "Net"));
    for (const char* head : {"old", "new", "Internet only", "both", "dial-up", "neither", "added",
                             "removed", "changed"}) {
        p.raw(std::string("<th scope=\"col\" class=\"n\">") + head + "</th>");
    }
    p.raw("</tr></thead><tbody>");
    for (const group_change& g : report_groups(after, diff)) {
        p.raw("<tr><td>" + html(group_label(after, g.zone, g.number)) + "</td>" +
              format("<td class=\"n\">%zu</td><td class=\"n\">%zu</td>", g.before.nodes,
                     g.after.nodes));
        for (const auto& s : bar_segments) {
            p.raw(format("<td class=\"n\">%zu</td>", g.after.by_reach[static_cast<int>(s.r)]));
        }
        p.raw(
            format("<td class=\"n\">%zu</td><td class=\"n\">%zu</td><td class=\"n\">%zu</td></tr>",
                   g.added, g.removed, g.changed));
    }
    p.raw("</tbody></table></div></section>");
}

void entry_table(page& p, const char* id, const char* title, const issue& list,
                 const std::vector<std::uint32_t>& which, std::size_t limit) {
    p.raw(format("<h3>%s (%zu)</h3>", title, which.size()));
    if (which.empty()) {
        p.raw("<p class=\"none\">None.</p>");
        return;
    }
    p.raw(format("<div class=\"scroll\"><table id=\"%s\"><thead><tr>", id));
    for (const char* head :
         {"Address", "Status", "Name", "Location", "Sysop", "Phone", "Speed", "Flags"}) {
        p.raw(std::string("<th scope=\"col\">") + head + "</th>");
    }
    p.raw("</tr></thead><tbody>");
    std::size_t shown = 0;
    for (std::uint32_t i : which) {
        if (limit != 0 && shown++ == limit) {
            break;
        }
        const entry& e = list.entries[i];
        p.raw("<tr><td class=\"addr\">" + address_text(e) + "</td><td>" + status_name(e.kind) +
              "</td>");
        for (field f : {field::name, field::location, field::sysop, field::phone}) {
            p.raw("<td>" + html(list.get(e, f)) + "</td>");
        }
        p.raw("<td class=\"n\">" + html(list.get(e, field::speed)) + "</td><td class=\"flags\">" +
              html(list.get(e, field::flags)) + "</td></tr>");
    }
    p.raw("</tbody></table></div>");
    if (limit != 0 && which.size() > limit) {
        p.raw(format("<p>... and %zu more.</p>", which.size() - limit));
    }
}

void changes(page& p, const issue& before, const issue& after, const comparison& diff,
             std::size_t limit) {
    p.raw("<section id=\"changes\"><h2>This week's changes</h2>");
    entry_table(p, "added-table", "Added", after, diff.added, limit);
    entry_table(p, "removed-table", "Removed", before, diff.removed, limit);
    p.raw(format("<h3>Changed (%zu)</h3>", diff.changed.size()));
    if (diff.changed.empty()) {
        p.raw("<p class=\"none\">None.</p></section>");
        return;
    }
    p.raw("<div class=\"scroll\"><table id=\"changed-table\"><thead><tr><th "
          "scope=\"col\">Address</th><th scope=\"col\">Name</th><th scope=\"col\">Field</th><th "
          "scope=\"col\">Old</th><th scope=\"col\">New</th></tr></thead><tbody>");
    std::size_t shown = 0;
    for (const change& c : diff.changed) {
        if (limit != 0 && shown++ == limit) {
            break;
        }
        const entry& e = after.entries[c.after];
        std::vector<field_change> parts = describe(before, after, c);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            p.raw("<tr>");
            if (k == 0) {
                std::string span = parts.size() > 1 ? format(" rowspan=\"%zu\"", parts.size()) : "";
                p.raw("<td class=\"addr\"" + span + ">" + address_text(e) + "</td><td" + span +
                      ">" + html(after.get(e, field::name)) + "</td>");
            }
            const field_change& fc = parts[k];
            bool flags = fc.what == field::flags;
            p.raw(std::string("<td>") + field_label(fc.what) + "</td><td" +
                  (flags ? " class=\"flags\"" : "") + ">" +
                  (flags && !fc.from.empty() ? "removed " : "") + html(fc.from) + "</td><td" +
                  (flags ? " class=\"flags\"" : "") + ">" +
                  (flags && !fc.to.empty() ? "added " : "") + html(fc.to) + "</td></tr>");
        }
    }
    p.raw("</tbody></table></div>");
    if (limit != 0 && diff.changed.size() > limit) {
        p.raw(format("<p>... and %zu more.</p>", diff.changed.size() - limit));
    }
    p.raw("</section>");
}

void stale(page& p, const render_options& options) {
    if (options.stale.empty()) {
        return;
    }
    p.raw("<section id=\"stale\"><h2>" + stale_heading() +
          "</h2><div "
          "class=\"scroll\"><table id=\"stale-table\" class=\"compact\"><thead><tr><th "
          "scope=\"col\">Segment</th><th "
          "scope=\"col\">Last update</th></tr></thead><tbody>");
    for (const stale_segment& s : options.stale) {
        p.raw("<tr><td>" + html(s.name) + "</td><td>" + html(s.last_update) + "</td></tr>");
    }
    p.raw("</tbody></table></div></section>");
}

void unreadable(page& p, const issue& before, const issue& after) {
    if (before.bad.empty() && after.bad.empty()) {
        return;
    }
    p.raw("<section id=\"unreadable\"><h2>Lines that could not be read</h2><div "
          "class=\"scroll\"><table id=\"unreadable-table\"><thead><tr><th "
          "scope=\"col\">Issue</th><th scope=\"col\" class=\"n\">Line</th><th "
          "scope=\"col\">Why</th><th scope=\"col\">Text</th></tr></thead><tbody>");
    for (const issue* list : {&before, &after}) {
        std::size_t shown = 0;
        for (const bad_line& bl : list->bad) {
            if (++shown > 50) {
                p.raw("<tr><td>" + html(list->name) +
                      format("</td><td></td><td>... and %zu more</td><td></td></tr>",
                             list->bad.size() - 50));
                break;
            }
            p.raw("<tr><td>" + html(list->name) +
                  format("</td><td class=\"n\">%u</td><td>", bl.line_number) + bl.reason +
                  "</td><td class=\"flags\">" + html(list->line(bl)) + "</td></tr>");
        }
    }
    p.raw("</tbody></table></div></section>");
}

} // namespace

std::string render_html(const issue& before, const issue& after, const comparison& diff,
                        const render_options& options) {
    page p;
    const std::string title = html(options.title.empty() ? "Nodelist report" : options.title);
    p.raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<meta "
          "name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
          title + "</title>\n<style>");
    p.raw(style_sheet);
    p.raw("</style>\n</head>\n<body>\n<header><h1>" + title + "</h1><p class=\"sub\">" +
          html(after.name) + " compared with " + html(before.name) + "</p>");
    if (!after.header.empty()) {
        p.raw("<p class=\"sub\">" + html(after.header) + "</p>");
    }
    p.raw("</header>\n<main>\n");
    summary(p, before, after, diff);
    stale(p, options);
    if (options.past != nullptr && !options.past->points.empty()) {
        history_chart(p, options.past->points);
    } else {
        history_chart(p, {summarize(before), summarize(after)});
    }
    group_chart(p, after, diff);
    changes(p, before, after, diff, options.list_limit);
    unreadable(p, before, after);
    p.raw("</main>\n<footer><p>Made by nodelist-report " + std::string(platform::project_version) +
          ".</p></footer>\n</body>\n</html>\n");
    return p.take();
}

} // namespace report
