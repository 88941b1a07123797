// The one rule that tells an archive by its first bytes, which the maker's intake, the
// report's reader and the member reader share.
#include "archive/member.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using archive_io::archive_kind;

struct kind_case {
    std::string head;
    archive_kind kind;
};

TEST(archive_kind, first_bytes) {
    const kind_case cases[] = {
        {std::string("\x1a\x00", 2), archive_kind::arc}, // an empty archive
        {"\x1a\x02NET123.011", archive_kind::arc},
        {"\x1a\x88", archive_kind::arc}, // a variant with another header: the reader says so
        {"\x1a;A text after an end-of-file byte", archive_kind::arc},
        {"\x1a", archive_kind::none}, // the end-of-file byte of an empty text
        {std::string("PK\3\4\x14\0", 6), archive_kind::zip},
        {std::string("PK\5\6\0\0", 6), archive_kind::zip}, // the end record of an empty ZIP
        {std::string("PK\5\6", 4), archive_kind::zip},
        {std::string("PK\3", 3), archive_kind::none},
        {std::string("PK\1\2\0\0", 6), archive_kind::none}, // a directory record is no start
        {"7z\xbc\xaf\x27\x1c", archive_kind::seven_zip},
        {"7z\xbc\xaf\x27", archive_kind::none},
        {"\x1f\x8b\x08\x00", archive_kind::gzip},
        {"\x1f\x8b", archive_kind::gzip},
        {"\x1f", archive_kind::none},
        {";A Nodelist for Friday", archive_kind::none},
        {"", archive_kind::none},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.head));
        EXPECT_EQ(archive_io::archive_kind_of(reinterpret_cast<const unsigned char*>(c.head.data()),
                                              c.head.size()),
                  c.kind);
    }
}

} // namespace
