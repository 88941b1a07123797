// Helpers that the renderers share.
#include "report/render_support.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <vector>

namespace report::detail {

// Turns raw issue bytes, counts and group numbers into the short texts that reports show. The
// text_decoder methods are the way from bytes to readable text, and describe and entry_summary
// build on them to word a change or an entry. The number and label helpers go through format, and
// both group_name overloads share group_label. Apart from the decoder's own settings no state is
// kept between calls, so the order of calls does not matter.
std::string text_decoder::field(const issue& list, const entry& e, report::field f) const {
    return piece(list, e, list.get(e, f));
}

// The encoding is judged on the whole line of e, not on the piece, so pieces of one line are read
// alike. The text must therefore come from that same entry.
std::string text_decoder::piece(const issue& list, const entry& e, std::string_view text) const {
    std::string out;
    // Only a piece with bytes above 127 is read by what its line is.
    const bool utf8_line = nodelist::has_high_byte(text) && nodelist::is_utf8_text(list.line(e));
    if (seven_bit_) {
        charset_.append_ascii(text, utf8_line, out);
    } else {
        charset_.append_utf8(text, utf8_line, out);
    }
    return out;
}

// For text that belongs to no entry, such as issue names and headers: there is no line to judge
// by, so the charset alone decides.
std::string text_decoder::text(std::string_view bytes) const {
    return seven_bit_ ? charset_.ascii(bytes) : charset_.utf8(bytes);
}

// Width counts characters, not bytes, and must be at least 3 because width - 3 is unsigned. The
// cut falls on the first byte of a character, so none is split.
std::string screen_line(const std::string& text, std::size_t width) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            continue; // within a character
        }
        // With width 10, the eighth character triggers the check. A text of 10 has three
        // characters left and is returned whole; one of 12 has five left and becomes 7 characters
        // plus the dots, again 10.
        if (++chars > width - 3) {
            // The rest fits when it is no more than three characters.
            std::size_t rest = 0;
            for (std::size_t j = i; j < text.size(); ++j) {
                rest += (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80;
            }
            if (rest <= 3) {
                return text;
            }
            return text.substr(0, i) + "...";
        }
    }
    return text;
}

std::string format(const char* fmt, ...) {
    char small[256];
    va_list args;
    va_start(args, fmt);
    // vsnprintf returns the full length needed even when the buffer is too small, which gives the
    // size for the second pass.
    int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    if (n < 0) {
        return {};
    }
    // Strictly less, because the terminating zero needs a byte too: 255 characters fit, 256 do
    // not.
    if (static_cast<std::size_t>(n) < sizeof small) {
        return std::string(small, static_cast<std::size_t>(n));
    }
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started again.
    va_start(args, fmt);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    va_end(args);
    // Drops the extra byte that held the terminating zero.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Zero gets no sign, which is why "%+lld" is not used: 5 gives "+5", 0 gives "0".
std::string signed_number(long long value) {
    return value > 0 ? format("+%lld", value) : format("%lld", value);
}

std::string percent(std::size_t part, std::size_t whole) {
    if (whole == 0) {
        return "-";
    }
    return format("%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// Gives the difference of two shares in percentage points, not relative growth: 10 of 40 is 25%,
// 18 of 60 is 30%, so the result is "+5.0 points since last issue".
std::string points_change(std::size_t x, std::size_t whole_x, std::size_t y, std::size_t whole_y) {
    if (whole_x == 0 || whole_y == 0) {
        return "no share to compare";
    }
    const double change = 100.0 * static_cast<double>(y) / static_cast<double>(whole_y) -
                          100.0 * static_cast<double>(x) / static_cast<double>(whole_x);
    // A change that would round to zero is set to exactly 0.0; otherwise -0.04 would print as
    // "-0.0".
    const double shown = std::abs(change) < 0.05 ? 0.0 : change;
    return format("%+.1f points since last issue", shown);
}

// Zone 0 means that no zone is known, and the net number then stands alone.
std::string net_label(std::uint16_t zone, std::uint16_t net) {
    return zone != 0 ? format("%u:%u", zone, net) : format("%u", net);
}

// Region 0 collects what lies in the zone outside any region, so it is labelled "2 (zone)" rather
// than "2:0".
std::string region_label(std::uint16_t zone, std::uint16_t region) {
    if (region == 0) {
        return format("%u (zone)", zone);
    }
    return net_label(zone, region);
}

namespace {

// What number means depends on the level, and net is used only for hubs. In net 2:280, hub 100
// gives "2:280/100" and number 0 gives "2:280 (no hub)".
std::string group_label(breakdown level, std::uint16_t zone, std::uint16_t number,
                        std::uint16_t net) {
    switch (level) {
    case breakdown::zone:
        return format("%u", zone);
    case breakdown::region:
        return region_label(zone, number);
    case breakdown::net:
        return net_label(zone, number);
    case breakdown::hub:
        break;
    }
    if (number == 0) {
        return net_label(zone, net) + " (no hub)";
    }
    return net_label(zone, net) + format("/%u", number);
}

} // namespace

std::string group_name(breakdown level, const group_change& g) {
    return group_label(level, g.zone, g.number, g.net);
}

std::string group_name(breakdown level, const group_total& g) {
    return group_label(level, g.zone, g.number, g.net);
}

const char* breakdown_title(breakdown level) {
    // Indexed by the enumerator's value, so the order must match breakdown, and a new level needs
    // a title here.
    static const char* const titles[] = {"Zone", "Region", "Net", "Hub"};
    return titles[static_cast<int>(level)];
}

// The result points into groups, so that vector must outlive it and stay unmodified while it is in
// use.
std::vector<const group_change*>
largest_groups(breakdown level, const std::vector<group_change>& groups, std::size_t most) {
    std::vector<const group_change*> order;
    for (const group_change& g : groups) {
        // Region 0 is left out since it is not a real region, and so are groups that are empty in
        // the new issue.
        if (g.after.nodes != 0 && !(level == breakdown::region && g.number == 0)) {
            order.push_back(&g);
        }
    }
    // The stable sort keeps groups of equal size in their incoming order, so the same input gives
    // the same list.
    std::stable_sort(order.begin(), order.end(), [](const group_change* a, const group_change* b) {
        return a->after.nodes > b->after.nodes;
    });
    if (order.size() > most) {
        order.resize(most);
    }
    return order;
}

const char* field_title(field f) {
    // The order must match the field enumerators. A missing title would still compile and leave a
    // null pointer at the end.
    static const char* const titles[field_count] = {"status", "number", "name",  "location",
                                                    "sysop",  "phone",  "speed", "flags"};
    return titles[static_cast<int>(f)];
}

// Rows come in a fixed order, status first and flags last, and only for fields whose bit is set in
// c.fields.
std::vector<field_change> describe(const issue& before, const issue& after, const change& c,
                                   const text_decoder& decode) {
    const entry& x = before.entries[c.before];
    const entry& y = after.entries[c.after];
    std::vector<field_change> out;
    if ((c.fields & field_bit(field::keyword)) != 0) {
        out.push_back({field::keyword, status_name(x.kind), status_name(y.kind)});
    }
    for (field f : {field::name, field::location, field::sysop, field::phone, field::speed}) {
        if ((c.fields & field_bit(f)) != 0) {
            out.push_back({f, decode.field(before, x, f), decode.field(after, y, f)});
        }
    }
    if ((c.fields & field_bit(field::flags)) != 0) {
        std::vector<std::string_view> added, removed;
        flag_changes(before.get(x, field::flags), after.get(y, field::flags), added, removed);
        // Unlike the other rows, this one holds just the differences: from lists the removed flags
        // and to the added ones, so one side is empty when flags were only added or only removed.
        field_change fc{field::flags, {}, {}};
        for (std::string_view f : removed) {
            if (!fc.from.empty()) {
                fc.from += ',';
            }
            fc.from += decode.piece(before, x, f);
        }
        for (std::string_view f : added) {
            if (!fc.to.empty()) {
                fc.to += ',';
            }
            fc.to += decode.piece(after, y, f);
        }
        out.push_back(std::move(fc));
    }
    return out;
}

std::string entry_summary(const issue& list, const entry& e, const text_decoder& decode) {
    std::string s = status_name(e.kind);
    s += ' ';
    s += decode.field(list, e, field::name);
    // An empty field still gets its comma, so the parts keep their positions; only the flags at
    // the end are dropped when empty.
    for (field f : {field::location, field::sysop, field::phone, field::speed}) {
        s += ", ";
        s += decode.field(list, e, f);
    }
    if (!list.get(e, field::flags).empty()) {
        s += ", ";
        s += decode.field(list, e, field::flags);
    }
    return s;
}

} // namespace report::detail
