// corvel, the nodediff applier: finds the newest nodelist on disk and applies the
// nodediffs that follow it week by week, verifying the CRC of every result.
#pragma once

#include "applier/input.h"
#include "platform/text_file.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace corvel {

// Prints a message of the program, only in a verbose run, and flushes it at once.
void say(bool verbose, std::FILE* stream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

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
