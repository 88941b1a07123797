// msgbase: the library's entry points, which hand each call to the area kind, and the
// helpers both kinds use.
#include "msgbase/internal.h"

#include "platform/read_at.h"
#include "platform/retry.h"
#include "platform/sys_calls.h"
#include "platform/write_all.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace msgbase {

namespace {

// Set by open_api and read by open_area, which copies the zone into the call that opens the area;
// close_api clears only the open flag.
struct api_state {
    bool open = false;
    std::uint16_t default_zone = 0;
};
api_state api;
void (*notice_handler)(const char* text) = nullptr;

} // namespace

void set_notice_handler(void (*handler)(const char* text)) {
    notice_handler = handler;
}

namespace detail {

// The handler gets a pointer into text, which lasts only for the call, so it must copy a line it
// wants to keep. With no handler set the report is dropped.
void notice(const std::string& text) {
    if (notice_handler != nullptr)
        notice_handler(text.c_str());
}

bool write_all_at(int fd, off_t offset, const void* data, std::size_t size) {
    return platform::write_all_at(fd, static_cast<std::uint64_t>(offset), data, size);
}

bool truncate_to(int fd, off_t size) {
    return platform::retry_interrupted([&] { return platform::sys_ftruncate(fd, size); }) == 0;
}

bool read_all_at(int fd, off_t offset, void* data, std::size_t size) {
    return platform::read_exactly_at(fd, data, size, static_cast<std::uint64_t>(offset));
}

bool sync_fd(int fd) {
    return platform::sys_fsync_counted(fd);
}

// Appends exactly size bytes: at most size-1 characters, then NULs, so a field of nonzero size
// ends in a NUL. A 40-character name in a 36-byte field becomes 35 characters and one NUL. A null
// s gives a field of zeros.
void byte_writer::text(const char* s, std::size_t size) {
    std::size_t n = 0;
    if (s != nullptr)
        while (n + 1 < size && s[n] != '\0')
            ++n;
    bytes(s, n);
    out.insert(out.end(), size - n, 0);
}

void byte_writer::bytes(const void* data, std::size_t size) {
    // Callers pass a null pointer with size 0 for an absent text, so the pointer is not touched
    // here.
    if (size == 0)
        return;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    out.insert(out.end(), p, p + size);
}

} // namespace detail

// Cuts at each SOH without needing one in front: text before the first SOH is a piece too. "A 1",
// SOH, SOH, "B" gives "A 1" and "B".
std::vector<std::string> split_kludges(const char* ctrl, std::size_t ctrl_len) {
    std::vector<std::string> pieces;
    if (ctrl == nullptr)
        return pieces;
    std::size_t end = 0;
    // The scan is bounded by ctrl_len, so control information read back from a base needs no
    // terminating NUL.
    while (end < ctrl_len && ctrl[end] != '\0')
        ++end;
    std::size_t i = 0;
    while (i < end) {
        if (ctrl[i] == '\x01') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < end && ctrl[j] != '\x01')
            ++j;
        pieces.emplace_back(ctrl + i, j - i);
        i = j;
    }
    return pieces;
}

namespace detail {

// The tag must be followed by the end of the kludge, a space or a colon: "MSGID" matches "MSGID:
// 1" but not "MSGIDX". The comparison is case-sensitive.
bool has_kludge(const std::vector<std::string>& kludges, const char* tag) {
    std::size_t len = std::strlen(tag);
    for (const auto& k : kludges)
        if (k.compare(0, len, tag) == 0 && (k.size() == len || k[len] == ' ' || k[len] == ':'))
            return true;
    return false;
}

} // namespace detail

// Defined here because msgbase.h only declares area, and deleting it needs the complete type.
void area_deleter::operator()(area* a) const {
    std::default_delete<area>()(a);
}

void message_deleter::operator()(message* m) const {
    if (m == nullptr)
        return;
    // Must come before the delete: it drops the lock and clears the busy flag in the files shared
    // with the area, without which the next create_message would fail with EBUSY.
    if (m->type == area_squish)
        detail::release_squish_message(*m);
    std::default_delete<message>()(m);
}

// Opens are not counted: a second call just replaces the zone, and one close_api ends them all. A
// refused version leaves the state as it was.
int open_api(const api_params& params) {
    if (params.version == 0 || params.version > api_version)
        return -1;
    api.open = true;
    api.default_zone = params.default_zone;
    return 0;
}

int close_api() {
    if (!api.open)
        return -1;
    api.open = false;
    return 0;
}

area_handle open_area(const std::string& name, int mode, int type) {
    if (!api.open) {
        errno = EINVAL;
        return nullptr;
    }
    if (name.empty() || (mode != open_existing && mode != open_create)) {
        errno = EINVAL;
        return nullptr;
    }
    switch (type) {
    case area_msg_dir:
        return detail::open_msg_dir(name, mode, api.default_zone);
    case area_squish:
        return detail::open_squish(name, mode, api.default_zone);
    default:
        errno = EINVAL;
        return nullptr;
    }
}

message_handle create_message(area& in, int mode, std::uint32_t number) {
    if (mode != create_new || number != 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (in.type == area_msg_dir)
        return detail::create_msg_file(in);
    return detail::create_squish_message(in);
}

int write_message(message& msg, bool append, const message_header& header, const char* body,
                  std::size_t body_len, std::size_t total_len, const char* ctrl,
                  std::size_t ctrl_len) {
    // A call refused here sets neither flag, so the caller may try again with corrected arguments.
    // total_len is only checked, not passed on.
    if (append || msg.written || msg.failed || total_len < body_len ||
        (body == nullptr && body_len > 0) || (ctrl == nullptr && ctrl_len > 0)) {
        errno = EINVAL;
        return -1;
    }
    int rc = msg.type == area_msg_dir
                 ? detail::write_msg_file(msg, header, body, body_len, ctrl, ctrl_len)
                 : detail::write_squish_message(msg, header, body, body_len, ctrl, ctrl_len);
    // Either outcome uses the message up; after a failure a new one must be created.
    if (rc == 0)
        msg.written = true;
    else
        msg.failed = true;
    return rc;
}

std::size_t write_messages(area& in, const std::vector<new_message>& msgs,
                           std::vector<std::uint32_t>* numbers,
                           const std::function<bool()>& prepare) {
    std::vector<std::uint32_t> given;
    // The whole batch is checked before anything is stored, so a bad last entry cannot leave the
    // earlier ones in the area.
    for (const new_message& m : msgs) {
        if ((m.body == nullptr && m.body_len > 0) || (m.ctrl == nullptr && m.ctrl_len > 0)) {
            errno = EINVAL;
            return 0;
        }
    }
    std::size_t stored = 0;
    if (in.type == area_msg_dir) {
        stored = detail::write_msg_files(in, msgs, given, prepare);
    } else if (!prepare || prepare()) {
        // A Squish append is ordered on its own: one message after the other.
        for (const new_message& m : msgs) {
            // The handle lives for one pass of the loop; its end releases the Squish lock and busy
            // flag that the next create_message needs.
            auto msg = create_message(in, create_new, 0);
            if (!msg || write_message(*msg, false, m.header, m.body, m.body_len, m.body_len, m.ctrl,
                                      m.ctrl_len) != 0) {
                // Releasing the message may change errno, and the caller needs the reason for the
                // failure.
                int err = errno;
                msg.reset();
                errno = err;
                // Stopping here keeps the stored messages a prefix of the batch: if the third of
                // five fails, 2 is returned with two numbers.
                break;
            }
            given.push_back(msg->number);
            ++stored;
        }
    }
    if (numbers != nullptr)
        numbers->insert(numbers->end(), given.begin(), given.end());
    return stored;
}

std::uint32_t message_number(const message& msg) {
    return msg.number;
}

int close_message(message_handle msg) {
    if (!msg)
        return -1;
    msg.reset();
    return 0;
}

bool newest_kludges(area& in, std::vector<std::string>& kludges) {
    kludges.clear();
    return in.type == area_msg_dir ? detail::newest_msg_kludges(in, kludges)
                                   : detail::newest_squish_kludges(in, kludges);
}

int close_area(area_handle a) {
    if (!a)
        return -1;
    a.reset();
    return 0;
}

// Folds only ASCII capitals and reads bytes as unsigned, so the result does not depend on the
// signedness of char. "Ab" gives 0x61, then 0x610 + 0x62 = 0x672.
std::uint32_t squish_hash(const char* name) {
    std::uint32_t h = 0;
    if (name == nullptr)
        return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        std::uint32_t c = *p;
        if (c >= 'A' && c <= 'Z')
            c += 32;
        h = (h << 4) + c;
        // The top four bits would be lost at the next shift, so they are first merged into bits
        // 4-7: 0x50000003 becomes 0x50000053.
        std::uint32_t g = h & 0xF0000000u;
        if (g != 0) {
            h |= g >> 24;
            h |= g;
        }
    }
    // Bit 31 is left clear because write_squish_message sets it in the index record of a received
    // message.
    return h & 0x7FFFFFFFu;
}

} // namespace msgbase
