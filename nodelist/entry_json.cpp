/*
 * Turns one nodelist entry, given as views of its fields, into a JSON object appended to the
 * writer's text. The charset question is settled first and once for the whole entry: pure ASCII,
 * UTF-8, or the list's charset. The members then follow in a fixed order, and the flags text is
 * walked twice, once to list the flags and once through decode_internet for the "internet" object.
 * The caller's scratch lends its buffers to both steps, so one scratch serves one call at a time.
 */
#include "nodelist/entry_json.h"

#include <charconv>

namespace nodelist {

namespace {

const char* const field_names[entry_field_count] = {"keyword", "number", "name",  "location",
                                                    "sysop",   "phone",  "speed", "flags"};

const char* const keywords[] = {"Zone", "Region", "Host", "Hub",  "Node",
                                "Pvt",  "Hold",   "Down", "Point"};

// Folds only A to Z, whatever the locale; bytes above 127 must match exactly.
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
    return !has_high_byte(text);
}

// The number of a field of digits, or -1.
long field_number(std::string_view text) {
    // Five digits at most keep v within 99999, so it cannot overflow. "007" gives 7, while "",
    // "12a" and "123456" give -1 and are written as strings by write_entry_json.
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

// The view returned points either to a constant string or into the argument, so it may be kept
// only as long as the argument's text lives.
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

bool entry_is_ascii(const entry_view& e) {
    if (!e.line.empty()) {
        return !has_high_byte(e.line);
    }
    for (std::string_view f : e.fields) {
        if (has_high_byte(f)) {
            return false;
        }
    }
    return true;
}

bool entry_is_utf8(const entry_view& e) {
    if (!e.line.empty()) {
        return has_high_byte(e.line) && is_utf8_text(e.line);
    }
    // Tells pure ASCII, which is not reported as UTF-8, from valid high bytes. One field that is
    // not valid UTF-8 decides against the whole entry, so its fields are not read in different
    // charsets.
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
    // The object is written straight into the text, its names as literals: the one value
    // of w, made without a call of the writer per member.
    using namespace std::string_view_literals;
    const bool ascii = entry_is_ascii(e);
    const bool utf8 = !ascii && entry_is_utf8(e);
    std::string& out = w.raw_value();
    auto text = [&](std::string_view t) {
        out.push_back('"');
        if (ascii || plain_ascii(t)) {
            json_writer::escape(t, out);
        } else {
            // append_utf8 adds to what is there, so the text of the field before must go first.
            scratch.text.clear();
            charset.append_utf8(t, utf8, scratch.text);
            json_writer::escape(scratch.text, out);
        }
        out.push_back('"');
    };
    auto maybe_text = [&](std::string_view t) {
        if (t.empty()) {
            out += "null"sv;
        } else {
            text(t);
        }
    };
    auto number = [&](std::uint64_t v) {
        // The largest 64-bit number has 20 digits, so to_chars cannot run out of room and its
        // error code needs no look.
        char buffer[24];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        out.append(buffer, r.ptr);
    };

    out += "{\"address\":"sv;
    text(e.address);
    out += ",\"keyword\":"sv;
    text(keyword_text(e.get(entry_field::keyword)));
    out += ",\"number\":"sv;
    std::string_view n = e.get(entry_field::number);
    long value = field_number(n);
    if (value >= 0) {
        number(static_cast<std::uint64_t>(value));
    } else {
        text(n);
    }
    out += ",\"name\":"sv;
    text(e.get(entry_field::name));
    out += ",\"location\":"sv;
    text(e.get(entry_field::location));
    out += ",\"sysop\":"sv;
    text(e.get(entry_field::sysop));
    out += ",\"phone\":"sv;
    text(e.get(entry_field::phone));
    out += ",\"speed\":"sv;
    text(e.get(entry_field::speed));

    const std::string_view flags = e.get(entry_field::flags);
    out += ",\"flags\":["sv;
    bool first = true;
    // A lone "U" is kept here but skipped by decode_internet: "CM,U,IBN" lists three flags and
    // yields one protocol.
    for_each_listed_flag(flags, [&](std::string_view flag) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        text(flag);
    });

    // The decoded views point into the entry's flags text, so scratch.internet must not be read
    // once that text is gone.
    internet_data& net = scratch.internet;
    decode_internet(flags, net);
    out += "],\"internet\":{\"protocols\":["sv;
    first = true;
    for (const service_flag& s : net.services) {
        out += first ? "{\"protocol\":\""sv : ",{\"protocol\":\""sv;
        first = false;
        out += protocol_name(s.kind);
        out += "\",\"flag\":"sv;
        text(s.flag);
        out += ",\"host\":"sv;
        maybe_text(s.host);
        out += ",\"port\":"sv;
        // "IBN" gives 24554 and "IBN:24555" gives 24555 with a null host;
        // "IBN:bbs.example.org:70000" parses to port 0 and is written as null.
        if (s.port_ok()) {
            number(s.port);
        } else {
            out += "null"sv;
        }
        out.push_back('}');
    }
    out += "],\"ina\":["sv;
    first = true;
    // decode_internet leaves out an INA without a value, so no host here is empty and null is not
    // needed.
    for (std::string_view host : net.ina) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        text(host);
    }
    out += "],\"email\":["sv;
    first = true;
    for (const email_flag& m : net.email) {
        out += first ? "{\"flag\":"sv : ",{\"flag\":"sv;
        first = false;
        maybe_text(m.name);
        out += ",\"address\":"sv;
        maybe_text(m.address);
        out.push_back('}');
    }
    out += net.ino4 ? "],\"ino4\":true"sv : "],\"ino4\":false"sv;
    out += net.icm ? ",\"icm\":true}}"sv : ",\"icm\":false}}"sv;
}

} // namespace nodelist
