// What the phone field of a nodelist entry says beyond a number to dial: a placeholder
// of zeros and dashes ("00-00-000000", "000-0-0-0-0") names no line at all, and
// "000-a-b-c-d" carries the IPv4 address a.b.c.d of a node reached over the Internet.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace nodelist {

// True when phone holds only zeros and dashes, at least one zero.
bool placeholder_phone(std::string_view phone);

// True when phone is "000-a-b-c-d" with four numbers of 0 to 255, not all zero (and no
// leading zeros beyond a single "0"); the address into address when it is not null.
bool phone_ipv4(std::string_view phone, std::array<std::uint8_t, 4>* address);

} // namespace nodelist
