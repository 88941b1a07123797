// FidoNet addresses as the control file and the messages write them.
#pragma once

#include "maker/maker.h"

#include <string>

namespace maker {

void address_parse(const char* text, fido_address& address);
std::string address_format(const fido_address* address); // "<null>" for none

} // namespace maker
