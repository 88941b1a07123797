// Pieces shared by the two area kinds of msgbase: descriptors, disk access,
// little-endian serialisation and the area/message records.
#pragma once

#include "msgbase/msgbase.h"
#include "platform/dirs.h"
#include "platform/little_endian.h"
#include "platform/unique_fd.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace msgbase::detail {

// Disk access, all through the platform's system-call wrappers.
bool write_all_at(int fd, off_t offset, const void* data, std::size_t size);
bool truncate_to(int fd, off_t size);
// Reads exactly size bytes at offset; false on a short read or an error.
bool read_all_at(int fd, off_t offset, void* data, std::size_t size);

// fsync; true also where the file system cannot sync (EINVAL, EROFS).
bool sync_fd(int fd);

// Hands a note about a repaired area to the caller's handler, if one is set.
void notice(const std::string& text);

// Little-endian serialisation into a byte buffer.
struct byte_writer {
    std::vector<unsigned char>& out;
    void u16(std::uint16_t v) {
        out.push_back(static_cast<unsigned char>(v & 0xFF));
        out.push_back(static_cast<unsigned char>(v >> 8));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
    }
    // A text field of size bytes: at most size-1 characters, then NUL padding.
    void text(const char* s, std::size_t size);
    void bytes(const void* data, std::size_t size);
    void stamp(const dos_stamp& s) {
        u16(s.date);
        u16(s.time);
    }
};

using platform::get_u16;
using platform::get_u32;
using platform::put_u32;

bool has_kludge(const std::vector<std::string>& kludges, const char* tag);

// The lock of a Squish base: byte 0 of the .sqd file, exclusive. Open-file-description
// locks conflict with the classic record locks of other Squish tools and, unlike those,
// are not dropped when some other descriptor of the file is closed in this process.
class base_lock {
  public:
    explicit base_lock(int fd) : fd_(fd) {}
    ~base_lock() { unlock(); }
    base_lock(const base_lock&) = delete;
    base_lock& operator=(const base_lock&) = delete;

    // Tries for about five seconds; false (errno set) when the lock cannot be had.
    bool lock();
    void unlock();

  private:
    int command() const;

    int fd_;
    bool held_ = false;
    bool ofd_ = true;
};

// The two files of a Squish base, shared by the area and its messages.
struct squish_files {
    std::string base;
    platform::unique_fd sqd;
    platform::unique_fd sqi;
    bool busy = false; // a message of this area holds the lock
};

} // namespace msgbase::detail

namespace msgbase {

namespace detail {
struct msg_numbers; // *.msg: the highest number, kept while the directory is unchanged
}

struct area {
    int type = area_msg_dir;
    std::string name;               // *.msg: directory ending in "/"; Squish: base path
    std::uint16_t default_zone = 0; // from the start-up record
    std::shared_ptr<detail::squish_files> squish; // Squish only
    std::shared_ptr<detail::msg_numbers> numbers; // *.msg only
};

struct message {
    int type = area_msg_dir;
    std::uint16_t default_zone = 0;
    std::uint32_t number = 0;
    bool written = false;
    bool failed = false; // a write failed; the message cannot be written any more
    std::string dir;     // *.msg: the area's directory, ending in "/"
    std::shared_ptr<detail::msg_numbers> numbers; // *.msg: the area's
    // Squish: the base stays locked from creation to closing
    std::shared_ptr<detail::squish_files> squish;
    std::unique_ptr<detail::base_lock> lock;
};

namespace detail {
// The two area kinds.
area_handle open_msg_dir(const std::string& name, int mode, std::uint16_t default_zone);
message_handle create_msg_file(area& in);
int write_msg_file(message& msg, const message_header& header, const char* body,
                   std::size_t body_len, const char* ctrl, std::size_t ctrl_len);

area_handle open_squish(const std::string& name, int mode, std::uint16_t default_zone);
message_handle create_squish_message(area& in);
int write_squish_message(message& msg, const message_header& header, const char* body,
                         std::size_t body_len, const char* ctrl, std::size_t ctrl_len);
void release_squish_message(message& msg);
std::size_t write_msg_files(area& in, const std::vector<new_message>& msgs,
                            std::vector<std::uint32_t>& given,
                            const std::function<bool()>& prepare);
bool newest_msg_kludges(area& in, std::vector<std::string>& kludges);
bool newest_squish_kludges(area& in, std::vector<std::string>& kludges);
} // namespace detail

} // namespace msgbase
