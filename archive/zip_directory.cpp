// The ZIP central directory: found through the end record (or the ZIP64 end record that
// its locator points to) at the end of the file, then read record by record.
#include "archive/zip_directory.h"

#include "platform/little_endian.h"
#include "platform/read_at.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace archive_io {

namespace {

using platform::get_u16;
using platform::get_u32;
using platform::get_u64;

// The signatures that open each kind of record.
constexpr std::uint32_t end_signature = 0x06054b50;           // "PK\5\6"
constexpr std::uint32_t zip64_locator_signature = 0x07064b50; // "PK\6\7"
constexpr std::uint32_t zip64_end_signature = 0x06064b50;     // "PK\6\6"
constexpr std::uint32_t directory_signature = 0x02014b50;     // "PK\1\2"

// The fixed part of each record, and the offsets of the fields read here.
constexpr std::size_t end_size = 22; // followed by a comment
constexpr std::size_t max_comment = 65535;
constexpr std::size_t end_entries = 10;
constexpr std::size_t end_directory_size = 12;
constexpr std::size_t end_directory_offset = 16;
constexpr std::size_t end_comment_length = 20;

constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_locator_end_offset = 8;

constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t zip64_end_entries = 32;
constexpr std::size_t zip64_end_directory_size = 40;
constexpr std::size_t zip64_end_directory_offset = 48;

constexpr std::size_t record_size = 46; // followed by name, extra field and comment
constexpr std::size_t record_system = 5;
constexpr std::size_t record_flags = 8;
constexpr std::size_t record_method = 10;
constexpr std::size_t record_packed = 20;
constexpr std::size_t record_unpacked = 24;
constexpr std::size_t record_name_length = 28;
constexpr std::size_t record_extra_length = 30;
constexpr std::size_t record_comment_length = 32;
constexpr std::size_t record_attributes = 38;

// A field of the end record that holds this value is found in the ZIP64 end record.
constexpr std::uint32_t zip64_marker_32 = 0xFFFFFFFFu;
constexpr std::uint16_t zip64_marker_16 = 0xFFFF;
// The extra field that holds a member's ZIP64 sizes.
constexpr std::size_t zip64_extra_id = 0x0001;
constexpr std::size_t extra_header_size = 4; // id and length

// The flag bits of traditional and of strong encryption, and the method of AES.
constexpr int encrypted_flags = 0x41;
constexpr int aes_method = 99;
// The systems that made a member, which say how to read its attributes.
constexpr int system_ms_dos = 0;
constexpr int system_unix = 3;
constexpr std::uint32_t ms_dos_directory = 0x10;

// Where the central directory lies and how many records it holds.
struct directory_place {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

struct reading {
    int fd;
    std::string& error;
    bool& io;

    // Reads exactly count bytes at offset; false with the message set when the system
    // fails or the file ends first (the archive is shorter than its records say).
    bool read(std::uint64_t offset, void* buffer, std::size_t count, const char* what) {
        const long got = platform::read_at(fd, buffer, count, offset);
        if (got < 0) {
            io = true;
            error = std::string("read error: ") + std::strerror(errno);
            return false;
        }
        if (static_cast<std::size_t>(got) != count) {
            error = std::string("damaged archive: cut short in ") + what;
            return false;
        }
        return true;
    }
};

// The ZIP64 end record, found through the locator just before the end record at
// end_at.
bool read_zip64_end(reading& r, std::uint64_t end_at, directory_place& d) {
    unsigned char locator[zip64_locator_size] = {};
    unsigned char record[zip64_end_size] = {};
    if (end_at < zip64_locator_size) {
        r.error = "damaged archive: ZIP64 end record missing";
        return false;
    }
    if (!r.read(end_at - zip64_locator_size, locator, sizeof locator, "its ZIP64 locator")) {
        return false;
    }
    if (get_u32(locator) != zip64_locator_signature) {
        r.error = "damaged archive: ZIP64 end record missing";
        return false;
    }
    if (!r.read(get_u64(locator + zip64_locator_end_offset), record, sizeof record,
                "its ZIP64 end record")) {
        return false;
    }
    if (get_u32(record) != zip64_end_signature) {
        r.error = "damaged archive: ZIP64 end record missing";
        return false;
    }
    d.entries = get_u64(record + zip64_end_entries);
    d.size = get_u64(record + zip64_end_directory_size);
    d.offset = get_u64(record + zip64_end_directory_offset);
    return true;
}

// The end record (and a comment of up to 65535 bytes) closes the file; it leads to the
// central directory.
bool find_directory(reading& r, std::uint64_t size, directory_place& d) {
    const std::uint64_t tail_size = size < end_size + max_comment ? size : end_size + max_comment;
    std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
    if (!r.read(size - tail_size, tail.data(), tail.size(), "its end record")) {
        return false;
    }
    std::size_t end = std::string::npos;
    for (std::size_t i = tail.size() >= end_size ? tail.size() - end_size + 1 : 0; i-- > 0;) {
        if (get_u32(&tail[i]) == end_signature &&
            i + end_size + get_u16(&tail[i + end_comment_length]) <= tail.size()) {
            end = i;
            break;
        }
    }
    if (end == std::string::npos) {
        r.error = "damaged archive: no ZIP end record";
        return false;
    }
    const unsigned char* e = &tail[end];
    d.entries = get_u16(e + end_entries);
    d.size = get_u32(e + end_directory_size);
    d.offset = get_u32(e + end_directory_offset);
    if (d.entries == zip64_marker_16 || d.size == zip64_marker_32 || d.offset == zip64_marker_32) {
        return read_zip64_end(r, size - tail_size + end, d);
    }
    return true;
}

// One member from its record h in the central directory, whose name and extra field
// have the lengths given.
zip_entry read_record(const unsigned char* h, std::size_t name_length, std::size_t extra_length) {
    zip_entry m;
    m.name.assign(reinterpret_cast<const char*>(h + record_size), name_length);
    const int flags = get_u16(h + record_flags);
    m.method = get_u16(h + record_method);
    m.encrypted = (flags & encrypted_flags) != 0 || m.method == aes_method;
    m.packed = get_u32(h + record_packed);
    m.unpacked = get_u32(h + record_unpacked);
    // ZIP64 sizes in the extra field, in this order, for the fields that say so.
    const std::size_t extra = record_size + name_length;
    for (std::size_t x = extra; x + extra_header_size <= extra + extra_length;) {
        const std::size_t id = get_u16(h + x);
        const std::size_t length = get_u16(h + x + 2);
        const std::size_t field_end = x + extra_header_size + length;
        if (id == zip64_extra_id) {
            std::size_t at = x + extra_header_size;
            if (m.unpacked == zip64_marker_32 && at + 8 <= field_end) {
                m.unpacked = get_u64(h + at);
                at += 8;
            }
            if (m.packed == zip64_marker_32 && at + 8 <= field_end) {
                m.packed = get_u64(h + at);
            }
        }
        x = field_end;
    }
    const int system = h[record_system];
    const std::uint32_t attributes = get_u32(h + record_attributes);
    if (system == system_unix) { // the file type is in the high half
        const std::uint32_t type = (attributes >> 16) & S_IFMT;
        m.plain_file = type == 0 || type == S_IFREG;
    } else if (system == system_ms_dos) {
        m.plain_file = (attributes & ms_dos_directory) == 0;
    }
    if (!m.name.empty() && (m.name.back() == '/' || m.name.back() == '\\')) {
        m.plain_file = false;
    }
    return m;
}

} // namespace

bool zip_method_supported(int method) {
    return method == 0 || method == 8 || method == 12 || method == 14 || method == 95;
}

bool zip_list(int fd, std::uint64_t size, std::uint64_t directory_limit,
              std::vector<zip_entry>& entries, std::string& error, bool& io) {
    reading r{fd, error, io};
    directory_place d;
    if (!find_directory(r, size, d)) {
        return false;
    }
    if (d.offset > size || d.size > size - d.offset || d.size > directory_limit) {
        error = "damaged archive: ZIP directory outside the file";
        return false;
    }
    std::vector<unsigned char> dir(static_cast<std::size_t>(d.size));
    if (!r.read(d.offset, dir.data(), dir.size(), "its directory")) {
        return false;
    }
    std::size_t pos = 0;
    while (pos + record_size <= dir.size() && get_u32(&dir[pos]) == directory_signature) {
        const unsigned char* h = &dir[pos];
        const std::size_t name_length = get_u16(h + record_name_length);
        const std::size_t extra_length = get_u16(h + record_extra_length);
        const std::size_t record =
            record_size + name_length + extra_length + get_u16(h + record_comment_length);
        if (pos + record > dir.size()) {
            break;
        }
        entries.push_back(read_record(h, name_length, extra_length));
        pos += record;
    }
    if (entries.size() != d.entries || pos != dir.size()) {
        entries.clear();
        error = "damaged archive: ZIP directory does not match its end record";
        return false;
    }
    return true;
}

} // namespace archive_io
