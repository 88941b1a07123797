#include "applier/output.h"

#include "platform/sys_calls.h"

#include <cerrno>
#include <fcntl.h>

namespace corvel {

namespace {

// Errors of copy_file_range that only say this pair of files cannot be copied that way.
bool copy_unsupported(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Below this a copy inside the kernel costs more than it saves: a call of its own, and
// the written bytes flushed before it.
constexpr std::size_t kernel_copy_least = 256 * 1024;

} // namespace

void list_writer::copy_bytes(int source_fd, off_t source_offset, const char* mapped,
                             std::size_t count) {
    crc_.add(mapped, count);
    std::size_t done = 0;
    if (count >= kernel_copy_least && kernel_copy_ && !copy_failed_ && file_.file().flush()) {
        // After the flush the new file's offset is the end of what was written so far.
        const int out = file_.file().descriptor();
        off_t from = source_offset;
        while (done < count) {
            ssize_t copied =
                platform::sys_copy_file_range(source_fd, &from, out, nullptr, count - done, 0);
            if (copied > 0) {
                done += static_cast<std::size_t>(copied);
                continue;
            }
            if (copied < 0 && errno == EINTR) {
                continue;
            }
            if (copied < 0 && !copy_unsupported(errno)) {
                copy_failed_ = true;
                return;
            }
            // Unsupported here, or the source ended early: the rest from memory, where a
            // lost page shows as a read error of the source.
            if (copied < 0) {
                kernel_copy_ = false;
            }
            break;
        }
        written_ += static_cast<off_t>(done);
#if defined(__linux__)
        // What the text file's own write-behind does for its bytes, for these.
        constexpr off_t write_behind_step = 4 << 20;
        if (written_ - started_to_ >= write_behind_step) {
            ::sync_file_range(out, started_to_, written_ - started_to_, SYNC_FILE_RANGE_WRITE);
            started_to_ = written_;
        }
#endif
    }
    if (done < count) {
        file_.write(mapped + done, count - done);
        written_ += static_cast<off_t>(count - done);
    }
}

bool list_writer::finish() {
    if (copy_failed_) {
        file_.abandon();
        errno = EIO;
        return false;
    }
    return file_.finish(true);
}

} // namespace corvel
