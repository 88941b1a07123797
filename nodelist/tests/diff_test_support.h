// Helpers for the nodediff tests: a temporary directory, files written byte for byte,
// and make_nodediff run into an output file whose bytes are handed back.
#pragma once

#include "nodelist/diff_engine.h"
#include "nodelist/nodediff.h"
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace diff_test {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class temp_dir {
  public:
    temp_dir() {
        char tmpl[] = "/tmp/nodediff_test.XXXXXX";
        char* made = mkdtemp(tmpl);
        EXPECT_NE(made, nullptr);
        path_ = made != nullptr ? made : "/tmp";
    }
    ~temp_dir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name, const std::string& bytes) const {
        std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

  private:
    std::string path_;
};

struct diff_output {
    int result = -1;   // 0 same, 1 written, 2 failed
    std::string bytes; // what the writer wrote, as on disk
};

// make_nodediff on two named files, into a CR LF text file in dir.
inline diff_output run_make_nodediff(const temp_dir& dir, const std::string& old_name,
                                     const std::string& new_name) {
    diff_output out;
    std::string path = dir.path() + "/nodediff.out";
    platform::text_file file;
    EXPECT_TRUE(file.open(path, platform::text_mode::write_crlf));
    out.result =
        static_cast<int>(nodelist::make_nodediff(old_name.c_str(), new_name.c_str(), file));
    EXPECT_EQ(file.close(), 0);
    out.bytes = slurp(path);
    return out;
}

// make_nodediff on two files with the given bytes.
inline diff_output nodediff_of(const std::string& old_bytes, const std::string& new_bytes) {
    temp_dir dir;
    return run_make_nodediff(dir, dir.file("old", old_bytes), dir.file("new", new_bytes));
}

// Loads two texts from memory and splits them, as load_inputs does for files.
inline void load_texts(nodelist::diff_pair& inputs, const std::string& old_bytes,
                       const std::string& new_bytes) {
    inputs[0].name = "old";
    inputs[1].name = "new";
    nodelist::set_input_text(inputs[0], old_bytes);
    nodelist::set_input_text(inputs[1], new_bytes);
    nodelist::split_inputs(inputs);
}

// Lines joined with line feeds, each line ended: lines("a", "b") == "a\nb\n".
template <class... T> std::string lines(const T&... parts) {
    std::string s;
    ((s += std::string(parts) + "\n"), ...);
    return s;
}

// The same with CR LF, as a nodediff holds them.
template <class... T> std::string crlf_lines(const T&... parts) {
    std::string s;
    ((s += std::string(parts) + "\r\n"), ...);
    return s;
}

} // namespace diff_test
