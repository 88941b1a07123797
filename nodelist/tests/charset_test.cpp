#include "nodelist/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nodelist::charset_decoder;

charset_decoder make(const char* name) {
    charset_decoder d;
    std::string error;
    EXPECT_TRUE(charset_decoder::make(name, d, error)) << name << ": " << error;
    return d;
}

TEST(charset, built_in_cp437_agrees_with_the_system) {
    // The default decoder carries its own table, which make() gives for the default's
    // name too; iconv's CP437 (under its other name, so that iconv is asked) must read
    // every byte alike.
    charset_decoder builtin = make("cp437");
    charset_decoder system = make("IBM437");
    for (int b = 0; b < 256; ++b) {
        std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(builtin.utf8(byte), system.utf8(byte)) << "byte " << b;
    }
    EXPECT_EQ(charset_decoder().name(), "CP437");
}

TEST(charset, lines_in_each_charset_and_in_utf8) {
    const struct {
        const char* charset;
        std::string line;
        const char* utf8;
        const char* ascii;
    } cases[] = {
        // Russian in CP866: "Иван Петров, Москва"
        {"CP866", "\x88\xa2\xa0\xad \x8f\xa5\xe2\xe0\xae\xa2,\x8c\xae\xe1\xaa\xa2\xa0",
         "Иван Петров,Москва", "Ivan Petrov,Moskva"},
        {"CP866", "\x84\xa6\xa5\xac\xe1 \xe9\xe3\xaa\xa0", "Джемс щука", "Dzhems shchuka"},
        // German in CP437 and in CP850 and latin1.
        {"CP437", "M\x81ller,K\x94ln,\x8e\xe1", "Müller,Köln,Äß", "Muller,Koln,Ass"},
        {"CP850", "Jos\x82 Garc\xa1\x61", "José García", "Jose Garcia"},
        {"latin1", "D\xfcsseldorf \xc6", "Düsseldorf Æ", "Dusseldorf AE"},
        // A line of valid UTF-8 is UTF-8 whatever the list's charset.
        {"CP866", "Jürgen Müller", "Jürgen Müller", "Jurgen Muller"},
        {"CP437", "Ёлка Łódź", "Ёлка Łódź", "Yolka Lodz"},
        // One byte that is no UTF-8 makes the whole line the list's charset.
        {"CP437", "\xc3\xbc \x81", "├╝ ü", "++ u"},
        // Plain ASCII, and control characters in the 7-bit form.
        {"CP437", "Plain BBS", "Plain BBS", "Plain BBS"},
        {"CP437", "a\tb\x7f", "a\tb\x7f", "a?b?"},
        // Greek letters of CP437 and a Greek line in UTF-8.
        {"CP437", "\xe0\xe2\xe3\xe4", "αΓπΣ", "aGpS"},
        {"CP437", "Αθήνα Ωμέγας", "Αθήνα Ωμέγας", "Ath?na Om?gas"},
        // Box drawing and shades become plain signs.
        {"CP437", "\xc9\xcd\xbb\xba\xb1", "╔═╗║▒", "+-+|#"},
    };
    for (const auto& c : cases) {
        charset_decoder d = make(c.charset);
        EXPECT_EQ(d.utf8(c.line), c.utf8) << c.charset << " " << c.line;
        EXPECT_EQ(d.ascii(c.line), c.ascii) << c.charset << " " << c.line;
    }
}

TEST(charset, one_letter_has_one_seven_bit_form_from_every_charset) {
    // "ä" and "Ж" from three sources each.
    EXPECT_EQ(make("CP437").ascii("\x84"), "a");
    EXPECT_EQ(make("CP850").ascii("\x84"), "a");
    EXPECT_EQ(make("latin1").ascii("\xe4"), "a");
    EXPECT_EQ(make("CP437").ascii("ä"), "a");
    EXPECT_EQ(make("CP866").ascii("\x86"), "Zh");
    EXPECT_EQ(make("KOI8-R").ascii("\xf6"), "Zh");
    EXPECT_EQ(make("CP437").ascii("Ж"), "Zh");
    // A letter the 7-bit form has nothing for is '?', once per letter.
    EXPECT_EQ(make("CP437").ascii("東京"), "??");
}

TEST(charset, the_line_decides_for_its_fields) {
    charset_decoder d = make("CP437");
    // The field "ü" in UTF-8 bytes, on a line that is not UTF-8: read as CP437.
    EXPECT_EQ(
        [&] {
            std::string out;
            d.append_utf8("\xc3\xbc", false, out);
            return out;
        }(),
        "├╝");
    std::string out;
    d.append_utf8("\xc3\xbc", true, out);
    EXPECT_EQ(out, "ü");
}

TEST(charset, names_that_are_no_charset_of_single_bytes) {
    for (const char* name : {"NO-SUCH-CHARSET", "", "UTF-16", "CP437//TRANSLIT", "UCS-4"}) {
        charset_decoder d;
        std::string error;
        EXPECT_FALSE(charset_decoder::make(name, d, error)) << name;
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_EQ(d.name(), "CP437") << "a failed make leaves the decoder as it was";
    }
    // UTF-8 as the list's charset: a line that is no UTF-8 keeps its ASCII.
    charset_decoder u = make("utf-8");
    EXPECT_EQ(u.utf8("a\x81z"), "a\xef\xbf\xbdz");
}

TEST(charset, utf8_validity) {
    EXPECT_TRUE(nodelist::is_utf8_text("ü"));
    EXPECT_TRUE(nodelist::is_utf8_text("\xf0\x9f\x98\x80"));
    EXPECT_FALSE(nodelist::is_utf8_text("plain"));            // no byte above 127
    EXPECT_FALSE(nodelist::is_utf8_text("\xc0\x80"));         // overlong
    EXPECT_FALSE(nodelist::is_utf8_text("\xed\xa0\x80"));     // surrogate
    EXPECT_FALSE(nodelist::is_utf8_text("\xf4\x90\x80\x80")); // above U+10FFFF
    EXPECT_FALSE(nodelist::is_utf8_text("\xc3"));             // cut short
}

} // namespace
