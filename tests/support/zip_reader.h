// Reading a ZIP archive whole in a test: every member with its name, type, time and
// data, through libarchive's ZIP reader alone (so that nothing else passes for a ZIP).
// A test target that includes this links LibArchive::LibArchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <string>
#include <vector>

namespace test_support {

struct zip_member {
    std::string name;
    bool regular = false;
    std::time_t mtime = 0;
    std::string data;
};

struct zip_contents {
    bool ok = false;   // read to its end without an error
    std::string error; // else what libarchive said
    std::vector<zip_member> members;
};

inline zip_contents read_zip(const std::string& path) {
    zip_contents out;
    struct archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    auto fail = [&]() {
        const char* text = archive_error_string(a);
        out.error = text != nullptr ? text : "unknown error";
        archive_read_free(a);
        return out;
    };
    if (archive_read_open_filename(a, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        return fail();
    }
    for (;;) {
        struct archive_entry* entry = nullptr;
        int rc = archive_read_next_header(a, &entry);
        if (rc == ARCHIVE_EOF) {
            break;
        }
        if (rc != ARCHIVE_OK) {
            return fail();
        }
        zip_member m;
        const char* name = archive_entry_pathname(entry);
        m.name = name != nullptr ? name : "";
        m.regular = archive_entry_filetype(entry) == AE_IFREG;
        m.mtime = archive_entry_mtime(entry);
        char buffer[16384];
        for (;;) {
            la_ssize_t got = archive_read_data(a, buffer, sizeof buffer);
            if (got < 0) {
                return fail();
            }
            if (got == 0) {
                break;
            }
            m.data.append(buffer, static_cast<std::size_t>(got));
        }
        out.members.push_back(std::move(m));
    }
    archive_read_free(a);
    out.ok = true;
    return out;
}

} // namespace test_support
