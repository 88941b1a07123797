/*
 * Lists a directory through a wildcard mask and sorts the result. list_dir takes each name from a
 * dir_handle, filters it with mask_match and only then asks for its status, so names that do not
 * match cost no stat. The entries come out in the order readdir gives them; callers that need a
 * fixed order sort afterwards.
 */
#include "platform/listing.h"

#include "platform/dirs.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace platform {

namespace {

char fold(char c) {
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7F may
    // be, hence the cast.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool match_from(const std::string& mask, std::size_t m, const std::string& name, std::size_t n) {
    while (m < mask.size()) {
        char mc = mask[m];
        if (mc == '*') {
            // "NAME.*" also matches "NAME": a ".*" at the very end may match nothing,
            // dot included.
            if (m + 1 == mask.size()) {
                return true;
            }
            // Tries each possible length for the star, from nothing up to the rest of the name (k
            // == name.size()), and matches the remaining mask behind it. Every further star nests
            // another such search.
            for (std::size_t k = n; k <= name.size(); ++k) {
                if (match_from(mask, m + 1, name, k)) {
                    return true;
                }
            }
            return false;
        }
        // With "ABC.*" and "ABC", m is 3 and n is 3 here: the name is used up and just ".*" is
        // left, so it matches.
        if (mc == '.' && m + 2 == mask.size() && mask[m + 1] == '*' && n == name.size()) {
            return true;
        }
        // A "?" needs a character too: "AB?" does not match "AB".
        if (n >= name.size()) {
            return false;
        }
        if (mc != '?' && fold(mc) != fold(name[n])) {
            return false;
        }
        ++m;
        ++n;
    }
    return n == name.size();
}

void sort_entries(std::vector<dir_entry>& entries, bool newest_first) {
    std::sort(entries.begin(), entries.end(),
              [newest_first](const dir_entry& a, const dir_entry& b) {
                  if (a.is_dir != b.is_dir) {
                      return !a.is_dir;
                  }
                  if (a.mtime != b.mtime) {
                      return newest_first ? a.mtime > b.mtime : a.mtime < b.mtime;
                  }
                  return a.name < b.name;
              });
}

} // namespace

bool mask_match(const std::string& mask, const std::string& name) {
    return match_from(mask, 0, name, 0);
}

bool list_dir(const std::string& dir, const std::string& mask, std::vector<dir_entry>& out) {
    out.clear();
    std::string base = dir.empty() ? std::string(".") : dir;
    dir_handle d(base);
    if (!d.valid()) {
        return false;
    }
    std::string prefix = base;
    if (prefix.back() != '/') {
        prefix.push_back('/');
    }
    while (dirent* e = d.next()) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (!mask_match(mask, name)) {
            continue;
        }
        struct stat st {};
        // The name alone would be looked up in the current directory, hence the prefix. stat
        // follows links, so a link to a directory is listed as a directory.
        if (stat((prefix + name).c_str(), &st) != 0) {
            continue; // vanished meanwhile, or a dangling link
        }
        out.push_back({name, st.st_mtime, S_ISDIR(st.st_mode)});
    }
    return true;
}

void sort_newest_first(std::vector<dir_entry>& entries) {
    sort_entries(entries, true);
}
void sort_oldest_first(std::vector<dir_entry>& entries) {
    sort_entries(entries, false);
}

} // namespace platform
