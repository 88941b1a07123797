// The files of one issue and their publication: the names they get, the archives of
// "pack zip", the renames into place with the issue last, and the taking back of what a
// cut-off publication left (publication.cpp). Composition fills them (compose.cpp).
#pragma once

#include "maker/file_crc.h"
#include "maker/issue_text.h"
#include "maker/maker.h"
#include "nodelist/nodediff.h"
#include "platform/parallel_io.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"

#include <string>

namespace maker {

// True when the name of a file has an extension: an outfile or outdiff with one is
// published under that name, without the day number.
inline bool has_extension(const std::string& path) {
    return platform::extension_pos(path) != std::string::npos;
}

// The names of one issue.
struct issue_names {
    std::string day;          // "012"
    std::string previous_day; // "005"
    std::string segment;      // the new issue
    std::string previous;     // last week's issue
    std::string master_copy;  // master + outfile
    std::string base;         // outpath + outfile
    opt_text diff_base;       // outpath + outdiff
    std::string title;        // "Friday, January 12, 2024 -- Day number 012", as the header
    // With "pack zip": the archives of the issue and of the nodediff.
    opt_text issue_zip;
    opt_text diff_zip;
};

// The files of one issue, each written beside its final name; nothing appears under a
// final name until publish_all() renames them, the issue last.
struct publication {
    platform::replacing_file batch;
    platform::replacing_file diff;
    platform::replacing_file issue;
    // The archives of the nodediff and of the issue ("pack zip").
    platform::replacing_file diff_zip;
    platform::replacing_file issue_zip;
    issue_text text;
    // The previous issue, read and its lines found on a second thread while the new one
    // is composed.
    nodelist::old_file_ahead previous;
    // Writes the new issue while the next of it is composed. Declared after issue, so
    // that it is destroyed first: its destructor waits for its thread, which may still
    // be writing to issue's descriptor; issue's destructor then closes that descriptor
    // and removes the temporary file. The other way round the thread would write to a
    // closed descriptor, or to another file that reopened its number.
    platform::background_writer issue_writer;
    // The flush of the finished issue, made while the archives and the hatch's job are.
    platform::syncing_files issue_sync;
    // The CRC-32 of the hatched issue, begun once the issue is whole.
    file_crc_ahead hatch_sum;
    std::string diff_path;
    bool moved = false;  // segment files were moved between directories
    bool failed = false; // something the issue needs could not be read or written
};

// With "pack zip", the archives of the issue and of the nodediff, made once both are
// whole (pub.failed set when they cannot be).
void pack_files(publication& pub, const issue_names& names);

// Renames the files of pub into place, the issue last, makes the renames durable and
// sets run.exit_code. When a rename fails, pub.failed is set and what was renamed before
// it is taken back.
void publish_all(publication& pub, const issue_names& names);

// Takes back what a publication cut off before the rename of its issue left in place
// (the batch file, the nodediff of that day), each with a level-4 line, so that no
// nodediff stands without its issue. Found by the issue's temporary file, still beside
// them; called at the start of a run, before anything else touches the site.
void take_back_unfinished_publication();
// The name of the archive that "pack zip" publishes of a file: base (outpath + outfile
// or outpath + outdiff, as the batch line names it) with ".Z" and the last two digits
// of the day number ("out/NET123" and "352" give "out/NET123.Z52").
std::string packed_name(const std::string& base, const std::string& day);

} // namespace maker
