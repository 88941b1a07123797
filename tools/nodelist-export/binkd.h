// binkd's node lines from nodelist entries: "node Z:N/F@DOMAIN HOSTS -", one per entry
// that a binkp call can reach, with the hosts taken from the entry's flags and, for an
// entry that names none there, from its system name or its phone field.
//
// Nothing that binkd could misread is ever written: a host must be a host name, an IPv4
// address or an IPv6 address, a port one of 1 to 65535, and the line at most as long as
// binkd reads a configuration line. What is left out is reported, so that the caller can
// warn about it.
#pragma once

#include "nodelist/entry_json.h"

#include <string>
#include <string_view>
#include <vector>

namespace nodelist_export {

// binkd reads configuration lines of at most this many characters (line end not
// counted); a longer line ends its start with an error.
constexpr std::size_t binkd_line_limit = 1024;

// Why an entry gets no node line.
enum class binkd_skip : std::uint8_t {
    none,         // it gets one
    down_or_hold, // Down and Hold entries are not called
    no_ibn,       // no IBN flag: no binkp call
    no_host,      // IBN, but no host to call (binkd would have to make one from the address)
};
constexpr int binkd_skip_count = 4;

// A host or port of an entry that is not written, and why.
struct left_out_host {
    std::string text;   // the host (and port) as the flag or field gives it
    const char* reason; // e.g. "not a host name", "not a port of 1 to 65535"
};

struct binkd_entry {
    binkd_skip skip = binkd_skip::none;
    std::string line;                    // "node 2:5020/1@fidonet host;host:24555 -" (no line end)
    std::vector<left_out_host> left_out; // in the order of the flags
};

// The node line of e (whose address is its full address, zone included) in domain.
// scratch is reused between calls for speed.
void binkd_node(const nodelist::entry_view& e, std::string_view domain, binkd_entry& out,
                nodelist::internet_data& scratch);

// True when name can stand as binkd's domain after "@": letters, digits, '-', '_' and '.',
// at most 64 characters, beginning with a letter.
bool is_binkd_domain(std::string_view name);

// The system name field as a host: letters, digits, '-' and at least one inner '.',
// nothing else (no blank, no '_', which stands for a blank in the list).
bool name_field_host(std::string_view name);

} // namespace nodelist_export
