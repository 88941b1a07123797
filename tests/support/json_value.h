// A strict JSON reader for tests: parses a whole document (RFC 8259: no trailing commas,
// no comments, strings of valid UTF-8 without raw control characters) into a tree that
// tests can look into. parse_json() returns false, with the offset of the fault, on any
// text that is not exactly one JSON value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Holds JSON text as a tree of nodes that own their strings and children, with look-up by name or
// index. parse_json() resets the caller's node and runs a parser over the text; value() picks a
// branch by the first character and calls itself for the members and items inside. The parser's
// methods share one cursor, i, and report a fault by returning false, which each caller passes up
// without moving the cursor back. That is why the cursor can serve as the error offset. A node's
// kind tells which of its other fields carry meaning.
struct json_value {
    enum kind_t { null_kind, bool_kind, number_kind, string_kind, array_kind, object_kind };
    kind_t kind = null_kind;
    bool boolean = false;
    double number = 0;
    std::string text; // a string's value, decoded; a number's text as written
    // Filled for an array only; an object's children go into members, so items stays empty there.
    std::vector<json_value> items;
    std::vector<json_value> members; // in the order written, each with its name
    std::string name;                // the name of a member of an object

    bool is_null() const { return kind == null_kind; }
    // The member called name; a null value when there is none.
    const json_value& operator[](std::string_view name) const {
        // Repeated names are all kept in members, and the first one written wins here.
        for (const json_value& m : members) {
            if (m.name == name) {
                return m;
            }
        }
        // One shared empty node lets look-ups be chained: v["a"]["b"] gives null even when "a" is
        // absent. A member written as null looks the same, so has() is needed to tell the two
        // apart.
        static const json_value none;
        return none;
    }
    // at() throws std::out_of_range past the end, and for any index on a node that is not an
    // array.
    const json_value& operator[](std::size_t i) const { return items.at(i); }
    bool has(std::string_view name) const {
        for (const json_value& m : members) {
            if (m.name == name) {
                return true;
            }
        }
        return false;
    }
};

namespace json_detail {

// Views the text without copying it, so the text must stay alive during the parse. value() skips
// the blanks before a value; whoever called it skips those after.
struct parser {
    std::string_view s;
    // Never goes beyond s.size(), which the substr() calls rely on.
    std::size_t i = 0;
    int depth = 0;

    void blanks() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) {
            ++i;
        }
    }
    // Moves the cursor only when the whole word matches. A text that ends early gives a shorter
    // substr() and so a mismatch.
    bool literal(const char* word) {
        std::string_view w(word);
        if (s.substr(i, w.size()) != w) {
            return false;
        }
        i += w.size();
        return true;
    }
    // Expects a code point up to 0x10FFFF that is no surrogate; string() sees to that. For example
    // 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC.
    static void put_utf8(std::uint32_t c, std::string& out) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    bool hex4(std::uint32_t& v) {
        // Checking for all four digits first keeps the loop from reading past the end.
        if (i + 4 > s.size()) {
            return false;
        }
        v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s[i++];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }
    // One valid UTF-8 sequence at i, copied to out.
    bool utf8(std::string& out) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length. Continuation bytes, C0 and C1 (which could only encode
        // values below 0x80) and F5 upwards get 0 and are refused.
        std::size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                        : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4
                                                 : 0;
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4
        // bytes. E2 82 AC runs through 0x2, 0x82 and 0x20AC.
        std::uint32_t c = b & (0xFF >> (n + 1));
        for (std::size_t k = 1; k < n; ++k) {
            auto x = static_cast<unsigned char>(s[i + k]);
            if ((x & 0xC0) != 0x80) {
                return false;
            }
            c = c << 6 | (x & 0x3F);
        }
        // Smallest code point for each length, indexed by n. It refuses overlong forms such as E0
        // 80 80, which the lead byte alone does not reveal.
        static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
        out.append(s.substr(i, n));
        i += n;
        return true;
    }
    // Appends to out without clearing it, so callers pass an empty string. On failure out may hold
    // the part decoded so far.
    bool string(std::string& out) {
        if (i >= s.size() || s[i] != '"') {
            return false;
        }
        ++i;
        while (i < s.size()) {
            auto c = static_cast<unsigned char>(s[i]);
            if (c == '"') {
                ++i;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c >= 0x80) {
                if (!utf8(out)) {
                    return false;
                }
                continue;
            }
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++i;
                continue;
            }
            if (++i >= s.size()) {
                return false;
            }
            char e = s[i++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                std::uint32_t v = 0;
                if (!hex4(v)) {
                    return false;
                }
                // A high surrogate counts only with a low one escaped right after it. D83D DE00
                // gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A low surrogate on its own is refused
                // below.
                if (v >= 0xD800 && v <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                } else if (v >= 0xDC00 && v <= 0xDFFF) {
                    return false;
                }
                put_utf8(v, out);
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    bool number(json_value& v) {
        std::size_t start = i;
        if (i < s.size() && s[i] == '-') {
            ++i;
        }
        // Returns how many digits were passed; zero means that a required digit is missing.
        auto digits = [&] {
            std::size_t b = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                ++i;
            }
            return i - b;
        };
        std::size_t int_start = i;
        std::size_t n = digits();
        // Zero may stand only alone before the point: 0 and -0.5 pass, 01 and -01 do not. Counting
        // starts after the sign for this reason.
        if (n == 0 || (n > 1 && s[int_start] == '0')) {
            return false;
        }
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (digits() == 0) {
                return false;
            }
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
                ++i;
            }
            if (digits() == 0) {
                return false;
            }
        }
        v.kind = json_value::number_kind;
        // Keeping the spelling lets a test compare digits that a double would round. What follows
        // the number is left for the caller to judge.
        v.text = std::string(s.substr(start, i - start));
        v.number = std::stod(v.text);
        return true;
    }
    bool value(json_value& v) {
        // Limits the recursion: 200 nested values pass, scalars included, and the next is refused.
        // The early returns skip the decrement below, which does no harm since a false ends the
        // whole parse.
        if (++depth > 200) {
            return false;
        }
        blanks();
        if (i >= s.size()) {
            return false;
        }
        bool ok = false;
        char c = s[i];
        if (c == '{') {
            ++i;
            v.kind = json_value::object_kind;
            blanks();
            if (i < s.size() && s[i] == '}') {
                ++i;
                ok = true;
            } else {
                // Each break leaves ok false unless the closing brace was just read. After a comma
                // the loop demands another name, so {"a":1,} fails in string().
                for (;;) {
                    blanks();
                    std::string name;
                    if (!string(name)) {
                        break;
                    }
                    blanks();
                    if (i >= s.size() || s[i] != ':') {
                        break;
                    }
                    ++i;
                    json_value member;
                    if (!value(member)) {
                        break;
                    }
                    member.name = std::move(name);
                    v.members.push_back(std::move(member));
                    blanks();
                    if (i < s.size() && s[i] == ',') {
                        ++i;
                        continue;
                    }
                    if (i < s.size() && s[i] == '}') {
                        ++i;
                        ok = true;
                    }
                    break;
                }
            }
        } else if (c == '[') {
            ++i;
            v.kind = json_value::array_kind;
            blanks();
            if (i < s.size() && s[i] == ']') {
                ++i;
                ok = true;
            } else {
                // After a comma another value is due; in [1,] the bracket falls through to
                // number(), which refuses it.
                for (;;) {
                    json_value item;
                    if (!value(item)) {
                        break;
                    }
                    v.items.push_back(std::move(item));
                    blanks();
                    if (i < s.size() && s[i] == ',') {
                        ++i;
                        continue;
                    }
                    if (i < s.size() && s[i] == ']') {
                        ++i;
                        ok = true;
                    }
                    break;
                }
            }
        } else if (c == '"') {
            v.kind = json_value::string_kind;
            ok = string(v.text);
        } else if (c == 't' || c == 'f') {
            v.kind = json_value::bool_kind;
            v.boolean = c == 't';
            ok = literal(c == 't' ? "true" : "false");
        } else if (c == 'n') {
            // The kind is not set here: v comes in fresh and is null already.
            ok = literal("null");
        } else {
            // Any other character is tried as a number, so stray ones are refused there.
            ok = number(v);
        }
        --depth;
        return ok;
    }
};

} // namespace json_detail

// Parses text as one JSON document into out; false, with error_at the offset where
// reading stopped, when it is not one.
inline bool parse_json(std::string_view text, json_value& out, std::size_t* error_at = nullptr) {
    json_detail::parser p{text};
    // value() appends to the node and relies on its defaults, so earlier contents must go first.
    // After a failure out may hold part of a tree.
    out = json_value{};
    bool ok = p.value(out);
    if (ok) {
        p.blanks();
        // Only blanks may follow the value: "1 2" fails with offset 2.
        ok = p.i == text.size();
    }
    if (!ok && error_at != nullptr) {
        *error_at = p.i;
    }
    return ok;
}

} // namespace test_support
