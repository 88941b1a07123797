// The program's front end: options, the choice of the nodelist and of the nodediffs
// that follow it, and the walk that applies them in turn.
#include "applier/corvel.h"

#include "archive/newest_issue.h"

#include "platform/decimal.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"
#include "platform/version.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvel {

namespace {

constexpr const char* help_text = "Corvel 1.06 -- Nodelist Update Utility\n"
                                  "\n"
                                  "Usage: corvel [-?dnv] [nodelist-name] [nodediff-name]\n"
                                  "\n"
                                  "-?\tthis help\n"
                                  "-d\tdelete all files after successful run\n"
                                  "-n\tdon't check timestamp of nodelist/diffs\n"
                                  "-v\tverbose run\n"
                                  "\n"
                                  "Corvel applies all appropriate nodediffs to the\n"
                                  "latest nodelist file that can be found.\n";

constexpr const char* default_nodelist = "NODELIST";
constexpr const char* default_nodediff = "NODEDIFF";

// Everything one run of the program keeps.
struct corvel_run {
    bool delete_files = false;  // -d: remove nodediff and old nodelist after a success
    bool no_time_check = false; // -n: apply nodediffs older than the nodelist as well
    bool verbose = false;       // -v: print progress and error messages

    std::string nodelist;  // the nodelist the next nodediff applies to
    std::string diff_path; // the nodediff pattern, then the nodediff being looked at
    std::string diff_dir;  // directory part of the pattern ("" for the current directory)
    std::string diff_mask; // file-name part of the pattern

    std::string list_day;   // day number of the current nodelist: its extension, or for an
                            // archive its member's ("" when it has none)
    std::string start_list; // the nodelist found at the start, for messages

    std::time_t list_time = 0; // modification time of the nodelist found at the start
    int year_length = 365;     // 366 when the year of list_time is divisible by 4

    bool failed = false; // applying a nodediff went wrong; ends the run with code 1

    std::vector<platform::dir_entry> listing; // candidate nodediffs
};

// The extension without its dot; false when the name has none or only the dot.
bool day_extension(const std::string& path, std::string& digits) {
    std::size_t dot = platform::extension_pos(path);
    if (dot == std::string::npos || dot + 1 >= path.size()) {
        return false;
    }
    digits = path.substr(dot + 1);
    return true;
}

bool starts_with_digit(const std::string& text) {
    return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

int year_length_of(std::time_t when) {
    std::tm tm{};
    if (localtime_r(&when, &tm) == nullptr) {
        return 365;
    }
    return (tm.tm_year + 1900) % 4 == 0 ? 366 : 365;
}

// The day number of an archive, from its single member. False, with a message, when the
// archive cannot be read or holds anything but one member named like it.
bool archive_day(const std::string& path, bool verbose, std::string& day) {
    std::string error;
    if (!archive_io::archive_day(path, day, error)) {
        say(verbose, stderr, "%s\n", error.c_str());
        return false;
    }
    return true;
}

// A plain nodediff in the listing that is of the given day and would be taken in this
// run, so that it wins over an archive of the same day.
const platform::dir_entry* plain_of_day(const corvel_run& run, long day) {
    for (const platform::dir_entry& e : run.listing) {
        std::string ext;
        long value = 0;
        if (!e.is_dir && !archive_io::is_archive_name(e.name) && day_extension(e.name, ext) &&
            starts_with_digit(ext) && platform::read_int(ext.c_str(), value) && value == day &&
            (run.no_time_check || e.mtime >= run.list_time)) {
            return &e;
        }
    }
    return nullptr;
}

// Looks at one candidate nodediff and applies it when it follows the current nodelist.
void try_nodediff(corvel_run& run, const platform::dir_entry& entry) {
    run.diff_path = run.diff_dir + entry.name;
    if (!run.no_time_check && entry.mtime < run.list_time) {
        say(run.verbose, stderr, "%s is older than %s: passed over (use -n)\n",
            run.diff_path.c_str(), run.start_list.c_str());
        return;
    }
    const bool packed = archive_io::is_archive_name(run.diff_path);

    std::string diff_ext;
    if (run.list_day.empty() || !day_extension(run.diff_path, diff_ext)) {
        say(run.verbose, stderr, "No extension in %s or %s\n", run.nodelist.c_str(),
            run.diff_path.c_str());
        return;
    }
    long list_day = 0;
    long diff_day = 0;
    if (!platform::read_int(run.list_day.c_str(), list_day)) {
        say(run.verbose, stderr, "Extension of %s bad\n", run.nodelist.c_str());
        return;
    }
    const long next_day = list_day + 7;
    const long next_day_wrapped = next_day % run.year_length;
    if (packed) {
        // The archive's two digits are the end of its member's day number: an archive that
        // cannot follow the list is passed over unopened.
        long tail = (diff_ext[1] - '0') * 10 + (diff_ext[2] - '0');
        if (next_day % 100 != tail && next_day_wrapped % 100 != tail) {
            say(run.verbose, stderr, "%s is no matching diff for %s\n", run.diff_path.c_str(),
                run.nodelist.c_str());
            return;
        }
        long day = next_day % 100 == tail ? next_day : next_day_wrapped;
        if (const platform::dir_entry* plain = plain_of_day(run, day)) {
            say(run.verbose, stderr, "%s passed over: %s%s is of the same day\n",
                run.diff_path.c_str(), run.diff_dir.c_str(), plain->name.c_str());
            return;
        }
        if (!archive_day(run.diff_path, run.verbose, diff_ext)) {
            run.failed = true;
            return;
        }
    }
    if (!platform::read_int(diff_ext.c_str(), diff_day)) {
        say(run.verbose, stderr, "Extension of %s bad\n", run.diff_path.c_str());
        return;
    }
    if (diff_day != next_day && diff_day != next_day_wrapped) {
        say(run.verbose, stderr, "%s is no matching diff for %s\n", run.diff_path.c_str(),
            run.nodelist.c_str());
        return;
    }

    std::string new_list =
        run.nodelist.substr(0, platform::extension_pos(run.nodelist)) + "." + diff_ext;
    say(run.verbose, stdout, "Apply %s to %s\n", run.diff_path.c_str(), run.nodelist.c_str());
    if (apply_nodediff(run.nodelist, run.diff_path, new_list, entry.mtime, run.delete_files,
                       run.verbose, run.failed) == 0) {
        run.nodelist = new_list;
        run.list_day = diff_ext;
    }
}

// A directory among the nodediffs: one that is named like a nodediff cannot be one, and
// ends the run as a failure; any other is passed over.
void look_at_directory(corvel_run& run, const platform::dir_entry& entry) {
    std::string path = run.diff_dir + entry.name;
    std::string ext;
    if (archive_io::is_archive_name(path) || (day_extension(path, ext) && starts_with_digit(ext))) {
        say(run.verbose, stderr, "%s is a directory\n", path.c_str());
        run.failed = true;
        return;
    }
    say(run.verbose, stderr, "%s passed over: a directory\n", path.c_str());
}

// Removes what a killed earlier run left of the new nodelists it was writing beside
// nodelist: temporary files of the names this program writes there (the list's base
// name with any extension), nothing else.
void remove_stale_temps(const std::string& nodelist) {
    std::string dir = platform::dir_part(nodelist);
    std::string name = platform::file_name_part(nodelist);
    std::size_t dot = platform::extension_pos(name);
    if (dot == std::string::npos || name.find_first_of("*?") != std::string::npos) {
        return;
    }
    std::vector<platform::dir_entry> entries;
    std::string mask = ".";
    mask.append(name, 0, dot);
    mask += ".*";
    platform::list_dir(dir, mask, entries);
    for (const platform::dir_entry& e : entries) {
        if (!e.is_dir && platform::is_replacing_temp_name(e.name)) {
            platform::sys_unlink((dir + e.name).c_str());
        }
    }
}

// Resolves a nodelist name in place (archive_io::find_newest_issue). False, with a
// message in a verbose run, when the newest candidate is an archive that cannot be read
// or holds the wrong member.
bool find_newest_list(std::string& path, bool verbose) {
    std::string error;
    if (!archive_io::find_newest_issue(path, error)) {
        say(verbose, stderr, "%s\n", error.c_str());
        return false;
    }
    return true;
}

} // namespace

void say(bool verbose, std::FILE* stream, const char* format, ...) {
    if (!verbose) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
    std::fflush(stream);
}

int corvel_main(int argc, char** argv) {
    corvel_run run;
    tzset();

    opterr = 0; // an unknown option shows the help text, nothing else
    optind = 1;
    int opt;
    // The long options stand among the short ones, before the first name.
    for (int i = 1; i < argc && argv[i][0] == '-' && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(help_text, stderr);
            return 11;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("corvel %s\n", platform::project_version);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    // "+": options end at the first argument that is not one.
    while ((opt = getopt(argc, argv, "+?dDnv")) != -1) {
        switch (opt) {
        case 'd':
            run.delete_files = true;
            break;
        case 'D':
            std::fputs("Not compiled with -DDEBUG\n", stderr);
            break;
        case 'n':
            run.no_time_check = true;
            break;
        case 'v':
            run.verbose = true;
            break;
        default:
            std::fputs(help_text, stderr);
            return 11;
        }
    }
    run.nodelist = optind < argc ? platform::slash_path(argv[optind]) : default_nodelist;
    run.diff_path = optind + 1 < argc ? platform::slash_path(argv[optind + 1]) : default_nodediff;

    if (platform::extension_pos(run.nodelist) == std::string::npos) {
        platform::append_unless_present(run.nodelist, '.');
    }
    if (!find_newest_list(run.nodelist, run.verbose)) {
        return 1;
    }

    std::size_t dot = platform::extension_pos(run.diff_path);
    if (dot == std::string::npos || dot + 1 == run.diff_path.size()) {
        platform::append_unless_present(run.diff_path, '.');
        platform::append_unless_present(run.diff_path, '*');
    }
    run.diff_dir = platform::dir_part(run.diff_path);
    run.diff_mask = platform::file_name_part(run.diff_path);

    struct stat st {};
    if (stat(run.nodelist.c_str(), &st) != 0) {
        say(run.verbose, stderr, "Could not access %s\n", run.nodelist.c_str());
        return 1;
    }
    if (S_ISDIR(st.st_mode)) {
        say(run.verbose, stderr, "%s is a directory\n", run.nodelist.c_str());
        return 1;
    }
    run.list_time = st.st_mtime;
    remove_stale_temps(run.nodelist);
    run.year_length = year_length_of(run.list_time);
    run.start_list = run.nodelist;
    if (archive_io::is_archive_name(run.nodelist)) {
        if (!archive_day(run.nodelist, run.verbose, run.list_day)) {
            return 1;
        }
    } else {
        day_extension(run.nodelist, run.list_day);
    }

    if (!platform::list_dir(run.diff_dir, run.diff_mask, run.listing)) {
        int error = errno;
        say(run.verbose, stderr, "Could not list %s: %s\n",
            run.diff_dir.empty() ? "." : run.diff_dir.c_str(), std::strerror(error));
        return 1;
    }
    platform::sort_oldest_first(run.listing);

    for (const platform::dir_entry& entry : run.listing) {
        if (run.failed) {
            break;
        }
        if (entry.is_dir) {
            look_at_directory(run, entry);
        } else {
            try_nodediff(run, entry);
        }
    }
    return run.failed ? 1 : 0;
}

} // namespace corvel
