// Helpers that the renderers share.
#pragma once

#include "report/report.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace report::detail {

// The heading over the stale segments.
inline constexpr const char* stale_title = "Segments not updated for 8 weeks or more";
// Unreadable lines listed per issue, and the width they are cut to.
constexpr std::size_t bad_lines_shown = 50;
constexpr std::size_t page_line_width = 100;

// Text of an entry line in letters for the page (UTF-8), each line decoded on its own:
// UTF-8 when it is valid UTF-8, else in the charset of the options.
std::string letters(std::string_view bytes, const render_options& options);
// The same as printable 7-bit ASCII, for the text report: letters transliterated where
// they can be, "?" where they cannot, control characters as "?".
std::string ascii(std::string_view bytes, const render_options& options);
// A decoder for describe(): letters() or ascii() with the options bound.
using decoder = std::function<std::string(std::string_view)>;
decoder letters_of(const render_options& options);
decoder ascii_of(const render_options& options);

// Text cut to at most width characters (of UTF-8), "..." at the end when cut.
std::string screen_line(const std::string& text, std::size_t width);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "+12", "-3", "0".
std::string signed_number(long long value);
// "65.3%" of part in whole; "-" when whole is 0.
std::string percent(std::size_t part, std::size_t whole);
// The change of a share in percentage points: "+0.4 points since last issue".
std::string points_change(std::size_t x, std::size_t whole_x, std::size_t y, std::size_t whole_y);

// The name of a group in reports: "2:2401" for a net, "2:24" for a region, "2:2401/100"
// for a hub, "2" for a zone; "2 (zone)" for the part of a zone outside its regions.
std::string net_label(std::uint16_t zone, std::uint16_t net);
std::string region_label(std::uint16_t zone, std::uint16_t region);
std::string group_name(breakdown level, const group_change& g);
// "Zone", "Region", "Net", "Hub".
const char* breakdown_title(breakdown level);
const std::vector<group_change>& groups_of(const comparison& diff, breakdown level);

// The groups of the history tables: regions for a zone list, nets otherwise.
bool by_region(const issue& after);

// The change of a paired entry as short texts: "phone: 1-234 -> -Unpublished-".
struct field_change {
    field what;           // the keyword field stands for the status
    std::string from, to; // decoded; for flags "from" holds the removed, "to" the added
};
std::vector<field_change> describe(const issue& before, const issue& after, const change& c,
                                   const decoder& decode);
// "status", "name", "location", "sysop", "phone", "speed", "flags".
const char* field_title(field f);

// An entry's fields after the address: "Hub Some_BBS, Town, Sysop, phone, speed, flags".
std::string entry_summary(const issue& list, const entry& e, const decoder& decode);

} // namespace report::detail
