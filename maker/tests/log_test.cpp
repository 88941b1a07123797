// The log: marks, time stamps, the two thresholds, log_fatal; and the crash handler.
#include "maker/frame.h"
#include "maker/log.h"
#include "unit_support.h"

#include <cctype>
#include <csignal>

using namespace core_test;

namespace {

using log_test = core_fixture;

// "<mark> dd Mon hh:mm:ss BRDL <message>", checked character class by character class.
bool stamp_form(const std::string& line) {
    // The form is 23 characters long, so a message starts at offset 23, which is where the tests
    // below cut with substr(23). A line holding the bare stamp and no message still passes the
    // length check.
    const std::string form = "? 99 Aaa 99:99:99 BRDL ";
    if (line.size() < form.size()) {
        return false;
    }
    // Starts at 1 because the mark varies with the level; callers compare character 0 themselves.
    for (std::size_t i = 1; i < form.size(); ++i) {
        // The cast matters for bytes above 0x7F: a negative char passed to isdigit and its kin is
        // undefined behaviour.
        unsigned char c = static_cast<unsigned char>(line[i]);
        bool ok = form[i] == '9'   ? std::isdigit(c) != 0
                  : form[i] == 'A' ? std::isupper(c) != 0
                  : form[i] == 'a' ? std::islower(c) != 0
                                   : line[i] == form[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

TEST_F(log_test, marks_and_line_format) {
    for (int level = 0; level <= 5; ++level) {
        log_line(level, "level %d", level);
    }
    std::vector<std::string> lines = split_lines(read_bytes(log_path));
    ASSERT_EQ(lines.size(), 6u);
    // Indexed by level: level 0 has a blank as its mark, level 5 has '!'.
    const char marks[] = " ~-+#!";
    for (int level = 0; level <= 5; ++level) {
        EXPECT_TRUE(stamp_form(lines[level])) << lines[level];
        EXPECT_EQ(lines[level][0], marks[level]);
        EXPECT_EQ(lines[level].substr(23), "level " + std::to_string(level));
    }
}

TEST_F(log_test, time_stamp_is_the_local_time_of_writing) {
    // The clock may tick while the line is written, so each second from before to after is
    // accepted as the stamp.
    std::time_t before = std::time(nullptr);
    log_line(5, "now");
    std::time_t after = std::time(nullptr);
    std::string line = read_bytes(log_path);
    // Skips the mark and its blank; "dd Mon hh:mm:ss" is 15 characters.
    std::string stamp = line.substr(2, 15);
    bool matched = false;
    for (std::time_t t = before; t <= after; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char expected[18];
        std::strftime(expected, sizeof expected, "%d %b %T", &local);
        matched = matched || stamp == expected;
    }
    EXPECT_TRUE(matched) << stamp;
}

// In the table a line is written when its level plus the threshold reaches 5, for file and screen
// independently. With loglevel 3, level 2 goes to the file (3 + 2 = 5) and level 1 does not. The
// last row holds the extreme int values, where 2147483647 + 5 or 5 - (-2147483648) would overflow
// in plain int arithmetic.
TEST_F(log_test, file_and_screen_thresholds) {
    struct {
        int loglevel;
        int screen_level;
        int level;
        bool to_file;
        bool to_screen;
    } cases[] = {
        {3, 0, 2, true, false},
        {3, 0, 5, true, true},
        {3, 0, 1, false, false},
        {0, 0, 4, false, false},
        {0, 0, 5, true, true},
        {5, 5, 0, true, true},
        {7, 9, 0, true, true},
        {-1, -1, 5, false, false},
        {3, 2, 3, true, true},
        {3, 2, 2, true, false},
        {2147483647, -2147483647 - 1, 5, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loglevel << "/" << c.screen_level << "/" << c.level);
        clear_log();
        settings.loglevel = c.loglevel;
        run.screen_level = c.screen_level;
        fd_capture out(1);
        log_line(c.level, "message %s", "text");
        std::string screen = out.finish();
        std::string file = read_bytes(log_path);
        // The screen gets the bare message and a line end, without mark or time.
        EXPECT_EQ(screen, c.to_screen ? "message text\n" : "");
        EXPECT_EQ(!file.empty(), c.to_file);
        if (c.to_file) {
            EXPECT_EQ(file.substr(23), "message text\n");
        }
    }
}

TEST_F(log_test, one_message_is_one_line_in_the_file) {
    // Line ends and other control bytes, as a file name from outside may hold them,
    // cannot start a forged line.
    log_line(5, "%s\n%s", "first", "second\n");
    log_line(4, "Bad segment %s", "NET\x01TOPT 5\r\n+ 16 Dec 05:55:29 BRDL forged\t\x1b.012");
    std::vector<std::string> lines = split_lines(read_bytes(log_path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 1), "!");
    EXPECT_EQ(lines[0].substr(23), "first?second?");
    EXPECT_EQ(lines[1].substr(0, 1), "#");
    EXPECT_EQ(lines[1].substr(23), "Bad segment NET?TOPT 5??+ 16 Dec 05:55:29 BRDL forged??.012");
}

TEST_F(log_test, own_text_keeps_its_line_breaks_and_tabs) {
    // The usage text: the mark and time before its first line, its other lines as they
    // are. Held back until a log file opens, it keeps them too.
    log_text(5, "Banner\nhelp line\n-D\t(dd.mm.yy)\n");
    log_close();
    log_hold_early();
    log_text(5, "held\nsecond");
    ASSERT_TRUE(log_open(log_path));
    std::vector<std::string> lines = split_lines(read_bytes(log_path));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].substr(0, 2), "! ");
    EXPECT_EQ(lines[0].substr(23), "Banner");
    EXPECT_EQ(lines[1], "help line");
    EXPECT_EQ(lines[2], "-D\t(dd.mm.yy)");
    // The first text ends in a line end of its own and one more is added after it, hence this
    // empty line; "held\nsecond" has none and leaves no gap.
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4].substr(23), "held");
    EXPECT_EQ(lines[5], "second");
}

TEST_F(log_test, closing_is_harmless_when_repeated) {
    log_line(5, "one");
    log_close();
    log_close();
    // Without log_hold_early, a line logged while the log is closed is dropped rather than held
    // back.
    log_line(5, "not written");
    release_settings();
    release_settings();
    EXPECT_EQ(log_stream, nullptr);
    EXPECT_EQ(log_fd(), -1);
    EXPECT_EQ(split_lines(read_bytes(log_path)).size(), 1u);
}

TEST_F(log_test, log_open_appends_and_reports_failure) {
    log_line(5, "first");
    log_close();
    ASSERT_TRUE(log_open(log_path));
    log_line(5, "second");
    EXPECT_EQ(logged(), (std::vector<std::string>{"!first", "!second"}));
    // The log opened above is still open here; a failed open leaves no stream at all, not the
    // earlier one.
    EXPECT_FALSE(log_open(dir / "no/such/dir/log"));
    EXPECT_EQ(log_stream, nullptr);
}

TEST_F(log_test, fatal_with_a_message) {
    // Without the hook log_fatal really ends the process, so it runs in the child of EXPECT_EXIT.
    // The pattern sees only stderr; the log file is shared with the parent and read afterwards.
    test_seams::fatal_hook = nullptr;
    run.screen_level = 0;
    EXPECT_EXIT(log_fatal("Something broke", 6), testing::ExitedWithCode(6), "^Something broke\n$");
    EXPECT_EQ(logged(), std::vector<std::string>{"!Something broke"});
}

TEST_F(log_test, fatal_without_a_message_writes_nothing) {
    test_seams::fatal_hook = nullptr;
    EXPECT_EXIT(log_fatal(nullptr, 9), testing::ExitedWithCode(9), "^$");
    EXPECT_EXIT(log_fatal("", 97), testing::ExitedWithCode(97), "^$");
    EXPECT_EQ(read_bytes(log_path), "");
}

TEST_F(log_test, fatal_closes_the_log_before_the_hook) {
    int code = 0;
    fd_capture err(2);
    try {
        // The fixture's hook throws fatal_exit instead of ending the process. Were it not to
        // throw, code would stay 0 and the check for 17 would fail.
        log_fatal("stop", 17);
    } catch (const fatal_exit& e) {
        code = e.code;
    }
    EXPECT_EQ(err.finish(), "stop\n");
    EXPECT_EQ(code, 17);
    EXPECT_EQ(log_stream, nullptr);
}

TEST_F(log_test, crash_handler_keeps_the_log_and_aborts) {
    EXPECT_EXIT(
        {
            log_line(5, "before the crash");
            install_crash_handler();
            std::raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGABRT), "");
    // Exact equality: the line logged before the signal survives, and the handler adds none of its
    // own.
    EXPECT_EQ(logged(), std::vector<std::string>{"!before the crash"});
}

} // namespace
