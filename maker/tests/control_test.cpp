// The control file: every keyword, its messages and the blocks, read in-process.
#include "maker/control.h"
#include "maker/frame.h"
#include "maker/log.h"
#include "unit_support.h"

#include <functional>

using namespace core_test;

namespace {

// One row of the table: a control file and what reading it must log and set. A row whose messages
// tell everything has nullptr as its check.
struct keyword_case {
    const char* name;
    const char* text;                  // the control file
    // The first character is the mark of the message, such as "!" or "-". An empty list demands
    // that nothing at all is logged.
    std::vector<std::string> messages; // logged, in order, as "<mark><text>"
    std::function<void()> check;       // settings after reading
};

// googletest finds this function through the type's namespace and uses it for failure texts;
// without it the struct would be printed as raw bytes.
void PrintTo(const keyword_case& c, std::ostream* out) {
    *out << c.name;
}

// Writes the point even when it is 0, so 2:240/100 becomes "2:240/100.0". The domain is left out.
std::string addr(const fido_address& a) {
    return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) +
           "." + std::to_string(a.point);
}

// Four fixed places for intl, crash, hold and enabled: "-che" means crash and hold on an enabled
// notification, "----" one that was never asked for.
std::string flags(const notify_flags& f) {
    return std::string(f.intl ? "i" : "-") + (f.crash ? "c" : "-") + (f.hold ? "h" : "-") +
           (f.enabled ? "e" : "-");
}

// Joins the fixture, which provides the settings and the log, with a table row as the parameter,
// so every row runs as a test of its own.
class control_keywords : public core_fixture, public ::testing::WithParamInterface<keyword_case> {};

TEST_P(control_keywords, sets_and_reports) {
    const keyword_case& c = GetParam();
    read_control_text(c.text);
    // Compares the complete list, so a message too many, one missing and a wrong order all fail.
    EXPECT_EQ(logged(), c.messages);
    // A std::function made from nullptr is empty, and calling it would throw.
    if (c.check) {
        c.check();
    }
}

// The lambdas capture nothing and look at the global settings that reading has just filled. Where
// a row has two lines of the same keyword, it tests whether the later one replaces, adds to or
// leaves the earlier value.
const keyword_case keyword_cases[] = {
    // make
    {"make_mixed_case",
     "MAKE Region 2\n",
     {},
     [] {
         // The level is matched without regard to case, and it is stored as a number: network is
         // 4, region 5, zone 6 and composite 7, while 0 means that no valid level was given.
         EXPECT_EQ(settings.make_type, 5);
         EXPECT_EQ(settings.make_number, 2);
     }},
    {"make_lower", "make region 2\n", {}, [] { EXPECT_EQ(settings.make_type, 5); }},
    {"make_upper_level", "make REGION 2\n", {}, [] { EXPECT_EQ(settings.make_type, 5); }},
    {"make_levels",
     "make hub 1\nmake network 2\n",
     {},
     [] {
         // The second make line replaces both the level and the number of the first.
         EXPECT_EQ(settings.make_type, 4);
         EXPECT_EQ(settings.make_number, 2);
     }},
    {"make_composite_without_number",
     "make composite\n",
     {},
     [] {
         EXPECT_EQ(settings.make_type, 7);
         // For composite a missing number is no error and counts as 0. The completion tests below
         // show that other levels cannot do without one.
         EXPECT_EQ(settings.make_number, 0);
     }},
    {"make_bad_number",
     "make zone 2\nmake zone x\n",
     {"!Bad zone x for \"make zone\""},
     [] {
         EXPECT_EQ(settings.make_type, 6);
         // "x" is refused and the 2 from the line before is kept, so a bad number does not erase a
         // good one.
         EXPECT_EQ(settings.make_number, 2);
     }},
    {"make_bad_level",
     "make hubs 3\n",
     {"!Unknown keyword to 'Make': hubs"},
     [] {
         // An unknown level resets the type to 0, although the number on the same line is still
         // taken. Completion later refuses a type of 0 as a missing make.
         EXPECT_EQ(settings.make_type, 0);
         EXPECT_EQ(settings.make_number, 3);
     }},
    {"make_alone",
     "make\n",
     {"!Unknown keyword to 'Make': "},
     [] { EXPECT_EQ(settings.make_type, 0); }},
    {"make_without_number_keeps_earlier",
     "make zone 2\nmake region\n",
     {},
     [] {
         EXPECT_EQ(settings.make_type, 5);
         // A level without a number changes the level alone, so the 2 now belongs to the region.
         EXPECT_EQ(settings.make_number, 2);
     }},
    // loglevel
    {"loglevel", "loglevel 4\n", {}, [] { EXPECT_EQ(settings.loglevel, 4); }},
    {"loglevel_bad",
     "loglevel 1\nloglevel x\n",
     {"!Bad number x for \"LogLevel\""},
     [] { EXPECT_EQ(settings.loglevel, 3); }},
    // comments
    {"comments_yes", "comments yes\n", {}, [] { EXPECT_EQ(settings.comments, 1); }},
    {"comments_ja", "comments JA\n", {}, [] { EXPECT_EQ(settings.comments, 1); }},
    {"comments_other_word",
     "comments yes\ncomments no\n",
     {},
     [] { EXPECT_EQ(settings.comments, 0); }},
    // threshold
    {"threshold_two",
     "threshold 1 2\n",
     {},
     [] {
         // The two words fill the two places in order. A place that got no number holds -2, as the
         // next row shows.
         EXPECT_EQ(settings.threshold[0], 1);
         EXPECT_EQ(settings.threshold[1], 2);
     }},
    {"threshold_one",
     "threshold 7\n",
     {},
     [] {
         EXPECT_EQ(settings.threshold[0], 7);
         EXPECT_EQ(settings.threshold[1], -2);
     }},
    {"threshold_third_word_ignored",
     "threshold 3 4 x\n",
     {},
     [] {
         // Words beyond the second are dropped without a message, even when they are not numbers.
         EXPECT_EQ(settings.threshold[0], 3);
         EXPECT_EQ(settings.threshold[1], 4);
     }},
    {"threshold_bad",
     "threshold x 7\n",
     {"!Bad number x for \"Threshold\""},
     [] {
         // A bad word still uses up its place: "x" leaves the first at -2, and the 7 goes to the
         // second, not to the first.
         EXPECT_EQ(settings.threshold[0], -2);
         EXPECT_EQ(settings.threshold[1], 7);
     }},
    {"threshold_none",
     "threshold\n",
     {"!No values for 'Threshold'!"},
     [] { EXPECT_EQ(settings.threshold[0], -2); }},
    // process and publish
    {"process_abbreviated", "process fr\n", {}, [] { EXPECT_EQ(settings.process_day, 5); }},
    {"process_forms",
     "process FRI\npublish friday\n",
     {},
     [] {
         // Weekdays count from Sunday as 0, so Friday is 5. Both keywords accept the start of a
         // name in any case, provided it has at least two letters.
         EXPECT_EQ(settings.process_day, 5);
         EXPECT_EQ(settings.publish_day, 5);
     }},
    {"process_first_wins",
     "process fr\nprocess mo\nprocess xyz\n",
     {},
     [] { EXPECT_EQ(settings.process_day, 5); }},
    {"process_one_char",
     "process F\n",
     {"!Bad weekday \"F\" for processing!"},
     [] { EXPECT_EQ(settings.process_day, -1); }},
    {"process_missing", "process\n", {"!Bad weekday \"\" for processing!"}, nullptr},
    {"process_trailing_word",
     "process Fri xx\n",
     {"!Bad weekday Fri xx for processing!"},
     [] { EXPECT_EQ(settings.process_day, -1); }},
    {"process_too_long", "process Fridays\n", {"!Bad weekday Fridays for processing!"}, nullptr},
    {"process_ambiguous_takes_first",
     "process t\nprocess tu\n",
     {"!Bad weekday \"t\" for processing!"},
     [] { EXPECT_EQ(settings.process_day, 2); }},
    {"publish_sunday",
     "publish su\n",
     {},
     [] {
         // Sunday is a real value of 0, which is why an unset day has to be -1. Setting one of the
         // two days does not touch the other.
         EXPECT_EQ(settings.publish_day, 0);
         EXPECT_EQ(settings.process_day, -1);
     }},
    {"publish_bad",
     "publish x\npublish moon\n",
     {"!Bad weekday \"x\" for publishing!", "!Bad weekday moon for publishing!"},
     nullptr},
    // notify and submit
    {"notify_errors_flags",
     "notify errors crash hold\n",
     {},
     [] {
         // Naming a kind enables it, and the words after it add their flags; the other kinds stay
         // as they were.
         EXPECT_EQ(flags(settings.errors_notify), "-che");
         EXPECT_EQ(flags(settings.receipt_notify), "----");
     }},
    {"notify_receipt_alone",
     "notify receipt\n",
     {},
     [] { EXPECT_EQ(flags(settings.receipt_notify), "---e"); }},
    {"notify_self_case",
     "NOTIFY Self INTL\n",
     {},
     [] { EXPECT_EQ(flags(settings.self_notify), "i--e"); }},
    {"notify_adds_up",
     "notify errors crash\nnotify errors hold\n",
     {},
     [] { EXPECT_EQ(flags(settings.errors_notify), "-che"); }},
    {"notify_bad_kind",
     "notify boss crash\n",
     {"!Unknown keyword to 'Notify': boss"},
     [] { EXPECT_EQ(flags(settings.errors_notify), "----"); }},
    {"notify_bad_word",
     "notify errors loud hold\n",
     {"!Unknown value for Notify: loud"},
     [] { EXPECT_EQ(flags(settings.errors_notify), "--he"); }},
    {"submit",
     "submit 2:240/100 crash\n",
     {},
     [] {
         // A submit line takes an address followed by the same flag words as notify. Giving the
         // line is what enables it.
         EXPECT_EQ(addr(settings.submit_address), "2:240/100.0");
         EXPECT_EQ(flags(settings.submit_flags), "-c-e");
     }},
    {"submit_bad_flag",
     "submit 1:2/3.4 fast\n",
     {"!Unknown value for Notify: fast"},
     [] { EXPECT_EQ(addr(settings.submit_address), "1:2/3.4"); }},
    {"netaddress",
     "netaddress 2:2401/0.5@fidonet\n",
     {},
     [] { EXPECT_EQ(addr(settings.netaddress), "2:2401/0.5"); }},
    // baudrate
    {"baudrate_separators",
     "baudrate 300, 1200,2400\t9600\n",
     {},
     [] {
         // Commas, blanks and tabs separate the numbers in any mixture, and ", " does not produce
         // an empty entry.
         EXPECT_EQ(settings.baudrates, (std::vector<std::int32_t>{300, 1200, 2400, 9600}));
         EXPECT_TRUE(settings.baudrates_given);
     }},
    {"baudrate_bad_piece",
     "baudrate 300,abc\n",
     {"!Bad baudrate abc"},
     [] { EXPECT_EQ(settings.baudrates, (std::vector<std::int32_t>{300})); }},
    {"baudrate_replaces",
     "baudrate 300\nbaudrate 1200 2400\n",
     {},
     [] {
         // A new line with valid numbers starts the list afresh; the 300 from the first line is
         // gone.
         EXPECT_EQ(settings.baudrates, (std::vector<std::int32_t>{1200, 2400}));
     }},
    // unpublished
    {"unpublished_words",
     "unpublished internet\n",
     {},
     [] { EXPECT_EQ(settings.unpublished, unpublished_internet); }},
    {"unpublished_any_case_and_later_line_wins",
     "unpublished INTERNET\nunpublished Any\n",
     {},
     [] { EXPECT_EQ(settings.unpublished, unpublished_any); }},
    {"unpublished_unknown_word_keeps_the_setting",
     "unpublished any\nunpublished internt\nunpublished internet extra\nunpublished\n",
     {"!Unknown keyword to 'Unpublished': internt",
      "!Unknown keyword to 'Unpublished': internet extra", "!No value for keyword unpublished"},
     [] { EXPECT_EQ(settings.unpublished, unpublished_any); }},
    // pack
    {"pack_zip_in_any_case", "pack ZIP\n", {}, [] { EXPECT_EQ(settings.pack, pack_zip); }},
    {"pack_unknown_word_keeps_the_setting",
     "pack zip\npack arc\npack zip now\npack\n",
     {"!Unknown keyword to 'Pack': arc", "!Unknown keyword to 'Pack': zip now",
      "!No value for keyword pack"},
     [] {
         // "arc" and "zip now" are both refused, since the whole value must be one known word. A
         // refused line leaves the zip from before in place.
         EXPECT_EQ(settings.pack, pack_zip);
         // A freshly built settings object shows the default independently of what the control
         // file has set.
         EXPECT_EQ(maker_settings{}.pack, pack_none);
     }},
    {"unpublished_strict_is_the_default",
     "unpublished any\nunpublished strict\n",
     {},
     [] {
         // The explicit word leads back to the default, so a later line can undo an earlier "any".
         EXPECT_EQ(settings.unpublished, unpublished_strict);
         EXPECT_EQ(maker_settings{}.unpublished, unpublished_strict);
     }},
    {"baudrate_more_than_twenty",
     "baudrate 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22\n",
     {"!Too many baudrates, only the first 20 are used"},
     [] {
         // Of the 22 numbers the last two, 21 and 22, are dropped with a single message. The size
         // is asserted first because front and back of an empty list are undefined.
         ASSERT_EQ(settings.baudrates.size(), 20u);
         EXPECT_EQ(settings.baudrates.front(), 1);
         EXPECT_EQ(settings.baudrates.back(), 20);
     }},
    {"baudrate_no_number_keeps_list",
     "baudrate 300\nbaudrate abc\n",
     {"!Bad baudrate abc", "!No valid baudrate on the line, the list stays as it was"},
     [] {
         // Both pieces of advice are logged: the bad word and that the list was kept. The earlier
         // line still counts as given.
         EXPECT_EQ(settings.baudrates, (std::vector<std::int32_t>{300}));
         EXPECT_TRUE(settings.baudrates_given);
     }},
    {"baudrate_no_number_is_no_line",
     "baudrate x,y\n",
     {"!Bad baudrate x", "!Bad baudrate y",
      "!No valid baudrate on the line, the list stays as it was"},
     [] {
         EXPECT_TRUE(settings.baudrates.empty());
         // A line without a single number does not count as a baudrate line. This flag must stay
         // false so that completion fills in the default list.
         EXPECT_FALSE(settings.baudrates_given);
     }},
    // text settings and comments
    {"name_with_comment",
     "name My Net ; my comment\n",
     {},
     [] { EXPECT_EQ(settings.name, "My Net"); }},
    {"name_cut_at_semicolon", "name A;B\n", {}, [] { EXPECT_EQ(settings.name, "A"); }},
    {"name_tabs", "name\tMy\tNet\n", {}, [] { EXPECT_EQ(settings.name, "My Net"); }},
    {"later_line_replaces", "name A\nname B\n", {}, [] { EXPECT_EQ(settings.name, "B"); }},
    {"leading_blanks", "   master D:\\NL\n", {}, [] { EXPECT_EQ(settings.master, "D:/NL"); }},
    {"path_values_slashed",
     "logfile C:\\LOG\\b.log\nbatchfile x\\y.sh\ncopyright c\\r.txt\nprolog p\\1\n"
     "epilog e\\2\noutpath o\\p\noutfile o\\f\noutdiff d\\f\nupdate u\\1\nmailfiles m\\f\n"
     "uploads u\\p\nbadfiles b\\f\nmessages $m\\n\n",
     {},
     [] {
         // Backslashes become slashes in each setting that holds a path, because the program opens
         // them under a POSIX system.
         EXPECT_EQ(settings.logfile, "C:/LOG/b.log");
         EXPECT_EQ(settings.batchfile, "x/y.sh");
         EXPECT_EQ(settings.copyright, "c/r.txt");
         EXPECT_EQ(settings.prolog, "p/1");
         EXPECT_EQ(settings.epilog, "e/2");
         EXPECT_EQ(settings.outpath, "o/p");
         EXPECT_EQ(settings.outfile, "o/f");
         EXPECT_EQ(settings.outdiff, "d/f");
         EXPECT_EQ(settings.update, "u/1");
         EXPECT_EQ(settings.mailfiles, "m/f");
         EXPECT_EQ(settings.uploads, "u/p");
         EXPECT_EQ(settings.badfiles, "b/f");
         // The leading "$" is part of the value and survives; completion uses it to recognise a
         // Squish base.
         EXPECT_EQ(settings.messages, "$m/n");
     }},
    {"text_values_kept",
     "calledbatchfile C:\\bin\\x.cmd %1\nkludgeline \\+FLAGS\n",
     {},
     [] {
         // This value is a command line for another program, so its backslashes must not be
         // turned.
         EXPECT_EQ(settings.calledbatchfile, "C:\\bin\\x.cmd %1");
         // The backslash before the "+" is still there after reading. Completion interprets it
         // later, as the kludgeline test shows.
         EXPECT_EQ(settings.kludgeline, "\\+FLAGS");
     }},
    // keywords without a value
    {"no_value_keeps_earlier",
     "name A\nname\noutfile seg\noutfile\ncomments yes\ncomments\n",
     {"!No value for keyword name", "!No value for keyword outfile",
      "!No value for keyword comments"},
     [] {
         // A keyword without a value is reported and then ignored, so it cannot be used to clear a
         // setting.
         EXPECT_EQ(settings.name, "A");
         EXPECT_EQ(settings.outfile, "seg");
         EXPECT_EQ(settings.comments, 1);
     }},
    {"no_value_unset_stays_unset",
     "Logfile\nNOTIFY\nbaudrate\nloglevel\nnetaddress\nsubmit\n",
     {"!No value for keyword Logfile", "!No value for keyword NOTIFY",
      "!No value for keyword baudrate", "!No value for keyword loglevel",
      "!No value for keyword netaddress", "!No value for keyword submit"},
     [] {
         // The message repeats the keyword as it was typed, "Logfile" or "NOTIFY", while nothing
         // is stored for it.
         EXPECT_FALSE(settings.logfile);
         EXPECT_EQ(settings.loglevel, 5); // the fixture's level, kept
         EXPECT_FALSE(settings.baudrates_given);
         EXPECT_EQ(flags(settings.errors_notify), "----");
     }},
    // unknown keywords and odd lines
    {"unknown_keyword",
     "colour red green\nfoo\n",
     {"!Unknown keyword colour red green", "!Unknown keyword foo "},
     nullptr},
    {"keyword_is_whole_word",
     "names x\nmaker hub 1\n",
     {"!Unknown keyword names x", "!Unknown keyword maker hub 1"},
     [] { EXPECT_EQ(settings.make_type, 0); }},
    // the change report's letters and title
    {"reportcharset_and_reporttitle",
     "reportcharset CP866\nreporttitle Region 50 <weekly>\n",
     {},
     [] {
         EXPECT_EQ(settings.reportcharset.value_or(""), "CP866");
         // Blanks and angle brackets stay in the title as written.
         EXPECT_EQ(settings.reporttitle.value_or(""), "Region 50 <weekly>");
     }},
    {"reportcharset_unknown_is_refused",
     "reportcharset latin1\nreportcharset NO-SUCH-SET\n",
     {"!reportcharset NO-SUCH-SET: unknown charset: NO-SUCH-SET"},
     [] { EXPECT_EQ(settings.reportcharset.value_or(""), "latin1"); }},
    {"comment_lines_skipped",
     ";make hub 1\n  ;name x\n\nx\n",
     {},
     [] {
         // Comment lines may be indented. The line with a single "x" is passed over silently too,
         // while a longer unknown word such as "foo" is reported.
         EXPECT_EQ(settings.make_type, 0);
         EXPECT_FALSE(settings.name);
     }},
};

// The row's name becomes part of the test's name, so it must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(table, control_keywords, ::testing::ValuesIn(keyword_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// data and files blocks

using control_blocks = core_fixture;

// Blanks go from the middle of a field as well, so "My BBS" turns into "MyBBS". The indented "
// files" does not end the block: it becomes a data line, as does "name X" after it, and the block
// ends at the "files" that starts its line.
TEST_F(control_blocks, data_lines_lose_their_blanks_and_end_at_files) {
    read_control_text("make network 2401\n"
                      "netaddress 2:2401/0\n"
                      "data ignored words\n"
                      "Hub,100,My BBS,Town,Jo Doe,1-2-3,9600\n"
                      ";Hub,1,comment,is,skipped,1,1\n"
                      "  files\n"
                      "\tname X\n"
                      "files\n"
                      "HUB 100 hub100\n");
    EXPECT_EQ(settings.data_lines.items,
              (std::vector<std::string>{"Hub,100,MyBBS,Town,JoDoe,1-2-3,9600", "files", "nameX"}));
    // Proves that a keyword inside the data block is not carried out.
    EXPECT_FALSE(settings.name);
    ASSERT_EQ(settings.segments.size(), 1u);
    EXPECT_EQ(settings.segments[0].file, "hub100");
    // The segment line has no address, so it is built from the netaddress 2:2401/0 and the hub
    // number 100.
    EXPECT_EQ(addr(settings.segments[0].notify_address), "2:2401/100.0");
    EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(control_blocks, data_block_to_the_end_of_the_file) {
    // The last line has no line break at its end and must still be stored.
    read_control_text("data\nZone,2,Z,Z,Z,1,300\nHost,2401,H,H,H,1,300");
    EXPECT_EQ(settings.data_lines.items,
              (std::vector<std::string>{"Zone,2,Z,Z,Z,1,300", "Host,2401,H,H,H,1,300"}));
    EXPECT_TRUE(settings.segments.empty());
}

TEST_F(control_blocks, files_line_with_a_comment_still_ends_the_data_block) {
    read_control_text("make hub 5\ndata\nHub,5,a,b,c,d,300\nFILES ;segments\nNODE 7 n7\n");
    EXPECT_EQ(settings.data_lines.items, std::vector<std::string>{"Hub,5,a,b,c,d,300"});
    // Neither upper case nor the comment behind it stops "FILES" from ending the block; otherwise
    // the NODE line would be found among the data.
    ASSERT_EQ(settings.segments.size(), 1u);
    EXPECT_EQ(settings.segments[0].type, 1);
}

// Covers abbreviated and longer forms of the levels in mixed case, runs of blanks and tabs before
// the file name, and the optional address at the end of the line.
TEST_F(control_blocks, segment_lines) {
    read_control_text("make region 24\n"
                      "netaddress 2:24/0\n"
                      "files\n"
                      "ZONE 2 zone2seg\n"
                      "Net 2401 net2401 2:2401/0\n"
                      "network 2402   \t net2402\n"
                      "poi 1 p1\n"
                      "HUBs 7 sub\\hub7 3:5/6.7@net\n");
    ASSERT_EQ(settings.segments.size(), 5u);
    const auto& s = settings.segments;
    // Segment types are numbered one lower than make levels: a zone is 5 here and 6 for make, a
    // network 3 and 4. A point is 0, so in this field 0 is a valid type.
    EXPECT_EQ(s[0].type, 5);
    EXPECT_EQ(s[0].number, 2);
    EXPECT_EQ(s[0].file, "zone2seg");
    // A zone segment is notified at the zone's own address, 2:2/0, and not at a node of region 24.
    EXPECT_EQ(addr(s[0].notify_address), "2:2/0.0");
    EXPECT_EQ(s[1].type, 3);
    EXPECT_EQ(s[1].file, "net2401");
    EXPECT_EQ(addr(s[1].notify_address), "2:2401/0.0");
    EXPECT_EQ(s[2].type, 3);
    EXPECT_EQ(s[2].file, "net2402");
    EXPECT_EQ(addr(s[2].notify_address), "2:2402/0.0");
    EXPECT_EQ(s[3].type, 0);
    // "HUBs" is accepted as a hub. The path loses its backslash and the address its "@net", while
    // the explicit 3:5/6.7 wins over any default.
    EXPECT_EQ(s[4].type, 2);
    EXPECT_EQ(s[4].file, "sub/hub7");
    EXPECT_EQ(addr(s[4].notify_address), "3:5/6.7");
    EXPECT_EQ(logged(), std::vector<std::string>{});
}

// Covers a missing file name, a tab right after the level, an unknown level, a number that is not
// one, a level of two letters and a negative number. The sound line comes last, to show that
// reading goes on after errors.
TEST_F(control_blocks, bad_segment_lines_are_dropped_with_their_messages) {
    read_control_text("make hub 1\n"
                      "files\n"
                      "REG 24\n"
                      "NET\t2401\tnet2401\n"
                      "XY 1 f\n"
                      "NET abc f\n"
                      "NE 5 f\n"
                      "NET -1 f\n"
                      "NODE 3 good\n");
    ASSERT_EQ(settings.segments.size(), 1u);
    EXPECT_EQ(settings.segments[0].file, "good");
    // The tab line is reported first although REG stands before it: lines are taken apart in one
    // pass and validated in a second. That line never reaches validation, so of six bad lines the
    // summary counts five. "abc" causes two messages, one for the number and one for the segment,
    // which then has -1.
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "!Error in 'Files'-line NET?2401?net2401", // tabs logged as ?
                            "!Error 'files': type REG, segment 24, file ",
                            "!Error 'files': type XY, segment 1, file f",
                            "!Error in 'files' line NET",
                            "!Error 'files': type NET, segment -1, file f",
                            "!Error 'files': type NE, segment 5, file f",
                            "!Error 'files': type NET, segment -1, file f",
                            " 5 files did not validate",
                        }));
}

TEST_F(control_blocks, empty_files_block) {
    // The comment does not count as data, so the block is as good as empty and the message
    // appears.
    read_control_text("files\n;nothing\n");
    EXPECT_TRUE(settings.segments.empty());
    EXPECT_EQ(logged(), std::vector<std::string>{"!No data after 'files' keyword!"});
}

// Once "files" is read there is no way back to keywords: "name X" is taken as a segment line and
// dropped.
TEST_F(control_blocks, nothing_after_files_is_a_keyword_line) {
    read_control_text("files\nHUB 1 h1\nname X\n");
    EXPECT_FALSE(settings.name);
    EXPECT_EQ(settings.segments.size(), 1u);
}

TEST_F(control_blocks, notification_defaults_follow_make_and_netaddress) {
    // The level being made decides which part of the address the number replaces. For a region,
    // NET 2401 gives 2:2401/0; for a network, HUB 100 keeps the net and gives 2:2401/100. In the
    // last case the bare 9 is the node, and zone and net come from the netaddress.
    struct {
        const char* head;
        const char* line;
        const char* address;
    } cases[] = {
        {"make region 24\nnetaddress 2:24/0\n", "NET 2401 seg2401", "2:2401/0.0"},
        {"make zone 2\nnetaddress 2:2/0\n", "REG 24 r24", "2:24/0.0"},
        {"make network 2401\nnetaddress 2:2401/0\n", "HUB 100 hub100", "2:2401/100.0"},
        {"make hub 100\nnetaddress 2:2401/100\n", "NODE 7 n7", "2:2401/7.0"},
        {"make composite\nnetaddress 2:2401/0\n", "NET 5 n5", "2:0/0.0"},
        {"make hub 100\nnetaddress 2:2401/100\n", "NODE 7 n7 9", "2:2401/9.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Segments and addresses of the case before would otherwise still be there. The reset also
        // returns the loglevel to its default, so it is raised again.
        reset_settings();
        settings.loglevel = 5;
        fd_capture err(2); // the bare node number is reported as incomplete
        read_control_text(std::string(c.head) + "files\n" + c.line + "\n");
        // Capturing ends before the checks, so that their own failure texts reach the real
        // standard error.
        err.finish();
        ASSERT_EQ(settings.segments.size(), 1u);
        EXPECT_EQ(addr(settings.segments[0].notify_address), c.address);
    }
}

// Without a make level there is no rule for a default address, which is logged with the mark "#".
// The address written on the line is used all the same: 2401/9 lacks a zone and takes the 2 from
// the netaddress.
TEST_F(control_blocks, segment_before_make_is_a_programmer_error) {
    fd_capture err(2);
    read_control_text("netaddress 2:2401/0\nfiles\nNODE 7 n7 2401/9\n");
    EXPECT_EQ(err.finish(), "No zone in 2401/9\n");
    ASSERT_EQ(settings.segments.size(), 1u);
    EXPECT_EQ(addr(settings.segments[0].notify_address), "2:2401/9.0");
    EXPECT_EQ(logged(), std::vector<std::string>{"#Programmer error. No netmail needed"});
}

// ---------------------------------------------------------------------------------
// completion of the settings after reading

class control_completion : public core_fixture {
  protected:
    void SetUp() override {
        // The base fixture has to come first, as the directory and the log of the test are used
        // from here on.
        core_fixture::SetUp();
        // The slash at the end matches the form in which completed directories are stored.
        cwd = dir.path() + "/";
        // Relative paths are completed from the working directory, so without this step the tests
        // would create directories wherever they were started.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    // Returns 0 when reading comes to its end, and the exit code when a fatal error was thrown
    // instead. This lets a test assert the code without ending the test program.
    int read_file_expecting(const std::string& text) {
        write_bytes(dir / "my.ctl", text);
        run.control_file = dir / "my.ctl";
        try {
            read_control_file();
        } catch (const fatal_exit& e) {
            return e.code;
        }
        return 0;
    }
    std::string cwd;
};

TEST_F(control_completion, defaults_of_a_minimal_file) {
    // The fixture raises the loglevel to 5; the reset removes that, so the real default of 3 can
    // be seen.
    reset_settings();
    ASSERT_EQ(read_file_expecting("make hub 1\noutfile seg\nfiles\nNODE 2 n2\n"), 0);
    EXPECT_EQ(settings.loglevel, 3);
    EXPECT_EQ(settings.baudrates, (std::vector<std::int32_t>{300, 1200, 2400, 9600}));
    EXPECT_EQ(settings.outfile, "seg");
    EXPECT_EQ(settings.outpath, cwd);
    EXPECT_EQ(settings.master, cwd);
    EXPECT_EQ(settings.update, cwd);
    EXPECT_EQ(settings.mailfiles, cwd);
    EXPECT_EQ(settings.uploads, cwd);
    // Bad files get a subdirectory of their own by default, whereas the other directories fall
    // back to the working directory itself. It is created even though the file does not mention
    // it.
    EXPECT_EQ(settings.badfiles, cwd + "badfiles/");
    EXPECT_EQ(settings.messages, cwd);
    EXPECT_TRUE(is_dir(cwd + "badfiles"));
}

TEST_F(control_completion, directories_made_absolute_and_created) {
    std::string abs = dir / "abs";
    ASSERT_EQ(read_file_expecting("make hub 1\noutfile seg\n"
                                  "master nl\\master\n"
                                  "update C:\\NL\\UPD\n"
                                  "mailfiles " +
                                  abs +
                                  "//\n"
                                  "uploads ./up\n"
                                  "badfiles bad\n"
                                  "messages msgs\\\n"),
              0);
    EXPECT_EQ(settings.master, cwd + "nl/master/");
    // A path that does not begin with a slash counts as relative, even with a drive letter, so
    // "C:" becomes a directory below the working directory.
    EXPECT_EQ(settings.update, cwd + "C:/NL/UPD/");
    // However many slashes the value ends with, one is left.
    EXPECT_EQ(settings.mailfiles, abs + "/");
    // The "./" in the middle is kept: paths are joined, not normalised.
    EXPECT_EQ(settings.uploads, cwd + "./up/");
    EXPECT_EQ(settings.badfiles, cwd + "bad/");
    EXPECT_EQ(settings.messages, cwd + "msgs/");
    EXPECT_TRUE(is_dir(cwd + "nl/master"));
    EXPECT_TRUE(is_dir(cwd + "C:/NL/UPD"));
    EXPECT_TRUE(is_dir(abs));
    EXPECT_TRUE(is_dir(cwd + "up"));
    EXPECT_TRUE(is_dir(cwd + "bad"));
    EXPECT_FALSE(exists(cwd + "msgs")) << "a *.msg area is not created here";
}

TEST_F(control_completion, outfile_with_a_directory_part_is_split) {
    ASSERT_EQ(read_file_expecting("make hub 1\noutpath elsewhere\noutfile out\\REGION24\n"), 0);
    EXPECT_EQ(settings.outfile, "REGION24");
    // The directory part of outfile takes precedence over the outpath line. "elsewhere" is
    // replaced before directories are made, so it never appears on the disk.
    EXPECT_EQ(settings.outpath, cwd + "out/");
    EXPECT_TRUE(is_dir(cwd + "out"));
    EXPECT_FALSE(exists(cwd + "elsewhere"));
    EXPECT_EQ(logged(), std::vector<std::string>{"-Splitted out REGION24"});
}

TEST_F(control_completion, absolute_outfile) {
    std::string target = dir / "o/REGION24";
    ASSERT_EQ(read_file_expecting("make hub 1\noutfile " + target + "\n"), 0);
    // An absolute directory part is taken as it is, without the working directory in front.
    EXPECT_EQ(settings.outpath, dir / "o/");
    EXPECT_EQ(settings.outfile, "REGION24");
    EXPECT_EQ(logged(), std::vector<std::string>{"-Splitted " + dir.path() + "/o REGION24"});
}

TEST_F(control_completion, squish_base_directory_is_created) {
    ASSERT_EQ(read_file_expecting("make hub 1\noutfile seg\nmessages $mail\\sq\\netmail\\\n"), 0);
    // Behind the "$" the last part is the name of the base and not a directory, so its closing
    // separator is dropped and just mail/sq is created.
    EXPECT_EQ(settings.messages, "$mail/sq/netmail");
    EXPECT_TRUE(is_dir(cwd + "mail/sq"));
    EXPECT_FALSE(exists(cwd + "mail/sq/netmail"));
}

// A leading "+" becomes the control byte 1 that starts a kludge line, "\+" stands for a real plus
// sign, and any other text is unchanged.
TEST_F(control_completion, kludgeline_markers) {
    ASSERT_EQ(read_file_expecting("make hub 1\noutfile seg\nkludgeline +FLAGS X\n"), 0);
    // The literal is split because a hex escape takes as many hex digits as follow it; "F" is one,
    // and "\x01FLAGS" would be read differently.
    EXPECT_EQ(settings.kludgeline, "\x01"
                                   "FLAGS X");
    reset_settings();
    ASSERT_EQ(read_file_expecting("make hub 1\noutfile seg\nkludgeline \\+FLAGS\n"), 0);
    EXPECT_EQ(settings.kludgeline, "+FLAGS");
    reset_settings();
    ASSERT_EQ(read_file_expecting("make hub 1\noutfile seg\nkludgeline PLAIN\n"), 0);
    EXPECT_EQ(settings.kludgeline, "PLAIN");
}

TEST_F(control_completion, baudrate_line_without_numbers_leaves_the_default) {
    // Continues the row of the table where no number was valid: as the line does not count as
    // given, the default list is used.
    ASSERT_EQ(read_file_expecting("make hub 1\noutfile seg\nbaudrate none\n"), 0);
    EXPECT_EQ(settings.baudrates, (std::vector<std::int32_t>{300, 1200, 2400, 9600}));
}

TEST_F(control_completion, fatal_ends) {
    // A missing, unknown or unnumbered level ends with 6, and a missing output name with 9.
    // Composite needs no number and therefore gets as far as the 9. "outfile nl/" consists of a
    // directory alone, which leaves no file name.
    struct {
        const char* text;
        int code;
        const char* message;
    } cases[] = {
        {"outfile seg\n", 6, "!Bad or missing Make keyword"},
        {"make zone\noutfile seg\n", 6, "!Bad or missing Make keyword"},
        {"make zone x\noutfile seg\n", 6, "!Bad or missing Make keyword"},
        {"make bogus 3\noutfile seg\n", 6, "!Bad or missing Make keyword"},
        {"make composite\n", 9, "!No output file defined!"},
        {"make hub 1\noutfile\n", 9, "!No output file defined!"},
        {"make hub 1\noutfile nl/\n", 9, "!No output file defined!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        reset_settings();
        settings.loglevel = 5;
        // The log is closed, emptied and opened again, so that the last message checked below
        // belongs to this round.
        log_close();
        write_bytes(log_path, "");
        ASSERT_TRUE(log_open(log_path));
        fd_capture err(2);
        EXPECT_EQ(read_file_expecting(c.text), c.code);
        // Adding 1 skips the mark, which is written to the log but not to standard error. The
        // message about "bogus" or "x" must not appear here, because an open log receives it.
        EXPECT_EQ(err.finish(), std::string(c.message + 1) + "\n");
        // Calling back on an empty list is undefined, so this is asserted first.
        ASSERT_FALSE(logged().empty());
        EXPECT_EQ(logged().back(), c.message);
        EXPECT_EQ(log_stream, nullptr) << "log_fatal closes the log";
        // The fatal end has left the log closed; opening it restores the state in which the round
        // began.
        ASSERT_TRUE(log_open(log_path));
    }
}

TEST_F(control_completion, missing_control_file_ends_with_97) {
    run.control_file = dir / "absent.ctl";
    try {
        read_control_file();
        // Without this line the test would pass if reading simply returned and no code was ever
        // checked.
        FAIL() << "read_control_file returned";
    } catch (const fatal_exit& e) {
        // A file that cannot be opened has its own code, apart from the 6 and 9 for files that
        // were read but are incomplete.
        EXPECT_EQ(e.code, 97);
    }
    ASSERT_TRUE(log_open(log_path));
    EXPECT_EQ(logged(), std::vector<std::string>{"!Could not open " + dir.path() + "/absent.ctl"});
}

} // namespace
