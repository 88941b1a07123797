// Writing a file so that its final name only ever shows the old whole content or the
// new whole content.
//
// The new content goes into a temporary file beside the final name (same directory,
// so that the rename is atomic); commit() flushes it to disk, renames it over the
// final name and flushes the directory. A final name that is a symbolic link is
// replaced by the new file, never written through. An object destroyed before its
// commit removes its temporary file, so a failed run leaves nothing behind.
#pragma once

#include "platform/text_file.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// True when file_name (no directory) has the form of the temporary names made here,
// so that the leftovers of a killed run can be found and removed.
bool is_replacing_temp_name(const std::string& file_name);
// True when file_name is a temporary name made for the final file name final_name (no
// directories): what a killed run writing that file may have left.
bool is_replacing_temp_of(const std::string& file_name, const std::string& final_name);
// Removes the temporary files made for final_path that a killed or cut-off earlier run
// left beside it; temporaries of other names, and anything that is not a regular file,
// stay.
void remove_stale_temps_of(const std::string& final_path);
// The mkstemp() template of a temporary file beside final_path: its directory and a name
// of at most NAME_MAX characters, however long the final name is.
std::string replacing_temp_template(const std::string& final_path);

// Flushes a directory's entries to disk (after a rename or link into it). False on
// failure (errno set); file systems that cannot sync directories count as success.
bool sync_dir(const std::string& dir);
// Flushes a file's data and status to disk (after a change in place, such as its
// times). False on failure (errno set).
bool sync_file(const std::string& path);

// Flushes several files or directories to disk together (sync_file or sync_dir for
// each, the flushes made at once). False on failure, with errno set and failed the index
// of the first path that could not be flushed.
bool sync_files(const std::vector<std::string>& paths, std::size_t& failed);

class fsync_batch;
// The same flushes made while the caller goes on with other work: start() opens the
// paths and starts their flushes, finish() waits for them and says how they went (as
// sync_files does). Destroyed before finish(), it waits for them all the same.
class syncing_files {
  public:
    syncing_files();
    ~syncing_files();
    syncing_files(const syncing_files&) = delete;
    syncing_files& operator=(const syncing_files&) = delete;
    void start(const std::vector<std::string>& paths, bool caller_helps = false);
    bool finish(std::size_t& failed);

  private:
    std::vector<int> fds_;
    std::unique_ptr<fsync_batch> batch_;
    int error_ = 0;
    std::size_t failed_ = 0;
    std::size_t count_ = 0;
};

class replacing_file {
  public:
    replacing_file() = default;
    ~replacing_file();
    replacing_file(const replacing_file&) = delete;
    replacing_file& operator=(const replacing_file&) = delete;
    replacing_file(replacing_file&& other) noexcept;
    replacing_file& operator=(replacing_file&& other) noexcept;

    // Creates the temporary file beside final_path and opens it for writing in mode
    // (write_crlf or write_lf). When the final name is a regular file already, the new
    // file gets its permissions. False on failure (errno set).
    bool open(const std::string& final_path, text_mode mode);

    // The open temporary file; write through it.
    text_file& file() { return file_; }
    bool write(const char* data, std::size_t count) { return file_.write(data, count); }
    bool write(const std::string& text) { return file_.write(text); }

    // The disk write of what was written is started every step bytes rather than every
    // few megabytes: for a large file made faster than the disk takes it, so that the
    // disk starts early and the commit's flush has little left to wait for.
    void write_behind_every(off_t step) { file_.write_behind(step); }

    const std::string& final_path() const { return final_; }
    const std::string& temp_path() const { return temp_; }
    bool is_open() const { return !temp_.empty(); }

    // The modification (and access) time that finish() gives the file before it flushes
    // it, so that the time is as durable as the data (0: the time of writing).
    void set_mtime(std::time_t mtime) { mtime_ = mtime; }

    // Closes the temporary file, checking that every write reached the file, and with
    // sync flushes it to disk. After this the temporary file holds the whole new content
    // and may be reopened by its name (a rewrite in place) before publish().
    bool finish(bool sync = true);
    // Gives the temporary file the modification time mtime (unless 0, or the time given
    // to set_mtime() already; with sync the file is then flushed again), renames it over
    // the final name and, with sync, flushes the directory. False on failure (errno
    // set); the temporary file is then removed and the final name left as it was.
    bool publish(std::time_t mtime = 0, bool sync = true);
    // finish() and publish() in one.
    bool commit(std::time_t mtime = 0, bool sync = true);

    // Removes the temporary file now, leaving the final name as it was.
    void abandon();
    // Forgets the finished temporary file, which the caller has moved away itself (to a
    // final name of its own choice).
    void release();

  private:
    text_file file_;
    std::string final_;
    std::string temp_;
    bool finished_ = false;
    std::time_t mtime_ = 0;
};

} // namespace platform
