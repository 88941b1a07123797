// An independent reader of the nodediff format for tests and the fuzz target: splits
// files into text-mode lines and replays a nodediff against the old file's lines,
// checking the format rules on the way. Written from the format's rules alone; it
// shares no code with the writer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nodediff_check {

// The lines of a file as text-mode reading delivers them: a final 0x1A is dropped, the
// carriage return of every CR LF pair is dropped, a last line without a line feed still
// counts. Each line is returned without its line feed.
inline std::vector<std::string> text_lines(std::string_view raw) {
    if (!raw.empty() && raw.back() == '\x1a') {
        raw.remove_suffix(1);
    }
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            continue;
        }
        text.push_back(raw[i]);
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

struct replay_result {
    bool ok = false;
    std::string error;              // what broke a rule, when not ok
    std::vector<std::string> lines; // the new file's lines, when ok
    std::string shape;              // the command letters in order, e.g. "DACA"
};

// Replays a nodediff (bytes as written: every line ends in CR LF) against old_lines.
// Checks: every line ends in CR LF; the first line is the old file's first line (an
// empty line when the old file has none); commands are C, D or A with a count of 1 or
// more without leading zeros; each run of changes is D, A or D then A, runs are
// separated by exactly one C; C and D together account for every old line.
inline replay_result replay(std::string_view nodediff, const std::vector<std::string>& old_lines) {
    replay_result r;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < nodediff.size()) {
        std::size_t lf = nodediff.find('\n', start);
        if (lf == std::string_view::npos) {
            r.error = "last line without line feed";
            return r;
        }
        if (lf == start || nodediff[lf - 1] != '\r') {
            r.error = "line without CR LF at offset " + std::to_string(start);
            return r;
        }
        lines.emplace_back(nodediff.substr(start, lf - 1 - start));
        start = lf + 1;
    }
    if (lines.empty()) {
        r.error = "empty nodediff";
        return r;
    }
    const std::string expected_first = old_lines.empty() ? std::string() : old_lines.front();
    if (lines[0] != expected_first) {
        r.error = "first line is not the old file's first line";
        return r;
    }
    std::size_t next = 1;   // next nodediff line
    std::size_t old_at = 0; // next old line
    while (next < lines.size()) {
        const std::string& cmd = lines[next++];
        if (cmd.size() < 2 || (cmd[0] != 'C' && cmd[0] != 'D' && cmd[0] != 'A') || cmd[1] < '1' ||
            cmd[1] > '9' || cmd.size() > 11) {
            r.error = "bad command line '" + cmd + "'";
            return r;
        }
        long long count = 0;
        for (std::size_t i = 1; i < cmd.size(); ++i) {
            if (cmd[i] < '0' || cmd[i] > '9') {
                r.error = "bad count in '" + cmd + "'";
                return r;
            }
            count = count * 10 + (cmd[i] - '0');
        }
        char letter = cmd[0];
        char prev = r.shape.empty() ? '\0' : r.shape.back();
        // Within a run D comes before A; between runs stands one C.
        bool fits = (letter == 'C' && prev != 'C') ||
                    (letter == 'D' && prev != 'D' && prev != 'A') || (letter == 'A' && prev != 'A');
        if (!fits) {
            r.error = std::string("command ") + letter + " after " + prev;
            return r;
        }
        r.shape.push_back(letter);
        if (letter == 'A') {
            if (count > static_cast<long long>(lines.size() - next)) {
                r.error = "A count beyond the end of the nodediff";
                return r;
            }
            for (long long i = 0; i < count; ++i) {
                r.lines.push_back(lines[next++]);
            }
            continue;
        }
        if (count > static_cast<long long>(old_lines.size() - old_at)) {
            r.error = "C or D count beyond the end of the old file";
            return r;
        }
        for (long long i = 0; i < count; ++i) {
            if (letter == 'C') {
                r.lines.push_back(old_lines[old_at]);
            }
            ++old_at;
        }
    }
    if (old_at != old_lines.size()) {
        r.error = "C and D do not account for every old line";
        return r;
    }
    if (r.shape.empty() || r.shape == "C") {
        r.error = "no change in a nodediff";
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace nodediff_check
