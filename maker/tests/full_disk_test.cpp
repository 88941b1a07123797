// brindle on a really full file system: a small tmpfs with the site on it, filled up
// before the processing run. The run must publish nothing (exit 96), keep last week's
// issue and every segment, leave no temporary file, and once space is back a rerun
// must publish the whole issue with its nodediff.
#include "maker/frame.h"
#include "maker/maker.h"
#include "platform/replacing_file.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace maker; // the tests speak in the maker's names

namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;

// A tmpfs of the given size, mounted on a scratch directory for the test's lifetime.
class small_fs {
  public:
    explicit small_fs(const std::string& size) {
        if (::geteuid() != 0) {
            return;
        }
        std::string opts = "size=" + size;
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~small_fs() {
        if (mounted_) {
            ::umount2(dir_.path().c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    std::string at(const std::string& name) const { return dir_.at(name); }

  private:
    test_support::scratch_dir dir_{"fulldisk"};
    bool mounted_ = false;
};

// Writes filler until the file system is full, then gives back `leave` bytes.
void fill_up(const std::string& path, off_t leave) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    struct stat st {};
    ::fstat(fd, &st);
    ASSERT_EQ(::ftruncate(fd, st.st_size > leave ? st.st_size - leave : 0), 0);
    ::close(fd);
}

// A hub segment of n node lines, large enough that the issue cannot fit into what is
// left.
std::string hub_segment(int hub, int n, const char* flags) {
    char line[160];
    std::snprintf(line, sizeof line, "Hub,%d,Hub_%d,Town,Sysop,1-2-3,9600\r\n", hub, hub);
    std::string s = line;
    for (int i = 1; i <= n; ++i) {
        std::snprintf(line, sizeof line,
                      ",%d,Node_%d,Some_Town,Some_Sysop,1-222-333-%d,9600,%s\r\n", hub + i, i,
                      1000 + i, flags);
        s += line;
    }
    return s;
}

void set_day(const std::string& path, int day) {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    std::time_t when = std::mktime(&t);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

int run_brindle(const std::string& root, const char* date, const char* mode = "-p") {
    test_support::child_end end = test_support::run_in_child([&]() {
        if (::chdir(root.c_str()) != 0) {
            return 120;
        }
        if (std::freopen("/dev/null", "w", stdout) == nullptr) {
            return 121;
        }
        const char* args[] = {"brindle", "-D", date, mode, "site.ctl", nullptr};
        return brindle_main(5, const_cast<char**>(args));
    });
    return end.exited ? end.code : 1000 + end.signal;
}

TEST(full_disk, processing_run_publishes_nothing_and_a_rerun_publishes_the_whole_issue) {
    small_fs fs_(std::string("2m"));
    if (!fs_.mounted()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root and mount rights)";
    }
    const std::string root = fs_.at("site");
    fs::create_directories(root + "/master");
    test_support::write_bytes(root + "/site.ctl",
                              "make network 123\nnetaddress 2:123/0\noutpath out\n"
                              "outfile NET123\noutdiff NETDIFF\nmaster master\nupdate update\n"
                              "mailfiles mailfiles\nbadfiles badfiles\nlogfile brindle.log\n"
                              "loglevel 0\nsettle 0\nbatchfile out/run.sh\ncalledbatchfile true\n"
                              "messages netmail\ndata\nHost,123,Net_123,Town,Sysop,1-2-1,9600\n"
                              "files\nHUB 100 HUB100 2:123/100\nHUB 200 HUB200 2:123/200\n");
    test_support::write_bytes(root + "/master/HUB100.001", hub_segment(100, 1500, "CM"));
    test_support::write_bytes(root + "/master/HUB200.001", hub_segment(200, 1500, "CM"));
    set_day(root + "/master/HUB100.001", 1);
    set_day(root + "/master/HUB200.001", 1);
    ASSERT_EQ(run_brindle(root, "05.01.124"), exit_issue);
    const std::string last_week = read_bytes(root + "/out/NET123.005");
    ASSERT_GT(last_week.size(), 100000u);

    // This week hub 100 changes every line, so the new issue and its nodediff are as
    // large as last week's issue; only a little more than half of that is left.
    fs::create_directories(root + "/mailfiles");
    test_support::write_bytes(root + "/mailfiles/HUB100.011", hub_segment(100, 1500, "XA"));
    set_day(root + "/mailfiles/HUB100.011", 11);
    ASSERT_EQ(run_brindle(root, "11.01.124", "-t"), exit_submit_needed);
    ASSERT_TRUE(fs::exists(root + "/update/HUB100.011"));
    const std::string update = read_bytes(root + "/update/HUB100.011");

    fill_up(fs_.at("filler"), static_cast<off_t>(last_week.size() / 2 + 4096));
    EXPECT_EQ(run_brindle(root, "12.01.124"), exit_not_published);
    EXPECT_TRUE(read_bytes(root + "/brindle.log").find("No space left on device") !=
                std::string::npos);
    EXPECT_EQ(read_bytes(root + "/out/NET123.005"), last_week);
    EXPECT_FALSE(fs::exists(root + "/out/NET123.012"));
    EXPECT_FALSE(fs::exists(root + "/out/NETDIFF.012"));
    // The accepted segment is still filed, in update or already moved on to master.
    EXPECT_TRUE(read_bytes(root + "/update/HUB100.011") == update ||
                read_bytes(root + "/master/HUB100.011") == update);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        EXPECT_FALSE(platform::is_replacing_temp_name(e.path().filename().string())) << e.path();
    }

    fs::remove(fs_.at("filler"));
    EXPECT_EQ(run_brindle(root, "12.01.124"), exit_issue_and_diff);
    const std::string issue = read_bytes(root + "/out/NET123.012");
    EXPECT_TRUE(issue.find(",101,Node_1,Some_Town,Some_Sysop,1-222-333-1001,9600,XA\r\n") !=
                std::string::npos)
        << issue.substr(0, 400);
    EXPECT_GT(read_bytes(root + "/out/NETDIFF.012").size(), 0u);
}

} // namespace
