// The change report of a published issue: what changed against the previous issue, the
// history of the issues kept in the output directory, and the segments whose file in
// master has gone unchanged for eight weeks or more. The page and its text go to the
// files that "report" names; "notify report" sends the text to the own address.
//
// The report is made after the issue is in place, and nothing in it can take the issue
// back: whatever fails here is logged at level 5 and the run's exit code stays as the
// publication left it.
#include "maker/report_run.h"
#include "maker/address.h"
#include "maker/helpers.h"
#include "maker/listing_cache.h"
#include "maker/log.h"
#include "maker/maker.h"
#include "maker/netmail.h"
#include "nodelist/charset.h"

#include "platform/file_times.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"
#include "report/report.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace maker {

namespace {

// A segment is listed as stale when its file in master is this many days older than
// the issue, or more.
constexpr long stale_days = report::stale_weeks * 7;
// A netmail longer than this gets shortened lists, so that mailers and readers that
// choke on very long messages still carry it.
constexpr std::size_t netmail_text_limit = 48 * 1024;
constexpr std::size_t netmail_list_limit = 100;

// Days since 1 January 1970 of the local calendar date of t.
long local_day(std::time_t t) {
    std::tm d{};
    localtime_r(&t, &d);
    long y = d.tm_year + 1900L;
    const long m = d.tm_mon + 1L;
    y -= m <= 2 ? 1 : 0;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d.tm_mday - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string date_text(std::time_t t) {
    std::tm d{};
    localtime_r(&t, &d);
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d", &d) == 0) {
        text[0] = '\0';
    }
    return text;
}

// The segments of the "files" block whose current file in master is stale, in the
// order of the block; one without any file in master counts as never updated.
std::vector<report::stale_segment> stale_segments() {
    std::vector<report::stale_segment> out;
    const std::string master = settings.master.value_or("");
    const long issue_day = local_day(run.run_time);
    for (const segment_entry& entry : settings.segments) {
        const std::optional<std::string> path = newest_file(master + entry.file);
        if (newest_file_error() != 0) {
            continue; // logged; a master that cannot be listed tells nothing about age
        }
        if (!path || !platform::regular_file_exists(*path)) {
            out.push_back({entry.file, "never"});
            continue;
        }
        const std::time_t changed = platform::file_mtime(*path);
        if (changed != 0 && issue_day - local_day(changed) >= stale_days) {
            out.push_back({entry.file, date_text(changed)});
        }
    }
    return out;
}

bool is_issue_name(const std::string& name, const std::string& outfile) {
    return name.size() == outfile.size() + 4 && name.compare(0, outfile.size(), outfile) == 0 &&
           name[outfile.size()] == '.' &&
           std::isdigit(static_cast<unsigned char>(name[outfile.size() + 1])) &&
           std::isdigit(static_cast<unsigned char>(name[outfile.size() + 2])) &&
           std::isdigit(static_cast<unsigned char>(name[outfile.size() + 3]));
}

// The issues kept in the output directory under the outfile name (NAME.ddd), oldest
// first by modification time, without the new one.
std::vector<std::string> kept_issues(const std::string& issue_path) {
    std::vector<std::string> out;
    const std::string outfile = settings.outfile.value_or("");
    if (platform::extension_pos(outfile) != std::string::npos) {
        return out; // every issue is written under the one name: none is kept
    }
    const std::string dir = platform::dir_part(issue_path);
    std::vector<platform::dir_entry> entries;
    if (!platform::list_dir(dir, outfile + ".*", entries)) {
        log_line(log_level::error, "Change report without history: could not list %s: %s",
                 dir.empty() ? "." : dir.c_str(), std::strerror(errno));
        return out;
    }
    platform::sort_oldest_first(entries);
    for (const platform::dir_entry& e : entries) {
        const std::string path = dir + e.name;
        if (!e.is_dir && is_issue_name(e.name, outfile) && path != issue_path &&
            platform::regular_file_exists(path)) {
            out.push_back(path);
        }
    }
    return out;
}

// Reads an issue; reports names it by its file name.
bool read_named(const std::string& path, report::issue& out) {
    std::string error;
    if (!report::read_issue(path, out, error)) {
        log_line(log_level::error, "No change report: could not read %s: %s", path.c_str(),
                 error.c_str());
        return false;
    }
    out.name = platform::file_name_part(path);
    return true;
}

// Removes what a killed run left beside path: its temporary files, which a report kept
// outside the site's directories would otherwise collect.
void remove_leftovers(const std::string& path) {
    const std::string dir = platform::dir_part(path);
    std::string own(1, '.');
    own += platform::file_name_part(path);
    own += '.';
    std::vector<platform::dir_entry> entries;
    if (!platform::list_dir(dir, "*", entries)) {
        return; // the writing that follows reports a directory that cannot be used
    }
    for (const platform::dir_entry& e : entries) {
        if (!e.is_dir && e.name.compare(0, own.size(), own) == 0 &&
            e.name.size() == own.size() + 10 && platform::is_replacing_temp_name(e.name)) {
            const std::string temp = dir + e.name;
            if (platform::sys_unlink(temp.c_str()) == 0) {
                log_line(log_level::detail, "Removed %s, left by an earlier run", temp.c_str());
            }
        }
    }
}

bool write_report_file(const std::string& path, const std::string& content) {
    remove_leftovers(path);
    platform::replacing_file out;
    if (!out.open(path, platform::text_mode::write_lf) || !out.write(content) || !out.commit()) {
        log_line(log_level::error, "Could not write the change report %s: %s", path.c_str(),
                 std::strerror(errno));
        return false;
    }
    log_line(log_level::progress, "Change report %s", path.c_str());
    return true;
}

void send_report(const std::string& issue_name, const std::string& text) {
    if (settings.netaddress.zone == 0) {
        log_line(log_level::error, "The change report cannot be sent: no netaddress");
        return;
    }
    log_line(log_level::notice, "Change report of %s to %s", issue_name.c_str(),
             address_format(&settings.netaddress).c_str());
    netmail_begin(settings.netaddress, "Change report of " + issue_name, attr_self_copy);
    netmail_printf(netmail_formatted, "%s", controls_masked(text, true).c_str());
    if (!netmail_send()) {
        log_line(log_level::error, "The change report of %s was not stored", issue_name.c_str());
    }
}

// True (reported) when the page or the text would go over an issue or a nodediff: a
// report never takes the place of what was published.
bool replaces_published(const std::string& page, const std::string& issue_path,
                        const std::string& previous) {
    const std::string outfile = settings.outfile.value_or("");
    const std::string outdiff = settings.outdiff.value_or("");
    for (const std::string& path : {page, report_text_path(page), report_json_path(page)}) {
        const std::string name = platform::file_name_part(path);
        const bool issue_like =
            is_issue_name(name, outfile) || (!outdiff.empty() && is_issue_name(name, outdiff));
        if (issue_like || platform::same_file(path, issue_path) ||
            (!previous.empty() && platform::same_file(path, previous))) {
            log_line(log_level::error,
                     "The change report %s would replace an issue or a nodediff; not written",
                     path.c_str());
            return true;
        }
    }
    return false;
}

} // namespace

namespace {

// FILE with extension in place of an ".html" or ".htm", or with extension added.
std::string beside_page(const std::string& html_path, const char* extension) {
    const std::size_t dot = platform::extension_pos(html_path);
    if (dot != std::string::npos) {
        const std::string ext = html_path.substr(dot);
        if (strcasecmp(ext.c_str(), ".html") == 0 || strcasecmp(ext.c_str(), ".htm") == 0) {
            return html_path.substr(0, dot) + extension;
        }
    }
    return html_path + extension;
}

} // namespace

std::string report_text_path(const std::string& html_path) {
    return beside_page(html_path, ".txt");
}

std::string report_json_path(const std::string& html_path) {
    return beside_page(html_path, ".json");
}

void write_change_report(const std::string& issue_path, const std::string& previous_path) {
    if (!settings.report && !settings.report_notify.enabled) {
        return;
    }
    report::issue after;
    if (!read_named(issue_path, after)) {
        return;
    }
    const std::vector<std::string> kept = kept_issues(issue_path);
    // The issue the nodediff is made against; without it, the newest one kept.
    std::string previous;
    if (previous_path != issue_path && platform::regular_file_exists(previous_path)) {
        previous = previous_path;
    } else if (!kept.empty()) {
        previous = kept.back();
    }
    report::series got;
    if (previous.empty()) {
        got.before.name = "(no previous issue)";
        got.after = std::move(after);
        got.past.points.push_back(report::summarize(got.after));
        got.diff = report::compare(got.before, got.after);
    } else {
        std::vector<std::string> paths;
        for (const std::string& path : kept) {
            if (path != previous) {
                paths.push_back(path);
            }
        }
        paths.push_back(previous);
        paths.push_back(issue_path);
        std::string error;
        const bool read =
            report::read_series(paths, false, got, error, [](const std::string& note) {
                log_line(log_level::detail, "Change report: %s", note.c_str());
            });
        if (!read) {
            log_line(log_level::error, "No change report: %s", error.c_str());
            return;
        }
    }
    const report::issue& before = got.before;
    const report::comparison& diff = got.diff;
    const report::issue& newest = got.after;
    report::render_options options;
    options.title = settings.reporttitle ? *settings.reporttitle
                                         : (settings.name ? *settings.name + ": " : std::string()) +
                                               "change report of " + newest.name;
    if (settings.reportcharset) {
        std::string why;
        if (!nodelist::charset_decoder::make(*settings.reportcharset, options.charset, why)) {
            log_line(log_level::error, "Change report in %s: %s", nodelist::default_charset,
                     why.c_str());
        }
    }
    options.past = &got.past;
    options.stale = stale_segments();
    const std::string text = report::render_text(before, newest, diff, options);

    if (settings.report && !replaces_published(*settings.report, issue_path, previous)) {
        write_report_file(*settings.report, report::render_html(before, newest, diff, options));
        write_report_file(report_text_path(*settings.report), text);
        write_report_file(report_json_path(*settings.report), report::render_json(got, options));
    }
    if (settings.report_notify.enabled) {
        if (text.size() <= netmail_text_limit) {
            send_report(newest.name, text);
        } else {
            report::render_options shorter = options;
            shorter.list_limit = netmail_list_limit;
            std::string body = report::render_text(before, newest, diff, shorter);
            if (settings.report) {
                body += "\nThe whole report: " + report_text_path(*settings.report) + "\n";
            }
            send_report(newest.name, body);
        }
    }
}

} // namespace maker
