/*
 * Gives callers the checksum announced in a nodelist header line, and writes crc only on success.
 */
#include "nodelist/header_crc.h"

#include "platform/decimal.h"

namespace nodelist {

bool header_crc(const std::string& line, std::uint16_t& crc) {
    std::size_t colon = line.rfind(':');
    if (colon == std::string::npos || colon + 1 >= line.size()) {
        return false;
    }
    long value = 0;
    if (!platform::read_int(line.c_str() + colon + 1, value)) {
        return false;
    }
    // Negative values wrap: -1 gives 65535.
    crc = static_cast<std::uint16_t>(static_cast<unsigned long>(value) & 0xFFFFu);
    return true;
}

} // namespace nodelist
