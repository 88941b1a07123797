// The real brindle binary: the check of a control file (-c), the messages of a run's
// start before its log file is open, the date of the previous issue across a change of
// daylight-saving time, --help and --version.
#include "maker/frame.h"
#include "platform/version.h"
#include "unit_support.h"

#include <map>

using namespace core_test;

namespace {

// A Friday and day 352 of its year (334 days to the end of November, plus 18). The control files
// here say "process friday", so a run at this default time falls on its processing day.
const char* const friday = "2026-12-18 10:00:00";

// The shell's own lookup decides: "command -v" ends with status 0 when the tool is found, and its
// output is thrown away.
bool on_path(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Every entry below a directory with its kind, size and modification time.
std::map<std::string, std::string> tree_of(const std::string& root) {
    // Two of these maps compare equal when nothing was added, removed, resized, given another mode
    // or touched between them. Making or deleting an entry also changes the time of the
    // subdirectory that holds it. The root itself is not in the map.
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        // lstat describes a symbolic link itself, not its target, so a link replaced by a file
        // would show as another mode.
        lstat(entry.path().c_str(), &st);
        tree[entry.path().string()] = std::to_string(st.st_mode) + " " +
                                      std::to_string(st.st_size) + " " +
                                      std::to_string(st.st_mtime);
    }
    return tree;
}

// Fixture for tests that start the program as a separate process in a scratch directory, under a
// faked clock. Every expected date, day number and log stamp depends on that clock.
class start_test : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running, so no test here goes on with the real
    // date.
    void SetUp() override {
        if (!on_path("faketime")) {
            GTEST_SKIP() << "faketime is not installed";
        }
    }
    // Time and zone are handed over together because the local calendar day, and with it the issue
    // number, follows from both. A test that names neither gets 10:00 on the Friday in UTC.
    run_result brindle(const std::vector<std::string>& args, const std::string& when = friday,
                       const std::string& tz = "UTC") {
        return run_brindle(dir.path(), args, when, tz);
    }
    std::vector<std::string> log_lines(const std::string& name) {
        return split_lines(read_bytes(dir / name));
    }
    // googletest builds a new fixture object for each test, so files of one test are not seen by
    // another. Several runs inside one test do share it.
    temp_dir dir;
};

// Shared by three tests, which put extra lines in front of it. Appending would not work: what
// follows "files" is read as segment lines, not as keywords. It sets no loglevel, so the default
// of 3 shows in the report, and "outdiff NDIFF" has no directory, so it lands beside the issue in
// out/.
const std::string good_control = "make network 2401\n"
                                 "netaddress 2:2401/0\n"
                                 "outfile out/NET2401\n"
                                 "outdiff NDIFF\n"
                                 "master nl\n"
                                 "update upd\n"
                                 "mailfiles in\n"
                                 "uploads up\n"
                                 "badfiles bad\n"
                                 "messages mail\n"
                                 "logfile logs/brindle.log\n"
                                 "process friday\n"
                                 "submit 2:24/0 crash\n"
                                 "unpublished internet\n"
                                 "pack zip\n"
                                 "files\n"
                                 "HUB 100 hub100\n"
                                 "HUB 200 hub200 2:2401/201\n";

TEST_F(start_test, check_of_a_good_control_file) {
    write_bytes(dir / "my.ctl", good_control);
    ASSERT_EQ(mkdir((dir / "nl").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((dir / "upd").c_str(), 0777), 0);
    // The log's directory has to exist beforehand, as a missing one counts as a problem. The
    // directories out and bad are left out on purpose, to see them reported as missing but created
    // by a run.
    ASSERT_EQ(mkdir((dir / "logs").c_str(), 0777), 0);
    // One file in the master directory and one in the update directory fill the "current" and
    // "waiting" lines of HUB 100. HUB 200 gets no file, so both of its lines read "none".
    write_bytes(dir / "nl/hub100.005", "Hub,100,B,T,S,1,300\r\n");
    write_bytes(dir / "upd/hub100.012", "Hub,100,B,T,S,1,300\r\n");
    const auto before = tree_of(dir.path());

    // The -l option names another log, yet the report shows the control file's logs/brindle.log.
    // The tree comparison below also proves that run.log is not created.
    run_result r = brindle({"-c", "-l", "run.log", "my"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.err, "");
    const std::string d = dir.path();
    // 18 December is day 352, the issue a week before is 352 - 7 = 345, and the archive suffix Z52
    // keeps the last two digits. HUB 100 has no address on its line and gets 2:2401/100 from the
    // netaddress and its number; HUB 200 shows the address from its own line.
    for (const std::string& line : std::vector<std::string>{
             "  makes           network 2401",
             "  new issue       " + d + "/out/NET2401.352, for Fri 18 Dec 2026",
             "  previous issue  " + d + "/out/NET2401.345",
             "  nodediff        " + d + "/out/NDIFF.352",
             "  archives        zip: " + d + "/out/NET2401.Z52, " + d + "/out/NDIFF.Z52",
             "  log file        logs/brindle.log, level 3",
             "    outpath       " + d + "/out/  (missing: a run creates it)",
             "    master        " + d + "/nl/",
             "    update        " + d + "/upd/",
             "    badfiles      " + d + "/bad/  (missing: a run creates it)",
             "  processing day  Friday (this run processes)",
             "  publishing day  Friday",
             "  netmail area    " + d + "/mail/ (*.msg directory), from 2:2401/0",
             "  submit to       2:24/0 crash",
             "  change report   none",
             "  report netmail  none",
             "  segments        2",
             "    HUB 100 hub100, notify 2:2401/100",
             "      current  " + d + "/nl/hub100.005",
             "      waiting  " + d + "/upd/hub100.012",
             "    HUB 200 hub200, notify 2:2401/201",
             "      current  none",
             "      waiting  none",
             "No problems found.",
         }) {
        // The line breaks on both sides demand a whole line, so a value with something extra
        // before or after it does not match.
        EXPECT_TRUE(contains(r.out, "\n" + line + "\n")) << line << "\n" << r.out;
    }
    EXPECT_EQ(tree_of(dir.path()), before) << "no directory, log or file made or moved";

    // On another weekday the same file names the run that would only test.
    r = brindle({"-c", "my"}, "2026-12-16 10:00:00");
    // 16 December 2026 is a Wednesday. A run that would only test is no problem, so the exit code
    // stays 0.
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(contains(r.out, "\n  processing day  Friday (this run only tests and files update "
                                "files)\n"))
        << r.out;
}

TEST_F(start_test, check_shows_the_change_report_settings) {
    // The new lines go in front because the "files" block ends the keywords. The report goes to
    // out/, which does not exist yet; this passes since a run creates the output directory. The
    // text and data names are the report's name with the ending replaced, and the netmail goes to
    // the netaddress.
    write_bytes(dir / "my.ctl", "report out/week.html\nnotify report\n" + good_control);
    ASSERT_EQ(mkdir((dir / "logs").c_str(), 0777), 0);
    run_result r = brindle({"-c", "my"});
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char* line :
         {"  change report   out/week.html, text out/week.txt, data out/week.json",
          "  report netmail  to 2:2401/0"}) {
        EXPECT_TRUE(contains(r.out, std::string("\n") + line + "\n")) << line << "\n" << r.out;
    }
}

// Set-ups that fail on every run are problems of the check, each named with its setting
// and path: a file whose directory a run never creates (the change report, the log
// file) missing or closed to writing, and an issue whose path does not fit the subject
// of its submit. The subject holds 71 characters: the check draws the line there.
TEST_F(start_test, check_reports_set_ups_that_fail_every_run) {
    const std::string d = dir.path();
    // Mode 0555 lets a process enter and list the directory but not make files in it.
    ASSERT_EQ(mkdir((dir / "shut").c_str(), 0555), 0);
    // A log that exists is appended to, whatever its directory; one that is read-only is
    // not.
    write_bytes(dir / "shut/old.log", "");
    // chmod is not cut down by the umask as a creation mode is, so the log becomes writable for
    // the user the runs may switch to.
    ASSERT_EQ(chmod((dir / "shut/old.log").c_str(), 0666), 0);
    write_bytes(dir / "read-only.log", "");
    ASSERT_EQ(chmod((dir / "read-only.log").c_str(), 0444), 0);
    // The runs go as "nobody" when the tests run as root, whom permissions do not stop.
    ASSERT_EQ(chmod(d.c_str(), 0777), 0);
    // It has no outfile, because some cases bring their own; the loop below adds one to the rest.
    const std::string base = "make network 2401\nnetaddress 2:2401/0\nmessages mail\n";
    // An issue path of exactly 71 characters: outpath + "/" + dirname + "/NET2401.352".
    const std::size_t fixed =
        d.size() + std::string("/").size() + std::string("/NET2401.352").size();
    // The subtraction below is unsigned and would wrap to a huge length if the fixed part passed
    // 71. The limit of 60 also leaves at least 12 letters for the name.
    ASSERT_LT(fixed, 60u) << "the scratch directory's path is too long for this test";
    const std::string fits = std::string(71 - fixed, 'o');
    const std::string over = fits + "o";
    // Each case adds its lines to the same sound base, so a problem found can come from those
    // lines alone. An archive name such as NET2401.Z52 is as long as NET2401.352, so the same
    // directory name puts both at 72 characters.
    struct {
        const char* what;
        std::string lines;
        std::string problem; // "" when the check finds none
    } cases[] = {
        {"report in a missing directory", "report nodir/week.html\n",
         "report nodir/week.html: its directory nodir/ does not exist"},
        {"report in a directory that cannot be written", "report shut/week.html\n",
         "report shut/week.html: its directory shut/ cannot be written (Permission denied)"},
        {"report beside the control file", "report week.html\n", ""},
        {"log file in a missing directory", "logfile nodir/sub/run.log\n",
         "logfile nodir/sub/run.log: its directory nodir/sub/ does not exist"},
        {"log file in a directory that cannot be written", "logfile shut/run.log\n",
         "logfile shut/run.log: its directory shut/ cannot be written (Permission denied)"},
        {"log file in a directory that runs create", "logfile out/run.log\n", ""},
        {"log file on the way to one", "outfile out/net/NET2401\nlogfile out/run.log\n", ""},
        {"log file that exists in a directory that cannot be written", "logfile shut/old.log\n",
         ""},
        {"log file that cannot be written", "logfile read-only.log\n",
         "logfile read-only.log: it cannot be written (Permission denied)"},
        {"log file under a file", "logfile my.ctl/run.log\n",
         "logfile my.ctl/run.log: its directory my.ctl/ does not exist"},
        {"issue path of 71 characters", "outfile " + fits + "/NET2401\nsubmit 2:24/0\n", ""},
        {"issue path of 72 characters", "outfile " + over + "/NET2401\nsubmit 2:24/0\n",
         "submit 2:24/0: the path of the issue " + d + "/" + over +
             "/NET2401.352 is longer than the 71 characters of a netmail subject"},
        {"issue path of 72 characters, no submit", "outfile " + over + "/NET2401\n", ""},
        {"archive path of 72 characters",
         "outfile " + over + "/NET2401\nsubmit 2:24/0 packed\npack zip\n",
         "submit 2:24/0: the path of the issue's archive " + d + "/" + over +
             "/NET2401.Z52 is longer than the 71 characters of a netmail subject"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string control = base + c.lines;
        // A case about path lengths or nested output directories sets its own outfile; a second
        // one after it would replace the value under test.
        if (c.lines.find("outfile") == std::string::npos) {
            control += "outfile out/NET2401\n";
        }
        write_bytes(dir / "my.ctl", control);
        // The control file must be readable for the user the run switches to, or the check would
        // fail for a reason unrelated to the case.
        ASSERT_EQ(chmod((dir / "my.ctl").c_str(), 0644), 0);
        // Taken in each round after my.ctl has been rewritten, so that the comparison sees the
        // program's changes and not the test's.
        const auto before = tree_of(d);
        // The process is set up by hand here, not through the fixture's helper, because it must
        // change its user before the program starts.
        test_support::program_setup setup;
        setup.dir = d;
        // faketime works by preloading a library, and an address-sanitized program objects when
        // its own runtime is not loaded first; the option turns that check off. Leak detection is
        // off as well, so a leak report cannot alter the exit code.
        setup.env = {{"TZ", "UTC"}, {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
        setup.search_path = true;
        setup.before_exec = [] {
            // The group goes first: once the user is changed, the process no longer has the right
            // to change its group. For an ordinary user the function yields true at once and
            // nothing is switched.
            return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
        };
        // With -f the time is passed on as a libfaketime specification, and a plain date in that
        // form keeps the clock standing still.
        const test_support::program_end r = test_support::run_program(
            {"faketime", "-f", friday, NLT_BIN_DIR "/brindle", "-c", "my"}, setup);
        ASSERT_TRUE(r.exited) << r.err;
        if (c.problem.empty()) {
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_TRUE(contains(r.out, "\nNo problems found.\n")) << r.out;
        } else {
            EXPECT_EQ(r.code, 9) << r.out;
            EXPECT_TRUE(contains(r.out, "\n" + c.problem + "\n")) << r.out;
            // The exact count shows that the case caused no second, unexpected problem.
            EXPECT_TRUE(contains(r.out, "\n1 problem found.\n")) << r.out;
        }
        EXPECT_EQ(tree_of(d), before) << "the check changes nothing";
    }
}

TEST_F(start_test, check_of_a_bad_control_file) {
    // The four bad lines stand before the sound settings, so the report further down still comes
    // out complete and each misspelling is counted once.
    write_bytes(dir / "my.ctl",
                "outdif NDIFF\nmesages mail\nprocess firday\nunpublished intenet\n" + good_control);
    // Without this directory the log file would be a fifth problem.
    ASSERT_EQ(mkdir((dir / "logs").c_str(), 0777), 0);
    const auto before = tree_of(dir.path());
    run_result r = brindle({"-c", "my"});
    EXPECT_EQ(r.code, 9) << r.out;
    std::vector<std::string> lines = split_lines(r.out);
    // Guards the iterator range below, which takes the second to the fifth line.
    ASSERT_GE(lines.size(), 5u) << r.out;
    // The first line is the heading "Checking my.ctl"; the messages follow it in the order of the
    // control file.
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + 1, lines.begin() + 5),
        (std::vector<std::string>{"Unknown keyword outdif NDIFF", "Unknown keyword mesages mail",
                                  "Bad weekday firday for processing!",
                                  "Unknown keyword to 'Unpublished': intenet"}));
    EXPECT_EQ(lines.back(), "4 problems found.");
    // "process firday" is refused without storing a day, so the later "process friday" still takes
    // effect.
    EXPECT_TRUE(contains(r.out, "\n  processing day  Friday (this run processes)\n")) << r.out;
    EXPECT_EQ(tree_of(dir.path()), before);

    // Without "make" a run would end at once; the check says so and ends with 9 too.
    write_bytes(dir / "my.ctl", "outfile out/seg\nbogus\n");
    r = brindle({"-c", "my"});
    EXPECT_EQ(r.code, 9);
    // The whole output is compared, so no settings are listed after the missing level. The blank
    // after "bogus" is the separator before an empty value. The check ends with 9, while the 6 it
    // mentions is the code of a real run, as the log test below confirms.
    EXPECT_EQ(r.out, "Checking my.ctl\n"
                     "Unknown keyword bogus \n"
                     "Bad or missing Make keyword\n"
                     "The settings are incomplete; a run would end here with exit code 6.\n");
    EXPECT_EQ(r.err, "");

    r = brindle({"-c", "absent"});
    EXPECT_EQ(r.code, 9);
    EXPECT_TRUE(contains(r.out, "Cannot find configfile absent\n")) << r.out;
}

TEST_F(start_test, control_file_messages_reach_the_log_it_names) {
    // Held until the log opens, in order, before the banner; filtered by the loglevel of
    // the control file (the level-2 "Splitted" line stays out at loglevel 0).
    write_bytes(dir / "my.ctl", "make hub 100\nlogfile run.log\nloglevel 0\noutdif DIFF\n"
                                "outfile out/seg\nmesages mail\nprocess firday\n");
    run_result r = brindle({"-t", "my"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // An exact comparison of the whole log: it fixes the order, the stamp from the faked clock,
    // and that nothing else was let through. The mark "!" passes even at loglevel 0.
    EXPECT_EQ(log_lines("run.log"),
              (std::vector<std::string>{"! 18 Dec 10:00:00 BRDL Unknown keyword outdif DIFF",
                                        "! 18 Dec 10:00:00 BRDL Unknown keyword mesages mail",
                                        "! 18 Dec 10:00:00 BRDL Bad weekday firday for processing!",
                                        "! 18 Dec 10:00:00 BRDL Brindle 1.11 -- Nodelist create "
                                        "Utility"}));

    // A run that ends while the control file is read still leaves its messages in the log
    // that the file named.
    write_bytes(dir / "my.ctl", "logfile end.log\nbogus x\noutfile out/seg\n");
    r = brindle({"-t", "my"});
    EXPECT_EQ(r.code, 6);
    EXPECT_EQ(log_lines("end.log"),
              (std::vector<std::string>{"! 18 Dec 10:00:00 BRDL Unknown keyword bogus x",
                                        "! 18 Dec 10:00:00 BRDL Bad or missing Make keyword"}));
    // The message that ends the run also goes to standard error, whereas the one about "bogus"
    // stays in the log.
    EXPECT_EQ(r.err, "Bad or missing Make keyword\n");
}

TEST_F(start_test, errors_go_to_standard_error_when_no_log_can_be_opened) {
    // nodir is never made, so opening the log fails. The run still goes on and ends with 0; only
    // the destination of its messages changes.
    write_bytes(dir / "my.ctl", "make hub 100\nlogfile nodir/run.log\noutfile out/seg\noutdif D\n");
    run_result r = brindle({"-t", "my"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "Unknown keyword outdif D\nBrindle 1.11 -- Nodelist create Utility\n");

    // A run that ends early: each message once on standard error.
    write_bytes(dir / "my.ctl", "outdif D\noutfile out/seg\n");
    r = brindle({"-l", "nodir/x.log", "-t", "my"});
    EXPECT_EQ(r.code, 6);
    // The log from -l is tried before the control file is read, which puts "Bad logfile" first.
    // Comparing the full text also catches a message printed twice.
    EXPECT_EQ(r.err, "Bad logfile\nUnknown keyword outdif D\nBad or missing Make keyword\n");

    // No log file named at all: the screen is the log, standard error stays quiet.
    write_bytes(dir / "my.ctl", "make hub 100\noutfile out/seg\noutdif D\n");
    r = brindle({"-t", "my"});
    EXPECT_EQ(r.out, "Unknown keyword outdif D\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(start_test, previous_issue_is_the_calendar_date_a_week_before) {
    // Without the zone's data the C library would fall back to a zone with no clock changes, and
    // the cases would no longer test anything.
    if (!exists("/usr/share/zoneinfo/Europe/Berlin")) {
        GTEST_SKIP() << "no time zone data for Europe/Berlin";
    }
    write_bytes(dir / "my.ctl", "make hub 100\noutfile out/seg\nloglevel 5\nlogfile run.log\n"
                                "process friday\nbatchfile b.sh\ncalledbatchfile publish\n"
                                "data\nHub,100,B,T,S,1,300\n");
    // Subtracting 7 * 24 hours would miss the date. From 5 April 00:30 it gives 28 March 23:30,
    // day 88 and not 89; from 1 November 23:30 it gives 26 October 00:30, day 300 and not 299. The
    // January case crosses no change and checks the leading zeros.
    struct {
        const char* when; // local time in Berlin, a Friday
        const char* days; // day numbers of the issue and of the previous issue
        const char* date;
    } cases[] = {
        {"2024-04-05 00:30:00", "0 9 6 0 8 9", "Fri Apr  5 2024"}, // a week after CET -> CEST
        {"2024-11-01 23:30:00", "3 0 6 2 9 9", "Fri Nov  1 2024"}, // a week after CEST -> CET
        {"2024-01-12 12:00:00", "0 1 2 0 0 5", "Fri Jan 12 2024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        run_result r = brindle({"-p", "my"}, c.when, "Europe/Berlin");
        EXPECT_EQ(r.code, 16) << r.out << r.err;
        // The batch line passes each day number as three separate digits, so day 96 arrives as "0
        // 9 6". No outdiff is set here, and "no-diff" stands in the place of a name.
        EXPECT_EQ(read_bytes(dir / "b.sh"),
                  "publish " + dir.path() + "/out/seg no-diff " + c.days + "\n");
        // The log is appended to from round to round, so the test looks for the line of this round
        // and does not compare the whole file.
        EXPECT_TRUE(contains(read_bytes(dir / "run.log"),
                             std::string(" BRDL Processing files, create new nodelist for ") +
                                 c.date + "\n"));
    }
}

TEST_F(start_test, help_and_version) {
    // The output and code of -? serve as the model that both spellings of the call below must
    // match.
    run_result usage = brindle({"-?"});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-v", "5", "--help", "my"}}) {
        run_result r = brindle(args);
        EXPECT_EQ(r.code, usage.code);
        EXPECT_EQ(r.code, 9);
        EXPECT_EQ(r.out, usage.out);
        EXPECT_TRUE(contains(r.out, "\n-c\tcheck the control file and show its settings\n"));
    }
    // No my.ctl exists at this point, so an exit code of 0 next to -t shows that --version answers
    // before any control file is needed.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"-t", "--version", "my"}}) {
        run_result r = brindle(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, std::string("brindle ") + platform::project_version + "\n");
        EXPECT_EQ(r.err, "");
    }
    // The comparison above would also hold with an empty version on both sides; this line rules
    // that out.
    EXPECT_STRNE(platform::project_version, "");
    // A long option of another name, and --help as the argument of -l, are no help.
    EXPECT_EQ(brindle({"--helpme"}).code, 9);
    write_bytes(dir / "my.ctl", "make hub 100\noutfile out/seg\n");
    // Here "--help" is the value of -l, so the run goes through and leaves a log file of that
    // name.
    run_result r = brindle({"-l", "--help", "-t", "my"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(exists(dir / "--help"));
}

} // namespace
