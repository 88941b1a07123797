// The line reader of the maker's text inputs (the control file, update files).
#pragma once

#include "maker/maker.h"
#include "platform/text_file.h"

#include <string>
#include <vector>

namespace maker {

constexpr int line_buffer_size = 512;

// The significant lines of an open text file, one at a time, each as next_line leaves
// it in the buffer. A handler that reads on through a block hands back the line that
// ended it (the "files" line after a "data" block); that line is the next one handed
// out.
struct line_reader {
    platform::text_file& stream;
    char* buffer;                // line_buffer_size bytes; every line handed out lies in it
    char* handed_back = nullptr; // the line that next() hands out again, or none

    char* next(); // the next line, or nullptr at the end of the file
    void push_back(char* line);
};

using line_handler = void (*)(char* line, line_reader& reader);

char* next_line(char* buffer, platform::text_file& stream);
void handle_file(const std::string& path, line_handler handler);

// The opening and reading of the maker's text inputs (lines.cpp), which the entry check
// (entry_check.cpp) shares. open_source counts a directory as a file that cannot be
// opened; cannot_open and cannot_read log and end the run; line_buffer allocates the
// line buffer of one file and ends the run when there is no memory.
bool open_source(const std::string& path, platform::text_file& stream);
[[noreturn]] void cannot_open(const std::string& path);
[[noreturn]] void cannot_read(const std::string& path);
std::vector<char> line_buffer(platform::text_file& stream);

} // namespace maker
