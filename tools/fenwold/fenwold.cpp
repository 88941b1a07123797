// fenwold: prints the CRC-16 that the header line of a nodelist file must carry; with -c
// it also compares it with the one the header line does carry.
#include "tools/fenwold/fenwold.h"

#include "nodelist/crc16.h"
#include "nodelist/header_crc.h"
#include "platform/retry.h"
#include "platform/sys_calls.h"
#include "platform/unique_fd.h"
#include "platform/version.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fenwold {

namespace {

constexpr const char* usage_text = "Fenwold 1.0 -- Nodelist CRC Check Utility\n"
                                   "\n"
                                   "Usage: fenwold nodelist-file\n"
                                   "\n"
                                   "Fenwold calculates the real crc16 that is expected\n"
                                   "for a given file. This is useful when editing or\n"
                                   "creating nodelists manually.\n";

void report_error(const char* name, int error) {
    std::fprintf(stderr, "fenwold: %s: %s\n", name, std::strerror(error));
}

// Checks that name is a file that can be read, with the system's message when it is not:
// a directory would otherwise give the CRC of nothing.
bool readable_file(const char* name) {
    platform::unique_fd fd(platform::sys_open(name, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        report_error(name, errno);
        return false;
    }
    struct stat st {};
    int error = 0;
    if (fstat(fd.get(), &st) != 0) {
        error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
    }
    if (error != 0) {
        report_error(name, error);
        return false;
    }
    return true;
}

// The longest first line that is looked at for the CRC it announces.
constexpr std::size_t header_limit = 4096;

// The first line of a file as it is on disk, without its line feed, cut after
// header_limit bytes. False on a read error (error set).
bool read_first_line(const char* name, std::string& line, int& error) {
    platform::unique_fd fd(platform::sys_open(name, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        error = errno;
        return false;
    }
    char block[header_limit];
    while (line.size() < header_limit) {
        const ssize_t got = platform::retry_interrupted([&] {
            return platform::sys_read(fd.get(), block,
                                      std::min(sizeof block, header_limit - line.size()));
        });
        if (got < 0) {
            error = errno;
            return false;
        }
        if (got == 0) {
            break;
        }
        const void* lf = std::memchr(block, '\n', static_cast<std::size_t>(got));
        line.append(block, lf == nullptr
                               ? static_cast<std::size_t>(got)
                               : static_cast<std::size_t>(static_cast<const char*>(lf) - block));
        if (lf != nullptr) {
            break;
        }
    }
    return true;
}

// The CRC the first line announces, if it announces one. False on a read error (error
// set).
bool announced_crc(const char* name, bool& found, std::uint16_t& value, int& error) {
    error = 0;
    std::string line;
    if (!read_first_line(name, line, error)) {
        return false;
    }
    found = nodelist::header_crc(line, value);
    return true;
}

} // namespace

int fenwold_main(int argc, char** argv) {
    int first = 1;
    bool compare = false;
    if (argc >= 2) {
        std::string option = argv[1];
        if (option == "--help") {
            std::fputs(usage_text, stderr);
            return 1;
        }
        if (option == "--version") {
            std::printf("fenwold %s\n", platform::project_version);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (option == "-c") {
            compare = true;
            first = 2;
        } else if (option == "--") {
            first = 2;
        }
    }
    if (argc <= first) {
        std::fputs(usage_text, stderr);
        return 1;
    }
    const char* name = argv[first];
    if (!readable_file(name)) {
        return 1;
    }
    std::uint16_t crc = 0;
    if (nodelist::crc16_file(name, &crc) != 0) {
        report_error(name, errno != 0 ? errno : EIO);
        return 1;
    }
    if (!compare) {
        std::printf("crc16=%0d\n", static_cast<int>(crc));
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::uint16_t announced = 0;
    bool found = false;
    int error = 0;
    if (!announced_crc(name, found, announced, error)) {
        report_error(name, error);
        return 1;
    }
    if (found) {
        std::printf("crc16=%d header=%d\n", static_cast<int>(crc), static_cast<int>(announced));
    } else {
        std::printf("crc16=%d header=none\n", static_cast<int>(crc));
    }
    if (std::fflush(stdout) != 0) {
        return 1;
    }
    return found && announced == crc ? 0 : 1;
}

} // namespace fenwold
