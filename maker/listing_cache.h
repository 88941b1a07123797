// The listing cache of the maker's update-file search: what the intake, the
// composition and their tests ask of it beyond maker.h.
#pragma once

#include "maker/maker.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace maker {

// newest_file keeps the name listing of each directory it has looked at, so that a run
// over hundreds of segments reads each directory once. A listing is read again when
// the directory's status shows a change made by someone else. The cycle's own changes
// are written into the listing (listing_changed), so that it never misses them on a
// file system with coarse time stamps and need not read the directory again.
void forget_dir_listings();
// True when the listing of path's directory is held and still matches the directory;
// asked just before a change there, and handed to listing_changed after it.
bool listing_fresh(const std::string& path);
// After this process added (present) or removed the name of path: the held listing of
// its directory follows. When the listing was not fresh before the change, it is
// dropped instead and read again when next needed.
void listing_changed(const std::string& path, bool present, bool fresh_before);
// The errno of the directory listing that the last newest_file could not read (already
// logged), or 0: a file that could not be looked for is not a file that is missing.
int newest_file_error();

// The names of an arrival directory by their stem (the part before the first dot, in
// lower case), read once for a pass of the intake, so that each segment finds its
// candidates without going through every name. A name that goes meanwhile fails its
// status look-up and is passed over; a file that arrives meanwhile waits for the next
// run.
struct arrival_names {
    std::string dir;
    bool listed = false; // false when the directory could not be read
    std::unordered_map<std::string, std::vector<std::string>> by_stem;
};

arrival_names list_arrivals(const std::string& dir);
// The part of a name before its first dot, in lower case: what "STEM.*" compares.
std::string folded_stem(const std::string& name);
// newest_file for a segment's file name in an arrival directory.
std::optional<std::string> find_arrival(const arrival_names& arrivals, const std::string& file);
// Drops the held listings and the error of the last listing (forget_dir_listings
// does this and also drops the intake's filings).
void forget_listing_cache();

// The newest file of a segment: for a name with an extension, that name (whether or
// not the file is there); else the newest file named NAME.* (by modification time,
// then by name; a directory is no file), or none when no file matches or the directory
// could not be listed (newest_file_error tells which).
[[nodiscard]] std::optional<std::string> newest_file(const std::string& name);

} // namespace maker
