// Helpers for the nodediff tests: a temporary directory, files written byte for byte,
// and make_nodediff run into an output file whose bytes are handed back.
#pragma once

#include "nodelist/diff_engine.h"
#include "nodelist/nodediff.h"
#include "platform/text_file.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace diff_test {

using temp_dir = test_support::scratch_dir;
using test_support::read_bytes;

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
    out.bytes = read_bytes(path);
    return out;
}

// make_nodediff on two files with the given bytes.
inline diff_output nodediff_of(const std::string& old_bytes, const std::string& new_bytes) {
    temp_dir dir;
    return run_make_nodediff(dir, dir.write("old", old_bytes), dir.write("new", new_bytes));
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
