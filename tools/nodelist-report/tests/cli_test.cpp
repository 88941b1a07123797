// nodelist-report as a program: usage, exit codes, where the reports go and what is left
// on disk when an input or an output fails.
#include "platform/version.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string fixtures = std::string(NLT_SOURCE_DIR) + "/report/tests/fixtures/";
const std::string week1 = fixtures + "week1.lst";
const std::string week2 = fixtures + "week2.lst";

test_support::program_end run(const std::vector<std::string>& args, const std::string& dir = "") {
    std::vector<std::string> argv = {std::string(NLT_BIN_DIR) + "/nodelist-report"};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::program_setup setup;
    setup.dir = dir;
    return test_support::run_program(argv, setup);
}

TEST(nodelist_report_cli, bad_usage) {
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
    ASSERT_EQ(lstat((dir / "link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    r = run({"--html", dir / "no/such/dir/r.html", week1, week2});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find(dir / "no/such/dir/r.html"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, ""); // nothing claims a report that was not written
}

TEST(nodelist_report_cli, history_charts_every_issue) {
    test_support::scratch_dir dir("nlr");
    test_support::program_end r =
        run({"--history", "--html", dir / "h.html", week1, week1, week1, week2});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string page = dir.read("h.html");
    std::size_t table = page.find("id=\"history-table\"");
    ASSERT_NE(table, std::string::npos);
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
