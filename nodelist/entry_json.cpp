#include "nodelist/entry_json.h"

namespace nodelist {

namespace {

const char* const field_names[entry_field_count] = {"keyword", "number", "name",  "location",
                                                    "sysop",   "phone",  "speed", "flags"};

const char* const keywords[] = {"Zone", "Region", "Host", "Hub",  "Node",
                                "Pvt",  "Hold",   "Down", "Point"};

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        x = x >= 'A' && x <= 'Z' ? static_cast<char>(x + ('a' - 'A')) : x;
        y = y >= 'A' && y <= 'Z' ? static_cast<char>(y + ('a' - 'A')) : y;
        if (x != y) {
            return false;
        }
    }
    return true;
}

bool plain_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// The number of a field of digits, or -1.
long field_number(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return -1;
    }
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

const char* entry_field_name(entry_field f) {
    return field_names[static_cast<int>(f)];
}

std::string_view keyword_text(std::string_view keyword) {
    if (keyword.empty()) {
        return "Node";
    }
    for (const char* k : keywords) {
        if (same_letters(keyword, k)) {
            return k;
        }
    }
    return keyword;
}

bool entry_is_utf8(const entry_view& e) {
    bool high = false;
    for (std::string_view f : e.fields) {
        if (plain_ascii(f)) {
            continue;
        }
        if (!is_utf8_text(f)) {
            return false;
        }
        high = true;
    }
    return high;
}

void write_entry_json(json_writer& w, const entry_view& e, const charset_decoder& charset,
                      entry_json_scratch& scratch) {
    const bool utf8 = entry_is_utf8(e);
    auto text_member = [&](std::string_view name, std::string_view text) {
        w.key(name);
        if (plain_ascii(text)) {
            w.string(text);
            return;
        }
        scratch.text.clear();
        charset.append_utf8(text, utf8, scratch.text);
        w.string(scratch.text);
    };
    auto maybe_text = [&](std::string_view text) {
        if (text.empty()) {
            w.null();
        } else if (plain_ascii(text)) {
            w.string(text);
        } else {
            scratch.text.clear();
            charset.append_utf8(text, utf8, scratch.text);
            w.string(scratch.text);
        }
    };

    w.begin_object();
    w.member("address", e.address);
    text_member("keyword", keyword_text(e.get(entry_field::keyword)));
    std::string_view number = e.get(entry_field::number);
    long n = field_number(number);
    if (n >= 0) {
        w.member("number", static_cast<std::int64_t>(n));
    } else {
        text_member("number", number);
    }
    for (entry_field f : {entry_field::name, entry_field::location, entry_field::sysop,
                          entry_field::phone, entry_field::speed}) {
        text_member(entry_field_name(f), e.get(f));
    }

    const std::string_view flags = e.get(entry_field::flags);
    w.key("flags");
    w.begin_array();
    for_each_listed_flag(flags, [&](std::string_view flag) { maybe_text(flag); });
    w.end_array();

    internet_data& net = scratch.internet;
    decode_internet(flags, net);
    w.key("internet");
    w.begin_object();
    w.key("protocols");
    w.begin_array();
    for (const service_flag& s : net.services) {
        w.begin_object();
        w.member("protocol", protocol_name(s.kind));
        w.key("flag");
        maybe_text(s.flag);
        w.key("host");
        maybe_text(s.host);
        w.key("port");
        if (s.port_ok()) {
            w.number(std::uint64_t{s.port});
        } else {
            w.null();
        }
        w.end_object();
    }
    w.end_array();
    w.key("ina");
    w.begin_array();
    for (std::string_view host : net.ina) {
        maybe_text(host);
    }
    w.end_array();
    w.key("email");
    w.begin_array();
    for (const email_flag& m : net.email) {
        w.begin_object();
        w.key("flag");
        maybe_text(m.name);
        w.key("address");
        maybe_text(m.address);
        w.end_object();
    }
    w.end_array();
    w.member_bool("ino4", net.ino4);
    w.member_bool("icm", net.icm);
    w.end_object();
    w.end_object();
}

} // namespace nodelist
