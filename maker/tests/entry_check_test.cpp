// The line reader and the entry check with its checked copy.
#include "maker/control.h"
#include "maker/entry_check.h"
#include "maker/lines.h"
#include "maker/log.h"
#include "unit_support.h"

#include <cstring>

using namespace core_test;

namespace {

using line_reader_test = core_fixture;

// Drains a file through next_line and returns the lines it hands out. Each result is copied into a
// string at once, because the same buffer serves the next call. Null ends the loop, while an empty
// line is a valid pointer to "" and is collected; the cases below that expect {""} depend on that
// difference.
std::vector<std::string> lines_of(const std::string& path) {
    platform::text_file stream;
    EXPECT_TRUE(stream.open(path, platform::text_mode::read));
    std::vector<std::string> out;
    char buffer[line_buffer_size];
    while (char* line = next_line(buffer, stream)) {
        out.emplace_back(line);
    }
    return out;
}

// The length test sees the raw line and trimming comes later: "A" and "" are skipped, yet two
// blanks are long enough to pass and then shrink to "". A semicolon in the first column drops the
// line; further in, it starts a comment when a blank precedes it, so "x;y" survives whole and "  x
// ;comment" gives "x". The literal with the inner end-of-file byte is split in two because "\x1Ab"
// would be read as one longer hex escape.
TEST_F(line_reader_test, significant_lines_only) {
    struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"comments and short lines", ";comment\nA\n\nab\n;\n", {"ab"}},
        {"trailing comment", "  x ;comment\nx;y\nab ;\n", {"x", "x;y", "ab"}},
        {"two blanks give an empty line", "  \n", {""}},
        {"blank comment after blanks", "   ;c\n", {""}},
        {"trailing white space", "Hub \t\v\f \n", {"Hub"}},
        {"CR LF and final end-of-file byte", "ab\r\ncd\r\n\x1A", {"ab", "cd"}},
        {"inner end-of-file byte stays",
         "a\x1A"
         "b\n",
         {"a\x1A"
          "b"}},
        {"lone CR stays inside the line", "a\rb\n", {"a\rb"}},
        {"last line without line feed", "ab\ncd", {"ab", "cd"}},
        {"comment with leading blanks is not skipped", "  ;x y\n", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(dir / "in.txt", c.bytes);
        EXPECT_EQ(lines_of(dir / "in.txt"), c.lines);
    }
}

// The markers sit on both sides of the cut: 'A' at index 510 is the last of the first 511
// characters, 'B' at index 511 opens the next piece. That piece holds the remaining 600 - 511 = 89
// characters, 'B' and 88 times 'x', so nothing is lost or doubled at the cut.
TEST_F(line_reader_test, long_lines_come_in_pieces_of_511) {
    std::string longline(600, 'x');
    longline[510] = 'A';
    longline[511] = 'B';
    write_bytes(dir / "in.txt", longline + "\nend\n");
    std::vector<std::string> lines = lines_of(dir / "in.txt");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 511u);
    EXPECT_EQ(lines[0].back(), 'A');
    EXPECT_EQ(lines[1], "B" + std::string(88, 'x'));
    EXPECT_EQ(lines[2], "end");
}

// Filled by collect, which has no other way to pass lines back to a test. It outlives a single
// test, so a test that compares it has to clear it first.
std::vector<std::string> handled;
void collect(char* line, line_reader&) {
    handled.emplace_back(line);
}

// Comment lines are filtered out before the callback runs, so ";c" does not arrive, and the last
// line arrives although it has no line feed.
TEST_F(line_reader_test, handle_file_hands_every_line) {
    handled.clear();
    write_bytes(dir / "in.txt", "one\n;c\ntwo\nthree");
    handle_file(dir / "in.txt", collect);
    EXPECT_EQ(handled, (std::vector<std::string>{"one", "two", "three"}));
}

// Two paths that cannot be read as a file: a missing one and the directory itself. In the test
// program the end of the run shows up as a fatal_exit exception carrying the exit code, so coming
// back normally from handle_file is the failure.
TEST_F(line_reader_test, handle_file_ends_the_run_when_it_cannot_open) {
    for (const std::string& path : {dir / "absent", dir.path()}) {
        SCOPED_TRACE(path);
        // Both rounds write to the same log; without clearing it the second round would also find
        // the first round's message.
        clear_log();
        try {
            handle_file(path, collect);
            FAIL() << "returned";
        } catch (const fatal_exit& e) {
            EXPECT_EQ(e.code, 97);
        }
        // The log is opened again after the fatal exit, before it is read here and cleared in the
        // next round.
        ASSERT_TRUE(log_open(log_path));
        EXPECT_EQ(logged(), std::vector<std::string>{"!Could not open " + path});
    }
}

// ---------------------------------------------------------------------------------
// entry check

class entry_check : public core_fixture {
  protected:
    void SetUp() override {
        // The base set-up runs first, so the list below has the last word on the baud rates.
        core_fixture::SetUp();
        // 14400 is left out on purpose for these tests: it is the well-formed rate that the cases
        // expect to be refused.
        settings.baudrates = {300, 1200, 2400, 9600};
    }
    // Checks one line through check_file; returns the checked copy and the result.
    std::string check(const std::string& line, int& result) {
        // Input and output names are fixed, so a further call in the same test overwrites both
        // files. The line ends in CR LF, the ending the checked copy uses too, so a passing line
        // must come back byte for byte.
        write_bytes(dir / "in.txt", line + "\r\n");
        result = check_file(dir / "in.txt", dir / "out.txt", 1000000000);
        return read_bytes(dir / "out.txt");
    }
};

// One input line with its expected outcome. The error is given without the prefixes it gets in the
// copy and in the log.
struct entry_case {
    const char* line;
    const char* error; // nullptr: the line passes
    // Log lines expected before the error message itself, in order. The default lets most cases
    // name just the line and the error.
    std::vector<std::string> extra_log = {};
};

// Positions count from 0 at the keyword, so an empty BBS name is position 2 and an empty baud rate
// position 6. Numbers are read from their leading digits: "12x" and "9600x" pass, "abc" does not.
// Blanks inside a field are ignored for the check, since "96 00" has to match 9600, but stay in
// the copy. The last case has several faults: the log shows that the number and the empty name
// were met while taking the line apart, yet the one error reported is the keyword's.
TEST_F(entry_check, rules) {
    const std::string good = "Hub,100,Some_BBS,Town,John_Doe,1-234-567,9600";
    const entry_case cases[] = {
        {"Hub,100,Some_BBS,Town,John_Doe,1-234-567,9600", nullptr},
        {"Hub,100,Some_BBS,Town,John_Doe,1-234-567,9600,CM,XA,U,ENC", nullptr},
        {"Hub,100,Some_BBS,Town,John_Doe,1-234-567", "Line incomplete"},
        {"Hub,100", "Line incomplete"},
        {",100,Some_BBS,Town,John_Doe,1-234-567,300", nullptr},
        {"node,100,Some_BBS,Town,John_Doe,1-234-567,300", nullptr},
        {"ZONE,2,Z,T,S,1,300", nullptr},
        {"Region,24,R,T,S,1,300", nullptr},
        {"host,100,H,T,S,1,300", nullptr},
        {"Point,1,P,T,S,1,300", nullptr},
        {"Nodes,100,Some_BBS,Town,John_Doe,1-234-567,300", "No valid keyword"},
        {"Hub,100,,Town,John_Doe,1-234-567,9600",
         "No BBS name",
         {"!,Town,John_Doe,1-234-567,9600", "!Bad entry at position 2"}},
        {"Hub,,Some_BBS,Town,John_Doe,1-234-567,9600",
         "No node number",
         {"!,Some_BBS,Town,John_Doe,1-234-567,9600", "!Bad entry at position 1"}},
        {"Hub,100,B,,S,1,9600", "No City", {"!,S,1,9600", "!Bad entry at position 3"}},
        {"Hub,100,B,T,,1,9600", "No sysop name", {"!,1,9600", "!Bad entry at position 4"}},
        {"Hub,100,B,T,S,,9600", "No phone number", {"!,9600", "!Bad entry at position 5"}},
        {"Hub,100,B,T,S,1,", "No valid baudrate", {"!,", "!Bad entry at position 6"}},
        {"Pvt,100,B,T,S,-Unpublished-,9600", nullptr},
        {"hold,100,B,T,S,-unpublished-,9600", nullptr},
        {"Down,100,B,T,S,-UNPUBLISHED-,9600", nullptr},
        {"Hub,100,B,T,S,-unpublished-,9600",
         "-Unpublished- only allowed with 'Pvt', 'Hold', 'Down'"},
        {",100,B,T,S,-Unpublished-,9600", "-Unpublished- only allowed with 'Pvt', 'Hold', 'Down'"},
        {"Hub,abc,B,T,S,1,9600", "No node number", {"#Bad number abc"}},
        {"Hub,-1,B,T,S,1,9600", "No node number"},
        {"Hub,12x,B,T,S,1,9600", nullptr},
        {"Hub,100,B,T,S,1,14400", "No valid baudrate"},
        {"Hub,100,B,T,S,1,fast", "No valid baudrate"},
        {"Hub,100,B,T,S,1,9600x", nullptr},
        {"Hub, 1 00 ,Some BBS,Town,John\tDoe,1-234-567,96 00", nullptr},
        {"Nodes,abc,,T,S,1,1",
         "No valid keyword",
         {"#Bad number abc", "!,T,S,1,1", "!Bad entry at position 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The comparison at the end of the round covers the whole log, so messages of the previous
        // case must be gone.
        clear_log();
        int result = -1;
        std::string copy = check(c.line, result);
        // Messages from splitting the line come first, then the verdict with its '#' prefix. The
        // comparison is exact, so a passing line must log nothing.
        std::vector<std::string> expected_log = c.extra_log;
        if (c.error != nullptr) {
            expected_log.push_back(std::string("#") + c.error);
            EXPECT_EQ(result, 1);
            // A refused line stays in the copy as a comment beneath its ";E " message. Both begin
            // with a semicolon, so the line reader would skip them if the copy were read again.
            EXPECT_EQ(copy, std::string(";E ") + c.error + "\r\n; " + c.line + "\r\n");
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(copy, std::string(c.line) + "\r\n");
        }
        EXPECT_EQ(logged(), expected_log);
    }
}

// Two blanks pass the reader as an empty line, as shown above, and so reach the entry check,
// whereas a bare CR LF is skipped. The copy then holds "; " followed by nothing.
TEST_F(entry_check, line_of_two_blanks_is_incomplete) {
    write_bytes(dir / "in.txt", "  \r\n");
    EXPECT_EQ(check_file(dir / "in.txt", dir / "out.txt", 1), 1);
    EXPECT_EQ(read_bytes(dir / "out.txt"), ";E Line incomplete\r\n; \r\n");
}

// Of eight input lines four reach the check: the two comments, the empty line and the single "x"
// are dropped. The Hub line loses its leading blanks and trailing comment, the refused one its
// trailing tab and blank, and the last line gains a CR LF in place of the end-of-file byte. One
// refusal is enough for result 1, though the other three entries pass.
TEST_F(entry_check, checked_copy_bytes_and_time) {
    write_bytes(dir / "in.txt", ";A Header comment\r\n"
                                "Host,2401,Net_2401,Town,Jo_Doe,1-2-3,9600,CM\r\n"
                                "\r\n"
                                "x\r\n"
                                "  Hub,100,Some BBS,Town,John Doe,1-234-567,9600 ;trailing\r\n"
                                "Hub,101,B,T,S,1,14400\t \r\n"
                                ";comment between\r\n"
                                ",102,B,T,S,1,300\x1A");
    int result = check_file(dir / "in.txt", dir / "out.txt", 1000000000);
    EXPECT_EQ(result, 1);
    // The times are taken before the copy is read, because reading a file can move its access
    // time.
    struct stat st {};
    ASSERT_EQ(stat((dir / "out.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(read_bytes(dir / "out.txt"), "Host,2401,Net_2401,Town,Jo_Doe,1-2-3,9600,CM\r\n"
                                           "Hub,100,Some BBS,Town,John Doe,1-234-567,9600\r\n"
                                           ";E No valid baudrate\r\n"
                                           "; Hub,101,B,T,S,1,14400\r\n"
                                           ",102,B,T,S,1,300\r\n");
    // The exact directory listing proves that the check leaves no working file behind.
    EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"in.txt", "out.txt", "test.log"}));
}

// The earlier copy is longer than the new one, so a target that was not cut to length would show
// old bytes at the end. The input ends in a bare line feed, the copy in CR LF.
TEST_F(entry_check, good_file_replaces_an_earlier_copy) {
    write_bytes(dir / "out.txt", "old content that is longer than the new one\r\n");
    write_bytes(dir / "in.txt", "Hub,1,B,T,S,1,300\n");
    EXPECT_EQ(check_file(dir / "in.txt", dir / "out.txt", 12345), 0);
    EXPECT_EQ(read_bytes(dir / "out.txt"), "Hub,1,B,T,S,1,300\r\n");
}

// No entries means no errors, so the result is 0, and the target is created all the same: a caller
// finds an empty file, not a missing one.
TEST_F(entry_check, file_without_entries_passes_with_an_empty_copy) {
    write_bytes(dir / "in.txt", ";only a comment\r\n");
    EXPECT_EQ(check_file(dir / "in.txt", dir / "out.txt", 12345), 0);
    EXPECT_TRUE(exists(dir / "out.txt"));
    EXPECT_EQ(read_bytes(dir / "out.txt"), "");
}

// Missing parent directories are not created. Unlike an unreadable source, this does not end the
// run: it returns 1, the same value as for refused entries, and the log message tells the two
// apart.
TEST_F(entry_check, target_that_cannot_be_created) {
    write_bytes(dir / "in.txt", "Hub,1,B,T,S,1,300\n");
    std::string target = dir / "no/such/dir/out.txt";
    EXPECT_EQ(check_file(dir / "in.txt", target, 12345), 1);
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(logged(), std::vector<std::string>{"!Cannot open " + target});
}

// The source has to be opened before the target is touched. In the other order the first half
// would lose the earlier copy and the second half would leave an empty new.txt.
TEST_F(entry_check, unreadable_source_creates_no_copy) {
    write_bytes(dir / "out.txt", "earlier copy\r\n");
    try {
        check_file(dir / "absent.txt", dir / "out.txt", 12345);
        FAIL() << "returned";
    } catch (const fatal_exit& e) {
        EXPECT_EQ(e.code, 97);
    }
    EXPECT_EQ(read_bytes(dir / "out.txt"), "earlier copy\r\n");
    // Opened again after the fatal exit, so that the second attempt can log. Opening keeps what is
    // there: the final comparison expects the messages of both attempts.
    ASSERT_TRUE(log_open(log_path));
    try {
        check_file(dir / "absent.txt", dir / "new.txt", 12345);
        FAIL() << "returned";
    } catch (const fatal_exit& e) {
        EXPECT_EQ(e.code, 97);
    }
    EXPECT_FALSE(exists(dir / "new.txt"));
    EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"out.txt", "test.log"}));
    ASSERT_TRUE(log_open(log_path));
    EXPECT_EQ(logged(),
              (std::vector<std::string>{"!Could not open " + dir.path() + "/absent.txt",
                                        "!Could not open " + dir.path() + "/absent.txt"}));
}

// The list is replaced, not extended, so 9600 from the set-up is now refused. This also shows that
// the rates are taken from the settings at the time of the call.
TEST_F(entry_check, baudrates_come_from_the_settings) {
    settings.baudrates = {14400};
    int result = -1;
    check("Hub,100,B,T,S,1,14400", result);
    EXPECT_EQ(result, 0);
    check("Hub,100,B,T,S,1,9600", result);
    EXPECT_EQ(result, 1);
}

} // namespace

namespace {

using unpublished_check = entry_check;

// The two texts differ in their ending, so a test sees which rule refused the line and not just
// that it was refused.
const char* const refused_strict = "-Unpublished- only allowed with 'Pvt', 'Hold', 'Down'";
const char* const refused_internet =
    "-Unpublished- only allowed with 'Pvt', 'Hold', 'Down' or an Internet flag";

// Each line is checked under the three rules. A flag counts by its whole name up to the colon,
// whatever its letter case or surrounding blanks: " IBN : 24555" counts, "IBNX" and "UNA:IBN" do
// not, nor does "INA:" with nothing after the colon. The last two lines fix the order of the
// checks: under the strict rule the phone message wins over a bad baud rate and a missing node
// number, which surface once the unpublished number is admitted.
TEST_F(unpublished_check, the_three_words) {
    struct {
        const char* line;
        const char* strict; // the message under each setting; nullptr: the line passes
        const char* internet;
        const char* any;
    } cases[] = {
        // Lines of today's nodelists: nodes, hosts, hubs reached over the Internet only.
        {",20,Some_System,NL,Some_Sysop,-Unpublished-,300,MN,MO,XW,CM,INA:host.example.org,IBN,"
         "PING,U,ENC",
         refused_strict, nullptr, nullptr},
        {"Host,221,Some_Net,Town,Some_Sysop,-Unpublished-,9600,ICM,XA,IBN,INA:host.example.net",
         refused_strict, nullptr, nullptr},
        {",137,Some_BBS,Town,Some_Sysop,-Unpublished-,300,MO,IEM:sysop@example.net,ITX",
         refused_strict, nullptr, nullptr},
        {"Zone,2,Z,T,S,-unpublished-,300,CM,ITN:telnet.example.org", refused_strict, nullptr,
         nullptr},
        // Letter case, values, blanks.
        {"Hub,1,B,T,S,-Unpublished-,300,ibn", refused_strict, nullptr, nullptr},
        {",1,B,T,S,-Unpublished-,300,Ina:Host.Example", refused_strict, nullptr, nullptr},
        {",1,B,T,S,-Unpublished-,300,CM, IBN : 24555", refused_strict, nullptr, nullptr},
        {",1,B,T,S,-Unpublished-,300,U,ICM", refused_strict, nullptr, nullptr},
        // Not Internet flags: a made-up I flag, a name that only begins or ends like one,
        // a name standing as a value, a colon without a value, no flags at all.
        {",1,B,T,S,-Unpublished-,300,IXQ", refused_strict, refused_internet, nullptr},
        {",1,B,T,S,-Unpublished-,300,IBNX,XIBN,INAX:h.example", refused_strict, refused_internet,
         nullptr},
        {",1,B,T,S,-Unpublished-,300,XA,UNA:IBN", refused_strict, refused_internet, nullptr},
        {",1,B,T,S,-Unpublished-,300,INA:", refused_strict, refused_internet, nullptr},
        {",1,B,T,S,-Unpublished-,9600,CM,XA,V34", refused_strict, refused_internet, nullptr},
        {",1,B,T,S,-Unpublished-,9600", refused_strict, refused_internet, nullptr},
        // What stays as it was under every word.
        {"Pvt,1,B,T,S,-Unpublished-,300", nullptr, nullptr, nullptr},
        {",1,B,T,S,49-30-1234,300,IXQ", nullptr, nullptr, nullptr},
        {",1,B,T,S,-Unpublished-,14400,IBN", refused_strict, "No valid baudrate",
         "No valid baudrate"},
        {",,B,T,S,-Unpublished-,300,IBN", refused_strict, "No node number", "No node number"},
    };
    for (const auto& c : cases) {
        const struct {
            unpublished_rule rule;
            const char* error;
        } rules[] = {{unpublished_strict, c.strict},
                     {unpublished_internet, c.internet},
                     {unpublished_any, c.any}};
        for (const auto& r : rules) {
            SCOPED_TRACE(testing::Message() << c.line << " / rule " << r.rule);
            // The rule is read from the settings during the check, so it must be set before the
            // call.
            settings.unpublished = r.rule;
            int result = -1;
            std::string copy = check(c.line, result);
            if (r.error != nullptr) {
                EXPECT_EQ(result, 1);
                EXPECT_EQ(copy, std::string(";E ") + r.error + "\r\n; " + c.line + "\r\n");
            } else {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(copy, std::string(c.line) + "\r\n");
            }
        }
    }
}

// Thirteen flags in three forms, bare, with a value and behind another flag, make 39 lines that
// must pass. A bare INA is enough here, although "INA:" without a value is not.
TEST_F(unpublished_check, every_internet_flag_admits_the_entry) {
    settings.unpublished = unpublished_internet;
    for (const char* flag : {"IBN", "IFC", "IFT", "ITN", "ITX", "IUC", "IVM", "INA", "IP", "IEM",
                             "IMI", "ISE", "ICM"}) {
        for (const std::string& written :
             {std::string(flag), std::string(flag) + ":value.example", std::string("CM,") + flag}) {
            SCOPED_TRACE(written);
            int result = -1;
            check(",1,B,T,S,-Unpublished-,300," + written, result);
            EXPECT_EQ(result, 0);
        }
    }
}

// A net segment in the style of today's lists, all of it Internet-only: a Host line and
// a few hundred nodes and hubs with -Unpublished- and varied Internet flags (names in
// varied letter case, with and without values, mixed with other flags and user flags),
// at the baud rates of the example control file. Generated from a fixed seed.
std::vector<std::string> modern_internet_net(int nodes) {
    // The sizes of these three tables, 13, 7 and 8, are written out again as arguments of next
    // below; change a table and its number together.
    const char* const internet[] = {"IBN", "IFC", "IFT", "ITN", "ITX", "IUC", "IVM",
                                    "INA", "IP",  "IEM", "IMI", "ISE", "ICM"};
    const char* const other[] = {"CM", "MO", "XA", "XW", "MN", "V34", "LO"};
    // These must be rates the example control file allows, or the test that expects the whole net
    // to pass will fail.
    const int bauds[] = {300, 1200, 2400, 9600, 14400, 19200, 28800, 33600};
    unsigned state = 12345;
    // A linear congruential generator, so the net is the same on every platform with 32-bit
    // unsigned, where overflow wraps by definition. The result comes from the upper bits because
    // the low bits of such a generator repeat quickly. The first draw leaves 54236 after the
    // shift; 54236 % 8 is 4, so node 1 gets bauds[4], 14400.
    auto next = [&state](unsigned n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    // Writes a random Internet flag in one of four equally likely forms: lower case, with a host
    // name, with a number, or bare. For node 7 the number is 24554 + 7 % 3 = 24555.
    auto flag_text = [&](int number) {
        std::string flag = internet[next(13)];
        switch (next(4)) {
        case 0:
            for (char& ch : flag) {
                // The cast to unsigned char is required by tolower, which is undefined for
                // negative values other than EOF.
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            break;
        case 1:
            flag += ":node" + std::to_string(number) + ".example.net";
            break;
        case 2:
            flag += ":" + std::to_string(24554 + number % 3);
            break;
        default:
            break;
        }
        return flag;
    };
    // The Host line comes on top of the requested nodes, so a call with 400 returns 401 lines.
    std::vector<std::string> lines = {
        "Host,221,Some_Net,Town,Some_Sysop,-Unpublished-,300,CM,IBN,INA:host221.example.net"};
    for (int number = 1; number <= nodes; ++number) {
        // Hub is tested first and wins where both divisors fit, which first happens at 850. For
        // 400 nodes this gives 8 hubs and 23 Pvt lines; the rest have an empty keyword.
        std::string keyword = number % 50 == 0 ? "Hub" : (number % 17 == 0 ? "Pvt" : "");
        std::string line = keyword + "," + std::to_string(number) + ",System_" +
                           std::to_string(number) + ",Town_" + std::to_string(number % 9) +
                           ",Sysop_" + std::to_string(number) + ",-Unpublished-," +
                           std::to_string(bauds[next(8)]);
        // Draws zero to two other flags; repeats are possible.
        for (unsigned i = next(3); i > 0; --i) {
            line += std::string(",") + other[next(7)];
        }
        // The 1 + guarantees at least one Internet flag per line, without which the Internet rule
        // would refuse it.
        for (unsigned i = 1 + next(3); i > 0; --i) {
            line += ',';
            line += flag_text(number);
        }
        // About one line in three ends in user flags, so the Internet flags are also found when
        // they are not last.
        if (next(3) == 0) {
            line += ",U,ENC";
        }
        lines.push_back(line);
    }
    return lines;
}

TEST_F(unpublished_check, modern_internet_only_net_is_accepted_whole) {
    // The baud rates and the unpublished rule of the example coordinator.
    handle_file(NLT_SOURCE_DIR "/examples/brindle.ctl", control_line);
    // The control file has replaced the values from the set-up. These are hard assertions because
    // the results below make sense only under this rule and with the rates the generator draws
    // from.
    ASSERT_EQ(settings.unpublished, unpublished_internet);
    ASSERT_EQ(settings.baudrates,
              (std::vector<std::int32_t>{300, 1200, 2400, 9600, 14400, 19200, 28800, 33600}));

    std::vector<std::string> net = modern_internet_net(400);
    std::string text;
    for (const std::string& line : net) {
        text += line + "\r\n";
    }
    write_bytes(dir / "NET221.005", text);
    EXPECT_EQ(check_file(dir / "NET221.005", dir / "checked", 1000000000), 0);
    // Comparing the whole text also proves that the order of the lines is kept.
    EXPECT_EQ(read_bytes(dir / "checked"), text) << "every line passes unchanged";

    // A plain dial-up node that hides its number is still refused, and only it.
    const std::string dialup = ",999,Dial_BBS,Town,Sysop,-Unpublished-,9600,CM,XA,V34";
    write_bytes(dir / "NET221.005", text + dialup + "\r\n");
    EXPECT_EQ(check_file(dir / "NET221.005", dir / "checked", 1000000000), 1);
    EXPECT_EQ(read_bytes(dir / "checked"),
              text + ";E " + refused_internet + "\r\n; " + dialup + "\r\n");

    // Under the strict rule the same net loses every entry but its Pvt lines.
    settings.unpublished = unpublished_strict;
    // The input is written again without the dial-up line, so that it does not enter the count.
    write_bytes(dir / "NET221.005", text);
    EXPECT_EQ(check_file(dir / "NET221.005", dir / "checked", 1000000000), 1);
    std::size_t refused = 0;
    std::size_t pvt = 0;
    for (const std::string& line : net) {
        // rfind with position 0 looks only at the start of the string, which makes it a test for a
        // prefix.
        pvt += line.rfind("Pvt,", 0) == 0 ? 1 : 0;
    }
    for (const std::string& line : split_lines(read_bytes(dir / "checked"))) {
        // A refused entry yields one ";E " line and one "; " line; counting the first kind counts
        // the entries.
        refused += line.rfind(";E ", 0) == 0 ? 1 : 0;
    }
    // Without a Pvt line the next comparison would not show that the strict rule spares them.
    EXPECT_GT(pvt, 0u);
    // With 401 lines and 23 of them Pvt, 378 entries must be refused, the Host line among them.
    EXPECT_EQ(refused, net.size() - pvt);
}

} // namespace
