// The report over time and what people look for in it: header dates, the order of a
// history, the churn, moves, placeholder phones, the letters of old code pages, the
// breakdown of a list, the flags, the page writer and the data for scripts.
#include "report/html_writer.h"
#include "report/report.h"
#include "tests/support/json_value.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

const std::string fixtures = std::string(NLT_SOURCE_DIR) + "/report/tests/fixtures/";

std::string header_of(int year, int month, int day, int day_number) {
    static const char* const months[] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
    char text[128];
    std::snprintf(text, sizeof text,
                  ";A FidoNet Nodelist for Friday, %s %d, %d -- Day number %03d : 12345\r\n",
                  months[month - 1], day, year, day_number);
    return text;
}

// A small net list of the week: nodes 1 to count, with the given extra lines.
std::string week(const std::string& header, int count, const std::string& extra = "") {
    std::string text = header + "Host,2401,Net,Berlin,Host_Op,-Unpublished-,300,CM,IBN\r\n";
    for (int n = 1; n <= count; ++n) {
        const std::string number = std::to_string(n);
        text += ',';
        text += number + ",Node_" + number + ",Berlin,Op_" + number + ",49-30-" +
                std::to_string(100000 + n) + ",9600,XA\r\n";
    }
    return text + extra;
}

std::vector<std::string> no_notes;
const report::series_note keep_notes = [](const std::string& n) { no_notes.push_back(n); };

TEST(report_dates, header_lines) {
    const struct {
        const char* header;
        bool dated;
        const char* date;
        int day_number;
    } cases[] = {
        {"FidoNet Nodelist for Friday, January 2, 2026 -- Day number 002 : 12345", true,
         "2026-01-02", 2},
        {"Nodelist for Friday, December 31, 2027 -- Day number 365 : 00001", true, "2027-12-31",
         365},
        {"Region 24 Nodelist for Friday, March 06, 2026 -- Day number 065 : 54321", true,
         "2026-03-06", 65},
        {"fidonet nodelist for friday, february 29, 2028 -- day number 060 : 1", true, "2028-02-29",
         60},
        {"Nodelist for Friday, February 29, 2026 -- Day number 060 : 1", false, "", 60},
        {"Mayfield list of 2026 -- Day number 040", true, "2026-02-09", 40}, // no month: day 40
        {"Zone 2 list, made by hand", false, "", 0},
        {"Day number 400 of nothing", false, "", 0},
    };
    for (const auto& c : cases) {
        const report::issue_date d = report::header_date(c.header);
        EXPECT_EQ(d.dated, c.dated) << c.header;
        EXPECT_EQ(report::date_text(d), c.date) << c.header;
        EXPECT_EQ(d.day_number, c.day_number) << c.header;
    }
}

// Four weekly issues across a year end, one week missing, given in the order of their
// file names (002 before 353): they are put in date order, each compared with the one
// before it, and the missing week is a gap of 14 days on the time axis.
TEST(report_history, year_end_in_date_order_with_the_churn_of_each_issue) {
    test_support::scratch_dir dir("history");
    const std::string jan2 = dir.write("nodelist.002", week(header_of(2026, 1, 2, 2), 6));
    const std::string jan16 = dir.write("nodelist.016", week(header_of(2026, 1, 16, 16), 7));
    const std::string dec19 = dir.write("nodelist.353", week(header_of(2025, 12, 19, 353), 4));
    const std::string dec26 = dir.write("nodelist.360", week(header_of(2025, 12, 26, 360), 5));
    report::series got;
    std::string error;
    std::vector<std::string> notes;
    ASSERT_TRUE(report::read_series({jan2, jan16, dec19, dec26}, false, got, error,
                                    [&](const std::string& n) { notes.push_back(n); }))
        << error;
    std::vector<std::string> names;
    for (const report::history_point& p : got.past.points) {
        names.push_back(p.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"nodelist.353", "nodelist.360", "nodelist.002",
                                               "nodelist.016"}));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("order of their header dates"), std::string::npos) << notes[0];
    const std::vector<double> axis = report::time_axis(got.past);
    ASSERT_EQ(axis.size(), 4u);
    EXPECT_EQ(axis[1] - axis[0], 7);
    EXPECT_EQ(axis[2] - axis[1], 7);
    EXPECT_EQ(axis[3] - axis[2], 14);
    // One node joined each week, two in the fortnight.
    EXPECT_FALSE(got.past.points[0].compared);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_TRUE(got.past.points[i].compared);
        EXPECT_EQ(got.past.points[i].added, i == 3 ? 1u : 1u) << i;
        EXPECT_EQ(got.past.points[i].removed, 0u) << i;
    }
    EXPECT_EQ(got.before.name, "nodelist.002");
    EXPECT_EQ(got.after.name, "nodelist.016");

    // The page: both charts on the time axis, the nodes' line broken at the gap, the newest
    // issue's date under the axis; the text names the last issues with their dates.
    report::render_options o;
    o.past = &got.past;
    const std::string page = report::render_html(got.before, got.after, got.diff, o);
    const std::size_t chart = page.find("id=\"history-chart\"");
    ASSERT_NE(chart, std::string::npos);
    const std::string svg = page.substr(chart, page.find("</svg>", chart) - chart);
    std::size_t lines = 0;
    for (std::size_t p = svg.find("<polyline class=\"nodes\""); p != std::string::npos;
         p = svg.find("<polyline class=\"nodes\"", p + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << "the line breaks where a week is missing";
    EXPECT_NE(svg.find(">2026-01-16</text>"), std::string::npos);
    EXPECT_NE(page.find("id=\"churn-chart\""), std::string::npos);
    EXPECT_LT(page.find("id=\"history\""), page.find("id=\"summary\"")) << "history first";
    const std::string text = report::render_text(got.before, got.after, got.diff, o);
    EXPECT_NE(text.find("The last 4 issues"), std::string::npos) << text;
    EXPECT_NE(text.find("  2025-12-26 nodelist.360"), std::string::npos) << text;
}

TEST(report_history, swapped_pairs_same_dates_and_issues_without_a_date) {
    test_support::scratch_dir dir("order");
    const std::string old_week = dir.write("old.lst", week(header_of(2026, 1, 9, 9), 3));
    const std::string new_week = dir.write("new.lst", week(header_of(2026, 1, 16, 16), 4));
    const std::string again = dir.write("again.lst", week(header_of(2026, 1, 16, 16), 5));
    const std::string undated = dir.write("undated.lst", week(";A hand-made list\r\n", 2));
    const struct {
        std::vector<std::string> given;
        std::vector<std::string> order;
        std::vector<std::string> said; // pieces of the notes, in order
    } cases[] = {
        {{new_week, old_week}, {"old.lst", "new.lst"}, {"order of their header dates"}},
        {{old_week, new_week}, {"old.lst", "new.lst"}, {}},
        {{old_week, again, new_week},
         {"old.lst", "again.lst", "new.lst"},
         {"again.lst and new.lst carry the same date, 2026-01-16; they stay in the order given"}},
        // Without a date it stays behind the dated issue given before it.
        {{new_week, undated, old_week},
         {"old.lst", "new.lst", "undated.lst"},
         {"order of their header dates"}},
        {{undated, old_week}, {"undated.lst", "old.lst"}, {}},
    };
    for (const auto& c : cases) {
        report::series got;
        std::string error;
        std::vector<std::string> notes;
        ASSERT_TRUE(report::read_series(c.given, false, got, error, [&](const std::string& n) {
            notes.push_back(n);
        })) << error;
        std::vector<std::string> order;
        for (const report::history_point& p : got.past.points) {
            order.push_back(p.name);
        }
        EXPECT_EQ(order, c.order);
        ASSERT_EQ(notes.size(), c.said.size()) << c.order.front();
        for (std::size_t i = 0; i < notes.size(); ++i) {
            EXPECT_NE(notes[i].find(c.said[i]), std::string::npos) << notes[i];
        }
        EXPECT_EQ(got.after.name, c.order.back());
    }
    // The undated issue sits a day after the issue before it on the axis.
    report::series got;
    std::string error;
    ASSERT_TRUE(report::read_series({old_week, undated, new_week}, false, got, error, keep_notes));
    const std::vector<double> axis = report::time_axis(got.past);
    EXPECT_EQ(axis[1] - axis[0], 1);
    EXPECT_EQ(axis[2] - axis[0], 7);
    // Before the first dated issue: a day before it.
    ASSERT_TRUE(report::read_series({undated, old_week}, false, got, error, keep_notes));
    const std::vector<double> leading = report::time_axis(got.past);
    EXPECT_EQ(leading[1] - leading[0], 1);
}

// A file with neither a header line nor an entry is no nodelist: it ends a pair and is
// left out of a history while two issues remain.
TEST(report_history, files_that_are_no_nodelist) {
    test_support::scratch_dir dir("notlist");
    const std::string a = dir.write("a.lst", week(header_of(2026, 1, 9, 9), 3));
    const std::string b = dir.write("b.lst", week(header_of(2026, 1, 16, 16), 4));
    const std::string html = dir.write("index.html", "<html><body>Moved to a new site</body>\n");
    const std::string empty = dir.write("empty.lst", "");
    const std::string comments = dir.write("notes.txt", "; only comments\r\n;\r\n");
    std::string error;
    for (const std::string& bad : {html, empty, comments}) {
        report::series got;
        EXPECT_FALSE(report::read_series({a, bad}, true, got, error, keep_notes)) << bad;
        EXPECT_NE(error.find("not a nodelist"), std::string::npos) << error;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
    report::series got;
    std::vector<std::string> notes;
    ASSERT_TRUE(report::read_series({a, html, b}, false, got, error, [&](const std::string& n) {
        notes.push_back(n);
    })) << error;
    EXPECT_EQ(got.past.points.size(), 2u);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("index.html: not a nodelist"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find("left out"), std::string::npos) << notes[0];
    EXPECT_FALSE(report::read_series({a, html, empty}, false, got, error, keep_notes));
    EXPECT_NE(error.find("fewer than two"), std::string::npos) << error;
}

// The only removed entry and the only added entry with the same system name and sysop
// are one move; a name and sysop shared by more than one stays added and removed.
TEST(report_compare, moves) {
    report::issue a, b;
    report::parse_issue("a",
                        "Host,2401,Net_A,Berlin,H,-Unpublished-,300\n"
                        ",5,Mover_BBS,Berlin,Ann_Move,1-2-3,300,CM\n"
                        ",6,Twin,Berlin,Tom,1-2-4,300\n"
                        ",7,Twin,Berlin,Tom,1-2-5,300\n"
                        ",8,Gone,Berlin,Gus,1-2-6,300\n"
                        "Host,2402,Net_B,Hamburg,H,-Unpublished-,300\n",
                        a);
    report::parse_issue("b",
                        "Host,2401,Net_A,Berlin,H,-Unpublished-,300\n"
                        "Host,2402,Net_B,Hamburg,H,-Unpublished-,300\n"
                        ",9,MOVER_BBS,Hamburg,ann_move,-Unpublished-,300,IBN\n"
                        ",10,Twin,Hamburg,Tom,1-2-7,300\n"
                        ",11,New,Hamburg,Nia,1-2-8,300\n",
                        b);
    const report::comparison diff = report::compare(a, b);
    ASSERT_EQ(diff.moved.size(), 1u);
    EXPECT_EQ(report::address_text(a.entries[diff.moved[0].before]), "2401/5");
    EXPECT_EQ(report::address_text(b.entries[diff.moved[0].after]), "2402/9");
    EXPECT_EQ(diff.removed.size(), 3u); // both twins and Gone
    EXPECT_EQ(diff.added.size(), 2u);   // the twin and New
    EXPECT_EQ(diff.removed.size() + diff.moved.size() + diff.changed.size() + diff.unchanged,
              a.entries.size());
    EXPECT_EQ(diff.added.size() + diff.moved.size() + diff.changed.size() + diff.unchanged,
              b.entries.size());
    for (const report::group_change& g : diff.nets) {
        EXPECT_EQ(g.moved_out, g.number == 2401 ? 1u : 0u) << g.number;
        EXPECT_EQ(g.moved_in, g.number == 2402 ? 1u : 0u) << g.number;
        EXPECT_EQ(g.removed, g.number == 2401 ? 3u : 0u) << g.number;
    }
    const std::string text = report::render_text(a, b, diff);
    EXPECT_NE(text.find("Added 2, removed 3, moved 1, changed 0"), std::string::npos) << text;
    EXPECT_NE(
        text.find("\nMoved (1)\n---------\n  2402/9          from 2401/5: MOVER_BBS, ann_move\n"),
        std::string::npos)
        << text;
    const std::string page = report::render_html(a, b, diff);
    EXPECT_NE(page.find("<table id=\"moved-table\">"), std::string::npos);
}

// A phone field of zeros and dashes is no line to dial; "000-a-b-c-d" with a usable IPv4
// address is an Internet address.
TEST(report_compare, placeholder_phones_and_addresses_in_the_phone_field) {
    const struct {
        const char* phone;
        const char* flags;
        report::reach reach;
    } cases[] = {
        {"49-30-123456", "XA", report::reach::dial_up},
        {"00-00-000000", "XA", report::reach::none},
        {"000-0-0-0-0", "", report::reach::none},
        {"000-0-0-0-0", "IBN", report::reach::internet_only},
        {"000-81-2-3-4", "CM", report::reach::internet_only},
        {"000-300-2-3-4", "CM", report::reach::dial_up}, // no address: a number as listed
        {"-Unpublished-", "INA:x.example", report::reach::internet_only},
        {"1-2-3", "IBN", report::reach::both},
    };
    for (const auto& c : cases) {
        report::issue list;
        report::parse_issue("x",
                            std::string("Host,1,N,T,S,") + c.phone + ",300" +
                                (*c.flags != '\0' ? std::string(",") + c.flags : "") + "\n",
                            list);
        ASSERT_EQ(list.entries.size(), 1u) << c.phone;
        EXPECT_EQ(list.entries[0].reachable(), c.reach) << c.phone << " " << c.flags;
    }
}

// Each line in its own letters: UTF-8 where it is valid UTF-8, else the charset given
// (CP437 by default); the page shows the letters, the text stays 7-bit.
TEST(report_letters, cp866_and_cp437_lists) {
    report::issue ru, de;
    std::string error;
    ASSERT_TRUE(report::read_issue(fixtures + "cp866.lst", ru, error)) << error;
    ASSERT_TRUE(report::read_issue(fixtures + "cp437.lst", de, error)) << error;
    report::issue nothing;
    const report::comparison ru_diff = report::compare(nothing, ru);
    const report::comparison de_diff = report::compare(nothing, de);

    report::render_options cp866;
    ASSERT_TRUE(nodelist::charset_decoder::make("CP866", cp866.charset, error)) << error;
    const std::string ru_page = report::render_html(nothing, ru, ru_diff, cp866);
    for (const char* word : {"Белая_Ночь", "Ольга_Кузнецова", "Ёлка_BBS", "Щукин_Фёдор"}) {
        EXPECT_NE(ru_page.find(word), std::string::npos) << word;
    }
    const std::string ru_text = report::render_text(nothing, ru, ru_diff, cp866);
    EXPECT_NE(ru_text.find("Belaya_Noch"), std::string::npos) << ru_text;
    // Read as CP437 (the default) the same bytes are other letters, never markup.
    const std::string wrong = report::render_html(nothing, ru, ru_diff);
    EXPECT_EQ(wrong.find("Белая_Ночь"), std::string::npos);

    const std::string de_page = report::render_html(nothing, de, de_diff);
    for (const char* word : {"Jürgen_Müller", "Bär_BBS", "Köln", "Straße_BBS", "Düsseldorf"}) {
        EXPECT_NE(de_page.find(word), std::string::npos) << word;
    }
    const std::string de_text = report::render_text(nothing, de, de_diff);
    for (const char* word : {"Jurgen_Muller", "Bar_BBS", "Koln", "Strasse_BBS", "Dusseldorf"}) {
        EXPECT_NE(de_text.find(word), std::string::npos) << word << "\n" << de_text;
    }
    for (char c : de_text + ru_text) {
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E)) << int(static_cast<unsigned char>(c));
    }
    // Placeholder phones and the address in the phone field of the Russian list.
    EXPECT_EQ(ru_diff.after.by_reach[static_cast<int>(report::reach::dial_up)], 1u);
    EXPECT_EQ(ru_diff.after.internet, 6u);
}

// What a list is broken down by: zones for a world list, regions for a zone list, nets
// for a zone of one region or a region's list, hubs for a net's own list. The same rule
// for the report of a pair, for every issue of a history and for its table of groups.
TEST(report_breakdown, by_the_shape_of_the_list) {
    const struct {
        const char* text;
        report::breakdown by;
    } cases[] = {
        {"Zone,1,Z,T,S,1,300\nRegion,10,R,T,S,1,300\nZone,2,Z,T,S,1,300\nRegion,24,R,T,S,1,300\n",
         report::breakdown::zone},
        {"Zone,2,Z,T,S,1,300\nRegion,24,R,T,S,1,300\nHost,2401,N,T,S,1,300\n"
         "Region,25,R,T,S,1,300\n",
         report::breakdown::region},
        {"Zone,2,Z,T,S,1,300\nRegion,24,R,T,S,1,300\nHost,2401,N,T,S,1,300\n"
         "Host,2402,N,T,S,1,300\n",
         report::breakdown::net},
        {"Region,24,R,T,S,1,300\nHost,2401,N,T,S,1,300\nHost,2402,N,T,S,1,300\n",
         report::breakdown::net},
        {"Host,2401,N,T,S,1,300\nHub,100,H,T,S,1,300\n,101,N,T,S,1,300\nHub,200,H,T,S,1,300\n",
         report::breakdown::hub},
    };
    for (const auto& c : cases) {
        report::issue none, list;
        report::parse_issue("l", c.text, list);
        const report::comparison diff = report::compare(none, list);
        EXPECT_EQ(report::breakdown_of(diff), c.by) << c.text;
        const std::string text = report::render_text(none, list, diff);
        EXPECT_NE(text.find(std::string("\nBy ") + report::breakdown_name(c.by) + "\n"),
                  std::string::npos)
            << text;
        // The issue summed up on its own (the first of a history) and as the new one of a
        // comparison: the same level, the same groups.
        const report::history_point alone = report::summarize(list);
        const report::history_point compared = report::summarize(list, diff, none, {});
        EXPECT_EQ(alone.level, c.by) << c.text;
        EXPECT_EQ(compared.level, c.by) << c.text;
        ASSERT_EQ(alone.groups.size(), compared.groups.size()) << c.text;
        ASSERT_FALSE(alone.groups.empty()) << c.text;
        for (std::size_t i = 0; i < alone.groups.size(); ++i) {
            const report::group_total& x = alone.groups[i];
            const report::group_total& y = compared.groups[i];
            EXPECT_EQ(std::make_tuple(x.zone, x.number, x.net, x.totals.nodes),
                      std::make_tuple(y.zone, y.number, y.net, y.totals.nodes))
                << c.text << " group " << i;
        }
        // The history's table of groups follows the newest issue.
        report::history past;
        past.points = {alone, compared};
        report::render_options options;
        options.past = &past;
        const std::string page = report::render_html(none, list, diff, options);
        const std::size_t table = page.find("id=\"group-history-table\"");
        ASSERT_NE(table, std::string::npos) << c.text;
        const std::string heading = std::string(">Nodes by ") + report::breakdown_name(c.by) + "<";
        EXPECT_NE(page.rfind(heading, table), std::string::npos) << c.text;
        EXPECT_NE(page.find(std::string(">The nodes of each ") + report::breakdown_name(c.by) +
                                " in the last 2 issues<",
                            table),
                  std::string::npos)
            << c.text;
    }
}

// The flags of the newest issue with their change (entries carrying each, an entry once
// however often it lists it), and the issue in which each first appeared.
TEST(report_flags, counts_changes_and_first_appearance) {
    test_support::scratch_dir dir("flags");
    const std::string a = dir.write("a", header_of(2026, 1, 2, 2) +
                                             "Host,1,N,T,S,1,300,CM,XA\n,2,N,T,S,1,300,XA,u,ixx\n");
    const std::string b =
        dir.write("b", header_of(2026, 1, 9, 9) +
                           "Host,1,N,T,S,1,300,CM,XA,IBN:24555\n,2,N,T,S,1,300,xa,INA:h.example\n");
    const std::string c = dir.write(
        "c", header_of(2026, 1, 16, 16) +
                 "Host,1,N,T,S,1,300,CM,IBN,IBN:host.example:24555\n,2,N,T,S,1,300,XA,INA:h\n");
    report::series got;
    std::string error;
    ASSERT_TRUE(report::read_series({a, b, c}, false, got, error, keep_notes)) << error;
    const std::vector<report::flag_row> rows = report::flag_table(got.past);
    struct want {
        const char* name;
        std::size_t now, before, first_seen;
    };
    const std::vector<want> expected = {
        {"CM", 1, 1, 0}, {"IBN", 1, 1, 1}, {"INA", 1, 1, 1}, {"XA", 1, 2, 0}};
    ASSERT_EQ(rows.size(), expected.size()); // IXX and U are gone: no row
    // Counted from the week before and the entries that changed, as when counted whole.
    const std::vector<report::flag_count> whole = report::count_flags(got.after);
    ASSERT_EQ(got.past.points[2].flags.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(got.past.points[2].flags[i].name, whole[i].name);
        EXPECT_EQ(got.past.points[2].flags[i].entries, whole[i].entries) << whole[i].name;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].now, expected[i].now) << rows[i].name;
        EXPECT_EQ(rows[i].before, expected[i].before) << rows[i].name;
        EXPECT_EQ(rows[i].first_seen, expected[i].first_seen) << rows[i].name;
    }
    EXPECT_EQ(got.after.entries[0].binkp, true);
    EXPECT_EQ(got.diff.after.binkp, 1u);
    EXPECT_EQ(got.diff.after.cm, 1u);
}

// An entry counts under each of its names once, however many names it lists before it
// repeats one.
TEST(report_flags, an_entry_counts_once_under_each_name) {
    std::string flags;
    for (int i = 1; i <= 20; ++i) {
        flags += ",F" + std::to_string(i);
    }
    report::issue list;
    report::parse_issue("l", "Host,1,N,T,S,1,300" + flags + flags + ",f20,F1:x\n", list);
    const std::vector<report::flag_count> counts = report::count_flags(list);
    ASSERT_EQ(counts.size(), 20u);
    for (const report::flag_count& f : counts) {
        EXPECT_EQ(f.entries, 1u) << f.name;
    }
}

// The flags counted while an issue is read are those counted from its entries afterwards:
// a Point line that no node precedes is no entry, and a large text is read in stretches.
TEST(report_flags, counted_while_reading_as_from_the_entries) {
    std::string large;
    for (int n = 1; n <= 30000; ++n) {
        large += "Host," + std::to_string(n) +
                 ",N,T,S,1,300,CM,xa,LongFlagName:" + std::to_string(n % 7) +
                 (n % 3 == 0 ? ",IBN,ibn:2\n" : ",U\n");
    }
    const std::string cases[] = {
        "Point,1,P,T,S,1,300,XA,ORPHAN\nHost,1,N,T,S,1,300,CM,cm,LongFlagName:1,IBN:x\n",
        "Host,1,N,T,S,1,300,CM,XA\nbroken line\n,2,N,T,S,1,300\nPoint,1,P,T,S,1,300,XA,U\n",
        large,
    };
    for (const std::string& text : cases) {
        report::issue counted, plain;
        report::issue_bytes bytes;
        bytes.text = text;
        report::parse_issue("c", std::move(bytes), counted, true);
        report::parse_issue("p", text, plain);
        ASSERT_FALSE(plain.flags_counted);
        const std::vector<report::flag_count> got = report::count_flags(counted);
        const std::vector<report::flag_count> want = report::count_flags(plain);
        ASSERT_EQ(got.size(), want.size()) << text.substr(0, 80);
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].name, want[i].name);
            EXPECT_EQ(got[i].entries, want[i].entries) << want[i].name;
        }
    }
}

// Text is escaped as it is written; names of elements come only from the program.
TEST(report_html_writer, text_and_values_are_escaped) {
    report::html::writer w;
    w.begin_document("en");
    w.open("p", {{"title", "a\"b<c>&'d"}});
    w.text("<script>alert(1)</script> & \x01\x7f tab\there");
    w.text("\xff\xfe broken \xe2\x82 and \xd0\x96 fine");
    w.close();
    const std::string page = w.take();
    EXPECT_EQ(page, "<!DOCTYPE html>\n<html lang=\"en\"><p title=\"a&quot;b&lt;c&gt;&amp;&#39;d\">"
                    "&lt;script&gt;alert(1)&lt;/script&gt; &amp;  tab here"
                    "\xef\xbf\xbd\xef\xbf\xbd broken \xef\xbf\xbd\xef\xbf\xbd and \xd0\x96 fine"
                    "</p></html>\n");
}

// The whole comparison and the history as JSON, the tables as CSV.
TEST(report_data, json_and_csv) {
    test_support::scratch_dir dir("data");
    const std::string a =
        dir.write("a.lst", week(header_of(2026, 1, 9, 9), 3, ",9,Mover,Berlin,Mo,1-2,300,CM\n"));
    const std::string b = dir.write(
        "b.lst", header_of(2026, 1, 16, 16) +
                     "Host,2401,Net,Berlin,Host_Op,-Unpublished-,300,CM,IBN\r\n"
                     ",1,Node_1,Berlin,Op_1,49-30-100001,9600,XA,IBN:bbs.example:24555\r\n"
                     ",2,Node_2,Berlin,Op_2,49-30-100002,9600,XA\r\n"
                     ",4,Say_\"Hi\",Berlin,Op_4,49-30-100004,9600,XA\r\n"
                     ",10,Mover,Berlin,Mo,1-2,300,CM\r\n"
                     ",bad,line\r\n");
    report::series got;
    std::string error;
    ASSERT_TRUE(report::read_series({a, b}, true, got, error, keep_notes)) << error;
    report::render_options o;
    o.past = &got.past;
    o.title = "Net 2401";
    test_support::json_value doc;
    std::size_t at = 0;
    const std::string json = report::render_json(got, o);
    ASSERT_TRUE(test_support::parse_json(json, doc, &at)) << json.substr(at, 80);
    EXPECT_EQ(doc["title"].text, "Net 2401");
    ASSERT_EQ(doc["issues"].items.size(), 2u);
    EXPECT_EQ(doc["issues"][1]["date"].text, "2026-01-16");
    EXPECT_EQ(doc["issues"][1]["day_number"].number, 16);
    EXPECT_TRUE(doc["issues"][0]["churn"].is_null());
    EXPECT_EQ(doc["issues"][1]["churn"]["moved"].number, 1);
    EXPECT_EQ(doc["new"]["counts"]["nodes"].number, 5);
    ASSERT_EQ(doc["added"].items.size(), 1u);
    EXPECT_EQ(doc["added"][0]["address"].text, "2401/4");
    EXPECT_EQ(doc["added"][0]["name"].text, "Say_\"Hi\"");
    ASSERT_EQ(doc["removed"].items.size(), 1u);
    EXPECT_EQ(doc["removed"][0]["number"].number, 3);
    ASSERT_EQ(doc["moved"].items.size(), 1u);
    EXPECT_EQ(doc["moved"][0]["from"]["address"].text, "2401/9");
    EXPECT_EQ(doc["moved"][0]["to"]["address"].text, "2401/10");
    ASSERT_EQ(doc["changed"].items.size(), 1u);
    EXPECT_EQ(doc["changed"][0]["fields"][0].text, "flags");
    EXPECT_EQ(doc["changed"][0]["flags_added"][0].text, "IBN:bbs.example:24555");
    EXPECT_EQ(doc["changed"][0]["new"]["internet"]["protocols"][0]["port"].number, 24555);
    EXPECT_EQ(doc["distribution"]["by"].text, "hub");
    ASSERT_EQ(doc["unreadable"].items.size(), 1u);
    EXPECT_EQ(doc["unreadable"][0]["line"].number, 7);
    bool ibn = false;
    for (const test_support::json_value& f : doc["flags"].items) {
        if (f["flag"].text == "IBN") {
            ibn = true;
            EXPECT_EQ(f["entries"].number, 2);
            EXPECT_EQ(f["change"].number, 1);
        }
    }
    EXPECT_TRUE(ibn);

    std::vector<std::string> names;
    for (const auto& [name, content] : report::render_csv(got, o)) {
        names.push_back(name);
        EXPECT_EQ(content.substr(content.size() - 2), "\r\n") << name;
        if (name == "added.csv") {
            EXPECT_EQ(content, "address,status,name,location,sysop,phone,speed,flags\r\n"
                               "2401/4,Node,\"Say_\"\"Hi\"\"\",Berlin,Op_4,49-30-100004,9600,"
                               "XA\r\n")
                << content;
        }
        if (name == "issues.csv") {
            EXPECT_NE(content.find("\r\n2026-01-16,16,b.lst,5,0,"), std::string::npos) << content;
        }
    }
    EXPECT_EQ(names, report::csv_file_names());

    // Valid on every list at hand, whatever its letters and broken lines.
    for (const auto& [old_list, new_list, charset] :
         {std::tuple<const char*, const char*, const char*>{"week1.lst", "week2.lst", "CP437"},
          {"week2.lst", "cp437.lst", "CP437"},
          {"cp437.lst", "cp866.lst", "CP866"},
          {"cp866.lst", "week1.lst", "latin1"}}) {
        report::series pair;
        ASSERT_TRUE(report::read_series({fixtures + old_list, fixtures + new_list}, true, pair,
                                        error, keep_notes))
            << error;
        report::render_options with;
        ASSERT_TRUE(nodelist::charset_decoder::make(charset, with.charset, error)) << error;
        with.past = &pair.past;
        const std::string text = report::render_json(pair, with);
        test_support::json_value parsed;
        EXPECT_TRUE(test_support::parse_json(text, parsed, &at)) << new_list << ": " << at;
        EXPECT_EQ(parsed["issues"].items.size(), 2u) << new_list;
    }
}

} // namespace
