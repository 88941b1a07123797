// Helpers for the corvel tests: scratch directories, running the real program, and
// nodelists and nodediffs made to measure.
#pragma once

#include "nodelist/crc16.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace corvel_test {

namespace fs = std::filesystem;

using test_support::read_bytes;
using test_support::scratch_dir;
using test_support::write_bytes;

// write_bytes, with the directories above the file made first.
inline void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    write_bytes(path, bytes);
}

inline void set_mtime(const std::string& path, std::time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

inline std::time_t mtime_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Every file below dir (hidden ones included), by relative name, with its contents.
inline std::map<std::string, std::string> files_below(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) {
            out[fs::relative(e.path(), dir).string()] = read_bytes(e.path().string());
        }
    }
    return out;
}

// Noon UTC on a day of a year: the same calendar year in every time zone.
inline std::time_t noon_of(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    return timegm(&tm);
}

struct run_result {
    int rc = -1;
    std::string out;
    std::string err;
};

// Runs program with args in the directory cwd; standard output and error are captured.
inline run_result run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& cwd) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::program_setup setup;
    setup.dir = cwd;
    test_support::program_end end = test_support::run_program(argv, setup);
    run_result r;
    if (!end.exited && end.signal == 0) {
        ADD_FAILURE() << "could not run " << program;
        return r;
    }
    r.rc = end.exited ? end.code : 128 + end.signal;
    r.out = end.out;
    r.err = end.err;
    return r;
}

inline const std::string corvel_bin = NLT_BIN_DIR "/corvel";

// ---------------------------------------------------------------------------------
// Nodelists and nodediffs

inline std::uint16_t crc_of_bytes(const std::string& bytes) {
    std::uint16_t crc = 0;
    nodelist::crc16_block(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()), crc);
    return crc;
}

// Lines joined with CR LF, each ending in CR LF.
inline std::string crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += l + "\r\n";
    }
    return out;
}

inline std::string header_for(int day, std::uint16_t crc) {
    char buf[128];
    std::snprintf(buf, sizeof buf, ";A Test Zone Nodelist -- Day number %03d : %05u", day,
                  static_cast<unsigned>(crc));
    return buf;
}

// A nodelist file: header line for the day with the CRC of the body, then the body.
inline std::string make_list(int day, const std::vector<std::string>& body) {
    std::string rest = crlf(body);
    return header_for(day, crc_of_bytes(rest)) + "\r\n" + rest;
}

// The body of the weekly issue of a day: most lines stay from week to week, a few
// change, come or go.
inline std::vector<std::string> issue_body(int day) {
    std::vector<std::string> body = {";S Test segment",
                                     "Zone,2,Test_Zone,Town,Sysop,-Unpublished-,300"};
    for (int n = 1; n <= 40; ++n) {
        if ((n + day) % 11 == 0) {
            continue; // this node is down this week
        }
        std::string line = ",";
        line += std::to_string(n) + ",Node_" + std::to_string(n) + ",Town,Sysop_" +
                std::to_string(n) + ",-Unpublished-,300,CM";
        if ((n * 7 + day) % 13 == 0) {
            line += ",XA"; // changed flags
        }
        body.push_back(line);
    }
    body.push_back(";E End of day " + std::to_string(day));
    return body;
}

inline std::string issue(int day) {
    return make_list(day, issue_body(day));
}

inline std::vector<std::string> split_crlf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(pos));
            break;
        }
        lines.push_back(bytes.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// A nodediff from old_bytes to new_bytes (both CR LF files with differing first lines):
// the old header, D1, A1 with the new header, then C for the common leading body lines,
// D and A for the middle and C for the common trailing lines.
inline std::string make_diff(const std::string& old_bytes, const std::string& new_bytes) {
    std::vector<std::string> a = split_crlf(old_bytes);
    std::vector<std::string> b = split_crlf(new_bytes);
    std::size_t head = 1;
    while (head < a.size() && head < b.size() && a[head] == b[head]) {
        ++head;
    }
    std::size_t tail = 0;
    while (tail + head < a.size() && tail + head < b.size() &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
        ++tail;
    }
    std::vector<std::string> out = {a[0], "D1", "A1", b[0]};
    if (head > 1) {
        out.push_back("C" + std::to_string(head - 1));
    }
    std::size_t deleted = a.size() - head - tail;
    std::size_t inserted = b.size() - head - tail;
    if (deleted > 0) {
        out.push_back("D" + std::to_string(deleted));
    }
    if (inserted > 0) {
        out.push_back("A" + std::to_string(inserted));
        for (std::size_t i = head; i < head + inserted; ++i) {
            out.push_back(b[i]);
        }
    }
    if (tail > 0) {
        out.push_back("C" + std::to_string(tail));
    }
    return crlf(out);
}

inline std::string diff_of(int from_day, int to_day) {
    return make_diff(issue(from_day), issue(to_day));
}

// The CRC that the header line of a list announces.
inline std::uint16_t announced_crc(const std::string& list) {
    std::string first = list.substr(0, list.find("\r\n"));
    return static_cast<std::uint16_t>(std::stoul(first.substr(first.rfind(':') + 1)));
}

inline std::string ok_message(const std::string& list) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "New CRC16 %05d is ok.\n", announced_crc(list));
    return buf;
}

} // namespace corvel_test
