// Every file call of a report run failing in turn: the run either ends as a good run
// would (a call it could do without) or says so by its exit code, and leaves no half
// report under a final name and no temporary file. And the power cut before every call
// that changes the disk: each report name shows last week's report or the whole new one,
// and the next run writes both and leaves no temporary file of the cut run.
#include "platform/sys_calls.h"
#include "tests/support/power_cut.h"
#include "tests/support/scratch.h"
#include "tools/nodelist-report/command.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

const std::string fixtures = std::string(NLT_SOURCE_DIR) + "/report/tests/fixtures/";

int run_report(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return nodelist_report::run(static_cast<int>(copy.size()), argv.data());
}

TEST(nodelist_report_faults, every_failed_call_is_reported_or_done_without) {
    test_support::scratch_dir dir("nlr_fault");
    const std::vector<std::string> args = {"nodelist-report",
                                           "--history",
                                           "--text",
                                           dir / "r.txt",
                                           "--html",
                                           dir / "r.html",
                                           fixtures + "week1.lst",
                                           fixtures + "week1.lst",
                                           fixtures + "week2.lst"};
    ASSERT_EQ(run_report(args), 0);
    const std::string good_text = dir.read("r.txt"), good_html = dir.read("r.html");
    ASSERT_FALSE(good_text.empty());

    for (int error : {EIO, ENOSPC}) {
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE("call " + std::to_string(nth) + ", errno " + std::to_string(error));
            std::filesystem::remove(dir / "r.txt");
            std::filesystem::remove(dir / "r.html");
            platform::reset_faults();
            platform::arm_fault(platform::sys_op::count_, nth, error);
            const int rc = run_report(args);
            const bool fired = platform::fault_injection.fired;
            platform::reset_faults();
            if (!fired) {
                EXPECT_EQ(rc, 0);
                break;
            }
            const std::vector<std::string> left = dir.names();
            if (rc == 0) {
                EXPECT_EQ(dir.read("r.txt"), good_text);
                EXPECT_EQ(dir.read("r.html"), good_html);
            } else {
                EXPECT_TRUE(rc == nodelist_report::exit_input || rc == nodelist_report::exit_output)
                    << rc;
                // What is under a final name is whole: the page written before the text
                // failed, or a file renamed into place whose directory could not be
                // flushed. No temporary file is left.
                for (const std::string& name : left) {
                    EXPECT_TRUE((name == "r.html" && dir.read(name) == good_html) ||
                                (name == "r.txt" && dir.read(name) == good_text))
                        << name;
                }
            }
            ASSERT_LT(nth, 10000);
        }
    }

    // The cuts (every k-th in the sanitizer builds, power_cut.h), over last week's reports.
    const std::string old_text = "last week's text\n", old_html = "<p>last week's page</p>\n";
    const test_support::power_cut_walk walk = test_support::walk_power_cuts(
        [&] {
            std::filesystem::remove_all(dir.path());
            std::filesystem::create_directories(dir.path());
            dir.write("r.txt", old_text);
            dir.write("r.html", old_html);
        },
        [&] { return run_report(args); },
        [&](const test_support::power_cut_point&) {
            const std::string text = dir.read("r.txt"), html = dir.read("r.html");
            EXPECT_TRUE(text == old_text || text == good_text) << text.size();
            EXPECT_TRUE(html == old_html || html == good_html) << html.size();
            EXPECT_EQ(run_report(args), 0);
            EXPECT_EQ(dir.read("r.txt"), good_text);
            EXPECT_EQ(dir.read("r.html"), good_html);
            // The next run takes away what the cut run left of its temporary files.
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"r.html", "r.txt"}));
        });
    EXPECT_EQ(walk.last_code, 0);
    EXPECT_GT(walk.cuts, 4);
    std::printf("[ power cuts ] nodelist-report: %ld cuts, one in %ld\n", walk.cuts, walk.step);
}

} // namespace
