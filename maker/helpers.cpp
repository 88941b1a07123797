// String and file helpers of the maker. The string helpers work in place on
// NUL-terminated texts.
#include "maker/helpers.h"
#include "maker/log.h"
#include "maker/maker.h"
#include "maker/seams.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace maker {

// The text is taken by value, so the caller's own stays as it was. A tab counts as a control too:
// "a\tb" becomes "a?b". The cast keeps bytes from 0x80 up out of the test where char is signed.
std::string controls_masked(std::string text, bool keep_line_feeds) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 && !(keep_line_feeds && c == '\n')) {
            c = '?';
        }
    }
    return text;
}

void tabs_to_spaces(char* text) {
    for (; *text != '\0'; ++text) {
        if (*text == '\t') {
            *text = ' ';
        }
    }
}

namespace {
bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
} // namespace

// A text of nothing but white space ends up empty; the length test stops the loop before it reads
// ahead of the buffer.
void strip_trailing_space(char* text) {
    std::size_t len = std::strlen(text);
    while (len > 0 && is_white(text[len - 1])) {
        text[--len] = '\0';
    }
}

char* skip_blanks(char* text) {
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    return text;
}

// Works in the caller's buffer and returns a pointer into it: "  abc ; note" gives "abc". The
// result can be empty without being null, as for a line of several blanks, so callers must allow
// for both.
char* significant_part(char* buffer) {
    char* newline = std::strchr(buffer, '\n');
    if (newline != nullptr) {
        *newline = '\0';
    }
    // A ";" makes the whole line a comment only in the first column; further in, it needs a space
    // before it to start a remark.
    if (std::strlen(buffer) <= 1 || buffer[0] == ';') {
        return nullptr;
    }
    strip_trailing_space(buffer);
    char* comment = std::strstr(buffer, " ;");
    if (comment != nullptr) {
        *comment = '\0';
    }
    return skip_blanks(buffer);
}

// Only a space cuts, not a tab, though both are skipped before the rest. "a  b" leaves "a" and
// returns "b"; "a " returns an empty text, not null.
char* split_word(char* text) {
    char* space = std::strchr(text, ' ');
    if (space == nullptr) {
        return nullptr;
    }
    *space = '\0';
    return skip_blanks(space + 1);
}

void remove_blanks(char* text) {
    // out never runs ahead of in, so the text can be closed up in place.
    char* out = text;
    for (char* in = text; *in != '\0'; ++in) {
        unsigned char c = static_cast<unsigned char>(*in);
        if (c == ' ' || c == '\t' || c < 0x20) {
            continue;
        }
        *out++ = *in;
    }
    *out = '\0';
}

// remove_blanks, quick for the usual entry line that holds nothing to remove: it drops
// blanks, tabs and control characters, all of them at or below 0x20.
void remove_blanks_fast(char* text) {
    char* p = text;
    // The terminating NUL also ends this loop, and bytes from 0x80 up pass as ordinary text. What
    // was passed over needs no change, so remove_blanks starts at the first byte that stopped it.
    while (static_cast<unsigned char>(*p) > ' ') {
        ++p;
    }
    if (*p != '\0') {
        remove_blanks(p);
    }
}

// Takes off one character at most: "a//" becomes "a/".
void strip_trailing_char(std::string& text, char c) {
    if (!text.empty() && text.back() == c) {
        text.pop_back();
    }
}

std::string slash_path(std::string path) {
    return platform::slash_path(std::move(path));
}

namespace {
// A file that can be read as a file: it exists and is not a directory.
bool usable_file(const std::string& name) {
    // stat follows symbolic links, so a link to a file is usable and a dangling one is not.
    struct stat st {};
    return !name.empty() && stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
} // namespace

std::optional<std::string> find_file(const std::string& name, const std::string& ext) {
    if (usable_file(name)) {
        return name;
    }
    std::string other = name;
    std::size_t dot = platform::extension_pos(other);
    // A name without an extension simply gets ext added; ext is joined on as given.
    if (dot != std::string::npos) {
        other.erase(dot);
    }
    other += ext;
    if (usable_file(other)) {
        return other;
    }
    return std::nullopt;
}

std::vector<std::string> distinct_dirs(const std::vector<std::string>& paths) {
    std::vector<std::string> dirs;
    for (const std::string& path : paths) {
        std::string dir = platform::dir_part(path);
        // Directories are compared as text, so two spellings of one directory both stay.
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
            dirs.push_back(std::move(dir));
        }
    }
    return dirs;
}

bool sync_dir_logged(const std::string& dir) {
    if (platform::sync_dir(dir)) {
        return true;
    }
    log_line(log_level::error, "Could not sync %s: %s", dir.empty() ? "." : dir.c_str(),
             std::strerror(errno));
    return false;
}

} // namespace maker
