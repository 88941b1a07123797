// Netmail to the coordinators: error notifications, receipts and the submit file
// attach. One message is built at a time (header, control information made from its
// kludge lines, a body collected piece by piece) and stored through msgbase in the
// message area named by the "messages" setting.
#include "maker/maker.h"

#include "msgbase/msgbase.h"
#include "platform/text_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <strings.h>

// Test seams: the clock that dates a message and the start of a fresh run. Product
// runs never touch them.
namespace netmail_seams {
std::time_t (*clock)() = nullptr;
void reset();
} // namespace netmail_seams

namespace {

constexpr std::uint32_t attr_always = 0x0181; // private, kill when sent, local
constexpr std::uint32_t attr_crash = 0x0002;
constexpr std::uint32_t attr_hold = 0x0200;
constexpr std::uint32_t attr_self_copy = 0x0108; // sent, local
constexpr std::size_t body_start_size = 32768;
constexpr char soh = '\x01';

const char* const from_name = "Brindle 1.11";
const char* const month_abbr[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct pending_message {
    msgbase::message_header header;
    std::string control; // SOH-separated kludges, without the terminating NUL
    bool has_body = false;
    std::string body;
};

std::optional<pending_message> pending;
std::uint32_t msgid_serial = 0; // 0 until the first message of the run

std::time_t now() {
    return netmail_seams::clock != nullptr ? netmail_seams::clock() : std::time(nullptr);
}

std::string file_name_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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
        log_line(5, "No memory for Netmail buffer");
        return false;
    }
    m.has_body = true;
    return true;
}

void append_text(pending_message& m, const char* text, std::size_t size) {
    try {
        m.body.append(text, size);
    } catch (const std::bad_alloc&) {
        log_line(5, "No memory for Netmail buffer");
    }
}

// Delivery bits of a notification: hold wins over crash.
std::uint32_t notify_attributes(const notify_flags& flags) {
    if (flags.hold)
        return attr_hold;
    if (flags.crash)
        return attr_crash;
    return 0;
}

bool same_address(const fido_address& a, const fido_address& b) {
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

} // namespace

void netmail_seams::reset() {
    pending.reset();
    msgid_serial = 0;
}

void netmail_open_api() {
    msgbase::api_params params; // zero apart from the two fields below
    params.version = 1;
    params.default_zone = settings.netaddress.zone != 0 ? settings.netaddress.zone : 2;
    msgbase::open_api(params);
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
    if (msgid_serial == 0)
        msgid_serial = static_cast<std::uint32_t>(begun);
    if (pending) {
        log_line(5, "programmer error. MSGHDR!=NULL");
        pending.reset();
    }

    pending_message m;
    msgbase::message_header& h = m.header;
    h.attr = attributes | attr_always;
    set_field(h.from, from_name);
    set_field(h.to, "Coordinator");
    set_field(h.subject, subject); // a longer subject is cut to 71 characters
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

void netmail_printf(int mode, const char* text, ...) {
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
            log_line(5, "No memory for Netmail buffer");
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

    const std::string area_name = settings.messages.value_or("");
    std::string name = area_name;
    int type = msgbase::area_msg_dir;
    if (!name.empty() && name[0] == '$') {
        type = msgbase::area_squish;
        name.erase(0, 1);
    }
    auto area = msgbase::open_area(name, msgbase::open_create, type);
    if (!area) {
        log_line(5, "Could not open area %s", area_name.c_str());
        return false;
    }
    auto msg = msgbase::create_message(*area, msgbase::create_new, 0);
    if (!msg) {
        msgbase::close_area(std::move(area));
        log_line(5, "Could not create netmail in %s", area_name.c_str());
        return false;
    }
    int rc = msgbase::write_message(*msg, false, m.header, m.body.data(), m.body.size(),
                                    m.body.size(), m.control.c_str(), m.control.size() + 1);
    msgbase::close_message(std::move(msg));
    msgbase::close_area(std::move(area));
    if (rc != 0) {
        log_line(5, "Could not write netmail in %s", area_name.c_str());
        return false;
    }
    return true;
}

bool notify_errors(const std::string& path, const fido_address& addressee) {
    const std::string name = file_name_of(path);
    log_line(4, "Bad segment %s", name.c_str());
    // The copy to the own address is filed as sent: it is read here, not sent anywhere.
    std::uint32_t attributes = same_address(addressee, settings.netaddress)
                                   ? attr_self_copy
                                   : notify_attributes(settings.errors_notify);
    netmail_begin(addressee, "Notification of error(s)", attributes);
    netmail_printf(netmail_formatted, "Your submitted nodelist (%s) segment contains errors.\n",
                   name.c_str());
    netmail_printf(netmail_formatted, "Please correct and re-submit.\n\n");

    platform::text_file in;
    if (!in.open(path, platform::text_mode::read)) {
        log_line(5, "Could not open %s", path.c_str());
        netmail_printf(netmail_formatted, "Sorry, there was a severe error at this site.\n");
        netmail_printf(netmail_formatted, "Please notify the sysop about problems with the file\n");
        netmail_printf(netmail_formatted, "%s\n", path.c_str());
        netmail_printf(netmail_formatted, "\nThank you.\n");
    } else {
        // Each ";E " line, and under it the refused entry as the checked copy quotes it
        // ("; " and the line), so that the submitter sees which entry is meant.
        std::string line;
        bool after_error = false;
        while (in.get_line(line)) {
            bool error_line = strncasecmp(line.c_str(), ";E ", 3) == 0;
            if (error_line || (after_error && line.compare(0, 2, "; ") == 0))
                append_literal(line.c_str());
            after_error = error_line;
        }
        in.close();
    }
    netmail_printf(netmail_formatted, "\n\n");
    return netmail_send();
}

bool notify_receipt(const std::string& path, const fido_address& addressee) {
    if (!settings.receipt_notify.enabled)
        return true;
    const std::string name = file_name_of(path);
    log_line(4, "Segment ok receipt %s", name.c_str());
    netmail_begin(addressee, "Notification of submit", notify_attributes(settings.receipt_notify));
    netmail_printf(netmail_formatted, "Your submitted nodelist segment %s has been received ",
                   name.c_str());
    netmail_printf(netmail_formatted, "and processed without errors.\n\n");
    return netmail_send();
}
