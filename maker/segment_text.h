// Segment files: their text in memory and the header check.
#pragma once

#include "maker/lines.h"
#include "maker/maker.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace maker {

extern const char* const segment_type_names[segment_level_count]; // "POINT" ... "ZONE"

enum class header_result { refused, accepted, unreadable };
// The header check of a segment file, telling a file that cannot be read from one that
// is refused.
header_result check_segment_header(const std::string& path, const segment_entry& entry);

// A whole segment file read into memory in text mode (a CR before a LF and a final
// 0x1A dropped); a file that cannot be opened or read is reported at level 5.
enum class segment_read { whole, failed };
segment_read read_segment_file(const std::string& path, std::string& text);
// The same bytes as they are on disk, with their CRs; only a final 0x1A is dropped.
segment_read read_segment_bytes(const std::string& path, std::string& raw);
// The same on a file's bytes as read_segment_bytes gives them (path for the messages).
header_result check_segment_raw(const std::string& path, std::string_view raw,
                                const segment_entry& entry);

// One line of a segment file's bytes, as the quick paths of the check and of the
// composition see it. A clean line holds only bytes above 0x20 before its line end,
// which is CR LF, LF or the end of the text; any other line is taken the slow way, in
// text mode and in the pieces of the line reader.
struct raw_line {
    enum kind_type { clean_crlf, clean_lf, clean_last, other };
    const char* start = nullptr;
    std::size_t length = 0;  // the line with its line end
    std::size_t content = 0; // the bytes before its first byte at or below 0x20
    kind_type kind = other;
    // Clean and short enough to be one piece of the line reader.
    bool quick() const { return kind != other && content <= quick_line_limit; }
    static constexpr std::size_t quick_line_limit = 500;
};
// A quick line with its CR LF is one piece of the line reader (at most 511 characters).
static_assert(raw_line::quick_line_limit + 2 <= line_buffer_size - 1,
              "a quick line fits one piece of the line reader");
raw_line next_raw_line(std::string_view raw, std::size_t pos);
// The line in text mode (a CR before its LF dropped), into text.
void text_mode_line(const raw_line& line, std::string& text);

// The header check of one segment text, line by line: the first significant line must
// carry the segment's keyword and number, no later one a keyword of its level or above.
struct segment_check {
    const std::string& path; // for the messages
    const segment_entry& entry;
    segment_level type = level_point;
    int head = 0; // the entry_keyword that the first line carries
    bool first = true;

    segment_check(const std::string& path, const segment_entry& entry);
    // One significant line as the line reader delivers it; false when it refuses the file.
    bool line(char* line);
    // Every significant line of a text-mode text; false when one refuses the file.
    bool text(std::string_view text, char* buffer);
    // True for a quick line that passes without a look at its pieces; any other line
    // goes through text() in text mode.
    bool passes_quickly(const raw_line& line) const;
};

// The pieces of a text in memory as the 512-byte line reader delivers them from a
// file: each line, its line feed included, cut into pieces of at most 511 characters.
struct segment_pieces {
    std::string_view text;
    std::size_t pos = 0;
    std::size_t line_left = 0; // bytes of the current line not yet delivered
    // Copies the next piece into buffer (line_buffer_size bytes), NUL-terminated;
    // false at the end of the text.
    bool next(char* buffer);
};

} // namespace maker
