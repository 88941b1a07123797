// Directory listings with DOS-style wildcard masks.
//
// Segment files arrive from DOS and OS/2 systems in either letter case, so masks match
// names without regard to case. A mask "NAME.*" matches NAME itself and every
// NAME.<anything>; "?" matches one character; a mask without "*" matches only that name.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace platform {

struct dir_entry {
    std::string name;
    std::time_t mtime = 0;
    bool is_dir = false;
};

// True when name matches the DOS-style mask (case-insensitive).
bool mask_match(const std::string& mask, const std::string& name);

// Lists the entries of dir (empty means the current directory) whose names match mask,
// hidden files included, "." and ".." never. Returns false when the directory cannot be
// read (the list is then empty).
bool list_dir(const std::string& dir, const std::string& mask, std::vector<dir_entry>& out);

// Files before directories, then by modification time: newest first / oldest first.
// Among equal times the order is by name, so that runs are repeatable.
void sort_newest_first(std::vector<dir_entry>& entries);
void sort_oldest_first(std::vector<dir_entry>& entries);

} // namespace platform
