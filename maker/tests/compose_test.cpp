// Composition of a new issue: its names, the exact bytes of the file, the header with
// date and CRC, the segments taken from master, and the decision to submit.
#include "maker/compose.h"
#include "maker/log.h"
#include "site_fixture.h"

#include "nodelist/crc16.h"

#include <cstdio>

namespace {

using namespace site_fixture;

// Starts from 0 so that the result can be compared with what crc16_file gives for a whole file;
// the block function updates crc in place.
std::uint16_t crc_of(const std::string& bytes) {
    std::uint16_t crc = 0;
    nodelist::crc16_block(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()), crc);
    return crc;
}

// Keeps the line end, so the size of the result is the offset of the body. Without a line end npos
// + 1 wraps to 0 and the result is empty.
std::string first_line(const std::string& bytes) {
    return bytes.substr(0, bytes.find('\n') + 1);
}

class compose : public site_test {
  protected:
    // Each oddity has its counterpart in the expected body: the three comments at the head are
    // dropped, the blanks in "Hub Ten" and "Al Hub" vanish, and the comment between the entries
    // stays as it is.
    const std::string hub10 = ";A Hub 10 of net 123\n"
                              ";A head comment two\n"
                              ";A head comment three\n"
                              "Hub,10,Hub Ten,Town,Al Hub,1-234-568,9600\n"
                              "; a comment between entries\n"
                              ",11,Node_Eleven,Town,Bo_Node,1-234-569,2400,XA\n";
    const std::string hub20_old = "Hub,20,Hub_Twenty,Ville,Cy_Hub,1-234-570,9600\n";
    // Has node 21, which the old text lacks, so the finished issue shows which of the two files
    // was used.
    const std::string hub20_new = "Hub,20,Hub_Twenty,Ville,Cy_Hub,1-234-570,9600\n"
                                  ",21,Node_21,Ville,Di_Node,1-234-571,9600,CM\n";

    void two_hub_setup() {
        settings.name = "Net 123";
        // Puts a line with a lone semicolon before each segment and before the epilog. Tests that
        // do not set it expect none, as in segments_that_are_missing_or_refused.
        settings.comments = 1;
        settings.copyright = "copyright.txt";
        ASSERT_EQ(::mkdir((root + "texts").c_str(), 0777), 0);
        settings.prolog = root + "texts/prolog.txt";
        settings.epilog = "epilog.txt";
        // Covers the rules for text files: leading blanks go, an empty line is dropped, blanks
        // inside a line stay, and #### becomes the year of the issue.
        put("master/copyright.txt", "  ;S Copyright #### by Net 123\n\n;S   keep  inner   blanks\n",
            at(2023, 1, 1));
        put("texts/prolog.txt", ";A prolog line\n", at(2023, 1, 1));
        put("master/epilog.txt", ";S End of the ####  issue\n", at(2023, 1, 1));
        settings.data_lines.items = {"Host,123,Net_123,Town,Jo_Host,1-234-567,9600,CM"};
        settings.segments.push_back(entry(2, 10, "HUB10", {2, 123, 10, 0}));
        settings.segments.push_back(entry(2, 20, "HUB20", {2, 123, 20, 0}));
        // HUB10 lies only in master, while HUB20 has an older file there and a newer one in
        // update, so one run covers both ways of taking a segment.
        put("master/HUB10.005", hub10, at(2024, 1, 4));
        put("master/HUB20.004", hub20_old, at(2024, 1, 3));
        put("update/HUB20.011", hub20_new, at(2024, 1, 11));
    }
};

TEST_F(compose, new_issue_has_exact_bytes_and_its_header_carries_the_crc) {
    two_hub_setup();
    make_nodelist();

    const std::string path = root + "out/NET123.012";
    const std::string body = crlf(";A\n"
                                  ";S Copyright 2024 by Net 123\n"
                                  ";S   keep  inner   blanks\n"
                                  ";A prolog line\n"
                                  "Host,123,Net_123,Town,Jo_Host,1-234-567,9600,CM\n"
                                  ";\n"
                                  "Hub,10,HubTen,Town,AlHub,1-234-568,9600\n"
                                  "; a comment between entries\n"
                                  ",11,Node_Eleven,Town,Bo_Node,1-234-569,2400,XA\n"
                                  ";\n"
                                  "Hub,20,Hub_Twenty,Ville,Cy_Hub,1-234-570,9600\n"
                                  ",21,Node_21,Ville,Di_Node,1-234-571,9600,CM\n"
                                  ";\n"
                                  ";S End of the 2024  issue\n");
    char crc_text[8];
    // Padded to five digits, enough for the largest 16-bit value 65535, so the header has the same
    // length whatever the CRC is.
    std::snprintf(crc_text, sizeof crc_text, "%05u", static_cast<unsigned>(crc_of(body)));
    const std::string header =
        ";A Net 123 Nodelist for Friday, January 12, 2024 -- Day number 012 : " +
        std::string(crc_text) + "\r\n";
    // The CRC is known only when the body is complete, and a first line of equal length can be
    // replaced in place without moving the body. Here 00 and 1995 stand where 12 and 2024 go, and
    // 12345 stands where the CRC goes.
    const std::string placeholder =
        ";A Net 123 Nodelist for Friday, January 00, 1995 -- Day number 012 : 12345\r\n";
    ASSERT_EQ(header.size(), placeholder.size());

    const std::string written = read_bytes(path);
    EXPECT_EQ(written, header + body);
    std::uint16_t file_crc = 0;
    ASSERT_EQ(nodelist::crc16_file(path.c_str(), &file_crc), 0);
    // The file function leaves the first line out: its result for the whole file equals the CRC of
    // the body alone. That is why the header can carry the value without changing it.
    EXPECT_EQ(file_crc, crc_of(body));
    EXPECT_EQ(run.exit_code, 16) << "no previous issue: no nodediff";

    // The waiting update file went to master; the older master file stays there.
    EXPECT_FALSE(exists(root + "update/HUB20.011"));
    EXPECT_TRUE(exists(root + "master/HUB20.011"));
    EXPECT_TRUE(exists(root + "master/HUB20.004"));
    std::vector<std::string> lines = log();
    EXPECT_TRUE(
        has_line(lines, "Move " + root + "update/HUB20.011 to " + root + "master/HUB20.011"))
        << joined(lines);
    EXPECT_TRUE(has_line(lines, "Output file " + path));
    EXPECT_TRUE(has_line(lines, "Processing files, create new nodelist for Fri Jan 12 2024"));
    EXPECT_TRUE(has_line(lines, "File " + root + "master/HUB10.005"));
    EXPECT_TRUE(has_line(lines, "Adding configured data"));
    EXPECT_TRUE(has_line(lines, "Adding files"));
    EXPECT_TRUE(has_line(lines, "Added all output data"));
    EXPECT_TRUE(has_line(lines, "CRC16 of " + path + " is " + crc_text));
    EXPECT_TRUE(has_line(lines, "No diff file requested or possible"));
}

TEST_F(compose, header_without_name_and_without_comments) {
    settings.data_lines.items = {"Host,123,A,B,C,D,9600"};
    make_nodelist();
    std::string written = read_bytes(root + "out/NET123.012");
    // 43 characters reach just past the two dashes and stop before the day number and the CRC.
    // They also show that a missing name leaves no second blank behind ;A.
    EXPECT_EQ(first_line(written).substr(0, 43), ";A Nodelist for Friday, January 12, 2024 --");
    EXPECT_EQ(written.substr(first_line(written).size()), crlf(";A\nHost,123,A,B,C,D,9600\n"));
}

// tm_year counts from 1900, so 124 is 2024 and 96 is 1996, but 80 is taken as 2080 while 81 stays
// 1981. The day number is tm_yday + 1, since tm counts days from 0: 39 gives 040.
TEST_F(compose, month_names_and_the_year_rule) {
    struct {
        int tm_year;
        int tm_mon;
        int tm_mday;
        int tm_yday;
        const char* header_date;
        const char* year;
    } cases[] = {
        {124, 1, 9, 39, "Febrary 09, 2024 -- Day number 040", "2024"},
        {96, 11, 27, 361, "December 27, 1996 -- Day number 362", "1996"},
        {81, 5, 5, 155, "June 05, 1981 -- Day number 156", "1981"},
        {80, 0, 4, 3, "January 04, 2080 -- Day number 004", "2080"},
    };
    settings.copyright = "c.txt";
    put("master/c.txt", ";S (c) #### and #### again\n", at(2023, 1, 1));
    settings.data_lines.items = {"Host,123,A,B,C,D,9600"};
    // An outfile with an extension of its own keeps it and gets no day number, so each round
    // writes the same file over the last one.
    settings.outfile = "NET123.LST";
    for (const auto& c : cases) {
        run.run_date = std::tm{};
        run.run_date.tm_year = c.tm_year;
        run.run_date.tm_mon = c.tm_mon;
        run.run_date.tm_mday = c.tm_mday;
        run.run_date.tm_yday = c.tm_yday;
        // The fields are filled by hand and need not fit together: the weekday is the same in each
        // round and is not compared.
        run.run_date.tm_wday = 5;
        make_nodelist();
        std::string written = read_bytes(root + "out/NET123.LST");
        std::string header = first_line(written);
        EXPECT_NE(header.find(c.header_date), std::string::npos) << header;
        // The line holds #### twice and only the first is replaced; the second has to reach the
        // issue as it is.
        EXPECT_NE(written.find(std::string(";S (c) ") + c.year + " and #### again\r\n"),
                  std::string::npos)
            << written;
    }
}

// The batch file receives both day numbers as single digits, first the issue, then the previous
// one: days 012 and 005 give 0 1 2 0 0 5. The other cases check the turn of the year and a leap
// year: 25 December 2022 is day 359 of 365, and 24 December 2024 is day 359 of 366.
TEST_F(compose, day_numbers_of_the_issue_and_the_previous_one) {
    struct {
        std::tm date;
        std::tm last_week;
        const char* fields;
        const char* previous;
    } cases[] = {
        {local_date(2024, 1, 12), local_date(2024, 1, 5), "0 1 2 0 0 5", "NET123.005"},
        {local_date(2023, 1, 1), local_date(2022, 12, 25), "0 0 1 3 5 9", "NET123.359"},
        {local_date(2024, 12, 31), local_date(2024, 12, 24), "3 6 6 3 5 9", "NET123.359"},
    };
    settings.data_lines.items = {"Host,123,A,B,C,D,9600"};
    settings.batchfile = root + "publish.sh";
    settings.calledbatchfile = "sh hook.sh";
    settings.outdiff = "NETDIFF";
    for (const auto& c : cases) {
        run.run_date = c.date;
        run.last_week_date = c.last_week;
        // The previous issue has to exist, or no diff is possible and neither the "From" line nor
        // the NETDIFF file would appear.
        put(std::string("out/") + c.previous, "old\n", at(2023, 1, 1));
        make_nodelist();
        // Comparing the entire file shows that each run writes the batch file anew instead of
        // adding a line to it.
        EXPECT_EQ(read_bytes(root + "publish.sh"),
                  "sh hook.sh " + root + "out/NET123 " + root + "out/NETDIFF " + c.fields + "\n");
        char day[16];
        std::snprintf(day, sizeof day, "%03d", c.date.tm_yday + 1);
        EXPECT_TRUE(has_line(log(), "From " + root + "out/NET123." + day + " and " + root + "out/" +
                                        c.previous))
            << joined(log());
        EXPECT_TRUE(exists(root + "out/NETDIFF." + day));
    }
}

// Three segments, three outcomes. HUB10 is taken. HUB30 begins with a Host line where a hub is
// wanted and goes from master to badfiles. HUB40 carries number 41 instead of 40 and goes from
// update to badfiles; as master has no file for it either, it is then reported as missing. Nothing
// of the refused two may reach the issue.
TEST_F(compose, segments_that_are_missing_or_refused) {
    settings.data_lines.items = {"Host,123,A,B,C,D,9600"};
    settings.segments.push_back(entry(2, 10, "HUB10", {}));
    settings.segments.push_back(entry(2, 30, "HUB30", {}));
    settings.segments.push_back(entry(2, 40, "HUB40", {}));
    put("master/HUB10.005", "Hub,10,A,B,C,D,9600\n", at(2024, 1, 4));
    put("master/HUB30.005", "Host,30,A,B,C,D,9600\n", at(2024, 1, 4)); // wrong level
    put("update/HUB40.011", "Hub,41,A,B,C,D,9600\n", at(2024, 1, 11)); // wrong number

    make_nodelist();

    std::vector<std::string> lines = log();
    EXPECT_TRUE(has_line(lines, "File " + root + "master/HUB30.005 has serious errors"))
        << joined(lines);
    EXPECT_TRUE(
        has_line(lines, "Move " + root + "master/HUB30.005 to " + root + "badfiles/HUB30.005"));
    EXPECT_TRUE(exists(root + "badfiles/HUB30.005"));
    EXPECT_TRUE(
        has_line(lines, "Move " + root + "update/HUB40.011 to " + root + "badfiles/HUB40.011"));
    EXPECT_TRUE(exists(root + "badfiles/HUB40.011"));
    EXPECT_TRUE(
        has_line(lines, "File HUB40 neither in " + root + "update/ nor " + root + "master/"));
    std::string written = read_bytes(root + "out/NET123.012");
    EXPECT_EQ(written.substr(first_line(written).size()),
              crlf(";A\nHost,123,A,B,C,D,9600\nHub,10,A,B,C,D,9600\n"));
}

TEST_F(compose, one_directory_for_update_and_master) {
    // With one path for both, an accepted file is already in its place, and the report about HUB20
    // names one directory instead of two.
    settings.update = settings.master;
    settings.data_lines.items = {"Host,123,A,B,C,D,9600"};
    settings.segments.push_back(entry(2, 10, "HUB10", {}));
    settings.segments.push_back(entry(2, 20, "HUB20", {}));
    put("master/HUB10.005", "Hub,10,A,B,C,D,9600\n", at(2024, 1, 4));
    // A copy newer than the control file gives no reason to submit, so submit_needed can only come
    // from the HUB10 file.
    put("master/NET123", "previous master copy\n", at(2024, 1, 4)); // newer than the ctl

    make_nodelist();

    EXPECT_TRUE(exists(root + "master/HUB10.005")) << "not moved";
    EXPECT_EQ(run.submit_needed, 1) << "an acceptable file in update counts on every run";
    EXPECT_TRUE(has_line(log(), "File HUB20 not in " + root + "master/")) << joined(log());
}

TEST_F(compose, nothing_to_process) {
    // The settings hold neither data lines nor segments, and the run then ends without creating an
    // issue or changing the exit code.
    make_nodelist();
    EXPECT_TRUE(has_line(log(), "Nothing to process!"));
    EXPECT_FALSE(exists(root + "out/NET123.012"));
    EXPECT_EQ(run.exit_code, 0);
}

// Nothing of an issue that cannot be written is published, the batch file neither.
TEST_F(compose, output_that_cannot_be_created_publishes_nothing) {
    settings.data_lines.items = {"Host,123,A,B,C,D,9600"};
    // This directory does not exist, so opening the output fails. A batch file, a command and a
    // submit address are all set, so each later step would leave a trace if it were not skipped.
    settings.outpath = root + "missing/";
    settings.batchfile = root + "publish.sh";
    settings.calledbatchfile = "true";
    settings.submit_address = {2, 1, 0, 0};
    // A code set earlier in the run, here the one for entry errors, has to give way to
    // exit_not_published.
    run.exit_code = 32;
    make_nodelist();
    EXPECT_TRUE(has_line(log(), "Could not open output file " + root + "missing/NET123.012!"));
    EXPECT_FALSE(exists(root + "publish.sh"));
    EXPECT_EQ(run.exit_code, exit_not_published);
    EXPECT_TRUE(netmail().empty()) << "no submit";
}

TEST_F(compose, text_file_that_cannot_be_read_is_left_out) {
    settings.data_lines.items = {"Host,123,A,B,C,D,9600"};
    settings.prolog = "absent.txt";
    make_nodelist();
    // Only a log line tells of the missing text. The issue is still written and ends with 16, the
    // same code as a complete issue without a predecessor.
    EXPECT_TRUE(has_line(log(), "Could not open input file " + root + "master/absent.txt"));
    EXPECT_EQ(run.exit_code, 16);
}

// ---------------------------------------------------------------------------------
// Whether the issue goes to the higher coordinator

TEST_F(compose, submit_rules_and_attributes) {
    settings.data_lines.items = {"Host,123,A,B,C,D,9600"};
    settings.submit_address = {2, 1, 0, 0};
    const std::string segment = root + "out/NET123.012";

    // The control file's time lies between the two copy times, 1 January 2023 and 1 January 2024.
    // A newer copy in master means that nothing has to be sent, a missing or older one means a
    // submit. In attr, crash adds 0x0002 to 0x0191 and hold adds 0x0200: 0x0193 and 0x0391. With
    // both set only the crash bit appears.
    struct {
        const char* what;
        bool master_copy;
        std::time_t copy_time;
        bool crash;
        bool hold;
        bool sent;
        std::uint16_t attr;
        bool config_changed;
    } cases[] = {
        {"no previous master copy", false, 0, 0, 0, true, 0x0191, false},
        {"master copy newer than the control file", true, at(2024, 1, 1), 1, 0, false, 0, false},
        {"control file newer than the master copy", true, at(2023, 1, 1), 1, 0, true, 0x0193, true},
        {"crash", false, 0, 1, 0, true, 0x0193, false},
        {"hold", false, 0, 0, 1, true, 0x0391, false},
        {"crash wins over hold", false, 0, 1, 1, true, 0x0193, false},
    };
    for (const auto& c : cases) {
        // Traces of the last round would falsify this one: an old message breaks the count of one,
        // an old copy in master decides about the submit, and old log lines would be found again.
        remove_tree(root + "netmail");
        std::remove((root + "master/NET123").c_str());
        std::remove((root + "brindle.log").c_str());
        log_open(root + "brindle.log");
        if (c.master_copy) {
            put("master/NET123", "copy\n", c.copy_time);
        }
        // run outlives the round, so a value set earlier has to be cleared; the round without a
        // submit expects to find 0 afterwards.
        run.submit_needed = 0;
        settings.submit_flags = {};
        settings.submit_flags.crash = c.crash;
        settings.submit_flags.hold = c.hold;

        make_nodelist();

        std::vector<stored_msg> mail = netmail();
        std::vector<std::string> lines = log();
        if (!c.sent) {
            EXPECT_TRUE(mail.empty()) << c.what;
            EXPECT_EQ(run.submit_needed, 0) << c.what;
            for (const auto& l : lines) {
                // Leaving out the first letter lets the search find "Submitting" as well as
                // "submit", so no message about sending may appear in either form.
                EXPECT_EQ(l.find("ubmit"), std::string::npos) << c.what << ": " << l;
            }
            continue;
        }
        // Has to end the test at once when it fails, since the lines below use the first message.
        ASSERT_EQ(mail.size(), 1u) << c.what;
        EXPECT_EQ(mail[0].subject, segment) << c.what;
        EXPECT_EQ(mail[0].attr, c.attr) << c.what;
        EXPECT_EQ(mail[0].dest_net, 1) << c.what;
        EXPECT_EQ(mail[0].dest_node, 0) << c.what;
        EXPECT_EQ(mail[0].text, "") << c.what << ": a file attach has no body";
        EXPECT_TRUE(has_line(lines, "Submitting " + segment + " to 2:1/0")) << c.what;
        bool changed = false;
        for (const auto& l : lines) {
            // The middle part is not compared, only its length: 24 characters, as many as an
            // asctime text has without its line break. The && binds before |=, so a line counts
            // only if both its start and its length fit.
            changed |= l.rfind("Config file changed since ", 0) == 0 &&
                       l.size() == std::string("Config file changed since ").size() + 24 +
                                       std::string(", need submit").size();
        }
        // Only an outdated copy gives the changed control file as the reason; a missing copy leads
        // to a submit without this line.
        EXPECT_EQ(changed, c.config_changed) << c.what << "\n" << joined(lines);
    }
}

TEST_F(compose, no_submit_address) {
    settings.data_lines.items = {"Host,123,A,B,C,D,9600"};
    make_nodelist();
    EXPECT_TRUE(has_line(log(), "Cannot submit " + root +
                                    "out/NET123.012 -- no aka where to send to defined"));
    EXPECT_TRUE(netmail().empty());

    // The message of the first run would otherwise still be found below, where a composite list
    // must not complain about the missing address.
    std::remove((root + "brindle.log").c_str());
    log_open(root + "brindle.log");
    settings.make_type = make_composite;
    make_nodelist();
    for (const auto& l : log()) {
        EXPECT_EQ(l.find("Cannot submit"), std::string::npos);
    }
}

} // namespace

namespace {

// What a segment file's lines become in the issue: each line as the 512-byte line reader
// delivers it (pieces of 511 bytes, cut before a CR or LF, blanks and control bytes out
// of entry lines), whether the file ends its lines in CR LF or LF, and whether the
// segment is taken from master (checked and appended in one pass) or from update.
struct line_case {
    const char* name;
    std::string segment;  // the file's bytes; $ stands for the segment's first line
    std::string expected; // its lines in the issue (LF), $ as above; "-" when refused
};

// The lengths lie around the reader's limit. In the 512-byte case the text is ",yy" and 509 x: the
// first piece takes 511 bytes, ",yy" and 508 x, and the last x becomes a line of its own. With 511
// bytes the second piece is empty and adds no line.
std::vector<line_case> line_cases() {
    const std::string x508(508, 'x');
    const std::string x509(509, 'x');
    const std::string a510(510, 'a');
    // A fault refuses the whole segment, even after clean lines. A single x without a comma
    // passes, but the last 78 z of a 1100-byte line (1100 - 2 * 511) do not. The text with a NUL
    // inside is built with its length of 10, because a plain literal would end at the NUL.
    return {
        {"CR LF", "$\r\n,11,x\r\n", "$\n,11,x\n"},
        {"LF", "$\n,11,x\n", "$\n,11,x\n"},
        {"no line end at the end", "$\r\n,11,x", "$\n,11,x\n"},
        {"final 0x1A", "$\r\n,11,x\r\n\x1A", "$\n,11,x\n"},
        {"blanks and controls", "$\r\n ,11, a b\t,c\x01\r\n; co  mm \r\n",
         "$\n,11,ab,c\n; co  mm \n"},
        {"a comment with leading blanks", "$\r\n   ; co  mm\r\n", "-"},
        {"comments before the first entry", ";A one\r\n;A two\r\n$\r\n", "$\n"},
        {"an empty line counts as an entry", "\r\n;A kept\r\n$\r\n", ";A kept\n$\n"},
        {"lone CR and NUL end the text of a line",
         "$\r\n,11,ab\rcd\r\n" + std::string(",12,ab\0cd\n", 10), "$\n,11,ab\n,12,ab\n"},
        {"510 bytes: one piece", "$\r\n," + x509 + "\r\n", "$\n," + x509 + "\n"},
        {"511 bytes: the line end alone in a second piece", "$\r\n,y" + x509 + "\r\n",
         "$\n,y" + x509 + "\n"},
        {"512 bytes: the last byte on a line of its own", "$\r\n,yy" + x509 + "\r\n",
         "$\n,yy" + x508 + "\nx\n"},
        {"a long line in two pieces", "$\r\n," + a510 + ",bbb\n", "$\n," + a510 + "\n,bbb\n"},
        {"a long line whose last piece holds no comma", "$\r\n," + std::string(1099, 'z') + "\r\n",
         "-"},
        {"a keyword of its own level after clean lines", "$\r\n,11,x\r\nHub,12,y\r\n", "-"},
        {"a keyword of a higher level", "$\r\n,11,x\r\nhOsT,12,y\r\n", "-"},
        {"a line without a comma", "$\r\n,11,x\r\nHub12\r\n", "-"},
        {"lower levels and short texts pass", "$\r\npvt,11,x\r\nHu,12,y\r\nNode,13,z\r\n",
         "$\npvt,11,x\nHu,12,y\nNode,13,z\n"},
    };
}

// Replaces the first $ only and works on a copy, so the table keeps its texts; a text without $
// comes back unchanged.
std::string with_head(std::string text, const std::string& head) {
    const std::size_t at = text.find('$');
    return at == std::string::npos ? text : text.replace(at, 1, head);
}

// compose already brings in the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring that base in a second time.
class segment_lines : public compose, public ::testing::WithParamInterface<const char*> {};

TEST_P(segment_lines, reach_the_issue_as_the_line_reader_delivers_them) {
    const std::string dir = GetParam();
    settings.data_lines.items = {"Host,123,A,B,C,D,9600"};
    std::string expected = ";A\nHost,123,A,B,C,D,9600\n";
    const std::vector<line_case> cases = line_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // One segment per case: a refused one leaves the others as they are.
        const int number = 10 + static_cast<int>(i);
        const std::string name = "HUB" + std::to_string(number);
        const std::string head = "Hub," + std::to_string(number) + ",A,B,C,D,9600";
        settings.segments.push_back(entry(2, number, name, {}));
        const std::string path = root + dir + name + ".011";
        write_bytes(path, with_head(cases[i].segment, head));
        // A file just written carries the real time; this sets it to the day before the issue.
        platform::set_file_times(path, at(2024, 1, 11));
        if (cases[i].expected != "-") {
            expected += with_head(cases[i].expected, head);
        }
    }
    make_nodelist();
    const std::string written = read_bytes(root + "out/NET123.012");
    // One comparison covers all cases, in the order of the segments. For master, where checking
    // and appending share one pass, it also shows that lines appended before a fault was found are
    // gone again.
    EXPECT_EQ(written.substr(first_line(written).size()), crlf(expected));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "HUB" + std::to_string(10 + i) + ".011";
        // Checks both directions: a refused file must be in badfiles, and an accepted one must
        // not.
        EXPECT_EQ(exists(root + "badfiles/" + name), cases[i].expected == "-") << cases[i].name;
    }
}

// GoogleTest allows no slash in the name of a parameter, so six letters are kept, the length of
// both "master" and "update". A directory with a name of another length needs a different cut.
INSTANTIATE_TEST_SUITE_P(taken_from, segment_lines, ::testing::Values("master/", "update/"),
                         [](const auto& info) { return std::string(info.param).substr(0, 6); });

} // namespace
