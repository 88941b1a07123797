// Power-cut loops: a run cut before each call that changes the disk, in turn, the disk
// brought to the state a power cut leaves (the model is described in
// platform/sys_calls.h), once with the metadata changes not yet synced kept and once
// with them undone; then the state left is checked, usually by running the program
// again and checking its contract.
//
//   test_support::power_cut_walk walk = test_support::walk_power_cuts(
//       [&] { /* make the starting tree again */ },
//       [&] { return program_main(...); },                 // in a forked child, cut armed
//       [&](const test_support::power_cut_point& at) {     // in the test's process
//           /* run the program again, check what it must keep */
//       });
//
// The cut is before the 1st, 1+k-th, 1+2k-th ... mutating call, until a run ends before
// its cut: that run is cut as it ends (what it did not sync is lost as well), which is
// the walk's last point. k is 1 in the release build (every call); the sanitizer builds set more
// (NLT_POWER_CUT_STEP, a CMake setting of the asan and tsan presets), and the environment
// variable NLT_POWER_CUT_STEP overrides both.
#pragma once

#include "platform/sys_calls.h"
#include "tests/support/scratch.h"

#include <cstdlib>
#include <functional>
#include <string>

#ifndef NLT_POWER_CUT_STEP
#define NLT_POWER_CUT_STEP 1
#endif

namespace test_support {

// The k of the walk (see above).
inline long power_cut_step() {
    const char* env = std::getenv("NLT_POWER_CUT_STEP");
    long step = env != nullptr ? std::atol(env) : NLT_POWER_CUT_STEP;
    return step > 0 ? step : 1;
}

// In a forked child armed with a power cut whose run made fewer mutating calls than its
// nth: the cut, now, as the run ends. Nothing when no cut is armed or it was made.
inline void power_cut_at_end() {
    if (platform::fault_injection.cut && !platform::fault_injection.fired) {
        platform::power_cut_now();
    }
}

// In a forked child: arms the cut before the nth mutating call and runs body; a body that
// ends before its nth call is cut as it ends. Never returns: the child ends with
// platform::power_cut_exit_code. ended (when given) is set to true first in that case.
[[noreturn]] inline void run_to_power_cut(long nth, platform::power_cut_mode mode,
                                          const std::string& shadow,
                                          const std::function<int()>& body,
                                          const std::string& ended_marker = "") {
    platform::arm_power_cut(nth, mode, shadow);
    const int code = body();
    if (!ended_marker.empty()) {
        write_bytes(ended_marker, std::to_string(code));
    }
    platform::power_cut_now();
}

// One cut of a walk.
struct power_cut_point {
    long nth = 0;        // the cut was before this mutating call
    bool at_end = false; // the run made fewer: it was cut as it ended
    platform::power_cut_mode mode = platform::power_cut_mode::metadata_kept;
    bool undone() const { return mode == platform::power_cut_mode::metadata_undone; }
    std::string title() const {
        return (at_end ? "power cut at the end, after mutating call "
                       : "power cut before mutating call ") +
               std::to_string(at_end ? nth - 1 : nth) +
               (undone() ? ", unsynced metadata undone" : ", unsynced metadata kept");
    }
};

// What a walk did.
struct power_cut_walk {
    long cuts = 0;     // child runs cut (each point twice: both modes)
    long last_cut = 0; // the highest n cut before (the last point is the cut at the end)
    long step = 1;
    int last_code = -1; // what the run cut at its end returned
};

// Walks the cuts: for each point and mode, restore() makes the starting tree, run() runs
// in a forked child with the cut armed (its return value is what a run cut at its end
// returned), and check(point) judges the state left. The run cut at its end (it made
// fewer mutating calls than n) is the walk's last point. The shadow
// directory the seam needs is made under shadow_base, which must be on the file system
// of the tree under test.
inline power_cut_walk walk_power_cuts(const std::function<void()>& restore,
                                      const std::function<int()>& run,
                                      const std::function<void(const power_cut_point&)>& check,
                                      const std::string& shadow_base = "/tmp") {
    power_cut_walk walk;
    walk.step = power_cut_step();
    for (long n = 1;; n += walk.step) {
        for (platform::power_cut_mode mode :
             {platform::power_cut_mode::metadata_kept, platform::power_cut_mode::metadata_undone}) {
            power_cut_point at;
            at.nth = n;
            at.mode = mode;
            restore();
            scratch_dir shadow("nlt-shadow", shadow_base);
            scratch_dir marker("nlt-cut-end");
            const std::string ended = marker.at("ended");
            child_end end = run_in_child(
                [&]() -> int { run_to_power_cut(n, mode, shadow.path(), run, ended); });
            if (!end.exited || end.code != platform::power_cut_exit_code) {
                ADD_FAILURE() << "a run under a power cut ended with " << end.code << ", signal "
                              << end.signal;
                return walk;
            }
            ++walk.cuts;
            walk.last_cut = n;
            at.at_end = marker.exists("ended");
            SCOPED_TRACE(at.title());
            check(at);
            if (at.at_end && mode == platform::power_cut_mode::metadata_undone) {
                walk.last_code = std::atoi(marker.read("ended").c_str());
                return walk;
            }
        }
    }
}

} // namespace test_support
