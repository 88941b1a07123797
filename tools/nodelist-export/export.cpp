/*
 * Turns an issue already read into binkd node lines, a JSON document or a CSV table, and finds
 * single entries by address. The three writers share in_pieces(), which has blocks of 1024 entries
 * made into text on several threads and hands them over in list order on the calling thread. The
 * threads share the issue and only read it; each block has its own entry_views, whose view is
 * overwritten by the next entry. Text leaves through the caller's sink, which must empty the
 * string it is given, because the writers keep appending to it. A sink that returns false ends the
 * writer with false.
 */
#include "tools/nodelist-export/export.h"

#include "nodelist/crc16.h"
#include "nodelist/header_crc.h"
#include "nodelist/json_writer.h"
#include "tools/nodelist-export/binkd.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace nodelist_export {

namespace {

using nodelist::entry_field;

// Output is handed over in chunks of about this size.
constexpr std::size_t chunk_size = 1 << 20;

// Matched letter for letter, so a month in capitals is not found. The index plus one is the number
// of the month.
const char* const month_names[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The number of digits at text[i...]; i moves past them. -1 when there are none.
long digits_at(std::string_view text, std::size_t& i, std::size_t most) {
    // Despite the name this yields the value, not a count: "07," with most 2 gives 7 and leaves i
    // at the comma. Reading stops after most digits even if more follow, so callers check what
    // comes next. Their limits of five or less keep v from overflowing.
    std::size_t start = i;
    long v = 0;
    while (i < text.size() && is_digit(text[i]) && i - start < most) {
        v = v * 10 + (text[i] - '0');
        ++i;
    }
    return i == start ? -1 : v;
}

// "MONTH D, YYYY" anywhere in text.
bool find_date(std::string_view text, int& year, int& month, int& day) {
    // Months are tried in calendar order and each place where a name occurs is tried in turn, so a
    // name inside another word does not hide a real date further on. "January 5, 2024" gives 2024,
    // 1, 5. The three results are set only on a match.
    for (int m = 0; m < 12; ++m) {
        const std::string_view name = month_names[m];
        for (std::size_t at = text.find(name); at != std::string_view::npos;
             at = text.find(name, at + 1)) {
            std::size_t i = at + name.size();
            if (i >= text.size() || text[i] != ' ') {
                continue;
            }
            ++i;
            long d = digits_at(text, i, 2);
            // A missing day comes back as -1 and fails with d < 1. The size is tested before
            // text[i] and text[i + 1] are read. The day is held to 1 to 31 whatever the month.
            if (d < 1 || d > 31 || i + 2 > text.size() || text[i] != ',' || text[i + 1] != ' ') {
                continue;
            }
            i += 2;
            std::size_t y_start = i;
            long y = digits_at(text, i, 4);
            // The distance moved is compared rather than the value, so "199" is no year although
            // it is a number.
            if (i - y_start != 4) {
                continue;
            }
            year = static_cast<int>(y);
            month = m + 1;
            day = static_cast<int>(d);
            return true;
        }
    }
    return false;
}

// to_chars writes no terminator, so the digits are appended as a range. Eight characters are ample
// for the port numbers this is used for.
void append_number(std::string& out, unsigned v) {
    char buffer[8];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, r.ptr);
}

// What a byte asks of a CSV field: 1 quoting (comma, quote, line ends), 2 decoding (a
// byte above 127).
struct csv_classes {
    // The classes are separate bits, so csv_text() can OR them over a whole text and learn both
    // needs in one pass. All other bytes are 0 and ask nothing.
    unsigned char of[256] = {};
    constexpr csv_classes() {
        for (unsigned char c : {',', '"', '\r', '\n'}) {
            of[c] = 1;
        }
        for (int b = 0x80; b < 0x100; ++b) {
            of[b] = 2;
        }
    }
};
constexpr csv_classes csv_class;

// A CSV field: quoted when it holds a comma, a quote or a line end; quotes doubled.
void csv_quoted(std::string& out, std::string_view text) {
    // Each round copies up to and including a quote and then adds a second one: a"b becomes
    // "a""b". When the text ends in a quote, at equals its size and the last round appends nothing
    // before the closing quote.
    out.push_back('"');
    for (std::size_t at = 0;;) {
        std::size_t quote = text.find('"', at);
        if (quote == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, quote + 1 - at));
        out.push_back('"');
        at = quote + 1;
    }
    out.push_back('"');
}

// Text of the list as a CSV field, decoded to UTF-8 as the entry writer decodes it
// (always valid UTF-8: a UTF-8 line was checked, any other is read through the charset's
// table).
void csv_text(std::string& out, std::string& scratch, std::string_view text, bool utf8,
              const nodelist::charset_decoder& charset) {
    // Picks the cheapest way that is right: copy when no byte asks for anything, quote when only
    // class 1 was seen, decode when class 2 was. scratch is overwritten, so text must not point
    // into it.
    unsigned char seen = 0;
    for (char c : text) {
        seen |= csv_class.of[static_cast<unsigned char>(c)];
    }
    if (seen == 0) {
        out += text;
        return;
    }
    if ((seen & 2) == 0) {
        csv_quoted(out, text);
        return;
    }
    scratch.clear();
    charset.append_utf8(text, utf8, scratch);
    // Asked again of the decoded text, since that is what the reader of the CSV gets. Only class 1
    // counts here: the bytes above 127 are now UTF-8 and need no quotes.
    bool quote = false;
    for (char c : scratch) {
        quote = quote || csv_class.of[static_cast<unsigned char>(c)] == 1;
    }
    if (quote) {
        csv_quoted(out, scratch);
    } else {
        out += scratch;
    }
}

// True when no byte of an entry's line asks anything of a CSV field but a comma: no quote,
// no line end, no byte above 127. Its fields, which hold no comma, then stand in the row
// as they are, and so does what is made of its flags, unless it joins them by commas.
bool plain_csv_line(std::string_view line) {
    // Tests eight bytes at once. The XOR turns a byte equal to c into 0, and subtracting 1 from a
    // 0 byte sets its high bit while ~x has it set too. For a quote, 0x22 ^ 0x22 is 0 and gives
    // 0x80; 0x23 ^ 0x22 is 1 and gives 0. Only whether the result is nonzero is used, so byte
    // order plays no part.
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    auto has = [](std::uint64_t w, char c) {
        const std::uint64_t x = w ^ (ones * static_cast<unsigned char>(c));
        return ((x - ones) & ~x & highs) != 0;
    };
    if (line.empty()) {
        // False is the answer that costs time but not correctness: each field is then examined by
        // csv_text().
        return false; // not known
    }
    std::size_t i = 0;
    for (; i + 8 <= line.size(); i += 8) {
        std::uint64_t w;
        // memcpy reads eight bytes from any address, where a cast pointer would need alignment and
        // break the aliasing rules. The loop condition keeps the read inside the line.
        std::memcpy(&w, line.data() + i, 8);
        if ((w & highs) != 0 || has(w, '"') || has(w, '\r') || has(w, '\n')) {
            return false;
        }
    }
    // The up to seven bytes left over are looked up one by one. The comma is let through, since it
    // separates the fields of the line.
    for (; i < line.size(); ++i) {
        if (csv_class.of[static_cast<unsigned char>(line[i])] != 0 && line[i] != ',') {
            return false;
        }
    }
    return true;
}

// Entries per piece of output made on one thread.
constexpr std::size_t piece_entries = 1024;
// Threads that make pieces beside the calling thread, at most.
constexpr unsigned most_helpers = 7;

// clear() leaves the capacity in practice, which is what makes a spare worth keeping. This
// overload must stand before in_pieces(): when the template is instantiated, later declarations
// are found only through the namespaces of the argument, which for std::string is std. The one for
// binkd_piece is found that way and may follow.
void emptied(std::string& piece) {
    piece.clear();
}

// Makes the output of entries [0, n) in pieces, on a few threads when there are many,
// and hands the pieces to take in order as they are done, so that the first are
// written while the later are still being made. make(begin, end, piece) fills one
// piece; take(piece) consumes it (false stops everything). The threads only make text:
// every file call stays on the calling thread.
//
// A piece taken is emptied (emptied(piece)) and its memory made into the next piece: a
// few pieces' memory serves the whole output, rather than fresh memory for every piece.
template <class Piece, class Make, class Take>
bool in_pieces(std::size_t n, const Make& make, const Take& take) {
    // Rounds up, so 2500 entries make three pieces, the last of 452. No entries still make one
    // empty piece, so take runs at least once and can pass on what the writer has waiting.
    const std::size_t count = std::max<std::size_t>(1, (n + piece_entries - 1) / piece_entries);
    // lock guards pieces, done and spares. next gives each index to one thread only, and stop is
    // read without the lock. done holds chars because it is a flag per piece, set once the piece
    // is in its place.
    std::vector<Piece> pieces(count);
    std::vector<char> done(count, 0);
    std::vector<Piece> spares; // taken and emptied
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    // The lock is held only to fetch a spare and to store the result. make runs outside it, or the
    // threads would work one after another. With no spare at hand the piece starts with fresh
    // memory.
    auto make_one = [&](std::size_t k) {
        Piece piece;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!spares.empty()) {
                piece = std::move(spares.back());
                spares.pop_back();
            }
        }
        make(k * piece_entries, std::min(n, (k + 1) * piece_entries), piece);
        std::lock_guard<std::mutex> hold(lock);
        pieces[k] = std::move(piece);
        done[k] = 1;
        finished.notify_all();
    };
    auto work = [&] {
        // stop is tested before an index is taken, not after, so an index once taken is made to
        // the end. The calling thread depends on that when it waits for a piece that a helper
        // holds.
        for (std::size_t k; !stop && (k = next++) < count;) {
            make_one(k);
        }
    };
    std::vector<std::thread> threads;
    // Fewer than four pieces are not worth a thread. hardware_concurrency() may return 0 when it
    // does not know, which max turns into 1 and so into no helpers. Four processors give three
    // helpers, sixteen give the limit of seven.
    const unsigned helpers =
        count < 4 ? 0
                  : std::min(most_helpers, std::max(1u, std::thread::hardware_concurrency()) - 1);
    for (unsigned t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break; // the calling thread makes what no helper takes
        }
    }
    bool ok = true;
    for (std::size_t k = 0; k < count && ok; ++k) {
        // Until piece k is done the calling thread makes pieces itself instead of idling. Without
        // helpers, it finds piece 0 not done, makes it, comes round, finds it done and takes it,
        // and so on for each k.
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock);
                if (done[k]) {
                    break;
                }
            }
            std::size_t j = next++;
            if (j < count) {
                make_one(j);
                continue;
            }
            // With no index left and k not done, a helper must be making it. The predicate is
            // checked under the lock before sleeping, so a notification sent just before this line
            // is not missed.
            std::unique_lock<std::mutex> hold(lock);
            finished.wait(hold, [&] { return done[k] != 0; });
            break;
        }
        Piece taken;
        {
            std::lock_guard<std::mutex> hold(lock);
            taken = std::move(pieces[k]);
        }
        // Run without the lock, so the helpers keep making pieces while this one is written. Only
        // then is the piece emptied and offered as a spare.
        ok = take(taken);
        emptied(taken);
        std::lock_guard<std::mutex> hold(lock);
        spares.push_back(std::move(taken));
    }
    // After a failed take this keeps the helpers from starting further pieces. They must be joined
    // before returning, because they use the locals above by reference and destroying a joinable
    // thread ends the program.
    stop = true;
    for (std::thread& t : threads) {
        t.join();
    }
    return ok;
}

} // namespace

// Fills one view in place and returns it, so the result and its address hold only until the next
// call on the same object. Whoever keeps the address longer must copy it, and threads need an
// object each.
const nodelist::entry_view& entry_views::of(const report::entry& e) {
    char* p = address_;
    char* end = address_ + sizeof address_;
    const std::uint16_t zone = zone_of(e);
    // A zone of 0 means that none is known, and the address is then written without one: 5020/1042
    // rather than 2:5020/1042.
    if (zone != 0) {
        p = std::to_chars(p, end, zone).ptr;
        *p++ = ':';
    }
    p = std::to_chars(p, end, e.net).ptr;
    *p++ = '/';
    p = std::to_chars(p, end, e.node).ptr;
    if (e.is_point()) {
        *p++ = '.';
        p = std::to_chars(p, end, e.point).ptr;
    }
    view_.address = std::string_view(address_, static_cast<std::size_t>(p - address_));
    for (int f = 0; f < nodelist::entry_field_count; ++f) {
        // Copied by number, so report::field and the indexes of the view must list the fields in
        // the same order.
        view_.fields[f] = list_.get(e, static_cast<report::field>(f));
    }
    // plain_csv_line() judges the entry by this line, so it has to belong to the same entry as the
    // fields.
    view_.line = list_.line(e);
    return view_;
}

header_info read_header(const report::issue& list) {
    header_info h;
    h.text = list.header;
    // Without a header there is nothing to read, and the CRC of the list is not computed either.
    // The other members keep their initial values.
    if (h.text.empty()) {
        return h;
    }
    find_date(h.text, h.year, h.month, h.day);
    std::size_t at = h.text.find("Day number ");
    if (at != std::string::npos) {
        // 11 is the length of "Day number " with its final blank. "Day number 005" gives 5. A
        // number outside 1 to 366 is ignored, which leaves the day as unknown.
        std::size_t i = at + 11;
        long n = digits_at(h.text, i, 3);
        if (n >= 1 && n <= 366) {
            h.day_number = static_cast<int>(n);
        }
    }
    h.has_crc = nodelist::header_crc(h.text, h.crc);
    nodelist::nodelist_crc crc;
    // Run over the bytes of the list as a whole, not over the entries, so lines that are no
    // entries take part as well.
    std::string_view bytes = list.bytes();
    crc.add(bytes.data(), bytes.size());
    h.computed = crc.value();
    return h;
}

namespace {

// The strings are copies because the view they come from is overwritten by the next entry, while
// the note is read only when its piece is taken. reason is kept as a pointer and so must point to
// text that lasts that long.
struct left_out_note {
    std::string address, host;
    const char* reason;
};

// Carries the counts and warnings of a piece along with its text. The threads thus never touch the
// caller's counts or call warn, and warnings come out in list order whichever thread was first.
struct binkd_piece {
    std::string text;
    binkd_counts counts;
    std::vector<left_out_note> notes;
};

void emptied(binkd_piece& piece) {
    piece.text.clear();
    // The piece is used again for other entries, so counts left in it would be added to the total
    // a second time.
    piece.counts = binkd_counts{};
    piece.notes.clear();
}

} // namespace

// make may run on any of the threads and touches only its own locals and its piece. take runs on
// the calling thread and does all that the caller can see. The numbers are added to counts, so the
// caller passes it zeroed.
bool write_binkd(const report::issue& list, std::uint16_t default_zone, std::string_view domain,
                 const chunk_sink& sink, binkd_counts& counts,
                 const std::function<void(std::string_view, std::string_view, const char*)>& warn) {
    auto make = [&](std::size_t begin, std::size_t end, binkd_piece& piece) {
        entry_views views(list, default_zone);
        binkd_entry node;
        nodelist::internet_data scratch;
        // A starting size only, about 48 KiB for a full piece; longer text makes the string grow.
        piece.text.reserve((end - begin) * 48);
        for (std::size_t i = begin; i < end; ++i) {
            const nodelist::entry_view& v = views.of(list.entries[i]);
            binkd_node(v, domain, node, scratch);
            // Noted before the skip is looked at, as an entry may lose some hosts and still get a
            // line, or lose them and be skipped.
            for (const left_out_host& h : node.left_out) {
                ++piece.counts.hosts_left_out;
                piece.notes.push_back({std::string(v.address), h.text, h.reason});
            }
            if (node.skip != binkd_skip::none) {
                ++piece.counts.skipped[static_cast<int>(node.skip)];
                continue;
            }
            ++piece.counts.written;
            piece.text += node.line;
            piece.text.push_back('\n');
        }
    };
    std::string out;
    auto take = [&](binkd_piece& piece) {
        for (const left_out_note& n : piece.notes) {
            warn(n.address, n.host, n.reason);
        }
        counts.written += piece.counts.written;
        counts.hosts_left_out += piece.counts.hosts_left_out;
        for (int k = 0; k < binkd_skip_count; ++k) {
            counts.skipped[k] += piece.counts.skipped[k];
        }
        out += piece.text;
        // Pieces are gathered until out reaches chunk_size, as one alone may be small. The sink
        // empties out, and the next piece starts a new chunk.
        return out.size() < chunk_size || sink(out);
    };
    // Sends what is left below chunk_size. It is skipped when a take failed, so nothing is written
    // after an error.
    return in_pieces<binkd_piece>(list.entries.size(), make, take) && sink(out);
}

bool write_json(const report::issue& list, std::uint16_t default_zone,
                const nodelist::charset_decoder& charset, const chunk_sink& sink) {
    std::string out;
    out.reserve(chunk_size + 64 * 1024);
    // w writes the frame of the document and the pieces go past it, straight to the sink. It keeps
    // appending to out, so out must stay the same string until the last brace, even though the
    // sink empties it in between.
    nodelist::json_writer w(out);
    const header_info h = read_header(list);
    w.begin_object();
    w.key("header");
    w.begin_object();
    w.key("text");
    // The keys are written in any case, with null for what is not known, so a reader finds the
    // same members in every document.
    if (list.header.empty()) {
        w.null();
    } else {
        w.string(charset.utf8(h.text));
    }
    w.key("date");
    // A year of 0 stands for no date found. The year has four digits at most, so the date takes
    // ten characters and fits.
    if (h.year != 0) {
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", h.year, h.month, h.day);
        w.string(date);
    } else {
        w.null();
    }
    w.key("day_number");
    if (h.day_number > 0) {
        w.number(h.day_number);
    } else {
        w.null();
    }
    w.key("crc");
    if (h.has_crc) {
        w.number(unsigned{h.crc});
    } else {
        w.null();
    }
    w.member("computed_crc", unsigned{h.computed});
    w.member_bool("crc_matches", h.crc_matches());
    w.end_object();
    w.line_break();
    w.key("entries");
    w.begin_array();
    // The entry objects are made in pieces, each by a writer of its own that writes them
    // one after another; the commas between them are put in here.
    auto make = [&](std::size_t begin, std::size_t end, std::string& piece) {
        entry_views views(list, default_zone);
        nodelist::entry_json_scratch scratch;
        nodelist::json_writer pw(piece);
        piece.reserve((end - begin) * 384);
        for (std::size_t i = begin; i < end; ++i) {
            // Tests i against 0, not against begin: only the first entry of the whole list goes
            // without a comma. Entry 1024, the first of the second piece, begins with one, so the
            // pieces can simply be put end to end.
            piece.append(i == 0 ? "\n" : ",\n");
            nodelist::write_entry_json(pw, views.of(list.entries[i]), charset, scratch);
        }
    };
    auto take = [&](std::string& piece) { // a piece is large: written as it is
        // out holds the opening of the document at the first call and is empty afterwards. Sending
        // it first keeps the header ahead of the entries.
        return (out.empty() || sink(out)) && sink(piece);
    };
    if (!in_pieces<std::string>(list.entries.size(), make, take)) {
        return false;
    }
    // w has seen no element, so it adds no comma. An empty list comes out as an array with only a
    // line break in it.
    w.line_break();
    w.end_array();
    w.end_object();
    w.line_break();
    return sink(out);
}

bool write_csv(const report::issue& list, std::uint16_t default_zone,
               const nodelist::charset_decoder& charset, const chunk_sink& sink) {
    std::string out;
    out.reserve(chunk_size + 64 * 1024);
    // Each row below writes these fourteen columns in the same order, so a column added, moved or
    // removed here must be changed there too. Lines end in CR LF, in the heading as in the rows.
    out += "address,keyword,number,name,location,sysop,phone,speed,flags,protocols,ina,email,"
           "ino4,icm\r\n";
    // The parameter out is the piece and hides the outer out, which belongs to the calling thread
    // and must not be touched from here.
    auto make = [&](std::size_t begin, std::size_t end, std::string& out) {
        entry_views views(list, default_zone);
        nodelist::internet_data net;
        std::string scratch, joined;
        out.reserve((end - begin) * 160);
        for (std::size_t i = begin; i < end; ++i) {
            const nodelist::entry_view& v = views.of(list.entries[i]);
            // One look at the whole line saves a look at each field. Whether it is UTF-8 is also
            // settled once per entry, so its fields are all decoded the same way; a plain line has
            // no byte above 127 and need not ask.
            const bool plain = plain_csv_line(v.line);
            const bool utf8 = !plain && nodelist::entry_is_utf8(v);
            // Also used for the joined lists further down. That works for a plain line because
            // they are joined by semicolons and colons, never by a comma.
            auto field = [&](std::string_view text) {
                if (plain) {
                    out += text;
                } else {
                    csv_text(out, scratch, text, utf8, charset);
                }
            };
            // Appended without a check, as an address consists of digits, colon, slash and point.
            out += v.address;
            out.push_back(',');
            out += nodelist::keyword_text(v.get(entry_field::keyword));
            out.push_back(',');
            field(v.get(entry_field::number));
            for (entry_field f : {entry_field::name, entry_field::location, entry_field::sysop,
                                  entry_field::phone, entry_field::speed}) {
                out.push_back(',');
                field(v.get(f));
            }
            // The flags as listed, joined by commas; the decoded data joined by ';'.
            const std::string_view flags = v.get(entry_field::flags);
            // Most flags fields are the flags as they are joined already: no blanks, no
            // empty flag.
            bool as_listed = true;
            // Complete only if the scan below runs to its end. It is read only when as_listed is
            // still true, which is just that case.
            bool commas = false;
            if (!flags.empty()) {
                // Passes "CM,IBN" and stops at ",CM", "CM,,IBN" or anything with a blank or tab.
                // Commas at the ends are tested here; inside, a comma followed by another gives
                // away an empty flag.
                as_listed = flags.front() != ',' && flags.back() != ',';
                for (std::size_t at = 0; as_listed && at < flags.size(); ++at) {
                    const char c = flags[at];
                    commas = commas || c == ',';
                    as_listed = c != ' ' && c != '\t' &&
                                !(c == ',' && at + 1 < flags.size() && flags[at + 1] == ',');
                }
            }
            if (!as_listed) {
                joined.clear();
                nodelist::for_each_listed_flag(flags, [&](std::string_view flag) {
                    if (!joined.empty()) {
                        joined.push_back(',');
                    }
                    joined += flag;
                });
            }
            out.push_back(',');
            if (plain && as_listed) {
                if (commas) {
                    // Quotes are put on directly, since a plain line has no quote that would need
                    // doubling. A single flag has no comma and goes without them.
                    out.push_back('"');
                    out += flags;
                    out.push_back('"');
                } else {
                    out += flags;
                }
            } else {
                // The general way, for a line with special bytes and for flags that were joined
                // anew. The latter need it even on a plain line, because they may now hold commas.
                csv_text(out, scratch, as_listed ? flags : std::string_view(joined), utf8, charset);
            }
            nodelist::decode_internet(flags, net);
            // joined serves the flags and the three lists in turn. Each use has been copied to the
            // row before the string is cleared for the next.
            joined.clear();
            for (const nodelist::service_flag& s : net.services) {
                if (!joined.empty()) {
                    joined.push_back(';');
                }
                joined += nodelist::protocol_name(s.kind);
                joined.push_back(':');
                // An IPv6 address contains colons itself; the brackets keep them apart from the
                // colons that separate protocol, host and port.
                if (s.form == nodelist::host_form::ipv6) {
                    joined.push_back('[');
                    joined += s.host;
                    joined.push_back(']');
                } else {
                    joined += s.host;
                }
                // Written even when no usable port follows, so each item has its three parts and
                // can be split the same way.
                joined.push_back(':');
                if (s.port_ok()) {
                    append_number(joined, s.port);
                }
            }
            out.push_back(',');
            field(joined);
            joined.clear();
            for (std::string_view host : net.ina) {
                if (!joined.empty()) {
                    joined.push_back(';');
                }
                joined += host;
            }
            out.push_back(',');
            field(joined);
            joined.clear();
            for (const nodelist::email_flag& m : net.email) {
                if (!joined.empty()) {
                    joined.push_back(';');
                }
                joined += m.name;
                // An item without an address is the bare name, with no colon after it.
                if (!m.address.empty()) {
                    joined.push_back(':');
                    joined += m.address;
                }
            }
            out.push_back(',');
            field(joined);
            out += net.ino4 ? ",true" : ",false";
            out += net.icm ? ",true\r\n" : ",false\r\n";
        }
    };
    // The heading row waits in out and goes with the first piece. As in_pieces() calls this at
    // least once, a list without entries still gets its heading.
    auto take = [&](std::string& piece) { // a piece is large: written as it is
        return (out.empty() || sink(out)) && sink(piece);
    };
    if (!in_pieces<std::string>(list.entries.size(), make, take)) {
        return false;
    }
    return sink(out);
}

bool parse_address(std::string_view text, wanted_address& out) {
    // Cleared first, so parts that are not in the text are 0: no zone asked for, and no point.
    // After a failure some members may be filled in, so the caller must go by the result.
    out = wanted_address{};
    std::size_t i = 0;
    // Takes one to five digits and refuses a value above 65535. Of "123456" it leaves the 6, which
    // then fails as it is not the separator expected next.
    auto number = [&](std::uint16_t& value) {
        std::size_t start = i;
        long v = digits_at(text, i, 5);
        if (v < 0 || v > 65535 || i - start > 5) {
            return false;
        }
        value = static_cast<std::uint16_t>(v);
        return true;
    };
    std::uint16_t first = 0;
    if (!number(first)) {
        return false;
    }
    // The first number is a zone or a net depending on what follows. "2:5020/1042.7" gives zone 2,
    // net 5020, node 1042, point 7; in "5020/1042" the same number is the net.
    if (i < text.size() && text[i] == ':') {
        ++i;
        out.zone = first;
        // Zone 0 is refused when written out, because 0 in wanted_address means that no zone was
        // given.
        if (out.zone == 0 || !number(out.net)) {
            return false;
        }
    } else {
        out.net = first;
    }
    if (i >= text.size() || text[i] != '/') {
        return false;
    }
    ++i;
    if (!number(out.node)) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!number(out.point)) {
            return false;
        }
    }
    // Anything left over, such as a blank or a domain after an @, makes the text no address.
    return i == text.size();
}

std::size_t zone_count(const report::issue& list, std::uint16_t default_zone) {
    // One flag for each value of 16 bits, so any zone can index it unchecked.
    std::vector<bool> seen(65536, false);
    std::size_t count = 0;
    for (const report::entry& e : list.entries) {
        // Entries above any Zone line count under the default zone. With default zone 2, a list of
        // such entries and of zone 2 has one zone. Without a default they count as a zone of their
        // own, numbered 0.
        std::uint16_t z = e.zone != 0 ? e.zone : default_zone;
        if (!seen[z]) {
            seen[z] = true;
            ++count;
        }
    }
    return count;
}

const report::entry* find_entry(const report::issue& list, std::uint16_t default_zone,
                                const wanted_address& a) {
    // Goes through the list in order and returns the first that fits. The pointer leads into
    // list.entries and is good only as long as those stay unchanged.
    for (const report::entry& e : list.entries) {
        std::uint16_t z = e.zone != 0 ? e.zone : default_zone;
        // An entry that is no point compares as point 0, so asking for a node does not return one
        // of its points. The zone decides only when both sides have one: 2:5020/1042 also finds
        // the entry in a list whose zone is unknown.
        if (e.net == a.net && e.node == a.node && (e.is_point() ? e.point : 0) == a.point &&
            (a.zone == 0 || z == 0 || z == a.zone)) {
            return &e;
        }
    }
    return nullptr;
}

std::string entry_json_line(const report::issue& list, std::uint16_t default_zone,
                            const report::entry& e, const nodelist::charset_decoder& charset) {
    std::string out;
    nodelist::json_writer w(out);
    entry_views views(list, default_zone);
    nodelist::entry_json_scratch scratch;
    // The same function writes the entries of the JSON document, so --find shows an entry in the
    // same form. The view points into views, which is gone on return, but out owns its text.
    nodelist::write_entry_json(w, views.of(e), charset, scratch);
    out.push_back('\n');
    return out;
}

} // namespace nodelist_export
