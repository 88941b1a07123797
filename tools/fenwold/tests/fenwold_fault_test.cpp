// fenwold under faults: every system call of a run is made to fail once (EIO, ENOSPC),
// and the process is killed before each call in turn. A run either ends as a fault-free
// run ends, or fails with exit code 1, nothing on standard output and the system's error
// named on standard error: a failed call never passes for a CRC or a verdict on the file.
#include "tools/fenwold/fenwold.h"

#include "platform/sys_calls.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using test_support::read_bytes;
using test_support::scratch_dir;

struct outcome {
    test_support::child_end end;
    std::string out;
    std::string err;
    long calls = 0; // the calls the run made
};

// Runs fenwold in a child with the seam armed by arm (nothing when it is empty).
outcome run_fenwold(const std::vector<std::string>& args, const std::function<void()>& arm) {
    scratch_dir capture;
    outcome o;
    o.end = test_support::run_in_child([&] {
        int out = ::open(capture.at("out").c_str(), O_WRONLY | O_CREAT, 0666);
        int err = ::open(capture.at("err").c_str(), O_WRONLY | O_CREAT, 0666);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            return 120;
        }
        ::close(out);
        ::close(err);
        std::vector<std::string> copy = {"fenwold"};
        copy.insert(copy.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        platform::reset_faults();
        if (arm) {
            arm();
        }
        int rc = fenwold::fenwold_main(static_cast<int>(copy.size()), argv.data());
        long calls = platform::selected_calls();
        platform::reset_faults();
        test_support::write_bytes(capture.at("calls"), std::to_string(calls));
        return rc;
    });
    o.out = read_bytes(capture.at("out"));
    o.err = read_bytes(capture.at("err"));
    std::string calls = capture.exists("calls") ? read_bytes(capture.at("calls")) : "";
    o.calls = calls.empty() ? 0 : std::stol(calls);
    return o;
}

TEST(fenwold_faults, every_failed_or_killed_call_is_an_error_or_harmless) {
    scratch_dir dir;
    std::string body;
    for (int n = 0; n < 2000; ++n) {
        body += ",7" + std::to_string(n) + ",Node,Town,Sysop,-Unpublished-,300\r\n";
    }
    const std::string list = dir.write("NODELIST.012", ";A Nodelist : 12345\r\n" + body);
    struct mode {
        const char* title;
        bool kill;
        int error;
    };
    const mode modes[] = {{"EIO", false, EIO}, {"ENOSPC", false, ENOSPC}, {"kill", true, 0}};
    const std::vector<std::string> arg_sets[] = {{list}, {"-c", list}};
    int runs = 0;
    int errors_seen = 0;
    for (const std::vector<std::string>& args : arg_sets) {
        const outcome clean = run_fenwold(args, nullptr);
        ASSERT_TRUE(clean.end.exited);
        ASSERT_NE(clean.out.find("crc16="), std::string::npos);
        ASSERT_EQ(clean.err, "");
        ASSERT_GE(clean.calls, args.size() == 1 ? 4 : 7);
        for (const mode& m : modes) {
            for (long n = 1; n <= clean.calls; ++n) {
                SCOPED_TRACE(std::string(m.title) + " at call " + std::to_string(n) + " of " +
                             std::to_string(clean.calls) + (args.size() > 1 ? " with -c" : ""));
                outcome o = run_fenwold(args, [&] {
                    if (m.kill) {
                        platform::arm_kill(platform::sys_op::count_, n);
                    } else {
                        platform::arm_fault(platform::sys_op::count_, n, m.error);
                    }
                });
                ++runs;
                EXPECT_EQ(read_bytes(list), ";A Nodelist : 12345\r\n" + body);
                if (m.kill) {
                    EXPECT_EQ(o.end.signal, SIGKILL);
                    EXPECT_EQ(o.out, "");
                    continue;
                }
                ASSERT_TRUE(o.end.exited);
                const bool as_clean =
                    o.end.code == clean.end.code && o.out == clean.out && o.err == clean.err;
                if (!as_clean) {
                    ++errors_seen;
                    EXPECT_EQ(o.end.code, 1);
                    EXPECT_EQ(o.out, "");
                    EXPECT_EQ(o.err, "fenwold: " + list + ": " + std::strerror(m.error) + "\n");
                }
            }
        }
    }
    EXPECT_GT(errors_seen, 0);
    std::printf("fenwold fault loop: %d runs, %d ended in an error\n", runs, errors_seen);
}

} // namespace
