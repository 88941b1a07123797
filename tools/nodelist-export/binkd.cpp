/*
 * Turns one nodelist entry into a binkd node line, or into the reason why it gets none. binkd_node
 * first drops entries by keyword and by a cheap scan of the flags, and only then decodes them. It
 * goes over the decoded services twice: once for the ports of IBN flags without a host, once for
 * the hosts that IBN flags carry. INA hosts follow, and the name and phone fields serve only when
 * the flags list no host. host_list appends straight to out.line, so the prefix must stand there
 * first.
 */
#include "tools/nodelist-export/binkd.h"

#include <algorithm>

namespace nodelist_export {

namespace {

using nodelist::entry_field;
using nodelist::host_form;
using nodelist::protocol;
using nodelist::service_flag;

constexpr std::uint32_t binkp_port = 24554;

// Folds ASCII letters only, whatever the locale. The size test must come first: std::equal takes
// no end for b and would read past a shorter one.
bool same_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
               };
               return lower(x) == lower(y);
           });
}

// A host as binkd reads it; false (with the reason) when it is none.
bool usable_host(std::string_view host, host_form form, const char*& reason) {
    // Addresses were recognised when the form was set, so only the other forms are checked as
    // names.
    if (form == host_form::ipv4 || form == host_form::ipv6) {
        return true;
    }
    if (!nodelist::is_host_name(host)) {
        reason = "not a host name";
        return false;
    }
    return true;
}

// The hosts of one node line as they are gathered.
struct host_list {
    // Refers to the caller's line, prefix included, so limit bounds the whole line and not just
    // the hosts.
    std::string& text;
    std::size_t limit; // the most characters text may reach
    std::vector<std::string> written;
    std::vector<left_out_host>& left_out;

    // Adds host (with port unless it is binkd's default), unless it is there already.
    void add(std::string_view host, host_form form, std::uint32_t port) {
        std::string item;
        // The brackets keep the colons of the address apart from the one before the port, as in
        // [::1]:24555.
        if (form == host_form::ipv6) {
            item.push_back('[');
            item.append(host);
            item.push_back(']');
        } else {
            item.append(host);
        }
        if (port != binkp_port) {
            item.push_back(':');
            item.append(std::to_string(port));
        }
        // Compared with the port attached: Host.org repeats host.org, but host.org:24555 is
        // another item.
        for (const std::string& w : written) {
            if (same_nocase(w, item)) {
                return;
            }
        }
        // Counts the separator too. With limit 1022, a text of 1000 that already holds a host
        // takes 21 more characters, not 22. An item that is too long is not recorded in written,
        // so a shorter one may still follow.
        std::size_t grown = text.size() + (written.empty() ? 0 : 1) + item.size();
        if (grown > limit) {
            left_out.push_back({item, "the node line would be longer than binkd reads"});
            return;
        }
        if (!written.empty()) {
            text.push_back(';');
        }
        text += item;
        written.push_back(std::move(item));
    }
};

std::string flag_text(const service_flag& s) {
    return std::string(s.flag);
}

// True when the letters IBN, in any case, stand anywhere in flags: an entry whose flags
// lack them has no IBN flag, which most entries do not have, and needs no decoding.
bool mentions_ibn(std::string_view flags) {
    // Written as i + 3 because size() - 3 would wrap around for flags shorter than three
    // characters.
    for (std::size_t i = 0; i + 3 <= flags.size(); ++i) {
        if ((flags[i] | 0x20) == 'i' && (flags[i + 1] | 0x20) == 'b' &&
            (flags[i + 2] | 0x20) == 'n') {
            return true;
        }
    }
    return false;
}

} // namespace

bool is_binkd_domain(std::string_view name) {
    if (name.empty() || name.size() > 64 ||
        !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool name_field_host(std::string_view name) {
    std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0 || name.back() == '.') {
        return false; // at least one inner dot
    }
    return nodelist::is_host_name(name);
}

void binkd_node(const nodelist::entry_view& e, std::string_view domain, binkd_entry& out,
                nodelist::internet_data& net) {
    out.skip = binkd_skip::none;
    out.line.clear();
    out.left_out.clear();
    std::string_view keyword = nodelist::keyword_text(e.get(entry_field::keyword));
    if (keyword == "Down" || keyword == "Hold") {
        out.skip = binkd_skip::down_or_hold;
        return;
    }
    if (!mentions_ibn(e.get(entry_field::flags))) {
        out.skip = binkd_skip::no_ibn;
        return;
    }
    nodelist::decode_internet(e.get(entry_field::flags), net);
    bool ibn = false;
    // Set even for an unusable host, so a bad host in the flags never brings in the name or phone
    // field.
    bool listed_host = !net.ina.empty(); // a host named in the flags, usable or not
    std::vector<std::uint32_t> ports;    // of the IBN flags without a host, in flag order
    bool bare = false;                   // there is such a flag
    for (const service_flag& s : net.services) {
        if (s.kind != protocol::ibn) {
            continue;
        }
        ibn = true;
        if (s.form != host_form::none) {
            listed_host = true;
            continue;
        }
        bare = true;
        // A bad port leaves bare set, so if no other such flag gives a port, ports stays empty and
        // the INA, name and phone hosts are not written.
        if (!s.port_ok()) {
            out.left_out.push_back({flag_text(s), "not a port of 1 to 65535"});
        } else if (std::find(ports.begin(), ports.end(), s.port) == ports.end()) {
            ports.push_back(s.port);
        }
    }
    if (!ibn) {
        out.skip = binkd_skip::no_ibn;
        return;
    }
    // Reached without bare only when every IBN flag names its own host; INA hosts then get the
    // default port.
    if (!bare) {
        ports.push_back(binkp_port);
    }

    out.line = "node ";
    out.line += e.address;
    out.line += '@';
    out.line += domain;
    out.line += ' ';
    host_list hosts{out.line, binkd_line_limit - 2, {}, out.left_out}; // room for " -"
    // These hosts keep the port of their own flag; ports does not apply to them.
    for (const service_flag& s : net.services) {
        if (s.kind != protocol::ibn || s.form == host_form::none) {
            continue;
        }
        const char* reason = "";
        if (!usable_host(s.host, s.form, reason)) {
            out.left_out.push_back({flag_text(s), reason});
        } else if (!s.port_ok()) {
            out.left_out.push_back({flag_text(s), "not a port of 1 to 65535"});
        } else {
            hosts.add(s.host, s.form, s.port);
        }
    }
    // Ports 24554 and 24555 turn a.org into a.org;a.org:24555.
    auto add_with_ports = [&](std::string_view host, host_form form) {
        for (std::uint32_t port : ports) {
            hosts.add(host, form, port);
        }
    };
    for (std::string_view ina : net.ina) {
        std::string_view host = ina;
        host_form form = nodelist::classify_host(host);
        // The brackets come off because add() puts its own around an IPv6 host.
        if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
            nodelist::classify_host(host.substr(1, host.size() - 2)) == host_form::ipv6) {
            host = host.substr(1, host.size() - 2);
            form = host_form::ipv6;
        }
        const char* reason = "";
        if (!usable_host(host, form, reason)) {
            out.left_out.push_back({"INA:" + std::string(ina), reason});
        } else {
            add_with_ports(host, form);
        }
    }
    if (!listed_host) {
        std::string_view name = e.get(entry_field::name);
        if (name_field_host(name)) {
            add_with_ports(name, nodelist::classify_host(name));
        }
        std::string dotted;
        if (nodelist::phone_ipv4(e.get(entry_field::phone), dotted)) {
            add_with_ports(dotted, host_form::ipv4);
        }
    }
    // Drops the prefix written above; left_out stays, so the caller can still tell why no host
    // remained.
    if (hosts.written.empty()) {
        out.line.clear();
        out.skip = binkd_skip::no_host;
        return;
    }
    out.line += " -";
}

} // namespace nodelist_export
