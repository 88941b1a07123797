// The power-cut model of the seam: what a file and a directory hold after a cut, for
// each kind of change made since the last sync, with the unsynced metadata kept and
// undone; and the walk of tests/support/power_cut.h over a small program.
#include "platform/parallel_io.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"
#include "tests/support/power_cut.h"
#include "tests/support/scratch.h"

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::power_cut_mode;
using test_support::scratch_dir;
using tree = std::map<std::string, std::string>; // name below the root -> content ("/" dir)

// Flattens a directory into a map, so one comparison finds missing, extra and changed entries
// together. A directory shows as "/", so no file in these tests may have that as its content.
tree tree_of(const std::string& root) {
    tree out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        // The extra 1 skips the slash after the root, so root must come without a trailing slash.
        std::string name = e.path().string().substr(root.size() + 1);
        out[name] = e.is_directory() ? "/" : test_support::read_bytes(e.path().string());
    }
    return out;
}

// Calls through the seam, failing the test's child on any error.
int open_for_writing(const std::string& path, int flags = O_CREAT | O_TRUNC) {
    // Flags that are passed replace the default, so O_APPEND alone neither creates the file nor
    // empties it.
    int fd = platform::sys_open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
    if (fd < 0) {
        // _exit ends the child without running exit handlers or flushing stdio buffers. The
        // failing steps here use codes 101 to 106, so the code seen by the parent tells which one
        // it was.
        _exit(101);
    }
    return fd;
}
void put(int fd, const std::string& bytes) {
    // One call without a loop: a short write counts as a failure, too.
    if (platform::sys_write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        _exit(102);
    }
}
void sync_fd(int fd) {
    if (platform::sys_fsync(fd) != 0) {
        _exit(103);
    }
}
void sync_directory(const std::string& dir) {
    if (!platform::sync_dir(dir)) {
        _exit(104);
    }
}
// Creates the file or empties an old one, then writes. Closing is not syncing: with sync false the
// bytes are in the file, but a cut takes them back.
void write_file(const std::string& path, const std::string& bytes, bool sync) {
    int fd = open_for_writing(path);
    put(fd, bytes);
    if (sync) {
        sync_fd(fd);
    }
    platform::sys_close(fd);
}

// One change, and the tree it must leave in each of the two modes. The rows rest on two rules: a
// file's bytes go back to its last sync in both modes, while names not yet settled by a directory
// sync stay or go with the mode.
struct model_case {
    const char* title;
    tree start; // made and synced before the cut is armed
    // A plain function pointer, so the lambdas in the table capture nothing and get the root as
    // their argument.
    void (*changes)(const std::string& root);
    tree kept;   // after a cut with the unsynced metadata kept
    tree undone; // and undone
};

const model_case model_cases[] = {
    {"a new file written, never synced, is empty",
     {},
     [](const std::string& r) {
         // Only the directory is synced afterwards, so the name is durable and the bytes are not.
         write_file(r + "/f", "data", false);
         sync_directory(r);
     },
     {{"f", ""}},
     {{"f", ""}}},
    {"written, synced, written again: the synced part stays",
     {},
     [](const std::string& r) {
         int fd = open_for_writing(r + "/f");
         put(fd, "synced ");
         // Sets the point the file returns to: what was put before it stays and what comes after
         // goes, though both pass through the same descriptor.
         sync_fd(fd);
         put(fd, "lost");
         platform::sys_close(fd);
         sync_directory(r);
     },
     {{"f", "synced "}},
     {{"f", "synced "}}},
    {"an old file truncated and rewritten in place keeps its old content",
     {{"f", "old content"}},
     [](const std::string& r) { write_file(r + "/f", "new", false); },
     {{"f", "old content"}},
     {{"f", "old content"}}},
    {"an append without a sync is lost",
     {{"f", "old"}},
     [](const std::string& r) {
         int fd = open_for_writing(r + "/f", O_APPEND);
         put(fd, " more");
         platform::sys_close(fd);
     },
     {{"f", "old"}},
     {{"f", "old"}}},
    {"sync_file_range makes nothing durable",
     {},
     [](const std::string& r) {
         int fd = open_for_writing(r + "/f");
         put(fd, "data");
         // Even with all three flags this only waits for pages to be written out. It flushes
         // neither the file's metadata nor the disk's cache, so it must not count as a sync.
         platform::sys_sync_file_range(fd, 0, 0,
                                       SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                           SYNC_FILE_RANGE_WAIT_AFTER);
         platform::sys_close(fd);
         sync_directory(r);
     },
     {{"f", ""}},
     {{"f", ""}}},
    {"a new file synced in a directory not synced",
     {},
     [](const std::string& r) { write_file(r + "/f", "data", true); },
     {{"f", "data"}},
     {}},
    {"a rename over an old file without a sync of the directory",
     {{"a", "new"}, {"b", "old"}},
     [](const std::string& r) { platform::sys_rename((r + "/a").c_str(), (r + "/b").c_str()); },
     {{"b", "new"}},
     {{"a", "new"}, {"b", "old"}}},
    {"a rename followed by a sync of the directory",
     {{"a", "new"}, {"b", "old"}},
     [](const std::string& r) {
         platform::sys_rename((r + "/a").c_str(), (r + "/b").c_str());
         // Settles both halves of the rename, the name gone and the name replaced, so the two
         // modes give the same tree.
         sync_directory(r);
     },
     {{"b", "new"}},
     {{"b", "new"}}},
    {"a rename into another directory counts as synced with the new name's directory",
     {{"a", "x"}, {"d", "/"}, {"e", "/"}, {"e/c", "y"}},
     [](const std::string& r) {
         platform::sys_rename((r + "/a").c_str(), (r + "/d/a").c_str());
         // Syncing the directory that received the name is enough; the root, which lost it, is not
         // synced.
         sync_directory(r + "/d");
         platform::sys_rename((r + "/e/c").c_str(), (r + "/c").c_str());
         // Here only the directory that lost the name is synced, so the move is still open, and
         // the undone tree has the file back at e/c.
         sync_directory(r + "/e");
     },
     {{"c", "y"}, {"d", "/"}, {"d/a", "x"}, {"e", "/"}},
     {{"d", "/"}, {"d/a", "x"}, {"e", "/"}, {"e/c", "y"}}},
    {"an unlink without a sync of the directory",
     {{"a", "kept"}},
     [](const std::string& r) { platform::sys_unlink((r + "/a").c_str()); },
     {},
     {{"a", "kept"}}},
    {"the usual replacement: temporary written, synced, renamed, directory not synced",
     {{"f", "old"}},
     [](const std::string& r) {
         platform::replacing_file out;
         // The data must be durable before the rename: then the name shows "new" whole if the
         // rename survives and "old" if it does not, but no empty file in between.
         if (!out.open(r + "/f", platform::text_mode::write_lf) || !out.write("new") ||
             !out.finish(true) || !out.publish(0, false)) {
             _exit(105);
         }
     },
     {{"f", "new"}},
     {{"f", "old"}}},
    {"a directory made, a file synced in it, the parent not synced",
     {},
     [](const std::string& r) {
         platform::sys_mkdir((r + "/d").c_str(), 0755);
         write_file(r + "/d/f", "data", true);
         // This settles the name f inside d. The name d itself belongs to the root, which is not
         // synced, so undoing takes the whole subtree away.
         sync_directory(r + "/d");
     },
     {{"d", "/"}, {"d/f", "data"}},
     {}},
    {"a directory removed without a sync of its parent",
     {{"d", "/"}},
     [](const std::string& r) { platform::sys_rmdir((r + "/d").c_str()); },
     {},
     {{"d", "/"}}},
    {"a hard link without a sync of the directory",
     {{"a", "x"}},
     [](const std::string& r) { platform::sys_link((r + "/a").c_str(), (r + "/b").c_str()); },
     {{"a", "x"}, {"b", "x"}},
     {{"a", "x"}}},
    {"later changes undone in reverse order: the old file comes back whole",
     {{"f", "v1"}},
     [](const std::string& r) {
         // Each round replaces f by way of the same temporary name. Undoing the last rename first
         // brings back v2 and then v1; in the order they were made, the steps would not lead back
         // to v1.
         for (const char* v : {"v2", "v3"}) {
             write_file(r + "/t", v, true);
             platform::sys_rename((r + "/t").c_str(), (r + "/f").c_str());
         }
     },
     {{"f", "v3"}},
     {{"f", "v1"}}},
    {"a helper thread's write is lost unless its fsync was passed",
     {},
     [](const std::string& r) {
         int fd = open_for_writing(r + "/lost");
         {
             // The writer has its own block, so it is finished and destroyed before the descriptor
             // it writes to is closed.
             platform::background_writer w;
             if (!w.start(fd)) {
                 _exit(106);
             }
             w.write("helper bytes");
             w.finish();
         }
         platform::sys_close(fd);
         write_file(r + "/kept", "owner bytes", false);
         // A sync concerns the file and not the descriptor that wrote it, so a second, read-only
         // one is enough to make bytes durable whose own descriptor is already closed.
         int kept = platform::sys_open((r + "/kept").c_str(), O_RDONLY | O_CLOEXEC);
         std::vector<int> errors;
         // The errors are not looked at here; a sync that did not count would show in the tree as
         // an empty "kept".
         platform::sys_fsync_all({kept}, errors);
         platform::sys_close(kept);
         sync_directory(r);
     },
     {{"kept", "owner bytes"}, {"lost", ""}},
     {{"kept", "owner bytes"}, {"lost", ""}}},
};

void make_tree(const std::string& root, const tree& t) {
    // The map's order puts a directory before what lies in it, "e" before "e/c", so the parent
    // exists by the time a file is written.
    for (const auto& [name, content] : t) {
        if (content == "/") {
            std::filesystem::create_directories(root + "/" + name);
        } else {
            test_support::write_bytes(root + "/" + name, content);
        }
    }
}

TEST(power_cut, each_change_since_the_last_sync_is_lost_or_kept_as_the_model_says) {
    for (const model_case& c : model_cases) {
        for (power_cut_mode mode :
             {power_cut_mode::metadata_kept, power_cut_mode::metadata_undone}) {
            const bool undone = mode == power_cut_mode::metadata_undone;
            SCOPED_TRACE(std::string(c.title) + (undone ? ", undone" : ", kept"));
            scratch_dir root("nlt-cut");
            scratch_dir shadow("nlt-shadow");
            make_tree(root.path(), c.start);
            // The cut ends the process it happens in, so the changes run in a child and the parent
            // is left to examine the tree.
            test_support::child_end end = test_support::run_in_child([&]() -> int {
                // Armed after the starting tree was made, so that tree is the state a cut goes
                // back to.
                platform::arm_power_cut(1000000, mode, shadow.path());
                c.changes(root.path());
                // This does not return, which is why a lambda declared to return int can end here.
                platform::power_cut_now();
            });
            ASSERT_TRUE(end.exited);
            // Tells a real cut from a helper that gave up with a code of its own; without it, a
            // tree left by a failed step would be compared.
            ASSERT_EQ(end.code, platform::power_cut_exit_code);
            EXPECT_EQ(tree_of(root.path()), undone ? c.undone : c.kept);
        }
    }
}

struct stat_of_file {
    std::time_t mtime = 0;
    mode_t mode = 0;
};

stat_of_file stat_file(const std::string& path) {
    struct stat st {};
    // On failure the zeroed struct is still returned, and its time and mode of 0 match none of the
    // expected values.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644.
    return stat_of_file{st.st_mtime, st.st_mode & 07777};
}

// Times and mode: undone unless the file was synced after the change; rolling the data
// back does not change them.
TEST(power_cut, times_and_mode_are_undone_unless_the_file_is_synced_after) {
    const std::time_t old_time = 1000000000;
    const std::time_t new_time = 1600000000;
    struct {
        const char* title;
        bool write_data;
        bool sync_after;
    } cases[] = {
        {"times and mode set, no sync", false, false},
        {"times and mode set, the file synced", false, true},
        {"data written and times set, no sync", true, false},
    };
    for (const auto& c : cases) {
        for (power_cut_mode mode :
             {power_cut_mode::metadata_kept, power_cut_mode::metadata_undone}) {
            const bool undone = mode == power_cut_mode::metadata_undone;
            SCOPED_TRACE(std::string(c.title) + (undone ? ", undone" : ", kept"));
            scratch_dir root("nlt-cut");
            scratch_dir shadow("nlt-shadow");
            const std::string f = root.write("f", "content");
            ::chmod(f.c_str(), 0644);
            // Access time, then modification time. Both are set directly and before the child arms
            // the cut, so they are the state an undo returns to.
            struct timespec old_times[2] = {{old_time, 0}, {old_time, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), old_times, 0), 0);
            test_support::child_end end = test_support::run_in_child([&]() -> int {
                platform::arm_power_cut(1000000, mode, shadow.path());
                int fd = platform::sys_open(f.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                // The write has to come before the times are set, since it moves the modification
                // time itself and would replace new_time.
                if (c.write_data) {
                    put(fd, " more");
                }
                const struct timespec times[2] = {{new_time, 0}, {new_time, 0}};
                platform::sys_utimensat(f.c_str(), times);
                platform::sys_fchmod(fd, 0600);
                // The sync follows both changes and so covers both, although the times were set by
                // path and the mode through the descriptor.
                if (c.sync_after) {
                    sync_fd(fd);
                }
                platform::power_cut_now();
            });
            ASSERT_EQ(end.code, platform::power_cut_exit_code);
            const stat_of_file st = stat_file(f);
            // Mode and times share one fate. In the third row with metadata kept, the data is
            // rolled back while new_time and 0600 stay.
            const bool lost = undone && !c.sync_after;
            EXPECT_EQ(st.mtime, lost ? old_time : new_time);
            EXPECT_EQ(st.mode, lost ? 0644u : 0600u);
            // The same in every row: the only row that writes data does not sync it.
            EXPECT_EQ(root.read("f"), "content");
        }
    }
}

// The walk cuts before each mutating call of a run in turn: here a run that writes a
// file beside its final name, syncs it, renames it and syncs the directory. The name
// shows the old or the new content whole at every cut, and the state is new only once
// the run passed the directory's sync.
TEST(power_cut, a_walk_cuts_before_every_mutating_call_of_a_run) {
    scratch_dir root("nlt-cut");
    const std::string final_name = root.at("list");
    // The highest cut number at which the old list was still in place.
    long longest_old = 0;
    // Keyed by cut number; only its size is used, as the number of different cuts examined.
    std::map<long, int> modes_seen;
    test_support::power_cut_walk walk = test_support::walk_power_cuts(
        [&] {
            // A run that was cut can leave its temporary behind, which would upset the count of
            // names, so the directory is rebuilt from nothing.
            std::filesystem::remove_all(root.path());
            std::filesystem::create_directories(root.path());
            test_support::write_bytes(final_name, "old list");
        },
        [&] {
            platform::replacing_file out;
            return out.open(final_name, platform::text_mode::write_lf) &&
                           out.write(std::string(100000, 'n')) && out.commit()
                       ? 0
                       : 1;
        },
        [&](const test_support::power_cut_point& at) {
            ++modes_seen[at.nth];
            const std::string now = test_support::read_bytes(final_name);
            // Part of the new list or a mix of both fails here. The message gives the size, as the
            // content may be 100000 bytes long.
            EXPECT_TRUE(now == "old list" || now == std::string(100000, 'n')) << now.size();
            if (now == "old list") {
                longest_old = std::max(longest_old, at.nth);
            }
            // At the end the directory's sync has passed too, so the new list must be there even
            // when unsynced metadata is undone.
            if (at.at_end) {
                EXPECT_EQ(now, std::string(100000, 'n'));
            }
            EXPECT_LE(root.names().size(), 2u); // the list and at most its temporary
        });
    EXPECT_EQ(walk.last_code, 0);
    // open, mode, write(s), fsync, rename, the directory's fsync; then the cut at the end
    EXPECT_GE(walk.last_cut, 7);
    // Each cut number is examined once for each of the two modes.
    EXPECT_EQ(walk.cuts, 2 * static_cast<long>(modes_seen.size()));
    // With a larger step the cut just before the directory's sync may be skipped, so the exact
    // number holds for step 1 only. In a run of six calls, cut 6 falls before that sync and cut 7
    // at the end, so the old list is last seen at 6.
    if (walk.step == 1) {
        // Before the directory's sync (the last call) the rename may be undone.
        EXPECT_EQ(longest_old, walk.last_cut - 1);
    }
}

// A removal that cannot be undone (the shadow directory on another file system, where
// no hard link can be kept) ends the cut with its own code rather than a wrong state.
TEST(power_cut, a_removal_that_cannot_be_kept_is_told) {
    scratch_dir root("nlt-cut");
    scratch_dir shadow("nlt-shadow", "/dev/shm");
    struct stat a {};
    struct stat b {};
    // Hard links fail only across file systems, so the test means something only if the two
    // directories lie on different devices.
    if (shadow.path().empty() || ::stat(root.path().c_str(), &a) != 0 ||
        ::stat(shadow.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    const std::string f = root.write("f", "content");
    for (power_cut_mode mode : {power_cut_mode::metadata_kept, power_cut_mode::metadata_undone}) {
        test_support::child_end end = test_support::run_in_child([&]() -> int {
            std::freopen("/dev/null", "w", stderr);
            platform::arm_power_cut(1000000, mode, shadow.path());
            platform::sys_unlink(f.c_str());
            platform::power_cut_now();
        });
        // Only undoing needs the removed file back, so only that mode ends with the code one
        // higher; with the metadata kept the removal simply stands.
        EXPECT_EQ(end.code, mode == power_cut_mode::metadata_undone
                                ? platform::power_cut_exit_code + 1
                                : platform::power_cut_exit_code);
        // The child's unlink acts on the real file, so the next mode needs it made again.
        root.write("f", "content");
    }
}

} // namespace
