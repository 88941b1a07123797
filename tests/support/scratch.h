// Test helpers shared by every suite: a scratch directory that removes itself, whole-file
// byte I/O, running a piece of code in a forked child (for kills and exit codes), and
// running a program with its output captured.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test_support {

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// The names in a directory (not recursive, "." and ".." left out), sorted; none when it
// cannot be read.
inline std::vector<std::string> dir_names(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A fresh directory under base (/tmp unless said), removed with everything in it at the
// end of the test. path() is empty when it could not be made (reported as a failure).
class scratch_dir {
  public:
    explicit scratch_dir(const std::string& tag = "nlt", const std::string& base = "/tmp") {
        std::string tmpl = base + "/" + tag + ".XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) {
            path_ = buf.data();
        } else {
            ADD_FAILURE() << "cannot make a scratch directory " << tmpl;
        }
    }
    ~scratch_dir() {
        std::error_code ignored;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ignored);
        }
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string at(const std::string& name) const { return path_ + "/" + name; }
    std::string operator/(const std::string& name) const { return at(name); }
    std::string write(const std::string& name, const std::string& bytes) const {
        std::string p = at(name);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        write_bytes(p, bytes);
        return p;
    }
    std::string read(const std::string& name) const { return read_bytes(at(name)); }
    bool exists(const std::string& name) const {
        std::error_code ec;
        return std::filesystem::symlink_status(at(name), ec).type() !=
               std::filesystem::file_type::not_found;
    }
    // Names in the directory (not recursive), sorted.
    std::vector<std::string> names(const std::string& sub = "") const {
        return dir_names(sub.empty() ? path_ : at(sub));
    }

  private:
    std::string path_;
};

// How a child ended: its exit code, or the signal that killed it.
struct child_end {
    bool exited = false;
    int code = -1;
    int signal = 0;
};

// Runs body in a forked child; its return value is the child's exit code. The child
// leaves through _exit, so that no test-framework state is torn down twice.
inline child_end run_in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int code = body();
        std::fflush(nullptr);
        _exit(code);
    }
    child_end end;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return end;
    }
    if (WIFEXITED(status)) {
        end.exited = true;
        end.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

// How a program ended and what it wrote.
struct program_end {
    bool exited = false; // ended by exit(): code holds its exit code
    int code = -1;
    int signal = 0; // else the signal that ended it (0: it could not be run at all)
    std::string out;
    std::string err;
};

// Where and how run_program starts the program.
struct program_setup {
    std::string dir;                                      // working directory ("" stays)
    std::vector<std::pair<std::string, std::string>> env; // set in its environment
    std::function<bool()> before_exec;                    // more set-up; false: exit 126
    bool search_path = false;                             // argv[0] looked up on PATH
};

// Runs argv[0] with the arguments argv, its standard output and error captured; the
// child that cannot change to the directory or start the program exits with 127.
inline program_end run_program(const std::vector<std::string>& argv,
                               const program_setup& setup = {}) {
    program_end end;
    if (argv.empty()) {
        ADD_FAILURE() << "run_program without a program";
        return end;
    }
    scratch_dir capture("nlt-run");
    const std::string out_name = capture.at("stdout");
    const std::string err_name = capture.at("stderr");
    child_end child = run_in_child([&]() {
        int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            return 127;
        }
        close(out);
        close(err);
        if (!setup.dir.empty() && chdir(setup.dir.c_str()) != 0) {
            return 127;
        }
        for (const auto& [name, value] : setup.env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (setup.before_exec && !setup.before_exec()) {
            return 126;
        }
        std::vector<std::string> copy = argv;
        std::vector<char*> args;
        for (std::string& a : copy) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        if (setup.search_path) {
            execvp(args[0], args.data());
        } else {
            execv(args[0], args.data());
        }
        return 127;
    });
    end.exited = child.exited;
    end.code = child.code;
    end.signal = child.signal;
    end.out = read_bytes(out_name);
    end.err = read_bytes(err_name);
    return end;
}

} // namespace test_support
