// Helpers that the text and the HTML renderer share.
#include "report/render_support.h"

#include <cstdarg>
#include <vector>

namespace report::detail {

std::string stale_heading() {
    return format("Segments not updated for %d weeks or more", stale_weeks);
}

std::string ascii(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    auto printable = [](char c) { return c >= 0x20 && c <= 0x7E; };
    std::size_t clean = 0;
    while (clean < text.size() && printable(text[clean])) {
        ++clean;
    }
    if (clean == text.size()) {
        return std::string(text); // the usual case: nothing to escape
    }
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c <= 0x7E) {
            out += ch;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string format(const char* fmt, ...) {
    char small[256];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n < 0) {
        return {};
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        return std::string(small, static_cast<std::size_t>(n));
    }
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    va_start(args, fmt);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    va_end(args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string signed_number(long long value) {
    return value > 0 ? format("+%lld", value) : format("%lld", value);
}

std::string percent(std::size_t part, std::size_t whole) {
    if (whole == 0) {
        return "-";
    }
    return format("%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

std::string net_label(std::uint16_t zone, std::uint16_t net) {
    return zone != 0 ? format("%u:%u", zone, net) : format("%u", net);
}

std::string region_label(std::uint16_t zone, std::uint16_t region) {
    if (region == 0) {
        return format("%u (zone)", zone);
    }
    return net_label(zone, region);
}

bool by_region(const issue& after) {
    return after.zone_list;
}

const std::vector<group_change>& report_groups(const issue& after, const comparison& diff) {
    return by_region(after) ? diff.regions : diff.nets;
}

std::string group_label(const issue& after, std::uint16_t zone, std::uint16_t number) {
    return by_region(after) ? region_label(zone, number) : net_label(zone, number);
}

const char* field_label(field f) {
    static const char* const labels[field_count] = {"status", "number", "name",  "location",
                                                    "sysop",  "phone",  "speed", "flags"};
    return labels[static_cast<int>(f)];
}

std::vector<field_change> describe(const issue& before, const issue& after, const change& c) {
    const entry& x = before.entries[c.before];
    const entry& y = after.entries[c.after];
    std::vector<field_change> out;
    if ((c.fields & field_bit(field::keyword)) != 0) {
        out.push_back({field::keyword, status_name(x.kind), status_name(y.kind)});
    }
    for (field f : {field::name, field::location, field::sysop, field::phone, field::speed}) {
        if ((c.fields & field_bit(f)) != 0) {
            out.push_back({f, ascii(before.get(x, f)), ascii(after.get(y, f))});
        }
    }
    if ((c.fields & field_bit(field::flags)) != 0) {
        std::vector<std::string_view> added, removed;
        flag_changes(before.get(x, field::flags), after.get(y, field::flags), added, removed);
        field_change fc{field::flags, {}, {}};
        for (std::string_view f : removed) {
            if (!fc.from.empty()) {
                fc.from += ',';
            }
            fc.from += ascii(f);
        }
        for (std::string_view f : added) {
            if (!fc.to.empty()) {
                fc.to += ',';
            }
            fc.to += ascii(f);
        }
        out.push_back(std::move(fc));
    }
    return out;
}

std::string entry_summary(const issue& list, const entry& e) {
    std::string s = status_name(e.kind);
    s += ' ';
    s += ascii(list.get(e, field::name));
    for (field f : {field::location, field::sysop, field::phone, field::speed}) {
        s += ", ";
        s += ascii(list.get(e, f));
    }
    std::string_view flags = list.get(e, field::flags);
    if (!flags.empty()) {
        s += ", ";
        s += ascii(flags);
    }
    return s;
}

} // namespace report::detail
