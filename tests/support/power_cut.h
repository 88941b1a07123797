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
// its cut. k is 1 in the release build (every call); the sanitizer builds set more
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

// One cut of a walk.
struct power_cut_point {
    long nth = 0; // the cut was before this mutating call
    platform::power_cut_mode mode = platform::power_cut_mode::metadata_kept;
    bool undone() const { return mode == platform::power_cut_mode::metadata_undone; }
    std::string title() const {
        return "power cut before mutating call " + std::to_string(nth) +
               (undone() ? ", unsynced metadata undone" : ", unsynced metadata kept");
    }
};

// What a walk did.
struct power_cut_walk {
    long cuts = 0;     // child runs ended by a cut (each cut point twice: both modes)
    long last_cut = 0; // the highest n cut before
    long step = 1;
    int last_code = -1; // exit code of the run that ended before its cut
};

// Walks the cuts: for each point and mode, restore() makes the starting tree, run() runs
// in a forked child with the cut armed (its return value is the child's exit code), and
// after a child that the cut ended, check(point) judges the state left. A child that ends
// otherwise (its run made fewer mutating calls than n) ends the walk. The shadow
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
            SCOPED_TRACE(at.title());
            restore();
            scratch_dir shadow("nlt-shadow", shadow_base);
            child_end end = run_in_child([&] {
                platform::arm_power_cut(n, mode, shadow.path());
                return run();
            });
            if (!end.exited || end.code != platform::power_cut_exit_code) {
                EXPECT_TRUE(end.exited) << "the run ended by signal " << end.signal;
                walk.last_code = end.code;
                return walk;
            }
            ++walk.cuts;
            walk.last_cut = n;
            check(at);
        }
    }
}

} // namespace test_support
