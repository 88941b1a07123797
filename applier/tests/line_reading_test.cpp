// corvel counts and copies lines exactly as the text-mode reader delivers them; this
// compares the reader with the rule it must follow, on files full of the bytes that are
// special to it (CR, LF, 0x1A) and long enough to cross its internal buffer many times.
#include "corvel_test_support.h"

#include "applier/corvel.h"
#include "platform/text_file.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <unistd.h>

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

// The bytes that the writer puts on disk for lines as the text-mode reader delivers them.
std::string as_written(const std::vector<std::string>& lines, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < count; ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && line.back() == '\n') {
            out.append(line, 0, line.size() - 1);
            out += "\r\n";
        } else {
            out += line;
        }
    }
    return out;
}

// A mapped plain file gives the lines of the rule, and copying them (in runs found a
// block at a time) puts exactly the bytes on disk that writing them line by line
// would, with the CRC of those bytes. Copies are asked
// for in counts that end anywhere, inside a block and across block edges.
TEST(line_reading, mapped_file_copies_what_the_rule_gives) {
    std::mt19937 rng(1234);
    scratch_dir dir;
    const std::string name = dir / "NODELIST.005";
    std::vector<std::string> files;
    // CR LF lines of every length around a 64-byte block, a bare LF or a lone CR at
    // each place of a block, and a CR as the last byte of one block with its LF first
    // in the next.
    for (std::size_t length = 0; length < 140; length += 7) {
        std::string bytes;
        for (int n = 0; n < 40; ++n) {
            bytes += std::string(length + static_cast<std::size_t>(n % 3), 'a' + n % 26) + "\r\n";
        }
        files.push_back(bytes);
    }
    for (std::size_t at = 0; at < 130; ++at) {
        for (const char* odd : {"\n", "\r", "\r\r\n", "\n\n", "\x1A"}) {
            std::string bytes = std::string(at, 'x') + "\r\n";
            bytes += std::string(61, 'y') + "\r\n" + std::string(at % 64, 'z') + odd + "w\r\n" +
                     std::string(200, 'v') + "\r\n";
            files.push_back(bytes);
        }
    }
    for (std::size_t at = 0; at < 200; ++at) {
        files.push_back(std::string(at, 'x') + "\n" + "tail\r\n"); // a bare LF at every place
        files.push_back(std::string(at, 'x') + "\r\n" + "tail\r\n");
    }
    files.push_back(std::string(62, 'c') + "\r\n" + std::string(300, 'd'));
    // Long runs of CR LF lines, longer than a window of the reader, with now and then a
    // line that ends otherwise, and a 0x1A as the last byte.
    for (int round = 0; round < 6; ++round) {
        std::string bytes;
        while (bytes.size() < 400000) {
            unsigned r = rng() % 1000;
            bytes += std::string(1 + rng() % 120, static_cast<char>('a' + rng() % 26));
            bytes += r < 2 ? "\n" : r < 3 ? "\r" : "\r\n";
        }
        if (round % 2 == 1) {
            bytes.push_back(0x1A);
        }
        files.push_back(bytes);
    }
    for (std::size_t round = 0; round < files.size(); ++round) {
        SCOPED_TRACE("file " + std::to_string(round));
        const std::string& bytes = files[round];
        write_file(name, bytes);
        const std::vector<std::string> want = reference_lines(bytes);

        std::string error;
        {
            std::unique_ptr<corvel::line_source> source = corvel::open_input(name, nullptr, error);
            ASSERT_NE(dynamic_cast<corvel::mapped_lines*>(source.get()), nullptr);
            std::vector<std::string> got;
            std::string line;
            while (source->get_line(line)) {
                got.push_back(line);
            }
            EXPECT_FALSE(source->failed());
            ASSERT_EQ(got, want);
        }

        std::unique_ptr<corvel::line_source> source = corvel::open_input(name, nullptr, error);
        corvel::list_writer out;
        ASSERT_TRUE(out.open(dir / "NODELIST.012"));
        long copied = 0;
        for (;;) {
            const long ask = round % 2 == 0 ? 1 + static_cast<long>(rng() % 70)
                                            : static_cast<long>(rng() % 5000);
            const long got = corvel::copy_lines(*source, &out, ask, false, nullptr);
            copied += got;
            if (got < ask) {
                break;
            }
        }
        EXPECT_EQ(copied, static_cast<long>(want.size()));
        EXPECT_TRUE(source->finish());
        const std::string temp = out.file().temp_path();
        ASSERT_TRUE(out.finish());
        const std::string written = read_bytes(temp);
        ASSERT_EQ(written, as_written(want, want.size()));
        std::uint16_t crc = 0;
        ASSERT_EQ(nodelist::crc16_file(temp.c_str(), &crc), 0);
        EXPECT_EQ(out.crc(), crc);
    }
}

// An archive member copied through the reader's buffer puts the same bytes on disk as
// writing its lines one by one: runs of CR LF lines that end at the buffer's edge, with a
// CR as the last byte there, or with lines that end otherwise between them.
TEST(line_reading, stream_copies_what_the_rule_gives) {
    std::mt19937 rng(99);
    scratch_dir dir;
    std::vector<std::string> files;
    for (const char* odd : {"\n", "\r", "\r\r\n", "\n\n", "\x1A", "\x1A\r\n"}) {
        for (std::size_t at = 0; at < 12; ++at) {
            std::string bytes = std::string(at, 'x') + "\r\n" + odd + "\r\n";
            for (int n = 0; n < 30; ++n) {
                bytes += std::string(static_cast<std::size_t>(n % 5), 'a' + n % 26) + "\r\n";
            }
            files.push_back(bytes + odd);
            files.push_back(bytes + "no line feed");
        }
    }
    std::string big;
    while (big.size() < 300000) {
        unsigned r = rng() % 500;
        big += std::string(rng() % 90, static_cast<char>('a' + rng() % 26));
        big += r < 2 ? "\n" : r < 3 ? "\r" : "\r\n";
    }
    files.push_back(big + "\x1A");
    for (std::size_t round = 0; round < files.size(); ++round) {
        const std::string& bytes = files[round];
        const std::vector<std::string> want = reference_lines(bytes);
        for (std::size_t buffer :
             {std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64 * 1024}}) {
            SCOPED_TRACE("file " + std::to_string(round) + ", buffer " + std::to_string(buffer));
            corvel::stream_lines source(
                std::make_unique<pieces>(bytes, static_cast<unsigned>(round)), buffer);
            corvel::list_writer out;
            ASSERT_TRUE(out.open(dir / "NODELIST.012"));
            long copied = 0;
            for (;;) {
                const long ask = 1 + static_cast<long>(rng() % 40);
                const long got = corvel::copy_lines(source, &out, ask, false, nullptr);
                copied += got;
                if (got < ask) {
                    break;
                }
            }
            EXPECT_EQ(copied, static_cast<long>(want.size()));
            EXPECT_FALSE(source.failed());
            EXPECT_TRUE(source.finish());
            const std::string temp = out.file().temp_path();
            ASSERT_TRUE(out.finish());
            ASSERT_EQ(read_bytes(temp), as_written(want, want.size()));
        }
    }
}

// A mapped list that loses its pages while it is read (cut short by another process)
// is a read error of that list, not a crash and not a shorter list.
TEST(line_reading, list_cut_short_while_mapped_is_a_read_error) {
    scratch_dir dir;
    const std::string name = dir / "NODELIST.005";
    std::string bytes;
    for (int n = 0; bytes.size() < 300000; ++n) {
        bytes += ",1" + std::to_string(n) + ",Some_Node,Town,Sysop,-Unpublished-,300\r\n";
    }
    for (std::size_t keep : {std::size_t{0}, std::size_t{5000}, std::size_t{100000}}) {
        SCOPED_TRACE("kept " + std::to_string(keep));
        write_file(name, bytes);
        std::string error;
        std::unique_ptr<corvel::line_source> source = corvel::open_input(name, nullptr, error);
        ASSERT_NE(dynamic_cast<corvel::mapped_lines*>(source.get()), nullptr);
        ASSERT_EQ(::truncate(name.c_str(), static_cast<off_t>(keep)), 0);
        std::string first;
        const bool have_first = source->get_line(first);
        EXPECT_EQ(have_first, keep > 0);
        corvel::list_writer out;
        ASSERT_TRUE(out.open(dir / "NODELIST.012"));
        corvel::copy_lines(*source, &out, 1L << 30, false, nullptr);
        EXPECT_TRUE(source->failed());
        EXPECT_EQ(source->error_text(), "read error");
        EXPECT_FALSE(source->finish());
        std::string line;
        EXPECT_FALSE(source->get_line(line));
    }
}

} // namespace
} // namespace corvel_test
