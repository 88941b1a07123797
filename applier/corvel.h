// corvel, the nodediff applier: finds the newest nodelist on disk and applies the
// nodediffs that follow it week by week, verifying the CRC of every result.
#pragma once

#include "applier/input.h"
#include "platform/listing.h"
#include "platform/text_file.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace corvel {

// Everything one run of the program keeps.
struct corvel_run {
    bool delete_files = false;  // -d: remove nodediff and old nodelist after a success
    bool no_time_check = false; // -n: apply nodediffs older than the nodelist as well
    bool verbose = false;       // -v: print progress and error messages

    std::string nodelist;  // the nodelist the next nodediff applies to
    std::string diff_path; // the nodediff pattern, then the nodediff being looked at
    std::string diff_dir;  // directory part of the pattern ("" for the current directory)
    std::string diff_mask; // file-name part of the pattern

    std::string list_day;   // day number of the current nodelist: its extension, or for an
                            // archive its member's ("" when it has none)
    std::string start_list; // the nodelist found at the start, for messages

    std::time_t list_time = 0; // modification time of the nodelist found at the start
    int year_length = 365;     // 366 when the year of list_time is divisible by 4

    bool failed = false; // applying a nodediff went wrong; ends the run with code 1

    std::vector<platform::dir_entry> listing; // candidate nodediffs
};

// Prints a message of the program, only in a verbose run, and flushes it at once.
void say(bool verbose, std::FILE* stream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Resolves a nodelist name in place: a name whose extension is more than a dot stays as
// it is; otherwise the newest file of that base name whose extension is missing or
// begins with a digit, or an archive of it (NAME.Xdd) with a plain file of the same day
// preferred, takes the place of the file-name part. Without such a file the name is left
// as the search pattern ("NAME.*"). False, with a message in a verbose run, when the
// newest candidate is an archive that cannot be read or holds the wrong member.
bool find_newest_list(std::string& path, bool verbose);

// Reads count lines from source (none when count <= 0; fewer at its end), writes each
// to destination when one is given, and stores the first line read into first_line
// when keep_first is set. Returns the number of lines read.
long copy_lines(line_source& source, list_writer* destination, long count, bool keep_first,
                std::string* first_line);

// Writes new_list by replaying the nodediff against old_list and checks the result
// against the CRC of its header line. Either input may be an archive (open_input); its
// member is read straight from it and checked whole before the step counts. The result
// is built under a temporary name beside new_list and renamed into place only after the
// check passed, so that a failure leaves nothing new under new_list and an existing
// file of that name untouched. After a success new_list carries diff_time, and with
// delete_files the nodediff and the old nodelist are removed. Returns 0 on success; -1
// on failure, which also sets failed.
int apply_nodediff(const std::string& old_list, const std::string& diff,
                   const std::string& new_list, std::time_t diff_time, bool delete_files,
                   bool verbose, bool& failed);

// The whole program: options, choice of files, the walk over the nodediffs. Returns the
// exit code (0 done, 1 nodelist not accessible or an application failed, 11 help shown).
int corvel_main(int argc, char** argv);

} // namespace corvel
