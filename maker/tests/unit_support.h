// Shared pieces of the maker core's tests: temporary directories, files, a log capture
// for in-process tests and a runner for the real brindle binary.
#pragma once

#include "maker/control.h"
#include "maker/lines.h"
#include "maker/listing_cache.h"
#include "maker/log.h"
#include "maker/maker.h"
#include "maker/seams.h"
#include "platform/file_times.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace maker; // the tests speak in the maker's names

namespace core_test {

using temp_dir = test_support::scratch_dir;
using test_support::dir_names;
using test_support::read_bytes;
using test_support::write_bytes;

inline bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

inline bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Captures what the process writes to one of its descriptors (1 or 2) until finish().
class fd_capture {
  public:
    explicit fd_capture(int fd) : fd_(fd) {
        std::fflush(nullptr);
        char name[] = "/tmp/brindle-capture-XXXXXX";
        temp_ = mkstemp(name);
        name_ = name;
        saved_ = dup(fd_);
        dup2(temp_, fd_);
    }
    ~fd_capture() { finish(); }
    fd_capture(const fd_capture&) = delete;
    fd_capture& operator=(const fd_capture&) = delete;

    // Restores the descriptor and returns what was written meanwhile.
    std::string finish() {
        if (saved_ >= 0) {
            std::fflush(nullptr);
            dup2(saved_, fd_);
            close(saved_);
            close(temp_);
            saved_ = -1;
            text_ = read_bytes(name_);
            unlink(name_.c_str());
        }
        return text_;
    }

  private:
    int fd_;
    int temp_ = -1;
    int saved_ = -1;
    std::string name_;
    std::string text_;
};

// Thrown by the fatal hook in place of ending the process.
struct fatal_exit {
    int code;
};
inline void throwing_fatal_hook(int code) {
    throw fatal_exit{code};
}

// In-process fixture: clean settings and run state, a log file at level 5 that the test
// reads back, nothing on the screen, and log_fatal turned into an exception.
class core_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_process_state();
        run.screen_level = -100;
        settings.loglevel = 5;
        log_path = dir / "test.log";
        ASSERT_TRUE(log_open(log_path));
        test_seams::fatal_hook = throwing_fatal_hook;
        char cwd[4096];
        saved_cwd = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    }
    void TearDown() override {
        if (chdir(saved_cwd.c_str()) != 0) {
            ADD_FAILURE() << "cannot return to " << saved_cwd;
        }
        reset_process_state();
    }

    // The messages logged so far, each as "<mark><message>" (the time stamp removed);
    // a message with line ends of its own gives several entries.
    std::vector<std::string> logged() {
        std::fflush(log_stream);
        std::vector<std::string> out;
        for (const std::string& line : split_lines(read_bytes(log_path))) {
            if (line.size() >= 23 && line.compare(17, 6, " BRDL ") == 0) {
                out.push_back(line.substr(0, 1) + line.substr(23));
            } else {
                out.push_back("|" + line);
            }
        }
        return out;
    }
    void clear_log() {
        log_close();
        write_bytes(log_path, "");
        ASSERT_TRUE(log_open(log_path));
    }

    // Reads a control text through the line reader, as keyword lines.
    void read_control_text(const std::string& text) {
        std::string path = dir / "control.ctl";
        write_bytes(path, text);
        handle_file(path, control_line);
    }

    temp_dir dir;
    std::string log_path;
    std::string saved_cwd;
};

struct run_result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the real brindle binary in dir, under faketime when fake_time is not empty
// (frozen at that local time of the time zone tz).
inline run_result run_brindle(const std::string& dir, const std::vector<std::string>& args,
                              const std::string& fake_time = "", const std::string& tz = "UTC") {
    std::vector<std::string> argv;
    if (!fake_time.empty()) {
        argv = {"faketime", "-f", fake_time};
    }
    argv.push_back(NLT_BIN_DIR "/brindle");
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::program_setup setup;
    setup.dir = dir;
    // libfaketime is preloaded ahead of the sanitizer runtime in sanitizer builds.
    setup.env = {{"TZ", tz}, {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
    setup.search_path = true;
    test_support::program_end end = test_support::run_program(argv, setup);
    run_result result;
    result.code = end.exited ? end.code : 1000 + end.signal;
    result.out = end.out;
    result.err = end.err;
    return result;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace core_test
