// Read-only mappings of whole files, and what becomes of a page of one that cannot be
// read any more.
//
// A mapped file that loses a page (an I/O error, or the file was cut short by another
// process) raises SIGBUS on the first touch of that page. For a watched mapping that is
// a read error of its file. With an action, the action runs inside the signal handler
// and must end the process using only what is safe there. Without one, the lost page is
// replaced by a page of zeros and the mapping is marked lost, so that the reader goes
// on and tests lost() where it would test the result of a read().
#pragma once

#include <cstddef>

namespace platform {

using lost_mapping_action = void (*)(const char* name);

// Watches the bytes [begin, begin + size) of a mapping; name is kept for the action.
// A few mappings can be watched at once; false when no place is left.
bool watch_mapping(const char* begin, std::size_t size, const char* name,
                   lost_mapping_action action);
// Ends the watch of the mapping that starts at begin.
void unwatch_mapping(const char* begin);
// True when a page of the watched mapping that starts at begin was lost.
bool mapping_lost(const char* begin);

// A private read-only mapping of a whole regular file, watched: without an action, after
// a lost page the mapping reads zeros there and lost() is true; with one, the action
// runs when a page is lost (see watch_mapping).
class mapped_file {
  public:
    mapped_file() = default;
    ~mapped_file() { reset(); }
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;

    // When the pages of the mapping are brought in: all at once while it is made, or
    // each on its first touch (so that the threads that read the parts of a file bring
    // in their parts side by side).
    enum class pages { at_once, on_touch };
    // Maps size bytes (more than 0) of the file open on fd. False when the file cannot be
    // mapped or watched (errno set).
    bool map(int fd, std::size_t size, const char* name = nullptr,
             lost_mapping_action action = nullptr, pages when = pages::at_once);
    void reset();
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool lost() const { return data_ != nullptr && mapping_lost(data_); }

  private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform
