// Writing the ZIP archive of one nodelist or nodediff: one member, deflated, with the
// plain file's name and modification time, as nodelists travel packed (NODELIST.Z52
// holding NODELIST.352).
//
// The archive is made by libarchive, loaded the first time an archive is written
// (libarchive_loader.h): runs that write no archive never load it. libarchive only
// builds the bytes; they are handed to a sink, so that the caller writes them where and
// how its files are written (beside the final name, through the fault seam).
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace archive_io {

// Takes the next bytes of the archive; false when they could not be written (the
// caller keeps the reason, errno say).
using byte_sink = std::function<bool(const char* data, std::size_t size)>;

// Packs data as the single member member_name, modified at mtime, into a ZIP archive
// whose bytes go to sink in order. False with error set when libarchive cannot be
// loaded or fails, or when the sink refused bytes (error then says so and sink_failed
// is set).
bool write_single_member_zip(const std::string& member_name, std::time_t mtime,
                             std::string_view data, const byte_sink& sink, std::string& error,
                             bool& sink_failed);

} // namespace archive_io
