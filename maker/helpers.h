// String and file helpers of the maker.
#pragma once

#include "maker/maker.h"

#include <string>

namespace maker {

void tabs_to_spaces(char* text);
// Text from outside (a file name, a line of an update file) as a log line or a message
// carries it: every byte below 0x20 becomes "?", so that none can break a line or begin
// a kludge; with keep_line_feeds the line feeds stay.
std::string controls_masked(std::string text, bool keep_line_feeds = false);
void strip_trailing_space(char* text);
char* skip_blanks(char* text);
// The part of a line read into buffer that the checks look at: without its line feed,
// trailing blanks, the remark after " ;" and leading blanks. Null for a line that holds
// nothing to look at (a comment, or at most one character).
char* significant_part(char* buffer);
char* split_word(char* text); // cuts at the first space; the rest after blanks, or none
void remove_blanks(char* text);
// The same, with a quick path for a text that holds none of them.
void remove_blanks_fast(char* text);
void strip_trailing_char(std::string& text, char c);
std::string slash_path(std::string path); // every "\" becomes "/"
// The name if that file exists, else the name with its extension replaced by ext if
// that exists, else none.
std::optional<std::string> find_file(const std::string& name, const std::string& ext);
// The directories of paths (as platform::dir_part gives them), each once, in the order
// first met.
std::vector<std::string> distinct_dirs(const std::vector<std::string>& paths);
// Makes the entries of a directory durable; a failure is logged at level 5 and false.
bool sync_dir_logged(const std::string& dir);

} // namespace maker
