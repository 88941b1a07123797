// Byte-exact checks against the worked examples of the format description: the
// stored message of 301 bytes, the empty Squish base and the first two messages in it,
// and the index hash of a few names.
#include "msgbase/msgbase.h"
#include "msgbase/tests/reader.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <sstream>

namespace {

using msgread::bytes;

// Turns whitespace-separated hex pairs into bytes, so expected data can be written like a dump.
// Each token becomes one byte: "AE AF" gives two, while a run-together "AEAF" would keep only its
// low byte, AF. A token that doesn't start with a hex number makes stoul throw.
bytes hex(const std::string& text) {
    bytes out;
    std::istringstream in(text);
    std::string h;
    while (in >> h)
        out.push_back(static_cast<unsigned char>(std::stoul(h, nullptr, 16)));
    return out;
}

// Both ends are included, to match the offset ranges of a format description: 0xED to 0xFC gives
// 16 bytes. The last offset must lie inside the data, as nothing here checks it, so the tests
// assert the size first.
bytes slice(const bytes& b, std::size_t from, std::size_t to_inclusive) {
    return bytes(b.begin() + from, b.begin() + to_inclusive + 1);
}

// The terminating NUL of a literal is not part of the result; callers append it where the stored
// form has one.
bytes text_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

// 60 characters in three pieces, each led by 0x01. With its NUL that is 61 bytes, the 0x3D
// expected in the Squish frame; the 47 bytes of body below carry no stored NUL there.
const char example_ctrl[] = "\x01INTL 2:240/1 2:240/5\x01MSGID: 2:240/5 67c85a09\x01PID: Maker 1.0";
const char example_body[] = "Your segment has been received.\r\r--- Maker 1.0\r";

msgbase::message_header example_header() {
    msgbase::message_header h;
    h.attr = 0x0181;
    std::strcpy(h.from, "Maker 1.0");
    std::strcpy(h.to, "Coordinator");
    std::strcpy(h.subject, "Notification of submit");
    h.orig = {2, 240, 5, 0};
    h.dest = {2, 240, 1, 0};
    h.date_written = {0x5A65, 0x7050};
    h.date_arrived = {0x5A65, 0x7050};
    std::strcpy(h.ftsc_date, "05 Mar 25  14:02:33");
    return h;
}

// The library is opened before each test and closed after it. The scratch directory is a member,
// so it is still there when TearDown runs.
class golden : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(msgbase::open_api({1, 2}), 0); }
    void TearDown() override { msgbase::close_api(); }

    // Writes the example message into the area; the control text's own ctrl may differ.
    std::uint32_t write_example(const std::string& name, int type, const char* ctrl) {
        // EXPECT with an early return is used here because gtest's ASSERT macros need a function
        // returning void. The 0 then fails the caller's own check of the number.
        auto area = msgbase::open_area(name, msgbase::open_create, type);
        EXPECT_TRUE(area);
        if (!area)
            return 0;
        auto msg = msgbase::create_message(*area, msgbase::create_new, 0);
        EXPECT_TRUE(msg);
        if (!msg)
            return 0;
        auto h = example_header();
        std::size_t body_len = std::strlen(example_body);
        // The body goes in one piece, so its length is also the total length. The control text is
        // passed with its NUL counted, the body without.
        EXPECT_EQ(msgbase::write_message(*msg, false, h, example_body, body_len, body_len, ctrl,
                                         std::strlen(ctrl) + 1),
                  0);
        // The number has to be read after the write, since a *.msg message has none before it, and
        // before the handle is moved away. The message is closed before its area.
        std::uint32_t n = msgbase::message_number(*msg);
        msgbase::close_message(std::move(msg));
        msgbase::close_area(std::move(area));
        return n;
    }

    test_support::scratch_dir dir;
};

TEST_F(golden, hash_of_to_names) {
    const struct {
        const char* name;
        std::uint32_t hash;
    } cases[] = {{"All", 0x0000682C},         {"ALL", 0x0000682C},      {"Sysop", 0x007B0A60},
                 {"Coordinator", 0x0B0EEFE2}, {"John Doe", 0x15F07055}, {"", 0}};
    // The library and the test reader each have a hash function; both must give the listed value,
    // so that the reader can be relied on for names not in the table.
    for (const auto& c : cases) {
        EXPECT_EQ(msgbase::squish_hash(c.name), c.hash) << c.name;
        EXPECT_EQ(msgread::hash_name(c.name), c.hash) << c.name;
    }
    // Only A-Z fold: a Latin-1 capital keeps its value.
    EXPECT_NE(msgbase::squish_hash("\xC4rger"), msgbase::squish_hash("\xE4rger"));
    // Long names push bits into the top nibble: the arithmetic must stay 32-bit.
    const char* long_name = "A rather long name for a coordinator";
    EXPECT_EQ(msgbase::squish_hash(long_name), msgread::hash_name(long_name));
    EXPECT_EQ(msgbase::squish_hash(long_name) & 0x80000000u, 0u);
}

TEST_F(golden, stored_message_of_301_bytes) {
    // The first message in a new directory is number 2, as 1.msg is kept for the tossers'
    // high-water mark.
    ASSERT_EQ(write_example(dir / "net", msgbase::area_msg_dir, example_ctrl), 2u);
    bytes f = msgread::slurp(dir / "net/2.msg");
    ASSERT_EQ(f.size(), 301u);

    bytes expect;
    // Appends the text and fills the field with NULs to its full size. The text must not be longer
    // than the field, or the unsigned size - n wraps round.
    auto put_field = [&](const char* s, std::size_t size) {
        std::size_t n = std::strlen(s);
        expect.insert(expect.end(), s, s + n);
        expect.insert(expect.end(), size - n, 0);
    };
    put_field("Maker 1.0", 36);
    put_field("Coordinator", 36);
    put_field("Notification of submit", 72);
    // These 76 bytes follow the 144 of text fields. Numbers are stored low byte first, so 0x5A65
    // reads 65 5A, and destination node 1 comes before origin node 5. The header ends at 190,
    // where the 01 of INTL starts the control lines, each now closed by 0D.
    bytes rows = hex("30 35 20 4D 61 72 20 32 35 20 20 31 34 3A 30 32"
                     " 3A 33 33 00 00 00 01 00 05 00 00 00 F0 00 F0 00"
                     " 65 5A 50 70 65 5A 50 70 00 00 81 01 00 00 01 49"
                     " 4E 54 4C 20 32 3A 32 34 30 2F 31 20 32 3A 32 34"
                     " 30 2F 35 0D 01 4D 53 47 49 44 3A 20");
    expect.insert(expect.end(), rows.begin(), rows.end());
    bytes rest = text_bytes("2:240/5 67c85a09\r\x01PID: Maker 1.0\r" + std::string(example_body));
    expect.insert(expect.end(), rest.begin(), rest.end());
    expect.push_back(0);
    ASSERT_EQ(expect.size(), 301u);
    EXPECT_EQ(f, expect);
    // The offset follows from 190 + 22 for the INTL line + 25 for the MSGID line = 237, or 0xED.
    EXPECT_EQ(slice(f, 0xED, 0xFC), text_bytes("\x01PID: Maker 1.0\r"));
    EXPECT_EQ(f[0x12C], 0);
}

TEST_F(golden, empty_squish_base) {
    auto area =
        msgbase::open_area(dir / "mail/netmail", msgbase::open_create, msgbase::area_squish);
    ASSERT_TRUE(area);
    msgbase::close_area(std::move(area));
    bytes sqd = msgread::slurp(dir / "mail/netmail.sqd");
    bytes sqi = msgread::slurp(dir / "mail/netmail.sqi");
    ASSERT_EQ(sqd.size(), 256u);
    EXPECT_EQ(sqi.size(), 0u);
    // Starting from zeros means that any other byte set in the header fails the comparison too.
    // With the low byte first, 0x100 sets only the second byte of its field, at 0x79.
    bytes expect(256, 0);
    expect[0x01] = 0x01; // len 256
    expect[0x14] = 0x01; // uid 1
    expect[0x79] = 0x01; // end_frame 0x100
    expect[0x82] = 0x1C; // sz_sqhdr 28
    EXPECT_EQ(sqd, expect);
    EXPECT_FALSE(msgread::slurp(dir / "mail/netmail.sql").size() > 0);
    struct stat st {};
    // An empty result from reading can't tell a missing file from an empty one, so stat settles
    // it.
    EXPECT_NE(::stat((dir / "mail/netmail.sql").c_str(), &st), 0); // never created
}

TEST_F(golden, first_and_second_squish_message) {
    const std::string base = dir / "netmail";
    ASSERT_EQ(write_example(base, msgbase::area_squish, example_ctrl), 1u);
    bytes sqd = msgread::slurp(base + ".sqd");
    bytes sqi = msgread::slurp(base + ".sqi");
    ASSERT_EQ(sqd.size(), 0x276u);
    // Both lengths are 0x15A = 346: 238 bytes of message header, 61 of control text and 47 of
    // body. With the 28 of the frame header the file ends at 256 + 28 + 346 = 0x276. The links to
    // the next and previous frame are zero, as this is the only one.
    EXPECT_EQ(slice(sqd, 0x100, 0x11B), hex("53 44 AE AF 00 00 00 00 00 00 00 00 5A 01 00 00"
                                            " 5A 01 00 00 3D 00 00 00 00 00 00 00"));
    // The caller passed 0x0181; the stored 32-bit value is 0x00020181, so writing adds a bit in
    // the upper half, which the *.msg form has no room for.
    EXPECT_EQ(slice(sqd, 0x11C, 0x11F), hex("81 01 02 00"));
    EXPECT_EQ(msgread::field(sqd, 0x120, 36), "Maker 1.0");
    EXPECT_EQ(msgread::field(sqd, 0x144, 36), "Coordinator");
    EXPECT_EQ(msgread::field(sqd, 0x168, 72), "Notification of submit");
    EXPECT_EQ(slice(sqd, 0x1B0, 0x1B7), hex("02 00 F0 00 05 00 00 00"));
    EXPECT_EQ(slice(sqd, 0x1B8, 0x1BF), hex("02 00 F0 00 01 00 00 00"));
    EXPECT_EQ(slice(sqd, 0x1C0, 0x1C3), hex("65 5A 50 70"));
    EXPECT_EQ(slice(sqd, 0x1C4, 0x1C7), hex("65 5A 50 70"));
    EXPECT_EQ(slice(sqd, 0x1C8, 0x1F1), bytes(0x1F2 - 0x1C8, 0));
    EXPECT_EQ(slice(sqd, 0x1F2, 0x1F5), hex("01 00 00 00"));
    EXPECT_EQ(slice(sqd, 0x1F6, 0x209),
              hex("30 35 20 4D 61 72 20 32 35 20 20 31 34 3A 30 32 3A 33 33 00"));
    bytes ctrl = text_bytes(example_ctrl);
    ctrl.push_back(0);
    // Unlike in the *.msg file, the control text is kept as given, with its NUL and without
    // carriage returns.
    EXPECT_EQ(slice(sqd, 0x20A, 0x246), ctrl);
    EXPECT_EQ(slice(sqd, 0x247, 0x275), text_bytes(example_body));
    EXPECT_EQ(msgread::le32(sqd, 4), 1u);       // num_msg
    EXPECT_EQ(msgread::le32(sqd, 8), 1u);       // high_msg
    EXPECT_EQ(msgread::le32(sqd, 20), 2u);      // uid
    EXPECT_EQ(msgread::le32(sqd, 104), 0x100u); // begin_frame
    EXPECT_EQ(msgread::le32(sqd, 108), 0x100u); // last_frame
    EXPECT_EQ(slice(sqd, 0x78, 0x7B), hex("76 02 00 00"));
    // One index entry of 12 bytes: frame offset 0x100, message number 1, and 0x0B0EEFE2, the hash
    // of "Coordinator" from the table above.
    EXPECT_EQ(sqi, hex("00 01 00 00 01 00 00 00 E2 EF 0E 0B"));

    // Only the last digit of the MSGID differs, so the second frame has the same lengths as the
    // first.
    const char second_ctrl[] =
        "\x01INTL 2:240/1 2:240/5\x01MSGID: 2:240/5 67c85a0a\x01PID: Maker 1.0";
    ASSERT_EQ(write_example(base, msgbase::area_squish, second_ctrl), 2u);
    sqd = msgread::slurp(base + ".sqd");
    sqi = msgread::slurp(base + ".sqi");
    // 630 bytes so far plus 28 + 346 for the new frame, which is also the end_frame value 0x3EC
    // checked below.
    ASSERT_EQ(sqd.size(), 1004u);
    EXPECT_EQ(slice(sqd, 0x276, 0x291), hex("53 44 AE AF 00 00 00 00 00 01 00 00 5A 01 00 00"
                                            " 5A 01 00 00 3D 00 00 00 00 00 00 00"));
    // Appending also changes the old frame: its next link now points to 0x276, while the new frame
    // links back to 0x100.
    EXPECT_EQ(slice(sqd, 0x104, 0x107), hex("76 02 00 00"));
    EXPECT_EQ(msgread::le32(sqd, 0x276 + 28 + 214), 2u); // umsgid
    EXPECT_EQ(msgread::le32(sqd, 4), 2u);
    EXPECT_EQ(msgread::le32(sqd, 8), 2u);
    EXPECT_EQ(msgread::le32(sqd, 20), 3u);
    EXPECT_EQ(msgread::le32(sqd, 104), 0x100u);
    EXPECT_EQ(msgread::le32(sqd, 108), 0x276u);
    EXPECT_EQ(msgread::le32(sqd, 120), 0x3ECu);
    ASSERT_EQ(sqi.size(), 24u);
    // The new entry is added behind the first. The hash is the same, since both messages go to the
    // same name.
    EXPECT_EQ(slice(sqi, 12, 23), hex("76 02 00 00 02 00 00 00 E2 EF 0E 0B"));
    auto base_read = msgread::read_squish(base);
    EXPECT_TRUE(base_read.problems.empty()) << msgread::join(base_read.problems);
}

} // namespace
