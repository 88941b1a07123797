// dapsen under faults: every system call of a run that writes a nodediff file is made
// to fail once, the process is killed before every call that changes the disk, and the
// power is cut there (the data not yet synced lost, the names not yet synced kept or
// undone). The output name holds the old file or the whole new nodediff, never part of one; an
// exit code of 0 comes only with the new one in place; a run that ends leaves no
// temporary file, and the next run of the same output name removes what a killed one
// left, and only that.
#include "tools/dapsen/dapsen.h"

#include "platform/replacing_file.h"
#include "platform/sys_calls.h"
#include "tests/support/power_cut.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using test_support::read_bytes;
using test_support::scratch_dir;

const std::string old_list = ";A old header : 12345\r\n,1,Node_1\r\n,2,Node_2\r\n,3,Node_3\r\n";
const std::string new_list = ";A new header : 54321\r\n,1,Node_1\r\n,3,Node_3\r\n,4,Node_4\r\n";
const std::string expected_diff = ";A old header : 12345\r\nD1\r\nA1\r\n;A new header : 54321\r\n"
                                  "C1\r\nD1\r\nC1\r\nA1\r\n,4,Node_4\r\n";
const std::string previous_diff = "last week's nodediff\r\n";

// A directory with the two lists, last week's OUT.DIF, and a temporary file of another
// output that a run writing OUT.DIF must leave alone.
struct site {
    scratch_dir dir{"dapsen_faults"};
    const std::string other_temp = ".OUT.DIFF.~nltAb12Cd";
    site() {
        dir.write("old", old_list);
        dir.write("new", new_list);
        dir.write("OUT.DIF", previous_diff);
        dir.write(other_temp, "another program's work");
    }
    // dapsen old new OUT.DIF in the directory, in a child; stdout and stderr go nowhere.
    test_support::child_end run(const std::function<void()>& arm = nullptr,
                                std::string* counts = nullptr) {
        return test_support::run_in_child([&] {
            if (::chdir(dir.path().c_str()) != 0 ||
                std::freopen("/dev/null", "w", stdout) == nullptr ||
                std::freopen("/dev/null", "w", stderr) == nullptr) {
                return 120;
            }
            if (arm) {
                arm();
            }
            std::vector<std::string> args = {"dapsen", "old", "new", "OUT.DIF"};
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            int code = dapsen_main(static_cast<int>(args.size()), argv.data());
            test_support::power_cut_at_end();
            if (counts != nullptr) {
                long all = 0;
                for (long c : platform::fault_injection.calls) {
                    all += c;
                }
                FILE* f = std::fopen(counts->c_str(), "w");
                if (f != nullptr) {
                    std::fprintf(f, "%ld %ld\n", all, platform::selected_calls());
                    std::fclose(f);
                }
            }
            return code;
        });
    }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        for (const std::string& name : dir.names()) {
            if (platform::is_replacing_temp_name(name) && name != other_temp) {
                out.push_back(name);
            }
        }
        return out;
    }
};

TEST(dapsen_faults, every_failed_or_killed_call_keeps_the_output_whole) {
    long calls = 0;
    long mutating = 0;
    {
        site s;
        std::string counts = s.dir.path() + ".counts";
        // Not armed: the calls a kill selects (those that change the disk) are counted.
        test_support::child_end clean =
            s.run([] { platform::arm_fault(platform::sys_op::count_, 0, 0, true); }, &counts);
        ASSERT_TRUE(clean.exited && clean.code == 0) << clean.code;
        ASSERT_EQ(s.dir.read("OUT.DIF"), expected_diff);
        FILE* f = std::fopen(counts.c_str(), "r");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fscanf(f, "%ld %ld", &calls, &mutating), 2);
        std::fclose(f);
        std::remove(counts.c_str());
    }
    ASSERT_GT(calls, 5);
    ASSERT_GT(mutating, 2);
    const int errors[] = {ENOSPC, EIO, EMFILE, EPERM};
    // How a run is stopped: a call failed, a kill, or a power cut before a call that
    // changes the disk (the sanitizer builds cut before every k-th, power_cut.h).
    enum class stop { fail, kill, cut_kept, cut_undone };
    struct stop_kind {
        const char* title;
        stop how;
    };
    const stop_kind stops[] = {
        {"failed call ", stop::fail},
        {"kill before mutating call ", stop::kill},
        {"power cut, metadata kept, before mutating call ", stop::cut_kept},
        {"power cut, metadata undone, before mutating call ", stop::cut_undone}};
    long runs = 0;
    long failures = 0;
    long broken = 0;
    long cuts = 0;
    for (const stop_kind& k : stops) {
        const bool cut = k.how == stop::cut_kept || k.how == stop::cut_undone;
        const long step = cut ? test_support::power_cut_step() : 1;
        // The last cut comes as the run ends, after its last call.
        const long last = k.how == stop::fail ? calls : mutating + (cut ? 1 : 0);
        for (long n = 1; n <= last; n += step) {
            SCOPED_TRACE(k.title + std::to_string(n));
            const int failures_before = ::testing::UnitTest::GetInstance()
                                            ->current_test_info()
                                            ->result()
                                            ->total_part_count();
            site s;
            scratch_dir shadow("dapsen_shadow");
            test_support::child_end end = s.run([&] {
                if (k.how == stop::kill) {
                    platform::arm_kill(platform::sys_op::count_, n, true);
                } else if (cut) {
                    platform::arm_power_cut(n,
                                            k.how == stop::cut_kept
                                                ? platform::power_cut_mode::metadata_kept
                                                : platform::power_cut_mode::metadata_undone,
                                            shadow.path());
                } else {
                    platform::arm_fault(platform::sys_op::count_, n, errors[n % 4]);
                }
            });
            ++runs;
            const std::string out = s.dir.read("OUT.DIF");
            EXPECT_TRUE(out == previous_diff || out == expected_diff) << out;
            if (k.how == stop::kill) {
                EXPECT_EQ(end.signal, SIGKILL);
            } else if (cut) {
                EXPECT_TRUE(end.exited && end.code == platform::power_cut_exit_code) << end.code;
                ++cuts;
            } else {
                ASSERT_TRUE(end.exited);
                EXPECT_TRUE(end.code == 0 || end.code == 2) << end.code;
                if (end.code == 0) {
                    EXPECT_EQ(out, expected_diff);
                } else {
                    ++failures;
                }
                EXPECT_EQ(s.temporaries(), std::vector<std::string>{});
            }
            // The next run of the same output name ends where a fault-free one ends, and
            // removes what a killed run left of it.
            test_support::child_end next = s.run();
            EXPECT_TRUE(next.exited && next.code == 0) << next.code;
            EXPECT_EQ(s.dir.read("OUT.DIF"), expected_diff);
            EXPECT_EQ(s.temporaries(), std::vector<std::string>{});
            EXPECT_EQ(s.dir.read(s.other_temp), "another program's work");
            broken += ::testing::UnitTest::GetInstance()
                          ->current_test_info()
                          ->result()
                          ->total_part_count() > failures_before;
        }
    }
    std::printf("[ fault loop ] dapsen: %ld calls (%ld mutating), %ld runs (%ld power cuts), "
                "%ld violations\n",
                calls, mutating, runs, cuts, broken);
    EXPECT_GT(failures, 0);
}

} // namespace
