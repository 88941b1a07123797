// Test helpers shared by every suite: a scratch directory that removes itself, whole-file
// byte I/O, and running a piece of code in a forked child (for kills and exit codes).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

// A fresh directory under /tmp, removed with everything in it at the end of the test.
class scratch_dir {
  public:
    explicit scratch_dir(const std::string& tag = "nlt") {
        std::string tmpl = "/tmp/" + tag + ".XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) {
            path_ = buf.data();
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
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e :
             std::filesystem::directory_iterator(sub.empty() ? path_ : at(sub), ec)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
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

} // namespace test_support
