// The JSON object of one nodelist entry, the same wherever an entry is written out (the
// change report's data, the export for BBS software, the lookup of one address):
//
//   {"address":"2:5020/1","keyword":"Node","number":1,"name":"Some BBS",
//    "location":"Moscow","sysop":"Ivan Petrov","phone":"-Unpublished-","speed":"300",
//    "flags":["CM","IBN:bbs.example.org"],
//    "internet":{"protocols":[{"protocol":"IBN","flag":"IBN:bbs.example.org",
//                              "host":"bbs.example.org","port":24554}],
//                "ina":[],"email":[],"ino4":false,"icm":false}}
//
// - "keyword": "Zone", "Region", "Host", "Hub", "Node" (the empty keyword), "Pvt",
//   "Hold", "Down" or "Point"; a keyword none of these as listed.
// - "number": the node number as a number (as listed, as a string, when it is none).
// - "name", "location", "sysop", "phone", "speed": the fields as listed (underscores
//   kept), decoded to UTF-8 by the charset decoder.
// - "flags": the flags in their order, blanks around them removed.
// - "internet": what the flags say about the Internet (internet_data.h): "protocols"
//   with "protocol", "flag" (as listed), "host" (null when the flag names none; IPv6
//   without brackets) and "port" (the port given or the protocol's default; null when
//   the flag's port is not one of 1 to 65535); "ina": the INA hosts; "email": objects
//   with "flag" (the name as listed) and "address" (null when none); "ino4", "icm".
#pragma once

#include "nodelist/charset.h"
#include "nodelist/internet_data.h"
#include "nodelist/json_writer.h"

#include <string>
#include <string_view>

namespace nodelist {

// The fields of an entry line in their order.
enum class entry_field : std::uint8_t {
    keyword,
    number,
    name,
    location,
    sysop,
    phone,
    speed,
    flags
};
constexpr int entry_field_count = 8;
// "keyword", "number", "name", "location", "sysop", "phone", "speed", "flags": the names
// of the fields in the JSON and CSV outputs.
const char* entry_field_name(entry_field f);

// An entry as its writers see it: its full address as text and the texts of its fields
// as listed (without their commas; the flags the rest of the line after the speed
// field).
struct entry_view {
    std::string_view address; // "2:5020/1", "2:5020/1.3"
    std::string_view fields[entry_field_count];
    // The whole line the fields are part of, when the caller has it ("" otherwise): its
    // letters are then judged at once rather than field by field.
    std::string_view line;

    std::string_view get(entry_field f) const { return fields[static_cast<int>(f)]; }
};

// The keyword as the outputs name it: "Node" for the empty keyword, the others in the
// case of the keyword list ("zone" -> "Zone"), a keyword that is none of them as it is.
std::string_view keyword_text(std::string_view keyword);

// True when the line whose fields these are is UTF-8 (valid UTF-8 with bytes above 127):
// its texts are then taken as they are, otherwise read in the list's charset.
bool entry_is_utf8(const entry_view& e);
// True when no text of the entry holds a byte above 127.
bool entry_is_ascii(const entry_view& e);

// Writes the object of e as the next value of w. scratch is reused between calls for
// speed (any contents are replaced).
struct entry_json_scratch {
    std::string text;
    internet_data internet;
};
void write_entry_json(json_writer& w, const entry_view& e, const charset_decoder& charset,
                      entry_json_scratch& scratch);

} // namespace nodelist
