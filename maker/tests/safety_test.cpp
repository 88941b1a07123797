// What the intake and the processing run must never do with a coordinator's files: lose
// an arrival after a kill, take a file still being written, let an empty or CR-only file
// wipe a segment, follow a symbolic link, or publish an issue without a segment that
// could not be read.
#include "maker/compose.h"
#include "maker/frame.h"
#include "maker/intake.h"
#include "maker/seams.h"
#include "platform/sys_calls.h"
#include "site_fixture.h"
#include "tests/support/power_cut.h"
#include "tests/support/scratch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>

using namespace maker; // the tests speak in the maker's names

namespace {

using namespace site_fixture;

class safety : public site_test {
  protected:
    void SetUp() override {
        site_test::SetUp();
        settings.segments.push_back(entry(3, 123, "NET123", {2, 123, 0, 0}));
        settings.receipt_notify.enabled = 1;
    }
    const std::string good = "Host,123,Net,Town,Sy,1-2-3,9600\n,1,Node,Town,Bo,1-2-4,9600\n";
};

// A run killed between writing the checked copy and filing it: the next run still files
// the arrival (the checked copy does not pass for a version already dealt with), and
// no final name ever held a copy of it meanwhile.
TEST_F(safety, arrival_survives_a_kill_before_it_is_filed) {
    put("mailfiles/NET123.012", good, at(2024, 1, 11));
    // The checked copy waits under its temporary name; the first rename files it into
    // update: the run dies just before that one.
    test_support::child_end end = test_support::run_in_child([&]() {
        platform::arm_kill(platform::sys_op::rename, 1);
        take_updates();
        return 0;
    });
    ASSERT_EQ(end.signal, SIGKILL);
    EXPECT_TRUE(exists(root + "mailfiles/NET123.012")) << "the arrival is still there";
    EXPECT_FALSE(exists(root + "badfiles/NET123.012")) << "the checked copy is not named yet";
    EXPECT_FALSE(exists(root + "update/NET123.012"));
    take_updates();
    EXPECT_EQ(read_bytes(root + "update/NET123.012"), crlf(good));
    EXPECT_EQ(platform::file_mtime(root + "update/NET123.012"), at(2024, 1, 11));
    EXPECT_FALSE(exists(root + "mailfiles/NET123.012"));
    EXPECT_FALSE(exists(root + "badfiles/NET123.012"));
}

// A segment that arrives in update itself is filed over its own name: a power cut
// anywhere in the intake, with the names not yet synced kept or undone, leaves under
// that name the arrived file or its whole checked copy, never an empty or partial one,
// and the next run files it with its time and sends the receipt.
TEST_F(safety, arrival_in_update_survives_a_power_cut_anywhere) {
    settings.mailfiles = root + "update/";
    const std::time_t sent = at(2024, 1, 11);
    const std::string arrived = "Host,123,Net,Town,Sy,1-2-3,9600\n,1,Node,Town,Bo,1-2-4,9600";
    auto restore = [&] {
        for (const char* d : {"update", "badfiles", "netmail"}) {
            remove_tree(root + d);
            ASSERT_EQ(::mkdir((root + d).c_str(), 0777), 0);
        }
        put("update/NET123.012", arrived, sent);
        forget_dir_listings();
    };
    restore();
    const std::string arrived_bytes = read_bytes(root + "update/NET123.012");
    const std::string filed = crlf(arrived + "\n");
    test_support::power_cut_walk walk = test_support::walk_power_cuts(
        restore,
        [&] {
            take_updates();
            return 0;
        },
        [&](const test_support::power_cut_point&) {
            const std::string now = read_bytes(root + "update/NET123.012");
            EXPECT_TRUE(now == arrived_bytes || now == filed) << "under its name: " << now;
            EXPECT_FALSE(exists(root + "badfiles/NET123.012"));
            forget_dir_listings();
            take_updates();
            EXPECT_EQ(read_bytes(root + "update/NET123.012"), filed);
            EXPECT_EQ(platform::file_mtime(root + "update/NET123.012"), sent);
            EXPECT_FALSE(netmail().empty()) << "the receipt";
        });
    EXPECT_GT(walk.cuts, 0);
    EXPECT_EQ(walk.last_code, 0);
}

// A file modified within the settle time before the run, or changed while it is read,
// is left for the next run; a time in the future does not count.
TEST_F(safety, file_still_being_written_is_left) {
    run.start_time = at(2024, 1, 12, 12);
    struct {
        std::time_t mtime;
        int settle;
        bool taken;
    } cases[] = {
        {at(2024, 1, 12, 12) - 30, 60, false}, // half a minute old
        {at(2024, 1, 12, 12) - 30, 0, true},   // the wait turned off
        {at(2024, 1, 12, 12) - 61, 60, true},  // settled
        {at(2024, 1, 12, 13), 60, true},       // in the future
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mtime - run.start_time);
        std::filesystem::remove(root + "update/NET123.012");
        settings.settle_seconds = c.settle;
        put("mailfiles/NET123.012", good, c.mtime);
        const std::string leaving = "Leaving " + root +
                                    "mailfiles/NET123.012 for the next run: it may still be "
                                    "being written";
        auto count = [&]() {
            std::vector<std::string> lines = log();
            return std::count(lines.begin(), lines.end(), leaving);
        };
        const auto before = count();
        take_updates();
        EXPECT_EQ(exists(root + "update/NET123.012"), c.taken);
        EXPECT_EQ(exists(root + "mailfiles/NET123.012"), !c.taken);
        EXPECT_EQ(count() - before, c.taken ? 0 : 1);
        std::filesystem::remove(root + "mailfiles/NET123.012");
    }
}

// Update files that would lose data are refused with a notice; a lone CR ends a line.
TEST_F(safety, empty_file_is_refused_and_cr_only_file_keeps_every_entry) {
    put("mailfiles/NET123.012", "; only a comment\n", at(2024, 1, 11));
    take_updates();
    EXPECT_FALSE(exists(root + "update/NET123.012"));
    EXPECT_EQ(run.exit_code, exit_entry_errors);
    ASSERT_EQ(netmail().size(), 1u);
    EXPECT_NE(netmail()[0].body.find(";E No entry lines"), std::string::npos);

    run.exit_code = 0;
    std::string cr_only = "Host,123,Net,Town,Sy,1-2-3,9600\r,1,Node,Town,Bo,1-2-4,9600\r";
    write_bytes(root + "uploads/NET123.013", cr_only);
    platform::set_file_times(root + "uploads/NET123.013", at(2024, 1, 12));
    take_updates();
    EXPECT_EQ(read_bytes(root + "update/NET123.013"), crlf(good));
    EXPECT_EQ(run.exit_code, 0);
}

// An arrival that is a symbolic link is not taken in, and the link stays untouched.
TEST_F(safety, symbolic_link_arrival_is_not_taken) {
    std::string outside = put("out/secret", good, at(2024, 1, 11));
    ASSERT_EQ(::symlink(outside.c_str(), (root + "mailfiles/NET123.012").c_str()), 0);
    take_updates();
    EXPECT_FALSE(exists(root + "update/NET123.012"));
    EXPECT_FALSE(exists(root + "badfiles/NET123.012"));
    EXPECT_TRUE(
        has_line(log(), "Not taking " + root + "mailfiles/NET123.012: it is a symbolic link"));
    EXPECT_TRUE(netmail().empty());
}

// A segment in master that cannot be read: nothing is published, the file is not moved
// to badfiles, and the previous issue stays.
TEST_F(safety, unreadable_segment_publishes_nothing) {
    settings.outdiff = "NETDIFF";
    settings.batchfile = root + "out/run.sh";
    settings.calledbatchfile = "true";
    settings.submit_address = {2, 1, 0, 0};
    put("master/NET123.005", good, at(2024, 1, 4));
    put("out/NET123.005", "previous\n", at(2024, 1, 5));
    // The first read of the composition is the header check of the master file.
    platform::reset_faults();
    platform::arm_fault(platform::sys_op::read, 1, EIO);
    make_nodelist();
    const bool fired = platform::fault_injection.fired;
    platform::reset_faults();
    ASSERT_TRUE(fired);
    EXPECT_TRUE(has_line(log(), "Could not read " + root + "master/NET123.005: Input/output error"))
        << joined(log());
    EXPECT_EQ(run.exit_code, exit_not_published);
    EXPECT_FALSE(exists(root + "out/NET123.012"));
    EXPECT_FALSE(exists(root + "out/NETDIFF.012"));
    EXPECT_FALSE(exists(root + "out/run.sh"));
    EXPECT_TRUE(exists(root + "master/NET123.005")) << "not moved to badfiles";
    EXPECT_EQ(read_bytes(root + "out/NET123.005"), crlf("previous\n"));
    EXPECT_TRUE(netmail().empty()) << "no submit";
}

// The batch line quotes for sh what is not a plain name.
TEST_F(safety, batch_line_quotes_what_is_not_a_plain_name) {
    settings.data_lines.items = {"Host,123,A,B,C,D,9600"};
    settings.batchfile = root + "out/run.sh";
    settings.calledbatchfile = "nlpost";
    std::filesystem::create_directories(root + "out/a;b");
    settings.outpath = root + "out/a;b/";
    make_nodelist();
    EXPECT_EQ(read_bytes(root + "out/run.sh"),
              "nlpost '" + root + "out/a;b/NET123' no-diff 0 1 2 0 0 5\n");
    settings.outpath = root + "out/";
    make_nodelist();
    EXPECT_EQ(read_bytes(root + "out/run.sh"),
              "nlpost " + root + "out/NET123 no-diff 0 1 2 0 0 5\n");
}

} // namespace

namespace {

// Runs brindle on a control file in a scratch site, in a child.
test_support::child_end brindle_in(const test_support::scratch_dir& site,
                                   std::vector<std::string> args) {
    return test_support::run_in_child([&]() {
        if (::chdir(site.path().c_str()) != 0 ||
            std::freopen("/dev/null", "w", stdout) == nullptr) {
            return 120;
        }
        test_seams::lock_wait_seconds = 1;
        args.insert(args.begin(), "brindle");
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        return brindle_main(static_cast<int>(args.size()), argv.data());
    });
}

// A second run while another holds the site ends with 95 and says so.
TEST(site_lock, second_run_waits_then_ends_with_95) {
    test_support::scratch_dir site("lock");
    site.write("site.ctl", "make network 123\noutfile NET123\nlogfile brindle.log\n");
    int fd = ::open(site.at("site.ctl.lock").c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    test_support::child_end end = brindle_in(site, {"-t", "site.ctl"});
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, exit_site_busy);
    EXPECT_NE(site.read("brindle.log").find("Another run of brindle holds"), std::string::npos);
    ::close(fd);
    end = brindle_in(site, {"-t", "site.ctl"});
    EXPECT_EQ(end.code, exit_ok) << "the lock is free again";
}

// badfiles in an arrival directory (or in update or master) would delete arrivals
// unfiled: refused at start. A control file that names no directories keeps working.
TEST(site_directories, unsafe_settings_are_refused_and_the_single_directory_setup_works) {
    for (const char* other : {"mailfiles", "uploads", "update", "master"}) {
        SCOPED_TRACE(other);
        test_support::scratch_dir site("dirs");
        site.write("site.ctl", std::string("make network 123\noutfile NET123\nlogfile b.log\n"
                                           "badfiles in\n") +
                                   other + " in\nfiles\nNET 123 NET123\n");
        site.write("in/NET123.011", "Host,123,N,T,S,1-2-3,9600\r\n");
        test_support::child_end end = brindle_in(site, {"-t", "site.ctl"});
        EXPECT_EQ(end.code, exit_usage);
        EXPECT_NE(site.read("b.log").find(std::string("badfiles and ") + other +
                                          " are the same directory"),
                  std::string::npos);
        EXPECT_EQ(site.read("in/NET123.011"), "Host,123,N,T,S,1-2-3,9600\r\n");
    }

    test_support::scratch_dir site("single");
    site.write("site.ctl", "make region 12\nnetaddress 2:12/0\noutfile REG12\nsettle 0\n"
                           "files\nNET 123 NET123\n");
    site.write("NET123.011", "Host,123,N,T,S,1-2-3,9600\r\n");
    test_support::child_end end = brindle_in(site, {"-D", "12.01.124", "-p", "site.ctl"});
    EXPECT_EQ(end.code, exit_issue);
    EXPECT_NE(site.read("REG12.012").find("\r\nHost,123,N,T,S,1-2-3,9600\r\n"), std::string::npos);
    EXPECT_TRUE(site.exists("NET123.011")) << "filed where it arrived";
}

} // namespace
