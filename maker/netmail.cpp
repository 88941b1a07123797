// Netmail to the coordinators: error notifications, receipts and the submit file
// attach. One message is built at a time (header, control information made from its
// kludge lines, a body collected piece by piece) and stored through msgbase in the
// message area named by the "messages" setting. A message that cannot be stored waits
// in the netmail queue and is stored by the next run, before that run's own messages.
#include "maker/netmail.h"
#include "maker/address.h"
#include "maker/fileops.h"
#include "maker/helpers.h"
#include "maker/log.h"
#include "maker/maker.h"
#include "maker/seams.h"

#include "msgbase/msgbase.h"
#include "platform/dirs.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"
#include "platform/text_file.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>
#include <vector>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <strings.h>

namespace maker {

namespace netmail_seams {
std::time_t (*clock)() = nullptr;
} // namespace netmail_seams

namespace {

// The attributes every message of the maker carries; a notice addressed to this site
// itself is filed as sent (attr_self_copy).
constexpr std::uint32_t attr_always =
    msgbase::attr_private | msgbase::attr_kill_sent | msgbase::attr_local;
constexpr std::size_t body_start_size = 32768;
constexpr char soh = '\x01';

const char* const from_name = BRINDLE_NAME;
const char* const month_abbr[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct pending_message {
    msgbase::message_header header;
    std::string control; // SOH-separated kludges, without the terminating NUL
    bool has_body = false;
    std::string body;
    bool short_of_memory = false; // a piece of the body could not be added
};

std::optional<pending_message> pending;
bool holding = false;              // netmail_send collects into held
std::vector<pending_message> held; // messages collected for netmail_release
std::uint32_t msgid_serial = 0;    // 0 until the first message of the run
std::uint32_t serial_floor = 0;    // the serial after the newest one this site used
bool queue_may_hold = true;        // false once the netmail queue was found empty

std::time_t now() {
    return netmail_seams::clock != nullptr ? netmail_seams::clock() : std::time(nullptr);
}

// Text from outside (file names, paths, lines of an update file) as it goes into a
// message: every byte below 0x20 becomes "?", so that it can neither begin a kludge
// (SOH) nor break a line. With keep_line_end a final line feed, the line break the body
// needs, stays.
std::string outside_text(std::string text, bool keep_line_end = false) {
    const bool line_end = keep_line_end && !text.empty() && text.back() == '\n';
    if (line_end)
        text.pop_back();
    text = controls_masked(std::move(text));
    if (line_end)
        text.push_back('\n');
    return text;
}

// Copies text into a fixed header field: at most size-1 characters and a NUL.
template <std::size_t size> void set_field(char (&field)[size], const std::string& text) {
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

msgbase::address to_msgbase(const fido_address& a) {
    return {a.zone, a.net, a.node, a.point};
}

// The DOS date and time words of a local time.
msgbase::dos_stamp dos_stamp_of(const std::tm& t) {
    int year = t.tm_year + 1900 - 1980;
    year = year < 0 ? 0 : (year > 127 ? 127 : year);
    msgbase::dos_stamp s;
    s.date =
        static_cast<std::uint16_t>((t.tm_mday & 31) | (((t.tm_mon + 1) & 15) << 5) | (year << 9));
    s.time = static_cast<std::uint16_t>(((t.tm_sec / 2) & 31) | ((t.tm_min & 63) << 5) |
                                        ((t.tm_hour & 31) << 11));
    return s;
}

// "%d %b %y  %H:%M:%S" with English month names, whatever the locale.
std::string fts_date_of(const std::tm& t) {
    char text[32];
    int month = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
    std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", t.tm_mday % 100,
                  month_abbr[month], ((t.tm_year % 100) + 100) % 100, t.tm_hour % 100,
                  t.tm_min % 100, t.tm_sec % 100);
    return text;
}

bool is_line_end(char c) {
    return c == '\r' || c == '\n' || c == '\x8d';
}

// Makes room for the body on the first append; false when there is no memory for it.
bool make_body(pending_message& m) {
    if (m.has_body)
        return true;
    try {
        m.body.reserve(body_start_size);
    } catch (const std::bad_alloc&) {
        log_line(log_level::error, "No memory for Netmail buffer");
        m.short_of_memory = true;
        return false;
    }
    m.has_body = true;
    return true;
}

void append_text(pending_message& m, const char* text, std::size_t size) {
    try {
        m.body.append(text, size);
    } catch (const std::bad_alloc&) {
        log_line(log_level::error, "No memory for Netmail buffer");
        m.short_of_memory = true;
    }
}

// Delivery bits of a notification: hold wins over crash.
std::uint32_t notify_attributes(const notify_flags& flags) {
    if (flags.hold)
        return msgbase::attr_hold;
    if (flags.crash)
        return msgbase::attr_crash;
    return 0;
}

// The area named by "messages": its name for msgbase and its type.
std::pair<std::string, int> area_of_setting() {
    std::string name = settings.messages.value_or("");
    if (!name.empty() && name[0] == '$')
        return {name.substr(1), msgbase::area_squish};
    return {name, msgbase::area_msg_dir};
}

// True when the newest message of the area carries the MSGID of m: a run was cut off
// after it stored the queued message m and before it could remove it from the queue.
bool stored_already(const pending_message& m) {
    std::string msgid;
    for (std::string& piece : msgbase::split_kludges(m.control.data(), m.control.size())) {
        if (piece.rfind("MSGID:", 0) == 0)
            msgid = std::move(piece);
    }
    if (msgid.empty())
        return false;
    auto [name, type] = area_of_setting();
    auto area = msgbase::open_area(name, msgbase::open_existing, type);
    std::vector<std::string> kludges;
    if (!area || !msgbase::newest_kludges(*area, kludges))
        return false;
    return std::find(kludges.begin(), kludges.end(), msgid) != kludges.end();
}

// The message area named by "messages": opened, the message created and written.
// False, with the reason logged, when the message could not be stored.
bool store_message(const pending_message& m) {
    const std::string area_name = settings.messages.value_or("");
    auto [name, type] = area_of_setting();
    auto area = msgbase::open_area(name, msgbase::open_create, type);
    if (!area) {
        log_line(log_level::error, "Could not open area %s", area_name.c_str());
        return false;
    }
    auto msg = msgbase::create_message(*area, msgbase::create_new, 0);
    if (!msg) {
        msgbase::close_area(std::move(area));
        log_line(log_level::error, "Could not create netmail in %s", area_name.c_str());
        return false;
    }
    int rc = msgbase::write_message(*msg, false, m.header, m.body.data(), m.body.size(),
                                    m.body.size(), m.control.c_str(), m.control.size() + 1);
    msgbase::close_message(std::move(msg));
    msgbase::close_area(std::move(area));
    if (rc != 0) {
        log_line(log_level::error, "Could not write netmail in %s", area_name.c_str());
        return false;
    }
    return true;
}

// A preparation that runs at most once, and its outcome.
struct prepare_once {
    const std::function<bool()>& prepare;
    bool called = false;
    bool ok = true;
    bool operator()() {
        if (!called) {
            called = true;
            ok = !prepare || prepare();
        }
        return ok;
    }
};

// Stores the messages in their order, the first ones as far as possible: a *.msg area
// gets them all at once (one flush of the directory for all), a Squish base one after
// the other. prepare is called before the first message is flushed, unless none gets
// that far. The number stored; the reason of a failure is logged.
std::size_t store_messages(const std::vector<pending_message>& ms, prepare_once& prepare) {
    auto [name, type] = area_of_setting();
    if (type != msgbase::area_msg_dir) {
        if (!prepare())
            return 0;
        std::size_t stored = 0;
        while (stored < ms.size() && store_message(ms[stored]))
            ++stored;
        return stored;
    }
    const std::string area_name = settings.messages.value_or("");
    auto area = msgbase::open_area(name, msgbase::open_create, type);
    if (!area) {
        log_line(log_level::error, "Could not open area %s", area_name.c_str());
        return 0;
    }
    std::vector<msgbase::new_message> batch(ms.size());
    for (std::size_t i = 0; i < ms.size(); ++i) {
        batch[i].header = ms[i].header;
        batch[i].body = ms[i].body.data();
        batch[i].body_len = ms[i].body.size();
        batch[i].ctrl = ms[i].control.c_str();
        batch[i].ctrl_len = ms[i].control.size() + 1;
    }
    std::size_t stored =
        msgbase::write_messages(*area, batch, nullptr, [&prepare] { return prepare(); });
    msgbase::close_area(std::move(area));
    if (stored < ms.size() && prepare.ok)
        log_line(log_level::error, "Could not write netmail in %s", area_name.c_str());
    return stored;
}

// The netmail queue: one file per message in the "netmailqueue" directory, named by a
// ten-digit sequence number and ".nmq", so that the names sort in the order in which
// the messages were queued. A file holds the message exactly as it is to be stored,
// numbers little-endian:
//     "BRINDLE NETMAIL 1\n"
//     attr (4 bytes); orig and dest (zone, net, node, point: 2 bytes each);
//     date_written and date_arrived (date word, time word);
//     from (36 bytes), to (36), subject (72), ftsc_date (20), NUL-padded;
//     length of the control information (4 bytes) and its bytes (no NUL);
//     length of the body (4 bytes) and its bytes (CR line ends);
//     "END\n"
// It is written beside its final name, synced and renamed, so it is always whole.
const char queue_magic[] = "BRINDLE NETMAIL 1\n";
const char queue_end[] = "END\n";
constexpr std::size_t queue_number_digits = 10;

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
template <std::size_t size> void put_field(std::string& out, const char (&field)[size]) {
    out.append(field, size);
}

std::string encode_queued(const pending_message& m) {
    const msgbase::message_header& h = m.header;
    std::string out = queue_magic;
    put32(out, h.attr);
    for (const msgbase::address* a : {&h.orig, &h.dest}) {
        put16(out, a->zone);
        put16(out, a->net);
        put16(out, a->node);
        put16(out, a->point);
    }
    for (const msgbase::dos_stamp* t : {&h.date_written, &h.date_arrived}) {
        put16(out, t->date);
        put16(out, t->time);
    }
    put_field(out, h.from);
    put_field(out, h.to);
    put_field(out, h.subject);
    put_field(out, h.ftsc_date);
    put32(out, static_cast<std::uint32_t>(m.control.size()));
    out += m.control;
    put32(out, static_cast<std::uint32_t>(m.body.size()));
    out += m.body;
    out += queue_end;
    return out;
}

// Reads what encode_queued wrote; false when the bytes are not a whole queued message.
struct queue_reader {
    const std::string& in;
    std::size_t at = 0;
    bool ok = true;
    const char* take(std::size_t n) {
        if (!ok || in.size() - at < n) {
            ok = false;
            return nullptr;
        }
        const char* p = in.data() + at;
        at += n;
        return p;
    }
    std::uint32_t u(std::size_t n) {
        const char* p = take(n);
        std::uint32_t v = 0;
        for (std::size_t i = 0; p != nullptr && i < n; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
        return v;
    }
    template <std::size_t size> void field(char (&f)[size]) {
        if (const char* p = take(size)) {
            std::memcpy(f, p, size);
            f[size - 1] = '\0';
        }
    }
};

bool decode_queued(const std::string& bytes, pending_message& m) {
    queue_reader r{bytes};
    const char* magic = r.take(sizeof queue_magic - 1);
    if (magic == nullptr || std::memcmp(magic, queue_magic, sizeof queue_magic - 1) != 0)
        return false;
    msgbase::message_header& h = m.header;
    h.attr = r.u(4);
    for (msgbase::address* a : {&h.orig, &h.dest}) {
        a->zone = static_cast<std::uint16_t>(r.u(2));
        a->net = static_cast<std::uint16_t>(r.u(2));
        a->node = static_cast<std::uint16_t>(r.u(2));
        a->point = static_cast<std::uint16_t>(r.u(2));
    }
    for (msgbase::dos_stamp* t : {&h.date_written, &h.date_arrived}) {
        t->date = static_cast<std::uint16_t>(r.u(2));
        t->time = static_cast<std::uint16_t>(r.u(2));
    }
    r.field(h.from);
    r.field(h.to);
    r.field(h.subject);
    r.field(h.ftsc_date);
    std::uint32_t control_size = r.u(4);
    if (const char* p = r.take(control_size))
        m.control.assign(p, control_size);
    std::uint32_t body_size = r.u(4);
    if (const char* p = r.take(body_size))
        m.body.assign(p, body_size);
    m.has_body = body_size > 0;
    const char* end = r.take(sizeof queue_end - 1);
    return r.ok && end != nullptr && std::memcmp(end, queue_end, sizeof queue_end - 1) == 0 &&
           r.at == bytes.size();
}

// A queued message is read whole; a link in the queue is not followed.
bool read_queued(const std::string& path, std::string& bytes) {
    return platform::read_whole_file(path, bytes, {.follow_link = false}) ==
           platform::whole_file_read::done;
}

// The sequence number of a queue file name, or 0 when the name is not one.
unsigned long queue_number_of(const char* name) {
    std::size_t i = 0;
    unsigned long n = 0;
    for (; i < queue_number_digits; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    return std::strcmp(name + i, ".nmq") == 0 ? n : 0;
}

// The queued messages in their order (number, path). False when the queue directory
// exists but cannot be listed; a missing directory is an empty queue.
bool list_queue(std::vector<std::pair<unsigned long, std::string>>& files) {
    files.clear();
    if (!settings.netmailqueue)
        return true;
    const std::string& dir = *settings.netmailqueue;
    int err = 0;
    {
        platform::dir_handle d(dir);
        if (!d.valid())
            return errno == ENOENT;
        errno = 0;
        while (dirent* e = d.next()) {
            if (unsigned long n = queue_number_of(e->d_name))
                files.emplace_back(n, dir + e->d_name);
            errno = 0;
        }
        err = errno;
    }
    std::sort(files.begin(), files.end());
    errno = err;
    return err == 0;
}

// Puts the message whole into the queue behind the messages already there.
bool queue_message(const pending_message& m) {
    if (!settings.netmailqueue) {
        log_line(log_level::error, "No netmail queue: the message is lost");
        return false;
    }
    const std::string& dir = *settings.netmailqueue;
    std::vector<std::pair<unsigned long, std::string>> files;
    make_path(dir);
    if (!list_queue(files)) {
        log_line(log_level::error, "Could not read the netmail queue %s: the message is lost",
                 dir.c_str());
        return false;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%010lu.nmq", files.empty() ? 1ul : files.back().first + 1);
    platform::replacing_file out;
    if (!out.open(dir + name, platform::text_mode::write_lf) || !out.write(encode_queued(m)) ||
        !out.commit()) {
        log_line(log_level::error, "Could not queue netmail in %s: the message is lost",
                 dir.c_str());
        return false;
    }
    log_line(log_level::notice, "Netmail queued as %s%s", dir.c_str(), name);
    return true;
}

// Stores the queued messages in their order, removing each once it is stored. True when
// the queue is empty afterwards; false at the first message that cannot be stored (it
// and all after it stay queued).
bool store_queued() {
    std::vector<std::pair<unsigned long, std::string>> files;
    if (!list_queue(files)) {
        log_line(log_level::error, "Could not read the netmail queue %s",
                 settings.netmailqueue->c_str());
        return false;
    }
    bool removed = false;
    bool empty = true;
    for (const auto& [number, path] : files) {
        std::string bytes;
        pending_message m;
        if (!read_queued(path, bytes)) {
            log_line(log_level::error, "Could not read queued netmail %s", path.c_str());
            empty = false;
            break;
        }
        if (!decode_queued(bytes, m)) {
            // Not written by this program: kept aside for the sysop, out of the way of
            // the messages behind it.
            std::string aside = path + ".bad";
            log_line(log_level::error, "Queued netmail %s is damaged, kept as %s", path.c_str(),
                     aside.c_str());
            if (platform::sys_rename(path.c_str(), aside.c_str()) != 0) {
                empty = false;
                break;
            }
            removed = true;
            continue;
        }
        if (stored_already(m)) {
            log_line(log_level::progress, "Queued netmail %s was stored already", path.c_str());
        } else if (!store_message(m)) {
            empty = false;
            break;
        } else {
            log_line(log_level::progress, "Stored queued netmail %s", path.c_str());
        }
        // A message that stays queued although stored is found again as the newest
        // message of the area by the next run, as long as nothing is stored behind it.
        if (platform::sys_unlink(path.c_str()) != 0) {
            log_line(log_level::error, "Could not remove queued netmail %s", path.c_str());
            empty = false;
            break;
        }
        removed = true;
    }
    if (removed)
        platform::sync_dir(*settings.netmailqueue);
    return empty;
}

// store_queued for a run under way: once the queue is empty, nothing of this run waits
// in it either, whatever was queued earlier in the run.
bool drain_queue() {
    if (!store_queued())
        return false;
    run.netmail_queued = false;
    run.submit_unstored = false;
    return true;
}

// Notes the serial of a MSGID kludge of this site ("MSGID: <own address> <hex>"), so
// that the serials of this run come after it.
void note_own_msgid(const std::string& kludge) {
    const std::string own = "MSGID: " + address_format(&settings.netaddress) + " ";
    if (kludge.compare(0, own.size(), own) != 0)
        return;
    char* end = nullptr;
    const unsigned long serial = std::strtoul(kludge.c_str() + own.size(), &end, 16);
    if (end != kludge.c_str() + own.size() && *end == '\0' && serial < 0xFFFFFFFFul &&
        serial + 1 > serial_floor)
        serial_floor = static_cast<std::uint32_t>(serial + 1);
}

// The newest serials this site used: in the last queued message, which waits in front
// of this run's, and in the newest message of the area, against which a queued message
// is told stored. A run's serials start after them, so that two runs within one second
// (or a clock set back) never give two messages the same MSGID.
void find_serial_floor(const std::vector<std::pair<unsigned long, std::string>>& queue) {
    serial_floor = 0;
    std::string bytes;
    pending_message last;
    if (!queue.empty() && read_queued(queue.back().second, bytes) && decode_queued(bytes, last)) {
        for (const std::string& kludge :
             msgbase::split_kludges(last.control.data(), last.control.size()))
            note_own_msgid(kludge);
    }
    auto [name, type] = area_of_setting();
    auto area = msgbase::open_area(name, msgbase::open_existing, type);
    std::vector<std::string> kludges;
    if (area && msgbase::newest_kludges(*area, kludges))
        for (const std::string& k : kludges)
            note_own_msgid(k);
}

void log_area_notice(const char* text) {
    log_line(log_level::notice, "%s", text);
}

} // namespace

void netmail_seams::reset() {
    pending.reset();
    holding = false;
    held.clear();
    msgid_serial = 0;
    serial_floor = 0;
    queue_may_hold = true;
}

void netmail_open_api() {
    msgbase::api_params params; // zero apart from the two fields below
    params.version = 1;
    params.default_zone = settings.netaddress.zone != 0 ? settings.netaddress.zone : 2;
    msgbase::open_api(params);
    msgbase::set_notice_handler(log_area_notice);
    run.netmail_queued = false;
    run.submit_unstored = false;
    queue_may_hold = !store_queued();
    if (queue_may_hold)
        run.netmail_queued = true;
    std::vector<std::pair<unsigned long, std::string>> queue;
    if (queue_may_hold)
        list_queue(queue);
    find_serial_floor(queue);
}

void netmail_close_api() {
    msgbase::close_api();
}

std::string make_control_info(const std::string& kludge_lines) {
    const char* p = kludge_lines.c_str(); // ends at the first NUL
    while (is_line_end(*p))
        ++p;
    std::string out(1, soh);
    while (*p == soh || strncasecmp(p, "AREA:", 5) == 0) {
        if (*p == soh)
            ++p;
        while (*p != '\0' && !is_line_end(*p))
            out += *p++;
        out += soh;
        while (is_line_end(*p))
            ++p;
    }
    if (out.back() == soh)
        out.pop_back();
    return out;
}

void netmail_begin(const fido_address& destination, const std::string& subject,
                   std::uint32_t attributes) {
    std::time_t begun = now();
    if (msgid_serial == 0) {
        msgid_serial = static_cast<std::uint32_t>(begun);
        if (serial_floor > msgid_serial)
            msgid_serial = serial_floor;
    }
    if (pending) {
        log_line(log_level::error, "programmer error. MSGHDR!=NULL");
        pending.reset();
    }

    pending_message m;
    msgbase::message_header& h = m.header;
    h.attr = attributes | attr_always;
    set_field(h.from, from_name);
    set_field(h.to, "Coordinator");
    set_field(h.subject, outside_text(subject)); // a longer subject is cut to 71 characters
    h.orig = to_msgbase(settings.netaddress);
    h.dest = to_msgbase(destination);
    std::tm local{};
    localtime_r(&begun, &local);
    h.date_written = dos_stamp_of(local);
    h.date_arrived = h.date_written;
    set_field(h.ftsc_date, fts_date_of(local));

    const fido_address& own = settings.netaddress;
    char intl[64];
    std::snprintf(intl, sizeof intl, "\x01INTL %d:%d/%d %d:%d/%d\r", destination.zone,
                  destination.net, destination.node, own.zone, own.net, own.node);
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08lx", static_cast<unsigned long>(msgid_serial));
    ++msgid_serial;
    std::string lines = intl;
    lines += "\x01MSGID: " + address_format(&own) + " " + serial + "\r";
    lines += std::string("\x01PID: ") + run.version_text + "\r";
    if (settings.kludgeline)
        lines += *settings.kludgeline + "\r";
    m.control = make_control_info(lines);
    pending = std::move(m);
}

namespace {
// The literal mode of netmail_printf: the text goes in unchanged, whatever it holds.
void append_literal(const char* text) {
    if (pending && text != nullptr && make_body(*pending))
        append_text(*pending, text, std::strlen(text));
}
} // namespace

void netmail_printf(netmail_mode mode, const char* text, ...) {
    if (mode == netmail_literal) {
        append_literal(text);
        return;
    }
    if (!pending || text == nullptr || !make_body(*pending))
        return;
    va_list args;
    va_start(args, text);
    va_list copy;
    va_copy(copy, args);
    int need = std::vsnprintf(nullptr, 0, text, copy);
    va_end(copy);
    if (need > 0) {
        try {
            std::string piece(static_cast<std::size_t>(need) + 1, '\0');
            std::vsnprintf(piece.data(), piece.size(), text, args);
            append_text(*pending, piece.data(), static_cast<std::size_t>(need));
        } catch (const std::bad_alloc&) {
            log_line(log_level::error, "No memory for Netmail buffer");
            pending->short_of_memory = true;
        }
    }
    va_end(args);
}

bool netmail_send() {
    if (!pending)
        return false;
    // Whatever happens below, nothing of the message is left afterwards.
    pending_message m = std::move(*pending);
    pending.reset();

    if (m.has_body) {
        append_text(m, "\r--- ", 5);
        append_text(m, run.version_text, std::strlen(run.version_text));
        append_text(m, "\r", 1);
        for (char& c : m.body)
            if (c == '\n')
                c = '\r';
    }

    if (holding) {
        held.push_back(std::move(m));
        return true;
    }

    // Queued messages go first, so that the addressees get them in their order; while
    // any stays queued, this one queues behind it. True when the message was stored or
    // waits whole in the queue: either way it is not lost.
    if (queue_may_hold)
        queue_may_hold = !drain_queue();
    if (!queue_may_hold && store_message(m))
        return true;
    run.netmail_queued = true;
    if (m.header.attr & msgbase::attr_file_attached)
        run.submit_unstored = true;
    if (!queue_message(m))
        return false;
    queue_may_hold = true;
    return true;
}

void netmail_hold() {
    holding = true;
}

std::size_t netmail_held() {
    return held.size();
}

std::vector<bool> netmail_release(const std::function<bool()>& prepare) {
    holding = false;
    std::vector<pending_message> batch;
    batch.swap(held);
    std::vector<bool> kept(batch.size(), false);
    prepare_once prepared{prepare};
    // As for a single message: the queue first, and behind anything that stays queued.
    if (!batch.empty() && queue_may_hold)
        queue_may_hold = !drain_queue();
    const std::size_t stored =
        batch.empty() || queue_may_hold ? 0 : store_messages(batch, prepared);
    if (!prepared())
        return kept;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i < stored) {
            kept[i] = true;
            continue;
        }
        run.netmail_queued = true;
        if (batch[i].header.attr & msgbase::attr_file_attached)
            run.submit_unstored = true;
        if (queue_message(batch[i])) {
            kept[i] = true;
            queue_may_hold = true;
        }
    }
    return kept;
}

namespace {

// Logs a refused segment and begins the error notice about it: its greeting, ready for
// the report. name is shown as it is (already made safe to show).
void begin_error_notice(const std::string& name, const fido_address& addressee) {
    log_line(log_level::notice, "Bad segment %s", name.c_str());
    // The copy to the own address is filed as sent: it is read here, not sent anywhere.
    std::uint32_t attributes = addressee == settings.netaddress
                                   ? attr_self_copy
                                   : notify_attributes(settings.errors_notify);
    netmail_begin(addressee, "Notification of error(s)", attributes);
    netmail_printf(netmail_formatted, "Your submitted nodelist (%s) segment contains errors.\n",
                   name.c_str());
    netmail_printf(netmail_formatted, "Please correct and re-submit.\n\n");
}

} // namespace

bool notify_errors(const std::string& path, const std::string* report,
                   const fido_address& addressee) {
    const std::string name = outside_text(platform::file_name_part(path));
    begin_error_notice(name, addressee);

    if (report == nullptr) {
        netmail_printf(netmail_formatted, "Sorry, there was a severe error at this site.\n");
        netmail_printf(netmail_formatted, "Please notify the sysop about problems with the file\n");
        netmail_printf(netmail_formatted, "%s\n", outside_text(path).c_str());
        netmail_printf(netmail_formatted, "\nThank you.\n");
    } else {
        // Each ";E " line, and under it the refused entry as the checked copy quotes it
        // ("; " and the line), so that the submitter sees which entry is meant.
        bool after_error = false;
        for (std::size_t at = 0; at < report->size();) {
            std::size_t end = report->find('\n', at);
            end = end == std::string::npos ? report->size() : end + 1;
            const std::string line = report->substr(at, end - at);
            at = end;
            bool error_line = strncasecmp(line.c_str(), ";E ", 3) == 0;
            if (error_line || (after_error && line.compare(0, 2, "; ") == 0))
                append_literal(outside_text(line, true).c_str());
            after_error = error_line;
        }
    }
    netmail_printf(netmail_formatted, "\n\n");
    if (pending && pending->short_of_memory) {
        // A report without all its lines would tell the submitter less than is wrong.
        log_line(log_level::error, "The error notice for %s could not be made whole", name.c_str());
        pending.reset();
        return false;
    }
    return netmail_send();
}

bool notify_errors(const std::string& path, const fido_address& addressee) {
    platform::text_file in;
    if (!in.open(path, platform::text_mode::read)) {
        log_line(log_level::error, "Could not open %s", path.c_str());
        return notify_errors(path, nullptr, addressee);
    }
    std::string report;
    std::string line;
    try {
        while (in.get_line(line))
            report += line;
    } catch (const std::bad_alloc&) {
        log_line(log_level::error, "No memory for the error notice of %s", path.c_str());
        return false;
    }
    if (in.read_error()) {
        // What was read is not the whole report: nothing goes out, and the caller keeps
        // what it would otherwise count as reported.
        log_line(log_level::error, "Could not read %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    in.close();
    return notify_errors(path, &report, addressee);
}

bool notify_receipt(const std::string& path, const fido_address& addressee) {
    if (!settings.receipt_notify.enabled)
        return true;
    const std::string name = outside_text(platform::file_name_part(path));
    log_line(log_level::notice, "Segment ok receipt %s", name.c_str());
    netmail_begin(addressee, "Notification of submit", notify_attributes(settings.receipt_notify));
    netmail_printf(netmail_formatted, "Your submitted nodelist segment %s has been received ",
                   name.c_str());
    netmail_printf(netmail_formatted, "and processed without errors.\n\n");
    return netmail_send();
}

bool notify_refusal(const std::string& name, const std::string& problem,
                    const fido_address& addressee) {
    begin_error_notice(outside_text(name), addressee);
    append_literal((";E " + outside_text(problem) + "\n").c_str());
    netmail_printf(netmail_formatted, "\n\n");
    return netmail_send();
}

} // namespace maker
