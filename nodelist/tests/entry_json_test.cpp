/*
 * Writes entries as JSON and reads the text back, so the checks see the values a JSON reader gets
 * and not the exact text. view() builds an entry from an address and its fields, written() passes
 * it through the writer and the parser, and the tests look up members in the result. They cover a
 * complete entry, entries with few fields, the choice of charset for a line, and texts full of
 * characters that JSON must escape.
 */
#include "nodelist/entry_json.h"
#include "tests/support/json_value.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace nodelist;
using test_support::json_value;

// Fields are placed by position: keyword, number, name, location, sysop, phone, speed, flags. A
// shorter list leaves the rest as entry_view sets them up. The index is not checked, so the list
// must not be longer than e.fields.
entry_view view(std::string_view address, std::initializer_list<std::string_view> fields) {
    entry_view e;
    e.address = address;
    int i = 0;
    for (std::string_view f : fields) {
        e.fields[i++] = f;
    }
    return e;
}

// A text that does not parse is reported together with the text, but the test goes on with
// whatever v then holds.
json_value written(const entry_view& e, const charset_decoder& charset = {}) {
    std::string out;
    json_writer w(out);
    entry_json_scratch scratch;
    write_entry_json(w, e, charset, scratch);
    json_value v;
    EXPECT_TRUE(test_support::parse_json(out, v)) << out;
    return v;
}

TEST(entry_json, every_member_of_an_entry) {
    json_value v = written(
        view("2:5020/1", {"", "1", "Some_BBS", "Moscow", "Ivan_Petrov", "-Unpublished-", "300",
                          "CM,IBN:bbs.example.org,IBN:24556,INA:alt.example."
                          "org,IEM:me@example.org,U,ICM"}));
    EXPECT_EQ(v["address"].text, "2:5020/1");
    EXPECT_EQ(v["keyword"].text, "Node");
    EXPECT_EQ(v["number"].kind, json_value::number_kind);
    EXPECT_EQ(v["number"].number, 1);
    EXPECT_EQ(v["name"].text, "Some_BBS");
    EXPECT_EQ(v["location"].text, "Moscow");
    EXPECT_EQ(v["sysop"].text, "Ivan_Petrov");
    EXPECT_EQ(v["phone"].text, "-Unpublished-");
    EXPECT_EQ(v["speed"].text, "300");
    const json_value& flags = v["flags"];
    // The list keeps U and also the flags that are taken apart under "internet": CM, two IBN, INA,
    // IEM, U and ICM make seven.
    ASSERT_EQ(flags.items.size(), 7u);
    EXPECT_EQ(flags[0].text, "CM");
    EXPECT_EQ(flags[5].text, "U");
    const json_value& net = v["internet"];
    ASSERT_EQ(net["protocols"].items.size(), 2u);
    EXPECT_EQ(net["protocols"][0]["protocol"].text, "IBN");
    EXPECT_EQ(net["protocols"][0]["host"].text, "bbs.example.org");
    // "IBN:bbs.example.org" gives no port, so the default of IBN is written. In "IBN:24556" the
    // digits are the port, which leaves the host null.
    EXPECT_EQ(net["protocols"][0]["port"].number, 24554);
    EXPECT_TRUE(net["protocols"][1]["host"].is_null());
    EXPECT_EQ(net["protocols"][1]["port"].number, 24556);
    ASSERT_EQ(net["ina"].items.size(), 1u);
    EXPECT_EQ(net["ina"][0].text, "alt.example.org");
    ASSERT_EQ(net["email"].items.size(), 1u);
    EXPECT_EQ(net["email"][0]["flag"].text, "IEM");
    EXPECT_EQ(net["email"][0]["address"].text, "me@example.org");
    EXPECT_TRUE(net["icm"].boolean);
    EXPECT_FALSE(net["ino4"].boolean);
    EXPECT_EQ(net["ino4"].kind, json_value::bool_kind);
}

TEST(entry_json, keywords_numbers_and_an_entry_without_flags) {
    json_value v = written(
        view("1:1/0", {"ZONE", "1", "North_America", "Z", "S", "-Unpublished-", "300", ""}));
    EXPECT_EQ(v["keyword"].text, "Zone");
    EXPECT_TRUE(v["flags"].items.empty());
    EXPECT_TRUE(v["internet"]["protocols"].items.empty());
    // The kind is checked as well, so that an entry without flags has to give an empty array here.
    EXPECT_EQ(v["internet"]["protocols"].kind, json_value::array_kind);
    EXPECT_EQ(written(view("1:2/3", {"Pvt", "3"}))["keyword"].text, "Pvt");
    EXPECT_EQ(written(view("1:2/3.4", {"point", "4"}))["keyword"].text, "Point");
    // A bad port is null, never a number that is none.
    json_value bad =
        written(view("1:2/3", {"", "3", "n", "l", "s", "p", "300", "IBN:h.org:99999"}));
    EXPECT_TRUE(bad["internet"]["protocols"][0]["port"].is_null());
}

TEST(entry_json, names_are_decoded_line_by_line) {
    charset_decoder cp866;
    std::string error;
    ASSERT_TRUE(charset_decoder::make("CP866", cp866, error));
    // The whole line in CP866.
    json_value v = written(view("2:5020/2", {"", "2", "\x8c\xae\xe9", "\x8c\xae\xe1\xaa\xa2\xa0",
                                             "\x88\xa2\xa0\xad", "-Unpublished-", "300", "IBN"}),
                           cp866);
    EXPECT_EQ(v["name"].text, "Мощ");
    EXPECT_EQ(v["location"].text, "Москва");
    EXPECT_EQ(v["sysop"].text, "Иван");
    // A line in UTF-8 stays UTF-8.
    v = written(view("2:5020/3", {"", "3", "Мощ", "Москва", "Иван", "-Unpublished-", "300", ""}),
                cp866);
    EXPECT_EQ(v["location"].text, "Москва");
    // UTF-8 in one field and CP866 in another: the line is CP866, every field of it.
    v = written(
        view("2:5020/4", {"", "4", "\xd0\x9c", "\x8c\xae\xe1\xaa\xa2\xa0", "x", "-", "300", ""}),
        cp866);
    // The two bytes of the name alone would be valid UTF-8 for one letter. The location is not
    // valid UTF-8, and that decides for the whole line.
    EXPECT_EQ(v["name"].text, "╨Ь"); // CP866 0xD0 0x9C
    EXPECT_EQ(v["location"].text, "Москва");
}

TEST(entry_json, hostile_texts_stay_one_valid_object) {
    // Quotes, backslashes, control characters and broken bytes anywhere in the line.
    json_value v = written(view("2:1/1", {"", "1", "a\"b\\c", "\x01\x1f", "}\",{", "\xff\xfe",
                                          "300", "IBN:\"x\",INA:\\\\,IEM:\x7f\xc0"}),
                           charset_decoder{});
    // Parsing in written() is half of the test: an unescaped quote in the sysop field would end
    // its string early and let the rest close the object.
    EXPECT_EQ(v["name"].text, "a\"b\\c");
    EXPECT_EQ(v["location"].text, "\x01\x1f");
    EXPECT_EQ(v["sysop"].text, "}\",{");
    EXPECT_EQ(v["phone"].text, "\xc2\xa0\xe2\x96\xa0"); // CP437 0xFF, 0xFE
    EXPECT_EQ(v["internet"]["ina"][0].text, "\\\\");
}

} // namespace
