// An append fails, its writer is killed, or the power is cut (what was not synced lost;
// names, times and modes not synced kept, or undone), at every system call that changes
// the disk, one after the other, in a *.msg directory and in a Squish base, empty or
// holding earlier messages. After each: the area reads sound (a Squish base as a reader that
// goes by its header sees it), no earlier message has changed by a byte, no N.msg is
// partial; after a clean rerun that stores what is missing, the new message is there
// exactly once and a strict reader finds nothing wrong.
#include "msgbase/msgbase.h"
#include "msgbase/tests/reader.h"
#include "platform/sys_calls.h"
#include "tests/support/power_cut.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Failed checks of the running test so far.
int failures_so_far() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

using msgread::bytes;

// The new messages of the append under test: one, or a batch stored by write_messages.
std::vector<std::string> new_bodies(int count) {
    if (count == 1)
        return {"the new message\r"};
    std::vector<std::string> out;
    for (int k = 0; k < count; ++k)
        out.push_back("new message " + std::to_string(k) + " of a batch\r");
    return out;
}

std::vector<std::string> notices;
void collect_notice(const char* text) {
    notices.emplace_back(text);
}

msgbase::message_header make_header() {
    msgbase::message_header h;
    h.attr = 0x0181;
    std::strcpy(h.from, "Tester 2.0");
    std::strcpy(h.to, "Coordinator");
    std::strcpy(h.subject, "Test");
    h.orig = {2, 240, 5, 0};
    h.dest = {2, 240, 1, 0};
    std::strcpy(h.ftsc_date, "01 Jan 26  00:00:00");
    return h;
}

// One message through the whole library; true when it was stored.
bool append(const std::string& area_name, int type, const std::string& body) {
    auto area = msgbase::open_area(area_name, msgbase::open_create, type);
    if (!area)
        return false;
    auto msg = msgbase::create_message(*area, msgbase::create_new, 0);
    if (!msg)
        return false;
    const char ctrl[] = "\x01PID: T";
    auto h = make_header();
    int rc = msgbase::write_message(*msg, false, h, body.data(), body.size(), body.size(), ctrl,
                                    sizeof ctrl);
    msgbase::close_message(std::move(msg));
    msgbase::close_area(std::move(area));
    return rc == 0;
}

// The messages through write_messages in one call; the number it says it stored.
std::size_t append_batch(const std::string& area_name, int type,
                         const std::vector<std::string>& bodies) {
    auto area = msgbase::open_area(area_name, msgbase::open_create, type);
    if (!area)
        return 0;
    static const char ctrl[] = "\x01PID: T";
    std::vector<msgbase::new_message> batch(bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        batch[i].header = make_header();
        batch[i].body = bodies[i].data();
        batch[i].body_len = bodies[i].size();
        batch[i].ctrl = ctrl;
        batch[i].ctrl_len = sizeof ctrl;
    }
    std::vector<std::uint32_t> numbers;
    std::size_t stored = msgbase::write_messages(*area, batch, &numbers);
    if (numbers.size() != stored)
        ADD_FAILURE() << "numbers given for " << numbers.size() << " of " << stored << " messages";
    return stored;
}

// The new messages the way the case stores them: the ones from `from` on.
std::size_t append_new(const std::string& area_name, int type,
                       const std::vector<std::string>& bodies, int batch, std::size_t from) {
    std::vector<std::string> rest(bodies.begin() + static_cast<std::ptrdiff_t>(from), bodies.end());
    if (batch == 1)
        return rest.empty() || append(area_name, type, rest[0]) ? rest.size() : 0;
    return append_batch(area_name, type, rest);
}

// What an area holds, read without the library.
struct area_view {
    std::vector<std::string> problems;
    std::vector<std::string> bodies;      // in message order
    std::map<std::string, bytes> earlier; // *.msg: file name -> bytes; Squish: frames
    std::vector<std::string> other_names; // *.msg: names that are not N.msg
};

area_view view_msg_dir(const std::string& dir) {
    area_view v;
    std::map<unsigned, std::string> numbered;
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(dir, missing)) {
        std::string name = entry.path().filename().string();
        unsigned n = 0;
        char tail = 0;
        if (std::sscanf(name.c_str(), "%u.ms%c", &n, &tail) == 2 && tail == 'g' &&
            name == std::to_string(n) + ".msg") {
            numbered[n] = name;
        } else {
            v.other_names.push_back(name);
        }
    }
    for (const auto& [n, name] : numbered) {
        auto m = msgread::read_msg(dir + "/" + name);
        if (!m.ok || !m.nul_terminated || m.kludges != std::vector<std::string>{"PID: T"})
            v.problems.push_back(name + " is not a whole message");
        if (n < 2)
            v.problems.push_back(name + " written below 2");
        v.bodies.push_back(m.body);
        v.earlier[name] = m.raw;
    }
    return v;
}

area_view view_squish(const std::string& base, bool cut_append_allowed) {
    area_view v;
    if (!std::filesystem::exists(base + ".sqd"))
        return v; // no base yet: nothing stored, nothing broken
    const std::string dir = base.substr(0, base.rfind('/'));
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name != "netmail.sqd" && name != "netmail.sqi")
            v.other_names.push_back(name);
    }
    auto s = msgread::read_squish(base, cut_append_allowed);
    v.problems = s.problems;
    for (const auto& m : s.messages) {
        v.bodies.push_back(m.body);
        // The frame as it lies on disk, without its forward link, which an append sets.
        bytes frame(s.sqd.begin() + m.offset, s.sqd.begin() + m.offset + 28 + m.frame_length);
        std::fill(frame.begin() + 4, frame.begin() + 8, 0);
        v.earlier["frame " + std::to_string(m.offset)] = frame;
    }
    return v;
}

struct loop_case {
    const char* name;
    int type;
    int earlier;   // messages in the area before the append
    int batch = 1; // new messages: 1 through write_message, more through write_messages
};

class fault_loop : public ::testing::TestWithParam<loop_case> {
  protected:
    void SetUp() override {
        ASSERT_EQ(msgbase::open_api({1, 2}), 0);
        msgbase::set_notice_handler(collect_notice);
        notices.clear();
    }
    void TearDown() override {
        platform::reset_faults();
        msgbase::set_notice_handler(nullptr);
        msgbase::close_api();
    }

    std::string area_name(const test_support::scratch_dir& dir) const {
        return GetParam().type == msgbase::area_squish ? dir.at("mail/netmail") : dir.at("net");
    }
    area_view view(const test_support::scratch_dir& dir, bool cut_append_allowed) const {
        return GetParam().type == msgbase::area_squish
                   ? view_squish(area_name(dir), cut_append_allowed)
                   : view_msg_dir(area_name(dir));
    }
    // A fresh area with the earlier messages.
    void fill(const test_support::scratch_dir& dir) const {
        for (int k = 0; k < GetParam().earlier; ++k)
            ASSERT_TRUE(append(area_name(dir), GetParam().type,
                               "earlier message " + std::to_string(k) + "\r"));
    }
    // The calls of one clean append that change the disk.
    long mutating_calls() const {
        test_support::scratch_dir dir("msgfault");
        fill(dir);
        platform::arm_fault(platform::sys_op::count_, 0, 0, true);
        const std::vector<std::string> bodies = new_bodies(GetParam().batch);
        EXPECT_EQ(append_new(area_name(dir), GetParam().type, bodies, GetParam().batch, 0),
                  bodies.size());
        long calls = platform::selected_calls();
        platform::reset_faults();
        return calls;
    }
};

TEST_P(fault_loop, every_call_of_an_append) {
    const loop_case& c = GetParam();
    const std::vector<std::string> bodies = new_bodies(c.batch);
    const long calls = mutating_calls();
    ASSERT_GT(calls, 3);
    int runs = 0, violations = 0, cuts = 0;
    // How the append is stopped; the cuts are made before every k-th call (power_cut.h).
    enum class stop { fail, kill, cut_kept, cut_undone };
    const std::pair<stop, const char*> stops[] = {
        {stop::fail, "fail"},
        {stop::kill, "kill"},
        {stop::cut_kept, "power cut, metadata kept,"},
        {stop::cut_undone, "power cut, metadata undone,"}};
    for (const auto& [how_bound, title] : stops) {
        const stop how = how_bound; // a plain copy, which clang 14's lambdas can capture
        const bool kill = how == stop::kill;
        const bool cut = how == stop::cut_kept || how == stop::cut_undone;
        const long step = cut ? test_support::power_cut_step() : 1;
        // The last cut comes as the append ends, after its last call.
        for (long n = 1; n <= calls + (cut ? 1 : 0); n += step) {
            SCOPED_TRACE(std::string(title) + " before mutating call " + std::to_string(n) +
                         " of " + std::to_string(calls));
            const int failed_before = failures_so_far();
            test_support::scratch_dir dir("msgfault");
            fill(dir);
            const area_view before = view(dir, false);
            ASSERT_TRUE(before.problems.empty()) << msgread::join(before.problems);

            test_support::scratch_dir shadow("msgfault-shadow");
            auto end = test_support::run_in_child([&] {
                if (kill)
                    platform::arm_kill(platform::sys_op::count_, n, true);
                else if (cut)
                    platform::arm_power_cut(n,
                                            how == stop::cut_kept
                                                ? platform::power_cut_mode::metadata_kept
                                                : platform::power_cut_mode::metadata_undone,
                                            shadow.path());
                else
                    platform::arm_fault(platform::sys_op::count_, n, EIO, true);
                // The exit code: how many new messages the library says it stored.
                const auto stored = append_new(area_name(dir), c.type, bodies, c.batch, 0);
                test_support::power_cut_at_end();
                return static_cast<int>(stored);
            });
            ++runs;
            if (kill) {
                EXPECT_EQ(end.signal, SIGKILL);
            } else if (cut) {
                EXPECT_TRUE(end.exited && end.code == platform::power_cut_exit_code) << end.code;
                ++cuts;
            } else {
                EXPECT_TRUE(end.exited);
            }

            // Straight after: sound (a failed append leaves nothing to repair), earlier
            // messages unchanged, the new ones whole or absent: the first ones of the
            // batch, in their order, none twice.
            const area_view after = view(dir, kill || cut);
            EXPECT_TRUE(after.problems.empty()) << msgread::join(after.problems);
            for (const auto& [name, raw] : before.earlier) {
                auto it = after.earlier.find(name);
                EXPECT_TRUE(it != after.earlier.end() && it->second == raw) << name;
            }
            ASSERT_GE(after.bodies.size(), static_cast<std::size_t>(c.earlier));
            const std::vector<std::string> stored_new(after.bodies.begin() + c.earlier,
                                                      after.bodies.end());
            const std::size_t stored = stored_new.size();
            ASSERT_LE(stored, bodies.size());
            EXPECT_TRUE(std::equal(stored_new.begin(), stored_new.end(), bodies.begin()))
                << "not the first messages of the batch in their order";
            if (how == stop::fail && end.exited) {
                EXPECT_EQ(static_cast<std::size_t>(end.code), stored)
                    << "the result must say what happened";
            }

            // A clean rerun opens the area and stores what is missing; then everything is
            // there once.
            if (stored < bodies.size()) {
                EXPECT_EQ(append_new(area_name(dir), c.type, bodies, c.batch, stored),
                          bodies.size() - stored);
            } else {
                EXPECT_TRUE(msgbase::open_area(area_name(dir), msgbase::open_existing, c.type));
            }
            const area_view rerun = view(dir, false);
            EXPECT_TRUE(rerun.problems.empty()) << msgread::join(rerun.problems);
            ASSERT_EQ(rerun.bodies.size(), static_cast<std::size_t>(c.earlier) + bodies.size());
            for (int k = 0; k < c.earlier; ++k)
                EXPECT_EQ(rerun.bodies[k], "earlier message " + std::to_string(k) + "\r");
            EXPECT_TRUE(std::equal(bodies.begin(), bodies.end(), rerun.bodies.begin() + c.earlier));
            EXPECT_TRUE(rerun.other_names.empty()) << "left behind: " << rerun.other_names[0];
            if (failures_so_far() != failed_before)
                ++violations;
        }
    }
    std::printf("[ fault loop ] %s: %ld mutating calls, %d runs (%d power cuts), %d violations, "
                "%zu repairs\n",
                c.name, calls, runs, cuts, violations, notices.size());
    EXPECT_EQ(violations, 0);
}

INSTANTIATE_TEST_SUITE_P(
    areas, fault_loop,
    ::testing::Values(loop_case{"msg_empty", msgbase::area_msg_dir, 0},
                      loop_case{"msg_earlier", msgbase::area_msg_dir, 2},
                      loop_case{"squish_new", msgbase::area_squish, 0},
                      loop_case{"squish_earlier", msgbase::area_squish, 2},
                      loop_case{"msg_batch_empty", msgbase::area_msg_dir, 0, 3},
                      loop_case{"msg_batch_earlier", msgbase::area_msg_dir, 2, 3},
                      loop_case{"squish_batch_earlier", msgbase::area_squish, 2, 3},
                      // Eight files flushed together: a helper thread flushes half of them
                      // and fails the flushes the seam fails.
                      loop_case{"msg_batch_helper_threads", msgbase::area_msg_dir, 2, 8}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
