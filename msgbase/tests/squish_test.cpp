// The Squish base: new and existing bases, every field of a frame, the index, bases the
// writer must refuse, failures half way, the lock, and writers running at once.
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

#include <chrono>
#include <cstring>
#include <functional>
#include <set>

namespace {

using msgread::bytes;

// Writes the low byte first on any host, as le32 reads it. The index is unchecked, so b must reach
// at + 4.
void put32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

void spit(const std::string& path, const bytes& b) {
    // O_TRUNC matters where a test writes a shorter file over a longer one: no old tail may
    // remain.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // A failed ASSERT leaves spit only; the calling test goes on.
    ASSERT_EQ(::write(fd, b.data(), b.size()), ssize_t(b.size()));
    ::close(fd);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The names are copied with strcpy, so to must fit its field with its NUL. every_field_of_a_frame
// compares these values one by one and must change along with them.
msgbase::message_header make_header(const char* to = "Coordinator") {
    msgbase::message_header h;
    h.attr = 0x0181;
    std::strcpy(h.from, "Tester 2.0");
    std::strcpy(h.to, to);
    std::strcpy(h.subject, "Notification of submit");
    h.orig = {2, 240, 5, 3};
    h.dest = {1, 100, 200, 9};
    // Dates 0x5A65 and 0x5A66 are 5 and 6 March 2025. Time 0x7050 is 14:02:32, since the packed
    // form holds even seconds, while the text date below says 33.
    h.date_written = {0x5A65, 0x7050};
    h.date_arrived = {0x5A66, 0x7051};
    std::strcpy(h.ftsc_date, "05 Mar 25  14:02:33");
    return h;
}

// Each test gets its own directory and an API session of its own. Messages go in through append
// and come back through msgread, so what the writer did is judged from the files and not by its
// own reading code.
class squish : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(msgbase::open_api({1, 2}), 0);
        base = dir / "mail/netmail";
    }
    void TearDown() override {
        // Disarms the faults before close_api, so that a test that stopped at an ASSERT leaves
        // none armed for the next one.
        platform::reset_faults();
        msgbase::close_api();
    }

    // Appends one message; its number, or 0 when any step failed.
    std::uint32_t append(const std::string& body, const std::string& ctrl = "\x01PID: T",
                         const msgbase::message_header& h = make_header(),
                         int mode = msgbase::open_create) {
        // The area is opened and closed for every message, so each append takes the whole path of
        // open, lock, write and close, as a separate program would.
        auto area = msgbase::open_area(base, mode, msgbase::area_squish);
        if (!area)
            return 0;
        auto msg = msgbase::create_message(*area, msgbase::create_new, 0);
        if (!msg)
            return 0;
        // The control length counts the NUL behind the text, so the frame's clen is ctrl.size() +
        // 1.
        int rc = msgbase::write_message(*msg, false, h, body.data(), body.size(), body.size(),
                                        ctrl.c_str(), ctrl.size() + 1);
        // The number has to be taken before msg is moved into close_message.
        std::uint32_t n = msgbase::message_number(*msg);
        msgbase::close_message(std::move(msg));
        msgbase::close_area(std::move(area));
        return rc == 0 ? n : 0;
    }

    bytes sqd() const { return msgread::slurp(base + ".sqd"); }
    bytes sqi() const { return msgread::slurp(base + ".sqi"); }

    test_support::scratch_dir dir;
    std::string base;
};

TEST_F(squish, new_base_then_existing_base) {
    // Opening without create mode must fail on a missing base and must not leave files behind.
    EXPECT_FALSE(msgbase::open_area(base, msgbase::open_existing, msgbase::area_squish));
    EXPECT_FALSE(exists(base + ".sqd"));
    EXPECT_FALSE(exists(base + ".sqi"));

    EXPECT_EQ(append("one\r"), 1u);
    EXPECT_EQ(append("two\r"), 2u);
    // The existing base is appended to, also when opened without create mode.
    EXPECT_EQ(append("three\r", "\x01PID: T", make_header("John Doe"), msgbase::open_existing), 3u);
    auto s = msgread::read_squish(base);
    ASSERT_TRUE(s.problems.empty()) << msgread::join(s.problems);
    ASSERT_EQ(s.messages.size(), 3u);
    // One above the last number given out.
    EXPECT_EQ(s.uid, 4u);
    EXPECT_EQ(s.messages[0].body, "one\r");
    EXPECT_EQ(s.messages[1].body, "two\r");
    EXPECT_EQ(s.messages[2].body, "three\r");
    // read_squish has already compared the hashes with hash_name; the fixed values also catch a
    // mistake that reader and writer might share.
    EXPECT_EQ(s.index[2].hash, 0x15F07055u); // "John Doe"
    EXPECT_EQ(s.index[0].hash, 0x0B0EEFE2u); // "Coordinator"
    EXPECT_FALSE(exists(base + ".sql"));
    // No temporary file is left beside the base.
    std::vector<std::string> names = test_support::dir_names(dir / "mail");
    // The two names are the .sqd and the .sqi; names that start with a dot are left out of the
    // count.
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] != '.'; }),
        2);
}

TEST_F(squish, one_message_at_a_time_per_area) {
    ASSERT_EQ(append("one\r"), 1u);
    auto area = msgbase::open_area(base, msgbase::open_existing, msgbase::area_squish);
    ASSERT_TRUE(area);
    auto msg = msgbase::create_message(*area, msgbase::create_new, 0);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msgbase::message_number(*msg), 2u); // known once the base is locked
    // An area takes one open message at a time, so this is refused while msg is still open.
    EXPECT_FALSE(msgbase::create_message(*area, msgbase::create_new, 0));
    // A second handle on the same base in this process waits for the lock like any
    // other program, and gives up.
    auto other = msgbase::open_area(base, msgbase::open_existing, msgbase::area_squish);
    ASSERT_TRUE(other);
    EXPECT_FALSE(msgbase::create_message(*other, msgbase::create_new, 0));
    msgbase::close_message(std::move(msg)); // closed unwritten: nothing changes
    // Succeeds because closing msg released the lock. The number is 2 again, as the unwritten
    // message used none up.
    auto again = msgbase::create_message(*other, msgbase::create_new, 0);
    ASSERT_TRUE(again);
    auto h = make_header();
    // The control text is empty but its NUL is passed, hence the length 1.
    ASSERT_EQ(msgbase::write_message(*again, false, h, "two", 3, 3, "", 1), 0);
    EXPECT_EQ(msgbase::message_number(*again), 2u);
    msgbase::close_message(std::move(again));
    auto s = msgread::read_squish(base);
    EXPECT_TRUE(s.problems.empty()) << msgread::join(s.problems);
    EXPECT_EQ(s.messages.size(), 2u);
}

TEST_F(squish, every_field_of_a_frame) {
    auto h = make_header();
    // A negative offset shows that the sign survives the 16-bit field.
    h.utc_offset = -60;
    h.attr = 0x0193;
    // Fills the whole array so that the writer has to cut it and add the NUL itself.
    std::memset(h.subject, 's', sizeof h.subject); // no NUL: cut to 71
    // The kludges follow each other with just a SOH between them. A hex escape swallows every hex
    // digit behind it, so a kludge that begins with A to F would need the literal split after
    // \x01.
    const std::string ctrl = "\x01INTL 1:100/200 2:240/5\x01MSGID: 2:240/5.3 00000001";
    ASSERT_EQ(append("Body line\rline 2\r", ctrl, h), 1u);
    auto s = msgread::read_squish(base);
    ASSERT_TRUE(s.problems.empty()) << msgread::join(s.problems);
    ASSERT_EQ(s.messages.size(), 1u);
    const auto& m = s.messages[0];
    EXPECT_EQ(m.frame_type, 0u);
    // A new frame is exactly as long as its message, with no spare room.
    EXPECT_EQ(m.frame_length, m.msg_length);
    EXPECT_EQ(m.clen, ctrl.size() + 1);
    // The writer keeps the 0x0193 it was given and adds 0x00020000.
    EXPECT_EQ(m.attr, 0x00020193u);
    EXPECT_TRUE(m.fields_clean);
    EXPECT_EQ(m.from, "Tester 2.0");
    EXPECT_EQ(m.to, "Coordinator");
    EXPECT_EQ(m.subject, std::string(71, 's'));
    EXPECT_EQ(m.orig.zone, 2u);
    EXPECT_EQ(m.orig.net, 240u);
    EXPECT_EQ(m.orig.node, 5u);
    EXPECT_EQ(m.orig.point, 3u);
    EXPECT_EQ(m.dest.zone, 1u);
    EXPECT_EQ(m.dest.net, 100u);
    EXPECT_EQ(m.dest.node, 200u);
    EXPECT_EQ(m.dest.point, 9u);
    EXPECT_EQ(m.written.date, 0x5A65u);
    EXPECT_EQ(m.written.time, 0x7050u);
    EXPECT_EQ(m.arrived.date, 0x5A66u);
    EXPECT_EQ(m.arrived.time, 0x7051u);
    EXPECT_EQ(m.utc_offset, -60);
    EXPECT_EQ(m.replyto, 0u);
    EXPECT_EQ(m.replies_or, 0u);
    EXPECT_EQ(m.umsgid, 1u);
    EXPECT_EQ(m.date_text, "05 Mar 25  14:02:33");
    EXPECT_EQ(m.ctrl, ctrl);
    EXPECT_TRUE(m.ctrl_nul);
    EXPECT_EQ(m.body, "Body line\rline 2\r");
    // Points stay in the header; no FMPT/TOPT is made up for Squish.
    EXPECT_EQ(m.ctrl.find("FMPT"), std::string::npos);
}

TEST_F(squish, received_bit_in_the_index_and_empty_body) {
    auto h = make_header("All");
    h.attr |= 0x0004;
    ASSERT_EQ(append("", "\x01PID: T", h), 1u);
    auto s = msgread::read_squish(base);
    ASSERT_TRUE(s.problems.empty()) << msgread::join(s.problems);
    // The hash of "All", 0x682C, with bit 31 set for received.
    EXPECT_EQ(s.index[0].hash, 0x8000682Cu);
    // The 8 is the control text: SOH, the six characters of "PID: T" and the NUL. The empty body
    // adds nothing.
    EXPECT_EQ(s.messages[0].msg_length, 238u + 8u);
    EXPECT_EQ(s.messages[0].body, "");
}

TEST_F(squish, keeps_what_others_left) {
    ASSERT_EQ(append("one\r"), 1u);
    // Bytes behind end_frame (a packer's leftovers), blank index records behind the
    // last one, and header fields that belong to other tools.
    bytes d = sqd();
    // Taken before the extra bytes go in, because the next frame must start here and overwrite
    // them.
    const std::uint32_t end = msgread::le32(d, 120);
    d.insert(d.end(), 100, 0xEE);
    put32(d, 12, 1);   // skip_msg
    put32(d, 16, 1);   // high_water
    put32(d, 124, 50); // max_msg
    d[128] = 14;       // keep_days
    spit(base + ".sqd", d);
    bytes i = sqi();
    // Two blank records of 12 bytes, which make the index 36 bytes long.
    i.insert(i.end(), 24, 0);
    spit(base + ".sqi", i);

    ASSERT_EQ(append("two\r"), 2u);
    auto s = msgread::read_squish(base);
    ASSERT_EQ(s.messages.size(), 2u);
    EXPECT_EQ(s.messages[1].offset, end); // at end_frame, not at the file's end
    // Two records of 12 bytes: the new one took the place of the first blank, and the rest was cut
    // off.
    EXPECT_EQ(s.sqi.size(), 24u);
    EXPECT_EQ(s.skip_msg, 1u);
    EXPECT_EQ(s.high_water, 1u);
    EXPECT_EQ(s.max_msg, 50u);
    EXPECT_EQ(s.keep_days, 14u);
    EXPECT_EQ(s.messages[1].body, "two\r");
    EXPECT_TRUE(s.problems.empty()) << msgread::join(s.problems);
}

TEST_F(squish, refuses_a_base_it_cannot_validate) {
    ASSERT_EQ(append("one\r"), 1u);
    ASSERT_EQ(append("two\r"), 2u);
    const bytes good_sqd = sqd();
    const bytes good_sqi = sqi();
    // Offset of the second frame. Some cases below damage its id at +0 or its forward link at +4.
    const std::uint32_t last = msgread::le32(good_sqd, 108);
    // Each case damages one thing in a copy of the good pair, d being the .sqd and i the .sqi;
    // what names the case when a check fails.
    const struct {
        const char* what;
        std::function<void(bytes&, bytes&)> spoil;
    } cases[] = {
        {"len 200", [](bytes& d, bytes&) { d[0] = 200, d[1] = 0; }},
        {"sz_sqhdr 32", [](bytes& d, bytes&) { d[130] = 32; }},
        {"num_msg differs from high_msg", [](bytes& d, bytes&) { put32(d, 8, 3); }},
        {"uid 0", [](bytes& d, bytes&) { put32(d, 20, 0); }},
        {"num_msg above uid + 1", [](bytes& d, bytes&) { put32(d, 4, 9), put32(d, 8, 9); }},
        {"end_frame 0", [](bytes& d, bytes&) { put32(d, 120, 0); }},
        {"end_frame inside the header", [](bytes& d, bytes&) { put32(d, 120, 100); }},
        {"last_frame beyond end_frame",
         [](bytes& d, bytes&) { put32(d, 108, msgread::le32(d, 120) + 4); }},
        {"free_frame beyond end_frame",
         [](bytes& d, bytes&) { put32(d, 112, msgread::le32(d, 120) + 4); }},
        {"index too short", [](bytes&, bytes& i) { i.resize(12); }},
        {"last frame's id", [last](bytes& d, bytes&) { d[last] = 0; }},
        {"last frame not at the chain's end",
         [last](bytes& d, bytes&) { put32(d, last + 4, 256); }},
        {"header cut short", [](bytes& d, bytes&) { d.resize(200); }},
    };
    for (const auto& c : cases) {
        // Fresh copies each round, so damage does not add up and each refusal has a single cause.
        bytes d = good_sqd, i = good_sqi;
        c.spoil(d, i);
        spit(base + ".sqd", d);
        spit(base + ".sqi", i);
        // A refusal must also leave both files byte for byte as they were, damage included.
        EXPECT_EQ(append("three\r"), 0u) << c.what;
        EXPECT_EQ(sqd(), d) << c.what;
        EXPECT_EQ(sqi(), i) << c.what;
    }
    // A header up to 1023 bytes long is accepted.
    bytes d = good_sqd;
    d[0] = 0x00, d[1] = 0x01;
    // Both files are written again, since the last case left its damaged pair on disk.
    spit(base + ".sqd", d);
    spit(base + ".sqi", good_sqi);
    EXPECT_EQ(append("three\r"), 3u);
}

TEST_F(squish, failure_at_any_write_leaves_the_base_as_it_was) {
    ASSERT_EQ(append("one\r"), 1u);
    ASSERT_EQ(append("two\r"), 2u);
    // A blank index record behind the last one, as some tools leave: a failed append
    // must put it back as it was.
    bytes i = sqi();
    i.insert(i.end(), 12, 0);
    spit(base + ".sqi", i);
    int failures = 0;
    // Round k lets the k-th step fail, and the loop ends at the first append that gets through.
    // The bound of 20 only keeps it finite.
    for (int k = 1; k < 20; ++k) {
        // Read anew in each round, so every failure is compared with the state right before it.
        const bytes before_sqd = sqd(), before_sqi = sqi();
        platform::arm_fault(platform::sys_op::count_, k, ENOSPC, true);
        std::uint32_t n = append("k " + std::to_string(k) + "\r");
        // In the round that succeeds the fault has not struck, so it is disarmed here before it
        // can hit a later call.
        platform::reset_faults();
        if (n != 0)
            break; // every write step has been failed once
        ++failures;
        EXPECT_EQ(sqd(), before_sqd) << "failure at write " << k;
        EXPECT_EQ(sqi(), before_sqi) << "failure at write " << k;
    }
    // Opening the index (it may be created), then frame, index record, index length,
    // link and header, each write followed by its fsync.
    EXPECT_EQ(failures, 10);
    auto s = msgread::read_squish(base);
    EXPECT_TRUE(s.problems.empty()) << msgread::join(s.problems);
    // The two messages from the start and the one from the successful round; the failed rounds
    // added none.
    EXPECT_EQ(s.messages.size(), 3u);

    // Creating a base fails at its header: nothing is left behind.
    base = dir / "other/netmail";
    platform::arm_fault(platform::sys_op::write, 1, ENOSPC);
    EXPECT_EQ(append("x"), 0u);
    EXPECT_FALSE(exists(base + ".sqd"));
    EXPECT_FALSE(exists(base + ".sqi"));
}

TEST_F(squish, file_size_limit_half_way) {
    ASSERT_EQ(append("one\r"), 1u);
    const bytes before_sqd = sqd(), before_sqi = sqi();
    // The limit is set in a child because a lowered hard limit cannot be raised again without
    // privilege and would hamper the tests that follow.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // process. _exit skips the destructors, so the child does not remove the directory the parent
    // still needs.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The new frame needs 28 + 238 + 8 + 1000 = 1274 bytes, so 100 leave room for a part of it
        // only.
        rlim_t limit = before_sqd.size() + 100; // the new frame does not fit
        struct rlimit lim {
            limit, limit
        };
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::_exit(append(std::string(1000, 'x')) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means that append reported the failure by returning 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(sqd(), before_sqd);
    EXPECT_EQ(sqi(), before_sqi);
}

// Another process holds the Squish lock (a classic record lock on byte 0 of the .sqd)
// for hold_ms; returns its pid once the lock is taken.
pid_t hold_lock(const std::string& sqd_path, int hold_ms) {
    // The child reports through the pipe, so the parent does not go on before the lock attempt is
    // decided.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(sqd_path.c_str(), O_RDWR);
        // A record lock belongs to its process and goes when that process ends, so the child needs
        // no unlock and killing it frees the lock.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        // F_SETLK does not wait; if the lock is already taken the child reports 'n' and the caller
        // gets -1.
        int ok = fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0;
        char c = ok ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
        ::_exit(0);
    }
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return c == 'y' ? child : -1;
}

TEST_F(squish, waits_for_the_lock_of_another_program) {
    ASSERT_EQ(append("one\r"), 1u);
    pid_t holder = hold_lock(base + ".sqd", 600);
    ASSERT_GT(holder, 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(append("two\r"), 2u);
    auto waited = std::chrono::steady_clock::now() - start;
    // Less than the 600 ms held, because the clock starts after the child has taken the lock and
    // its hold is already running.
    EXPECT_GE(waited, std::chrono::milliseconds(400)); // it did wait for the holder
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(msgread::read_squish(base).problems.empty());
}

TEST_F(squish, gives_up_when_the_lock_stays_taken) {
    ASSERT_EQ(append("one\r"), 1u);
    const bytes before_sqd = sqd(), before_sqi = sqi();
    // Must outlast the writer's own waiting time, or the append below would get the lock and
    // succeed. The holder is killed afterwards, so the test does not sit through all of it.
    pid_t holder = hold_lock(base + ".sqd", 8000);
    ASSERT_GT(holder, 0);
    EXPECT_EQ(append("two\r"), 0u);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(sqd(), before_sqd);
    EXPECT_EQ(sqi(), before_sqi);
}

// Runs writers processes at once, each appending count messages; true when all
// succeeded.
bool run_writers(int writers, int count, const std::function<std::uint32_t(int, int)>& write) {
    // Each writer is a process of its own, so the writers meet at the file lock as separate
    // programs do.
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        pid_t child = ::fork();
        if (child < 0)
            return false;
        if (child == 0) {
            // Counts the failed appends; the exit status is all that the parent learns of them.
            int failures = 0;
            for (int i = 0; i < count; ++i)
                failures += write(w, i) == 0;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    bool ok = true;
    for (pid_t c : children) {
        int status = 0;
        // waitpid comes first and ok last, so every child is reaped even after one has failed, and
        // one failure keeps ok false.
        ok = ::waitpid(c, &status, 0) == c && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

TEST_F(squish, two_writers_on_one_base) {
    ASSERT_EQ(append("first\r"), 1u); // the base exists before the writers start
    constexpr int per_writer = 200;
    ASSERT_TRUE(run_writers(2, per_writer, [&](int w, int i) {
        return append("writer " + std::to_string(w) + " message " + std::to_string(i) + "\r");
    }));
    auto s = msgread::read_squish(base);
    ASSERT_TRUE(s.problems.empty()) << msgread::join(s.problems);
    // 1 + 2 * 200 = 401 messages, numbered 1 to 401, so uid is 402.
    ASSERT_EQ(s.messages.size(), 1u + 2 * per_writer);
    EXPECT_EQ(s.uid, 2u + 2 * per_writer);
    std::set<std::string> bodies;
    for (const auto& m : s.messages)
        bodies.insert(m.body);
    // As many distinct bodies as messages: none was lost and none stored twice.
    EXPECT_EQ(bodies.size(), 1u + 2 * per_writer);
    // Each writer's messages are in its own order.
    int next[2] = {0, 0};
    // Starts at 1 to pass over "first", which belongs to neither writer.
    for (std::size_t k = 1; k < s.messages.size(); ++k) {
        const std::string& b = s.messages[k].body;
        // "writer " is seven characters long, so b[7] is the writer's digit; this works for
        // single-digit writer numbers.
        int w = b[7] - '0';
        EXPECT_EQ(b, "writer " + std::to_string(w) + " message " + std::to_string(next[w]) + "\r");
        ++next[w];
    }
}

TEST_F(squish, two_writers_creating_the_base) {
    constexpr int per_writer = 50;
    // There is no base yet, so both writers may try to create it at once.
    ASSERT_TRUE(run_writers(2, per_writer, [&](int w, int i) {
        return append("w" + std::to_string(w) + " " + std::to_string(i));
    }));
    auto s = msgread::read_squish(base);
    ASSERT_TRUE(s.problems.empty()) << msgread::join(s.problems);
    // All 100 messages must be there, which fails if one writer's new base replaced the other's.
    EXPECT_EQ(s.messages.size(), 2u * per_writer);
}

} // namespace
