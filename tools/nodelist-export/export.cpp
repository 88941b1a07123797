#include "tools/nodelist-export/export.h"

#include "nodelist/crc16.h"
#include "nodelist/header_crc.h"
#include "nodelist/json_writer.h"
#include "tools/nodelist-export/binkd.h"

#include <charconv>
#include <cstring>

namespace nodelist_export {

namespace {

using nodelist::entry_field;

// Output is handed over in chunks of about this size.
constexpr std::size_t chunk_size = 1 << 20;

const char* const month_names[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The number of digits at text[i...]; i moves past them. -1 when there are none.
long digits_at(std::string_view text, std::size_t& i, std::size_t most) {
    std::size_t start = i;
    long v = 0;
    while (i < text.size() && is_digit(text[i]) && i - start < most) {
        v = v * 10 + (text[i] - '0');
        ++i;
    }
    return i == start ? -1 : v;
}

// "MONTH D, YYYY" anywhere in text.
bool find_date(std::string_view text, int& year, int& month, int& day) {
    for (int m = 0; m < 12; ++m) {
        const std::string_view name = month_names[m];
        for (std::size_t at = text.find(name); at != std::string_view::npos;
             at = text.find(name, at + 1)) {
            std::size_t i = at + name.size();
            if (i >= text.size() || text[i] != ' ') {
                continue;
            }
            ++i;
            long d = digits_at(text, i, 2);
            if (d < 1 || d > 31 || i + 2 > text.size() || text[i] != ',' || text[i + 1] != ' ') {
                continue;
            }
            i += 2;
            std::size_t y_start = i;
            long y = digits_at(text, i, 4);
            if (i - y_start != 4) {
                continue;
            }
            year = static_cast<int>(y);
            month = m + 1;
            day = static_cast<int>(d);
            return true;
        }
    }
    return false;
}

void append_number(std::string& out, unsigned v) {
    char buffer[8];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, r.ptr);
}

// A CSV field: quoted when it holds a comma, a quote or a line end; quotes doubled.
void csv_field(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out.push_back('"');
    for (char c : text) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

// Text of the list decoded to UTF-8 as the entry writer decodes it (always valid UTF-8:
// a UTF-8 line was checked, any other is read through the charset's table), as a field.
void csv_text(std::string& out, std::string& scratch, std::string_view text, bool utf8,
              const nodelist::charset_decoder& charset) {
    scratch.clear();
    charset.append_utf8(text, utf8, scratch);
    csv_field(out, scratch);
}

} // namespace

const nodelist::entry_view& entry_views::of(const report::entry& e) {
    char* p = address_;
    char* end = address_ + sizeof address_;
    const std::uint16_t zone = zone_of(e);
    if (zone != 0) {
        p = std::to_chars(p, end, zone).ptr;
        *p++ = ':';
    }
    p = std::to_chars(p, end, e.net).ptr;
    *p++ = '/';
    p = std::to_chars(p, end, e.node).ptr;
    if (e.is_point()) {
        *p++ = '.';
        p = std::to_chars(p, end, e.point).ptr;
    }
    view_.address = std::string_view(address_, static_cast<std::size_t>(p - address_));
    for (int f = 0; f < nodelist::entry_field_count; ++f) {
        view_.fields[f] = list_.get(e, static_cast<report::field>(f));
    }
    return view_;
}

header_info read_header(const report::issue& list) {
    header_info h;
    h.text = list.header;
    if (h.text.empty()) {
        return h;
    }
    find_date(h.text, h.year, h.month, h.day);
    std::size_t at = h.text.find("Day number ");
    if (at != std::string::npos) {
        std::size_t i = at + 11;
        long n = digits_at(h.text, i, 3);
        if (n >= 1 && n <= 366) {
            h.day_number = static_cast<int>(n);
        }
    }
    h.has_crc = nodelist::header_crc(h.text, h.crc);
    nodelist::nodelist_crc crc;
    std::string_view bytes = list.bytes();
    crc.add(bytes.data(), bytes.size());
    h.computed = crc.value();
    return h;
}

bool write_binkd(const report::issue& list, std::uint16_t default_zone, std::string_view domain,
                 const chunk_sink& sink, binkd_counts& counts,
                 const std::function<void(std::string_view, std::string_view, const char*)>& warn) {
    entry_views views(list, default_zone);
    binkd_entry node;
    nodelist::internet_data scratch;
    std::string out;
    out.reserve(chunk_size + binkd_line_limit + 1);
    for (const report::entry& e : list.entries) {
        const nodelist::entry_view& v = views.of(e);
        binkd_node(v, domain, node, scratch);
        for (const left_out_host& h : node.left_out) {
            ++counts.hosts_left_out;
            warn(v.address, h.text, h.reason);
        }
        if (node.skip != binkd_skip::none) {
            ++counts.skipped[static_cast<int>(node.skip)];
            continue;
        }
        ++counts.written;
        out += node.line;
        out.push_back('\n');
        if (out.size() >= chunk_size && !sink(out)) {
            return false;
        }
    }
    return sink(out);
}

bool write_json(const report::issue& list, std::uint16_t default_zone,
                const nodelist::charset_decoder& charset, const chunk_sink& sink) {
    std::string out;
    out.reserve(chunk_size + 64 * 1024);
    nodelist::json_writer w(out);
    const header_info h = read_header(list);
    w.begin_object();
    w.key("header");
    w.begin_object();
    w.key("text");
    if (list.header.empty()) {
        w.null();
    } else {
        w.string(charset.utf8(h.text));
    }
    w.key("date");
    if (h.year != 0) {
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", h.year, h.month, h.day);
        w.string(date);
    } else {
        w.null();
    }
    w.key("day_number");
    if (h.day_number > 0) {
        w.number(h.day_number);
    } else {
        w.null();
    }
    w.key("crc");
    if (h.has_crc) {
        w.number(unsigned{h.crc});
    } else {
        w.null();
    }
    w.member("computed_crc", unsigned{h.computed});
    w.member_bool("crc_matches", h.crc_matches());
    w.end_object();
    w.line_break();
    w.key("entries");
    w.begin_array();
    entry_views views(list, default_zone);
    nodelist::entry_json_scratch scratch;
    for (const report::entry& e : list.entries) {
        w.line_break();
        nodelist::write_entry_json(w, views.of(e), charset, scratch);
        if (out.size() >= chunk_size && !sink(out)) {
            return false;
        }
    }
    w.line_break();
    w.end_array();
    w.end_object();
    w.line_break();
    return sink(out);
}

bool write_csv(const report::issue& list, std::uint16_t default_zone,
               const nodelist::charset_decoder& charset, const chunk_sink& sink) {
    std::string out;
    out.reserve(chunk_size + 64 * 1024);
    out += "address,keyword,number,name,location,sysop,phone,speed,flags,protocols,ina,email,"
           "ino4,icm\r\n";
    entry_views views(list, default_zone);
    nodelist::internet_data net;
    std::string scratch, joined;
    for (const report::entry& e : list.entries) {
        const nodelist::entry_view& v = views.of(e);
        const bool utf8 = nodelist::entry_is_utf8(v);
        out += v.address;
        out.push_back(',');
        out += nodelist::keyword_text(v.get(entry_field::keyword));
        out.push_back(',');
        csv_text(out, scratch, v.get(entry_field::number), utf8, charset);
        for (entry_field f : {entry_field::name, entry_field::location, entry_field::sysop,
                              entry_field::phone, entry_field::speed}) {
            out.push_back(',');
            csv_text(out, scratch, v.get(f), utf8, charset);
        }
        // The flags as listed, joined by commas; the decoded data joined by ';'.
        const std::string_view flags = v.get(entry_field::flags);
        joined.clear();
        nodelist::for_each_listed_flag(flags, [&](std::string_view flag) {
            if (!joined.empty()) {
                joined.push_back(',');
            }
            joined += flag;
        });
        out.push_back(',');
        csv_text(out, scratch, joined, utf8, charset);
        nodelist::decode_internet(flags, net);
        joined.clear();
        for (const nodelist::service_flag& s : net.services) {
            if (!joined.empty()) {
                joined.push_back(';');
            }
            joined += nodelist::protocol_name(s.kind);
            joined.push_back(':');
            if (s.form == nodelist::host_form::ipv6) {
                joined.push_back('[');
                joined += s.host;
                joined.push_back(']');
            } else {
                joined += s.host;
            }
            joined.push_back(':');
            if (s.port_ok()) {
                append_number(joined, s.port);
            }
        }
        out.push_back(',');
        csv_text(out, scratch, joined, utf8, charset);
        joined.clear();
        for (std::string_view host : net.ina) {
            if (!joined.empty()) {
                joined.push_back(';');
            }
            joined += host;
        }
        out.push_back(',');
        csv_text(out, scratch, joined, utf8, charset);
        joined.clear();
        for (const nodelist::email_flag& m : net.email) {
            if (!joined.empty()) {
                joined.push_back(';');
            }
            joined += m.name;
            if (!m.address.empty()) {
                joined.push_back(':');
                joined += m.address;
            }
        }
        out.push_back(',');
        csv_text(out, scratch, joined, utf8, charset);
        out += net.ino4 ? ",true" : ",false";
        out += net.icm ? ",true\r\n" : ",false\r\n";
        if (out.size() >= chunk_size && !sink(out)) {
            return false;
        }
    }
    return sink(out);
}

bool parse_address(std::string_view text, wanted_address& out) {
    out = wanted_address{};
    std::size_t i = 0;
    auto number = [&](std::uint16_t& value) {
        std::size_t start = i;
        long v = digits_at(text, i, 5);
        if (v < 0 || v > 65535 || i - start > 5) {
            return false;
        }
        value = static_cast<std::uint16_t>(v);
        return true;
    };
    std::uint16_t first = 0;
    if (!number(first)) {
        return false;
    }
    if (i < text.size() && text[i] == ':') {
        ++i;
        out.zone = first;
        if (out.zone == 0 || !number(out.net)) {
            return false;
        }
    } else {
        out.net = first;
    }
    if (i >= text.size() || text[i] != '/') {
        return false;
    }
    ++i;
    if (!number(out.node)) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!number(out.point)) {
            return false;
        }
    }
    return i == text.size();
}

std::size_t zone_count(const report::issue& list, std::uint16_t default_zone) {
    std::vector<bool> seen(65536, false);
    std::size_t count = 0;
    for (const report::entry& e : list.entries) {
        std::uint16_t z = e.zone != 0 ? e.zone : default_zone;
        if (!seen[z]) {
            seen[z] = true;
            ++count;
        }
    }
    return count;
}

const report::entry* find_entry(const report::issue& list, std::uint16_t default_zone,
                                const wanted_address& a) {
    for (const report::entry& e : list.entries) {
        std::uint16_t z = e.zone != 0 ? e.zone : default_zone;
        if (e.net == a.net && e.node == a.node && (e.is_point() ? e.point : 0) == a.point &&
            (a.zone == 0 || z == 0 || z == a.zone)) {
            return &e;
        }
    }
    return nullptr;
}

std::string entry_json_line(const report::issue& list, std::uint16_t default_zone,
                            const report::entry& e, const nodelist::charset_decoder& charset) {
    std::string out;
    nodelist::json_writer w(out);
    entry_views views(list, default_zone);
    nodelist::entry_json_scratch scratch;
    nodelist::write_entry_json(w, views.of(e), charset, scratch);
    out.push_back('\n');
    return out;
}

} // namespace nodelist_export
