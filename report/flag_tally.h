// Counting the flags of many entries by name (the part before any ":", in capitals):
// the names of up to eight bytes, nearly all of them, are counted under a number made of
// their bytes in a small open table; longer names in a map. The flags of every entry of
// every issue pass here, so the reading goes eight bytes at a time.
#pragma once

#include "report/report.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace report::detail {

// What the counts of an entry take from its flags.
struct flag_marks {
    bool cm = false;       // CM
    bool binkp = false;    // IBN, alone or with a value
    bool internet = false; // any Internet flag (nodelist::is_internet_flag)
};

class flag_tally;

// Reads the comma-separated flags of one entry: notes what marks takes from them and,
// with a tally, counts each of their names once. readable is how many bytes from
// flags.data() on may be read (at least flags.size()): the bytes after the flags are
// looked at eight at a time, never used.
void read_flags(std::string_view flags, std::size_t readable, flag_marks& marks, flag_tally* tally);

class flag_tally {
  public:
    flag_tally();
    // Counts one name as listed ("IBN:host:port" counts as IBN).
    void add(std::string_view flag);
    // The names that follow are those of one more entry: each is counted once for it.
    void begin_entry() { ++entry_; }
    // Counts a name given as its code (see read_flags), once for the entry begun last.
    void add_code_once(std::uint64_t code);
    // Adds the counts of another tally.
    void absorb(const flag_tally& other);
    // The counts by name.
    std::vector<flag_count> take() const;

  private:
    struct slot {
        std::uint64_t code = 0; // the name's bytes, the first in the lowest; 0: free
        std::size_t count = 0;
        std::uint64_t entry = 0; // the last entry counted under it
    };
    slot& slot_for(std::uint64_t code); // its slot, taken when free
    void add_code(std::uint64_t code, std::size_t n);
    std::vector<slot> slots_;
    std::size_t used_ = 0;
    std::uint64_t entry_ = 0; // entries begun
    std::map<std::string, std::size_t> long_;
};

} // namespace report::detail
