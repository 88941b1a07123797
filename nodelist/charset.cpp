/*
 * Turns the bytes of nodelist text into UTF-8 or a 7-bit form by way of one table of 128
 * characters, high_, filled when a decoder is made and only read afterwards. Bytes below 128 have
 * no entry, so make() accepts only charsets that agree with ASCII there. The calls without
 * utf8_line judge the text themselves and pass the answer to the calls that take it. Those copy or
 * decode UTF-8 text directly and send the bytes of other text through high_ one at a time. Both
 * routes to 7-bit text end in the same per-character forms, which keeps the result independent of
 * the source charset.
 */
#include "nodelist/charset.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace nodelist {

namespace {

// Stands in high_ for a byte that has no character. It comes out as the bytes EF BF BD in UTF-8
// and as '?' in 7-bit text, since append_ascii_form has no case for it.
constexpr char32_t replacement = 0xFFFD;

// CP437, the charset of the original PC and of most lists, for bytes 128..255: the
// default decoder needs nothing from the system.
constexpr char32_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// 7-bit forms of U+00A0..U+00FF.
const char* const latin1_forms[96] = {
    " ", "!",  "c", "L", "?", "Y", "|",  "S", "\"", "(c)", "a", "<<", "-",   "-",   "(R)", "-",
    "o", "+-", "2", "3", "'", "u", "P",  ".", ",",  "1",   "o", ">>", "1/4", "1/2", "3/4", "?",
    "A", "A",  "A", "A", "A", "A", "AE", "C", "E",  "E",   "E", "E",  "I",   "I",   "I",   "I",
    "D", "N",  "O", "O", "O", "O", "O",  "x", "O",  "U",   "U", "U",  "U",   "Y",   "Th",  "ss",
    "a", "a",  "a", "a", "a", "a", "ae", "c", "e",  "e",   "e", "e",  "i",   "i",   "i",   "i",
    "d", "n",  "o", "o", "o", "o", "o",  "/", "o",  "u",   "u", "u",  "u",   "y",   "th",  "y"};

// U+0100..U+017F, one letter each; '#' marks the four ligatures.
constexpr char latin_extended_a[] = "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi"
                                    "##JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo##RrRrRrSsSsSsSsTtTtTt"
                                    "UuUuUuUuUuUuWwYyYZzZzZzs";
// One char per code point plus the closing NUL. A letter too many or too few would shift the form
// of each character after it.
static_assert(sizeof latin_extended_a == 128 + 1);

// U+0410..U+042F; the small letters are the same, lower-cased.
const char* const cyrillic_forms[32] = {
    "A", "B", "V", "G", "D", "E",  "Zh", "Z",  "I",  "Y",    "K", "L", "M", "N", "O",  "P",
    "R", "S", "T", "U", "F", "Kh", "Ts", "Ch", "Sh", "Shch", "",  "Y", "",  "E", "Yu", "Ya"};

// U+0391..U+03A9 (U+03A2 is none); the small letters U+03B1..U+03C9 are the same,
// lower-cased, with U+03C2 (final sigma) as "s".
const char* const greek_forms[25] = {"A", "B", "G", "D", "E",  "Z",  "I", "Th", "I",
                                     "K", "L", "M", "N", "X",  "O",  "P", "R",  "?",
                                     "S", "T", "Y", "F", "Ch", "Ps", "O"};

// Changes A..Z only, whatever the locale, so "Shch" gives "shch", and an empty form appends
// nothing.
void append_lower(const char* text, std::string& out) {
    for (; *text != '\0'; ++text) {
        char c = *text;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
    }
}

// The character that the UTF-8 sequence at text[i] starts, and its length in len; 0 when
// the bytes there are no valid sequence.
char32_t decode_utf8(std::string_view text, std::size_t i, std::size_t& len) {
    // Goes through unsigned char because a plain char may be signed, and a negative value would
    // fail the range tests below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    char32_t c;
    std::size_t n;
    char32_t least;
    // A zero byte also returns 0, but with len set to 1; a bad sequence leaves len as the caller
    // set it. The two callers rely on this: one steps over bytes below 128 before calling, the
    // other presets len to 1.
    if (b < 0x80) {
        len = 1;
        return b;
    } else if (b >= 0xC2 && b <= 0xDF) {
        // The first byte's low bits begin the value, n is the length of the sequence and least the
        // smallest value that needs that length. C0 and C1 are left out because they could only
        // start overlong forms of characters below 0x80.
        c = b & 0x1F, n = 2, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        c = b & 0x0F, n = 3, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        c = b & 0x07, n = 4, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; testing this first keeps the loop
    // below from reading past the view.
    if (i + n > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC,
        // the euro sign.
        c = c << 6 | (byte(i + k) & 0x3F);
    }
    // The first byte alone cannot rule these out: E0 80 80 gives 0, below its least of 0x800, ED
    // A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    len = n;
    return c;
}

// Ignores the case of ASCII letters only, independent of the locale, so "cp437" matches the
// default name.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        x = x >= 'a' && x <= 'z' ? static_cast<char>(x - ('a' - 'A')) : x;
        y = y >= 'a' && y <= 'z' ? static_cast<char>(y - ('a' - 'A')) : y;
        if (x != y) {
            return false;
        }
    }
    return true;
}

// The character of one byte in the charset open in cd: false when the charset does not
// know the byte (EILSEQ), and with multi set when the byte is only the start of a longer
// sequence or gives more than one character.
bool convert_byte(iconv_t cd, unsigned char b, char32_t& out, bool& multi) {
    // The same cd serves all the bytes tried, so a byte that left a shift state or a partial
    // sequence behind must not change how the next one is read.
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial state
    char in = static_cast<char>(b);
    char* in_ptr = &in;
    std::size_t in_left = 1;
    // Room for four UTF-32 characters, so that a byte giving more than one shows up as a count
    // above 4 instead of an error for lack of space.
    unsigned char buffer[16];
    char* out_ptr = reinterpret_cast<char*>(buffer);
    std::size_t out_left = sizeof buffer;
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
        // EINVAL is how iconv reports an incomplete sequence at the end of its input, here a lead
        // byte on its own. Other errors leave multi false, and the byte then counts as one without
        // a character.
        multi = errno == EINVAL;
        return false;
    }
    std::size_t got = sizeof buffer - out_left;
    if (got != 4) {
        // No output at all is treated like an unknown byte; any other length means the byte does
        // not stand for exactly one character.
        multi = got != 0;
        return false;
    }
    // Put together from the lowest byte up, which matches UTF-32LE on a host of any byte order.
    // Byte 0x80 of CP866 arrives as 10 04 00 00 and gives 0x410.
    out = char32_t{buffer[0]} | char32_t{buffer[1]} << 8 | char32_t{buffer[2]} << 16 |
          char32_t{buffer[3]} << 24;
    return true;
}

} // namespace

charset_decoder::charset_decoder() : name_(default_charset) {
    for (int i = 0; i < 128; ++i) {
        high_[i] = cp437_high[i];
    }
}

// Works on a local decoder and assigns out only on success, so a failed call leaves the caller's
// decoder as it was. The name keeps the spelling given, even where the comparison ignores case.
bool charset_decoder::make(std::string_view name, charset_decoder& out, std::string& error) {
    charset_decoder made;
    made.name_ = std::string(name);
    if (same_name(name, default_charset)) {
        out = made; // the table built in: no converter to load for the default
        return true;
    }
    if (same_name(name, "UTF-8") || same_name(name, "UTF8")) {
        // Only text that is not valid UTF-8 reaches the table, and its high bytes have no known
        // meaning. Without this loop they would be read as CP437, which the constructor has filled
        // in.
        for (char32_t& c : made.high_) {
            c = replacement;
        }
        out = made;
        return true;
    }
    // iconv implementations may take an empty name as the locale's charset and a slash as the
    // start of conversion options, so both are turned away before iconv_open sees them.
    if (name.empty() || name.find('/') != std::string_view::npos) {
        error = "unknown charset: " + made.name_; // "//TRANSLIT" and the like are no charset
        return false;
    }
    iconv_t cd = iconv_open("UTF-32LE", made.name_.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        error = "unknown charset: " + made.name_;
        return false;
    }
    bool fits = true;
    // Tries each byte value once and stops at the first that rules the charset out. A byte below
    // 128 must map to itself, because the append methods do not look it up. Above that, a byte
    // without a character is acceptable and becomes U+FFFD, but a lead byte of a longer sequence
    // is not.
    for (int b = 0; b < 256 && fits; ++b) {
        char32_t c = 0;
        bool multi = false;
        bool known = convert_byte(cd, static_cast<unsigned char>(b), c, multi);
        if (b < 128) {
            fits = known && c == static_cast<char32_t>(b);
        } else if (multi) {
            fits = false;
        } else {
            made.high_[b - 128] = known ? c : replacement;
        }
    }
    // Closed before the result is looked at, so that success and refusal both release the
    // converter.
    iconv_close(cd);
    if (!fits) {
        error = "charset " + made.name_ + " is not one of single bytes that agrees with ASCII";
        return false;
    }
    out = made;
    return true;
}

void charset_decoder::append_utf8(std::string_view text, std::string& out) const {
    // Plain 7-bit text, the quick case, skips the sequence check. It gives false here, which does
    // no harm as such text reads the same either way.
    append_utf8(text, has_high_byte(text) && is_utf8_text(text), out);
}

void charset_decoder::append_ascii(std::string_view text, std::string& out) const {
    append_ascii(text, has_high_byte(text) && is_utf8_text(text), out);
}

void charset_decoder::append_utf8(std::string_view text, bool utf8_line, std::string& out) const {
    // With utf8_line set the bytes are copied without a check, so the caller must have judged the
    // whole line. A field holding only ASCII needs no conversion whatever its line is.
    if (utf8_line || !has_high_byte(text)) {
        out.append(text);
        return;
    }
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else {
            // In CP437 byte 0x8E is entry 14, U+00C4, and is appended as C3 84.
            append_utf8_char(high_[b - 0x80], out);
        }
    }
}

void charset_decoder::append_ascii(std::string_view text, bool utf8_line, std::string& out) const {
    if (!has_high_byte(text)) {
        // Without high bytes each input byte gives exactly one output byte, so out grows once and
        // is filled in place. The text must not be a view into out, whose buffer may move here.
        const std::size_t at = out.size();
        out.resize(at + text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            out[at + i] = ascii_form(static_cast<unsigned char>(text[i]));
        }
        return;
    }
    if (utf8_line) {
        for (std::size_t i = 0; i < text.size();) {
            // Starts at 1 so that a byte that begins no valid sequence, as in a field cut inside a
            // character, gives one '?' and the loop still moves on. Decoding yields 0 there, which
            // ascii_form turns into '?'.
            std::size_t len = 1;
            append_ascii_form(decode_utf8(text, i, len), out);
            i += len;
        }
        return;
    }
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        append_ascii_form(b < 0x80 ? char32_t{b} : high_[b - 0x80], out);
    }
}

bool has_high_byte(std::string_view text) {
    // Eight bytes at a time: their high bits gathered in one word.
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t all = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        // memcpy reads the word at any alignment. Byte order does not matter, as only the top bit
        // of each byte is tested in the end.
        std::memcpy(&word, p, 8);
        all |= word;
    }
    for (; n > 0; ++p, --n) {
        // The last bytes, up to seven, land in the lowest byte of the word, where the same mask
        // covers them.
        all |= static_cast<unsigned char>(*p);
    }
    return (all & 0x8080808080808080u) != 0;
}

bool is_utf8_text(std::string_view text) {
    bool high = false;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        // A result of 0 can only mean a bad sequence here, since zero bytes were stepped over
        // above with the rest of ASCII.
        if (decode_utf8(text, i, len) == 0) {
            return false;
        }
        high = true;
        i += len;
    }
    return high;
}

void append_utf8_char(char32_t c, std::string& out) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = replacement;
    }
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

// Appends from no characters (the Cyrillic hard and soft signs) up to four ("Shch"), so the output
// can be shorter or longer than the input. Values in no range or case below, U+0080..U+009F among
// them, end as '?'.
void append_ascii_form(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(ascii_form(static_cast<unsigned char>(c)));
    } else if (c >= 0xA0 && c <= 0xFF) {
        out += latin1_forms[c - 0xA0];
    } else if (c >= 0x100 && c <= 0x17F) {
        // The four ligatures need two letters and are taken out first, so their '#' places in the
        // table are not reached. Others are looked up by offset: U+0141 is entry 65, 'L'.
        switch (c) {
        case 0x132:
            out += "IJ";
            break;
        case 0x133:
            out += "ij";
            break;
        case 0x152:
            out += "OE";
            break;
        case 0x153:
            out += "oe";
            break;
        default:
            out.push_back(latin_extended_a[c - 0x100]);
        }
    } else if (c >= 0x391 && c <= 0x3A9) {
        out += greek_forms[c - 0x391];
    } else if (c >= 0x3B1 && c <= 0x3C9) {
        // Final sigma falls on the entry for U+03A2, which has no capital and would give "?".
        if (c == 0x3C2) {
            out += "s";
        } else {
            append_lower(greek_forms[c - 0x3B1], out);
        }
    } else if (c >= 0x410 && c <= 0x42F) {
        out += cyrillic_forms[c - 0x410];
    } else if (c >= 0x430 && c <= 0x44F) {
        append_lower(cyrillic_forms[c - 0x430], out);
    } else {
        switch (c) {
        case 0x401: // Ё
            out += "Yo";
            break;
        case 0x451:
            out += "yo";
            break;
        case 0x404: // Є
            out += "Ye";
            break;
        case 0x454:
            out += "ye";
            break;
        case 0x406: // І
            out += "I";
            break;
        case 0x456:
            out += "i";
            break;
        case 0x407: // Ї
            out += "Yi";
            break;
        case 0x457:
            out += "yi";
            break;
        case 0x40E: // Ў
            out += "U";
            break;
        case 0x45E:
            out += "u";
            break;
        case 0x490: // Ґ
            out += "G";
            break;
        case 0x491:
            out += "g";
            break;
        case 0x2013: // dashes
        case 0x2014:
        case 0x2212:
            out += "-";
            break;
        case 0x2018: // quotes
        case 0x2019:
            out += "'";
            break;
        case 0x201C:
        case 0x201D:
            out += "\"";
            break;
        case 0x2022:
        case 0x2219:
            out += "*";
            break;
        case 0x2026:
            out += "...";
            break;
        case 0x20AC:
            out += "EUR";
            break;
        case 0x2116: // №
            out += "No";
            break;
        default:
            if (c >= 0x2500 && c <= 0x257F) { // box drawing
                // Only the plain, heavy and double straight lines keep their direction; corners,
                // crossings and the remaining pieces become "+", so a frame stays recognizable in
                // 7-bit text.
                bool across = c == 0x2500 || c == 0x2501 || c == 0x2550;
                bool down = c == 0x2502 || c == 0x2503 || c == 0x2551;
                out += across ? "-" : down ? "|" : "+";
            } else if (c >= 0x2580 && c <= 0x259F) { // blocks and shades
                out += "#";
            } else {
                out += "?";
            }
        }
    }
}

} // namespace nodelist
