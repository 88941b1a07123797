#include "nodelist/internet_data.h"

#include "nodelist/internet_flags.h"

#include <arpa/inet.h>
#include <cstring>

namespace nodelist {

namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

bool name_is(std::string_view name, const char* known) {
    std::size_t i = 0;
    for (; i < name.size(); ++i) {
        if (known[i] == '\0' || upper(name[i]) != known[i]) {
            return false;
        }
    }
    return known[i] == '\0';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

// A port of 1 to 65535 written in decimal, or 0.
std::uint32_t parse_port(std::string_view text) {
    if (!all_digits(text) || text.size() > 5) {
        return 0;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value <= 65535 ? value : 0;
}

// Reads the four numbers of a dotted address, split at sep; false unless there are four
// of one to three digits, each up to 255.
bool four_numbers(std::string_view text, char sep, unsigned (&parts)[4]) {
    std::size_t at = 0;
    for (int k = 0; k < 4; ++k) {
        std::size_t end = at;
        while (end < text.size() && text[end] != sep) {
            ++end;
        }
        std::string_view part = text.substr(at, end - at);
        if (!all_digits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
            return false; // a leading zero reads as octal to some
        }
        unsigned v = 0;
        for (char c : part) {
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (v > 255) {
            return false;
        }
        parts[k] = v;
        if (k < 3 && end == text.size()) {
            return false;
        }
        at = end + 1;
        if (k == 3 && end != text.size()) {
            return false;
        }
    }
    return true;
}

const char* const protocol_names[protocol_count] = {"IBN", "IFC", "IFT", "ITN", "IVM"};
constexpr std::uint16_t default_ports[protocol_count] = {24554, 60179, 21, 23, 3141};

// Reads the value of a protocol flag (after "FLAG:") into s.
void read_service_value(std::string_view v, service_flag& s) {
    if (v.empty()) {
        return;
    }
    if (v[0] == '[') {
        std::size_t close = v.find(']');
        if (close == std::string_view::npos) {
            s.host = v;
            s.form = host_form::name;
            return;
        }
        std::string_view inside = v.substr(1, close - 1);
        if (classify_host(inside) == host_form::ipv6) {
            s.host = inside;
            s.form = host_form::ipv6;
        } else {
            s.host = v.substr(0, close + 1); // no address in the brackets: no name either
            s.form = host_form::name;
        }
        std::string_view rest = v.substr(close + 1);
        if (!rest.empty()) {
            s.port_text = rest[0] == ':' ? rest.substr(1) : rest;
            if (s.port_text.empty()) {
                s.port_text = rest; // "[addr]:" names no port: not a valid one
            }
        }
        return;
    }
    if (all_digits(v)) {
        s.port_text = v;
        return;
    }
    if (classify_host(v) == host_form::ipv6) {
        s.host = v;
        s.form = host_form::ipv6;
        return;
    }
    std::size_t colon = v.find(':');
    s.host = v.substr(0, colon);
    s.form = classify_host(s.host);
    if (colon != std::string_view::npos) {
        s.port_text = v.substr(colon + 1);
        if (s.port_text.empty()) {
            s.port_text = v.substr(colon); // "host:" names no port: not a valid one
        }
    }
}

} // namespace

const char* protocol_name(protocol p) {
    return protocol_names[static_cast<int>(p)];
}

std::uint16_t default_port(protocol p) {
    return default_ports[static_cast<int>(p)];
}

host_form classify_host(std::string_view host) {
    if (host.empty()) {
        return host_form::none;
    }
    unsigned parts[4];
    if (four_numbers(host, '.', parts)) {
        return host_form::ipv4;
    }
    // inet_pton reads a C string: a text with a NUL inside is no address, whatever stands
    // before the NUL.
    if (host.find(':') != std::string_view::npos && host.size() < INET6_ADDRSTRLEN &&
        host.find('\0') == std::string_view::npos) {
        char text[INET6_ADDRSTRLEN];
        std::memcpy(text, host.data(), host.size());
        text[host.size()] = '\0';
        unsigned char address[16];
        if (inet_pton(AF_INET6, text, address) == 1) {
            return host_form::ipv6;
        }
    }
    return host_form::name;
}

bool is_host_name(std::string_view host) {
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    if (host.empty() || host.size() > 253) {
        return false;
    }
    std::size_t label = 0; // length of the label so far
    for (std::size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        if (c == '.') {
            if (label == 0 || host[i - 1] == '-') {
                return false;
            }
            label = 0;
            continue;
        }
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !is_digit(c) && !(c == '-' && label > 0)) {
            return false;
        }
        if (++label > 63) {
            return false;
        }
    }
    if (host.back() == '-') {
        return false;
    }
    // A name whose last label is a number is none (no top-level domain is), and what the
    // system's address parser takes for an address ("127.1", "0x7f000001") must not be
    // looked up as a name either.
    std::size_t last = host.rfind('.');
    if (all_digits(host.substr(last == std::string_view::npos ? 0 : last + 1))) {
        return false;
    }
    char text[254];
    std::memcpy(text, host.data(), host.size());
    text[host.size()] = '\0';
    in_addr address{};
    return inet_aton(text, &address) == 0;
}

bool is_placeholder_phone(std::string_view phone) {
    for (char c : phone) {
        if (c != '0' && c != '-') {
            return false;
        }
    }
    return true;
}

bool phone_ipv4(std::string_view phone, std::string& dotted) {
    if (phone.size() < 4 || phone.substr(0, 4) != "000-") {
        return false;
    }
    unsigned parts[4];
    if (!four_numbers(phone.substr(4), '-', parts) || parts[0] == 0 || parts[0] > 223) {
        return false;
    }
    dotted.clear();
    for (int k = 0; k < 4; ++k) {
        if (k != 0) {
            dotted.push_back('.');
        }
        dotted += std::to_string(parts[k]);
    }
    return true;
}

void decode_internet(std::string_view flags, internet_data& out) {
    out.clear();
    for_each_flag(flags, [&](std::string_view flag) {
        const char first = flag[0];
        if (first != 'I' && first != 'i' && first != 'E' && first != 'e') {
            return; // none of ours: most flags (CM, XA, V34 ...) end here
        }
        std::size_t colon = flag.find(':');
        std::string_view name = flag.substr(0, colon);
        std::string_view value =
            colon == std::string_view::npos ? std::string_view() : flag.substr(colon + 1);
        // The flags of the Internet list, and three that it leaves aside: INO4 tells what
        // a node cannot take, EVY and EMA are e-mail flags of their own letters.
        if (!is_internet_flag(flag) && !name_is(name, "INO4") && !name_is(name, "EVY") &&
            !name_is(name, "EMA")) {
            return;
        }
        for (int p = 0; p < protocol_count; ++p) {
            if (name_is(name, protocol_names[p])) {
                service_flag s;
                s.kind = static_cast<protocol>(p);
                s.flag = flag;
                read_service_value(value, s);
                s.port = s.port_text.empty() ? default_ports[p] : parse_port(s.port_text);
                out.services.push_back(s);
                return;
            }
        }
        if (name_is(name, "INA")) {
            if (!value.empty()) {
                out.ina.push_back(value);
            }
            return;
        }
        if (name_is(name, "INO4") && colon == std::string_view::npos) {
            out.ino4 = true;
            return;
        }
        if (name_is(name, "ICM") && colon == std::string_view::npos) {
            out.icm = true;
            return;
        }
        static const char* const email_names[] = {"ITX", "IUC", "IMI", "ISE", "EVY", "EMA", "IEM"};
        for (const char* known : email_names) {
            if (name_is(name, known)) {
                out.email.push_back(email_flag{name, value});
                return;
            }
        }
    });
}

} // namespace nodelist
