// The hatch under faults: a processing run that hatches the issue and the nodediff
// ("pack zip") to a node and a point is made to fail at every system call, killed before
// every call that changes the disk, and cut off by a power cut before each of them. After
// each such run the outbound holds only whole lines after what it held before, each
// naming a kept copy and a whole TIC that describes it; a run that ended left no busy
// flag, and says 16 or 17 only with every link served. Clean runs afterwards serve every
// link with every file, once per publication (twice only after a run that was cut off
// between a flow line and its record), empty the hatch queue and leave no TIC (nor a
// TIC's temporary file) that no flow line names.
#include "maker/frame.h"
#include "maker/maker.h"
#include "maker/tests/tic_reader.h"
#include "platform/sys_calls.h"
#include "tests/support/power_cut.h"
#include "tests/support/scratch.h"
#include "tests/support/site_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace maker;

namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;
using test_support::write_bytes;

using test_support::restore;
using test_support::snapshot;
using test_support::tree;

const char* const flows[] = {"outb/007b000a.flo", "outb/007b0014.pnt/00000005.flo"};
const char* const link_names[] = {"2:123/10", "2:123/20.5"};
// What the node's flow file held before: a line of another program's, kept as it is.
const char* const old_flow = "/srv/files/OTHER.ZIP\r\n";

// The lines a run appended to a flow file, after what it held before; false when that
// part is not whole CR LF lines.
bool appended_lines(const std::string& bytes, const std::string& before,
                    std::vector<std::string>& lines) {
    if (bytes.compare(0, before.size(), before) != 0) {
        return false;
    }
    for (std::size_t p = before.size(); p < bytes.size();) {
        std::size_t end = bytes.find("\r\n", p);
        if (end == std::string::npos) {
            return false;
        }
        lines.push_back(bytes.substr(p, end - p));
        p = end + 2;
    }
    return true;
}

class hatch_fault_loop : public ::testing::Test {
  protected:
    test_support::scratch_dir site{"hatchloop"};
    tree before;
    long clean_calls = 0;
    long clean_mutating = 0;

    std::string root() const { return site.path(); }

    int run_brindle(bool process) {
        std::vector<std::string> args = {"brindle", "-D", "12.01.124", process ? "-p" : "-t",
                                         "site.ctl"};
        if (::chdir(root().c_str()) != 0 || std::freopen("/dev/null", "w", stdout) == nullptr ||
            std::freopen("/dev/null", "w", stderr) == nullptr) {
            return 120;
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        return brindle_main(static_cast<int>(args.size()), argv.data());
    }

    test_support::child_end child(bool process) {
        return test_support::run_in_child([&] { return run_brindle(process); });
    }

    void SetUp() override {
        site.write("site.ctl",
                   "make network 123\nnetaddress 2:123/0\noutfile out/NET123\noutdiff NETDIFF\n"
                   "master master\nupdate update\nmailfiles mailfiles\nuploads uploads\n"
                   "messages netmail\nlogfile brindle.log\nloglevel 0\npack zip\n"
                   "hatch list NODELIST\nhatch diff NODEDIFF\nhatchto 2:123/10 Pass10\n"
                   "hatchto 2:123/20.5\noutbound outb\nhatchwait 0\n"
                   "data\nHost,123,Net_123,Town,Sysop,1-2-1,9600\nfiles\nHUB 10 HUB10\n");
        site.write("master/HUB10.001", "Hub,10,Hub_Ten,Town,Al,1-2-3,9600\r\n");
        fs::create_directories(site.at("outb"));
        test_support::child_end first = test_support::run_in_child([&]() {
            if (::chdir(root().c_str()) != 0) {
                return 120;
            }
            const char* args[] = {"brindle", "-D", "05.01.124", "-p", "site.ctl", nullptr};
            return brindle_main(5, const_cast<char**>(args));
        });
        ASSERT_TRUE(first.exited && first.code == 16) << first.code;
        fs::remove_all(site.at("outb"));
        fs::remove_all(site.at("tic"));
        site.write(flows[0], old_flow);
        site.write("update/HUB10.011",
                   "Hub,10,Hub_Ten,Town,Al,1-2-3,9600,CM\r\n,11,New,Town,Bo,1-2-4,9600\r\n");
        fs::remove(site.at("brindle.log"));
        before = snapshot(root());

        platform::arm_fault(platform::sys_op::count_, 0, 0, true);
        const std::string counts = root() + ".counts";
        test_support::child_end clean = test_support::run_in_child([&] {
            int code = run_brindle(true);
            long all = 0;
            for (int k = 0; k < static_cast<int>(platform::sys_op::count_); ++k) {
                all += platform::fault_injection.calls[k];
            }
            if (FILE* f = std::fopen(counts.c_str(), "w")) {
                std::fprintf(f, "%ld %ld\n", all, platform::selected_calls());
                std::fclose(f);
            }
            return code;
        });
        ASSERT_TRUE(clean.exited && clean.code == 17) << clean.code;
        FILE* f = std::fopen(counts.c_str(), "r");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fscanf(f, "%ld %ld", &clean_calls, &clean_mutating), 2);
        std::fclose(f);
        std::remove(counts.c_str());
        ASSERT_TRUE(serve_counts_ok(false).empty()) << serve_counts_ok(false)[0];
    }

    std::vector<std::string> busy_flags() const {
        std::vector<std::string> out;
        if (site.exists("outb")) {
            for (const auto& e : fs::recursive_directory_iterator(site.at("outb"))) {
                if (e.path().extension() == ".bsy") {
                    out.push_back(e.path().string());
                }
            }
        }
        return out;
    }

    bool queue_empty() const {
        if (!site.exists("tic/queue")) {
            return true;
        }
        for (const std::string& n : site.names("tic/queue")) {
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".job") == 0) {
                return false;
            }
        }
        return true;
    }

    // The state of the outbound: every appended line whole, every file before its TIC,
    // each TIC whole and true to its kept copy. Fills served[link][kept path] with the
    // times each file is listed.
    std::vector<std::string>
    outbound_violations(std::map<int, std::map<std::string, int>>& served) const {
        std::vector<std::string> v;
        for (int l = 0; l < 2; ++l) {
            const std::string flow = site.at(flows[l]);
            const std::string old = l == 0 ? old_flow : "";
            if (!fs::exists(flow)) {
                if (!old.empty()) {
                    v.push_back(std::string("the flow file with another's line is gone: ") +
                                flows[l]);
                }
                continue;
            }
            std::vector<std::string> lines;
            if (!appended_lines(read_bytes(flow), old, lines)) {
                v.push_back(std::string("a line that is not whole, or the old lines changed: ") +
                            flows[l] + "\n" + read_bytes(flow));
                continue;
            }
            if (lines.size() % 2 != 0) {
                v.push_back(std::string("a file without its TIC in ") + flows[l]);
                continue;
            }
            for (std::size_t i = 0; i < lines.size(); i += 2) {
                const std::string& kept = lines[i];
                const std::string& tic_line = lines[i + 1];
                if (kept.empty() || kept[0] != '/' || tic_line.size() < 2 || tic_line[0] != '^') {
                    v.push_back("not a file followed by its TIC: " + kept + " / " + tic_line);
                    continue;
                }
                const std::string bytes = read_bytes(kept);
                if (!fs::exists(kept) || bytes.empty()) {
                    v.push_back("a flow line names a missing kept copy: " + kept);
                    continue;
                }
                ++served[l][kept];
                const std::string tic_path = tic_line.substr(1);
                if (!fs::exists(tic_path)) {
                    v.push_back("a flow line names a missing TIC: " + tic_path);
                    continue;
                }
                tic_reader::tic t = tic_reader::read(read_bytes(tic_path));
                if (!t.problems.empty()) {
                    v.push_back("a TIC a processor refuses: " + tic_path + ": " + t.problems[0]);
                } else if (t.value("crc") != tic_reader::zlib_crc(bytes) ||
                           t.value("size") != std::to_string(bytes.size()) ||
                           t.value("file") != fs::path(kept).filename().string() ||
                           t.value("to") != link_names[l] ||
                           t.value("pw") != (l == 0 ? "Pass10" : "")) {
                    v.push_back("a TIC that does not describe its file for its link: " + tic_path);
                }
            }
        }
        return v;
    }

    // Every publication whose files a flow line names serves both links with both
    // files, each once (twice allowed after a cut-off run); at least one publication is
    // served, and the last one is the issue in place.
    std::vector<std::string> serve_counts_ok(bool cut_off) const {
        std::map<int, std::map<std::string, int>> served;
        std::vector<std::string> v = outbound_violations(served);
        std::set<std::string> kept_files;
        for (const auto& [l, files] : served) {
            for (const auto& [kept, n] : files) {
                kept_files.insert(kept);
                if (n > (cut_off ? 2 : 1)) {
                    v.push_back(kept + " listed " + std::to_string(n) + " times for " +
                                link_names[l]);
                }
            }
        }
        bool current = false;
        for (const std::string& kept : kept_files) {
            for (int l = 0; l < 2; ++l) {
                if (served[l].count(kept) == 0) {
                    v.push_back(kept + " never reached " + link_names[l]);
                }
            }
            if (fs::path(kept).filename() == "NET123.Z12" &&
                read_bytes(kept) == site.read("out/NET123.Z12")) {
                current = true;
            }
        }
        if (kept_files.empty() || !current) {
            v.push_back("the published issue was not hatched");
        }
        if (!busy_flags().empty()) {
            v.push_back("a busy flag stays: " + busy_flags()[0]);
        }
        // A TIC that no flow line names is never sent, and nothing else would remove it.
        std::set<std::string> named;
        for (const char* flow : flows) {
            std::vector<std::string> lines;
            if (site.exists(flow) &&
                appended_lines(site.read(flow), flow == flows[0] ? old_flow : "", lines)) {
                for (const std::string& line : lines) {
                    if (!line.empty() && line[0] == '^') {
                        named.insert(fs::path(line.substr(1)).filename().string());
                    }
                }
            }
        }
        for (const std::string& n : site.names("tic")) {
            if (n.find(".TIC") != std::string::npos && named.count(n) == 0) {
                v.push_back("a TIC (or its temporary file) that no flow line names stays: " + n);
            }
        }
        if (!queue_empty()) {
            v.push_back("the hatch queue is not empty after the clean runs");
        }
        return v;
    }

    // The faulted run's own contract, then the clean runs that finish its work.
    std::vector<std::string> judge(const test_support::child_end& end) {
        std::map<int, std::map<std::string, int>> served;
        std::vector<std::string> v = outbound_violations(served);
        const bool cut_off = !end.exited || end.code == platform::power_cut_exit_code;
        if (!cut_off) {
            // A flag that could not be removed waits for the next start, and the run says
            // that something waits.
            if (!busy_flags().empty() && end.code != exit_netmail_queued) {
                v.push_back("a run that ended with " + std::to_string(end.code) +
                            " left a busy flag: " + busy_flags()[0]);
            }
            if ((end.code == 16 || end.code == 17) &&
                (served[0].size() < 2 || served[1].size() < 2)) {
                v.push_back("exit " + std::to_string(end.code) + " with a link not served");
            }
        }
        // The next run, after a cut-off one, finishes the publication or starts it again.
        platform::reset_faults();
        const bool published = site.exists("out/NET123.012");
        test_support::child_end next = child(!published);
        for (int i = 0; i < 3 && next.exited && next.code == exit_netmail_queued; ++i) {
            next = child(false);
        }
        if (!next.exited || (next.code != 0 && next.code != 16 && next.code != 17)) {
            v.push_back("the clean runs ended with " + std::to_string(next.code));
        }
        std::vector<std::string> r = serve_counts_ok(cut_off);
        v.insert(v.end(), r.begin(), r.end());
        return v;
    }

    void report(const std::string& what, const std::vector<std::string>& v, long& broken) {
        if (v.empty()) {
            return;
        }
        ++broken;
        std::string all;
        for (const std::string& s : v) {
            all += "\n  " + s;
        }
        ADD_FAILURE() << what << ":" << all << "\nlog:\n" << read_bytes(site.at("brindle.log"));
    }
};

TEST_F(hatch_fault_loop, every_failed_killed_or_cut_call_keeps_the_hatch_whole) {
    const long step = test_support::power_cut_step();
    const int errors[] = {ENOSPC, EIO, EMFILE, EPERM};
    long runs = 0;
    long broken = 0;
    long waited = 0; // faulted runs that left a hatch waiting (exit 94)
    for (int kill = 0; kill <= 1; ++kill) {
        const long total = kill ? clean_mutating : clean_calls;
        for (long n = 1; n <= total; n += step) {
            restore(root(), before);
            platform::reset_faults();
            if (kill) {
                platform::arm_kill(platform::sys_op::count_, n, true);
            } else {
                platform::arm_fault(platform::sys_op::count_, n, errors[n % 4]);
            }
            test_support::child_end end = child(true);
            platform::reset_faults();
            ++runs;
            waited += end.exited && end.code == exit_netmail_queued ? 1 : 0;
            report((kill ? "kill before mutating call " : "failed call ") + std::to_string(n) +
                       " (exit " + std::to_string(end.code) + ")",
                   judge(end), broken);
        }
    }
    test_support::power_cut_walk walk;
#if defined(__SANITIZE_THREAD__)
    // A cut ends the process with _exit while the nodediff's reading thread may have
    // finished unjoined; ThreadSanitizer reports that as a thread leak and changes the
    // exit code, so this build walks only the failed and killed calls.
    std::printf("[ hatch fault loop ] power cuts not walked under ThreadSanitizer\n");
    const bool walked = false;
#else
    const bool walked = true;
    walk = test_support::walk_power_cuts([&] { restore(root(), before); },
                                         [&] { return run_brindle(true); },
                                         [&](const test_support::power_cut_point& at) {
                                             test_support::child_end end;
                                             end.exited = true;
                                             end.code = platform::power_cut_exit_code;
                                             ++runs;
                                             report(at.title(), judge(end), broken);
                                         });
#endif
    std::printf("[ hatch fault loop ] %ld calls (%ld mutating), step %ld, %ld runs, %ld power "
                "cuts, %ld runs left a hatch waiting, %ld violations\n",
                clean_calls, clean_mutating, step, runs, walk.cuts, waited, broken);
    EXPECT_GT(waited, 0) << "the loop reaches the placement";
    if (walked) {
        EXPECT_EQ(walk.last_code, 17) << "the walk ran past the last mutating call";
        EXPECT_GT(walk.cuts, 0);
    }
    EXPECT_EQ(broken, 0);
}

} // namespace
