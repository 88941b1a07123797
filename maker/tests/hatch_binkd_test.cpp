// The hatch with a real mailer: two binkd servers on 127.0.0.1, the coordinator's and
// its link's. brindle hatches the week's archives, the coordinator's binkd polls the
// link and sends what the flow file lists; the link's inbound then holds each archive
// with its TIC (Crc and Size true to it, the link's Pw), and corvel at the link applies
// the hatched nodediff to last week's issue and gets the new issue byte for byte.
#include "maker/tests/tic_reader.h"
#include "tests/support/loopback.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::find_binkd;
using test_support::free_port;
using test_support::read_bytes;

// A binkd started by the test, ended when the owner goes.
class binkd_process {
  public:
    binkd_process() = default;
    binkd_process(const binkd_process&) = delete;
    binkd_process& operator=(const binkd_process&) = delete;
    ~binkd_process() { stop(); }

    bool start(const std::vector<std::string>& argv, const std::string& output) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0); // its own group: the client it forks goes with it
            FILE* out = std::freopen(output.c_str(), "w", stdout);
            if (out == nullptr || ::dup2(::fileno(stdout), 2) < 0) {
                _exit(127);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            _exit(127);
        }
        if (pid_ > 0) {
            ::setpgid(pid_, pid_);
        }
        return pid_ > 0;
    }

    void stop() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

std::string binkd_config(const std::string& dir, const std::string& own, int own_port,
                         const std::string& peer, int peer_port) {
    return "domain fidonet " + dir +
           "/outb 2\n"
           "address " +
           own +
           "@fidonet\n"
           "sysname \"test\"\nsysop \"test\"\nlocation \"test\"\nnodeinfo 115200,TCP,BINKP\n"
           "iport " +
           std::to_string(own_port) +
           "\nbindaddr 127.0.0.1\n"
           "inbound " +
           dir + "/in\ninbound-nonsecure " + dir +
           "/in\n"
           "log " +
           dir +
           "/binkd.log\nloglevel 6\nconlog 0\n"
           "call-delay 1\nrescan-delay 1\npid-file " +
           dir +
           "/binkd.pid\n"
           "node " +
           peer + "@fidonet 127.0.0.1:" + std::to_string(peer_port) + " SessionPw\n";
}

int run(const std::vector<std::string>& argv, const std::string& dir) {
    test_support::program_setup setup;
    setup.dir = dir;
    test_support::program_end end = test_support::run_program(argv, setup);
    return end.exited ? end.code : -1;
}

TEST(hatch_binkd, the_link_receives_each_archive_with_its_tic_and_corvel_applies_the_nodediff) {
    const std::string binkd = find_binkd();
    if (binkd.empty()) {
        GTEST_SKIP() << "binkd is not installed";
    }
    test_support::scratch_dir d("binkd");
    const std::string site = d.at("coord");
    const std::string link = d.at("link");
    for (const std::string& dir :
         {site + "/outb", site + "/in", link + "/outb", link + "/in", link + "/nodelist"}) {
        fs::create_directories(dir);
    }
    d.write("coord/site.ctl",
            "make network 123\nnetaddress 2:123/0\noutfile out/NET123\noutdiff NETDIFF\n"
            "master master\nupdate update\nmailfiles mailfiles\nuploads uploads\n"
            "messages netmail\npack zip\nhatch list NODELIST\nhatch diff NODEDIFF\n"
            "hatchto 2:123/10 TicPass\noutbound outb\n"
            "data\nHost,123,Net_123,Town,Sysop,1-2-1,9600\nfiles\nHUB 10 HUB10\n");
    d.write("coord/master/HUB10.001", "Hub,10,Hub_Ten,Town,Al,1-2-3,9600\r\n");
    const std::string brindle = NLT_BIN_DIR "/brindle";
    ASSERT_EQ(run({brindle, "-D", "05.01.124", "-p", "site.ctl"}, site), 16);
    // The link holds last week's issue; what week 1 hatched is not sent in this test.
    fs::copy_file(site + "/out/NET123.005", link + "/nodelist/NET123.005");
    fs::remove_all(site + "/outb");
    fs::remove_all(site + "/tic");
    fs::create_directories(site + "/outb");
    d.write("coord/master/HUB10.011",
            "Hub,10,Hub_Ten,Town,Al,1-2-3,9600,CM\r\n,11,New,Town,Bo,1-2-4,9600\r\n");
    ASSERT_EQ(run({brindle, "-D", "12.01.124", "-p", "site.ctl"}, site), 17);
    ASSERT_TRUE(fs::exists(site + "/outb/007b000a.flo"));

    const int coord_port = free_port();
    const int link_port = free_port();
    ASSERT_GT(coord_port, 0);
    ASSERT_GT(link_port, 0);
    d.write("coord.cfg", binkd_config(site, "2:123/0", coord_port, "2:123/10", link_port));
    d.write("link.cfg", binkd_config(link, "2:123/10", link_port, "2:123/0", coord_port));
    binkd_process link_binkd;
    binkd_process coord_binkd;
    ASSERT_TRUE(link_binkd.start({binkd, "-s", d.at("link.cfg")}, d.at("link.out")));
    // The coordinator polls only once the link listens, however loaded the machine is.
    ASSERT_TRUE(test_support::wait_until_accepting(link_port, 20))
        << "the link's binkd did not start";
    ASSERT_TRUE(coord_binkd.start({binkd, "-P", "2:123/10", d.at("coord.cfg")}, d.at("coord.out")));

    // Both archives and two TICs in the link's inbound, and the coordinator's binkd done
    // with the flow file and with the TICs it deleted after sending ("^"), which it
    // removes after the flow file: within a bounded time.
    auto tics_in = [](const std::string& dir) {
        int tics = 0;
        for (const auto& e : fs::directory_iterator(dir)) {
            tics += e.path().extension() == ".TIC" ? 1 : 0;
        }
        return tics;
    };
    auto arrived = [&]() {
        return tics_in(link + "/in") == 2 && fs::exists(link + "/in/NET123.Z12") &&
               fs::exists(link + "/in/NETDIFF.Z12") && !fs::exists(site + "/outb/007b000a.flo") &&
               tics_in(site + "/tic") == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!arrived() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    coord_binkd.stop();
    link_binkd.stop();
    ASSERT_TRUE(arrived()) << "coordinator:\n"
                           << read_bytes(site + "/binkd.log") << "\nlink:\n"
                           << read_bytes(link + "/binkd.log");

    int checked = 0;
    for (const auto& e : fs::directory_iterator(link + "/in")) {
        if (e.path().extension() != ".TIC") {
            continue;
        }
        tic_reader::tic t = tic_reader::read(read_bytes(e.path().string()));
        ASSERT_TRUE(t.problems.empty()) << t.problems[0];
        const std::string file = read_bytes(link + "/in/" + t.value("file"));
        EXPECT_EQ(file, read_bytes(site + "/out/" + t.value("file")));
        EXPECT_EQ(t.value("crc"), tic_reader::zlib_crc(file));
        EXPECT_EQ(t.value("size"), std::to_string(file.size()));
        EXPECT_EQ(t.value("to"), "2:123/10");
        EXPECT_EQ(t.value("pw"), "TicPass");
        ++checked;
    }
    EXPECT_EQ(checked, 2);
    // binkd kept the hatched files, which their flow lines do not mark for deletion.
    int kept = 0;
    for (const auto& e : fs::recursive_directory_iterator(site + "/tic")) {
        const std::string name = e.path().filename().string();
        kept += name == "NET123.Z12" || name == "NETDIFF.Z12" ? 1 : 0;
    }
    EXPECT_EQ(kept, 2);

    // The node's weekly work: the hatched nodediff applied to last week's issue.
    ASSERT_EQ(
        run({NLT_BIN_DIR "/corvel", "-n", link + "/nodelist/NET123", link + "/in/NETDIFF"}, link),
        0);
    EXPECT_EQ(read_bytes(link + "/nodelist/NET123.012"), read_bytes(site + "/out/NET123.012"));
}

} // namespace
