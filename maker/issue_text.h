// The new issue as it is composed: its bytes on their way to disk, with the nodelist
// CRC of what the written file will hold, and the appending of segment files and of
// the copyright, prolog and epilog texts to it (segment_append.cpp).
#pragma once

#include "maker/maker.h"
#include "maker/segment_text.h"
#include "nodelist/crc16.h"
#include "platform/parallel_io.h"
#include "platform/replacing_file.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace maker {

// The new issue as it goes to disk (CR LF line ends), with its CRC computed as the text
// grows: everything after the first line up to the first 0x1A, as a CRC of the written
// file would take it. The text goes to the file a piece at a time, while the piece is
// still in the cache.
struct issue_text {
    platform::replacing_file* file = nullptr;
    platform::background_writer* writer = nullptr; // writes for file when set
    std::string chunk;                             // composed bytes not yet written
    nodelist::nodelist_crc crc;                    // of the bytes before chunk
    int write_error = 0; // errno of the first write that failed, 0 while none did
    bool held = false;   // the chunk may still be cut back: not written out yet

    // Appends text held with LF line ends. Here, not in issue_text.cpp: the appender
    // calls it for every line it cannot copy as it stands.
    void write(const char* data, std::size_t count) {
        const char* end = data + count;
        while (data < end) {
            const void* nl = std::memchr(data, '\n', static_cast<std::size_t>(end - data));
            if (nl == nullptr) {
                chunk.append(data, end);
                break;
            }
            const char* at = static_cast<const char*>(nl);
            chunk.append(data, at);
            chunk.append("\r\n", 2);
            data = at + 1;
        }
        grew();
    }
    void write(const std::string& text) { write(text.data(), text.size()); }

    // Appends bytes that already end their lines in CR LF.
    void append_crlf(const char* data, std::size_t count) {
        chunk.append(data, count);
        grew();
    }

    // Appends one line that holds no line end, and CR LF after it.
    void append_line(const char* data, std::size_t count) {
        chunk.append(data, count);
        chunk.append("\r\n", 2);
        grew();
    }

    // Feeds the chunk into the CRC and writes it out.
    void flush();

    void grew() {
        if (file != nullptr && !held && chunk.size() >= chunk_size) {
            flush();
        }
    }

    static constexpr std::size_t chunk_size = 256 * 1024;
};

// Appends a segment file, held in memory as read from disk, to the issue.
void append_segment(issue_text& out, std::string_view raw);
// Checks a segment and appends it in one pass over its bytes; a refused segment leaves
// nothing in the issue.
header_result check_and_append(issue_text& out, const std::string& path, std::string_view raw,
                               const segment_entry& entry);
// Appends a copyright, prolog or epilog text, "####" in it turned into year; false when
// it could not be read whole.
bool append_text_file(issue_text& out, const std::string& path, int year);

} // namespace maker
