// Two weekly cycles of the example region with the real programs: brindle takes the
// update files in and composes each issue, corvel turns week 1's issue into week 2's
// with the nodediff, fenwold and other FidoNet software read the result.
#include "e2e_support.h"

namespace {

using namespace e2e;

const std::string brindle = bin_dir + "/brindle";
const std::string corvel = bin_dir + "/corvel";
const std::string dapsen = bin_dir + "/dapsen";
const std::string fenwold = bin_dir + "/fenwold";

// A scratch copy of examples/ in which the coordinator works.
class region {
  public:
    region() {
        dir = tmp / "region";
        result r = sh(tmp.path(), "cp -r " + quote(source_dir + "/examples") + " region");
        EXPECT_EQ(r.rc, 0) << r.out;
    }

    // The files of weekN/ arrive in mailfiles/ and uploads/ with the given time.
    void arrive(int week, const std::string& when) {
        result r = sh(dir, "for d in mailfiles uploads; do mkdir -p $d; for f in week" +
                               std::to_string(week) +
                               "/$d/*; do [ -f \"$f\" ] || continue; cp \"$f\" $d/ && "
                               "touch -d " +
                               quote(when) + " $d/$(basename \"$f\"); done; done");
        EXPECT_EQ(r.rc, 0) << r.out;
    }

    result brindle_run(const std::string& args) {
        return sh(dir, quote(brindle) + " " + args + " brindle.ctl");
    }

    std::string operator/(const std::string& rel) const { return dir + "/" + rel; }

    scratch tmp;
    std::string dir;
};

void expect_programs() {
    for (const std::string& p : {brindle, corvel, dapsen, fenwold}) {
        ASSERT_EQ(access(p.c_str(), X_OK), 0) << p << " is not built";
    }
}

long fenwold_crc(const std::string& path) {
    result r = sh("/", quote(fenwold) + " " + quote(path));
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out.rfind("crc16=", 0), 0u) << r.out;
    return std::strtol(r.out.c_str() + 6, nullptr, 10);
}

// Both weeks are run once for the whole suite; each test looks at one side of it.
class two_weeks : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        reg = new region();
        reg->arrive(1, "2024-01-04 18:00:00");
        week1 = new result(reg->brindle_run("-D 05.01.124 -p"));
        netmail_after_week1 = read_netmail(*reg / "netmail").size();
        reg->arrive(2, "2024-01-11 18:00:00");
        week2 = new result(reg->brindle_run("-D 12.01.124 -p"));
    }
    static void TearDownTestSuite() {
        delete week1;
        delete week2;
        delete reg;
    }
    void SetUp() override { expect_programs(); }

    static region* reg;
    static result* week1;
    static result* week2;
    static std::size_t netmail_after_week1;
};

region* two_weeks::reg = nullptr;
result* two_weeks::week1 = nullptr;
result* two_weeks::week2 = nullptr;
std::size_t two_weeks::netmail_after_week1 = 0;

TEST_F(two_weeks, each_week_composes_an_issue_with_a_good_crc) {
    EXPECT_EQ(week1->rc, 16) << week1->out << read_bytes(*reg / "brindle.log");
    EXPECT_EQ(week2->rc, 17) << week2->out << read_bytes(*reg / "brindle.log");

    std::string issue1 = read_bytes(*reg / "out/REGION24.005");
    std::string issue2 = read_bytes(*reg / "out/REGION24.012");
    const std::string head1 =
        ";A Region 24 Nodelist for Friday, January 05, 2024 -- Day number 005 : ";
    const std::string head2 =
        ";A Region 24 Nodelist for Friday, January 12, 2024 -- Day number 012 : ";
    EXPECT_EQ(first_line(issue1).substr(0, head1.size()), head1);
    EXPECT_EQ(first_line(issue2).substr(0, head2.size()), head2);
    EXPECT_EQ(first_line(issue2).size(), head2.size() + 7) << "five digits and CR LF";
    EXPECT_EQ(header_crc(issue1), fenwold_crc(*reg / "out/REGION24.005"));
    EXPECT_EQ(header_crc(issue2), fenwold_crc(*reg / "out/REGION24.012"));
    EXPECT_EQ(issue2.find('\n'), issue2.find("\r\n") + 1) << "CR LF line ends";
    EXPECT_NE(issue2.find("\r\n;S  Copyright 2024 Region 24 Coordinator."), std::string::npos);
    EXPECT_NE(issue2.find("\r\nRegion,24,Region_24_Coordinator,Berlin,"), std::string::npos);
    // Segments in the order of the "files" block.
    std::size_t hub = issue2.find("\r\nHub,100,Havel_Hub,");
    std::size_t n2401 = issue2.find("\r\nHost,2401,");
    std::size_t n2402 = issue2.find("\r\nHost,2402,");
    std::size_t n2403 = issue2.find("\r\nHost,2403,");
    ASSERT_NE(n2403, std::string::npos);
    EXPECT_LT(hub, n2401);
    EXPECT_LT(n2401, n2402);
    EXPECT_LT(n2402, n2403);
    // Week 2: net 2401's new file is in, net 2402's refused file is not.
    EXPECT_NE(issue2.find("\r\n,103,Prenzlauer_Point,"), std::string::npos);
    EXPECT_EQ(issue2.find("Old_Wedding_BBS"), std::string::npos);
    EXPECT_NE(issue2.find("\r\n,12,Elbe_Link,Hamburg,Finn_Petersen,49-40-5552412,9600\r\n"),
              std::string::npos);
    // Net 2403's two Internet-only nodes, admitted by "unpublished internet".
    EXPECT_NE(issue2.find("\r\n,4,Plagwitz_Telnet_BBS,Leipzig,Kai_Wendt,-Unpublished-,300,IBN,"),
              std::string::npos);
    EXPECT_NE(issue2.find("\r\n,5,Gohlis_Mail,Leipzig,Ute_Franke,-Unpublished-,300,INA:"),
              std::string::npos);
}

TEST_F(two_weeks, nodediff_applied_by_corvel_gives_week_two_byte_for_byte) {
    std::string diff = read_bytes(*reg / "out/REGDIFF.012");
    std::string issue1 = read_bytes(*reg / "out/REGION24.005");
    std::string issue2 = read_bytes(*reg / "out/REGION24.012");
    ASSERT_FALSE(diff.empty());
    EXPECT_EQ(diff.substr(0, first_line(issue1).size() + 8), first_line(issue1) + "D1\r\nA1\r\n");

    scratch apply;
    ASSERT_EQ(sh(apply.path(), "cp -p " + quote(*reg / "out/REGION24.005") + " " +
                                   quote(*reg / "out/REGDIFF.012") + " .")
                  .rc,
              0);
    result r = sh(apply.path(), quote(corvel) + " -v REGION24 REGDIFF");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(read_bytes(apply / "REGION24.012"), issue2) << r.out;
    EXPECT_EQ(fenwold_crc(apply / "REGION24.012"), header_crc(issue2));

    // dapsen writes the very same nodediff for the two issues.
    scratch d;
    r = sh(d.path(), quote(dapsen) + " " + quote(*reg / "out/REGION24.005") + " " +
                         quote(*reg / "out/REGION24.012") + " out.dif");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(read_bytes(d / "out.dif"), diff);
}

TEST_F(two_weeks, update_files_are_filed_or_kept_and_every_submitter_hears_of_it) {
    // Accepted files went through update into master; the refused one stays in badfiles.
    for (const char* f : {"HUB24100.004", "NET2401.004", "NET2401.011", "NET2402.003",
                          "NET2403.004", "NET2403.011"}) {
        EXPECT_TRUE(exists(*reg / (std::string("master/") + f))) << f;
    }
    EXPECT_FALSE(exists(*reg / "master/NET2402.010"));
    std::string rejected = read_bytes(*reg / "badfiles/NET2402.010");
    EXPECT_NE(rejected.find(";E No valid baudrate\r\n; ,12,Elbe_Link,"), std::string::npos)
        << rejected;
    EXPECT_EQ(sh(reg->dir, "ls mailfiles uploads update | grep -c '\\.0'").out, "0\n");

    std::vector<stored_msg> mail = read_netmail(*reg / "netmail");
    ASSERT_EQ(netmail_after_week1, 6u) << "four receipts, the submit and the change report";
    ASSERT_EQ(mail.size(), 11u)
        << "week 2: two receipts, one error report, the submit and the change report";
    int receipts = 0;
    for (const stored_msg& m : mail) {
        receipts += m.subject == "Notification of submit";
    }
    EXPECT_EQ(receipts, 6);
    const stored_msg* report = nullptr;
    for (const stored_msg& m : mail) {
        if (m.subject == "Notification of error(s)") {
            report = &m;
        }
    }
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->dest_net, 2402);
    EXPECT_EQ(report->dest_node, 0);
    EXPECT_EQ(report->attr, 0x0183) << "crash, as the control file asks";
    EXPECT_NE(report->body.find(";E No valid baudrate\r; ,12,Elbe_Link,Hamburg,Finn_Petersen,"
                                "49-40-5552412,57600,V34\r"),
              std::string::npos)
        << report->body;

    // The issue is sent on to the zone coordinator as a crash file attach.
    const stored_msg& submit = mail[mail.size() - 2];
    EXPECT_EQ(submit.subject, *reg / "out/REGION24.012");
    EXPECT_EQ(submit.attr, 0x0193);
    EXPECT_EQ(submit.dest_net, 2);
    EXPECT_EQ(submit.text, "") << "a file attach without text";
    EXPECT_EQ(mail[4].subject, *reg / "out/REGION24.005");
}

// The change report of week 2, as the page, as its text beside it and as the netmail
// to the coordinator himself, each naming what changed in the example's second week.
TEST_F(two_weeks, change_report_of_week_two_is_written_and_sent_to_the_own_address) {
    const std::string text = read_bytes(*reg / "out/report.txt");
    for (const char* line :
         {"Region 24: change report of REGION24.012\n", "\nOld issue: REGION24.005 (2024-01-05)\n",
          "\nAdded (1)\n---------\n  2401/103        Node Prenzlauer_Point,",
          "\nRemoved (1)\n-----------\n  2401/202        Down Old_Wedding_BBS,",
          "\n  2403/2          Thomaner_BBS\n      speed     9600 -> 33600\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
    EXPECT_EQ(text.find("not updated for 8 weeks"), std::string::npos)
        << "every segment of the example is fresh";
    const std::string page = read_bytes(*reg / "out/report.html");
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << page.substr(0, 80);
    EXPECT_NE(page.find("REGION24.012"), std::string::npos);

    const std::vector<stored_msg> mail = read_netmail(*reg / "netmail");
    ASSERT_FALSE(mail.empty());
    const stored_msg& sent = mail.back();
    EXPECT_EQ(sent.subject, "Change report of REGION24.012");
    EXPECT_EQ(sent.dest_net, 24);
    EXPECT_EQ(sent.dest_node, 0);
    EXPECT_EQ(sent.attr, 0x0189) << "filed as sent, to be read here";
    std::string lf = sent.text;
    std::replace(lf.begin(), lf.end(), '\r', '\n');
    EXPECT_EQ(lf, text + "\n--- Brindle 1.11+\n");
}

TEST_F(two_weeks, batch_file_names_the_issue_the_nodediff_and_both_day_numbers) {
    EXPECT_EQ(read_bytes(*reg / "out/publish.sh"), "sh hooks/announce.sh " +
                                                       *reg / "out/REGION24 " +
                                                       *reg / "out/REGDIFF 0 1 2 0 0 5\n");
    result r = sh(reg->dir, "sh out/publish.sh");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "announce: new issue " + *reg / "out/REGION24.012, nodediff " +
                         *reg / "out/REGDIFF.012 (previous issue day 005)\n");
}

// Other FidoNet software reads the issue: crashmail's nodelist compiler indexes it and
// its look-up finds a node of one of the segments by address.
TEST_F(two_weeks, crashmail_compiles_the_issue_and_finds_a_node) {
    if (!have_program("crashlist") || !have_program("crashgetnode")) {
        GTEST_SKIP() << "crashmail is not installed";
    }
    scratch nl;
    ASSERT_EQ(sh(nl.path(), "cp " + quote(*reg / "out/REGION24.012") +
                                " . && "
                                "printf 'REGION24 2\\n' > cmnodelist.prefs")
                  .rc,
              0);
    result r = sh(nl.path(), "crashlist " + quote(nl.path()));
    ASSERT_EQ(r.rc, 0) << r.out;
    r = sh(nl.path(), "crashgetnode 2:2401/103 " + quote(nl.path()));
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("Name: Prenzlauer_Point\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Location: Berlin\n"), std::string::npos) << r.out;
    // A node of the hub segment, listed directly under the Region line.
    r = sh(nl.path(), "crashgetnode 2:24/101 " + quote(nl.path()));
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("Name: Sanssouci_BBS\n"), std::string::npos) << r.out;
    // The node that net 2401 dropped in week 2 is gone.
    r = sh(nl.path(), "crashgetnode 2:2401/202 " + quote(nl.path()));
    EXPECT_EQ(r.out.find("Old_Wedding_BBS"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------------
// Test mode and the safety of submitted files

TEST(brindle_runs, test_mode_files_updates_only_and_ends_with_8_or_32) {
    expect_programs();
    region reg;
    reg.arrive(1, "2024-01-04 18:00:00");
    result r = reg.brindle_run("-D 05.01.124 -t");
    EXPECT_EQ(r.rc, 8) << r.out;
    EXPECT_FALSE(exists(reg / "out/REGION24.005"));
    for (const char* f : {"HUB24100.004", "NET2401.004", "NET2402.003", "NET2403.004"}) {
        EXPECT_TRUE(exists(reg / (std::string("update/") + f))) << f;
    }
    EXPECT_NE(read_bytes(reg / "brindle.log").find("BRDL Test mode\n"), std::string::npos);

    reg.arrive(2, "2024-01-11 18:00:00");
    r = reg.brindle_run("-D 12.01.124 -t");
    EXPECT_EQ(r.rc, 32) << r.out;
    EXPECT_TRUE(exists(reg / "badfiles/NET2402.010"));
}

// A directory standing where the filed copy would go makes the copy into update fail,
// also for root. The submitted file must survive that, and repeated runs.
TEST(brindle_runs, a_filing_failure_loses_no_segment) {
    expect_programs();
    region reg;
    reg.arrive(1, "2024-01-04 18:00:00");
    ASSERT_EQ(sh(reg.dir, "mkdir -p update/NET2401.004 && touch update/NET2401.004/x").rc, 0);

    result r = reg.brindle_run("-D 05.01.124 -t");
    EXPECT_EQ(r.rc, 8) << r.out; // the other three were filed
    EXPECT_TRUE(exists(reg / "mailfiles/NET2401.004"));
    EXPECT_TRUE(exists(reg / "badfiles/NET2401.004"));
    std::string log = read_bytes(reg / "brindle.log");
    EXPECT_NE(log.find("BRDL Filecopy " + reg / "badfiles/NET2401.004\n"), std::string::npos)
        << log;
    auto receipts_for_2401 = [&reg] {
        int n = 0;
        for (const stored_msg& m : read_netmail(reg / "netmail")) {
            n += m.dest_net == 2401;
        }
        return n;
    };
    EXPECT_EQ(receipts_for_2401(), 0);
    EXPECT_EQ(read_netmail(reg / "netmail").size(), 3u);

    r = reg.brindle_run("-D 05.01.124 -t");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(exists(reg / "mailfiles/NET2401.004"));
    EXPECT_EQ(read_bytes(reg / "brindle.log").find("Moving " + reg / "mailfiles/NET2401.004"),
              std::string::npos);
    EXPECT_EQ(receipts_for_2401(), 0);

    ASSERT_EQ(sh(reg.dir, "rm -rf update/NET2401.004").rc, 0);
    r = reg.brindle_run("-D 05.01.124 -p");
    EXPECT_EQ(r.rc, 16) << r.out;
    EXPECT_FALSE(exists(reg / "mailfiles/NET2401.004"));
    EXPECT_FALSE(exists(reg / "badfiles/NET2401.004"));
    EXPECT_TRUE(exists(reg / "master/NET2401.004"));
    EXPECT_EQ(receipts_for_2401(), 1);
    EXPECT_NE(read_bytes(reg / "out/REGION24.005").find("\r\nHost,2401,Berlin_Net,"),
              std::string::npos);
}

} // namespace
