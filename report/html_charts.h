// The charts of the change report's page, inline SVG written through html::writer: the
// nodes and the churn of a history on a time axis of dates, and the nodes of each group
// of the new issue as bars split by how they are reached.
#pragma once

#include "report/html_writer.h"
#include "report/render_support.h"

#include <string>
#include <vector>

namespace report::detail {

// "12".
std::string count_text(std::size_t n);
// The label of an issue on the time axis: its date, or its name when it has none.
std::string axis_label(const history_point& p);

// The nodes of each issue of past, and those reached over the Internet only, as lines.
void nodes_chart(html::writer& w, const history& past);
// The churn of each issue against the one before it, as stacked bars.
void churn_chart(html::writer& w, const history& past);

// The parts of a bar of the groups chart, in order, with their classes.
struct reach_segment {
    reach r;
    html::literal css;
};
extern const reach_segment reach_segments[reach_count];
// The groups as horizontal bars, as many as given.
void group_chart(html::writer& w, const std::vector<const group_change*>& groups, breakdown level);

} // namespace report::detail
