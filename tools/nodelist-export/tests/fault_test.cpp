// nodelist-export under faults, over last week's include and data files: every file call
// of a run failing in turn, the process killed before every call that changes the disk,
// and the power cut there. An existing include is never left half written or removed: each
// output holds last week's content or this week's whole, an exit code of 0 comes only with
// all of them in place, and the next run ends as a fault-free one and leaves nothing
// else behind.
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"
#include "tests/support/power_cut.h"
#include "tests/support/scratch.h"
#include "tools/nodelist-export/command.h"
#include "tools/nodelist-export/tests/zone_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using test_support::scratch_dir;

const std::string old_include = "node 2:5020/1@fidonet last.week.example.org -\n";
const std::string old_json = "{\"last\":\"week\"}\n";
const std::string old_csv = "address\r\nlast week\r\n";

int run_export(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return nodelist_export::run(static_cast<int>(copy.size()), argv.data());
}

struct site {
    scratch_dir dir{"export_faults"};
    std::vector<std::string> args;
    std::string good_include, good_json, good_csv;

    site() {
        args = {"nodelist-export",  "--binkd", dir / "nodes.inc", "--json",
                dir / "nodes.json", "--csv",   dir / "nodes.csv", dir / "ZONE2"};
        restore();
        EXPECT_EQ(run_export(args), 0);
        good_include = dir.read("nodes.inc");
        good_json = dir.read("nodes.json");
        good_csv = dir.read("nodes.csv");
        EXPECT_EQ(good_include, export_fixture::zone_include);
        restore();
    }
    // Last week's outputs beside this week's list.
    void restore() {
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        dir.write("ZONE2.001", export_fixture::zone_list);
        dir.write("nodes.inc", old_include);
        dir.write("nodes.json", old_json);
        dir.write("nodes.csv", old_csv);
    }
    // Each output is last week's or this week's, whole.
    void expect_whole() const {
        const std::string inc = dir.read("nodes.inc"), json = dir.read("nodes.json"),
                          csv = dir.read("nodes.csv");
        EXPECT_TRUE(inc == old_include || inc == good_include) << inc.size();
        EXPECT_TRUE(json == old_json || json == good_json) << json.size();
        EXPECT_TRUE(csv == old_csv || csv == good_csv) << csv.size();
    }
    void expect_done() const {
        EXPECT_EQ(dir.read("nodes.inc"), good_include);
        EXPECT_EQ(dir.read("nodes.json"), good_json);
        EXPECT_EQ(dir.read("nodes.csv"), good_csv);
    }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        for (const std::string& name : dir.names()) {
            if (platform::is_replacing_temp_name(name)) {
                out.push_back(name);
            }
        }
        return out;
    }
};

TEST(export_faults, every_failed_call_keeps_each_output_whole) {
    site s;
    long failures = 0;
    for (int error : {EIO, ENOSPC, EMFILE}) {
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE("call " + std::to_string(nth) + ", errno " + std::to_string(error));
            s.restore();
            platform::reset_faults();
            platform::arm_fault(platform::sys_op::count_, nth, error);
            const int rc = run_export(s.args);
            const bool fired = platform::fault_injection.fired;
            platform::reset_faults();
            if (!fired) {
                EXPECT_EQ(rc, 0);
                s.expect_done();
                break;
            }
            s.expect_whole();
            if (rc == 0) {
                s.expect_done();
            } else {
                ++failures;
                EXPECT_TRUE(rc == nodelist_export::exit_input || rc == nodelist_export::exit_output)
                    << rc;
            }
            EXPECT_EQ(s.temporaries(), std::vector<std::string>{});
            ASSERT_LT(nth, 10000);
        }
    }
    EXPECT_GT(failures, 10);
}

TEST(export_faults, killed_before_every_mutating_call) {
    site s;
    long mutating = 0;
    {
        // The calls a kill selects, counted in a child that runs without a fault.
        scratch_dir counts("export_counts");
        test_support::child_end clean = test_support::run_in_child([&] {
            platform::arm_fault(platform::sys_op::count_, 0, 0, true);
            int rc = run_export(s.args);
            test_support::write_bytes(counts / "n", std::to_string(platform::selected_calls()));
            return rc;
        });
        ASSERT_TRUE(clean.exited && clean.code == 0);
        mutating = std::atol(counts.read("n").c_str());
    }
    ASSERT_GT(mutating, 5);
    for (long n = 1; n <= mutating; ++n) {
        SCOPED_TRACE("kill before mutating call " + std::to_string(n));
        s.restore();
        test_support::child_end end = test_support::run_in_child([&] {
            if (std::freopen("/dev/null", "w", stderr) == nullptr) {
                return 120;
            }
            platform::arm_kill(platform::sys_op::count_, n, true);
            return run_export(s.args);
        });
        EXPECT_EQ(end.signal, SIGKILL);
        s.expect_whole();
        // The next run ends as a fault-free one and removes what the killed one left.
        EXPECT_EQ(run_export(s.args), 0);
        s.expect_done();
        EXPECT_EQ(s.temporaries(), std::vector<std::string>{});
    }
}

TEST(export_faults, power_cut_before_every_mutating_call) {
    site s;
    const test_support::power_cut_walk walk =
        test_support::walk_power_cuts([&] { s.restore(); }, [&] { return run_export(s.args); },
                                      [&](const test_support::power_cut_point&) {
                                          s.expect_whole();
                                          EXPECT_EQ(run_export(s.args), 0);
                                          s.expect_done();
                                          EXPECT_EQ(s.temporaries(), std::vector<std::string>{});
                                      });
    EXPECT_EQ(walk.last_code, 0);
    EXPECT_GT(walk.cuts, 8);
    std::printf("[ power cuts ] nodelist-export: %ld cuts, one in %ld\n", walk.cuts, walk.step);
}

} // namespace
