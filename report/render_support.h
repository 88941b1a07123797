// Helpers that the renderers share.
#pragma once

#include "report/report.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace report::detail {

// The heading over the stale segments, which names their span (stale_weeks).
inline constexpr const char* stale_title = "Segments not updated for 8 weeks or more";
static_assert(stale_weeks == 8, "the heading names the span of a stale segment");
// Unreadable lines listed per issue, and the width they are cut to.
constexpr std::size_t bad_lines_shown = 50;
constexpr std::size_t page_line_width = 100;

// The texts of a list as one output shows them, in the charset of the options: as UTF-8
// letters for the page and the data, or in their 7-bit form for the text report. Each
// entry line is judged on its own: UTF-8 when it is valid UTF-8, else the charset's.
class text_decoder {
  public:
    text_decoder(const render_options& options, bool seven_bit)
        : charset_(options.charset), seven_bit_(seven_bit) {}
    // A field of an entry.
    std::string field(const issue& list, const entry& e, report::field f) const;
    // A piece of an entry's line (a flag).
    std::string piece(const issue& list, const entry& e, std::string_view text) const;
    // A text judged on its own (a header line, a file name).
    std::string text(std::string_view bytes) const;

  private:
    const nodelist::charset_decoder& charset_;
    bool seven_bit_;
};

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
std::string group_name(breakdown level, const group_total& g);
// "Zone", "Region", "Net", "Hub".
const char* breakdown_title(breakdown level);

// The groups of a kind that list nodes in the new issue, the largest first (a zone's
// own part outside its regions is no region), at most most of them.
constexpr std::size_t largest_shown = 10;
std::vector<const group_change*> largest_groups(breakdown level,
                                                const std::vector<group_change>& groups,
                                                std::size_t most = largest_shown);

// The change of a paired entry as short texts: "phone: 1-234 -> -Unpublished-".
struct field_change {
    field what;           // the keyword field stands for the status
    std::string from, to; // decoded; for flags "from" holds the removed, "to" the added
};
std::vector<field_change> describe(const issue& before, const issue& after, const change& c,
                                   const text_decoder& decode);
// "status", "name", "location", "sysop", "phone", "speed", "flags".
const char* field_title(field f);

// An entry's fields after the address: "Hub Some_BBS, Town, Sysop, phone, speed, flags".
std::string entry_summary(const issue& list, const entry& e, const text_decoder& decode);

} // namespace report::detail
