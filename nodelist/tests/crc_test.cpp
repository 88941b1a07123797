/*
 * Compares the fast CRC code with a slow bit-by-bit calculation and with the check value 12739 for
 * the digits 1 to 9. The tests build on each other: blocks are judged by the slow loop, whole
 * files by that loop over just the bytes that should count, and data fed in pieces by the result
 * for the whole file. In a file the counted bytes start behind the first line and stop before the
 * next 0x1A. The random data comes from fixed seeds, so a failing round repeats with the same
 * bytes.
 */
#include "nodelist/crc16.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using temp_dir = test_support::scratch_dir;

// The CRC one byte at a time, straight from the definition (MSB first, poly 0x1021).
std::uint16_t bitwise_crc(const std::string& data) {
    std::uint16_t crc = 0;
    for (unsigned char b : data) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i) {
            // The cast drops the bit shifted out at the top. For the single byte 0x01 the value
            // starts as 0x0100, seven shifts make it 0x8000, and the eighth loses that bit and
            // leaves 0x1021.
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

std::uint16_t file_crc(const std::string& path) {
    // Starts away from zero, so that a result left unset, or a CRC continued from the caller's
    // value, shows up even where 0 is expected.
    std::uint16_t crc = 0xBEEF;
    EXPECT_EQ(nodelist::crc16_file(path.c_str(), &crc), 0);
    return crc;
}

TEST(crc16_block, check_value_and_arguments) {
    const std::string digits = "123456789";
    std::uint16_t crc = 0;
    EXPECT_EQ(nodelist::crc16_block(reinterpret_cast<const unsigned char*>(digits.data()), 9, crc),
              0);
    EXPECT_EQ(crc, 12739);

    std::uint16_t kept = 0x1234;
    // A null pointer, a zero length and a negative length are each refused with -1, and the
    // running value must come through untouched.
    EXPECT_EQ(nodelist::crc16_block(nullptr, 5, kept), -1);
    EXPECT_EQ(nodelist::crc16_block(reinterpret_cast<const unsigned char*>("x"), 0, kept), -1);
    EXPECT_EQ(nodelist::crc16_block(reinterpret_cast<const unsigned char*>("x"), -3, kept), -1);
    EXPECT_EQ(kept, 0x1234);
}

TEST(crc16_block, every_method_equals_bytewise) {
    // Short pieces take the table path, long ones (256 bytes and more) the folding path
    // where the processor has it; the running value must carry across both.
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        // The first 300 rounds take every length from 0 to 299 and so cross 256 one byte at a
        // time; the other 100 take 1 to 20000 bytes.
        std::size_t len = round < 300 ? static_cast<std::size_t>(round) : 1 + rng() % 20000;
        std::string data(len, '\0');
        for (char& c : data) {
            c = static_cast<char>(rng());
        }
        // Even rounds cut pieces of 1 to 19 bytes, which stay below 256; odd rounds go up to 5000,
        // so that short and long pieces can follow each other in one CRC.
        std::size_t max_piece = round % 2 == 0 ? 19 : 5000;
        std::uint16_t crc = 0;
        std::size_t pos = 0;
        while (pos < data.size()) {
            std::size_t piece = std::min<std::size_t>(data.size() - pos, 1 + rng() % max_piece);
            nodelist::crc16_block(reinterpret_cast<const unsigned char*>(data.data() + pos),
                                  static_cast<int>(piece), crc);
            pos += piece;
        }
        ASSERT_EQ(crc, bitwise_crc(data)) << "length " << len << ", round " << round;
    }
}

TEST(crc16_file, first_line_is_skipped_and_eof_byte_ends_data) {
    temp_dir dir;
    struct file_case {
        const char* what;
        std::string bytes;
        std::uint16_t expected;
    };
    const std::string body = "123456789";
    const std::string long_first(5000, 'h');
    const std::string block(4096 * 2, 'x');
    // At most 4095 bytes are skipped as the first line. Of 5000 h and a line feed, the last 905 h
    // and the line feed therefore count as data. A 0x1A inside the first line does not end
    // anything.
    const file_case cases[] = {
        {"empty file", "", 0},
        {"first line alone", ";A header\r\n", 0},
        {"first line without line feed", ";A header without end", 0},
        {"digits after a header", ";A header : 12345\r\n" + body, 12739},
        {"placeholder changed", ";A header : 54321\r\n" + body, 12739},
        {"anything in the first line", std::string("\x1A\x1A junk\n") + body, 12739},
        {"0x1A ends the data", ";A h\r\n" + body + "\x1A" + "more bytes", 12739},
        {"line ends enter as on disk", "h\r\n1\r\n2\n", bitwise_crc("1\r\n2\n")},
        {"first line longer than 4095 bytes", long_first + "\n" + body,
         bitwise_crc(long_first.substr(4095) + "\n" + body)},
        {"data a multiple of 4096 then 0x1A", "h\n" + block + "\x1A", bitwise_crc(block)},
        {"0x1A in the second block", "h\n" + block + "tail\x1A" + "rest",
         bitwise_crc(block + "tail")},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = std::to_string(n++);
        name.insert(0, 1, 'f');
        std::string path = dir.write(name, c.bytes);
        EXPECT_EQ(file_crc(path), c.expected) << c.what;
    }
}

TEST(crc16_file, eof_byte_anywhere_in_long_data) {
    // Around the 64-byte steps of the fold, the read blocks and the mapped windows.
    std::mt19937 rng(11);
    std::string data(5u << 20, '\0');
    for (char& c : data) {
        c = static_cast<char>(rng());
        // Leaves the data without a 0x1A of its own, so that the one planted below is the first
        // and decides where counting stops.
        if (c == '\x1a') {
            c = 'z';
        }
    }
    const std::size_t w = 4u << 20;
    // Must stay in ascending order: the loop below carries its CRC on from one position to the
    // next and cannot go back.
    const std::size_t positions[] = {0,   1,    63,     64,     65,    127, 128,  255,
                                     256, 4096, 262143, 262144, w - 1, w,   w + 1};
    // CRCs of the prefixes, one pass over the data.
    std::vector<std::uint16_t> expected;
    std::uint16_t crc = 0;
    std::size_t fed = 0;
    for (std::size_t pos : positions) {
        // Feeds just the bytes between the last position and this one: for 63, after 1, these are
        // bytes 1 to 62. Position 0 feeds nothing and expects 0.
        crc = [&] {
            std::uint16_t c = crc;
            for (; fed < pos; ++fed) {
                c ^= static_cast<std::uint16_t>(static_cast<unsigned char>(data[fed]) << 8);
                for (int i = 0; i < 8; ++i) {
                    c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
                }
            }
            return c;
        }();
        expected.push_back(crc);
    }
    temp_dir dir;
    for (std::size_t i = 0; i < std::size(positions); ++i) {
        std::string bytes = ";A header\r\n" + data;
        // The header line is 11 bytes long with its CR LF, so position 0 is byte 11 of the file.
        // The copy is made anew each turn, which keeps earlier marks out of it.
        bytes[11 + positions[i]] = '\x1a';
        EXPECT_EQ(file_crc(dir.write("list", bytes)), expected[i]) << "0x1A at " << positions[i];
    }
    EXPECT_EQ(file_crc(dir.write("list", ";A header\r\n" + data)), bitwise_crc(data));
}

TEST(crc16_file, read_from_a_pipe_in_small_pieces) {
    // A pipe cannot be mapped: it is read, and the first line may span several reads.
    struct pipe_case {
        const char* what;
        std::string bytes;
        std::string counted;
    };
    const std::string body = "1\r\n2\r\n" + std::string(3000, 'b') + "\x1a" + "after";
    const std::string counted = "1\r\n2\r\n" + std::string(3000, 'b');
    const pipe_case cases[] = {
        {"first line of 3000 bytes", std::string(3000, 'h') + "\r\n" + body, counted},
        {"first line longer than 4095 bytes", std::string(5000, 'h') + "\n" + body,
         std::string(905, 'h') + "\n" + counted},
        {"first line alone", "header", ""},
    };
    for (const pipe_case& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Writes beside the reader, 100 bytes at a time with short pauses, so that reads tend to
        // return little. Closing its end is what gives the reader an end of file.
        std::thread writer([&c, fd = fds[1]] {
            for (std::size_t at = 0; at < c.bytes.size(); at += 100) {
                std::size_t n = std::min<std::size_t>(100, c.bytes.size() - at);
                if (write(fd, c.bytes.data() + at, n) != static_cast<ssize_t>(n)) {
                    break;
                }
                usleep(100);
            }
            close(fd);
        });
        std::uint16_t crc = 1;
        // crc16_file takes a name, not a descriptor; this path names the read end of the pipe.
        std::string name = "/dev/fd/" + std::to_string(fds[0]);
        EXPECT_EQ(nodelist::crc16_file(name.c_str(), &crc), 0) << c.what;
        writer.join();
        // Closed only after the join: a write to a pipe without any reader would raise SIGPIPE and
        // end the test program.
        close(fds[0]);
        EXPECT_EQ(crc, bitwise_crc(c.counted)) << c.what;
    }
}

TEST(crc16_file, failures_leave_result_alone) {
    std::uint16_t crc = 4711;
    EXPECT_EQ(nodelist::crc16_file(nullptr, &crc), -1);
    EXPECT_EQ(nodelist::crc16_file("/nonexistent/dir/nodelist.001", &crc), -1);
    EXPECT_EQ(crc, 4711);
    temp_dir dir;
    std::string path = dir.write("x", "h\n123456789");
    EXPECT_EQ(nodelist::crc16_file(path.c_str(), nullptr), 0); // no result wanted
}

// The CRC of a file fed in pieces equals crc16_file of that file, wherever the pieces
// are cut: across the first line's end, its 4095-byte limit and a 0x1A.
TEST(nodelist_crc, pieces_give_the_file_value) {
    temp_dir dir;
    std::mt19937 rng(99);
    // The literal is split after \x1A because d, e and f are hex digits and would be taken into
    // the escape. In the file with 4094 h, the CR is byte 4095 and the line feed lies just past
    // the limit.
    std::vector<std::string> files = {"",
                                      "header only",
                                      "header\r\n",
                                      "header\r\n123456789",
                                      "header\r\nabc\x1A"
                                      "def",
                                      "\x1A header\r\nabc",
                                      std::string(4094, 'h') + "\r\nabc",
                                      std::string(5000, 'h') + "\nabc\x1A"};
    for (int round = 0; round < 40; ++round) {
        std::string bytes(rng() % 12000, 'x');
        for (char& c : bytes) {
            unsigned r = rng() % 200;
            // Of 200 values, one gives 0x1A, nine a line feed, ten a CR and the rest small
            // letters, so line ends are frequent and most of a file can still come before its
            // first 0x1A.
            c = r == 0 ? '\x1A' : r < 10 ? '\n' : r < 20 ? '\r' : static_cast<char>('a' + r % 26);
        }
        files.push_back(bytes);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& bytes = files[i];
        std::uint16_t expected = 0;
        ASSERT_EQ(nodelist::crc16_file(dir.write("f", bytes).c_str(), &expected), 0);
        // Each file is fed byte by byte, in pieces of up to 7 and 300 bytes, and in pieces as
        // large as the file itself. The empty file gets no add() at all, so value() must be right
        // with nothing fed.
        for (std::size_t most : {std::size_t{1}, std::size_t{7}, std::size_t{300}, bytes.size()}) {
            nodelist::nodelist_crc crc;
            for (std::size_t pos = 0; pos < bytes.size();) {
                std::size_t n = std::min(bytes.size() - pos, 1 + rng() % (most == 0 ? 1 : most));
                crc.add(bytes.data() + pos, n);
                pos += n;
            }
            EXPECT_EQ(crc.value(), expected) << "file " << i << ", pieces up to " << most;
        }
    }
}

} // namespace
