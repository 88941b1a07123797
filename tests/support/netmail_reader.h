// The *.msg netmail that brindle leaves in a message directory, for the tests of the
// weekly cycle and the end-to-end tests: the messages of a directory in message-number
// order, each decoded by the one independent reader of *.msg files
// (msgbase/tests/reader.h).
#pragma once

#include "msgbase/tests/reader.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A stored *.msg message as the maker wrote it.
struct stored_msg {
    std::string file;
    std::string to;
    std::string subject;
    std::uint16_t attr = 0;
    std::uint16_t dest_net = 0;
    std::uint16_t dest_node = 0;
    std::string body; // the text after the header, up to its NUL
    std::string text; // the body without its kludge lines (those that begin with SOH)
};

// The messages of a *.msg directory in message-number order.
inline std::vector<stored_msg> read_netmail(const std::string& dir) {
    std::vector<std::pair<long, std::string>> names;
    for (const std::string& name : dir_names(dir)) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") {
            names.emplace_back(std::atol(name.c_str()), name);
        }
    }
    std::sort(names.begin(), names.end());
    std::vector<stored_msg> out;
    for (const auto& n : names) {
        const msgread::msg_file read = msgread::read_msg(dir + "/" + n.second);
        if (!read.ok) {
            ADD_FAILURE() << n.second << " is shorter than a message header";
            continue;
        }
        stored_msg m;
        m.file = n.second;
        m.to = read.to;
        m.subject = read.subject;
        m.dest_node = static_cast<std::uint16_t>(read.dest_node);
        m.dest_net = static_cast<std::uint16_t>(read.dest_net);
        m.attr = static_cast<std::uint16_t>(read.attr);
        const auto text_start = read.raw.begin() + 190; // behind the fixed header
        m.body.assign(text_start, std::find(text_start, read.raw.end(), 0));
        std::size_t pos = 0;
        while (pos < m.body.size()) {
            std::size_t end = m.body.find('\r', pos);
            end = end == std::string::npos ? m.body.size() : end + 1;
            if (m.body[pos] != '\x01') {
                m.text += m.body.substr(pos, end - pos);
            }
            pos = end;
        }
        out.push_back(m);
    }
    return out;
}

} // namespace test_support
