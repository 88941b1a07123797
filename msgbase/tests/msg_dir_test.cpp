// The *.msg directory: numbering, linking into place, kludge lines for zones and
// points, text fields, and what a failed write leaves behind.
#include "msgbase/msgbase.h"
#include "msgbase/tests/reader.h"
#include "platform/sys_calls.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

void touch(const std::string& path, const std::string& content = "") {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
    ::close(fd);
}

std::set<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names = test_support::dir_names(dir);
    return std::set<std::string>(names.begin(), names.end());
}

msgbase::message_header header_for(msgbase::address orig, msgbase::address dest) {
    msgbase::message_header h;
    h.attr = 0x0181;
    std::strcpy(h.from, "Tester 2.0");
    std::strcpy(h.to, "Coordinator");
    std::strcpy(h.subject, "Test");
    h.orig = orig;
    h.dest = dest;
    std::strcpy(h.ftsc_date, "01 Jan 26  00:00:00");
    return h;
}

class msg_dir : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(msgbase::open_api({1, 2}), 0); }
    void TearDown() override {
        platform::reset_faults();
        msgbase::close_api();
    }

    // Writes one message; its number, or 0 when any step failed.
    std::uint32_t write_one(const std::string& area_name, const msgbase::message_header& h,
                            const std::string& body, const std::string& ctrl) {
        auto area = msgbase::open_area(area_name, msgbase::open_create, msgbase::area_msg_dir);
        if (!area)
            return 0;
        auto msg = msgbase::create_message(*area, msgbase::create_new, 0);
        if (!msg)
            return 0;
        int rc = msgbase::write_message(*msg, false, h, body.data(), body.size(), body.size(),
                                        ctrl.c_str(), ctrl.size() + 1);
        std::uint32_t n = msgbase::message_number(*msg);
        msgbase::close_message(std::move(msg));
        msgbase::close_area(std::move(area));
        return rc == 0 ? n : 0;
    }

    test_support::scratch_dir dir;
    const msgbase::address own{2, 240, 5, 0};
    const msgbase::address coordinator{2, 240, 1, 0};
};

TEST_F(msg_dir, next_free_number) {
    const struct {
        std::vector<std::string> files;
        std::uint32_t next;
    } cases[] = {
        {{}, 2}, // 1.msg is the tossers' high-water mark
        {{"1.msg"}, 2},
        {{"1.msg", "2.msg", "3.msg"}, 4},
        {{"3.msg", "7.MSG", "12.txt", "0.msg", "abc.msg", "5.msg.bak", "x9.msg"}, 8},
        {{"40.Msg", "2.msg"}, 41},                  // extension in any case counts
        {{"0.msg", "lastread", ".msg-1-0.tmp"}, 2}, // 0 and other names are ignored
        {{"007.msg"}, 8},                           // leading zeros: the value counts
        {{"1.msg", "99.msg"}, 100},                 // gaps are not reused
        {{"500.msg"}, 501},                         // an empty file counts as well
    };
    int round = 0;
    for (const auto& c : cases) {
        std::string area = dir / ("area" + std::to_string(round++));
        ASSERT_EQ(::mkdir(area.c_str(), 0755), 0);
        for (const auto& f : c.files)
            touch(area + "/" + f, f == "500.msg" ? "" : "x");
        EXPECT_EQ(write_one(area, header_for(own, coordinator), "Hi\r", ""), c.next)
            << "case " << round;
        EXPECT_TRUE(msgread::read_msg(area + "/" + std::to_string(c.next) + ".msg").ok);
    }
}

TEST_F(msg_dir, a_message_written_meanwhile_is_not_overwritten) {
    auto area = msgbase::open_area(dir / "net/", msgbase::open_create, msgbase::area_msg_dir);
    ASSERT_TRUE(area);
    auto first = msgbase::create_message(*area, msgbase::create_new, 0);
    auto unused = msgbase::create_message(*area, msgbase::create_new, 0);
    ASSERT_TRUE(first && unused);
    EXPECT_EQ(msgbase::message_number(*first), 0u); // numbered when written
    // A tosser writes 2.msg between our scan and our link: it is left alone.
    touch(dir / "net/2.msg", "tosser's message");
    auto h = header_for(own, coordinator);
    ASSERT_EQ(msgbase::write_message(*first, false, h, "b\r", 2, 2, "", 1), 0);
    EXPECT_EQ(msgbase::message_number(*first), 3u);
    // A message closed unwritten leaves nothing behind.
    msgbase::close_message(std::move(first));
    msgbase::close_message(std::move(unused));
    EXPECT_EQ(list_dir(dir / "net"), (std::set<std::string>{"2.msg", "3.msg"}));
    EXPECT_EQ(msgread::slurp(dir / "net/2.msg").size(), 16u);
    EXPECT_EQ(msgread::read_msg(dir / "net/3.msg").body, "b\r");
    msgbase::close_area(std::move(area));
}

// One area writes many messages without listing its directory each time; a message
// that someone else adds or removes in between is still seen.
TEST_F(msg_dir, the_kept_highest_number_follows_other_writers) {
    auto area = msgbase::open_area(dir / "net/", msgbase::open_create, msgbase::area_msg_dir);
    ASSERT_TRUE(area);
    auto h = header_for(own, coordinator);
    auto write = [&]() -> std::uint32_t {
        auto msg = msgbase::create_message(*area, msgbase::create_new, 0);
        if (!msg || msgbase::write_message(*msg, false, h, "b\r", 2, 2, "", 1) != 0)
            return 0;
        std::uint32_t n = msgbase::message_number(*msg);
        msgbase::close_message(std::move(msg));
        return n;
    };
    EXPECT_EQ(write(), 2u);
    EXPECT_EQ(write(), 3u);
    // The other writer comes a few milliseconds later, so that the directory's time
    // shows its change even where the file system keeps coarse times.
    ::usleep(20000);
    touch(dir / "net/40.msg", "tosser's message"); // a higher number appears
    EXPECT_EQ(write(), 41u);
    ::usleep(20000);
    ASSERT_EQ(::unlink((dir / "net/41.msg").c_str()), 0); // the newest is taken away
    ASSERT_EQ(::unlink((dir / "net/40.msg").c_str()), 0);
    EXPECT_EQ(write(), 4u);
    EXPECT_EQ(list_dir(dir / "net"), (std::set<std::string>{"2.msg", "3.msg", "4.msg"}));
    msgbase::close_area(std::move(area));
}

// A batch gets consecutive numbers in its order, in groups when it is long, and steps
// over a number that another writer takes while the batch is being written; the
// preparation runs once, after the files are written and before they count.
TEST_F(msg_dir, a_batch_is_numbered_in_order_around_other_writers) {
    const std::string net = dir / "net";
    ASSERT_EQ(::mkdir(net.c_str(), 0755), 0);
    touch(net + "/5.msg", "old");
    auto area = msgbase::open_area(net, msgbase::open_create, msgbase::area_msg_dir);
    ASSERT_TRUE(area);
    std::vector<std::string> bodies;
    for (int k = 0; k < 70; ++k)
        bodies.push_back("message " + std::to_string(k) + "\r");
    std::vector<msgbase::new_message> batch(bodies.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i].header = header_for(own, coordinator);
        batch[i].body = bodies[i].data();
        batch[i].body_len = bodies[i].size();
    }
    int prepared = 0;
    std::size_t temps_seen = 0;
    std::vector<std::uint32_t> numbers;
    const std::size_t stored = msgbase::write_messages(*area, batch, &numbers, [&] {
        ++prepared;
        for (const std::string& name : list_dir(net))
            temps_seen += name.rfind(".msg-", 0) == 0;
        touch(net + "/7.msg", "tosser's message"); // taken while the batch is written
        return true;
    });
    ASSERT_EQ(stored, bodies.size());
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(temps_seen, 64u) << "the first group is written before it is prepared";
    std::vector<std::uint32_t> expected{6};
    for (std::uint32_t n = 8; expected.size() < bodies.size(); ++n)
        expected.push_back(n);
    EXPECT_EQ(numbers, expected);
    for (std::size_t i = 0; i < bodies.size(); ++i)
        EXPECT_EQ(msgread::read_msg(net + "/" + std::to_string(expected[i]) + ".msg").body,
                  bodies[i]);
    EXPECT_EQ(msgread::slurp(net + "/7.msg").size(), 16u);
    EXPECT_EQ(list_dir(net).size(), bodies.size() + 2) << "no temporary file left";

    // A preparation that fails: nothing is stored, nothing left behind.
    numbers.clear();
    errno = 0;
    EXPECT_EQ(msgbase::write_messages(*area, batch, &numbers,
                                      [] {
                                          errno = EIO;
                                          return false;
                                      }),
              0u);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(numbers.empty());
    EXPECT_EQ(list_dir(net).size(), bodies.size() + 2);
    msgbase::close_area(std::move(area));
}

TEST_F(msg_dir, numbers_end_at_65535) {
    std::string area = dir / "full";
    ASSERT_EQ(::mkdir(area.c_str(), 0755), 0);
    touch(area + "/65534.msg");
    EXPECT_EQ(write_one(area, header_for(own, coordinator), "x", ""), 65535u);
    EXPECT_EQ(write_one(area, header_for(own, coordinator), "x", ""), 0u);
    touch(area + "/123456789012345678901234567890.msg");
    EXPECT_EQ(write_one(area, header_for(own, coordinator), "x", ""), 0u);
    EXPECT_EQ(list_dir(area).size(), 3u);
}

TEST_F(msg_dir, header_fields_and_text) {
    auto h = header_for({2, 240, 5, 0}, {2, 241, 17, 0});
    h.attr = 0x00020193; // the top half is not stored
    h.date_written = {0x5A65, 0x7050};
    h.date_arrived = {0x1234, 0x5678};
    std::memset(h.subject, 'x', sizeof h.subject); // no NUL at all: cut to 71
    std::memset(h.to, 'y', sizeof h.to);
    ASSERT_EQ(write_one(dir / "net", h, "line 1\rline 2\r", "\x01PID: T"), 2u);
    auto m = msgread::read_msg(dir / "net/2.msg");
    ASSERT_TRUE(m.ok);
    EXPECT_TRUE(m.fields_clean);
    EXPECT_EQ(m.from, "Tester 2.0");
    EXPECT_EQ(m.to, std::string(35, 'y'));
    EXPECT_EQ(m.subject, std::string(71, 'x'));
    EXPECT_EQ(m.date_text, "01 Jan 26  00:00:00");
    EXPECT_EQ(m.orig_net, 240u);
    EXPECT_EQ(m.orig_node, 5u);
    EXPECT_EQ(m.dest_net, 241u);
    EXPECT_EQ(m.dest_node, 17u);
    EXPECT_EQ(m.attr, 0x0193u);
    EXPECT_EQ(m.written.date, 0x5A65u);
    EXPECT_EQ(m.written.time, 0x7050u);
    EXPECT_EQ(m.arrived.date, 0x1234u);
    EXPECT_EQ(m.arrived.time, 0x5678u);
    EXPECT_EQ(m.times_read + m.cost + m.replyto + m.next_reply, 0u);
    EXPECT_EQ(m.kludges, (std::vector<std::string>{"PID: T"}));
    EXPECT_EQ(m.body, "line 1\rline 2\r");
    EXPECT_TRUE(m.nul_terminated);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "net/2.msg").c_str(), &st), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0660u & ~mask);
}

TEST_F(msg_dir, zones_and_points_in_kludge_lines) {
    const struct {
        msgbase::address orig, dest;
        std::string ctrl;
        std::vector<std::string> kludges;
    } cases[] = {
        // Own zone, nodes only: nothing added.
        {{2, 240, 5, 0}, {2, 240, 1, 0}, "\x01PID: T", {"PID: T"}},
        // Points: FMPT and TOPT before the caller's kludges.
        {{2, 240, 5, 7},
         {2, 240, 1, 65535},
         "\x01INTL 2:240/1 2:240/5\x01PID: T",
         {"FMPT 7", "TOPT 65535", "INTL 2:240/1 2:240/5", "PID: T"}},
        // A kludge the caller gave is not repeated.
        {{2, 240, 5, 7},
         {2, 240, 1, 3},
         "\x01TOPT 3\x01"
         "FMPT 7",
         {"TOPT 3", "FMPT 7"}},
        // Another zone without INTL: one is made from the header.
        {{2, 240, 5, 0}, {1, 100, 200, 0}, "\x01PID: T", {"INTL 1:100/200 2:240/5", "PID: T"}},
        // Empty pieces are dropped; the text ends at the first NUL.
        {{2, 240, 5, 0},
         {2, 240, 1, 0},
         "\x01\x01"
         "A\x01\x01"
         "B\x01",
         {"A", "B"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string area = dir / ("a" + std::to_string(n++));
        ASSERT_EQ(write_one(area, header_for(c.orig, c.dest), "body\r", c.ctrl), 2u);
        auto m = msgread::read_msg(area + "/2.msg");
        EXPECT_EQ(m.kludges, c.kludges) << "case " << n;
        EXPECT_EQ(m.body, "body\r");
    }
    // AREA: goes in without SOH.
    ASSERT_EQ(write_one(dir / "echo", header_for(own, coordinator), "x",
                        "\x01"
                        "AREA:TEST\x01PID: T"),
              2u);
    auto raw = msgread::slurp(dir / "echo/2.msg");
    std::string text(raw.begin() + 190, raw.end());
    EXPECT_EQ(text, std::string("AREA:TEST\r\x01PID: T\rx") + '\0');
}

TEST_F(msg_dir, empty_body_is_header_kludges_and_nul) {
    ASSERT_EQ(write_one(dir / "net", header_for(own, coordinator), "", "\x01PID: T"), 2u);
    auto raw = msgread::slurp(dir / "net/2.msg");
    EXPECT_EQ(raw.size(), 190u + 8u + 1u);
    EXPECT_EQ(raw.back(), 0);
}

TEST_F(msg_dir, opening_areas) {
    EXPECT_FALSE(
        msgbase::open_area(dir / "missing", msgbase::open_existing, msgbase::area_msg_dir));
    EXPECT_TRUE(list_dir(dir.path()).empty());
    EXPECT_TRUE(msgbase::open_area(dir / "a/b/c/", msgbase::open_create, msgbase::area_msg_dir));
    struct stat st {};
    EXPECT_EQ(::stat((dir / "a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    touch(dir / "plainfile");
    EXPECT_FALSE(
        msgbase::open_area(dir / "plainfile", msgbase::open_create, msgbase::area_msg_dir));
    EXPECT_FALSE(
        msgbase::open_area(dir / "plainfile/sub", msgbase::open_create, msgbase::area_msg_dir));
    EXPECT_FALSE(msgbase::open_area("", msgbase::open_create, msgbase::area_msg_dir));
    // Without the library opened nothing is opened.
    msgbase::close_api();
    EXPECT_FALSE(msgbase::open_area(dir / "a", msgbase::open_create, msgbase::area_msg_dir));
    EXPECT_EQ(msgbase::open_api({2, 2}), -1); // an interface version it does not know
    EXPECT_EQ(msgbase::open_api({1, 2}), 0);
}

TEST_F(msg_dir, write_rules) {
    auto area = msgbase::open_area(dir / "net", msgbase::open_create, msgbase::area_msg_dir);
    ASSERT_TRUE(area);
    EXPECT_FALSE(msgbase::create_message(*area, msgbase::create_new, 5)); // no overwriting
    auto msg = msgbase::create_message(*area, msgbase::create_new, 0);
    ASSERT_TRUE(msg);
    auto h = header_for(own, coordinator);
    EXPECT_EQ(msgbase::write_message(*msg, true, h, "x", 1, 1, "", 1), -1); // no appends
    EXPECT_EQ(msgbase::write_message(*msg, false, h, "xy", 2, 1, "", 1), -1);
    EXPECT_EQ(msgbase::write_message(*msg, false, h, "xy", 2, 2, "", 1), 0);
    EXPECT_EQ(msgbase::write_message(*msg, false, h, "zz", 2, 2, "", 1), -1); // once only
    msgbase::close_message(std::move(msg));
    EXPECT_EQ(msgread::read_msg(dir / "net/2.msg").body, "xy");
}

TEST_F(msg_dir, failed_write_leaves_no_file) {
    std::string area = dir / "net";
    ASSERT_EQ(write_one(area, header_for(own, coordinator), "first\r", ""), 2u);
    // An injected fault on the one write.
    platform::arm_fault(platform::sys_op::write, 1, ENOSPC);
    EXPECT_EQ(write_one(area, header_for(own, coordinator), "second\r", ""), 0u);
    platform::reset_faults();
    EXPECT_EQ(list_dir(area), (std::set<std::string>{"2.msg"}));

    // A real one: the file size limit stops the write part way.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {
            100, 100
        };
        ::setrlimit(RLIMIT_FSIZE, &lim);
        std::uint32_t n = write_one(area, header_for(own, coordinator), std::string(500, 'x'), "");
        ::_exit(n == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(list_dir(area), (std::set<std::string>{"2.msg"}));
    EXPECT_EQ(write_one(area, header_for(own, coordinator), "third\r", ""), 3u);
}

TEST_F(msg_dir, two_writers_at_once) {
    const std::string area = dir / "net";
    constexpr int per_writer = 100;
    pid_t children[2];
    for (int w = 0; w < 2; ++w) {
        children[w] = ::fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            int failures = 0;
            for (int i = 0; i < per_writer; ++i)
                if (write_one(area, header_for(own, coordinator),
                              "writer " + std::to_string(w) + " message " + std::to_string(i),
                              "") == 0)
                    ++failures;
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t c : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(c, &status, 0), c);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> bodies;
    for (int n = 2; n <= 2 * per_writer + 1; ++n) {
        auto m = msgread::read_msg(area + "/" + std::to_string(n) + ".msg");
        ASSERT_TRUE(m.ok) << n;
        bodies.insert(m.body);
    }
    EXPECT_EQ(bodies.size(), 2u * per_writer);
    EXPECT_EQ(list_dir(area).size(), 2u * per_writer);
}

} // namespace
