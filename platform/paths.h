// Paths on POSIX: "/" separates, a path is absolute when it begins with "/". Values
// written with DOS-style backslashes are accepted by turning "\" into "/".
#pragma once

#include <string>

namespace platform {

// Every "\" becomes "/".
std::string slash_path(std::string path);

bool is_absolute(const std::string& path);

// Position where the file-name part begins (after the last "/"); 0 when there is none.
std::size_t file_name_start(const std::string& path);
// The file-name part: what follows the last "/".
std::string file_name_part(const std::string& path);
// Everything before the file-name part, separator included ("" when there is none).
std::string dir_part(const std::string& path);

// Position of the extension's dot in the file-name part: the last dot of that part,
// unless it is the part's first character. std::string::npos when there is none.
std::size_t extension_pos(const std::string& path);
// The extension with its dot ("" when there is none).
std::string extension_of(const std::string& path);

// The current working directory with one trailing "/" ("./" when it cannot be read).
std::string current_dir();

// Appends c to text unless text already ends with it (an empty text gets it).
void append_unless_present(std::string& text, char c);

// dir with exactly one trailing "/" added when missing (an empty text stays empty).
std::string with_trailing_slash(std::string dir);

} // namespace platform
