#include "platform/parallel_io.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using test_support::scratch_dir;

long fsync_calls() {
    return platform::fault_injection.calls[static_cast<int>(platform::sys_op::fsync)];
}

// Nine megabytes in pieces of one (piece_of), written to a path by one of the writers
// that start the disk write early. True when every step succeeded.
struct early_writer {
    const char* name;
    long starts; // of the disk write while the nine are written
    std::function<bool(const std::string& path)> write;
};

std::string piece_of(int i) {
    return std::string(std::size_t(1) << 20, static_cast<char>('a' + i));
}

const early_writer early_writers[] = {
    {"text_file", 2, // after 4 and after 8 MB
     [](const std::string& path) {
         platform::replacing_file out;
         if (!out.open(path, platform::text_mode::write_lf)) {
             return false;
         }
         for (int i = 0; i < 9; ++i) {
             out.write(piece_of(i));
         }
         return out.finish(false) && out.publish(0, false);
     }},
    {"text_file every 2 MB", 4,
     [](const std::string& path) {
         platform::replacing_file out;
         if (!out.open(path, platform::text_mode::write_lf)) {
             return false;
         }
         out.write_behind_every(off_t{2} << 20);
         for (int i = 0; i < 9; ++i) {
             out.write(piece_of(i));
         }
         return out.finish(false) && out.publish(0, false);
     }},
    {"background_writer", 2,
     [](const std::string& path) {
         int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
         if (fd < 0) {
             return false;
         }
         bool ok;
         {
             platform::background_writer writer;
             ok = writer.start(fd);
             for (int i = 0; ok && i < 9; ++i) {
                 writer.write(piece_of(i));
             }
             ok = ok && writer.finish();
         }
         return ::close(fd) == 0 && ok;
     }},
};

// The early start of the disk write passes the seam once every four megabytes (or every
// step set), on the thread that owns the file; a start the seam fails changes nothing
// written.
TEST(write_back, passes_the_seam_every_step_and_a_failed_start_is_only_a_hint) {
    std::string expected;
    for (int i = 0; i < 9; ++i) {
        expected += piece_of(i);
    }
    for (const early_writer& w : early_writers) {
        SCOPED_TRACE(w.name);
        scratch_dir dir("write_back");
        const std::string path = dir.at("OUT");
        platform::reset_faults();
        ASSERT_TRUE(w.write(path));
        EXPECT_EQ(fsync_calls(), w.starts);
        for (long nth = 1; nth <= w.starts; ++nth) {
            platform::arm_fault(platform::sys_op::fsync, nth, EIO);
            EXPECT_TRUE(w.write(path)) << nth;
            EXPECT_TRUE(platform::fault_injection.fired) << nth;
            EXPECT_EQ(test_support::read_bytes(path), expected) << nth;
        }
        platform::reset_faults();
    }
}

// Every flush of a batch long enough to be shared with helper threads can be failed by
// the seam, and the failure is reported for that descriptor alone, whichever thread
// makes it, also when the batch is flushed while the caller goes on.
TEST(sys_fsync_all, a_failure_the_seam_orders_reaches_the_helper_thread_that_flushes) {
    scratch_dir dir("fsync_all");
    std::vector<int> fds;
    for (int i = 0; i < 17; ++i) {
        std::string name = std::to_string(i);
        name += ".F";
        int fd = ::open(dir.at(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    // Made at once, and in the background while the caller makes a call of its own (the
    // one after the batch in the seam's order).
    const int own = fds.back();
    for (bool background : {false, true}) {
        for (std::size_t count : {8u, 16u}) { // four threads, eight threads
            const std::vector<int> batch(fds.begin(), fds.begin() + static_cast<long>(count));
            for (long nth = 1; nth <= static_cast<long>(count) + 1; ++nth) {
                platform::arm_fault(platform::sys_op::fsync, nth, ENOSPC);
                std::vector<int> errors;
                int own_error = 0;
                if (background) {
                    platform::fsync_batch flushes;
                    flushes.start(batch);
                    own_error = platform::sys_fsync(own) == 0 ? 0 : errno;
                    flushes.finish(errors);
                } else {
                    platform::sys_fsync_all(batch, errors);
                    own_error = platform::sys_fsync(own) == 0 ? 0 : errno;
                }
                ASSERT_EQ(errors.size(), count);
                for (std::size_t i = 0; i < count; ++i) {
                    EXPECT_EQ(errors[i], i + 1 == static_cast<std::size_t>(nth) ? ENOSPC : 0)
                        << count << " descriptors, fault at " << nth << ", descriptor " << i
                        << (background ? " in the background" : "");
                }
                EXPECT_EQ(own_error, nth == static_cast<long>(count) + 1 ? ENOSPC : 0)
                    << count << " descriptors, fault at " << nth;
            }
        }
    }
    platform::reset_faults();
    for (int fd : fds) {
        ::close(fd);
    }
}

// A write that the seam fails is failed on the writing thread: what was handed over
// before it is written, nothing after it.
TEST(background_writer, a_failed_write_keeps_what_came_before_it) {
    scratch_dir dir("background_writer");
    const std::string path = dir.at("OUT");
    for (long nth = 1; nth <= 6; ++nth) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        std::string before;
        {
            platform::background_writer writer;
            ASSERT_TRUE(writer.start(fd));
            platform::arm_fault(platform::sys_op::write, nth, EIO);
            for (int i = 1; i <= 6; ++i) {
                std::string bytes(static_cast<std::size_t>(100 * i), static_cast<char>('0' + i));
                if (i < nth) {
                    before += bytes;
                }
                writer.write(std::move(bytes));
            }
            EXPECT_FALSE(writer.finish()) << nth;
            EXPECT_EQ(errno, EIO) << nth;
        }
        platform::reset_faults();
        ::close(fd);
        EXPECT_EQ(test_support::read_bytes(path), before) << nth;
    }
}

} // namespace
