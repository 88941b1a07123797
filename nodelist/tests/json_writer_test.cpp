/*
 * Writes JSON through json_writer into a string and checks it, mostly by parsing it back with
 * parse_json(). One test compares the exact text of nested values; others feed in broken UTF-8,
 * special bytes at each place of a text, and random bytes. The last empties the string between
 * values, which works because the writer and not the text remembers whether a comma is due.
 */
#include "nodelist/charset.h"
#include "nodelist/json_writer.h"
#include "tests/support/json_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace {

using nodelist::json_writer;
using test_support::json_value;
using test_support::parse_json;

TEST(json_writer, nesting_and_values) {
    std::string out;
    json_writer w(out);
    w.begin_object();
    w.member("a", 1);
    w.key("list");
    w.begin_array();
    // The two extremes would lose digits if they went through a double, so the exact text is
    // compared below. Infinity has no JSON form and comes out as null.
    w.number(std::numeric_limits<std::int64_t>::min());
    w.number(std::numeric_limits<std::uint64_t>::max());
    w.number(0.1);
    w.number(std::numeric_limits<double>::infinity());
    w.boolean(false);
    w.null();
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.member_bool("ok", true);
    w.end_object();
    EXPECT_TRUE(w.complete());
    EXPECT_EQ(out, "{\"a\":1,\"list\":[-9223372036854775808,18446744073709551615,0.1,null,false,"
                   "null,{},[]],\"ok\":true}");
    json_value v;
    ASSERT_TRUE(parse_json(out, v));
    EXPECT_EQ(v["list"][2].number, 0.1);
}

TEST(json_writer, strings_are_escaped_and_always_utf8) {
    const struct {
        // Each byte that is not part of valid UTF-8 becomes its own U+FFFD (ef bf bd): the
        // surrogate's three bytes give three, the cut sequence's two give two. The text with a NUL
        // needs its length of 10, or it would end at "nul".
        std::string in;
        std::string decoded; // what a JSON reader gets back
    } cases[] = {
        {"plain", "plain"},
        {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
        {"line\nbreak\r\ttab\x01\x1f", "line\nbreak\r\ttab\x01\x1f"},
        {"Müller 東京 \xf0\x9f\x98\x80", "Müller 東京 \xf0\x9f\x98\x80"},
        {"cp437 \x81 byte", "cp437 \xef\xbf\xbd byte"},
        {"overlong \xc0\x80", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
    };
    for (const auto& c : cases) {
        std::string out;
        json_writer w(out);
        w.string(c.in);
        json_value v;
        ASSERT_TRUE(parse_json(out, v)) << out;
        EXPECT_EQ(v.text, c.decoded) << out;
    }
}

TEST(json_writer, a_byte_that_needs_escaping_is_found_at_every_place) {
    // Runs of plain bytes are passed over several at a time: one byte of each kind that
    // needs a look, at every place of a long text, is still escaped or replaced.
    for (char special : {'\0', '\x01', '\x1f', '"', '\\', '\x80', '\xff'}) {
        // The 24 places cover every offset within a group of eight bytes, in the first, a middle
        // and the last group.
        for (std::size_t at = 0; at < 24; ++at) {
            std::string text(24, 'a');
            text[at] = special;
            std::string out;
            json_writer(out).string(text);
            json_value v;
            ASSERT_TRUE(parse_json(out, v)) << out;
            std::string expected = text;
            // 0x80 and 0xff are not valid UTF-8 on their own, so one byte grows to three; the
            // other special bytes come back as they were.
            if (static_cast<unsigned char>(special) >= 0x80) {
                expected.replace(at, 1, "\xef\xbf\xbd");
            }
            EXPECT_EQ(v.text, expected) << int(special) << " at " << at;
        }
    }
}

TEST(json_writer, random_bytes_give_valid_documents) {
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(29);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(rng() % 40, '\0');
        for (char& c : bytes) {
            // One byte in four is forced to 0x80 or above, so broken sequences are frequent; the
            // rest may be any value.
            c = static_cast<char>(rng() % 4 == 0 ? 0x80 | rng() % 0x80 : rng() % 256);
        }
        std::string out;
        json_writer w(out);
        w.begin_object();
        w.member(bytes, bytes);
        w.end_object();
        json_value v;
        ASSERT_TRUE(parse_json(out, v)) << out;
        ASSERT_EQ(v.members.size(), 1u);
        // Valid UTF-8 comes back unchanged, the key as the value.
        bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii || nodelist::is_utf8_text(bytes)) {
            EXPECT_EQ(v.text, "") << "an object has no text of its own";
            EXPECT_EQ(v.members[0].name, bytes);
            EXPECT_EQ(v.members[0].text, bytes);
        }
        // This holds for broken texts too: the key and the value must be repaired in the same way.
        EXPECT_EQ(v.members[0].name, v.members[0].text);
    }
}

TEST(json_writer, the_text_may_be_taken_away_between_values) {
    std::string out, all;
    json_writer w(out);
    w.begin_array();
    for (int i = 0; i < 3; ++i) {
        w.begin_object();
        w.member("n", i);
        w.end_object();
        // The break comes before the comma, which is written only when the next object begins. So
        // each piece taken from out ends with a line feed, and the last one is followed by "]"
        // without a stray comma.
        w.line_break();
        all += out;
        out.clear();
    }
    w.end_array();
    all += out;
    EXPECT_EQ(all, "[{\"n\":0}\n,{\"n\":1}\n,{\"n\":2}\n]");
    json_value v;
    EXPECT_TRUE(parse_json(all, v));
}

} // namespace
