// The program's front end: options, the choice of the nodelist and of the nodediffs
// that follow it, and the walk that applies them in turn.
#include "applier/corvel.h"

#include "platform/paths.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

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

// The extension without its dot; false when the name has none or only the dot.
bool day_extension(const std::string& path, std::string& digits) {
    std::size_t dot = platform::extension_pos(path);
    if (dot == std::string::npos || dot + 1 >= path.size()) {
        return false;
    }
    digits = path.substr(dot + 1);
    return true;
}

int year_length_of(std::time_t when) {
    std::tm tm{};
    if (localtime_r(&when, &tm) == nullptr) {
        return 365;
    }
    return (tm.tm_year + 1900) % 4 == 0 ? 366 : 365;
}

// Looks at one candidate nodediff and applies it when it follows the current nodelist.
void try_nodediff(corvel_run& run, const platform::dir_entry& entry) {
    if (!run.no_time_check && entry.mtime < run.list_time) {
        return;
    }
    run.diff_path = run.diff_dir + entry.name;

    std::string list_ext;
    std::string diff_ext;
    if (!day_extension(run.nodelist, list_ext) || !day_extension(run.diff_path, diff_ext)) {
        say(run.verbose, stderr, "No extension in %s or %s\n", run.nodelist.c_str(),
            run.diff_path.c_str());
        return;
    }
    long list_day = 0;
    long diff_day = 0;
    if (!read_decimal(list_ext.c_str(), list_day)) {
        say(run.verbose, stderr, "Extension of %s bad\n", run.nodelist.c_str());
        return;
    }
    if (!read_decimal(diff_ext.c_str(), diff_day)) {
        say(run.verbose, stderr, "Extension of %s bad\n", run.diff_path.c_str());
        return;
    }
    if (diff_day != list_day + 7 && diff_day != (list_day + 7) % run.year_length) {
        say(run.verbose, stderr, "%s is no matching diff for %s\n", run.diff_path.c_str(),
            run.nodelist.c_str());
        return;
    }

    std::string new_list = run.nodelist.substr(0, platform::extension_pos(run.nodelist)) +
                           platform::extension_of(run.diff_path);
    say(run.verbose, stdout, "Apply %s to %s\n", run.diff_path.c_str(), run.nodelist.c_str());
    if (apply_nodediff(run.nodelist, run.diff_path, new_list, entry.mtime, run.delete_files,
                       run.verbose, run.failed) == 0) {
        run.nodelist = new_list;
    }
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

void ensure_suffix(std::string& path, char c) {
    if (path.empty() || path.back() != c) {
        path.push_back(c);
    }
}

void find_newest_list(std::string& path) {
    std::size_t dot = platform::extension_pos(path);
    if (dot != std::string::npos && dot + 1 < path.size()) {
        return;
    }
    path.push_back('*');
    std::string dir = platform::dir_part(path);
    std::string mask = platform::file_name_part(path);
    std::vector<platform::dir_entry> entries;
    platform::list_dir(dir, mask, entries);
    platform::sort_newest_first(entries);
    for (const platform::dir_entry& e : entries) {
        if (e.is_dir) {
            return;
        }
        std::size_t ext = platform::extension_pos(e.name);
        bool no_extension = ext == std::string::npos || ext + 1 == e.name.size();
        if (no_extension || (e.name[ext + 1] >= '0' && e.name[ext + 1] <= '9')) {
            path = dir + e.name;
            return;
        }
    }
}

int corvel_main(int argc, char** argv) {
    corvel_run run;
    tzset();

    opterr = 0; // an unknown option shows the help text, nothing else
    optind = 1;
    int opt;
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
        ensure_suffix(run.nodelist, '.');
    }
    find_newest_list(run.nodelist);

    std::size_t dot = platform::extension_pos(run.diff_path);
    if (dot == std::string::npos || dot + 1 == run.diff_path.size()) {
        ensure_suffix(run.diff_path, '.');
        ensure_suffix(run.diff_path, '*');
    }
    run.diff_dir = platform::dir_part(run.diff_path);
    run.diff_mask = platform::file_name_part(run.diff_path);

    struct stat st {};
    if (stat(run.nodelist.c_str(), &st) != 0) {
        say(run.verbose, stderr, "Could not access %s\n", run.nodelist.c_str());
        return 1;
    }
    run.list_time = st.st_mtime;
    run.year_length = year_length_of(run.list_time);

    if (!platform::list_dir(run.diff_dir, run.diff_mask, run.listing) || run.listing.empty()) {
        return 0;
    }
    platform::sort_oldest_first(run.listing);

    for (const platform::dir_entry& entry : run.listing) {
        if (entry.is_dir || run.failed) {
            break;
        }
        try_nodediff(run, entry);
    }
    return run.failed ? 1 : 0;
}

} // namespace corvel
