// Intake of update files: the segment files that lower coordinators send in, found in
// the mailfiles and uploads directories, checked entry by entry and by their header,
// then filed into the update directory or kept in badfiles with a notification.
//
// The life of an update file:
// 1. It arrives in mailfiles or uploads under the submitter's name and time.
// 2. The entry check writes its checked copy into badfiles, every file, good or bad:
//    badfiles is where each version is checked, and a copy whose time equals the
//    arrived file's records that this version was dealt with. A refused copy stays
//    there as that record, and the submitter gets an error notice.
// 3. A good copy passes the header check and is renamed from badfiles into update
//    with the arrived file's time; once that is durable, the arrived file goes and a
//    receipt is sent.
// 4. On the processing day the composition moves the newest file of update into
//    master, and the newest file of master goes into the issue.
#include "maker/maker.h"

#include "maker/cycle_support.h"
#include "maker/packed_arrival.h"
#include "platform/decimal.h"
#include "platform/dirs.h"
#include "platform/file_times.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

const char* const segment_type_names[6] = {"POINT", "NODE", "HUB", "NETWORK", "REGION", "ZONE"};

// For each segment type, the index in entry_keywords of the keyword that its first line
// carries; later lines must be of a lower level (a greater index).
const int head_keyword[6] = {5, 4, 3, 2, 1, 0};

namespace {

// Level of a keyword text: the first entry keyword whose first three letters equal the
// first three characters of the text, without regard to case; -1 for none. Every
// keyword has three letters or more, so a shorter text names none.
int keyword_level(const char* text) {
    // ASCII letters only: c | 0x20 is a lower-case letter just when c is that letter.
    std::uint32_t key = 0;
    for (int i = 0; i < 3; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\0') {
            return -1;
        }
        key = key << 8 | (c | 0x20u);
    }
    static const std::array<std::uint32_t, 9> keys = [] {
        std::array<std::uint32_t, 9> k{};
        for (int level = 0; level < 9; ++level) {
            for (int i = 0; i < 3; ++i) {
                k[level] =
                    k[level] << 8 | (static_cast<unsigned char>(entry_keywords[level][i]) | 0x20u);
            }
        }
        return k;
    }();
    for (int level = 0; level < 9; ++level) {
        if (keys[level] == key) {
            return level;
        }
    }
    return -1;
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

void remove_file(const std::string& path) {
    bool fresh = listing_fresh(path);
    bool removed = platform::sys_unlink(path.c_str()) == 0;
    listing_changed(path, !removed && platform::file_exists(path), fresh);
}

// The names in one directory, with the status that the directory had when they were
// read.
struct dir_listing {
    std::string dir;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed {};
    off_t size = 0;
    std::vector<std::string> names;
};

std::vector<dir_listing> listings;
int listing_error = 0; // errno of the listing that newest_file last failed to read

// An accepted update file, filed into update but not yet durable there: until it is,
// its arrived file stays and no receipt goes out.
struct filing {
    const segment_entry* entry = nullptr;
    std::string source;
    std::string copy;
    std::string target;
    bool arrived_in_update = false;
};

// The filings of the intake that wait to be made durable together. Any other netmail
// of the intake (an error notice) first finishes them, so that the messages keep the
// order of the segments.
std::vector<filing> pending_filings;

void finish_filings();

bool same_status(const dir_listing& l, const struct stat& st) {
    return l.device == st.st_dev && l.inode == st.st_ino && l.size == st.st_size &&
           l.changed.tv_sec == st.st_mtim.tv_sec && l.changed.tv_nsec == st.st_mtim.tv_nsec;
}

// The names of the entries of dir ("" is the current directory), "." and ".." left
// out; none when the directory cannot be read.
const std::vector<std::string>* dir_names(const std::string& dir) {
    const std::string base = dir.empty() ? std::string(".") : dir;
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return nullptr;
    }
    for (const dir_listing& l : listings) {
        if (l.dir == dir && same_status(l, st)) {
            return &l.names;
        }
    }
    platform::dir_handle d(base);
    if (!d.valid()) {
        listing_error = errno;
        log_line(5, "Could not list %s: %s", base.c_str(), std::strerror(listing_error));
        return nullptr;
    }
    dir_listing fresh;
    fresh.dir = dir;
    fresh.device = st.st_dev;
    fresh.inode = st.st_ino;
    fresh.changed = st.st_mtim;
    fresh.size = st.st_size;
    while (dirent* e = d.next()) {
        std::string name = e->d_name;
        if (name != "." && name != "..") {
            fresh.names.push_back(std::move(name));
        }
    }
    for (dir_listing& l : listings) {
        if (l.dir == dir) {
            l = std::move(fresh);
            return &l.names;
        }
    }
    listings.push_back(std::move(fresh));
    return &listings.back().names;
}

} // namespace

void forget_dir_listings() {
    listings.clear();
    listing_error = 0;
    pending_filings.clear();
}

bool listing_fresh(const std::string& path) {
    const std::string dir = platform::dir_part(path);
    for (const dir_listing& l : listings) {
        if (l.dir == dir) {
            struct stat st {};
            return ::stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && same_status(l, st);
        }
    }
    return false;
}

void listing_changed(const std::string& path, bool present, bool fresh_before) {
    const std::string dir = platform::dir_part(path);
    const std::string name = platform::file_name_part(path);
    for (auto l = listings.begin(); l != listings.end(); ++l) {
        if (l->dir != dir) {
            continue;
        }
        struct stat st {};
        if (!fresh_before || ::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) {
            listings.erase(l); // read again when next needed
            return;
        }
        auto at = std::find(l->names.begin(), l->names.end(), name);
        if (present && at == l->names.end()) {
            l->names.push_back(name);
        } else if (!present && at != l->names.end()) {
            l->names.erase(at);
        }
        l->device = st.st_dev;
        l->inode = st.st_ino;
        l->changed = st.st_mtim;
        l->size = st.st_size;
        return;
    }
}

int newest_file_error() {
    return listing_error;
}

namespace {

// Of the names in dir that match mask, the newest file (by modification time, then by
// name); true when there is one, its path then in path.
template <typename Names>
bool pick_newest(const std::string& dir, const std::string& mask, const Names& names,
                 std::string& path) {
    const std::string prefix = dir.empty() ? std::string("./") : dir;
    std::vector<platform::dir_entry> entries;
    for (const std::string& name : names) {
        if (!platform::mask_match(mask, name)) {
            continue;
        }
        struct stat st {};
        if (::stat((prefix + name).c_str(), &st) != 0) {
            continue; // gone meanwhile, or a dangling link
        }
        entries.push_back({name, st.st_mtime, S_ISDIR(st.st_mode)});
    }
    platform::sort_newest_first(entries);
    if (entries.empty() || entries.front().is_dir) {
        return false;
    }
    path = dir + entries.front().name;
    return true;
}

// newest_file; true when a file was found (path is then its name).
bool find_newest(std::string& path) {
    listing_error = 0;
    if (platform::extension_of(path).size() > 1) {
        return true; // a name without wildcard: the file itself, if it is there
    }
    path += ".*";
    const std::string dir = platform::dir_part(path);
    const std::string mask = platform::file_name_part(path);
    const std::vector<std::string>* names = dir_names(dir);
    if (names == nullptr) {
        return false;
    }
    // Every name that matches "STEM.*" begins with the stem (letter case aside); when
    // the stem holds no wildcard, that test passes over most names cheaply.
    const std::string stem = mask.substr(0, mask.size() - 2);
    if (stem.find_first_of("*?") != std::string::npos) {
        return pick_newest(dir, mask, *names, path);
    }
    std::vector<std::string> candidates;
    for (const std::string& name : *names) {
        if (strncasecmp(name.c_str(), stem.c_str(), stem.size()) == 0) {
            candidates.push_back(name);
        }
    }
    return pick_newest(dir, mask, candidates, path);
}

// The part of a name before its first dot, in lower case: what "STEM.*" compares.
std::string folded_stem(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    for (char& c : stem) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return stem;
}

// The names of an arrival directory by their stem, read once for a pass of the intake,
// so that each segment finds its candidates without going through every name. A name
// that goes meanwhile fails its status look-up and is passed over; a file that arrives
// meanwhile waits for the next run.
struct arrival_names {
    std::string dir;
    bool listed = false;
    std::unordered_map<std::string, std::vector<std::string>> by_stem;
};

arrival_names list_arrivals(const std::string& dir) {
    arrival_names a;
    a.dir = dir;
    if (const std::vector<std::string>* names = dir_names(dir)) {
        a.listed = true;
        for (const std::string& name : *names) {
            a.by_stem[folded_stem(name)].push_back(name);
        }
    }
    return a;
}

// newest_file for a segment's file name in an arrival directory.
bool find_arrival(const arrival_names& arrivals, const std::string& file, std::string& path) {
    path = arrivals.dir + file;
    if (!arrivals.listed || file.find_first_of("*?./") != std::string::npos) {
        return find_newest(path); // reports a directory that cannot be listed, as before
    }
    auto at = arrivals.by_stem.find(folded_stem(file));
    if (at == arrivals.by_stem.end()) {
        return false;
    }
    return pick_newest(arrivals.dir, file + ".*", at->second, path);
}

} // namespace

void newest_file(std::string& path) {
    find_newest(path);
}

int check_header(const std::string& path, const segment_entry& entry) {
    return check_segment_header(path, entry) == header_result::accepted ? 1 : 0;
}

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

} // namespace

segment_read read_segment_bytes(const std::string& path, std::string& raw) {
    raw.clear();
    int fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log_line(5, "Could not open %s: %s", path.c_str(), std::strerror(errno));
        return segment_read::failed;
    }
    struct stat st {};
    std::size_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? std::size_t(st.st_size) : 0;
    raw.resize(size + 1); // one byte more: a file that grew shows at once
    std::size_t length = 0;
    bool ok = true;
    for (;;) {
        if (length == raw.size()) {
            raw.resize(raw.size() * 2 + 4096);
        }
        ssize_t got = platform::sys_read(fd, raw.data() + length, raw.size() - length);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    int saved = errno;
    platform::sys_close(fd);
    if (!ok) {
        log_line(5, "Could not read %s: %s", path.c_str(), std::strerror(saved));
        raw.clear();
        return segment_read::failed;
    }
    if (length > 0 && raw[length - 1] == '\x1A') {
        --length;
    }
    raw.resize(length);
    return segment_read::whole;
}

void to_text_mode(std::string& raw) {
    // Moved down piece by piece: from one CR to the next, dropping the CR of each CR LF.
    char* data = raw.data();
    const std::size_t length = raw.size();
    char* cr = static_cast<char*>(std::memchr(data, '\r', length));
    std::size_t kept = cr != nullptr ? static_cast<std::size_t>(cr - data) : length;
    std::size_t i = kept;
    while (i < length) {
        // data[i] is a CR.
        std::size_t from = i + 1 < length && data[i + 1] == '\n' ? i + 1 : i;
        const void* next =
            i + 1 < length ? std::memchr(data + i + 1, '\r', length - i - 1) : nullptr;
        std::size_t end = next != nullptr
                              ? static_cast<std::size_t>(static_cast<const char*>(next) - data)
                              : length;
        std::memmove(data + kept, data + from, end - from);
        kept += end - from;
        i = end;
    }
    raw.resize(kept);
}

segment_read read_segment_file(const std::string& path, std::string& text) {
    if (read_segment_bytes(path, text) != segment_read::whole) {
        return segment_read::failed;
    }
    to_text_mode(text);
    return segment_read::whole;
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
    std::size_t n = line.length;
    text.assign(line.start, n);
    if (n >= 2 && text[n - 1] == '\n' && text[n - 2] == '\r') {
        text.erase(n - 2, 1);
    }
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
    head = (type >= 0 && type < 6) ? head_keyword[type] : 0;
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
        log_line(5, "Unexpected line %s in %s", line, path.c_str());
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
                log_line(5, "Unexpected first line in %s (%s)", path.c_str(), keyword);
                return false;
            }
            if (level != head) {
                log_line(5, "Bad segment type %s in %s", keyword, path.c_str());
                return false;
            }
        }
        long number = 0;
        if (!leading_number(rest, number)) {
            log_line(5, "Bad Number %s in %s", rest, path.c_str());
            return false;
        }
        if (number != entry.number) {
            log_line(5, "Bad segment number %s in %s", rest, path.c_str());
            return false;
        }
        return true;
    }
    if (level >= 0 && level <= head) {
        log_line(5, "Unexpected type in %s (%s)", path.c_str(), entry_keywords[level]);
        if (type <= 0) {
            log_line(5, "Programmer error: what->type<=0");
        } else {
            log_line(5, "Only types %s or lower are allowed here", segment_type_names[type - 1]);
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
    // keyword_level reads three bytes at most, and finds none in a shorter keyword.
    const int level = keyword_length < 3 ? -1 : keyword_level(line.start);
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

namespace {

// The status of an arrived file that tells whether it changed while it was read.
struct arrival_status {
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
};

bool arrival_stat(const std::string& path, arrival_status& status) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return false;
    }
    status.inode = st.st_ino;
    status.size = st.st_size;
    status.modified = st.st_mtim;
    return true;
}

bool same_arrival(const arrival_status& a, const arrival_status& b) {
    return a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

// Gives the checked copy the arrived file's time, durably: from now on it records that
// this version was dealt with, and the arrived file may go.
bool record_version(const std::string& copy, std::time_t source_time) {
    if (!platform::set_file_times(copy, source_time)) {
        return false;
    }
    // The copy's name in badfiles too: it was written there without a sync.
    return platform::sync_file(copy) && platform::sync_dir(platform::dir_part(copy));
}

// Removes an arrived file whose version is accounted for.
void remove_arrived(const std::string& source) {
    remove_file(source);
}

// The refusal of one version: the error notices, then the record of the version, then
// the arrived file goes. The notices are made from report, the check's own result
// (nothing is read back); the copy to the own address is for entry errors only. A
// notice that could not be made whole or stored keeps the arrived file and leaves the
// version unrecorded, so that a later run refuses it again with the whole report
// instead of losing it unannounced.
void refuse(const std::string& source, const std::string& copy, std::time_t source_time,
            const fido_address& address, bool keep_source, const std::string* report,
            bool entry_errors) {
    finish_filings();
    if (report == nullptr) {
        log_line(5, "Keeping %s: its error notice could not be made whole", source.c_str());
        return;
    }
    bool stored = notify_errors(copy, report, address);
    if (entry_errors && settings.self_notify.enabled) {
        stored = notify_errors(copy, report, settings.netaddress) && stored;
    }
    if (!stored) {
        log_line(5, "Keeping %s: its error notice could not be stored", source.c_str());
        return;
    }
    if (!record_version(copy, source_time)) {
        log_line(5, "Could not record the refusal of %s: %s", source.c_str(), std::strerror(errno));
        return;
    }
    if (!keep_source) {
        remove_arrived(source);
    }
}

// The outcome of looking at one arrival directory for an entry.
enum class arrival { none, taken };

} // namespace

namespace {

// check_update for an arrived file whose time and whose checked copy's time are known.
// For an archive, text holds the bytes of its member.
int check_arrival(const std::string& source, const std::string& copy, std::time_t source_time,
                  std::time_t copy_time, const fido_address& address,
                  const std::string* text = nullptr) {
    if (source_time == 0 || copy_time >= source_time) {
        return 1;
    }
    // The checked copy is dated just before the arrived file until the outcome of this
    // version is on record; a run killed meanwhile takes the file in again.
    const bool copy_fresh = listing_fresh(copy);
    std::string report;
    bool report_whole = true;
    check_outcome outcome =
        text != nullptr
            ? check_update_bytes(*text, source, copy, source_time - 1, &report, &report_whole)
            : check_update_file(source, copy, source_time - 1, &report, &report_whole);
    listing_changed(copy, copy_fresh && platform::file_exists(copy), copy_fresh);
    switch (outcome) {
    case check_outcome::clean:
        return 0;
    case check_outcome::unreadable:
        return 1; // reported; the arrived file stays where it is
    case check_outcome::not_written:
        // Nothing records this version: the submitted file is all there is, so it stays.
        finish_filings();
        notify_errors(copy, nullptr, address);
        if (settings.self_notify.enabled) {
            notify_errors(copy, nullptr, settings.netaddress);
        }
        run.exit_code = exit_entry_errors;
        return -1;
    case check_outcome::errors:
        break;
    }
    refuse(source, copy, source_time, address, false, report_whole ? &report : nullptr, true);
    run.exit_code = exit_entry_errors;
    return -1;
}

} // namespace

int check_update(const std::string& source, const std::string& copy, const fido_address& address) {
    return check_arrival(source, copy, platform::file_mtime(source), platform::file_mtime(copy),
                         address);
}

namespace {

bool same_directory(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    return a == b;
}

// The status of an arrived file that may be taken in: a regular file, not a link.
bool arrived_file(const std::string& source, struct stat& st) {
    if (::lstat(source.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        log_line(5, "Not taking %s: it is a symbolic link", source.c_str());
        return false;
    }
    return S_ISREG(st.st_mode);
}

bool settling(const std::string& source, std::time_t source_time) {
    const std::time_t settle = settings.settle_seconds;
    if (settle > 0 && source_time <= run.start_time && source_time > run.start_time - settle) {
        log_line(3, "Leaving %s for the next run: it may still be being written", source.c_str());
        return true;
    }
    return false;
}

// The plain file of an entry's day (NAME.ddd) among the arrivals beside an archive,
// letter case aside; a plain file wins over an archive of the same day.
bool plain_of_day(const arrival_names& arrivals, const segment_entry& entry, const std::string& day,
                  std::string& plain) {
    auto at = arrivals.by_stem.find(folded_stem(entry.file));
    if (!arrivals.listed || at == arrivals.by_stem.end()) {
        return false;
    }
    const std::string wanted = entry.file + "." + day;
    for (const std::string& name : at->second) {
        struct stat st {};
        if (strcasecmp(name.c_str(), wanted.c_str()) == 0 &&
            ::lstat((arrivals.dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            plain = arrivals.dir + name;
            return true;
        }
    }
    return false;
}

// Tells, for a plain file of a day taken in, of the archives of the same day beside it,
// which stay where they are.
void mention_packed_of_day(const arrival_names& arrivals, const segment_entry& entry,
                           const std::string& plain) {
    const std::string name = platform::file_name_part(plain);
    const std::string ext = platform::extension_of(name);
    if (ext.size() != 4 || !arrivals.listed ||
        entry.file.find_first_of("*?./") != std::string::npos) {
        return;
    }
    auto at = arrivals.by_stem.find(folded_stem(entry.file));
    if (at == arrivals.by_stem.end()) {
        return;
    }
    for (const std::string& other : at->second) {
        if (!is_packed_name(other) || other.size() != entry.file.size() + 4 ||
            other.compare(other.size() - 2, 2, ext, 2, 2) != 0) {
            continue;
        }
        struct stat st {};
        if (!arrived_file(arrivals.dir + other, st)) {
            continue;
        }
        packed_arrival p = inspect_packed(arrivals.dir + other, entry.file);
        if (!p.day.empty() && p.day == ext.substr(1)) {
            log_line(3, "%s stays: the plain file %s of the same day is taken",
                     (arrivals.dir + other).c_str(), plain.c_str());
        }
    }
}

// An arrived archive kept as the record of its version in badfiles, under the name of
// its checked copy and with its own time.
bool keep_as_record(const std::string& source, const std::string& record, std::time_t source_time) {
    const bool source_fresh = listing_fresh(source);
    const bool record_fresh = listing_fresh(record);
    if (platform::sys_rename(source.c_str(), record.c_str()) == 0) {
        listing_changed(source, false, source_fresh);
        listing_changed(record, true, record_fresh);
        return platform::sync_dir(platform::dir_part(record)) &&
               platform::sync_dir(platform::dir_part(source));
    }
    if (errno != EXDEV) {
        return false;
    }
    listing_changed(record, true, false);
    if (!file_copy_as(source, record, source_time)) {
        return false;
    }
    remove_arrived(source);
    return true;
}

// The refusal of an archive as a whole: the error notices say why, then the archive
// goes into badfiles as the record of this version.
void refuse_packed(const std::string& source, const std::string& record,
                   const packed_arrival& packed, std::time_t source_time,
                   const fido_address& address) {
    finish_filings();
    log_line(4, "Refusing %s: %s", source.c_str(), packed.problem.c_str());
    run.exit_code = exit_entry_errors;
    const std::string name = platform::file_name_part(source);
    bool stored = notify_refusal(name, packed.problem, address);
    if (settings.self_notify.enabled) {
        stored = notify_refusal(name, packed.problem, settings.netaddress) && stored;
    }
    if (!stored) {
        log_line(5, "Keeping %s: its error notice could not be stored", source.c_str());
        return;
    }
    if (!keep_as_record(source, record, source_time)) {
        log_line(5, "Could not record the refusal of %s: %s", source.c_str(), std::strerror(errno));
        return;
    }
    log_line(3, "Moving %s to %s", source.c_str(), settings.badfiles.value_or("").c_str());
}

// Looks for the newest update file of an entry in one arrival directory. Returns taken,
// with the source and its checked copy, when one was checked without entry errors.
arrival take_from(const arrival_names& arrivals, const segment_entry& entry, std::string& source,
                  std::string& copy, std::time_t& source_time) {
    if (!find_arrival(arrivals, entry.file, source)) {
        return arrival::none;
    }
    struct stat st {};
    if (!arrived_file(source, st)) {
        return arrival::none;
    }
    // An archive is looked into before its version is compared with the record: the
    // record carries its member's name.
    packed_arrival packed;
    bool is_packed = is_packed_name(platform::file_name_part(source));
    if (is_packed) {
        if (settling(source, st.st_mtime)) {
            return arrival::none;
        }
        packed = inspect_packed(source, entry.file);
        if (packed.unreadable) {
            return arrival::none; // reported; the archive stays for a later run
        }
        std::string plain;
        if (!packed.day.empty() && plain_of_day(arrivals, entry, packed.day, plain)) {
            log_line(3, "%s stays: the plain file %s of the same day is taken", source.c_str(),
                     plain.c_str());
            source = plain;
            is_packed = false;
            if (!arrived_file(source, st)) {
                return arrival::none;
            }
        }
    } else {
        mention_packed_of_day(arrivals, entry, source);
    }
    copy = settings.badfiles.value_or("") +
           (is_packed ? packed.record_name : platform::file_name_part(source));
    source_time = st.st_mtime;
    std::time_t copy_time = platform::file_mtime(copy);
    if (copy_time >= source_time) {
        // This version was dealt with before (its refusal is on record).
        log_line(3, "Moving %s to %s", source.c_str(), settings.badfiles.value_or("").c_str());
        remove_arrived(source);
        return arrival::none;
    }
    if (!is_packed && settling(source, source_time)) {
        return arrival::none;
    }
    // The status before the check is the one just taken.
    arrival_status before;
    before.inode = st.st_ino;
    before.size = st.st_size;
    before.modified = st.st_mtim;
    if (is_packed) {
        if (packed.problem.empty()) {
            read_packed(source, packed);
            if (packed.unreadable) {
                return arrival::none;
            }
        }
        arrival_status now;
        if (!arrival_stat(source, now) || !same_arrival(before, now)) {
            log_line(3, "Leaving %s for the next run: it changed while it was read",
                     source.c_str());
            return arrival::none;
        }
        if (!packed.problem.empty()) {
            refuse_packed(source, copy, packed, source_time, entry.notify_address);
            return arrival::none;
        }
    }
    int r = check_arrival(source, copy, source_time, copy_time, entry.notify_address,
                          is_packed ? &packed.text : nullptr);
    if (r == -1 && !platform::file_exists(source)) {
        log_line(3, "Moving %s to %s", source.c_str(), settings.badfiles.value_or("").c_str());
    }
    arrival_status after;
    if (r == 0 && (!arrival_stat(source, after) || !same_arrival(before, after))) {
        log_line(3, "Leaving %s for the next run: it changed while it was read", source.c_str());
        remove_file(copy);
        return arrival::none;
    }
    return r == 0 ? arrival::taken : arrival::none;
}

// Starts the writing of a filed file to disk, so that its flush at the end of the
// intake finds it done. Only a start: a failure shows again in the flush.
void start_writeback(const std::string& path) {
    int fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        platform::sys_sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        platform::sys_close(fd);
    }
}

// Files an accepted update file into update: its checked copy, already synced, is
// renamed there and gets the arrived file's time. What the filing changed is made
// durable for all filings of the run at once (finish_filings).
bool file_update(const segment_entry& entry, const std::string& source, const std::string& copy,
                 std::time_t source_time, bool arrived_in_update) {
    std::vector<filing>& filed = pending_filings;
    filing f;
    f.entry = &entry;
    f.source = source;
    f.copy = copy;
    f.target = settings.update.value_or("") + platform::file_name_part(copy);
    // Filing replaces the arrived file itself when it arrived in update (the names are
    // the same).
    f.arrived_in_update = arrived_in_update;
    const bool copy_fresh = listing_fresh(f.copy);
    const bool target_fresh = listing_fresh(f.target);
    int error = 0;
    if (platform::sys_rename(f.copy.c_str(), f.target.c_str()) != 0) {
        error = errno;
    }
    if (error == EXDEV) {
        // badfiles and update on different file systems: a copy (synced on its own),
        // then the checked copy goes.
        listing_changed(f.target, true, false);
        if (!file_copy_as(f.copy, f.target, source_time)) {
            error = -1;
        } else if (platform::sys_unlink(f.copy.c_str()) != 0 && errno != ENOENT) {
            // The arrived file stays with it, so that the next run ends this filing.
            log_line(5, "Could not remove %s: %s", f.copy.c_str(), std::strerror(errno));
            listing_changed(f.copy, true, false);
            return false;
        } else {
            error = 0;
        }
        listing_changed(f.copy, false, false);
    } else if (error == 0) {
        listing_changed(f.copy, false, copy_fresh);
        listing_changed(f.target, true, target_fresh);
        // Still dated before the arrived file: should the run end before the filing is
        // durable, the next run takes the arrived file in again.
        if (!platform::set_file_times(f.target, source_time)) {
            log_line(5, "Could not date %s: %s", f.target.c_str(), std::strerror(errno));
            return false;
        }
    }
    if (error != 0) {
        log_line(5, "Filecopy %s", f.copy.c_str());
        log_line(5, "to %s. Err=%d", f.target.c_str(), -1);
        // The checked copy stays, still dated before the arrived file, and the arrived
        // file where it is: the next run takes it in again.
        return false;
    }
    start_writeback(f.target);
    filed.push_back(std::move(f));
    return true;
}

// Makes the filed files durable with their times. Their writing to disk was started
// when they were filed; each is flushed now, and once the first flush has committed
// the file system's journal the others cost little. Then update and badfiles once each.
bool sync_filings(const std::vector<filing>& filed) {
    // The filed files and the directories that their filing changed, flushed together.
    std::vector<std::string> paths;
    paths.reserve(filed.size() + 2);
    for (const filing& f : filed) {
        paths.push_back(f.target);
    }
    for (const opt_text* dir : {&settings.update, &settings.badfiles}) {
        const std::string d = dir->value_or("");
        paths.push_back(d.empty() ? std::string(".") : d);
    }
    std::size_t failed = 0;
    if (!platform::sync_files(paths, failed)) {
        log_line(5, "Could not sync %s: %s", paths[failed].c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Makes the filings durable and stores their receipts together, and only then do the
// arrived files go: an arrived file stays until its filing and its receipt (stored, or
// whole in the netmail queue) are on disk, so that a run cut off anywhere takes it in
// again, at worst sending a second receipt. A filing that cannot be made durable gets no
// receipt and keeps its arrived file for the next run.
void finish_filings() {
    std::vector<filing> filed;
    filed.swap(pending_filings);
    if (filed.empty()) {
        return;
    }
    constexpr std::size_t no_receipt = static_cast<std::size_t>(-1);
    std::vector<std::size_t> receipt(filed.size(), no_receipt);
    netmail_hold();
    for (std::size_t i = 0; i < filed.size(); ++i) {
        const std::size_t before = netmail_held();
        notify_receipt(filed[i].copy, filed[i].entry->notify_address);
        if (netmail_held() > before) {
            receipt[i] = before;
        }
    }
    // The filings are flushed in the same round as the receipts, before them: a receipt
    // is stored only for a filing that is on disk.
    bool durable = false;
    const std::vector<bool> kept = netmail_release([&] { return durable = sync_filings(filed); });
    if (!durable) {
        return;
    }
    run.submit_needed = 1;
    for (std::size_t i = 0; i < filed.size(); ++i) {
        const filing& f = filed[i];
        if (f.arrived_in_update) {
            continue;
        }
        if (receipt[i] != no_receipt && !kept[receipt[i]]) {
            log_line(5, "Keeping %s: its receipt could not be stored", f.source.c_str());
            continue;
        }
        remove_arrived(f.source);
    }
}

} // namespace

void take_updates() {
    log_line(3, "Looking for update files");
    if (settings.segments.empty()) {
        return;
    }
    // An update file that arrives in update itself is filed in its own place.
    auto is_update_dir = [](const opt_text& dir) {
        const std::string update = settings.update.value_or("");
        return same_directory(dir.value_or("").empty() ? "." : *dir, update.empty() ? "." : update);
    };
    const bool mailfiles_is_update = is_update_dir(settings.mailfiles);
    const bool uploads_is_update = is_update_dir(settings.uploads);
    const arrival_names mailfiles = list_arrivals(settings.mailfiles.value_or(""));
    const arrival_names uploads = list_arrivals(settings.uploads.value_or(""));
    for (const segment_entry& entry : settings.segments) {
        std::string source;
        std::string copy;
        std::time_t source_time = 0;
        bool in_update = mailfiles_is_update;
        if (take_from(mailfiles, entry, source, copy, source_time) != arrival::taken) {
            in_update = uploads_is_update;
            if (take_from(uploads, entry, source, copy, source_time) != arrival::taken) {
                continue;
            }
        }
        log_line(3, "Update file %s", source.c_str());
        switch (check_segment_header(copy, entry)) {
        case header_result::accepted:
            // An archive that arrived in update does not become its own filing.
            file_update(entry, source, copy, source_time,
                        in_update && !is_packed_name(platform::file_name_part(source)));
            break;
        case header_result::refused:
            log_line(5, "Logical errors in %s", copy.c_str());
            {
                // The checked copy passed the entry check: no ";E " line to quote.
                const std::string no_entry_errors;
                refuse(source, copy, source_time, entry.notify_address, false, &no_entry_errors,
                       false);
            }
            break;
        case header_result::unreadable:
            break; // reported; the arrived file stays for the next run
        }
    }
    finish_filings();
}

bool directories_safe() {
    if (!settings.badfiles) {
        return true;
    }
    // The checked copy in badfiles carries the arrived file's name: in an arrival
    // directory it would stand in for the arrived file itself, in update or master for
    // an accepted segment.
    struct named_dir {
        const char* keyword;
        const opt_text* dir;
    };
    const named_dir others[] = {{"mailfiles", &settings.mailfiles},
                                {"uploads", &settings.uploads},
                                {"update", &settings.update},
                                {"master", &settings.master}};
    for (const named_dir& other : others) {
        if (*other.dir && same_directory(*settings.badfiles, **other.dir)) {
            log_line(5, "badfiles and %s are the same directory %s: arrived files would be lost",
                     other.keyword, settings.badfiles->c_str());
            return false;
        }
    }
    return true;
}

void remove_stale_temps() {
    std::vector<std::string> dirs;
    auto add = [&dirs](const std::string& dir) {
        for (const std::string& known : dirs) {
            if (same_directory(known.empty() ? "." : known, dir.empty() ? "." : dir)) {
                return;
            }
        }
        dirs.push_back(dir);
    };
    for (const opt_text* dir : {&settings.mailfiles, &settings.uploads, &settings.badfiles,
                                &settings.update, &settings.master, &settings.outpath}) {
        if (*dir) {
            add(**dir);
        }
    }
    if (settings.batchfile) {
        add(platform::dir_part(*settings.batchfile));
    }
    for (const std::string& dir : dirs) {
        const std::string base = dir.empty() ? std::string(".") : dir;
        platform::dir_handle d(base);
        if (!d.valid()) {
            continue;
        }
        std::vector<std::string> stale;
        while (dirent* e = d.next()) {
            if (platform::is_replacing_temp_name(e->d_name)) {
                stale.emplace_back(e->d_name);
            }
        }
        for (const std::string& name : stale) {
            std::string path = base + (base.back() == '/' ? "" : "/") + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                platform::sys_unlink(path.c_str()) == 0) {
                log_line(2, "Removed %s, left by an earlier run", path.c_str());
            }
        }
    }
    forget_dir_listings();
}
