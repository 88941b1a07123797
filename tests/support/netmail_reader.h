// Reads the *.msg netmail that brindle leaves in a message directory, for the tests
// of the weekly cycle and the end-to-end tests.
#pragma once

#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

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

inline std::uint16_t word_at(const std::string& b, std::size_t off) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[off]) |
                                      (static_cast<unsigned char>(b[off + 1]) << 8));
}

inline std::string cstr_at(const std::string& b, std::size_t off, std::size_t size) {
    std::string field = b.substr(off, size);
    return field.substr(0, field.find('\0'));
}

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
        std::string b = file_bytes(dir + "/" + n.second);
        if (b.size() < 190) {
            ADD_FAILURE() << n.second << " is shorter than a message header";
            continue;
        }
        stored_msg m;
        m.file = n.second;
        m.to = cstr_at(b, 36, 36);
        m.subject = cstr_at(b, 72, 72);
        m.dest_node = word_at(b, 166);
        m.dest_net = word_at(b, 174);
        m.attr = word_at(b, 186);
        m.body = b.substr(190);
        m.body = m.body.substr(0, m.body.find('\0'));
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
