// No netmail is lost: a run whose messages fail at any system call that changes the
// disk leaves every message stored or queued, and the next run stores the queued ones
// first, in their order, each exactly once. A run killed at any such call leaves what it
// stored whole and nothing twice. A power cut at any such call (what was not synced lost;
// names not synced kept, or undone) leaves every message base readable, and after the
// next run every message stored before the cut or waiting in the queue is stored at
// least once.
#include "maker/netmail.h"
#include "maker/tests/netmail_fixture.h"
#include "platform/sys_calls.h"
#include "tests/support/power_cut.h"
#include "tests/support/scratch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>

namespace netmail_test {
namespace {

// Failed checks of the running test so far.
int failures_so_far() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

struct area_content {
    std::vector<std::string> subjects; // in message order
    std::vector<std::string> problems;
    std::map<std::string, msgread::bytes> raw; // *.msg files by name
};

area_content read_area(const std::string& messages, bool cut_append_allowed) {
    area_content a;
    if (!messages.empty() && messages[0] == '$') {
        const std::string base = messages.substr(1);
        if (!std::filesystem::exists(base + ".sqd"))
            return a;
        auto s = msgread::read_squish(base, cut_append_allowed);
        a.problems = s.problems;
        for (const auto& m : s.messages)
            a.subjects.push_back(m.subject);
        return a;
    }
    std::map<unsigned, std::string> numbered;
    std::error_code missing;
    for (const auto& e : std::filesystem::directory_iterator(messages, missing)) {
        std::string name = e.path().filename().string();
        unsigned n = 0;
        if (std::sscanf(name.c_str(), "%u", &n) == 1 && name == std::to_string(n) + ".msg")
            numbered[n] = name;
        else if (name.rfind(".msg-", 0) != 0) // a killed writer's temporary file is harmless
            a.problems.push_back("unexpected file " + name);
    }
    for (const auto& [n, name] : numbered) {
        auto m = msgread::read_msg(messages + name);
        if (!m.ok || !m.nul_terminated)
            a.problems.push_back(name + " is not whole");
        a.subjects.push_back(m.subject);
        a.raw[name] = m.raw;
    }
    return a;
}

class netmail_queue : public netmail {
  protected:
    void send(const std::string& subject) {
        netmail_begin(coordinator, subject, 0);
        netmail_printf(netmail_formatted, "message %s\n", subject.c_str());
        netmail_send();
    }
    // A new run of the netmail part, a little later than the one before, so that its
    // MSGIDs are new.
    void begin_run() {
        fixed_now += 60;
        netmail_seams::reset();
        netmail_open_api();
    }
    void end_run() { netmail_close_api(); }

    // A stored message E, then a run whose area is unusable queues Q.
    void prepare(const std::string& root, bool squish) {
        std::filesystem::create_directories(root);
        dir.write(root.substr(dir.path().size() + 1) + "/blocker", "not a directory");
        settings.messages = squish ? "$" + root + "/mail/netmail" : root + "/netmail/";
        settings.netmailqueue = root + "/queue/";
        const std::string good = *settings.messages;
        begin_run();
        send("E");
        end_run();
        settings.messages = squish ? "$" + root + "/blocker/netmail" : root + "/blocker/netmail/";
        begin_run();
        send("Q");
        end_run();
        settings.messages = good;
    }
    // The run under test: the queued Q first, then A and B, one by one or (held) stored
    // together as the intake stores its receipts. Returns 1 when it had to queue a
    // message (the run's exit code would be 94).
    int second_run(bool held) {
        begin_run();
        if (held) {
            netmail_hold();
            send("A");
            send("B");
            std::vector<bool> kept = netmail_release([] { return true; });
            if (kept != std::vector<bool>{true, true})
                ADD_FAILURE() << "a held message was neither stored nor queued";
        } else {
            send("A");
            send("B");
        }
        end_run();
        return run.netmail_queued;
    }
};

// Two runs within one second (or a clock set back): a message queued because it could
// not be written is still told apart from the message the run before stored, and every
// MSGID stays unique.
TEST_F(netmail_queue, runs_within_one_second_keep_their_msgids_apart) {
    const std::string good = *settings.messages;
    auto same_second_run = [&](const std::string& subject, bool link_fails) {
        netmail_seams::reset();
        netmail_open_api();
        if (link_fails)
            platform::arm_fault(platform::sys_op::link, 1, EIO);
        send(subject);
        platform::reset_faults();
        end_run();
    };
    same_second_run("E", false);
    same_second_run("Q", true);
    ASSERT_EQ(queued(), std::vector<std::string>{"0000000001.nmq"});
    same_second_run("A", false);

    const area_content a = read_area(good, false);
    EXPECT_EQ(a.subjects, (std::vector<std::string>{"E", "Q", "A"}));
    EXPECT_TRUE(queued().empty());
    std::set<std::string> msgids;
    for (int n = 2; n <= 4; ++n)
        msgids.insert(msg(n).kludge("MSGID"));
    EXPECT_EQ(msgids.size(), 3u);
}

// A message queued early in a run and stored by a later message of the same run leaves
// nothing waiting: the run does not end with "netmail waits in the queue". Both ways a
// later message goes out: on its own and held with others.
TEST_F(netmail_queue, queue_emptied_later_in_the_run_leaves_nothing_waiting) {
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "one by one");
        platform::arm_fault(platform::sys_op::open, 1, EMFILE); // the area, once
        send("Q");
        platform::reset_faults();
        ASSERT_EQ(queued().size(), 1u);
        ASSERT_TRUE(run.netmail_queued);
        if (held) {
            netmail_hold();
            send("A");
            EXPECT_EQ(netmail_release([] { return true; }), std::vector<bool>{true});
        } else {
            send("A");
        }
        EXPECT_TRUE(queued().empty());
        EXPECT_FALSE(run.netmail_queued);
        EXPECT_FALSE(run.submit_unstored);
    }
    EXPECT_EQ(read_area(*settings.messages, false).subjects,
              (std::vector<std::string>{"Q", "A", "Q", "A"}));
}

// Held messages that cannot all be stored: the first ones are stored, the rest queued
// in their order; a preparation that fails stores and queues nothing.
TEST_F(netmail_queue, held_messages_and_their_preparation) {
    int prepared = 0;
    netmail_hold();
    send("A");
    send("B");
    EXPECT_EQ(netmail_held(), 2u);
    EXPECT_TRUE(read_area(*settings.messages, false).subjects.empty()) << "held, not stored";
    EXPECT_EQ(netmail_release([&] { return ++prepared, true; }), (std::vector<bool>{true, true}));
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(read_area(*settings.messages, false).subjects, (std::vector<std::string>{"A", "B"}));

    netmail_hold();
    send("C");
    EXPECT_EQ(netmail_release([&] { return ++prepared, false; }), std::vector<bool>{false});
    EXPECT_EQ(prepared, 2);
    EXPECT_EQ(read_area(*settings.messages, false).subjects.size(), 2u);
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(run.netmail_queued);

    // Nothing to store: the preparation still runs, once.
    netmail_hold();
    EXPECT_TRUE(netmail_release([&] { return ++prepared, true; }).empty());
    EXPECT_EQ(prepared, 3);
}

TEST_F(netmail_queue, fault_or_kill_at_every_call_of_a_run) {
    const std::vector<std::string> all = {"E", "Q", "A", "B"};
    const struct {
        bool squish;
        bool held; // the run's messages stored together
    } kinds[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& k : kinds) {
        const bool squish = k.squish;
        const bool held = k.held;
        const std::string kind = std::string(squish ? "squish" : "msg") + (held ? " held" : "");
        // The disk-changing calls of the run when nothing goes wrong.
        long calls = 0;
        {
            const std::string root =
                dir / ((squish ? "clean-sq" : "clean-msg") + std::string(held ? "-held" : ""));
            prepare(root, squish);
            EXPECT_EQ(read_area(*settings.messages, false).subjects, std::vector<std::string>{"E"});
            ASSERT_TRUE(std::filesystem::exists(root + "/queue/0000000001.nmq"));
            platform::arm_fault(platform::sys_op::count_, 0, 0, true);
            EXPECT_EQ(second_run(held), 0);
            calls = platform::selected_calls();
            platform::reset_faults();
            EXPECT_EQ(read_area(*settings.messages, false).subjects, all);
        }
        ASSERT_GT(calls, 5);
        int runs = 0, violations = 0, cuts = 0;
        // How the run is stopped; the cuts are made before every k-th call (power_cut.h),
        // the last one as the run ends.
        enum class stop { fail, kill, cut_kept, cut_undone };
        const std::pair<stop, const char*> stops[] = {
            {stop::fail, "fail"},
            {stop::kill, "kill"},
            {stop::cut_kept, "power cut, metadata kept,"},
            {stop::cut_undone, "power cut, metadata undone,"}};
        for (const auto& [how_bound, title] : stops) {
            const stop how = how_bound; // a plain copy, which clang 14's lambdas can capture
            const bool kill = how == stop::kill;
            const bool power_cut = how == stop::cut_kept || how == stop::cut_undone;
            const long step = power_cut ? test_support::power_cut_step() : 1;
            for (long n = 1; n <= calls + (power_cut ? 1 : 0); n += step) {
                SCOPED_TRACE(kind + ", " + title + " at mutating call " + std::to_string(n) +
                             " of " + std::to_string(calls));
                const int failed_before = failures_so_far();
                const std::string root =
                    dir / ((squish ? "sq-" : "msg-") + std::string(held ? "held-" : "") +
                           std::to_string(static_cast<int>(how)) + "-" + std::to_string(n));
                prepare(root, squish);
                const std::string queue_dir = root + "/queue";
                ASSERT_EQ(std::distance(std::filesystem::directory_iterator(queue_dir),
                                        std::filesystem::directory_iterator{}),
                          1);
                const area_content before = read_area(*settings.messages, false);

                test_support::scratch_dir shadow("netmail-shadow");
                auto end = test_support::run_in_child([&] {
                    if (kill)
                        platform::arm_kill(platform::sys_op::count_, n, true);
                    else if (power_cut)
                        platform::arm_power_cut(n,
                                                how == stop::cut_kept
                                                    ? platform::power_cut_mode::metadata_kept
                                                    : platform::power_cut_mode::metadata_undone,
                                                shadow.path());
                    else
                        platform::arm_fault(platform::sys_op::count_, n, EIO, true);
                    const int queued = second_run(held);
                    test_support::power_cut_at_end();
                    return queued;
                });
                ++runs;
                const area_content cut = read_area(*settings.messages, kill || power_cut);
                EXPECT_TRUE(cut.problems.empty()) << msgread::join(cut.problems);
                for (const auto& [name, raw] : before.raw) {
                    auto it = cut.raw.find(name);
                    EXPECT_TRUE(it != cut.raw.end() && it->second == raw) << name << " changed";
                }
                if (kill) {
                    EXPECT_EQ(end.signal, SIGKILL);
                } else if (power_cut) {
                    EXPECT_TRUE(end.exited && end.code == platform::power_cut_exit_code)
                        << end.code;
                    ++cuts;
                } else {
                    ASSERT_TRUE(end.exited);
                    // A run that did not store all it had to says so.
                    if (cut.subjects != all) {
                        EXPECT_EQ(end.code, 1);
                    }
                }

                // The next run stores what waits, then its own message C (which also
                // undoes what a killed append left in a Squish base).
                begin_run();
                send("C");
                end_run();
                EXPECT_EQ(run.netmail_queued, 0);
                area_content after = read_area(*settings.messages, false);
                EXPECT_TRUE(after.problems.empty()) << msgread::join(after.problems);
                ASSERT_FALSE(after.subjects.empty());
                EXPECT_EQ(after.subjects.back(), "C");
                after.subjects.pop_back();
                if (power_cut) {
                    // E and the queued Q were safe before the cut: both are stored, Q may be
                    // twice (stored, and its queue file brought back); the run's own messages
                    // are a prefix of what it had to store.
                    std::vector<std::string> first_seen;
                    for (const std::string& subject : after.subjects) {
                        if (std::find(first_seen.begin(), first_seen.end(), subject) ==
                            first_seen.end()) {
                            first_seen.push_back(subject);
                        }
                    }
                    ASSERT_GE(first_seen.size(), 2u) << msgread::join(after.subjects);
                    ASSERT_LE(first_seen.size(), all.size()) << msgread::join(after.subjects);
                    EXPECT_EQ(first_seen,
                              std::vector<std::string>(
                                  all.begin(),
                                  all.begin() + static_cast<std::ptrdiff_t>(first_seen.size())))
                        << msgread::join(after.subjects);
                    for (const std::string& subject : after.subjects) {
                        EXPECT_TRUE(
                            subject == "Q" ||
                            std::count(after.subjects.begin(), after.subjects.end(), subject) == 1)
                            << subject << " stored twice";
                    }
                } else if (kill) {
                    // The killed run stored a prefix of its messages; nothing twice.
                    ASSERT_GE(after.subjects.size(), 2u);
                    ASSERT_LE(after.subjects.size(), all.size());
                    EXPECT_EQ(after.subjects,
                              std::vector<std::string>(all.begin(),
                                                       all.begin() + static_cast<std::ptrdiff_t>(
                                                                         after.subjects.size())));
                } else {
                    EXPECT_EQ(after.subjects, all);
                }
                EXPECT_EQ(std::distance(std::filesystem::directory_iterator(queue_dir),
                                        std::filesystem::directory_iterator{}),
                          0);
                if (failures_so_far() != failed_before)
                    ++violations;
            }
        }
        std::printf("[ netmail fault loop ] %s: %ld mutating calls, %d runs (%d power cuts), %d "
                    "violations\n",
                    kind.c_str(), calls, runs, cuts, violations);
        EXPECT_EQ(violations, 0);
    }
}

} // namespace
} // namespace netmail_test
