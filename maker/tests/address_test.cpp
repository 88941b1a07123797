// FidoNet addresses: reading with defaults and messages, and the text form.
#include "maker/address.h"
#include "unit_support.h"

using namespace core_test;

namespace {

// One call of address_parse: the address already holds before, and a part that the text lacks or
// spells badly must keep that value, except a point that is not mentioned, which becomes 0.
struct parse_case {
    const char* text;
    fido_address before;
    fido_address after;
    const char* messages; // on standard error, %s replaced by the text
};

// Each search starts again at the front of out, so text must not itself contain %s or the loop
// would never end.
std::string expand(const char* messages, const char* text) {
    std::string out = messages;
    for (std::size_t at; (at = out.find("%s")) != std::string::npos;) {
        out.replace(at, 2, text);
    }
    return out;
}

TEST(address_parse_test, table) {
    // Numbers are cut to 16 bits: 70000 gives 4464 (70000 - 65536) and -1 gives 65535. In "1/2:3"
    // the colon counts first, so "1/2" is read as zone 1, the net stays 5 and 3 is the node.
    const parse_case cases[] = {
        {"2:240/1234", {9, 9, 9, 7}, {2, 240, 1234, 0}, ""},
        {"2:240/1234.5@fidonet", {}, {2, 240, 1234, 5}, ""},
        {"240/1234", {3, 0, 0, 0}, {3, 240, 1234, 0}, "No zone in %s\n"},
        {"1234", {2, 240, 0, 0}, {2, 240, 1234, 0}, "No zone in %s\nNo net in %s\n"},
        {"2:240/1234.", {1, 1, 1, 9}, {2, 240, 1234, 9}, ". without point in %s\n"},
        {":240/1", {4, 0, 0, 0}, {4, 240, 1, 0}, ": without zone in %s\n"},
        {"2:/5", {1, 7, 1, 1}, {2, 7, 5, 0}, "/ without net in %s\n"},
        {"x:240/1", {6, 0, 0, 0}, {6, 240, 1, 0}, "bad number for zone in %s\n"},
        {"2:y/1", {1, 8, 0, 0}, {2, 8, 1, 0}, "bad number for net in %s\n"},
        {"2:240/z", {1, 1, 4, 3}, {2, 240, 4, 0}, "bad number for node in %s\n"},
        {"2:240/.3", {1, 1, 4, 0}, {2, 240, 4, 3}, ". without node in %s\n"},
        {"2:240/q.3", {1, 1, 4, 0}, {2, 240, 4, 3}, "bad number for node in %s\n"},
        {"2:240/1.q", {1, 1, 1, 6}, {2, 240, 1, 6}, "bad number for point in %s\n"},
        {"2:240/", {1, 1, 8, 6}, {2, 240, 8, 0}, "No node in %s\n"},
        {"2x: -1/ 7", {}, {2, 65535, 7, 0}, ""},
        {"+3:1/1.+2", {}, {3, 1, 1, 2}, ""},
        {"70000:1/1", {}, {4464, 1, 1, 0}, ""},
        {"2:240/1234@", {}, {2, 240, 1234, 0}, ""},
        {"@fidonet", {2, 3, 4, 5}, {2, 3, 4, 0}, "No zone in %s\nNo net in %s\nNo node in %s\n"},
        {"", {2, 3, 4, 5}, {2, 3, 4, 0}, "No zone in %s\nNo net in %s\nNo node in %s\n"},
        {"1/2:3", {5, 5, 5, 5}, {1, 5, 3, 0}, "No net in %s\n"},
        {"2:240/1.2.3", {}, {2, 240, 1, 2}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fido_address a = c.before;
        // The capture has to stand before the call, as the messages go straight to descriptor 2.
        fd_capture err(2);
        address_parse(c.text, a);
        EXPECT_EQ(err.finish(), expand(c.messages, c.text));
        // The point is printed once more because address_format leaves out a point of 0.
        EXPECT_TRUE(a == c.after) << address_format(&a) << "." << a.point;
    }
}

// A null text is not an empty one: "" in the table clears the point and gives three messages.
TEST(address_parse_test, no_text_changes_nothing) {
    fido_address a{1, 2, 3, 4};
    address_parse(nullptr, a);
    EXPECT_TRUE(a == (fido_address{1, 2, 3, 4}));
}

TEST(address_format_test, text_forms) {
    fido_address with_point{2, 240, 1234, 5};
    fido_address without_point{2, 240, 1234, 0};
    // The highest value of all four parts, giving the longest text.
    fido_address largest{65535, 65535, 65535, 65535};
    EXPECT_EQ(address_format(&with_point), "2:240/1234.5");
    EXPECT_EQ(address_format(&without_point), "2:240/1234");
    EXPECT_EQ(address_format(&largest), "65535:65535/65535.65535");
    EXPECT_EQ(address_format(nullptr), "<null>");
}

} // namespace
