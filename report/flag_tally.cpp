#include "report/flag_tally.h"

#include "nodelist/internet_flags.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace report::detail {

namespace {

constexpr std::size_t first_slots = 64; // a power of two
constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;
constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// The code of a name of up to eight bytes: its bytes in capitals, the first in the
// lowest place.
constexpr std::uint64_t name_code(std::string_view name) {
    std::uint64_t code = 0;
    for (std::size_t i = name.size(); i-- > 0;) {
        const char c = name[i];
        code = code << 8 | static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return code;
}

// A high bit in each byte of word that equals the byte b.
std::uint64_t bytes_equal(std::uint64_t word, unsigned char b) {
    const std::uint64_t x = word ^ (ones * b);
    return ~(((x & low7) + low7) | x | low7);
}

// The first up to eight bytes at p (n of them) as a word, the first byte lowest; the
// bytes past n are zero.
std::uint64_t load(const char* p, std::size_t n) {
    std::uint64_t word = 0;
    if (std::endian::native == std::endian::little && n >= 8) {
        std::memcpy(&word, p, 8); // one load
        return word;
    }
    for (std::size_t i = (n < 8 ? n : 8); i-- > 0;) {
        word = word << 8 | static_cast<unsigned char>(p[i]);
    }
    return word;
}

// The word with its small letters made capitals.
std::uint64_t capitals(std::uint64_t word) {
    const std::uint64_t seven = word & low7;
    const std::uint64_t from_a = (seven + ones * (0x80 - 'a')) & highs;
    const std::uint64_t past_z = (seven + ones * (0x80 - 'z' - 1)) & highs;
    const std::uint64_t small = from_a & ~past_z & ~word & highs;
    return word ^ (small >> 2);
}

std::size_t slot_of(std::uint64_t code, std::size_t mask) {
    return static_cast<std::size_t>((code * 0x9E3779B97F4A7C15ull) >> 40) & mask;
}

} // namespace

flag_tally::flag_tally() : slots_(first_slots) {}

flag_tally::slot& flag_tally::slot_for(std::uint64_t code) {
    if (2 * (used_ + 1) > slots_.size()) {
        std::vector<slot> old(slots_.size() * 2);
        old.swap(slots_);
        used_ = 0;
        for (const slot& s : old) {
            if (s.code != 0) {
                slot_for(s.code) = s;
            }
        }
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(code, mask);; i = (i + 1) & mask) {
        slot& s = slots_[i];
        if (s.code == code) {
            return s;
        }
        if (s.code == 0) {
            s.code = code;
            ++used_;
            return s;
        }
    }
}

void flag_tally::add_code(std::uint64_t code, std::size_t n) {
    slot_for(code).count += n;
}

void flag_tally::add_code_once(std::uint64_t code) {
    slot& s = slot_for(code);
    if (s.entry != entry_) {
        s.entry = entry_;
        ++s.count;
    }
}

void flag_tally::add(std::string_view flag) {
    const std::size_t n = std::min(flag.find(':'), flag.size());
    if (n == 0) {
        return;
    }
    const std::uint64_t code = n <= 8 ? name_code(flag.substr(0, n)) : 0;
    if (code != 0) {
        add_code(code, 1);
        return;
    }
    std::string name(flag.substr(0, n));
    for (char& c : name) {
        c = upper(c);
    }
    ++long_[name];
}

namespace {

bool same_letters(std::string_view flag, std::string_view name) {
    if (flag.size() != name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (upper(flag[i]) != name[i]) {
            return false;
        }
    }
    return true;
}

// Calls f(begin, end) for each comma-separated piece of flags, the commas found eight
// bytes at a time.
template <class F> void for_each_piece(std::string_view flags, std::size_t readable, F&& f) {
    const char* const p = flags.data();
    const std::size_t n = flags.size();
    std::size_t begin = 0;
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t commas = bytes_equal(load(p + i, readable - i), ',');
        if (n - i < 8) {
            commas &= (std::uint64_t{1} << (8 * (n - i))) - 1;
        }
        while (commas != 0) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(commas)) / 8;
            f(begin, at);
            begin = at + 1;
            commas &= commas - 1;
        }
    }
    f(begin, n);
}

// The marks alone: only the flags that begin with C or I are looked at.
void read_marks(std::string_view flags, std::size_t readable, flag_marks& marks) {
    for_each_piece(flags, readable, [&](std::size_t begin, std::size_t end) {
        if (end <= begin) {
            return;
        }
        const char first = upper(flags[begin]);
        if (first != 'C' && first != 'I') {
            return;
        }
        const std::string_view flag = flags.substr(begin, end - begin);
        // The name, up to a colon: only its first four letters are looked at (CM and IBN
        // are shorter).
        std::size_t n = 0;
        while (n < 4 && n < flag.size() && flag[n] != ':') {
            ++n;
        }
        const std::string_view name = flag.substr(0, n);
        if (first == 'C') {
            marks.cm = marks.cm || same_letters(name, "CM");
        } else {
            marks.binkp = marks.binkp || same_letters(name, "IBN");
            marks.internet = marks.internet || nodelist::is_internet_flag(flag);
        }
    });
}

} // namespace

void read_flags(std::string_view flags, std::size_t readable, flag_marks& marks,
                flag_tally* tally) {
    if (tally == nullptr) {
        read_marks(flags, readable, marks);
        return;
    }
    constexpr std::uint64_t cm = name_code("CM");
    constexpr std::uint64_t ibn = name_code("IBN");
    const char* const p = flags.data();
    // Each name once for this entry: the tally marks the codes it has counted for it, the
    // longer names are kept here.
    tally->begin_entry();
    std::vector<std::string> long_seen;
    auto count_long = [&](std::string_view flag) {
        std::string name(flag.substr(0, std::min(flag.find(':'), flag.size())));
        for (char& c : name) {
            c = upper(c);
        }
        if (std::find(long_seen.begin(), long_seen.end(), name) == long_seen.end()) {
            tally->add(name);
            long_seen.push_back(std::move(name));
        }
    };
    for_each_piece(flags, readable, [&](std::size_t begin, std::size_t end) {
        const std::string_view flag(p + begin, end - begin);
        if (flag.empty()) {
            return;
        }
        // The name: up to a colon, when it lies within the first eight bytes.
        std::uint64_t head = load(flag.data(), readable - begin);
        if (flag.size() < 8) {
            head &= (std::uint64_t{1} << (8 * flag.size())) - 1;
        }
        const std::uint64_t colons = bytes_equal(head, ':');
        std::size_t name_length = flag.size() < 8 ? flag.size() : 8;
        if (colons != 0) {
            name_length = std::min<std::size_t>(
                name_length, static_cast<std::size_t>(std::countr_zero(colons)) / 8);
        }
        const bool longer = name_length == 8 && flag.size() > 8 && flag[8] != ':';
        if (name_length == 0) {
            return; // ":x" names nothing
        }
        if (longer) {
            count_long(flag);
            return;
        }
        const std::uint64_t mask =
            name_length == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * name_length)) - 1;
        const std::uint64_t code = capitals(head) & mask;
        if (code == 0 || (head & mask & highs) != 0) {
            count_long(flag); // NUL bytes or bytes above 127 in the name: by their text
            return;
        }
        tally->add_code_once(code);
        marks.cm = marks.cm || code == cm;
        marks.binkp = marks.binkp || code == ibn;
        if ((code & 0xFF) == 'I' && name_length <= 3) {
            marks.internet = marks.internet || nodelist::is_internet_flag(flag);
        }
    });
}

void flag_tally::absorb(const flag_tally& other) {
    for (const slot& s : other.slots_) {
        if (s.code != 0) {
            add_code(s.code, s.count);
        }
    }
    for (const auto& [name, n] : other.long_) {
        long_[name] += n;
    }
}

std::vector<flag_count> flag_tally::take() const {
    std::map<std::string, std::size_t> all(long_.begin(), long_.end());
    for (const slot& s : slots_) {
        if (s.code == 0) {
            continue;
        }
        std::string name;
        for (std::uint64_t c = s.code; c != 0; c >>= 8) {
            name += static_cast<char>(c & 0xFF);
        }
        all[name] += s.count;
    }
    std::vector<flag_count> out;
    out.reserve(all.size());
    for (const auto& [name, n] : all) {
        out.push_back({name, n});
    }
    return out;
}

} // namespace report::detail
