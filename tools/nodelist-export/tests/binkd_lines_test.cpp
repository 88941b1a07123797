// The node lines made from a real-shaped zone list: every host rule, the entries left
// out, and a table of hostile flag texts that must never reach the include.
#include "tools/nodelist-export/binkd.h"
#include "tools/nodelist-export/export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace nodelist_export;

// A zone segment as coordinators publish it: CR LF lines, the header with date, day
// number and CRC, comments, every level, and entries for each rule.
const char* const zone_list =
    ";A Zone 2 Nodelist for Friday, January 1, 2027 -- Day number 001 : 00000\r\n"
    ";S\r\n"
    "Zone,2,Europe,Europe,Zone_Coordinator,-Unpublished-,300,CM,IBN:zc.example.org\r\n"
    "Region,50,Russia,Moscow,RC_50,-Unpublished-,300,CM,IBN,INA:rc50.example.ru\r\n"
    ";S Moscow\r\n"
    "Host,5020,Moscow_Net,Moscow,NC_5020,7-495-1234567,33600,CM,XA,V34\r\n"
    "Hub,100,Hub_One,Moscow,Hub_Sysop,-Unpublished-,300,CM,IBN:hub.example.ru:24555,IBN:[2001:"
    "db8::100]\r\n"
    ",1,bbs.example.net,Moscow,Sysop_One,-Unpublished-,300,CM,IBN\r\n"
    ",2,Two_BBS,Moscow,Sysop_Two,000-192-0-2-2,300,CM,IBN:24556\r\n"
    ",3,Three,Moscow,S3,-Unpublished-,300,CM,INA:three.example.ru,IBN,IBN:24557\r\n"
    ",4,Four,Moscow,S4,-Unpublished-,300,CM,ibn:Four.Example.RU,U,INA:alt4.example.ru\r\n"
    "Pvt,5,Private,Moscow,S5,-Unpublished-,300,CM,IBN:pvt5.example.ru\r\n"
    "Hold,6,Held,Moscow,S6,-Unpublished-,300,CM,IBN:held.example.ru\r\n"
    "Down,7,Down,Moscow,S7,-Unpublished-,300,CM,IBN:down.example.ru\r\n"
    ",8,Dialup,Moscow,S8,7-495-7654321,33600,CM,XA,V34,INA:dial8.example.ru,ITN\r\n"
    ",9,NoHost_BBS,Moscow,S9,-Unpublished-,300,CM,IBN\r\n"
    ",10,Ten,Moscow,S10,-Unpublished-,300,CM,U,IBN:ten.example.ru\r\n"
    "Point,1,Point_One,Moscow,P1,-Unpublished-,300,IBN:point1.example.ru\r\n"
    "Point,2,Point_Two,Moscow,P2,-Unpublished-,300,XA\r\n"
    ",11,eleven.example.net,Moscow,S11,000-198-51-100-11,300,IBN:24558\r\n"
    ",12,v6,Moscow,S12,-Unpublished-,300,IBN:[2001:db8::12]:24554,INA:[2001:db8::1200]\r\n"
    ",13,Thirteen,Moscow,S13,-Unpublished-,300,IBN:dup.example.ru,INA:DUP.example.ru\r\n"
    ",14,Placeholder,Moscow,S14,000-0-0-0-0,300,IBN\r\n"
    ",15,name_with.underscore.org,Moscow,S15,-Unpublished-,300,IBN\r\n"
    ",16,Sixteen,Moscow,S16,-Unpublished-,300,IBN:2001:db8::16,IBN:127.0.0.1:1,IBN:x.org:65535\r\n"
    ",17,host.example.net,Moscow,S17,000-192-0-2-17,300,IBN,INA:listed.example.net\r\n"
    "\x1a";

const char* const zone_include =
    "node 2:2/0@fidonet zc.example.org -\n"
    "node 2:50/0@fidonet rc50.example.ru -\n"
    "node 2:5020/100@fidonet hub.example.ru:24555;[2001:db8::100] -\n"
    "node 2:5020/1@fidonet bbs.example.net -\n"
    "node 2:5020/2@fidonet 192.0.2.2:24556 -\n"
    "node 2:5020/3@fidonet three.example.ru;three.example.ru:24557 -\n"
    "node 2:5020/4@fidonet Four.Example.RU;alt4.example.ru -\n"
    "node 2:5020/5@fidonet pvt5.example.ru -\n"
    "node 2:5020/10@fidonet ten.example.ru -\n"
    "node 2:5020/10.1@fidonet point1.example.ru -\n"
    "node 2:5020/11@fidonet eleven.example.net:24558;198.51.100.11:24558 -\n"
    "node 2:5020/12@fidonet [2001:db8::12];[2001:db8::1200] -\n"
    "node 2:5020/13@fidonet dup.example.ru -\n"
    "node 2:5020/16@fidonet [2001:db8::16];127.0.0.1:1;x.org:65535 -\n"
    "node 2:5020/17@fidonet listed.example.net -\n";

struct warning {
    std::string address, host, reason;
};

std::string include_of(const std::string& text, binkd_counts& counts,
                       std::vector<warning>& warnings, std::uint16_t default_zone = 0,
                       const char* domain = "fidonet") {
    report::issue list;
    report::parse_issue("list", text, list);
    std::string out;
    EXPECT_TRUE(write_binkd(
        list, default_zone, domain,
        [&](std::string& chunk) {
            out += chunk;
            chunk.clear();
            return true;
        },
        counts,
        [&](std::string_view address, std::string_view host, const char* reason) {
            warnings.push_back({std::string(address), std::string(host), reason});
        }));
    return out;
}

TEST(binkd_lines, every_host_rule_on_a_zone_list) {
    binkd_counts counts;
    std::vector<warning> warnings;
    EXPECT_EQ(include_of(zone_list, counts, warnings), zone_include);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(counts.written, 15u);
    EXPECT_EQ(counts.skipped[static_cast<int>(binkd_skip::down_or_hold)], 2u);
    EXPECT_EQ(counts.skipped[static_cast<int>(binkd_skip::no_ibn)], 3u); // Host, 8, point 2
    EXPECT_EQ(counts.skipped[static_cast<int>(binkd_skip::no_host)], 3u); // 9, 14, 15
}

TEST(binkd_lines, domain_and_the_zone_of_a_list_without_one) {
    const std::string net_list = ";A Net 5020 list\r\n"
                                 "Host,5020,Moscow_Net,Moscow,NC,-Unpublished-,300,IBN:nc.example.ru\r\n"
                                 ",1,Node,Moscow,S1,-Unpublished-,300,IBN:one.example.ru\r\n";
    binkd_counts counts;
    std::vector<warning> warnings;
    EXPECT_EQ(include_of(net_list, counts, warnings, 2, "fidonet.org"),
              "node 2:5020/0@fidonet.org nc.example.ru -\n"
              "node 2:5020/1@fidonet.org one.example.ru -\n");
    EXPECT_TRUE(is_binkd_domain("fidonet"));
    EXPECT_TRUE(is_binkd_domain("fsx_net.org"));
    for (const char* bad : {"", "fido net", "-x", "fido;net", "a\"b", "1net", "f#"}) {
        EXPECT_FALSE(is_binkd_domain(bad)) << bad;
    }
}

// Flag texts that binkd would misread or that would make it call somewhere else: each
// is the only host of its entry, so the entry is left out, with a warning naming it.
TEST(binkd_lines, hostile_hosts_and_ports_are_left_out) {
    std::string long_name; // 304 characters, labels of 60: longer than a host name may be
    for (char c = 'a'; c < 'f'; ++c) {
        long_name.append(60, c);
        long_name.push_back('.');
    }
    long_name += "org";
    const std::vector<std::string> hostile = {
        "IBN:a b.example.org",
        "IBN:\"evil.example.org\"",
        "IBN:'evil.example.org'",
        "IBN:evil.example.org;other.example.org",
        "IBN:evil.example.org:0",
        "IBN:evil.example.org:65536",
        "IBN:evil.example.org:-1",
        "IBN:evil.example.org:+24554",
        "IBN:evil.example.org:24554x",
        "IBN:evil.example.org:024554",
        "IBN:-nd",
        "IBN:*",
        "IBN:evil.example.org#comment",
        "IBN:evil\texample.org",
        "IBN:evil\x01.example.org",
        "IBN:ex\xc3\xa4mple.org",
        "IBN:$(reboot).example.org",
        "IBN:%HOME%.example.org",
        "IBN:{evil}.example.org",
        "IBN:evil.example.org\\",
        "IBN:[::1",
        "IBN:[zz]:24555",
        "IBN:[::1]:99999",
        "IBN:127.1",
        "IBN:0x7f000001",
        "IBN:2130706433",
        "IBN:010.0.0.1",
        "IBN:" + long_name,
        "IBN:" + std::string(64, 'x') + ".org",
        "IBN:99999",
        "IBN:0",
        "INA:a;b.example.org,IBN",
        "INA:\"x.example.org\",IBN",
        "INA:-x.example.org,IBN",
        "INA:[::1,IBN",
    };
    for (const std::string& flag : hostile) {
        SCOPED_TRACE(flag);
        const std::string text = "Zone,2,Z,Z,ZC,-Unpublished-,300,CM\r\n"
                                 ",7,Hostile,Town,Sysop,-Unpublished-,300,CM," +
                                 flag + "\r\n";
        binkd_counts counts;
        std::vector<warning> warnings;
        const std::string out = include_of(text, counts, warnings);
        EXPECT_EQ(out, "");
        EXPECT_EQ(counts.written, 0u);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].address, "2:2/7");
        EXPECT_EQ(counts.hosts_left_out, 1u);
    }
    // A hostile host among good ones: the good ones stay, in their order.
    binkd_counts counts;
    std::vector<warning> warnings;
    EXPECT_EQ(include_of("Zone,2,Z,Z,ZC,-Unpublished-,300,CM\r\n"
                         ",7,Mixed,Town,Sysop,-Unpublished-,300,IBN:good.example.org,IBN:bad "
                         "host,IBN:also.example.org:1\r\n",
                         counts, warnings),
              "node 2:2/7@fidonet good.example.org;also.example.org:1 -\n");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].host, "IBN:bad host");
}

TEST(binkd_lines, a_line_never_grows_past_what_binkd_reads) {
    std::string flags = "IBN";
    for (int i = 0; i < 80; ++i) {
        flags += ",INA:h";
        flags += std::to_string(i);
        flags += ".example.org";
    }
    binkd_counts counts;
    std::vector<warning> warnings;
    const std::string out = include_of(
        "Zone,2,Z,Z,ZC,-Unpublished-,300,CM\r\n,8,Many,Town,Sysop,-Unpublished-,300," + flags +
            "\r\n",
        counts, warnings);
    ASSERT_FALSE(out.empty());
    EXPECT_LE(out.size() - 1, binkd_line_limit);
    EXPECT_GT(out.size() - 1, binkd_line_limit - 40);
    EXPECT_EQ(out.substr(out.size() - 3), " -\n");
    EXPECT_FALSE(warnings.empty());
    // Every host is either on the line or warned about.
    for (int i = 0; i < 80; ++i) {
        std::string host = std::to_string(i);
        host.insert(host.begin(), 'h');
        host += ".example.org";
        bool warned = false;
        for (const warning& w : warnings) {
            warned = warned || w.host == host;
        }
        EXPECT_NE(out.find(host + ";") != std::string::npos ||
                      out.find(host + " -") != std::string::npos,
                  warned)
            << host;
    }
}

TEST(binkd_lines, name_field_hosts) {
    for (const char* good : {"bbs.example.org", "a-1.b2.de"}) {
        EXPECT_TRUE(name_field_host(good)) << good;
    }
    for (const char* bad : {"BBS", "Some_BBS", ".example.org", "example.org.", "a b.org",
                            "bbs..org", "bbs.example.123"}) {
        EXPECT_FALSE(name_field_host(bad)) << bad;
    }
}

} // namespace
