// Feeds arbitrary bytes to the decoding of an entry's Internet flags and to the making of
// binkd's node line and of the entry's JSON. The input is the flags field; the text after
// a first 0xFF byte is the system name and after a second the phone field. Whatever the
// input: every decoded view lies inside the flags, a port given as valid is one of 1 to
// 65535, the node line (when there is one) is within binkd's line length and holds only
// hosts of names, IPv4 and IPv6 addresses with valid ports, and the entry's JSON is one
// valid JSON object.
#include "fuzz/fuzz_support.h"
#include "nodelist/entry_json.h"
#include "tests/support/json_value.h"
#include "tools/nodelist-export/binkd.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using fuzz_support::check;

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

bool decimal_port(std::string_view text) {
    if (text.empty() || text.size() > 5 || text[0] == '0') {
        return false;
    }
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= 65535 && v != 24554; // the default is never written
}

// One host of a node line: [IPv6], a name or an IPv4 address, then an optional port.
void check_host(std::string_view item) {
    check(!item.empty());
    std::string_view host = item, port;
    if (item[0] == '[') {
        std::size_t close = item.find(']');
        check(close != std::string_view::npos);
        std::string inside_brackets(item.substr(1, close - 1));
        unsigned char address[16];
        check(inet_pton(AF_INET6, inside_brackets.c_str(), address) == 1);
        std::string_view rest = item.substr(close + 1);
        if (!rest.empty()) {
            check(rest[0] == ':');
            port = rest.substr(1);
            check(decimal_port(port));
        }
        return;
    }
    std::size_t colon = item.find(':');
    if (colon != std::string_view::npos) {
        host = item.substr(0, colon);
        port = item.substr(colon + 1);
        check(decimal_port(port));
    }
    const nodelist::host_form form = nodelist::classify_host(host);
    check(form == nodelist::host_form::ipv4 || nodelist::is_host_name(host));
    for (char c : host) {
        check((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut1 = input.find('\xFF');
    const std::size_t cut2 = cut1 == std::string::npos ? cut1 : input.find('\xFF', cut1 + 1);
    const std::string_view all(input);
    const std::string_view flags = all.substr(0, cut1);
    const std::string_view name =
        cut1 == std::string::npos ? std::string_view() : all.substr(cut1 + 1, cut2 - cut1 - 1);
    const std::string_view phone =
        cut2 == std::string::npos ? std::string_view() : all.substr(cut2 + 1);

    nodelist::internet_data net;
    nodelist::decode_internet(flags, net);
    for (const nodelist::service_flag& s : net.services) {
        check(inside(s.flag, flags) && inside(s.host, flags) && inside(s.port_text, flags));
        check(s.port <= 65535);
        check(s.port_text.empty() ? s.port == nodelist::default_port(s.kind) : true);
    }
    for (std::string_view host : net.ina) {
        check(!host.empty() && inside(host, flags));
    }

    nodelist::entry_view e;
    e.address = "2:5020/1";
    e.fields[static_cast<int>(nodelist::entry_field::number)] = "1";
    e.fields[static_cast<int>(nodelist::entry_field::name)] = name;
    e.fields[static_cast<int>(nodelist::entry_field::phone)] = phone;
    e.fields[static_cast<int>(nodelist::entry_field::flags)] = flags;

    nodelist_export::binkd_entry node;
    nodelist::internet_data scratch;
    nodelist_export::binkd_node(e, "fidonet", node, scratch);
    if (node.skip == nodelist_export::binkd_skip::none) {
        const std::string_view line = node.line;
        const std::string_view start = "node 2:5020/1@fidonet ";
        check(line.size() <= nodelist_export::binkd_line_limit);
        check(line.substr(0, start.size()) == start);
        check(line.size() > start.size() + 2 && line.substr(line.size() - 2) == " -");
        std::string_view hosts = line.substr(start.size(), line.size() - start.size() - 2);
        check(hosts.find(' ') == std::string_view::npos);
        for (std::size_t at = 0; at <= hosts.size();) {
            std::size_t end = hosts.find(';', at);
            if (end == std::string_view::npos) {
                end = hosts.size();
            }
            check_host(hosts.substr(at, end - at));
            at = end + 1;
        }
    } else {
        check(node.line.empty());
    }

    std::string json;
    nodelist::json_writer w(json);
    nodelist::entry_json_scratch js;
    nodelist::write_entry_json(w, e, nodelist::charset_decoder{}, js);
    check(w.complete());
    test_support::json_value v;
    check(test_support::parse_json(json, v));
    check(v.kind == test_support::json_value::object_kind);
    return 0;
}
