// Directories: making a path of them, and an owner of an open directory stream.
#pragma once

#include <dirent.h>
#include <string>

namespace platform {

// Makes the directory path and every missing directory above it ("mkdir -p"), through
// the system-call seam. True when path is a directory afterwards (also when it was one
// already, or is empty); false with errno set otherwise (ENOTDIR when something else
// stands in its place).
bool make_dirs(const std::string& path);

// True when path names a directory (a symbolic link to one counts).
bool is_directory(const std::string& path);

// An open directory stream, closed when the owner goes.
class dir_handle {
  public:
    dir_handle() = default;
    // Opens path through the system-call seam; valid() tells whether it opened.
    explicit dir_handle(const std::string& path);
    ~dir_handle();
    dir_handle(const dir_handle&) = delete;
    dir_handle& operator=(const dir_handle&) = delete;

    bool valid() const { return dir_ != nullptr; }
    DIR* get() const { return dir_; }
    // The next entry, or nullptr at the end ("." and ".." included, as readdir gives them).
    struct dirent* next() {
        return dir_ != nullptr ? ::readdir(dir_) : nullptr;
    }

  private:
    DIR* dir_ = nullptr;
};

} // namespace platform
