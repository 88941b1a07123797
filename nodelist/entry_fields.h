// The keywords and the fields of a nodelist entry line
// ("Hub,100,Name,Location,Sysop,Phone,Speed,Flags"): one numbering for the entry check,
// the segment header check and the change report.
#pragma once

#include <cstdint>
#include <string_view>

namespace nodelist {

// The keyword of an entry line, from the highest level down; plain is a node, written as
// an empty keyword or as "Node". Pvt, Hold and Down stand where plain may.
enum class keyword : std::uint8_t { zone, region, host, hub, plain, pvt, hold, down, point };
inline constexpr int keyword_count = 9;

// The fields of an entry line, in the order of the line; the flags are the rest of it.
enum class field : std::uint8_t { keyword, number, name, location, sysop, phone, speed, flags };
inline constexpr int field_count = 8;

// "Zone", "Region", "Host", "Hub", "Node", "Pvt", "Hold", "Down", "Point".
const char* keyword_spelling(keyword k);

// How a keyword field is read.
enum class keyword_rule {
    // The whole field is a keyword, in any case; an empty field is plain.
    whole_word,
    // The first three characters name the keyword whose first three letters they are,
    // in any case, whatever follows ("Hubs" is Hub); a field of fewer than three
    // characters names none. Segments stored under this rule rely on it.
    first_three_letters,
};

// The keyword that the field text names; false when it names none.
bool parse_keyword(std::string_view text, keyword& k, keyword_rule rule = keyword_rule::whole_word);

// True when a phone field is "-Unpublished-", in any case: a node that publishes no
// telephone number.
bool is_unpublished_phone(std::string_view phone);

} // namespace nodelist
