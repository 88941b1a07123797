// msgbase: a small writer for local FidoNet message areas.
//
// Two kinds of area are supported: a directory of stored messages (one N.msg file per
// message) and a Squish message base (NAME.sqd data file, NAME.sqi index). The library
// creates new messages only; it never deletes or renumbers what is there, and of what is
// there it reads only the kludges of the newest message (newest_kludges).
//
// Use:
//     msgbase::open_api({1, default_zone});
//     auto area = msgbase::open_area(name, msgbase::open_create, msgbase::area_msg_dir);
//     auto msg = msgbase::create_message(*area, msgbase::create_new, 0);
//     msgbase::write_message(*msg, false, header, body, body_len, body_len, ctrl, ctrl_len);
//     msgbase::close_message(std::move(msg));
//     msgbase::close_area(std::move(area));
//     msgbase::close_api();
//
// Handles are owned by std::unique_ptr: a handle that goes out of scope without the
// close call is closed all the same.
//
// Safety: a new N.msg appears whole or not at all. It is written and flushed under a
// temporary name in the directory and then linked to the next free number, so a tosser
// writing into the same directory is never overwritten and never sees a half-written
// file; numbering starts at 2, because tossers keep 1.msg as their high-water mark and
// never export it. A Squish base is changed only while byte 0 of its .sqd file is
// locked for writing (the lock that Squish tools honour), its header is read after the
// lock is taken, and an append writes in an order that leaves the base readable after
// every single system call: the new frame past the end, the index record, the link from
// the previous last frame, and last the base header, which makes the message part of
// the base. An append cut off before its header was written is undone when the next
// message is created (see set_notice_handler). Earlier messages are never rewritten;
// only the forward link of the last one is set. A failed write leaves the area as it
// was. Every system call goes through platform/sys_calls.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace msgbase {

// A FidoNet address as stored in message headers.
struct address {
    std::uint16_t zone = 0;
    std::uint16_t net = 0;
    std::uint16_t node = 0;
    std::uint16_t point = 0;
};

// A DOS date/time stamp: date word (day bits 0-4, month bits 5-8, year-1980 bits 9-15)
// and time word (seconds/2 bits 0-4, minutes bits 5-10, hours bits 11-15).
struct dos_stamp {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// Attribute bits of a message.
constexpr std::uint32_t attr_private = 0x0001;
constexpr std::uint32_t attr_crash = 0x0002;
constexpr std::uint32_t attr_received = 0x0004;
constexpr std::uint32_t attr_sent = 0x0008;
constexpr std::uint32_t attr_file_attached = 0x0010;
constexpr std::uint32_t attr_in_transit = 0x0020;
constexpr std::uint32_t attr_orphan = 0x0040;
constexpr std::uint32_t attr_kill_sent = 0x0080;
constexpr std::uint32_t attr_local = 0x0100;
constexpr std::uint32_t attr_hold = 0x0200;
constexpr std::uint32_t attr_umsgid_valid = 0x00020000; // Squish; set by the library

// The header of a message. Text fields are NUL-terminated; the library writes at most
// size-1 characters of each and pads the rest of the field with NUL.
struct message_header {
    std::uint32_t attr = 0;
    char from[36] = {};
    char to[36] = {};
    char subject[72] = {};
    address orig;
    address dest;
    dos_stamp date_written;
    dos_stamp date_arrived;
    std::int16_t utc_offset = 0; // minutes; Squish only
    std::uint32_t replyto = 0;
    std::uint32_t replies[9] = {};
    std::uint32_t umsgid = 0; // ignored on writing: a Squish base assigns it
    char ftsc_date[20] = {};  // "dd Mmm yy  hh:mm:ss"
};

// The start-up record: zero except for the interface version and the default zone.
struct api_params {
    std::uint16_t version = 0;      // interface version the caller needs: 1
    std::uint16_t default_zone = 0; // zone of addresses that carry none
};

constexpr std::uint16_t api_version = 1;

enum area_type { area_msg_dir = 0, area_squish = 1 };
enum area_mode { open_existing = 0, open_create = 1 }; // create the area when missing
enum message_mode { create_new = 1 };                  // create a message

struct area;    // an open message area
struct message; // a message being created in an area

struct area_deleter {
    void operator()(area* a) const;
};
struct message_deleter {
    void operator()(message* m) const;
};
using area_handle = std::unique_ptr<area, area_deleter>;
using message_handle = std::unique_ptr<message, message_deleter>;

// Opens the library. 0 on success, -1 when the version is not supported.
int open_api(const api_params& params);
// Closes the library. 0 on success, -1 when it was not open.
int close_api();

// Opens the area: for area_msg_dir the name is a directory (a trailing "/" is allowed),
// for area_squish the path of the base without extension. With open_create a missing
// area is created (directories with their parents). Null on failure (errno set) or
// when the library is not open.
area_handle open_area(const std::string& name, int mode, int type);

// Creates a message. Only number 0 (the next free number) with create_new is
// supported. A *.msg message gets its number when it is written. A Squish base is locked (waiting
// up to about five seconds for other programs) and checked; it stays locked until the message is
// closed, and one message at a time can be open per Squish area. Null on failure: the
// number cannot be reserved, the lock cannot be had, or the base is not sound.
message_handle create_message(area& in, int mode, std::uint32_t number);

// Writes the message once: header, body (body_len bytes; total_len must not be smaller)
// and control information (ctrl_len bytes including its terminating NUL; SOH-separated
// kludges without line ends). append must be false: texts are written in one go.
// 0 on success, -1 on failure; after a failure the area is as it was before.
int write_message(message& msg, bool append, const message_header& header, const char* body,
                  std::size_t body_len, std::size_t total_len, const char* ctrl,
                  std::size_t ctrl_len);

// One message of a batch for write_messages: what write_message takes, in buffers that
// the caller keeps until the call returns.
struct new_message {
    message_header header;
    const char* body = nullptr;
    std::size_t body_len = 0;
    const char* ctrl = nullptr; // as for write_message: ctrl_len includes the NUL
    std::size_t ctrl_len = 0;
};

// Stores the messages in their order, each as create_message and write_message would,
// and returns how many were stored: always the first ones of the batch. When fewer than
// all were stored, errno tells why, and none of the rest is in the area. In a *.msg
// directory the flushes to disk are shared: every message is written and flushed under
// its temporary name first, then they get their numbers one after the other, and the
// directory is flushed once; a message appears whole or not at all, as with
// write_message. The numbers given go into numbers (when not null), one per stored
// message.
//
// prepare, when given, is called once before the first message is flushed (not at all
// when none gets that far): in a *.msg directory after the files are written under
// their temporary names, so that a caller that must flush files of its own before the
// messages count can do it in the same round of flushes (the first flush then commits
// the file system's journal for all). When it returns false, nothing is stored and 0
// comes back with errno as prepare left it.
std::size_t write_messages(area& in, const std::vector<new_message>& msgs,
                           std::vector<std::uint32_t>* numbers = nullptr,
                           const std::function<bool()>& prepare = {});

// The number of the message: the N of N.msg (0 until written), or its Squish message
// number.
std::uint32_t message_number(const message& msg);

// Releases the message and the Squish lock.
int close_message(message_handle msg);
// Releases the area.
int close_area(area_handle a);

// The kludges (control information split at SOH) of the newest message in the area:
// the highest-numbered N.msg, or the last message of a Squish base. Lets a writer that
// was cut off between storing a message and noting it stored find out which it was.
// False when the area holds no message or it cannot be read.
bool newest_kludges(area& in, std::vector<std::string>& kludges);

// Control information as a caller passes it: up to ctrl_len bytes or the first NUL,
// split at SOH into its kludges (empty pieces dropped).
std::vector<std::string> split_kludges(const char* ctrl, std::size_t ctrl_len);

// The hash of a "to" name kept in the Squish index (received bit not included).
std::uint32_t squish_hash(const char* name);

// Where the library reports an area it repaired (an append of a killed writer undone):
// the handler gets one line of text. None by default.
void set_notice_handler(void (*handler)(const char* text));

} // namespace msgbase
