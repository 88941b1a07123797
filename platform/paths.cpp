/*
 * Splits path strings at the last "/" and finds the working directory. file_name_start gives the
 * one split point that file_name_part, dir_part and extension_pos share, so dir_part followed by
 * file_name_part always rebuilds the path. A backslash is an ordinary character to them until
 * slash_path converts it.
 */
#include "platform/paths.h"

#include <unistd.h>
#include <vector>

namespace platform {

std::string slash_path(std::string path) {
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

bool is_absolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

std::size_t file_name_start(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string file_name_part(const std::string& path) {
    return path.substr(file_name_start(path));
}

std::string dir_part(const std::string& path) {
    return path.substr(0, file_name_start(path));
}

std::size_t extension_pos(const std::string& path) {
    std::size_t start = file_name_start(path);
    std::size_t dot = path.rfind('.');
    // Rejects a leading dot and also a dot that belongs to a directory: in "a.b/c" start is 4 and
    // dot is 1.
    if (dot == std::string::npos || dot <= start) {
        return std::string::npos;
    }
    return dot;
}

std::string extension_of(const std::string& path) {
    std::size_t dot = extension_pos(path);
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string current_dir() {
    std::vector<char> buf(4096);
    for (;;) {
        if (getcwd(buf.data(), buf.size()) != nullptr) {
            return with_trailing_slash(buf.data());
        }
        // Whatever the reason getcwd failed, the buffer doubles from 4096 bytes; "./" is returned
        // after the try with 2 MiB.
        if (buf.size() > (1u << 20)) {
            return "./";
        }
        buf.resize(buf.size() * 2);
    }
}

void append_unless_present(std::string& text, char c) {
    if (text.empty() || text.back() != c) {
        text.push_back(c);
    }
}

std::string with_trailing_slash(std::string dir) {
    if (!dir.empty()) {
        append_unless_present(dir, '/');
    }
    return dir;
}

} // namespace platform
