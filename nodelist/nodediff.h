// The nodediff writer: compares two nodelist files line by line and writes the edit
// commands that turn the old one into the new one.
#pragma once

#include "platform/text_file.h"

namespace nodelist {

// Where the nodediff goes; set by the caller before make_nodediff, opened (CR LF mode)
// and closed by the caller.
extern platform::text_file* nodediff_out;

// 0: no differences (nothing written); 1: a nodediff was written; 2: a file could not be
// examined, opened or closed (perror() lines on standard error).
int make_nodediff(const char* old_name, const char* new_name);

} // namespace nodelist
