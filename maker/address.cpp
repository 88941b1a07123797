// FidoNet addresses zone:net/node.point: reading a written address into a record that
// holds defaults, and the text form of a record.
#include "maker/address.h"
#include "maker/maker.h"
#include "maker/seams.h"
#include "platform/decimal.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace maker {

namespace {

// Reads a number like a signed decimal short: blanks skipped, a sign allowed, reading
// stops at the first non-digit; the value is kept in 16 bits (-1 becomes 65535). False
// when the part does not begin with a number.
bool read_short(const std::string& part, std::uint16_t& field) {
    platform::decimal_scan scan = platform::scan_decimal(part);
    if (!scan.found) {
        return false;
    }
    field = static_cast<std::uint16_t>(static_cast<unsigned long long>(scan.value) & 0xFFFFu);
    return true;
}

// Reads one part of the address into field; an empty or bad part is reported and leaves
// the field as it was.
void read_field(const std::string& part, std::uint16_t& field, const char* empty_message,
                const char* bad_message, const char* text) {
    if (part.empty()) {
        std::fprintf(stderr, empty_message, text);
    } else if (!read_short(part, field)) {
        std::fprintf(stderr, bad_message, text);
    }
}

} // namespace

void address_parse(const char* text, fido_address& address) {
    if (text == nullptr) {
        return;
    }
    std::string work = text;
    std::size_t at = work.find('@');
    if (at != std::string::npos) {
        work.erase(at);
    }

    std::size_t pos = 0;
    std::size_t colon = work.find(':');
    if (colon != std::string::npos) {
        read_field(work.substr(0, colon), address.zone, ": without zone in %s\n",
                   "bad number for zone in %s\n", text);
        pos = colon + 1;
    } else {
        std::fprintf(stderr, "No zone in %s\n", text);
    }

    std::size_t slash = work.find('/', pos);
    if (slash != std::string::npos) {
        read_field(work.substr(pos, slash - pos), address.net, "/ without net in %s\n",
                   "bad number for net in %s\n", text);
        pos = slash + 1;
    } else {
        std::fprintf(stderr, "No net in %s\n", text);
    }

    std::string rest = work.substr(pos);
    std::size_t dot = rest.find('.');
    if (dot != std::string::npos) {
        read_field(rest.substr(0, dot), address.node, ". without node in %s\n",
                   "bad number for node in %s\n", text);
        read_field(rest.substr(dot + 1), address.point, ". without point in %s\n",
                   "bad number for point in %s\n", text);
    } else {
        read_field(rest, address.node, "No node in %s\n", "bad number for node in %s\n", text);
        address.point = 0;
    }
}

std::string address_format(const fido_address* address) {
    if (address == nullptr) {
        return "<null>";
    }
    char buffer[24];
    if (address->point != 0) {
        std::snprintf(buffer, sizeof buffer, "%u:%u/%u.%u", unsigned{address->zone},
                      unsigned{address->net}, unsigned{address->node}, unsigned{address->point});
    } else {
        std::snprintf(buffer, sizeof buffer, "%u:%u/%u", unsigned{address->zone},
                      unsigned{address->net}, unsigned{address->node});
    }
    return buffer;
}

} // namespace maker
