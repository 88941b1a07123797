// The ARC reader against archives that Debian's arc wrote (every method it chooses,
// large members with table resets), against hand-made member data for what arc never
// writes, and against every truncation and many bit flips of real archives.
#include "archive/arc.h"
#include "archive/member.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace archive_io;

using test_support::scratch_dir;

using test_support::read_bytes;
using test_support::write_bytes;

// Tests the ARC reader at two levels: read_archive opens a whole file through open_single_member,
// while decode gives bare member data and a made-up entry to arc_open_member. Both drain the
// stream into an outcome whose ok is set only once read() has returned 0, that is, after the
// checks at the member's end. The input comes from the arc program, from byte lists and from the
// LZW encoder below; tests that need arc skip themselves where it is not installed. The random
// generators have fixed seeds, so a failure can be repeated.
bool have_arc() {
    return std::system("command -v arc >/dev/null 2>&1") == 0;
}

// Packs bytes as dir/NAME with "arc <flags> dir/T.ARC NAME"; returns the archive's bytes.
std::string arc_pack(const scratch_dir& dir, const std::string& flags, const std::string& bytes,
                     const std::string& name = "DATA") {
    // Callers reuse one scratch directory, and arc's "a" command adds to an archive that already
    // exists, so the one from the previous call has to go first.
    fs::remove(dir / "T.ARC");
    write_bytes(dir / name, bytes);
    std::string cmd =
        "cd '" + dir.path() + "' && arc " + flags + " T.ARC " + name + " >/dev/null 2>&1";
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a string.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    fs::remove(dir / name);
    return read_bytes(dir / "T.ARC");
}

// What the reader makes of an archive file: the member's bytes, or the error.
struct outcome {
    bool ok = false;
    std::string name;
    std::string data;
    std::string error;
};

outcome read_archive(const std::string& path) {
    outcome o;
    opened_member m = open_single_member(path);
    // A failure to open leaves its reason in the opened_member; once there is a stream, the reason
    // for a failure is in the stream instead.
    if (!m.stream) {
        o.error = m.error;
        return o;
    }
    o.name = m.name;
    char buf[4096];
    for (;;) {
        long got = m.stream->read(buf, sizeof buf);
        if (got < 0) {
            o.error = m.stream->error();
            return o;
        }
        if (got == 0) {
            break;
        }
        o.data.append(buf, static_cast<std::size_t>(got));
    }
    o.ok = true;
    return o;
}

// Decodes hand-made member data for a method, as the data of a member that begins at the
// start of a file; "" and the error on failure.
outcome decode(int method, const std::string& data, const std::string& original) {
    arc_entry e;
    e.method = method;
    e.name = "X";
    // size counts the encoded bytes, while length and CRC describe the expected result. Data that
    // decodes to anything else therefore fails the checks at the end, even when each single code
    // was valid.
    e.size = static_cast<std::uint32_t>(data.size());
    e.length = static_cast<std::uint32_t>(original.size());
    e.crc = arc_crc16(reinterpret_cast<const unsigned char*>(original.data()), original.size());
    e.data_offset = 0;
    scratch_dir dir;
    const std::string file = dir.write("member", data);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    outcome o;
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << file;
        return o;
    }
    auto stream = arc_open_member(fd, e); // owns fd now
    // Smaller than most results on purpose of no single call: 400,000 bytes take over 1,500 reads,
    // so the decoder must keep its state from one call to the next.
    char buf[256];
    for (;;) {
        long got = stream->read(buf, sizeof buf);
        if (got < 0) {
            o.error = stream->error();
            return o;
        }
        if (got == 0) {
            o.ok = true;
            return o;
        }
        o.data.append(buf, static_cast<std::size_t>(got));
    }
}

// Takes ints because a braced list of char would reject constants such as 0x90 where char is
// signed.
std::string bytes_of(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

// Nodelist-like text with CR LF, large enough for several table resets when crunched.
std::string nodelist_text(std::size_t size) {
    std::mt19937 rng(11);
    std::string s;
    // Adds whole lines, so the text has at least size bytes and runs past that by less than one
    // line.
    for (int n = 1; s.size() < size; ++n) {
        char line[128];
        std::snprintf(line, sizeof line,
                      ",%d,Some_BBS_%u,Town_%u,Sysop_%u,49-30-%u,33600,CM,XA\r\n", n,
                      static_cast<unsigned>(rng() % 100000), static_cast<unsigned>(rng() % 977),
                      static_cast<unsigned>(rng() % 5000), static_cast<unsigned>(rng() % 10000000));
        s += line;
    }
    return s;
}

TEST(arc_crc16, check_values) {
    auto crc = [](const std::string& s) {
        return arc_crc16(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    // The nine digits are the usual check input for a CRC, and 0xBB3D is the known result for
    // CRC-16/ARC. The empty input shows that the CRC starts from 0.
    EXPECT_EQ(crc("123456789"), 0xBB3D);
    EXPECT_EQ(crc(""), 0x0000);
    EXPECT_EQ(crc("A"), 0x30C0);
}

// Every method arc chooses, each confirmed by the method byte it wrote.
TEST(arc_reader, members_written_by_arc) {
    if (!have_arc()) {
        GTEST_SKIP() << "arc is not installed";
    }
    scratch_dir dir;
    std::mt19937 rng(5);
    std::string random_bytes;
    for (int i = 0; i < 20000; ++i) {
        random_bytes.push_back(static_cast<char>(rng()));
    }
    // The packed example: ARC keeps it packed.
    std::string runs = std::string(100, 'A') + std::string(3, '\x90') + "BB" +
                       std::string(258, 'C') + "\x90" + std::string(5, 'D') +
                       std::string(7, '\x11') + std::string(9, '\xe2') + std::string(30, '\x5c') +
                       std::string(4, '\x37') + std::string(12, '\xa8');
    std::string letters;
    // Refuses a letter that would be the third equal one in a row: after "AA" another A is dropped
    // and a new letter drawn. Without longer runs, run-length packing gains nothing, and four
    // evenly used letters suit squeezing.
    while (letters.size() < 3000) {
        char c = "ACGT"[rng() % 4];
        std::size_t k = letters.size();
        if (k < 2 || letters[k - 1] != c || letters[k - 2] != c) {
            letters.push_back(c);
        }
    }
    std::string nineties;
    for (int i = 0; i < 20000; ++i) {
        // About two bytes in three are 0x90, the byte that introduces a run and so has to be
        // escaped when it stands for itself.
        nineties.push_back(rng() % 3 ? '\x90' : static_cast<char>('a' + rng() % 5));
    }
    std::string big = nodelist_text(2'000'000);
    struct probe {
        const char* title;
        std::string flags;
        std::string bytes;
        int method;
    } probes[] = {
        {"empty", "a", "", arc_method::stored},
        {"one byte", "a", "x", arc_method::stored},
        {"random", "a", random_bytes, arc_method::stored},
        {"forced store", "as", big.substr(0, 5000), arc_method::stored},
        {"runs", "a", runs, arc_method::packed},
        {"letters", "a", letters, arc_method::squeezed},
        {"0x90 heavy crunched", "a", nineties, arc_method::crunched},
        {"0x90 heavy squashed", "aq", nineties, arc_method::squashed},
        {"nodelist crunched", "a", big, arc_method::crunched},
        {"nodelist squashed", "aq", big, arc_method::squashed},
    };
    for (const probe& p : probes) {
        SCOPED_TRACE(p.title);
        std::string archive = arc_pack(dir, p.flags, p.bytes);
        ASSERT_GE(archive.size(), 2u);
        // Without this check, arc could choose another method and the case would still pass,
        // leaving the decoder it is meant for untested.
        EXPECT_EQ(static_cast<unsigned char>(archive[1]), p.method);
        outcome o = read_archive(dir / "T.ARC");
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.name, "DATA");
        // Compared inside EXPECT_TRUE so that a mismatch does not print up to two million bytes.
        EXPECT_TRUE(o.data == p.bytes);
    }
}

// Squeezed members of small random inputs: arc often writes the end code only in part;
// the reader must still give the original bytes (arc's own extraction gets some wrong).
TEST(arc_reader, squeezed_members_with_cut_end_code) {
    if (!have_arc()) {
        GTEST_SKIP() << "arc is not installed";
    }
    scratch_dir dir;
    std::mt19937 rng(99);
    int squeezed = 0;
    for (int round = 0; round < 40; ++round) {
        std::string s;
        std::size_t size = 300 + rng() % 1500;
        while (s.size() < size) {
            s.push_back("ACGT"[rng() % 4]);
        }
        std::string archive = arc_pack(dir, "a", s);
        if (archive.size() < 2 || archive[1] != 4) {
            continue;
        }
        ++squeezed;
        outcome o = read_archive(dir / "T.ARC");
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_TRUE(o.data == s) << "round " << round;
    }
    // Rounds in which arc chose another method were skipped, so at least 21 of the 40 must have
    // been squeezed for the test to mean anything.
    EXPECT_GT(squeezed, 20);
}

// What arc never writes: streams built by hand, good and bad.
TEST(arc_reader, hand_made_member_data) {
    // In packed data the count after 0x90 includes the literal already given out: 41 90 02 gives
    // "AA", and 41 90 01 42 gives "AB". A count of 0 stands for the byte 0x90 itself, which does
    // not become the literal that a later run repeats. Squeezed data begins with a 16-bit node
    // count, low byte first: 2c 01 is 300, and with a count of 1 a child numbered 5 lies outside
    // the tree.
    struct hand_case {
        const char* title;
        int method;
        std::string data;
        std::string original; // what it must decode to (also the header's CRC and length)
        bool ok;
    } cases[] = {
        {"run after escaped 0x90 repeats the literal", arc_method::packed,
         bytes_of({0x41, 0x90, 0x00, 0x90, 0x03}), bytes_of({0x41, 0x90, 0x41, 0x41}), true},
        {"count 1 adds nothing", arc_method::packed, bytes_of({0x41, 0x90, 0x01, 0x42}), "AB",
         true},
        {"count 2", arc_method::packed, bytes_of({0x41, 0x90, 0x02}), "AA", true},
        {"run before any literal", arc_method::packed, bytes_of({0x90, 0x05, 0x41}), "A", false},
        {"lone final 0x90", arc_method::packed, bytes_of({0x41, 0x90}), "A", false},
        {"stored, wrong CRC", arc_method::stored, "abc", "abd", false},
        {"stored, longer than its length", arc_method::stored, "abcd", "abc", false},
        {"stored, shorter than its length", arc_method::stored, "ab", "abc", false},
        // The crunched example: "ab" twenty times.
        {"crunched", arc_method::crunched,
         bytes_of({0x0c, 0x61, 0xc4, 0x04, 0x1c, 0x28, 0xb0, 0x20, 0xc1, 0x83, 0x06, 0x13, 0x22,
                   0x24, 0x08}),
         [] {
             // The codes above are 9 bits wide, lowest bit first. After the marker 0x0c, the bytes
             // 61 c4 04 1c hold 0x61 ("a"), 0x62 ("b") and 257, the first table entry, "ab"; the
             // next code is 259, "aba".
             std::string s;
             for (int i = 0; i < 20; ++i) {
                 s += "ab";
             }
             return s;
         }(),
         true},
        {"crunched with marker 13", arc_method::crunched, bytes_of({0x0d, 0x61, 0xc4, 0x04}), "ab",
         false},
        {"first code not a byte", arc_method::squashed, bytes_of({0x01, 0x03, 0x00}), "a", false},
        {"squeeze tree of 300 nodes", arc_method::squeezed, bytes_of({0x2c, 0x01, 0, 0, 0, 0}), "a",
         false},
        {"squeeze tree child out of range", arc_method::squeezed,
         bytes_of({0x01, 0x00, 0x05, 0x00, 0xff, 0xfe}), "a", false},
        {"empty squeeze tree", arc_method::squeezed, bytes_of({0x00, 0x00}), "", true},
    };
    for (const hand_case& c : cases) {
        SCOPED_TRACE(c.title);
        outcome o = decode(c.method, c.data, c.original);
        EXPECT_EQ(o.ok, c.ok) << o.error;
        if (c.ok) {
            EXPECT_EQ(o.data, c.original);
        } else {
            // A refusal must blame the archive's contents, not the system.
            EXPECT_NE(o.error.find("damaged archive"), std::string::npos) << o.error;
        }
    }
}

// Built with a small LZW encoder: a CLEAR at each width, and a table that fills up and
// is used without a reset, for both LZW methods. It follows the decoder's bookkeeping:
// the width grows before a code when the decoder's next free code reaches 2^width, and a
// width change or a CLEAR pads the current group of eight codes.
std::string lzw_encode(const std::string& input, int max_width,
                       const std::vector<std::size_t>& clear_at, bool marker) {
    std::string out;
    if (marker) {
        out.push_back(12);
    }
    const int max_codes = 1 << max_width;
    std::string group;
    int width = 9;
    unsigned acc = 0;
    int acc_bits = 0;
    int codes_in_group = 0;
    // The entry the decoder will fill next, kept apart from the encoder's own next. The decoder
    // can complete an entry only when it sees the following code, so it runs one entry behind.
    // Counting starts at 257 because 256 is CLEAR.
    int decoder_next = 257;
    bool first_code = true;
    // Eight codes of width bits fill exactly width bytes, so a group cut short is padded to that
    // size. Three 9-bit codes, for example, are 27 bits: three whole bytes, a fourth with the last
    // 3 bits, then five zero bytes. With no code in the group there is nothing to pad.
    auto end_group = [&]() {
        if (codes_in_group == 0) {
            return;
        }
        if (acc_bits > 0) {
            group.push_back(static_cast<char>(acc));
        }
        group.resize(static_cast<std::size_t>(width), '\0');
        out += group;
        group.clear();
        acc = 0;
        acc_bits = 0;
        codes_in_group = 0;
    };
    auto emit = [&](unsigned code) {
        // The first code adds no entry and each later one adds one, so after 256 codes
        // decoder_next is 257 + 255 = 512 and the 257th code is the first with 10 bits. At
        // max_width the width stays, however full the table is.
        if (decoder_next == (1 << width) && width < max_width) {
            end_group();
            ++width;
        }
        acc |= code << acc_bits;
        acc_bits += width;
        while (acc_bits >= 8) {
            group.push_back(static_cast<char>(acc & 0xFF));
            acc >>= 8;
            acc_bits -= 8;
        }
        // Eight codes end on a byte boundary at any width, so no bits are left in acc here.
        if (++codes_in_group == 8) {
            out += group;
            group.clear();
            codes_in_group = 0;
        }
        // CLEAR itself still goes out at the old width, and its group is padded before the width
        // drops to 9. The code after it has no predecessor, so it adds no entry, just like the
        // first code of the stream.
        if (code == 256) {
            end_group();
            width = 9;
            decoder_next = 257;
            first_code = true;
        } else if (first_code) {
            first_code = false;
        } else if (decoder_next < max_codes) {
            ++decoder_next;
        }
    };
    std::map<std::pair<int, unsigned char>, int> table;
    int next = 257;
    int prefix = -1;
    std::size_t clear_index = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The pending string is written before CLEAR, since its code means nothing once the table
        // is gone. clear_at must ascend and must not hold 0: at i = 0 there is no prefix, so that
        // position would never be taken and would hold back all later ones.
        if (clear_index < clear_at.size() && i == clear_at[clear_index] && prefix >= 0) {
            ++clear_index;
            emit(static_cast<unsigned>(prefix));
            emit(256);
            table.clear();
            next = 257;
            prefix = -1;
        }
        unsigned char c = static_cast<unsigned char>(input[i]);
        if (prefix < 0) {
            prefix = c;
            continue;
        }
        auto it = table.find({prefix, c});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        emit(static_cast<unsigned>(prefix));
        // A full table gets no new entries, but the old ones stay in use. A new entry may be used
        // by the very next code: "aaa" becomes 0x61, 257, and the decoder meets 257 before it has
        // completed that entry.
        if (next < max_codes) {
            table[{prefix, c}] = next++;
        }
        prefix = c;
    }
    if (prefix >= 0) {
        emit(static_cast<unsigned>(prefix));
    }
    // The last group is not padded; only the bits still waiting go out.
    if (acc_bits > 0) {
        group.push_back(static_cast<char>(acc));
    }
    out += group;
    return out;
}

TEST(arc_reader, lzw_resets_and_full_tables) {
    std::string text = nodelist_text(400'000);
    for (int method : {arc_method::crunched, arc_method::squashed}) {
        // These are offsets in the input, not code counts. The empty list lets the table fill up,
        // 1 resets after a single byte, and 30, 31, 32 leave just one code between two CLEARs.
        for (const std::vector<std::size_t>& clears : {std::vector<std::size_t>{},
                                                       {1},
                                                       {1000},
                                                       {3000},
                                                       {9000},
                                                       {60000, 200000},
                                                       {30, 31, 32}}) {
            SCOPED_TRACE("method " + std::to_string(method) + ", clears " +
                         std::to_string(clears.size()) +
                         (clears.empty() ? "" : " first at " + std::to_string(clears[0])));
            // Text without 0x90 is its own run-length encoding.
            std::string data = lzw_encode(text, method == arc_method::squashed ? 13 : 12, clears,
                                          method == arc_method::crunched);
            outcome o = decode(method, data, text);
            ASSERT_TRUE(o.ok) << o.error;
            EXPECT_TRUE(o.data == text);
        }
    }
}

// The record walk: the shapes an archive must have, and what follows its end marker.
TEST(arc_reader, archive_shapes) {
    scratch_dir dir;
    // Builds one record: 0x1a, the method, 13 bytes of name, the stored size, four bytes of date
    // and time, the CRC and the original length, numbers low byte first. That makes 29 bytes, so
    // cutting the "hello" record to 31 leaves two of its five data bytes.
    auto header = [](int method, const std::string& name, const std::string& data,
                     const std::string& original) {
        std::string h = bytes_of({0x1a, method});
        std::string n = name;
        n.resize(13, '\0');
        h += n;
        auto put32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) {
                h.push_back(static_cast<char>(v >> (8 * i)));
            }
        };
        put32(static_cast<std::uint32_t>(data.size()));
        h += bytes_of({0, 0, 0, 0});
        std::uint16_t crc =
            arc_crc16(reinterpret_cast<const unsigned char*>(original.data()), original.size());
        h += bytes_of({crc & 0xFF, crc >> 8});
        // The old header, method 1, ends after the CRC and has no length field, which makes it 25
        // bytes.
        if (method != 1) {
            put32(static_cast<std::uint32_t>(original.size()));
        }
        return h + data;
    };
    // A marker with method 0 ends the archive. The padding case follows it with more 0x1a bytes,
    // which a reader that walked on would take for further records.
    const std::string end = bytes_of({0x1a, 0x00});
    struct shape {
        const char* title;
        std::string bytes;
        bool ok;
        const char* error_part;
    } shapes[] = {
        {"stored member, padding after the end",
         header(2, "N.012", "hello", "hello") + end + std::string(100, '\x1a'), true, ""},
        {"old header", header(1, "N.012", "hello", "hello") + end, true, ""},
        {"no end marker", header(2, "N.012", "hello", "hello"), false, "cut short"},
        {"data beyond the file", header(2, "N.012", "hello", "hello").substr(0, 31), false,
         "cut short"},
        {"empty archive", end, false, "holds 0 members"},
        {"two members", header(2, "A.012", "x", "x") + header(2, "B.012", "y", "y") + end, false,
         "holds 2 members"},
        {"bad marker", "PK" + header(2, "N.012", "hello", "hello") + end, false, ""},
        {"method 10", header(10, "N.012", "hello", "hello") + end, false, "method 10"},
        {"method 0x88", header(0x88, "N.012", "hello", "hello") + end, false, "damaged"},
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.title);
        write_bytes(dir / "T.A12", s.bytes);
        outcome o = read_archive(dir / "T.A12");
        EXPECT_EQ(o.ok, s.ok) << o.error;
        if (s.ok) {
            EXPECT_EQ(o.name, "N.012");
            EXPECT_EQ(o.data, "hello");
        } else {
            EXPECT_NE(o.error.find(s.error_part), std::string::npos) << o.error;
        }
    }
}

// Every truncation of small archives of each method fails; a flipped bit either fails or
// leaves the data whole (it hit the name or the time stamp), never gives wrong data.
TEST(arc_reader, truncations_and_bit_flips) {
    if (!have_arc()) {
        GTEST_SKIP() << "arc is not installed";
    }
    scratch_dir dir;
    std::string text = nodelist_text(1500);
    std::string runs = std::string(100, 'A') + std::string(3, '\x90') + "BB" +
                       std::string(258, 'C') + std::string(30, '\x5c');
    std::mt19937 rng(3);
    std::string letters;
    while (letters.size() < 600) {
        char c = "ACGT"[rng() % 4];
        std::size_t k = letters.size();
        if (k < 2 || letters[k - 1] != c || letters[k - 2] != c) {
            letters.push_back(c);
        }
    }
    for (auto [flags, input] :
         {std::pair{"a", text}, std::pair{"aq", text}, std::pair{"as", text.substr(0, 300)},
          std::pair{"a", runs}, std::pair{"a", letters}}) {
        std::string archive = arc_pack(dir, flags, input);
        SCOPED_TRACE(std::string(flags) + " method " + std::to_string(archive[1]));
        // Starts with an empty file and ends one byte short of the whole, so even an archive that
        // lacks only the last byte of its end marker must fail.
        for (std::size_t cut = 0; cut < archive.size(); ++cut) {
            write_bytes(dir / "C.A12", archive.substr(0, cut));
            outcome o = read_archive(dir / "C.A12");
            ASSERT_FALSE(o.ok) << "cut at " << cut;
        }
        // Tries every bit of the 29 header bytes, then every seventh bit to save time. As 7 and 8
        // share no factor, all bit positions still get their turn: 232 is bit 0 of byte 29, 239
        // its bit 7, 246 bit 6 of byte 30.
        for (std::size_t bit = 0; bit < archive.size() * 8; bit += (bit < 29 * 8 ? 1 : 7)) {
            std::string flipped = archive;
            flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
            write_bytes(dir / "F.A12", flipped);
            outcome o = read_archive(dir / "F.A12");
            if (o.ok) {
                ASSERT_TRUE(o.data == input) << "bit " << bit << " gave wrong data";
            }
        }
    }
}

} // namespace

namespace {

// A read error of the system is reported as such, not as a damaged archive.
TEST(arc_reader, read_error_is_not_damage) {
    scratch_dir dir;
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC); // read() fails: EISDIR
    ASSERT_GE(fd, 0);
    std::vector<arc_entry> entries;
    std::string error;
    bool io = false;
    // arc_list leaves fd open even when it fails, and the stream below takes over the same
    // descriptor.
    EXPECT_FALSE(arc_list(fd, entries, error, io));
    EXPECT_TRUE(io);
    EXPECT_EQ(error, "read error: Is a directory");

    arc_entry e;
    e.method = 2;
    e.name = "N.012";
    e.size = e.length = 5;
    auto stream = arc_open_member(fd, e); // owns fd now
    char buf[16];
    EXPECT_EQ(stream->read(buf, sizeof buf), -1);
    EXPECT_TRUE(stream->io_error());
    EXPECT_EQ(stream->error(), "read error: Is a directory");
    EXPECT_EQ(stream->read(buf, sizeof buf), -1);
}

} // namespace
