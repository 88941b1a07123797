/*
 * Draws the report's charts as SVG into an HTML writer: node counts and churn over time, and the
 * nodes of each group by how they are reached. A chart first finds its largest value, since the
 * axis made from it sets the scale for everything drawn after. The two charts over time share one
 * frame that turns an issue's index into a horizontal place, so their issues line up. Markup goes
 * out in document order through the one writer, so each open needs its close before the legend
 * follows the figure.
 */
#include "report/html_charts.h"

#include <algorithm>
#include <cmath>

namespace report::detail {

using html::writer;

std::string count_text(std::size_t n) {
    return format("%zu", n);
}

// An issue without a date is labelled by its name, so a point still has something to show.
std::string axis_label(const history_point& p) {
    return p.date.dated ? date_text(p.date) : p.name;
}

namespace {

// The axis of a chart whose values reach most: a round step between ticks and the top
// tick, a whole number of steps.
struct axis {
    double step = 1;
    int ticks = 1;
    double top() const { return step * ticks; }
};

// Aims at about four steps and rounds the step up to 1, 2, 2.5, 5 or 10 times a power of ten. For
// 4300 the rough step is 1075 and the magnitude 1000, so the step becomes 2000 with 3 ticks and a
// top of 6000.
axis make_axis(double most) {
    axis a;
    // With nothing to show the default axis from 0 to 1 stands: log10 has no use for zero, and the
    // charts divide by top().
    if (most <= 0) {
        return a;
    }
    const double rough = most / 4;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    // The 10 is kept when no factor in the list is enough: for 3400 the rough step is 850, 5 * 100
    // falls short, and the step is 1000.
    a.step = 10 * magnitude;
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
        if (m * magnitude >= rough) {
            a.step = m * magnitude;
            break;
        }
    }
    a.step = std::max(a.step, 1.0); // counts: no tick between two whole numbers
    // Rounding up puts the top tick at or above the largest value, so the marks stay within the
    // plot.
    a.ticks = std::max(1, static_cast<int>(std::ceil(most / a.step)));
    return a;
}

std::string num(double v) {
    return format("%.2f", v);
}

// Each item pairs a CSS class with its label. The class must be the one the chart's own marks
// carry, or the sample will not match them. With lines set, the sample is a stroke instead of a
// square.
void legend(writer& w, std::initializer_list<std::pair<const char*, const char*>> items,
            bool lines = false) {
    w.open("ul", {{"class", "legend"}});
    for (const auto& [css, label] : items) {
        w.open("li");
        w.open("svg", {{"viewBox", "0 0 14 14"}, {"aria-hidden", "true"}});
        if (lines) {
            w.empty("line", {{"class", css}, {"x1", "0"}, {"y1", "7"}, {"x2", "14"}, {"y2", "7"}});
        } else {
            w.empty("rect", {{"class", css}, {"width", "14"}, {"height", "14"}, {"rx", "2"}});
        }
        w.close();
        w.text(label);
        w.close();
    }
    w.close();
}

// The x axis of the history: each issue at its date.
struct time_frame {
    std::vector<double> days; // per issue
    double first = 0, last = 0;
    double left = 84, right = 50, width = 720;
    // Spreads the issues over the plot by date, not evenly: the first stands at 84 and the last at
    // 720 - 50 = 670. When there is one issue, or all share a day, the span is 0 and they go to
    // the middle, 377, which also avoids a division by zero.
    double x(std::size_t i) const {
        const double span = last - first;
        const double pw = width - left - right;
        return span <= 0 ? left + pw / 2 : left + pw * (days[i] - first) / span;
    }
};

time_frame make_frame(const history& past) {
    time_frame f;
    // The history must give at least one day, as front() and back() need an element. They serve as
    // the lowest and highest day, so the days must come in ascending order.
    f.days = time_axis(past);
    f.first = f.days.front();
    f.last = f.days.back();
    return f;
}

// The half width of a label of n characters in chart units: about 0.55 of the font
// size a character, and a little room. The page sets 13 units on wide screens and 24 on
// narrow ones, where the chart is drawn at about half its size.
double half_width(std::size_t n, bool narrow) {
    // Half of 0.55 * 13 is about 3.6, and half of 0.55 * 24 about 6.6. A date of ten characters
    // thus gets 42 on each side on wide screens and 75 on narrow ones.
    return (narrow ? 6.7 : 3.6) * static_cast<double>(n) + (narrow ? 8 : 6);
}

// Labels under the time axis, thinned so that none overlaps another or runs past the
// chart's edges; one set for wide screens, one for narrow.
void time_labels(writer& w, const time_frame& f, const std::vector<history_point>& points,
                 double y) {
    const std::size_t n = points.size();
    // Both sets are written into the same chart and told apart by class. Each is thinned on its
    // own, since the larger letters leave room for fewer labels.
    for (bool narrow : {false, true}) {
        // Each label centred under its issue, or ending (starting) there when centred it
        // would run past the right (left) edge.
        struct box {
            double from = 0, to = 0;
            html::literal anchor = "middle";
        };
        std::vector<box> boxes(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double x = f.x(i);
            const double half = half_width(axis_label(points[i]).size(), narrow);
            // With dates as labels, the last issue at 670 stays centred on wide screens (670 + 42
            // = 712), but on narrow ones 745 would pass 720, so its label ends at 670 and takes up
            // 520 to 670. The box must match the anchor, because the thinning below looks at the
            // boxes alone.
            if (x + half > f.width) {
                boxes[i] = {x - 2 * half, x, "end"};
            } else if (x - half < 0) {
                boxes[i] = {x, x + 2 * half, "start"};
            } else {
                boxes[i] = {x - half, x + half, "middle"};
            }
        }
        // Holds only for a label a that stands left of b; boxes that just touch count as apart.
        auto apart = [&](std::size_t a, std::size_t b) { return boxes[b].from >= boxes[a].to; };
        // The newest issue is always labelled; the others from the oldest on, where they
        // leave room.
        std::vector<std::size_t> shown;
        // Writing i + 1 < n keeps an empty list from wrapping n - 1. A label must clear both the
        // last one kept and the newest, whose room is reserved before it is added.
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if ((shown.empty() || apart(shown.back(), i)) && apart(i, n - 1)) {
                shown.push_back(i);
            }
        }
        if (n > 0) {
            shown.push_back(n - 1);
        }
        for (std::size_t i : shown) {
            w.element("text",
                      {{"class", narrow ? "xlabel narrow" : "xlabel wide"},
                       {"x", num(f.x(i))},
                       {"y", num(y + (narrow ? 10 : 0))},
                       {"text-anchor", std::string(boxes[i].anchor.view())}},
                      axis_label(points[i]));
        }
    }
}

// The time axis's labels at labels_y and its title under them, at title_y.
void time_axis_foot(writer& w, const time_frame& f, const std::vector<history_point>& points,
                    double labels_y, double title_y) {
    time_labels(w, f, points, labels_y);
    w.element("text",
              {{"class", "title"},
               {"x", num(f.left + (f.width - f.left - f.right) / 2)},
               {"y", num(title_y)},
               {"text-anchor", "middle"}},
              "date of the issue");
}

void y_axis(writer& w, const axis& ax, double left, double right_x, double top, double ph,
            const char* title) {
    // Counts from 0 to ticks inclusive, so the base line and the top line are both drawn. SVG's y
    // grows downward: value 0 lies at top + ph and the top tick at top.
    for (int t = 0; t <= ax.ticks; ++t) {
        const double v = ax.step * t;
        const double y = top + ph - ph * v / ax.top();
        w.empty("line", {{"class", "axis"},
                         {"x1", num(left)},
                         {"x2", num(right_x)},
                         {"y1", num(y)},
                         {"y2", num(y)}});
        // The 4 units downward set the figure's baseline so that it stands about level with its
        // line.
        w.element("text", {{"x", num(left - 6)}, {"y", num(y + 4)}, {"text-anchor", "end"}},
                  format("%.0f", v));
    }
    w.element("text",
              {{"class", "title"}, {"x", num(left)}, {"y", num(top - 8)}, {"text-anchor", "start"}},
              title);
}

// Typical step between two issues; a distance of more than half as much again is a gap.
double gap_limit(const time_frame& f) {
    // The median is used so that a few long gaps do not stretch the limit. For weekly issues it is
    // 7, the limit 10.5, and one missing week (14 days) breaks the line.
    std::vector<double> steps;
    for (std::size_t i = 1; i < f.days.size(); ++i) {
        steps.push_back(f.days[i] - f.days[i - 1]);
    }
    // With fewer than two issues there is no step to measure; the huge limit means no gap.
    if (steps.empty()) {
        return 1e18;
    }
    // Only the middle element is put in its place, which is all the next line reads; the rest of
    // steps stays unsorted.
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2),
                     steps.end());
    // At least one day is taken as the step, so issues of the same day cannot bring the limit down
    // to 0.
    return std::max(1.0, steps[steps.size() / 2]) * 1.5;
}

} // namespace

void nodes_chart(writer& w, const history& past) {
    const std::vector<history_point>& points = past.points;
    const time_frame f = make_frame(past);
    const double h = 320, top = 34, bottom = 72;
    const double ph = h - top - bottom;
    std::size_t most = 0;
    for (const history_point& hp : points) {
        // The axis is scaled by the node count alone; the second line stays in the plot as long as
        // it does not exceed that count.
        most = std::max(most, hp.totals.nodes);
    }
    const axis ax = make_axis(static_cast<double>(most));
    auto y_of = [&](double v) { return top + ph - ph * v / ax.top(); };
    w.open("figure");
    w.open("svg", {{"class", "chart"},
                   {"id", "history-chart"},
                   {"viewBox", format("0 0 %.0f %.0f", f.width, h)},
                   {"role", "img"},
                   {"aria-label", "Nodes over time"}});
    w.element("title", "Nodes listed in each issue, and those reached over the Internet only");
    y_axis(w, ax, f.left, f.width - f.right, top, ph, "nodes");
    // The lines break where an issue is missing.
    const double limit = gap_limit(f);
    // Writes one polyline for each unbroken run of issues. At a gap the points gathered so far go
    // out and the current issue starts the next run. A lone issue between two gaps gives a
    // polyline of one point, which has no segment; its dot below still marks its nodes.
    auto lines = [&](const char* css, auto value) {
        std::string pts;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (i > 0 && f.days[i] - f.days[i - 1] > limit) {
                w.empty("polyline", {{"class", css}, {"points", pts}});
                pts.clear();
            }
            pts += num(f.x(i)) + "," + num(y_of(value(points[i]))) + " ";
        }
        // The last run has no gap after it to send it out, so it is written here.
        w.empty("polyline", {{"class", css}, {"points", pts}});
    };
    lines("nodes", [](const history_point& p) { return static_cast<double>(p.totals.nodes); });
    lines("inetonly",
          [](const history_point& p) { return static_cast<double>(p.totals.internet_only()); });
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Drawn after the lines so that the dots lie over them. The circle is opened rather than
        // written empty because its title child gives the text shown on hovering.
        w.open("circle", {{"class", "dot"},
                          {"cx", num(f.x(i))},
                          {"cy", num(y_of(static_cast<double>(points[i].totals.nodes)))},
                          {"r", "3.5"}});
        w.element("title",
                  format("%s: %zu nodes", axis_label(points[i]).c_str(), points[i].totals.nodes));
        w.close();
    }
    time_axis_foot(w, f, points, top + ph + 18, h - 8);
    w.close();
    w.close();
    legend(w, {{"nodes", "nodes"}, {"inetonly", "Internet only"}}, true);
}

// The churn of each issue against the one before it, as stacked bars on the same axis.
void churn_chart(writer& w, const history& past) {
    const std::vector<history_point>& points = past.points;
    const time_frame f = make_frame(past);
    const double h = 260, top = 34, bottom = 72;
    const double ph = h - top - bottom;
    std::size_t most = 0;
    for (const history_point& p : points) {
        // The four counts are stacked in one bar, so the axis has to reach their sum, not the
        // largest of them.
        most = std::max(most, p.added + p.removed + p.changed + p.moved);
    }
    const axis ax = make_axis(static_cast<double>(std::max<std::size_t>(most, 1)));
    double slot = f.width - f.left - f.right;
    // The closest pair of neighbours sets one width for all bars, so that bars do not overlap
    // unless the minimum below applies. A single issue keeps the whole plot as its slot.
    for (std::size_t i = 1; i < points.size(); ++i) {
        slot = std::min(slot, f.x(i) - f.x(i - 1));
    }
    // Taking 0.7 of the slot leaves space between bars: 53 issues a week apart have slots of about
    // 11.3 and bars of about 7.9. The clamp keeps crowded bars visible and lone ones from filling
    // the chart.
    const double bar = std::clamp(slot * 0.7, 1.5, 24.0);
    w.open("figure");
    w.open("svg", {{"class", "chart"},
                   {"id", "churn-chart"},
                   {"viewBox", format("0 0 %.0f %.0f", f.width, h)},
                   {"role", "img"},
                   {"aria-label", "Churn of each issue"}});
    w.element("title", "Entries added, removed, changed and moved in each issue");
    y_axis(w, ax, f.left, f.width - f.right, top, ph, "entries");
    for (std::size_t i = 0; i < points.size(); ++i) {
        const history_point& p = points[i];
        // An issue that was not compared gets no bar but keeps its place and label on the time
        // axis, so it differs from one with no changes, which still gets an empty group.
        if (!p.compared) {
            continue;
        }
        double base = top + ph;
        w.open("g", {{"class", "bar"},
                     {"data-label", axis_label(p)},
                     {"data-total", count_text(p.added + p.removed + p.changed + p.moved)}});
        const std::pair<const char*, std::size_t> parts[] = {{"seg-add", p.added},
                                                             {"seg-del", p.removed},
                                                             {"seg-chg", p.changed},
                                                             {"seg-move", p.moved}};
        for (const auto& [css, n] : parts) {
            if (n == 0) {
                continue;
            }
            const double height = ph * static_cast<double>(n) / ax.top();
            // A rect's y is its upper edge, so base moves up by the height before the part is
            // drawn. It then serves as the floor of the next part, which puts added at the bottom
            // and moved at the top.
            base -= height;
            w.open("rect", {{"class", css},
                            {"x", num(f.x(i) - bar / 2)},
                            {"y", num(base)},
                            {"width", num(bar)},
                            {"height", num(height)},
                            {"data-count", count_text(n)}});
            w.element("title", axis_label(p) + format(": %zu", n));
            w.close();
        }
        w.close();
    }
    time_axis_foot(w, f, points, top + ph + 18, h - 8);
    w.close();
    w.close();
    legend(w, {{"seg-add", "added"},
               {"seg-del", "removed"},
               {"seg-chg", "changed"},
               {"seg-move", "moved"}});
}

// The order here is the order of the segments from left to right in a group's bar. The legend at
// the end of group_chart lists the same classes by hand, so a change here must be made there too.
const reach_segment reach_segments[reach_count] = {{reach::internet_only, "seg-inet"},
                                                   {reach::both, "seg-both"},
                                                   {reach::dial_up, "seg-dial"},
                                                   {reach::none, "seg-none"}};

// The groups of the new issue as horizontal bars, split by how their nodes are reached:
// as many as the list has, the page as wide as a phone.
void group_chart(writer& w, const std::vector<const group_change*>& groups, breakdown level) {
    // The pointers are read without a check, so none may be null. The start value of 4 keeps a
    // minimum margin when the names are very short or the list is empty.
    std::size_t longest = 4;
    for (const group_change* g : groups) {
        longest = std::max(longest, group_name(level, *g).size());
    }
    // Rows tall enough for the narrow screens' larger letters.
    const double row = 30, bar = 20, top = 10, width = 720, right = 90;
    // The margin is measured for the narrow screens' letters, the larger of the two, so the names
    // fit on both. Four characters give 2 * 34.8 + 4 = 73.6.
    const double left = 2 * half_width(longest, true) + 4;
    // The height grows with the list: three groups give 10 + 90 + 44 = 144, where the 44 holds the
    // tick figures under the rows.
    const double h = top + row * static_cast<double>(groups.size()) + 44;
    std::size_t most = 0;
    for (const group_change* g : groups) {
        most = std::max(most, g->after.nodes);
    }
    const axis ax = make_axis(static_cast<double>(most));
    // Chart units per node, used for both the ticks and the segments so that they agree.
    const double scale = (width - left - right) / ax.top();
    w.open("figure");
    w.open("svg", {{"class", "chart"},
                   {"id", "group-chart"},
                   {"viewBox", format("0 0 %.0f %.0f", width, h)},
                   {"role", "img"},
                   {"aria-label", std::string("Nodes by ") + breakdown_name(level)}});
    w.element("title", std::string("Nodes of each ") + breakdown_name(level) +
                           " in the new issue, by how they are reached");
    const double bottom = top + row * static_cast<double>(groups.size());
    for (int t = 0; t <= ax.ticks; ++t) {
        const double x = left + scale * ax.step * t;
        w.empty("line", {{"class", "axis"},
                         {"x1", num(x)},
                         {"x2", num(x)},
                         {"y1", num(top)},
                         {"y2", num(bottom)}});
        w.element("text",
                  {{"class", "xlabel"},
                   {"x", num(x)},
                   {"y", num(bottom + 16)},
                   {"text-anchor", "middle"}},
                  format("%.0f", ax.step * t));
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const group_change& g = *groups[i];
        const std::string label = group_name(level, g);
        // Centres the bar in its row with 5 units above and below: the second row starts at 40 and
        // its bar at 45.
        const double y = top + row * static_cast<double>(i) + (row - bar) / 2;
        double x = left;
        w.open(
            "g",
            {{"class", "bar"}, {"data-label", label}, {"data-total", count_text(g.after.nodes)}});
        w.element("text",
                  {{"class", "label"},
                   {"x", num(left - 6)},
                   {"y", num(y + bar - 4)},
                   {"text-anchor", "end"}},
                  label);
        for (const reach_segment& s : reach_segments) {
            // The enum's value is the index into by_reach, so the two must keep the same order.
            const std::size_t n = g.after.by_reach[static_cast<int>(s.r)];
            if (n == 0) {
                continue;
            }
            const double width_n = static_cast<double>(n) * scale;
            w.open("rect", {{"class", std::string(s.css.view())},
                            {"x", num(x)},
                            {"y", num(y)},
                            {"width", num(width_n)},
                            {"height", num(bar)},
                            {"data-count", count_text(n)}});
            w.element("title", label + ": " + reach_name(s.r) + format(" %zu", n));
            w.close();
            // Each segment starts where the one before ended. After the loop x is the end of the
            // bar, and the total is written just past it, in the room the right margin leaves.
            x += width_n;
        }
        w.element("text",
                  {{"class", "total"},
                   {"x", num(x + 4)},
                   {"y", num(y + bar - 4)},
                   {"text-anchor", "start"}},
                  count_text(g.after.nodes));
        w.close();
    }
    w.close();
    w.close();
    legend(w, {{"seg-inet", "Internet only"},
               {"seg-both", "both"},
               {"seg-dial", "dial-up"},
               {"seg-none", "neither"}});
}

} // namespace report::detail
