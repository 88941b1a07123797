// Appending to the new issue: segment files line by line, as the 512-byte line reader
// of the text-mode rule delivers them, with clean CR LF lines copied as they stand; and
// the copyright, prolog and epilog texts.
#include "maker/helpers.h"
#include "maker/issue_text.h"
#include "maker/lines.h"
#include "maker/segment_text.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace maker {

namespace {

// The pieces of a text as the 512-byte line reader delivers them, trimmed: the part
// before any CR or LF, without leading blanks. The buffer holds line_buffer_size bytes.
template <typename Handle> void for_each_piece(std::string_view text, char* buffer, Handle handle) {
    segment_pieces pieces{text};
    while (pieces.next(buffer)) {
        char* line = buffer;
        line[std::strcspn(line, "\r\n")] = '\0';
        handle(skip_blanks(line));
    }
}

// One piece of a segment line as the line reader delivers it, into the issue.
void append_piece(issue_text& out, char* line, bool& entry_seen) {
    bool comment = line[0] == ';';
    if (!comment) {
        remove_blanks_fast(line);
        entry_seen = true;
    }
    if (line[0] == '\0' || (comment && !entry_seen)) {
        return;
    }
    std::size_t length = std::strlen(line);
    line[length] = '\n'; // the buffer holds at most 511 characters and its NUL
    out.write(line, length + 1);
}

// Appends the lines of a segment to the issue one at a time.
struct segment_appender {
    issue_text& out;
    std::vector<char> buffer = std::vector<char>(line_buffer_size);
    bool entry_seen = false;
    // A run of clean CR LF lines that go into the issue as they stand, not yet appended.
    const char* run_start = nullptr;
    std::size_t run_length = 0;

    void end_run() {
        if (run_length > 0) {
            out.append_crlf(run_start, run_length);
            run_length = 0;
        }
    }

    // A quick line.
    void quick(const raw_line& line) {
        // A clean line as the line reader delivers it whole.
        const bool comment = line.content > 0 && line.start[0] == ';';
        if (!comment) {
            entry_seen = true; // an empty line counts as an entry line, as in the reader
        }
        const bool kept = line.content > 0 && (!comment || entry_seen);
        if (kept && line.kind == raw_line::clean_crlf) {
            if (run_length == 0) {
                run_start = line.start;
            }
            run_length += line.length;
            return;
        }
        end_run();
        if (kept) {
            out.append_line(line.start, line.content);
        }
    }

    // Any other line, in text mode, as the line reader delivers it: in pieces of at most
    // 511 bytes, cut before a CR or LF, without leading blanks.
    void slow(const std::string& text) {
        end_run();
        for_each_piece(text, buffer.data(),
                       [&](char* piece) { append_piece(out, piece, entry_seen); });
    }
};

// A copyright, prolog or epilog text: every line without leading blanks, "####"
// turned into year, empty lines left out.
void append_text(issue_text& out, std::string_view text, int year) {
    char year_text[16];
    std::snprintf(year_text, sizeof year_text, "%4d", year);
    std::vector<char> buffer(line_buffer_size);
    std::string line_text;
    for_each_piece(text, buffer.data(), [&](char* line) {
        line_text = line;
        std::size_t mark = line_text.find("####");
        if (mark != std::string::npos) {
            line_text.replace(mark, 4, year_text);
        }
        if (!line_text.empty()) {
            line_text.push_back('\n');
            out.write(line_text);
        }
    });
}

} // namespace

void append_segment(issue_text& out, std::string_view raw) {
    segment_appender appender{out};
    std::string line_text;
    for (std::size_t pos = 0; pos < raw.size();) {
        const raw_line line = next_raw_line(raw, pos);
        pos += line.length;
        if (line.quick()) {
            appender.quick(line);
        } else {
            text_mode_line(line, line_text);
            appender.slow(line_text);
        }
    }
    appender.end_run();
}

header_result check_and_append(issue_text& out, const std::string& path, std::string_view raw,
                               const segment_entry& entry) {
    segment_check check{path, entry};
    std::vector<char> check_buffer(line_buffer_size);
    const std::size_t mark = out.chunk.size();
    out.held = true; // nothing written out while it may still be taken back
    segment_appender appender{out};
    std::string line_text;
    bool refused = false;
    for (std::size_t pos = 0; pos < raw.size();) {
        const raw_line line = next_raw_line(raw, pos);
        pos += line.length;
        const bool quick = line.quick();
        if (!check.passes_quickly(line)) {
            text_mode_line(line, line_text);
            if (!check.text(line_text, check_buffer.data())) {
                refused = true;
                break;
            }
            if (!quick) {
                appender.slow(line_text);
                continue;
            }
        }
        if (quick) {
            appender.quick(line);
        } else {
            text_mode_line(line, line_text);
            appender.slow(line_text);
        }
    }
    if (!refused) {
        appender.end_run();
    } else {
        out.chunk.resize(mark);
    }
    out.held = false;
    out.grew();
    return refused ? header_result::refused : header_result::accepted;
}

bool append_text_file(issue_text& out, const std::string& path, int year) {
    std::string text;
    if (read_segment_file(path, text) != segment_read::whole) {
        return false;
    }
    append_text(out, text, year);
    return true;
}

} // namespace maker
