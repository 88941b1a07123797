// The hatch of a published issue into file echoes: the TIC of every file and link read
// by a strict reader, the flow files of a node, a point and another zone with their
// flavours, the busy flag of another program and one a killed run left, the queue of
// hatches that wait, and the control lines as brindle -c shows them.
#include "archive/crc32.h"
#include "maker/frame.h"
#include "maker/hatch.h"
#include "maker/outbound.h"
#include "maker/tests/tic_reader.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace maker;

namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;

// The two segments differ on purpose: week 2 gives node 10 the CM flag and adds node 11, so the
// second issue is not the first with a new date and the nodediff has changes to carry.
const char* const hub10_week1 = "Hub,10,Hub_Ten,Town,Al,1-2-3,9600\r\n";
const char* const hub10_week2 =
    "Hub,10,Hub_Ten,Town,Al,1-2-3,9600,CM\r\n,11,New,Town,Bo,1-2-4,9600\r\n";

// The lines of a flow file, without their line ends; crlf tells whether every line
// ended in CR LF (false as soon as one ended in LF alone or not at all).
std::vector<std::string> flow_lines(const std::string& bytes, bool* crlf = nullptr) {
    // Traced on "a\r\nb": the first LF is at 2 with a CR before it, so "a" is stored and p moves
    // to 3; no LF follows, so "b" is stored as it is and crlf becomes false. Empty input gives no
    // lines and leaves crlf true, so a caller checks the number of lines as well.
    std::vector<std::string> lines;
    bool all_crlf = true;
    for (std::size_t p = 0; p < bytes.size();) {
        std::size_t lf = bytes.find('\n', p);
        // A tail without a line end still counts as a line, so a half-written line shows up in the
        // counts the tests compare.
        if (lf == std::string::npos) {
            lines.push_back(bytes.substr(p));
            all_crlf = false;
            break;
        }
        // The test lf > p keeps an LF at the very start of the bytes from reading the position
        // before them. The CR is cut off here, so both kinds of line end give the same text.
        std::size_t end = lf > p && bytes[lf - 1] == '\r' ? lf - 1 : lf;
        // end equals lf just when no CR was found, and once false the flag stays false.
        all_crlf = all_crlf && end != lf;
        lines.push_back(bytes.substr(p, end - p));
        p = lf + 1;
    }
    if (crlf != nullptr) {
        *crlf = all_crlf;
    }
    return lines;
}

// Each test gets a site of its own in a scratch folder. A test sets extra first, because the
// control text is built only when site.ctl is written; two_weeks then brings the site to the eve
// of the second issue, and brindle runs the program on it and returns its exit code for the test
// to judge.
class hatch_site : public ::testing::Test {
  protected:
    test_support::scratch_dir site{"hatch"};
    std::string extra; // more control lines

    // extra stands after "hatchflavour crash", so a hatchflavour line in it comes later and is the
    // one that counts, and before "data", where the control lines end and the nodelist text
    // begins.
    std::string control(bool pack) const {
        return "make network 123\nnetaddress 2:123/0\noutfile out/NET123\noutdiff NETDIFF\n"
               "master master\nupdate update\nmailfiles mailfiles\nuploads uploads\n"
               "messages netmail\nlogfile brindle.log\nloglevel 5\n" +
               std::string(pack ? "pack zip\n" : "") +
               "hatch list NODELIST\nhatch diff NODEDIFF Weekly nodediff of net 123\n"
               "hatchto 2:123/10 Secret10\nhatchto 2:123/20.5\nhatchto 1:100/1 Other1\n"
               "outbound outb\nhatchflavour crash\n" +
               extra + "data\nHost,123,Net_123,Town,Sysop,1-2-1,9600\nfiles\nHUB 10 HUB10\n";
    }

    // Runs brindle_main in a child process, so the change of folder and the redirected streams do
    // not reach the test itself. The paths in the control file are relative, hence the chdir to
    // the site. A result of 120 means the child could not be set up and brindle never ran.
    int brindle(const std::vector<std::string>& options) {
        test_support::child_end end = test_support::run_in_child([&]() {
            if (::chdir(site.path().c_str()) != 0 ||
                std::freopen("/dev/null", "w", stdout) == nullptr ||
                std::freopen("/dev/null", "w", stderr) == nullptr) {
                return 120;
            }
            std::vector<std::string> args = {"brindle"};
            args.insert(args.end(), options.begin(), options.end());
            args.push_back("site.ctl");
            // The pointers are taken only once args is complete: a later push_back could move the
            // strings and leave argv pointing at freed memory. The closing null is not part of the
            // count passed on.
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            return brindle_main(static_cast<int>(args.size()), argv.data());
        });
        // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot
        // stand in a function that returns int.
        EXPECT_TRUE(end.exited) << "signal " << end.signal;
        return end.code;
    }

    // Last week's issue, published and hatched; this week's segment in master.
    void two_weeks(bool pack) {
        site.write("site.ctl", control(pack));
        site.write("master/HUB10.001", hub10_week1);
        // The outbound has to be there before the run: brindle does not make it, and without it
        // the hatch would wait and the run end with 94 instead of 16.
        fs::create_directories(site.at("outb"));
        // There is no earlier issue to compare with, so this run ends with 16; a later run that
        // finds this issue in out and makes a nodediff ends with 17.
        ASSERT_EQ(brindle({"-D", "05.01.124", "-p"}), 16);
        // What week 1 hatched is not looked at.
        for (const char* dir : {"outb", "outb.001", "tic"}) {
            // outb.001 is the outbound of zone 1. With all three folders gone, the line counts the
            // tests check come from week 2 alone. The folder out stays, since the nodediff and the
            // Replaces names need last week's issue.
            fs::remove_all(site.at(dir));
        }
        // Only the outbound of the own zone is made again; the folders for the other zone and for
        // the point are left to the run.
        fs::create_directories(site.at("outb"));
        site.write("master/HUB10.011", hub10_week2);
    }

    std::vector<std::string> queue() const {
        std::vector<std::string> out;
        for (const std::string& n : site.names("tic/queue")) {
            // The length test comes first because size() - 4 would wrap round for a shorter name
            // and compare would throw. Files in the queue folder that do not end in .job are not
            // counted.
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".job") == 0) {
                out.push_back(n);
            }
        }
        return out;
    }

    std::vector<std::string> busy_flags() const {
        std::vector<std::string> out;
        // The walk covers the whole site, so a flag left in outb.001 or in a .pnt folder is found
        // too.
        for (const auto& e : fs::recursive_directory_iterator(site.path())) {
            if (e.path().extension() == ".bsy") {
                out.push_back(e.path().string());
            }
        }
        return out;
    }
};

// The flow files of the three links of the control file, by flavour.
struct link_case {
    const char* address;
    const char* flow; // relative to the site, with "EXT" for the flavour's extension
    const char* password;
};
// The names are the addresses in hexadecimal: net 123 is 007b and node 10 is 000a; node 20 is
// 0014, with its point 5 in a .pnt folder; net 100 in zone 1 is 0064 under outb.001. The point has
// no password, which covers the TIC without a Pw line.
const link_case links[] = {
    {"2:123/10", "outb/007b000a.EXT", "Secret10"},
    {"2:123/20.5", "outb/007b0014.pnt/00000005.EXT", ""},
    {"1:100/1", "outb.001/00640001.EXT", "Other1"},
};

// Swaps the last three characters, so flow must end in a three-letter extension:
// "outb/007b000a.EXT" with "clo" gives "outb/007b000a.clo".
std::string with_ext(const std::string& flow, const std::string& ext) {
    return flow.substr(0, flow.size() - 3) + ext;
}

TEST(crc32, sliced_and_combined_as_zlib_computes_it) {
    // The odd 13 bytes make the length no multiple of a machine word, so a CRC that works in
    // blocks also has a remainder to handle.
    std::string bytes(3 * 1024 * 1024 + 13, '\0');
    std::uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        // The fixed seed gives the same bytes on every run. The top byte is taken because the low
        // bits of such a generator repeat after short periods.
        c = static_cast<char>(x >> 24);
    }
    // The cuts at 0 and at the full length leave one part empty, which the combination has to
    // accept as well.
    for (std::size_t cut : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(4099),
                            bytes.size() / 2, bytes.size() - 1, bytes.size()}) {
        auto crc = [&](std::size_t from, std::size_t n) {
            return archive_io::crc32_final(
                archive_io::crc32_update(archive_io::crc32_start, bytes.data() + from, n));
        };
        // Both CRCs are finished ones, and the length given is that of the second part: for the
        // cut at 7 that is 3145734 of the 3145741 bytes.
        const std::uint32_t whole = archive_io::crc32_combine(
            crc(0, cut), crc(cut, bytes.size() - cut), bytes.size() - cut);
        char text[16];
        // The comparison is between texts, so the number needs the same eight upper-case digits,
        // with leading zeros, that zlib_crc gives.
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(whole));
        EXPECT_EQ(text, tic_reader::zlib_crc(bytes)) << "cut at " << cut;
    }
}

TEST(outbound_names, node_point_other_zone_and_flavours) {
    const struct {
        fido_address link;
        int flavour;
        const char* flow;
        const char* busy;
    } cases[] = {
        {{2, 5020, 1, 0}, flavour_normal, "/o/outb/139c0001.flo", "/o/outb/139c0001.bsy"},
        {{2, 5020, 1, 0}, flavour_crash, "/o/outb/139c0001.clo", "/o/outb/139c0001.bsy"},
        {{2, 5020, 1, 0}, flavour_hold, "/o/outb/139c0001.hlo", "/o/outb/139c0001.bsy"},
        {{2, 5020, 1, 7},
         flavour_normal,
         "/o/outb/139c0001.pnt/00000007.flo",
         "/o/outb/139c0001.pnt/00000007.bsy"},
        {{1, 65535, 255, 0}, flavour_hold, "/o/outb.001/ffff00ff.hlo", "/o/outb.001/ffff00ff.bsy"},
        {{44, 1, 2, 300},
         flavour_crash,
         "/o/outb.02c/00010002.pnt/0000012c.clo",
         "/o/outb.02c/00010002.pnt/0000012c.bsy"},
    };
    for (const auto& c : cases) {
        // The second argument is the own zone: links in zone 2 stay in outb, others get the zone
        // as three hexadecimal digits, put before the trailing slash, so zone 44 becomes outb.02c.
        // Net 5020 is 139c and point 300 is 0000012c.
        EXPECT_EQ(flow_path("/o/outb/", 2, c.link, c.flavour), c.flow);
        // The flavour is no part of the busy name: one flag covers the normal, crash and hold flow
        // files of a link.
        EXPECT_EQ(busy_path("/o/outb/", 2, c.link), c.busy);
    }
}

TEST(outbound_append, keeps_the_line_ends_of_the_file_and_ends_its_last_line) {
    test_support::scratch_dir d("flow");
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"", "/a/F\r\n^/t/T.TIC\r\n"},
        {"/x/old\r\n", "/x/old\r\n/a/F\r\n^/t/T.TIC\r\n"},
        {"/x/old\n~/x/sent\n", "/x/old\n~/x/sent\n/a/F\n^/t/T.TIC\n"},
        {"/x/old\r\n/x/cut", "/x/old\r\n/x/cut\r\n/a/F\r\n^/t/T.TIC\r\n"},
        {"/x/old\n/x/cut", "/x/old\n/x/cut\n/a/F\n^/t/T.TIC\n"},
    };
    // In the last two cases the old file stops in the middle of a line. That line is ended first,
    // in the style of the file, or "/x/cut" and "/a/F" would run together into one path.
    for (const auto& c : cases) {
        const std::string path = d.write("a.flo", c.before);
        if (c.before[0] == '\0') {
            // The empty case stands for a flow file that does not exist yet, which is started with
            // CR LF.
            fs::remove(path);
        }
        flow_append append;
        ASSERT_TRUE(append_flow_lines(path, {"/a/F", "^/t/T.TIC"}, append));
        close_append(append);
        EXPECT_EQ(read_bytes(path), c.after) << c.before;
    }
}

TEST_F(hatch_site, every_link_gets_each_file_before_its_tic_and_a_strict_tic) {
    two_weeks(true);
    ASSERT_EQ(brindle({"-D", "12.01.124", "-p"}), 17);
    const std::string zips[] = {read_bytes(site.at("out/NET123.Z12")),
                                read_bytes(site.at("out/NETDIFF.Z12"))};
    ASSERT_FALSE(zips[0].empty() || zips[1].empty());
    const struct {
        const char* area;
        const char* file;
        const char* replaces;
        const char* desc;
    } files[] = {
        {"NODELIST", "NET123.Z12", "NET123.Z05",
         "Nodelist for Friday, January 12, 2024 -- Day number 012"},
        {"NODEDIFF", "NETDIFF.Z12", "NETDIFF.Z05", "Weekly nodediff of net 123"},
    };
    std::set<std::string> tics;
    for (const link_case& l : links) {
        const std::string flow = site.at(with_ext(l.flow, "clo"));
        bool crlf = false;
        std::vector<std::string> lines = flow_lines(read_bytes(flow), &crlf);
        ASSERT_EQ(lines.size(), 4u) << flow;
        EXPECT_TRUE(crlf);
        for (int f = 0; f < 2; ++f) {
            const std::string& kept = lines[2 * f];
            const std::string& tic_line = lines[2 * f + 1];
            // The file first, kept after sending; then its TIC, deleted after sending.
            ASSERT_EQ(kept[0], '/');
            EXPECT_EQ(fs::path(kept).filename(), files[f].file);
            EXPECT_EQ(read_bytes(kept), zips[f]) << "the kept copy is the published archive";
            ASSERT_EQ(tic_line[0], '^');
            const std::string tic_path = tic_line.substr(1);
            // The set is shared by all links, so the six TICs need six different names; insert
            // reports false for a repeated one.
            EXPECT_TRUE(tics.insert(fs::path(tic_path).filename().string()).second)
                << "one TIC per file and link";
            EXPECT_TRUE(tic_reader::is_8_3(fs::path(tic_path).filename().string()));
            EXPECT_EQ(fs::path(tic_path).extension(), ".TIC");
            tic_reader::tic t = tic_reader::read(read_bytes(tic_path));
            // problems[0] is evaluated only when the expectation fails, so an empty list is never
            // indexed.
            EXPECT_TRUE(t.problems.empty()) << t.problems[0];
            EXPECT_EQ(t.value("area"), files[f].area);
            EXPECT_EQ(t.value("origin"), "2:123/0");
            EXPECT_EQ(t.value("from"), "2:123/0");
            EXPECT_EQ(t.value("to"), l.address);
            EXPECT_EQ(t.value("file"), files[f].file);
            // The replaced name is that of last week's archive: day 005 gives .Z05, as day 012
            // gives .Z12.
            EXPECT_EQ(t.value("replaces"), files[f].replaces);
            // The hatch line for the list has no text of its own, so its description is the title
            // of the issue; the one for the nodediff uses the text from the control file.
            EXPECT_EQ(t.value("desc"), files[f].desc);
            EXPECT_EQ(t.value("size"), std::to_string(zips[f].size()));
            EXPECT_EQ(t.value("crc"), tic_reader::zlib_crc(zips[f]));
            EXPECT_EQ(t.value("pw"), l.password);
            // The value alone cannot tell an empty Pw line from none; the count shows that a link
            // without a password gets no such line.
            EXPECT_EQ(t.single.count("pw"), l.password[0] != '\0' ? 1u : 0u);
            ASSERT_EQ(t.path.size(), 1u);
            // rfind from position 0 tests the start of the text, and the space after the address
            // keeps a longer address from matching.
            EXPECT_EQ(t.path[0].rfind("2:123/0 ", 0), 0u);
            EXPECT_EQ(t.seenby,
                      (std::vector<std::string>{"2:123/0", "2:123/10", "2:123/20.5", "1:100/1"}));
            EXPECT_NE(t.value("created").find("brindle"), std::string::npos);
        }
    }
    EXPECT_TRUE(busy_flags().empty());
    EXPECT_TRUE(queue().empty());
    // No password reaches the log.
    const std::string log = site.read("brindle.log");
    EXPECT_EQ(log.find("Secret10"), std::string::npos);
    EXPECT_EQ(log.find("Other1"), std::string::npos);
    // This also shows that the log was written, without which the two searches for passwords would
    // prove nothing.
    EXPECT_NE(log.find("Hatched"), std::string::npos);
}

TEST_F(hatch_site, without_pack_the_plain_files_go_with_the_flavour_of_the_control_file) {
    for (const char* flavour : {"normal", "hold"}) {
        // 2:123/10 named twice is served once.
        extra = std::string("hatchflavour ") + flavour + "\nhatchto 2:123/10 Secret10\n";
        site.write("site.ctl", control(false));
        // Without last round's issues the second flavour starts from nothing again, and two_weeks
        // gets the 16 it asserts.
        fs::remove_all(site.at("out"));
        two_weeks(false);
        site.write("site.ctl", control(false));
        ASSERT_EQ(brindle({"-D", "12.01.124", "-p"}), 17);
        const std::string ext = flavour[0] == 'n' ? "flo" : "hlo";
        for (const link_case& l : links) {
            std::vector<std::string> lines = flow_lines(site.read(with_ext(l.flow, ext)));
            ASSERT_EQ(lines.size(), 4u) << l.flow << " " << flavour;
            EXPECT_EQ(fs::path(lines[0]).filename(), "NET123.012");
            EXPECT_EQ(read_bytes(lines[0]), site.read("out/NET123.012"));
            EXPECT_EQ(fs::path(lines[2]).filename(), "NETDIFF.012");
            tic_reader::tic t = tic_reader::read(read_bytes(lines[3].substr(1)));
            EXPECT_EQ(t.value("replaces"), "NETDIFF.005");
            EXPECT_EQ(t.value("crc"), tic_reader::zlib_crc(site.read("out/NETDIFF.012")));
            // The crash flavour from the fixed part of the control file must leave no trace once
            // the later hatchflavour line has replaced it.
            EXPECT_FALSE(site.exists(with_ext(l.flow, "clo")));
        }
    }
}

TEST_F(hatch_site, a_busy_link_waits_in_the_queue_and_is_placed_once_by_a_later_run) {
    extra = "hatchwait 1\n";
    two_weeks(true);
    // Another program (this test, which runs on) holds the busy flag of 2:123/10.
    const std::string held = site.write("outb/007b000a.bsy", std::to_string(::getpid()) + "\n");
    ASSERT_EQ(brindle({"-D", "12.01.124", "-p"}), 94);
    EXPECT_FALSE(site.exists("outb/007b000a.clo")) << "a held flow file is not touched";
    // A busy link does not hold up the others: the point already has both files and their TICs.
    EXPECT_EQ(flow_lines(site.read("outb/007b0014.pnt/00000005.clo")).size(), 4u);
    EXPECT_EQ(queue().size(), 1u);
    EXPECT_EQ(site.read("outb/007b000a.bsy"), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(brindle({"-D", "12.01.124", "-t"}), 94) << "still held";
    fs::remove(held);
    // A test-mode run places what waits, first; the links placed before get nothing more.
    EXPECT_EQ(brindle({"-D", "12.01.124", "-t"}), 0);
    EXPECT_TRUE(queue().empty());
    for (const link_case& l : links) {
        // Four lines mean something different for each link: 2:123/10 has now got its share, and
        // the other two were not served again when the waiting job was placed.
        EXPECT_EQ(flow_lines(site.read(with_ext(l.flow, "clo"))).size(), 4u) << l.flow;
    }
    // One more run with an empty queue shows that a placed job is not placed again.
    EXPECT_EQ(brindle({"-D", "12.01.124", "-t"}), 0);
    EXPECT_EQ(flow_lines(site.read("outb/007b000a.clo")).size(), 4u);
    EXPECT_TRUE(busy_flags().empty());
}

TEST_F(hatch_site, a_missing_outbound_keeps_the_hatch_waiting_until_it_is_there) {
    two_weeks(true);
    fs::remove_all(site.at("outb"));
    ASSERT_EQ(brindle({"-D", "12.01.124", "-p"}), 94);
    EXPECT_TRUE(site.exists("out/NET123.012")) << "the issue is published all the same";
    EXPECT_FALSE(site.exists("outb")) << "the outbound is not made";
    // One job stands for the whole publication, though three links with two files each are
    // waiting.
    EXPECT_EQ(queue().size(), 1u);
    fs::create_directories(site.at("outb"));
    EXPECT_EQ(brindle({"-D", "12.01.124", "-t"}), 0);
    EXPECT_TRUE(queue().empty());
    for (const link_case& l : links) {
        EXPECT_EQ(flow_lines(site.read(with_ext(l.flow, "clo"))).size(), 4u) << l.flow;
    }
}

TEST_F(hatch_site, the_busy_flag_of_a_killed_run_is_removed_by_the_next_start) {
    extra = "hatchwait 0\n";
    two_weeks(true);
    // Held by a process that runs: the hatch for 2:123/10 waits in the queue.
    const std::string flag = site.write("outb/007b000a.bsy", std::to_string(::getpid()) + "\n");
    ASSERT_EQ(brindle({"-D", "12.01.124", "-p"}), 94);
    ASSERT_EQ(queue().size(), 1u);
    // Now the flag holds the id of a process that is gone, as a run of this site killed
    // while it placed that job leaves it.
    pid_t gone = fork();
    if (gone == 0) {
        // _exit leaves at once, without running the exit handlers or flushing the buffers the
        // child inherited from the test.
        _exit(0);
    }
    ASSERT_GT(gone, 0);
    // Until it is waited for, an ended child stays in the process table and its id still counts as
    // existing; only after this call is the process truly gone.
    waitpid(gone, nullptr, 0);
    site.write("outb/007b000a.bsy", std::to_string(gone) + "\n");
    EXPECT_EQ(brindle({"-D", "12.01.124", "-t"}), 0);
    EXPECT_FALSE(site.exists("outb/007b000a.bsy"));
    EXPECT_EQ(flow_lines(site.read("outb/007b000a.clo")).size(), 4u);
    EXPECT_TRUE(queue().empty());
    EXPECT_NE(site.read("brindle.log").find("Removed the busy flag " + flag), std::string::npos);
}

TEST_F(hatch_site, kept_copies_go_once_old_and_listed_for_sending_no_more) {
    two_weeks(true);
    // Forty days back, which has to lie beyond the age at which brindle clears kept copies.
    const std::time_t old = std::time(nullptr) - 40 * 86400;
    const struct {
        const char* folder;
        bool old;
        const char* listed_in; // a flow file that lists its file, or none
        const char* prefix;    // of that line
        bool stays;
    } cases[] = {
        {"OLDLISTED", true, "outb/007b000a.flo", "", true},
        {"OLDPOINT", true, "outb/007b0014.pnt/00000005.hlo", "", true},
        {"OLDZONE", true, "outb.001/00640001.clo", "", true},
        {"OLDSENT", true, "outb/007b000a.flo", "~", false},
        {"OLDALONE", true, nullptr, "", false},
        {"YOUNG", false, nullptr, "", true},
    };
    // A copy goes only when its folder is old and no flow line still has it to send. OLDSENT is
    // listed, but the "~" marks its line as sent already, so it goes like OLDALONE; YOUNG stays
    // although nothing lists it.
    for (const auto& c : cases) {
        const std::string dir = std::string("tic/hatched/") + c.folder;
        const std::string file = site.write(dir + "/NET123.Z40", "archive");
        if (c.listed_in != nullptr) {
            fs::create_directories(fs::path(site.at(c.listed_in)).parent_path());
            // Opened for appending because OLDLISTED and OLDSENT share a flow file. The stream is
            // a temporary, so the line is on disk before the check below reads it.
            std::ofstream(site.at(c.listed_in), std::ios::app) << c.prefix << file << "\r\n";
            ASSERT_NE(site.read(c.listed_in).find(file), std::string::npos);
        }
        if (c.old) {
            struct timespec times[2] = {{old, 0}, {old, 0}};
            // The time is set on the folder, and after the file is written, since creating a file
            // in a folder renews the folder's time. The file itself stays new, so it is the
            // folder's age that decides.
            utimensat(AT_FDCWD, site.at(dir).c_str(), times, 0);
        }
    }
    ASSERT_EQ(brindle({"-D", "12.01.124", "-t"}), 0);
    for (const auto& c : cases) {
        EXPECT_EQ(site.exists(std::string("tic/hatched/") + c.folder + "/NET123.Z40"), c.stays)
            << c.folder;
        EXPECT_EQ(site.exists(std::string("tic/hatched/") + c.folder), c.stays) << c.folder;
    }
}

TEST_F(hatch_site, a_publication_that_fails_hatches_nothing) {
    two_weeks(true);
    // The issue cannot be renamed into place: a directory stands under its name.
    fs::create_directories(site.at("out/NET123.012"));
    // A file cannot be renamed over a directory, so the publication fails at that step and the run
    // ends with 96.
    ASSERT_EQ(brindle({"-D", "12.01.124", "-p"}), 96);
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(site.names("outb").empty());
    std::vector<std::string> kept;
    if (site.exists("tic/hatched")) {
        for (const auto& e : fs::recursive_directory_iterator(site.at("tic/hatched"))) {
            // Only files count: an empty folder left under tic/hatched is no hatched copy.
            if (e.is_regular_file()) {
                kept.push_back(e.path().string());
            }
        }
    }
    EXPECT_TRUE(kept.empty());
}

TEST_F(hatch_site, the_check_shows_the_links_without_their_passwords_and_the_problems) {
    // Three mistakes are planted: an address without a zone, a misspelt keyword and a link already
    // named in the control file. Two of them carry passwords of their own, which the messages
    // about them must not repeat.
    extra = "hatchto 123/30 Secret30\nhatchtoo 2:123/40 Secret40\nhatchto 2:123/10 Secret10\n";
    site.write("site.ctl", control(true));
    // The built program is run here, because the test needs its output, which the brindle helper
    // throws away.
    test_support::program_end end =
        test_support::run_program({NLT_BIN_DIR "/brindle", "-c", "site.ctl"},
                                  test_support::program_setup{site.path(), {}, {}, false});
    EXPECT_EQ(end.code, 9);
    // Both streams are joined, so it does not matter which of them carries a message, and a
    // password is looked for in both.
    const std::string all = end.out + end.err;
    EXPECT_NE(all.find("hatch list      into NODELIST"), std::string::npos) << all;
    EXPECT_NE(all.find("2:123/10 (with a password)"), std::string::npos) << all;
    EXPECT_NE(all.find("flavour crash"), std::string::npos) << all;
    EXPECT_NE(all.find("has no zone"), std::string::npos) << all;
    EXPECT_NE(all.find("The outbound"), std::string::npos) << all;
    EXPECT_NE(all.find("does not exist"), std::string::npos) << all;
    EXPECT_NE(all.find("Unknown keyword hatchtoo"), std::string::npos) << all;
    EXPECT_NE(all.find("The link 2:123/10 is named twice"), std::string::npos) << all;
    for (const char* secret : {"Secret10", "Secret30", "Secret40", "Other1"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
    // two_weeks is not called in this test, so the outbound never existed; that is also what
    // brings the "does not exist" message above.
    EXPECT_FALSE(site.exists("outb")) << "the check makes no outbound";
}

TEST_F(hatch_site, a_packed_submit_attaches_the_archive) {
    extra = "submit 2:1/0 crash packed\n";
    two_weeks(true);
    site.write("site.ctl", control(true));
    ASSERT_EQ(brindle({"-D", "12.01.124", "-p"}), 17);
    std::string subjects;
    for (const std::string& n : site.names("netmail")) {
        // The subject of a stored message lies in the fixed header at its start, so the first 200
        // bytes hold it and little of the text.
        subjects += site.read("netmail/" + n).substr(0, 200);
    }
    EXPECT_NE(subjects.find(site.at("out/NET123.Z12")), std::string::npos);
    EXPECT_EQ(subjects.find(site.at("out/NET123.012")), std::string::npos);
    // Shows that the word "packed" on the submit line was understood and not reported as an
    // unknown value.
    EXPECT_EQ(site.read("brindle.log").find("Unknown value for Notify"), std::string::npos);
}

} // namespace
