// Update files that arrive packed: NAME.Xdd (a letter and the last two digits of the
// day number, as HUB100.Z11), a ZIP or ARC archive whose one member is the segment
// file NAME.ddd. The member is read from the archive into memory, never unpacked to
// disk, and then taken in as a plain update file would be.
#pragma once

#include <cstddef>
#include <string>

namespace maker {

// What an arrived archive holds, and whether it may be taken in.
struct packed_arrival {
    std::string member; // the member's name as stored (made printable)
    std::string day;    // its three-digit day number, when the member fits the segment
    // Why the archive is refused (a line of the error notice); empty while it may be
    // taken in.
    std::string problem;
    // The archive could not be read (an I/O error or a missing library, reported at
    // level 5): it is left where it is for a later run.
    bool unreadable = false;
    // The name under which badfiles records this version: the member's name when it
    // fits the segment, else the archive's own name.
    std::string record_name;
    bool zip = false; // a ZIP archive (else ARC)
    std::string text; // the member's bytes, once read
};

// The largest member taken in, and the largest ratio of its size to the archive's.
constexpr std::size_t packed_member_limit = 16u * 1024 * 1024;
constexpr std::size_t packed_ratio_limit = 1000;

// True when a file name has the form of an archived segment (NAME.Xdd).
bool is_packed_name(const std::string& name);

// Whether the file at path begins as a ZIP or ARC archive does (the first test of
// inspect_packed): in badfiles, what tells the record of a refused archive from a
// checked copy. False, with errno set, when the file cannot be read.
bool begins_as_archive(const std::string& path, bool& archive);

// Looks at the members of the archive at path, the arrival of the segment file
// segment_file (a name without extension), without decoding them.
packed_arrival inspect_packed(const std::string& path, const std::string& segment_file);

// Decodes the member of an archive that inspect_packed let pass into arrival.text,
// checking it whole (CRC, length) and stopping at the size limits; sets problem or
// unreadable when it cannot be taken in.
void read_packed(const std::string& path, packed_arrival& arrival);

} // namespace maker
