// Reading the single member of a nodelist or nodediff archive as a stream of bytes,
// straight from the archive file: nothing is unpacked to disk.
//
// ARC archives are read by our own decoder (arc.h); ZIP, 7z and gzip through
// libarchive. Which reader applies is decided by the file's first bytes, not its name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace archive_io {

// The decoded bytes of one member. read() delivers them in order; at the end of the
// member it checks what the format allows to check (length, CRC) and only then reports
// the end. After an error every further read() fails again.
class byte_stream {
  public:
    virtual ~byte_stream() = default;
    // Up to size bytes into buffer: the count (> 0), 0 at the end of a member that
    // passed its checks, -1 on an error (error() tells it).
    virtual long read(char* buffer, std::size_t size) = 0;
    // What went wrong, e.g. "damaged archive: CRC of NODEDIFF.052 wrong" or
    // "read error: Input/output error".
    const std::string& error() const { return error_; }
    // True when the error came from the system (the file could not be read) rather than
    // from the archive's contents.
    bool io_error() const { return io_error_; }

  protected:
    long fail(std::string message, bool io = false) {
        if (error_.empty()) {
            error_ = std::move(message);
            io_error_ = io;
        }
        return -1;
    }

  private:
    std::string error_;
    bool io_error_ = false;
};

// The result of opening an archive that must hold exactly one member.
struct opened_member {
    std::string name;                    // the member's stored name
    std::unique_ptr<byte_stream> stream; // its data; null after a failure
    std::string error;                   // why it failed
    bool io_error = false;               // the failure came from the system
};

// Opens the archive at path, checks that it holds exactly one member that a reader here
// can decode, and returns a stream of that member's data. Damage found while decoding
// shows up later, through the stream.
opened_member open_single_member(const std::string& path);

// Loads the library that reads ZIP, 7z and gzip, if that was not done yet; false, with
// the reason, when it cannot be loaded (a fault of the system, not of an archive).
bool zip_reader_ready(std::string& error);

// True when name's extension is a letter followed by two digits ("NODEDIFF.Z52"): the
// way weekly nodelist and nodediff archives are named.
bool is_archive_name(const std::string& name);

// The kinds of archive that a file's first bytes tell.
enum class archive_kind {
    none, // not an archive known here: a plain file, for those who take one
    arc,  // 0x1A and a record's kind: a member, or the end of an empty archive
    zip,  // a local header, or the end record of an empty archive
    seven_zip,
    gzip,
};

// The bytes at the start of a file that archive_kind_of needs to see (fewer when the
// file is shorter).
inline constexpr std::size_t archive_magic_size = 6;

// What a file's first bytes say it is. A lone 0x1A is the end-of-file byte of an empty
// text, not an archive.
archive_kind archive_kind_of(const unsigned char* head, std::size_t size);

} // namespace archive_io
