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
#include <string_view>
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

// The nodediff of the file old_name and a new text held in memory, borrowed in place
// (borrow_input_text), made by the engine's steps into out; without an old_name the new
// text is compared with itself. failed when the old file cannot be opened.
inline nodelist::nodediff_result make_nodediff_from_text(const char* old_name, const char* new_name,
                                                         std::string_view new_bytes,
                                                         platform::text_file& out) {
    nodelist::diff_pair inputs;
    inputs[0].name = old_name != nullptr ? old_name : new_name;
    inputs[1].name = new_name;
    std::string old_bytes;
    if (old_name == nullptr) {
        nodelist::borrow_input_text(inputs[0], new_bytes);
    } else {
        std::ifstream in(old_name, std::ios::binary);
        if (!in) {
            return nodelist::nodediff_result::failed;
        }
        old_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        nodelist::borrow_input_text(inputs[0], old_bytes);
    }
    nodelist::borrow_input_text(inputs[1], new_bytes);
    nodelist::split_inputs(inputs);
    nodelist::change_list changes = nodelist::compare_inputs(inputs);
    const bool same = changes.empty();
    if (!same) {
        nodelist::write_nodediff(changes, inputs, out);
    }
    nodelist::release_changes(changes);
    nodelist::release_inputs(inputs);
    return same ? nodelist::nodediff_result::same : nodelist::nodediff_result::written;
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
