// The program as a node's cron line and a BBS call it: the choice of the newest issue of
// a base name, plain or packed, every output, the lookup of one address, the messages
// and every exit code.
#include "archive/zip_writer.h"
#include "nodelist/crc16.h"
#include "tests/support/json_value.h"
#include "tests/support/scratch.h"
#include "tools/nodelist-export/tests/zone_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utime.h>
#include <vector>

namespace {

using test_support::json_value;
using test_support::program_end;
using test_support::run_program;
using test_support::scratch_dir;

// Runs the built nodelist-export as a separate process and checks its exit code, its standard
// output and error, and the files it leaves. Each test writes its lists into a scratch directory
// of its own, plain, packed by zip_of or given a true CRC by with_crc, and starts the program
// through run. Expected node lines come from the shared zone fixture or stand in the test; JSON is
// parsed back and compared by value, CSV as text.
const std::string exporter = std::string(NLT_BIN_DIR) + "/nodelist-export";

// args is a copy, so that the program's path can be put in front as argv[0]. dir is the directory
// the program runs in, which lets a test give a list by its bare name.
program_end run(std::vector<std::string> args, const std::string& dir = "") {
    args.insert(args.begin(), exporter);
    test_support::program_setup setup;
    setup.dir = dir;
    return run_program(args, setup);
}

// A list whose header carries the list's true CRC.
std::string with_crc(const std::string& header_without_crc, const std::string& body) {
    // The sum is taken while the header still lacks its number. That works because the first line
    // of a nodelist is not part of its CRC, so adding the number there changes nothing. The header
    // passed in must end right where the number belongs, after ": ".
    nodelist::nodelist_crc crc;
    const std::string text = header_without_crc + "\r\n" + body;
    crc.add(text.data(), text.size());
    return header_without_crc + std::to_string(crc.value()) + "\r\n" + body;
}

// Sets the access and the modification time. Tests give files their age explicitly, as files
// written one after the other could otherwise be too close in time to tell apart. The ASSERT
// leaves only this helper, not the calling test.
void set_mtime(const std::string& path, std::time_t when) {
    utimbuf times{when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

std::string zip_of(const std::string& member, const std::string& data) {
    // The archive is gathered in memory. The sink accepts every piece, so a failure here does not
    // come from it.
    std::string bytes, error;
    bool sink_failed = false;
    EXPECT_TRUE(archive_io::write_single_member_zip(
        member, 1700000000, data,
        [&](const char* p, std::size_t n) {
            bytes.append(p, n);
            return true;
        },
        error, sink_failed))
        << error;
    return bytes;
}

// A net without a Zone line, so its addresses need --default-zone. The Point line belongs to the
// node before it and becomes 5020/1.3; a node line appended to this text becomes another node of
// net 5020.
const std::string net_body =
    "Host,5020,Moscow_Net,Moscow,NC,-Unpublished-,300,CM,IBN:nc.example.ru\r\n"
    ",1,One,Moscow,S1,-Unpublished-,300,CM,IBN:one.example.ru\r\n"
    "Point,3,Point,Moscow,P3,-Unpublished-,300,IBN:p3.example.ru\r\n";

TEST(export_cli, the_newest_issue_of_a_base_name_plain_or_packed) {
    scratch_dir dir("export_newest");
    // The two weeks differ in node 2 alone, so two.example.ru in the output tells which file was
    // read.
    const std::string week1 = ";A Net list -- Day number 001 : 0\r\n" + net_body;
    const std::string week2 = ";A Net list -- Day number 008 : 0\r\n" + net_body +
                              ",2,Two,Moscow,S2,-Unpublished-,300,IBN:two.example.ru\r\n";
    dir.write("NODELIST.001", week1);
    set_mtime(dir / "NODELIST.001", 1700000000);
    // The packed issue keeps the last two digits of its day, Z08 for 008. It is dated 600000 s,
    // nearly seven days, after the plain one.
    dir.write("NODELIST.Z08", zip_of("NODELIST.008", week2));
    set_mtime(dir / "NODELIST.Z08", 1700600000);
    // The newest file of all, yet its extension is not that of an issue, so age alone must not
    // decide.
    dir.write("NODELIST.txt", "a newer file of another kind, passed over\r\n");
    set_mtime(dir / "NODELIST.txt", 1700900000);

    // A base name is looked up the same way with and without a directory.
    for (const std::string& name : {std::string("NODELIST"), dir / "NODELIST"}) {
        program_end end = run({"--binkd", "-", "--default-zone", "2", name}, dir.path());
        ASSERT_EQ(end.code, 0) << end.err;
        EXPECT_EQ(end.out, "node 2:5020/0@fidonet nc.example.ru -\n"
                           "node 2:5020/1@fidonet one.example.ru -\n"
                           "node 2:5020/1.3@fidonet p3.example.ru -\n"
                           "node 2:5020/2@fidonet two.example.ru -\n");
    }
    // A plain list of the same day wins over the archive; a file named in full is used
    // as it is.
    dir.write("NODELIST.008", week1);
    program_end plain = run({"--binkd", "-", "--default-zone", "2", "NODELIST"}, dir.path());
    // NODELIST.008 was given the text of week1, so node 2 must be missing if the plain list was
    // read and present if the archive was.
    EXPECT_EQ(plain.out.find("two.example.ru"), std::string::npos) << plain.out;
    program_end named = run({"--binkd", "-", "--default-zone", "2", "NODELIST.Z08"}, dir.path());
    EXPECT_NE(named.out.find("two.example.ru"), std::string::npos) << named.err;
    // No issue of the name at all.
    program_end none = run({"--json", "-", "NOSUCH"}, dir.path());
    // A base name without an issue counts as a list that cannot be read, and the message repeats
    // the name.
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("NOSUCH"), std::string::npos) << none.err;
}

TEST(export_cli, exit_codes_and_messages) {
    scratch_dir dir("export_codes");
    dir.write("ZONE2.001", export_fixture::zone_list);
    // The literal is split after \x7f because the 'E' is a hexadecimal digit and would be taken
    // into the escape. The length of 16 is given since the text holds NUL bytes.
    dir.write("garbage.bin", std::string("\x7f"
                                         "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                                         16));
    dir.write("empty.txt", "");
    // Net 5020 with node 1 stands in both zones, so "5020/1" without a zone is ambiguous here.
    dir.write("WORLD.001", "Zone,1,N,N,Z1,-Unpublished-,300,IBN:z1.example.org\r\n"
                           "Host,5020,N,N,N,-Unpublished-,300,IBN:h1.example.org\r\n"
                           ",1,N,N,S,-Unpublished-,300,IBN:n1.example.org\r\n"
                           "Zone,2,E,E,Z2,-Unpublished-,300,IBN:z2.example.org\r\n"
                           "Host,5020,M,M,N,-Unpublished-,300,IBN:h2.example.org\r\n"
                           ",1,M,M,S,-Unpublished-,300,IBN:n2.example.org\r\n");
    dir.write("NET5020.001", ";A Net 5020\r\n" + net_body);
    const std::string list = dir / "ZONE2.001";
    // The codes checked: 2 for a wrong command line, 1 for a list that cannot be read, 3 for an
    // output that cannot be written, and 4 for an address that is not in the list. "./ZONE2.001"
    // shows that paths are not compared merely as spelled.
    const struct {
        std::vector<std::string> args;
        int code;
        const char* message; // in the standard error
    } cases[] = {
        {{}, 2, "needs a NODELIST"},
        {{list}, 2, "nothing to do"},
        {{"--binkd", "-", list, list}, 2, "needs one NODELIST"},
        {{"--bogus", list}, 2, "unknown option --bogus"},
        {{"--binkd"}, 2, "--binkd needs a value"},
        {{"--binkd", "-", "--json", "-", list}, 2, "only one output"},
        {{"--find", "2:5020/1", "--json", "-", list}, 2, "only one output"},
        {{"--binkd", dir / "x", "--json", dir / "x", list}, 2, "name the same file"},
        {{"--binkd", list, list}, 2, "names the nodelist itself"},
        {{"--json", dir / "./ZONE2.001", list}, 2, "names the nodelist itself"},
        {{"--binkd", "-", "--default-zone", "0", list}, 2, "not a zone"},
        {{"--binkd", "-", "--default-zone", "70000", list}, 2, "not a zone"},
        {{"--binkd", "-", "--domain", "fido net", list}, 2, "not a domain name"},
        {{"--binkd", "-", "--domain", "x", "--domain", "y", list}, 2, "given twice"},
        {{"--json", "-", "--charset", "NO-SUCH-CHARSET", list}, 2, "unknown charset"},
        {{"--find", "2:5020", list}, 2, "not an address"},
        {{"--find", "5020/1", dir / "WORLD.001"}, 2, "several zones"},
        {{"--binkd", "-", dir / "NET5020.001"}, 2, "give --default-zone"},
        {{"--find", "2:5020/999", list}, 4, ""},
        {{"--json", "-", dir / "missing.001"}, 1, "No such file"},
        {{"--json", "-", dir / "garbage.bin"}, 1, "no nodelist"},
        {{"--json", "-", dir / "empty.txt"}, 1, "no nodelist"},
        {{"--json", "-", dir.path()}, 1, "directory"},
        {{"--binkd", dir / "no/such/dir/nodes.inc", list}, 3, "nodes.inc"},
    };
    for (const auto& c : cases) {
        program_end end = run(c.args);
        std::string line;
        for (const std::string& a : c.args) {
            line += a + " ";
        }
        EXPECT_TRUE(end.exited) << line;
        EXPECT_EQ(end.code, c.code) << line << "\n" << end.err;
        EXPECT_NE(end.err.find(c.message), std::string::npos) << line << "\n" << end.err;
        // A failed run prints nothing to the standard output, so a program reading the pipe is not
        // given part of a result.
        if (c.code != 0) {
            EXPECT_EQ(end.out, "") << line;
        }
    }
    // A hard link has a path of its own, so only the identity of the file shows that the output
    // would overwrite the list being read.
    std::filesystem::create_hard_link(list, dir / "linked.001");
    EXPECT_EQ(run({"--csv", dir / "linked.001", list}).code, 2);
    // After all the refused runs, the list still has to be byte for byte what was written.
    EXPECT_EQ(dir.read("ZONE2.001"), export_fixture::zone_list);

    program_end help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: nodelist-export --binkd FILE"), std::string::npos);
    program_end version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    // rfind with position 0 tests for a prefix: it looks at the start of the text only.
    EXPECT_EQ(version.out.rfind("nodelist-export ", 0), 0u) << version.out;
}

// An output that is a pipe (or a device such as /dev/null) is written as it is: a file
// renamed into its place would take the place of the device. A link to one is neither
// written through nor replaced.
TEST(export_cli, a_pipe_is_written_and_a_link_to_one_left_alone) {
    scratch_dir dir("export_pipe");
    dir.write("ZONE2.001", export_fixture::zone_list);
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    // Opening a pipe blocks until the other end is opened too, so the reader needs its own thread,
    // started before the exporter. got may be read only after the join.
    std::thread reader([&] { got = test_support::read_bytes(fifo); });
    program_end end = run({"--binkd", fifo, dir / "ZONE2.001"});
    reader.join();
    EXPECT_EQ(end.code, 0) << end.err;
    EXPECT_EQ(got, export_fixture::zone_include);
    struct stat st {};
    // lstat looks at the name itself and does not follow a link, so a regular file or a link put
    // in the pipe's place would show.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is still a pipe";

    std::filesystem::create_symlink(fifo, dir / "link");
    end = run({"--binkd", dir / "link", dir / "ZONE2.001"});
    // The refusal counts as an output that could not be written, hence 3. No reader is waiting on
    // the pipe at this point.
    EXPECT_EQ(end.code, 3);
    EXPECT_NE(end.err.find("not replaced"), std::string::npos) << end.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(std::filesystem::read_symlink(dir / "link"), fifo);
}

TEST(export_cli, the_include_counts_and_warnings) {
    scratch_dir dir("export_include");
    std::string list = export_fixture::zone_list;
    list.pop_back(); // the end-of-file byte
    // The end-of-file byte had to go first, since a reader stops at it and would miss the entry
    // added here. The ';' separates hosts in a node line, so this host cannot be written.
    dir.write("ZONE2.001",
              list + ",18,Bad,Moscow,S18,-Unpublished-,300,IBN:bad;host.example.org\r\n");
    // An older include is in place, so the run has to replace it.
    dir.write("nodes.inc", "the include of last week\n");
    program_end end = run({"-v", "--binkd", dir / "nodes.inc", dir / "ZONE2.001"});
    ASSERT_EQ(end.code, 0) << end.err;
    EXPECT_EQ(dir.read("nodes.inc"), export_fixture::zone_include);
    EXPECT_NE(end.err.find("2:5020/18: IBN:bad;host.example.org left out: not a host name"),
              std::string::npos)
        << end.err;
    // The added entry loses its only host: it raises "without a host" from the fixture's 3 to 4
    // and the hosts left out from 0 to 1, while the node lines stay at 15 and the include stays
    // the fixture's.
    EXPECT_NE(end.err.find("15 node lines; left out: 2 Down or Hold, 3 without IBN, 4 without "
                           "a host; 1 hosts left out"),
              std::string::npos)
        << end.err;
    // A line that is no entry is counted with -v.
    dir.write("BROKEN.001", "Zone,2,Z,Z,ZC,-Unpublished-,300,IBN:zc.example.org\r\n"
                            "Host,notanumber,X,Y,Z,-,300,IBN:x.example.org\r\n");
    end = run({"-v", "--binkd", "-", dir / "BROKEN.001"});
    // A line that cannot be read as an entry does not fail the export: the other lines are used
    // and the code stays 0.
    EXPECT_EQ(end.code, 0) << end.err;
    EXPECT_NE(end.err.find("1 lines are no entries and left out, the first line 2: "),
              std::string::npos)
        << end.err;
    // Removed so that the listing of the directory at the end of the test holds just the files
    // expected there.
    std::filesystem::remove(dir / "BROKEN.001");
    // Without -v only the warning.
    end = run({"--binkd", dir / "nodes.inc", dir / "ZONE2.001"});
    // The counts belong to -v, while the warning about a host left out comes without it.
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.err.find("node lines"), std::string::npos);
    EXPECT_NE(end.err.find("left out: not a host name"), std::string::npos);
    // A hostile byte in a message comes out escaped.
    dir.write("ESC.001", "Zone,2,Z,Z,Z,-Unpublished-,300,IBN:\x1b[2Jx.org\r\n");
    end = run({"--binkd", "-", dir / "ESC.001"});
    EXPECT_NE(end.err.find("IBN:\\x1b[2Jx.org"), std::string::npos) << end.err;
    // A raw escape byte would let a list send control sequences, such as this one that clears the
    // screen, to the terminal showing the messages.
    EXPECT_EQ(end.err.find('\x1b'), std::string::npos);
    // Every file is written aside and renamed: nothing else is left in the directory.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ESC.001", "ZONE2.001", "nodes.inc"}));
}

TEST(export_cli, json_csv_and_find_on_a_list_in_cp866) {
    scratch_dir dir("export_data");
    // The Host line is in CP866 and the Point line in UTF-8, so one list mixes both. The quotes in
    // a name and the backslash in a location try the escaping of JSON and CSV.
    const std::string body =
        "Zone,2,Europe,Europe,ZC,-Unpublished-,300,CM,IBN:zc.example.org\r\n"
        "Host,5020,\x8c\xae\xe1\xaa\xa2\xa0,\x8c\xae\xe1\xaa\xa2\xa0,\x88\xa2\xa0\xad,-Unpublished-"
        ","
        "300,CM,IBN,INA:nc.example.ru,IEM:nc@example.ru\r\n"
        ",1,\"Quoted\",Town\\,S1,7-495-1234567,33600,CM,XA,V34\r\n"
        "Point,4,P4,M\xc3\xbcnchen,S4,-Unpublished-,300,IBN:[2001:db8::4]:24555,U,ICM\r\n";
    dir.write("NET.004",
              with_crc(";A Zone 2 list for Monday, January 4, 2027 -- Day number 004 : ", body));
    // Two output files may be made in one run, as long as they are different files.
    program_end end = run({"--json", dir / "out.json", "--csv", dir / "out.csv", "--charset",
                           "CP866", dir / "NET.004"});
    ASSERT_EQ(end.code, 0) << end.err;
    json_value doc;
    ASSERT_TRUE(test_support::parse_json(dir.read("out.json"), doc)) << dir.read("out.json");
    const json_value& header = doc["header"];
    EXPECT_EQ(header["date"].text, "2027-01-04");
    EXPECT_EQ(header["day_number"].number, 4);
    EXPECT_TRUE(header["crc_matches"].boolean);
    EXPECT_EQ(header["crc"].number, header["computed_crc"].number);
    const json_value& entries = doc["entries"];
    // An ASSERT, since the entries are indexed below in list order: Zone, Host, node 1 and its
    // point 4.
    ASSERT_EQ(entries.items.size(), 4u);
    EXPECT_EQ(entries[1]["address"].text, "2:5020/0");
    EXPECT_EQ(entries[1]["keyword"].text, "Host");
    EXPECT_EQ(entries[1]["name"].text, "Москва");
    EXPECT_EQ(entries[1]["sysop"].text, "Иван");
    EXPECT_EQ(entries[1]["internet"]["ina"][0].text, "nc.example.ru");
    EXPECT_EQ(entries[1]["internet"]["email"][0]["address"].text, "nc@example.ru");
    EXPECT_EQ(entries[2]["name"].text, "\"Quoted\"");
    EXPECT_EQ(entries[3]["address"].text, "2:5020/1.4");
    EXPECT_EQ(entries[3]["location"].text, "München"); // a line in UTF-8 stays UTF-8
    // JSON gives an IPv6 host without its brackets; the CSV cell keeps them, as they part the
    // address from the port there.
    EXPECT_EQ(entries[3]["internet"]["protocols"][0]["host"].text, "2001:db8::4");
    EXPECT_TRUE(entries[3]["internet"]["icm"].boolean);

    const std::string csv = dir.read("out.csv");
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "address,keyword,number,name,location,sysop,phone,speed,flags,protocols,ina,email,"
              "ino4,icm");
    // The leading CR LF ties the match to the start of a row. The flags cell is quoted because it
    // contains commas. A bare IBN comes out as "IBN::24554": no host of its own, and binkp's
    // standard port.
    EXPECT_NE(csv.find("\r\n2:5020/0,Host,5020,Москва,Москва,Иван,-Unpublished-,300,"
                       "\"CM,IBN,INA:nc.example.ru,IEM:nc@example.ru\",IBN::24554,nc.example.ru,"
                       "IEM:nc@example.ru,false,false\r\n"),
              std::string::npos)
        << csv;
    // A cell with quotes is quoted and each quote in it doubled, so "Quoted" is wrapped in three
    // on each side. A backslash means nothing in CSV and stays as it is.
    EXPECT_NE(csv.find("\r\n2:5020/1,Node,1,\"\"\"Quoted\"\"\",Town\\,S1,"), std::string::npos)
        << csv;
    EXPECT_NE(csv.find("IBN:[2001:db8::4]:24555"), std::string::npos);
    // One heading and four entries make five line feeds, so no cell brings in one of its own.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);

    // The lookup prints the very object of the document, for a 4D address, a point, and a
    // 3D address on a list of one zone.
    for (const char* address : {"2:5020/0", "2:5020/1.4", "5020/1"}) {
        program_end found = run({"--find", address, "--charset", "CP866", dir / "NET.004"});
        ASSERT_EQ(found.code, 0) << address << found.err;
        json_value one;
        ASSERT_TRUE(test_support::parse_json(found.out, one)) << found.out;
        EXPECT_EQ(found.out.back(), '\n');
        bool same = false;
        for (const json_value& e : entries.items) {
            // Each lookup must give the address of some entry in the document. "5020/1" works
            // without a zone because this list has only one.
            same = same || e["address"].text == one["address"].text;
        }
        EXPECT_TRUE(same) << address;
    }
    program_end json_out = run({"--json", "-", "--charset", "CP866", dir / "NET.004"});
    program_end found = run({"--find", "2:5020/0", "--charset", "CP866", dir / "NET.004"});
    // The line feed is cut off, and the object must then occur byte for byte in the document,
    // which would fail if the two differed in so much as the order of the members.
    std::string object = found.out.substr(0, found.out.size() - 1);
    EXPECT_NE(json_out.out.find(object), std::string::npos) << "one writer for both";
    // Flags with blanks and empty ones come out as the flags alone.
    dir.write("SPACED.001", "Zone,2,Z,Z,ZC,-Unpublished-,300, CM ,XA,,V34,\r\n");
    program_end spaced = run({"--csv", "-", dir / "SPACED.001"});
    // Blanks around a flag are trimmed and empty flags dropped, so " CM ,XA,,V34," becomes
    // "CM,XA,V34".
    EXPECT_NE(spaced.out.find(",300,\"CM,XA,V34\",,"), std::string::npos) << spaced.out;
    // A point that is not listed does not fall back to its node, and a zone that is given must
    // match: net 5020 is here, but in zone 2.
    EXPECT_EQ(run({"--find", "2:5020/1.5", dir / "NET.004"}).code, 4);
    EXPECT_EQ(run({"--find", "1:5020/1", dir / "NET.004"}).code, 4);
}

} // namespace
