/*
 * Checks the platform layer's text reading and writing, directory listing, path splitting, file
 * times, decimal parsing and raw descriptor writes against tables of inputs and expected results.
 * The helpers at the top each drain one kind of input, a file, bytes in memory or a piecewise
 * source, by characters or by lines, and return the joined text, so that one expected string can
 * serve several routes. Tests that touch the disk build their files in a scratch directory and
 * compare the raw bytes found there after the writer has closed. The write test arms a fault that
 * outlasts the call arming it, so it has to reset it before its next step.
 */
#include "platform/decimal.h"
#include "platform/file_times.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/sys_calls.h"
#include "platform/text_file.h"
#include "platform/whole_file.h"
#include "platform/write_all.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using temp_dir = test_support::scratch_dir;

// Everything a text_file delivers, through get_char, through whole lines, through
// read_whole_file in text mode and through to_text on the bytes in memory: all four must agree.
std::string read_all_chars(const std::string& path) {
    platform::text_file f;
    EXPECT_TRUE(f.open(path, platform::text_mode::read));
    std::string out;
    // The result stays an int until it has been compared with EOF; narrowed to char first, a data
    // byte could look like EOF, or EOF could be missed where char is unsigned.
    for (int c; (c = f.get_char()) != EOF;) {
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string read_all_lines(const std::string& path) {
    platform::text_file f;
    EXPECT_TRUE(f.open(path, platform::text_mode::read));
    std::string out, line;
    // Lines arrive with their line feed still on them, so plain joining gives the text back:
    // "a\r\nb" comes as "a\n" and then "b".
    while (f.get_line(line)) {
        out += line;
    }
    return out;
}

// The same bytes read from memory (open_bytes), through get_char and whole lines.
std::string memory_chars(const std::string& bytes) {
    platform::text_file f;
    f.open_bytes(bytes, "memory");
    std::string out;
    for (int c; (c = f.get_char()) != EOF;) {
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string memory_lines(const std::string& bytes) {
    platform::text_file f;
    f.open_bytes(bytes, "memory");
    std::string out, line;
    while (f.get_line(line)) {
        out += line;
    }
    return out;
}

// A source that hands out its bytes a few at a time, and fails once fail_at of them are
// out.
struct piece_source final : platform::byte_source {
    std::string bytes;
    // The most bytes one read hands out, however large the buffer is. It must be above zero, since
    // a piece of 0 would make read return 0, just as it does at the end.
    std::size_t piece = 1;
    // With npos the failure check in read does not hold, because pos stops at bytes.size().
    std::size_t fail_at = std::string::npos;
    // Bytes handed out so far; a test compares it with the full size to see that the source was
    // drained.
    std::size_t pos = 0;

    piece_source(std::string b, std::size_t p) : bytes(std::move(b)), piece(p) {}
    long read(char* buffer, std::size_t size) override {
        // This check comes first so that fail_at - pos below cannot wrap around: from here on pos
        // is less than fail_at.
        if (pos >= fail_at) {
            return -1;
        }
        // The smallest of four limits wins. With pieces of 4 and fail_at 8, reads into a buffer of
        // at least 4 bytes return 4, 4 and then -1; without a failure the count falls to 0 once
        // the bytes are used up.
        std::size_t n = std::min({size, piece, bytes.size() - pos, fail_at - pos});
        std::memcpy(buffer, bytes.data() + pos, n);
        pos += n;
        return static_cast<long>(n);
    }
};

// The same bytes read from a source (open_source), through get_char and whole lines.
std::string source_chars(const std::string& bytes, std::size_t piece, std::size_t buffer) {
    // Declared before the reader, so it is destroyed after it; the reader pulls from this very
    // object and does not own it.
    piece_source source(bytes, piece);
    platform::text_file f;
    f.open_source(source, "source", buffer);
    std::string out;
    for (int c; (c = f.get_char()) != EOF;) {
        out.push_back(static_cast<char>(c));
    }
    EXPECT_FALSE(f.read_error());
    return out;
}

std::string source_lines(const std::string& bytes, std::size_t piece, std::size_t buffer) {
    piece_source source(bytes, piece);
    platform::text_file f;
    f.open_source(source, "source", buffer);
    std::string out, line;
    while (f.get_line(line)) {
        out += line;
    }
    // A failing source ends the line loop just as the end of input does, so only this check tells
    // the two apart.
    EXPECT_FALSE(f.read_error());
    return out;
}

// Text mode turns CR LF into LF and drops a single 0x1A, but only as the very last byte; a lone CR
// is data. Every row goes through each route, so a change to one reader that the others do not
// share fails here.
TEST(text_file, text_mode_reading) {
    temp_dir dir;
    struct read_case {
        const char* what;
        // The raw bytes of the input; text is what every route must deliver for them.
        std::string disk;
        std::string text;
    } cases[] = {
        {"CR LF becomes LF", "a\r\nb\r\n", "a\nb\n"},
        {"lone CR stays", "a\rb\r", "a\rb\r"},
        {"CR CR LF keeps the first CR", "a\r\r\n", "a\r\n"},
        {"final 0x1A dropped", "a\r\n\x1A", "a\n"},
        {"0x1A inside stays",
         "a\x1A"
         "b\n",
         "a\x1A"
         "b\n"},
        {"two final 0x1A: only the last dropped", "a\x1A\x1A", "a\x1A"},
        {"CR before the final 0x1A stays", "a\r\x1A", "a\r"},
        {"no final line feed", "a\r\nb", "a\nb"},
        {"empty", "", ""},
        {"only 0x1A", "\x1A", ""},
    };
    for (const auto& c : cases) {
        std::string p = dir.write("t", c.disk);
        EXPECT_EQ(read_all_chars(p), c.text) << c.what;
        EXPECT_EQ(read_all_lines(p), c.text) << c.what;
        EXPECT_EQ(memory_chars(c.disk), c.text) << c.what << " (from memory)";
        EXPECT_EQ(memory_lines(c.disk), c.text) << c.what << " (from memory)";
        // Pieces of one byte deliver each CR without the byte after it, so the reader has to hold
        // the CR back until it knows whether an LF follows. A 0x1A likewise can be dropped only
        // once the source has shown that nothing comes after it.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}}) {
            for (std::size_t buffer : {std::size_t{2}, std::size_t{5}, std::size_t{64 * 1024}}) {
                EXPECT_EQ(source_chars(c.disk, piece, buffer), c.text)
                    << c.what << " (source, pieces " << piece << ", buffer " << buffer << ")";
                EXPECT_EQ(source_lines(c.disk, piece, buffer), c.text)
                    << c.what << " (source, pieces " << piece << ", buffer " << buffer << ")";
            }
        }
        std::string whole;
        ASSERT_EQ(platform::read_whole_file(p, whole, {.text_mode = true}),
                  platform::whole_file_read::done);
        EXPECT_EQ(whole, c.text) << c.what;
        // to_text edits its argument in place and the row is const, so it works on a copy.
        std::string in_memory = c.disk;
        platform::to_text(in_memory);
        EXPECT_EQ(in_memory, c.text) << c.what;
    }
}

TEST(text_file, pairs_across_buffer_boundaries) {
    temp_dir dir;
    // Line lengths chosen so that CR LF pairs and the final 0x1A fall on every offset
    // around the 64 KiB read buffer's edges.
    std::string disk, text;
    // The loop ends at the first size of at least 196708 bytes, so the data passes the third
    // 65536-byte edge.
    for (int i = 0; disk.size() < 3 * 65536 + 100; ++i) {
        // Bodies run from 0 to 96 bytes. Lengths repeat every 97 lines and letters every 26, so
        // the same length and letter meet again only after 2522 lines, and a block lost or doubled
        // at an edge shows up as a difference.
        std::string body(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
        disk += body + "\r\n";
        text += body + "\n";
        if (i % 5 == 0) {
            disk += "\r";
            text += "\r";
        }
    }
    // Added to the disk bytes alone, since text mode drops a 0x1A that ends the input.
    disk += "\x1A";
    std::string p = dir.write("big", disk);
    EXPECT_EQ(read_all_chars(p), text);
    EXPECT_EQ(read_all_lines(p), text);
    EXPECT_EQ(memory_chars(disk), text);
    EXPECT_EQ(memory_lines(disk), text);
}

// A source that fails is a read error, never the end of the file; skip_rest reads what is
// left to the source's end, or says that it could not.
TEST(text_file, source_error_and_skip_rest) {
    // Seventeen bytes on the source's side, with lines ending after bytes 5, 10 and 17.
    const std::string bytes = "one\r\ntwo\r\nthree\r\n";
    {
        piece_source source(bytes, 4);
        // Eight bytes hold the first line whole but cut the second, which needs ten, so the
        // failure strikes in the middle of a line.
        source.fail_at = 8;
        platform::text_file f;
        f.open_source(source, "source", 4);
        std::string line;
        ASSERT_TRUE(f.get_line(line));
        EXPECT_EQ(line, "one\n");
        EXPECT_FALSE(f.read_error());
        // What the reader makes of the cut second line is not checked, only that it stops and then
        // reports the error.
        while (f.get_line(line)) {
        }
        EXPECT_TRUE(f.read_error());
        EXPECT_FALSE(f.skip_rest());
    }
    {
        piece_source source(bytes, 4);
        platform::text_file f;
        f.open_source(source, "source", 4);
        std::string line;
        ASSERT_TRUE(f.get_line(line));
        // skip_rest has to drive the source itself to byte 17; afterwards no line is left, and
        // reaching the end this way is not an error.
        EXPECT_TRUE(f.skip_rest());
        EXPECT_EQ(source.pos, bytes.size());
        EXPECT_FALSE(f.get_line(line));
        EXPECT_FALSE(f.read_error());
    }
    {
        piece_source source(bytes, 4);
        // The failure lies beyond the two pieces of 4 that hold the first line, so it is skip_rest
        // that must report it.
        source.fail_at = 12;
        platform::text_file f;
        f.open_source(source, "source", 4);
        std::string line;
        ASSERT_TRUE(f.get_line(line));
        EXPECT_FALSE(f.skip_rest());
        EXPECT_TRUE(f.read_error());
    }
}

// The buffer form stores at most size - 1 bytes and a NUL. A longer line comes in parts, and only
// the last part carries the line feed: 700 bytes split into 511 and 189.
TEST(text_file, fixed_size_line_reads_split_long_lines) {
    temp_dir dir;
    std::string p = dir.write("l", std::string(700, 'x') + "\r\nshort\r\n");
    platform::text_file f;
    ASSERT_TRUE(f.open(p, platform::text_mode::read));
    char buf[512];
    ASSERT_NE(f.get_line(buf, sizeof buf), nullptr);
    EXPECT_EQ(std::string(buf), std::string(511, 'x'));
    ASSERT_NE(f.get_line(buf, sizeof buf), nullptr);
    EXPECT_EQ(std::string(buf), std::string(189, 'x') + "\n");
    ASSERT_NE(f.get_line(buf, sizeof buf), nullptr);
    EXPECT_EQ(std::string(buf), "short\n");
    // The end is already known once the last line has been taken, before any read has come back
    // empty.
    EXPECT_TRUE(f.at_eof());
    EXPECT_EQ(f.get_line(buf, sizeof buf), nullptr);
}

// A line end, a lone CR (which ends a line when asked) or a 0x1A at every place within
// and across the eight-byte steps of the fixed-size line read.
TEST(text_file, fixed_size_line_read_finds_every_special_byte_wherever_it_stands) {
    temp_dir dir;
    char buf[512];
    // Heads of 0 to 19 bytes put the special byte at each offset of an eight-byte step at least
    // twice; 3, 11 and 19, for instance, share offset 3.
    for (int k = 0; k < 20; ++k) {
        const std::string head(static_cast<std::size_t>(k), 'a');
        struct {
            std::string disk;
            // With a head of one byte, "a\rb\n" is a single line when this is false, and "a\n"
            // then "b\n" when it is true.
            bool lone_cr_ends_line;
            std::vector<std::string> lines;
        } cases[] = {
            {head + "\nb\n", false, {head + "\n", "b\n"}},
            {head + "\r\nb\n", false, {head + "\n", "b\n"}},
            {head + "\rb\n", false, {head + "\rb\n"}},
            {head + "\rb\n", true, {head + "\n", "b\n"}},
            {head + "\x1A" + "b\n", false, {head + "\x1A" + "b\n"}},
            {head + "\x1A", false, {head}},
        };
        for (const auto& c : cases) {
            std::string p = dir.write("l", c.disk);
            platform::text_file f;
            ASSERT_TRUE(f.open(p, platform::text_mode::read));
            // Set before the first read, because it changes where that read ends its line.
            f.set_lone_cr_ends_line(c.lone_cr_ends_line);
            std::vector<std::string> got;
            while (f.get_line(buf, sizeof buf) != nullptr) {
                got.push_back(buf);
            }
            // A file of nothing but 0x1A is an empty text and gives no line at all, while the row
            // lists one empty string. From k = 1 on the head comes back as a line without a line
            // feed.
            if (k == 0 && c.disk == "\x1A") {
                EXPECT_TRUE(got.empty());
            } else {
                EXPECT_EQ(got, c.lines) << k << " bytes before it";
            }
        }
    }
}

TEST(text_file, writing_modes) {
    temp_dir dir;
    {
        platform::text_file f;
        ASSERT_TRUE(f.open(dir.path() + "/crlf", platform::text_mode::write_crlf));
        f.write("a\nb");
        // Formatted output goes through the same translation as write, so the line feed here gets
        // its CR too.
        f.printf("%d%%\n", 42);
        EXPECT_EQ(f.close(), 0);
    }
    EXPECT_EQ(dir.read("crlf"), "a\r\nb42%\r\n");

    {
        platform::text_file f;
        ASSERT_TRUE(f.open(dir.path() + "/lf", platform::text_mode::write_lf));
        f.write("a\nb\n");
        EXPECT_EQ(f.close(), 0);
        // The same object can be opened again once closed, and append mode keeps the two lines
        // already in the file.
        ASSERT_TRUE(f.open(dir.path() + "/lf", platform::text_mode::append_lf));
        f.write("c\n");
        EXPECT_EQ(f.close(), 0);
    }
    EXPECT_EQ(dir.read("lf"), "a\nb\nc\n");

    {
        // Rewriting the start of a file in place keeps the rest.
        dir.write("upd", "HEADER\r\nrest\r\n");
        platform::text_file f;
        ASSERT_TRUE(f.open(dir.path() + "/upd", platform::text_mode::update_crlf));
        // With its CR this is 8 bytes, just as long as "HEADER\r\n", so the second line is left
        // where it was. A shorter or longer line would leave a remnant or overwrite part of what
        // follows.
        f.write("header\n");
        EXPECT_EQ(f.close(), 0);
    }
    EXPECT_EQ(dir.read("upd"), "header\r\nrest\r\n");

    // A big write crosses the buffer many times; every line feed gets its CR.
    std::string text;
    // This makes 108890 bytes of text, which become 128890 on disk, one CR for each of the 20000
    // lines.
    for (int i = 0; i < 20000; ++i) {
        text += std::to_string(i) + "\n";
    }
    {
        platform::text_file f;
        ASSERT_TRUE(f.open(dir.path() + "/big", platform::text_mode::write_crlf));
        f.write(text);
        EXPECT_EQ(f.close(), 0);
    }
    EXPECT_EQ(dir.read("big"), platform::to_crlf(text));

    // Opening for writing does not create directories, and update_crlf does not create a missing
    // file. A failed open leaves the object fit for another try.
    platform::text_file bad;
    EXPECT_FALSE(bad.open(dir.path() + "/no/such/dir/file", platform::text_mode::write_crlf));
    EXPECT_FALSE(bad.open(dir.path() + "/missing", platform::text_mode::update_crlf));
}

// A question mark takes exactly one character, so N?T123.* fails on nt123.1. A mask ending in .*
// also takes a name without a dot, but a mask without a dot does not take a name that has an
// extension.
TEST(listing, dos_masks_ignore_case) {
    struct mask_case {
        const char* mask;
        const char* name;
        bool match;
    } cases[] = {
        {"NET123.*", "net123.012", true},
        {"NET123.*", "NET123", true},
        {"NET123.*", "NET1234", false},
        {"NET123.*", "NET123.", true},
        {"NET123.*", "net123.a.b", true},
        {"NET123", "net123", true},
        {"NET123", "NET123.012", false},
        {"NODEDIFF.*", "nodediff.005", true},
        {"N?T123.*", "nxt123.1", true},
        {"N?T123.*", "nt123.1", false},
        {"*", "anything", true},
        {"*", ".hidden", true},
        {"NODELIST.*", "NODELISTX.001", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::mask_match(c.mask, c.name), c.match) << c.mask << " " << c.name;
    }
}

TEST(listing, lists_and_sorts) {
    temp_dir dir;
    dir.write("NET1.005", "a");
    dir.write("net1.012", "b");
    dir.write(".net1.hid", "c");
    dir.write("other.001", "d");
    ASSERT_EQ(mkdir((dir.path() + "/Net1.dir").c_str(), 0755), 0);
    // The times are set by hand, because files written in quick succession could share a time and
    // leave their order open. The directory gets the newest, 9000, so its last place below can
    // only come from its kind.
    platform::set_file_times(dir.path() + "/NET1.005", 1000);
    platform::set_file_times(dir.path() + "/net1.012", 3000);
    platform::set_file_times(dir.path() + "/Net1.dir", 9000);

    std::vector<platform::dir_entry> list;
    // The mask takes NET1.005, net1.012 and the directory Net1.dir; .net1.hid misses because of
    // its leading dot.
    ASSERT_TRUE(platform::list_dir(dir.path(), "NET1.*", list));
    platform::sort_newest_first(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "net1.012");
    EXPECT_EQ(list[1].name, "NET1.005");
    EXPECT_EQ(list[2].name, "Net1.dir"); // directories after files, whatever their time
    EXPECT_TRUE(list[2].is_dir);
    platform::sort_oldest_first(list);
    EXPECT_EQ(list[0].name, "NET1.005");
    EXPECT_EQ(list[0].mtime, 1000);

    // The list is refilled, not appended to: it held three entries and now holds one.
    ASSERT_TRUE(platform::list_dir(dir.path(), ".NET1.*", list));
    EXPECT_EQ(list.size(), 1u); // hidden files are listed
    // A directory that cannot be read empties the list as well, so no entry of an earlier call is
    // left in it.
    EXPECT_FALSE(platform::list_dir(dir.path() + "/missing", "*", list));
    EXPECT_TRUE(list.empty());
}

TEST(paths, splitting_and_extensions) {
    EXPECT_EQ(platform::slash_path("C:\\NL\\a/b"), "C:/NL/a/b");
    EXPECT_TRUE(platform::is_absolute("/var/fido"));
    // A drive letter does not make a path absolute, though slash_path keeps it when it turns the
    // backslashes.
    EXPECT_FALSE(platform::is_absolute("C:/NL"));
    EXPECT_EQ(platform::file_name_part("/a/b/NET123.012"), "NET123.012");
    EXPECT_EQ(platform::dir_part("/a/b/NET123.012"), "/a/b/");
    // Without a slash the directory part is empty; otherwise it keeps its last slash, so both
    // parts joined give the path back.
    EXPECT_EQ(platform::dir_part("NET123"), "");
    // Only the last component counts, and a dot that starts it does not begin an extension. A dot
    // at the end gives ".", which differs from having none.
    EXPECT_EQ(platform::extension_of("/a.b/NET123"), "");
    EXPECT_EQ(platform::extension_of("/a/NET123.012"), ".012");
    EXPECT_EQ(platform::extension_of("/a/.hidden"), "");
    EXPECT_EQ(platform::extension_of("NODELIST."), ".");
    EXPECT_EQ(platform::with_trailing_slash("/x"), "/x/");
    EXPECT_EQ(platform::with_trailing_slash("/x/"), "/x/");
    // An empty directory stays empty, since a slash would turn a relative path into one from the
    // root. append_unless_present below makes no such exception.
    EXPECT_EQ(platform::with_trailing_slash(""), "");
    std::string text;
    platform::append_unless_present(text, '/');
    EXPECT_EQ(text, "/") << "an empty text gets the character";
    platform::append_unless_present(text, '/');
    EXPECT_EQ(text, "/");
    text = "dir";
    platform::append_unless_present(text, '/');
    EXPECT_EQ(text, "dir/");
    std::string cwd = platform::current_dir();
    EXPECT_TRUE(platform::is_absolute(cwd));
    EXPECT_EQ(cwd.back(), '/');
}

TEST(file_times, times_and_kinds) {
    temp_dir dir;
    std::string p = dir.write("f", "x");
    EXPECT_TRUE(platform::set_file_times(p, 123456789));
    EXPECT_EQ(platform::file_mtime(p), 123456789);
    // A missing file reads as time 0, the same value as a file dated at the epoch.
    EXPECT_EQ(platform::file_mtime(dir.path() + "/missing"), 0);
    EXPECT_TRUE(platform::regular_file_exists(p));
    EXPECT_FALSE(platform::regular_file_exists(dir.path()));
}

} // namespace

// White space, one sign and then digits are taken, and read_int holds the value to the range of
// int. Where no digit is found, end is 0 even if a sign was passed, as for "-".
TEST(decimal, read_int_like_percent_d) {
    struct {
        const char* text;
        bool ok;
        int value;
        // In "  -7x" two spaces, the sign and one digit make 4. Digits beyond the range of int
        // still count, so 99999999999 ends at 11.
        std::size_t end; // where scan_decimal stopped
    } cases[] = {{"42", true, 42, 2},
                 {"  -7x", true, -7, 4},
                 {"+3", true, 3, 2},
                 {"\t\n\v\f\r 5.", true, 5, 7},
                 {"x1", false, 0, 0},
                 {"", false, 0, 0},
                 {"-", false, 0, 0},
                 {"- 1", false, 0, 0},
                 {"99999999999", true, 2147483647, 11},
                 {"-99999999999", true, -2147483647 - 1, 12}};
    for (const auto& c : cases) {
        int value = 0;
        EXPECT_EQ(platform::read_int(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(platform::scan_decimal(c.text).end, c.end) << c.text;
    }
    // A value other than 0 shows that a null text leaves the result alone and does not clear it.
    int untouched = 9;
    EXPECT_FALSE(platform::read_int(nullptr, untouched));
    EXPECT_EQ(untouched, 9);
}

TEST(decimal, values_beyond_long_long_are_held_to_its_range) {
    // Clamping does not stop the scan: all 20 digits are consumed and end lands on the space
    // behind them.
    platform::decimal_scan big = platform::scan_decimal("99999999999999999999 ");
    EXPECT_TRUE(big.found);
    EXPECT_TRUE(big.clamped);
    EXPECT_EQ(big.value, LLONG_MAX);
    EXPECT_EQ(big.end, 20u);
    platform::decimal_scan small = platform::scan_decimal("-99999999999999999999");
    EXPECT_TRUE(small.clamped);
    EXPECT_EQ(small.value, LLONG_MIN);
    // The lowest value fits without clamping, although its magnitude is one above LLONG_MAX. Only
    // the flag tells it from the clamped result above, which has the same value.
    platform::decimal_scan lowest = platform::scan_decimal("-9223372036854775808");
    EXPECT_FALSE(lowest.clamped);
    EXPECT_EQ(lowest.value, LLONG_MIN);
    EXPECT_EQ(platform::scan_decimal("9223372036854775807").value, LLONG_MAX);
    EXPECT_TRUE(platform::scan_decimal("9223372036854775808").clamped);
    // The end is the text's own, not a NUL: digits beyond it are not read.
    EXPECT_EQ(platform::scan_decimal(std::string_view("12345", 3)).value, 123);
}

// A write that a signal interrupts is made again; any other failure ends the write with
// its errno, and a positioned write leaves the descriptor's position alone.
TEST(write_all, retries_interrupted_writes_and_reports_failures) {
    temp_dir dir("write-all");
    const std::string path = dir.path() + "/f";
    const struct {
        const char* name;
        int error; // 0: no fault
        bool ok;
    } cases[] = {{"clean", 0, true},
                 {"interrupted", EINTR, true},
                 {"disk full", ENOSPC, false},
                 {"I/O error", EIO, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Leaves the position at 10, where the last write of this round has to land. It is made
        // before the fault is armed, so it cannot be the write that fails.
        ASSERT_TRUE(platform::write_all(fd, "0123456789", 10));
        if (c.error != 0) {
            platform::arm_fault(platform::sys_op::write, 1, c.error);
        }
        // Successful calls need not reset errno, so an older value could otherwise pass for the
        // one expected below.
        errno = 0;
        // Bytes 2 and 3 become "ab". Had this moved the position to 4, the "!" below would give
        // "01ab!56789" instead of "01ab456789!".
        EXPECT_EQ(platform::write_all_at(fd, 2, "ab", 2), c.ok);
        if (!c.ok) {
            EXPECT_EQ(errno, c.error);
        }
        // Reset only after errno has been checked, and before the next write, so that no fault is
        // left over for it.
        platform::reset_faults();
        EXPECT_TRUE(platform::write_all(fd, "!", 1)); // at the position the first left
        ::close(fd);
        std::string text;
        ASSERT_EQ(platform::read_whole_file(path, text), platform::whole_file_read::done);
        EXPECT_EQ(text, c.ok ? "01ab456789!" : "0123456789!");
    }
}
