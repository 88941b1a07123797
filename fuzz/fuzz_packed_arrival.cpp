// Feeds arbitrary bytes to the intake as an archived update file, HUB100.Z11 in
// mailfiles. Whatever the input: no crash; the arrival is taken (its checked copy filed
// in update) or refused (a checked copy or the archive itself kept in badfiles), and in
// either case gone from mailfiles; and no file appears anywhere but in the site's
// directories, under a name of the segment.
//
// The first input byte chooses the archive's letter (Z or A), so that both readers are
// reached whatever the bytes hold.
#include "fuzz/fuzz_support.h"
#include "maker/frame.h"
#include "maker/intake.h"
#include "maker/maker.h"
#include "maker/netmail.h"
#include "maker/seams.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

using namespace maker; // the tests speak in the maker's names

namespace {

namespace fs = std::filesystem;
using fuzz_support::check;

const char* const site_dirs[] = {"mailfiles", "uploads", "badfiles", "update", "master"};

struct site {
    fuzz_support::scratch_dir root{"fuzz-packed"};
    // The site lives one level down, so that a file written beside it shows.
    std::string base = root.at("site/");
};

// True for the names a file of this segment may have: HUB100 with a three-digit day
// number, or the arrived archive's own name.
bool segment_name(const std::string& name, const std::string& arrival) {
    if (strcasecmp(name.c_str(), arrival.c_str()) == 0) {
        return true;
    }
    if (name.size() != 10 || strncasecmp(name.c_str(), "HUB100.", 7) != 0) {
        return false;
    }
    for (std::size_t i = 7; i < 10; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    return true;
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.push_back(e.path().filename().string());
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static site s;
    std::error_code ignored;
    fs::remove_all(s.root.at("site"), ignored);
    for (const char* d : site_dirs) {
        fs::create_directories(s.base + d);
    }
    const std::string arrival =
        std::string("HUB100.") + (size > 0 && (data[0] & 1) != 0 ? "A" : "Z") + "11";
    const std::string arrived = s.base + "mailfiles/" + arrival;
    fuzz_support::write_all(arrived, size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);
    const std::time_t sent = 1700000000;
    struct utimbuf times {
        sent, sent
    };
    check(::utime(arrived.c_str(), &times) == 0);

    reset_process_state();
    run.screen_level = -1000;
    test_seams::fatal_hook = fuzz_support::throwing_fatal_hook;
    for (const char* d : site_dirs) {
        opt_text& dir = std::string(d) == "mailfiles"  ? settings.mailfiles
                        : std::string(d) == "uploads"  ? settings.uploads
                        : std::string(d) == "badfiles" ? settings.badfiles
                        : std::string(d) == "update"   ? settings.update
                                                       : settings.master;
        dir = s.base + d + "/";
    }
    settings.messages = s.base + "netmail/";
    settings.baudrates = {300, 1200, 2400, 9600};
    settings.netaddress = {2, 123, 0, 0};
    settings.settle_seconds = 0;
    segment_entry e;
    e.type = maker::level_hub;
    e.number = 100;
    e.file = "HUB100";
    e.notify_address = {2, 123, 100, 0};
    settings.segments.push_back(e);

    netmail_open_api();
    try {
        take_updates();
    } catch (const fuzz_support::fuzz_fatal&) {
        std::abort(); // the intake reports, it does not end the run
    }
    netmail_close_api();

    // Taken or refused, never left and never both.
    check(files_in(s.base + "mailfiles").empty());
    const std::vector<std::string> filed = files_in(s.base + "update");
    const std::vector<std::string> kept = files_in(s.base + "badfiles");
    check(filed.size() + kept.size() == 1);
    for (const std::string& name : filed) {
        check(segment_name(name, "") && name.size() == 10);
    }
    for (const std::string& name : kept) {
        check(segment_name(name, arrival));
    }
    check(files_in(s.base + "uploads").empty() && files_in(s.base + "master").empty());
    // Nothing beside the site, and nothing in it but its directories and the netmail.
    const std::vector<std::string> top = files_in(s.root.path());
    check(top.size() == 1 && top[0] == "site");
    for (const std::string& name : files_in(s.base)) {
        bool known = name == "netmail";
        for (const char* d : site_dirs) {
            known = known || name == d;
        }
        check(known);
    }
    release_settings();
    return 0;
}
