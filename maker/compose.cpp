// Composition and publication of the new issue of this coordinator's segment: the
// header line with date, day number and CRC, the configured texts and data lines, the
// current file of every lower segment, then the batch file, the nodediff against the
// previous issue and the submit netmail to the higher coordinator.
#include "maker/maker.h"

#include "archive/zip_writer.h"
#include "maker/cycle_support.h"
#include "nodelist/crc16.h"
#include "nodelist/diff_engine.h"
#include "nodelist/nodediff.h"
#include "platform/dirs.h"
#include "platform/file_times.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

const char* const month_names[12] = {"January",   "Febrary", "March",    "April",
                                     "May",       "June",    "July",     "August",
                                     "September", "October", "November", "December"};

namespace {

constexpr const char* placeholder_header =
    ";A %s%sNodelist for %s, %s 00, 1995 -- Day number %s : 12345\n;A\n";
constexpr const char* final_header =
    ";A %s%sNodelist for %s, %s %02d, %4d -- Day number %s : %05u\n;A\n";

// The four-digit year of the issue: year counts above 80 are of the 1900s, the others
// of the 2000s.
int issue_year() {
    int count = run.run_date.tm_year;
    return count > 80 ? count + 1900 : count + 2000;
}

std::string day_number(const std::tm& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", date.tm_yday + 1);
    return text;
}

const char* publish_day_name() {
    int day = settings.publish_day;
    if (day < 0 || day > 6) {
        day = run.run_date.tm_wday; // the frame always sets it; keep the index valid
    }
    return weekday_names[day];
}

const char* month_name() {
    int month = run.run_date.tm_mon;
    return month_names[(month >= 0 && month < 12) ? month : 0];
}

bool has_extension(const std::string& path) {
    return platform::extension_pos(path) != std::string::npos;
}

std::string text_path(const std::string& setting) {
    if (platform::is_absolute(setting)) {
        return setting;
    }
    return settings.master.value_or("") + setting;
}

// The asctime() text of a date ("Fri Jan 12 10:00:00 2024\n").
std::string asctime_text(const std::tm& date) {
    char text[64] = "";
    if (asctime_r(&date, text) == nullptr) {
        text[0] = '\0';
    }
    return text;
}

// The names of one issue.
struct issue_names {
    std::string day;          // "012"
    std::string previous_day; // "005"
    std::string segment;      // the new issue
    std::string previous;     // last week's issue
    std::string master_copy;  // master + outfile
    std::string base;         // outpath + outfile
    opt_text diff_base;       // outpath + outdiff
    // With "pack zip": the archives of the issue and of the nodediff.
    opt_text issue_zip;
    opt_text diff_zip;
};

issue_names work_out_names() {
    issue_names names;
    names.day = day_number(run.run_date);
    names.previous_day = day_number(run.last_week_date);
    const std::string outpath = settings.outpath.value_or("");
    const std::string outfile = settings.outfile.value_or("");
    names.base = outpath + outfile;
    if (has_extension(outfile)) {
        names.segment = names.base;
        names.previous = names.base;
    } else {
        names.segment = names.base + "." + names.day;
        names.previous = names.base + "." + names.previous_day;
    }
    names.master_copy = settings.master.value_or("") + outfile;
    if (settings.outdiff) {
        names.diff_base = outpath + *settings.outdiff;
    }
    if (settings.pack == pack_zip) {
        names.issue_zip = packed_name(names.base, names.day);
        if (names.diff_base) {
            names.diff_zip = packed_name(*names.diff_base, names.day);
        }
    }
    return names;
}

void decide_submit(const issue_names& names) {
    if (!platform::file_exists(names.master_copy)) {
        run.submit_needed = 1;
        return;
    }
    std::time_t copy_time = platform::file_mtime(names.master_copy);
    std::time_t control_time = platform::file_mtime(run.control_file);
    if (copy_time == 0 || control_time == 0) {
        return;
    }
    if (control_time >= copy_time) {
        char text[64] = "";
        if (ctime_r(&copy_time, text) == nullptr) {
            text[0] = '\0';
        }
        log_line(3, "Config file changed since %.24s, need submit", text);
        run.submit_needed = 1;
    }
}

// An argument as sh reads it back unchanged: plain names stay as they are, anything
// else goes in single quotes.
std::string shell_word(const std::string& text) {
    bool plain = !text.empty();
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::strchr("_./+-", c) != nullptr;
        plain = plain && ok && c != '\0';
    }
    if (plain) {
        return text;
    }
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

// The new issue as it goes to disk (CR LF line ends), with its CRC computed as the text
// grows: everything after the first line up to the first 0x1A, as a CRC of the written
// file would take it. With a file the text goes there a piece at a time, while the
// piece is still in the cache; without one it stays in memory (chunk).
struct issue_text {
    platform::replacing_file* file = nullptr;
    platform::background_writer* writer = nullptr; // writes for file when set
    std::string chunk;                             // composed bytes not yet written
    std::size_t written = 0;                       // bytes written before chunk
    std::size_t crc_from = 0; // end of the first line (at most 4095 bytes of it)
    bool crc_ended = false;   // a 0x1A was met
    std::uint16_t crc = 0;
    int write_error = 0; // errno of the first write that failed, 0 while none did
    bool held = false;   // the chunk may still be cut back: not written out yet

    // Appends text held with LF line ends.
    void write(const char* data, std::size_t count) {
        const char* end = data + count;
        while (data < end) {
            const void* nl = std::memchr(data, '\n', static_cast<std::size_t>(end - data));
            if (nl == nullptr) {
                chunk.append(data, end);
                break;
            }
            const char* at = static_cast<const char*>(nl);
            chunk.append(data, at);
            chunk.append("\r\n", 2);
            data = at + 1;
        }
        grew();
    }
    void write(const std::string& text) { write(text.data(), text.size()); }

    // Appends bytes that already end their lines in CR LF.
    void append_crlf(const char* data, std::size_t count) {
        chunk.append(data, count);
        grew();
    }

    // Appends one line that holds no line end, and CR LF after it.
    void append_line(const char* data, std::size_t count) {
        chunk.append(data, count);
        chunk.append("\r\n", 2);
        grew();
    }

    // Feeds the chunk into the CRC and writes it out.
    void flush() {
        if (!crc_ended) {
            const std::size_t skip = crc_from > written ? crc_from - written : 0;
            if (skip < chunk.size()) {
                const auto* p = reinterpret_cast<const unsigned char*>(chunk.data()) + skip;
                std::size_t n = chunk.size() - skip;
                if (const void* stop = std::memchr(p, 0x1A, n)) {
                    n = static_cast<std::size_t>(static_cast<const unsigned char*>(stop) - p);
                    crc_ended = true;
                }
                // In pieces that an int counts.
                for (std::size_t done = 0; done < n;) {
                    std::size_t piece = std::min(n - done, std::size_t(1) << 30);
                    nodelist::crc16_block(p + done, static_cast<int>(piece), crc);
                    done += piece;
                }
            }
        }
        if (file == nullptr) {
            return; // kept in memory; fed once, at the end
        }
        written += chunk.size();
        if (writer != nullptr) {
            writer->write(std::move(chunk));
            chunk = writer->spare();
            chunk.reserve(chunk_size + 4096);
            return;
        }
        if (write_error == 0 && !file->write(chunk.data(), chunk.size())) {
            write_error = errno != 0 ? errno : EIO;
        }
        chunk.clear();
    }

    void grew() {
        if (file != nullptr && !held && chunk.size() >= chunk_size) {
            flush();
        }
    }

    // Marks the end of the first line, which the CRC leaves out; the first line is
    // still in the chunk.
    void first_line_ends() {
        const std::size_t limit = std::min(chunk.size(), std::size_t(4095));
        const void* eol = std::memchr(chunk.data(), '\n', limit);
        crc_from = written +
                   (eol != nullptr
                        ? static_cast<std::size_t>(static_cast<const char*>(eol) - chunk.data()) + 1
                        : limit);
    }

    static constexpr std::size_t chunk_size = 256 * 1024;
};

// The files of one issue, each written beside its final name; nothing appears under a
// final name until publish_all() renames them, the issue last.
struct publication {
    platform::replacing_file batch;
    platform::replacing_file diff;
    platform::replacing_file issue;
    // The archives of the nodediff and of the issue ("pack zip").
    platform::replacing_file diff_zip;
    platform::replacing_file issue_zip;
    issue_text text;
    // The previous issue, read and its lines found on a second thread while the new one
    // is composed.
    nodelist::old_file_ahead previous;
    // Writes the new issue while the next of it is composed.
    platform::background_writer issue_writer;
    std::string diff_path;
    bool moved = false;  // segment files were moved between directories
    bool failed = false; // something the issue needs could not be read or written
};

void write_batch_file(publication& pub, const issue_names& names) {
    if (!settings.batchfile || !settings.calledbatchfile) {
        return;
    }
    const std::string& batch = *settings.batchfile;
    log_line(3, "Creating %s", batch.c_str());
    if (!pub.batch.open(batch, platform::text_mode::write_lf)) {
        log_line(5, "Could not open %s for write: %s", batch.c_str(), std::strerror(errno));
        pub.failed = true;
        return;
    }
    const std::string diff = names.diff_base ? *names.diff_base : std::string("no-diff");
    const std::string& d = names.day;
    const std::string& p = names.previous_day;
    pub.batch.file().printf("%s %s %s %c %c %c %c %c %c\n", settings.calledbatchfile->c_str(),
                            shell_word(names.base).c_str(), shell_word(diff).c_str(), d[0], d[1],
                            d[2], p[0], p[1], p[2]);
    if (!pub.batch.finish(true)) {
        log_line(5, "Could not close %s: %s", batch.c_str(), std::strerror(errno));
        pub.failed = true;
    }
}

// The header of the issue, as held in memory (LF line ends).
std::string header_text(const issue_names& names, bool final, unsigned crc) {
    const char* name = settings.name ? settings.name->c_str() : "";
    const char* blank = settings.name ? " " : "";
    const char* format = final ? final_header : placeholder_header;
    auto print = [&](char* buffer, std::size_t size) {
        return final ? std::snprintf(buffer, size, format, name, blank, publish_day_name(),
                                     month_name(), run.run_date.tm_mday, issue_year(),
                                     names.day.c_str(), crc)
                     : std::snprintf(buffer, size, format, name, blank, publish_day_name(),
                                     month_name(), names.day.c_str());
    };
    int length = print(nullptr, 0);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    print(text.data(), text.size() + 1);
    return text;
}

// Moves a file between the cycle's directories, keeping the directory listings true;
// 0 on success. The move is made durable with the other moves of the run
// (sync_moves), before anything is published.
int move_segment_file(publication& pub, const std::string& source, const std::string& target) {
    const bool source_fresh = listing_fresh(source);
    const bool target_fresh = listing_fresh(target);
    int rc = move_file(source, target, false);
    listing_changed(source, rc != 0, source_fresh);
    listing_changed(target, rc == 0 || platform::file_exists(target), target_fresh);
    pub.moved = pub.moved || rc == 0;
    return rc;
}

// Makes the moves of segment files durable in the directories they left and entered.
void sync_moves(publication& pub) {
    if (!pub.moved) {
        return;
    }
    std::vector<std::string> dirs;
    for (const opt_text* dir : {&settings.update, &settings.master, &settings.badfiles}) {
        const std::string d = dir->value_or("");
        if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) {
            dirs.push_back(d);
        }
    }
    for (const std::string& dir : dirs) {
        if (!platform::sync_dir(dir)) {
            log_line(5, "Could not sync %s: %s", dir.empty() ? "." : dir.c_str(),
                     std::strerror(errno));
            pub.failed = true;
        }
    }
}

// Appends a segment file, held in memory as read from disk, to the issue.
void append_segment(issue_text& out, std::string_view raw);
header_result check_and_append(issue_text& out, const std::string& path, std::string_view raw,
                               const segment_entry& entry);
// Appends a copyright, prolog or epilog text; false (reported) when it could not be
// read whole.
bool append_text_file(issue_text& out, const std::string& path);

// Reads a segment file once and checks its header; its bytes stay for the append.
header_result read_and_check(const std::string& path, const segment_entry& entry,
                             std::string& raw) {
    if (read_segment_bytes(path, raw) != segment_read::whole) {
        return header_result::unreadable;
    }
    return check_segment_raw(path, raw, entry);
}

void add_segment(publication& pub, const segment_entry& entry) {
    issue_text& out = pub.text;
    const std::string update = settings.update.value_or("");
    const std::string master = settings.master.value_or("");
    const std::string badfiles = settings.badfiles.value_or("");

    const std::optional<std::string> newest_update = newest_file(update + entry.file);
    if (newest_file_error() != 0) {
        pub.failed = true;
        return;
    }
    const std::string path = newest_update.value_or("");
    const bool in_update = newest_update && platform::regular_file_exists(path);
    // The text of the accepted update file, read for its check: when it is the current
    // file in master afterwards, it is appended without reading it again.
    std::string text;
    std::string text_path;
    header_result update_header = header_result::refused;
    if (in_update &&
        (update_header = read_and_check(path, entry, text)) == header_result::unreadable) {
        // Publishing without it would drop or age the segment.
        pub.failed = true;
    } else if (in_update) {
        std::string name = platform::file_name_part(path);
        const bool accepted = update_header == header_result::accepted;
        std::string target = (accepted ? master : badfiles) + name;
        if (path != target) {
            log_line(4, "Move %s to %s", path.c_str(), target.c_str());
            if (move_segment_file(pub, path, target) != 0) {
                log_line(4, "Could not move");
            } else {
                run.submit_needed = 1;
                if (accepted) {
                    text_path = target;
                }
            }
        } else {
            run.submit_needed = 1;
            if (accepted) {
                text_path = target;
            }
        }
    }

    const std::string current = newest_file(master + entry.file).value_or("");
    if (newest_file_error() != 0) {
        pub.failed = true;
        return;
    }
    if (platform::regular_file_exists(current)) {
        header_result header = header_result::accepted;
        const bool checked = !text_path.empty() && current == text_path;
        if (!checked) {
            header = read_segment_bytes(current, text) != segment_read::whole
                         ? header_result::unreadable
                         : check_and_append(out, current, text, entry);
        }
        if (header == header_result::unreadable) {
            pub.failed = true;
        } else if (header == header_result::accepted) {
            log_line(4, "File %s", current.c_str());
            if (checked) {
                append_segment(out, text);
            }
            if (settings.comments) {
                out.write(";\n", 2);
            }
        } else {
            std::string target = badfiles + platform::file_name_part(current);
            log_line(4, "File %s has serious errors", current.c_str());
            log_line(4, "Move %s to %s", current.c_str(), target.c_str());
            if (move_segment_file(pub, current, target) != 0) {
                log_line(4, "Could not move");
            }
        }
        return;
    }
    if (update != master) {
        log_line(4, "File %s neither in %s nor %s", entry.file.c_str(), update.c_str(),
                 master.c_str());
    } else {
        log_line(4, "File %s not in %s", entry.file.c_str(), update.c_str());
    }
}

// A read error or exhausted memory inside the nodediff writer: this run publishes
// nothing, but it ends normally, with its temporary files removed and its log written.
struct diff_failure {
    std::string what;
    int error = 0;
};

[[noreturn]] void diff_aborted(const char* message) {
    throw diff_failure{message, errno};
}

// Starts reading the previous issue for the nodediff, when there is one to make.
void start_previous(publication& pub, const issue_names& names) {
    if (!names.diff_base || names.previous == names.segment ||
        !platform::file_exists(names.previous)) {
        return;
    }
    try {
        nodelist::fatal_hook = diff_aborted;
        pub.previous.start(names.previous.c_str());
    } catch (const diff_failure& failure) {
        log_line(5, "Could not make the nodediff: %s (%s)", failure.what.c_str(),
                 std::strerror(failure.error));
        pub.failed = true;
    }
    nodelist::fatal_hook = nullptr;
}

// The nodediff of the previous issue and the new one, still under its temporary name.
void make_diff(publication& pub, const issue_names& names) {
    // When outfile has an extension the previous issue and the new one share a name:
    // the new one is compared with itself.
    const bool same_name = names.previous == names.segment;
    if (!names.diff_base || (!same_name && !platform::file_exists(names.previous))) {
        log_line(4, "No diff file requested or possible");
        return;
    }
    std::string diff = *names.diff_base;
    if (!has_extension(diff)) {
        diff += "." + names.day;
    }
    if (!pub.diff.open(diff, platform::text_mode::write_crlf)) {
        log_line(5, "Could not open diff file for write: %s: %s", diff.c_str(),
                 std::strerror(errno));
        pub.failed = true;
        return;
    }
    pub.diff_path = diff;
    log_line(3, "Creating diff %s", diff.c_str());
    log_line(3, "From %s and %s", names.segment.c_str(), names.previous.c_str());
    // The new issue is compared as written; when both names are the same, with itself.
    nodelist::nodediff_result rc = nodelist::nodediff_result::failed;
    try {
        nodelist::fatal_hook = diff_aborted;
        const std::string& written = pub.issue.temp_path();
        rc = !same_name && pub.previous.started()
                 ? pub.previous.make_nodediff(written.c_str(), pub.diff.file())
                 : nodelist::make_nodediff(same_name ? written.c_str() : names.previous.c_str(),
                                           written.c_str(), pub.diff.file());
    } catch (const diff_failure& failure) {
        log_line(5, "Could not make the nodediff: %s (%s)", failure.what.c_str(),
                 std::strerror(failure.error));
    }
    nodelist::fatal_hook = nullptr;
    if (rc != nodelist::nodediff_result::written) {
        log_line(5, "Dapsen rc=%d", static_cast<int>(rc));
    }
    if (rc == nodelist::nodediff_result::failed) {
        pub.failed = true;
        pub.diff.abandon();
        return;
    }
    if (!pub.diff.finish(true)) {
        log_line(5, "Could not close %s: %s", diff.c_str(), std::strerror(errno));
        pub.failed = true;
    }
}

// The longest subject a netmail header holds.
constexpr std::size_t subject_room = 71;

void submit(const issue_names& names) {
    if (!run.submit_needed) {
        return;
    }
    if (settings.submit_address.zone != 0) {
        if (names.segment.size() > subject_room) {
            log_line(5, "Cannot submit %s: the path is longer than the %zu characters of a subject",
                     names.segment.c_str(), subject_room);
            run.exit_code = exit_not_published;
            return;
        }
        log_line(3, "Submitting %s to %s", names.segment.c_str(),
                 address_format(&settings.submit_address).c_str());
        std::uint32_t attributes = 0x0010;
        if (settings.submit_flags.crash) {
            attributes |= 0x0002;
        } else if (settings.submit_flags.hold) {
            attributes |= 0x0200;
        }
        netmail_begin(settings.submit_address, names.segment, attributes);
        bool kept = netmail_send();
        if (!kept || run.submit_unstored != 0) {
            // A submit that waits in the netmail queue goes out with the next run; this
            // run still did not hand the issue on.
            log_line(5, "The submit of %s was not stored%s", names.segment.c_str(),
                     kept ? " (it waits in the netmail queue)" : "");
            run.exit_code = exit_not_published;
        }
    } else if (settings.make_type != 7) {
        log_line(1, "Cannot submit %s -- no aka where to send to defined", names.segment.c_str());
    }
}

} // namespace

namespace {

// The pieces of a text as the 512-byte line reader delivers them, trimmed: the part
// before any CR or LF, without leading blanks. The buffer holds line_buffer_size bytes.
template <typename Handle> void for_each_piece(std::string_view text, char* buffer, Handle handle) {
    segment_pieces pieces{text};
    while (pieces.next(buffer)) {
        char* line = buffer;
        line[std::strcspn(line, "\r\n")] = '\0';
        handle(skip_blanks(line));
    }
}

// One piece of a segment line as the line reader delivers it, into the issue.
void append_piece(issue_text& out, char* line, bool& entry_seen) {
    bool comment = line[0] == ';';
    if (!comment) {
        remove_blanks_fast(line);
        entry_seen = true;
    }
    if (line[0] == '\0' || (comment && !entry_seen)) {
        return;
    }
    std::size_t length = std::strlen(line);
    line[length] = '\n'; // the buffer holds at most 511 characters and its NUL
    out.write(line, length + 1);
}

// Appends the lines of a segment to the issue one at a time.
struct segment_appender {
    issue_text& out;
    std::vector<char> buffer = std::vector<char>(line_buffer_size);
    bool entry_seen = false;
    // A run of clean CR LF lines that go into the issue as they stand, not yet appended.
    const char* run_start = nullptr;
    std::size_t run_length = 0;

    void end_run() {
        if (run_length > 0) {
            out.append_crlf(run_start, run_length);
            run_length = 0;
        }
    }

    // A quick line.
    void quick(const raw_line& line) {
        // A clean line as the line reader delivers it whole.
        const bool comment = line.content > 0 && line.start[0] == ';';
        if (!comment) {
            entry_seen = true; // an empty line counts as an entry line, as in the reader
        }
        const bool kept = line.content > 0 && (!comment || entry_seen);
        if (kept && line.kind == raw_line::clean_crlf) {
            if (run_length == 0) {
                run_start = line.start;
            }
            run_length += line.length;
            return;
        }
        end_run();
        if (kept) {
            out.append_line(line.start, line.content);
        }
    }

    // Any other line, in text mode, as the line reader delivers it: in pieces of at most
    // 511 bytes, cut before a CR or LF, without leading blanks.
    void slow(const std::string& text) {
        end_run();
        for_each_piece(text, buffer.data(),
                       [&](char* piece) { append_piece(out, piece, entry_seen); });
    }
};

void append_segment(issue_text& out, std::string_view raw) {
    segment_appender appender{out};
    std::string line_text;
    for (std::size_t pos = 0; pos < raw.size();) {
        const raw_line line = next_raw_line(raw, pos);
        pos += line.length;
        if (line.quick()) {
            appender.quick(line);
        } else {
            text_mode_line(line, line_text);
            appender.slow(line_text);
        }
    }
    appender.end_run();
}

// Checks a segment and appends it in one pass over its bytes; a refused segment leaves
// nothing in the issue.
header_result check_and_append(issue_text& out, const std::string& path, std::string_view raw,
                               const segment_entry& entry) {
    segment_check check{path, entry};
    std::vector<char> check_buffer(line_buffer_size);
    const std::size_t mark = out.chunk.size();
    out.held = true; // nothing written out while it may still be taken back
    segment_appender appender{out};
    std::string line_text;
    bool refused = false;
    for (std::size_t pos = 0; pos < raw.size();) {
        const raw_line line = next_raw_line(raw, pos);
        pos += line.length;
        const bool quick = line.quick();
        if (!check.passes_quickly(line)) {
            text_mode_line(line, line_text);
            if (!check.text(line_text, check_buffer.data())) {
                refused = true;
                break;
            }
            if (!quick) {
                appender.slow(line_text);
                continue;
            }
        }
        if (quick) {
            appender.quick(line);
        } else {
            text_mode_line(line, line_text);
            appender.slow(line_text);
        }
    }
    if (!refused) {
        appender.end_run();
    } else {
        out.chunk.resize(mark);
    }
    out.held = false;
    out.grew();
    return refused ? header_result::refused : header_result::accepted;
}

// A copyright, prolog or epilog text: every line without leading blanks, "####"
// turned into the issue's year, empty lines left out.
void append_text(issue_text& out, std::string_view text) {
    char year[16];
    std::snprintf(year, sizeof year, "%4d", issue_year());
    std::vector<char> buffer(line_buffer_size);
    std::string line_text;
    for_each_piece(text, buffer.data(), [&](char* line) {
        line_text = line;
        std::size_t mark = line_text.find("####");
        if (mark != std::string::npos) {
            line_text.replace(mark, 4, year);
        }
        if (!line_text.empty()) {
            line_text.push_back('\n');
            out.write(line_text);
        }
    });
}

bool append_text_file(issue_text& out, const std::string& path) {
    std::string text;
    if (read_segment_file(path, text) != segment_read::whole) {
        return false;
    }
    append_text(out, text);
    return true;
}

} // namespace

std::string packed_name(const std::string& base, const std::string& day) {
    return base + ".Z" + day.substr(day.size() >= 2 ? day.size() - 2 : 0);
}

void append_file(platform::text_file& out, const std::string& path, bool text_flag) {
    std::string text;
    if (read_segment_bytes(path, text) != segment_read::whole) {
        return;
    }
    issue_text composed;
    if (text_flag) {
        to_text_mode(text);
        append_text(composed, text);
    } else {
        append_segment(composed, text);
    }
    // Back to LF line ends: out adds the CR of its own mode.
    const std::string& bytes = composed.chunk;
    std::string lf;
    lf.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            continue;
        }
        lf.push_back(bytes[i]);
    }
    out.write(lf);
}

namespace {

// The files that publish_all renames into place before the issue, for an issue of the
// day number day: a run cut off after their renames and before the issue's leaves them
// without their issue. Whatever publish_all renames before the issue belongs here.
std::vector<std::string> published_before_issue(const std::string& day) {
    std::vector<std::string> files;
    if (settings.batchfile && settings.calledbatchfile) {
        files.push_back(*settings.batchfile);
    }
    if (settings.outdiff) {
        std::string diff = settings.outpath.value_or("") + *settings.outdiff;
        if (!has_extension(diff)) {
            diff += "." + day;
        }
        files.push_back(diff);
    }
    if (settings.pack == pack_zip) {
        files.push_back(
            packed_name(settings.outpath.value_or("") + settings.outfile.value_or(""), day));
        if (settings.outdiff) {
            files.push_back(packed_name(settings.outpath.value_or("") + *settings.outdiff, day));
        }
    }
    return files;
}

bool not_before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// The day numbers whose issue a temporary file of outpath may be: the one its name
// carries, or every day when outfile has an extension (the issue's name then carries
// none).
std::vector<std::string> issue_days_of_temp(const std::string& temp, const std::string& outfile) {
    std::vector<std::string> days;
    if (has_extension(outfile)) {
        if (platform::is_replacing_temp_of(temp, outfile)) {
            for (int d = 1; d <= 366; ++d) {
                char text[8];
                std::snprintf(text, sizeof text, "%03d", d);
                days.emplace_back(text);
            }
        }
        return days;
    }
    const std::string prefix = "." + outfile + ".";
    if (temp.size() > prefix.size() + 3 && temp.compare(0, prefix.size(), prefix) == 0) {
        const std::string day = temp.substr(prefix.size(), 3);
        if (std::all_of(day.begin(), day.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            platform::is_replacing_temp_of(temp, outfile + "." + day)) {
            days.push_back(day);
        }
    }
    return days;
}

} // namespace

void take_back_unfinished_publication() {
    if (!settings.outfile) {
        return;
    }
    const std::string outpath = settings.outpath.value_or("");
    const std::string& outfile = *settings.outfile;
    const std::string dir = outpath.empty() ? std::string(".") : outpath;
    std::vector<std::string> temps;
    {
        platform::dir_handle d(dir);
        if (!d.valid()) {
            return;
        }
        while (dirent* e = d.next()) {
            if (platform::is_replacing_temp_name(e->d_name)) {
                temps.emplace_back(e->d_name);
            }
        }
    }
    // The issue's temporary, still there, is the run that was cut off; what it renamed
    // into place after the issue was written (the renames change a file's status time)
    // stands without its issue.
    std::vector<std::string> taken_back;
    for (const std::string& temp : temps) {
        struct stat temp_st {};
        if (::lstat((outpath + temp).c_str(), &temp_st) != 0 || !S_ISREG(temp_st.st_mode)) {
            continue;
        }
        for (const std::string& day : issue_days_of_temp(temp, outfile)) {
            const std::string issue =
                has_extension(outfile) ? outpath + outfile : outpath + outfile + "." + day;
            struct stat issue_st {};
            const bool issue_there = ::lstat(issue.c_str(), &issue_st) == 0;
            for (const std::string& path : published_before_issue(day)) {
                struct stat st {};
                if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                    !not_before(st.st_ctim, temp_st.st_mtim) ||
                    (issue_there && not_before(issue_st.st_ctim, st.st_ctim)) ||
                    std::find(taken_back.begin(), taken_back.end(), path) != taken_back.end()) {
                    continue;
                }
                if (platform::sys_unlink(path.c_str()) != 0) {
                    log_line(5, "Could not take back %s: %s", path.c_str(), std::strerror(errno));
                    continue;
                }
                log_line(4, "Took back %s: the run that published it ended before its issue %s",
                         path.c_str(), issue.c_str());
                taken_back.push_back(path);
            }
        }
    }
    std::vector<std::string> dirs;
    for (const std::string& path : taken_back) {
        std::string d = platform::dir_part(path);
        if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) {
            dirs.push_back(d);
        }
    }
    for (const std::string& d : dirs) {
        if (!platform::sync_dir(d)) {
            log_line(5, "Could not sync %s: %s", d.empty() ? "." : d.c_str(), std::strerror(errno));
        }
    }
}

namespace {

// A copyright, prolog or epilog text. One that does not exist is left out, as before;
// one that exists but cannot be read whole stops the publication.
void add_text_file(publication& pub, const std::string& setting) {
    const std::string path = text_path(setting);
    if (!platform::file_exists(path)) {
        log_line(5, "Could not open input file %s", path.c_str());
        return;
    }
    if (!append_text_file(pub.text, path)) {
        pub.failed = true;
    }
}

// Writes the last of the issue, then puts the final header over the placeholder at its
// start, as a rewrite in place of the written file always did. The file is closed but
// not yet synced: the nodediff is made from it meanwhile (sync_issue).
bool finish_issue(publication& pub, const issue_names& names) {
    issue_text& out = pub.text;
    out.flush();
    if (out.writer != nullptr && !out.writer->finish() && out.write_error == 0) {
        out.write_error = errno != 0 ? errno : EIO;
    }
    log_line(2, "CRC16 of %s is %05d", names.segment.c_str(), static_cast<int>(out.crc));
    const std::string header = platform::to_crlf(header_text(names, true, out.crc));
    platform::text_file& file = pub.issue.file();
    bool ok = out.write_error == 0 && file.flush();
    int error = out.write_error;
    for (std::size_t done = 0; ok && done < header.size();) {
        ssize_t put = platform::sys_pwrite(file.descriptor(), header.data() + done,
                                           header.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    if (ok && !pub.issue.finish(false)) {
        ok = false;
    }
    if (!ok) {
        if (error != 0) {
            errno = error;
        }
        log_line(5, "Error closing output file %s! %s", names.segment.c_str(),
                 std::strerror(errno));
    }
    return ok;
}

// Makes the written issue durable before anything is renamed.
bool sync_issue(publication& pub, const issue_names& names) {
    if (!platform::sync_file(pub.issue.temp_path())) {
        log_line(5, "Error closing output file %s! %s", names.segment.c_str(),
                 std::strerror(errno));
        return false;
    }
    return true;
}

// The whole bytes of a file as they are on disk; false (errno set) when it cannot be read.
bool read_whole(const std::string& path, std::string& bytes) {
    int fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bytes.clear();
    bytes.resize(::fstat(fd, &st) == 0 && st.st_size > 0 ? std::size_t(st.st_size) : 0);
    std::size_t length = 0;
    bool ok = true;
    for (;;) {
        if (length == bytes.size()) {
            bytes.resize(bytes.size() + 64 * 1024);
        }
        ssize_t got = platform::sys_read(fd, bytes.data() + length, bytes.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    int saved = errno;
    platform::sys_close(fd);
    errno = saved;
    bytes.resize(length);
    return ok;
}

// Writes the ZIP archive of a file of this publication beside the archive's final name,
// from the file as written (source, still under its temporary name): one member with the
// published file's name and modification time. False (reported) when it cannot be made
// whole and on disk.
bool pack_file(platform::replacing_file& out, const std::string& source,
               const std::string& published, const std::string& archive) {
    log_line(3, "Packing %s into %s", published.c_str(), archive.c_str());
    std::string bytes;
    struct stat st {};
    if (!read_whole(source, bytes) || ::stat(source.c_str(), &st) != 0) {
        log_line(5, "Could not read %s to pack it: %s", published.c_str(), std::strerror(errno));
        return false;
    }
    if (!out.open(archive, platform::text_mode::write_lf)) {
        log_line(5, "Could not open %s for write: %s", archive.c_str(), std::strerror(errno));
        return false;
    }
    int sink_error = 0;
    archive_io::byte_sink sink = [&](const char* data, std::size_t size) {
        if (out.write(data, size)) {
            return true;
        }
        sink_error = errno != 0 ? errno : EIO;
        return false;
    };
    std::string error;
    bool sink_failed = false;
    if (!archive_io::write_single_member_zip(platform::file_name_part(published), st.st_mtime,
                                             bytes, sink, error, sink_failed)) {
        log_line(5, "Could not write %s: %s", archive.c_str(),
                 sink_failed ? std::strerror(sink_error) : error.c_str());
        out.abandon();
        return false;
    }
    if (!out.finish(true)) {
        log_line(5, "Could not close %s: %s", archive.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// With "pack zip", the archives of the issue and of the nodediff, made once both are
// whole.
void pack_files(publication& pub, const issue_names& names) {
    if (!names.issue_zip) {
        return;
    }
    if (!pack_file(pub.issue_zip, pub.issue.temp_path(), names.segment, *names.issue_zip) ||
        (pub.diff.is_open() &&
         !pack_file(pub.diff_zip, pub.diff.temp_path(), pub.diff_path, *names.diff_zip))) {
        pub.failed = true;
    }
}

// Renames the batch file, the nodediff, the archives and, last, the issue into place,
// then makes the renames durable. The rename of the issue is the commit point of the
// run: should it fail, the files just renamed are taken back, so that none of them
// stands beside an issue it does not belong to; should the run be cut off before it,
// the next run takes them back (take_back_unfinished_publication, which knows them from
// published_before_issue).
void publish_all(publication& pub, const issue_names& names) {
    std::vector<std::string> renamed;
    auto take_back = [&renamed]() {
        for (const std::string& path : renamed) {
            platform::sys_unlink(path.c_str());
        }
    };
    if (pub.batch.is_open()) {
        if (!pub.batch.publish(0, false)) {
            log_line(5, "Could not write %s: %s", settings.batchfile->c_str(),
                     std::strerror(errno));
            pub.failed = true;
            return;
        }
        renamed.push_back(*settings.batchfile);
    }
    const bool with_diff = pub.diff.is_open();
    if (with_diff) {
        if (!pub.diff.publish(0, false)) {
            log_line(5, "Could not write %s: %s", pub.diff_path.c_str(), std::strerror(errno));
            take_back();
            pub.failed = true;
            return;
        }
        renamed.push_back(pub.diff_path);
    }
    for (platform::replacing_file* packed : {&pub.diff_zip, &pub.issue_zip}) {
        if (!packed->is_open()) {
            continue;
        }
        const std::string path = packed->final_path();
        if (!packed->publish(0, false)) {
            log_line(5, "Could not write %s: %s", path.c_str(), std::strerror(errno));
            take_back();
            pub.failed = true;
            return;
        }
        renamed.push_back(path);
    }
    if (!pub.issue.publish(0, false)) {
        log_line(5, "Could not write output file %s: %s", names.segment.c_str(),
                 std::strerror(errno));
        take_back();
        pub.failed = true;
        return;
    }
    renamed.push_back(names.segment);
    std::vector<std::string> dirs;
    for (const std::string& path : renamed) {
        std::string dir = platform::dir_part(path);
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
            dirs.push_back(dir);
        }
    }
    for (const std::string& dir : dirs) {
        if (!platform::sync_dir(dir)) {
            // In place and whole, but perhaps not on disk: not a success.
            log_line(5, "Could not sync %s: %s", dir.empty() ? "." : dir.c_str(),
                     std::strerror(errno));
            run.exit_code = exit_not_published;
            return;
        }
    }
    run.exit_code = with_diff ? exit_issue_and_diff : exit_issue;
}

} // namespace

void make_nodelist() {
    if (settings.segments.empty() && settings.data_lines.items.empty()) {
        log_line(5, "Nothing to process!");
        return;
    }
    log_line(3, "Processing files, create new nodelist for %.10s %d",
             asctime_text(run.run_date).c_str(), run.run_date.tm_year + 1900);

    const issue_names names = work_out_names();
    decide_submit(names);
    publication pub;
    write_batch_file(pub, names);

    log_line(3, "Output file %s", names.segment.c_str());
    if (!pub.issue.open(names.segment, platform::text_mode::write_lf)) {
        log_line(5, "Could not open output file %s!", names.segment.c_str());
        log_line(5, "Nothing published: %s", std::strerror(errno));
        run.exit_code = exit_not_published;
        return;
    }
    start_previous(pub, names);
    issue_text& out = pub.text;
    out.file = &pub.issue;
    if (pub.issue_writer.start(pub.issue.file().descriptor())) {
        out.writer = &pub.issue_writer;
    }
    out.chunk.reserve(issue_text::chunk_size + 4096);
    out.write(header_text(names, false, 0));
    out.first_line_ends();
    if (settings.copyright) {
        add_text_file(pub, *settings.copyright);
    }
    if (settings.prolog) {
        add_text_file(pub, *settings.prolog);
    }
    if (!settings.data_lines.items.empty()) {
        log_line(4, "Adding configured data");
        for (const std::string& line : settings.data_lines.items) {
            out.write(line);
            out.write("\n", 1);
        }
        if (settings.comments) {
            out.write(";\n", 2);
        }
    }
    if (!settings.segments.empty()) {
        log_line(4, "Adding files");
        for (const segment_entry& entry : settings.segments) {
            add_segment(pub, entry);
        }
    }
    // The moves are durable before anything is published, and whether or not this run
    // can publish.
    sync_moves(pub);
    if (settings.epilog) {
        add_text_file(pub, *settings.epilog);
    }
    log_line(3, "Added all output data");
    if (!pub.failed && !finish_issue(pub, names)) {
        pub.failed = true;
    }
    if (!pub.failed) {
        make_diff(pub, names);
    }
    if (!pub.failed && !sync_issue(pub, names)) {
        pub.failed = true;
    }
    if (!pub.failed) {
        pack_files(pub, names);
    }
    if (!pub.failed) {
        publish_all(pub, names);
    }
    if (pub.failed) {
        // The temporary files go with pub; the previous issue stays as it was.
        log_line(5, "Nothing published: the new issue %s could not be made whole",
                 names.segment.c_str());
        run.exit_code = exit_not_published;
        return;
    }
    submit(names);
}
