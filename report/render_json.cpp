// The report as one JSON document: the issues of the history with their dates, counts and
// churn, the entries added, removed, moved and changed (each as the entry object that the
// exporter writes too), the distribution, the largest groups, the flags and the lines
// that could not be read. The manual page (nodelist-report(1)) names every member.
#include "nodelist/entry_json.h"
#include "platform/version.h"
#include "report/render_support.h"

#include <algorithm>

namespace report {

namespace {

using namespace detail;
using nodelist::json_writer;

// Builds the whole report as JSON text in one string, strictly in the order of the calls. json_out
// owns that string and the writer attached to it, and render_json drives the writer from the
// opening brace to take(). The helpers differ in where they may be called: date_members and
// churn_members add keys to an object that is already open, while counts_object, group_object and
// largest_array write one complete value after a key or as an array element. Raw text from the
// issues goes through the text_decoder, except for entries, whose fields are handed over undecoded
// along with the charset.
class json_out {
  public:
    explicit json_out(const render_options& options) : w_(text_), charset_(options.charset) {}

    json_writer& w() { return w_; }
    // Moves the text out, so it has to be the last use of this object, once the outermost object
    // is closed.
    std::string take() { return std::move(text_); }

    // The loop index serves both as the slot in the view and as the field to fetch, so the field
    // enumerators have to run from 0 to field_count - 1 without gaps.
    void entry_object(const issue& list, const entry& e) {
        nodelist::entry_view v;
        // A named local keeps the address text alive until write_entry_json has used the view.
        const std::string address = address_text(e);
        v.address = address;
        for (int f = 0; f < field_count; ++f) {
            v.fields[f] = list.get(e, static_cast<field>(f));
        }
        nodelist::write_entry_json(w_, v, charset_, scratch_);
    }

  private:
    // Has to stay declared before w_: members are initialised in declaration order and the writer
    // is constructed on this string.
    std::string text_;
    json_writer w_;
    // Only a reference, so the render_options given to the constructor must outlive this object.
    const nodelist::charset_decoder& charset_;
    nodelist::entry_json_scratch scratch_;
};

// Both keys are written in either case, with null for what is unknown, so a reader can rely on
// their presence. The two are tested separately: dated decides the date, and a day_number of 0
// counts as having none.
void date_members(json_writer& w, const issue_date& d) {
    w.key("date");
    if (d.dated) {
        w.string(date_text(d));
    } else {
        w.null();
    }
    w.key("day_number");
    if (d.day_number != 0) {
        w.number(d.day_number);
    } else {
        w.null();
    }
}

// The braces in std::uint64_t{...} widen the counters but refuse to compile if a counter's type
// could lose values.
void counts_object(json_writer& w, const counts& c) {
    w.begin_object();
    w.member("nodes", std::uint64_t{c.nodes});
    w.member("points", std::uint64_t{c.points});
    w.member("cm", std::uint64_t{c.cm});
    w.member("binkp", std::uint64_t{c.binkp});
    w.member("internet", std::uint64_t{c.internet});
    w.member("internet_only", std::uint64_t{c.by_reach[static_cast<int>(reach::internet_only)]});
    w.member("dial_up", std::uint64_t{c.by_reach[static_cast<int>(reach::dial_up)]});
    w.member("both", std::uint64_t{c.by_reach[static_cast<int>(reach::both)]});
    w.member("neither", std::uint64_t{c.by_reach[static_cast<int>(reach::none)]});
    w.key("by_keyword");
    w.begin_object();
    // Keywords with a count of zero are written too, so every counts object has the same keys.
    for (int k = 0; k < keyword_count; ++k) {
        w.member(status_name(static_cast<keyword>(k)), std::uint64_t{c.by_keyword[k]});
    }
    w.end_object();
    w.end_object();
}

void churn_members(json_writer& w, const history_point& p) {
    w.key("churn");
    // Null means that no comparison was made for this issue, which differs from an object of
    // zeros, where a comparison found no change.
    if (!p.compared) {
        w.null();
        return;
    }
    w.begin_object();
    w.member("added", std::uint64_t{p.added});
    w.member("removed", std::uint64_t{p.removed});
    w.member("moved", std::uint64_t{p.moved});
    w.member("changed", std::uint64_t{p.changed});
    w.end_object();
}

void group_object(json_writer& w, breakdown level, const group_change& g) {
    w.begin_object();
    w.member("name", group_name(level, g));
    w.member("zone", unsigned{g.zone});
    w.key(level == breakdown::hub ? "hub" : breakdown_name(level));
    // A zone group is identified by g.zone, as in group_label; the other levels carry their own
    // number in g.number.
    w.number(unsigned{level == breakdown::zone ? g.zone : g.number});
    // A hub number means something only within its net: the group named 2:280/100 gets zone 2, hub
    // 100 and net 280.
    if (level == breakdown::hub) {
        w.member("net", unsigned{g.net});
    }
    w.key("old");
    counts_object(w, g.before);
    w.key("new");
    counts_object(w, g.after);
    w.member("added", std::uint64_t{g.added});
    w.member("removed", std::uint64_t{g.removed});
    w.member("moved_in", std::uint64_t{g.moved_in});
    w.member("moved_out", std::uint64_t{g.moved_out});
    w.member("changed", std::uint64_t{g.changed});
    w.end_object();
}

// Order, limit and exclusions come from largest_groups, so a group with no nodes left in the new
// issue does not appear, however many it lost.
void largest_array(json_writer& w, breakdown level, const std::vector<group_change>& all) {
    w.begin_array();
    for (const group_change* g : largest_groups(level, all)) {
        w.begin_object();
        w.member("name", group_name(level, *g));
        w.member("nodes", std::uint64_t{g->after.nodes});
        // Both sides are made signed before subtracting: 40 nodes falling to 35 gives -5, where
        // unsigned arithmetic would wrap to a huge number.
        w.member("change", static_cast<std::int64_t>(g->after.nodes) -
                               static_cast<std::int64_t>(g->before.nodes));
        w.end_object();
    }
    w.end_array();
}

} // namespace

std::string render_json(const series& s, const render_options& options) {
    json_out out(options);
    json_writer& w = out.w();
    const text_decoder dec(options, false);
    // The flag rows at the end index into this same vector.
    const std::vector<history_point>& points = s.past.points;
    w.begin_object();
    w.member("generator", std::string("nodelist-report ") + platform::project_version);
    w.member("title", options.title.empty() ? std::string("Nodelist report") : options.title);
    w.member("charset", options.charset.name());
    w.line_break();
    w.key("issues");
    w.begin_array();
    for (const history_point& p : points) {
        w.line_break();
        w.begin_object();
        w.member("name", dec.text(p.name));
        w.member("header", dec.text(p.header));
        date_members(w, p.date);
        w.key("counts");
        counts_object(w, p.totals);
        churn_members(w, p);
        w.member("unreadable_lines", std::uint64_t{p.bad_lines});
        w.end_object();
    }
    w.end_array();
    w.line_break();
    // Each tuple ties a key to its issue and to the totals that the diff holds for that side, so
    // both objects get identical members. The tuples hold pointers, so no issue is copied.
    for (const auto& [key, list, total] :
         {std::tuple<const char*, const issue*, const counts*>{"old", &s.before, &s.diff.before},
          {"new", &s.after, &s.diff.after}}) {
        w.key(key);
        w.begin_object();
        w.member("name", dec.text(list->name));
        w.member("header", dec.text(list->header));
        date_members(w, list->date);
        w.key("counts");
        counts_object(w, *total);
        w.member("entries", std::uint64_t{list->entries.size()});
        w.member("repeated_addresses", std::uint64_t{list->duplicates});
        w.end_object();
        w.line_break();
    }
    w.member("unchanged", std::uint64_t{s.diff.unchanged});
    // The diff stores indices, not entries. Those in added refer to the new issue and those in
    // removed to the old one, so each list must stay paired with its issue.
    for (const auto& [key, list, which] :
         {std::tuple<const char*, const issue*, const std::vector<std::uint32_t>*>{
              "added", &s.after, &s.diff.added},
          {"removed", &s.before, &s.diff.removed}}) {
        w.key(key);
        w.begin_array();
        for (std::uint32_t i : *which) {
            w.line_break();
            out.entry_object(*list, list->entries[i]);
        }
        w.end_array();
        w.line_break();
    }
    w.key("moved");
    w.begin_array();
    for (const move& m : s.diff.moved) {
        w.line_break();
        w.begin_object();
        w.key("from");
        // A move holds one index for each issue, and the two are not interchangeable.
        out.entry_object(s.before, s.before.entries[m.before]);
        w.key("to");
        out.entry_object(s.after, s.after.entries[m.after]);
        w.end_object();
    }
    w.end_array();
    w.line_break();
    w.key("changed");
    w.begin_array();
    for (const change& c : s.diff.changed) {
        w.line_break();
        w.begin_object();
        w.key("fields");
        w.begin_array();
        // describe also decodes the old and new values, but only the titles are used here, since
        // both complete entries follow below.
        for (const field_change& fc : describe(s.before, s.after, c, dec)) {
            w.string(field_title(fc.what));
        }
        w.end_array();
        std::vector<std::string_view> added, removed;
        const entry& x = s.before.entries[c.before];
        const entry& y = s.after.entries[c.after];
        // The flags are compared again because describe joins them into one comma-separated
        // string, while the document lists them one by one.
        flag_changes(s.before.get(x, field::flags), s.after.get(y, field::flags), added, removed);
        w.key("flags_added");
        w.begin_array();
        for (std::string_view f : added) {
            // An added flag comes from the new line and a removed one from the old. Each is
            // decoded with its own issue and entry, because piece looks at the entry's line to
            // choose the encoding.
            w.string(dec.piece(s.after, y, f));
        }
        w.end_array();
        w.key("flags_removed");
        w.begin_array();
        for (std::string_view f : removed) {
            w.string(dec.piece(s.before, x, f));
        }
        w.end_array();
        w.key("old");
        out.entry_object(s.before, x);
        w.key("new");
        out.entry_object(s.after, y);
        w.end_object();
    }
    w.end_array();
    w.line_break();
    // One level is used for the "by" member, the choice of groups and their names, so the three
    // agree.
    const breakdown level = breakdown_of(s.diff);
    w.key("distribution");
    w.begin_object();
    w.member("by", breakdown_name(level));
    w.key("groups");
    w.begin_array();
    for (const group_change& g : groups_of(s.diff, level)) {
        w.line_break();
        group_object(w, level, g);
    }
    w.end_array();
    w.end_object();
    w.line_break();
    // These two lists are always by region and by net, whatever level the distribution uses.
    w.key("largest_regions");
    largest_array(w, breakdown::region, s.diff.regions);
    w.key("largest_nets");
    largest_array(w, breakdown::net, s.diff.nets);
    w.line_break();
    w.key("flags");
    w.begin_array();
    for (const flag_row& r : flag_table(s.past)) {
        w.begin_object();
        w.member("flag", dec.text(r.name));
        w.member("entries", std::uint64_t{r.now});
        w.member("change", static_cast<std::int64_t>(r.now) - static_cast<std::int64_t>(r.before));
        // first_seen is an index into the history points; it fits here because flag_table was
        // given the same s.past that points refers to.
        w.member("first_seen", dec.text(points[r.first_seen].name));
        w.end_object();
    }
    w.end_array();
    w.line_break();
    w.key("unreadable");
    w.begin_array();
    // Both issues share one array, the old one's lines first, and the "issue" member tells them
    // apart.
    for (const issue* list : {&s.before, &s.after}) {
        for (const bad_line& bl : list->bad) {
            w.begin_object();
            w.member("issue", dec.text(list->name));
            w.member("line", unsigned{bl.line_number});
            w.member("reason", bl.reason);
            // A line that could not be read has no entry to pass to piece, so the plain text() is
            // used.
            w.member("text", dec.text(list->line(bl)));
            w.end_object();
        }
    }
    w.end_array();
    w.end_object();
    w.line_break();
    return out.take();
}

} // namespace report
