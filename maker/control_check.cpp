// brindle -c: the control file read as a run reads it, every problem reported on the
// screen, then the settings that result, as a coordinator wants to see them before the
// first unattended run. Nothing on disk changes: no directory is created, no file moved,
// no netmail and no log written.
#include "maker/control_check.h"
#include "maker/address.h"
#include "maker/compose.h"
#include "maker/control.h"
#include "maker/frame.h"
#include "maker/hatch.h"
#include "maker/lines.h"
#include "maker/listing_cache.h"
#include "maker/log.h"
#include "maker/maker.h"
#include "maker/netmail.h"
#include "maker/publication.h"
#include "maker/report_run.h"
#include "maker/seams.h"
#include "maker/segment_text.h"
#include "platform/paths.h"
#include "platform/text_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace maker {

namespace {

// Checks a control file by loading it into the shared settings and run objects, then prints what
// they hold. check_control_file drives it: it proves the file can be opened, feeds it through the
// line handler, stops if a required setting is missing, completes both objects and only then calls
// print_settings. The small helpers turn single values into text and change no shared state.
// Problems are counted through the log's error counter, so the result depends on what was logged
// between start and end.
const char* make_type_name(int type) {
    static const char* const names[] = {"hub", "network", "region", "zone", "composite"};
    // The names must stand in the order of the make_* constants, since the type minus make_hub is
    // the index.
    return type >= make_hub && type <= make_composite ? names[type - make_hub] : "?";
}

// A name as the composition forms it: without an extension it gets the day number.
std::string issue_name(const std::string& base, const std::tm& date) {
    if (platform::extension_pos(base) != std::string::npos) {
        return base;
    }
    return base + "." + day_number(date);
}

// The directories that every run creates when they are missing.
struct created_dir {
    const char* name;
    const opt_text& dir;
};
std::vector<created_dir> created_dirs() {
    return {{"outpath", settings.outpath}, {"master", settings.master},
            {"update", settings.update},   {"mailfiles", settings.mailfiles},
            {"uploads", settings.uploads}, {"badfiles", settings.badfiles}};
}

std::string directory_state(const std::string& dir) {
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as one.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return dir;
    }
    return dir + "  (missing: a run creates it)";
}

// The file that newest_file makes of directory + name, or "none".
std::string newest_or_none(const std::string& dir, const std::string& name) {
    const std::optional<std::string> path = newest_file(dir + name);
    struct stat st {};
    // The answer is tested again on disk: no path, a path that is gone or one that is not a
    // regular file all print as none.
    if (path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        return *path;
    }
    return "none";
}

// Each word brings its own leading blank, so the result can follow an address directly and is
// empty when neither flag is set.
std::string flag_words(const notify_flags& flags) {
    std::string words;
    if (flags.crash) {
        words += " crash";
    }
    if (flags.hold) {
        words += " hold";
    }
    return words;
}

std::string date_text(const std::tm& date) {
    char text[64];
    // strftime returns 0 when the text does not fit and leaves the buffer's contents unspecified,
    // so it is emptied before it becomes a string.
    if (std::strftime(text, sizeof text, "%a %d %b %Y", &date) == 0) {
        text[0] = '\0';
    }
    return text;
}

void print_settings() {
    const std::string outpath = settings.outpath.value_or("");
    std::printf("\nSettings:\n");
    std::printf("  makes           %s", make_type_name(settings.make_type));
    if (settings.make_type != make_composite) {
        std::printf(" %d", settings.make_number);
    }
    std::printf("\n");
    if (settings.name) {
        std::printf("  name            %s\n", settings.name->c_str());
    }
    std::printf("  new issue       %s, for %s\n",
                issue_name(outpath + *settings.outfile, run.run_date).c_str(),
                date_text(run.run_date).c_str());
    std::printf("  previous issue  %s\n",
                issue_name(outpath + *settings.outfile, run.last_week_date).c_str());
    std::printf("  nodediff        %s\n",
                settings.outdiff ? issue_name(outpath + *settings.outdiff, run.run_date).c_str()
                                 : "none");
    if (settings.pack == pack_zip) {
        const std::string day = day_number(run.run_date);
        std::printf("  archives        zip: %s",
                    packed_name(outpath + *settings.outfile, day).c_str());
        if (settings.outdiff) {
            std::printf(", %s", packed_name(outpath + *settings.outdiff, day).c_str());
        }
        std::printf("\n");
    }
    if (settings.batchfile && settings.calledbatchfile) {
        std::printf("  batch file      %s, calls %s\n", settings.batchfile->c_str(),
                    settings.calledbatchfile->c_str());
    } else {
        std::printf("  batch file      none\n");
    }
    if (settings.report) {
        std::printf("  change report   %s, text %s, data %s\n", settings.report->c_str(),
                    report_text_path(*settings.report).c_str(),
                    report_json_path(*settings.report).c_str());
    } else {
        std::printf("  change report   none\n");
    }
    if (settings.report_notify.enabled) {
        std::printf("  report netmail  to %s\n", address_format(&settings.netaddress).c_str());
    } else {
        std::printf("  report netmail  none\n");
    }
    if (settings.logfile) {
        std::printf("  log file        %s, level %d\n", settings.logfile->c_str(),
                    settings.loglevel);
    } else {
        std::printf("  log file        none\n");
    }
    std::printf("  directories\n");
    for (const auto& d : created_dirs()) {
        std::printf("    %-13s %s\n", d.name, directory_state(d.dir.value_or("")).c_str());
    }
    std::printf("  processing day  %s (this run %s)\n", weekday_names[settings.process_day],
                run.process_now ? "processes" : "only tests and files update files");
    std::printf("  publishing day  %s\n", weekday_names[settings.publish_day]);
    const std::string& area = settings.messages.value_or("");
    if (!area.empty() && area[0] == '$') {
        std::printf("  netmail area    %s (Squish base)", area.c_str() + 1);
    } else {
        std::printf("  netmail area    %s (*.msg directory)", area.c_str());
    }
    std::printf(", from %s\n", address_format(&settings.netaddress).c_str());
    if (settings.submit_address.zone != 0) {
        std::printf("  submit to       %s%s%s\n", address_format(&settings.submit_address).c_str(),
                    flag_words(settings.submit_flags).c_str(),
                    settings.submit_packed ? " packed" : "");
        if (settings.submit_packed && settings.pack != pack_zip) {
            log_line(log_level::error, "\"submit ... packed\" without \"pack zip\"");
        }
    } else {
        std::printf("  submit to       nobody\n");
    }
    print_hatch_settings();
    std::printf("  data lines      %zu\n", settings.data_lines.items.size());
    std::printf("  segments        %zu\n", settings.segments.size());
    for (const segment_entry& entry : settings.segments) {
        std::printf("    %s %d %s, notify %s\n", segment_type_names[entry.type], entry.number,
                    entry.file.c_str(), address_format(&entry.notify_address).c_str());
        std::printf("      current  %s\n",
                    newest_or_none(settings.master.value_or(""), entry.file).c_str());
        std::printf("      waiting  %s\n",
                    newest_or_none(settings.update.value_or(""), entry.file).c_str());
    }
}

// An absolute path, lexically normal, ending in "/", of a directory named as it stands
// in the control file (relative to the current directory).
std::string absolute_dir(const std::string& dir) {
    std::string path = platform::is_absolute(dir) ? dir : platform::current_dir() + dir;
    return platform::with_trailing_slash(std::filesystem::path(path).lexically_normal().string());
}

// A file that runs write, in a directory that they never create: the directory must be
// there and take new files, unless it is one that every run creates (or lies on the way
// to one). A file that runs append to (the log) may instead exist and be writable.
void check_file_directory(const char* keyword, const opt_text& file, bool appended) {
    if (!file) {
        return;
    }
    struct stat existing {};
    if (appended && ::stat(file->c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        if (::access(file->c_str(), W_OK) != 0) {
            log_line(log_level::error, "%s %s: it cannot be written (%s)", keyword, file->c_str(),
                     std::strerror(errno));
        }
        return;
    }
    const std::string dir = platform::dir_part(*file);
    const std::string shown = dir.empty() ? std::string("./") : dir;
    struct stat st {};
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0) {
            log_line(log_level::error, "%s %s: its directory %s cannot be written (%s)", keyword,
                     file->c_str(), shown.c_str(), std::strerror(errno));
        }
        return;
    }
    const std::string wanted = absolute_dir(dir);
    for (const created_dir& d : created_dirs()) {
        if (d.dir && absolute_dir(*d.dir).rfind(wanted, 0) == 0) {
            return;
        }
    }
    log_line(log_level::error, "%s %s: its directory %s does not exist", keyword, file->c_str(),
             shown.c_str());
}

// The subject of the submit carries the path of what it sends (the issue, or its
// archive with "submit ... packed"); one that does not fit ends every processing run
// that submits without handing the issue on.
void check_submit_subject() {
    if (settings.submit_address.zone == 0) {
        return;
    }
    const std::string base = settings.outpath.value_or("") + *settings.outfile;
    const bool packed = settings.submit_packed && settings.pack == pack_zip;
    const std::string sent =
        packed ? packed_name(base, day_number(run.run_date)) : issue_name(base, run.run_date);
    if (sent.size() > netmail_subject_room) {
        log_line(log_level::error,
                 "submit %s: the path of the issue%s %s is longer than the %zu characters of "
                 "a netmail subject",
                 address_format(&settings.submit_address).c_str(), packed ? "'s archive" : "",
                 sent.c_str(), netmail_subject_room);
    }
}

} // namespace

int check_control_file() {
    // Warnings and errors are the problems a check reports.
    if (run.screen_level < 1) {
        run.screen_level = 1;
    }
    const int errors_before = log_error_count();
    std::printf("Checking %s\n", run.control_file.c_str());
    std::fflush(stdout);

    // A run would end on an unreadable control file; a check reports it.
    platform::text_file probe;
    struct stat st {};
    if ((::stat(run.control_file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ||
        !probe.open(run.control_file, platform::text_mode::read)) {
        log_line(log_level::error, "Could not open %s", run.control_file.c_str());
        return 9;
    }
    probe.close();
    handle_file(run.control_file, control_line);
    if (std::optional<settings_gap> gap = find_settings_gap()) {
        log_line(log_level::error, "%s", gap->message);
        std::printf("The settings are incomplete; a run would end here with exit code %d.\n",
                    gap->exit_code);
        return 9;
    }
    complete_settings(false);
    complete_run_settings();
    check_file_directory("report", settings.report, false);
    check_file_directory("logfile", settings.logfile, true);
    check_submit_subject();
    print_settings();

    int problems = log_error_count() - errors_before;
    if (problems == 0) {
        std::printf("\nNo problems found.\n");
        return 0;
    }
    std::printf("\n%d problem%s found.\n", problems, problems == 1 ? "" : "s");
    return 9;
}

} // namespace maker
