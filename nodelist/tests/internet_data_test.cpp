/*
 * Decodes the flags field of an entry into an internet_data and checks the services, the INA
 * hosts, the email flags and the ICM and INO4 marks found in it. The first test puts one protocol
 * flag at a time among other flags, the second decodes a long field and then reuses the same
 * object. The later tests call the helpers directly: the two walks over a flags field, and the
 * checks that tell addresses, host names, placeholder phones and phones holding an IPv4 address
 * apart.
 */
#include "nodelist/internet_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace nodelist;

TEST(internet_data, protocol_flags_with_hosts_and_ports) {
    // Digits alone after the flag are a port, anything else starts with a host, and a missing port
    // becomes the default of the protocol. An IPv6 address without brackets is taken whole, so
    // "IBN:2001:db8::1" has no port of its own. Brackets come off only around a real address;
    // "[not-an-address]" keeps them and counts as a name. A port that is written but bad gives 0
    // and not the default, as "0024554" shows, although its value would fit.
    const struct {
        const char* flag;
        protocol kind;
        const char* host;
        host_form form;
        std::uint32_t port; // 0: the port written is no port
    } cases[] = {
        {"IBN", protocol::ibn, "", host_form::none, 24554},
        {"IBN:24555", protocol::ibn, "", host_form::none, 24555},
        {"IBN:bbs.example.org", protocol::ibn, "bbs.example.org", host_form::name, 24554},
        {"IBN:bbs.example.org:24556", protocol::ibn, "bbs.example.org", host_form::name, 24556},
        {"ibn:Bbs.Example.ORG:1", protocol::ibn, "Bbs.Example.ORG", host_form::name, 1},
        {"IBN:192.0.2.7", protocol::ibn, "192.0.2.7", host_form::ipv4, 24554},
        {"IBN:192.0.2.7:65535", protocol::ibn, "192.0.2.7", host_form::ipv4, 65535},
        {"IBN:[2001:db8::1]:24555", protocol::ibn, "2001:db8::1", host_form::ipv6, 24555},
        {"IBN:[2001:db8::1]", protocol::ibn, "2001:db8::1", host_form::ipv6, 24554},
        {"IBN:2001:db8::1", protocol::ibn, "2001:db8::1", host_form::ipv6, 24554},
        {"IBN:host.example:0", protocol::ibn, "host.example", host_form::name, 0},
        {"IBN:host.example:65536", protocol::ibn, "host.example", host_form::name, 0},
        {"IBN:host.example:0024554", protocol::ibn, "host.example", host_form::name, 0},
        {"IBN:host.example:24x", protocol::ibn, "host.example", host_form::name, 0},
        {"IBN:host.example:", protocol::ibn, "host.example", host_form::name, 0},
        {"IBN:[2001:db8::1]x", protocol::ibn, "2001:db8::1", host_form::ipv6, 0},
        {"IBN:[not-an-address]", protocol::ibn, "[not-an-address]", host_form::name, 24554},
        {"IFC", protocol::ifc, "", host_form::none, 60179},
        {"IFT:ftp.example.org", protocol::ift, "ftp.example.org", host_form::name, 21},
        {"ITN:60177", protocol::itn, "", host_form::none, 60177},
        {"itn", protocol::itn, "", host_form::none, 23},
        {"IVM", protocol::ivm, "", host_form::none, 3141},
    };
    for (const auto& c : cases) {
        internet_data d;
        const std::string flags = std::string("CM,XA,") + c.flag + ",V34";
        decode_internet(flags, d);
        // Exactly one service also shows that CM, XA and V34 around the flag add none; the index
        // below relies on it.
        ASSERT_EQ(d.services.size(), 1u) << c.flag;
        const service_flag& s = d.services[0];
        EXPECT_EQ(s.kind, c.kind) << c.flag;
        // The flag is kept as written, lower case included, while the kind is found in any case.
        EXPECT_EQ(s.flag, c.flag);
        EXPECT_EQ(s.host, c.host) << c.flag;
        EXPECT_EQ(s.form, c.form) << c.flag;
        EXPECT_EQ(s.port, c.port) << c.flag;
        EXPECT_EQ(s.port_ok(), c.port != 0) << c.flag;
    }
}

TEST(internet_data, a_whole_flags_field) {
    internet_data d;
    decode_internet("CM,MO,INA:node.example.net,IBN,IBN:24555, itn:node2.example.net ,IEM:sysop@"
                    "example.net,ITX,INA:,U,ICM,INO4,ina:other.example.net,EVY,IFT",
                    d);
    // The four are IBN, IBN:24555, itn and IFT. The blanks around the itn flag are dropped, and
    // the flags behind "U," count like those before it.
    ASSERT_EQ(d.services.size(), 4u);
    EXPECT_EQ(d.services[0].port, 24554u);
    EXPECT_EQ(d.services[1].port, 24555u);
    EXPECT_EQ(d.services[2].kind, protocol::itn);
    EXPECT_EQ(d.services[2].host, "node2.example.net");
    EXPECT_EQ(d.services[3].kind, protocol::ift);
    // "INA:" without a host adds nothing, whereas ITX without an address is still listed, with an
    // empty one.
    ASSERT_EQ(d.ina.size(), 2u);
    EXPECT_EQ(d.ina[0], "node.example.net");
    EXPECT_EQ(d.ina[1], "other.example.net"); // after "U," and in lower case
    ASSERT_EQ(d.email.size(), 3u);
    EXPECT_EQ(d.email[0].name, "IEM");
    EXPECT_EQ(d.email[0].address, "sysop@example.net");
    EXPECT_EQ(d.email[1].name, "ITX");
    EXPECT_EQ(d.email[1].address, "");
    EXPECT_EQ(d.email[2].name, "EVY");
    EXPECT_TRUE(d.icm);
    EXPECT_TRUE(d.ino4);

    decode_internet("CM,XA,V34,U,ZEC", d); // reused: nothing left of before
    EXPECT_TRUE(d.empty());
    decode_internet("", d);
    EXPECT_TRUE(d.empty());
    // Names that only begin like ours are not ours.
    decode_internet("IBNX,INAX:host,ICMP,INO44,IP", d);
    // IP gives no data here, since it names neither a protocol nor a host.
    EXPECT_TRUE(d.empty());
}

TEST(internet_data, flags_as_listed_and_the_user_flag_marker) {
    std::string seen;
    for_each_listed_flag(" CM ,,U,XX, ", [&](std::string_view f) { seen += std::string(f) + "|"; });
    // The listed walk trims blanks and skips empty places but hands over the U; for_each_flag
    // below leaves the marker out, in either case.
    EXPECT_EQ(seen, "CM|U|XX|");
    seen.clear();
    for_each_flag("CM,U,XX,u", [&](std::string_view f) { seen += std::string(f) + "|"; });
    EXPECT_EQ(seen, "CM|XX|");
}

TEST(internet_data, hosts_names_and_phones) {
    EXPECT_EQ(classify_host(""), host_form::none);
    EXPECT_EQ(classify_host("10.1.2.3"), host_form::ipv4);
    EXPECT_EQ(classify_host("10.1.2.256"), host_form::name);
    EXPECT_EQ(classify_host("010.1.2.3"), host_form::name); // octal to some: no address
    EXPECT_EQ(classify_host("10.0.2.3"), host_form::ipv4);
    EXPECT_EQ(classify_host("::1"), host_form::ipv6);
    EXPECT_EQ(classify_host("2001:db8::zz"), host_form::name);
    // The length of 13 takes in the NUL in the middle, the x and the literal's own closing NUL. A
    // conversion that stopped at the first NUL would see "2001:db8::", which is an address.
    EXPECT_EQ(classify_host(std::string_view("2001:db8::\0x", 13)), host_form::name);

    // A closing dot, a name of one label and a label that begins with a digit are all allowed.
    for (const char* good : {"bbs.example.org", "a-b.c1.example", "x.org.", "localhost", "1x.de"}) {
        EXPECT_TRUE(is_host_name(good)) << good;
    }
    // A label may have 63 characters at most, so 64 is the first length to be refused.
    const std::string long_label = std::string(64, 'a') + ".org";
    const std::string long_name =
        std::string(250, 'a').replace(60, 1, ".").replace(120, 1, ".").replace(180, 1, ".") +
        ".org";
    for (const std::string& bad : std::vector<std::string>{
             "", "a..b", ".a.b", "-a.b", "a-.b", "a b.org", "a_b.org", "a;b.org", "a,b.org",
             "a\"b.org", "a#b.org", "ü.org", "a/b", "*", long_label, long_name,
             // what an address parser reads as an address is no name
             "127.1", "0x7f000001", "2130706433", "010.1.1.1", "host.123"}) {
        EXPECT_FALSE(is_host_name(bad)) << bad;
    }

    // Zeros and dashes alone make a placeholder, and so does an empty phone.
    for (const char* placeholder : {"00-00-000000", "000-0-0-0-0", "0", ""}) {
        EXPECT_TRUE(is_placeholder_phone(placeholder)) << placeholder;
    }
    EXPECT_FALSE(is_placeholder_phone("7-495-1234567"));
    EXPECT_FALSE(is_placeholder_phone("-Unpublished-"));

    std::string dotted;
    EXPECT_TRUE(phone_ipv4("000-192-0-2-44", dotted));
    EXPECT_EQ(dotted, "192.0.2.44");
    EXPECT_TRUE(phone_ipv4("000-127-0-0-1", dotted));
    for (const char* no :
         {"000-0-0-0-0", "000-192-0-2", "000-192-0-2-256", "000-224-0-0-1", "001-192-0-2-1",
          "000-192-0-2-1-5", "000-192-0-x-1", "7-495-1234567", "-Unpublished-"}) {
        EXPECT_FALSE(phone_ipv4(no, dotted)) << no;
    }
}

} // namespace
