// The threads of the difference engine, for the files of nodelist/ only: the first pass
// over the new file beside the old one's, the scan of the previous issue ahead of its
// comparison, and what becomes of a mapped text that loses a page under either.
#pragma once

#include "nodelist/diff_engine.h"

#include <exception>
#include <functional>
#include <thread>

namespace nodelist::detail {

// The read error of a lost mapped text: the program's name and the file's name on
// standard error, exit code 255. Only calls that are safe in a signal handler before the
// exit. (With fatal_error, in diff_input.cpp.)
[[noreturn]] void report_lost_text(const char* name);

// A mapped text that cannot be read any more (an I/O error, or the file was cut short
// by another process) raises SIGBUS on the first touch of a lost page. That is a read
// error of that file, reported like one from read(). This is the action for the watch
// of a mapped input (platform::mapped_file): inside the signal handler of the thread
// that touched the page, a worker escapes to the thread that waits for it, which
// reports it; on any other thread it is reported at once.
void mapped_text_lost(const char* name);

// The first pass over the new file on a thread of its own, while the old file is scanned
// and classed on the calling one. The worker makes no system call and never ends the
// process: what it throws is carried back and thrown again by finish(), and a mapped
// text that is lost under it is reported from the calling thread, as it would be there.
class scan_worker {
  public:
    scan_worker() = default;
    scan_worker(const scan_worker&) = delete;
    scan_worker& operator=(const scan_worker&) = delete;
    ~scan_worker();
    // False when no thread can be started; the caller then scans the file itself.
    bool start(diff_input& input);
    // The same for any job over the text named name.
    bool start(std::function<void()> job, const char* name);
    void finish();

  private:
    void run();

    std::thread thread_;
    std::function<void()> job_;
    const char* name_ = nullptr;
    std::exception_ptr error_;
    const char* lost_ = nullptr;
};

} // namespace nodelist::detail
