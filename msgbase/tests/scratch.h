// A temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace msgread {

class scratch_dir {
  public:
    scratch_dir() {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char name[] = "/tmp/msgbase-test-XXXXXX";
        if (::mkdtemp(name) != nullptr)
            path_ = name;
    }
    ~scratch_dir() {
        // FTW_DEPTH visits a directory after its contents, when it can be removed; FTW_PHYS
        // removes symbolic links without following them.
        if (!path_.empty())
            ::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    static int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
        ::remove(p);
        // Zero keeps the walk going when one entry could not be removed.
        return 0;
    }
    std::string path_;
};

} // namespace msgread
