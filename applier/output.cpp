#include "applier/output.h"

#include "platform/write_all.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace corvel {

namespace {

// Fewer, larger writes cost less per byte; beyond this they gain nothing.
constexpr std::size_t buffer_size = 256 * 1024;

} // namespace

bool list_writer::open(const std::string& final_path) {
    if (!file_.open(final_path, platform::text_mode::write_lf)) {
        return false;
    }
    buffer_.resize(buffer_size);
    buffered_ = 0;
    disk_.reset();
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
    if (!failed_ && buffered_ > 0) {
        if (platform::write_all(file_.file().descriptor(), buffer_.data(), buffered_)) {
            // Starts the disk write early, so that the final sync has little left to wait for.
            disk_.wrote(file_.file().descriptor(), static_cast<off_t>(buffered_));
        } else {
            failed_ = true;
            error_ = errno;
        }
    }
    buffered_ = 0;
    return !failed_;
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
