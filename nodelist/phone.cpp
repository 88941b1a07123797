/*
 * Two tests of a phone field that never both hold: a text of only zeros and dashes fails the
 * second by its form or its zero sum.
 */
#include "nodelist/phone.h"

namespace nodelist {

bool placeholder_phone(std::string_view phone) {
    bool zero = false;
    for (char c : phone) {
        if (c == '0') {
            zero = true;
        } else if (c != '-') {
            return false;
        }
    }
    // Still false for an empty text or one of dashes alone.
    return zero;
}

bool phone_ipv4(std::string_view phone, std::array<std::uint8_t, 4>* address) {
    if (phone.size() < 11 || phone.substr(0, 4) != "000-") {
        return false;
    }
    std::array<std::uint8_t, 4> parts{};
    std::size_t pos = 4;
    unsigned sum = 0;
    for (int k = 0; k < 4; ++k) {
        const std::size_t begin = pos;
        unsigned v = 0;
        // At most three digits are taken, so v stays below 1000; a fourth, as in 000-1234-5-6-7,
        // then fails the dash test below.
        while (pos < phone.size() && phone[pos] >= '0' && phone[pos] <= '9' && pos - begin < 3) {
            v = v * 10 + static_cast<unsigned>(phone[pos] - '0');
            ++pos;
        }
        const std::size_t digits = pos - begin;
        if (digits == 0 || v > 255 || (digits > 1 && phone[begin] == '0')) {
            return false;
        }
        if (k < 3) {
            if (pos >= phone.size() || phone[pos] != '-') {
                return false;
            }
            ++pos;
        }
        parts[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v);
        sum += v;
    }
    if (pos != phone.size() || sum == 0) {
        return false;
    }
    // Written only on success, so a refused phone leaves the caller's array as it was.
    if (address != nullptr) {
        *address = parts;
    }
    return true;
}

} // namespace nodelist
