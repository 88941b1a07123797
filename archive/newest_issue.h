// The choice of a nodelist issue by its base name: the weekly lists are named NAME.ddd
// (the day number) or packed as NAME.Xdd (an archive holding NAME.ddd), and the newest
// of them is the one to read. corvel finds the list to update this way, and
// nodelist-export the list to export, so that a cron line names the base name only.
#pragma once

#include <string>

namespace archive_io {

// For an archive at path: true when member is named like the archive with a three-digit
// day number that ends in the archive's two digits ("NODEDIFF.052" in "nodediff.z52",
// in any letter case); day gets those three digits.
bool member_fits_archive(const std::string& path, const std::string& member, std::string& day);

// The day number of the archive at path, from its single member. False when the archive
// cannot be read or holds anything but one member named like it, with the message in
// error ("PATH: REASON" or "PATH: holds MEMBER, not NAME.?dd").
bool archive_day(const std::string& path, std::string& day, std::string& error);

// Resolves a nodelist name in place: a name whose extension is more than a dot stays as
// it is; otherwise ("NAME" or "NAME.") the newest file of that base name whose extension
// is missing or begins with a digit, or an archive of it (NAME.Xdd) with a plain file of
// the same day preferred, takes the place of the file-name part. Without such a file the
// name is left as the search pattern ("NAME.*"). False, with the message in error, when
// the newest candidate is an archive that cannot be read or holds the wrong member.
bool find_newest_issue(std::string& path, std::string& error);

} // namespace archive_io
