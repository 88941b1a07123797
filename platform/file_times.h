// File status helpers: existence, modification time, setting times, and writing a file
// under a temporary name beside its final one.
#pragma once

#include <ctime>
#include <string>

namespace platform {

bool file_exists(const std::string& path); // any kind of entry
bool regular_file_exists(const std::string& path);
// True when both names exist and are the same file.
bool same_file(const std::string& a, const std::string& b);
// Modification time, or 0 when the file does not exist or cannot be examined.
std::time_t file_mtime(const std::string& path);
// Sets access and modification time; false on failure (errno set).
bool set_file_times(const std::string& path, std::time_t when);

} // namespace platform
