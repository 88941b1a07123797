// Helpers that the text and the HTML renderer share.
#pragma once

#include "report/report.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace report::detail {

// Nodelist bytes as printable ASCII: every byte outside 0x20 to 0x7E becomes "\xHH".
std::string ascii(std::string_view text);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "Segments not updated for 8 weeks or more" (stale_weeks).
std::string stale_heading();

// "+12", "-3", "0".
std::string signed_number(long long value);
// "65.3%" of part in whole; "-" when whole is 0.
std::string percent(std::size_t part, std::size_t whole);

// The name of a group in reports: "2:2401" for a net, "2:24" for a region; "2 (zone)"
// for the part of a zone outside its regions.
std::string net_label(std::uint16_t zone, std::uint16_t net);
std::string region_label(std::uint16_t zone, std::uint16_t region);

// The groups a report lists: regions for a zone list, nets otherwise.
bool by_region(const issue& after);
const std::vector<group_change>& report_groups(const issue& after, const comparison& diff);
std::string group_label(const issue& after, std::uint16_t zone, std::uint16_t number);

// The change of a paired entry as short texts: "phone: 1-234 -> -Unpublished-".
struct field_change {
    field what;           // which field changed (field_label names it)
    std::string from, to; // as ASCII; for flags "from" holds the removed, "to" the added
};
// How the report names a field: "status" (the keyword), "number", "name", "location",
// "sysop", "phone", "speed", "flags".
const char* field_label(field f);
std::vector<field_change> describe(const issue& before, const issue& after, const change& c);

// An entry's fields after the address, as ASCII: "Hub Some_BBS, Town, Sysop, phone, speed,
// flags".
std::string entry_summary(const issue& list, const entry& e);

} // namespace report::detail
