// The nodediff writer: compares two nodelist files line by line and writes the edit
// commands that turn the old one into the new one.
#pragma once

#include "platform/text_file.h"

#include <string_view>

namespace nodelist {

// The values are the exit-style codes that the writer has always had.
enum class nodediff_result {
    same = 0,    // no differences: nothing written
    written = 1, // a nodediff was written to out
    failed = 2,  // a file could not be examined, opened or closed (perror() lines on stderr)
};

// The nodediff of two files into out, which the caller opened (CR LF mode) and closes.
nodediff_result make_nodediff(const char* old_name, const char* new_name, platform::text_file& out);

// The same with the new file's bytes (as they would be on disk) held in memory;
// new_name is for messages only. Without an old_name the new text is compared with
// itself. The bytes are used where they are, not copied: they must stay unchanged until
// the call returns.
nodediff_result make_nodediff_from_text(const char* old_name, const char* new_name,
                                        std::string_view new_bytes, platform::text_file& out);

} // namespace nodelist
