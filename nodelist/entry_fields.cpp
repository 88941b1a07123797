#include "nodelist/entry_fields.h"

#include <array>

namespace nodelist {

namespace {

constexpr const char* spellings[keyword_count] = {"Zone", "Region", "Host", "Hub",  "Node",
                                                  "Pvt",  "Hold",   "Down", "Point"};

// For comparing with a letter: c | 0x20 is that letter in lower case just when c is the
// letter in either case.
constexpr unsigned fold(char c) {
    return static_cast<unsigned char>(c) | 0x20u;
}

// The first three letters of a text in one number, case folded.
constexpr std::uint32_t prefix_key(const char* text) {
    return fold(text[0]) << 16 | fold(text[1]) << 8 | fold(text[2]);
}

constexpr std::array<std::uint32_t, keyword_count> prefix_keys = [] {
    std::array<std::uint32_t, keyword_count> keys{};
    for (int k = 0; k < keyword_count; ++k) {
        keys[k] = prefix_key(spellings[k]);
    }
    return keys;
}();

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// ASCII letters compared without regard to case, whatever the locale.
bool equal_folded(std::string_view text, const char* word) {
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        if (word[i] == '\0' || lower(text[i]) != lower(word[i])) {
            return false;
        }
    }
    return word[i] == '\0';
}

} // namespace

bool is_unpublished_phone(std::string_view phone) {
    // Nearly always written just so: letter case is looked at only when it is not.
    static constexpr std::string_view unpublished = "-Unpublished-";
    return phone.size() == unpublished.size() && phone[0] == '-' &&
           (phone == unpublished || equal_folded(phone, unpublished.data()));
}

const char* keyword_spelling(keyword k) {
    return spellings[static_cast<int>(k)];
}

bool parse_keyword(std::string_view text, keyword& k, keyword_rule rule) {
    if (rule == keyword_rule::first_three_letters) {
        if (text.size() < 3) {
            return false;
        }
        const std::uint32_t key = prefix_key(text.data());
        for (int i = 0; i < keyword_count; ++i) {
            if (prefix_keys[i] == key) {
                k = static_cast<keyword>(i);
                return true;
            }
        }
        return false;
    }
    if (text.empty()) {
        k = keyword::plain;
        return true;
    }
    for (int i = 0; i < keyword_count; ++i) {
        if (equal_folded(text, spellings[i])) {
            k = static_cast<keyword>(i);
            return true;
        }
    }
    return false;
}

} // namespace nodelist
