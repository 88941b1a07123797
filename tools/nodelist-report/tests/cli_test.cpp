// nodelist-report as a program: usage, exit codes, where the reports go and what is left
// on disk when an input or an output fails.
#include "platform/version.h"
#include "tests/support/json_value.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Starts the built program with one argument list after another and checks its exit code, both
// output streams and the files it leaves in a scratch directory. A run ends with 0 when it is
// done, 1 when an input cannot be used, 2 on bad usage and 3 when a report cannot be written.
// Expected numbers, such as the four added entries, come from week1 and week2. These are read in
// place, except where a test aims reports at its inputs and works on copies.
const std::string fixtures = std::string(NLT_SOURCE_DIR) + "/report/tests/fixtures/";
const std::string week1 = fixtures + "week1.lst";
const std::string week2 = fixtures + "week2.lst";

// dir is the working directory of the run, against which relative names in args are taken; one
// test needs this to reach the same file under several names.
test_support::program_end run(const std::vector<std::string>& args, const std::string& dir = "") {
    std::vector<std::string> argv = {std::string(NLT_BIN_DIR) + "/nodelist-report"};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::program_setup setup;
    setup.dir = dir;
    return test_support::run_program(argv, setup);
}

TEST(nodelist_report_cli, bad_usage) {
    // In order: no input, one input, three inputs without --history, a history of one issue, an
    // unknown option, an option without its value, an empty value, and two reports under one name.
    // None of them may put anything on standard output.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {week1},
        {week1, week2, week1},
        {"--history", week1},
        {"--frobnicate", week1, week2},
        {week1, week2, "--html"},
        {"--text", "", week1, week2},
        {"--html", "same", "--text", "same", week1, week2},
    };
    for (const auto& args : cases) {
        test_support::program_end r = run(args);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: nodelist-report"), std::string::npos) << r.err;
        // With position 0, rfind can match only at the very start, so the complaint has to come
        // before the usage text.
        EXPECT_EQ(r.err.rfind("nodelist-report: ", 0), 0u) << r.err; // says what is wrong
    }
}

TEST(nodelist_report_cli, help_and_version) {
    test_support::program_end r = run({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("nodelist-report ") + platform::project_version + "\n");
    r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind("Usage: nodelist-report", 0), 0u);
    EXPECT_NE(r.out.find("--history"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

TEST(nodelist_report_cli, text_on_standard_output_or_into_files) {
    test_support::scratch_dir dir("nlr");
    test_support::program_end plain = run({week1, week2});
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out.rfind("Nodelist report\n====", 0), 0u);
    EXPECT_NE(plain.out.find("\nAdded (4)\n"), std::string::npos);

    test_support::program_end r =
        run({"--text", dir / "r.txt", "--html", dir / "r.html", week1, week2});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The text has to be the same byte for byte wherever it goes, so the first run is the model
    // for this file and, further down, for the run with --html alone.
    EXPECT_EQ(dir.read("r.txt"), plain.out);
    const std::string page = dir.read("r.html");
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("id=\"group-chart\""), std::string::npos);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"r.html", "r.txt"})); // no temporary left

    // --html alone: the text still goes to standard output.
    r = run({"--html", dir / "only.html", week1, week2});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, plain.out);
}

TEST(nodelist_report_cli, an_input_that_cannot_be_read_is_named) {
    test_support::scratch_dir dir("nlr");
    const std::string missing = dir / "missing";
    // A missing NEW, a missing oldest issue in a history, and a directory in the place of OLD,
    // which exists but is not a file to read. The file named missing is never created, so the
    // scratch directory has to be empty after each run.
    const struct {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"--html", dir / "r.html", week1, missing}, missing},
        {{"--history", "--html", dir / "r.html", missing, week1, week2}, missing},
        {{"--html", dir / "r.html", dir.path(), week2}, dir.path()},
    };
    for (const auto& c : cases) {
        test_support::program_end r = run(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("nodelist-report: " + c.named + ": "), std::string::npos) << r.err;
        EXPECT_TRUE(dir.names().empty()); // no report of half the input
    }
}

TEST(nodelist_report_cli, reports_replace_symlinks_and_failures_are_not_success) {
    test_support::scratch_dir dir("nlr");
    dir.write("target", "keep me");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link.txt").c_str()), 0);
    test_support::program_end r = run({"--text", dir / "link.txt", week1, week2});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dir.read("target"), "keep me");
    struct stat st {};
    // lstat looks at the name itself. stat would follow a link and find a regular file even if the
    // link were still there, so it could not show that the report took the link's place.
    ASSERT_EQ(lstat((dir / "link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    r = run({"--html", dir / "no/such/dir/r.html", week1, week2});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find(dir / "no/such/dir/r.html"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, ""); // nothing claims a report that was not written
}

// A report never goes over one of its inputs, whatever name it is given.
TEST(nodelist_report_cli, a_report_over_an_input_is_refused) {
    test_support::scratch_dir dir("nlr");
    const std::string one = dir.write("week1.lst", test_support::read_bytes(week1));
    const std::string two = dir.write("week2.lst", test_support::read_bytes(week2));
    ASSERT_EQ(symlink(two.c_str(), (dir / "alias").c_str()), 0);
    // Comparing names would not reveal these two: alias leads to week2.lst through a symlink, and
    // hard shares its inode with week1.lst. In the last case below the two reports name one file
    // that does not exist yet, so there is no inode to compare.
    ASSERT_EQ(link(one.c_str(), (dir / "hard").c_str()), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"--html", "week2.lst", "week1.lst", "week2.lst"},
        {"--text", "week1.lst", "week1.lst", "week2.lst"},
        {"--text", "./week2.lst", "week1.lst", "week2.lst"},
        {"--html", "alias", "week1.lst", "week2.lst"},
        {"--text", "hard", "week1.lst", "week2.lst"},
        {"--json", dir / "week1.lst", "week1.lst", "week2.lst"},
        {"--history", "--html", "week1.lst", "week2.lst", "week1.lst", "week2.lst"},
        {"--html", "r.html", "--json", "./r.html", "week1.lst", "week2.lst"},
    };
    for (const auto& args : cases) {
        test_support::program_end r = run(args, dir.path());
        EXPECT_EQ(r.code, 2) << args[1];
        EXPECT_NE(r.err.find("nodelist-report: "), std::string::npos) << r.err;
        EXPECT_EQ(dir.read("week1.lst"), test_support::read_bytes(week1)) << args[1];
        EXPECT_EQ(dir.read("week2.lst"), test_support::read_bytes(week2)) << args[1];
    }
    EXPECT_FALSE(dir.exists("r.html"));
}

TEST(nodelist_report_cli, order_titles_charsets_and_data) {
    test_support::scratch_dir dir("nlr");
    // Given the wrong way round: put in date order, and said so.
    test_support::program_end r = run(
        {"--title", "Net <2401>", "--json", dir / "r.json", "--csv", dir / "tables", week2, week1});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("order of their header dates"), std::string::npos) << r.err;
    // The title has ten characters and so has the line under it; in the text report the angle
    // brackets stay as they are.
    EXPECT_EQ(r.out.rfind("Net <2401>\n==========\n", 0), 0u) << r.out.substr(0, 40);
    EXPECT_NE(r.out.find("Old issue: week1.lst (2026-12-11)"), std::string::npos);
    // This shows that the issues were put in order before they were compared: from week2 to week1,
    // as given, the same four entries would be removals.
    EXPECT_NE(r.out.find("\nAdded (4)\n"), std::string::npos);
    EXPECT_EQ(r.out.find(fixtures), std::string::npos) << "no path of the command line";
    test_support::json_value doc;
    ASSERT_TRUE(test_support::parse_json(dir.read("r.json"), doc));
    EXPECT_EQ(doc["old"]["name"].text, "week1.lst");
    EXPECT_EQ(doc["added"].items.size(), 4u);
    EXPECT_EQ(dir.names("tables"),
              (std::vector<std::string>{"added.csv", "changed.csv", "distribution.csv", "flags.csv",
                                        "issues.csv", "moved.csv", "removed.csv"}));

    r = run({"--charset", "NO-SUCH-CHARSET", week1, week2});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("unknown charset"), std::string::npos) << r.err;
    r = run({"--charset", "CP866", "--html", dir / "ru.html", week1, week2});
    EXPECT_EQ(r.code, 0) << r.err;
    // 0x81 is "ü" in CP437 and "Б" in CP866.
    EXPECT_NE(dir.read("ru.html").find("M\xd0\x91nchen"), std::string::npos);
}

// A file with no header line and no entry is no nodelist: as OLD or NEW it ends the run;
// in a history it is left out while two issues remain.
TEST(nodelist_report_cli, an_input_that_is_no_nodelist) {
    test_support::scratch_dir dir("nlr");
    const std::string page = dir.write("index.html", "<html><body>moved</body></html>\n");
    test_support::program_end r = run({"--html", dir / "r.html", week1, page});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(page + ": not a nodelist"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(dir.exists("r.html"));
    // Without the page, week1 and week2 remain, so the run goes on and mentions the file it left
    // out. In the last run below only week2 remains, which leaves nothing to compare it with, and
    // the code is 1.
    r = run({"--history", week1, page, week2});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("left out"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\nAdded (4)\n"), std::string::npos);
    r = run({"--history", page, week2});
    EXPECT_EQ(r.code, 1);
}

TEST(nodelist_report_cli, history_charts_every_issue) {
    test_support::scratch_dir dir("nlr");
    test_support::program_end r =
        run({"--history", "--html", dir / "h.html", week1, week1, week1, week2});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string page = dir.read("h.html");
    std::size_t table = page.find("id=\"history-table\"");
    ASSERT_NE(table, std::string::npos);
    // The search is cut to this one table, so cells of the same class elsewhere on the page cannot
    // count. Each issue gives one such cell, and week1, given three times, fills three of the four
    // rows.
    std::string body = page.substr(table, page.find("</table>", table) - table);
    std::size_t rows = 0;
    for (std::size_t p = body.find("<td class=\"name\">"); p != std::string::npos;
         p = body.find("<td class=\"name\">", p + 1)) {
        ++rows;
    }
    EXPECT_EQ(rows, 4u);
    // The last two are the ones compared.
    EXPECT_NE(r.out.find("Added (4)"), std::string::npos);
}

} // namespace
