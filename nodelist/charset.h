// The letters of a nodelist's names. Lists carry no charset of their own: most are in an
// old DOS code page (CP437, CP866 for Russian nodes, CP850), a few lines in UTF-8. Each
// entry line is judged on its own: a line that is valid UTF-8 and holds bytes above 127
// is UTF-8, any other line is read in the list's charset.
//
// A decoder gives the text of a line as UTF-8, or in a 7-bit form for what must stay
// 7-bit (a netmail, a text report): letters transliterated (Ä -> A, Ж -> Zh), anything
// else as '?', the same way for the same letter whichever charset it came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nodelist {

// The charset a list is read in when none is given.
constexpr const char* default_charset = "CP437";

class charset_decoder {
  public:
    // A decoder of the default charset; never fails.
    charset_decoder();

    // Makes a decoder of the charset name (any name iconv knows whose characters are one
    // byte each and agree with ASCII below 128: CP437, CP866, CP850, latin1, KOI8-R ...;
    // "UTF-8" reads every line that is not valid UTF-8 with U+FFFD for its high bytes).
    // False, with a message such as "unknown charset: XYZ" in error, otherwise.
    static bool make(std::string_view name, charset_decoder& out, std::string& error);

    // The charset's name as given to make().
    const std::string& name() const { return name_; }

    // Appends the text as UTF-8 to out.
    void append_utf8(std::string_view text, std::string& out) const;
    // Appends the text in its 7-bit form to out: bytes below 128 as they are (control
    // characters as '?'), letters transliterated, anything else '?'.
    void append_ascii(std::string_view text, std::string& out) const;

    // The same for a piece of a line (a field) whose line was judged on its own:
    // utf8_line tells whether the whole line is UTF-8 (is_utf8_text of the line).
    void append_utf8(std::string_view text, bool utf8_line, std::string& out) const;
    void append_ascii(std::string_view text, bool utf8_line, std::string& out) const;

    std::string utf8(std::string_view text) const {
        std::string out;
        append_utf8(text, out);
        return out;
    }
    std::string ascii(std::string_view text) const {
        std::string out;
        append_ascii(text, out);
        return out;
    }

  private:
    std::string name_;
    // For each byte 128..255: its character in the charset (U+FFFD when it has none).
    char32_t high_[128] = {};
};

// True when text holds a byte above 127.
bool has_high_byte(std::string_view text);

// True when text is valid UTF-8 (no overlong forms, no surrogates, at most U+10FFFF)
// and holds at least one byte above 127.
bool is_utf8_text(std::string_view text);

// The 7-bit form of a character below 128: itself, or '?' for a control character.
inline char ascii_form(unsigned char c) {
    return c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
}

// Appends the 7-bit form of one character to out: itself below 128 (control characters
// as '?', ascii_form), a transliteration of a Latin, Greek or Cyrillic letter, a plain sign for a
// few others (box drawing, quotes, dashes), else '?'.
void append_ascii_form(char32_t c, std::string& out);

// Appends c as UTF-8 (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8_char(char32_t c, std::string& out);

} // namespace nodelist
