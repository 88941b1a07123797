// The change report after a publication: the page and its text beside it, the netmail
// to the own address, the segments not updated for eight weeks, the history of the
// issues kept in the output directory, and a report that cannot be written leaving the
// published issue and the exit code alone.
#include "maker/compose.h"
#include "maker/report_run.h"
#include "site_fixture.h"

#include "tests/support/json_value.h"

#include <sstream>

namespace {

using namespace site_fixture;

TEST(report_text_path, beside_the_page) {
    const struct {
        const char* page;
        const char* text;
    } cases[] = {
        {"out/report.html", "out/report.txt"},
        {"/srv/www/NL.HTM", "/srv/www/NL.txt"},
        {"out/report", "out/report.txt"},
        {"week.page", "week.page.txt"},
        {"report.txt", "report.txt.txt"}, // never the page itself
        {"site.v2/report", "site.v2/report.txt"},
        {".html", ".html.txt"}, // a leading dot begins a name, not an extension
    };
    for (const auto& c : cases) {
        EXPECT_EQ(report_text_path(c.page), c.text) << c.page;
    }
}

class change_report : public site_test {
  protected:
    void SetUp() override {
        site_test::SetUp();
        settings.outdiff = "NETDIFF";
        one_hub_site();
    }

    // The issue of 5 January, then that of 12 January after hub 10 has sent a segment
    // in which node 11 changed, node 12 left and node 13 joined.
    void two_issues(const std::string& joined = "Node_13") {
        run.run_date = local_date(2024, 1, 5);
        run.run_time = std::mktime(&run.run_date);
        run.last_week_date = local_date(2023, 12, 29);
        make_nodelist();
        ASSERT_EQ(run.exit_code, 16);
        put("update/HUB10.011",
            "Hub,10,Hub_Ten,Town,Al_Hub,1-234-568,9600\n"
            ",11,Node_11,Town,Bo_Node,1-234-569,9600,CM\n"
            ",13," +
                joined + ",Town,Di_Node,1-234-571,2400\n",
            at(2024, 1, 11));
        run.exit_code = 0;
        run.run_date = local_date(2024, 1, 12);
        run.run_time = std::mktime(&run.run_date);
        run.last_week_date = local_date(2024, 1, 5);
        make_nodelist();
    }

    std::vector<stored_msg> reports() const {
        std::vector<stored_msg> out;
        for (const stored_msg& m : netmail()) {
            if (m.subject.rfind("Change report of ", 0) == 0) {
                out.push_back(m);
            }
        }
        return out;
    }

    // The names in the rows of the page's history table, in their order.
    static std::vector<std::string> history_rows(const std::string& page) {
        std::vector<std::string> names;
        const std::size_t start = page.find("id=\"history-table\"");
        const std::size_t end = page.find("</table>", start);
        if (start == std::string::npos || end == std::string::npos) {
            return names;
        }
        const std::string table = page.substr(start, end - start);
        const std::string row = "<td class=\"name\">";
        for (std::size_t at = table.find(row); at != std::string::npos;
             at = table.find(row, at + 1)) {
            const std::size_t from = at + row.size();
            names.push_back(table.substr(from, table.find('<', from) - from));
        }
        return names;
    }
};

TEST_F(change_report, page_and_text_beside_it_after_the_publication) {
    settings.report = root + "out/report.html";
    two_issues();
    EXPECT_EQ(run.exit_code, 17);

    const std::string text = read_bytes(root + "out/report.txt");
    for (const char* piece : {
             "change report of NET123.012\n",
             "\nOld issue: NET123.005 (",
             "\nNew issue: NET123.012 (",
             "\nAdded (1)\n---------\n  123/13          Node Node_13, Town, Di_Node,",
             "\nRemoved (1)\n-----------\n  123/12          Node Node_12, Town, Cy_Node,",
             "\nChanged (1)\n-----------\n  123/11          Node_11\n      speed     2400 -> "
             "9600\n",
         }) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\nin:\n" << text;
    }
    EXPECT_EQ(text.find('\r'), std::string::npos) << "LF line ends";
    const std::string page = read_bytes(root + "out/report.html");
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(history_rows(page), (std::vector<std::string>{"NET123.005", "NET123.012"}));

    const std::vector<std::string> lines = log();
    EXPECT_TRUE(has_line(lines, "Change report " + root + "out/report.html")) << joined(lines);
    EXPECT_TRUE(has_line(lines, "Change report " + root + "out/report.txt"));
    EXPECT_TRUE(reports().empty()) << "no netmail without \"notify report\"";
    // Nothing of the report is left beside the files.
    for (const auto& e : std::filesystem::directory_iterator(root + "out")) {
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
}

// "reportcharset" gives the letters of the page and the data, the text stays 7-bit;
// "reporttitle" names the report; the data goes beside the page as JSON.
TEST_F(change_report, letters_title_and_the_data_beside_the_page) {
    settings.report = root + "out/report.html";
    settings.reportcharset = "CP866";
    settings.reporttitle = "Net 123 <weekly>";
    two_issues("\x8f\xe0\xa8\xa2\xa5\xe2_BBS"); // "Привет_BBS" in CP866
    EXPECT_EQ(run.exit_code, 17);
    const std::string page = read_bytes(root + "out/report.html");
    EXPECT_NE(page.find("<h1>Net 123 &lt;weekly&gt;</h1>"), std::string::npos);
    EXPECT_NE(page.find("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82_BBS"), std::string::npos);
    const std::string text = read_bytes(root + "out/report.txt");
    EXPECT_EQ(text.rfind("Net 123 <weekly>\n", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find("Node Privet_BBS, Town"), std::string::npos) << text;
    test_support::json_value data;
    ASSERT_TRUE(test_support::parse_json(read_bytes(root + "out/report.json"), data));
    EXPECT_EQ(data["title"].text, "Net 123 <weekly>");
    EXPECT_EQ(data["charset"].text, "CP866");
    ASSERT_EQ(data["added"].items.size(), 1u);
    EXPECT_EQ(data["added"][0]["address"].text, "123/13"); // a net's list has no Zone line
    EXPECT_EQ(data["added"][0]["name"].text,
              "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82_BBS");
    EXPECT_EQ(data["new"]["name"].text, "NET123.012");
}

TEST_F(change_report, netmail_to_the_own_address_carries_the_text) {
    settings.report = root + "out/report.html";
    settings.report_notify.enabled = true;
    settings.report_notify.crash = true; // filed here as sent: no delivery flag applies
    settings.submit_address = {2, 1, 0, 0};
    two_issues();
    EXPECT_EQ(run.exit_code, 17);

    const std::vector<stored_msg> sent = reports();
    ASSERT_EQ(sent.size(), 2u) << "one for each published issue";
    const stored_msg& m = sent.back();
    EXPECT_EQ(m.subject, "Change report of NET123.012");
    EXPECT_EQ(m.dest_net, 123);
    EXPECT_EQ(m.dest_node, 0);
    EXPECT_EQ(m.attr, 0x0189);
    std::string lf = m.text;
    std::replace(lf.begin(), lf.end(), '\r', '\n');
    EXPECT_EQ(lf, read_bytes(root + "out/report.txt") + "\n--- Brindle 1.11+\n");
    // After the submit of the issue it reports on.
    const std::vector<stored_msg> all = netmail();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].subject, root + "out/NET123.012");
}

TEST_F(change_report, netmail_alone_writes_no_file) {
    settings.report_notify.enabled = true;
    two_issues();
    EXPECT_EQ(run.exit_code, 17);
    const std::vector<stored_msg> sent = reports();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent.back().text.find("\rAdded (1)\r"), std::string::npos) << sent.back().text;
    // The first issue has nothing to compare with: all of it counts as added.
    EXPECT_NE(sent.front().text.find("\rOld issue: (no previous issue)\r"), std::string::npos)
        << sent.front().text;
    EXPECT_NE(sent.front().text.find("\rAdded (4)\r"), std::string::npos) << sent.front().text;
    for (const auto& e : std::filesystem::directory_iterator(root + "out")) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(name.rfind("NET", 0), 0u) << name;
    }
}

TEST_F(change_report, no_report_keyword_changes_nothing) {
    two_issues();
    EXPECT_EQ(run.exit_code, 17);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root + "out")) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"NET123.005", "NET123.012", "NETDIFF.012"}));
    EXPECT_TRUE(reports().empty());
    for (const std::string& l : log()) {
        EXPECT_EQ(l.find("report"), std::string::npos) << l;
    }
}

// Segments whose file in master is 56 days older than the issue or more are listed with
// the date of that file; one without a file in master as never updated.
TEST_F(change_report, segments_not_updated_for_eight_weeks) {
    settings.report = root + "out/report.html";
    settings.segments.push_back(entry(2, 20, "HUB20", {2, 123, 20, 0}));
    settings.segments.push_back(entry(2, 30, "HUB30", {2, 123, 30, 0}));
    settings.segments.push_back(entry(2, 40, "HUB40", {2, 123, 40, 0}));
    settings.segments.push_back(entry(2, 50, "HUB50", {2, 123, 50, 0}));
    // The issue is of 12 January 2024; 56 days before it is 17 November 2023.
    put("master/HUB20.300", "Hub,20,Hub_20,Town,Ed,1-2-3,9600\n", at(2023, 11, 17, 0));
    put("master/HUB20.200", "Hub,20,Hub_20,Town,Ed,1-2-3,300\n", at(2023, 7, 1));
    put("master/HUB30.300", "Hub,30,Hub_30,Town,Fy,1-2-4,9600\n", at(2023, 11, 18, 23));
    put("master/HUB50.100", "Hub,50,Hub_50,Town,Gu,1-2-5,9600\n", at(2023, 4, 10));
    two_issues();
    EXPECT_EQ(run.exit_code, 17);

    const std::string text = read_bytes(root + "out/report.txt");
    const std::string heading = "\nSegments not updated for 8 weeks or more\n";
    const std::size_t at_heading = text.find(heading);
    ASSERT_NE(at_heading, std::string::npos) << text;
    std::vector<std::string> listed;
    std::istringstream rest(text.substr(at_heading + heading.size()));
    std::string line;
    std::getline(rest, line); // the underline
    while (std::getline(rest, line) && !line.empty()) {
        listed.push_back(line);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "  HUB20                last updated 2023-11-17",
                          "  HUB40                last updated never",
                          "  HUB50                last updated 2023-04-10",
                      }))
        << text;
    const std::string page = read_bytes(root + "out/report.html");
    EXPECT_NE(page.find("id=\"stale-table\""), std::string::npos);
    EXPECT_NE(page.find("2023-04-10"), std::string::npos);
}

// The history holds the issues kept under the outfile name, oldest first by their time,
// and no other file of the output directory.
TEST_F(change_report, history_of_the_issues_kept_in_the_output_directory) {
    settings.report = root + "out/report.html";
    const std::string older = ";A old\n;A\nHost,123,Net_123,Town,Jo_Host,1-234-567,9600,CM\n"
                              "Hub,10,Hub_Ten,Town,Al_Hub,1-234-568,9600\n";
    put("out/NET123.357", older, at(2023, 12, 22)); // a week of the year before
    put("out/NET123.350", older, at(2023, 12, 15));
    put("out/NET123.txt", older, at(2023, 12, 16));
    put("out/NET123.35", older, at(2023, 12, 17));
    put("out/NET1234.350", older, at(2023, 12, 18));
    two_issues();
    EXPECT_EQ(run.exit_code, 17);
    EXPECT_EQ(history_rows(read_bytes(root + "out/report.html")),
              (std::vector<std::string>{"NET123.350", "NET123.357", "NET123.005", "NET123.012"}));
}

// A report that cannot be written is logged; the issue stays published, the exit code
// stays, and what can still be made is made.
TEST_F(change_report, a_report_that_cannot_be_written_leaves_the_issue_published) {
    settings.report = root + "out/report.html";
    settings.report_notify.enabled = true;
    ASSERT_EQ(::mkdir((root + "out/report.txt").c_str(), 0777), 0);
    two_issues();
    EXPECT_EQ(run.exit_code, 17);
    EXPECT_TRUE(exists(root + "out/NET123.012"));
    EXPECT_TRUE(exists(root + "out/NETDIFF.012"));
    const std::vector<std::string> lines = log();
    EXPECT_TRUE(has_line(lines, "Could not write the change report " + root +
                                    "out/report.txt: Is a directory"))
        << joined(lines);
    EXPECT_NE(read_bytes(root + "out/report.html").find("NET123.012"), std::string::npos);
    EXPECT_EQ(reports().size(), 2u);

    // A page in a directory that does not exist: neither file, the same outcome.
    settings.report = root + "gone/report.html";
    std::remove((root + "out/NET123.012").c_str());
    run.exit_code = 0;
    make_nodelist();
    EXPECT_EQ(run.exit_code, 17);
    EXPECT_TRUE(exists(root + "out/NET123.012"));
    EXPECT_TRUE(has_line(log(), "Could not write the change report " + root +
                                    "gone/report.html: No such file or directory"))
        << joined(log());
}

} // namespace

// A run killed while it wrote the report left its temporary files beside the report;
// the next report removes them, and only them.
TEST_F(change_report, leftovers_of_a_killed_run_beside_the_report_are_removed) {
    ASSERT_EQ(::mkdir((root + "www").c_str(), 0777), 0);
    settings.report = root + "www/week.html";
    const std::string left_page = root + "www/.week.html.~nltAb12Cd";
    const std::string left_text = root + "www/.week.txt.~nltXy34Zw";
    const std::string other = root + "www/.index.html.~nltQq99Qq";
    for (const std::string& path : {left_page, left_text, other}) {
        write_bytes(path, "<html>half");
    }
    two_issues();
    EXPECT_FALSE(exists(left_page));
    EXPECT_FALSE(exists(left_text));
    EXPECT_TRUE(exists(other)) << "not a file of the report";
    EXPECT_TRUE(has_line(log(), "Removed " + left_page + ", left by an earlier run"));
    EXPECT_NE(read_bytes(root + "www/week.txt").find("change report of NET123.012"),
              std::string::npos);
}

// A text too long for a netmail goes out with shortened lists and the path of the whole
// text; the file holds all of it.
TEST_F(change_report, a_long_report_is_shortened_for_the_netmail_only) {
    settings.report = root + "out/report.html";
    settings.report_notify.enabled = true;
    std::string hub = "Hub,10,Hub_Ten,Town,Al_Hub,1-234-568,9600\n";
    for (int node = 11; node < 811; ++node) {
        const std::string n = std::to_string(node);
        hub += ',';
        hub += n + ",Node_" + n + ",Some_Town,Some_Sysop,1-234-" + n + ",9600,CM,XA\n";
    }
    put("master/HUB10.004", hub, at(2024, 1, 4));
    run.run_date = local_date(2024, 1, 5);
    run.run_time = std::mktime(&run.run_date);
    run.last_week_date = local_date(2023, 12, 29);
    make_nodelist();
    EXPECT_EQ(run.exit_code, 16);

    const std::string text = read_bytes(root + "out/report.txt");
    ASSERT_GT(text.size(), 48u * 1024) << "the case needs a long text";
    EXPECT_NE(text.find("\n  123/810 "), std::string::npos);
    EXPECT_EQ(text.find(" more\n"), std::string::npos);
    const std::vector<stored_msg> sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    const std::string& body = sent[0].text;
    EXPECT_LE(body.size(), 48u * 1024);
    EXPECT_NE(body.find("\r  ... and 702 more\r"), std::string::npos) << body.substr(0, 2000);
    EXPECT_EQ(body.find("\r  123/810 "), std::string::npos);
    EXPECT_NE(body.find("\rThe whole report: " + root + "out/report.txt\r"), std::string::npos);
}

// A report named like an issue or a nodediff would take its place: it is not written.
TEST_F(change_report, never_written_over_an_issue_or_a_nodediff) {
    for (const char* name : {"out/NETDIFF.012", "out/NET123.005", "out/NET123.012"}) {
        SCOPED_TRACE(name);
        settings.report = root + name;
        settings.report_notify.enabled = true;
        std::remove((root + "out/NET123.012").c_str());
        std::remove((root + "out/NET123.005").c_str());
        two_issues();
        EXPECT_EQ(run.exit_code, 17);
        EXPECT_EQ(read_bytes(root + "out/NET123.012").rfind(";A ", 0), 0u);
        EXPECT_EQ(read_bytes(root + "out/NET123.005").rfind(";A ", 0), 0u);
        EXPECT_EQ(read_bytes(root + "out/NETDIFF.012").rfind(";A ", 0), 0u);
        EXPECT_TRUE(has_line(log(), "The change report " + root + name +
                                        " would replace an issue or a nodediff; not written"))
            << joined(log());
        EXPECT_FALSE(exists(root + name + std::string(".txt")));
        EXPECT_FALSE(reports().empty()) << "the netmail goes all the same";
    }
}
