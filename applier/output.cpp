#include "applier/output.h"

#include "platform/sys_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace corvel {

namespace {

// Fewer, larger writes cost less per byte; beyond this they gain nothing.
constexpr std::size_t buffer_size = 256 * 1024;
// Small enough that little is left for the final sync to wait for.
constexpr off_t write_behind_step = 1 << 20;

} // namespace

bool list_writer::open(const std::string& final_path) {
    if (!file_.open(final_path, platform::text_mode::write_lf)) {
        return false;
    }
    buffer_.resize(buffer_size);
    buffered_ = 0;
    written_ = started_to_ = 0;
    failed_ = false;
    return true;
}

void list_writer::put(const char* data, std::size_t count) {
    if (buffer_.empty()) {
        return; // not open
    }
    while (count > 0) {
        std::size_t n = std::min(count, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, data, n);
        buffered_ += n;
        data += n;
        count -= n;
        if (buffered_ == buffer_.size()) {
            flush();
        }
    }
}

bool list_writer::flush() {
    std::size_t done = 0;
    while (!failed_ && done < buffered_) {
        ssize_t put =
            platform::sys_write(file_.file().descriptor(), buffer_.data() + done, buffered_ - done);
        if (put >= 0) {
            done += static_cast<std::size_t>(put);
        } else if (errno != EINTR) {
            failed_ = true;
            error_ = errno;
        }
    }
    buffered_ = 0;
    written_ += static_cast<off_t>(done);
    write_behind();
    return !failed_;
}

void list_writer::write_behind() {
    if (written_ - started_to_ < write_behind_step) {
        return;
    }
#if defined(__linux__)
    // Only a hint to the system: errors still show at the final sync.
    ::sync_file_range(file_.file().descriptor(), started_to_, written_ - started_to_,
                      SYNC_FILE_RANGE_WRITE);
#endif
    started_to_ = written_;
}

bool list_writer::finish() {
    if (!flush()) {
        file_.abandon();
        errno = error_;
        return false;
    }
    return file_.finish(true);
}

} // namespace corvel
