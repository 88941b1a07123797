// The maker's netmails read back from the message area: header fields, attribute words,
// dates, control information, bodies, and the failures that lose a message.
#include "maker/log.h"
#include "maker/netmail.h"
#include "maker/tests/netmail_fixture.h"
#include "msgbase/msgbase.h"
#include "platform/sys_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace netmail_test {
namespace {

// Every line ends in a bare CR, the form in which a body is stored. The notice itself supplies the
// text and two CRs; netmail_send then adds one more CR and the tear line, which makes the three in
// a row.
const std::string receipt_body =
    "Your submitted nodelist segment NET123.012 has been received and processed without "
    "errors.\r\r\r--- Brindle 1.11+\r";

// Pins the whole stored form of one receipt in a *.msg area; later tests check one aspect each and
// rely on this layout.
TEST_F(netmail, receipt_header_fields) {
    settings.receipt_notify.enabled = 1;
    // No such file exists in the scratch directory: a receipt needs just the path, and the text
    // and the log line show its last component.
    notify_receipt(dir / "update/NET123.012", coordinator);
    auto m = msg(2);
    ASSERT_TRUE(m.ok);
    EXPECT_TRUE(m.fields_clean);
    EXPECT_EQ(m.from, "Brindle 1.11");
    EXPECT_EQ(m.to, "Coordinator");
    EXPECT_EQ(m.subject, "Notification of submit");
    EXPECT_EQ(m.orig_net, 240u);
    EXPECT_EQ(m.orig_node, 5u);
    EXPECT_EQ(m.dest_net, 241u);
    EXPECT_EQ(m.dest_node, 17u);
    // 0x0181 is the base word of the maker's netmails. The table in attribute_word_of_each_kind
    // shows which bits crash, hold and an own address add to it.
    EXPECT_EQ(m.attr, 0x0181u);
    EXPECT_EQ(m.times_read + m.cost + m.replyto + m.next_reply, 0u);
    // 2025-03-05 14:02:33: date word 0x5A65, time word 0x7050 (33 s halved is 16).
    EXPECT_EQ(m.written.date, 0x5A65u);
    // The word packs hours, minutes and halved seconds: 14 << 11 is 0x7000, 2 << 5 is 0x40 and 16
    // is 0x10, together 0x7050. The odd second is lost here, while date_text below keeps 33.
    EXPECT_EQ(m.written.time, 0x7050u);
    EXPECT_EQ(m.written.seconds2(), 16u);
    EXPECT_EQ(m.arrived.date, m.written.date);
    EXPECT_EQ(m.arrived.time, m.written.time);
    EXPECT_EQ(m.date_text, "05 Mar 25  14:02:33");
    // The comparison is exact, so order counts too: INTL with the destination before the origin,
    // then MSGID, then PID. The MSGID serial of the first message is the clock value itself, in
    // hex.
    EXPECT_EQ(m.kludges, (std::vector<std::string>{"INTL 2:241/17 2:240/5",
                                                   "MSGID: 2:240/5 " +
                                                       hex8(static_cast<std::uint32_t>(fixed_now)),
                                                   "PID: Brindle 1.11+"}));
    EXPECT_EQ(m.body, receipt_body);
    EXPECT_FALSE(m.has_lf);
    EXPECT_TRUE(m.nul_terminated);
    // logged() accepts the text just after "BRDL " and up to the line end, so a log line that kept
    // the directory of the path would fail.
    EXPECT_TRUE(logged(4, "Segment ok receipt NET123.012"));
}

// Crash and hold are both set, which shows that these flags shape a receipt but do not cause one.
TEST_F(netmail, receipt_only_when_enabled) {
    settings.receipt_notify = {0, 1, 1, 0};
    notify_receipt(dir / "update/NET123.012", coordinator);
    // Reading a file that does not exist gives ok == false, so this proves that no message was
    // stored.
    EXPECT_FALSE(msgread::read_msg(msg_path(2)).ok);
    EXPECT_EQ(log_text().find("receipt"), std::string::npos);
}

// Starting from 0x0181, crash adds 0x0002 and hold adds 0x0200. With both set the result is 0x0381
// and not 0x0383, as hold displaces crash. A message to the own address gets 0x0008 instead of
// either: crash and hold together still give 0x0189.
TEST_F(netmail, attribute_word_of_each_kind) {
    const struct {
        const char* kind;
        bool crash, hold;
        bool to_self;
        unsigned attr;
    } cases[] = {
        {"receipt", 0, 0, false, 0x0181}, {"receipt", 1, 0, false, 0x0183},
        {"receipt", 0, 1, false, 0x0381}, {"receipt", 1, 1, false, 0x0381}, // hold wins
        {"errors", 0, 0, false, 0x0181},  {"errors", 1, 0, false, 0x0183},
        {"errors", 1, 1, false, 0x0381},  {"errors", 1, 1, true, 0x0189}, // own address
        {"errors", 0, 0, true, 0x0189},
    };
    // The error cases read this file, so it has to exist with a ";E " line in it; the receipt
    // cases use its name alone.
    std::string errors = dir.write("NET123.012", ";E 1 bad\n");
    int n = 1; // the first message is 2.msg
    for (const auto& c : cases) {
        // Both settings get the flags of the row, so the row holds whichever notice it asks for.
        settings.receipt_notify = {false, c.crash, c.hold, true};
        settings.errors_notify = {false, c.crash, c.hold, true};
        if (std::strcmp(c.kind, "receipt") == 0)
            notify_receipt(errors, coordinator);
        else
            notify_errors(errors, c.to_self ? settings.netaddress : coordinator);
        // Each row stores exactly one message, so the numbers run 2 to 10 here and 11 to 13 for
        // the submit messages below. A row that stored none would shift the numbers after it,
        // hence the ASSERT that stops at the first gap.
        auto m = msg(++n);
        ASSERT_TRUE(m.ok) << n;
        EXPECT_EQ(m.attr, c.attr) << c.kind << " crash " << int(c.crash) << " hold " << int(c.hold)
                                  << " self " << c.to_self;
        if (c.to_self) {
            // INTL is written even when origin and destination are the same node.
            EXPECT_EQ(m.kludge("INTL"), "INTL 2:240/5 2:240/5");
        }
    }
    // The submit message: the caller passes the file-attach bits, crash before hold.
    const struct {
        // These bits are joined to the base word: 0x0012 | 0x0181 is 0x0193, and 0x0210 | 0x0181
        // is 0x0391.
        std::uint32_t bits;
        unsigned attr;
    } submits[] = {{0x0012, 0x0193}, {0x0210, 0x0391}, {0x0010, 0x0191}};
    for (const auto& s : submits) {
        netmail_begin({2, 24, 0, 0}, "/fido/out/NET240.065", s.bits);
        netmail_send();
        EXPECT_EQ(msg(++n).attr, s.attr);
    }
}

// A tear line is tied to body text: with no netmail_printf between begin and send, the body stays
// empty and none is added. The attribute bits play no part, as extra_kludge_line gets an empty
// body with attribute 0 as well.
TEST_F(netmail, submit_message_has_no_body_and_no_tear_line) {
    settings.netaddress = {2, 240, 0, 0};
    netmail_begin({2, 24, 0, 0}, "/fido/out/NET240.065", 0x0012);
    netmail_send();
    auto m = msg(2);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.subject, "/fido/out/NET240.065");
    EXPECT_EQ(m.attr, 0x0193u);
    EXPECT_EQ(m.dest_net, 24u);
    EXPECT_EQ(m.dest_node, 0u);
    EXPECT_EQ(m.body, "");
    EXPECT_TRUE(m.nul_terminated);
    // Node 0 is a valid address and is written out as "/0", not left off as point 0 is.
    EXPECT_EQ(m.kludge("INTL"), "INTL 2:24/0 2:240/0");
    // Header, the three kludge lines and the final NUL, nothing else.
    std::size_t kludge_bytes = 0;
    // The parsed kludges come without their SOH in front and CR behind; the 2 puts both back into
    // the count.
    for (const auto& k : m.kludges)
        kludge_bytes += k.size() + 2;
    // The 190 bytes are the fixed header. The raw size catches what the parsed fields could hide,
    // such as a stray line end between the kludges and the final NUL.
    EXPECT_EQ(m.raw.size(), 190 + kludge_bytes + 1);
}

// The path has 1 + 120 + 11 = 132 characters, so the 71 that are kept are the slash and 70 of the
// d's. The header field has room for 72 bytes, the last of them for the NUL; fields_clean and the
// exact text show that the cut leaves that end intact.
TEST_F(netmail, long_subject_is_cut_to_71) {
    std::string path = "/" + std::string(120, 'd') + "/NET240.065";
    netmail_begin({2, 24, 0, 0}, path, 0x0010);
    netmail_send();
    auto m = msg(2);
    EXPECT_TRUE(m.fields_clean);
    EXPECT_EQ(m.subject, path.substr(0, 71));
}

// The quoted lines contain %s, %d and a bare percent sign, so they have to pass through
// netmail_printf as literal text; taken as a format, they would read arguments that are not there.
TEST_F(netmail, error_notification_body) {
    // A checked copy as the entry check writes it (CR LF line ends): only the ";E " lines,
    // in either case, are quoted, literally.
    std::string copy = dir.write("NET123.012", ";A Nodelist for Net 123\r\n"
                                               "Host,123,Net_123,Town,Sysop,000-0-0,300,XA\r\n"
                                               ";E Bad baud rate: 100% wrong %s %d\r\n"
                                               ";e lower case mark\r\n"
                                               ",1,Node,Town,Sysop,000-0-0,100,XA\r\n"
                                               ";Ex no blank after the mark\r\n"
                                               "; E blank before the mark\r\n"
                                               ";E last line without line end");
    settings.errors_notify = {0, 0, 0, 1};
    notify_errors(copy, coordinator);
    auto m = msg(2);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.subject, "Notification of error(s)");
    // CR LF becomes CR, and a last line without a line end gets none added: three CRs stand before
    // the tear line here, against four in the tests whose last quoted line is complete.
    EXPECT_EQ(m.body, "Your submitted nodelist (NET123.012) segment contains errors.\r"
                      "Please correct and re-submit.\r\r"
                      ";E Bad baud rate: 100% wrong %s %d\r"
                      ";e lower case mark\r"
                      ";E last line without line end"
                      "\r\r"
                      "\r--- Brindle 1.11+\r");
    EXPECT_TRUE(logged(4, "Bad segment NET123.012"));
}

// Whether a "; " line is quoted depends on the line before it, so the reader has to carry that
// state from line to line and drop it at an ordinary entry.
TEST_F(netmail, error_report_quotes_each_refused_line) {
    // Under each ";E " line the report quotes the refused entry as the checked copy has
    // it, whatever its length; a "; " line that does not follow an error line is not
    // quoted.
    const std::string long_entry = ",7,B,T,S,1," + std::string(498, '9');
    // The prefix ",7,B,T,S,1," has 11 characters and the nines 498, together 509; with "; " the
    // line has 511 before its CR LF. If the length drifted, the test would no longer reach past
    // the buffer, and this ASSERT would tell.
    ASSERT_EQ(long_entry.size(), 509u); // "; " and the entry exceed the line buffer
    // "; not a refused entry" follows the plain entry ",2,...", not an error line, so it must be
    // missing from the body below, while the three other "; " lines appear.
    std::string copy = dir.write("NET123.012", "Host,123,Net_123,Town,Sysop,000-0-0,300,XA\r\n"
                                               ";E No valid baudrate\r\n"
                                               "; ,1,Node,Town,Sysop,000-0-0,100,XA\r\n"
                                               ",2,Node,Town,Sysop,000-0-0,300,XA\r\n"
                                               "; not a refused entry\r\n"
                                               ";E No valid baudrate\r\n"
                                               "; " +
                                                   long_entry +
                                                   "\r\n"
                                                   ";E Line incomplete\r\n"
                                                   "; ,3\r\n");
    notify_errors(copy, coordinator);
    auto m = msg(2);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.body, "Your submitted nodelist (NET123.012) segment contains errors.\r"
                      "Please correct and re-submit.\r\r"
                      ";E No valid baudrate\r"
                      "; ,1,Node,Town,Sysop,000-0-0,100,XA\r"
                      ";E No valid baudrate\r"
                      "; " +
                          long_entry +
                          "\r"
                          ";E Line incomplete\r"
                          "; ,3\r"
                          "\r\r"
                          "\r--- Brindle 1.11+\r");
}

// A file that cannot be opened still yields a message, unlike one that fails halfway through
// reading: the text says openly that the error lines are missing.
TEST_F(netmail, error_file_that_cannot_be_read) {
    std::string missing = dir / "badfiles/NET123.012";
    notify_errors(missing, coordinator);
    auto m = msg(2);
    ASSERT_TRUE(m.ok);
    // The first line names the file without its directory, while the apology gives the full path.
    EXPECT_EQ(m.body, "Your submitted nodelist (NET123.012) segment contains errors.\r"
                      "Please correct and re-submit.\r\r"
                      "Sorry, there was a severe error at this site.\r"
                      "Please notify the sysop about problems with the file\r" +
                          missing +
                          "\r"
                          "\rThank you.\r"
                          "\r\r"
                          "\r--- Brindle 1.11+\r");
    // The failure is logged at level 5 besides being told to the coordinator, so it shows up on
    // both sides.
    EXPECT_TRUE(logged(5, "Could not open " + missing));
}

// A checked copy that cannot be read to its end gives no notice at all: a report
// without its error lines would pass for the whole one.
TEST_F(netmail, error_file_with_a_read_error_sends_nothing) {
    // The copy is written before the fault is armed, so the error strikes while notify_errors
    // reads it and not while the test prepares it.
    std::string copy = dir.write("NET123.012", ";E No valid baudrate\r\n; ,1,N,T,S,0-0,100\r\n");
    platform::arm_fault(platform::sys_op::read, 1, EIO);
    bool stored = notify_errors(copy, coordinator);
    // Faults are cleared before the checks, so that nothing armed here can disturb them or a later
    // test.
    platform::reset_faults();
    // The return value tells the caller whether a notice was stored. False, no 2.msg and the log
    // line with the errno text belong together.
    EXPECT_FALSE(stored);
    EXPECT_FALSE(msgread::read_msg(msg_path(2)).ok);
    EXPECT_TRUE(logged(5, "Could not read " + copy + ": " + std::strerror(EIO)));
}

// The report made in memory by the check is quoted as the checked copy would be.
TEST_F(netmail, error_report_from_memory) {
    // This report has plain LF line ends and a control byte at the end of the entry. The byte
    // arrives as "?", so the cleaning covers reports from memory as well as those from files.
    const std::string report = ";E No valid baudrate\n; ,1,Node,Town,Sysop,0-0,100,XA\x01\n"
                               ";E No entry lines\n";
    // Nothing exists at this path. With a report passed in, the path merely supplies the name for
    // the text and is not opened; otherwise the apology for an unreadable file would appear in the
    // body.
    EXPECT_TRUE(notify_errors(dir / "badfiles/NET123.012", &report, coordinator));
    auto m = msg(2);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.body, "Your submitted nodelist (NET123.012) segment contains errors.\r"
                      "Please correct and re-submit.\r\r"
                      ";E No valid baudrate\r"
                      "; ,1,Node,Town,Sysop,0-0,100,XA?\r"
                      ";E No entry lines\r"
                      "\r\r"
                      "\r--- Brindle 1.11+\r");
}

// The 2000 lines come to 142890 bytes, far beyond any line buffer, and the body is compared in
// full, so a loss at the end or at a seam between pieces would show.
TEST_F(netmail, an_error_report_is_never_cut) {
    std::string lines;
    for (int i = 0; i < 2000; ++i)
        lines +=
            ";E entry " + std::to_string(i) + " has a bad flag: " + std::string(40, 'x') + "\r\n";
    ASSERT_GT(lines.size(), 100000u);
    notify_errors(dir.write("NET123.012", lines), coordinator);
    auto m = msg(2);
    ASSERT_TRUE(m.ok);
    std::string quoted;
    for (char c : lines)
        if (c != '\n')
            quoted += c; // CR LF on disk, CR in the message
    EXPECT_EQ(m.body, "Your submitted nodelist (NET123.012) segment contains errors.\r"
                      "Please correct and re-submit.\r\r" +
                          quoted + "\r\r\r--- Brindle 1.11+\r");
}

// Formatted and literal text go into the same message in the order of the calls, and in both modes
// "\n" is stored as CR.
TEST_F(netmail, printf_modes) {
    netmail_begin(coordinator, "Test", 0);
    netmail_printf(netmail_formatted, "%s has %d%% of %03u\n", "Net", 50, 7u);
    // Literal mode takes the text as it is: no format, so the format check is off here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-security"
    netmail_printf(netmail_literal, "100% literal %s %d\n");
#pragma GCC diagnostic pop
    // The one extra CR before the tear line in the expected body comes from netmail_send, not from
    // the two calls above.
    netmail_send();
    EXPECT_EQ(msg(2).body, "Net has 50% of 007\r100% literal %s %d\r\r--- Brindle 1.11+\r");
}

// Serials are taken from the clock once and then counted up, which keeps them distinct for
// messages written within the same second.
TEST_F(netmail, msgid_serials_follow_each_other) {
    const auto first = static_cast<std::uint32_t>(fixed_now);
    settings.receipt_notify.enabled = 1;
    notify_receipt("NET1.001", coordinator);
    fixed_now += 3600; // later messages keep counting from the first
    notify_receipt("NET2.001", coordinator);
    netmail_begin(coordinator, "x", 0x0010);
    netmail_send();
    EXPECT_EQ(msg(2).kludge("MSGID"), "MSGID: 2:240/5 " + hex8(first));
    EXPECT_EQ(msg(3).kludge("MSGID"), "MSGID: 2:240/5 " + hex8(first + 1));
    EXPECT_EQ(msg(4).kludge("MSGID"), "MSGID: 2:240/5 " + hex8(first + 2));
    // The date follows the clock, the serial does not.
    EXPECT_EQ(msg(3).written.hours(), 15u);
    // Eight digits with leading zeros, lower case.
    netmail_seams::reset();
    // After the reset the next message takes its serial from the clock again. The value is chosen
    // with a zero top byte and with letters, to show both padding and case. The message number is
    // not affected: 2 to 4 are on disk, so this one is 5.
    fixed_now = 0x00abcdef;
    notify_receipt("NET3.001", coordinator);
    EXPECT_EQ(msg(5).kludge("MSGID"), "MSGID: 2:240/5 00abcdef");
}

// The *.msg header has no point fields that the maker relies on here, so points travel as FMPT for
// the origin and TOPT for the destination, ahead of INTL. INTL names the nodes without points,
// while MSGID carries the full origin, 2:240/5.7. With point 0 neither line is written, as the
// other tests show.
TEST_F(netmail, points_in_msgid_and_kludges) {
    settings.netaddress = {2, 240, 5, 7};
    netmail_begin({2, 241, 17, 3}, "Test", 0);
    netmail_send();
    auto m = msg(2);
    EXPECT_EQ(m.kludges, (std::vector<std::string>{"FMPT 7", "TOPT 3", "INTL 2:241/17 2:240/5",
                                                   "MSGID: 2:240/5.7 " +
                                                       hex8(static_cast<std::uint32_t>(fixed_now)),
                                                   "PID: Brindle 1.11+"}));
}

TEST_F(netmail, extra_kludge_line) {
    // In the first kludge the literal is split after \x01 because a hex escape takes all hex
    // digits that follow: "\x01CHRS" would swallow the C.
    const struct {
        std::optional<std::string> kludgeline;
        std::vector<std::string> extra;
    } cases[] = {
        {std::nullopt, {}},
        {std::string("\x01"
                     "CHRS: LATIN-1 2"),
         {"CHRS: LATIN-1 2"}},
        {std::string("CHRS: LATIN-1 2"), {}}, // without SOH it is not a kludge
        {std::string("\x01") + std::string(700, 'k'), {std::string(700, 'k')}}, // not cut
    };
    int n = 1; // the first message is 2.msg
    for (const auto& c : cases) {
        settings.kludgeline = c.kludgeline;
        netmail_begin(coordinator, "Test", 0);
        netmail_send();
        auto m = msg(++n);
        // Three kludges, INTL, MSGID and PID, are there in any case. The ASSERT guards the indexes
        // below, and the extra line has to come after PID.
        ASSERT_EQ(m.kludges.size(), 3 + c.extra.size()) << n;
        EXPECT_EQ(m.kludges[2], "PID: Brindle 1.11+");
        if (!c.extra.empty()) {
            EXPECT_EQ(m.kludges[3], c.extra[0]);
        }
        // A setting without SOH is dropped altogether; it must not slip into the body as ordinary
        // text.
        EXPECT_EQ(m.body, "");
    }
}

// make_control_info turns leading kludge lines into one string in which SOH alone separates the
// kludges, all line ends being removed. It touches neither settings nor message area.
TEST_F(netmail, control_information_from_kludge_lines) {
    // CR, LF and 0x8d each end a line, and runs of them count as one end. The first line that is
    // neither a kludge nor AREA: stops the scan, so the B after "plain text" is lost on purpose:
    // what follows is body. Literals are split before A, B and C because these are hex digits and
    // would join the escape.
    const struct {
        std::string lines;
        std::string control;
    } cases[] = {
        {"\x01INTL 1:2/3 1:2/4\r\x01MSGID: 1:2/4 1\r\x01PID: X\r",
         "\x01INTL 1:2/3 1:2/4\x01MSGID: 1:2/4 1\x01PID: X"},
        {"\r\n\x8d\x01"
         "A\r",
         "\x01"
         "A"}, // line ends at the start skipped
        {"\x01"
         "A\n\x01"
         "B\x8d\x01"
         "C",
         "\x01"
         "A\x01"
         "B\x01"
         "C"}, // every line end
        {"\x01"
         "A\r\r\n\r\x01"
         "B\r",
         "\x01"
         "A\x01"
         "B"}, // runs of line ends
        {"\x01"
         "A\rplain text\r\x01"
         "B\r",
         "\x01"
         "A"}, // stops at a text line
        {"AREA:NET\r\x01"
         "B\r",
         "\x01"
         "AREA:NET\x01"
         "B"}, // AREA: needs no SOH
        {"area:net\r", "\x01"
                       "area:net"}, // in any case
        {"\x01\r\x01"
         "B\r",
         "\x01\x01"
         "B"}, // an empty kludge
        {"", ""},
        {"no kludge\r", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make_control_info(c.lines), c.control) << c.lines;
}

// Years count from 1980, so 2030 is 50 and 2000 is 20. Halving turns second 59 into 29 and second
// 1 into 0, which makes the time word of the last case zero although its text reads 00:00:01.
TEST_F(netmail, dates_of_the_header) {
    const struct {
        int y, mo, d, h, mi, s;
        unsigned date, time;
        const char* text;
    } cases[] = {
        {2025, 3, 5, 14, 2, 33, 0x5A65, 0x7050, "05 Mar 25  14:02:33"},
        {2030, 12, 31, 23, 59, 59, (50u << 9) | (12u << 5) | 31u, (23u << 11) | (59u << 5) | 29u,
         "31 Dec 30  23:59:59"},
        {2000, 1, 1, 0, 0, 1, (20u << 9) | (1u << 5) | 1u, 0u, "01 Jan 00  00:00:01"},
    };
    int n = 1; // the first message is 2.msg
    for (const auto& c : cases) {
        // The clock value is built through mktime from local time, so the expected words hold in
        // whatever time zone the tests run.
        fixed_now = local_time(c.y, c.mo, c.d, c.h, c.mi, c.s);
        netmail_begin(coordinator, "Date", 0);
        netmail_send();
        auto m = msg(++n);
        EXPECT_EQ(m.written.date, c.date) << c.text;
        EXPECT_EQ(m.written.time, c.time) << c.text;
        EXPECT_EQ(m.date_text, c.text);
    }
}

// A Squish base gets the same receipt as a *.msg area, but in another layout: addresses with
// points in the header, and the kludges in a control block apart from the body.
TEST_F(netmail, squish_base_new_and_existing) {
    // The leading "$" selects the Squish format and is not part of the path. The / binds tighter
    // than the +, so the sign is put in front of the finished path.
    settings.messages = "$" + dir / "squish/netmail";
    settings.receipt_notify.enabled = 1;
    settings.netaddress = {2, 240, 5, 7};
    notify_receipt("NET123.012", {2, 241, 17, 3});
    notify_receipt("NET124.012", coordinator);
    auto s = msgread::read_squish(dir / "squish/netmail");
    ASSERT_TRUE(s.problems.empty()) << msgread::join(s.problems);
    ASSERT_EQ(s.messages.size(), 2u);
    const auto& m = s.messages[0];
    // The low 16 bits are the 0x0181 of a *.msg receipt; the bit above them would not fit into the
    // 16-bit attribute word of that format.
    EXPECT_EQ(m.attr, 0x00020181u);
    EXPECT_EQ(m.from, "Brindle 1.11");
    EXPECT_EQ(m.to, "Coordinator");
    EXPECT_EQ(m.subject, "Notification of submit");
    EXPECT_EQ(m.orig.zone, 2u);
    EXPECT_EQ(m.orig.net, 240u);
    EXPECT_EQ(m.orig.node, 5u);
    EXPECT_EQ(m.orig.point, 7u);
    EXPECT_EQ(m.dest.zone, 2u);
    EXPECT_EQ(m.dest.net, 241u);
    EXPECT_EQ(m.dest.node, 17u);
    EXPECT_EQ(m.dest.point, 3u);
    EXPECT_EQ(m.written.date, 0x5A65u);
    EXPECT_EQ(m.written.time, 0x7050u);
    EXPECT_EQ(m.date_text, "05 Mar 25  14:02:33");
    const auto serial = static_cast<std::uint32_t>(fixed_now);
    // No FMPT or TOPT here, though both addresses have points: the header fields checked above
    // already carry 7 and 3.
    EXPECT_EQ(m.ctrl, "\x01INTL 2:241/17 2:240/5\x01MSGID: 2:240/5.7 " + hex8(serial) +
                          "\x01PID: Brindle 1.11+");
    EXPECT_TRUE(m.ctrl_nul);
    // The stored length of the control block includes its final NUL.
    EXPECT_EQ(m.clen, m.ctrl.size() + 1);
    EXPECT_EQ(m.body, "Your submitted nodelist segment NET123.012 has been received and "
                      "processed without errors.\r\r\r--- Brindle 1.11+\r");
    EXPECT_EQ(s.index[0].hash, 0x0B0EEFE2u);
    EXPECT_EQ(s.messages[1].umsgid, 2u);

    // A later run appends to the base.
    netmail_close_api();
    // Closing, resetting and reopening stands for a new run of the program: what the third message
    // is appended to must come from the files, not from memory.
    netmail_seams::reset();
    netmail_open_api();
    notify_receipt("NET125.012", coordinator);
    s = msgread::read_squish(dir / "squish/netmail");
    EXPECT_TRUE(s.problems.empty()) << msgread::join(s.problems);
    ASSERT_EQ(s.messages.size(), 3u);
    EXPECT_NE(s.messages[2].body.find("NET125.012"), std::string::npos);
}

// The new number is one above the highest found, 41 + 1 = 42; the gap from 2 to 40 is not filled.
// The extension counts in either case, or 41.MSG would be overlooked.
TEST_F(netmail, next_free_number_of_the_area) {
    // The area is otherwise created when a message is first stored; here it has to exist earlier
    // to hold the planted files.
    ASSERT_EQ(::mkdir(area().c_str(), 0755), 0);
    dir.write("netmail/1.msg", "tossed");
    dir.write("netmail/41.MSG", "tossed");
    netmail_begin(coordinator, "Test", 0);
    netmail_send();
    EXPECT_TRUE(msg(42).ok);
    // Existing files stay as they are: 1.msg still has the six bytes of "tossed".
    EXPECT_EQ(msgread::slurp(msg_path(1)).size(), 6u);
}

TEST_F(netmail, a_message_that_cannot_be_stored_waits_in_the_queue) {
    // A path below a plain file can be neither opened nor created as a directory, so both formats
    // fail at opening the area.
    dir.write("plain", "a file, not a directory");
    settings.receipt_notify.enabled = 1;
    const struct {
        std::string messages, segment;
    } cases[] = {{dir / "plain/netmail/", "NET123.012"},
                 {"$" + dir / "plain/netmail", "NET124.012"}};
    for (const auto& c : cases) {
        settings.messages = c.messages;
        notify_receipt(c.segment, coordinator);
        EXPECT_TRUE(logged(5, "Could not open area " + c.messages)) << c.messages;
    }
    // The numbers are padded to ten digits, so sorting by name gives the order in which the
    // messages were queued.
    EXPECT_EQ(queued(), (std::vector<std::string>{"0000000001.nmq", "0000000002.nmq"}));
    EXPECT_TRUE(logged(4, "Netmail queued as " + dir / "queue/0000000002.nmq"));
    // Two messages wait and the value is 1: it is a mark, not a count. submit_unstored stays 0
    // because receipts are not submit messages.
    EXPECT_EQ(run.netmail_queued, 1);
    EXPECT_EQ(run.submit_unstored, 0);

    // With the area back, the queued messages are stored first, in their order, and
    // each leaves the queue; then the new one.
    settings.messages = area();
    netmail_begin(coordinator, "Test", 0);
    netmail_send();
    EXPECT_NE(msg(2).body.find("NET123.012"), std::string::npos);
    EXPECT_NE(msg(3).body.find("NET124.012"), std::string::npos);
    // The second message keeps the serial it got when it was first written, one above the clock
    // value; storing it later from the queue does not give it a new one.
    EXPECT_EQ(msg(3).kludge("MSGID"),
              "MSGID: 2:240/5 " + hex8(static_cast<std::uint32_t>(fixed_now) + 1));
    EXPECT_EQ(msg(4).subject, "Test");
    EXPECT_FALSE(msg(5).ok);
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(logged(3, "Stored queued netmail " + dir / "queue/0000000001.nmq"));
    // A message moved to the queue must no longer be pending, or the next netmail_begin would log
    // the "programmer error" seen in a_pending_message_is_discarded_by_the_next_begin.
    EXPECT_EQ(log_text().find("programmer error"), std::string::npos);
}

TEST_F(netmail, netmail_that_cannot_be_created) {
    ASSERT_EQ(::mkdir(area().c_str(), 0755), 0);
    // With 65535 as the highest number the next would be 65536, which the area does not take. The
    // area opens, so the log speaks of writing and not of opening.
    dir.write("netmail/65535.msg", "");
    netmail_begin(coordinator, "Test", 0);
    netmail_send();
    EXPECT_TRUE(logged(5, "Could not write netmail in " + area()));
    EXPECT_EQ(queued().size(), 1u);

    // A Squish base that is not sound is not touched; the submit message is marked.
    settings.messages = "$" + dir / "bad";
    // The 256 zero bytes do not make a valid base header. The comparison further down proves that
    // the failed attempt left them as they were and did not lay a new base over them.
    dir.write("bad.sqd", std::string(256, '\0'));
    dir.write("bad.sqi", "");
    netmail_begin(coordinator, "/nl/NET240.065", 0x0012);
    netmail_send();
    EXPECT_TRUE(logged(5, "Could not create netmail in $" + dir / "bad"));
    EXPECT_EQ(msgread::slurp(dir / "bad.sqd"), msgread::bytes(256, 0));
    // The message from the first half still waits, as this base cannot take it either, and the
    // submit message joins it.
    EXPECT_EQ(queued().size(), 2u);
    EXPECT_EQ(run.netmail_queued, 1);
    // Set by the message begun with the submit bits 0x0012; the receipts queued in the test before
    // left it at 0.
    EXPECT_EQ(run.submit_unstored, 1);
    EXPECT_EQ(log_text().find("programmer error"), std::string::npos);
}

TEST_F(netmail, netmail_that_cannot_be_written) {
    settings.messages = "$" + dir / "base";
    // This message succeeds and creates the base, so that there is a sound state to compare with.
    netmail_begin(coordinator, "first", 0);
    netmail_send();
    auto before = msgread::slurp(dir / "base.sqd");
    platform::arm_fault(platform::sys_op::write, 1, ENOSPC);
    netmail_begin(coordinator, "second", 0);
    netmail_send();
    platform::reset_faults();
    EXPECT_TRUE(logged(5, "Could not write netmail in $" + dir / "base"));
    EXPECT_EQ(msgread::slurp(dir / "base.sqd"), before);
    EXPECT_EQ(queued().size(), 1u);
}

// There is one pending message at a time. A second netmail_begin logs the slip at level 5 and
// drops the first message with its text, so "lost" must not turn up in the body of the second.
TEST_F(netmail, a_pending_message_is_discarded_by_the_next_begin) {
    netmail_begin(coordinator, "first", 0);
    netmail_printf(netmail_formatted, "lost\n");
    netmail_begin(coordinator, "second", 0);
    netmail_send();
    netmail_send(); // nothing pending: nothing happens
    EXPECT_TRUE(logged(5, "programmer error. MSGHDR!=NULL"));
    auto m = msg(2);
    EXPECT_EQ(m.subject, "second");
    EXPECT_EQ(m.body, "");
    EXPECT_FALSE(msg(3).ok);
}

TEST_F(netmail, library_opened_with_the_default_zone) {
    // Without the library no area opens: the message waits, and the next start of the
    // library stores it.
    netmail_close_api();
    // netmail_begin and netmail_send work without the library; they end in the queue instead of a
    // stored message.
    netmail_begin(coordinator, "Test", 0);
    netmail_send();
    EXPECT_TRUE(logged(5, "Could not open area " + area()));
    EXPECT_EQ(queued().size(), 1u);

    // An own address without zone gives the library the default zone 2: a message
    // between two zone-2 nodes needs no INTL of its own, one to zone 3 gets one.
    settings.netaddress = {0, 240, 5, 0};
    // The address has to be set before this call, because the default zone is fixed when the
    // library opens. The same call also empties the queue, which is how "Test" becomes 2.msg.
    netmail_open_api();
    EXPECT_EQ(msg(2).subject, "Test");
    EXPECT_TRUE(queued().empty());
    // The area is opened through msgbase itself, past the maker, so that the INTL lines seen below
    // are those the library adds on its own.
    auto a = msgbase::open_area(area(), msgbase::open_create, msgbase::area_msg_dir);
    ASSERT_TRUE(a);
    for (std::uint16_t zone : {2, 3}) {
        auto m = msgbase::create_message(*a, msgbase::create_new, 0);
        ASSERT_TRUE(m);
        msgbase::message_header h;
        h.orig = {2, 240, 5, 0};
        h.dest = {zone, 1, 1, 0};
        ASSERT_EQ(msgbase::write_message(*m, false, h, "", 0, 0, "", 1), 0);
    }
    // The area handle is moved in and is gone afterwards. The message handles of the loop ended
    // with their iterations, before the area they belong to is closed.
    msgbase::close_area(std::move(a));
    EXPECT_TRUE(msg(3).kludges.empty());
    EXPECT_EQ(msg(4).kludges, (std::vector<std::string>{"INTL 3:1/1 2:240/5"}));

    // The maker's own INTL names the zones as they are.
    netmail_begin({1, 100, 200, 0}, "Test", 0);
    netmail_send();
    EXPECT_EQ(msg(5).kludge("INTL"), "INTL 1:100/200 0:240/5");
}

} // namespace
} // namespace netmail_test

namespace netmail_test {
namespace {

// Three ways for foreign text to get in are tried: a file name in the body, a line of an error
// file, and a path in the subject.
TEST_F(netmail, text_from_outside_makes_no_control_line) {
    // A file name with SOH and a line feed: as it stood, the receipt would carry a TOPT
    // kludge that routes it to a point, and the log a forged line.
    settings.receipt_notify.enabled = 1;
    // Stored raw, the SOH would open a kludge, and the LF would start a log line whose "+" is the
    // mark of level 3. In the expected form each control byte is replaced by one "?", so the
    // length stays the same.
    const std::string evil = "NET\x01TOPT 5\n+ 05 Mar 14:02:33 BRDL forged\r.012";
    const std::string shown = "NET?TOPT 5?+ 05 Mar 14:02:33 BRDL forged?.012";
    notify_receipt(dir / ("update/" + evil), coordinator);
    // An error file under such a name, with control bytes in its error line.
    std::string errors = dir.write("bad\x01name.012", ";E entry \x01TOPT 5\rfoo\x1b\n, x\n");
    notify_errors(errors, coordinator);
    netmail_begin(coordinator, dir / "out/NET\x01TOPT 5.065", 0x0012);
    netmail_send();

    const auto receipt = msg(2), report = msg(3), submit = msg(4);
    for (const auto* m : {&receipt, &report, &submit}) {
        ASSERT_TRUE(m->ok);
        // Exactly INTL, MSGID and PID: a count of four would mean that some text had become a
        // control line.
        ASSERT_EQ(m->kludges.size(), 3u) << m->kludges.back();
        EXPECT_EQ(m->kludge("TOPT"), "");
        EXPECT_EQ(m->body.find('\x01'), std::string::npos);
    }
    EXPECT_NE(receipt.body.find("segment " + shown + " has been received"), std::string::npos)
        << receipt.body;
    EXPECT_NE(report.body.find("(bad?name.012)"), std::string::npos) << report.body;
    // The first of the four CRs ends the quoted line, two belong to the notice, and the last is
    // the one netmail_send puts before the tear line.
    EXPECT_NE(report.body.find("\r;E entry ?TOPT 5?foo?\r\r\r\r--- "), std::string::npos)
        << report.body;
    EXPECT_EQ(submit.subject, dir / "out/NET?TOPT 5.065");

    // One message, one log line: the two notices and nothing that looks like a third.
    std::string log = log_text();
    // loglevel 5 lets every level through, so the two lines are the complete log; storing the
    // submit message adds none.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_TRUE(logged(4, "Segment ok receipt " + shown));
    EXPECT_TRUE(logged(4, "Bad segment bad?name.012"));
}

} // namespace
} // namespace netmail_test
