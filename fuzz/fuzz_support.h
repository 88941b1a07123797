// Pieces the fuzz targets share: a scratch directory for the whole fuzzing run, whole-file
// byte I/O, and a check that ends the run loudly. A failed check or a scratch directory
// that cannot be made aborts, which the fuzzer reports with the input.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzz_support {

inline void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Thrown by a fatal hook in place of ending the process.
struct fuzz_fatal {
    int code;
};
inline void throwing_fatal_hook(int code) {
    throw fuzz_fatal{code};
}

// A fresh directory under /tmp, removed with everything in it when the fuzzer ends.
class scratch_dir {
  public:
    explicit scratch_dir(const std::string& tag) {
        std::string name = "/tmp/" + tag + ".XXXXXX";
        check(mkdtemp(name.data()) != nullptr);
        path_ = name;
    }
    ~scratch_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string at(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    check(in.good());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_all(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    check(out.good());
}

// The entries of a directory, "." and ".." not counted.
inline int entries_in(const std::string& dir) {
    std::error_code ec;
    int count = 0;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        ++count;
    }
    check(!ec);
    return count;
}

} // namespace fuzz_support
