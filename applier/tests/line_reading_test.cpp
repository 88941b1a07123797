// corvel counts and copies lines exactly as the text-mode reader delivers them; this
// compares the reader with the rule it must follow, on files full of the bytes that are
// special to it (CR, LF, 0x1A) and long enough to cross its internal buffer many times.
#include "corvel_test_support.h"

#include "applier/corvel.h"
#include "platform/text_file.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace corvel_test {
namespace {

// The text-mode lines of a file: a CR directly before a LF is dropped, a 0x1A that is
// the very last byte is not delivered, a line ends after its LF.
std::vector<std::string> reference_lines(std::string bytes) {
    if (!bytes.empty() && bytes.back() == 0x1A) {
        bytes.pop_back();
    }
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            continue;
        }
        line.push_back(bytes[i]);
        if (bytes[i] == '\n') {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// Hands out the bytes in pieces of varying size, as a decoder would; fails after
// fail_after bytes when that is set.
class pieces final : public archive_io::byte_stream {
  public:
    pieces(std::string bytes, unsigned seed) : bytes_(std::move(bytes)), rng_(seed) {}
    long read(char* buffer, std::size_t size) override {
        if (pos_ >= fail_after) {
            return fail("damaged archive: test");
        }
        std::size_t n = std::min(
            {size, bytes_.size() - pos_, std::size_t{1} + rng_() % 9000, fail_after - pos_});
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        return static_cast<long>(n);
    }
    std::size_t fail_after = static_cast<std::size_t>(-1);

  private:
    std::string bytes_;
    std::size_t pos_ = 0;
    std::mt19937 rng_;
};

TEST(line_reading, matches_text_mode_rule) {
    std::mt19937 rng(4711);
    scratch_dir dir;
    const std::string name = dir / "lines";
    // Special bytes placed right at the end of the reader's first buffer fill, where a
    // CR and its LF arrive in different reads.
    std::vector<std::string> files;
    for (std::size_t at = 65530; at < 65540; ++at) {
        for (const char* tail : {"\r\nnext\r\n", "\rx\n", "\x1A\r\n", "\r\r\n", "\r", "\x1A"}) {
            files.push_back(std::string(at, 'x') + tail + "last");
            files.push_back(std::string(at, 'x') + tail);
        }
    }
    for (int round = 0; round < 60; ++round) {
        // Mostly ordinary text, with runs of the special bytes, some lines very long.
        std::size_t size = rng() % (round < 30 ? 300 : 200000);
        std::string bytes;
        while (bytes.size() < size) {
            unsigned r = rng() % 100;
            if (r < 8) {
                bytes += "\r\n";
            } else if (r < 11) {
                bytes.push_back('\r');
            } else if (r < 14) {
                bytes.push_back('\n');
            } else if (r < 16) {
                bytes.push_back(0x1A);
            } else if (r < 17) {
                bytes.append(rng() % 70000, 'x');
            } else {
                bytes.append(1 + rng() % 60, static_cast<char>('a' + rng() % 26));
            }
        }
        if (round % 3 == 0) {
            bytes.push_back(round % 2 ? '\r' : 0x1A);
        }
        files.push_back(bytes);
    }
    for (std::size_t round = 0; round < files.size(); ++round) {
        const std::string& bytes = files[round];
        write_file(name, bytes);

        platform::text_file f;
        ASSERT_TRUE(f.open(name, platform::text_mode::read));
        std::vector<std::string> got;
        std::string line;
        while (f.get_line(line)) {
            got.push_back(line);
        }
        ASSERT_EQ(got, reference_lines(bytes)) << "round " << round;

        // copy_lines counts the same lines.
        corvel::file_lines lines;
        ASSERT_TRUE(lines.open(name));
        EXPECT_EQ(corvel::copy_lines(lines, nullptr, 1L << 30, false, nullptr),
                  static_cast<long>(got.size()));

        // The reader of archive members gives the same lines, whatever pieces the bytes
        // arrive in and however small its buffer.
        for (std::size_t buffer : {std::size_t{2}, std::size_t{3}, std::size_t{64 * 1024}}) {
            corvel::stream_lines from_stream(
                std::make_unique<pieces>(bytes, static_cast<unsigned>(round)), buffer);
            std::vector<std::string> streamed;
            while (from_stream.get_line(line)) {
                streamed.push_back(line);
            }
            EXPECT_FALSE(from_stream.failed());
            ASSERT_EQ(streamed, got) << "round " << round << ", buffer " << buffer;
        }
    }
}

// A stream error ends the lines and is reported, also when it comes after some lines.
TEST(line_reading, stream_error_is_reported) {
    auto stream = std::make_unique<pieces>("one\r\ntwo\r\nthree", 1);
    stream->fail_after = 8;
    corvel::stream_lines lines(std::move(stream), 4);
    std::string line;
    ASSERT_TRUE(lines.get_line(line));
    EXPECT_EQ(line, "one\n");
    EXPECT_FALSE(lines.get_line(line));
    EXPECT_TRUE(lines.failed());
    EXPECT_EQ(lines.error_text(), "damaged archive: test");
    EXPECT_FALSE(lines.finish());
}

} // namespace
} // namespace corvel_test
