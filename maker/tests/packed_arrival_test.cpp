// Update files that arrive packed (NAME.Xdd, ZIP or ARC): every way an archive is
// taken in or refused, with the checked copy, the filing, the netmail and what is left
// in each directory. The archives are made at test time with Info-ZIP's zip and with
// arc; the cases that need a missing tool are skipped.
#include "site_fixture.h"

#include "maker/entry_check.h"
#include "maker/intake.h"
#include "maker/packed_arrival.h"
#include "platform/paths.h"
#include "platform/sys_calls.h"
#include "tests/support/scratch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using namespace site_fixture;

// The checked copy of good_net123: comments left out.
const std::string good_checked = "Host,123,Net_123,Town,Jo_Host,1-234-567,9600,CM\n"
                                 "Hub,10,Hub_Ten,Town,Al_Hub,1-234-568,9600\n"
                                 ",11,Node_Eleven,Town,Bo_Node,1-234-569,2400,XA\n";
// The checked copy of bad_net123: the faulty entry is kept but turned into a comment, with a ";E"
// line naming the error above it, while the good Host line stays as it was.
const std::string bad_checked = "Host,123,Net_123,Town,Jo_Host,1-234-567,9600,CM\n"
                                ";E No valid baudrate\n"
                                "; ,11,Node_Eleven,Town,Bo_Node,1-234-569,14400,XA\n";

// A network segment that begins with a hub: its lines pass, its header does not.
const std::string hub_first = "Hub,123,Hub_Ten,Town,Al_Hub,1-234-568,9600\n";

// The shell's own lookup answers: "command -v" exits with 0 when it finds the name, and its output
// is thrown away so that the test log stays readable.
bool have_tool(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Makes archives from files written into a scratch directory of its own.
struct packer {
    // One packer is meant for one archive. zip adds to an a.zip that already exists, so a second
    // archive made in the same directory would also hold the members of the first.
    test_support::scratch_dir dir{"packer"};

    // The parent directories are made first because a name may contain a path, as "sub/NET123.011"
    // does in zip_subdirectory.
    void file(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(
            std::filesystem::path(dir.path() + "/" + name).parent_path());
        write_bytes(dir.path() + "/" + name, bytes);
    }
    // Runs the packing command in the directory; returns the archive's bytes.
    std::string run(const std::string& command, const std::string& archive) {
        // The command runs inside the scratch directory, so the archive stores the bare member
        // names and not the path of that directory.
        const std::string line = "cd '" + dir.path() + "' && " + command + " >/dev/null 2>&1";
        if (std::system(line.c_str()) != 0) {
            // This marks the test as failed but does not stop it, since a function that returns a
            // value cannot use the ASSERT macros. The table test checks afterwards that the
            // archive is not empty.
            ADD_FAILURE() << "failed: " << command;
        }
        return read_bytes(dir.path() + "/" + archive);
    }
    // The options go before the archive name and the members after it. -X leaves out extra file
    // attributes, so that the headers stay small and plain.
    std::string zip(const std::string& options, const std::string& members) {
        return run("zip -q -X " + options + " a.zip " + members, "a.zip");
    }
    // The command is arc's command letter with its modifiers: "a" adds and lets arc choose the
    // packing, "as" adds without packing.
    std::string arc(const std::string& command, const std::string& members) {
        return run("arc " + command + " a.arc " + members, "a.arc");
    }
};

// Every occurrence of from (as many bytes as to) replaced by to.
std::string patched(std::string bytes, const std::string& from, const std::string& to) {
    // The search goes on behind the text just put in, so a replacement that contains the searched
    // text cannot loop. Equal lengths matter because sizes, name lengths and offsets stored
    // elsewhere in the archive then still fit. In a ZIP a member's name stands in both the local
    // header and the directory record, and both get changed.
    for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at)) {
        bytes.replace(at, from.size(), to);
        at += to.size();
    }
    return bytes;
}

// Low byte first, as ZIP headers store numbers: 9 becomes 09 00. The caller sees to it that both
// bytes lie inside the string and that the value fits in 16 bits.
void put16(std::string& bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

// The low half goes first, each half low byte first: 1000 is 0x3E8 and becomes E8 03 00 00.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    put16(bytes, at, value & 0xFFFF);
    put16(bytes, at + 2, value >> 16);
}

// The offsets of the (first) local header and of the (first) directory record.
std::size_t local_header(const std::string& zip) {
    // Found by its signature, searching from the start. The callers use archives with one member,
    // so the first match is the header they want to change.
    return zip.find(std::string("PK\3\4", 4));
}
// The directory repeats the method and sizes of the local header and alone holds the file type, so
// some cases change both records and zip_device only this one.
std::size_t directory_record(const std::string& zip) {
    return zip.find(std::string("PK\1\2", 4));
}

const std::string text_crlf = crlf(good_net123);

// With no option zip chooses the packing itself, which for this text is deflate.
std::string zip_deflated(packer& p) {
    p.file("NET123.011", text_crlf);
    return p.zip("", "NET123.011");
}
// Stored without packing, so the member's text stands readable in the archive. zip_crc relies on
// this to change the text in place.
std::string zip_stored(packer& p) {
    p.file("NET123.011", text_crlf);
    return p.zip("-0", "NET123.011");
}
std::string zip64(packer& p) {
    p.file("NET123.011", text_crlf);
    return p.zip("-fz", "NET123.011"); // ZIP64 end records and sizes, as large archives have
}
// Here the member's name is in lower case while the archive arrives as Net123.z11. The table
// expects the file under the member's own spelling, net123.011.
std::string zip_lower_case(packer& p) {
    p.file("net123.011", text_crlf);
    return p.zip("", "net123.011");
}
// The archive itself is in order; only an entry of the segment in it has an error, so it gets as
// far as the entry check.
std::string zip_bad_entries(packer& p) {
    p.file("NET123.011", crlf(bad_net123));
    return p.zip("", "NET123.011");
}
// Here too the archive is in order, and each line passes the entry check; the refusal comes from
// the segment beginning with a hub.
std::string zip_bad_header(packer& p) {
    p.file("NET123.011", crlf(hub_first));
    return p.zip("", "NET123.011");
}
std::string arc_crunched(packer& p) {
    p.file("NET123.011", text_crlf);
    return p.arc("a", "NET123.011");
}
// The "s" keeps the text unpacked, which arc_crc needs to find and replace a node name in the
// archive.
std::string arc_stored(packer& p) {
    p.file("NET123.011", text_crlf);
    return p.arc("as", "NET123.011");
}
// The two names are both 11 characters long, so the archive keeps its structure and sizes. Only
// the text no longer matches the CRC, which was worked out over the old one.
std::string zip_crc(packer& p) {
    return patched(zip_stored(p), "Node_Eleven", "Node_Twelve");
}
// The end record of a ZIP stands at its end, so half the file has none. No member can be listed
// then, and the table expects the archive under its arrival name.
std::string zip_truncated(packer& p) {
    std::string z = zip_deflated(p);
    return z.substr(0, z.size() / 2);
}
std::string arc_crc(packer& p) {
    std::string a = arc_stored(p);
    return patched(a, "Node_Eleven", "Node_Twelve");
}
// Ten bytes are more than the two-byte end mark seen in arc_empty, so the cut reaches into the
// member's data. The header before it is still whole, which is why the reason can name the member.
std::string arc_truncated(packer& p) {
    std::string a = arc_crunched(p);
    return a.substr(0, a.size() - 10);
}
// A ZIP that is nothing but its end record: the 4-byte signature and 18 zero bytes, 22 in all,
// with a member count of zero.
std::string zip_empty(packer&) {
    return std::string("PK\5\6", 4) + std::string(18, '\0');
}
std::string lone_eof_byte(packer&) {
    return "\x1a";
}
// The length is given because the second byte is a NUL, which would otherwise end the string after
// one byte and make it the same as lone_eof_byte.
std::string arc_empty(packer&) {
    return std::string("\x1a\x00", 2);
}
// The member that is wanted is there and comes first, so the refusal shows that the count decides
// and not whether a fitting member can be found.
std::string zip_two(packer& p) {
    p.file("NET123.011", text_crlf);
    p.file("README", "hello\n");
    return p.zip("", "NET123.011 README");
}
std::string arc_two(packer& p) {
    p.file("NET123.011", text_crlf);
    p.file("README", "hello\n");
    return p.arc("a", "NET123.011 README");
}
std::string zip_other_name(packer& p) {
    p.file("NET124.011", text_crlf);
    return p.zip("", "NET124.011");
}
// The segment is right but the day is not: NET123.Z11 calls for a day number ending in 11, and 012
// ends in 12.
std::string zip_other_day(packer& p) {
    p.file("NET123.012", text_crlf);
    return p.zip("", "NET123.012");
}
// -D leaves out the entry for the directory itself. With it the archive would have two members and
// be refused for their number, not for the path.
std::string zip_subdirectory(packer& p) {
    p.file("sub/NET123.011", text_crlf);
    return p.zip("-D", "sub/NET123.011");
}
// The member is packed under a harmless name of the same length and renamed in the bytes:
// "abcNET123" and "../NET123" both have 9 characters, so the name lengths in the headers stay
// right.
std::string zip_dot_dot(packer& p) {
    p.file("abcNET123.011", text_crlf);
    return patched(p.zip("", "abcNET123.011"), "abcNET123", "../NET123");
}
// Again the same length, 8 characters, since the doubled backslash in the source is a single byte
// in the name.
std::string zip_backslash(packer& p) {
    p.file("abNET123.011", text_crlf);
    return patched(p.zip("", "abNET123.011"), "abNET123", "a\\NET123");
}
// A leading slash takes the place of the letter "a", 7 characters for 7.
std::string zip_absolute(packer& p) {
    p.file("aNET123.011", text_crlf);
    return patched(p.zip("", "aNET123.011"), "aNET123", "/NET123");
}
// -y stores the link itself; without it zip would follow the link and pack the text of the target
// as an ordinary file, which would be accepted.
std::string zip_symlink(packer& p) {
    p.file("target", text_crlf);
    if (::symlink("target", (p.dir.path() + "/NET123.011").c_str()) != 0) {
        ADD_FAILURE() << "no symlink";
    }
    return p.zip("-y", "NET123.011");
}
// Making a real device file would need special rights, so an ordinary member is relabelled. The
// upper 16 bits of the directory record's external attributes hold the Unix file mode, and that
// field is read as a mode only when the record says it was made on Unix.
std::string zip_device(packer& p) {
    std::string z = zip_deflated(p);
    const std::size_t d = directory_record(z);
    z[d + 5] = 3;                     // made on Unix
    put32(z, d + 38, 0020644u << 16); // a character device
    return z;
}
// -P gives the password on the command line, so zip does not stop to ask for one.
std::string zip_encrypted(packer& p) {
    p.file("NET123.011", text_crlf);
    return p.zip("-P secret", "NET123.011");
}
// The method is changed in the local header and in the directory record alike. If they differed,
// the archive could be refused as damaged and not for its method.
std::string zip_unknown_method(packer& p) {
    std::string z = zip_stored(p);
    put16(z, local_header(z) + 8, 9); // deflate64
    put16(z, directory_record(z) + 10, 9);
    return z;
}
// In an ARC archive the byte after the leading 0x1A is the packing method of the member, so one
// byte is enough to change it.
std::string arc_unknown_method(packer& p) {
    std::string a = arc_stored(p);
    a[1] = 7; // the crunching of a developmental ARC 4
    return a;
}
// One byte over the limit, the smallest size that must be refused. The headers tell the true size
// here, unlike in zip_bomb_large.
std::string zip_too_large(packer& p) {
    p.file("NET123.011", std::string(packed_member_limit + 1, ' '));
    return p.zip("", "NET123.011");
}
// 2 MiB is well under the 16 MiB limit, so only the ratio can be the reason. At 1000:1 this size
// comes to about 2097 packed bytes, and deflate packs a run of zeros into fewer.
std::string zip_ratio(packer& p) {
    p.file("NET123.011", std::string(2 * 1024 * 1024, '\0'));
    return p.zip("", "NET123.011");
}
// Bombs whose headers lie about the unpacked size: decoding stops at the limit.
std::string lying_sizes(std::string z) {
    // Both copies of the unpacked size are set to 1000, a value that passes the size limit and,
    // for these packed sizes, the ratio limit. A check of the headers alone finds nothing, so the
    // refusal has to come from counting the bytes while unpacking.
    put32(z, local_header(z) + 22, 1000);
    put32(z, directory_record(z) + 24, 1000);
    return z;
}
// 20 MiB is over the 16 MiB limit whatever the header claims, so the unpacking has to stop before
// the end.
std::string zip_bomb_large(packer& p) {
    p.file("NET123.011", std::string(20 * 1024 * 1024, '\0'));
    return lying_sizes(p.zip("", "NET123.011"));
}
// bzip2 packs a run of zeros far tighter than deflate can, and 2 MiB stays under the size limit,
// so the ratio is the limit that gets crossed. It also takes a second unpacking method through
// that check.
std::string zip_bomb_ratio(packer& p) {
    p.file("NET123.011", std::string(2 * 1024 * 1024, '\0'));
    return lying_sizes(p.zip("-Z bzip2", "NET123.011"));
}
std::string not_an_archive(packer&) {
    return crlf(good_net123);
}

// What becomes of an arrival. filed puts a checked copy in update. entry_errors and header_refused
// put the checked copy in badfiles, but only the first changes the exit code. refused puts the
// archive's own bytes in badfiles, because no segment could be taken out of it.
enum class outcome { filed, entry_errors, header_refused, refused };

struct packed_case {
    const char* what;
    const char* tool;    // "zip", "arc" or nullptr
    const char* arrival; // its name in mailfiles
    // A function and not finished bytes, so that building the table runs no tool; the archive is
    // made inside the test, after the check that its tool is there.
    std::string (*make)(packer&);
    outcome result;
    // In the refused rows the record gets the member's name when the archive could be listed and
    // its one member has the name wanted for that day. An encrypted member gives NET123.011, while
    // two members, a path in the name or a cut archive give the arrival name.
    const char* record;  // filed: the name in update; else the name in badfiles
    const char* problem; // refused: the line of the notice after ";E ", or its start
};

// Each description also becomes the name of a test, with anything but letters and digits turned
// into "_". Two rows must therefore not differ in punctuation alone.
const packed_case packed_cases[] = {
    {"zip deflated", "zip", "NET123.Z11", zip_deflated, outcome::filed, "NET123.011", nullptr},
    {"zip stored", "zip", "NET123.Z11", zip_stored, outcome::filed, "NET123.011", nullptr},
    {"zip64", "zip", "NET123.Z11", zip64, outcome::filed, "NET123.011", nullptr},
    {"zip, names in other cases", "zip", "Net123.z11", zip_lower_case, outcome::filed, "net123.011",
     nullptr},
    {"arc crunched", "arc", "NET123.A11", arc_crunched, outcome::filed, "NET123.011", nullptr},
    {"arc stored", "arc", "NET123.A11", arc_stored, outcome::filed, "NET123.011", nullptr},
    {"zip with entry errors", "zip", "NET123.Z11", zip_bad_entries, outcome::entry_errors,
     "NET123.011", nullptr},
    {"zip with a wrong header", "zip", "NET123.Z11", zip_bad_header, outcome::header_refused,
     "NET123.011", nullptr},
    {"zip with a wrong CRC", "zip", "NET123.Z11", zip_crc, outcome::refused, "NET123.011",
     "Damaged or unreadable archive: ZIP bad CRC: "},
    {"zip cut short", "zip", "NET123.Z11", zip_truncated, outcome::refused, "NET123.Z11",
     "Damaged archive: no ZIP end record"},
    {"arc with a wrong CRC", "arc", "NET123.A11", arc_crc, outcome::refused, "NET123.011",
     "Damaged archive: member NET123.011 CRC wrong"},
    {"arc cut short", "arc", "NET123.A11", arc_truncated, outcome::refused, "NET123.A11",
     "Damaged archive: cut short in member NET123.011"},
    {"zip without a member", "zip", "NET123.Z11", zip_empty, outcome::refused, "NET123.Z11",
     "Archive holds no member"},
    {"arc without a member", "arc", "NET123.A11", arc_empty, outcome::refused, "NET123.A11",
     "Archive holds no member"},
    {"zip with two members", "zip", "NET123.Z11", zip_two, outcome::refused, "NET123.Z11",
     "Archive holds 2 members, not one"},
    {"arc with two members", "arc", "NET123.A11", arc_two, outcome::refused, "NET123.A11",
     "Archive holds 2 members, not one"},
    {"member of another segment", "zip", "NET123.Z11", zip_other_name, outcome::refused,
     "NET123.Z11",
     "Member NET124.011 is not NET123.?11 (the segment's name with a day number ending in 11)"},
    {"member of another day", "zip", "NET123.Z11", zip_other_day, outcome::refused, "NET123.Z11",
     "Member NET123.012 is not NET123.?11 (the segment's name with a day number ending in 11)"},
    {"member in a directory", "zip", "NET123.Z11", zip_subdirectory, outcome::refused, "NET123.Z11",
     "Member sub/NET123.011 has a path"},
    {"member above the directory", "zip", "NET123.Z11", zip_dot_dot, outcome::refused, "NET123.Z11",
     "Member ../NET123.011 has a path"},
    {"member with a backslash", "zip", "NET123.Z11", zip_backslash, outcome::refused, "NET123.Z11",
     "Member a\\NET123.011 has a path"},
    {"member with an absolute path", "zip", "NET123.Z11", zip_absolute, outcome::refused,
     "NET123.Z11", "Member /NET123.011 has a path"},
    {"member that is a link", "zip", "NET123.Z11", zip_symlink, outcome::refused, "NET123.011",
     "Member NET123.011 is a link, a device or a directory"},
    {"member that is a device", "zip", "NET123.Z11", zip_device, outcome::refused, "NET123.011",
     "Member NET123.011 is a link, a device or a directory"},
    {"encrypted member", "zip", "NET123.Z11", zip_encrypted, outcome::refused, "NET123.011",
     "Member NET123.011 is encrypted"},
    {"zip method not known", "zip", "NET123.Z11", zip_unknown_method, outcome::refused,
     "NET123.011", "Member NET123.011 is packed with method 9, which is not supported"},
    {"arc method not known", "arc", "NET123.A11", arc_unknown_method, outcome::refused,
     "NET123.011", "Member NET123.011 is packed with method 7, which is not supported"},
    {"member over 16 MiB", "zip", "NET123.Z11", zip_too_large, outcome::refused, "NET123.011",
     "Member NET123.011 is larger than 16 MiB unpacked"},
    {"member packed over 1000:1", "zip", "NET123.Z11", zip_ratio, outcome::refused, "NET123.011",
     "Member NET123.011 is packed more than 1000:1"},
    {"bomb that hides its size", "zip", "NET123.Z11", zip_bomb_large, outcome::refused,
     "NET123.011", "Member NET123.011 is larger than 16 MiB unpacked"},
    {"bomb that hides its ratio", "zip", "NET123.Z11", zip_bomb_ratio, outcome::refused,
     "NET123.011", "Member NET123.011 is packed more than 1000:1"},
    {"no archive at all", nullptr, "NET123.Z11", not_an_archive, outcome::refused, "NET123.Z11",
     "Damaged archive: not a ZIP or ARC archive"},
    // The end-of-file byte of an empty text, not the start of an ARC archive.
    {"a lone end-of-file byte", nullptr, "NET123.A11", lone_eof_byte, outcome::refused,
     "NET123.A11", "Damaged archive: not a ZIP or ARC archive"},
};

// GoogleTest finds this by the type of its argument, so it has to stay in the same namespace as
// packed_case. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const packed_case& c, std::ostream* out) {
    *out << c.what;
}

// The site used by these tests: one network segment, NET123, with receipts switched on. A test
// puts files into mailfiles, calls take_updates() as one run of the program, and then looks at the
// directories, the netmail, the log and the run's state.
class packed : public site_test {
  protected:
    void SetUp() override {
        site_test::SetUp();
        // The tests count the receipts to tell a file that was filed anew from one that was
        // dropped silently.
        settings.receipt_notify.enabled = 1;
        settings.segments.push_back(entry(3, 123, "NET123", {2, 123, 0, 0}));
    }

    // Writes the bytes just as given. The time is set after writing, because writing would set it
    // to now. The full path comes back because the log lines under test contain it.
    std::string place(const std::string& rel, const std::string& bytes, std::time_t mtime) {
        write_bytes(root + rel, bytes);
        platform::set_file_times(root + rel, mtime);
        return root + rel;
    }
};

// A class of its own, since the other tests use packed with TEST_F and GoogleTest does not allow
// TEST_F and TEST_P on the same fixture class.
class packed_table : public packed, public ::testing::WithParamInterface<packed_case> {};

// Takes one archive through a single run and checks every place it could have left a trace: first
// what holds for all outcomes, then what the expected outcome adds.
TEST_P(packed_table, arrival) {
    const packed_case& c = GetParam();
    // Checked before the archive is made, so that a missing tool gives a skipped test and not a
    // failed packing command.
    if (c.tool != nullptr && !have_tool(c.tool)) {
        GTEST_SKIP() << c.tool << " is not installed";
    }
    packer p;
    const std::string archive = c.make(p);
    ASSERT_FALSE(archive.empty());
    // The time of the arrival. Each outcome below expects it again on the file that was filed or
    // recorded, and not the time of the run or of the member.
    const std::time_t sent = at(2024, 1, 11);
    const std::string arrived = place(std::string("mailfiles/") + c.arrival, archive, sent);

    take_updates();

    const std::vector<std::string> lines = log();
    const std::vector<stored_msg> mail = netmail();
    // Whatever the outcome, the arrival has left mailfiles; a file left behind would be looked at
    // again by the next run.
    EXPECT_TRUE(test_support::dir_names(root + "mailfiles").empty()) << joined(lines);
    // No file beside the site's directories, whatever the member's name says.
    EXPECT_EQ(test_support::dir_names(root),
              (std::vector<std::string>{"badfiles", "brindle.ctl", "brindle.log", "mailfiles",
                                        "master", "netmail", "out", "update", "uploads"}));
    EXPECT_TRUE(test_support::dir_names(root + "master").empty());
    EXPECT_TRUE(test_support::dir_names(root + "out").empty());
    EXPECT_TRUE(test_support::dir_names(root + "uploads").empty());
    const std::string record = c.record;
    switch (c.result) {
    case outcome::filed:
        EXPECT_EQ(test_support::dir_names(root + "update"), std::vector<std::string>{record});
        // The copy holds the checked text with its CR LF line ends, without the comment lines of
        // the member.
        EXPECT_EQ(read_bytes(root + "update/" + record), crlf(good_checked));
        EXPECT_EQ(platform::file_mtime(root + "update/" + record), sent);
        EXPECT_TRUE(test_support::dir_names(root + "badfiles").empty());
        ASSERT_EQ(mail.size(), 1u);
        EXPECT_EQ(mail[0].subject, "Notification of submit");
        // The receipt names the segment file as it was filed, not the archive it came in.
        EXPECT_NE(mail[0].body.find("segment " + record + " has been received"), std::string::npos);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.submit_needed, 1);
        EXPECT_TRUE(has_line(lines, "Update file " + arrived)) << joined(lines);
        break;
    case outcome::entry_errors:
        EXPECT_TRUE(test_support::dir_names(root + "update").empty());
        EXPECT_EQ(test_support::dir_names(root + "badfiles"), std::vector<std::string>{record});
        // badfiles gets the checked copy with the error marked in it, not the archive, so the
        // record can be read as text.
        EXPECT_EQ(read_bytes(root + "badfiles/" + record), crlf(bad_checked));
        EXPECT_EQ(platform::file_mtime(root + "badfiles/" + record), sent);
        ASSERT_EQ(mail.size(), 1u);
        EXPECT_NE(mail[0].body.find("(" + record + ") segment contains errors"), std::string::npos);
        EXPECT_NE(mail[0].body.find(";E No valid baudrate"), std::string::npos);
        EXPECT_EQ(run.exit_code, exit_entry_errors);
        break;
    case outcome::header_refused:
        EXPECT_TRUE(test_support::dir_names(root + "update").empty());
        EXPECT_EQ(test_support::dir_names(root + "badfiles"), std::vector<std::string>{record});
        // The lines come through unchanged: none of them is wrong by itself, so there is no ";E"
        // line to find in the copy.
        EXPECT_EQ(read_bytes(root + "badfiles/" + record), crlf(hub_first));
        EXPECT_EQ(platform::file_mtime(root + "badfiles/" + record), sent);
        ASSERT_EQ(mail.size(), 1u);
        EXPECT_NE(mail[0].body.find("(" + record + ") segment contains errors"), std::string::npos);
        EXPECT_TRUE(has_line(lines, "Logical errors in " + root + "badfiles/" + record))
            << joined(lines);
        // Unlike an entry error, a wrong header leaves the exit code at 0; the log line and the
        // netmail are what tell of it.
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.submit_needed, 0);
        break;
    case outcome::refused:
        EXPECT_TRUE(test_support::dir_names(root + "update").empty());
        EXPECT_EQ(test_support::dir_names(root + "badfiles"), std::vector<std::string>{record});
        // The bytes are those of the archive even where the record has the member's name, so a
        // file called NET123.011 in badfiles may hold a ZIP.
        EXPECT_EQ(read_bytes(root + "badfiles/" + record), archive) << "the archive as it came";
        EXPECT_EQ(platform::file_mtime(root + "badfiles/" + record), sent);
        ASSERT_EQ(mail.size(), 1u);
        EXPECT_EQ(mail[0].subject, "Notification of error(s)");
        EXPECT_EQ(mail[0].dest_net, 123);
        // The notice gives the name under which the file was sent, such as NET123.Z11, even when
        // the record in badfiles is called NET123.011.
        EXPECT_NE(mail[0].body.find(std::string("(") + c.arrival + ") segment contains errors"),
                  std::string::npos);
        // The reason, as the reader words it (a CRC adds its values).
        EXPECT_NE(mail[0].body.find(std::string(";E ") + c.problem), std::string::npos)
            << mail[0].body;
        // The log line has to begin with this text but may go on after it, because the problem in
        // the table may be just the start of the reason.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind("Refusing " + arrived + ": " + c.problem, 0) == 0;
        })) << joined(lines);
        EXPECT_EQ(run.exit_code, exit_entry_errors);
        EXPECT_EQ(run.submit_needed, 0);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(cases, packed_table, ::testing::ValuesIn(packed_cases),
                         [](const ::testing::TestParamInfo<packed_case>& i) {
                             // GoogleTest accepts only letters, digits and "_" in these names:
                             // "member packed over 1000:1" becomes "member_packed_over_1000_1".
                             // The cast is there because isalnum is undefined for negative char
                             // values.
                             std::string name;
                             for (const char* p = i.param.what; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// The same refused archive sent again is dropped on arrival, without a new notice.
TEST_F(packed, refused_archive_sent_again_is_dropped) {
    if (!have_tool("zip")) {
        GTEST_SKIP() << "zip is not installed";
    }
    packer p;
    const std::string archive = zip_encrypted(p);
    const std::time_t sent = at(2024, 1, 11);
    const std::string arrived = place("mailfiles/NET123.Z11", archive, sent);
    take_updates();
    ASSERT_EQ(netmail().size(), 1u);
    // The same bytes with the same time, so that nothing tells the second arrival from the first.
    place("mailfiles/NET123.Z11", archive, sent);
    // The first run left exit_entry_errors here; without the reset the check below would see that
    // old value.
    run.exit_code = 0;
    take_updates();
    EXPECT_FALSE(exists(arrived));
    EXPECT_EQ(netmail().size(), 1u);
    EXPECT_EQ(run.exit_code, 0);
    const std::vector<std::string> lines = log();
    // One line for the refusal and one for the second arrival: being dropped is logged like a move
    // to badfiles, only without netmail and without an exit code.
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "Moving " + arrived + " to " + root + "badfiles/"),
        2);
}

// A plain file and an archive of the same day: the plain file is taken and the archive
// stays, whichever of the two is newer.
TEST_F(packed, plain_file_wins_over_an_archive_of_its_day) {
    if (!have_tool("zip")) {
        GTEST_SKIP() << "zip is not installed";
    }
    // The archive is dated 20:00 on the 11th or else the day before. It counts as being of the
    // same day both times, because the day comes from the names, .Z11 and .011, and not from the
    // file times.
    for (bool archive_newer : {true, false}) {
        SCOPED_TRACE(archive_newer);
        // The round before filed net123.011 here. It has to go, or the second round would start
        // with a filed version of that day.
        remove_tree(root + "update");
        ::mkdir((root + "update").c_str(), 0777);
        packer p;
        p.file("NET123.011", crlf(bad_net123)); // the archive would be refused
        const std::string archive = p.zip("", "NET123.011");
        const std::time_t plain_time = at(2024, 1, 11);
        const std::time_t archive_time = archive_newer ? at(2024, 1, 11, 20) : at(2024, 1, 10);
        const std::string packed_path = place("mailfiles/NET123.Z11", archive, archive_time);
        // In lower case beside the upper-case archive, so the two must be matched without regard
        // to case.
        const std::string plain = put("mailfiles/net123.011", good_net123, plain_time);

        take_updates();

        EXPECT_EQ(read_bytes(root + "update/net123.011"), crlf(good_checked));
        EXPECT_FALSE(exists(plain));
        EXPECT_EQ(read_bytes(packed_path), archive) << "the archive stays as it is";
        EXPECT_TRUE(has_line(log(), packed_path + " stays: the plain file " + plain +
                                        " of the same day is taken"))
            << joined(log());
        EXPECT_EQ(run.exit_code, 0);
        // The archive stayed in mailfiles, as it should, so the test itself clears it away for the
        // next round.
        std::filesystem::remove(packed_path);
    }
}

// What badfiles holds for a refused version swallows only that file sent again: a
// refused archive only the same archive, a refused plain file's checked copy only a
// plain file of its time or older. Anything else is checked and answered.
TEST_F(packed, refused_version_swallows_only_the_same_file_sent_again) {
    if (!have_tool("zip")) {
        GTEST_SKIP() << "zip is not installed";
    }
    // Each archive gets a packer of its own, since all three are called a.zip and hold a member of
    // the same name.
    packer encrypted_packer;
    const std::string encrypted = zip_encrypted(encrypted_packer);
    packer good_packer;
    const std::string good_zip = zip_deflated(good_packer);
    packer bad_packer;
    const std::string bad_zip = zip_bad_entries(bad_packer);
    const std::time_t made = at(2024, 1, 11, 17); // the hub made the plain file
    const std::time_t packed_at = at(2024, 1, 11, 18);
    // What the second arrival meets: swallowed leaves everything as it was, filed and refused both
    // mean that it was checked and answered with one more netmail.
    enum class then { swallowed, filed, refused };
    const struct {
        const char* what;
        bool archive_refused; // first a refused archive (18:00), else a refused plain file (17:00)
        const char* second;   // what arrives next in mailfiles
        std::string bytes;
        std::time_t time;
        then result;
    } cases[] = {
        {"refused archive, then the plain file it was packed from", true, "NET123.011",
         crlf(good_net123), made, then::filed},
        {"refused archive, then an older plain file with errors", true, "NET123.011",
         crlf(bad_net123), made, then::refused},
        {"refused archive, then the same archive", true, "NET123.Z11", encrypted, packed_at,
         then::swallowed},
        {"refused archive, then another, older archive", true, "NET123.Z11", good_zip,
         at(2024, 1, 11, 16), then::filed},
        {"refused plain file, then the same plain file", false, "NET123.011", crlf(bad_net123),
         made, then::swallowed},
        {"refused plain file, then an older plain file", false, "NET123.011", crlf(good_net123),
         at(2024, 1, 11, 16), then::swallowed},
        {"refused plain file, then an older archive", false, "NET123.Z11", good_zip,
         at(2024, 1, 11, 16), then::filed},
        {"refused plain file, then an archive of its time", false, "NET123.Z11", bad_zip, made,
         then::refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // netmail is not among the cleared directories, so the messages add up over the cases and
        // are compared with a count taken before the second run.
        for (const char* d : {"mailfiles", "badfiles", "update"}) {
            remove_tree(root + d);
            ::mkdir((root + d).c_str(), 0777);
        }
        run.exit_code = 0;
        run.submit_needed = 0;
        // Both kinds of refusal leave their record under this one name: the ZIP bytes of an
        // archive or the checked text of a plain file. Only the content tells them apart.
        const std::string record = root + "badfiles/NET123.011";
        if (c.archive_refused) {
            place("mailfiles/NET123.Z11", encrypted, packed_at);
        } else {
            put("mailfiles/NET123.011", bad_net123, made);
        }
        take_updates();
        ASSERT_TRUE(test_support::dir_names(root + "mailfiles").empty());
        // Kept from before the second run, so that the swallowed cases can show that neither the
        // content nor the time of the record changed.
        const std::string record_bytes = read_bytes(record);
        const std::time_t record_time = platform::file_mtime(record);
        ASSERT_EQ(record_bytes, c.archive_refused ? encrypted : crlf(bad_checked));
        const std::size_t mail_before = netmail().size();
        run.exit_code = 0;

        // place and not put, because the bytes in the table already have the form in which they
        // are to arrive.
        const std::string arrived = place(std::string("mailfiles/") + c.second, c.bytes, c.time);
        take_updates();

        const std::vector<stored_msg> mail = netmail();
        EXPECT_FALSE(exists(arrived));
        switch (c.result) {
        // A plain file of 16:00 is swallowed by a plain file's record of 17:00 although it has no
        // errors, while an archive of 16:00 is filed against that same record.
        case then::swallowed:
            EXPECT_EQ(mail.size(), mail_before);
            EXPECT_EQ(read_bytes(record), record_bytes);
            EXPECT_EQ(platform::file_mtime(record), record_time);
            EXPECT_TRUE(test_support::dir_names(root + "update").empty());
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_TRUE(has_line(log(), "Moving " + arrived + " to " + root + "badfiles/"));
            break;
        // The good version also removes the old record, so that badfiles does not go on holding a
        // version that has been replaced.
        case then::filed:
            ASSERT_EQ(mail.size(), mail_before + 1);
            EXPECT_EQ(mail.back().subject, "Notification of submit");
            EXPECT_EQ(read_bytes(root + "update/NET123.011"), crlf(good_checked));
            EXPECT_EQ(platform::file_mtime(root + "update/NET123.011"), c.time);
            EXPECT_TRUE(test_support::dir_names(root + "badfiles").empty());
            EXPECT_EQ(run.submit_needed, 1);
            break;
        // The record is overwritten by the checked copy of the new arrival and takes its time,
        // even when that is earlier: a record of 18:00 left by an archive becomes one of 17:00.
        case then::refused:
            ASSERT_EQ(mail.size(), mail_before + 1);
            EXPECT_NE(mail.back().body.find(";E No valid baudrate"), std::string::npos);
            EXPECT_EQ(read_bytes(record), crlf(bad_checked));
            EXPECT_EQ(platform::file_mtime(record), c.time);
            EXPECT_EQ(run.exit_code, exit_entry_errors);
            break;
        }
    }
}

// The checked copy of a plain file takes the place of a refused archive's record only
// when it is written whole: a failure on the way (reading the record too) leaves the
// record or a whole copy, and the plain file waits for the next run.
TEST_F(packed, checked_copy_replaces_an_archive_record_only_when_whole) {
    if (!have_tool("zip")) {
        GTEST_SKIP() << "zip is not installed";
    }
    packer p;
    const std::string encrypted = zip_encrypted(p);
    const std::string record = root + "badfiles/NET123.011";
    // For each kind of call the first one fails, then the second, and so on, each time from a
    // fresh start. The loop ends with a run that has fewer such calls than the number armed, so
    // every such call of the run has had its turn.
    for (platform::sys_op op :
         {platform::sys_op::open, platform::sys_op::read, platform::sys_op::write,
          platform::sys_op::rename, platform::sys_op::unlink}) {
        for (long nth = 1;; ++nth) {
            SCOPED_TRACE(testing::Message() << "call " << nth << " of " << static_cast<int>(op));
            for (const char* d : {"mailfiles", "badfiles", "update"}) {
                remove_tree(root + d);
                ::mkdir((root + d).c_str(), 0777);
            }
            // The record is put there directly and not by a refusing run, so that the faulty run
            // is the only one that counts calls. It is an hour newer than the plain file, which is
            // taken all the same because the record is an archive.
            place("badfiles/NET123.011", encrypted, at(2024, 1, 11, 18));
            const std::string plain = put("mailfiles/NET123.011", good_net123, at(2024, 1, 11, 17));
            platform::reset_faults();
            // Armed after the files are in place, so that the calls of the preparation are not
            // counted.
            platform::arm_fault(op, nth, EIO);
            take_updates();
            // Read before the faults are reset. The reset comes before the checks because the
            // test's own reads and the second run must not hit an armed fault.
            const bool fired = platform::fault_injection.fired;
            platform::reset_faults();
            // The record may rightly be gone, once the plain file has been filed. If it is there,
            // it must be the old archive or the finished copy, never a part of either.
            if (exists(record)) {
                const std::string now = read_bytes(record);
                EXPECT_TRUE(now == encrypted || now == crlf(good_checked)) << now;
            }
            // Either the filing is complete or the plain file still waits in mailfiles; there must
            // be no point at which neither holds.
            if (exists(root + "update/NET123.011")) {
                EXPECT_EQ(read_bytes(root + "update/NET123.011"), crlf(good_checked));
            } else {
                EXPECT_TRUE(exists(plain)) << "the plain file is lost";
            }
            // The next run takes it in.
            take_updates();
            EXPECT_EQ(read_bytes(root + "update/NET123.011"), crlf(good_checked));
            EXPECT_FALSE(exists(plain));
            // The fault was never reached, so this was a run without trouble, and higher numbers
            // would only repeat it.
            if (!fired) {
                break;
            }
        }
    }
}

// A plain file and an archive of the same day: the plain file is taken, and the archive
// is not taken again when its member is what was filed: it goes, with a line of the
// log, and nobody gets a second receipt. When it holds that very plain file, it goes in
// the same run, once the filing is on disk; otherwise (another version, or an archive
// that came later) the next run decides. An archive that holds another version is
// checked and answered, and takes the filed one's place.
TEST_F(packed, archive_of_a_day_whose_plain_file_was_taken) {
    if (!have_tool("zip")) {
        GTEST_SKIP() << "zip is not installed";
    }
    // Another correct version for the same day: node 12 in place of node 11, so its checked copy
    // differs from the filed one.
    const std::string other_net123 = ";A Net 123 segment\n"
                                     "Host,123,Net_123,Town,Jo_Host,1-234-567,9600,CM\n"
                                     ",12,Node_Twelve,Town,Cy_Node,1-234-570,2400\n";
    const std::string other_checked = "Host,123,Net_123,Town,Jo_Host,1-234-567,9600,CM\n"
                                      ",12,Node_Twelve,Town,Cy_Node,1-234-570,2400\n";
    // The plain file's text as the checked copy keeps it: only its comment line differs.
    const std::string same_checked = "; made by hand\n" + good_net123;
    // What becomes of the archive: goes means it is deleted as a repeat, replaces that its member
    // is filed in place of the earlier version, refused that its errors are reported, and
    // taken_again that its own earlier filing is done once more, this time with the receipt.
    enum class then { goes, replaces, refused, taken_again };
    const struct {
        const char* what;
        const char* plain;  // the plain file's name, or nullptr
        std::string member; // the text in the archive
        bool together;      // the archive arrived beside the plain file (else in the next run)
        bool in_master;     // the filed file was moved on to master before the next run
        std::time_t archive_time;
        then result;
    } cases[] = {
        {"the plain file packed", "NET123.011", good_net123, true, false, at(2024, 1, 11, 18),
         then::goes},
        {"the plain file packed, of the same time", "NET123.011", good_net123, true, false,
         at(2024, 1, 11, 17), then::goes},
        {"the plain file packed, names in other cases", "net123.011", good_net123, true, false,
         at(2024, 1, 11, 18), then::goes},
        {"the same entries", "NET123.011", same_checked, true, false, at(2024, 1, 11, 18),
         then::goes},
        {"the plain file packed, sent later", "net123.011", good_net123, false, false,
         at(2024, 1, 11, 18), then::goes},
        {"the plain file packed, sent later, filed file in master", "NET123.011", good_net123,
         false, true, at(2024, 1, 12, 8), then::goes},
        {"another version", "net123.011", other_net123, true, false, at(2024, 1, 11, 18),
         then::replaces},
        {"another version, of the same time", "NET123.011", other_net123, true, false,
         at(2024, 1, 11, 17), then::replaces},
        {"another version, sent later, filed file in master", "NET123.011", other_net123, false,
         true, at(2024, 1, 11, 18), then::replaces},
        {"another version with errors", "NET123.011", bad_net123, true, false, at(2024, 1, 11, 18),
         then::refused},
        // No plain file: the archive's own filing, left by a run cut off before its
        // receipt, is taken again.
        {"own filing of the archive", nullptr, good_net123, false, false, at(2024, 1, 11, 18),
         then::taken_again},
    };
    // An hour before most of the archives. The cases "of the same time" set the archive to 17:00
    // as well, so that the time alone cannot decide whether it is another version.
    const std::time_t plain_time = at(2024, 1, 11, 17);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // netmail is cleared here too, because the first run is expected to leave exactly one
        // message.
        for (const char* d : {"mailfiles", "badfiles", "update", "master", "netmail"}) {
            remove_tree(root + d);
            ::mkdir((root + d).c_str(), 0777);
        }
        // Each case starts a log of its own, since the check further down wants one particular
        // line to appear exactly once in the whole file. It is opened again because the old file
        // has been removed.
        std::filesystem::remove(root + "brindle.log");
        ASSERT_TRUE(log_open(root + "brindle.log"));
        run.exit_code = 0;
        run.submit_needed = 0;
        packer p;
        p.file("NET123.011", crlf(c.member));
        const std::string archive_bytes = p.zip("", "NET123.011");
        const std::string archive = root + "mailfiles/NET123.Z11";
        std::string filed;
        if (c.plain != nullptr) {
            // Put there before the first run, so that this run sees the archive and the plain file
            // side by side.
            if (c.together) {
                place("mailfiles/NET123.Z11", archive_bytes, c.archive_time);
            }
            const std::string plain =
                put(std::string("mailfiles/") + c.plain, good_net123, plain_time);
            take_updates();
            filed = root + "update/" + c.plain;
            ASSERT_EQ(read_bytes(filed), crlf(good_checked)) << joined(log());
            ASSERT_FALSE(exists(plain));
            ASSERT_EQ(netmail().size(), 1u);
            // After the first run the archive is gone only if its member equals the plain file
            // byte for byte. With "the same entries" the checked copies agree but a comment line
            // differs, so it is still there and the next run removes it.
            if (c.together) {
                // An archive that holds the plain file byte for byte goes with it.
                EXPECT_EQ(exists(archive), c.result != then::goes || c.member != good_net123)
                    << joined(log());
            }
            // Stands for the filed file having been moved on between the runs. The rename keeps
            // its time, and the archive has to be compared with it in master as well.
            if (c.in_master) {
                const std::string moved = root + "master/" + c.plain;
                ASSERT_EQ(std::rename(filed.c_str(), moved.c_str()), 0);
                filed = moved;
            }
        } else {
            // The filing as the archive itself would have left it: the checked text with the
            // archive's own time, but with no receipt in netmail.
            filed = put("update/NET123.011", good_checked, c.archive_time);
        }
        // An archive that did not come with the plain file arrives now, after the first run has
        // done its work.
        if (!c.together) {
            place("mailfiles/NET123.Z11", archive_bytes, c.archive_time);
        }
        const std::size_t mail_before = netmail().size();
        run.exit_code = 0;
        run.submit_needed = 0;

        // This run also takes place when the archive went in the first one; the checks then show
        // that nothing is left to do and that no second receipt is sent.
        take_updates();

        const std::vector<stored_msg> mail = netmail();
        EXPECT_FALSE(exists(archive));
        const std::vector<std::string> lines = log();
        switch (c.result) {
        // The filed file keeps its content and the plain file's time, even when the archive was
        // newer, and no submit is asked for.
        case then::goes: {
            EXPECT_EQ(mail.size(), mail_before);
            EXPECT_EQ(read_bytes(filed), crlf(good_checked));
            EXPECT_EQ(platform::file_mtime(filed), plain_time);
            EXPECT_EQ(run.submit_needed, 0);
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_TRUE(test_support::dir_names(root + "badfiles").empty());
            EXPECT_EQ(test_support::dir_names(root + "update").size(), c.in_master ? 0u : 1u);
            // Once, at level 3 ("+").
            const std::string raw = read_bytes(root + "brindle.log");
            const std::string line = " BRDL " + archive + " goes: its member is the same as " +
                                     (c.in_master ? root + "master/" : root + "update/") + c.plain +
                                     ", filed before\n";
            // The log is searched as raw bytes here because the mark at the start of the line is
            // needed too.
            const std::size_t at_line = raw.find(line);
            ASSERT_NE(at_line, std::string::npos) << raw;
            EXPECT_EQ(raw.find(line, at_line + 1), std::string::npos) << raw;
            // Goes back from the match to the newline before it; the character after that newline
            // is the level mark. If there is no newline, the match is in the first line and the
            // mark is the first byte of the file.
            const std::size_t start = raw.rfind('\n', at_line);
            EXPECT_EQ(raw[start == std::string::npos ? 0 : start + 1], '+') << raw;
            break;
        }
        // Both end in a new filing with a receipt and the archive's time; they differ only in
        // which text is filed.
        case then::replaces:
        case then::taken_again: {
            ASSERT_EQ(mail.size(), mail_before + 1) << joined(lines);
            EXPECT_EQ(mail.back().subject, "Notification of submit");
            // Under the filed file's name, so that it takes that file's place.
            const std::string name = platform::file_name_part(filed);
            EXPECT_EQ(test_support::dir_names(root + "update"), std::vector<std::string>{name});
            EXPECT_EQ(read_bytes(root + "update/" + name),
                      crlf(c.result == then::replaces ? other_checked : good_checked));
            EXPECT_EQ(platform::file_mtime(root + "update/" + name), c.archive_time);
            EXPECT_EQ(run.submit_needed, 1);
            break;
        }
        // Only the notice tells of the errors; the version filed from the plain file is still the
        // valid one and must not be touched.
        case then::refused:
            ASSERT_EQ(mail.size(), mail_before + 1);
            EXPECT_NE(mail.back().body.find(";E No valid baudrate"), std::string::npos);
            EXPECT_EQ(read_bytes(filed), crlf(good_checked)) << "the filed file stays";
            EXPECT_EQ(run.exit_code, exit_entry_errors);
            break;
        }
    }
}

// An archive of another day beside a plain file is not mentioned; the newer is taken.
TEST_F(packed, archive_of_another_day_is_an_arrival_of_its_own) {
    if (!have_tool("zip")) {
        GTEST_SKIP() << "zip is not installed";
    }
    packer p;
    p.file("NET123.018", crlf(good_net123));
    const std::string archive = p.zip("", "NET123.018");
    // Z18 stands for day 018, a week after the plain file, so the rule that a plain file wins over
    // an archive of its day does not apply.
    const std::string packed_path = place("mailfiles/NET123.Z18", archive, at(2024, 1, 18));
    put("mailfiles/NET123.011", good_net123, at(2024, 1, 11));
    take_updates();
    EXPECT_EQ(read_bytes(root + "update/NET123.018"), crlf(good_checked));
    EXPECT_FALSE(exists(packed_path));
    // The older file is neither filed nor moved by this run; it still waits in mailfiles.
    EXPECT_TRUE(exists(root + "mailfiles/NET123.011")) << "only the newest is looked at";
}

// The settle time applies to the archive.
TEST_F(packed, archive_still_being_written_is_left) {
    if (!have_tool("zip")) {
        GTEST_SKIP() << "zip is not installed";
    }
    packer p;
    const std::string archive = zip_deflated(p);
    run.start_time = at(2024, 1, 12, 12);
    settings.settle_seconds = 60;
    // Last written 30 seconds before the start of the run, less than the 60 seconds it must have
    // been left alone.
    const std::string arrived = place("mailfiles/NET123.Z11", archive, run.start_time - 30);
    take_updates();
    EXPECT_EQ(read_bytes(arrived), archive);
    EXPECT_TRUE(test_support::dir_names(root + "update").empty());
    EXPECT_TRUE(test_support::dir_names(root + "badfiles").empty());
    EXPECT_TRUE(
        has_line(log(), "Leaving " + arrived + " for the next run: it may still be being written"));
    EXPECT_TRUE(netmail().empty());
}

// A read that fails is no damage: the archive stays for the next run, nobody is told.
TEST_F(packed, archive_that_cannot_be_read_stays) {
    if (!have_tool("zip")) {
        GTEST_SKIP() << "zip is not installed";
    }
    packer p;
    const std::string archive = zip_deflated(p);
    const std::string arrived = place("mailfiles/NET123.Z11", archive, at(2024, 1, 11));
    // One after the other, the first three reads of a run fail. The archive is placed just once,
    // before the loop, since each failing run has to leave it exactly as it was for the next.
    for (long nth : {1, 2, 3}) {
        SCOPED_TRACE(nth);
        platform::reset_faults();
        platform::arm_fault(platform::sys_op::read, nth, EIO);
        take_updates();
        const bool fired = platform::fault_injection.fired;
        platform::reset_faults();
        // Without this check the test would prove nothing if a run made fewer reads than expected.
        EXPECT_TRUE(fired);
        EXPECT_EQ(read_bytes(arrived), archive);
        EXPECT_TRUE(test_support::dir_names(root + "update").empty());
        EXPECT_TRUE(test_support::dir_names(root + "badfiles").empty());
        EXPECT_TRUE(netmail().empty());
        EXPECT_EQ(run.exit_code, 0);
    }
}

} // namespace

namespace {

// A member is checked from memory exactly as the same bytes are checked from a file:
// line ends of every kind, a line longer than the line reader's buffer, a final 0x1A.
TEST_F(packed, member_in_memory_is_checked_as_the_file_would_be) {
    // The third input has bare CR line ends. In the one with a NUL inside, the length must be
    // given or the string would stop at that byte; 35 counts the 34 written characters and the NUL
    // that closes the literal, so the input also ends in a NUL. The last input is empty.
    const std::string inputs[] = {
        crlf(good_net123),
        crlf(bad_net123),
        "Host,123,Net,Town,Sy,1-2-3,9600\r,1,Node,Town,Bo,1-2-4,9600\r",
        crlf(good_net123) + "\x1A",
        "Host,123,Net,Town,Sy,1-2-3,9600," + std::string(700, 'F') + "\n,1,N,T,B,1-2,9600\n",
        std::string("Host,123,N\0et,Town,Sy,1-2-3,9600\r\n", 35),
        "",
    };
    for (const std::string& bytes : inputs) {
        SCOPED_TRACE(bytes.substr(0, 40));
        write_bytes(root + "mailfiles/NET123.011", bytes);
        // The two checks write to separate files so that the copies can be compared. 1000 is the
        // time handed to both, and it is expected below on the copy made from memory.
        const check_outcome from_file =
            check_update_file(root + "mailfiles/NET123.011", root + "badfiles/file.011", 1000);
        // No NET123.Z11 is written in this test; the path is merely passed along, and the content
        // comes from the bytes alone.
        const check_outcome from_memory = check_update_bytes(bytes, root + "mailfiles/NET123.Z11",
                                                             root + "badfiles/mem.011", 1000);
        // The same verdict is not enough; the copies must also agree byte for byte, since the
        // checked copy is what gets filed or recorded.
        EXPECT_EQ(from_file, from_memory);
        EXPECT_EQ(read_bytes(root + "badfiles/file.011"), read_bytes(root + "badfiles/mem.011"));
        EXPECT_EQ(platform::file_mtime(root + "badfiles/mem.011"), 1000);
    }
}

} // namespace
