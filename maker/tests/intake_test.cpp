// The intake of update files: which file is taken, the header and level rules of every
// segment type, and where accepted, rejected and unfiled files end up.
#include "site_fixture.h"

#include "maker/intake.h"
#include "maker/listing_cache.h"
#include "maker/seams.h"
#include "maker/segment_text.h"
#include "platform/sys_calls.h"
#include "tests/support/scratch.h"

#include <cerrno>
#include <climits>
#include <cstring>

using namespace maker; // the tests speak in the maker's names

namespace {

using namespace site_fixture;

class intake : public site_test {
  protected:
    void SetUp() override {
        site_test::SetUp();
        settings.receipt_notify.enabled = 1;
        settings.segments.push_back(entry(3, 123, "NET123", {2, 123, 0, 0}));
    }
};

// ---------------------------------------------------------------------------------
// newest_file

TEST_F(intake, newest_file_takes_the_newest_by_time_whatever_the_extension_or_case) {
    put("mailfiles/NET123.012", "x\n", at(2024, 1, 4));
    put("mailfiles/net123.005", "x\n", at(2024, 1, 10));    // newer, lower case
    put("mailfiles/NET1234.099", "x\n", at(2024, 1, 11));   // another name
    ::mkdir((root + "mailfiles/NET123.999").c_str(), 0777); // a directory is never taken

    EXPECT_EQ(newest_file(root + "mailfiles/NET123"), root + "mailfiles/net123.005");
}

TEST_F(intake, newest_file_gives_a_name_with_extension_itself_and_none_for_a_miss) {
    put("mailfiles/NET123.012", "x\n", at(2024, 1, 4));
    EXPECT_EQ(newest_file(root + "mailfiles/NET123.SEG"), root + "mailfiles/NET123.SEG");

    EXPECT_EQ(newest_file(root + "uploads/NET123"), std::nullopt);
    EXPECT_EQ(newest_file_error(), 0);

    // A directory named like the segment is no file of it.
    ::mkdir((root + "uploads/NET123.001").c_str(), 0777);
    EXPECT_EQ(newest_file(root + "uploads/NET123"), std::nullopt);
}

TEST_F(intake, newest_file_tells_a_directory_that_cannot_be_listed_from_a_miss) {
    put("mailfiles/NET123.012", "x\n", at(2024, 1, 4));
    platform::arm_fault(platform::sys_op::opendir, 1, EIO);
    EXPECT_EQ(newest_file(root + "mailfiles/NET123"), std::nullopt);
    EXPECT_EQ(newest_file_error(), EIO);
    EXPECT_TRUE(has_line(log(), "Could not list " + root + "mailfiles/: " + std::strerror(EIO)))
        << joined(log());
    // The next look-up reads the directory again and clears the error.
    EXPECT_EQ(newest_file(root + "mailfiles/NET123"), root + "mailfiles/NET123.012");
    EXPECT_EQ(newest_file_error(), 0);
}

// ---------------------------------------------------------------------------------
// check_segment_header: the first line and the levels of every segment type

struct header_case {
    const char* what;
    int type;
    int number;
    const char* text;
    bool accepted;
    const char* message; // "%s" stands for the path
};

const header_case header_cases[] = {
    {"network with its host", 3, 123,
     "Host,123,A,B,C,D,9600\nHub,10,A,B,C,D,9600\n,11,A,B,C,D,9600\nPvt,12,A,B,C,-Unpublished-,"
     "9600\n",
     1, nullptr},
    {"network headed by a hub", 3, 123, "Hub,123,A,B,C,D,9600\n", 0, "Bad segment type Hub in %s"},
    {"network of another number", 3, 123, "Host,124,A,B,C,D,9600\n", 0,
     "Bad segment number 124,A,B,C,D,9600 in %s"},
    {"network without a number", 3, 123, "Host,abc,A,B\n", 0, "Bad Number abc,A,B in %s"},
    {"network headed by no keyword", 3, 123, "Xyz,123,A\n", 0, "Unexpected first line in %s (Xyz)"},
    {"network headed by a node", 3, 123, "Nodes,123,A\n", 0, "Bad segment type Nodes in %s"},
    {"network with a plain node first", 3, 123, ",123,A\n", 0, "Unexpected first line in %s ()"},
    {"network with a second host", 3, 123, "Host,123,A\nHub,1,A\nHost,124,A\n", 0,
     "Unexpected type in %s (Host)"},
    {"keyword by its first three letters", 3, 123, "Hostname,123,A\nHubble,5,A\n", 1, nullptr},
    {"blanks do not count", 3, 123, "  Host , 123 ,A\n", 1, nullptr},
    {"line without comma", 3, 123, "Host,123,A\nHub 10 A\n", 0, "Unexpected line Hub10A in %s"},
    {"file without entries", 3, 123, "; only a comment\n;E another\n", 1, nullptr},
    {"hub", 2, 10, "Hub,10,A\n,11,A\nDown,12,A\n", 1, nullptr},
    {"hub with a second hub", 2, 10, "Hub,10,A\nHub,20,A\n", 0, "Unexpected type in %s (Hub)"},
    {"region", 4, 24, "Region,24,A\nHost,2401,A\nHub,1,A\n", 1, nullptr},
    {"region with a zone line", 4, 24, "Region,24,A\nZone,2,A\n", 0,
     "Unexpected type in %s (Zone)"},
    {"zone", 5, 2, "Zone,2,A\nRegion,24,A\nHost,2401,A\n", 1, nullptr},
    {"zone headed by a region", 5, 2, "Region,2,A\n", 0, "Bad segment type Region in %s"},
    {"node: first keyword not checked", 1, 5, "Hub,5,A\nPvt,6,A\n", 1, nullptr},
    {"node: number checked", 1, 5, "Node,6,A\n", 0, "Bad segment number 6,A in %s"},
    {"node with a later node line", 1, 5, ",5,A\nNode,7,A\n", 0, "Unexpected type in %s (Node)"},
    {"point with point lines", 0, 7, "Pvt,7,A\nPoint,1,A\nPoint,2,A\n", 1, nullptr},
    {"point with a later pvt", 0, 7, "Pvt,7,A\nPvt,8,A\n", 0, "Unexpected type in %s (Pvt)"},
};

class header_table : public site_test, public ::testing::WithParamInterface<header_case> {};

TEST_P(header_table, first_line_and_levels) {
    const header_case& c = GetParam();
    std::string path = put("badfiles/SEG.001", c.text, at(2024, 1, 4));
    segment_entry e = entry(c.type, c.number, "SEG", {2, 1, 1, 0});
    EXPECT_EQ(check_segment_header(path, e),
              c.accepted ? header_result::accepted : header_result::refused)
        << c.what;
    std::vector<std::string> lines = log();
    if (c.message != nullptr) {
        std::string expected = c.message;
        expected.replace(expected.find("%s"), 2, path);
        EXPECT_TRUE(has_line(lines, expected)) << c.what << "\n" << joined(lines);
    } else {
        EXPECT_TRUE(lines.empty()) << c.what << "\n" << joined(lines);
    }
}

INSTANTIATE_TEST_SUITE_P(types, header_table, ::testing::ValuesIn(header_cases));

TEST_F(intake, level_message_names_the_next_lower_type_or_the_point_fault) {
    struct {
        int type;
        int number;
        const char* text;
        const char* second;
    } cases[] = {
        {3, 123, "Host,123,A\nRegion,1,A\n", "Only types HUB or lower are allowed here"},
        {4, 24, "Region,24,A\nRegion,25,A\n", "Only types NETWORK or lower are allowed here"},
        {2, 10, "Hub,10,A\nZone,1,A\n", "Only types NODE or lower are allowed here"},
        {0, 7, "Pvt,7,A\nHold,8,A\nPvt,9,A\n", "Programmer error: what->type<=0"},
    };
    for (const auto& c : cases) {
        std::string path = put("badfiles/LEVEL.001", c.text, at(2024, 1, 4));
        EXPECT_EQ(check_segment_header(path, entry(c.type, c.number, "LEVEL", {})),
                  header_result::refused)
            << c.second;
        EXPECT_TRUE(has_line(log(), c.second)) << joined(log());
    }
    EXPECT_EQ(check_segment_header(root + "badfiles/NONE.001", entry(3, 1, "NONE", {})),
              header_result::unreadable);
    EXPECT_TRUE(
        has_line(log(), "Could not open " + root + "badfiles/NONE.001: No such file or directory"));
}

// ---------------------------------------------------------------------------------
// take_updates

TEST_F(intake, accepted_file_is_filed_with_its_time_and_acknowledged) {
    std::time_t sent = at(2024, 1, 11);
    std::string source = put("mailfiles/NET123.011", good_net123, sent);

    take_updates();

    std::string filed = root + "update/NET123.011";
    EXPECT_FALSE(exists(source));
    EXPECT_FALSE(exists(root + "badfiles/NET123.011"));
    ASSERT_TRUE(exists(filed));
    EXPECT_EQ(platform::file_mtime(filed), sent);
    // The checked copy, as filed: comment lines left out, CR LF line ends.
    EXPECT_EQ(read_bytes(filed), crlf("Host,123,Net_123,Town,Jo_Host,1-234-567,9600,CM\n"
                                      "Hub,10,Hub_Ten,Town,Al_Hub,1-234-568,9600\n"
                                      ",11,Node_Eleven,Town,Bo_Node,1-234-569,2400,XA\n"));
    EXPECT_EQ(run.submit_needed, 1);
    EXPECT_EQ(run.exit_code, 0);

    std::vector<std::string> lines = log();
    EXPECT_TRUE(has_line(lines, "Looking for update files"));
    EXPECT_TRUE(has_line(lines, "Update file " + source)) << joined(lines);
    std::vector<stored_msg> mail = netmail();
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0].subject, "Notification of submit");
    EXPECT_EQ(mail[0].dest_net, 123);
    EXPECT_EQ(mail[0].dest_node, 0);
    EXPECT_NE(mail[0].body.find("NET123.011"), std::string::npos);
}

TEST_F(intake, file_arriving_in_the_update_directory_is_filed_not_lost) {
    // A control file that names no directories makes mailfiles and update the same.
    settings.update = settings.mailfiles;
    std::time_t sent = at(2024, 1, 11);
    std::string source = put("mailfiles/NET123.011", good_net123, sent);

    take_updates();

    ASSERT_TRUE(exists(source)) << "the filed checked copy stands where the file arrived";
    EXPECT_EQ(platform::file_mtime(source), sent);
    EXPECT_EQ(read_bytes(source).substr(0, 9), "Host,123,");
    EXPECT_FALSE(exists(root + "badfiles/NET123.011"));
    EXPECT_EQ(run.submit_needed, 1);
}

TEST_F(intake, mailfiles_come_before_uploads_and_the_newest_file_wins) {
    put("mailfiles/NET123.004", good_net123, at(2024, 1, 11));
    put("mailfiles/NET123.011", good_net123, at(2024, 1, 10)); // older despite its name
    std::string upload = put("uploads/NET123.012", good_net123, at(2024, 1, 12));

    take_updates();

    EXPECT_TRUE(exists(root + "update/NET123.004"));
    EXPECT_FALSE(exists(root + "update/NET123.012"));
    EXPECT_TRUE(exists(upload)) << "the upload waits for a later run";
    EXPECT_TRUE(exists(root + "mailfiles/NET123.011")) << "only the newest file is looked at";
}

TEST_F(intake, entry_errors_keep_the_checked_copy_notify_and_set_exit_code_32) {
    std::time_t sent = at(2024, 1, 11);
    std::string source = put("mailfiles/NET123.011", bad_net123, sent);
    settings.self_notify.enabled = 1;

    take_updates();

    std::string copy = root + "badfiles/NET123.011";
    EXPECT_FALSE(exists(source));
    ASSERT_TRUE(exists(copy));
    EXPECT_EQ(platform::file_mtime(copy), sent);
    EXPECT_EQ(read_bytes(copy), crlf("Host,123,Net_123,Town,Jo_Host,1-234-567,9600,CM\n"
                                     ";E No valid baudrate\n"
                                     "; ,11,Node_Eleven,Town,Bo_Node,1-234-569,14400,XA\n"));
    EXPECT_FALSE(exists(root + "update/NET123.011"));
    EXPECT_EQ(run.exit_code, 32);
    EXPECT_EQ(run.submit_needed, 0);

    std::vector<stored_msg> mail = netmail();
    ASSERT_EQ(mail.size(), 2u) << "the submitter and this system";
    EXPECT_EQ(mail[0].subject, "Notification of error(s)");
    EXPECT_EQ(mail[0].dest_net, 123);
    EXPECT_NE(mail[0].body.find(";E No valid baudrate"), std::string::npos);
    EXPECT_EQ(mail[1].attr, 0x0189);

    // The same version sent again is dropped on arrival, without a new report.
    put("mailfiles/NET123.011", bad_net123, sent);
    run.exit_code = 0;
    take_updates();
    EXPECT_FALSE(exists(source));
    EXPECT_TRUE(has_line(log(), "Moving " + source + " to " + root + "badfiles/")) << joined(log());
    EXPECT_EQ(netmail().size(), 2u);
    EXPECT_EQ(run.exit_code, 0);
}

TEST_F(intake, older_mailfile_is_dropped_and_the_upload_is_taken) {
    put("badfiles/NET123.011", bad_net123, at(2024, 1, 11)); // the rejected version
    std::string old_mail = put("mailfiles/NET123.011", bad_net123, at(2024, 1, 9));
    std::string upload = put("uploads/NET123.012", good_net123, at(2024, 1, 12));

    take_updates();

    EXPECT_FALSE(exists(old_mail));
    EXPECT_TRUE(has_line(log(), "Moving " + old_mail + " to " + root + "badfiles/"));
    EXPECT_FALSE(exists(upload));
    EXPECT_TRUE(exists(root + "update/NET123.012"));
    EXPECT_TRUE(exists(root + "badfiles/NET123.011")) << "the record of the rejected version";
    EXPECT_EQ(run.submit_needed, 1);
}

// A checked copy always holds a line: an empty file under its name (left by a system
// that lost the copy's data, not its name or time) records no version.
TEST_F(intake, empty_checked_copy_records_no_version) {
    put("badfiles/NET123.011", "", at(2024, 1, 12));
    const std::string source = put("mailfiles/NET123.011", good_net123, at(2024, 1, 11));

    take_updates();

    EXPECT_FALSE(exists(source));
    EXPECT_TRUE(exists(root + "update/NET123.011")) << joined(log());
    EXPECT_FALSE(exists(root + "badfiles/NET123.011"));
    ASSERT_EQ(netmail().size(), 1u);
    EXPECT_EQ(netmail()[0].subject, "Notification of submit");
}

TEST_F(intake, logical_errors_keep_the_checked_copy_and_notify_without_exit_code) {
    std::string source = put("uploads/NET123.011", "Host,124,Net_124,Town,Jo_Host,1-234-567,9600\n",
                             at(2024, 1, 11));
    take_updates();

    std::string copy = root + "badfiles/NET123.011";
    EXPECT_FALSE(exists(source));
    EXPECT_TRUE(exists(copy));
    EXPECT_FALSE(exists(root + "update/NET123.011"));
    std::vector<std::string> lines = log();
    EXPECT_TRUE(has_line(lines, "Logical errors in " + copy)) << joined(lines);
    EXPECT_TRUE(
        has_line(lines, "Bad segment number 124,Net_124,Town,Jo_Host,1-234-567,9600 in " + copy));
    ASSERT_EQ(netmail().size(), 1u);
    EXPECT_EQ(netmail()[0].subject, "Notification of error(s)");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.submit_needed, 0);
}

TEST_F(intake, header_refusal_sends_one_report_to_the_submitter_only) {
    // The copy to the own address is for entry errors; a header refusal is the
    // submitter's business alone.
    settings.self_notify.enabled = 1;
    settings.segments[0].notify_address = {2, 123, 7, 0};
    for (const std::string& first : {std::string("Host,124,Net_124,Town,Jo_Host,1-234-567,9600\n"),
                                     std::string("Hub,123,Hub_123,Town,Jo_Hub,1-234-567,9600\n")}) {
        SCOPED_TRACE(first);
        remove_tree(root + "netmail");
        remove_tree(root + "badfiles/NET123.011");
        put("uploads/NET123.011", first, at(2024, 1, 11));
        take_updates();
        EXPECT_TRUE(has_line(log(), "Logical errors in " + root + "badfiles/NET123.011"));
        std::vector<stored_msg> mail = netmail();
        ASSERT_EQ(mail.size(), 1u);
        EXPECT_EQ(mail[0].subject, "Notification of error(s)");
        EXPECT_EQ(mail[0].dest_node, 7);
        EXPECT_NE(mail[0].attr, 0x0189u);
    }
}

TEST_F(intake, update_file_with_a_name_of_name_max_characters_is_taken_in) {
    // The checked copy is written beside its name in badfiles; the longest name a
    // directory takes still leaves room for its temporary.
    const std::string file(NAME_MAX - 4, 'N');
    settings.segments[0].file = file;
    std::string source = put("mailfiles/" + file + ".011", good_net123, at(2024, 1, 11));
    take_updates();
    EXPECT_FALSE(exists(source));
    EXPECT_TRUE(exists(root + "update/" + file + ".011")) << joined(log());
    std::vector<stored_msg> mail = netmail();
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0].subject, "Notification of submit");
}

TEST_F(intake, resent_accepted_file_is_taken_again) {
    std::time_t sent = at(2024, 1, 11);
    put("mailfiles/NET123.011", good_net123, sent);
    take_updates();
    ASSERT_TRUE(exists(root + "update/NET123.011"));
    put("mailfiles/NET123.011", good_net123, sent);
    take_updates();
    EXPECT_FALSE(exists(root + "mailfiles/NET123.011"));
    EXPECT_EQ(netmail().size(), 2u) << "two receipts";
}

TEST_F(intake, segment_without_any_file_does_nothing) {
    take_updates();
    EXPECT_EQ(log(), std::vector<std::string>{"Looking for update files"});
    EXPECT_TRUE(netmail().empty());
}

// ---------------------------------------------------------------------------------
// No submitted segment is lost

// The copy to update cannot be made: a directory stands where the filed copy would go
// (this holds for root too, unlike permission bits).
TEST_F(intake, failed_filing_keeps_every_copy_and_a_repeated_run_deletes_nothing) {
    std::time_t sent = at(2024, 1, 11);
    std::string source = put("mailfiles/NET123.011", good_net123, sent);
    std::string obstacle = root + "update/NET123.011";
    ASSERT_EQ(::mkdir(obstacle.c_str(), 0777), 0);
    put("update/NET123.011/keep", "x\n", sent);

    take_updates();

    std::vector<std::string> lines = log();
    EXPECT_TRUE(has_line(lines, "Filecopy " + root + "badfiles/NET123.011")) << joined(lines);
    EXPECT_TRUE(exists(root + "badfiles/NET123.011")) << "the checked copy stays in badfiles";
    EXPECT_TRUE(exists(source)) << "the arrived file is kept until it is filed";
    EXPECT_TRUE(netmail().empty()) << "no receipt";
    EXPECT_EQ(run.submit_needed, 0);

    // Run again while the fault persists: nothing is deleted, nothing is sent.
    take_updates();
    EXPECT_TRUE(exists(source));
    EXPECT_TRUE(exists(root + "badfiles/NET123.011"));
    EXPECT_TRUE(netmail().empty());
    EXPECT_FALSE(has_line(log(), "Moving " + source + " to " + root + "badfiles/"));

    // Once the fault is gone the next run files the segment.
    remove_tree(obstacle);
    take_updates();
    EXPECT_FALSE(exists(source));
    EXPECT_FALSE(exists(root + "badfiles/NET123.011"));
    ASSERT_TRUE(exists(root + "update/NET123.011"));
    EXPECT_EQ(platform::file_mtime(root + "update/NET123.011"), sent);
    EXPECT_EQ(netmail().size(), 1u);
    EXPECT_EQ(run.submit_needed, 1);
}

// The receipts of one intake are stored together: one message per filed segment, in
// the order of the segments, and every arrived file goes once its receipt is stored.
TEST_F(intake, receipts_of_several_filings_follow_the_order_of_the_segments) {
    settings.segments.push_back(entry(3, 124, "NET124", {2, 124, 0, 0}));
    settings.segments.push_back(entry(3, 125, "NET125", {2, 125, 0, 0}));
    std::vector<std::string> sources;
    for (int net : {123, 124, 125}) {
        std::string text = good_net123;
        for (std::size_t at = text.find("123"); at != std::string::npos;
             at = text.find("123", at + 3)) {
            text.replace(at, 3, std::to_string(net));
        }
        const std::string name = "NET" + std::to_string(net) + ".011";
        // The uploads directory for the middle one: both arrival places share the batch.
        sources.push_back(
            put((net == 124 ? "uploads/" : "mailfiles/") + name, text, at(2024, 1, 11)));
    }

    take_updates();

    std::vector<stored_msg> mail = netmail();
    ASSERT_EQ(mail.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const int net = 123 + k;
        EXPECT_EQ(mail[k].dest_net, net);
        EXPECT_NE(mail[k].body.find("NET" + std::to_string(net) + ".011"), std::string::npos);
        EXPECT_FALSE(exists(sources[k]));
        EXPECT_TRUE(exists(root + "update/NET" + std::to_string(net) + ".011"));
    }
}

// A receipt that can be neither stored nor queued keeps its arrived file: the filing
// stands, and the next run takes the file in again and sends the receipt then.
TEST_F(intake, receipt_that_cannot_be_stored_keeps_the_arrived_file) {
    const std::time_t sent = at(2024, 1, 11);
    const std::string source = put("mailfiles/NET123.011", good_net123, sent);
    const std::string area = *settings.messages;
    write_bytes(root + "blocker", "not a directory\n");
    settings.messages = root + "blocker/netmail/";
    settings.netmailqueue.reset();

    take_updates();

    EXPECT_TRUE(exists(source)) << "the arrived file stays while its receipt is not stored";
    ASSERT_TRUE(exists(root + "update/NET123.011"));
    EXPECT_TRUE(has_line(log(), "Keeping " + source + ": its receipt could not be stored"))
        << joined(log());

    settings.messages = area;
    take_updates();

    EXPECT_FALSE(exists(source));
    EXPECT_EQ(platform::file_mtime(root + "update/NET123.011"), sent);
    std::vector<stored_msg> mail = netmail();
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_NE(mail[0].body.find("NET123.011"), std::string::npos);
}

// A filing that cannot be made durable gets no receipt: the receipts, already written
// beside their numbers, are dropped, and the arrived file stays for the next run. The
// checked copy is flushed first under its temporary name, and the filed file again, with
// its time, once it is in update.
TEST_F(intake, filing_that_cannot_be_synced_sends_no_receipt) {
    const std::time_t sent = at(2024, 1, 11);
    // The calls of the kind: the writing of the checked copy is started, then it is
    // flushed with its time (2); after the rename the receipt's writing is started, then
    // update, which now names the filed file, is flushed (4).
    for (const auto& [call, unsynced] :
         {std::pair{2L, std::string("update/NET123.011")}, std::pair{4L, std::string("update/")}}) {
        SCOPED_TRACE(call);
        remove_tree(root + "update");
        ASSERT_EQ(::mkdir((root + "update").c_str(), 0777), 0);
        run.submit_needed = 0;
        const std::string source = put("mailfiles/NET123.011", good_net123, sent);
        const std::size_t lines_before = log().size();

        platform::arm_fault(platform::sys_op::fsync, call, EIO);
        take_updates();
        platform::reset_faults();

        EXPECT_TRUE(exists(source));
        EXPECT_TRUE(netmail().empty());
        EXPECT_TRUE(test_support::dir_names(root + "netmail").empty()) << "nothing left behind";
        EXPECT_EQ(run.submit_needed, 0);
        std::vector<std::string> lines = log();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(lines_before));
        EXPECT_TRUE(
            has_line(lines, "Could not sync " + root + unsynced + ": " + std::strerror(EIO)))
            << joined(lines);
        EXPECT_FALSE(exists(root + "badfiles/NET123.011")) << "no record of an unsynced copy";
    }

    take_updates();
    EXPECT_FALSE(exists(root + "mailfiles/NET123.011"));
    EXPECT_EQ(platform::file_mtime(root + "update/NET123.011"), sent);
    EXPECT_EQ(netmail().size(), 1u);
    EXPECT_EQ(run.submit_needed, 1);
}

// Every move of the intake can be made across file systems: the filing of an accepted
// file into update and the archive kept in badfiles as the record of its refusal end
// as their renames do, with a copy (written again, a file of its own) in place of the
// rename and nothing left behind.
TEST_F(intake, moves_across_file_systems_end_as_renames_do) {
    const std::time_t sent = at(2024, 1, 11);
    long writes[2] = {};
    std::string filed[2];
    for (bool across : {false, true}) {
        SCOPED_TRACE(across ? "across file systems" : "one file system");
        remove_tree(root + "update");
        ASSERT_EQ(::mkdir((root + "update").c_str(), 0777), 0);
        const std::string source = put("mailfiles/NET123.011", good_net123, sent);
        const std::size_t mail_before = netmail().size();
        platform::arm_fault(platform::sys_op::count_, 0, 0);
        test_seams::force_cross_device = across;
        take_updates();
        test_seams::force_cross_device = false;
        writes[across] = platform::fault_injection.calls[static_cast<int>(platform::sys_op::write)];
        platform::reset_faults();
        EXPECT_FALSE(exists(source));
        filed[across] = read_bytes(root + "update/NET123.011");
        EXPECT_EQ(platform::file_mtime(root + "update/NET123.011"), sent);
        EXPECT_EQ(test_support::dir_names(root + "update"), std::vector<std::string>{"NET123.011"});
        EXPECT_TRUE(test_support::dir_names(root + "badfiles").empty());
        EXPECT_EQ(netmail().size(), mail_before + 1);
    }
    EXPECT_EQ(filed[1], filed[0]);
    EXPECT_EQ(filed[0].rfind("Host,123,", 0), 0u) << filed[0];
    EXPECT_GT(writes[1], writes[0]) << "the filing across file systems is a copy";

    // A refused archive: the copy in badfiles is a file of its own, with the archive's
    // bytes and time.
    const std::string archive = put("uploads/NET123.Z12", "not an archive\n", at(2024, 1, 12));
    const std::string archive_bytes = read_bytes(archive);
    struct stat arrived {};
    ASSERT_EQ(::stat(archive.c_str(), &arrived), 0);
    test_seams::force_cross_device = true;
    take_updates();
    test_seams::force_cross_device = false;
    struct stat record {};
    ASSERT_EQ(::stat((root + "badfiles/NET123.Z12").c_str(), &record), 0) << joined(log());
    EXPECT_NE(record.st_ino, arrived.st_ino) << "copied, not renamed";
    EXPECT_EQ(record.st_mtime, at(2024, 1, 12));
    EXPECT_EQ(read_bytes(root + "badfiles/NET123.Z12"), archive_bytes);
    EXPECT_FALSE(exists(archive));
    EXPECT_EQ(test_support::dir_names(root + "badfiles"), std::vector<std::string>{"NET123.Z12"});
    EXPECT_EQ(test_support::dir_names(root + "uploads"), std::vector<std::string>{});
}

// The checked copy cannot be written at all (badfiles missing): the arrived file is the
// only copy there is, so it stays, and the submitter hears of a severe error.
TEST_F(intake, unwritable_checked_copy_keeps_the_arrived_file) {
    std::string source = put("mailfiles/NET123.011", good_net123, at(2024, 1, 11));
    settings.badfiles = root + "no-such-dir/";

    take_updates();

    EXPECT_TRUE(exists(source));
    EXPECT_EQ(run.exit_code, 32);
    EXPECT_FALSE(has_line(log(), "Moving " + source + " to " + root + "no-such-dir/"));
    std::vector<stored_msg> mail = netmail();
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_NE(mail[0].body.find("severe error"), std::string::npos);

    settings.badfiles = root + "badfiles/";
    run.exit_code = 0;
    take_updates();
    EXPECT_FALSE(exists(source));
    EXPECT_TRUE(exists(root + "update/NET123.011"));
    EXPECT_EQ(run.exit_code, 0);
}

} // namespace

// A segment file is read in text mode: the CR of every CR LF and a final 0x1A go, every
// other byte stays, lone CRs and runs of them included, wherever they stand.
TEST(segment_read, text_mode_keeps_every_byte_but_the_cr_of_cr_lf_and_a_final_eof) {
    struct text_case {
        std::string on_disk;
        std::string read;
    };
    const std::vector<text_case> cases = {
        {"", ""},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb", "a\rb"},
        {"\r", "\r"},
        {"x\r", "x\r"},
        {"\r\r\n", "\r\n"},
        {"a\r\r\r\nb\r\n\r\n", "a\r\r\nb\n\n"},
        {"\r\n\r\r\n\r", "\n\r\n\r"},
        {"a\r\n\x1A", "a\n"},
        {"a\r\x1A", "a\r"},
        {"\x1A\r\n", "\x1A\n"},
    };
    test_support::scratch_dir dir;
    for (const text_case& c : cases) {
        std::string path = dir.write("NET100.001", c.on_disk);
        std::string text = "previous content";
        ASSERT_EQ(read_segment_file(path, text), segment_read::whole);
        EXPECT_EQ(text, c.read) << testing::PrintToString(c.on_disk);
    }
}
