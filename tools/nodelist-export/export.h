// What nodelist-export writes from an issue read by report::read_issue: binkd's node
// lines, the JSON document, the CSV table and the entry of one address.
#pragma once

#include "nodelist/charset.h"
#include "nodelist/entry_json.h"
#include "report/report.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nodelist_export {

// The entries of an issue as the writers see them, their zones completed by a default
// for a list without a Zone line.
class entry_views {
  public:
    entry_views(const report::issue& list, std::uint16_t default_zone)
        : list_(list), default_zone_(default_zone) {}
    // The view of e; valid until the next call.
    const nodelist::entry_view& of(const report::entry& e);
    std::uint16_t zone_of(const report::entry& e) const {
        return e.zone != 0 ? e.zone : default_zone_;
    }

  private:
    const report::issue& list_;
    std::uint16_t default_zone_;
    char address_[32] = {};
    nodelist::entry_view view_;
};

// The header line of an issue, read: ";A FidoNet Nodelist for Friday, January 1, 2027 --
// Day number 001 : 12345".
struct header_info {
    std::string text;                 // the header as listed, without ";A "
    int year = 0, month = 0, day = 0; // the date; 0 when none can be read
    int day_number = -1;              // after "Day number"; -1 when none
    bool has_crc = false;             // a CRC stands after the last ':'
    std::uint16_t crc = 0;            // that CRC
    std::uint16_t computed = 0;       // the CRC of the issue's text
    bool crc_matches() const { return has_crc && crc == computed; }
};
header_info read_header(const report::issue& list);

// Where output goes as it is made: a chunk of text, handed over whenever it has grown
// (the callee writes it out and may clear it). False stops the writing.
using chunk_sink = std::function<bool(std::string& chunk)>;

// Counts of a binkd export.
struct binkd_counts {
    std::size_t written = 0;
    std::size_t skipped[4] = {}; // by binkd_skip
    std::size_t hosts_left_out = 0;
};
// Writes the node lines of every entry of list, one per line ("\n"), to sink. Each host
// left out is reported through warn (address, host, reason).
bool write_binkd(const report::issue& list, std::uint16_t default_zone, std::string_view domain,
                 const chunk_sink& sink, binkd_counts& counts,
                 const std::function<void(std::string_view address, std::string_view host,
                                          const char* reason)>& warn);

// The JSON document of the list: {"header":{...},"entries":[entry objects]}.
bool write_json(const report::issue& list, std::uint16_t default_zone,
                const nodelist::charset_decoder& charset, const chunk_sink& sink);
// The CSV table of the list: a heading row and one row per entry, CR LF line ends.
bool write_csv(const report::issue& list, std::uint16_t default_zone,
               const nodelist::charset_decoder& charset, const chunk_sink& sink);

// An address to look up: zone 0 for a 3D address.
struct wanted_address {
    std::uint16_t zone = 0, net = 0, node = 0, point = 0;
};
// Reads "Z:N/F", "Z:N/F.P", "N/F" or "N/F.P"; false when text is none of them.
bool parse_address(std::string_view text, wanted_address& out);
// The number of zones among the entries (a list without Zone lines and no default: 1).
std::size_t zone_count(const report::issue& list, std::uint16_t default_zone);
// The first entry of address a (a 3D address matches any zone); null when none.
const report::entry* find_entry(const report::issue& list, std::uint16_t default_zone,
                                const wanted_address& a);
// The JSON of that entry, with a line feed.
std::string entry_json_line(const report::issue& list, std::uint16_t default_zone,
                            const report::entry& e, const nodelist::charset_decoder& charset);

} // namespace nodelist_export
