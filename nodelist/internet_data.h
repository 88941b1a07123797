// What the flags of a nodelist entry tell about reaching the node over the Internet:
// the protocols it answers with their hosts and ports, its INA hosts, its e-mail flags,
// INO4 and ICM. Flag names are read without regard to case, after a "U," flag as well
// (user flags are written without repeating the U).
//
// Protocol flags take the forms FLAG, FLAG:port, FLAG:host and FLAG:host:port; a host is
// a name, an IPv4 address or an IPv6 address in brackets ("[2001:db8::1]:24555"). An
// IPv6 address without brackets is read as a host without port. Everything decoded here
// points into the flags text it was decoded from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nodelist {

enum class protocol : std::uint8_t { ibn, ifc, ift, itn, ivm };
constexpr int protocol_count = 5;
// "IBN", "IFC", "IFT", "ITN", "IVM".
const char* protocol_name(protocol p);
// binkp 24554, EMSI over TCP 60179, FTP 21, telnet 23, VModem 3141.
std::uint16_t default_port(protocol p);

// How a host is written.
enum class host_form : std::uint8_t {
    none, // no host given
    name, // a host name (or anything else that is not an address)
    ipv4, // a dotted IPv4 address
    ipv6, // an IPv6 address (without its brackets in host)
};

// One protocol flag.
struct service_flag {
    protocol kind = protocol::ibn;
    std::string_view flag; // the whole flag as listed
    std::string_view host; // the host as written, brackets of IPv6 removed; "" if none
    host_form form = host_form::none;
    std::string_view port_text; // the port as written; "" when none is given
    // The port: as given when port_text is a number of 1 to 65535, binkd's and the
    // standard's default when none is given, 0 when port_text is no valid port.
    std::uint32_t port = 0;
    bool port_ok() const { return port != 0; }
};

// One e-mail flag: ITX, IUC, IMI, ISE, EVY, EMA or IEM, with its address when it names
// one ("IEM:sysop@example.org").
struct email_flag {
    std::string_view name;    // the name as listed
    std::string_view address; // after the colon; "" when none
};

struct internet_data {
    std::vector<service_flag> services; // protocol flags, in flag order
    std::vector<std::string_view> ina;  // INA hosts, in flag order (empty INA: left out)
    std::vector<email_flag> email;      // in flag order
    bool ino4 = false;                  // INO4: no incoming IPv4
    bool icm = false;                   // ICM: continuous mail over IP only

    void clear() {
        services.clear();
        ina.clear();
        email.clear();
        ino4 = icm = false;
    }
    bool empty() const { return services.empty() && ina.empty() && email.empty() && !ino4 && !icm; }
};

// Decodes the comma-separated flags of an entry into out (cleared first). The views in
// out point into flags.
void decode_internet(std::string_view flags, internet_data& out);

// Calls f(flag) for each flag of the comma-separated flags as listed, blanks around it
// removed, empty flags left out.
template <class F> void for_each_listed_flag(std::string_view flags, F&& f) {
    std::size_t begin = 0;
    const std::size_t n = flags.size();
    while (begin <= n) {
        std::size_t end = begin;
        while (end < n && flags[end] != ',') {
            ++end;
        }
        std::size_t b = begin, e = end;
        while (b < e && (flags[b] == ' ' || flags[b] == '\t')) {
            ++b;
        }
        while (e > b && (flags[e - 1] == ' ' || flags[e - 1] == '\t' || flags[e - 1] == '\r')) {
            --e;
        }
        if (e > b) {
            f(flags.substr(b, e - b));
        }
        begin = end + 1;
    }
}

// The same without the "U" that marks the start of the user flags: the flags after it
// are read as any others.
template <class F> void for_each_flag(std::string_view flags, F&& f) {
    for_each_listed_flag(flags, [&](std::string_view flag) {
        if (!(flag.size() == 1 && (flag[0] == 'U' || flag[0] == 'u'))) {
            f(flag);
        }
    });
}

// How host is written: ipv4 for a dotted address of four numbers up to 255 (without
// leading zeros, which some read as octal), ipv6 for an
// address that inet_pton takes as IPv6, else name (none when empty).
host_form classify_host(std::string_view host);

// True when host is a host name a mailer can look up: letters, digits and '-' in labels
// between dots (a dot at the end allowed), at most 253 characters, labels of at most 63,
// none empty, none beginning or ending with '-', the last not a number, and nothing that
// the system's address parser takes for an IPv4 address ("127.1", "0x7f000001").
bool is_host_name(std::string_view host);

// True when a phone field holds no phone line: only zeros and dashes ("00-00-000000",
// "000-0-0-0-0"). An empty field is none either.
bool is_placeholder_phone(std::string_view phone);
// True when a phone field of the form "000-a-b-c-d" encodes a usable IPv4 address (four
// numbers up to 255, the first neither 0 nor above 223); dotted gets "a.b.c.d".
bool phone_ipv4(std::string_view phone, std::string& dotted);

} // namespace nodelist
