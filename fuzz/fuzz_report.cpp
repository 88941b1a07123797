// Feeds arbitrary bytes to the change report's reader and comparison. The input is cut
// in two at its first 0xFF byte (the old issue, then the new one; without one, both are
// the whole input). Whatever the input: no crash, every line is an entry, a comment or
// an unreadable line, every entry of either issue is counted exactly once by the
// comparison, the groups add up to the totals, and both renderers keep to their forms:
// the text 7-bit within 79 columns, the page made of the renderer's own elements and
// attributes only.
#include "fuzz/fuzz_support.h"
#include "report/report.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The elements and attributes the page is made of. Text never holds '<' (it is escaped)
// and attribute values never hold '"', so every '<' outside the style sheet begins one
// of these.
bool allowed_element(std::string_view name) {
    static const char* const names[] = {
        "!DOCTYPE", "html",     "head",    "meta", "title", "style",  "body",    "header",
        "h1",       "h2",       "h3",      "p",    "nav",   "ol",     "ul",      "li",
        "a",        "main",     "section", "div",  "span",  "table",  "caption", "thead",
        "tbody",    "tr",       "th",      "td",   "wbr",   "figure", "svg",     "g",
        "line",     "polyline", "circle",  "rect", "text",  "footer"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool allowed_attribute(std::string_view name) {
    static const char* const names[] = {
        "lang",    "charset", "name",        "content",    "id",          "class",
        "href",    "scope",   "rowspan",     "aria-label", "aria-hidden", "role",
        "viewBox", "x",       "y",           "x1",         "x2",          "y1",
        "y2",      "width",   "height",      "rx",         "cx",          "cy",
        "r",       "points",  "text-anchor", "data-label", "data-total",  "data-count",
        "title"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

void check_page(const std::string& page) {
    const std::size_t style_begin = page.find("<style>");
    const std::size_t style_end = page.find("</style>");
    check(style_begin != std::string::npos && style_end != std::string::npos);
    for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
        if (at > style_begin && at < style_end) {
            continue; // the style sheet is the renderer's own text
        }
        std::size_t p = at + 1 + (page[at + 1] == '/');
        std::size_t name_end = page.find_first_of(" />", p);
        check(name_end != std::string::npos);
        const std::string_view element = std::string_view(page).substr(p, name_end - p);
        check(allowed_element(element));
        if (element == "!DOCTYPE") {
            check(page.compare(at, 16, "<!DOCTYPE html>\n") == 0);
            continue;
        }
        if (page[at + 1] == '/') {
            continue;
        }
        // Attributes: name="value" until the tag ends.
        p = name_end;
        for (;;) {
            while (p < page.size() && page[p] == ' ') {
                ++p;
            }
            check(p < page.size());
            if (page[p] == '>' || page.compare(p, 2, "/>") == 0) {
                break;
            }
            const std::size_t eq = page.find('=', p);
            check(eq != std::string::npos && page[eq + 1] == '"');
            const std::string_view attr = std::string_view(page).substr(p, eq - p);
            check(allowed_attribute(attr));
            const std::size_t close = page.find('"', eq + 2);
            check(close != std::string::npos);
            const std::string_view value = std::string_view(page).substr(eq + 2, close - eq - 2);
            check(value.find('<') == std::string_view::npos);
            if (attr == "href") {
                check(!value.empty() && value[0] == '#');
            }
            p = close + 1;
        }
    }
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
    check(a.entries.size() ==
          diff.removed.size() + diff.moved.size() + diff.changed.size() + diff.unchanged);
    check(b.entries.size() ==
          diff.added.size() + diff.moved.size() + diff.changed.size() + diff.unchanged);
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
    check_page(page);
    return 0;
}
