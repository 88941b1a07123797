// The change report: the reader, the comparison, the history and both renderers, on a
// pair of small issues with every kind of change (fixtures/week1.lst, week2.lst).
#include "report/report.h"

#include "archive/arc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using report::field;
using report::field_bit;
using report::keyword;

// The path ends in a slash, so a file name is appended to it directly. On its own it names a
// directory, which the test of unreadable inputs uses as a path that exists but holds no list.
const std::string fixtures = std::string(NLT_SOURCE_DIR) + "/report/tests/fixtures/";

// Reads a fixture and leaves any failure in the running test. It uses EXPECT_TRUE because the
// ASSERT macros return without a value and so cannot stand in a function that returns one. After a
// failure the caller still gets the issue, in whatever state the reader left it.
report::issue load(const std::string& file) {
    report::issue list;
    std::string error;
    EXPECT_TRUE(report::read_issue(fixtures + file, list, error)) << error;
    // The bare file name replaces whatever the reader set, because the renderers print it: the
    // expected report says "week1.lst", and a path to the source tree would differ from machine to
    // machine.
    list.name = file;
    return list;
}

// Splits at "\n" and drops it. A final line end gives no empty last element, so "a\nb\n" and
// "a\nb" both give two lines; a test that cares about the last line end must look at the text
// itself. A "\r" would stay in the line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Reading

TEST(report_read, addresses_come_from_the_lines_above) {
    report::issue list;
    // The lines are read with a running position. Zone 2 makes net 2, node 0; ",5" stays in that
    // net; Region 24 and Host 2401 open new nets, the host keeping region 24. Hub 100 stays in
    // force for the lines below it until Zone 3 clears both region and hub. The keywords "pvt" and
    // "HOLD" are written in other cases to show that case does not matter.
    report::parse_issue("z",
                        ";A Zone list\r\n"
                        "Zone,2,Zone_2,Europe,Z_C,1-1,300,CM\r\n"
                        ",5,Zone_Node,Town,S,1-2,300\r\n"
                        "Region,24,R24,Town,S,1-3,300\r\n"
                        "Host,2401,N2401,Town,S,1-4,300\r\n"
                        "Point,1,P0,Town,S,-Unpublished-,300,IBN\r\n"
                        "Hub,100,H100,Town,S,1-5,300\r\n"
                        ",101,N101,Town,S,1-6,300\r\n"
                        "pvt,102,N102,Town,S,-Unpublished-,300\r\n"
                        "Point,7,P7,Town,S,-Unpublished-,300,INA:x.example\r\n"
                        "HOLD,103,N103,Town,S,1-7,300\r\n"
                        "Node,104,N104,Town,S,1-8,300\r\n"
                        "Zone,3,Zone_3,America,Z_C,1-9,300\r\n"
                        "Host,300,N300,Town,S,1-10,300\r\n"
                        "Down,1,N1,Town,S,1-11,300\r\n",
                        list);
    ASSERT_TRUE(list.bad.empty());
    EXPECT_TRUE(list.zone_list);
    EXPECT_EQ(list.header, "Zone list");
    // One row per entry in list order. Points follow the last node read: the first hangs on the
    // host itself (2401/0.1), the second on the private node (2401/102.7). A spelled-out "Node"
    // gives the same kind as an empty keyword, and region and hub are 0 where none is in force.
    const struct {
        const char* address;
        keyword kind;
        unsigned region, hub;
    } expected[] = {
        {"2:2/0", keyword::zone, 0, 0},
        {"2:2/5", keyword::plain, 0, 0},
        {"2:24/0", keyword::region, 24, 0},
        {"2:2401/0", keyword::host, 24, 0},
        {"2:2401/0.1", keyword::point, 24, 0},
        {"2:2401/100", keyword::hub, 24, 100},
        {"2:2401/101", keyword::plain, 24, 100},
        {"2:2401/102", keyword::pvt, 24, 100},
        {"2:2401/102.7", keyword::point, 24, 100},
        {"2:2401/103", keyword::hold, 24, 100},
        {"2:2401/104", keyword::plain, 24, 100},
        {"3:3/0", keyword::zone, 0, 0},
        {"3:300/0", keyword::host, 0, 0},
        {"3:300/1", keyword::down, 0, 0},
    };
    // The loop indexes both lists with one counter, so the sizes must agree before it starts; the
    // ASSERT ends the test otherwise.
    ASSERT_EQ(list.entries.size(), std::size(expected));
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        const report::entry& e = list.entries[i];
        SCOPED_TRACE(expected[i].address);
        EXPECT_EQ(report::address_text(e), expected[i].address);
        EXPECT_EQ(e.kind, expected[i].kind);
        EXPECT_EQ(e.region, expected[i].region);
        EXPECT_EQ(e.hub, expected[i].hub);
    }
    EXPECT_EQ(list.get(list.entries[0], field::flags), "CM");
    EXPECT_EQ(list.get(list.entries[1], field::flags), ""); // seven fields, no flags
    EXPECT_EQ(list.get(list.entries[1], field::speed), "300");
    // Entry 8 is point 7 under node 102. Its INA flag carries a host name, which marks it as
    // internet, and its phone field gives the unpublished mark; the two marks are independent of
    // each other.
    EXPECT_TRUE(list.entries[8].internet && list.entries[8].unpublished);
}

TEST(report_read, text_rules_and_unreadable_lines) {
    // Each case gives a text, the number of entries that must survive and the lines that must be
    // refused. A refused line does not stop the reading: in the node number case three lines fail,
    // and the fourth, with the highest valid number 65535, is still read.
    const struct {
        const char* name;
        // This is a std::string and not a character pointer because the last case is put together
        // at run time around a flags field of 70000 bytes. The short line after that one must
        // still become an entry.
        std::string text;
        std::size_t entries;
        std::vector<std::pair<unsigned, std::string>> bad; // line number, reason
    } cases[] = {
        {"CR LF, final 0x1A", "Host,1,a,b,c,d,300\r\n,1,a,b,c,d,300\r\n\x1a", 2, {}},
        {"LF, last line without line end", "Host,1,a,b,c,d,300\n,1,a,b,c,d,300", 2, {}},
        {"a 0x1A inside a line stays", "Host,1,a\x1a,b,c,d,300\n", 1, {}},
        {"comments, blank lines, trailing blanks",
         ";A x\n;S y\n\n   \nHost,1,a,b,c,d,300  \r\n",
         1,
         {}},
        {"too few fields", "Host,1,a,b,c,d\n", 0, {{1, "Line incomplete"}}},
        {"unknown keyword", "Nodes,1,a,b,c,d,300\n", 0, {{1, "No valid keyword"}}},
        {"node numbers",
         "Host,x,a,b,c,d,300\nHost,65536,a,b,c,d,300\n,-1,a,b,c,d,300\n"
         "Host,65535,a,b,c,d,300\n",
         1,
         {{1, "Bad node number"}, {2, "Bad node number"}, {3, "Bad node number"}}},
        {"a point before any node",
         ";A\nPoint,1,a,b,c,d,300\nHost,2,a,b,c,d,300\n",
         1,
         {{2, "Point without a node above it"}}},
        {"a line too long for an entry",
         "Host,1,a,b,c,d,300," + std::string(70000, 'X') + "\n,2,a,b,c,d,300\n",
         1,
         {{1, "Line too long"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        report::issue list;
        report::parse_issue("t", c.text, list);
        EXPECT_EQ(list.entries.size(), c.entries);
        // Only equal sizes make it valid to index list.bad by the expected entries below, hence
        // ASSERT here and EXPECT for the details.
        ASSERT_EQ(list.bad.size(), c.bad.size());
        for (std::size_t i = 0; i < c.bad.size(); ++i) {
            EXPECT_EQ(list.bad[i].line_number, c.bad[i].first);
            EXPECT_EQ(list.bad[i].reason, c.bad[i].second);
        }
    }
    report::issue list;
    report::parse_issue("t", "Host,1,a,b,c,d,300\r\nbroken line\r\n", list);
    ASSERT_EQ(list.bad.size(), 1u);
    EXPECT_EQ(list.line(list.bad[0]), "broken line"); // quoted without its line end
}

TEST(report_read, fields_wherever_the_commas_fall) {
    // Fields of every width from 0 to 20 bytes, so that commas fall at every place of the
    // blocks in which the reader looks for them; each line against a plain split.
    std::string text = "Host,1,h,l,s,p,300\n";
    // Holds, for each generated line, its eight fields in file order: the keyword, the number,
    // five required texts and the flags. The host line at the top of the text has no element here,
    // so want[i] belongs to entry i + 1.
    std::vector<std::vector<std::string>> want;
    unsigned seed = 7;
    // A small generator with a fixed seed, so that a failure comes back with the same lines on the
    // next run. Unsigned overflow is well defined and wraps, and the shift takes the upper bits of
    // the state.
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int n = 0; n < 400; ++n) {
        std::vector<std::string> fields = {"", std::to_string(n + 2)};
        for (int f = 2; f < 7; ++f) {
            // The required texts are 1 to 20 bytes long, so none is empty. Each column has its own
            // letter, "c" for field 2 up to "g" for field 6, so a field cut at the wrong comma
            // shows at once in the failure message.
            fields.push_back(std::string(1 + next() % 20, static_cast<char>('a' + f)));
        }
        std::string flags;
        // Builds a flags field of up to four pieces of 0 to 6 letters. Its commas, also doubled or
        // trailing ones as in "FF,,FFF", belong to the field: the reader has to stop splitting
        // after the seventh comma and hand over the rest of the line unchanged.
        for (unsigned k = next() % 5; k > 0; --k) {
            if (!flags.empty()) {
                flags += ',';
            }
            flags.append(next() % 7, 'F');
        }
        std::string line = fields[0];
        for (std::size_t f = 1; f < fields.size(); ++f) {
            line += ',';
            line += fields[f];
        }
        // Every third line ends after the seventh field without a comma. The reader must then give
        // empty flags, the same result as for a line with the comma and nothing behind it.
        if (n % 3 != 0) {
            line += ',';
            line += flags;
            fields.push_back(flags);
        } else {
            fields.push_back("");
        }
        text += line + "\n";
        want.push_back(fields);
    }
    report::issue list;
    report::parse_issue("t", text, list);
    ASSERT_EQ(list.entries.size(), want.size() + 1);
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Starts at 1, so the empty keyword is not compared. The first difference ends the test,
        // since one misplaced comma would upset the remaining fields of its line too.
        for (int f = 1; f < report::field_count; ++f) {
            ASSERT_EQ(list.get(list.entries[i + 1], static_cast<field>(f)), want[i][f])
                << "line " << i + 2 << " field " << f;
        }
    }
}

TEST(report_read, repeated_addresses_are_counted_and_ordered_stably) {
    report::issue list;
    report::parse_issue("t",
                        "Host,1,a,b,c,d,300\n,5,first,b,c,d,300\n,2,x,b,c,d,300\n"
                        ",5,second,b,c,d,300\n",
                        list);
    // Counts the surplus entries, not the addresses concerned: 1/5 stands twice, which makes one
    // duplicate.
    EXPECT_EQ(list.duplicates, 1u);
    ASSERT_EQ(list.order.size(), 4u);
    std::vector<std::string> names;
    // The list keeps its entries in file order and holds the address order apart from them, as
    // indexes. Both entries of 1/5 stay in it, and the one that comes first in the file comes
    // first here.
    for (std::uint32_t i : list.order) {
        names.emplace_back(list.get(list.entries[i], field::name));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "x", "first", "second"}));
}

TEST(report_read, address_order_and_repeats_of_lists_in_any_order) {
    // Lists of a few nets and nodes in random order, many addresses repeated: the order is
    // the stable sort by address, and the repeats are those of neighbours in it.
    std::uint32_t seed = 12345;
    // Gives a number from 0 to below - 1, so below must not be 0. The seed is shared by all 300
    // rounds: each round gets a different list, and a whole run can still be repeated exactly.
    auto next = [&](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % below;
    };
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const std::uint32_t lines = 1 + next(60);
        for (std::uint32_t i = 0; i < lines; ++i) {
            // About one line in four opens a net, and numbers lie between 1 and 6. With up to 60
            // lines that makes repeats likely, both of single nodes and of whole nets opened again
            // further down.
            text += next(4) == 0 ? "Host," : ",";
            text += std::to_string(1 + next(6));
            text += ",n,b,c,d,300\n";
        }
        report::issue list;
        report::parse_issue("t", text, list);
        ASSERT_EQ(list.order.size(), list.entries.size());
        // Sized by the entries read and not by the lines written, because a list may begin with a
        // node line above which no host stands. The indexes start in file order, which the stable
        // sort then keeps among equal addresses.
        std::vector<std::uint32_t> want(list.entries.size());
        for (std::uint32_t i = 0; i < want.size(); ++i) {
            want[i] = i;
        }
        std::stable_sort(want.begin(), want.end(), [&](std::uint32_t x, std::uint32_t y) {
            return list.entries[x].key() < list.entries[y].key();
        });
        ASSERT_EQ(list.order, want) << text;
        std::size_t repeats = 0;
        for (std::size_t i = 1; i < want.size(); ++i) {
            // The comparison adds 1 or 0. An address that stands three times gives two equal pairs
            // of neighbours and so counts as two repeats, the rule the reader must follow.
            repeats += list.entries[want[i]].key() == list.entries[want[i - 1]].key();
        }
        ASSERT_EQ(list.duplicates, repeats) << text;
    }
}

TEST(report_read, archives_and_files_that_cannot_be_read) {
    std::string error;
    report::issue list;
    EXPECT_FALSE(report::read_issue(fixtures + "missing.lst", list, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    // The directory exists, so this fails for another reason than the missing file, and the
    // message has to say so.
    EXPECT_FALSE(report::read_issue(fixtures, list, error));
    EXPECT_NE(error.find("directory"), std::string::npos) << error;

    // The exit status of "command -v" tells whether the tool is installed. GTEST_SKIP leaves the
    // test at this point, so the checks that need no zip stand above it and run on every machine.
    if (std::system("command -v zip >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "zip is not installed";
    }
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/report_zip.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    // Makes two archives of the same member. zip keeps an extension it is given, so the first
    // stays NODELIST.Z45; the name "packed" has none and becomes packed.zip.
    const std::string cmd = "cp '" + fixtures + "week1.lst' " + d + "/NODELIST.345 && cd " + d +
                            " && zip -q NODELIST.Z45 NODELIST.345 && zip -q packed NODELIST.345";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    report::issue plain = load("week1.lst");
    for (const char* name : {"/NODELIST.Z45", "/packed.zip"}) {
        SCOPED_TRACE(name);
        // The same issue object is filled again and again here, and the counts below would be off
        // if a second reading added to the entries of the first.
        ASSERT_TRUE(report::read_issue(d + name, list, error)) << error;
        EXPECT_EQ(list.text, plain.text);
        EXPECT_EQ(list.entries.size(), plain.entries.size());
    }
    // A damaged archive is an input that cannot be read, not an empty issue.
    ASSERT_EQ(std::system(("printf 'PK\\003\\004garbage' > " + d + "/bad.Z45").c_str()), 0);
    // The file has the name of an archive and starts with the four signature bytes of a ZIP
    // member, but the text behind them is no valid member header. The reader must return false and
    // leave a message.
    EXPECT_FALSE(report::read_issue(d + "/bad.Z45", list, error));
    EXPECT_FALSE(error.empty());
    std::system(("rm -rf " + d).c_str());
}

// A plain name does not make a plain file: the first bytes tell an archive by the rule
// the other readers use, and a lone end-of-file byte is an empty issue.
TEST(report_read, first_bytes_tell_an_archive_under_any_name) {
    char dir[] = "/tmp/report_magic.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    const report::issue plain = load("week1.lst");
    // Writes in binary mode with an explicit length, so zero bytes inside the data survive. A
    // failed ASSERT in here leaves the lambda, not the test around it.
    auto put = [&](const std::string& name, const std::string& bytes) {
        FILE* f = std::fopen((d + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    };
    // An ARC archive of week1.lst (one stored member) under a plain name.
    std::string arc = "\x1a\x02NODELIST.345";
    // The name field of an ARC header is 13 bytes wide. NODELIST.345 takes 12 of them, so one zero
    // byte fills it up and ends the name.
    arc.append(13 - 12, '\0');
    // Appends a number in little-endian order, as ARC stores it: the value 0x1234 in two bytes
    // becomes 0x34, 0x12. The calls below must follow the order of the header fields, since
    // nothing but position tells them apart.
    auto le = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            arc.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
    };
    const auto* data = reinterpret_cast<const unsigned char*>(plain.text.data());
    le(static_cast<std::uint32_t>(plain.text.size()), 4);
    le(0, 4); // no date and time
    // The checksum is taken over the unpacked bytes. The member is stored, so the same bytes are
    // also the packed ones and both size fields hold the same number.
    le(archive_io::arc_crc16(data, plain.text.size()), 2);
    le(static_cast<std::uint32_t>(plain.text.size()), 4);
    // The second 0x1A starts a header with method 0, which ends an ARC archive. The length 2 is
    // given because a string built from the literal alone would stop at the zero byte.
    arc += plain.text + std::string("\x1a\x00", 2);
    put("arc.lst", arc);
    // A ZIP archive without members is just its end record: 4 signature bytes and 18 more, here
    // zero. It is a valid archive but holds no list, so the reader must refuse it and say that it
    // found 0 members.
    put("empty-zip.lst", std::string("PK\5\6", 4) + std::string(18, '\0'));
    // The byte 0x1A with more data behind it is taken for the start of an ARC header. The list
    // text is no such header, so the file counts as a damaged archive and is not read as plain
    // text with a stray byte in front.
    put("eof-first.lst", "\x1a" + plain.text);
    put("lone-eof.lst", "\x1a");

    report::issue list;
    std::string error;
    ASSERT_TRUE(report::read_issue(d + "/arc.lst", list, error)) << error;
    EXPECT_EQ(list.text, plain.text);
    EXPECT_EQ(list.entries.size(), plain.entries.size());
    EXPECT_FALSE(report::read_issue(d + "/empty-zip.lst", list, error));
    EXPECT_NE(error.find("0 members"), std::string::npos) << error;
    EXPECT_FALSE(report::read_issue(d + "/eof-first.lst", list, error));
    EXPECT_NE(error.find("damaged archive"), std::string::npos) << error;
    // With nothing after it, the same byte is the end-of-file mark of an empty text. The reading
    // succeeds with no entries and no bad lines, which tells an empty issue from a damaged one.
    ASSERT_TRUE(report::read_issue(d + "/lone-eof.lst", list, error)) << error;
    EXPECT_TRUE(list.entries.empty());
    EXPECT_TRUE(list.bad.empty());
    std::system(("rm -rf " + d).c_str());
}

TEST(report_read, entries_only_gives_the_same_entries_without_marks_or_order) {
    // Small and large (read in parts), with a Point above every node and a line that is
    // no entry: the same entries, addresses, fields and lines left out as a full reading.
    std::string small = "Point,1,Lost,T,S,-Unpublished-,300\r\nZone,2,Z,T,S,1-2,300,CM\r\n"
                        "Host,9,N,T,S,000-1-2-3-4,300,IBN,INA:h.example.org\r\n"
                        ",x,Bad\r\n,3,Node,T,S,-Unpublished-,300,ITN\r\nHost,5,N,T,S,1-2,300\r\n";
    // The large list begins with the small one, so the first entries and the two unreadable lines
    // are the same in both, and one set of checks serves for either length.
    std::string large = small;
    for (int net = 10; net < 40000; ++net) {
        large += "Host,";
        // The counter runs to 39999 while the numbers stay below 30000, so they fit the valid
        // range and nets 10 to 9999 come twice. The full reading has repeats to order; the short
        // one must leave them as they are.
        large += std::to_string(net % 30000);
        large += ",Net,Town,Sysop,-Unpublished-,300,CM,IBN:n.example.org\r\n";
    }
    for (const std::string* text : {&small, &large}) {
        report::issue full, bare;
        report::parse_issue("list", *text, full);
        // The same text is read a second time into an issue of its own, so that the two readings
        // can be compared entry by entry.
        report::parse_issue("list", *text, bare, report::reading::entries_only);
        ASSERT_EQ(bare.entries.size(), full.entries.size());
        for (std::size_t i = 0; i < full.entries.size(); ++i) {
            const report::entry &f = full.entries[i], &b = bare.entries[i];
            ASSERT_EQ(report::address_text(b), report::address_text(f)) << i;
            ASSERT_EQ(b.kind, f.kind) << i;
            ASSERT_EQ(bare.line(b), full.line(f)) << i;
            for (int k = 0; k < report::field_count; ++k) {
                const auto field = static_cast<report::field>(k);
                ASSERT_EQ(bare.get(b, field), full.get(f, field)) << i << " field " << k;
            }
            // The short reading leaves these marks false even where the flags would set them. A
            // caller that needs them has to ask for a full reading.
            ASSERT_FALSE(b.internet || b.unpublished || b.cm || b.binkp) << i;
        }
        EXPECT_TRUE(full.entries[1].internet && full.entries[0].cm);
        ASSERT_EQ(bare.bad.size(), 2u);
        EXPECT_EQ(bare.bad[0].line_number, 1u);
        EXPECT_EQ(bare.bad[1].line_number, 4u);
        EXPECT_EQ(bare.lines, full.lines);
        EXPECT_EQ(bare.zone_list, full.zone_list);
        EXPECT_EQ(bare.header, full.header);
        // Neither the address order nor the count of duplicates is worked out in this mode, so an
        // empty order here does not mean an empty list and 0 does not mean that no address
        // repeats.
        EXPECT_TRUE(bare.order.empty());
        EXPECT_EQ(bare.duplicates, 0u);
        EXPECT_EQ(full.order.size(), full.entries.size());
    }
    EXPECT_GT(large.size(), 2u << 20); // read in parts
}

TEST(report_read, large_lists_number_their_unreadable_lines_across_the_parts) {
    // Points above every node, a line that is no entry deep inside, a Zone line late: the
    // parts a large list is read in must agree on where each line and address stands.
    std::string text = ";A big list\r\nPoint,1,Lost,T,S,-Unpublished-,300\r\n"
                       "Point,2,Lost,T,S,-Unpublished-,300\r\n";
    // The count starts at 3 for the comment and the two points above. It is kept while the text is
    // built, because the reader's line numbers must count from the top of the list and not from
    // the start of a part.
    std::size_t lines = 3, bad_at = 0;
    for (int net = 1; net <= 600; ++net) {
        text += "Host," + std::to_string(net) + ",Net,Town,Sysop,1-2-3,300,CM\r\n";
        ++lines;
        for (int node = 1; node <= 100; ++node) {
            text += ',';
            text += std::to_string(node);
            text += ",Name,Town,Sysop,-Unpublished-,300,IBN\r\n";
            ++lines;
        }
        // After net 450 come a line with a bad number and then a new zone. At that moment 3 + 450
        // * 101 = 45453 lines are written, so the bad line is number 45454. The zone must reach
        // all nets below it, also those read in later parts.
        if (net == 450) {
            text += ",x,Bad,Town,Sysop,-Unpublished-,300\r\nZone,9,Z,T,S,-Unpublished-,300\r\n";
            bad_at = lines + 1;
            lines += 2;
        }
    }
    ASSERT_GT(text.size(), 2u << 20); // many parts
    report::issue list;
    report::parse_issue("big", text, list);
    EXPECT_EQ(list.lines, lines);
    ASSERT_EQ(list.bad.size(), 3u);
    EXPECT_EQ(list.bad[0].line_number, 2u);
    EXPECT_STREQ(list.bad[0].reason, "Point without a node above it");
    EXPECT_EQ(list.bad[1].line_number, 3u);
    EXPECT_EQ(list.bad[2].line_number, bad_at);
    EXPECT_STREQ(list.bad[2].reason, "Bad node number");
    // 600 nets of one host and 100 nodes each, and the zone line as the one extra entry. The two
    // early points and the bad line leave no entry behind.
    ASSERT_EQ(list.entries.size(), 600u * 101 + 1);
    EXPECT_TRUE(list.zone_list);
    // The 450 nets before the zone line fill the indexes 0 to 45449, which puts the zone at 45450.
    // If a part lost or repeated an entry before it, another kind would stand here.
    const report::entry& zone = list.entries[450 * 101];
    EXPECT_EQ(zone.kind, report::keyword::zone);
    const report::entry& last = list.entries.back();
    EXPECT_EQ(report::address_text(last), "9:600/100");
    // Above the zone line no zone is known, and the address is written without one.
    EXPECT_EQ(report::address_text(list.entries[0]), "1/0");
    // The nets after the Zone line come after it in address order too.
    EXPECT_EQ(list.order.size(), list.entries.size());
    // Entries without a zone sort before zone 9, and the nets below the zone line rise to 600, so
    // the last entry of the file is also the last in address order.
    EXPECT_EQ(list.entries[list.order.back()].key(), last.key());
    // The zone entry has the address 9:9/0, and there is also a net 9 above it without a zone.
    // They are different addresses because the zone is part of the key.
    EXPECT_EQ(list.duplicates, 0u);
}

TEST(report_read, large_lists_read_in_parts_give_the_same_entries) {
    // Nets in falling order, each with nodes and a repeated address, long enough to be read
    // in stretches and sorted, as text and as a file.
    std::string text = ";A big list\r\n";
    // The falling nets put the file in nearly the opposite of address order, so a result left in
    // file order, or parts that were sorted but not merged, would fail the checks below.
    for (int net = 700; net >= 1; --net) {
        text += "Host," + std::to_string(net) + ",Net,Town,Sysop,1-2-3,300,CM\r\n";
        for (int node = 1; node <= 120; ++node) {
            text += ',';
            text += std::to_string(node);
            text += ",Name_";
            text += std::to_string(node);
            text += ",Town,Sysop,-Unpublished-,300,IBN,INA:n.example.org\r\n";
        }
        // Repeats node 7 of the net under another name. That is one duplicate per net, 700 in all,
        // and each pair must keep its file order after sorting.
        text += ",7,Again,Town,Sysop,1-2-3,300\r\n";
    }
    text += "\x1a";
    ASSERT_GT(text.size(), 4u << 20); // many stretches
    report::issue list;
    report::parse_issue("big", text, list);
    // Each net has a host, 120 nodes and the repeated one, 122 entries, so the list has 85400. The
    // comment at the top is one more line, but the final 0x1A is not counted as a line.
    const std::size_t expected = 700 * 122;
    ASSERT_EQ(list.entries.size(), expected);
    EXPECT_TRUE(list.bad.empty());
    EXPECT_EQ(list.duplicates, 700u);
    EXPECT_EQ(list.lines, 1 + expected);
    for (std::size_t i = 1; i < list.order.size(); ++i) {
        const report::entry& x = list.entries[list.order[i - 1]];
        const report::entry& y = list.entries[list.order[i]];
        // Neighbours must rise by address, and equal addresses must rise by their index in the
        // list. Together these two conditions allow exactly one order, that of a stable sort.
        ASSERT_TRUE(x.key() < y.key() || (x.key() == y.key() && list.order[i - 1] < list.order[i]))
            << i;
    }
    // Every node knows its net, also across the places where the text was cut.
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        const report::entry& e = list.entries[i];
        // The net follows from the index: entries 0 to 121 belong to net 700, entry 122 is the
        // host of net 699, and so on down to net 1.
        ASSERT_EQ(e.net, 700 - i / 122) << i;
    }

    char name[] = "/tmp/report_big.XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    report::issue mapped;
    std::string error;
    ASSERT_TRUE(report::read_issue(name, mapped, error)) << error;
    // The name is removed before the contents are looked at. The checks below still read text and
    // fields, so the issue must hold on to its bytes without going back to the path.
    unlink(name);
    // The bytes are those of the whole file, with the final 0x1A that the parser leaves out of the
    // lines.
    EXPECT_EQ(mapped.bytes(), text);
    ASSERT_EQ(mapped.entries.size(), list.entries.size());
    EXPECT_EQ(mapped.order, list.order);
    EXPECT_EQ(mapped.get(mapped.entries[5], field::name), "Name_5");
    report::comparison same = report::compare(list, mapped);
    // A list against itself has no changes at all, and that includes the repeated addresses: the
    // first node 7 must pair with the first one and the second with the second.
    EXPECT_EQ(same.unchanged, expected);

    // Net 350 gone, net 701 new and one node changed: compared in parts, as one.
    std::string next = text;
    // The nets fall, so the part for net 350 ends where net 349 begins. The comma after the number
    // keeps the search from stopping at a longer number with the same first digits.
    const std::size_t from = next.find("Host,350,"), to = next.find("Host,349,");
    next.erase(from, to - from);
    next.insert(0, "Host,701,Net,Town,Sysop,1-2-3,300\r\n,1,New,Town,Sysop,1-2-3,300\r\n");
    // The search starts at the host of net 2, because the same node line stands in every net and a
    // search from the top would find another one. The match begins with ",5,", so the name stands
    // 3 bytes further on and is 6 bytes long.
    const std::size_t node =
        next.find(",5,Name_5,Town,Sysop,-Unpublished-,300,IBN", next.find("Host,2,"));
    next.replace(node + 3, 6, "Renamed");
    report::issue changed_list;
    report::parse_issue("next", next, changed_list);
    report::comparison diff = report::compare(list, changed_list);
    // Host 350 and host 701 are the only hosts gone and come, with the same name and
    // sysop: one move.
    EXPECT_EQ(diff.removed.size(), 121u);
    // Of the two new entries only 701/1 is left as added. Host 701 is part of the move and is not
    // counted as added a second time, just as host 350 is missing from the 121 removed ones.
    EXPECT_EQ(diff.added.size(), 1u);
    ASSERT_EQ(diff.moved.size(), 1u);
    EXPECT_EQ(report::address_text(list.entries[diff.moved[0].before]), "350/0");
    EXPECT_EQ(report::address_text(changed_list.entries[diff.moved[0].after]), "701/0");
    ASSERT_EQ(diff.changed.size(), 1u);
    EXPECT_EQ(report::address_text(changed_list.entries[diff.changed[0].after]), "2/5");
    EXPECT_EQ(diff.changed[0].fields, field_bit(field::name));
    // Of the 85400 old entries, 122 went with net 350 and one was renamed, which leaves 85277
    // unchanged.
    EXPECT_EQ(diff.unchanged, expected - 123);
    for (std::uint32_t i : diff.removed) {
        EXPECT_EQ(list.entries[i].net, 350u);
    }
    // Sums the old nodes over all groups. A net compared in two parts must still give one group
    // with the full count, or the sum would not come back to the size of the old list. Net 701
    // adds 0 to it.
    std::size_t in_nets = 0;
    for (const report::group_change& g : diff.nets) {
        in_nets += g.before.nodes;
        if (g.number == 350) {
            // The old net had 122 entries: 121 are counted as removed and the host as moved out,
            // so the two numbers have to be added to see everything that left.
            EXPECT_EQ(g.removed, 121u);
            EXPECT_EQ(g.moved_out, 1u);
            EXPECT_EQ(g.after.nodes, 0u);
        }
    }
    EXPECT_EQ(in_nets, expected);
}

TEST(report_read, addresses_across_the_cuts_of_a_large_list) {
    // More than a megabyte of Point lines before the first node (none can be placed), then
    // zones, regions, nets, hubs, nodes and points with comments, empty lines and lines
    // that cannot be read among them: read in stretches, every entry has the address the
    // lines above give it, and every line that is left out its line number.
    std::vector<std::string> lines = {";A big list"};
    // The numbers stay between 1 and 60000 and are valid, so these lines fail just because no node
    // stands above them. The whole first stretch therefore ends without a position to hand on to
    // the next.
    for (int p = 1; lines.size() < 70000; ++p) {
        lines.push_back("Point," + std::to_string(p % 60000 + 1) +
                        ",P,Town,Sysop,-Unpublished-,300");
    }
    for (int zone = 1; zone <= 3; ++zone) {
        lines.push_back("Zone," + std::to_string(zone) + ",Z,Town,Sysop,1-2-3,300,CM");
        lines.push_back(",5,Zone_node,Town,Sysop,1-2-3,300");
        lines.push_back("Point,1,Zone_point,Town,Sysop,1-2-3,300");
        for (int region = 10 * zone; region < 10 * zone + 4; ++region) {
            lines.push_back("Region," + std::to_string(region) + ",R,Town,Sysop,1-2-3,300");
            for (int net = region * 100; net < region * 100 + 60; ++net) {
                lines.push_back(";S Net " + std::to_string(net));
                lines.push_back("Host," + std::to_string(net) + ",H,Town,Sysop,1-2-3,300");
                for (int hub = 100; hub <= 300; hub += 100) {
                    lines.push_back("Hub," + std::to_string(hub) + ",Hub,Town,Sysop,1-2-3,300,XA");
                    // 39 nodes follow each hub. The numbers are divided by 7 and 29 below to
                    // scatter points and other lines among them, so that cuts are likely to fall
                    // next to many kinds of line.
                    for (int node = hub + 1; node < hub + 40; ++node) {
                        std::string line = ",";
                        line += std::to_string(node);
                        line += ",Node,Town,Sysop,-Unpublished-,300,IBN,INA:n.example";
                        lines.push_back(line);
                        // The point belongs to the node just written. If a cut falls between the
                        // two, the reader has to carry the node over it.
                        if (node % 7 == 0) {
                            lines.push_back("Point," + std::to_string(node % 5 + 1) +
                                            ",Point,Town,Sysop,-Unpublished-,300");
                        }
                        // Under the three hubs the nodes 116, 203, 232 and 319 come here. The even
                        // ones are followed by an empty line, which is skipped in silence, the odd
                        // ones by a line that must be reported.
                        if (node % 29 == 0) {
                            lines.push_back(node % 2 == 0 ? "" : "  not an entry line");
                        }
                    }
                }
            }
        }
    }
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\r\n";
    }
    ASSERT_GT(text.size(), 4u << 20); // several stretches of 1 MB
    ASSERT_GT(text.find("Zone,1,"), 1u << 20);

    struct want_entry {
        unsigned zone = 0, region = 0, net = 0, node = 0, point = 0, hub = 0;
    };
    std::vector<want_entry> want;
    std::vector<std::pair<std::size_t, std::string>> want_bad; // line number, reason
    // The position after the lines read so far, kept by a plain loop over whole lines. It serves
    // as the reference for a reader that works in stretches and has to put such a position
    // together afterwards.
    want_entry at;
    bool have_node = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.empty() || l[0] == ';') {
            continue;
        }
        if (l[0] == ' ') {
            want_bad.emplace_back(i + 1, "Line incomplete");
            continue;
        }
        const std::string kind = l.substr(0, l.find(','));
        // The number starts after the comma that ends the keyword, and std::stoul stops at the
        // next comma. Lines without a number have been passed over above, so the conversion has
        // digits to read.
        const unsigned number = static_cast<unsigned>(std::stoul(l.substr(kind.size() + 1)));
        if (kind == "Point" && !have_node) {
            want_bad.emplace_back(i + 1, "Point without a node above it");
            continue;
        }
        if (kind == "Zone") {
            // A zone clears region, net, node, point and hub at once, and its own number serves as
            // the net: Zone 2 gives 2:2/0. Region and Host keep what stands above them and clear
            // just node and hub.
            at = want_entry{};
            at.zone = at.net = number;
        } else if (kind == "Region") {
            at.region = at.net = number;
            at.node = at.hub = 0;
        } else if (kind == "Host") {
            at.net = number;
            at.node = at.hub = 0;
        } else if (kind == "Hub") {
            // A hub is a node of its own and also the hub of the nodes below it, so entry 100 has
            // node 100 and hub 100. Plain nodes change the node number and leave the hub in force.
            at.node = at.hub = number;
        } else if (kind != "Point") {
            at.node = number;
        }
        have_node = true;
        // The point number goes into a copy. The running position stays at the node, so a second
        // point would hang on the same node and the next node would not inherit the point number.
        want_entry e = at;
        e.point = kind == "Point" ? number : 0;
        want.push_back(e);
    }

    report::issue list;
    report::parse_issue("big", text, list);
    // Comments, empty lines and refused lines count here as well, which keeps the line numbers in
    // messages equal to those an editor shows.
    EXPECT_EQ(list.lines, lines.size());
    EXPECT_TRUE(list.zone_list);
    ASSERT_EQ(list.entries.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const report::entry& e = list.entries[i];
        const want_entry& w = want[i];
        // The six numbers are compared as one vector, so that a failure prints the complete
        // address with region and hub and not just the first part that differs.
        ASSERT_EQ(std::vector<unsigned>({e.zone, e.region, e.net, e.node, e.point, e.hub}),
                  std::vector<unsigned>({w.zone, w.region, w.net, w.node, w.point, w.hub}))
            << "entry " << i << ": " << list.line(e);
    }
    ASSERT_EQ(list.bad.size(), want_bad.size());
    for (std::size_t i = 0; i < want_bad.size(); ++i) {
        ASSERT_EQ(list.bad[i].line_number, want_bad[i].first) << i;
        ASSERT_EQ(list.bad[i].reason, want_bad[i].second) << i;
        const std::string& quoted = lines[want_bad[i].first - 1];
        // The reported number counts from 1, the vector from 0. A refused line is quoted without
        // its leading blanks, so "  not an entry line" comes back starting with "not"; the refused
        // points have none and come back unchanged.
        ASSERT_EQ(list.line(list.bad[i]), quoted.substr(quoted.find_first_not_of(' ')));
    }
    for (std::size_t i = 1; i < list.order.size(); ++i) {
        const report::entry& x = list.entries[list.order[i - 1]];
        const report::entry& y = list.entries[list.order[i]];
        ASSERT_TRUE(x.key() < y.key() || (x.key() == y.key() && list.order[i - 1] < list.order[i]))
            << i;
    }
}

// ---------------------------------------------------------------------------------------
// Comparison

TEST(report_compare, every_kind_of_change_of_the_fixture_pair) {
    report::issue a = load("week1.lst"), b = load("week2.lst");
    report::comparison diff = report::compare(a, b);

    // Turns indexes into addresses. The list has to be the one the indexes were made for: added
    // entries are indexes into the new issue, removed ones into the old.
    auto addresses = [](const report::issue& list, const std::vector<std::uint32_t>& which) {
        std::vector<std::string> out;
        for (std::uint32_t i : which) {
            out.push_back(report::address_text(list.entries[i]));
        }
        return out;
    };
    // The exact vectors check the order too: the comparison delivers its entries by address, and a
    // point comes after lower nodes of its net and before higher ones.
    EXPECT_EQ(addresses(b, diff.added),
              (std::vector<std::string>{"2401/102.2", "2401/104", "2404/0", "2404/1"}));
    EXPECT_EQ(addresses(a, diff.removed),
              (std::vector<std::string>{"2401/103", "2403/0", "2403/1"}));

    std::map<std::string, report::field_set> changed;
    for (const report::change& c : diff.changed) {
        // A change holds an index on either side; here the address is read from the new issue. The
        // map takes no notice of order and makes the failure message show which address has the
        // wrong fields.
        changed[report::address_text(b.entries[c.after])] = c.fields;
    }
    // A field set is a union of bits, one per field. Node 2401/101 lost its phone number and
    // gained a flag, which makes one change with two bits and not two changes.
    const std::map<std::string, report::field_set> expected = {
        {"24/0", field_bit(field::flags)},
        {"2401/1", field_bit(field::name)},
        {"2401/2", field_bit(field::location)},
        {"2401/100", field_bit(field::sysop)},
        {"2401/101", field_bit(field::phone) | field_bit(field::flags)},
        {"2401/102", field_bit(field::keyword) | field_bit(field::phone)},
        {"2402/1", field_bit(field::keyword)},
        {"2402/2", field_bit(field::speed)},
    };
    EXPECT_EQ(changed, expected);

    // Every entry is counted once.
    EXPECT_EQ(a.entries.size(), diff.removed.size() + diff.changed.size() + diff.unchanged);
    EXPECT_EQ(b.entries.size(), diff.added.size() + diff.changed.size() + diff.unchanged);
    EXPECT_EQ(diff.before.nodes + diff.before.points, a.entries.size());
    EXPECT_EQ(diff.after.nodes + diff.after.points, b.entries.size());

    // Nets 2403 (gone) and 2404 (new).
    std::map<unsigned, const report::group_change*> nets;
    for (const report::group_change& g : diff.nets) {
        // Stores pointers into diff.nets, which stay valid because diff is neither changed nor
        // destroyed while they are used.
        nets[g.number] = &g;
    }
    // Looks both nets up first, because operator[] on a missing key would insert a null pointer
    // and the lines below would follow it.
    ASSERT_TRUE(nets.count(2403) && nets.count(2404));
    EXPECT_EQ(nets[2403]->before.nodes, 2u);
    EXPECT_EQ(nets[2403]->after.nodes, 0u);
    EXPECT_EQ(nets[2403]->removed, 2u);
    EXPECT_EQ(nets[2404]->after.nodes, 2u);
    EXPECT_EQ(nets[2404]->added, 2u);
    EXPECT_EQ(nets[2401]->after.points, 2u);
    // Hub 100 of net 2401 holds itself and the nodes listed under it.
    ASSERT_EQ(diff.hubs.size(), 1u);
    EXPECT_EQ(diff.hubs[0].net, 2401u);
    EXPECT_EQ(diff.hubs[0].number, 100u);
    EXPECT_EQ(diff.hubs[0].after.nodes, 4u); // 100, 101, 102, 104
    EXPECT_EQ(diff.hubs[0].after.points, 2u);
}

TEST(report_compare, flags_compare_as_sets_without_regard_to_case) {
    std::vector<std::string_view> added, removed;
    // INA with another host is another flag, so it is reported on both sides, once as added and
    // once as removed. XA and xa are the same flag, and IBN in another place is no change. The
    // views point into the literals, which outlive them.
    report::flag_changes("CM,XA,IBN,INA:a.example", "xa,CM,INA:b.example,IBN,V34", added, removed);
    EXPECT_EQ(added, (std::vector<std::string_view>{"INA:b.example", "V34"}));
    EXPECT_EQ(removed, (std::vector<std::string_view>{"INA:a.example"}));

    report::issue a, b;
    report::parse_issue("a", "Host,1,n,l,s,p,300,CM,XA\n", a);
    report::parse_issue("b", "Host,1,n,l,s,p,300,XA,cm\n", b);
    report::comparison diff = report::compare(a, b);
    EXPECT_TRUE(diff.changed.empty()); // reordered, same flags
    EXPECT_EQ(diff.unchanged, 1u);
}

TEST(report_compare, repeated_addresses_pair_in_list_order) {
    report::issue a, b;
    report::parse_issue("a", "Host,1,h,l,s,p,300\n,5,one,l,s,p,300\n,5,two,l,s,p,300\n", a);
    report::parse_issue("b", "Host,1,h,l,s,p,300\n,5,one,l,s,p,300\n", b);
    report::comparison diff = report::compare(a, b);
    ASSERT_EQ(diff.removed.size(), 1u);
    // The first node 5 pairs with the only one left in the new list, and the second has no partner
    // and counts as removed. Host and first node are the two unchanged entries.
    EXPECT_EQ(a.get(a.entries[diff.removed[0]], field::name), "two");
    EXPECT_EQ(diff.unchanged, 2u);
}

TEST(report_compare, internet_reach_from_phone_and_flags) {
    report::issue list;
    report::parse_issue("t",
                        "Host,1,a,b,c,-Unpublished-,300,IBN\n"       // Internet only
                        ",1,a,b,c,-unpublished-,300,ina:x.example\n" // Internet only
                        ",2,a,b,c,1-2-3,300,CM,ITN:60177\n"          // both
                        ",3,a,b,c,1-2-3,300,CM,XA\n"                 // dial-up
                        "Pvt,4,a,b,c,-Unpublished-,300,INA:\n"       // neither: no host
                        ",5,a,b,c,1-2-3,300,IBNX,XINA\n",            // dial-up
                        list);
    report::counts c;
    // Counts are gathered one entry at a time, and each entry falls into exactly one kind of
    // reach. Here 2 + 1 + 2 + 1 gives the six lines above.
    for (const report::entry& e : list.entries) {
        c.add(e);
    }
    // An unpublished phone together with an internet flag makes internet only, whatever the case
    // of the phone field. IBN counts without an address, but INA with nothing after the colon does
    // not, and names that merely contain a flag, such as IBNX, are other flags.
    EXPECT_EQ(c.by_reach[static_cast<int>(report::reach::internet_only)], 2u);
    EXPECT_EQ(c.by_reach[static_cast<int>(report::reach::both)], 1u);
    EXPECT_EQ(c.by_reach[static_cast<int>(report::reach::dial_up)], 2u);
    EXPECT_EQ(c.by_reach[static_cast<int>(report::reach::none)], 1u);
    // Both kinds with internet count, those with a phone number as well: 2 + 1.
    EXPECT_EQ(c.internet, 3u);
}

// ---------------------------------------------------------------------------------------
// Text

const char* const expected_text = R"(Nodelist report
===============

Summary
-------
Old issue: week1.lst (2026-12-11)
           FidoNet Nodelist for Friday, December 11, 2026 -- Day number 345 :
           12345
New issue: week2.lst (2026-12-18)
           FidoNet Nodelist for Friday, December 18, 2026 -- Day number 352 :
           54321

                               old       new   change    share
  Nodes                         13        13        0
  Points                         1         2       +1
  Internet-capable               5         8       +3    61.5%
    Internet only                3         6       +3    46.2%
    dial-up                      7         5       -2    38.5%
    both                         2         2        0    15.4%
    neither                      1         0       -1     0.0%
  CM                             4         5       +1    38.5%
  binkp (IBN)                    5         7       +2    53.8%
  Listed as Region               1         1        0
  Listed as Host                 3         3        0
  Listed as Hub                  1         1        0
  Listed as Node                 7         7        0
  Listed as Pvt                  1         0       -1
  Listed as Hold                 0         0        0
  Listed as Down                 0         1       +1
  Listed as Point                1         2       +1

  Added 4, removed 3, moved 0, changed 8, unchanged 3.

  1 line of week2.lst could not be read:
    line 18: Bad node number: ,abc,Broken_Entry,Hamburg,Somebody,-Unpublishe...

Added (4)
---------
  2401/102.2      Point Second_Point, Berlin, Olga_Petrova, -Unpublished-, 300,
      IBN,INA:p2.example.org
  2401/104        Node New_Station, Berlin, Lena_Kowalski, 49-30-777777, 33600,
      CM,XA
  2404/0          Host Munich_Net, Munchen, Bjorn_Horvath, -Unpublished-, 300,
      IBN,INA:muc.example.org
  2404/1          Node Fish_&_Chips<b>, Munchen, Juha_Virtanen, -Unpublished-,
      300, INA:fish.example.org

Removed (3)
-----------
  2401/103        Node Old_Gate, Berlin, Peter_Huber, 49-30-666666, 9600, XA
  2403/0          Host Bremen_Net, Bremen, Tomas_Rossi, 49-421-88888, 9600, XA
  2403/1          Node Tower_BBS, Bremen, Maria_Ivanova, 49-421-99999, 9600, XA

Moved (0)
---------
  none

Changed (8)
-----------
  24/0            Region_24_Coordinator
      flags     added IVM; removed XA
  2401/1          Dark_Star_BBS
      name      Dark_Star -> Dark_Star_BBS
  2401/2          Night_Owl
      location  Potsdam -> Brandenburg
  2401/100        Castle_Hub
      sysop     Eva_Novak -> Eva_Schulz
  2401/101        Byte_Shack
      phone     49-30-555555 -> -Unpublished-
      flags     added IBN
  2401/102        Quiet_Corner
      status    Pvt -> Node
      phone     -Unpublished- -> 49-30-121212
  2402/1          Harbour_BBS
      status    Node -> Down
  2402/2          Lighthouse
      speed     300 -> 33600

By net
------
  Net                   old      new   added removed  moved changed Inet-only
  24                      1        1       0       0      0       1      0.0%
  2401                    7        7       2       1      0       5     28.6%
  2402                    3        3       0       0      0       2     66.7%
  2403                    2        0       0       2      0       0         -
  2404                    0        2       2       0      0       0    100.0%

The largest nets
----------------
  Net                 nodes   change
  2401                    7        0
  2402                    3        0
  2404                    2       +2
  24                      1        0

Flags
-----
  Flag              entries   change
  CM                      5       +1
  IBN                     9       +3
  INA                     6       +3
  ITN                     1        0
  IVM                     1       +1
  V34                     1        0
  XA                      4       -3
)";

TEST(report_text, fixture_report_line_by_line) {
    report::issue a = load("week1.lst"), b = load("week2.lst");
    const std::string text = report::render_text(a, b, report::compare(a, b));
    std::vector<std::string> got = lines_of(text), want = lines_of(expected_text);
    // Runs to the end of the longer text, so that missing and surplus lines are reported too.
    // Comparing by line keeps the message short; one comparison of the whole report would print
    // all of it twice.
    for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        EXPECT_EQ(i < got.size() ? got[i] : "<missing>", i < want.size() ? want[i] : "<extra>")
            << "line " << i + 1;
    }
    // The split into lines cannot tell whether the last one was ended, so this is checked on the
    // text itself.
    EXPECT_EQ(text.back(), '\n');
}

TEST(report_text, narrow_plain_ascii_whatever_the_input) {
    report::issue a, b;
    report::parse_issue("old", "Host,1,a,b,c,d,300\n", a);
    // More than twice the width of a line and without a blank, so the renderer cannot wrap at a
    // word end and has to break the word itself.
    const std::string long_word(200, 'W');
    report::parse_issue("n\xE9w\x01",
                        "Host,1,a,b,c,d,300\n"
                        ",2," +
                            long_word + ",M\x81nchen\tCity,S\xFF,1-2,300," + std::string(40, 'F') +
                            "," + long_word +
                            ",IBN\n"
                            ",3,x,y,z,-Unpublished-,300," +
                            std::string(300, ',') +
                            "\n"
                            "bad line with \x1b[31m escape and " +
                            long_word + "\n",
                        b);
    // The title and the stale names come from the caller and not from a list, and they have to go
    // through the same cleaning and wrapping. They hold bytes above 0x7E and a name of over 200
    // characters.
    report::render_options o;
    o.title = "Report of net 1 \xC3\xA4";
    o.stale = {{"NET1\x7f" + long_word, "2026-01-01"}};
    const std::string text = report::render_text(a, b, report::compare(a, b), o);
    for (const std::string& line : lines_of(text)) {
        EXPECT_LE(line.size(), 79u) << line;
        for (char c : line) {
            // Works whether char is signed or not: a byte such as 0x81 is negative in the first
            // case and fails the lower bound, and it is above 0x7E in the second.
            EXPECT_TRUE(c >= 0x20 && c <= 0x7E)
                << "byte " << int(static_cast<unsigned char>(c)) << " in: " << line;
        }
    }
    // Letters of the list's charset (CP437) transliterated, a tab as "?".
    EXPECT_NE(text.find("Munchen?City"), std::string::npos) << text;
    // The long name arrives whole, spread over lines.
    std::string joined;
    for (const std::string& line : lines_of(text)) {
        // Strips the indent so that the pieces of a broken word meet again. A line of blanks
        // alone, or an empty one, gives substr(size()), which is empty, where passing npos as the
        // start would throw.
        joined += line.substr(line.find_first_not_of(' ') == std::string::npos
                                  ? line.size()
                                  : line.find_first_not_of(' '));
    }
    EXPECT_NE(joined.find(long_word), std::string::npos);
}

TEST(report_text, zone_lists_by_region_stale_segments_and_limits) {
    report::issue a, b;
    report::parse_issue("a", "Zone,2,Z,E,S,1,300\nRegion,24,R,E,S,1,300\nHost,2401,N,E,S,1,300\n",
                        a);
    report::parse_issue("b",
                        "Zone,2,Z,E,S,1,300\nRegion,24,R,E,S,1,300\nHost,2401,N,E,S,1,300\n"
                        ",1,a,E,S,1,300\n,2,b,E,S,1,300\n,3,c,E,S,1,300\n"
                        "Region,25,R,E,S,1,300\n",
                        b);
    report::render_options o;
    o.stale = {{"NET2401", "2026-09-04"}};
    // Four entries are added and two may be shown. The heading must still give the full number,
    // and the last line tells that 2 more were left out.
    o.list_limit = 2;
    std::vector<std::string> lines = lines_of(report::render_text(a, b, report::compare(a, b), o));
    // Looks for a complete line, blanks included, so the table rows below also fix the width of
    // the columns.
    auto has = [&](const std::string& s) {
        return std::find(lines.begin(), lines.end(), s) != lines.end();
    };
    // Both lists hold a Zone line, and that decides the breakdown: such a list is grouped by
    // region, and the table by net is left out.
    EXPECT_TRUE(has("By region"));
    EXPECT_FALSE(has("By net"));
    // The zone entry itself has no region and gets a row of its own. Without it the rows would not
    // add up to the number of entries.
    EXPECT_TRUE(
        has("  2 (zone)                1        1       0       0      0       0      0.0%"));
    // Region 24 counts its own line and the host below it, 2 before; the three new nodes are in
    // the host's net but belong to the region as well, which makes 5.
    EXPECT_TRUE(
        has("  2:24                    2        5       3       0      0       0      0.0%"));
    EXPECT_TRUE(
        has("  2:25                    0        1       1       0      0       0      0.0%"));
    EXPECT_TRUE(has("Segments not updated for 8 weeks or more"));
    EXPECT_TRUE(has("  NET2401              last updated 2026-09-04"));
    EXPECT_TRUE(has("Added (4)"));
    EXPECT_TRUE(has("  ... and 2 more"));
}

// ---------------------------------------------------------------------------------------
// HTML

// Small matchers for the generated markup. A match never runs over a line end, so markup
// that a row or a bar would wrongly spread over several lines is not found.

// The first "open ... close" from pos on that stays on one line: the position of open
// and the position just past close.
std::optional<std::pair<std::size_t, std::size_t>> span(const std::string& text,
                                                        const std::string& open,
                                                        const std::string& close,
                                                        std::size_t pos = 0) {
    for (std::size_t p = text.find(open, pos); p != std::string::npos; p = text.find(open, p + 1)) {
        std::size_t q = text.find(close, p + open.size());
        // find_first_of returns npos when no line end follows, and npos is larger than any
        // position, so a match on the last line passes. If the close lies behind a line end, the
        // loop goes on to the next open.
        if (q != std::string::npos && text.find_first_of("\r\n", p) > q) {
            return std::make_pair(p, q + close.size());
        }
    }
    return std::nullopt;
}

// The length of the run of characters from set that starts at pos.
std::size_t run_of(const std::string& text, std::size_t pos, const char* set) {
    std::size_t end = text.find_first_not_of(set, pos);
    // pos may be at the end of the text, which gives 0, but must not lie beyond it, since the
    // subtraction is unsigned.
    return (end == std::string::npos ? text.size() : end) - pos;
}

// The cell texts of one table row: the contents of each <td ...>...</td> or <th ...>...</th>.
std::vector<std::string> cells_of(const std::string& row) {
    std::vector<std::string> cells;
    std::size_t p = 0;
    for (;;) {
        std::size_t td = row.find("<td", p), th = row.find("<th", p);
        // A position not found is npos, the largest value, so the minimum is the nearer of the two
        // tags and becomes npos when there is neither. The same trick finds the nearer closing tag
        // below.
        std::size_t open = std::min(td, th);
        if (open == std::string::npos) {
            return cells;
        }
        // Skips attributes: in <td class="n">13</td> the search for ">" starts behind "<td", and
        // the cell text is "13". Markup inside a cell stays in its text.
        std::size_t content = row.find('>', open + 3);
        if (content == std::string::npos) {
            return cells;
        }
        ++content;
        std::size_t end_td = row.find("</td>", content), end_th = row.find("</th>", content);
        std::size_t end = std::min(end_td, end_th);
        if (end == std::string::npos) {
            return cells;
        }
        cells.push_back(row.substr(content, end - content));
        // The length of "</td>" and of "</th>" is 5, so either closing tag is passed.
        p = end + 5;
    }
}

// The rows of the table with the given id, each a list of its cell texts.
std::vector<std::vector<std::string>> table_rows(const std::string& page, const std::string& id) {
    std::vector<std::vector<std::string>> rows;
    std::size_t start = page.find("<table id=\"" + id + "\"");
    // A table that is not on the page gives no rows, and the caller's comparison then fails with
    // an empty list.
    if (start == std::string::npos) {
        return rows;
    }
    std::size_t body = page.find("<tbody>", start);
    std::size_t end = page.find("</tbody>", start);
    // Cuts out the table body, so the heading row above it is not among the rows.
    std::string t = page.substr(body, end - body);
    for (auto r = span(t, "<tr>", "</tr>"); r; r = span(t, "<tr>", "</tr>", r->second)) {
        // "<tr>" has 4 characters and "</tr>" has 5: the contents begin 4 after the match and are
        // 9 shorter than it.
        rows.push_back(cells_of(t.substr(r->first + 4, r->second - r->first - 9)));
    }
    return rows;
}

// The number in the first name="number" of element (a number of digits, '-' and '.').
std::optional<std::string> number_attr(const std::string& element, const std::string& name) {
    // The blank in front makes the name match as a whole, so a search for "x" does not stop at an
    // attribute that merely ends in x.
    const std::string key = " " + name + "=\"";
    for (std::size_t p = element.find(key); p != std::string::npos; p = element.find(key, p + 1)) {
        std::size_t value = p + key.size(), n = run_of(element, value, "-0123456789.");
        // The closing quote must follow directly on the digits. A value such as "12px" is not
        // accepted as 12; the search goes on with the next attribute of that name.
        if (n > 0 && value + n < element.size() && element[value + n] == '"') {
            return element.substr(value, n);
        }
    }
    return std::nullopt;
}

double attr(const std::string& element, const std::string& name) {
    std::optional<std::string> value = number_attr(element, name);
    EXPECT_TRUE(value) << name << " in " << element;
    // A missing attribute is recorded as a failure and gives 0, so the caller can go on and report
    // further problems of the same element.
    return value ? std::stod(*value) : 0;
}

// One bar of a chart: <g class="bar" data-label="label" data-total="total">inner</g>.
struct bar {
    std::string label, total, inner;
};

std::vector<bar> bars_of(const std::string& svg) {
    std::vector<bar> bars;
    // The second text begins with the quote that closes the label, so a comparison at the end of
    // the label checks the quote and the next attribute in one go.
    const std::string open = "<g class=\"bar\" data-label=\"", total_key = "\" data-total=\"";
    std::size_t pos = 0;
    // The match ends at the first "</g>", so a bar must not hold a group of its own, or its
    // contents would be cut off there.
    while (auto g = span(svg, open, "</g>", pos)) {
        const std::string element = svg.substr(g->first, g->second - g->first);
        std::size_t label_end = element.find('"', open.size());
        std::size_t total = label_end + total_key.size();
        // If the label is not closed, the position of the total has no meaning; n is then set to 0
        // without using it, and the test below rejects the element before the position is read.
        std::size_t n = label_end == std::string::npos ? 0 : run_of(element, total, "0123456789");
        if (n == 0 || element.compare(label_end, total_key.size(), total_key) != 0 ||
            element.compare(total + n, 2, "\">") != 0) {
            // A group that does not have the expected form is passed by one character and not by
            // its whole length, so a proper bar that starts inside the match is still found.
            pos = g->first + 1;
            continue;
        }
        std::size_t inner = total + n + 2;
        bars.push_back({element.substr(open.size(), label_end - open.size()),
                        element.substr(total, n),
                        element.substr(inner, element.size() - 4 - inner)});
        pos = g->second;
    }
    return bars;
}

// The opening tags <rect class="seg-..." ...> in text, in order.
std::vector<std::string> segment_rects(const std::string& text) {
    std::vector<std::string> rects;
    const std::string open = "<rect class=\"seg-";
    for (std::size_t p = text.find(open); p != std::string::npos; p = text.find(open, p + 1)) {
        // The rest of the class must be lower-case letters and end at the quote. A rectangle with
        // a second class name after it is therefore left out.
        std::size_t kind = p + open.size(), n = run_of(text, kind, "abcdefghijklmnopqrstuvwxyz");
        std::size_t end = text.find('>', kind + n);
        if (n > 0 && kind + n < text.size() && text[kind + n] == '"' && end != std::string::npos) {
            rects.push_back(text.substr(p, end + 1 - p));
            p = end;
        }
    }
    return rects;
}

TEST(report_html, tables_of_the_fixture_pair) {
    report::issue a = load("week1.lst"), b = load("week2.lst");
    const std::string page = report::render_html(a, b, report::compare(a, b));
    using rows = std::vector<std::vector<std::string>>;
    // The columns are the net, its old and new nodes, the new nodes by reach (Internet only, both,
    // dial-up, neither) and then added, removed, moved and changed. The four reach columns add up
    // to the new nodes: for 2401, 2 + 0 + 5 + 0 = 7.
    EXPECT_EQ(table_rows(page, "group-table"),
              (rows{{"24", "1", "1", "0", "1", "0", "0", "0", "0", "0", "1"},
                    {"2401", "7", "7", "2", "0", "5", "0", "2", "1", "0", "5"},
                    {"2402", "3", "3", "2", "1", "0", "0", "0", "0", "0", "2"},
                    {"2403", "2", "0", "0", "0", "0", "0", "0", "2", "0", "0"},
                    {"2404", "0", "2", "2", "0", "0", "0", "2", "0", "0", "0"}}));
    rows summary = table_rows(page, "summary-table");
    ASSERT_GE(summary.size(), 3u);
    EXPECT_EQ(summary[0], (std::vector<std::string>{"Nodes", "13", "13", "0", ""}));
    EXPECT_EQ(summary[1], (std::vector<std::string>{"Points", "1", "2", "+1", ""}));
    // The share is taken of the nodes in the new issue: 8 of 13 is 61.5%. The first two rows have
    // no share and leave the cell empty.
    EXPECT_EQ(summary[2], (std::vector<std::string>{"Internet-capable", "5", "8", "+3", "61.5%"}));
    rows added = table_rows(page, "added-table");
    ASSERT_EQ(added.size(), 4u);
    // Text from the list is escaped, its letters decoded (CP437 by default).
    EXPECT_EQ(added[3],
              (std::vector<std::string>{"2404/1", "Node", "Fish_&amp;_Chips&lt;b&gt;",
                                        "M\xC3\xBCnchen", "Juha_Virtanen", "-Unpublished-", "300",
                                        "<span>INA:fish.example.org</span>"}));
    // The name of node 2404/1 holds this tag as text, so an unescaped copy in whatever table or
    // tooltip would be found. It also means the renderer cannot use the bare tag for its own
    // markup.
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(table_rows(page, "removed-table").size(), 3u);
    rows changed = table_rows(page, "changed-table");
    ASSERT_EQ(changed.size(), 10u); // eight entries, two of them with two fields
    EXPECT_EQ(changed[6],
              (std::vector<std::string>{"2401/102", "Quiet_Corner", "status", "Pvt", "Node"}));
    // The second field of an entry has a row with three cells. Address and name stand just in the
    // first row of that entry, so a reader of the table must not expect five cells everywhere.
    EXPECT_EQ(changed[7], (std::vector<std::string>{"phone", "-Unpublished-", "49-30-121212"}));
    rows bad = table_rows(page, "unreadable-table");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0][1], "18");
    // Self-contained: nothing to run, nothing to fetch; links only to its own sections.
    for (const char* banned : {"<script", "src=", "@import", "url(", "http:", "https:"}) {
        EXPECT_EQ(page.find(banned), std::string::npos) << banned;
    }
    for (std::size_t p = page.find("href="); p != std::string::npos;
         p = page.find("href=", p + 1)) {
        // Compares the seven characters href="#, so a link that leads off the page fails and the
        // message shows where it points.
        EXPECT_EQ(page.compare(p, 7, "href=\"#"), 0) << page.substr(p, 40);
    }
}

TEST(report_html, bars_of_the_net_chart_follow_the_counts) {
    report::issue a = load("week1.lst"), b = load("week2.lst");
    report::comparison diff = report::compare(a, b);
    const std::string page = report::render_html(a, b, diff);
    std::size_t chart = page.find("<svg class=\"chart\" id=\"group-chart\"");
    ASSERT_NE(chart, std::string::npos);
    const std::string svg = page.substr(chart, page.find("</svg>", chart) - chart);

    // Bars run from left to right, their segments side by side, as long as their counts.
    std::vector<std::string> labels;
    // Both are measured on the first segment found and hold for the whole chart afterwards: scale
    // is the width of one node, left the position of the axis. Zero and -1 mean not measured yet.
    double scale = 0, left = -1;
    std::map<std::string, std::map<std::string, double>> widths; // label: kind: width
    for (const bar& b : bars_of(svg)) {
        labels.push_back(b.label);
        EXPECT_NE(b.inner.find(">" + b.label + "</text>"), std::string::npos);
        // -1 marks that no segment of this bar has been seen; later it is the right edge of the
        // previous one, where the next has to begin.
        double end = -1;
        std::size_t total = 0;
        for (const std::string& rect : segment_rects(b.inner)) {
            const double w = attr(rect, "width"), x = attr(rect, "x");
            auto count = static_cast<std::size_t>(attr(rect, "data-count"));
            // A kind without nodes must not be drawn at all. The check also stops the division
            // below from being done with a count of 0.
            ASSERT_GT(count, 0u);
            if (scale == 0) {
                scale = w / static_cast<double>(count);
            }
            // The small tolerance allows for coordinates that are written with a limited number of
            // decimals.
            EXPECT_NEAR(w, scale * static_cast<double>(count), 0.02) << rect;
            if (end < 0) {
                if (left < 0) {
                    left = x;
                }
                EXPECT_NEAR(x, left, 0.01) << rect; // every bar starts at the axis
            } else {
                EXPECT_NEAR(x, end, 0.02) << rect; // no gap between segments
            }
            end = x + w;
            total += count;
            const std::size_t kind = rect.find("seg-");
            widths[b.label][rect.substr(kind, rect.find('"', kind) - kind)] = w;
        }
        // The total given for the bar must be the sum of its segments, so no node is left out of
        // the drawing or drawn twice.
        EXPECT_EQ(total, std::stoul(b.total));
    }
    // One bar per net of the new issue that has nodes; 2403 has none left.
    EXPECT_EQ(labels, (std::vector<std::string>{"24", "2401", "2402", "2404"}));
    // Net 2401: 2 Internet only, 5 dial-up, nothing else.
    EXPECT_EQ(widths["2401"].size(), 2u);
    // The widths must stand as 2 to 5. Multiplying crosswise compares them without a division: 2
    // nodes times 5 is as wide as 5 nodes times 2.
    EXPECT_NEAR(widths["2401"]["seg-inet"] * 5, widths["2401"]["seg-dial"] * 2, 0.05);
    // The axis runs to 8: its last tick stands where 8 nodes would end.
    const std::string last_tick = ">8</text>";
    const std::size_t tick = svg.find(last_tick);
    ASSERT_NE(tick, std::string::npos);
    // Goes back from the label to the start of its text element and keeps the opening tag, in
    // which the position of the tick is given.
    const std::string tick_tag =
        svg.substr(svg.rfind("<text", tick), tick - svg.rfind("<text", tick));
    EXPECT_NEAR(attr(tick_tag, "x"), left + 8 * scale, 0.05);
}

TEST(report_html, history_chart_and_stale_segments) {
    report::series got;
    std::string error;
    std::vector<std::string> notes;
    auto note = [&](const std::string& n) { notes.push_back(n); };
    // The files are given out of order and one of them twice, so the reader has to sort them by
    // the dates in their headers and keep both copies. The notes are the way it tells the caller
    // about either.
    ASSERT_TRUE(report::read_series(
        {fixtures + "week1.lst", fixtures + "week2.lst", fixtures + "week1.lst"}, false, got, error,
        note))
        << error;
    // In the order of their dates: the week of 11 December twice, in the order given, then
    // the week of 18 December; both said on the way.
    const report::history& past = got.past;
    ASSERT_EQ(past.points.size(), 3u);
    EXPECT_EQ(past.points[2].name, "week2.lst");
    EXPECT_EQ(report::date_text(past.points[2].date), "2026-12-18");
    EXPECT_EQ(past.points[2].date.day_number, 352);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find("order of their header dates"), std::string::npos) << notes[0];
    EXPECT_NE(notes[1].find("same date, 2026-12-11"), std::string::npos) << notes[1];
    // The pair for the comparison is taken after sorting: the newest issue is week2, though it was
    // given in the middle, and the one before it is week1.
    EXPECT_EQ(got.before.name, "week1.lst");
    EXPECT_EQ(got.after.name, "week2.lst");
    EXPECT_EQ(past.points[2].totals.nodes, 13u);
    EXPECT_EQ(past.points[2].totals.internet_only(), 6u);
    EXPECT_EQ(past.points[2].bad_lines, 1u);
    // No Zone line stands in these lists, so the groups of the history are nets, as in the report
    // on a pair.
    EXPECT_EQ(past.points[2].level, report::breakdown::net);
    ASSERT_EQ(past.points[2].groups.size(), 4u); // nets 24, 2401, 2402, 2404
    EXPECT_EQ(past.points[2].groups[3].number, 2404u);
    // The churn of every issue against the one before it.
    EXPECT_FALSE(past.points[0].compared);
    EXPECT_TRUE(past.points[1].compared);
    // The second issue is a copy of the first, so it is marked as compared but has no churn. That
    // is different from the first, which had nothing to be compared with.
    EXPECT_EQ(past.points[1].added + past.points[1].removed + past.points[1].changed, 0u);
    EXPECT_EQ(past.points[2].added, 4u);
    EXPECT_EQ(past.points[2].removed, 3u);
    EXPECT_EQ(past.points[2].changed, 8u);

    report::series failed;
    // One file that cannot be read makes the whole series fail, and the message has to name it so
    // that the user can find it among many.
    EXPECT_FALSE(report::read_series({fixtures + "week1.lst", fixtures + "nothing"}, false, failed,
                                     error, note));
    EXPECT_NE(error.find("nothing"), std::string::npos);

    report::issue a = load("week1.lst"), b = load("week2.lst");
    report::series three;
    ASSERT_TRUE(report::read_series(
        {fixtures + "week1.lst", fixtures + "week1.lst", fixtures + "week2.lst"}, false, three,
        error, note));
    report::render_options o;
    // The options hold a pointer, so the series must live until the page is rendered.
    o.past = &three.past;
    o.stale = {{"NET<2403>", "2026-09-04"}};
    const std::string page = report::render_html(a, b, report::compare(a, b), o);
    auto hist = table_rows(page, "history-table");
    ASSERT_EQ(hist.size(), 3u);
    // Date, issue, nodes, points, added, removed, changed, moved, Hold, Down, Pvt,
    // Internet only, share.
    EXPECT_EQ(hist[0][4], "-");
    // The churn of 4, 3 and 8 agrees with the comparison of the fixture pair, and the share is 6
    // of 13 nodes.
    EXPECT_EQ(hist[2], (std::vector<std::string>{"2026-12-18", "week2.lst", "13", "2", "4", "3",
                                                 "8", "0", "0", "1", "0", "6", "46.2%"}));
    auto by_net = table_rows(page, "group-history-table");
    // There is a row for each net that occurs in at least one of the issues. Net 2403 ends with 0
    // and net 2404 starts with two zeros, so a gap is shown as 0 and the columns stay in step with
    // the dates.
    ASSERT_EQ(by_net.size(), 5u);
    EXPECT_EQ(by_net[3], (std::vector<std::string>{"2403", "2", "2", "0"}));
    EXPECT_EQ(by_net[4], (std::vector<std::string>{"2404", "0", "0", "2"}));
    std::size_t chart = page.find("id=\"history-chart\"");
    ASSERT_NE(chart, std::string::npos);
    const std::string svg = page.substr(chart, page.find("</svg>", chart) - chart);
    // Counts the circles in the chart: one mark per issue, so two issues with the same date must
    // not fall together into one.
    std::size_t dots = 0;
    for (std::size_t p = svg.find("<circle"); p != std::string::npos;
         p = svg.find("<circle", p + 1)) {
        ++dots;
    }
    EXPECT_EQ(dots, 3u);
    // The name of a stale segment comes from the caller, and it is escaped like the text from a
    // list.
    EXPECT_EQ(table_rows(page, "stale-table"),
              (std::vector<std::vector<std::string>>{{"NET&lt;2403&gt;", "2026-09-04"}}));
}

} // namespace
