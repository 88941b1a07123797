// Which version an arrived update file repeats: the record in badfiles of a version
// that was refused, or the file already filed for the day of an archive's member. A
// record swallows only the same file sent again; anything else is checked and answered.
#pragma once

#include "maker/maker.h"

#include <ctime>
#include <optional>
#include <string>

namespace maker {

enum class repeat {
    no,     // a version not dealt with yet
    yes,    // the same file, dealt with before
    unknown // it could not be told (reported): the arrived file waits for a later run
};

// Whether the record at record (the checked copy's place in badfiles) stands for the
// arrived file. A refused archive, kept there as it came, stands only for an archive with
// the same bytes; a checked copy only for a plain file of its time or older, never for
// an archive.
repeat refused_before(const std::string& record, const std::string& arrived, bool packed,
                      std::time_t arrived_time);

// The file already filed for the day of an archive's member: the current file of the
// segment in update or, when update holds none, in master, when its name is the
// member's (letter case aside). error is set (reported) when a directory could not be
// listed.
std::optional<std::string> filed_of_day(const segment_entry& entry, const std::string& member,
                                        bool& error);

// True when the filed file carries the arrived archive's time: it was filed from that
// archive by a run that ended before the archive went (and maybe before its receipt
// was stored), so the archive is taken in again.
bool filed_from(const std::string& filed, std::time_t arrived_time);

// Whether two files hold the same bytes; false (reported) when one cannot be read.
bool same_bytes(const std::string& a, const std::string& b, bool& same);

} // namespace maker
