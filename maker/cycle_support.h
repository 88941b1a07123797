// Pieces of the weekly cycle (intake, composition) that its two source files and its
// tests share, beyond what maker.h offers.
#pragma once

#include <string>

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
