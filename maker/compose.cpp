// Composition and publication of the new issue of this coordinator's segment: the
// header line with date, day number and CRC, the configured texts and data lines, the
// current file of every lower segment, then the batch file, the nodediff against the
// previous issue and the submit netmail to the higher coordinator.
#include "maker/maker.h"

#include "maker/cycle_support.h"
#include "nodelist/crc16.h"
#include "nodelist/diff_engine.h"
#include "nodelist/nodediff.h"
#include "platform/file_times.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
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

// The files of one issue, each written beside its final name; nothing appears under a
// final name until publish_all() renames them, the issue last.
struct publication {
    platform::replacing_file batch;
    platform::replacing_file diff;
    platform::replacing_file issue;
    std::string diff_path;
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

void write_header(platform::text_file& out, const issue_names& names, bool final, unsigned crc) {
    const char* name = settings.name ? settings.name->c_str() : "";
    const char* blank = settings.name ? " " : "";
    if (final) {
        out.printf(final_header, name, blank, publish_day_name(), month_name(),
                   run.run_date.tm_mday, issue_year(), names.day.c_str(), crc);
    } else {
        out.printf(placeholder_header, name, blank, publish_day_name(), month_name(),
                   names.day.c_str());
    }
}

// Moves a file between the cycle's directories; 0 on success.
int move_segment_file(const std::string& source, const std::string& target) {
    int rc = move_file(source, target);
    forget_dir_listings();
    return rc;
}

// Appends a file to the issue; false (reported) when it could not be read whole.
bool append_whole(platform::text_file& out, const std::string& path, bool text_flag);

void add_segment(publication& pub, const segment_entry& entry) {
    platform::text_file& out = pub.issue.file();
    const std::string update = settings.update.value_or("");
    const std::string master = settings.master.value_or("");
    const std::string badfiles = settings.badfiles.value_or("");

    std::string path = update + entry.file;
    newest_file(path);
    if (newest_file_error() != 0) {
        pub.failed = true;
        return;
    }
    header_result update_header = header_result::refused;
    if (platform::regular_file_exists(path) &&
        (update_header = check_segment_header(path, entry)) == header_result::unreadable) {
        // Publishing without it would drop or age the segment.
        pub.failed = true;
    } else if (platform::regular_file_exists(path)) {
        std::string name = platform::file_name_part(path);
        std::string target = (update_header == header_result::accepted ? master : badfiles) + name;
        if (path != target) {
            log_line(4, "Move %s to %s", path.c_str(), target.c_str());
            if (move_segment_file(path, target) != 0) {
                log_line(4, "Could not move");
            } else {
                run.submit_needed = 1;
            }
        } else {
            run.submit_needed = 1;
        }
    }

    std::string current = master + entry.file;
    newest_file(current);
    if (newest_file_error() != 0) {
        pub.failed = true;
        return;
    }
    if (platform::regular_file_exists(current)) {
        header_result header = check_segment_header(current, entry);
        if (header == header_result::unreadable) {
            pub.failed = true;
        } else if (header == header_result::accepted) {
            log_line(4, "File %s", current.c_str());
            if (!append_whole(out, current, false)) {
                pub.failed = true;
            }
            if (settings.comments) {
                out.write(";\n");
            }
        } else {
            std::string target = badfiles + platform::file_name_part(current);
            log_line(4, "File %s has serious errors", current.c_str());
            log_line(4, "Move %s to %s", current.c_str(), target.c_str());
            if (move_segment_file(current, target) != 0) {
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
    const std::string& fresh = pub.issue.temp_path();
    const std::string& previous = same_name ? fresh : names.previous;
    nodelist::nodediff_out = &pub.diff.file();
    int rc = 2;
    try {
        nodelist::fatal_hook = diff_aborted;
        rc = nodelist::make_nodediff(previous.c_str(), fresh.c_str());
    } catch (const diff_failure& failure) {
        log_line(5, "Could not make the nodediff: %s (%s)", failure.what.c_str(),
                 std::strerror(failure.error));
    }
    nodelist::fatal_hook = nullptr;
    nodelist::nodediff_out = nullptr;
    if (rc != 1) {
        log_line(5, "Dapsen rc=%d", rc);
    }
    if (rc == 2) {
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

void append_file(platform::text_file& out, const std::string& path, bool text_flag) {
    append_whole(out, path, text_flag);
}

namespace {

bool append_whole(platform::text_file& out, const std::string& path, bool text_flag) {
    platform::text_file in;
    if (!in.open(path, platform::text_mode::read)) {
        log_line(5, "Could not open input file %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    char year[16];
    std::snprintf(year, sizeof year, "%4d", issue_year());
    std::vector<char> buffer(line_buffer_size);
    std::string physical;
    std::string text;
    bool entry_seen = false;
    std::size_t pos = 0;
    for (;;) {
        // Lines are handled in pieces of at most 511 characters, as a 512-byte line
        // buffer delivers them; the physical line is read whole and cut here.
        if (pos >= physical.size()) {
            if (!in.get_line(physical)) {
                break;
            }
            pos = 0;
        }
        std::size_t piece = std::min(physical.size() - pos, std::size_t(line_buffer_size - 1));
        std::memcpy(buffer.data(), physical.data() + pos, piece);
        buffer[piece] = '\0';
        pos += piece;
        char* line = buffer.data();
        line[std::strcspn(line, "\r\n")] = '\0';
        line = skip_blanks(line);
        if (text_flag) {
            text = line;
            std::size_t mark = text.find("####");
            if (mark != std::string::npos) {
                text.replace(mark, 4, year);
            }
            if (!text.empty()) {
                text.push_back('\n');
                out.write(text);
            }
            continue;
        }
        bool comment = line[0] == ';';
        if (!comment) {
            remove_blanks_fast(line);
            entry_seen = true;
        }
        if (line[0] == '\0' || (comment && !entry_seen)) {
            continue;
        }
        std::size_t length = std::strlen(line);
        line[length] = '\n'; // the buffer holds at most 511 characters and its NUL
        out.write(line, length + 1);
    }
    if (in.read_error()) {
        log_line(5, "Could not read input file %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    if (in.close() != 0) {
        log_line(5, "Error closing input file!");
    }
    return true;
}

} // namespace

namespace {

// A copyright, prolog or epilog text. One that does not exist is left out, as before;
// one that exists but cannot be read whole stops the publication.
void add_text_file(publication& pub, const std::string& setting) {
    const std::string path = text_path(setting);
    if (!platform::file_exists(path)) {
        log_line(5, "Could not open input file %s", path.c_str());
        return;
    }
    if (!append_whole(pub.issue.file(), path, true)) {
        pub.failed = true;
    }
}

// Writes the final header into the finished issue under its temporary name, in place.
bool rewrite_header(publication& pub, const issue_names& names) {
    std::uint16_t crc = 0;
    if (nodelist::crc16_file(pub.issue.temp_path().c_str(), &crc) != 0) {
        log_line(5, "Could not compute the CRC of %s: %s", names.segment.c_str(),
                 std::strerror(errno));
        return false;
    }
    log_line(2, "CRC16 of %s is %05d", names.segment.c_str(), static_cast<int>(crc));
    platform::text_file rewrite;
    if (!rewrite.open(pub.issue.temp_path(), platform::text_mode::update_crlf)) {
        log_line(5, "Could not open %s: %s", names.segment.c_str(), std::strerror(errno));
        return false;
    }
    write_header(rewrite, names, true, crc);
    bool ok = rewrite.flush() && !rewrite.write_error();
    if (ok && platform::sys_fsync(rewrite.descriptor()) != 0 && errno != EINVAL && errno != EROFS) {
        ok = false;
    }
    int saved = errno;
    if (rewrite.close() != 0 || !ok) {
        log_line(5, "Could not close %s: %s", names.segment.c_str(),
                 std::strerror(ok ? errno : saved));
        return false;
    }
    return true;
}

// Renames the batch file, the nodediff and, last, the issue into place, then makes the
// renames durable. The rename of the issue is the commit point of the run: should it
// fail, the batch file and nodediff just renamed are taken back, so that none of them
// stands beside an issue it does not belong to.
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
    if (!pub.issue.open(names.segment, platform::text_mode::write_crlf)) {
        log_line(5, "Could not open output file %s!", names.segment.c_str());
        log_line(5, "Nothing published: %s", std::strerror(errno));
        run.exit_code = exit_not_published;
        return;
    }
    platform::text_file& out = pub.issue.file();
    write_header(out, names, false, 0);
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
            out.write(";\n");
        }
    }
    if (!settings.segments.empty()) {
        log_line(4, "Adding files");
        for (const segment_entry& entry : settings.segments) {
            add_segment(pub, entry);
        }
    }
    if (settings.epilog) {
        add_text_file(pub, *settings.epilog);
    }
    log_line(3, "Added all output data");
    // Not synced yet: the header rewrite syncs the whole file once.
    if (!pub.failed && !pub.issue.finish(false)) {
        log_line(5, "Error closing output file %s! %s", names.segment.c_str(),
                 std::strerror(errno));
        pub.failed = true;
    }
    if (!pub.failed && !rewrite_header(pub, names)) {
        pub.failed = true;
    }
    if (!pub.failed) {
        make_diff(pub, names);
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
