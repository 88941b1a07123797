// TIC files as FTS-5006 and FSC-0087 describe them.
#include "maker/tic.h"

#include <cstdio>

namespace maker {

namespace {

// Builds the bytes of a TIC: tic_text sends its fields through add_line, which joins keyword and
// value, cuts the line and adds CR LF. The cut counts the keyword and blank but not the line end,
// so with the limit of 255 a Desc keeps 250 characters. tic_time_text supplies the end of the Path
// line, while tic_name only formats a file name.
void add_line(std::string& out, const char* keyword, const std::string& value) {
    std::string line = keyword;
    line += ' ';
    line += value;
    if (line.size() > tic_line_limit) {
        line.resize(tic_line_limit);
    }
    out += line;
    out += "\r\n";
}

} // namespace

std::string tic_time_text(std::time_t when) {
    // Fixed tables keep the names English whatever locale the process has set.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    if (gmtime_r(&when, &t) == nullptr) {
        return "";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %d %02d:%02d:%02d %d UTC", days[t.tm_wday % 7],
                  months[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  t.tm_year + 1900);
    return text;
}

std::string tic_name(std::uint32_t stamp) {
    char text[16];
    // 0x1A2B gives 00001A2B.TIC: the padding holds the stem at eight characters.
    std::snprintf(text, sizeof text, "%08X.TIC", static_cast<unsigned>(stamp));
    return text;
}

std::string tic_text(const tic_fields& f) {
    std::string out;
    add_line(out, "Area", f.area);
    add_line(out, "Origin", f.origin);
    add_line(out, "From", f.from);
    add_line(out, "To", f.to);
    add_line(out, "File", f.file);
    if (!f.replaces.empty()) {
        add_line(out, "Replaces", f.replaces);
    }
    add_line(out, "Desc", f.desc);
    add_line(out, "Size", std::to_string(f.size));
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(f.crc));
    add_line(out, "Crc", crc);
    add_line(out, "Created", f.created);
    // The number and the text both come from path_time, so a reader can rebuild the text from the
    // number and compare.
    add_line(out, "Path",
             f.origin + " " + std::to_string(static_cast<long long>(f.path_time)) + " " +
                 tic_time_text(f.path_time));
    for (const std::string& address : f.seenby) {
        add_line(out, "Seenby", address);
    }
    if (!f.password.empty()) {
        add_line(out, "Pw", f.password);
    }
    return out;
}

} // namespace maker
