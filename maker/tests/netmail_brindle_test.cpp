// The netmail of whole brindle runs: with the clock held at 2025-03-05 14:02:33 by
// faketime, the receipt for an accepted update file and the submit file attach of the
// new segment (crash and hold both configured), read back from the *.msg area; and the
// same messages queued by a run whose area cannot be used.
#include "msgbase/tests/reader.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace {

bool on_path(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string hex8(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

TEST(netmail_brindle, receipt_and_submit_of_a_run) {
    const std::string brindle = std::string(NLT_BIN_DIR) + "/brindle";
    if (::access(brindle.c_str(), X_OK) != 0)
        GTEST_SKIP() << "brindle is not built";
    if (!on_path("faketime"))
        GTEST_SKIP() << "faketime is not installed";

    test_support::scratch_dir dir;
    for (const char* sub : {"master", "update", "mailfiles", "uploads", "badfiles", "out"})
        ASSERT_EQ(::mkdir((dir / sub).c_str(), 0755), 0);
    {
        std::ofstream ctl(dir / "brindle.ctl");
        ctl << "make network 240\n"
               "netaddress 2:240/0\n"
               "outpath out\n"
               "outfile NET240\n"
               "master master\n"
               "update update\n"
               "mailfiles mailfiles\n"
               "uploads uploads\n"
               "badfiles badfiles\n"
               "messages netmail\n"
               "logfile brindle.log\n"
               "loglevel 5\n"
               "settle 0\n" // the update file is written just before the run
               "notify receipt\n"
               "submit 2:24/0 crash hold\n"
               "data\n"
               "Host,240,Net_240,Town,Sysop,49-30-1,9600,CM\n"
               "files\n"
               "HUB 100 HUB100 2:240/100\n";
        std::ofstream upd(dir / "mailfiles/HUB100.001", std::ios::binary);
        upd << "Hub,100,Hub_100,Town,Sysop,49-30-2,9600,CM\r\n";
    }
    // A held clock (-f without "@"), in UTC; ASan builds need the preloaded library
    // accepted in front of their runtime.
    std::string command = "cd '" + dir.path() +
                          "' && TZ=UTC ASAN_OPTIONS=verify_asan_link_order=0:${ASAN_OPTIONS} "
                          "faketime -f '2025-03-05 14:02:33' '" +
                          brindle + "' -p brindle.ctl >run.out 2>&1";
    int rc = std::system(command.c_str());
    auto text_of = [&](const std::string& name) {
        auto b = msgread::slurp(dir / name);
        return std::string(b.begin(), b.end());
    };
    const std::string context =
        "rc " + std::to_string(rc) + "\n" + text_of("run.out") + text_of("brindle.log");

    std::tm t{};
    t.tm_year = 2025 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 2;
    t.tm_sec = 33;
    const auto serial = static_cast<std::uint32_t>(::timegm(&t));

    auto receipt = msgread::read_msg(dir / "netmail/2.msg");
    auto submit = msgread::read_msg(dir / "netmail/3.msg");
    ASSERT_TRUE(receipt.ok && submit.ok) << context;
    EXPECT_FALSE(msgread::read_msg(dir / "netmail/4.msg").ok);

    EXPECT_EQ(receipt.subject, "Notification of submit");
    EXPECT_EQ(receipt.attr, 0x0181u);
    EXPECT_EQ(receipt.dest_net, 240u);
    EXPECT_EQ(receipt.dest_node, 100u);
    EXPECT_EQ(receipt.kludges,
              (std::vector<std::string>{"INTL 2:240/100 2:240/0", "MSGID: 2:240/0 " + hex8(serial),
                                        "PID: Brindle 1.11+"}));
    EXPECT_EQ(receipt.body, "Your submitted nodelist segment HUB100.001 has been received and "
                            "processed without errors.\r\r\r--- Brindle 1.11+\r");

    EXPECT_EQ(submit.attr, 0x0193u); // file attach; crash wins over hold
    EXPECT_EQ(submit.subject.rfind(dir / "out/NET240.", 0), 0u) << submit.subject;
    EXPECT_EQ(submit.dest_net, 24u);
    EXPECT_EQ(submit.dest_node, 0u);
    EXPECT_EQ(submit.kludges,
              (std::vector<std::string>{"INTL 2:24/0 2:240/0", "MSGID: 2:240/0 " + hex8(serial + 1),
                                        "PID: Brindle 1.11+"}));
    EXPECT_EQ(submit.body, "");

    for (const auto* m : {&receipt, &submit}) {
        EXPECT_EQ(m->from, "Brindle 1.11");
        EXPECT_EQ(m->to, "Coordinator");
        EXPECT_EQ(m->orig_net, 240u);
        EXPECT_EQ(m->orig_node, 0u);
        EXPECT_EQ(m->date_text, "05 Mar 25  14:02:33");
        EXPECT_EQ(m->written.date, 0x5A65u);
        EXPECT_EQ(m->written.time, 0x7050u);
        EXPECT_EQ(m->written.seconds2(), 16u); // 33 seconds halved
        EXPECT_EQ(m->arrived.date, 0x5A65u);
        EXPECT_EQ(m->arrived.time, 0x7050u);
    }
}

// A run whose netmail area cannot be used leaves its messages in the queue (and, since
// its submit is among them, ends as a failed publication); the next run, once the area
// is back, stores them first and ends as usual.
TEST(netmail_brindle, unstored_netmail_is_queued_for_the_next_run) {
    const std::string brindle = std::string(NLT_BIN_DIR) + "/brindle";
    if (::access(brindle.c_str(), X_OK) != 0)
        GTEST_SKIP() << "brindle is not built";

    test_support::scratch_dir dir;
    for (const char* sub : {"master", "update", "mailfiles", "uploads", "badfiles", "out"})
        ASSERT_EQ(::mkdir((dir / sub).c_str(), 0755), 0);
    {
        std::ofstream ctl(dir / "brindle.ctl");
        ctl << "make network 240\n"
               "netaddress 2:240/0\n"
               "outfile out/NET240\n"
               "master master\nupdate update\nmailfiles mailfiles\nuploads uploads\n"
               "badfiles badfiles\n"
               "messages blocked/netmail\n"
               "logfile brindle.log\n"
               "settle 0\n"
               "notify receipt\n"
               "submit 2:24/0\n"
               "data\n"
               "Host,240,Net_240,Town,Sysop,49-30-1,9600,CM\n"
               "files\n"
               "HUB 100 HUB100 2:240/100\n";
        std::ofstream upd(dir / "mailfiles/HUB100.001", std::ios::binary);
        upd << "Hub,100,Hub_100,Town,Sysop,49-30-2,9600,CM\r\n";
        std::ofstream blocker(dir / "blocked");
        blocker << "a file where the area's parent directory should be";
    }
    auto run_brindle = [&](const char* mode) {
        std::string command =
            "cd '" + dir.path() + "' && '" + brindle + "' " + mode + " brindle.ctl >>run.out 2>&1";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    auto text_of = [&](const std::string& name) {
        auto b = msgread::slurp(dir / name);
        return std::string(b.begin(), b.end());
    };
    auto queue = [&] {
        std::vector<std::string> names;
        for (const std::string& name : test_support::dir_names(dir / "netqueue"))
            if (name[0] != '.')
                names.push_back(name);
        return names;
    };

    // The issue is published, but its submit only waits in the queue: the run has not
    // handed the issue on, which is a failed publication (96) rather than 94.
    EXPECT_EQ(run_brindle("-p"), 96) << text_of("run.out") << text_of("brindle.log");
    EXPECT_EQ(queue(), (std::vector<std::string>{"0000000001.nmq", "0000000002.nmq"}));
    EXPECT_NE(text_of("brindle.log").find("Netmail queued as "), std::string::npos);

    ASSERT_EQ(::unlink((dir / "blocked").c_str()), 0);
    EXPECT_EQ(run_brindle("-t"), 0) << text_of("run.out") << text_of("brindle.log");
    EXPECT_TRUE(queue().empty());
    auto receipt = msgread::read_msg(dir / "blocked/netmail/2.msg");
    auto submit = msgread::read_msg(dir / "blocked/netmail/3.msg");
    EXPECT_EQ(receipt.subject, "Notification of submit");
    EXPECT_EQ(submit.subject.rfind(dir / "out/NET240.", 0), 0u) << submit.subject;
    EXPECT_EQ(submit.attr, 0x0191u);
    EXPECT_FALSE(msgread::read_msg(dir / "blocked/netmail/4.msg").ok);
}

} // namespace
