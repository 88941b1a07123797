// The line reader and the entry check with its checked copy.
#include "core_test_support.h"

#include <cstring>

using namespace core_test;

namespace {

using line_reader_test = core_fixture;

// Drains the stream through next_line until that returns null. The same buffer goes into each
// call, so a line is copied into a string before the next read can overwrite it.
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

// Pins which lines next_line hands out and how it trims them. A line that starts with ';' or has
// fewer than two characters is dropped before trimming, so "A" yields nothing while two blanks
// pass and come out as an empty line. Further along, a ';' opens a comment only after a blank:
// "x;y" stays whole, "ab ;" becomes "ab".
TEST_F(line_reader_test, significant_lines_only) {
    struct {
        const char* name;
        // Two cases split the literal after \x1A because a hex escape takes in every hex digit
        // that follows, so the b would become part of it.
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
        write_file(dir / "in.txt", c.bytes);
        EXPECT_EQ(lines_of(dir / "in.txt"), c.lines);
    }
}

// An over-long line is not cut off but comes back in pieces. Index 510 ('A') ends the first piece
// and index 511 ('B') opens the second, which holds the other 600 - 511 = 89 characters: the B and
// 88 x.
TEST_F(line_reader_test, long_lines_come_in_pieces_of_511) {
    std::string longline(600, 'x');
    longline[510] = 'A';
    longline[511] = 'B';
    write_file(dir / "in.txt", longline + "\nend\n");
    std::vector<std::string> lines = lines_of(dir / "in.txt");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 511u);
    EXPECT_EQ(lines[0].back(), 'A');
    EXPECT_EQ(lines[1], "B" + std::string(88, 'x'));
    EXPECT_EQ(lines[2], "end");
}

// Kept outside the tests because collect has no other way to hand its lines back. A test that
// compares it must clear it first.
std::vector<std::string> handled;
void collect(char* line, platform::text_file&) {
    handled.emplace_back(line);
}

TEST_F(line_reader_test, handle_file_hands_every_line) {
    handled.clear();
    write_file(dir / "in.txt", "one\n;c\ntwo\nthree");
    handle_file(dir / "in.txt", collect);
    EXPECT_EQ(handled, (std::vector<std::string>{"one", "two", "three"}));
    // Once handle_file is back, no line buffer may still be registered.
    EXPECT_EQ(line_reader_buffer(), nullptr);
}

// A source that cannot be opened does not come back as a return value: handle_file throws
// fatal_exit with code 97. A directory exists but is no readable file, and must give the same
// message as a missing path.
TEST_F(line_reader_test, handle_file_ends_the_run_when_it_cannot_open) {
    for (const std::string& path : {dir / "absent", dir.path}) {
        SCOPED_TRACE(path);
        clear_log();
        try {
            handle_file(path, collect);
            // Reached only if no exception came; FAIL then ends the whole test, not just this
            // pass.
            FAIL() << "returned";
        } catch (const fatal_exit& e) {
            EXPECT_EQ(e.code, 97);
        }
        ASSERT_TRUE(log_open(log_path));
        EXPECT_EQ(logged(), std::vector<std::string>{"!Could not open " + path});
    }
}

// ---------------------------------------------------------------------------------
// entry check

class entry_check : public core_fixture {
  protected:
    // The rates are set after the base set-up so that they are the ones in force. With these four,
    // 14400 counts as invalid until a test changes the list.
    void SetUp() override {
        core_fixture::SetUp();
        settings.baudrates = {300, 1200, 2400, 9600};
    }
    // Checks one line through check_file; returns the checked copy and the result.
    std::string check(const std::string& line, int& result) {
        write_file(dir / "in.txt", line + "\r\n");
        result = check_file(dir / "in.txt", dir / "out.txt", 1000000000);
        return read_file(dir / "out.txt");
    }
};

struct entry_case {
    const char* line;
    const char* error; // nullptr: the line passes
    // Messages expected ahead of the one for the error itself. The default lets most cases leave
    // it out.
    std::vector<std::string> extra_log = {};
};

TEST_F(entry_check, rules) {
    const std::string good = "Hub,100,Some_BBS,Town,John_Doe,1-234-567,9600";
    // Positions in the log count from 0: in "Hub,100,B,,S,1,9600" the empty city is field 3, and
    // the logged rest starts at the comma after it. One error is reported per line even if several
    // fields are bad: the last case has a bad keyword, number and name, logs the latter two, but
    // is refused for its keyword. Numbers may have a tail ("12x", "9600x") but must not be
    // negative.
    const entry_case cases[] = {
        {"Hub,100,Some_BBS,Town,John_Doe,1-234-567,9600", nullptr},
        {"Hub,100,Some_BBS,Town,John_Doe,1-234-567,9600,CM,XA,U,ENC", nullptr},
        {"Hub,100,Some_BBS,Town,John_Doe,1-234-567", "Line incomplete"},
        {"Hub,100", "Line incomplete"},
        {",100,Some_BBS,Town,John_Doe,1-234-567,300", nullptr},
        {"node,100,Some_BBS,Town,John_Doe,1-234-567,300", nullptr},
        {"ZONE,2,Z,T,S,1,300", nullptr},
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
        // The whole log is compared below, so messages of the previous case have to go first.
        clear_log();
        int result = -1;
        std::string copy = check(c.line, result);
        std::vector<std::string> expected_log = c.extra_log;
        if (c.error != nullptr) {
            expected_log.push_back(std::string("#") + c.error);
            EXPECT_EQ(result, 1);
            // A refused line stays in the copy as a comment under its reason: "Hub,100" becomes
            // ";E Line incomplete" and "; Hub,100".
            EXPECT_EQ(copy, std::string(";E ") + c.error + "\r\n; " + c.line + "\r\n");
        } else {
            EXPECT_EQ(result, 0);
            // Blanks are ignored only for the check. " 1 00 " passes as a number, yet the copy
            // keeps it as written.
            EXPECT_EQ(copy, std::string(c.line) + "\r\n");
        }
        EXPECT_EQ(logged(), expected_log);
    }
}

// Two blanks get past the reader's length test and arrive as an empty line, which counts as an
// entry and is refused. That is why the commented-out copy is just "; ".
TEST_F(entry_check, line_of_two_blanks_is_incomplete) {
    write_file(dir / "in.txt", "  \r\n");
    EXPECT_EQ(check_file(dir / "in.txt", dir / "out.txt", 1), 1);
    EXPECT_EQ(read_file(dir / "out.txt"), ";E Line incomplete\r\n; \r\n");
}

TEST_F(entry_check, checked_copy_bytes_and_time) {
    write_file(dir / "in.txt", ";A Header comment\r\n"
                               "Host,2401,Net_2401,Town,Jo_Doe,1-2-3,9600,CM\r\n"
                               "\r\n"
                               "x\r\n"
                               "  Hub,100,Some BBS,Town,John Doe,1-234-567,9600 ;trailing\r\n"
                               "Hub,101,B,T,S,1,14400\t \r\n"
                               ";comment between\r\n"
                               ",102,B,T,S,1,300\x1A");
    // One bad entry makes the result 1, but the good entries around it are still copied.
    int result = check_file(dir / "in.txt", dir / "out.txt", 1000000000);
    EXPECT_EQ(result, 1);
    struct stat st {};
    // The times are taken before the copy is read back, since reading may move the access time.
    ASSERT_EQ(stat((dir / "out.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(read_file(dir / "out.txt"), "Host,2401,Net_2401,Town,Jo_Doe,1-2-3,9600,CM\r\n"
                                          "Hub,100,Some BBS,Town,John Doe,1-234-567,9600\r\n"
                                          ";E No valid baudrate\r\n"
                                          "; Hub,101,B,T,S,1,14400\r\n"
                                          ",102,B,T,S,1,300\r\n");
    // Nothing but source, copy and log may remain, so a temporary file left behind would show up
    // here.
    EXPECT_EQ(dir_names(dir.path), (std::vector<std::string>{"in.txt", "out.txt", "test.log"}));
}

// The old copy has 45 bytes and the new one 19, so a target that was overwritten without being
// truncated would keep a tail of the old text. The bare line feed of the source becomes CR LF.
TEST_F(entry_check, good_file_replaces_an_earlier_copy) {
    write_file(dir / "out.txt", "old content that is longer than the new one\r\n");
    write_file(dir / "in.txt", "Hub,1,B,T,S,1,300\n");
    EXPECT_EQ(check_file(dir / "in.txt", dir / "out.txt", 12345), 0);
    EXPECT_EQ(read_file(dir / "out.txt"), "Hub,1,B,T,S,1,300\r\n");
}

TEST_F(entry_check, file_without_entries_passes_with_an_empty_copy) {
    write_file(dir / "in.txt", ";only a comment\r\n");
    EXPECT_EQ(check_file(dir / "in.txt", dir / "out.txt", 12345), 0);
    // Tells an empty copy from one that was not written at all.
    EXPECT_TRUE(exists(dir / "out.txt"));
    EXPECT_EQ(read_file(dir / "out.txt"), "");
}

// Unlike an unreadable source, a target that cannot be created does not throw. The result is 1,
// the same as for a bad entry, so only the log tells the two apart.
TEST_F(entry_check, target_that_cannot_be_created) {
    write_file(dir / "in.txt", "Hub,1,B,T,S,1,300\n");
    std::string target = dir / "no/such/dir/out.txt";
    EXPECT_EQ(check_file(dir / "in.txt", target, 12345), 1);
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(logged(), std::vector<std::string>{"!Cannot open " + target});
}

// The source has to be opened before the target is touched. Otherwise the first call would destroy
// the earlier copy and the second would leave an empty new.txt.
TEST_F(entry_check, unreadable_source_creates_no_copy) {
    write_file(dir / "out.txt", "earlier copy\r\n");
    try {
        check_file(dir / "absent.txt", dir / "out.txt", 12345);
        FAIL() << "returned";
    } catch (const fatal_exit& e) {
        EXPECT_EQ(e.code, 97);
    }
    EXPECT_EQ(read_file(dir / "out.txt"), "earlier copy\r\n");
    // Reopened so that the second call has a log to write to.
    ASSERT_TRUE(log_open(log_path));
    try {
        check_file(dir / "absent.txt", dir / "new.txt", 12345);
        FAIL() << "returned";
    } catch (const fatal_exit& e) {
        EXPECT_EQ(e.code, 97);
    }
    EXPECT_FALSE(exists(dir / "new.txt"));
    EXPECT_EQ(dir_names(dir.path), (std::vector<std::string>{"out.txt", "test.log"}));
    ASSERT_TRUE(log_open(log_path));
    // Both messages are expected after two reopenings, so log_open must append and not start the
    // log afresh.
    EXPECT_EQ(logged(), (std::vector<std::string>{"!Could not open " + dir.path + "/absent.txt",
                                                  "!Could not open " + dir.path + "/absent.txt"}));
}

// The list replaces the fixture's rates instead of adding to them, so 9600 is now refused.
TEST_F(entry_check, baudrates_come_from_the_settings) {
    settings.baudrates = {14400};
    int result = -1;
    check("Hub,100,B,T,S,1,14400", result);
    EXPECT_EQ(result, 0);
    check("Hub,100,B,T,S,1,9600", result);
    EXPECT_EQ(result, 1);
}

// Fixes both the spelling and the index of each keyword, so reordering the table fails here even
// though the entry rules would still pass.
TEST_F(entry_check, entry_keywords_in_level_order) {
    const char* expected[9] = {"Zone", "Region", "Host", "Hub",  "Node",
                               "Pvt",  "Hold",   "Down", "Point"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_STREQ(entry_keywords[i], expected[i]);
    }
}

} // namespace
