// Composition of the new issue of this coordinator's segment: the header line with
// date, day number and CRC, the configured texts and data lines, the current file of
// every lower segment, then the batch file, the nodediff against the previous issue,
// the publication (publication.cpp) and the submit netmail to the higher coordinator.
// The bytes of the issue and their CRC are kept by issue_text (issue_text.cpp), the
// segments and texts appended by segment_append.cpp.
#include "maker/compose.h"
#include "maker/address.h"
#include "maker/fileops.h"
#include "maker/helpers.h"
#include "maker/log.h"
#include "maker/maker.h"
#include "maker/netmail.h"
#include "maker/report_run.h"
#include "maker/segment_text.h"

#include "maker/hatch.h"
#include "maker/issue_text.h"
#include "maker/listing_cache.h"
#include "maker/publication.h"
#include "msgbase/msgbase.h"
#include "nodelist/diff_engine.h"
#include "nodelist/nodediff.h"
#include "platform/dirs.h"
#include "platform/file_times.h"
#include "platform/parallel_io.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"
#include "platform/write_all.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace maker {

const char* const month_names[12] = {"January",   "Febrary", "March",    "April",
                                     "May",       "June",    "July",     "August",
                                     "September", "October", "November", "December"};

namespace {

// The header of an issue. Its CRC is known only once the rest is written, so the issue
// starts with a placeholder header, made with the same format from the values below,
// and the final one is written over it in place (finish_issue). Both must therefore
// have the same length: every field printed from a value that differs between them has
// a fixed width for the values it takes (day of the month 1-31, a four-digit year, CRC
// 0-65535), and finish_issue checks the length before it overwrites anything.
constexpr const char* header_format =
    ";A %s%sNodelist for %s, %s %02d, %4d -- Day number %s : %05u\n;A\n";
constexpr int placeholder_day = 0;
constexpr int placeholder_year = 1995;
constexpr unsigned placeholder_crc = 12345;
// The placeholder's values take the fields' widths exactly, as the final values do.
static_assert(placeholder_day >= 0 && placeholder_day <= 99);
static_assert(placeholder_year >= 1000 && placeholder_year <= 9999);
static_assert(placeholder_crc <= 99999 && placeholder_crc >= 10000);

// The four-digit year of the issue: year counts above 80 are of the 1900s, the others
// of the 2000s.
int issue_year() {
    int count = run.run_date.tm_year;
    return count > 80 ? count + 1900 : count + 2000;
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
    char title[128];
    std::snprintf(title, sizeof title, "%s, %s %02d, %4d -- Day number %s", publish_day_name(),
                  month_name(), run.run_date.tm_mday, issue_year(), names.day.c_str());
    names.title = title;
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
        log_line(log_level::progress, "Config file changed since %.24s, need submit", text);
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

void write_batch_file(publication& pub, const issue_names& names) {
    if (!settings.batchfile || !settings.calledbatchfile) {
        return;
    }
    const std::string& batch = *settings.batchfile;
    log_line(log_level::progress, "Creating %s", batch.c_str());
    if (!pub.batch.open(batch, platform::text_mode::write_lf)) {
        log_line(log_level::error, "Could not open %s for write: %s", batch.c_str(),
                 std::strerror(errno));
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
        log_line(log_level::error, "Could not close %s: %s", batch.c_str(), std::strerror(errno));
        pub.failed = true;
    }
}

// The header of the issue, as held in memory (LF line ends): the placeholder, or with
// final the header with the issue's date and crc.
std::string header_text(const issue_names& names, bool final, unsigned crc) {
    const char* name = settings.name ? settings.name->c_str() : "";
    const char* blank = settings.name ? " " : "";
    const int day = final ? run.run_date.tm_mday : placeholder_day;
    const int year = final ? issue_year() : placeholder_year;
    const unsigned value = final ? crc : placeholder_crc;
    auto print = [&](char* buffer, std::size_t size) {
        return std::snprintf(buffer, size, header_format, name, blank, publish_day_name(),
                             month_name(), day, year, names.day.c_str(), value);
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
        if (!sync_dir_logged(dir)) {
            pub.failed = true;
        }
    }
}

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
            log_line(log_level::notice, "Move %s to %s", path.c_str(), target.c_str());
            if (move_segment_file(pub, path, target) != 0) {
                log_line(log_level::notice, "Could not move");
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
            log_line(log_level::notice, "File %s", current.c_str());
            if (checked) {
                append_segment(out, text);
            }
            if (settings.comments) {
                out.write(";\n", 2);
            }
        } else {
            std::string target = badfiles + platform::file_name_part(current);
            log_line(log_level::notice, "File %s has serious errors", current.c_str());
            log_line(log_level::notice, "Move %s to %s", current.c_str(), target.c_str());
            if (move_segment_file(pub, current, target) != 0) {
                log_line(log_level::notice, "Could not move");
            }
        }
        return;
    }
    if (update != master) {
        log_line(log_level::notice, "File %s neither in %s nor %s", entry.file.c_str(),
                 update.c_str(), master.c_str());
    } else {
        log_line(log_level::notice, "File %s not in %s", entry.file.c_str(), update.c_str());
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
        log_line(log_level::error, "Could not make the nodediff: %s (%s)", failure.what.c_str(),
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
        log_line(log_level::notice, "No diff file requested or possible");
        return;
    }
    std::string diff = *names.diff_base;
    if (!has_extension(diff)) {
        diff += "." + names.day;
    }
    if (!pub.diff.open(diff, platform::text_mode::write_crlf)) {
        log_line(log_level::error, "Could not open diff file for write: %s: %s", diff.c_str(),
                 std::strerror(errno));
        pub.failed = true;
        return;
    }
    pub.diff_path = diff;
    log_line(log_level::progress, "Creating diff %s", diff.c_str());
    log_line(log_level::progress, "From %s and %s", names.segment.c_str(), names.previous.c_str());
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
        log_line(log_level::error, "Could not make the nodediff: %s (%s)", failure.what.c_str(),
                 std::strerror(failure.error));
    }
    nodelist::fatal_hook = nullptr;
    if (rc != nodelist::nodediff_result::written) {
        log_line(log_level::error, "Dapsen rc=%d", static_cast<int>(rc));
    }
    if (rc == nodelist::nodediff_result::failed) {
        pub.failed = true;
        pub.diff.abandon();
        return;
    }
    if (!pub.diff.finish(true)) {
        log_line(log_level::error, "Could not close %s: %s", diff.c_str(), std::strerror(errno));
        pub.failed = true;
    }
}

void submit(const issue_names& names) {
    if (!run.submit_needed) {
        return;
    }
    if (settings.submit_address.zone != 0) {
        // "submit ADDRESS packed": the archive of "pack zip" goes up in place of the issue.
        const std::string& sent =
            settings.submit_packed && names.issue_zip ? *names.issue_zip : names.segment;
        if (sent.size() > netmail_subject_room) {
            log_line(log_level::error,
                     "Cannot submit %s: the path is longer than the %zu characters of a subject",
                     sent.c_str(), netmail_subject_room);
            run.exit_code = exit_not_published;
            return;
        }
        log_line(log_level::progress, "Submitting %s to %s", sent.c_str(),
                 address_format(&settings.submit_address).c_str());
        std::uint32_t attributes = msgbase::attr_file_attached;
        if (settings.submit_flags.crash) {
            attributes |= msgbase::attr_crash;
        } else if (settings.submit_flags.hold) {
            attributes |= msgbase::attr_hold;
        }
        netmail_begin(settings.submit_address, sent, attributes);
        bool kept = netmail_send();
        if (!kept || run.submit_unstored != 0) {
            // A submit that waits in the netmail queue goes out with the next run; this
            // run still did not hand the issue on.
            log_line(log_level::error, "The submit of %s was not stored%s", sent.c_str(),
                     kept ? " (it waits in the netmail queue)" : "");
            run.exit_code = exit_not_published;
        }
    } else if (settings.make_type != make_composite) {
        log_line(log_level::debug, "Cannot submit %s -- no aka where to send to defined",
                 names.segment.c_str());
    }
}

// A copyright, prolog or epilog text. One that does not exist is left out, with a
// level-5 line, and the issue is made without it; one that exists but cannot be read
// whole stops the publication: a read error must not pass for a shorter text.
void add_text_file(publication& pub, const std::string& setting) {
    const std::string path = text_path(setting);
    if (!platform::file_exists(path)) {
        log_line(log_level::error, "Could not open input file %s", path.c_str());
        return;
    }
    if (!append_text_file(pub.text, path, issue_year())) {
        pub.failed = true;
    }
}

// Writes the last of the issue, then writes the final header over the placeholder at
// its start (pwrite at offset 0: the rest of the file stays as written, and the CRC of
// the rest is what the header carries). The file is closed but not yet synced: the
// nodediff is made from it meanwhile (finish_issue_sync).
bool finish_issue(publication& pub, const issue_names& names) {
    issue_text& out = pub.text;
    out.flush();
    if (out.writer != nullptr && !out.writer->finish() && out.write_error == 0) {
        out.write_error = errno != 0 ? errno : EIO;
    }
    const std::uint16_t crc = out.crc.value();
    log_line(log_level::detail, "CRC16 of %s is %05d", names.segment.c_str(),
             static_cast<int>(crc));
    const std::string header = platform::to_crlf(header_text(names, true, crc));
    if (header.size() != platform::to_crlf(header_text(names, false, 0)).size()) {
        // Written over a placeholder of another length, the issue would lose or repeat
        // bytes after its header.
        log_line(log_level::error, "The header of %s does not fit over its placeholder",
                 names.segment.c_str());
        return false;
    }
    platform::text_file& file = pub.issue.file();
    bool ok = out.write_error == 0 && file.flush();
    int error = out.write_error;
    if (ok && !platform::write_all_at(file.descriptor(), 0, header.data(), header.size())) {
        ok = false;
    }
    if (ok && !pub.issue.finish(false)) {
        ok = false;
    }
    if (!ok) {
        if (error != 0) {
            errno = error;
        }
        log_line(log_level::error, "Error closing output file %s! %s", names.segment.c_str(),
                 std::strerror(errno));
    }
    return ok;
}

// Waits until the written issue is durable (its flush begun by pub.issue_sync), before
// anything is renamed.
bool finish_issue_sync(publication& pub, const issue_names& names) {
    std::size_t failed = 0;
    if (!pub.issue_sync.finish(failed)) {
        log_line(log_level::error, "Error closing output file %s! %s", names.segment.c_str(),
                 std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

std::string day_number(const std::tm& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", date.tm_yday + 1);
    return text;
}

void make_nodelist() {
    if (settings.segments.empty() && settings.data_lines.items.empty()) {
        log_line(log_level::error, "Nothing to process!");
        return;
    }
    log_line(log_level::progress, "Processing files, create new nodelist for %.10s %d",
             asctime_text(run.run_date).c_str(), run.run_date.tm_year + 1900);

    const issue_names names = work_out_names();
    decide_submit(names);
    publication pub;
    write_batch_file(pub, names);

    log_line(log_level::progress, "Output file %s", names.segment.c_str());
    if (!pub.issue.open(names.segment, platform::text_mode::write_lf)) {
        log_line(log_level::error, "Could not open output file %s!", names.segment.c_str());
        log_line(log_level::error, "Nothing published: %s", std::strerror(errno));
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
    if (settings.copyright) {
        add_text_file(pub, *settings.copyright);
    }
    if (settings.prolog) {
        add_text_file(pub, *settings.prolog);
    }
    if (!settings.data_lines.items.empty()) {
        log_line(log_level::notice, "Adding configured data");
        for (const std::string& line : settings.data_lines.items) {
            out.write(line);
            out.write("\n", 1);
        }
        if (settings.comments) {
            out.write(";\n", 2);
        }
    }
    if (!settings.segments.empty()) {
        log_line(log_level::notice, "Adding files");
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
    log_line(log_level::progress, "Added all output data");
    if (!pub.failed && !finish_issue(pub, names)) {
        pub.failed = true;
    }
    if (!pub.failed) {
        start_hatch(pub);
        make_diff(pub, names);
    }
    // The issue goes to disk while its archives and the hatch's job and TICs are made;
    // nothing is renamed into place before it is there.
    const bool syncing = !pub.failed;
    if (syncing) {
        pub.issue_sync.start({pub.issue.temp_path()});
    }
    if (!pub.failed) {
        pack_files(pub, names);
    }
    if (!pub.failed && !prepare_hatch(pub, names)) {
        pub.failed = true;
    }
    if (syncing && !finish_issue_sync(pub, names)) {
        pub.failed = true;
    }
    if (!pub.failed) {
        publish_all(pub, names);
    }
    if (pub.failed) {
        abandon_hatch();
        // The temporary files go with pub; the previous issue stays as it was.
        log_line(log_level::error, "Nothing published: the new issue %s could not be made whole",
                 names.segment.c_str());
        run.exit_code = exit_not_published;
        return;
    }
    place_new_hatch();
    submit(names);
    write_change_report(names.segment, names.previous);
}

} // namespace maker
