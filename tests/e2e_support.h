// Scaffolding of the end-to-end tests: running shell commands over the built programs
// and reading what they leave on disk.
#pragma once

#include "tests/support/netmail_reader.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace e2e {

inline const std::string bin_dir = NLT_BIN_DIR;
inline const std::string source_dir = NLT_SOURCE_DIR;

using test_support::read_bytes;
using test_support::write_bytes;

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

inline std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

struct result {
    int rc = -1;
    std::string out; // standard output and standard error together
};

// Runs a shell command in dir; the exit code and everything it printed.
inline result sh(const std::string& dir, const std::string& command) {
    char tmpl[] = "/tmp/e2e-out.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) {
        close(fd);
    }
    std::string full = "cd " + quote(dir) + " && { " + command + " ; } >" + quote(tmpl) + " 2>&1";
    int status = std::system(full.c_str());
    result r;
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_bytes(tmpl);
    unlink(tmpl);
    return r;
}

inline bool have_program(const std::string& name) {
    return sh("/", "command -v " + name + " >/dev/null").rc == 0;
}

using scratch = test_support::scratch_dir;

using test_support::read_netmail;
using test_support::stored_msg;

inline std::string first_line(const std::string& bytes) {
    return bytes.substr(0, bytes.find('\n') + 1);
}

// The CRC that the header line announces: its last field.
inline long header_crc(const std::string& issue) {
    std::string line = first_line(issue);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return std::strtol(line.substr(line.rfind(' ') + 1).c_str(), nullptr, 10);
}

} // namespace e2e
