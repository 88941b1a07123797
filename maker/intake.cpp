// Intake of update files: the segment files that lower coordinators send in, found in
// the mailfiles and uploads directories, checked entry by entry and by their header,
// then filed into the update directory or kept in badfiles with a notification.
#include "maker/maker.h"

#include "maker/cycle_support.h"
#include "platform/file_times.h"
#include "platform/listing.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

const char* const segment_type_names[6] = {"POINT", "NODE", "HUB", "NETWORK", "REGION", "ZONE"};

// For each segment type, the index in entry_keywords of the keyword that its first line
// carries; later lines must be of a lower level (a greater index).
const int head_keyword[6] = {5, 4, 3, 2, 1, 0};

namespace {

// Level of a keyword text: the first entry keyword whose first three letters equal the
// first three characters of the text, without regard to case; -1 for none.
int keyword_level(const char* text) {
    if (text[0] == '\0') {
        return -1;
    }
    for (int k = 0; k < 9; ++k) {
        if (strncasecmp(text, entry_keywords[k], 3) == 0) {
            return k;
        }
    }
    return -1;
}

// True when text begins with a decimal number (an optional sign and digits); the value
// goes into number.
bool leading_number(const char* text, long& number) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE) {
        return false;
    }
    number = value;
    return true;
}

void remove_file(const std::string& path) {
    std::remove(path.c_str());
    forget_dir_listings();
}

bool is_file(const std::string& path) {
    return platform::regular_file_exists(path);
}

} // namespace

// remove_blanks, quick for the usual entry line that holds nothing to remove: it drops
// blanks, tabs and control characters, all of them at or below 0x20.
void remove_blanks_fast(char* text) {
    char* p = text;
    while (static_cast<unsigned char>(*p) > ' ') {
        ++p;
    }
    if (*p != '\0') {
        remove_blanks(p);
    }
}

namespace {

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

struct dir_closer {
    void operator()(DIR* d) const { closedir(d); }
};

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
    std::unique_ptr<DIR, dir_closer> d(opendir(base.c_str()));
    if (!d) {
        return nullptr;
    }
    dir_listing fresh;
    fresh.dir = dir;
    fresh.device = st.st_dev;
    fresh.inode = st.st_ino;
    fresh.changed = st.st_mtim;
    fresh.size = st.st_size;
    while (dirent* e = readdir(d.get())) {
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
}

void newest_file(std::string& path) {
    if (platform::extension_of(path).size() > 1) {
        return;
    }
    path += ".*";
    const std::string dir = platform::dir_part(path);
    const std::string mask = platform::file_name_part(path);
    const std::vector<std::string>* names = dir_names(dir);
    if (names == nullptr) {
        return;
    }
    const std::string prefix = dir.empty() ? std::string("./") : dir;
    // Every name that matches "STEM.*" begins with the stem (letter case aside); when
    // the stem holds no wildcard, that test passes over most names cheaply.
    const std::string stem = mask.substr(0, mask.size() - 2);
    const bool plain_stem = stem.find_first_of("*?") == std::string::npos;
    std::vector<platform::dir_entry> entries;
    for (const std::string& name : *names) {
        if (plain_stem && strncasecmp(name.c_str(), stem.c_str(), stem.size()) != 0) {
            continue;
        }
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
    if (!entries.empty() && !entries.front().is_dir) {
        path = dir + entries.front().name;
    }
}

int check_header(const std::string& path, const segment_entry& entry) {
    platform::text_file in;
    if (!in.open(path, platform::text_mode::read)) {
        log_line(5, "Could not open %s", path.c_str());
        return 0;
    }
    std::vector<char> buffer(line_buffer_size);
    const int type = entry.type;
    const int head = (type >= 0 && type < 6) ? head_keyword[type] : 0;
    bool first = true;
    while (char* line = next_line(buffer.data(), in)) {
        remove_blanks_fast(line);
        char* comma = std::strchr(line, ',');
        if (comma == nullptr) {
            log_line(5, "Unexpected line %s in %s", line, path.c_str());
            return 0;
        }
        *comma = '\0';
        const char* keyword = line;
        const char* rest = comma + 1;
        int level = keyword_level(keyword);
        if (first) {
            first = false;
            if (type >= 2) {
                if (level < 0) {
                    log_line(5, "Unexpected first line in %s (%s)", path.c_str(), keyword);
                    return 0;
                }
                if (level != head) {
                    log_line(5, "Bad segment type %s in %s", keyword, path.c_str());
                    return 0;
                }
            }
            long number = 0;
            if (!leading_number(rest, number)) {
                log_line(5, "Bad Number %s in %s", rest, path.c_str());
                return 0;
            }
            if (number != entry.number) {
                log_line(5, "Bad segment number %s in %s", rest, path.c_str());
                return 0;
            }
            continue;
        }
        if (level >= 0 && level <= head) {
            log_line(5, "Unexpected type in %s (%s)", path.c_str(), entry_keywords[level]);
            if (type <= 0) {
                log_line(5, "Programmer error: what->type<=0");
            } else {
                log_line(5, "Only types %s or lower are allowed here",
                         segment_type_names[type - 1]);
            }
            return 0;
        }
    }
    return 1;
}

int check_update(const std::string& source, const std::string& copy, const fido_address& address) {
    std::time_t source_time = platform::file_mtime(source);
    std::time_t copy_time = platform::file_mtime(copy);
    if (source_time == 0 || copy_time >= source_time) {
        return 1;
    }
    if (check_file(source, copy, source_time) == 0) {
        return 0;
    }
    // The arrived file may go only when the checked copy records this version; when the
    // copy could not be written, the submitted file is all there is, so it stays.
    if (platform::file_mtime(copy) >= source_time) {
        remove_file(source);
    }
    notify_errors(copy, address);
    if (settings.self_notify.enabled) {
        notify_errors(copy, settings.netaddress);
    }
    run.exit_code = 32;
    return -1;
}

namespace {

// Looks for the newest update file of an entry in one arrival directory. Returns true
// with the source and its checked copy when one was taken in without entry errors.
bool take_from(const std::string& dir, const segment_entry& entry, std::string& source,
               std::string& copy) {
    source = dir + entry.file;
    newest_file(source);
    copy = settings.badfiles.value_or("") + platform::file_name_part(source);
    if (!is_file(source)) {
        return false;
    }
    int r = check_update(source, copy, entry.notify_address);
    if (r == 0) {
        return true;
    }
    // Not newer than its checked copy, or rejected: the checked copy in badfiles stands
    // for this version. A file whose checked copy could not be written is kept.
    if (!platform::file_exists(source) ||
        platform::file_mtime(copy) >= platform::file_mtime(source)) {
        log_line(3, "Moving %s to %s", source.c_str(), settings.badfiles.value_or("").c_str());
        remove_file(source);
    }
    return false;
}

} // namespace

void take_updates() {
    log_line(3, "Looking for update files");
    if (settings.segments.empty()) {
        return;
    }
    for (const segment_entry& entry : settings.segments) {
        std::string source;
        std::string copy;
        if (!take_from(settings.mailfiles.value_or(""), entry, source, copy) &&
            !take_from(settings.uploads.value_or(""), entry, source, copy)) {
            continue;
        }
        log_line(3, "Update file %s", source.c_str());
        std::string target = settings.update.value_or("") + platform::file_name_part(copy);
        if (check_header(copy, entry) == 1) {
            // Filing replaces the arrived file itself when it arrived in update.
            bool arrived_in_update = platform::same_file(source, target);
            int rc = copy_with_time(copy, target);
            forget_dir_listings();
            if (rc != 0) {
                // Not filed: the checked copy stays in badfiles and the arrived file
                // where it is. The checked copy is dated just before the arrived file,
                // so that the next run takes that file in again instead of deleting it
                // as a version already seen.
                std::time_t source_time = platform::file_mtime(source);
                if (source_time > 0) {
                    platform::set_file_times(copy, source_time - 1);
                }
                continue;
            }
            if (!arrived_in_update) {
                remove_file(source);
            }
            remove_file(copy);
            notify_receipt(copy, entry.notify_address);
            run.submit_needed = 1;
        } else {
            remove_file(source);
            log_line(5, "Logical errors in %s", copy.c_str());
            notify_errors(copy, entry.notify_address);
        }
    }
}
