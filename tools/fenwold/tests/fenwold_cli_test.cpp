#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct result {
    int code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class fenwold_test : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/fenwold_test.XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string file(const std::string& name, const std::string& bytes) {
        std::string p = dir_ + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    result run(const std::string& args) {
        std::string cmd = std::string(NLT_BIN_DIR) + "/fenwold " + args + " >" + dir_ +
                          "/out 2>" + dir_ + "/err";
        int status = std::system(cmd.c_str());
        result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(dir_ + "/out");
        r.err = slurp(dir_ + "/err");
        return r;
    }
    std::string dir_;
};

TEST_F(fenwold_test, UsageWithoutArgument) {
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

TEST_F(fenwold_test, MissingFileGivesNoOutput) {
    result r = run(dir_ + "/nodelist.365");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(fenwold_test, PrintsCrcWithoutPadding) {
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
            unsigned crc = 0;
            for (int byte : {a, b}) {
                crc ^= static_cast<unsigned>(byte) << 8;
                for (int i = 0; i < 8; ++i) {
                    crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
                }
            }
            if (crc == 7 && a != 0x1A && b != 0x1A) {
                std::string body = {static_cast<char>(a), static_cast<char>(b)};
                result r = run(file("seven", "h\n" + body));
                EXPECT_EQ(r.out, "crc16=7\n");
                return;
            }
        }
    }
    FAIL() << "no two-byte body with CRC 7 found";
}

} // namespace
