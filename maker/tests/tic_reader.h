// A strict reader of TIC files, written from the rules of FTS-5006 and FSC-0087, for the
// tests: it takes what a file processor takes and says why it would refuse the rest.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <strings.h>
#include <vector>
#include <zlib.h>

namespace tic_reader {

// Parses the bytes of a TIC into fields and collects objections as text instead of stopping at the
// first. read() cuts the CR LF lines, sorts their values into single, path and seenby, and then
// runs the checks that need the whole file, with is_address, is_8_3 and utc_text as helpers. Empty
// input or a broken line end returns at once, before those later checks. zlib_crc stands apart and
// gives a caller checksum text to compare with a Crc value.
struct tic {
    std::map<std::string, std::string> single; // keyword in lower case -> value
    std::vector<std::string> path;             // Path lines, in order
    std::vector<std::string> seenby;           // Seenby lines, in order
    std::vector<std::string> problems;         // empty: a processor takes it
    std::string value(const std::string& keyword) const {
        auto it = single.find(keyword);
        return it == single.end() ? std::string() : it->second;
    }
};

inline bool is_address(const std::string& text) {
    unsigned zone = 0, net = 0, node = 0, point = 0;
    char rest = 0;
    // The final %c catches trailing text: 2:5/6.7 converts four items and passes, 2:5/6.7x
    // converts five and fails. The second scan does the same for an address without a point, where
    // three is the right count.
    if (std::sscanf(text.c_str(), "%u:%u/%u.%u%c", &zone, &net, &node, &point, &rest) == 4) {
        return zone > 0;
    }
    return std::sscanf(text.c_str(), "%u:%u/%u%c", &zone, &net, &node, &rest) == 3 && zone > 0;
}

// An 8.3 name: one to eight characters, an optional dot and one to three more, no blank
// and no second dot.
inline bool is_8_3(const std::string& name) {
    std::size_t dot = name.find('.');
    std::string stem = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto plain = [](const std::string& s) {
        for (char c : s) {
            if (c == ' ' || c == '.' || c == '/' || c == '\\' ||
                static_cast<unsigned char>(c) < 0x21) {
                return false;
            }
        }
        return true;
    };
    // A dot needs an extension behind it: README passes, README. does not. A.B.C splits at the
    // first dot, so the second lands in ext and plain refuses it.
    return !stem.empty() && stem.size() <= 8 && ext.size() <= 3 && plain(stem) && plain(ext) &&
           (dot == std::string::npos || !ext.empty());
}

// The UTC text of a Unix time as FTS-5006's Path example writes it.
inline std::string utc_text(std::time_t when) {
    std::tm t{};
    gmtime_r(&when, &t);
    char text[64];
    std::strftime(text, sizeof text, "%a %b ", &t);
    std::string out = text;
    // The first half is already copied into out, so the buffer can be reused. The day goes in
    // through to_string because %d would pad it: Nov 9, not Nov 09.
    std::strftime(text, sizeof text, " %H:%M:%S %Y UTC", &t);
    return out + std::to_string(t.tm_mday) + text;
}

inline tic read(const std::string& bytes) {
    static const char* const singles[] = {"area", "areadesc", "origin",   "from",  "to",
                                          "file", "lfile",    "replaces", "desc",  "size",
                                          "crc",  "created",  "pw",       "magic", "date"};
    tic t;
    if (bytes.empty()) {
        t.problems.push_back("empty");
        return t;
    }
    std::size_t p = 0;
    while (p < bytes.size()) {
        std::size_t lf = bytes.find('\n', p);
        // The test lf == p must come before bytes[lf - 1]: a line feed at byte 0 would otherwise
        // index before the string.
        if (lf == std::string::npos || lf == p || bytes[lf - 1] != '\r') {
            t.problems.push_back("a line without CR LF at byte " + std::to_string(p));
            return t;
        }
        // For Area X and its CR LF, lf is 7: the line is bytes 0 to 5 and the next one starts at
        // 8.
        std::string line = bytes.substr(p, lf - 1 - p);
        p = lf + 1;
        if (line.size() > 255) {
            t.problems.push_back("a line of more than 255 characters");
        }
        std::size_t blank = line.find(' ');
        std::string keyword = line.substr(0, blank);
        std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        for (char& c : keyword) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (keyword.empty() || value.empty()) {
            t.problems.push_back("a line without keyword or value: " + line);
            continue;
        }
        if (keyword == "path") {
            t.path.push_back(value);
        } else if (keyword == "seenby") {
            t.seenby.push_back(value);
        } else if (keyword == "ldesc") {
            continue;
        } else {
            bool known = false;
            for (const char* k : singles) {
                known = known || keyword == k;
            }
            if (!known) {
                continue; // passed on as it stands
            }
            if (t.single.count(keyword) != 0) {
                t.problems.push_back("keyword twice: " + keyword);
            }
            t.single[keyword] = value;
        }
    }
    for (const char* k : {"area", "origin", "from", "file", "crc", "size"}) {
        if (t.single.count(k) == 0) {
            t.problems.push_back(std::string("no ") + k);
        }
    }
    // date is listed in singles so that it reaches this test; an unlisted keyword is skipped
    // without a report.
    if (t.single.count("date") != 0) {
        t.problems.push_back("a Date line (its form is not agreed)");
    }
    for (const char* k : {"origin", "from", "to"}) {
        if (t.single.count(k) != 0 && !is_address(t.single[k])) {
            t.problems.push_back(std::string(k) + " is not an address");
        }
    }
    if (!is_8_3(t.value("file"))) {
        t.problems.push_back("File is not an 8.3 name");
    }
    const std::string crc = t.value("crc");
    // A missing Crc reads as an empty string and fails here as well as above; a missing Size
    // passes the next test and is reported once.
    if (crc.size() != 8 || crc.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
        t.problems.push_back("Crc is not eight upper-case hex digits");
    }
    if (t.value("size").find_first_not_of("0123456789") != std::string::npos) {
        t.problems.push_back("Size is not a number");
    }
    if (t.path.empty() || t.seenby.empty()) {
        t.problems.push_back("no Path or no Seenby");
    }
    for (const std::string& path : t.path) {
        char address[64];
        long long when = 0;
        int used = 0;
        // %n is not counted, so two conversions are a full match, and used then points past the
        // blanks after the time. In 2:5/6 1415567298 Sun Nov 9 21:08:18 2014 UTC it is 17, and the
        // rest must equal utc_text of that number.
        if (std::sscanf(path.c_str(), "%63s %lld %n", address, &when, &used) != 2 ||
            !is_address(address) ||
            path.substr(static_cast<std::size_t>(used)) !=
                utc_text(static_cast<std::time_t>(when))) {
            t.problems.push_back("a Path line not of the form ADDRESS UNIXTIME TEXT: " + path);
        }
    }
    for (const std::string& s : t.seenby) {
        if (!is_address(s)) {
            t.problems.push_back("a Seenby that is not an address: " + s);
        }
    }
    return t;
}

// zlib's CRC-32 of bytes in the TIC's form.
inline std::string zlib_crc(const std::string& bytes) {
    uLong c = crc32(0L, Z_NULL, 0);
    c = crc32(c, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    char text[16];
    // The padding keeps the eight digits that read() asks for.
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(c));
    return text;
}

} // namespace tic_reader
