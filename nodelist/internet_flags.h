// The Internet capability flags of a nodelist entry (IBN, INA, ITN ...): a node that
// carries one is reached over the Internet and may have no telephone line at all. The
// entry check and the change report judge the flags by this one list.
#pragma once

#include <string_view>

namespace nodelist {

// True when flag (one flag of the flags field, without blanks) is an Internet flag, alone
// or followed by ":" and a value; "INA:" naming nothing is not. Names compare without
// regard to case.
bool is_internet_flag(std::string_view flag);
// True when one of the comma-separated flags is an Internet flag.
bool has_internet_flag(std::string_view flags);

} // namespace nodelist
