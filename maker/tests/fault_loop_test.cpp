// brindle under faults: every system call of an intake run and of a processing run is
// made to fail once, and the process is killed before every call that changes the
// disk. After each such run the site must hold only whole files, the previous issue
// untouched, every arrived segment still arrived or filed, and an exit code of 16 or 17
// only with the issue whole; a clean run afterwards must end where a fault-free run
// ends, with every receipt and error notice stored or queued at least once. With
// "pack zip" an archive under a final name is whole and holds the file beside it, and
// none outlives a publication that a run ended without.
//
// The same holds after a power cut before every call that changes the disk (unsynced
// metadata kept, and undone), and the message bases stay readable. Each scenario is
// walked again with every move between directories a copy and a removal, as across
// file systems.
#include "maker/frame.h"
#include "maker/maker.h"
#include "maker/seams.h"
#include "msgbase/tests/reader.h"
#include "nodelist/crc16.h"
#include "nodelist/nodediff.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"
#include "platform/text_file.h"
#include "tests/support/power_cut.h"
#include "tests/support/scratch.h"
#include "tests/support/site_tree.h"
#include "tests/support/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace maker; // the tests speak in the maker's names

#if defined(__SANITIZE_THREAD__)
// A power cut ends its child with _exit mid-run, maybe before the diff engine's reader
// thread is joined: ThreadSanitizer would call it leaked and change the cut's exit code.
// Not counted here; the diff engine's own tests, another binary, still count it.
extern "C" const char* __tsan_default_suppressions() {
    return "thread:nodelist::scan_ahead::start\n";
}
#endif

namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;
using test_support::write_bytes;

using test_support::restore;
using test_support::snapshot;
using test_support::tree;

// What is compared between runs: the data of the site, without the log, the netmail
// area, the queue of netmail waiting for it and the lock file (their contents differ
// from run to run by design; the netmail has fault loops of its own).
bool compared(const std::string& rel) {
    return rel != "brindle.log" && rel.rfind("netmail", 0) != 0 && rel.rfind("netqueue", 0) != 0 &&
           rel != "site.ctl.lock";
}

std::string file_name(const std::string& rel) {
    return fs::path(rel).filename().string();
}

bool is_temp(const std::string& rel) {
    return platform::is_replacing_temp_name(file_name(rel));
}

// True when the issue's header carries the CRC of its body and no hub is missing.
bool issue_whole(const std::string& bytes) {
    if (bytes.empty()) {
        return false;
    }
    test_support::scratch_dir d("crc");
    std::string p = d.write("issue", bytes);
    std::uint16_t crc = 0;
    if (nodelist::crc16_file(p.c_str(), &crc) != 0) {
        return false;
    }
    std::size_t eol = bytes.find("\r\n");
    char tail[8];
    std::snprintf(tail, sizeof tail, ": %05u", static_cast<unsigned>(crc));
    return eol != std::string::npos && bytes.compare(eol - 7, 7, tail) == 0 &&
           bytes.find("\r\nHub,10,") != std::string::npos &&
           bytes.find("\r\nHub,20,") != std::string::npos;
}

// The nodediff that the previous issue and this issue give.
std::string expected_diff(const std::string& previous, const std::string& issue) {
    test_support::scratch_dir d("diff");
    std::string a = d.write("old", previous);
    std::string b = d.write("new", issue);
    platform::text_file out;
    if (!out.open(d.at("diff"), platform::text_mode::write_crlf)) {
        return "?";
    }
    nodelist::make_nodediff(a.c_str(), b.c_str(), out);
    out.close();
    return read_bytes(d.at("diff"));
}

const char* const hub10_week1 =
    "Hub,10,Hub_Ten,Town,Al,1-2-3,9600\r\n,11,Node,Town,Bo,1-2-4,9600\r\n";
const char* const hub20_week1 =
    "Hub,20,Hub_Twenty,Town,Cy,1-2-5,9600\r\n,21,Node,Town,Di,1-2-6,9600\r\n";
const char* const hub10_week2 =
    "Hub,10,Hub_Ten,Town,Al,1-2-3,9600,CM\r\n,12,New,Town,Ed,1-2-7,2400\r\n";
const char* const hub20_bad = "Hub,20,Hub_Twenty,Town,Cy,1-2-5,14400\r\n";
// A hub segment that begins with a Host line: refused by its header.
const char* const hub40_bad_header = "Host,40,Host_Forty,Town,Gu,1-2-9,9600\r\n";
const char* const hub30_week1 = "Hub,30,Hub_Thirty,Town,Fa,1-2-8,9600\r\n";
const char* const hub30_week2 = "Hub,30,Hub_Thirty,Town,Fa,1-2-8,9600,CM\r\n";

// The archives of a publication with "pack zip", each with the plain file it holds.
const std::pair<std::string, std::string> packed[] = {{"out/NET123.Z12", "out/NET123.012"},
                                                      {"out/NETDIFF.Z12", "out/NETDIFF.012"}};

bool is_packed(const std::string& rel) {
    return rel == packed[0].first || rel == packed[1].first;
}

// The member of archive bytes that are a whole ZIP of one regular member of this name.
std::optional<test_support::zip_member> member_of(const std::string& bytes,
                                                  const std::string& name) {
    test_support::scratch_dir d("zip");
    test_support::zip_contents zip = test_support::read_zip(d.write("archive", bytes));
    if (!zip.ok || zip.members.size() != 1 || zip.members[0].name != name ||
        !zip.members[0].regular) {
        return std::nullopt;
    }
    return zip.members[0];
}

// The accepted arrivals: their receipts go out together.
const char* const accepted[] = {"HUB10.011", "HUB30.011"};

std::time_t day(int d) {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = d;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

struct scenario {
    const char* name;
    const char* messages; // the netmail area
    bool process;         // -p (else -t)
    bool pack = false;    // "pack zip"
    // The uploads arrive packed: HUB30 as a ZIP archive that is taken in, HUB20 as an
    // ARC archive with a wrong CRC, refused and kept in badfiles.
    bool packed = false;
    // Every move between directories is a copy and a removal, as across file systems.
    bool cross_device = false;
};

// The uploads of a packed scenario: their names as they arrive and the names of their
// checked copies.
const char* const packed_hub20 = "uploads/HUB20.A11";
const char* const packed_hub30 = "uploads/HUB30.Z11";

// The bytes of an archive that a command makes of one file in a scratch directory.
std::string packed_bytes(const std::string& command, const std::string& member,
                         const std::string& text, const std::string& archive) {
    test_support::scratch_dir d("pack");
    write_bytes(d.at(member), text);
    const std::string line =
        "cd '" + d.path() + "' && " + command + " " + archive + " " + member + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) {
        return "";
    }
    return read_bytes(d.at(archive));
}

void PrintTo(const scenario& s, std::ostream* out) {
    *out << s.name;
}

class fault_loop : public ::testing::TestWithParam<scenario> {
  protected:
    test_support::scratch_dir site{"faultloop"};
    tree before; // the site before the run under test
    tree after;  // the site after a fault-free run
    int clean_code = -1;
    long clean_calls = 0;
    long clean_mutating = 0;
    long report_faults = 0; // faulted runs that published the issue but not its report

    std::string root() const { return site.path(); }

    // Runs brindle in the site, in this process (a child); with process -p, else -t.
    int brindle_here(bool process) {
        if (::chdir(root().c_str()) != 0) {
            return 120;
        }
        // The screen copy of the log is not looked at.
        if (std::freopen("/dev/null", "w", stdout) == nullptr ||
            std::freopen("/dev/null", "w", stderr) == nullptr) {
            return 121;
        }
        test_seams::force_cross_device = GetParam().cross_device;
        std::string date = process ? "12.01.124" : "11.01.124";
        std::vector<std::string> args = {"brindle", "-D", date, process ? "-p" : "-t", "site.ctl"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        return brindle_main(static_cast<int>(args.size()), argv.data());
    }

    // Runs brindle in a child in the site; the child writes its call counts to counts.
    test_support::child_end run_brindle(bool process, const std::string& counts = "") {
        return test_support::run_in_child([&]() {
            int code = brindle_here(process);
            if (!counts.empty()) {
                // Every call, and the calls that change the disk as a kill selects them
                // (an open that creates or truncates among them).
                long all = 0;
                for (int k = 0; k < static_cast<int>(platform::sys_op::count_); ++k) {
                    all += platform::fault_injection.calls[k];
                }
                FILE* f = std::fopen(counts.c_str(), "w");
                if (f != nullptr) {
                    std::fprintf(f, "%ld %ld\n", all, platform::selected_calls());
                    std::fclose(f);
                }
            }
            return code;
        });
    }

    void SetUp() override {
        const scenario& s = GetParam();
        std::string ctl = "make network 123\nnetaddress 2:123/0\noutpath out\noutfile NET123\n"
                          "outdiff NETDIFF\nmaster master\nupdate update\nmailfiles mailfiles\n"
                          "uploads uploads\nbadfiles badfiles\nlogfile brindle.log\nloglevel 0\n"
                          "batchfile out/run.sh\ncalledbatchfile true\nnotify receipt\n"
                          "submit 2:1/0\nreport out/report.html\nnotify report\nmessages ";
        ctl += s.messages;
        ctl += s.pack ? "\npack zip" : "";
        ctl += "\ndata\nHost,123,Net_123,Town,Sysop,1-2-1,9600\nfiles\nHUB 10 HUB10 2:123/10\n"
               "HUB 20 HUB20 2:123/20\nHUB 30 HUB30 2:123/30\nHUB 40 HUB40 2:123/40\n";
        site.write("site.ctl", ctl);
        site.write("master/HUB10.001", hub10_week1);
        site.write("master/HUB20.001", hub20_week1);
        site.write("master/HUB30.001", hub30_week1);
        for (const char* f : {"master/HUB10.001", "master/HUB20.001", "master/HUB30.001"}) {
            struct timespec times[2] = {{day(1), 0}, {day(1), 0}};
            utimensat(AT_FDCWD, site.at(f).c_str(), times, 0);
        }
        // Hub 20 has sent nothing good since November: the report lists it as stale.
        struct timespec november[2] = {{day(1) - 61 * 86400, 0}, {day(1) - 61 * 86400, 0}};
        utimensat(AT_FDCWD, site.at("master/HUB20.001").c_str(), november, 0);
        // Last week's issue, made by brindle itself.
        test_support::child_end first = test_support::run_in_child([&]() {
            if (::chdir(root().c_str()) != 0) {
                return 120;
            }
            const char* args[] = {"brindle", "-D", "05.01.124", "-p", "site.ctl", nullptr};
            return brindle_main(5, const_cast<char**>(args));
        });
        ASSERT_TRUE(first.exited && first.code == 16) << first.code;
        ASSERT_TRUE(site.exists("out/NET123.005"));
        site.write("mailfiles/HUB10.011", hub10_week2);
        if (s.packed) {
            if (std::system("command -v zip >/dev/null && command -v arc >/dev/null") != 0) {
                GTEST_SKIP() << "zip or arc is not installed";
            }
            std::string arc = packed_bytes("arc as", "HUB20.011", hub20_bad, "a.arc");
            std::string zip = packed_bytes("zip -q -X", "HUB30.011", hub30_week2, "a.zip");
            ASSERT_FALSE(arc.empty() || zip.empty());
            arc[arc.find("Hub_Twenty")] = 'h'; // the CRC no longer fits
            site.write(packed_hub20, arc);
            site.write(packed_hub30, zip);
        } else {
            site.write("uploads/HUB20.011", hub20_bad);
            site.write("uploads/HUB30.011", hub30_week2);
        }
        site.write("mailfiles/HUB40.011", hub40_bad_header);
        for (const char* f :
             {"mailfiles/HUB10.011", s.packed ? packed_hub20 : "uploads/HUB20.011",
              s.packed ? packed_hub30 : "uploads/HUB30.011", "mailfiles/HUB40.011"}) {
            struct timespec times[2] = {{day(11), 0}, {day(11), 0}};
            utimensat(AT_FDCWD, site.at(f).c_str(), times, 0);
        }
        fs::remove(site.at("brindle.log"));
        before = snapshot(root());

        // Not armed: only the calls that a kill selects are counted as selected.
        platform::arm_fault(platform::sys_op::count_, 0, 0, true);
        std::string counts = root() + ".counts";
        test_support::child_end clean = run_brindle(s.process, counts);
        ASSERT_TRUE(clean.exited);
        clean_code = clean.code;
        FILE* f = std::fopen(counts.c_str(), "r");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fscanf(f, "%ld %ld", &clean_calls, &clean_mutating), 2);
        std::fclose(f);
        std::remove(counts.c_str());
        after = snapshot(root());
    }

    // The contents a file of this name may have at any moment: its old one, its new
    // one, or the new one of the same segment in another of the site's directories (the
    // checked copy on its way to update, a segment on its way to master).
    std::set<std::string> allowed(const std::string& rel) const {
        std::set<std::string> out;
        for (const tree* t : {&before, &after}) {
            for (const auto& [other, x] : *t) {
                if (!x.is_dir && (other == rel || file_name(other) == file_name(rel))) {
                    out.insert(x.bytes);
                }
            }
        }
        return out;
    }

    // Checks the contract on the site as a faulted run left it; returns the violations.
    std::vector<std::string> violations(const test_support::child_end& end) {
        std::vector<std::string> v;
        tree now = snapshot(root());
        const bool process = GetParam().process;
        for (const auto& [rel, x] : now) {
            if (x.is_dir || !compared(rel)) {
                continue;
            }
            if (is_temp(rel)) {
                if (end.exited) {
                    v.push_back("temporary file left by a run that ended: " + rel);
                }
                continue;
            }
            if (rel == "out/NET123.012" || rel == "out/NETDIFF.012" || is_packed(rel)) {
                continue; // judged below: a whole issue, the nodediff and archives with it
            }
            if (rel == "out/report.html" || rel == "out/report.txt" || rel == "out/report.json") {
                continue; // judged below: a whole report of the issue in place
            }
            std::set<std::string> ok = allowed(rel);
            if (ok.count(x.bytes) == 0) {
                v.push_back("partial or foreign content under " + rel);
            }
        }
        if (now["out/NET123.005"].bytes != before.at("out/NET123.005").bytes) {
            v.push_back("previous issue changed");
        }
        // Every arrived segment is still where it arrived or filed byte for byte; an
        // archive is never removed before its filing or its refusal is on disk.
        const std::string hub30_arrived = GetParam().packed ? packed_hub30 : "uploads/HUB30.011";
        for (const auto& [arrived, sent] :
             {std::pair<std::string, std::string>{"mailfiles/HUB10.011", hub10_week2},
              std::pair<std::string, std::string>{hub30_arrived, before.at(hub30_arrived).bytes}}) {
            const std::string stem = file_name(arrived);
            const std::string name = stem.substr(0, stem.find('.')) + ".011"; // its filing
            const std::string filed = after.count("update/" + name) != 0
                                          ? after.at("update/" + name).bytes
                                          : after.at("master/" + name).bytes;
            bool kept = now.count(arrived) != 0 && now[arrived].bytes == sent;
            for (const std::string& place : {"update/" + name, "master/" + name}) {
                kept = kept || (now.count(place) != 0 && now[place].bytes == filed);
            }
            if (!kept) {
                v.push_back("the accepted arrival " + name + " is lost");
            }
        }
        const std::string hub20_arrived = GetParam().packed ? packed_hub20 : "uploads/HUB20.011";
        bool hub20 = (now.count(hub20_arrived) != 0 &&
                      now[hub20_arrived].bytes == before.at(hub20_arrived).bytes) ||
                     (now.count("badfiles/HUB20.011") != 0 &&
                      now["badfiles/HUB20.011"].bytes == after.at("badfiles/HUB20.011").bytes);
        if (!hub20) {
            v.push_back("the refused arrival is lost");
        }
        bool hub40 = (now.count("mailfiles/HUB40.011") != 0 &&
                      now["mailfiles/HUB40.011"].bytes == hub40_bad_header) ||
                     (now.count("badfiles/HUB40.011") != 0 &&
                      now["badfiles/HUB40.011"].bytes == after.at("badfiles/HUB40.011").bytes);
        if (!hub40) {
            v.push_back("the arrival refused by its header is lost");
        }
        if (now.count("out/NET123.012") != 0 && !issue_whole(now["out/NET123.012"].bytes)) {
            v.push_back("an issue that is not whole under its final name:\n" +
                        now["out/NET123.012"].bytes);
        }
        if (now.count("out/NETDIFF.012") != 0 &&
            (now.count("out/NET123.012") == 0 ||
             now["out/NETDIFF.012"].bytes !=
                 expected_diff(before.at("out/NET123.005").bytes, now["out/NET123.012"].bytes))) {
            // The nodediff is renamed just before the issue; a kill between the two may
            // leave it without its issue (until the next start takes it back), but never
            // partial.
            if (now.count("out/NET123.012") != 0 || end.exited) {
                v.push_back("a nodediff that does not belong to the issue");
            }
        }
        for (const auto& [archive, plain] : packed) {
            if (now.count(archive) == 0) {
                continue;
            }
            std::optional<test_support::zip_member> m =
                member_of(now[archive].bytes, file_name(plain));
            if (!m) {
                v.push_back("an archive that is not whole under " + archive);
                continue;
            }
            const bool plain_there = now.count(plain) != 0;
            if (plain_there && (m->data != now[plain].bytes || m->mtime != now[plain].mtime)) {
                v.push_back(archive + " does not hold the " + plain + " beside it");
            }
            if (now.count("out/NET123.012") == 0) {
                // Renamed just before the issue, a kill between the two may leave it
                // without its issue, whole; a run that ended takes it back.
                if (end.exited) {
                    v.push_back("an archive of a publication that did not happen: " + archive);
                } else if (archive == packed[0].first ? !issue_whole(m->data) : !plain_there) {
                    v.push_back("an archive of no whole issue or nodediff: " + archive);
                }
            }
        }
        if (end.exited && (end.code == 16 || end.code == 17) && GetParam().pack &&
            (now.count(packed[0].first) == 0 ||
             (end.code == 17 && now.count(packed[1].first) == 0))) {
            v.push_back("exit " + std::to_string(end.code) + " without the archives");
        }
        if (end.exited && (end.code == 16 || end.code == 17)) {
            if (!process || now.count("out/NET123.012") == 0 ||
                !issue_whole(now["out/NET123.012"].bytes)) {
                v.push_back("exit " + std::to_string(end.code) + " without a whole issue");
            } else if (end.code == 17 && (now.count("out/NETDIFF.012") == 0 ||
                                          now["out/NETDIFF.012"].bytes !=
                                              expected_diff(before.at("out/NET123.005").bytes,
                                                            now["out/NET123.012"].bytes))) {
                v.push_back("exit 17 without the nodediff of the issue");
            }
            if (!submit_stored()) {
                v.push_back("exit " + std::to_string(end.code) + " with the submit not stored");
            }
        }
        const bool issue_as_clean = now.count("out/NET123.012") != 0 &&
                                    now["out/NET123.012"].bytes == after.at("out/NET123.012").bytes;
        for (const char* rel : {"out/report.html", "out/report.txt", "out/report.json"}) {
            if (now.count(rel) == 0) {
                continue;
            }
            const std::string& bytes = now[rel].bytes;
            if (before.count(rel) != 0 && bytes == before.at(rel).bytes) {
                continue; // last week's report, not yet replaced
            }
            const bool whole =
                rel[11] == 'h'
                    ? bytes.size() > 8 && bytes.compare(bytes.size() - 8, 8, "</html>\n") == 0
                : rel[11] == 'j'
                    ? bytes.find("change report of NET123.012\",") != std::string::npos &&
                          bytes.size() > 2 && bytes.compare(bytes.size() - 2, 2, "}\n") == 0
                    : bytes.find("change report of NET123.012\n") != std::string::npos &&
                          bytes.find("\nFlags\n") != std::string::npos;
            if (!whole || now.count("out/NET123.012") == 0) {
                v.push_back(std::string("a report that is not whole, or without its issue: ") +
                            rel);
            } else if (issue_as_clean && bytes != after.at(rel).bytes) {
                v.push_back(std::string("a report that does not belong to the issue: ") + rel);
            }
        }
        if (end.exited && process && now.count("out/NET123.012") != 0 &&
            now["out/NET123.012"].bytes == after.at("out/NET123.012").bytes && report_missed(now)) {
            // The report comes after the issue is in place: one that could not be written
            // leaves the issue published and the exit code as a fault-free run's, and the
            // log says why.
            ++report_faults;
            if (end.code != clean_code) {
                v.push_back("a report that was not written changed the exit code to " +
                            std::to_string(end.code));
            }
            if (now.count("brindle.log") == 0 ||
                !logged_error_about(read_bytes(site.at("brindle.log")), "report")) {
                v.push_back("a report that was not written, and no error logged about it");
            }
        }
        if (end.exited && end.code != clean_code && now.count("brindle.log") != 0) {
            // A run that ends otherwise than a fault-free one says why in its log (a run
            // that ended before its log file was opened told only the screen).
            std::string log = read_bytes(site.at("brindle.log"));
            std::size_t errors = 0;
            for (std::size_t p = log.find("! "); p != std::string::npos;
                 p = log.find("\n! ", p + 1)) {
                std::size_t end_of_line = log.find('\n', p + 1);
                std::string line = log.substr(p, end_of_line - p);
                if (line.find("Nodelist create Utility") == std::string::npos) {
                    ++errors; // the banner carries the error mark too, and does not count
                }
            }
            if (errors < 1) {
                v.push_back("exit " + std::to_string(end.code) + " with no error logged");
            }
        }
        return v;
    }

    // A run killed between the renames of its publication may leave the batch file, the
    // nodediff or the archives in place without the issue; the next start, whatever it does next,
    // takes them back first. Returns the violations of that start.
    std::vector<std::string> next_start_leftovers() {
        tree now = snapshot(root());
        auto stray = [this](tree& t) {
            std::vector<std::string> out;
            if (t.count("out/NET123.012") != 0) {
                return out;
            }
            if (t.count("out/NETDIFF.012") != 0) {
                out.push_back("out/NETDIFF.012");
            }
            for (const auto& [archive, plain] : packed) {
                if (t.count(archive) != 0) {
                    out.push_back(archive);
                }
            }
            if (t.count("out/run.sh") != 0 &&
                t["out/run.sh"].bytes == after.at("out/run.sh").bytes &&
                before.at("out/run.sh").bytes != after.at("out/run.sh").bytes) {
                out.push_back("out/run.sh");
            }
            return out;
        };
        std::vector<std::string> v;
        if (stray(now).empty()) {
            return v;
        }
        platform::reset_faults();
        test_support::child_end end = run_brindle(false); // a start in test mode
        if (!end.exited) {
            v.push_back("the start after the kill did not end normally");
            return v;
        }
        tree later = snapshot(root());
        for (const std::string& rel : stray(later)) {
            v.push_back(rel + " of an issue never published survived the next start");
        }
        return v;
    }

    // The page or the text of the change report is not as a fault-free run writes it.
    bool report_missed(tree& now) const {
        for (const char* rel : {"out/report.html", "out/report.txt", "out/report.json"}) {
            if (now.count(rel) == 0 || now[rel].bytes != after.at(rel).bytes) {
                return true;
            }
        }
        return false;
    }

    // True when a level-5 line of the log mentions what.
    static bool logged_error_about(const std::string& log, const std::string& what) {
        std::istringstream lines(log);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("! ", 0) == 0 && line.find(what) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    bool submit_stored() {
        const std::string subject = root() + "/out/NET123.012";
        for (const auto& e : fs::recursive_directory_iterator(site.at("netmail"))) {
            if (e.is_regular_file() &&
                read_bytes(e.path().string()).find(subject) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The texts of the site's netmail: the messages of the area and those waiting in the
    // queue.
    std::vector<std::string> netmail_texts() {
        std::vector<std::string> out;
        const std::string messages = GetParam().messages;
        std::error_code missing;
        if (messages[0] == '$') {
            const std::string base = site.at(messages.substr(1));
            if (fs::exists(base + ".sqd")) {
                for (const auto& m : msgread::read_squish(base).messages) {
                    out.push_back(m.body);
                }
            }
        } else {
            for (const auto& e : fs::directory_iterator(site.at(messages), missing)) {
                const std::string name = e.path().filename().string();
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0 &&
                    name[0] != '.') {
                    out.push_back(msgread::read_msg(e.path().string()).body);
                }
            }
        }
        for (const auto& e : fs::directory_iterator(site.at("netqueue"), missing)) {
            out.push_back(read_bytes(e.path().string()));
        }
        return out;
    }

    // The log lines that name the nth call that changes the disk, the one a cut before it
    // stopped: the run again with that call failing with a rare errno.
    std::string call_named(long nth) {
        restore(root(), before);
        platform::reset_faults();
        platform::arm_fault(platform::sys_op::count_, nth, ENOTRECOVERABLE, true);
        run_brindle(GetParam().process);
        platform::reset_faults();
        std::istringstream lines(read_bytes(site.at("brindle.log")));
        std::string out;
        for (std::string line; std::getline(lines, line);) {
            out += line.find(std::strerror(ENOTRECOVERABLE)) != std::string::npos ? "\n    " + line
                                                                                  : "";
        }
        return out.empty() ? "\n    (not named in the log)" : out;
    }

    // Adds the violations found by one judge to those of the run.
    static void add(std::vector<std::string>& v, const std::vector<std::string>& found) {
        v.insert(v.end(), found.begin(), found.end());
    }

    // The message base as the readers of the tests see it: every *.msg file whole, a
    // Squish base consistent (as a reader that goes by its header sees it).
    std::vector<std::string> unreadable_netmail() {
        std::vector<std::string> v;
        const std::string messages = GetParam().messages;
        std::error_code missing;
        if (messages[0] == '$') {
            const std::string base = site.at(messages.substr(1));
            if (fs::exists(base + ".sqd") || fs::exists(base + ".sqi")) {
                const msgread::squish_base b = msgread::read_squish(base, true);
                if (!b.problems.empty()) {
                    v.push_back("the Squish base is not readable: " + msgread::join(b.problems));
                }
            }
            return v;
        }
        for (const auto& e : fs::directory_iterator(site.at(messages), missing)) {
            const std::string name = e.path().filename().string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0 &&
                name[0] != '.' && !msgread::read_msg(e.path().string()).ok) {
                v.push_back("a message that is not readable: " + name);
            }
        }
        return v;
    }

    // No receipt and no error notice lost: after the rerun each was stored or queued at
    // least once (a run cut off between storing one and removing its arrived file sends
    // it again).
    std::vector<std::string> lost_netmail() {
        std::vector<std::string> v;
        const std::vector<std::string> texts = netmail_texts();
        auto sent = [&texts](const std::string& words) {
            return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
                return t.find(words) != std::string::npos;
            });
        };
        for (const char* name : accepted) {
            if (!sent(std::string("segment ") + name + " has been received")) {
                v.push_back(std::string("no receipt for ") + name);
            }
        }
        // The report of an entry error quotes its ";E " line and the entry: a notice
        // without them (one that tells of a severe error at this site, when the checked
        // copy could not be written) does not stand in for it. A packed HUB20 is refused
        // as a damaged archive.
        if (GetParam().packed) {
            if (!sent("(HUB20.A11) segment contains errors")) {
                v.push_back("no error notice for HUB20.A11");
            }
        } else if (!std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
                       return t.find("(HUB20.011) segment contains errors") != std::string::npos &&
                              t.find(";E No valid baudrate") != std::string::npos &&
                              t.find("; Hub,20,Hub_Twenty,Town,Cy,1-2-5,14400") !=
                                  std::string::npos;
                   })) {
            v.push_back("no whole error notice for HUB20.011");
        }
        if (!sent("(HUB40.011) segment contains errors")) {
            v.push_back("no error notice for HUB40.011");
        }
        if (GetParam().process && !sent("change report of NET123.012")) {
            v.push_back("no change report netmail");
        }
        return v;
    }

    // After a clean rerun the site must be where a fault-free run leaves it.
    std::vector<std::string> rerun_differences() {
        platform::reset_faults();
        test_support::child_end end = run_brindle(GetParam().process);
        std::vector<std::string> v;
        if (!end.exited) {
            v.push_back("the clean rerun did not end normally");
            return v;
        }
        tree now = snapshot(root());
        for (const tree* t : {&now, &after}) {
            for (const auto& [rel, x] : *t) {
                if (x.is_dir || !compared(rel)) {
                    continue;
                }
                auto a = now.find(rel);
                auto b = after.find(rel);
                if (a == now.end() || b == after.end()) {
                    v.push_back("after the rerun " + rel +
                                (a == now.end() ? " is missing" : " is extra"));
                } else if (is_packed(rel)) {
                    // The member's time is that of this run's file: compare what it holds.
                    const std::string name = file_name(packed[rel == packed[1].first].second);
                    std::optional<test_support::zip_member> x = member_of(a->second.bytes, name);
                    std::optional<test_support::zip_member> y = member_of(b->second.bytes, name);
                    if (!x || !y || x->data != y->data) {
                        v.push_back("after the rerun " + rel + " differs");
                    }
                } else if (a->second.bytes != b->second.bytes ||
                           (rel.rfind("out/", 0) != 0 && a->second.mtime != b->second.mtime)) {
                    v.push_back("after the rerun " + rel + " differs");
                }
            }
        }
        return v;
    }
};

TEST_P(fault_loop, every_failed_or_killed_call_keeps_the_contract) {
    ASSERT_GT(clean_calls, 0);
    ASSERT_EQ(clean_code, GetParam().process ? 17 : 32);
    if (GetParam().pack) {
        ASSERT_TRUE(after.count(packed[0].first) != 0 && after.count(packed[1].first) != 0)
            << "the fault-free run published its archives";
    }
    ASSERT_TRUE(lost_netmail().empty()) << "the fault-free run sent what it must";
    if (GetParam().process) {
        const std::string text = after.at("out/report.txt").bytes;
        ASSERT_NE(text.find("\n  HUB20                last updated 2023-11-01\n"),
                  std::string::npos)
            << text;
    }
    const int errors[] = {ENOSPC, EIO, EMFILE, EPERM};
    long runs = 0;
    long fired = 0;
    long broken = 0;
    // The walk with every move across file systems takes every k-th call where the walk
    // of the power cuts does (the sanitizer builds), every call in the release build.
    const long step = GetParam().cross_device ? test_support::power_cut_step() : 1;
    for (int kill = 0; kill <= 1; ++kill) {
        const long total = kill ? clean_mutating : clean_calls;
        for (long n = 1; n <= total; n += step) {
            restore(root(), before);
            platform::reset_faults();
            if (kill) {
                platform::arm_kill(platform::sys_op::count_, n, true);
            } else {
                platform::arm_fault(platform::sys_op::count_, n, errors[n % 4]);
            }
            test_support::child_end end = run_brindle(GetParam().process);
            platform::reset_faults();
            ++runs;
            fired += (kill && end.signal != 0) || (!kill && end.exited) ? 1 : 0;
            std::vector<std::string> v = violations(end);
            if (!end.exited) {
                add(v, next_start_leftovers());
            }
            add(v, rerun_differences());
            add(v, lost_netmail());
            if (!v.empty()) {
                ++broken;
                std::string all;
                for (const std::string& s : v) {
                    all += "\n  " + s;
                }
                ADD_FAILURE() << (kill ? "kill before mutating call " : "failed call ") << n
                              << " (exit " << end.code << ", signal " << end.signal << "):" << all
                              << "\nlog of the rerun:\n"
                              << read_bytes(site.at("brindle.log"));
            }
        }
    }
    std::printf("[ fault loop ] %s: %ld calls (%ld mutating), every %ld walked, %ld runs, "
                "%ld violations, %ld with the issue published and its report not written\n",
                GetParam().name, clean_calls, clean_mutating, step, runs, broken, report_faults);
    EXPECT_EQ(broken, 0);
    EXPECT_GT(fired, 0);
    if (GetParam().process) {
        EXPECT_GT(report_faults, 0) << "the loop reaches the writing of the report";
    }
}

TEST_P(fault_loop, every_power_cut_keeps_the_contract) {
    ASSERT_EQ(clean_code, GetParam().process ? 17 : 32);
    long broken = 0;
    test_support::power_cut_walk walk = test_support::walk_power_cuts(
        [&] {
            restore(root(), before);
            platform::reset_faults();
        },
        [&] { return brindle_here(GetParam().process); },
        [&](const test_support::power_cut_point& at) {
            platform::reset_faults();
            // Judged as a killed run's state: temporary files and a publication half
            // renamed may stay until the next start.
            test_support::child_end cut;
            cut.signal = SIGKILL;
            std::vector<std::string> v = violations(cut);
            // The message base as the cut left it, then the next start and a clean run.
            add(v, unreadable_netmail());
            add(v, next_start_leftovers());
            add(v, rerun_differences());
            add(v, lost_netmail());
            add(v, unreadable_netmail());
            if (v.empty()) {
                return;
            }
            ++broken;
            std::string all;
            for (const std::string& s : v) {
                all += "\n  " + s;
            }
            ADD_FAILURE() << at.title() << ":" << all
                          << "\n  the call, failed instead:" << call_named(at.nth);
        });
    std::printf("[ power cut ] %s: %ld cut points (every %ld of %ld calls that change the "
                "disk), %ld cuts in both metadata modes, %ld violations\n",
                GetParam().name, walk.cuts / 2, walk.step, clean_mutating, walk.cuts, broken);
    EXPECT_EQ(broken, 0);
    EXPECT_GT(walk.cuts, 0);
    EXPECT_EQ(walk.last_code, clean_code) << "the walk ends with a run as a clean one";
}

INSTANTIATE_TEST_SUITE_P(
    runs, fault_loop,
    ::testing::Values(
        scenario{"intake_msg", "netmail", false},
        scenario{"intake_packed", "netmail", false, false, true},
        scenario{"processing_msg", "netmail", true},
        scenario{"processing_squish", "$netmail/squish/net", true},
        scenario{"processing_pack_zip", "netmail", true, true},
        scenario{"intake_msg_cross_device", "netmail", false, false, false, true},
        scenario{"intake_packed_cross_device", "netmail", false, false, true, true},
        scenario{"processing_msg_cross_device", "netmail", true, false, false, true},
        scenario{"processing_squish_cross_device", "$netmail/squish/net", true, false, false, true},
        scenario{"processing_pack_zip_cross_device", "netmail", true, true, false, true}),
    [](const ::testing::TestParamInfo<scenario>& i) { return std::string(i.param.name); });

} // namespace
