// The text of a segment file and its header check. A segment file is read whole into
// memory, with its CRs (for the composition, which copies its lines) or in text mode
// (for the line-by-line checks). The header check reads the first significant line for
// the segment's keyword and number and every later one for a keyword of its level or
// above; it passes over the clean lines of a file's bytes without turning them into
// text mode, and takes any other line as the 512-byte line reader would deliver it.
#include "maker/segment_text.h"
#include "maker/helpers.h"
#include "maker/lines.h"
#include "maker/log.h"
#include "maker/maker.h"

#include "platform/decimal.h"
#include "platform/sys_calls.h"
#include "platform/text_file.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace maker {

const char* const segment_type_names[segment_level_count] = {"POINT",   "NODE",   "HUB",
                                                             "NETWORK", "REGION", "ZONE"};

namespace {

// Level of a keyword text (an entry_keyword) by the first three letters, as stored
// segments are written; -1 for none.
int keyword_level(std::string_view text) {
    nodelist::keyword k{};
    return nodelist::parse_keyword(text, k, nodelist::keyword_rule::first_three_letters)
               ? static_cast<int>(k)
               : -1;
}

// True when text begins with a decimal number (an optional sign and digits); the value
// goes into number.
bool leading_number(const char* text, long& number) {
    const platform::decimal_scan scan = platform::scan_decimal(text);
    if (!scan.found || scan.clamped) {
        return false;
    }
    number = static_cast<long>(scan.value);
    return true;
}

} // namespace

bool segment_pieces::next(char* buffer) {
    if (pos >= text.size()) {
        return false;
    }
    if (line_left == 0) {
        const char* start = text.data() + pos;
        const void* nl = std::memchr(start, '\n', text.size() - pos);
        line_left = nl != nullptr
                        ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1
                        : text.size() - pos;
    }
    std::size_t piece = std::min(line_left, std::size_t(line_buffer_size - 1));
    std::memcpy(buffer, text.data() + pos, piece);
    buffer[piece] = '\0';
    pos += piece;
    line_left -= piece;
    return true;
}

namespace {

// next_line on a text in memory: the next significant line (comments, empty lines and
// the remark after " ;" left out), or none at the end.
char* next_significant(segment_pieces& pieces, char* buffer) {
    while (pieces.next(buffer)) {
        if (char* line = significant_part(buffer)) {
            return line;
        }
    }
    return nullptr;
}

// The bytes of a file as they are on disk, read whole (as text in text mode).
segment_read read_whole(const std::string& path, std::string& raw, bool text_mode = false) {
    switch (platform::read_whole_file(path, raw, {.text_mode = text_mode})) {
    case platform::whole_file_read::done:
        return segment_read::whole;
    case platform::whole_file_read::not_opened:
        log_line(log_level::error, "Could not open %s: %s", path.c_str(), std::strerror(errno));
        break;
    case platform::whole_file_read::not_read:
        log_line(log_level::error, "Could not read %s: %s", path.c_str(), std::strerror(errno));
        break;
    }
    return segment_read::failed;
}

} // namespace

segment_read read_segment_bytes(const std::string& path, std::string& raw) {
    if (read_whole(path, raw) != segment_read::whole) {
        return segment_read::failed;
    }
    raw.resize(platform::without_final_eof(raw.data(), raw.size()));
    return segment_read::whole;
}

segment_read read_segment_file(const std::string& path, std::string& text) {
    return read_whole(path, text, true);
}

namespace {

constexpr std::uint64_t byte_ones = 0x0101010101010101u;
constexpr std::uint64_t byte_highs = 0x8080808080808080u;

// The number of bytes from p before the first one at or below 0x20, at most n.
std::size_t clean_prefix(const char* p, std::size_t n) {
    std::size_t k = 0;
    while (k + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + k, 8);
        // The lowest marked byte is the first below 0x21 (a byte above 0x7F is never one).
        const std::uint64_t low = (w - byte_ones * 0x21) & ~w & byte_highs;
        if (low != 0) {
            return k + (static_cast<std::size_t>(std::countr_zero(low)) >> 3);
        }
        k += 8;
    }
    while (k<n&& static_cast<unsigned char>(p[k])> ' ') {
        ++k;
    }
    return k;
}

} // namespace

raw_line next_raw_line(std::string_view raw, std::size_t pos) {
    raw_line line;
    line.start = raw.data() + pos;
    const std::size_t rest = raw.size() - pos;
    const std::size_t k = clean_prefix(line.start, rest);
    line.content = k;
    if (k == rest) {
        line.kind = raw_line::clean_last;
        line.length = rest;
    } else if (line.start[k] == '\n') {
        line.kind = raw_line::clean_lf;
        line.length = k + 1;
    } else if (line.start[k] == '\r' && k + 1 < rest && line.start[k + 1] == '\n') {
        line.kind = raw_line::clean_crlf;
        line.length = k + 2;
    } else {
        const void* nl = std::memchr(line.start + k, '\n', rest - k);
        line.length = nl != nullptr
                          ? static_cast<std::size_t>(static_cast<const char*>(nl) - line.start) + 1
                          : rest;
    }
    return line;
}

void text_mode_line(const raw_line& line, std::string& text) {
    const char* end = line.start + line.length;
    if (line.length == 0 || end[-1] != '\n') {
        text.assign(line.start, line.length); // the last line, without a line feed
        return;
    }
    text.assign(line.start, platform::line_text_end(line.start, end - 1));
    text.push_back('\n');
}

header_result check_segment_header(const std::string& path, const segment_entry& entry) {
    std::string raw;
    if (read_segment_bytes(path, raw) != segment_read::whole) {
        return header_result::unreadable;
    }
    return check_segment_raw(path, raw, entry);
}

segment_check::segment_check(const std::string& p, const segment_entry& e) : path(p), entry(e) {
    type = e.type;
    head = type >= level_point && type <= level_zone ? head_keyword_of(type) : keyword_zone;
}

bool segment_check::line(char* line) {
    // Blanks never stand for a comma, so the keyword is what precedes the first comma
    // once its blanks are gone; only the first line's number is read beyond it.
    char* comma = std::strchr(line, ',');
    if (comma == nullptr || first) {
        remove_blanks_fast(line);
        comma = std::strchr(line, ',');
    }
    if (comma == nullptr) {
        log_line(log_level::error, "Unexpected line %s in %s", line, path.c_str());
        return false;
    }
    *comma = '\0';
    remove_blanks_fast(line);
    const char* keyword = line;
    const char* rest = comma + 1;
    int level = keyword_level(keyword);
    if (first) {
        first = false;
        if (type >= 2) {
            if (level < 0) {
                log_line(log_level::error, "Unexpected first line in %s (%s)", path.c_str(),
                         keyword);
                return false;
            }
            if (level != head) {
                log_line(log_level::error, "Bad segment type %s in %s", keyword, path.c_str());
                return false;
            }
        }
        long number = 0;
        if (!leading_number(rest, number)) {
            log_line(log_level::error, "Bad Number %s in %s", rest, path.c_str());
            return false;
        }
        if (number != entry.number) {
            log_line(log_level::error, "Bad segment number %s in %s", rest, path.c_str());
            return false;
        }
        return true;
    }
    if (level >= 0 && level <= head) {
        log_line(log_level::error, "Unexpected type in %s (%s)", path.c_str(),
                 nodelist::keyword_spelling(static_cast<nodelist::keyword>(level)));
        if (type <= level_point) {
            // A point list has no type below it. The wording is the log's own, as it has
            // always read; it stays as it is.
            log_line(log_level::error, "Programmer error: what->type<=0");
        } else {
            log_line(log_level::error, "Only types %s or lower are allowed here",
                     segment_type_names[type - 1]);
        }
        return false;
    }
    return true;
}

bool segment_check::text(std::string_view text, char* buffer) {
    segment_pieces pieces{text};
    while (char* significant = next_significant(pieces, buffer)) {
        if (!line(significant)) {
            return false;
        }
    }
    return true;
}

bool segment_check::passes_quickly(const raw_line& line) const {
    if (!line.quick() || first) {
        return false;
    }
    // A clean line, as the line reader would deliver it whole: significant from two
    // bytes on unless a comment; its keyword is the text before the comma.
    if (line.content < 2 || line.start[0] == ';') {
        return true;
    }
    const void* comma = std::memchr(line.start, ',', line.content);
    if (comma == nullptr) {
        return false;
    }
    const auto keyword_length =
        static_cast<std::size_t>(static_cast<const char*>(comma) - line.start);
    const int level = keyword_level(std::string_view(line.start, keyword_length));
    return level < 0 || level > head;
}

header_result check_segment_raw(const std::string& path, std::string_view raw,
                                const segment_entry& entry) {
    std::vector<char> buffer(line_buffer_size);
    segment_check check{path, entry};
    std::string line_text;
    for (std::size_t pos = 0; pos < raw.size();) {
        const raw_line line = next_raw_line(raw, pos);
        pos += line.length;
        if (check.passes_quickly(line)) {
            continue;
        }
        text_mode_line(line, line_text);
        if (!check.text(line_text, buffer.data())) {
            return header_result::refused;
        }
    }
    return header_result::accepted;
}

} // namespace maker
