// A small, independent reader of *.msg files and Squish bases for tests: it decodes
// what is on disk field by field and checks a Squish base for consistency. It shares
// no code with the writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace msgread {

using bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty vector, just like an empty file, so read_msg and
// read_squish go by the size.
inline bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The low byte comes first: 65 5A gives 0x5A65. at() throws std::out_of_range when a field reaches
// past the end, so callers check the size beforehand.
inline unsigned le16(const bytes& b, std::size_t at) {
    return b.at(at) | (b.at(at + 1) << 8);
}
inline std::uint32_t le32(const bytes& b, std::size_t at) {
    // Each byte is widened before its shift, because as a promoted int 0xAF << 24 would run into
    // the sign bit. The bytes 53 44 AE AF give 0xAFAE4453.
    return std::uint32_t(b.at(at)) | (std::uint32_t(b.at(at + 1)) << 8) |
           (std::uint32_t(b.at(at + 2)) << 16) | (std::uint32_t(b.at(at + 3)) << 24);
}
// A NUL-terminated text field of size bytes.
inline std::string field(const bytes& b, std::size_t at, std::size_t size) {
    std::string s;
    // A field without a NUL comes back with all size characters; field_clean tells that case
    // apart.
    for (std::size_t i = 0; i < size && b.at(at + i) != 0; ++i)
        s += char(b.at(at + i));
    return s;
}
// True when the field ends in NUL and every byte after the first NUL is NUL as well.
inline bool field_clean(const bytes& b, std::size_t at, std::size_t size) {
    // With size 4, "ab" and two NULs pass; "ab", NUL, "c" fails; "abcd" fails because nul is still
    // false at the end.
    bool nul = false;
    for (std::size_t i = 0; i < size; ++i) {
        if (b.at(at + i) == 0)
            nul = true;
        else if (nul)
            return false;
    }
    return nul;
}

// Two packed words in the DOS layout. Date 0x5A65 is day 5, month 3, year 1980 + 45 = 2025; time
// 0x7050 is 14 hours, 2 minutes and 16 units of two seconds, so 14:02:32.
struct stamp {
    unsigned date = 0, time = 0;
    unsigned day() const { return date & 31; }
    unsigned month() const { return (date >> 5) & 15; }
    unsigned year() const { return 1980 + (date >> 9); }
    unsigned seconds2() const { return time & 31; }
    unsigned minutes() const { return (time >> 5) & 63; }
    unsigned hours() const { return time >> 11; }
};

// ---------------------------------------------------------------------------------
// *.msg

struct msg_file {
    // Stays false for a file under 190 bytes, and then raw is the one other member that was
    // filled.
    bool ok = false;
    bytes raw;
    std::string from, to, subject, date_text;
    bool fields_clean = false;
    unsigned times_read = 0, dest_node = 0, orig_node = 0, cost = 0, orig_net = 0, dest_net = 0,
             replyto = 0, attr = 0, next_reply = 0;
    stamp written, arrived;
    std::vector<std::string> kludges; // text between SOH and CR of the leading run
    std::string body;                 // the text after the kludge lines, up to the NUL
    // True when the NUL that ends the body is also the last byte of the file; a missing NUL or
    // bytes behind it leave this false.
    bool nul_terminated = false;
    bool has_lf = false;

    // Matches by prefix: the first kludge that begins with tag is returned whole, tag included, or
    // an empty string when none does.
    std::string kludge(const std::string& tag) const {
        for (const auto& k : kludges)
            if (k.compare(0, tag.size(), tag) == 0)
                return k;
        return {};
    }
};

inline msg_file read_msg(const std::string& path) {
    msg_file m;
    m.raw = slurp(path);
    const bytes& b = m.raw;
    // The last fixed field is two bytes at 188, so from 190 bytes on none of the header reads
    // below can throw.
    if (b.size() < 190)
        return m;
    m.from = field(b, 0, 36);
    m.to = field(b, 36, 36);
    m.subject = field(b, 72, 72);
    m.date_text = field(b, 144, 20);
    m.fields_clean = field_clean(b, 0, 36) && field_clean(b, 36, 36) && field_clean(b, 72, 72) &&
                     field_clean(b, 144, 20);
    m.times_read = le16(b, 164);
    m.dest_node = le16(b, 166);
    m.orig_node = le16(b, 168);
    m.cost = le16(b, 170);
    m.orig_net = le16(b, 172);
    m.dest_net = le16(b, 174);
    m.written = {le16(b, 176), le16(b, 178)};
    m.arrived = {le16(b, 180), le16(b, 182)};
    m.replyto = le16(b, 184);
    m.attr = le16(b, 186);
    m.next_reply = le16(b, 188);
    std::size_t i = 190;
    // Only the run directly behind the header counts as kludges; a SOH line after ordinary text
    // stays in the body.
    while (i < b.size() && b[i] == 0x01) {
        std::size_t j = i + 1;
        while (j < b.size() && b[j] != '\r' && b[j] != 0)
            ++j;
        m.kludges.emplace_back(b.begin() + i + 1, b.begin() + j);
        // Steps over a CR but stays on a NUL, so that the body loop ends at once and the
        // nul_terminated test still finds it.
        i = (j < b.size() && b[j] == '\r') ? j + 1 : j;
    }
    while (i < b.size() && b[i] != 0) {
        if (b[i] == '\n')
            m.has_lf = true;
        m.body += char(b[i++]);
    }
    // When the text ran to the end of the file without a NUL, i equals b.size(), the first
    // comparison fails and b[i] is not read.
    m.nul_terminated = i == b.size() - 1 && b[i] == 0;
    m.ok = true;
    return m;
}

// ---------------------------------------------------------------------------------
// Squish

// The index hash of a "to" name, before the received bit.
inline std::uint32_t hash_name(const std::string& name) {
    std::uint32_t h = 0;
    for (unsigned char c : name) {
        if (c == 0)
            break;
        // Folds ASCII capitals only; bytes above 0x7F enter the hash unchanged. "All" runs 0x61,
        // 0x67C, 0x682C.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c + 32);
        h = (h << 4) + c;
        std::uint32_t g = h & 0xF0000000u;
        // The top four bits are ORed into bits 4 to 7 and also stay in place. The next round's
        // shift pushes them out; after the last character only bit 31 is masked off.
        if (g) {
            h = h | (g >> 24);
            h = h | g;
        }
    }
    // Bit 31 is kept free because the index stores the received bit there.
    return h & 0x7FFFFFFFu;
}

struct addr4 {
    unsigned zone = 0, net = 0, node = 0, point = 0;
};

// One frame as found on disk: a 28-byte frame header (id to frame_type), a 238-byte message header
// (attr to date_text), clen bytes of control text, then the body up to msg_length.
struct squish_msg {
    // Where the frame starts in the .sqd. It comes from walking the chain, and the index record
    // must name the same place.
    std::uint32_t offset = 0;
    std::uint32_t id = 0, next = 0, prev = 0, frame_length = 0, msg_length = 0, clen = 0;
    unsigned frame_type = 0;
    std::uint32_t attr = 0;
    std::string from, to, subject, date_text;
    bool fields_clean = false;
    addr4 orig, dest;
    stamp written, arrived;
    int utc_offset = 0;
    // replies_or is nine reply words ORed together, so it is 0 exactly when all nine are 0.
    std::uint32_t replyto = 0, replies_or = 0, umsgid = 0;
    std::string ctrl; // the control block up to clen or its first NUL
    bool ctrl_nul = false;
    std::string body;
};

struct squish_index {
    std::uint32_t offset = 0, umsgid = 0, hash = 0;
};

// read_squish fills this as far as it can decode the files; after a problem in the chain, messages
// holds just the frames read before it.
struct squish_base {
    bytes sqd, sqi;
    unsigned len = 0, sz_sqhdr = 0;
    std::uint32_t num_msg = 0, high_msg = 0, skip_msg = 0, high_water = 0, uid = 0, begin_frame = 0,
                  last_frame = 0, free_frame = 0, last_free_frame = 0, end_frame = 0, max_msg = 0;
    unsigned keep_days = 0;
    std::string base_name;
    std::vector<squish_msg> messages; // in chain order
    std::vector<squish_index> index;
    std::vector<std::string> problems; // empty when the base is consistent
};

inline std::string join(const std::vector<std::string>& problems) {
    std::string all;
    for (const auto& p : problems)
        all += p + "; ";
    return all;
}

// With cut_append_allowed the base is read as a reader that goes by the base header
// sees it: what an append that was cut off before it wrote the header left behind (a
// frame past end_frame, a forward link from the last frame to it, an index record past
// num_msg records) is not counted as a problem.
inline squish_base read_squish(const std::string& base, bool cut_append_allowed = false) {
    squish_base s;
    s.sqd = slurp(base + ".sqd");
    s.sqi = slurp(base + ".sqi");
    // Problems are collected instead of thrown, so one run can report several and a test can still
    // look at the fields.
    auto problem = [&](std::string p) { s.problems.push_back(std::move(p)); };
    // The fixed header is 256 bytes, so past this test its reads stay inside the file.
    if (s.sqd.size() < 256) {
        problem("sqd shorter than its header");
        return s;
    }
    const bytes& d = s.sqd;
    s.len = le16(d, 0);
    s.num_msg = le32(d, 4);
    s.high_msg = le32(d, 8);
    s.skip_msg = le32(d, 12);
    s.high_water = le32(d, 16);
    s.uid = le32(d, 20);
    s.base_name = field(d, 24, 80);
    s.begin_frame = le32(d, 104);
    s.last_frame = le32(d, 108);
    s.free_frame = le32(d, 112);
    s.last_free_frame = le32(d, 116);
    s.end_frame = le32(d, 120);
    s.max_msg = le32(d, 124);
    s.keep_days = le16(d, 128);
    s.sz_sqhdr = le16(d, 130);
    if (s.len != 256)
        problem("len is not 256");
    if (s.sz_sqhdr != 28)
        problem("sz_sqhdr is not 28");
    if (s.num_msg != s.high_msg)
        problem("num_msg differs from high_msg");
    // end_frame may lie before the end of the file; bytes behind it are not a problem.
    if (s.end_frame == 0 || s.end_frame > d.size())
        problem("end_frame out of range");
    for (std::size_t i = 132; i < 256; ++i)
        if (d[i] != 0)
            problem("reserved header bytes not 0");

    // Follow the chain from begin_frame.
    std::uint32_t prev = 0;
    std::uint32_t at = s.begin_frame;
    while (at != 0) {
        // Both conditions are needed: an extra frame that starts before end_frame is still
        // reported, and so is a chain that reaches end_frame too early.
        if (cut_append_allowed && s.messages.size() == s.num_msg && at >= s.end_frame)
            break;
        // 28 + 238 bytes are read before any length is known. The count test ends a chain that
        // loops: with num_msg 3 a fourth frame is still read, so that the length check below sees
        // the excess, but a fifth is not.
        if (at + 28 + 238 > d.size() || s.messages.size() > s.num_msg) {
            problem("frame chain runs off the file");
            break;
        }
        squish_msg m;
        m.offset = at;
        m.id = le32(d, at);
        m.next = le32(d, at + 4);
        m.prev = le32(d, at + 8);
        m.frame_length = le32(d, at + 12);
        m.msg_length = le32(d, at + 16);
        m.clen = le32(d, at + 20);
        m.frame_type = le16(d, at + 24);
        if (m.id != 0xAFAE4453u)
            problem("bad frame id");
        if (m.prev != prev)
            problem("prev_frame does not point back");
        // msg_length covers message header, control text and body, and the frame may be longer
        // than the message. The reads by clen and the subtraction for body_len rely on this, so
        // the walk stops here.
        if (m.msg_length > m.frame_length || m.msg_length < 238 + m.clen ||
            at + 28 + m.frame_length > s.end_frame) {
            problem("frame lengths inconsistent");
            break;
        }
        std::size_t x = at + 28;
        m.attr = le32(d, x);
        m.from = field(d, x + 4, 36);
        m.to = field(d, x + 40, 36);
        m.subject = field(d, x + 76, 72);
        m.fields_clean = field_clean(d, x + 4, 36) && field_clean(d, x + 40, 36) &&
                         field_clean(d, x + 76, 72) && field_clean(d, x + 218, 20);
        m.orig = {le16(d, x + 148), le16(d, x + 150), le16(d, x + 152), le16(d, x + 154)};
        m.dest = {le16(d, x + 156), le16(d, x + 158), le16(d, x + 160), le16(d, x + 162)};
        m.written = {le16(d, x + 164), le16(d, x + 166)};
        m.arrived = {le16(d, x + 168), le16(d, x + 170)};
        // The stored word is signed: 0xFFC4 becomes -60.
        m.utc_offset = static_cast<std::int16_t>(le16(d, x + 172));
        m.replyto = le32(d, x + 174);
        // Nine words from x + 178 to x + 213, ending right before the umsgid at x + 214.
        for (int r = 0; r < 9; ++r)
            m.replies_or |= le32(d, x + 178 + 4 * r);
        m.umsgid = le32(d, x + 214);
        m.date_text = field(d, x + 218, 20);
        std::size_t c = x + 238;
        // A NUL ends the control text early, but the body is still located by clen.
        for (std::size_t i = 0; i < m.clen; ++i) {
            if (d[c + i] == 0) {
                m.ctrl_nul = true;
                break;
            }
            m.ctrl += char(d[c + i]);
        }
        std::size_t body_at = c + m.clen;
        std::size_t body_len = m.msg_length - 238 - m.clen;
        m.body.assign(d.begin() + body_at, d.begin() + body_at + body_len);
        s.messages.push_back(m);
        prev = at;
        at = m.next;
    }
    if (s.messages.size() != s.num_msg)
        problem("chain length differs from num_msg");
    // prev is the last frame read, or 0 for an empty chain, so an empty base needs last_frame 0.
    if (s.last_frame != prev)
        problem("last_frame is not the end of the chain");
    // The frame length counts here, not the message length, so unused room in the last frame lies
    // before end_frame.
    if (!s.messages.empty() && s.end_frame != s.last_frame + 28 + s.messages.back().frame_length)
        problem("end_frame is not behind the last frame");
    if (s.messages.empty() && s.end_frame != 256)
        problem("empty base with end_frame not 256");

    // The index: one record per message, in chain order, umsgids rising.
    if (cut_append_allowed ? s.sqi.size() < std::size_t{s.num_msg} * 12
                           : s.sqi.size() != std::size_t{s.num_msg} * 12)
        problem("sqi length is not num_msg * 12");
    for (std::size_t i = 0; i + 12 <= s.sqi.size() && i < std::size_t{s.num_msg} * 12; i += 12)
        s.index.push_back({le32(s.sqi, i), le32(s.sqi, i + 4), le32(s.sqi, i + 8)});
    // Stops at the shorter of the two lists; a difference in length was reported above.
    for (std::size_t i = 0; i < s.index.size() && i < s.messages.size(); ++i) {
        const auto& m = s.messages[i];
        const auto& r = s.index[i];
        if (r.offset != m.offset)
            problem("index offset differs from the chain");
        if (r.umsgid != m.umsgid)
            problem("index umsgid differs from the frame");
        // Attribute bit 0x0004 moves to bit 31: "All" is 0x682C, and 0x8000682C once received.
        std::uint32_t h = hash_name(m.to) | ((m.attr & 0x0004) ? 0x80000000u : 0);
        if (r.hash != h)
            problem("index hash wrong");
        if (i > 0 && r.umsgid <= s.index[i - 1].umsgid)
            problem("umsgids do not rise");
        // uid is the next number to be given out: after messages 1, 2 and 3 it is 4.
        if (r.umsgid >= s.uid)
            problem("umsgid not below uid");
    }
    return s;
}

} // namespace msgread
