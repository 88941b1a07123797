// The publication of an issue: its archives ("pack zip"), the renames into place with
// the issue last, and the taking back of what a publication cut off before its issue
// left in place.
#include "maker/publication.h"
#include "maker/helpers.h"
#include "maker/log.h"

#include "archive/zip_writer.h"
#include "platform/dirs.h"
#include "platform/sys_calls.h"
#include "platform/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace maker {

std::string packed_name(const std::string& base, const std::string& day) {
    return base + ".Z" + day.substr(day.size() >= 2 ? day.size() - 2 : 0);
}

namespace {

// The files that publish_all renames into place before the issue, for an issue of the
// day number day: a run cut off after their renames and before the issue's leaves them
// without their issue. Whatever publish_all renames before the issue belongs here
// (publish_all checks that it does: known_before_issue).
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
                    log_line(log_level::error, "Could not take back %s: %s", path.c_str(),
                             std::strerror(errno));
                    continue;
                }
                log_line(log_level::notice,
                         "Took back %s: the run that published it ended before its issue %s",
                         path.c_str(), issue.c_str());
                taken_back.push_back(path);
            }
        }
    }
    for (const std::string& d : distinct_dirs(taken_back)) {
        sync_dir_logged(d);
    }
}

namespace {

// Writes the ZIP archive of a file of this publication beside the archive's final name,
// from the file as written (source, still under its temporary name): one member with the
// published file's name and modification time. False (reported) when it cannot be made
// whole and on disk.
bool pack_file(platform::replacing_file& out, const std::string& source,
               const std::string& published, const std::string& archive) {
    log_line(log_level::progress, "Packing %s into %s", published.c_str(), archive.c_str());
    std::string bytes;
    struct stat st {};
    if (platform::read_whole_file(source, bytes) != platform::whole_file_read::done ||
        ::stat(source.c_str(), &st) != 0) {
        log_line(log_level::error, "Could not read %s to pack it: %s", published.c_str(),
                 std::strerror(errno));
        return false;
    }
    if (!out.open(archive, platform::text_mode::write_lf)) {
        log_line(log_level::error, "Could not open %s for write: %s", archive.c_str(),
                 std::strerror(errno));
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
        log_line(log_level::error, "Could not write %s: %s", archive.c_str(),
                 sink_failed ? std::strerror(sink_error) : error.c_str());
        out.abandon();
        return false;
    }
    if (!out.finish(true)) {
        log_line(log_level::error, "Could not close %s: %s", archive.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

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

namespace {

// True when every file of pub that publish_all renames before the issue is one that
// published_before_issue names for the issue's day. A file it did not name would stand
// without its issue after a run cut off before the issue's rename, since the next run
// would not take it back.
bool known_before_issue(publication& pub, const issue_names& names) {
    const std::vector<std::string> known = published_before_issue(names.day);
    auto is_known = [&known](const std::string& path) {
        return std::find(known.begin(), known.end(), path) != known.end();
    };
    if (pub.batch.is_open() && !is_known(*settings.batchfile)) {
        return false;
    }
    if (pub.diff.is_open() && !is_known(pub.diff_path)) {
        return false;
    }
    for (platform::replacing_file* packed : {&pub.diff_zip, &pub.issue_zip}) {
        if (packed->is_open() && !is_known(packed->final_path())) {
            return false;
        }
    }
    return true;
}

} // namespace

// Renames the batch file, the nodediff, the archives and, last, the issue into place,
// then makes the renames durable. The rename of the issue is the commit point of the
// run: should it fail, the files just renamed are taken back, so that none of them
// stands beside an issue it does not belong to; should the run be cut off before it,
// the next run takes them back (take_back_unfinished_publication, which knows them from
// published_before_issue).
void publish_all(publication& pub, const issue_names& names) {
    if (!known_before_issue(pub, names)) {
        log_line(log_level::error,
                 "Not publishing %s: a file renamed before it is unknown to the take-back",
                 names.segment.c_str());
        pub.failed = true;
        return;
    }
    std::vector<std::string> renamed;
    // Renames one file into place; when that fails, takes back what was renamed before it.
    auto place = [&](platform::replacing_file& file, const std::string& path, const char* what) {
        if (!file.publish(0, false)) {
            log_line(log_level::error, "Could not write %s%s: %s", what, path.c_str(),
                     std::strerror(errno));
            for (const std::string& placed : renamed) {
                platform::sys_unlink(placed.c_str());
            }
            pub.failed = true;
            return false;
        }
        renamed.push_back(path);
        return true;
    };
    if (pub.batch.is_open() && !place(pub.batch, *settings.batchfile, "")) {
        return;
    }
    const bool with_diff = pub.diff.is_open();
    if (with_diff && !place(pub.diff, pub.diff_path, "")) {
        return;
    }
    for (platform::replacing_file* packed : {&pub.diff_zip, &pub.issue_zip}) {
        if (packed->is_open() && !place(*packed, std::string(packed->final_path()), "")) {
            return;
        }
    }
    if (!place(pub.issue, names.segment, "output file ")) {
        return;
    }
    for (const std::string& dir : distinct_dirs(renamed)) {
        if (!sync_dir_logged(dir)) {
            // In place and whole, but perhaps not on disk: not a success.
            run.exit_code = exit_not_published;
            return;
        }
    }
    run.exit_code = with_diff ? exit_issue_and_diff : exit_issue;
}

} // namespace maker
