// Real software reads the maker's netmail: the CrashMail II tosser scans the *.msg
// directory the maker wrote and packs every message into FidoNet packets for the
// addressees, the file attach into a flow file. The packets are then read back.
//
// CrashMail has no tool that only reads a *.msg area; its SCAN of a netmail area of
// type MSG is the closest: it has to decode header, INTL/FMPT/TOPT kludges and text of
// every message to route it. It keeps its high-water mark in 1.msg and never exports
// that message, so the maker begins an empty area with 2.msg; the area here starts
// empty, as a new coordinator's does.
#include "maker/netmail.h"
#include "maker/tests/netmail_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace netmail_test {
namespace {

std::string find_crashmail() {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/crashmail";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// One packed message of a type-2 packet.
struct packed_message {
    unsigned orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, attr = 0;
    std::string date, to, from, subject, text;
};

struct packet {
    bool ok = false;
    unsigned orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, type = 0;
    std::vector<packed_message> messages;
};

packet read_packet(const std::string& path) {
    packet p;
    msgread::bytes b = msgread::slurp(path);
    if (b.size() < 60)
        return p;
    p.orig_node = msgread::le16(b, 0);
    p.dest_node = msgread::le16(b, 2);
    p.type = msgread::le16(b, 18);
    p.orig_net = msgread::le16(b, 20);
    p.dest_net = msgread::le16(b, 22);
    std::size_t at = 58;
    auto text = [&](std::size_t limit) {
        std::string s;
        while (at < b.size() && b[at] != 0 && s.size() < limit)
            s += char(b[at++]);
        ++at; // the NUL
        return s;
    };
    while (at + 2 <= b.size() && msgread::le16(b, at) == 2) {
        packed_message m;
        m.orig_node = msgread::le16(b, at + 2);
        m.dest_node = msgread::le16(b, at + 4);
        m.orig_net = msgread::le16(b, at + 6);
        m.dest_net = msgread::le16(b, at + 8);
        m.attr = msgread::le16(b, at + 10);
        at += 14;
        std::size_t date_at = at;
        m.date = text(19);
        at = date_at + 20;
        m.to = text(36);
        m.from = text(36);
        m.subject = text(72);
        m.text = text(std::string::npos);
        p.messages.push_back(m);
    }
    p.ok = at + 2 <= b.size() && msgread::le16(b, at) == 0;
    return p;
}

std::string read_text(const std::string& path) {
    msgread::bytes b = msgread::slurp(path);
    return std::string(b.begin(), b.end());
}

class crashmail_reads : public netmail {};

TEST_F(crashmail_reads, the_maker_netmail) {
    const std::string crashmail = find_crashmail();
    if (crashmail.empty())
        GTEST_SKIP() << "crashmail is not installed";

    for (const char* sub : {"netmail", "in", "out", "tmp", "pkt", "bad", "segments"})
        ASSERT_EQ(::mkdir((dir / sub).c_str(), 0755), 0);

    // Four messages: a receipt to a node, one to a point, an error notice to another
    // zone by crash, and the submit file attach by crash.
    settings.receipt_notify.enabled = 1;
    settings.errors_notify = {0, 1, 0, 1};
    notify_receipt(dir / "update/NET123.012", {2, 240, 1, 0});
    notify_receipt(dir / "update/NET124.012", {2, 240, 1, 3});
    std::string errors = dir.write("segments/NET100.012", ";E bad entry 50% off\r\n");
    notify_errors(errors, {1, 100, 200, 0});
    std::string segment = dir.write("segments/NET240.065", ";A segment for 2:240\r\n");
    netmail_begin({2, 24, 0, 0}, segment, 0x0012);
    netmail_send();

    const std::string prefs = dir / "crashmail.prefs";
    {
        std::ofstream cfg(prefs);
        cfg << "SYSOP \"Test Sysop\"\n"
            << "LOGFILE \"" << dir / "crashmail.log"
            << "\"\n"
            << "LOGLEVEL 5\n"
            << "DUPEFILE \"" << dir / "dupes"
            << "\" 200\n"
            << "DUPEMODE IGNORE\n"
            << "DEFAULTZONE 2\n"
            << "INBOUND \"" << dir / "in"
            << "\"\n"
            << "OUTBOUND \"" << dir / "out"
            << "\"\n"
            << "TEMPDIR \"" << dir / "tmp"
            << "\"\n"
            << "CREATEPKTDIR \"" << dir / "tmp"
            << "\"\n"
            << "PACKETDIR \"" << dir / "pkt"
            << "\"\n"
            << "STATSFILE \"" << dir / "stats"
            << "\"\n"
            << "FILEATTACH \"*:*/*.*\"\n"
            << "AKA 2:240/5.0\n"
            << "DOMAIN \"FidoNet\"\n"
            << "ROUTE \"*:*/*.*\" \"*:*/*.*\" 2:240/5.0\n"
            << "NETMAIL \"NETMAIL\" 2:240/5.0 MSG \"" << dir / "netmail"
            << "\"\n"
            << "AREA \"BAD\" 2:240/5.0 MSG \"" << dir / "bad"
            << "\"\n";
    }
    std::string command =
        "'" + crashmail + "' SETTINGS '" + prefs + "' SCAN >'" + dir / "crashmail.out" + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_text(dir / "crashmail.out");

    // Sender, receiver and the full addresses as CrashMail decoded them.
    std::string log = read_text(dir / "crashmail.log");
    for (const char* line :
         {"Exporting message #2 from \"Brindle 1.11\" to \"Coordinator\" at 2:240/1\n",
          "Exporting message #3 from \"Brindle 1.11\" to \"Coordinator\" at 2:240/1.3\n",
          "Exporting message #4 from \"Brindle 1.11\" to \"Coordinator\" at 1:100/200\n",
          "Exporting message #5 from \"Brindle 1.11\" to \"Coordinator\" at 2:24/0\n",
          "Routing file NET240.065 to 2:24/0.0\n", "4 messages exported\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    const std::string serial = hex8(static_cast<std::uint32_t>(fixed_now));
    // The receipt, in a packet of normal flavour for 2:240/1.
    packet node = read_packet(dir / "out/00f00001.out");
    ASSERT_TRUE(node.ok);
    ASSERT_EQ(node.messages.size(), 1u);
    EXPECT_EQ(node.type, 2u);
    EXPECT_EQ(node.dest_net, 240u);
    EXPECT_EQ(node.dest_node, 1u);
    const packed_message& r = node.messages[0];
    EXPECT_EQ(r.from, "Brindle 1.11");
    EXPECT_EQ(r.to, "Coordinator");
    EXPECT_EQ(r.subject, "Notification of submit");
    EXPECT_EQ(r.date, "05 Mar 25  14:02:33");
    EXPECT_EQ(r.orig_net, 240u);
    EXPECT_EQ(r.orig_node, 5u);
    EXPECT_EQ(r.dest_net, 240u);
    EXPECT_EQ(r.dest_node, 1u);
    EXPECT_EQ(r.text.rfind("\x01INTL 2:240/1 2:240/5\r\x01MSGID: 2:240/5 " + serial +
                               "\r\x01PID: Brindle 1.11+\r",
                           0),
              0u)
        << r.text;
    EXPECT_NE(r.text.find("\rYour submitted nodelist segment NET123.012 has been received "
                          "and processed without errors.\r\r\r--- Brindle 1.11+\r"),
              std::string::npos);

    // The receipt to the point went to the point's own outbound.
    packet point = read_packet(dir / "out/00f00001.pnt/00000003.out");
    ASSERT_TRUE(point.ok);
    ASSERT_EQ(point.messages.size(), 1u);
    EXPECT_NE(point.messages[0].text.find("\x01TOPT 3\r"), std::string::npos);
    EXPECT_NE(point.messages[0].text.find("NET124.012"), std::string::npos);

    // The error notice to zone 1, by crash, with the quoted error line.
    packet zone1 = read_packet(dir / "out.001/006400c8.cut");
    ASSERT_TRUE(zone1.ok);
    ASSERT_EQ(zone1.messages.size(), 1u);
    EXPECT_EQ(zone1.messages[0].subject, "Notification of error(s)");
    EXPECT_NE(zone1.messages[0].text.find("\x01INTL 1:100/200 2:240/5\r"), std::string::npos);
    EXPECT_NE(zone1.messages[0].text.find("\r;E bad entry 50% off\r"), std::string::npos);

    // The submit message: a crash packet for 2:24/0 and the segment in its flow file.
    packet submit = read_packet(dir / "out/00180000.cut");
    ASSERT_TRUE(submit.ok);
    ASSERT_EQ(submit.messages.size(), 1u);
    EXPECT_EQ(submit.messages[0].subject, "NET240.065");
    EXPECT_EQ(submit.messages[0].attr & 0x0010u, 0x0010u);
    EXPECT_EQ(submit.messages[0].dest_net, 24u);
    EXPECT_EQ(submit.messages[0].dest_node, 0u);
    std::string flow = read_text(dir / "out/00180000.clo");
    ASSERT_FALSE(flow.empty());
    std::size_t begin = flow.find('/');
    std::size_t end = flow.find_first_of("\r\n", begin);
    ASSERT_NE(begin, std::string::npos);
    std::string attached = flow.substr(begin, end - begin);
    EXPECT_EQ(attached.substr(attached.rfind('/') + 1), "NET240.065");
    EXPECT_EQ(read_text(attached), ";A segment for 2:240\r\n");

    // CrashMail marked our messages as sent in place; they still read the same.
    auto m = msg(2);
    EXPECT_EQ(m.attr, 0x0181u | 0x0008u);
    EXPECT_EQ(m.to, "Coordinator");
    EXPECT_EQ(m.kludge("MSGID"), "MSGID: 2:240/5 " + serial);
}

} // namespace
} // namespace netmail_test
