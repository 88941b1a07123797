// A directory tree held in memory, for tests that run a program on the same start many
// times: every file with its bytes and time, every directory.
#pragma once

#include "tests/support/scratch.h"

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>

namespace test_support {

// One entry of a tree: a directory, or a file with its bytes and time.
struct tree_entry {
    bool is_dir = false;
    std::string bytes;
    std::time_t mtime = 0;
};
using tree = std::map<std::string, tree_entry>; // by path relative to the root

inline tree snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    tree t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        tree_entry x;
        if (e.is_directory()) {
            x.is_dir = true;
        } else {
            x.bytes = read_bytes(e.path().string());
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            x.mtime = st.st_mtime;
        }
        t[fs::relative(e.path(), root).string()] = x;
    }
    return t;
}

// Makes root hold exactly t.
inline void restore(const std::string& root, const tree& t) {
    namespace fs = std::filesystem;
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& [rel, x] : t) {
        const std::string path = root + "/" + rel;
        if (x.is_dir) {
            fs::create_directories(path);
        } else {
            fs::create_directories(fs::path(path).parent_path());
            write_bytes(path, x.bytes);
            struct timespec times[2] = {{x.mtime, 0}, {x.mtime, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
    }
}

} // namespace test_support
