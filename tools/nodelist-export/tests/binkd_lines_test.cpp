// The node lines made from a real-shaped zone list: every host rule, the entries left
// out, and a table of hostile flag texts that must never reach the include.
#include "tools/nodelist-export/binkd.h"
#include "tools/nodelist-export/export.h"
#include "tools/nodelist-export/tests/zone_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace nodelist_export;
using export_fixture::zone_include;
using export_fixture::zone_list;

// Runs write_binkd on lists held in strings and compares the node lines, the counts and the
// warnings with what is expected. Lists go through include_of, which parses the text, gathers the
// output and keeps the warnings, so a test can look at all three results together: an entry left
// out shows in the counts, and a refused host in the warnings as well. The checks on single names,
// is_binkd_domain and name_field_host, are called directly with good and bad texts.
struct warning {
    std::string address, host, reason;
};

// Warnings are appended and never cleared, so a caller passes a fresh vector and fresh counts for
// each list. default_zone matters only for entries whose own zone is 0.
std::string include_of(const std::string& text, binkd_counts& counts,
                       std::vector<warning>& warnings, std::uint16_t default_zone = 0,
                       const char* domain = "fidonet") {
    report::issue list;
    report::parse_issue("list", text, list);
    std::string out;
    EXPECT_TRUE(write_binkd(
        list, default_zone, domain,
        [&](std::string& chunk) {
            // The chunk is emptied once taken: if the same string is handed over again after it
            // has grown, text left in it would be appended twice.
            out += chunk;
            chunk.clear();
            return true;
        },
        counts,
        [&](std::string_view address, std::string_view host, const char* reason) {
            // The views are copied into strings because the tests read them after write_binkd has
            // returned.
            warnings.push_back({std::string(address), std::string(host), reason});
        }));
    return out;
}

TEST(binkd_lines, every_host_rule_on_a_zone_list) {
    binkd_counts counts;
    std::vector<warning> warnings;
    EXPECT_EQ(include_of(zone_list, counts, warnings), zone_include);
    // The three entries without a host raise no warning: warn reports a host that is present but
    // refused, not the lack of one.
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(counts.written, 15u);
    EXPECT_EQ(counts.skipped[static_cast<int>(binkd_skip::down_or_hold)], 2u);
    EXPECT_EQ(counts.skipped[static_cast<int>(binkd_skip::no_ibn)], 3u);  // Host, 8, point 2
    EXPECT_EQ(counts.skipped[static_cast<int>(binkd_skip::no_host)], 3u); // 9, 14, 15
}

TEST(binkd_lines, domain_and_the_zone_of_a_list_without_one) {
    // No Zone line comes before the Host line, so the default zone of 2 completes the addresses to
    // 2:5020/0 and 2:5020/1.
    const std::string net_list =
        ";A Net 5020 list\r\n"
        "Host,5020,Moscow_Net,Moscow,NC,-Unpublished-,300,IBN:nc.example.ru\r\n"
        ",1,Node,Moscow,S1,-Unpublished-,300,IBN:one.example.ru\r\n";
    binkd_counts counts;
    std::vector<warning> warnings;
    EXPECT_EQ(include_of(net_list, counts, warnings, 2, "fidonet.org"),
              "node 2:5020/0@fidonet.org nc.example.ru -\n"
              "node 2:5020/1@fidonet.org one.example.ru -\n");
    EXPECT_TRUE(is_binkd_domain("fidonet"));
    EXPECT_TRUE(is_binkd_domain("fsx_net.org"));
    // The domain is written bare after the '@', so a blank, a quote, ';' or '#' in it is refused,
    // as are an empty name and one that starts with a digit or a hyphen.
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
    // The two texts with a NUL byte are built with an explicit length (19 and 21), as a plain
    // literal would end at the NUL. The INA cases carry a bare IBN too: without it the entry would
    // be skipped for having no IBN, not for its host.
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
        std::string("IBN:[2001:db8::\0:1]", 19),
        std::string("INA:2001:db8::\0:1,IBN", 21),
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
        // The Zone line has no IBN and gives no node line, so only entry 7 could fill the output.
        // With no Host line between them the net is the zone's own number, hence 2:2/7.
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
    // A refused flag is reported as listed, with its prefix; a host dropped for want of room is
    // reported bare, as the next test expects.
    EXPECT_EQ(warnings[0].host, "IBN:bad host");
}

TEST(binkd_lines, a_line_never_grows_past_what_binkd_reads) {
    // The 80 hosts have 14 or 15 characters; with a separator each they come to 10 * 15 + 70 * 16
    // = 1270, more than one line is expected to hold.
    std::string flags = "IBN";
    for (int i = 0; i < 80; ++i) {
        flags += ",INA:h";
        flags += std::to_string(i);
        flags += ".example.org";
    }
    binkd_counts counts;
    std::vector<warning> warnings;
    const std::string out =
        include_of("Zone,2,Z,Z,ZC,-Unpublished-,300,CM\r\n,8,Many,Town,Sysop,-Unpublished-,300," +
                       flags + "\r\n",
                   counts, warnings);
    ASSERT_FALSE(out.empty());
    EXPECT_LE(out.size() - 1, binkd_line_limit);
    // The line feed is not counted. The slack of 40 is more than the longest host with its
    // separator (16) and the closing " -", so the line must be filled about as far as hosts fit.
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
        // Both sides are booleans, so this demands exactly one of the two. The search takes in the
        // ';' or " -" after the host, so a name cut short does not pass as present.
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
    // A host needs a dot between non-empty labels, no blank, and a last label that is not a
    // number; a plain BBS name such as "Some_BBS" fails for want of the dot.
    for (const char* bad : {"BBS", "Some_BBS", ".example.org", "example.org.", "a b.org",
                            "bbs..org", "bbs.example.123"}) {
        EXPECT_FALSE(name_field_host(bad)) << bad;
    }
}

} // namespace
