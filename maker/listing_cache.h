// The listing cache of the maker's update-file search: what the intake and the
// composition ask of it beyond maker.h and cycle_support.h.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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
