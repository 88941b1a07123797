// The keywords of entry lines under both rules: the whole word of the entry check and
// the report, and the first three letters that stored segments are checked by.
#include "nodelist/entry_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using nodelist::keyword;
using nodelist::keyword_rule;

// A refused text becomes nullopt, which keeps "no keyword" apart from keyword::plain; whatever k
// holds after a refusal is not looked at.
std::optional<keyword> parsed(const std::string& text, keyword_rule rule) {
    keyword k{};
    return nodelist::parse_keyword(text, k, rule) ? std::optional<keyword>(k) : std::nullopt;
}

TEST(entry_keyword, both_rules) {
    struct row {
        const char* text;
        std::optional<keyword> whole;
        std::optional<keyword> three;
    };
    // Neither rule contains the other: "" is plain only as a whole word, while "Hubs" and "Zon"
    // pass only by their first three letters. 0xcf is 'O' with the high bit set, so that bit must
    // not be dropped before letters are compared.
    const row rows[] = {
        {"Zone", keyword::zone, keyword::zone},
        {"REGION", keyword::region, keyword::region},
        {"host", keyword::host, keyword::host},
        {"hUb", keyword::hub, keyword::hub},
        {"Node", keyword::plain, keyword::plain},
        {"", keyword::plain, std::nullopt}, // a node line under the whole word only
        {"Pvt", keyword::pvt, keyword::pvt},
        {"Hold", keyword::hold, keyword::hold},
        {"DOWN", keyword::down, keyword::down},
        {"point", keyword::point, keyword::point},
        {"Hubs", std::nullopt, keyword::hub},
        {"Zon", std::nullopt, keyword::zone},
        {"Pvtt", std::nullopt, keyword::pvt},
        {"Hol", std::nullopt, keyword::hold},
        {"Ho", std::nullopt, std::nullopt},
        {"Nodes", std::nullopt, keyword::plain},
        {"Foo", std::nullopt, std::nullopt},
        {"H@b", std::nullopt, std::nullopt}, // '@' | 0x20 is '`', no letter
        {"Z\xcf"
         "ne",
         std::nullopt, std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parsed(r.text, keyword_rule::whole_word), r.whole);
        EXPECT_EQ(parsed(r.text, keyword_rule::first_three_letters), r.three);
    }
    // The cast needs the keywords to be numbered from zero without gaps up to keyword_count. Each
    // spelling has to parse back to the keyword it came from.
    for (int k = 0; k < nodelist::keyword_count; ++k) {
        const auto kw = static_cast<keyword>(k);
        EXPECT_EQ(parsed(nodelist::keyword_spelling(kw), keyword_rule::whole_word), kw);
    }
}

TEST(entry_phone, unpublished_in_any_case_and_nothing_else) {
    for (const char* yes : {"-Unpublished-", "-unpublished-", "-UNPUBLISHED-", "-uNpUbLiShEd-"}) {
        EXPECT_TRUE(nodelist::is_unpublished_phone(yes)) << yes;
    }
    // '\r' | 0x20 is '-', so folding case by setting that bit on every byte would accept the two
    // texts with a carriage return. \x04 differs from 'D' only in the bit 0x40.
    for (const char* no : {"-Unpublished", "Unpublished-", "-Unpublished--", "-Unpublished\r",
                           "\rUnpublished-", "-Unpublishe\x04-", "", "49-30-1234"}) {
        EXPECT_FALSE(nodelist::is_unpublished_phone(no)) << testing::PrintToString(no);
    }
}

} // namespace
