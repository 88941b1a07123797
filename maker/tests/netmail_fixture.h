// Scaffolding of the netmail tests: a scratch message area, the settings filled in
// directly, the log captured in a file, and a fixed clock for the message dates.
#pragma once

#include "maker/log.h"
#include "maker/maker.h"
#include "maker/netmail.h"
#include "maker/seams.h"
#include "msgbase/tests/reader.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

using namespace maker; // the tests speak in the maker's names

namespace netmail_test {

// A local time as the clock of netmail_begin.
inline std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

inline std::time_t fixed_now = 0;
inline std::time_t fixed_clock() {
    return fixed_now;
}

inline std::string hex8(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

class netmail : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_process_state();
        settings.netaddress = {2, 240, 5, 0};
        settings.loglevel = 5; // every level goes to the log file
        settings.messages = area();
        settings.netmailqueue = dir / "queue/";
        log_path = dir / "brindle.log";
        log_stream = std::fopen(log_path.c_str(), "w");
        ASSERT_NE(log_stream, nullptr);
        fixed_now = local_time(2025, 3, 5, 14, 2, 33);
        netmail_seams::clock = fixed_clock;
        netmail_open_api();
    }
    void TearDown() override {
        netmail_close_api();
        reset_process_state();
    }

    std::string area() const { return dir / "netmail/"; }
    std::string msg_path(int n) const { return area() + std::to_string(n) + ".msg"; }
    msgread::msg_file msg(int n) const { return msgread::read_msg(msg_path(n)); }
    // The names in the netmail queue, sorted.
    std::vector<std::string> queued() const {
        std::vector<std::string> names;
        std::error_code missing;
        for (const auto& e : std::filesystem::directory_iterator(dir / "queue", missing))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string log_text() const {
        std::fflush(log_stream);
        auto b = msgread::slurp(log_path);
        return std::string(b.begin(), b.end());
    }
    // True when the log holds the message at that level (mark and text).
    bool logged(int level, const std::string& text) const {
        const char marks[] = " ~-+#!";
        std::string log = log_text();
        std::size_t pos = 0;
        while ((pos = log.find(text, pos)) != std::string::npos) {
            std::size_t line = log.rfind('\n', pos);
            line = line == std::string::npos ? 0 : line + 1;
            if (log[line] == marks[level] && log.compare(pos - 5, 5, "BRDL ") == 0 &&
                (pos + text.size() == log.size() || log[pos + text.size()] == '\n'))
                return true;
            ++pos;
        }
        return false;
    }

    test_support::scratch_dir dir;
    std::string log_path;
    const fido_address coordinator{2, 241, 17, 0};
};

} // namespace netmail_test
