#include "platform/whole_file.h"

#include "platform/retry.h"
#include "platform/sys_calls.h"
#include "platform/text_file.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

// What one read asks for at least, while the file's size is not yet reached.
constexpr std::size_t read_step = 64 * 1024;

} // namespace

whole_file_read read_whole_file(const std::string& path, std::string& bytes,
                                whole_file_options options) {
    bytes.clear();
    const int flags = O_RDONLY | O_CLOEXEC | (options.follow_link ? 0 : O_NOFOLLOW);
    unique_fd fd(sys_open(path.c_str(), flags));
    if (!fd.valid()) {
        return whole_file_read::not_opened;
    }
    struct stat st {};
    const bool known = ::fstat(fd.get(), &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        fd.reset();
        errno = EISDIR;
        return whole_file_read::not_read;
    }
    // One byte more than the size: a file that grew shows in the first read.
    bytes.resize(known && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : read_step);
    std::size_t length = 0;
    for (;;) {
        if (length == bytes.size()) {
            bytes.resize(bytes.size() + read_step);
        }
        const ssize_t got = retry_interrupted(
            [&] { return sys_read(fd.get(), bytes.data() + length, bytes.size() - length); });
        if (got < 0) {
            const int error = errno;
            fd.reset();
            bytes.clear();
            errno = error;
            return whole_file_read::not_read;
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    bytes.resize(length);
    fd.reset(); // a descriptor only read from: its close cannot lose anything
    if (options.text_mode) {
        to_text(bytes);
    }
    return whole_file_read::done;
}

} // namespace platform
