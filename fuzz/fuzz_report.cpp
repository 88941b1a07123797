// Feeds arbitrary bytes to the change report's reader and comparison. The input is cut
// in two at its first 0xFF byte (the old issue, then the new one; without one, both are
// the whole input). Whatever the input: no crash, every line is an entry, a comment or
// an unreadable line, every entry of either issue is counted exactly once by the
// comparison, the groups add up to the totals, and both renderers keep to their forms.
#include "fuzz/fuzz_support.h"
#include "report/report.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using fuzz_support::check;

void check_issue(const report::issue& list) {
    check(list.order.size() == list.entries.size());
    check(list.entries.size() + list.bad.size() <= list.lines);
    for (std::size_t i = 1; i < list.order.size(); ++i) {
        check(list.entries[list.order[i - 1]].key() <= list.entries[list.order[i]].key());
    }
    for (const report::entry& e : list.entries) {
        check(e.start + e.length <= list.bytes().size());
        check(list.line(e).find('\n') == std::string_view::npos);
        for (int f = 0; f < report::field_count; ++f) {
            check(list.get(e, static_cast<report::field>(f)).find(',') == std::string_view::npos ||
                  f == static_cast<int>(report::field::flags));
        }
    }
}

std::size_t group_nodes(const std::vector<report::group_change>& groups, bool after) {
    std::size_t n = 0;
    for (const report::group_change& g : groups) {
        n += after ? g.after.nodes : g.before.nodes;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\xFF');
    report::issue a, b;
    report::parse_issue("old", cut == std::string::npos ? input : input.substr(0, cut), a);
    report::parse_issue("new", cut == std::string::npos ? input : input.substr(cut + 1), b);
    check_issue(a);
    check_issue(b);

    const report::comparison diff = report::compare(a, b);
    check(a.entries.size() == diff.removed.size() + diff.changed.size() + diff.unchanged);
    check(b.entries.size() == diff.added.size() + diff.changed.size() + diff.unchanged);
    check(diff.before.nodes + diff.before.points == a.entries.size());
    check(diff.after.nodes + diff.after.points == b.entries.size());
    for (const report::change& c : diff.changed) {
        check(c.fields != 0);
        check(a.entries[c.before].key() == b.entries[c.after].key());
    }
    for (const auto* groups : {&diff.zones, &diff.regions, &diff.nets}) {
        check(group_nodes(*groups, false) == diff.before.nodes);
        check(group_nodes(*groups, true) == diff.after.nodes);
    }
    std::size_t reach_total = 0;
    for (std::size_t r : diff.after.by_reach) {
        reach_total += r;
    }
    check(reach_total == diff.after.nodes);
    if (cut == std::string::npos) {
        check(diff.added.empty() && diff.removed.empty() && diff.changed.empty());
    }

    report::render_options options;
    options.list_limit = 50;
    const std::string text = report::render_text(a, b, diff, options);
    std::size_t column = 0;
    for (char c : text) {
        if (c == '\n') {
            column = 0;
            continue;
        }
        check(c >= 0x20 && c <= 0x7E);
        check(++column <= 79);
    }
    const std::string page = report::render_html(a, b, diff, options);
    check(page.find("<script") == std::string::npos);
    return 0;
}
