// Shared scaffolding of the weekly-cycle tests: a scratch coordinator directory, the
// settings filled in directly, the log captured into a file, and readers for what the
// cycle leaves on disk (files, times, stored netmails).
#pragma once

#include "maker/listing_cache.h"
#include "maker/log.h"
#include "maker/maker.h"
#include "maker/netmail.h"
#include "maker/seams.h"
#include "platform/file_times.h"
#include "tests/support/netmail_reader.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace maker; // the tests speak in the maker's names

namespace site_fixture {

using test_support::read_bytes;
using test_support::write_bytes;

// Text as a DOS system sends it: every "\n" becomes CR LF.
inline std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

inline void remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) {
        ADD_FAILURE() << "could not remove " << path << ": " << ec.message();
    }
}

// A calendar time record for a local date at noon, normalised by mktime.
inline std::tm local_date(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    std::mktime(&t);
    return t;
}

inline std::time_t at(int year, int month, int day, int hour = 18) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

using test_support::read_netmail;
using test_support::stored_msg;

// The messages of the log file, without level mark and time stamp.
inline std::vector<std::string> read_log(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t mark = line.find(" BRDL ");
        out.push_back(mark == std::string::npos ? line : line.substr(mark + 6));
    }
    return out;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += "  | " + l + "\n";
    }
    return out;
}

// A coordinator's directory tree under a fresh temporary directory, with the settings
// and run state of a processing run prepared for it and the log going to a file.
class site_test : public ::testing::Test {
  protected:
    test_support::scratch_dir scratch{"site"};
    std::string root; // ends in "/"

    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        root = scratch.path() + "/";
        for (const char* d : {"mailfiles", "uploads", "badfiles", "update", "master", "out"}) {
            ASSERT_EQ(::mkdir((root + d).c_str(), 0777), 0);
        }
        reset_process_state();
        settings.mailfiles = root + "mailfiles/";
        settings.uploads = root + "uploads/";
        settings.badfiles = root + "badfiles/";
        settings.update = root + "update/";
        settings.master = root + "master/";
        settings.outpath = root + "out/";
        settings.outfile = "NET123";
        settings.messages = root + "netmail/";
        settings.baudrates = {300, 1200, 2400, 9600};
        settings.loglevel = 5;
        settings.make_type = make_network;
        settings.make_number = 123;
        settings.netaddress = {2, 123, 0, 0};
        settings.publish_day = 5;
        settings.process_day = 5;
        run.screen_level = -1;
        run.run_date = local_date(2024, 1, 12);
        run.run_time = std::mktime(&run.run_date);
        run.last_week_date = local_date(2024, 1, 5);
        run.control_file = root + "brindle.ctl";
        write_bytes(run.control_file, "make network 123\n");
        platform::set_file_times(run.control_file, at(2023, 6, 1));
        ASSERT_TRUE(log_open(root + "brindle.log"));
        netmail_open_api();
    }

    void TearDown() override {
        netmail_close_api();
        reset_process_state();
    }

    std::vector<std::string> log() const { return read_log(root + "brindle.log"); }
    std::vector<stored_msg> netmail() const { return read_netmail(root + "netmail"); }

    // Places a file with the given text (CR LF on disk) and modification time.
    std::string put(const std::string& rel, const std::string& text, std::time_t mtime) {
        std::string path = root + rel;
        write_bytes(path, crlf(text));
        platform::set_file_times(path, mtime);
        return path;
    }

    static segment_entry entry(int type, int number, const std::string& file, fido_address notify) {
        segment_entry e;
        e.type = static_cast<segment_level>(type);
        e.number = number;
        e.file = file;
        e.notify_address = notify;
        return e;
    }

    // One hub under the network's Host line: the "files" block holds HUB10, whose file
    // in master is dated 4 January 2024.
    void one_hub_site() {
        settings.data_lines.items = {"Host,123,Net_123,Town,Jo_Host,1-234-567,9600,CM"};
        settings.segments.push_back(entry(2, 10, "HUB10", {2, 123, 10, 0}));
        put("master/HUB10.004",
            "Hub,10,Hub_Ten,Town,Al_Hub,1-234-568,9600\n"
            ",11,Node_11,Town,Bo_Node,1-234-569,2400\n"
            ",12,Node_12,Town,Cy_Node,1-234-570,2400\n",
            at(2024, 1, 4));
    }
};

// An update file of net 123 that passes the checks, and one with an entry error.
const std::string good_net123 = ";A Net 123 segment\n"
                                "Host,123,Net_123,Town,Jo_Host,1-234-567,9600,CM\n"
                                "Hub,10,Hub_Ten,Town,Al_Hub,1-234-568,9600\n"
                                ",11,Node_Eleven,Town,Bo_Node,1-234-569,2400,XA\n";
const std::string bad_net123 = "Host,123,Net_123,Town,Jo_Host,1-234-567,9600,CM\n"
                               ",11,Node_Eleven,Town,Bo_Node,1-234-569,14400,XA\n";

} // namespace site_fixture
