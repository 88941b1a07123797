// File operations: copy, move (rename and the copy across file systems), copy with time,
// make_path; and the string and file helpers.
#include "maker/fileops.h"
#include "maker/helpers.h"
#include "unit_support.h"

#include <cstring>

using namespace core_test;

namespace {

// These tests run the file operations on real files in a test directory and check three things:
// the return value, the text written to standard error, and what is left on disk. Directory
// listings are compared in full, so a stray temporary file fails a test; the test.log in them
// comes from the fixture. Moves are tested both as a rename and as a copy, and
// test_seams::force_cross_device selects the copy path on a single file system. The helper tests
// at the end need no fixture.
class fileops_test : public core_fixture {
  protected:
    ino_t inode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_ino;
    }
    std::time_t mtime(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_mtime;
    }
};

// The explicit length 16 keeps the NUL inside the literal, where a plain C string would stop after
// 11 bytes. With the filler the content is 70016 bytes, mixing CR LF, a bare LF, NUL and 0x1A, so
// text translation or string handling in a copy would show.
const std::string binary_bytes =
    std::string("line\r\nmore\n\0nul\x1A", 16) + std::string(70000, 'z');

TEST_F(fileops_test, a_copy_has_the_bytes_and_replaces_the_target) {
    write_bytes(dir / "src", binary_bytes);
    write_bytes(dir / "dst", "old");
    EXPECT_TRUE(file_copy_as(dir / "src", dir / "dst", 0));
    EXPECT_EQ(read_bytes(dir / "dst"), binary_bytes);
    EXPECT_EQ(read_bytes(dir / "src"), binary_bytes);
    EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"dst", "src", "test.log"}));
}

// Existence is checked apart from the content, so that an empty result cannot be mistaken for an
// absent target.
TEST_F(fileops_test, empty_source_is_copied) {
    write_bytes(dir / "src", "");
    write_bytes(dir / "dst", "old");
    EXPECT_TRUE(file_copy_as(dir / "src", dir / "dst", 0));
    EXPECT_TRUE(exists(dir / "dst"));
    EXPECT_EQ(read_bytes(dir / "dst"), "");
    EXPECT_TRUE(file_copy_as(dir / "src", dir / "new", 0));
    EXPECT_TRUE(exists(dir / "new"));
}

TEST_F(fileops_test, failed_copies_leave_the_target_alone) {
    write_bytes(dir / "dst", "old");
    {
        // The capture lives in its own block, so each message is compared alone and standard error
        // is free again for the next case.
        fd_capture err(2);
        EXPECT_FALSE(file_copy_as(dir / "absent", dir / "dst", 0));
        EXPECT_EQ(err.finish(), "Could not open " + dir.path() + "/absent for input\n");
    }
    EXPECT_EQ(read_bytes(dir / "dst"), "old");
    write_bytes(dir / "src", "data");
    {
        fd_capture err(2);
        EXPECT_FALSE(file_copy_as(dir / "src", dir / "no/dir/dst", 0));
        EXPECT_EQ(err.finish(), "Could not open " + dir.path() + "/no/dir/dst for output\n");
    }
    {
        // A directory in the way of the target: the copy fails, nothing is left behind.
        ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
        fd_capture err(2);
        EXPECT_FALSE(file_copy_as(dir / "src", dir / "sub", 0));
        err.finish();
        EXPECT_TRUE(is_dir(dir / "sub"));
    }
    EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"dst", "src", "sub", "test.log"}));
    // An empty source or target name is refused as well.
    EXPECT_FALSE(file_copy_as("", dir / "x", 0));
    EXPECT_FALSE(file_copy_as(dir / "src", "", 0));
}

TEST_F(fileops_test, move_on_one_file_system_renames) {
    write_bytes(dir / "a.001", binary_bytes);
    // Taken before the move, because the source path is gone afterwards. An equal inode at the
    // target then tells a rename from a copy, which equal bytes could not.
    ino_t before = inode(dir / "a.001");
    ASSERT_EQ(mkdir((dir / "master").c_str(), 0777), 0);
    write_bytes(dir / "master/a.001", "old");
    EXPECT_EQ(move_file(dir / "a.001", dir / "master/a.001"), 0);
    EXPECT_FALSE(exists(dir / "a.001"));
    EXPECT_EQ(read_bytes(dir / "master/a.001"), binary_bytes);
    EXPECT_EQ(inode(dir / "master/a.001"), before) << "a rename keeps the file itself";
}

TEST_F(fileops_test, move_across_file_systems_copies_and_removes) {
    write_bytes(dir / "a.001", binary_bytes);
    // An old time makes the later check meaningful: a copy written now would carry the current
    // time unless the move passes on that of the source.
    ASSERT_TRUE(platform::set_file_times(dir / "a.001", 1000000000));
    ino_t before = inode(dir / "a.001");
    write_bytes(dir / "b.001", "old");
    // The flag is global and outlives the test, so it must be cleared again. The check in between
    // is an EXPECT, which lets the test run on to the reset even when the move fails.
    test_seams::force_cross_device = true;
    EXPECT_EQ(move_file(dir / "a.001", dir / "b.001"), 0);
    test_seams::force_cross_device = false;
    EXPECT_FALSE(exists(dir / "a.001"));
    EXPECT_EQ(read_bytes(dir / "b.001"), binary_bytes);
    EXPECT_NE(inode(dir / "b.001"), before) << "the copy path writes a new file";
    EXPECT_EQ(mtime(dir / "b.001"), 1000000000);
    EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{"b.001", "test.log"}));
}

TEST_F(fileops_test, move_to_a_second_file_system) {
    struct stat tmp {};
    struct stat shm {};
    // Differing device numbers prove that the rename cannot work here and the move has to copy for
    // real.
    if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev || access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    }
    test_support::scratch_dir shm_dir("brindle-core", "/dev/shm");
    // With an empty path the target below would become /a.001 in the root directory, so stop here.
    ASSERT_FALSE(shm_dir.path().empty());
    const std::string& other = shm_dir.path();
    write_bytes(dir / "a.001", binary_bytes);
    write_bytes(other + "/a.001", "old");
    EXPECT_EQ(move_file(dir / "a.001", other + "/a.001"), 0);
    EXPECT_FALSE(exists(dir / "a.001"));
    EXPECT_EQ(read_bytes(other + "/a.001"), binary_bytes);
    EXPECT_EQ(dir_names(other), std::vector<std::string>{"a.001"});
}

TEST_F(fileops_test, failed_move_keeps_source_and_target) {
    write_bytes(dir / "dst", "old");
    {
        fd_capture err(2);
        EXPECT_EQ(move_file(dir / "absent", dir / "dst"), -1);
        EXPECT_NE(err.finish(), "");
    }
    EXPECT_EQ(read_bytes(dir / "dst"), "old");

    write_bytes(dir / "src", "new");
    // From here the copy path is forced, and its exact messages for an unwritable target and an
    // absent source can be compared. The rename failure above is only required to say something.
    test_seams::force_cross_device = true;
    {
        fd_capture err(2);
        EXPECT_EQ(move_file(dir / "src", dir / "no/dir/dst"), -1);
        EXPECT_EQ(err.finish(), "Could not open " + dir.path() + "/no/dir/dst for output\n");
    }
    {
        fd_capture err(2);
        EXPECT_EQ(move_file(dir / "absent", dir / "dst"), -1);
        EXPECT_EQ(err.finish(), "Could not open " + dir.path() + "/absent for input\n");
    }
    test_seams::force_cross_device = false;
    EXPECT_EQ(read_bytes(dir / "src"), "new");
    EXPECT_EQ(read_bytes(dir / "dst"), "old");
    EXPECT_EQ(move_file("", dir / "dst"), -1);
}

TEST_F(fileops_test, a_copy_gets_the_modification_time_asked_for) {
    write_bytes(dir / "src", "segment\r\n");
    ASSERT_TRUE(platform::set_file_times(dir / "src", 1234567890));
    // The time asked for is 890 seconds earlier than that of the source, so the check passes only
    // if the argument is used and not the source's own time.
    EXPECT_TRUE(file_copy_as(dir / "src", dir / "dst", 1234567000));
    EXPECT_EQ(read_bytes(dir / "dst"), "segment\r\n");
    EXPECT_EQ(mtime(dir / "dst"), 1234567000);
    EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(fileops_test, make_path_creates_every_level) {
    ASSERT_EQ(mkdir((dir / "A").c_str(), 0777), 0);
    EXPECT_EQ(make_path(dir / "A/B/C/"), 0);
    EXPECT_TRUE(is_dir(dir / "A/B"));
    EXPECT_TRUE(is_dir(dir / "A/B/C"));
    EXPECT_EQ(make_path(dir / "A/B/C"), 0) << "an existing directory";
    // A doubled slash counts as one separator, and a trailing slash adds no level.
    EXPECT_EQ(make_path(dir / "x//y/"), 0);
    EXPECT_TRUE(is_dir(dir / "x/y"));

    // Relative paths resolve against the working directory of the process, so it has to be the
    // test directory before rel/sub is made.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(make_path("rel/sub"), 0);
    EXPECT_TRUE(is_dir(dir / "rel/sub"));
    EXPECT_EQ(make_path("/"), 0);
}

TEST_F(fileops_test, make_path_reports_a_blocked_path) {
    write_bytes(dir / "file", "x");
    // The plain file blocks the path as its last, its second to last and its third to last
    // component. The message repeats the path as given, including a trailing slash.
    for (const std::string& path :
         {dir / "file", dir / "file/sub/", dir.path() + "/file/sub/deeper"}) {
        SCOPED_TRACE(path);
        fd_capture err(2);
        EXPECT_EQ(make_path(path), -1);
        EXPECT_EQ(err.finish(), "Could not make " + path + "\n");
    }
    fd_capture err(2);
    // An empty path fails too, but without a message.
    EXPECT_EQ(make_path(""), -1);
    EXPECT_EQ(err.finish(), "");
}

// ---------------------------------------------------------------------------------
// string and file helpers

std::string apply(void (*f)(char*), const char* text) {
    // The helpers edit in place, so the literal is copied into a writable buffer; the extra 1
    // takes in the terminating NUL. The result is built as a string up to the first NUL, before
    // the buffer goes away.
    std::vector<char> buf(text, text + std::strlen(text) + 1);
    f(buf.data());
    return buf.data();
}

TEST(helpers_test, string_helpers) {
    EXPECT_EQ(apply(tabs_to_spaces, "a\tb\t\tc"), "a b  c");
    EXPECT_EQ(apply(strip_trailing_space, "abc \t\r\n\v\f"), "abc");
    EXPECT_EQ(apply(strip_trailing_space, " \t"), "");
    // Control characters go along with the blanks, but 0x7f and 0xe4 stay. The latter is negative
    // where char is signed, so a plain signed comparison with the space would drop it.
    EXPECT_EQ(apply(remove_blanks, " a\tb\x01 c\r\n\x7f\xe4"), "abc\x7f\xe4");

    char blanks[] = " \t x y";
    EXPECT_STREQ(skip_blanks(blanks), "x y");

    char words[] = "make  \t region 24";
    // The word is ended inside the buffer itself, and the result points past the whole run of
    // spaces and tabs. If the first blank is a tab, as in the next case, the result is null and
    // the buffer stays unchanged.
    char* rest = split_word(words);
    EXPECT_STREQ(words, "make");
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "region 24");
    char single[] = "make\tregion";
    EXPECT_EQ(split_word(single), nullptr) << "only a space splits";
    EXPECT_STREQ(single, "make\tregion");

    std::string text = "dir/";
    strip_trailing_char(text, '/');
    // The second call finds no slash at the end and must leave the text alone.
    strip_trailing_char(text, '/');
    EXPECT_EQ(text, "dir");
    EXPECT_EQ(slash_path("C:\\NL\\x/y"), "C:/NL/x/y");
}

TEST(helpers_test, find_file) {
    temp_dir dir;
    write_bytes(dir / "seg.ctl", "x");
    write_bytes(dir / "plain", "x");
    ASSERT_EQ(mkdir((dir / "d.cfg").c_str(), 0777), 0);
    write_bytes(dir / "d.ctl", "x");
    // An existing file is taken as named. Otherwise the extension is replaced, as in seg.cfg to
    // seg.ctl, or appended when there is none.
    EXPECT_EQ(find_file(dir / "plain", ".ctl"), dir / "plain");
    EXPECT_EQ(find_file(dir / "seg.cfg", ".ctl"), dir / "seg.ctl");
    EXPECT_EQ(find_file(dir / "seg", ".ctl"), dir / "seg.ctl");
    EXPECT_EQ(find_file(dir / "d.cfg", ".ctl"), dir / "d.ctl") << "a directory is no file";
    EXPECT_EQ(find_file(dir / "none.cfg", ".ctl"), std::nullopt);
    EXPECT_EQ(find_file(dir.path() + "/.ctl", ".ctl"), std::nullopt);
}

} // namespace
