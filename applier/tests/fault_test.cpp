// corvel under faults: every system call of one run that applies a nodediff, plain or
// read from a ZIP, gzip, 7z or ARC archive, is made to fail once (EIO, ENOSPC), the
// process is killed before each call in turn, and the power is cut before each call that
// changes the disk (what was not synced is lost; names, times and modes not synced are
// kept, or undone). After every such run the old nodelist and
// the nodediff are as they were (unless the run succeeded with -d), the new nodelist's
// name holds nothing or the whole right list, the exit code is 0 only when the list is in
// place, a failed run leaves no temporary file, and a failed call is never reported as
// bad input. A clean run afterwards ends where a fault-free run ends, removing what a
// killed run left behind.
#include "corvel_test_support.h"

#include "applier/corvel.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"
#include "tests/support/power_cut.h"
#include "tests/support/scratch.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace corvel_test {
namespace {

// A list large enough that reading and writing it take several calls each, with a part
// that changes every week and does not pack well, so that an archived nodediff too takes
// several reads.
std::vector<std::string> body_of_day(int day) {
    std::vector<std::string> body;
    for (int n = 0; n < 1500; ++n) {
        body.push_back(";S filler line " + std::to_string(n) + " of the segment text");
    }
    std::uint32_t noise = static_cast<std::uint32_t>(day) * 2654435761u;
    for (int n = 0; n < 2500; ++n) {
        std::string line = ";S ";
        for (int k = 0; k < 6; ++k) {
            noise = noise * 1664525u + 1013904223u;
            char word[16];
            std::snprintf(word, sizeof word, "%08x ", static_cast<unsigned>(noise));
            line += word;
        }
        body.push_back(line);
    }
    for (const std::string& line : issue_body(day)) {
        body.push_back(line);
    }
    for (int n = 0; n < 1500; ++n) {
        body.push_back(",9" + std::to_string(n) + ",Tail_Node,Town,Sysop,-Unpublished-,300");
    }
    return body;
}

const std::string old_list = make_list(5, body_of_day(5));
const std::string new_list = make_list(12, body_of_day(12));

// How the nodediff arrives: as a plain file, or packed by a real archiver.
struct diff_kind {
    const char* title;
    const char* tool;    // the archiver ("" for the plain file)
    const char* name;    // the nodediff's file name
    const char* command; // packs NODEDIFF.012 into the file of that name
};
const diff_kind diff_kinds[] = {
    {"plain", "", "NODEDIFF.012", ""},
    {"ZIP", "zip", "NODEDIFF.Z12", "zip -q -9 NODEDIFF.Z12 NODEDIFF.012"},
    {"gzip", "gzip", "NODEDIFF.G12", "gzip -9 -c NODEDIFF.012 >NODEDIFF.G12"},
    {"7z", "bsdtar", "NODEDIFF.S12", "bsdtar --format 7zip -cf NODEDIFF.S12 NODEDIFF.012"},
    {"ARC", "arc", "NODEDIFF.A12", "arc a NODEDIFF.A12 NODEDIFF.012"},
};

// The bytes of the nodediff file of a kind; false when its archiver is missing.
bool diff_file_of(const diff_kind& kind, std::string& bytes) {
    const std::string plain = make_diff(old_list, new_list);
    if (*kind.tool == '\0') {
        bytes = plain;
        return true;
    }
    if (std::system(("command -v " + std::string(kind.tool) + " >/dev/null 2>&1").c_str()) != 0) {
        return false;
    }
    scratch_dir work;
    write_file(work.at("NODEDIFF.012"), plain);
    std::string command = "cd '" + work.path() + "' && { " + kind.command + "; } >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << command;
        return false;
    }
    bytes = read_bytes(work.at(kind.name));
    return true;
}

// Messages that say an input is wrong: none of them may follow a call that failed.
const char* const bad_input_messages[] = {
    "Unexpected EOF", "do not match",     "Unknown command", "No number",
    "No Crc",         "did not match",    "damaged",         "members, not one",
    "not a plain",    "no matching diff", "Extension of",    "not supported",
};

struct site {
    scratch_dir dir;
    std::string diff_name;
    std::string old_bytes = old_list;
    std::string new_bytes = new_list;
    std::string diff_bytes;

    site(const std::string& name, const std::string& bytes) : diff_name(name), diff_bytes(bytes) {
        write_file(dir.at("NODELIST.005"), old_bytes);
        write_file(dir.at(diff_name), diff_bytes);
        set_mtime(dir.at("NODELIST.005"), noon_of(2025, 1, 5));
        set_mtime(dir.at(diff_name), noon_of(2025, 1, 12));
    }
    int run(bool delete_files, bool verbose = false) const {
        std::string list = dir.at("NODELIST");
        std::string diff = dir.at("NODEDIFF");
        std::vector<char*> argv = {const_cast<char*>("corvel")};
        if (delete_files) {
            argv.push_back(const_cast<char*>("-d"));
        }
        if (verbose) {
            argv.push_back(const_cast<char*>("-v"));
        }
        argv.push_back(list.data());
        argv.push_back(diff.data());
        argv.push_back(nullptr);
        return corvel::corvel_main(static_cast<int>(argv.size()) - 1, argv.data());
    }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        for (const auto& [name, bytes] : files_below(dir.path())) {
            if (platform::is_replacing_temp_name(name)) {
                out.push_back(name);
            }
        }
        return out;
    }
};

TEST(corvel_faults, every_failed_or_killed_call_keeps_the_lists_whole) {
    enum class stop { fail, kill, cut };
    struct mode {
        const char* title;
        stop how;
        int error;
        platform::power_cut_mode cut_mode = platform::power_cut_mode::metadata_kept;
    };
    // The cuts are made before every k-th call that changes the disk (power_cut.h).
    const mode modes[] = {
        {"EIO", stop::fail, EIO},
        {"ENOSPC", stop::fail, ENOSPC},
        {"kill", stop::kill, 0},
        {"power cut, metadata kept", stop::cut, 0, platform::power_cut_mode::metadata_kept},
        {"power cut, metadata undone", stop::cut, 0, platform::power_cut_mode::metadata_undone},
    };
    int runs = 0;
    int failures_seen = 0;
    int cuts = 0;
    for (const diff_kind& kind : diff_kinds) {
        std::string diff_file;
        if (!diff_file_of(kind, diff_file)) {
            std::printf("corvel fault loop: %s skipped, %s is not installed\n", kind.title,
                        kind.tool);
            continue;
        }
        int kind_runs = 0;
        int kind_cuts = 0;
        for (bool delete_files : {false, true}) {
            long total = 0;
            long mutating = 0;
            {
                site s(kind.name, diff_file);
                // Not armed: the calls that change the disk are counted as selected.
                platform::arm_fault(platform::sys_op::count_, 0, 0, true);
                ASSERT_EQ(s.run(delete_files), 0);
                for (long c : platform::fault_injection.calls) {
                    total += c;
                }
                mutating = platform::selected_calls();
                ASSERT_EQ(read_bytes(s.dir.at("NODELIST.012")), s.new_bytes);
                // The loop goes through the mapping of the inputs as well.
                ASSERT_GT(platform::fault_injection.calls[static_cast<int>(platform::sys_op::map)],
                          0);
            }
            ASSERT_GT(total, 10);
            for (const mode& m : modes) {
                // The last cut comes as the run ends, after its last call.
                const long last = m.how == stop::cut ? mutating + 1 : total;
                const long step = m.how == stop::cut ? test_support::power_cut_step() : 1;
                for (long n = 1; n <= last; n += step) {
                    SCOPED_TRACE(std::string(kind.title) + ", " + m.title + " at call " +
                                 std::to_string(n) + (delete_files ? " with -d" : ""));
                    site s(kind.name, diff_file);
                    scratch_dir capture;
                    scratch_dir shadow("corvel-shadow");
                    test_support::child_end end = test_support::run_in_child([&] {
                        int out = ::open(capture.at("out").c_str(), O_WRONLY | O_CREAT, 0666);
                        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
                            return 120;
                        }
                        ::close(out);
                        if (m.how == stop::kill) {
                            platform::arm_kill(platform::sys_op::count_, n);
                        } else if (m.how == stop::cut) {
                            platform::arm_power_cut(n, m.cut_mode, shadow.path());
                        } else {
                            platform::arm_fault(platform::sys_op::count_, n, m.error);
                        }
                        int rc = s.run(delete_files, true);
                        std::fflush(nullptr);
                        test_support::power_cut_at_end();
                        // The parent learns whether the fault happened from this file.
                        if (platform::fault_injection.fired) {
                            platform::reset_faults();
                            write_bytes(capture.at("fired"), "");
                        }
                        return rc;
                    });
                    ++runs;
                    ++kind_runs;
                    const std::string messages = read_bytes(capture.at("out"));
                    if (m.how == stop::fail && capture.exists("fired")) {
                        for (const char* bad : bad_input_messages) {
                            EXPECT_EQ(messages.find(bad), std::string::npos) << messages;
                        }
                    }
                    const bool have_new = fs::exists(s.dir.at("NODELIST.012"));
                    if (have_new) {
                        EXPECT_EQ(read_bytes(s.dir.at("NODELIST.012")), s.new_bytes);
                        // The new list carries the nodediff's time, with its first name on.
                        EXPECT_EQ(mtime_of(s.dir.at("NODELIST.012")), noon_of(2025, 1, 12));
                    }
                    const bool done = end.exited && end.code == 0;
                    if (done) {
                        EXPECT_TRUE(have_new);
                    }
                    // With -d the two are removed once the new list is in place, even by a run
                    // that is killed before it ends.
                    if (!have_new || !delete_files) {
                        EXPECT_EQ(read_bytes(s.dir.at("NODELIST.005")), s.old_bytes);
                        EXPECT_EQ(read_bytes(s.dir.at(s.diff_name)), s.diff_bytes);
                    }
                    if (m.how == stop::kill) {
                        EXPECT_EQ(end.signal, SIGKILL);
                    } else if (m.how == stop::cut) {
                        EXPECT_TRUE(end.exited && end.code == platform::power_cut_exit_code)
                            << end.code;
                        ++cuts;
                        ++kind_cuts;
                    } else {
                        ASSERT_TRUE(end.exited);
                        EXPECT_TRUE(end.code == 0 || end.code == 1) << end.code;
                        EXPECT_EQ(s.temporaries(), std::vector<std::string>{});
                        failures_seen += end.code != 0;
                    }
                    // A clean run afterwards brings the site to the fault-free end.
                    if (!done) {
                        platform::reset_faults();
                        EXPECT_EQ(s.run(delete_files), 0);
                        EXPECT_EQ(read_bytes(s.dir.at("NODELIST.012")), s.new_bytes);
                        EXPECT_EQ(s.temporaries(), std::vector<std::string>{});
                        if (!delete_files) {
                            EXPECT_EQ(read_bytes(s.dir.at("NODELIST.005")), s.old_bytes);
                        }
                    }
                }
            }
        }
        std::printf("corvel fault loop, %s nodediff: %d runs, %d of them power cuts\n", kind.title,
                    kind_runs, kind_cuts);
    }
    EXPECT_GT(failures_seen, 0);
    std::printf("corvel fault loop: %d runs, %d of them power cuts\n", runs, cuts);
}

// Only temporary files of the lists this run writes are removed at its start.
TEST(corvel_faults, start_removes_only_own_leftovers) {
    site s("NODEDIFF.012", make_diff(old_list, new_list));
    const std::vector<std::string> others = {".OTHER.012.~nltAb12Cd", ".NODELIST.012.XXXXXX",
                                             "NODELIST.012.~nltAb12Cd",
                                             ".NODELISTS.012.~nltAb12Cd"};
    for (const std::string& name : others) {
        write_file(s.dir / name, "keep");
    }
    write_file(s.dir.at(".NODELIST.012.~nltAb12Cd"), "half a list");
    write_file(s.dir.at(".nodelist.019.~nltZZ99zz"), "half a list");
    platform::reset_faults();
    EXPECT_EQ(s.run(false), 0);
    std::map<std::string, std::string> files = files_below(s.dir.path());
    EXPECT_EQ(files.count(".NODELIST.012.~nltAb12Cd"), 0u);
    EXPECT_EQ(files.count(".nodelist.019.~nltZZ99zz"), 0u);
    for (const std::string& name : others) {
        EXPECT_EQ(files[name], "keep") << name;
    }
    EXPECT_EQ(files["NODELIST.012"], s.new_bytes);
}

} // namespace
} // namespace corvel_test
