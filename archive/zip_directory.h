// A reader for the central directory of a ZIP archive: what each member is, as the
// directory describes it, without decoding anything (the data itself is read through
// member.h). ZIP64 sizes and offsets are understood.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace archive_io {

// One member as its record in the central directory describes it.
struct zip_entry {
    std::string name;
    bool plain_file = true; // not a link, device or directory
    bool encrypted = false;
    int method = 0; // the compression method
    std::uint64_t packed = 0;
    std::uint64_t unpacked = 0;
};

// True for the compression methods that the ZIP reader decodes: stored, deflated, bzip2,
// LZMA, xz.
bool zip_method_supported(int method);

// Lists the members of the ZIP archive of size bytes open on fd, from its central
// directory. False with a message when the end record or the directory is missing,
// damaged or larger than directory_limit bytes (io set when the file could not be read).
bool zip_list(int fd, std::uint64_t size, std::uint64_t directory_limit,
              std::vector<zip_entry>& entries, std::string& error, bool& io);

} // namespace archive_io
