// binkd itself reads the include that nodelist-export writes: its dump of the parsed
// configuration lists every node line with those hosts, and a binkd that knows a node
// only from the include polls it on 127.0.0.1 and delivers a file. Skipped where binkd
// is not installed.
#include "tests/support/loopback.h"
#include "tests/support/scratch.h"
#include "tools/nodelist-export/tests/zone_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using test_support::accepts;
using test_support::free_port;
using test_support::run_program;
using test_support::scratch_dir;

// Runs the built exporter and an installed binkd against each other in scratch directories. One
// test compares the node lines in binkd's dump with those of the include, both read into maps from
// address to hosts. The other starts an answering binkd, exports a list that names its port, and
// lets a second binkd poll it with a file waiting in the outbound. Both configurations come from
// config, and daemon_process owns each background binkd, so none outlives its test.
const std::string exporter = std::string(NLT_BIN_DIR) + "/nodelist-export";

// A configuration of a binkd for address in dir (outbound, inbound, log), with more lines.
std::string config(const scratch_dir& dir, const std::string& address, const std::string& more) {
    // The directories are made along with the text, so they exist before a binkd starts or a test
    // puts a file into outb.
    std::filesystem::create_directories(dir.at("outb"));
    std::filesystem::create_directories(dir.at("inb"));
    std::filesystem::create_directories(dir.at("tmp"));
    // The 2 after the outbound path is the default zone, so mail for zone 2 lies in outb itself,
    // without a zone suffix. Both inbounds are the same directory: a file arrives in inb whether
    // or not the session counts as secure.
    return "domain fidonet " + dir.at("outb") + " 2\n" + "address " + address +
           "@fidonet\n"
           "sysname \"Test\"\nsysop \"Test\"\nlocation \"Test\"\nnodeinfo 115200,TCP,BINKP\n"
           "inbound " +
           dir.at("inb") + "\ninbound-nonsecure " + dir.at("inb") + "\ntemp-inbound " +
           dir.at("tmp") + "\nlog " + dir.at("log") + "\nloglevel 6\n" + more;
}

// The node lines of binkd's dump: address -> hosts.
std::map<std::string, std::string> dumped_nodes(const std::string& dump) {
    // Lines that start with a blank belong to the heading above them; any other line, an empty one
    // included, ends the list. "node" followed by blanks alone opens it, while "nodeinfo ..." does
    // not, as its 'i' is found at position 4. Fields after the hosts are dropped.
    std::map<std::string, std::string> nodes;
    std::istringstream in(dump);
    std::string line;
    bool in_nodes = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != ' ') {
            // A heading: "node" and blanks opens the list of node lines.
            in_nodes =
                line.rfind("node", 0) == 0 && line.find_first_not_of(' ', 4) == std::string::npos;
            continue;
        }
        if (in_nodes) {
            std::istringstream fields(line);
            std::string address, hosts;
            fields >> address >> hosts;
            nodes[address] = hosts;
        }
    }
    return nodes;
}

std::map<std::string, std::string> include_nodes(const std::string& include) {
    // Reads four words at a time without regard to line ends, which works because a host list is
    // joined with ';' and holds no blank.
    std::map<std::string, std::string> nodes;
    std::istringstream in(include);
    std::string word, address, hosts, password;
    while (in >> word >> address >> hosts >> password) {
        EXPECT_EQ(word, "node");
        EXPECT_EQ(password, "-");
        nodes[address] = hosts;
    }
    return nodes;
}

TEST(binkd_live, binkd_reads_every_node_line_of_the_include) {
    const std::string binkd = test_support::find_binkd();
    if (binkd.empty()) {
        GTEST_SKIP() << "binkd is not installed";
    }
    scratch_dir dir("export_binkd");
    dir.write("ZONE2.001", export_fixture::zone_list);
    test_support::program_end made =
        run_program({exporter, "--binkd", dir.at("nodes.inc"), dir.at("ZONE2")});
    ASSERT_TRUE(made.exited && made.code == 0) << made.code << made.err;
    const std::string include = dir.read("nodes.inc");
    ASSERT_EQ(include, export_fixture::zone_include);
    // This binkd's own address, 2:5020/999, has no entry in the list, so no node line of the
    // include describes the binkd that reads it.
    dir.write("binkd.cfg", config(dir, "2:5020/999", "include " + dir.at("nodes.inc") + "\n"));
    test_support::program_end dump = run_program({binkd, "-d", dir.at("binkd.cfg")});
    ASSERT_TRUE(dump.exited && dump.code == 0) << dump.code << dump.out << dump.err;
    EXPECT_EQ(dumped_nodes(dump.out), include_nodes(include)) << dump.out;
}

// A binkd run in the background, killed at the end of the test.
struct daemon_process {
    // Above 0 while a child is running or not yet reaped, otherwise -1. Whoever reaps the child
    // resets it, so that no signal goes to a process that has since been given the same number.
    pid_t pid = -1;
    ~daemon_process() { stop(); }
    void start(const std::vector<std::string>& argv) {
        // Pending output is flushed before the fork, so the child does not start with a copy of
        // it.
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // execv wants writable, null-terminated pointers. They point into this copy, which
            // therefore has to stay unchanged until the call. The first argument must be a path,
            // as execv does not search PATH.
            std::vector<std::string> copy = argv;
            std::vector<char*> args;
            for (std::string& a : copy) {
                args.push_back(a.data());
            }
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only when execv fails. _exit skips the exit handlers and stream buffers that
            // the child inherited from the test program.
            _exit(127);
        }
    }
    // Waits up to seconds for it to end by itself; true when it did.
    bool wait_end(int seconds, int& status) {
        // Twenty tries of 50 ms make a second, so 30 seconds are 600 tries. status is meaningful
        // only when the result is true.
        for (int i = 0; i < seconds * 20; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void stop() {
        // The guard matters: kill with -1 would signal every process the user may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 40 && waitpid(pid, &status, WNOHANG) != pid; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            // The loop gave the child 40 * 50 ms = 2 s to end after SIGTERM. A result of 0 means
            // it is still running; if the loop has already reaped it, waitpid returns -1 and
            // nothing is killed.
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            pid = -1;
        }
    }
};

TEST(binkd_live, a_node_known_only_from_the_include_is_polled_and_gets_a_file) {
    const std::string binkd = test_support::find_binkd();
    if (binkd.empty()) {
        GTEST_SKIP() << "binkd is not installed";
    }
    const int port = free_port();
    ASSERT_GT(port, 0);
    scratch_dir caller("export_caller"), callee("export_callee");
    // The callee, 2:5020/2, answers on 127.0.0.1 only.
    callee.write("binkd.cfg", config(callee, "2:5020/2",
                                     "iport " + std::to_string(port) + "\nbindaddr 127.0.0.1\n"));
    // Declared after the scratch directories and so destroyed before them: binkd is stopped while
    // its directory still exists, even when an ASSERT leaves the test early.
    daemon_process server;
    server.start({binkd, "-s", callee.at("binkd.cfg")});
    bool up = false;
    // Waits at most 100 * 50 ms = 5 s for the port to answer. Polling before that would fail for a
    // reason that has nothing to do with the include.
    for (int i = 0; i < 100 && !(up = accepts(port)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(up) << "the answering binkd did not start";

    // The list names the callee with its host and port; the caller's configuration holds
    // no node line but the include.
    caller.write("NODELIST.004",
                 ";A Net 5020 test list for Monday, January 4, 2027 -- Day number 004 : 0\r\n"
                 "Zone,2,Europe,Europe,ZC,-Unpublished-,300,CM,IBN:zc.example.org\r\n"
                 "Host,5020,Moscow,Moscow,NC,-Unpublished-,300,CM,IBN:nc.example.org\r\n"
                 ",1,Caller,Moscow,Sysop_A,-Unpublished-,300,CM,IBN:caller.example.org\r\n"
                 ",2,Callee,Moscow,Sysop_B,-Unpublished-,300,CM,IBN:127.0.0.1:" +
                     std::to_string(port) + "\r\n");
    test_support::program_end made =
        run_program({exporter, "--binkd", caller.at("nodes.inc"), caller.at("NODELIST")});
    ASSERT_TRUE(made.exited && made.code == 0) << made.err;
    // Checked before the poll, so that a wrong export is not mistaken for a failed session.
    ASSERT_NE(caller.read("nodes.inc")
                  .find("node 2:5020/2@fidonet 127.0.0.1:" + std::to_string(port) + " -\n"),
              std::string::npos);
    caller.write("binkd.cfg",
                 config(caller, "2:5020/1", "include " + caller.at("nodes.inc") + "\n"));
    caller.write("payload.txt", "a file for 2:5020/2\n");
    // The name is the net and node in hexadecimal: 5020 is 139c and 2 is 0002. Each line of a .flo
    // file names a file to send to that node.
    caller.write("outb/139c0002.flo", caller.at("payload.txt") + "\n");

    daemon_process poll;
    poll.start({binkd, "-p", "-P", "2:5020/2", caller.at("binkd.cfg")});
    int status = 0;
    // An ASSERT, since status holds no exit status unless the poll has ended.
    ASSERT_TRUE(poll.wait_end(30, status)) << "the poll did not end within 30 s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(callee.read("inb/payload.txt"), "a file for 2:5020/2\n")
        << test_support::read_bytes(caller.at("log"));
}

} // namespace
