// The listing cache of the update-file search. A run over hundreds of segments looks
// for each segment's newest file in update, master and the two arrival directories;
// each directory is read once and its names kept, and a name is looked up among them
// instead of reading the directory again. A held listing is read again when the
// directory's status shows a change that this process did not record
// (listing_changed).
#include "maker/listing_cache.h"
#include "maker/log.h"

#include "maker/maker.h"
#include "platform/dirs.h"
#include "platform/listing.h"
#include "platform/paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace maker {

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
int listing_error = 0; // errno of the listing that newest_file last failed to read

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
        log_line(log_level::error, "Could not list %s: %s", base.c_str(),
                 std::strerror(listing_error));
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

void forget_listing_cache() {
    listings.clear();
    listing_error = 0;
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
// name), or none when there is none or the newest match is a directory.
template <typename Names>
std::optional<std::string> pick_newest(const std::string& dir, const std::string& mask,
                                       const Names& names) {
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
        return std::nullopt;
    }
    return dir + entries.front().name;
}

} // namespace

std::optional<std::string> newest_file(const std::string& name) {
    listing_error = 0;
    if (platform::extension_of(name).size() > 1) {
        return name; // a name without wildcard: the file itself, if it is there
    }
    const std::string masked = name + ".*";
    const std::string dir = platform::dir_part(masked);
    const std::string mask = platform::file_name_part(masked);
    const std::vector<std::string>* names = dir_names(dir);
    if (names == nullptr) {
        return std::nullopt;
    }
    // Every name that matches "STEM.*" begins with the stem (letter case aside); when
    // the stem holds no wildcard, that test passes over most names cheaply.
    const std::string stem = mask.substr(0, mask.size() - 2);
    if (stem.find_first_of("*?") != std::string::npos) {
        return pick_newest(dir, mask, *names);
    }
    std::vector<std::string> candidates;
    for (const std::string& name_in_dir : *names) {
        if (strncasecmp(name_in_dir.c_str(), stem.c_str(), stem.size()) == 0) {
            candidates.push_back(name_in_dir);
        }
    }
    return pick_newest(dir, mask, candidates);
}

std::string folded_stem(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    for (char& c : stem) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return stem;
}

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

std::optional<std::string> find_arrival(const arrival_names& arrivals, const std::string& file) {
    // The names held by stem serve a plain name in a listed directory. A name with a
    // wildcard, a dot or a slash has no single stem, and a directory that could not be
    // listed is looked at again, so that a failure to read it is logged and set for
    // newest_file_error: both go through newest_file.
    if (!arrivals.listed || file.find_first_of("*?./") != std::string::npos) {
        return newest_file(arrivals.dir + file);
    }
    auto at = arrivals.by_stem.find(folded_stem(file));
    if (at == arrivals.by_stem.end()) {
        return std::nullopt;
    }
    return pick_newest(arrivals.dir, file + ".*", at->second);
}

} // namespace maker
