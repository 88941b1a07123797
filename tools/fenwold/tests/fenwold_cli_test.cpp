/*
 * Runs the built fenwold program as a child process on small files in a scratch directory and
 * compares its exit code, standard output and standard error with expected values. file() writes
 * the input and gives the path that goes into the argument string; run() splits that string,
 * starts the program and returns what came back as a result. Cases reuse one file name, so each
 * run must end before the next file is written. The body 123456789 is the known input: its CRC is
 * 12739.
 */
#include "platform/version.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct result {
    int code = -1;
    std::string out;
    std::string err;
};

class fenwold_test : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test builds its paths
        // on an empty directory name.
        ASSERT_FALSE(scratch_.path().empty());
        dir_ = scratch_.path();
    }

    std::string file(const std::string& name, const std::string& bytes) {
        return scratch_.write(name, bytes);
    }
    // Runs fenwold with args, the arguments separated by spaces.
    result run(const std::string& args) {
        // There is no quoting: a path with a space in it would fall apart into two arguments. An
        // empty string leaves the program name alone, which is how the usage case is reached.
        std::vector<std::string> argv = {std::string(NLT_BIN_DIR) + "/fenwold"};
        for (std::size_t start = 0; start < args.size();) {
            std::size_t space = args.find(' ', start);
            std::size_t stop = space == std::string::npos ? args.size() : space;
            if (stop > start) {
                argv.push_back(args.substr(start, stop - start));
            }
            // Without a further space, stop is args.size() and start lands past the end, which
            // ends the loop. For "-c /x" the pieces are 0 to 2 and 3 to 5, then start is 6.
            start = stop + 1;
        }
        test_support::program_end end = test_support::run_program(argv);
        result r;
        // A run that ended by a signal gets -1, which matches neither 0 nor 1.
        r.code = end.exited ? end.code : -1;
        r.out = end.out;
        r.err = end.err;
        return r;
    }
    test_support::scratch_dir scratch_{"fenwold_test"};
    std::string dir_;
};

TEST_F(fenwold_test, usage_without_argument) {
    result r = run("");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Fenwold 1.0 -- Nodelist CRC Check Utility\n"
                     "\n"
                     "Usage: fenwold nodelist-file\n"
                     "\n"
                     "Fenwold calculates the real crc16 that is expected\n"
                     "for a given file. This is useful when editing or\n"
                     "creating nodelists manually.\n");
}

// A file that cannot be read, a directory included, is named with the system's message;
// nothing goes to standard output.
TEST_F(fenwold_test, unreadable_file_is_an_error) {
    std::string missing = dir_ + "/nodelist.365";
    for (const std::string& args : {missing, "-c " + missing, dir_, "-c " + dir_}) {
        SCOPED_TRACE(args);
        result r = run(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        // Cuts off a leading "-c " by starting at the first slash, which works because the scratch
        // path is absolute.
        std::string name = args.substr(args.find('/'));
        EXPECT_EQ(r.err, "fenwold: " + name + ": " +
                             (name == dir_ ? "Is a directory" : "No such file or directory") +
                             "\n");
    }
}

// -c compares the computed CRC with the header's and says so in the exit code. The header
// is read as corvel reads it: what follows the number does not count, and the number is
// taken to its low 16 bits.
TEST_F(fenwold_test, compare_with_header) {
    // 112739 - 65536 is 47203, a mismatch, while 78275 - 65536 is 12739 and so matches. In the
    // 12:00 case the number after the later colon counts. An empty file and a header of 00000 both
    // have CRC 0, but only the second announces a number, so only it ends with 0.
    struct compare_case {
        std::string bytes;
        int code;
        std::string printed;
    } cases[] = {
        {";A header : 12739\r\n123456789", 0, "crc16=12739 header=12739\n"},
        {";A Day number 012 :12739\n123456789", 0, "crc16=12739 header=12739\n"},
        {";A header : 12738\r\n123456789", 1, "crc16=12739 header=12738\n"},
        {";A time 12:00 : 65535\r\n123456789", 1, "crc16=12739 header=65535\n"},
        {";A header : 112739\r\n123456789", 1, "crc16=12739 header=47203\n"},
        {";A header : 78275\r\n123456789", 0, "crc16=12739 header=12739\n"},
        {";A header without a number\r\n123456789", 1, "crc16=12739 header=none\n"},
        {";A header : \r\n123456789", 1, "crc16=12739 header=none\n"},
        {";A header : 12739x\r\n123456789", 0, "crc16=12739 header=12739\n"},
        {";A header : x12739\r\n123456789", 1, "crc16=12739 header=none\n"},
        {"", 1, "crc16=0 header=none\n"},
        {";A only a header : 00000", 0, "crc16=0 header=0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        result r = run("-c " + file("list", c.bytes));
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.printed);
        EXPECT_EQ(r.err, "");
    }
    // With -c alone the file name is missing, which must give the usage text and not a verdict.
    result r = run("-c");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: fenwold nodelist-file"), std::string::npos);
}

TEST_F(fenwold_test, help_and_version) {
    result usage = run("");
    result help = run("--help");
    EXPECT_EQ(help.code, usage.code);
    EXPECT_EQ(help.err, usage.err);
    EXPECT_EQ(help.out, "");
    result version = run("--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "fenwold " + std::string(platform::project_version) + "\n");
    EXPECT_EQ(version.err, "");
}

// The first line is left out of the CRC: a file with only a header gives 0, and 00000 or 99999 in
// the header leaves 12739 unchanged.
TEST_F(fenwold_test, prints_crc_without_padding) {
    struct file_case {
        std::string bytes;
        std::string printed;
    } cases[] = {
        {"", "crc16=0\n"},
        {";A only a header\r\n", "crc16=0\n"},
        {";A header : 00000\r\n123456789", "crc16=12739\n"},
        {";A other header : 99999\r\n123456789", "crc16=12739\n"},
    };
    for (const auto& c : cases) {
        result r = run(file("list", c.bytes));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, c.printed);
        EXPECT_EQ(r.err, "");
    }
    // A body whose CRC is a single digit must be printed as that digit alone.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // Works out the CRC bit by bit with polynomial 0x1021 and start value 0, so the
            // expected value does not come from the library under test.
            unsigned crc = 0;
            for (int byte : {a, b}) {
                crc ^= static_cast<unsigned>(byte) << 8;
                for (int i = 0; i < 8; ++i) {
                    crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
                }
            }
            // The search stops at the bytes 0xE2 0x34, whose CRC is 7. Bodies with 0x1A, the DOS
            // end-of-file character, are passed over so that the result does not hang on how that
            // byte is treated.
            if (crc == 7 && a != 0x1A && b != 0x1A) {
                std::string body = {static_cast<char>(a), static_cast<char>(b)};
                result r = run(file("seven", "h\n" + body));
                EXPECT_EQ(r.out, "crc16=7\n");
                return;
            }
        }
    }
    // Reached only when the search finds nothing, so the test cannot pass without having checked a
    // single-digit CRC.
    FAIL() << "no two-byte body with CRC 7 found";
}

} // namespace
