// The ZIP writer: what it writes reads back, through libarchive's ZIP reader and through
// the archive readers of corvel, as one regular member with the given name, time and
// bytes; a sink that fails makes the whole write fail.
#include "archive/member.h"
#include "archive/zip_writer.h"
#include "tests/support/scratch.h"
#include "tests/support/zip_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using test_support::scratch_dir;

// Nodelist-like text that deflate cannot shrink to nothing: pseudo-random names.
std::string nodelist_text(std::size_t lines) {
    std::string text =
        ";A Test Nodelist for Friday, January 12, 2024 -- Day number 012 : 12345\r\n";
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string name;
        for (int k = 0; k < 12; ++k) {
            x = x * 1103515245u + 12345u;
            name += static_cast<char>('A' + (x >> 16) % 26);
        }
        char line[96];
        std::snprintf(line, sizeof line, ",%zu,%s,Town,Sysop_%.5s,1-2-%u,9600,CM\r\n", i + 1,
                      name.c_str(), name.c_str(), static_cast<unsigned>(x % 10000));
        text += line;
    }
    return text;
}

std::string pack(const std::string& name, std::time_t mtime, const std::string& data) {
    std::string archive;
    std::string error;
    bool sink_failed = true;
    bool ok = archive_io::write_single_member_zip(
        name, mtime, data,
        [&](const char* bytes, std::size_t size) {
            archive.append(bytes, size);
            return true;
        },
        error, sink_failed);
    EXPECT_TRUE(ok) << error;
    EXPECT_FALSE(sink_failed);
    return archive;
}

struct member_case {
    const char* label;
    const char* name;
    std::time_t mtime; // odd seconds: the two-second DOS time alone would lose them
    std::string data;
};

TEST(zip_writer, one_member_reads_back_with_its_name_time_and_bytes) {
    const member_case cases[] = {
        {"empty nodediff", "NODEDIFF.012", 1705059001, ""},
        {"small issue", "NET2401.012", 1705059003, "Host,2401,Net,Town,Jo,1-2-3,9600\r\n"},
        {"issue of many blocks", "NODELIST.352", 1734567891, nodelist_text(6000)},
        {"lower-case name", "net2401.005", 1704454201, ";A\r\n"},
    };
    scratch_dir dir("zipw");
    for (const member_case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.write("T.Z12", pack(c.name, c.mtime, c.data));

        test_support::zip_contents zip = test_support::read_zip(path);
        ASSERT_TRUE(zip.ok) << zip.error;
        ASSERT_EQ(zip.members.size(), 1u);
        EXPECT_EQ(zip.members[0].name, c.name);
        EXPECT_TRUE(zip.members[0].regular);
        EXPECT_EQ(zip.members[0].mtime, c.mtime);
        EXPECT_TRUE(zip.members[0].data == c.data);

        // corvel's reader takes it as the single member it must be.
        archive_io::opened_member m = archive_io::open_single_member(path);
        ASSERT_TRUE(m.stream) << m.error;
        EXPECT_EQ(m.name, c.name);
        std::string read;
        char buffer[4096];
        long got = 0;
        while ((got = m.stream->read(buffer, sizeof buffer)) > 0) {
            read.append(buffer, static_cast<std::size_t>(got));
        }
        EXPECT_EQ(got, 0) << m.stream->error();
        EXPECT_TRUE(read == c.data);
    }
}

TEST(zip_writer, deflates) {
    const std::string text = nodelist_text(6000);
    const std::string archive = pack("NODELIST.352", 1734567891, text);
    EXPECT_LT(archive.size(), text.size() / 2);
}

TEST(zip_writer, a_sink_that_fails_fails_the_write) {
    const std::string text = nodelist_text(6000);
    // Failing at the first, a middle and the last piece of the archive.
    const std::size_t whole = pack("NODELIST.352", 1734567891, text).size();
    for (std::size_t limit : {std::size_t(0), whole / 2, whole - 1}) {
        SCOPED_TRACE(limit);
        std::size_t taken = 0;
        std::string error;
        bool sink_failed = false;
        bool ok = archive_io::write_single_member_zip(
            "NODELIST.352", 1734567891, text,
            [&](const char*, std::size_t size) {
                if (taken + size > limit) {
                    errno = ENOSPC;
                    return false;
                }
                taken += size;
                return true;
            },
            error, sink_failed);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(sink_failed);
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
