#include "nodelist/internet_flags.h"

#include <cstdint>

namespace nodelist {

namespace {

// A flag name of two or three letters in capitals, as one number.
constexpr std::uint32_t flag_code(const char* name) {
    std::uint32_t code = 0;
    for (; *name != '\0'; ++name) {
        code = code << 8 | static_cast<unsigned char>(*name);
    }
    return code;
}

} // namespace

bool is_internet_flag(std::string_view flag) {
    if (flag.size() < 2 || (flag[0] != 'I' && flag[0] != 'i')) {
        return false;
    }
    // The name ends at a colon among the first four characters, or with the flag.
    std::size_t colon = 0;
    while (colon < flag.size() && colon < 4 && flag[colon] != ':') {
        ++colon;
    }
    const bool has_colon = colon < flag.size() && flag[colon] == ':';
    std::string_view name = flag.substr(0, colon);
    if ((!has_colon && flag.size() > 3) || (has_colon && colon + 1 == flag.size())) {
        return false; // not one of them, or "INA:" naming no host
    }
    std::uint32_t code = 0;
    for (char c : name) {
        code = code << 8 | static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    }
    static constexpr std::uint32_t codes[] = {
        flag_code("IBN"), flag_code("IFC"), flag_code("IFT"), flag_code("ITN"), flag_code("ITX"),
        flag_code("IUC"), flag_code("IVM"), flag_code("INA"), flag_code("IP"),  flag_code("IEM"),
        flag_code("IMI"), flag_code("ISE"), flag_code("ICM")};
    for (std::uint32_t known : codes) {
        if (code == known) {
            return true;
        }
    }
    return false;
}

// The flags are short: a plain loop finds their commas faster than a call per flag.
bool has_internet_flag(std::string_view flags) {
    const std::size_t n = flags.size();
    for (std::size_t begin = 0; begin < n;) {
        std::size_t end = begin;
        while (end < n && flags[end] != ',') {
            ++end;
        }
        if ((flags[begin] == 'I' || flags[begin] == 'i') &&
            is_internet_flag(flags.substr(begin, end - begin))) {
            return true;
        }
        begin = end + 1;
    }
    return false;
}

} // namespace nodelist
