// The nodediff writer: compares two nodelist files line by line and writes the edit
// commands that turn the old one into the new one.
#pragma once

#include "platform/text_file.h"

#include <memory>

namespace nodelist {

// The values are the exit-style codes that the writer has always had.
enum class nodediff_result {
    same = 0,    // no differences: nothing written
    written = 1, // a nodediff was written to out
    failed = 2,  // a file could not be examined, opened or closed (perror() lines on stderr)
};

// The nodediff of two files into out, which the caller opened (CR LF mode) and closes.
nodediff_result make_nodediff(const char* old_name, const char* new_name, platform::text_file& out);

// The previous file of a coming make_nodediff, opened and mapped when start() is called,
// its lines found and hashed on a second thread while the caller makes the new file.
class old_file_ahead {
  public:
    old_file_ahead();
    ~old_file_ahead();
    old_file_ahead(const old_file_ahead&) = delete;
    old_file_ahead& operator=(const old_file_ahead&) = delete;
    // False after a perror() line when the file cannot be examined or opened; the
    // nodediff then fails as make_nodediff would.
    bool start(const char* old_name);
    bool started() const;
    // make_nodediff of the file given to start() and new_name.
    nodediff_result make_nodediff(const char* new_name, platform::text_file& out);

  private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace nodelist
