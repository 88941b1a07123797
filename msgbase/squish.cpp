// Squish message base: NAME.sqd holds a 256-byte base header and a doubly linked chain
// of message frames, NAME.sqi one 12-byte index record per message. Changes are made
// only while byte 0 of NAME.sqd is locked, in an order that keeps the base readable
// after every system call and lets every failed step be undone.
#include "msgbase/internal.h"
#include "platform/dirs.h"

#include "platform/replacing_file.h"
#include "platform/retry.h"
#include "platform/sys_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace msgbase::detail {

bool base_lock::lock() {
    // About five seconds in steps of 10 ms, counted rather than timed, so that a clock
    // set back or held still cannot stretch the wait.
    constexpr int attempts = 500;
    for (int attempt = 1;; ++attempt) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        if (platform::retry_interrupted([&] { return ::fcntl(fd_, command(), &fl); }) == 0) {
            held_ = true;
            return true;
        }
        if (errno == EINVAL && ofd_) {
            ofd_ = false; // the kernel has no open-file-description locks
            continue;
        }
        if (errno != EAGAIN && errno != EACCES)
            return false;
        if (attempt >= attempts) {
            errno = EAGAIN;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void base_lock::unlock() {
    if (!held_)
        return;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    int err = errno;
    ::fcntl(fd_, command(), &fl);
    errno = err;
    held_ = false;
}

int base_lock::command() const {
#ifdef F_OFD_SETLK
    if (ofd_)
        return F_OFD_SETLK;
#endif
    return F_SETLK;
}

namespace {

constexpr std::size_t base_header_size = 256;
constexpr std::size_t frame_header_size = 28;
constexpr std::size_t xmsg_size = 238;
constexpr std::size_t index_record_size = 12;
constexpr std::uint32_t frame_id = 0xAFAE4453u;

// Offsets in the base header.
constexpr std::size_t bh_len = 0;
constexpr std::size_t bh_num_msg = 4;
constexpr std::size_t bh_high_msg = 8;
constexpr std::size_t bh_uid = 20;
constexpr std::size_t bh_begin_frame = 104;
constexpr std::size_t bh_last_frame = 108;
constexpr std::size_t bh_free_frame = 112;
constexpr std::size_t bh_last_free_frame = 116;
constexpr std::size_t bh_end_frame = 120;
constexpr std::size_t bh_sz_sqhdr = 130;

std::vector<unsigned char> empty_base_header() {
    std::vector<unsigned char> h;
    h.reserve(base_header_size);
    byte_writer w{h};
    w.u16(base_header_size); // len
    w.u16(0);                // rsvd1
    w.u32(0);                // num_msg
    w.u32(0);                // high_msg
    w.u32(0);                // skip_msg
    w.u32(0);                // high_water
    w.u32(1);                // uid
    w.text("", 80);          // base path: optional, left empty
    w.u32(0);                // begin_frame
    w.u32(0);                // last_frame
    w.u32(0);                // free_frame
    w.u32(0);                // last_free_frame
    w.u32(base_header_size); // end_frame
    w.u32(0);                // max_msg
    w.u16(0);                // keep_days
    w.u16(frame_header_size);
    h.resize(base_header_size, 0);
    return h;
}

std::string dir_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Creates an empty base. The header is written under a temporary name and the file is
// then linked to NAME.sqd, so no other program ever sees a base without its header;
// the lock is taken before the link and the index emptied only by the creator.
// Returns 1 when the base was created (files open in sq), 0 when it appeared
// meanwhile (nothing changed), -1 on failure.
int create_base(squish_files& sq, const std::string& sqd_path, const std::string& sqi_path) {
    if (!platform::make_dirs(dir_of(sq.base)))
        return -1;

    bool created_sqi = true;
    int ifd = platform::sys_open(sqi_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (ifd < 0 && errno == EEXIST) {
        created_sqi = false;
        ifd = platform::sys_open(sqi_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    }
    if (ifd < 0)
        return -1;
    platform::unique_fd sqi(ifd);
    auto drop_sqi = [&] {
        if (created_sqi)
            platform::sys_unlink(sqi_path.c_str());
    };

    std::vector<unsigned char> header = empty_base_header();
    std::string temp;
    platform::unique_fd sqd;
    for (unsigned attempt = 0; attempt < 100 && !sqd.valid(); ++attempt) {
        temp = sqd_path + ".new" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        int fd = platform::sys_open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd >= 0)
            sqd = platform::unique_fd(fd);
        else if (errno != EEXIST)
            break;
    }
    if (!sqd.valid()) {
        int err = errno;
        drop_sqi();
        errno = err;
        return -1;
    }
    base_lock lock(sqd.get());
    if (!lock.lock() || !write_all_at(sqd.get(), 0, header.data(), header.size()) ||
        !sync_fd(sqd.get())) {
        int err = errno;
        platform::sys_unlink(temp.c_str());
        drop_sqi();
        errno = err;
        return -1;
    }
    if (platform::sys_link(temp.c_str(), sqd_path.c_str()) != 0) {
        int err = errno;
        platform::sys_unlink(temp.c_str());
        if (err == EEXIST)
            return 0; // another program created the base first
        if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) {
            drop_sqi();
            errno = err;
            return -1;
        }
        // A file system without hard links: create the file in place instead, and
        // remove it again if its header cannot be written.
        lock.unlock();
        int fd = platform::sys_open(sqd_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd < 0) {
            if (errno == EEXIST)
                return 0;
            err = errno;
            drop_sqi();
            errno = err;
            return -1;
        }
        platform::unique_fd direct(fd);
        base_lock direct_lock(direct.get());
        if (!direct_lock.lock() || !write_all_at(direct.get(), 0, header.data(), header.size()) ||
            !sync_fd(direct.get())) {
            err = errno;
            platform::sys_unlink(sqd_path.c_str());
            drop_sqi();
            errno = err;
            return -1;
        }
        truncate_to(sqi.get(), 0);
        sq.sqd = std::move(direct);
        sq.sqi = std::move(sqi);
        return 1;
    }
    platform::sys_unlink(temp.c_str());
    // A stale index of an earlier base must not be taken over. Should emptying fail,
    // the base is still sound: an index longer than num_msg records is cut at the
    // next append.
    truncate_to(sqi.get(), 0);
    platform::sync_dir(dir_of(sq.base));
    sq.sqd = std::move(sqd);
    sq.sqi = std::move(sqi);
    return 1;
}

// The fields of the base header that an append uses.
struct base_state {
    unsigned char raw[base_header_size];
    std::uint32_t len, num_msg, high_msg, uid, begin_frame, last_frame, end_frame;
};

bool valid_base(base_state& b, off_t sqd_size, off_t sqi_size) {
    const unsigned char* r = b.raw;
    b.len = get_u16(r + bh_len);
    b.num_msg = get_u32(r + bh_num_msg);
    b.high_msg = get_u32(r + bh_high_msg);
    b.uid = get_u32(r + bh_uid);
    b.begin_frame = get_u32(r + bh_begin_frame);
    b.last_frame = get_u32(r + bh_last_frame);
    b.end_frame = get_u32(r + bh_end_frame);
    std::uint32_t free_frame = get_u32(r + bh_free_frame);
    std::uint32_t last_free = get_u32(r + bh_last_free_frame);
    if (b.len < base_header_size || b.len > 1023)
        return false;
    if (get_u16(r + bh_sz_sqhdr) != frame_header_size)
        return false;
    if (b.num_msg != b.high_msg || b.uid == 0 || b.uid == 0xFFFFFFFFu ||
        std::uint64_t{b.num_msg} > std::uint64_t{b.uid} + 1)
        return false;
    if (b.end_frame < b.len || b.begin_frame > b.end_frame || b.last_frame > b.end_frame ||
        free_frame > b.end_frame || last_free > b.end_frame)
        return false;
    if (static_cast<std::uint64_t>(sqd_size) < b.end_frame)
        return false;
    if ((b.last_frame == 0) != (b.begin_frame == 0) || (b.last_frame == 0) != (b.num_msg == 0))
        return false;
    if (b.last_frame != 0 &&
        (b.last_frame < b.len || std::uint64_t{b.last_frame} + frame_header_size > b.end_frame))
        return false;
    if (static_cast<std::uint64_t>(sqi_size) < std::uint64_t{b.num_msg} * index_record_size)
        return false;
    return true;
}

} // namespace

namespace {

// Removes the temporary files "NAME.sqd.new<pid>-<n>" that creators of the base left
// when they were killed (their process is gone).
void remove_stale_temps(const std::string& base) {
    std::string dir = dir_of(base);
    const std::string prefix =
        base.substr(dir.empty() ? 0 : dir.size() + (dir == "/" ? 0 : 1)) + ".sqd.new";
    platform::dir_handle d(dir.empty() ? "." : dir);
    if (!d.valid())
        return;
    std::vector<std::string> stale;
    while (dirent* e = d.next()) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        char* end = nullptr;
        long pid = std::strtol(e->d_name + prefix.size(), &end, 10);
        if (pid > 0 && pid != ::getpid() && end != nullptr && *end == '-' &&
            ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            stale.emplace_back(e->d_name);
    }
    for (const auto& file : stale)
        platform::sys_unlink(((dir.empty() ? std::string() : dir + "/") + file).c_str());
}

} // namespace

area_handle open_squish(const std::string& name, int mode, std::uint16_t default_zone) {
    remove_stale_temps(name);
    auto sq = std::make_shared<squish_files>();
    sq->base = name;
    std::string sqd_path = name + ".sqd";
    std::string sqi_path = name + ".sqi";
    for (int round = 0; round < 2 && !sq->sqd.valid(); ++round) {
        int fd = platform::sys_open(sqd_path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            sq->sqd = platform::unique_fd(fd);
            break;
        }
        if (errno != ENOENT || mode != open_create)
            return nullptr;
        int rc = create_base(*sq, sqd_path, sqi_path);
        if (rc < 0)
            return nullptr;
    }
    if (!sq->sqd.valid())
        return nullptr;
    if (!sq->sqi.valid()) {
        // A missing index of a base with messages is caught by the size test on append.
        int fd = platform::sys_open(sqi_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        if (fd < 0)
            return nullptr;
        sq->sqi = platform::unique_fd(fd);
    }
    area_handle a(new area);
    a->type = area_squish;
    a->name = name;
    a->default_zone = default_zone;
    a->squish = std::move(sq);
    return a;
}

namespace {

// Reads the base header and checks it, with the last frame of the chain; under the lock.
bool read_valid_base(const squish_files& sq, base_state& b, struct stat& sqd_st,
                     struct stat& sqi_st) {
    const int sqd = sq.sqd.get();
    if (::fstat(sqd, &sqd_st) != 0 || ::fstat(sq.sqi.get(), &sqi_st) != 0)
        return false;
    if (sqd_st.st_size < static_cast<off_t>(base_header_size) ||
        !read_all_at(sqd, 0, b.raw, base_header_size) ||
        !valid_base(b, sqd_st.st_size, sqi_st.st_size)) {
        errno = EINVAL;
        return false;
    }
    if (b.last_frame != 0) {
        unsigned char last[frame_header_size];
        if (!read_all_at(sqd, b.last_frame, last, sizeof last) || get_u32(last) != frame_id ||
            get_u32(last + 4) != 0) {
            errno = EINVAL;
            return false;
        }
    }
    return true;
}

} // namespace

namespace {

// Undoes an append that was cut off after it linked its frame to the last one but before
// it wrote the base header: the last frame of the header then points forward to a frame
// at or past end_frame, which no reader may follow. The link is cleared; the frame
// itself lies past end_frame and is overwritten by the next append. Under the lock.
// False when the base needs repair but could not be repaired.
bool undo_cut_append(const squish_files& sq) {
    const int sqd = sq.sqd.get();
    unsigned char raw[base_header_size];
    if (!read_all_at(sqd, 0, raw, sizeof raw))
        return true; // the check that follows reports it
    const std::uint32_t last_frame = get_u32(raw + bh_last_frame);
    const std::uint32_t end_frame = get_u32(raw + bh_end_frame);
    if (last_frame == 0 || get_u16(raw + bh_len) != base_header_size)
        return true;
    unsigned char last[frame_header_size];
    if (!read_all_at(sqd, last_frame, last, sizeof last) || get_u32(last) != frame_id)
        return true;
    const std::uint32_t next = get_u32(last + 4);
    if (next == 0 || next < end_frame)
        return true; // sound, or damaged in a way this writer did not cause: left alone
    const unsigned char zero[4] = {0, 0, 0, 0};
    if (!write_all_at(sqd, last_frame + 4, zero, sizeof zero) || !sync_fd(sqd))
        return false;
    notice("Squish base " + sq.base + ": an interrupted append was undone");
    return true;
}

} // namespace

// The base is locked, repaired if an append was cut off, and checked now; it stays
// locked until the message is closed, so the number found here is the one the message
// gets.
message_handle create_squish_message(area& in) {
    if (!in.squish || !in.squish->sqd.valid()) {
        errno = EBADF;
        return nullptr;
    }
    if (in.squish->busy) {
        errno = EBUSY; // one message at a time per area
        return nullptr;
    }
    auto lock = std::make_unique<base_lock>(in.squish->sqd.get());
    if (!lock->lock())
        return nullptr;
    if (!undo_cut_append(*in.squish))
        return nullptr;
    base_state b{};
    struct stat sqd_st {
    }, sqi_st{};
    if (!read_valid_base(*in.squish, b, sqd_st, sqi_st))
        return nullptr;
    message_handle m(new message);
    m->type = area_squish;
    m->default_zone = in.default_zone;
    m->number = b.num_msg + 1;
    m->squish = in.squish;
    m->lock = std::move(lock);
    in.squish->busy = true;
    return m;
}

bool newest_squish_kludges(area& in, std::vector<std::string>& kludges) {
    if (!in.squish || !in.squish->sqd.valid() || in.squish->busy) {
        errno = EBADF;
        return false;
    }
    base_lock lock(in.squish->sqd.get());
    if (!lock.lock())
        return false;
    base_state b{};
    struct stat sqd_st {
    }, sqi_st{};
    if (!read_valid_base(*in.squish, b, sqd_st, sqi_st) || b.last_frame == 0)
        return false;
    unsigned char head[frame_header_size];
    if (!read_all_at(in.squish->sqd.get(), b.last_frame, head, sizeof head))
        return false;
    const std::uint32_t msg_length = get_u32(head + 16);
    const std::uint32_t clen = get_u32(head + 20);
    if (std::uint64_t{xmsg_size} + clen > msg_length ||
        std::uint64_t{b.last_frame} + frame_header_size + msg_length > b.end_frame)
        return false;
    std::vector<char> ctrl(clen);
    if (clen > 0 && !read_all_at(in.squish->sqd.get(), b.last_frame + frame_header_size + xmsg_size,
                                 ctrl.data(), ctrl.size()))
        return false;
    kludges = split_kludges(ctrl.data(), ctrl.size());
    return true;
}

void release_squish_message(message& msg) {
    if (msg.lock) {
        msg.lock.reset(); // unlocks
        msg.squish->busy = false;
    }
}

int write_squish_message(message& msg, const message_header& h, const char* body,
                         std::size_t body_len, const char* ctrl, std::size_t ctrl_len) {
    squish_files& sq = *msg.squish;
    const int sqd = sq.sqd.get();
    const int sqi = sq.sqi.get();

    std::uint64_t msg_length = xmsg_size + std::uint64_t{ctrl_len} + body_len;
    if (msg_length > 0x7FFFFFFFu) {
        errno = EFBIG;
        return -1;
    }

    // The lock is held since creation; the header is read again all the same, so that
    // nothing but what is on disk now is trusted.
    base_state b{};
    struct stat sqd_st {
    }, sqi_st{};
    if (!msg.lock || !read_valid_base(sq, b, sqd_st, sqi_st))
        return -1;
    const std::uint32_t frame_ofs = b.end_frame;
    const std::uint64_t new_end = std::uint64_t{frame_ofs} + frame_header_size + msg_length;
    if (new_end > 0xFFFFFFFFu) {
        errno = EFBIG;
        return -1;
    }
    // The frame: frame header, XMSG, control information, body.
    std::vector<unsigned char> frame;
    frame.reserve(static_cast<std::size_t>(frame_header_size + msg_length));
    byte_writer w{frame};
    w.u32(frame_id);
    w.u32(0);                                      // next_frame
    w.u32(b.last_frame);                           // prev_frame
    w.u32(static_cast<std::uint32_t>(msg_length)); // frame_length
    w.u32(static_cast<std::uint32_t>(msg_length)); // msg_length
    w.u32(static_cast<std::uint32_t>(ctrl_len));   // clen
    w.u16(0);                                      // frame_type: normal
    w.u16(0);
    const std::uint32_t attr = h.attr | attr_umsgid_valid;
    w.u32(attr);
    w.text(h.from, 36);
    const std::size_t to_pos = frame.size();
    w.text(h.to, 36);
    w.text(h.subject, 72);
    for (const address* a : {&h.orig, &h.dest}) {
        w.u16(a->zone);
        w.u16(a->net);
        w.u16(a->node);
        w.u16(a->point);
    }
    w.stamp(h.date_written);
    w.stamp(h.date_arrived);
    w.u16(static_cast<std::uint16_t>(h.utc_offset));
    w.u32(h.replyto);
    for (std::uint32_t r : h.replies)
        w.u32(r);
    w.u32(b.uid);
    w.text(h.ftsc_date, 20);
    w.bytes(ctrl, ctrl_len);
    w.bytes(body, body_len);

    unsigned char record[index_record_size];
    put_u32(record, frame_ofs);
    put_u32(record + 4, b.uid);
    std::uint32_t hash = squish_hash(reinterpret_cast<const char*>(frame.data() + to_pos));
    if (attr & attr_received)
        hash |= 0x80000000u;
    put_u32(record + 8, hash);

    unsigned char new_header[base_header_size];
    std::memcpy(new_header, b.raw, base_header_size);
    put_u32(new_header + bh_num_msg, b.num_msg + 1);
    put_u32(new_header + bh_high_msg, b.high_msg + 1);
    put_u32(new_header + bh_uid, b.uid + 1);
    if (b.last_frame == 0)
        put_u32(new_header + bh_begin_frame, frame_ofs);
    put_u32(new_header + bh_last_frame, frame_ofs);
    put_u32(new_header + bh_end_frame, static_cast<std::uint32_t>(new_end));

    // What the index slot held before, to put back if a later step fails.
    const off_t slot = static_cast<off_t>(std::uint64_t{b.num_msg} * index_record_size);
    unsigned char old_slot[index_record_size];
    std::size_t old_slot_len = 0;
    if (sqi_st.st_size > slot) {
        old_slot_len = static_cast<std::size_t>(
            std::min<off_t>(sqi_st.st_size - slot, static_cast<off_t>(index_record_size)));
        if (!read_all_at(sqi, slot, old_slot, old_slot_len))
            return -1;
    }

    // Append order, each step flushed before the next: the new frame past end_frame,
    // the index record past num_msg records, the link from the last frame, and last the
    // base header, whose single write makes the message part of the base. Until then a
    // reader that goes by the header sees the base exactly as before; a writer killed
    // after the link leaves a forward link that the next creation undoes. Each failure
    // undoes the steps already made.
    int err = 0;
    const unsigned char zero[4] = {0, 0, 0, 0};
    unsigned char link[4];
    put_u32(link, frame_ofs);
    auto undo_frame = [&] {
        if (sqd_st.st_size < static_cast<off_t>(new_end))
            truncate_to(sqd, sqd_st.st_size);
    };
    auto undo_link = [&] {
        if (b.last_frame != 0)
            write_all_at(sqd, b.last_frame + 4, zero, sizeof zero);
    };
    auto undo_index = [&] {
        if (old_slot_len > 0)
            write_all_at(sqi, slot, old_slot, old_slot_len);
        truncate_to(sqi, sqi_st.st_size);
    };

    if (!write_all_at(sqd, frame_ofs, frame.data(), frame.size()) || !sync_fd(sqd)) {
        err = errno;
        undo_frame();
    } else if (!write_all_at(sqi, slot, record, sizeof record) ||
               !truncate_to(sqi, slot + static_cast<off_t>(index_record_size)) || !sync_fd(sqi)) {
        err = errno;
        undo_index();
        undo_frame();
    } else if (b.last_frame != 0 &&
               (!write_all_at(sqd, b.last_frame + 4, link, sizeof link) || !sync_fd(sqd))) {
        err = errno;
        undo_link();
        undo_index();
        undo_frame();
    } else if (!write_all_at(sqd, 0, new_header, base_header_size) || !sync_fd(sqd)) {
        err = errno;
        write_all_at(sqd, 0, b.raw, base_header_size);
        undo_link();
        undo_index();
        undo_frame();
    }
    if (err != 0) {
        errno = err;
        return -1;
    }
    msg.number = b.num_msg + 1;
    return 0;
}

} // namespace msgbase::detail
