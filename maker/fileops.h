// File operations of the maker: moving, copying and making directories.
#pragma once

#include "maker/maker.h"

#include <string>

namespace maker {

// What rename_or_copy did.
enum class move_result {
    renamed,       // the source is now the target
    copied,        // copied across file systems (synced), then the source removed
    source_kept,   // copied, but the source could not be removed (errno set)
    rename_failed, // nothing changed (errno set)
    copy_failed,   // nothing changed; the copy wrote why on standard error
};
// Moves source to target, replacing it, keeping its modification time: a rename, or
// where rename() says the two lie on different file systems (or the test seam
// force_cross_device says so), a copy written beside the target, synced and renamed into
// place, and then the source removed. With sync a rename is made durable in both
// directories at once; without, the caller syncs them. The one move of the maker: every
// move between its directories goes through it.
move_result rename_or_copy(const std::string& source, const std::string& target, bool sync);
// rename_or_copy with its failures reported on standard error; 0 or -1 (a source that
// could not be removed after its copy counts as moved).
int move_file(const std::string& source, const std::string& target, bool sync = true);
// Writes a copy of source as target (beside it, synced, renamed) with the modification
// time mtime; false on failure, reported on standard error.
bool file_copy_as(const std::string& source, const std::string& target, std::time_t mtime);
int make_path(const std::string& path);

} // namespace maker
