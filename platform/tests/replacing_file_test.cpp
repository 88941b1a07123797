#include "platform/paths.h"
#include "platform/parallel_io.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test_support::scratch_dir;

const std::string old_text = "old line 1\r\nold line 2\r\n";
const std::string new_lines = "new line 1\nnew line 2\nnew line 3\n";
const std::string new_text = "new line 1\r\nnew line 2\r\nnew line 3\r\n";

// Replaces dir/LIST with the new lines; true when every step succeeded.
bool replace_list(const scratch_dir& dir) {
    platform::replacing_file out;
    if (!out.open(dir.at("LIST"), platform::text_mode::write_crlf)) {
        return false;
    }
    // Several writes, so that a fault can fall between them.
    for (std::size_t i = 0; i < new_lines.size(); i += 11) {
        out.write(new_lines.substr(i, 11));
        out.file().flush();
    }
    return out.commit(1000000000);
}

TEST(replacing_file, commit_replaces_whole_keeps_permissions_and_time) {
    scratch_dir dir;
    dir.write("LIST", old_text);
    chmod(dir.at("LIST").c_str(), 0640);
    ASSERT_TRUE(replace_list(dir));
    EXPECT_EQ(dir.read("LIST"), new_text);
    struct stat st {};
    ASSERT_EQ(stat(dir.at("LIST").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"LIST"});
}

TEST(replacing_file, symbolic_link_at_final_name_is_replaced_not_written_through) {
    scratch_dir dir;
    dir.write("outside", "precious\n");
    ASSERT_EQ(symlink(dir.at("outside").c_str(), dir.at("LIST").c_str()), 0);
    ASSERT_TRUE(replace_list(dir));
    EXPECT_EQ(dir.read("outside"), "precious\n");
    struct stat st {};
    ASSERT_EQ(lstat(dir.at("LIST").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir.read("LIST"), new_text);
}

// A pipe (as a device such as /dev/null would be) under the final name is refused and
// stays what it is: renaming a file over it would take it from every other program.
TEST(replacing_file, a_pipe_at_final_name_is_refused_and_kept) {
    scratch_dir dir;
    ASSERT_EQ(mkfifo(dir.at("LIST").c_str(), 0600), 0);
    platform::replacing_file out;
    errno = 0;
    EXPECT_FALSE(out.open(dir.at("LIST"), platform::text_mode::write_crlf));
    EXPECT_EQ(errno, EPERM);
    struct stat st {};
    ASSERT_EQ(lstat(dir.at("LIST").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"LIST"});
}

TEST(replacing_file, destroyed_before_commit_leaves_old_file_and_no_temporary) {
    scratch_dir dir;
    dir.write("LIST", old_text);
    {
        platform::replacing_file out;
        ASSERT_TRUE(out.open(dir.at("LIST"), platform::text_mode::write_lf));
        out.write("half");
        EXPECT_TRUE(platform::is_replacing_temp_name(platform::file_name_part(out.temp_path())));
    }
    EXPECT_EQ(dir.read("LIST"), old_text);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"LIST"});
}

TEST(replacing_file, temporary_name_pattern) {
    EXPECT_TRUE(platform::is_replacing_temp_name(".NODELIST.352.~nltAb12Cd"));
    EXPECT_FALSE(platform::is_replacing_temp_name("NODELIST.352.~nltAb12Cd"));
    EXPECT_FALSE(platform::is_replacing_temp_name(".NODELIST.352.XXXXXX"));
    EXPECT_FALSE(platform::is_replacing_temp_name(".~nltAb12Cd"));
}

// Final names up to the longest a directory entry takes: the temporary name fits too,
// and tells whose temporary it is.
TEST(replacing_file, final_names_up_to_name_max) {
    for (int length : {1, 200, 243, 244, 245, 250, 254, NAME_MAX}) {
        SCOPED_TRACE("name of " + std::to_string(length) + " characters");
        scratch_dir dir;
        const std::string name(std::size_t(length), 'N');
        dir.write(name, old_text);
        platform::replacing_file out;
        ASSERT_TRUE(out.open(dir.at(name), platform::text_mode::write_crlf));
        const std::string temp = platform::file_name_part(out.temp_path());
        EXPECT_LE(temp.size(), std::size_t(NAME_MAX));
        EXPECT_TRUE(platform::is_replacing_temp_name(temp));
        EXPECT_TRUE(platform::is_replacing_temp_of(temp, name));
        EXPECT_FALSE(platform::is_replacing_temp_of(temp, "M" + name.substr(1)));
        out.write(new_lines);
        ASSERT_TRUE(out.commit());
        EXPECT_EQ(dir.read(name), new_text);
        EXPECT_EQ(dir.names(), std::vector<std::string>{name});
    }
}

TEST(replacing_file, temporary_of_a_final_name) {
    EXPECT_TRUE(platform::is_replacing_temp_of(".OUT.DIF.~nltAb12Cd", "OUT.DIF"));
    EXPECT_FALSE(platform::is_replacing_temp_of(".OUT.DIF.~nltAb12Cd", "OUT.DI"));
    EXPECT_FALSE(platform::is_replacing_temp_of(".OUT.DIF.~nltAb12Cd", "UT.DIF"));
    EXPECT_FALSE(platform::is_replacing_temp_of(".OUT.DIFF.~nltAb12Cd", "OUT.DIF"));
    EXPECT_FALSE(platform::is_replacing_temp_of("OUT.DIF.~nltAb12Cd", "OUT.DIF"));
    EXPECT_FALSE(platform::is_replacing_temp_of(".OUT.DIF", "OUT.DIF"));
}

// Every system call of a replacement, made to fail in turn and then to kill the process
// just before it: the final name holds the old or the new whole content, a failure is
// reported, and no temporary file stays behind after a failure.
TEST(replacing_file, every_failed_or_killed_call_leaves_old_or_new_whole) {
    long total = 0;
    {
        scratch_dir dir;
        dir.write("LIST", old_text);
        platform::reset_faults();
        ASSERT_TRUE(replace_list(dir));
        total = platform::selected_calls();
    }
    ASSERT_GT(total, 5);
    int runs = 0;
    for (int kill = 0; kill <= 1; ++kill) {
        for (long n = 1; n <= total; ++n) {
            SCOPED_TRACE((kill ? "kill before call " : "failure of call ") + std::to_string(n));
            scratch_dir dir;
            dir.write("LIST", old_text);
            test_support::child_end end = test_support::run_in_child([&] {
                if (kill) {
                    platform::arm_kill(platform::sys_op::count_, n);
                } else {
                    platform::arm_fault(platform::sys_op::count_, n, EIO);
                }
                return replace_list(dir) ? 0 : 1;
            });
            ++runs;
            std::string now = dir.read("LIST");
            EXPECT_TRUE(now == old_text || now == new_text) << now;
            if (kill) {
                EXPECT_EQ(end.signal, SIGKILL);
            } else {
                ASSERT_TRUE(end.exited);
                // A failure is either reported, or came after the new content was whole
                // under its final name (the directory sync).
                EXPECT_TRUE(end.code == 1 || now == new_text);
                if (end.code == 1 && now == old_text) {
                    EXPECT_EQ(dir.names(), std::vector<std::string>{"LIST"});
                }
            }
        }
    }
    EXPECT_EQ(runs, 2 * total);
}

} // namespace

namespace {

// Flushes made together: every one is made (or failed by the seam) and reported for its
// own file, in the order the seam counts them, whatever thread made it.
TEST(sync_files, every_file_flushed_and_each_failure_reported_for_its_file) {
    scratch_dir dir("sync_files");
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        const std::string name = std::string("F") + static_cast<char>('a' + i);
        paths.push_back(dir.at(name));
        test_support::write_bytes(paths.back(), "text\r\n");
    }
    const auto fsyncs = [] {
        return platform::fault_injection.calls[static_cast<int>(platform::sys_op::fsync)];
    };
    std::size_t failed = 0;
    platform::reset_faults();
    EXPECT_TRUE(platform::sync_files(paths, failed));
    EXPECT_EQ(fsyncs(), 20);

    for (long nth : {1L, 7L, 20L}) {
        platform::arm_fault(platform::sys_op::fsync, nth, EIO);
        EXPECT_FALSE(platform::sync_files(paths, failed));
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(failed, static_cast<std::size_t>(nth - 1));
        platform::reset_faults();
    }
    std::vector<std::string> with_gone = paths;
    with_gone.insert(with_gone.begin() + 3, dir.at("GONE"));
    EXPECT_FALSE(platform::sync_files(with_gone, failed));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(failed, 3u);
    // A descriptor that is not open is reported for itself only.
    std::vector<int> errors;
    platform::sys_fsync_all({-1, STDOUT_FILENO + 1000, -1}, errors);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], EBADF);
    EXPECT_EQ(errors[2], EBADF);
}

} // namespace

namespace {

// Bytes handed to the background writer reach the file whole and in order; a write the
// seam fails, or one the system refuses, shows at finish() and nothing after it is
// written.
TEST(background_writer, writes_in_order_and_reports_failures_at_the_end) {
    scratch_dir dir("background_writer");
    const std::string path = dir.at("OUT");
    std::string expected;
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        platform::background_writer writer;
        ASSERT_TRUE(writer.start(fd));
        for (int i = 0; i < 200; ++i) {
            std::string bytes = writer.spare();
            bytes.assign(static_cast<std::size_t>(1000 + i * 37), static_cast<char>('A' + i % 26));
            expected += bytes;
            writer.write(std::move(bytes));
        }
        EXPECT_TRUE(writer.finish());
        ::close(fd);
    }
    EXPECT_EQ(test_support::read_bytes(path), expected);

    for (long nth : {1L, 5L}) {
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        platform::background_writer writer;
        ASSERT_TRUE(writer.start(fd));
        platform::arm_fault(platform::sys_op::write, nth, ENOSPC);
        for (int i = 0; i < 10; ++i) {
            writer.write(std::string(100, 'x'));
        }
        EXPECT_FALSE(writer.finish()) << nth;
        EXPECT_EQ(errno, ENOSPC) << nth;
        EXPECT_EQ(platform::fault_injection.calls[static_cast<int>(platform::sys_op::write)], 10)
            << "every write counted when it was handed over";
        platform::reset_faults();
        ::close(fd);
    }

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); // writes to it fail
    ASSERT_GE(fd, 0);
    platform::background_writer writer;
    ASSERT_TRUE(writer.start(fd));
    writer.write("text");
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(errno, EBADF);
    ::close(fd);
}

} // namespace
