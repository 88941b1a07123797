// Reading a whole file and reading at an offset: the steps that fail, the options, and a
// call that a signal interrupts.
#include "platform/read_at.h"
#include "platform/sys_calls.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using platform::whole_file_read;
using test_support::scratch_dir;
using test_support::write_bytes;

// A fault once armed lives in shared state of the platform layer, not in the fixture, so each test
// must hand that state back clean.
class whole_file : public ::testing::Test {
  protected:
    // Also runs when an ASSERT leaves a test early, so a fault still armed there cannot hit the
    // system calls of the next test.
    void TearDown() override { platform::reset_faults(); }
    scratch_dir dir{"whole_file"};
    std::string path(const std::string& name) const { return dir.path() + "/" + name; }
};

TEST_F(whole_file, steps_that_fail_and_the_options) {
    // Holds a CR LF, a lone CR and a final 0x1A, so that one file shows both the untouched bytes
    // and what text mode changes.
    const std::string text = "line one\r\nline two\rthree\n\x1a";
    write_bytes(path("f"), text);
    ASSERT_EQ(::symlink("f", path("link").c_str()), 0);
    std::string bytes = "left over";

    EXPECT_EQ(platform::read_whole_file(path("f"), bytes), whole_file_read::done);
    EXPECT_EQ(bytes, text);
    EXPECT_EQ(platform::read_whole_file(path("link"), bytes), whole_file_read::done);
    EXPECT_EQ(bytes, text);
    // Text mode drops the CR before a LF and the final 0x1A; the CR after "two" has no LF behind
    // it and stays.
    EXPECT_EQ(platform::read_whole_file(path("f"), bytes, {.text_mode = true}),
              whole_file_read::done);
    EXPECT_EQ(bytes, "line one\nline two\rthree\n");

    // Filled again, so that the empty string below proves that a failed open clears the result
    // too.
    bytes = "left over";
    EXPECT_EQ(platform::read_whole_file(path("link"), bytes, {.follow_link = false}),
              whole_file_read::not_opened);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(platform::read_whole_file(path("missing"), bytes), whole_file_read::not_opened);
    EXPECT_EQ(errno, ENOENT);
    // A directory can be opened for reading; it is the read that fails, hence not_read and not
    // not_opened.
    EXPECT_EQ(platform::read_whole_file(dir.path(), bytes), whole_file_read::not_read);
    EXPECT_EQ(errno, EISDIR);

    write_bytes(path("empty"), "");
    bytes = "left over";
    EXPECT_EQ(platform::read_whole_file(path("empty"), bytes), whole_file_read::done);
    EXPECT_TRUE(bytes.empty());
}

TEST_F(whole_file, a_failed_read_leaves_nothing_and_an_interrupted_one_is_made_again) {
    const std::string big(300 * 1024, 'x'); // more than one read
    write_bytes(path("f"), big);
    std::string bytes;
    // The second read fails after the first has delivered bytes, so the empty result shows that a
    // partial content is thrown away.
    platform::arm_fault(platform::sys_op::read, 2, EIO);
    EXPECT_EQ(platform::read_whole_file(path("f"), bytes), whole_file_read::not_read);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(bytes.empty());

    platform::reset_faults();
    platform::arm_fault(platform::sys_op::read, 1, EINTR);
    EXPECT_EQ(platform::read_whole_file(path("f"), bytes), whole_file_read::done);
    EXPECT_EQ(bytes, big);
    // Without this check the test would also pass if the interruption had never happened.
    EXPECT_TRUE(platform::fault_injection.fired);
}

TEST_F(whole_file, read_at_reads_to_the_end_of_the_file_at_most) {
    write_bytes(path("f"), "0123456789");
    platform::unique_fd fd(::open(path("f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    char buffer[16] = {};
    EXPECT_EQ(platform::read_at(fd.get(), buffer, 4, 3), 4);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    // Eight bytes are asked for at offset 6 of a ten-byte file, so 10 - 6 = 4 come back.
    EXPECT_EQ(platform::read_at(fd.get(), buffer, 8, 6), 4); // the file ends first
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(platform::read_at(fd.get(), buffer, 4, 20), 0);
    EXPECT_TRUE(platform::read_exactly_at(fd.get(), buffer, 4, 6));
    // Cleared so that EIO must come from the next call: five bytes from offset 6 run one past the
    // end, which read_exactly_at reports as an error, while read_at returns a short count.
    errno = 0;
    EXPECT_FALSE(platform::read_exactly_at(fd.get(), buffer, 5, 6));
    EXPECT_EQ(errno, EIO);

    platform::arm_fault(platform::sys_op::read, 1, EINTR);
    EXPECT_EQ(platform::read_at(fd.get(), buffer, 10, 0), 10);
    EXPECT_TRUE(platform::fault_injection.fired);
    platform::reset_faults();
    platform::arm_fault(platform::sys_op::read, 1, EIO);
    EXPECT_EQ(platform::read_at(fd.get(), buffer, 10, 0), -1);
    EXPECT_EQ(errno, EIO);
}

} // namespace
