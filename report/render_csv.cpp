// The tables of the report as CSV files (RFC 4180: fields with a comma, a quote or a line
// break quoted, quotes doubled, lines ending in CR LF), the texts in UTF-8.
#include "report/render_support.h"

namespace report {

namespace {

using namespace detail;

// Builds one table in memory. A row is a run of field() and number() calls closed by end(), and
// first_ tells whether the next cell needs a comma before it. Cells are not matched against the
// heads, so callers must write them in the order of the head list.
class csv {
  public:
    // The heads go through field() like any other row, so they get the same quoting, and end()
    // leaves first_ set for the first data row.
    explicit csv(std::initializer_list<const char*> heads) {
        for (const char* h : heads) {
            field(h);
        }
        end();
    }
    csv& field(std::string_view text) {
        // The comma goes before a cell, not after it, so an empty text still holds its place: "x"
        // and then "" give "x,".
        if (!first_) {
            out_ += ',';
        }
        first_ = false;
        // Text without a special character is copied as it is. Otherwise it is wrapped in quotes
        // and each inner quote doubled: a "b", c becomes "a ""b"", c".
        if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
            out_ += text;
            return *this;
        }
        out_ += '"';
        for (char c : text) {
            if (c == '"') {
                out_ += '"';
            }
            out_ += c;
        }
        out_ += '"';
        return *this;
    }
    csv& number(std::size_t n) { return field(std::to_string(n)); }
    csv& number(long long n) { return field(std::to_string(n)); }
    void end() {
        out_ += "\r\n";
        first_ = true;
    }
    // Moves the text out, so the table is finished after this call. Each block of render_csv makes
    // its own csv.
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
    bool first_ = true;
};

// Casts before subtracting, because unsigned subtraction would wrap: x = 5 and y = 3 must give -2.
long long delta(std::size_t x, std::size_t y) {
    return static_cast<long long>(y) - static_cast<long long>(x);
}

// Writes eight cells but does not end the row, so that the moved table can put the old address in
// front. The entry must come from the list passed with it.
void entry_fields(csv& c, const issue& list, const entry& e, const text_decoder& decode) {
    c.field(address_text(e)).field(status_name(e.kind));
    for (field f :
         {field::name, field::location, field::sysop, field::phone, field::speed, field::flags}) {
        c.field(decode.field(list, e, f));
    }
}

} // namespace

// Same names and order as the pairs render_csv returns; a table added there has to be added here.
std::vector<std::string> csv_file_names() {
    return {"issues.csv",  "added.csv",        "removed.csv", "moved.csv",
            "changed.csv", "distribution.csv", "flags.csv"};
}

std::vector<std::pair<std::string, std::string>> render_csv(const series& s,
                                                            const render_options& options) {
    const text_decoder decode(options, false);
    std::vector<std::pair<std::string, std::string>> out;
    {
        csv c({"date", "day_number", "name", "nodes", "points", "cm", "binkp", "internet",
               "internet_only", "pvt", "hold", "down", "added", "removed", "moved", "changed"});
        for (const history_point& p : s.past.points) {
            const counts& t = p.totals;
            c.field(date_text(p.date))
                .field(p.date.day_number ? std::to_string(p.date.day_number) : "");
            c.field(p.name).number(t.nodes).number(t.points).number(t.cm).number(t.binkp);
            c.number(t.internet).number(t.internet_only());
            for (keyword k : {keyword::pvt, keyword::hold, keyword::down}) {
                c.number(t.by_keyword[static_cast<int>(k)]);
            }
            for (std::size_t n : {p.added, p.removed, p.moved, p.changed}) {
                // An issue that was not compared gets four empty cells, which keeps it apart from
                // one compared and found without changes.
                if (p.compared) {
                    c.number(n);
                } else {
                    c.field("");
                }
            }
            c.end();
        }
        out.emplace_back("issues.csv", c.take());
    }
    // Added entries are indexes into the new issue and removed ones into the old, so list and
    // indexes must stay paired. The first tuple spells out its type so that the braced second one
    // can take it.
    for (const auto& [name, list, which] :
         {std::tuple<const char*, const issue*, const std::vector<std::uint32_t>*>{
              "added.csv", &s.after, &s.diff.added},
          {"removed.csv", &s.before, &s.diff.removed}}) {
        csv c({"address", "status", "name", "location", "sysop", "phone", "speed", "flags"});
        for (std::uint32_t i : *which) {
            entry_fields(c, *list, list->entries[i], decode);
            c.end();
        }
        out.emplace_back(name, c.take());
    }
    {
        csv c({"from", "to", "status", "name", "location", "sysop", "phone", "speed", "flags"});
        for (const move& m : s.diff.moved) {
            c.field(address_text(s.before.entries[m.before]));
            entry_fields(c, s.after, s.after.entries[m.after], decode);
            c.end();
        }
        out.emplace_back("moved.csv", c.take());
    }
    {
        csv c({"address", "field", "old", "new"});
        for (const change& ch : s.diff.changed) {
            // A change takes one row per differing field, with the address repeated: three
            // differing fields give three rows.
            const std::string address = address_text(s.after.entries[ch.after]);
            for (const field_change& fc : describe(s.before, s.after, ch, decode)) {
                c.field(address).field(field_title(fc.what)).field(fc.from).field(fc.to);
                c.end();
            }
        }
        out.emplace_back("changed.csv", c.take());
    }
    {
        csv c({"kind", "group", "nodes_before", "nodes", "change", "internet_only", "both",
               "dial_up", "neither", "added", "removed", "moved", "changed"});
        for (breakdown b : {breakdown::zone, breakdown::region, breakdown::net, breakdown::hub}) {
            for (const group_change& g : groups_of(s.diff, b)) {
                c.field(breakdown_name(b)).field(group_name(b, g));
                c.number(g.before.nodes)
                    .number(g.after.nodes)
                    .number(delta(g.before.nodes, g.after.nodes));
                // Written out in the order of the heads, with reach::none under "neither", so the
                // columns do not depend on the order of the enum.
                for (reach r : {reach::internet_only, reach::both, reach::dial_up, reach::none}) {
                    c.number(g.after.by_reach[static_cast<int>(r)]);
                }
                c.number(g.added).number(g.removed).number(g.moved_in).number(g.changed);
                c.end();
            }
        }
        out.emplace_back("distribution.csv", c.take());
    }
    {
        csv c({"flag", "entries", "change", "first_seen"});
        for (const flag_row& r : flag_table(s.past)) {
            // first_seen is an index into the points of the history; a point without a date is
            // given by its name instead.
            const history_point& p = s.past.points[r.first_seen];
            c.field(r.name).number(r.now).number(delta(r.before, r.now));
            c.field(p.date.dated ? date_text(p.date) : p.name);
            c.end();
        }
        out.emplace_back("flags.csv", c.take());
    }
    return out;
}

} // namespace report
