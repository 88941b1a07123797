// The real brindle binary in temporary coordinator trees: options, control-file lookup,
// processing and publishing days under a controlled clock, exit codes, the log.
#include "maker/frame.h"
#include "unit_support.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

using namespace core_test;

namespace {

// The same line opens the usage text, the first record of a new log and the screen output of runs
// that name a log file, so the byte comparisons below share this one string.
const std::string banner = "Brindle 1.11 -- Nodelist create Utility";
const std::string help = "This program is used to maintain nodelist segments\n"
                         "and create a new nodelist and diff for each week.\n"
                         "Use Dapsen to create a difference file between two nodelists.\n"
                         "\n"
                         "Brindle [switches] controlfile[.CTL]\n"
                         "-D\t(dd.mm.yy) assume current date to be dd.mm.yy\n"
                         "\t(forced creation of nodelist for that date)\n"
                         "-l\tfile to log to\n"
                         "-v\t(0-5) log level to show on screen\n"
                         "-p\tforce processing \n"
                         "-t\tjust test every file and move update files\n"
                         "-c\tcheck the control file and show its settings\n";
// Static objects of one translation unit are initialised in the order of their definitions, so
// this concatenation must stay below banner and help. The last line break adds an empty line after
// the option list and is part of the compared bytes.
const std::string usage_text = banner + "\n" + help + "\n";

// Real weekdays (TZ=UTC): 16 December 2026 is a Wednesday.
const char* const wednesday = "2026-12-16 10:00:00";
const char* const friday = "2026-12-18 10:00:00";
// The day after the usual process day: the next Friday is then 25 December, not the 18th.
const char* const saturday = "2026-12-19 10:00:00";

// A coordinator tree whose runs write only below it.
class cli_test : public ::testing::Test {
  protected:
    // Writes the two lines a run cannot do without, make and outfile, and puts extra behind them.
    // Extra may repeat a keyword, as screen_level does with outfile. Each call replaces the file.
    // With the default name the tests pass just "my" and rely on the lookup to add .ctl.
    void control(const std::string& extra, const std::string& name = "my.ctl") {
        write_bytes(dir / name, "make hub 100\noutfile out/seg\n" + extra);
    }
    // The tests that leave when out compare no date or time; a test that expects one has to pass
    // it.
    run_result brindle(const std::vector<std::string>& args, const std::string& when = "") {
        return run_brindle(dir.path(), args, when);
    }
    // GoogleTest builds a new fixture object for each test, so files left by one test cannot reach
    // another. Within a test the tree stays, and a loop over several cases must clear what would
    // disturb the next one.
    temp_dir dir;
};

TEST_F(cli_test, usage_text_byte_for_byte) {
    // Asking for the usage ends with 9 just as a wrong option does, but stderr stays empty here,
    // while option_errors_lead_to_usage expects text there.
    run_result r = brindle({"-?"});
    EXPECT_EQ(r.code, 9);
    EXPECT_EQ(r.out, usage_text);
    EXPECT_EQ(r.err, "");
}

TEST_F(cli_test, usage_text_in_the_log_keeps_its_lines) {
    run_result r = brindle({"-l", "run.log", "-?"});
    EXPECT_EQ(r.code, 9);
    const std::string log = read_bytes(dir / "run.log");
    // The banner of the opened log, then the usage: its first line behind mark and
    // time, the others as they are.
    const std::size_t usage = log.find("BRDL " + banner + "\n" + help + "\n");
    // The search cannot match at the opening banner, because the record after it begins with its
    // own mark and time. Only the usage record has the help text right behind the banner.
    EXPECT_NE(usage, std::string::npos) << log;
    // Neither the banner nor the help text holds a question mark, so even one in the log means
    // that something else was written.
    EXPECT_EQ(log.find('?'), std::string::npos) << log;
}

TEST_F(cli_test, option_errors_lead_to_usage) {
    // With a valid control file present the failure can only come from the options; a failed
    // lookup would also print its own line before the usage.
    control("");
    // Two kinds of fault: -x and -q are unknown, while -D, -l and -v stand last and lack their
    // value. In the last case a valid -t comes first, so the error has to win over options already
    // read.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-x", "my"}, {"-D"}, {"-l"}, {"-v"}, {"-t", "-q", "my"}}) {
        SCOPED_TRACE(args[0]);
        run_result r = brindle(args);
        EXPECT_EQ(r.code, 9);
        EXPECT_EQ(r.out, usage_text);
        EXPECT_NE(r.err, "") << "the option parser names the fault";
    }
}

TEST_F(cli_test, options_end_at_the_control_file_name) {
    control("process friday\n");
    // Both words behind the name would show if they were read: -p forces processing, so "Test
    // mode" would vanish on this Wednesday, and -? would end the run with 9.
    run_result r = brindle({"-v", "5", "my", "-p", "-?"}, wednesday);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(contains(r.out, "Test mode\n")) << r.out;
}

// Where two files could match, the one that must not be chosen holds the bad text, so a wrong
// choice shows as exit code 6 instead of 0. The name as given comes first, then the name with its
// extension replaced: seg.cfg leads to seg.ctl, not to seg.cfg.ctl. A dot at the start begins no
// extension, so .hidden leads to .hidden.ctl.
TEST_F(cli_test, control_file_lookup) {
    const std::string good = "make hub 100\noutfile out/seg\n";
    const std::string bad = "outfile out/seg\n"; // no make line: exit code 6
    struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        int code;
        const char* missing; // name in "Cannot find configfile %s"
    } cases[] = {
        {"name as given first", {{"myseg", good}, {"myseg.ctl", bad}}, {"myseg"}, 0, nullptr},
        {"name with .ctl", {{"myseg.ctl", good}}, {"myseg"}, 0, nullptr},
        {"extension replaced", {{"seg.ctl", good}, {"seg.cfg.ctl", bad}}, {"seg.cfg"}, 0, nullptr},
        {"default name", {{"brindle.cfg", good}, {"brindle.ctl", bad}}, {}, 0, nullptr},
        {"default name with .ctl", {{"brindle.ctl", good}}, {}, 0, nullptr},
        {"dot that begins the name", {{".hidden.ctl", good}}, {".hidden"}, 0, nullptr},
        {"directory is no control file", {{"d.ctl", good}}, {"d"}, 0, nullptr},
        {"missing", {{"other.ctl", good}}, {"myseg"}, 9, "myseg"},
        {"missing default", {}, {}, 9, "brindle.cfg"},
        {"path", {{"sub/x.ctl", good}}, {"sub/x.cfg"}, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir tree;
        ASSERT_EQ(mkdir((tree / "sub").c_str(), 0777), 0);
        // Makes the bare name d exist without being a regular file; the lookup has to pass over it
        // and go on to d.ctl.
        ASSERT_EQ(mkdir((tree / "d").c_str(), 0777), 0);
        for (const auto& [file, text] : c.files) {
            write_bytes(tree / file, text);
        }
        // The good text has no day lines, which alone would force processing. -t prevents that, so
        // a file that is found ends with 0 on whatever day the test runs.
        std::vector<std::string> args = {"-t"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run_brindle(tree.path(), args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        if (c.missing != nullptr) {
            EXPECT_EQ(r.out,
                      "Cannot find configfile " + std::string(c.missing) + "\n" + usage_text);
        } else {
            // No log is named by option or setting, so at the default screen level not even the
            // banner appears.
            EXPECT_EQ(r.out, "");
        }
    }
}

// The entries of present and absent are whole screen lines, not parts of lines. A true test_mode
// only adds the check for exit code 0; whether the line "Test mode" appears has to be stated in
// the two lists.
struct day_case {
    const char* name;
    const char* days; // control-file lines
    const char* when; // real clock
    std::vector<std::string> options;
    bool test_mode;
    std::vector<std::string> present; // screen lines at -v 5
    std::vector<std::string> absent;
};

// The rules behind the table: without a process line the publish day serves for both, and without
// either line Friday does; both cases force processing unless -t is given. With a process line,
// another weekday means test mode unless -p is given. The issue date is the next publish day,
// today included: Wednesday the 16th gives Friday the 18th, Friday the 18th stays, Saturday the
// 19th gives the 25th.
TEST_F(cli_test, processing_and_publishing_days) {
    const day_case cases[] = {
        {"no day lines",
         "",
         wednesday,
         {},
         false,
         {"Process not defined, using Friday", "No Processday, forced processing",
          "Processday Friday, Publishday Friday", "The nodelist is for Fri Dec 18 2026"},
         {"Test mode"}},
        {"publish only",
         "publish sunday\n",
         wednesday,
         {},
         false,
         {"No Processday, forced processing", "Processday Sunday, Publishday Sunday",
          "The nodelist is for Sun Dec 20 2026"},
         {"Process not defined, using Friday", "Test mode"}},
        {"process day not today",
         "process friday\n",
         wednesday,
         {},
         true,
         {"Processday Friday, Publishday Friday", "The nodelist is for Fri Dec 18 2026",
          "Test mode"},
         {"No Processday, forced processing", "Process not defined, using Friday"}},
        {"forced processing",
         "process friday\n",
         wednesday,
         {"-p"},
         false,
         {"Processday Friday, Publishday Friday"},
         {"Test mode", "No Processday, forced processing"}},
        {"forced processing, capital",
         "process friday\n",
         wednesday,
         {"-P"},
         false,
         {},
         {"Test mode"}},
        {"process day today",
         "process fr\n",
         friday,
         {},
         false,
         {"Processday Friday, Publishday Friday", "The nodelist is for Fri Dec 18 2026"},
         {"Test mode"}},
        {"forced test mode", "process fr\n", friday, {"-t"}, true, {"Test mode"}, {}},
        {"forced test mode, capital", "process fr\n", friday, {"-T"}, true, {"Test mode"}, {}},
        {"saturday: next friday",
         "process fr\n",
         saturday,
         {},
         true,
         {"The nodelist is for Fri Dec 25 2026"},
         {}},
        {"process today, publish later",
         "process wed\npublish fri\n",
         wednesday,
         {},
         false,
         {"Processday Wednesday, Publishday Friday", "The nodelist is for Fri Dec 18 2026"},
         {"Test mode"}},
        {"later option wins: -t -p",
         "process fr\n",
         wednesday,
         {"-t", "-p"},
         false,
         {},
         {"Test mode"}},
        {"later option wins: -p -T",
         "process fr\n",
         wednesday,
         {"-p", "-T"},
         true,
         {"Test mode"},
         {}},
        {"no day lines, -t",
         "",
         friday,
         {"-t"},
         true,
         {"Process not defined, using Friday", "Test mode"},
         {"No Processday, forced processing"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control(c.days);
        // Level 5 is needed for the line with the issue date, which has the lowest message level.
        std::vector<std::string> args = {"-v", "5"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The name has to come last, since options behind it are not read.
        args.push_back("my");
        run_result r = brindle(args, c.when);
        std::vector<std::string> lines = split_lines(r.out);
        for (const std::string& line : c.present) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
                << "missing: " << line << "\n"
                << r.out;
        }
        for (const std::string& line : c.absent) {
            EXPECT_EQ(std::find(lines.begin(), lines.end(), line), lines.end())
                << "unexpected: " << line << "\n"
                << r.out;
        }
        // A run that really processes gets no check of its code, which then depends on what it
        // finds and publishes.
        if (c.test_mode) {
            EXPECT_EQ(r.code, 0) << r.out << r.err;
        }
    }
}

// Years up to 80 fall into the 2000s and 81 to 99 into the 1900s; from 100 on they count from
// 1900, so 126 is 2026. A day past the end of its month runs over: 31 April becomes 1 May. If the
// real day is the publishing day, the date is taken as it stands; otherwise it moves on to the
// next publishing day.
TEST_F(cli_test, date_option) {
    struct {
        const char* arg;
        const char* when;
        const char* issue; // "The nodelist is for ..." on the screen
        // A refused date is reported, and the run goes on with the clock's date and still ends
        // with 0. The table refuses a missing year, day 0 or 32, month 13, a negative or too large
        // year, letters, and a number that does not fit 32 bits.
        bool bad;
    } cases[] = {
        {"02.02.96", friday, "Fri Feb  2 1996", false},
        {"02.02.96", wednesday, "Fri Feb  2 1996", false},
        {"18.12.26", friday, "Fri Dec 18 2026", false},
        {"17.12.26", friday, "Thu Dec 17 2026", false},    // real day is the publishing day
        {"16.12.26", wednesday, "Fri Dec 18 2026", false}, // moved to the publishing day
        {"14.12.26", saturday, "Fri Dec 18 2026", false},
        {"01.01.00", friday, "Sat Jan  1 2000", false},
        {"01.01.80", friday, "Mon Jan  1 2080", false},
        {"01.01.81", friday, "Thu Jan  1 1981", false},
        {"01.01.99", friday, "Fri Jan  1 1999", false},
        {"01.01.100", friday, "Sat Jan  1 2000", false},
        {"01.01.126", friday, "Thu Jan  1 2026", false},
        {"31.04.26", friday, "Fri May  1 2026", false},
        {"15.13", friday, "Fri Dec 18 2026", true},
        {"0.1.26", friday, "Fri Dec 18 2026", true},
        {"32.1.26", friday, "Fri Dec 18 2026", true},
        {"1.13.26", friday, "Fri Dec 18 2026", true},
        {"1.1.-1", friday, "Fri Dec 18 2026", true},
        {"1.1.8100", friday, "Fri Dec 18 2026", true},
        {"a.b.c", friday, "Fri Dec 18 2026", true},
        {"99999999999.1.26", friday, "Fri Dec 18 2026", true},
    };
    control("process friday\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        run_result r = brindle({"-v", "5", "-D", c.arg, "-t", "my"}, c.when);
        std::vector<std::string> lines = split_lines(r.out);
        std::string bad_line = std::string("Bad date parameter ") + c.arg;
        // Compares two truth values, so a report about a good date fails the test just as a
        // missing report about a bad one does.
        EXPECT_EQ(std::find(lines.begin(), lines.end(), bad_line) != lines.end(), c.bad) << r.out;
        std::string issue = std::string("The nodelist is for ") + c.issue;
        EXPECT_NE(std::find(lines.begin(), lines.end(), issue), lines.end()) << r.out;
        EXPECT_EQ(r.code, 0);
    }
}

TEST_F(cli_test, date_option_does_not_force_processing) {
    control("process friday\n");
    // 18.12.26 is a Friday, yet the clock says Wednesday and the run stays in test mode: whether
    // today is the process day is judged by the clock, not by -D.
    run_result r = brindle({"-v", "5", "-D", "18.12.26", "my"}, wednesday);
    EXPECT_TRUE(contains(r.out, "\nTest mode\n")) << r.out;
}

// The message has to arrive in three places: on stderr, on the screen behind the banner, and as
// the second record of the log. Unlike option errors these ends print no usage, even where the
// code is 9 as well.
TEST_F(cli_test, fatal_exit_codes_and_messages) {
    struct {
        const char* text;
        int code;
        const char* message;
    } cases[] = {
        {"outfile out/seg\n", 6, "Bad or missing Make keyword"},
        {"make zone\noutfile out/seg\n", 6, "Bad or missing Make keyword"},
        {"make hub 100\n", 9, "No output file defined!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_bytes(dir / "my.ctl", c.text);
        // Runs append to an existing log, so without this the second case would find more than two
        // lines.
        unlink((dir / "log").c_str());
        run_result r = brindle({"-l", "log", "my"}, friday);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, std::string(c.message) + "\n");
        EXPECT_EQ(r.out, banner + "\n" + c.message + "\n") << "the screen shows it as well";
        std::vector<std::string> log = split_lines(read_bytes(dir / "log"));
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], "! 18 Dec 10:00:00 BRDL " + banner);
        EXPECT_EQ(log[1], std::string("! 18 Dec 10:00:00 BRDL ") + c.message);
    }
}

TEST_F(cli_test, control_file_that_cannot_be_opened_ends_with_97) {
    // A socket exists but cannot be opened as a file, whoever runs the test.
    std::string path = dir / "sock.ctl";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array, 108 bytes on Linux. The strict comparison leaves room for
    // the closing NUL, so the strcpy below stays inside it; a very long temporary path ends the
    // test here.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    // bind is what creates the file system entry, and no listen is needed for it. The entry
    // outlives the close below.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    run_result r = brindle({"sock"});
    close(fd);
    EXPECT_EQ(r.code, 97);
    EXPECT_EQ(r.out, "Could not open sock.ctl\n");
    EXPECT_EQ(r.err, "");
}

// The lists follow one rule: -v n shows messages of level 5 - n and above. So 1 adds the notice
// about the missing process line, 2 the day line and "Test mode", 3 the "Splitted" line, and 5 the
// issue date. A value that is no number counts as 0, and the last -v wins. The loglevel of the
// control file must not change the screen.
TEST_F(cli_test, screen_level) {
    control("outfile out\\seg\nloglevel 5\n");
    struct {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    } cases[] = {
        {{"-t", "my"}, {}},
        {{"-v", "0", "-t", "my"}, {}},
        {{"-v", "abc", "-t", "my"}, {}},
        {{"-v", "1", "-t", "my"}, {"Process not defined, using Friday"}},
        {{"-v", "2", "-t", "my"},
         {"Process not defined, using Friday", "Processday Friday, Publishday Friday",
          "Test mode"}},
        {{"-v", "3", "-t", "my"},
         {"Splitted out seg", "Process not defined, using Friday",
          "Processday Friday, Publishday Friday", "Test mode"}},
        {{"-v", "5", "-v", "1", "-t", "my"}, {"Process not defined, using Friday"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        run_result r = brindle(c.args, friday);
        EXPECT_EQ(r.code, 0);
        std::vector<std::string> lines = split_lines(r.out);
        // The intake's own progress messages may come between; only this part's are checked.
        std::vector<std::string> mine;
        for (const std::string& line : lines) {
            // No entry is the beginning of another, so a line is collected at most once. "Process"
            // covers both "Process not defined" and "Processday"; a separate entry for the latter
            // would collect that line twice.
            for (const char* known :
                 {"Splitted", "Process", "No Processday", "The nodelist", "Test mode"}) {
                if (line.rfind(known, 0) == 0) {
                    mine.push_back(line);
                }
            }
        }
        // Comparing the whole vector checks the order too: the "Splitted" line comes before the
        // day lines.
        EXPECT_EQ(mine, c.shown) << r.out;
    }
    run_result all = brindle({"-v", "5", "-t", "my"}, friday);
    EXPECT_TRUE(contains(all.out, "\nThe nodelist is for Fri Dec 18 2026\n")) << all.out;
}

TEST_F(cli_test, log_file_marks_and_time) {
    control("loglevel 5\n");
    run_result r = brindle({"-l", "run.log", "-t", "my"}, "2026-12-16 05:55:29");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, banner + "\n") << "at -v 0 only level 5 reaches the screen";
    std::vector<std::string> log = split_lines(read_bytes(dir / "run.log"));
    // Compares whole records, mark included. A level 0 record has a blank as its mark, hence the
    // two blanks before 16 in one check below.
    auto has = [&](const std::string& line) {
        return std::find(log.begin(), log.end(), line) != log.end();
    };
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "! 16 Dec 05:55:29 BRDL " + banner);
    EXPECT_TRUE(has("# 16 Dec 05:55:29 BRDL Process not defined, using Friday"));
    EXPECT_TRUE(has("+ 16 Dec 05:55:29 BRDL Processday Friday, Publishday Friday"));
    EXPECT_TRUE(has("  16 Dec 05:55:29 BRDL The nodelist is for Fri Dec 18 2026"));
    EXPECT_TRUE(has("+ 16 Dec 05:55:29 BRDL Test mode"));
    EXPECT_EQ(read_bytes(dir / "run.log").find('\r'), std::string::npos) << "LF line ends";

    // A second run appends.
    brindle({"-l", "run.log", "-t", "my"}, "2026-12-16 05:55:29");
    std::vector<std::string> again = split_lines(read_bytes(dir / "run.log"));
    // Exactly double, because a -t run leaves nothing behind that would make the next one write
    // more or fewer records.
    EXPECT_EQ(again.size(), 2 * log.size());
}

TEST_F(cli_test, log_file_thresholds_from_the_control_file) {
    // loglevel follows the same scale as -v: at 0 only level 5 is written, and here that is the
    // banner alone.
    control("loglevel 0\n");
    brindle({"-l", "run.log", "-t", "my"}, friday);
    EXPECT_EQ(split_lines(read_bytes(dir / "run.log")),
              std::vector<std::string>{"! 18 Dec 10:00:00 BRDL " + banner});
    unlink((dir / "run.log").c_str());
    control(""); // default loglevel 3: levels 2 to 5
    brindle({"-l", "run.log", "-t", "my"}, friday);
    std::string text = read_bytes(dir / "run.log");
    EXPECT_TRUE(contains(text, "+ 18 Dec 10:00:00 BRDL Test mode\n"));
    EXPECT_TRUE(contains(text, "# 18 Dec 10:00:00 BRDL Process not defined, using Friday\n"));
    EXPECT_FALSE(contains(text, "The nodelist is for")) << "level 0 stays out";
}

TEST_F(cli_test, logfile_setting_and_bad_option) {
    control("logfile logs\\ctl.log\n");
    // The program does not create the directory of a log, as the nodir case at the end shows, so
    // it must exist before the run. The backslash in the setting is taken as a directory
    // separator.
    ASSERT_EQ(mkdir((dir / "logs").c_str(), 0777), 0);
    run_result r = brindle({"-l", "no/such/dir/x.log", "-t", "my"}, friday);
    EXPECT_EQ(r.code, 0);
    // An unusable -l is reported ahead of the banner, and the setting then takes over instead of
    // the run ending.
    EXPECT_EQ(r.out, "Bad logfile\n" + banner + "\n");
    std::string text = read_bytes(dir / "logs/ctl.log");
    EXPECT_TRUE(contains(text, "! 18 Dec 10:00:00 BRDL " + banner + "\n"));
    EXPECT_TRUE(contains(text, "+ 18 Dec 10:00:00 BRDL Test mode\n"));

    // -l wins over the setting.
    unlink((dir / "logs/ctl.log").c_str());
    r = brindle({"-l", "opt.log", "-t", "my"}, friday);
    EXPECT_FALSE(exists(dir / "logs/ctl.log"));
    EXPECT_TRUE(contains(read_bytes(dir / "opt.log"), "BRDL Test mode\n"));

    // A logfile setting that cannot be opened: the run goes on, silently.
    control("logfile nodir/ctl.log\n");
    r = brindle({"-t", "my"}, friday);
    EXPECT_EQ(r.code, 0);
    // The banner still appears although no log could be opened, but without "Bad logfile", which
    // is expected only for the option.
    EXPECT_EQ(r.out, banner + "\n");
}

TEST_F(cli_test, control_file_messages_reach_the_screen) {
    // Each line is wrong in its own way and none stops the reading; the messages keep the order of
    // the lines. A single F is refused, although the day table accepts fr. The bad baudrate gives
    // two messages, since its line holds no valid value at all.
    control("colour blue\nprocess F\nbaudrate x\nname\n");
    run_result r = brindle({"-t", "my"}, friday);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Unknown keyword colour blue\n"
                     "Bad weekday \"F\" for processing!\n"
                     "Bad baudrate x\n"
                     "No valid baudrate on the line, the list stays as it was\n"
                     "No value for keyword name\n");
}

TEST_F(cli_test, exit_code_of_a_test_mode_run) {
    struct {
        const char* update_file; // arrives in mailfiles
        int code;
    } cases[] = {
        {nullptr, 0},                      // nothing arrived
        {"Hub,100,B,T,S,1,9600\r\n", 8},   // accepted: the segment must be sent on
        {"Hub,100,B,T,S,1,14400\r\n", 32}, // entry errors
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Test mode still moves update files, so in a shared tree the segment accepted in one case
        // would be waiting in the next.
        temp_dir tree;
        write_bytes(tree / "my.ctl", "make network 2401\nnetaddress 2:2401/0\noutfile out/seg\n"
                                     "mailfiles in\nuploads up\nupdate upd\nmaster nl\n"
                                     "messages mail\nsettle 0\nfiles\nHUB 100 hub100\n");
        if (c.update_file != nullptr) {
            ASSERT_EQ(mkdir((tree / "in").c_str(), 0777), 0);
            // The two texts differ only in the last field, 9600 against 14400, so that field alone
            // turns code 8 into 32.
            write_bytes(tree / "in/hub100.001", c.update_file);
        }
        run_result r = run_brindle(tree.path(), {"-t", "my"}, friday);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
    }
}

TEST_F(cli_test, directories_are_created_in_the_tree) {
    // badfiles is expected below without being named here, so it is created by default. For
    // nl\master both levels have to be made. Behind the $ of messages only the part before the
    // last name becomes a directory: mail/sq exists, netmail does not.
    control("outfile out\\REGION24\nmaster nl\\master\nupdate nl\\update\n"
            "mailfiles in\\mail\nuploads in\\up\nmessages $mail\\sq\\netmail\n");
    run_result r = brindle({"-v", "3", "-t", "my"}, friday);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Splitted out REGION24\n")) << r.out;
    for (const char* d :
         {"out", "nl/master", "nl/update", "in/mail", "in/up", "badfiles", "mail/sq"}) {
        EXPECT_TRUE(is_dir(dir / d)) << d;
    }
    EXPECT_FALSE(exists(dir / "mail/sq/netmail"));
}

} // namespace
