// Reading a whole file into memory, through the system-call seam. Each caller words its
// own messages from the step that failed and errno.
#pragma once

#include <string>

namespace platform {

struct whole_file_options {
    bool follow_link = true; // false: a symbolic link is not opened (ELOOP)
    bool text_mode = false;  // as text-mode reading delivers them: the final 0x1A and the CR
                             // of every CR LF dropped (to_text)
};

// Where reading a whole file stopped.
enum class whole_file_read {
    done,
    not_opened, // the open failed (errno set)
    not_read,   // a read failed, or the path is a directory (errno set)
};

// Reads the file at path whole into bytes, replacing what they held; on failure bytes are
// empty and errno tells why. A read that a signal interrupts is made again, and a file
// that grows while it is read is read to its new end.
whole_file_read read_whole_file(const std::string& path, std::string& bytes,
                                whole_file_options options = {});

} // namespace platform
