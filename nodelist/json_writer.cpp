#include "nodelist/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace nodelist {

namespace {

// What a byte needs in a JSON string: 0 copy it, 1 escape it, 2 it starts (or is part
// of) a sequence above 127 that must be checked.
constexpr unsigned char byte_class(unsigned char b) {
    return b < 0x20 || b == '"' || b == '\\' ? 1 : b >= 0x80 ? 2 : 0;
}

struct byte_classes {
    unsigned char of[256] = {};
    constexpr byte_classes() {
        for (int b = 0; b < 256; ++b) {
            of[b] = byte_class(static_cast<unsigned char>(b));
        }
    }
};
constexpr byte_classes classes;

// True when none of the eight bytes at p needs a look of its own: no control character,
// quote, backslash or byte above 127 (a zero byte test per kind, on the whole word; it
// never misses one, and a byte above 127 is caught by its high bit).
bool plain_word(const char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t control = (w - ones * 0x20) & ~w & highs;
    const std::uint64_t q = w ^ (ones * '"');
    const std::uint64_t quote = (q - ones) & ~q & highs;
    const std::uint64_t s = w ^ (ones * '\\');
    const std::uint64_t backslash = (s - ones) & ~s & highs;
    return ((control | quote | backslash | (w & highs))) == 0;
}

// The length of the valid UTF-8 sequence at text[i] (a byte above 127), or 0.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = at(i);
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        lo = b == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        hi = b == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + n > text.size() || at(i + 1) < lo || at(i + 1) > hi) {
        return 0;
    }
    for (std::size_t k = 2; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return n;
}

} // namespace

void json_writer::escape(std::string_view text, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::size_t n = text.size();
    std::size_t run = 0; // start of the bytes not yet copied
    for (std::size_t i = 0; i < n;) {
        if (i + 8 <= n && plain_word(text.data() + i)) {
            i += 8;
            continue;
        }
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const unsigned char kind = classes.of[b];
        if (kind == 0) {
            ++i;
            continue;
        }
        if (kind == 2) {
            std::size_t len = utf8_length(text, i);
            if (len != 0) {
                i += len;
                continue;
            }
        }
        out.append(text.data() + run, i - run);
        if (kind == 2) {
            out += "\xEF\xBF\xBD"; // U+FFFD for a byte of no valid sequence
        } else {
            switch (b) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out.push_back(hex[b >> 4]);
                out.push_back(hex[b & 15]);
            }
        }
        run = ++i;
    }
    out.append(text.data() + run, n - run);
}

void json_writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!open_.empty()) {
        char& wrote = open_.back();
        if (wrote) {
            out_.push_back(',');
        }
        wrote = 1;
    }
    wrote_value_ = true;
}

void json_writer::begin_object() {
    before_value();
    out_.push_back('{');
    open_.push_back(0);
}

void json_writer::end_object() {
    out_.push_back('}');
    open_.pop_back();
}

void json_writer::begin_array() {
    before_value();
    out_.push_back('[');
    open_.push_back(0);
}

void json_writer::end_array() {
    out_.push_back(']');
    open_.pop_back();
}

void json_writer::key(std::string_view name) {
    before_value();
    out_.push_back('"');
    escape(name, out_);
    out_.append("\":", 2);
    after_key_ = true;
}

void json_writer::string(std::string_view text) {
    before_value();
    out_.push_back('"');
    escape(text, out_);
    out_.push_back('"');
}

void json_writer::number(std::int64_t value) {
    before_value();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void json_writer::number(std::uint64_t value) {
    before_value();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void json_writer::number(double value) {
    if (!std::isfinite(value)) {
        null();
        return;
    }
    before_value();
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void json_writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void json_writer::null() {
    before_value();
    out_ += "null";
}

} // namespace nodelist
