// The ARC reader: record walk, and one decoder that pulls the member data through the
// method's stages (Huffman or LZW, then the run-length stage) a byte at a time.
#include "archive/arc.h"

#include "platform/little_endian.h"
#include "platform/read_at.h"
#include "platform/sys_calls.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace archive_io {

namespace {

constexpr int marker = 0x1A;
// Method bytes of records that are not members.
constexpr int end_of_archive = 0;
constexpr int end_of_subdirectory = 31;  // ARC 6 and 7
constexpr int first_spark_method = 0x80; // and above: a variant with another header
// The four bytes of the length field, at 25 to 28, make the difference between the two header
// sizes; the old kind ends after the CRC at 23 and 24.
constexpr std::size_t normal_header = 29;
constexpr std::size_t old_header = 25;

// Built on the first call and kept for the life of the program. Each entry is the CRC of one byte,
// worked out from the low bit up: 0x80 is shifted right seven times to 1, and the eighth step
// turns that into 0xA001.
const std::array<std::uint16_t, 256>& crc_table() {
    static const std::array<std::uint16_t, 256> table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
            }
            t[i] = static_cast<std::uint16_t>(c);
        }
        return t;
    }();
    return table;
}

// The run-length stage: run_marker n repeats the last byte, run_marker 0 is the marker
// itself.
constexpr int run_marker = 0x90;
// LZW: the code that starts over with 9 bits and an empty table, and the first code that
// the table assigns.
constexpr int lzw_clear = 256;
// Codes 0 to 255 stand for the single bytes themselves, so the table has no entries for them.
constexpr int lzw_first_code = 257;
// Huffman: the leaf that ends a squeezed member.
constexpr int huffman_end = -257;
// The widest LZW codes of each method.
constexpr int crunched_max_width = 12;
constexpr int squashed_max_width = 13;
// The code width that a crunched member's first byte must name.
constexpr int crunched_width_byte = 12;

// The first stage of a method ends in the run-length stage.
bool has_run_stage(int method) {
    return method == arc_method::packed || method == arc_method::squeezed ||
           method == arc_method::crunched;
}

// Both are negative, so that they can share an int with bytes (0 to 255), two-byte words and LZW
// codes; a test for less than zero catches either.
constexpr int end_of_data = -1;
constexpr int bad_data = -2;

// Works by pulling: read() asks the last stage for one byte, which asks the stage before it, down
// to in_byte(), which refills the buffer from the file. Every stage keeps its state in fields,
// because a call may stop in the middle of a run, a code group or a decoded string. The object
// owns the descriptor and closes it.
class arc_stream final : public byte_stream {
  public:
    arc_stream(int fd, const arc_entry& entry)
        : fd_(fd), entry_(entry), left_(entry.size), offset_(entry.data_offset),
          buffer_(64 * 1024) {
        // The limit is on bytes that leave the first stage, not on output. A length of 10 allows
        // 33 of them.
        if (entry_.method == arc_method::squeezed || entry_.method == arc_method::crunched) {
            // The encoder spends at most two bytes of the run-length stream on one byte
            // of output; a damaged stream that expands further is cut off here.
            raw_limit_ = 3ull * entry_.length + 3;
        } else {
            // The first stage is the output itself (squashed) or the member data: both are
            // bounded by the checks on them.
            raw_limit_ = static_cast<std::uint64_t>(entry_.size) + entry_.length + 1;
        }
        max_width_ =
            entry_.method == arc_method::squashed ? squashed_max_width : crunched_max_width;
        if (entry_.method == arc_method::crunched || entry_.method == arc_method::squashed) {
            prefix_.resize(std::size_t{1} << max_width_);
            suffix_.resize(std::size_t{1} << max_width_);
            // A decoded string fits, because each step along its chain goes to a smaller code, so
            // it has fewer bytes than there are codes. The stack fills from the end downwards, and
            // a position equal to the size means that it is empty.
            stack_.resize(std::size_t{1} << max_width_);
            stack_pos_ = stack_.size();
        }
    }
    ~arc_stream() override {
        if (fd_ >= 0) {
            platform::sys_close(fd_);
        }
    }
    arc_stream(const arc_stream&) = delete;
    arc_stream& operator=(const arc_stream&) = delete;

    // Returns the number of bytes, 0 at the end of a member that passed its checks, or -1. Length
    // and CRC are checked in the call that yields no bytes, so a caller has to read on until 0
    // before it may rely on the data. For the same reason size must not be 0: an empty result is
    // taken as the end.
    long read(char* out, std::size_t size) override {
        if (!error().empty()) {
            return -1;
        }
        // Checked here and not at opening, so a member with another method can be opened and fails
        // at its first read. raw() depends on this, since its default case takes whatever is left
        // as LZW.
        if (!arc_method_supported(entry_.method)) {
            return fail("unsupported method " + std::to_string(entry_.method));
        }
        if (done_) {
            return 0;
        }
        std::size_t n = 0;
        while (n < size) {
            int c = has_run_stage(entry_.method) ? unrun() : raw();
            // The stage that returned bad_data has already recorded the error text, so there is
            // nothing to add here. Bytes decoded earlier in this call are dropped with it.
            if (c == bad_data) {
                return -1;
            }
            if (c == end_of_data) {
                break;
            }
            // Tested before the byte is stored, so the output cannot grow past the length in the
            // header.
            if (produced_ >= entry_.length) {
                return damaged("more data than its length");
            }
            ++produced_;
            out[n++] = static_cast<char>(c);
        }
        // The CRC covers the final output, after the run-length stage, and is carried from call to
        // call.
        crc_ = arc_crc16(reinterpret_cast<const unsigned char*>(out), n, crc_);
        if (n == 0) {
            if (produced_ != entry_.length) {
                return damaged("shorter than its length");
            }
            if (crc_ != entry_.crc) {
                return damaged("CRC wrong");
            }
            done_ = true;
            return 0;
        }
        return static_cast<long>(n);
    }

  private:
    long damaged(const char* what) {
        return fail("damaged archive: member " + entry_.name + " " + what);
    }
    int bad(const char* what) {
        damaged(what);
        return bad_data;
    }

    // The next byte of member data; end_of_data at its end, bad_data on a read error.
    int in_byte() {
        if (pos_ == len_) {
            if (left_ == 0) {
                return end_of_data;
            }
            // Capped by what is left of the member, so that the bytes of the next record are not
            // taken as data. With 70000 bytes left the first request is for 65536 and, if that is
            // met in full, the second for 4464.
            std::size_t want =
                left_ < buffer_.size() ? static_cast<std::size_t>(left_) : buffer_.size();
            long got = platform::read_at(fd_, buffer_.data(), want, offset_);
            if (got < 0) {
                fail(std::string("read error: ") + std::strerror(errno), true);
                return bad_data;
            }
            // The header promised more bytes than the file now gives. A read that is merely short
            // is no error; the next refill goes on from where it stopped.
            if (got == 0) {
                return bad("cut short");
            }
            offset_ += static_cast<std::uint64_t>(got);
            left_ -= static_cast<std::uint64_t>(got);
            pos_ = 0;
            len_ = static_cast<std::size_t>(got);
        }
        return buffer_[pos_++];
    }

    // The next two bytes of member data as a little-endian number; end_of_data when the
    // data ends first, bad_data on a read error.
    int in_word() {
        int lo = in_byte();
        // A failure on the low byte is passed on without trying the high one. A single byte left
        // at the end is used up and reported as end_of_data.
        int hi = lo < 0 ? lo : in_byte();
        if (lo == bad_data || hi == bad_data) {
            return bad_data;
        }
        if (hi < 0) {
            return end_of_data;
        }
        return lo | hi << 8;
    }

    // The next byte of the first stage: the member data itself, the Huffman decoder or
    // the LZW decoder.
    int raw() {
        int c;
        switch (entry_.method) {
        case arc_method::stored_old:
        case arc_method::stored:
        case arc_method::packed:
            c = in_byte();
            break;
        case arc_method::squeezed:
            c = unsqueeze();
            break;
        default: // crunched, squashed
            c = unlzw();
            break;
        }
        // The check on the output length is not enough by itself: a marker followed by 1 yields no
        // output, so a long row of such pairs would keep unrun() busy without ever raising
        // produced_.
        if (c >= 0 && ++raw_count_ > raw_limit_) {
            return bad("expands beyond its length");
        }
        return c;
    }

    // The run-length stage: run_marker n repeats the last literal n times in all,
    // run_marker 0 is the byte run_marker itself.
    int unrun() {
        if (run_left_ > 0) {
            --run_left_;
            return last_;
        }
        for (;;) {
            int b = raw();
            if (b == bad_data) {
                return bad_data;
            }
            if (b == end_of_data) {
                if (escape_) {
                    return bad("ends in a lone run marker");
                }
                return end_of_data;
            }
            if (escape_) {
                escape_ = false;
                // last_ stays as it was, so a run after an escaped marker repeats the byte before
                // it: 0x41 0x90 0 0x90 3 gives 0x41, 0x90, 0x41, 0x41.
                if (b == 0) {
                    return run_marker;
                }
                if (last_ < 0) {
                    return bad("repeats before any byte");
                }
                // The count includes the byte already given out. For 0x41 0x90 4 the first 0x41 is
                // out, run_left_ becomes 3, one is returned now and two by later calls, four in
                // all. A count of 1 adds nothing.
                run_left_ = b - 1;
                if (run_left_ > 0) {
                    --run_left_;
                    return last_;
                }
                continue;
            }
            if (b == run_marker) {
                escape_ = true;
                continue;
            }
            last_ = b;
            return b;
        }
    }

    // Squeezed data: the tree, then codes read from the low bit of each byte up.
    int unsqueeze() {
        if (!tree_read_) {
            tree_read_ = true;
            int count = in_word();
            if (count == bad_data) {
                return bad_data;
            }
            if (count == end_of_data) {
                return bad("has no decode tree");
            }
            if (count > 256) {
                return bad("has an invalid decode tree");
            }
            nodes_.resize(static_cast<std::size_t>(count));
            for (auto& node : nodes_) {
                for (int& child : node) {
                    int word = in_word();
                    if (word == bad_data) {
                        return bad_data;
                    }
                    if (word == end_of_data) {
                        return bad("has a cut decode tree");
                    }
                    // Goes through 16 bits to get the sign back: 0xFFBE becomes -66, the leaf for
                    // byte 65.
                    child = static_cast<std::int16_t>(static_cast<std::uint16_t>(word));
                    // Once this holds for all children, the walk below can index nodes_ without a
                    // check. Values from 0 up are node numbers, -1 to -256 are the bytes 0 to 255,
                    // and -257 is the end leaf.
                    if (child >= count || child < huffman_end) {
                        return bad("has an invalid decode tree");
                    }
                }
            }
            // Without nodes there is no root to start from, so the member is empty.
            if (count == 0) {
                huff_end_ = true;
            }
        }
        // read() asks again after an end that came behind some bytes, so the end has to be
        // remembered; otherwise the bits after the end leaf would be decoded as data.
        if (huff_end_) {
            return end_of_data;
        }
        int node = 0;
        for (;;) {
            if (bits_left_ == 0) {
                int b = in_byte();
                if (b == bad_data) {
                    return bad_data;
                }
                if (b == end_of_data) {
                    huff_end_ = true; // an unfinished code at the end is dropped
                    return end_of_data;
                }
                bit_byte_ = b;
                bits_left_ = 8;
            }
            int bit = bit_byte_ & 1;
            bit_byte_ >>= 1;
            --bits_left_;
            // Each step uses up one bit, so even a tree whose nodes point back to earlier ones
            // cannot hold the loop beyond the end of the data.
            int child = nodes_[static_cast<std::size_t>(node)][bit];
            if (child < 0) {
                if (child == huffman_end) {
                    huff_end_ = true;
                    return end_of_data;
                }
                return -1 - child;
            }
            node = child;
        }
    }

    // The next code of the LZW stream: codes come in groups of eight that fill exactly
    // `width` bytes; a change of width abandons the rest of the current group.
    int next_code() {
        // group_index_ starts at 8, which makes the first call load a group. At width 9 a group is
        // 9 bytes, at width 13 it is 13, within the 16 of group_.
        if (group_index_ == 8 || group_stale_) {
            group_stale_ = false;
            group_index_ = 0;
            group_bits_ = 0;
            for (int i = 0; i < width_; ++i) {
                int b = in_byte();
                if (b == bad_data) {
                    return bad_data;
                }
                if (b == end_of_data) {
                    break;
                }
                group_[static_cast<std::size_t>(i)] = static_cast<unsigned char>(b);
                group_bits_ += 8;
            }
        }
        int start = group_index_ * width_;
        // The last group may be short. With 3 bytes at width 9 there are 24 bits: two codes take
        // 18, a third would need 27, so the data ends there.
        if (start + width_ > group_bits_) {
            group_index_ = 8;
            lzw_end_ = true;
            return end_of_data;
        }
        unsigned value = 0;
        for (int i = 0; i < width_; ++i) {
            int bit = start + i;
            // Codes are packed from the low bit up. At width 9 the second code starts at bit 9,
            // which is bit 1 of byte 1.
            value |=
                static_cast<unsigned>((group_[static_cast<std::size_t>(bit >> 3)] >> (bit & 7)) & 1)
                << i;
        }
        ++group_index_;
        return static_cast<int>(value);
    }

    // Gives out the rest of the last decoded string first, and decodes another code when the stack
    // is empty.
    int unlzw() {
        if (stack_pos_ < stack_.size()) {
            return stack_[stack_pos_++];
        }
        if (lzw_end_) {
            return end_of_data;
        }
        if (!lzw_started_) {
            lzw_started_ = true;
            if (entry_.method == arc_method::crunched) {
                int m = in_byte();
                if (m == bad_data) {
                    return bad_data;
                }
                if (m != crunched_width_byte) {
                    return bad("is crunched with an unknown code width");
                }
            }
        }
        for (;;) {
            const int max_codes = 1 << max_width_;
            // The width must grow before the next code is read. After a start or a clear, the
            // first code adds no entry and the next 255 add 257 to 511, so next_ reaches 512 after
            // 256 codes and the following code has 10 bits.
            if (next_ == (1 << width_) && width_ < max_width_) {
                group_stale_ = group_index_ != 8;
                ++width_;
            }
            int c = next_code();
            if (c < 0) {
                return c;
            }
            // Old table entries stay in memory but cannot be reached, as codes above next_ are
            // refused. With prev_ at -1 the next code has to be a plain byte.
            if (c == lzw_clear) {
                group_stale_ = group_index_ != 8;
                width_ = 9;
                next_ = lzw_first_code;
                prev_ = -1;
                continue;
            }
            std::size_t pos = stack_.size();
            if (prev_ < 0) {
                if (c > 255) {
                    return bad("has an LZW code out of range");
                }
                prev_ = c;
                first_ = c;
                return c;
            }
            int code = c;
            // The code names the entry that is about to be added, so its string is the previous
            // one plus that string's first byte. For the codes 65, 257 the second gives 65 65 and
            // becomes entry 257.
            if (c == next_) {
                if (next_ >= max_codes) {
                    return bad("has an LZW code out of range");
                }
                stack_[--pos] = static_cast<unsigned char>(first_);
                code = prev_;
            } else if (c > next_) {
                return bad("has an LZW code out of range");
            }
            // The chain yields the string from its last byte to its first, which is why the stack
            // is filled downwards and read upwards. It ends because a prefix is smaller than the
            // code it belongs to.
            while (code >= lzw_first_code) {
                stack_[--pos] = suffix_[static_cast<std::size_t>(code)];
                code = prefix_[static_cast<std::size_t>(code)];
            }
            stack_[--pos] = static_cast<unsigned char>(code);
            first_ = code;
            // The new entry is the previous string plus the first byte of this one. A full table
            // stays as it is, and decoding goes on with it until a clear code.
            if (next_ < max_codes) {
                prefix_[static_cast<std::size_t>(next_)] = static_cast<std::uint16_t>(prev_);
                suffix_[static_cast<std::size_t>(next_)] = static_cast<unsigned char>(first_);
                ++next_;
            }
            // Has to be c and not code, which the walk above has reduced to a single byte.
            prev_ = c;
            stack_pos_ = pos;
            return stack_[stack_pos_++];
        }
    }

    int fd_;
    arc_entry entry_;
    // Member data not yet fetched from the file; bytes waiting in buffer_ are no longer counted.
    std::uint64_t left_;
    std::uint64_t offset_;
    std::vector<unsigned char> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;

    std::uint64_t produced_ = 0;
    std::uint16_t crc_ = 0;
    bool done_ = false;
    std::uint64_t raw_count_ = 0;
    std::uint64_t raw_limit_ = 0;

    // run-length stage
    int last_ = -1;
    int run_left_ = 0;
    bool escape_ = false;

    // Huffman
    bool tree_read_ = false;
    bool huff_end_ = false;
    std::vector<std::array<int, 2>> nodes_;
    int bit_byte_ = 0;
    int bits_left_ = 0;

    // LZW
    int max_width_ = crunched_max_width;
    int width_ = 9;
    int next_ = lzw_first_code;
    int prev_ = -1;
    int first_ = 0;
    bool lzw_started_ = false;
    bool lzw_end_ = false;
    std::array<unsigned char, 16> group_{};
    int group_index_ = 8;
    int group_bits_ = 0;
    bool group_stale_ = false;
    std::vector<std::uint16_t> prefix_;
    std::vector<unsigned char> suffix_;
    std::vector<unsigned char> stack_;
    std::size_t stack_pos_ = 0;
};

} // namespace

// Start with 0 and pass the result back in to continue: pieces give the same CRC as the whole. A
// count of 0 returns crc unchanged.
std::uint16_t arc_crc16(const unsigned char* data, std::size_t count, std::uint16_t crc) {
    const auto& table = crc_table();
    for (std::size_t i = 0; i < count; ++i) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    }
    return crc;
}

// Has to agree with the switch in raw(): a method added here without a case there would be decoded
// as LZW.
bool arc_method_supported(int method) {
    switch (method) {
    case arc_method::stored_old:
    case arc_method::stored:
    case arc_method::packed:
    case arc_method::squeezed:
    case arc_method::crunched:
    case arc_method::squashed:
        return true;
    default:
        return false;
    }
}

// Walks from header to header without decoding any data. True means that the end marker was
// reached. On failure, entries keeps the members found so far, and io tells a failed system call
// from a damaged archive.
bool arc_list(int fd, std::vector<arc_entry>& entries, std::string& error, bool& io) {
    entries.clear();
    io = false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = std::string("read error: ") + std::strerror(errno);
        io = true;
        return false;
    }
    const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t offset = 0;
    for (;;) {
        unsigned char head[normal_header];
        long got = platform::read_at(fd, head, 2, offset);
        if (got < 0) {
            error = std::string("read error: ") + std::strerror(errno);
            io = true;
            return false;
        }
        if (got < 2) {
            error = "damaged archive: cut short (no end marker)";
            return false;
        }
        if (head[0] != marker) {
            error = "damaged archive: no record at offset " + std::to_string(offset);
            return false;
        }
        int method = head[1];
        // Tested before the rest of a header is read, because the end record may be the last two
        // bytes of the file.
        if (method == end_of_archive) {
            return true; // whatever follows the end marker is not part of the archive
        }
        if (method >= first_spark_method || method == end_of_subdirectory) {
            error = "damaged archive: record of kind " + std::to_string(method) + " at offset " +
                    std::to_string(offset);
            return false;
        }
        std::size_t header = method == arc_method::stored_old ? old_header : normal_header;
        got = platform::read_at(fd, head + 2, header - 2, offset + 2);
        if (got < 0) {
            error = std::string("read error: ") + std::strerror(errno);
            io = true;
            return false;
        }
        if (static_cast<std::size_t>(got) < header - 2) {
            error = "damaged archive: cut short in a header";
            return false;
        }
        arc_entry e;
        e.method = method;
        const char* name = reinterpret_cast<const char*>(head + 2);
        // The name field has 13 bytes and may fill them without a terminating zero, hence the
        // bounded length.
        e.name.assign(name, strnlen(name, 13));
        e.size = platform::get_u32(head + 15);
        e.crc = platform::get_u16(head + 23);
        // The old header has no length field and its data is stored as it is, so both sizes are
        // the same; bytes 25 to 28 of head were not read for it.
        e.length = method == arc_method::stored_old ? e.size : platform::get_u32(head + 25);
        e.data_offset = offset + header;
        // Checked before the member is listed, so a listed member lay within the file size taken
        // at the start. The next record follows directly: a normal header at 0 with size 100 has
        // its data at 29 and the next record at 129.
        if (e.data_offset + e.size > file_size) {
            error = "damaged archive: cut short in member " + e.name;
            return false;
        }
        entries.push_back(e);
        offset = e.data_offset + e.size;
    }
}

// The stream takes over fd and closes it when destroyed, so the caller must not close it too.
// Nothing is read from the file until the first read().
std::unique_ptr<byte_stream> arc_open_member(int fd, const arc_entry& entry) {
    return std::make_unique<arc_stream>(fd, entry);
}

} // namespace archive_io
