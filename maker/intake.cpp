// Intake of update files: the segment files that lower coordinators send in, found in
// the mailfiles and uploads directories, checked entry by entry and by their header,
// then filed into the update directory or kept in badfiles with a notification.
//
// The life of an update file:
// 1. It arrives in mailfiles or uploads under the submitter's name and time.
// 2. The entry check writes its checked copy beside its name in badfiles, every file,
//    good or bad: badfiles is where each version is checked, and a copy whose time
//    equals the arrived file's records that this version was dealt with. The copy stays
//    under its temporary name until its outcome is recorded: a refused copy is synced,
//    then gets the arrived file's time and its name in badfiles as that record, once the
//    submitter's error notice is stored.
// 3. A good copy passes the header check and is filed into update with the arrived
//    file's time. The filings of a pass are written, then synced all at once, then
//    dated and renamed into update, then the directories are synced with the receipts'
//    round; only then does each arrived file go. No final name ever holds a copy whose
//    data is not on disk. A filing that could not be made durable, or whose receipt
//    could not be stored, keeps its arrived file for the next run.
// 4. On the processing day the composition moves the newest file of update into
//    master, and the newest file of master goes into the issue.
#include "maker/intake.h"
#include "maker/entry_check.h"
#include "maker/fileops.h"
#include "maker/log.h"
#include "maker/maker.h"
#include "maker/netmail.h"
#include "maker/segment_text.h"

#include "maker/known_versions.h"
#include "maker/listing_cache.h"
#include "maker/packed_arrival.h"
#include "platform/dirs.h"
#include "platform/file_times.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace maker {

namespace {

// Removes a file, and its name from the held listing of its directory.
void remove_file(const std::string& path) {
    bool fresh = listing_fresh(path);
    bool removed = platform::sys_unlink(path.c_str()) == 0;
    listing_changed(path, !removed && platform::file_exists(path), fresh);
}

// An accepted update file, filed into update but not yet durable there: until it is,
// its arrived file stays and no receipt goes out.
struct filing {
    const segment_entry* entry = nullptr;
    std::string source;
    std::string copy;                 // the name of its checked copy in badfiles
    std::string target;               // its name in update
    platform::replacing_file checked; // the checked copy, under its temporary name
    std::time_t source_time = 0;
    bool arrived_in_update = false;
};

// The filings of the intake that wait to be made durable together. Any other netmail
// of the intake (an error notice) first finishes them, so that the messages keep the
// order of the segments.
std::vector<filing> pending_filings;

void finish_filings();

// The status of an arrived file that tells whether it changed while it was read.
struct arrival_status {
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
};

bool arrival_stat(const std::string& path, arrival_status& status) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return false;
    }
    status.inode = st.st_ino;
    status.size = st.st_size;
    status.modified = st.st_mtim;
    return true;
}

bool same_arrival(const arrival_status& a, const arrival_status& b) {
    return a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

// A directory for the calls that take one: "" is the current one.
std::string dir_or_dot(const std::string& dir) {
    return dir.empty() ? std::string(".") : dir;
}

// Names the checked copy of a refused version in badfiles with the arrived file's time,
// durably: from now on it records that this version was dealt with, and the arrived
// file may go. Its data is on disk before it gets the time and the name, so that no
// record ever stands for a copy that is not whole.
bool record_version(platform::replacing_file& checked, std::time_t source_time) {
    const std::string copy = checked.final_path();
    if (!platform::sync_file(checked.temp_path())) {
        checked.abandon();
        return false;
    }
    const bool fresh = listing_fresh(copy);
    if (!checked.publish(source_time, false)) {
        listing_changed(copy, platform::file_exists(copy), false);
        return false;
    }
    listing_changed(copy, true, fresh);
    // The time with the file, the name with its directory.
    const std::vector<std::string> paths = {copy, dir_or_dot(platform::dir_part(copy))};
    std::size_t failed = 0;
    return platform::sync_files(paths, failed);
}

// Removes an arrived file whose version is accounted for.
void remove_arrived(const std::string& source) {
    remove_file(source);
}

// The refusal of one version: the error notices, then the record of the version, then
// the arrived file goes. The notices are made from report, the check's own result
// (nothing is read back); the copy to the own address is for entry errors only. A
// notice that could not be made whole or stored keeps the arrived file and leaves the
// version unrecorded, so that a later run refuses it again with the whole report
// instead of losing it unannounced.
void refuse(const std::string& source, const std::string& copy, platform::replacing_file& checked,
            std::time_t source_time, const fido_address& address, bool keep_source,
            const std::string* report, bool entry_errors) {
    finish_filings();
    if (report == nullptr) {
        log_line(log_level::error, "Keeping %s: its error notice could not be made whole",
                 source.c_str());
        return;
    }
    bool stored = notify_errors(copy, report, address);
    if (entry_errors && settings.self_notify.enabled) {
        stored = notify_errors(copy, report, settings.netaddress) && stored;
    }
    if (!stored) {
        log_line(log_level::error, "Keeping %s: its error notice could not be stored",
                 source.c_str());
        return;
    }
    if (!record_version(checked, source_time)) {
        log_line(log_level::error, "Could not record the refusal of %s: %s", source.c_str(),
                 std::strerror(errno));
        return;
    }
    if (!keep_source) {
        remove_arrived(source);
    }
}

// The outcome of looking at one arrival directory for an entry.
enum class arrival { none, taken };

// The entry check of an arrived file that no record swallowed, and the refusal of a
// version with entry errors. 0 when the checked copy is clean, -1 when the version was
// refused (or could not be recorded), 1 when there is nothing to do or the file could
// not be read. For an archive, text holds the bytes of its member.
int check_arrival(const std::string& source, const std::string& copy,
                  platform::replacing_file& checked, std::time_t source_time,
                  const fido_address& address, const std::string* text = nullptr) {
    if (source_time == 0) {
        return 1;
    }
    // The checked copy stays under its temporary name until the outcome of this version
    // is on record; a run cut off meanwhile takes the file in again.
    const bool copy_fresh = listing_fresh(copy);
    std::string report;
    bool report_whole = true;
    check_outcome outcome =
        text != nullptr
            ? check_update_bytes(*text, source, copy, 0, &report, &report_whole, &checked)
            : check_update_file(source, copy, 0, &report, &report_whole, &checked);
    listing_changed(copy, copy_fresh && platform::file_exists(copy), copy_fresh);
    switch (outcome) {
    case check_outcome::clean:
        return 0;
    case check_outcome::unreadable:
        return 1; // reported; the arrived file stays where it is
    case check_outcome::not_written:
        // Nothing records this version: the submitted file is all there is, so it stays.
        finish_filings();
        notify_errors(copy, nullptr, address);
        if (settings.self_notify.enabled) {
            notify_errors(copy, nullptr, settings.netaddress);
        }
        run.exit_code = exit_entry_errors;
        return -1;
    case check_outcome::errors:
        break;
    }
    refuse(source, copy, checked, source_time, address, false, report_whole ? &report : nullptr,
           true);
    run.exit_code = exit_entry_errors;
    return -1;
}

bool same_directory(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    return a == b;
}

// The status of an arrived file that may be taken in: a regular file, not a link.
bool arrived_file(const std::string& source, struct stat& st) {
    if (::lstat(source.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        log_line(log_level::error, "Not taking %s: it is a symbolic link", source.c_str());
        return false;
    }
    return S_ISREG(st.st_mode);
}

bool settling(const std::string& source, std::time_t source_time) {
    const std::time_t settle = settings.settle_seconds;
    if (settle > 0 && source_time <= run.start_time && source_time > run.start_time - settle) {
        log_line(log_level::progress, "Leaving %s for the next run: it may still be being written",
                 source.c_str());
        return true;
    }
    return false;
}

// The plain file of an entry's day (NAME.ddd) among the arrivals beside an archive,
// letter case aside; a plain file wins over an archive of the same day.
bool plain_of_day(const arrival_names& arrivals, const segment_entry& entry, const std::string& day,
                  std::string& plain) {
    auto at = arrivals.by_stem.find(folded_stem(entry.file));
    if (!arrivals.listed || at == arrivals.by_stem.end()) {
        return false;
    }
    const std::string wanted = entry.file + "." + day;
    for (const std::string& name : at->second) {
        struct stat st {};
        if (strcasecmp(name.c_str(), wanted.c_str()) == 0 &&
            ::lstat((arrivals.dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            plain = arrivals.dir + name;
            return true;
        }
    }
    return false;
}

// An archive that stays beside the plain file of its day and holds that very file: once
// the plain file is filed, the archive is accounted for and goes.
struct stayed_archive {
    std::string archive;
    arrival_status status; // as it was read
    std::string plain;
    std::time_t plain_time = 0;
};

// Notes an archive that stays beside the plain file of its day when its member is that
// plain file's bytes (a final 0x1A aside). Anything that cannot be read or differs
// leaves the archive to a later run, where it is compared with what was filed.
void note_stayed(const std::string& archive, packed_arrival packed, const std::string& plain,
                 std::vector<stayed_archive>& stayed) {
    stayed_archive s;
    struct stat pst {};
    if (!packed.problem.empty() || !arrival_stat(archive, s.status) ||
        ::lstat(plain.c_str(), &pst) != 0) {
        return;
    }
    read_packed(archive, packed);
    std::string plain_bytes;
    if (packed.unreadable || !packed.problem.empty() ||
        read_segment_bytes(plain, plain_bytes) != segment_read::whole) {
        return;
    }
    std::string& member = packed.text;
    if (!member.empty() && member.back() == '\x1A') {
        member.pop_back();
    }
    arrival_status now;
    if (member != plain_bytes || !arrival_stat(archive, now) || !same_arrival(s.status, now)) {
        return;
    }
    s.archive = archive;
    s.plain = plain;
    s.plain_time = pst.st_mtime;
    stayed.push_back(std::move(s));
}

// Tells, for a plain file of a day taken in, of the archives of the same day beside it,
// which stay where they are.
void mention_packed_of_day(const arrival_names& arrivals, const segment_entry& entry,
                           const std::string& plain, std::vector<stayed_archive>& stayed) {
    const std::string name = platform::file_name_part(plain);
    const std::string ext = platform::extension_of(name);
    if (ext.size() != 4 || !arrivals.listed ||
        entry.file.find_first_of("*?./") != std::string::npos) {
        return;
    }
    auto at = arrivals.by_stem.find(folded_stem(entry.file));
    if (at == arrivals.by_stem.end()) {
        return;
    }
    for (const std::string& other : at->second) {
        if (!is_packed_name(other) || other.size() != entry.file.size() + 4 ||
            other.compare(other.size() - 2, 2, ext, 2, 2) != 0) {
            continue;
        }
        struct stat st {};
        if (!arrived_file(arrivals.dir + other, st)) {
            continue;
        }
        packed_arrival p = inspect_packed(arrivals.dir + other, entry.file);
        if (!p.day.empty() && p.day == ext.substr(1)) {
            log_line(log_level::progress, "%s stays: the plain file %s of the same day is taken",
                     (arrivals.dir + other).c_str(), plain.c_str());
            note_stayed(arrivals.dir + other, std::move(p), plain, stayed);
        }
    }
}

// An arrived archive kept as the record of its version in badfiles, under the name of
// its checked copy and with its own time.
bool keep_as_record(const std::string& source, const std::string& record) {
    const bool source_fresh = listing_fresh(source);
    const bool record_fresh = listing_fresh(record);
    switch (rename_or_copy(source, record, false)) {
    case move_result::renamed:
        listing_changed(source, false, source_fresh);
        listing_changed(record, true, record_fresh);
        return platform::sync_dir(platform::dir_part(record)) &&
               platform::sync_dir(platform::dir_part(source));
    case move_result::copied:
        listing_changed(record, true, false);
        listing_changed(source, false, source_fresh);
        return true;
    case move_result::source_kept:
        listing_changed(record, true, false);
        listing_changed(source, platform::file_exists(source), source_fresh);
        return true;
    case move_result::rename_failed:
        return false;
    case move_result::copy_failed:
        listing_changed(record, platform::file_exists(record), false);
        return false;
    }
    return false;
}

// The refusal of an archive as a whole: the error notices say why, then the archive
// goes into badfiles as the record of this version.
void refuse_packed(const std::string& source, const std::string& record,
                   const packed_arrival& packed, const fido_address& address) {
    finish_filings();
    log_line(log_level::notice, "Refusing %s: %s", source.c_str(), packed.problem.c_str());
    run.exit_code = exit_entry_errors;
    const std::string name = platform::file_name_part(source);
    bool stored = notify_refusal(name, packed.problem, address);
    if (settings.self_notify.enabled) {
        stored = notify_refusal(name, packed.problem, settings.netaddress) && stored;
    }
    if (!stored) {
        log_line(log_level::error, "Keeping %s: its error notice could not be stored",
                 source.c_str());
        return;
    }
    if (!keep_as_record(source, record)) {
        log_line(log_level::error, "Could not record the refusal of %s: %s", source.c_str(),
                 std::strerror(errno));
        return;
    }
    log_line(log_level::progress, "Moving %s to %s", source.c_str(),
             settings.badfiles.value_or("").c_str());
}

// Looks for the newest update file of an entry in one arrival directory. Returns taken,
// with the source and its checked copy, when one was checked without entry errors.
arrival take_from(const arrival_names& arrivals, const segment_entry& entry, std::string& source,
                  std::string& copy, platform::replacing_file& checked, std::time_t& source_time,
                  std::vector<stayed_archive>& stayed) {
    if (std::optional<std::string> found = find_arrival(arrivals, entry.file)) {
        source = std::move(*found);
    } else {
        return arrival::none;
    }
    struct stat st {};
    if (!arrived_file(source, st)) {
        return arrival::none;
    }
    // An archive is looked into before its version is compared with the record: the
    // record carries its member's name.
    packed_arrival packed;
    bool is_packed = is_packed_name(platform::file_name_part(source));
    if (is_packed) {
        if (settling(source, st.st_mtime)) {
            return arrival::none;
        }
        packed = inspect_packed(source, entry.file);
        if (packed.unreadable) {
            return arrival::none; // reported; the archive stays for a later run
        }
        std::string plain;
        if (!packed.day.empty() && plain_of_day(arrivals, entry, packed.day, plain)) {
            log_line(log_level::progress, "%s stays: the plain file %s of the same day is taken",
                     source.c_str(), plain.c_str());
            note_stayed(source, packed, plain, stayed);
            source = plain;
            is_packed = false;
            if (!arrived_file(source, st)) {
                return arrival::none;
            }
        }
    } else {
        mention_packed_of_day(arrivals, entry, source, stayed);
    }
    const std::string badfiles = settings.badfiles.value_or("");
    copy = badfiles + (is_packed ? packed.record_name : platform::file_name_part(source));
    source_time = st.st_mtime;
    switch (refused_before(copy, source, is_packed, source_time)) {
    case repeat::yes:
        // This version was dealt with before (its refusal is on record).
        log_line(log_level::progress, "Moving %s to %s", source.c_str(), badfiles.c_str());
        remove_arrived(source);
        return arrival::none;
    case repeat::unknown:
        return arrival::none; // reported; the arrived file waits for a later run
    case repeat::no:
        break;
    }
    if (!is_packed && settling(source, source_time)) {
        return arrival::none;
    }
    // The status before the check is the one just taken.
    arrival_status before;
    before.inode = st.st_ino;
    before.size = st.st_size;
    before.modified = st.st_mtim;
    if (is_packed) {
        if (packed.problem.empty()) {
            read_packed(source, packed);
            if (packed.unreadable) {
                return arrival::none;
            }
        }
        arrival_status now;
        if (!arrival_stat(source, now) || !same_arrival(before, now)) {
            log_line(log_level::progress,
                     "Leaving %s for the next run: it changed while it was read", source.c_str());
            return arrival::none;
        }
        if (!packed.problem.empty()) {
            refuse_packed(source, copy, packed, entry.notify_address);
            return arrival::none;
        }
    }
    // An archive of a day already filed (its plain file taken before it) is checked
    // under the filed file's name: a new version takes that file's place.
    std::optional<std::string> filed;
    if (is_packed) {
        bool error = false;
        filed = filed_of_day(entry, packed.record_name, error);
        if (error) {
            return arrival::none;
        }
        if (filed) {
            copy = badfiles + platform::file_name_part(*filed);
        }
    }
    int r = check_arrival(source, copy, checked, source_time, entry.notify_address,
                          is_packed ? &packed.text : nullptr);
    if (r == -1 && !platform::file_exists(source)) {
        log_line(log_level::progress, "Moving %s to %s", source.c_str(),
                 settings.badfiles.value_or("").c_str());
    }
    arrival_status after;
    if (r == 0 && (!arrival_stat(source, after) || !same_arrival(before, after))) {
        log_line(log_level::progress, "Leaving %s for the next run: it changed while it was read",
                 source.c_str());
        checked.abandon();
        return arrival::none;
    }
    if (r == 0 && filed) {
        // The checked copy is still under its temporary name.
        bool same = false;
        if (!same_bytes(checked.temp_path(), *filed, same)) {
            checked.abandon();
            return arrival::none;
        }
        if (same && !filed_from(*filed, source_time)) {
            log_line(log_level::progress, "%s goes: its member is the same as %s, filed before",
                     source.c_str(), filed->c_str());
            checked.abandon();
            remove_arrived(source);
            return arrival::none;
        }
        if (!same) {
            log_line(log_level::progress, "%s holds another version of %s, filed before",
                     source.c_str(), filed->c_str());
        }
    }
    return r == 0 ? arrival::taken : arrival::none;
}

// The header check of a checked copy still under its temporary name, reported under
// the name it will have.
header_result check_checked_copy(const platform::replacing_file& checked, const std::string& copy,
                                 const segment_entry& entry) {
    std::string raw;
    if (read_segment_bytes(checked.temp_path(), raw) != segment_read::whole) {
        return header_result::unreadable;
    }
    return check_segment_raw(copy, raw, entry);
}

// Starts the writing of a checked copy to disk, so that its flush at the end of the
// intake finds it done. Only a start: a failure shows again in the flush.
void start_writeback(const std::string& path) {
    int fd = platform::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        platform::sys_sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        platform::sys_close(fd);
    }
}

// Files an accepted update file into update: its checked copy, still under its
// temporary name in badfiles, waits there for the other filings of the pass, to be
// synced, dated and renamed with them (finish_filings).
void file_update(const segment_entry& entry, const std::string& source, const std::string& copy,
                 platform::replacing_file& checked, std::time_t source_time,
                 bool arrived_in_update) {
    filing f;
    f.entry = &entry;
    f.source = source;
    f.copy = copy;
    f.target = settings.update.value_or("") + platform::file_name_part(copy);
    f.checked = std::move(checked);
    f.source_time = source_time;
    // Filing replaces the arrived file itself when it arrived in update (the names are
    // the same): only with its checked copy on disk.
    f.arrived_in_update = arrived_in_update;
    start_writeback(f.checked.temp_path());
    pending_filings.push_back(std::move(f));
}

// A filing that could not be placed keeps its synced checked copy in badfiles, dated
// just before the arrived file: it shows what was checked, and the arrived file, which
// stays, is still the newer one, so that the next run takes it in again. The time is
// synced before the name is given, so that the copy never stands in badfiles with the
// arrived file's time (or a later one), which would make the next run take the arrived
// file as dealt with.
void keep_checked_copy(filing& f) {
    const bool fresh = listing_fresh(f.copy);
    const bool kept = f.checked.publish(f.source_time - 1, true);
    listing_changed(f.copy, kept || platform::file_exists(f.copy), fresh && kept);
}

// Renames a filing's synced and dated checked copy into update (a copy where update
// lies on another file system); a checked copy of an older version, refused before, no
// longer records anything and goes. False, reported, when the filing could not be
// placed: its arrived file stays for the next run.
bool place_filing(filing& f) {
    const std::string temp = f.checked.temp_path();
    const bool target_fresh = listing_fresh(f.target);
    switch (rename_or_copy(temp, f.target, false)) {
    case move_result::renamed:
        listing_changed(f.target, true, target_fresh);
        f.checked.release();
        break;
    case move_result::copied:
        listing_changed(f.target, true, false);
        f.checked.release();
        break;
    case move_result::source_kept:
        // The copy in update is whole; the temporary file goes with the filing.
        listing_changed(f.target, true, false);
        break;
    case move_result::rename_failed:
    case move_result::copy_failed:
        listing_changed(f.target, platform::file_exists(f.target), false);
        // These two lines are the log's own wording of a failed filing, "Err=-1"
        // included, as sites that read their logs know them; they stay as they are.
        log_line(log_level::error, "Filecopy %s", f.copy.c_str());
        log_line(log_level::error, "to %s. Err=%d", f.target.c_str(), -1);
        keep_checked_copy(f);
        return false;
    }
    if (platform::file_exists(f.copy)) {
        remove_file(f.copy);
    }
    return true;
}

// Makes the names of the placed filings durable: update and badfiles once each, flushed
// together (the filed files were synced with their times under their temporary names).
bool sync_filings() {
    std::vector<std::string> paths;
    paths.reserve(2);
    for (const opt_text* dir : {&settings.update, &settings.badfiles}) {
        paths.push_back(dir_or_dot(dir->value_or("")));
    }
    std::size_t failed = 0;
    if (!platform::sync_files(paths, failed)) {
        log_line(log_level::error, "Could not sync %s: %s", paths[failed].c_str(),
                 std::strerror(errno));
        return false;
    }
    return true;
}

// Files the waiting filings of the intake and stores their receipts, and only then do
// the arrived files go. The checked copies are synced all at once under their
// temporary names, then each is dated and renamed into update, and the files and
// directories are flushed in the same round as the receipts, before them: a receipt is
// stored only for a filing that is on disk, and an arrived file stays until its filing
// and its receipt (stored, or whole in the netmail queue) are on disk, so that a run cut
// off anywhere takes it in again, at worst sending a second receipt. A filing that
// cannot be made durable gets no receipt and keeps its arrived file for the next run.
void finish_filings() {
    std::vector<filing> waiting;
    waiting.swap(pending_filings);
    if (waiting.empty()) {
        return;
    }
    // Each checked copy gets the arrived file's time under its temporary name, so that
    // the one flush of its data makes the time durable with it.
    std::vector<std::string> temps;
    std::vector<bool> dated(waiting.size(), false);
    temps.reserve(waiting.size());
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const filing& f = waiting[i];
        temps.push_back(f.checked.temp_path());
        dated[i] = platform::set_file_times(temps.back(), f.source_time);
        if (!dated[i]) {
            log_line(log_level::error, "Could not date %s: %s", f.target.c_str(),
                     std::strerror(errno));
        }
    }
    std::size_t unsynced = 0;
    if (!platform::sync_files(temps, unsynced)) {
        log_line(log_level::error, "Could not sync %s: %s", waiting[unsynced].target.c_str(),
                 std::strerror(errno));
        return; // the checked copies go with the filings
    }
    std::vector<filing> filed;
    filed.reserve(waiting.size());
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        filing& f = waiting[i];
        if (!dated[i]) {
            keep_checked_copy(f);
        } else if (place_filing(f)) {
            filed.push_back(std::move(f));
        }
    }
    if (filed.empty()) {
        return;
    }
    constexpr std::size_t no_receipt = static_cast<std::size_t>(-1);
    std::vector<std::size_t> receipt(filed.size(), no_receipt);
    netmail_hold();
    for (std::size_t i = 0; i < filed.size(); ++i) {
        const std::size_t before = netmail_held();
        notify_receipt(filed[i].copy, filed[i].entry->notify_address);
        if (netmail_held() > before) {
            receipt[i] = before;
        }
    }
    bool durable = false;
    const std::vector<bool> kept = netmail_release([&] { return durable = sync_filings(); });
    if (!durable) {
        return;
    }
    run.submit_needed = 1;
    for (std::size_t i = 0; i < filed.size(); ++i) {
        const filing& f = filed[i];
        if (f.arrived_in_update) {
            continue;
        }
        if (receipt[i] != no_receipt && !kept[receipt[i]]) {
            log_line(log_level::error, "Keeping %s: its receipt could not be stored",
                     f.source.c_str());
            continue;
        }
        remove_arrived(f.source);
    }
}

// The archives that stayed beside the plain file of their day, once the filings of the
// pass are durable: an archive whose plain file was filed (it is gone from its arrival
// directory, and update holds it with its time) holds nothing new and goes.
void drop_stayed_archives(const std::vector<stayed_archive>& stayed) {
    for (const stayed_archive& s : stayed) {
        const std::string filed = settings.update.value_or("") + platform::file_name_part(s.plain);
        arrival_status now;
        if (platform::file_exists(s.plain) || !platform::regular_file_exists(filed) ||
            platform::file_mtime(filed) != s.plain_time || !arrival_stat(s.archive, now) ||
            !same_arrival(s.status, now)) {
            continue;
        }
        log_line(log_level::progress, "%s goes: its member is the same as %s, filed before",
                 s.archive.c_str(), filed.c_str());
        remove_arrived(s.archive);
    }
}

} // namespace

void forget_dir_listings() {
    // The filings that a run left pending belong to its intake like the listings.
    forget_listing_cache();
    pending_filings.clear();
}

void take_updates() {
    log_line(log_level::progress, "Looking for update files");
    if (settings.segments.empty()) {
        return;
    }
    // An update file that arrives in update itself is filed in its own place.
    auto is_update_dir = [](const opt_text& dir) {
        const std::string update = settings.update.value_or("");
        return same_directory(dir.value_or("").empty() ? "." : *dir, update.empty() ? "." : update);
    };
    const bool mailfiles_is_update = is_update_dir(settings.mailfiles);
    const bool uploads_is_update = is_update_dir(settings.uploads);
    const arrival_names mailfiles = list_arrivals(settings.mailfiles.value_or(""));
    const arrival_names uploads = list_arrivals(settings.uploads.value_or(""));
    std::vector<stayed_archive> stayed;
    for (const segment_entry& entry : settings.segments) {
        std::string source;
        std::string copy;
        platform::replacing_file checked;
        std::time_t source_time = 0;
        bool in_update = mailfiles_is_update;
        if (take_from(mailfiles, entry, source, copy, checked, source_time, stayed) !=
            arrival::taken) {
            in_update = uploads_is_update;
            if (take_from(uploads, entry, source, copy, checked, source_time, stayed) !=
                arrival::taken) {
                continue;
            }
        }
        log_line(log_level::progress, "Update file %s", source.c_str());
        switch (check_checked_copy(checked, copy, entry)) {
        case header_result::accepted:
            // An archive that arrived in update does not become its own filing.
            file_update(entry, source, copy, checked, source_time,
                        in_update && !is_packed_name(platform::file_name_part(source)));
            break;
        case header_result::refused:
            log_line(log_level::error, "Logical errors in %s", copy.c_str());
            {
                // The checked copy passed the entry check: no ";E " line to quote.
                const std::string no_entry_errors;
                refuse(source, copy, checked, source_time, entry.notify_address, false,
                       &no_entry_errors, false);
            }
            break;
        case header_result::unreadable:
            break; // reported; the arrived file stays for the next run
        }
    }
    finish_filings();
    drop_stayed_archives(stayed);
}

bool directories_safe() {
    if (!settings.badfiles) {
        return true;
    }
    // The checked copy in badfiles carries the arrived file's name: in an arrival
    // directory it would stand in for the arrived file itself, in update or master for
    // an accepted segment.
    struct named_dir {
        const char* keyword;
        const opt_text* dir;
    };
    const named_dir others[] = {{"mailfiles", &settings.mailfiles},
                                {"uploads", &settings.uploads},
                                {"update", &settings.update},
                                {"master", &settings.master}};
    for (const named_dir& other : others) {
        if (*other.dir && same_directory(*settings.badfiles, **other.dir)) {
            log_line(log_level::error,
                     "badfiles and %s are the same directory %s: arrived files would be lost",
                     other.keyword, settings.badfiles->c_str());
            return false;
        }
    }
    return true;
}

void remove_stale_temps() {
    std::vector<std::string> dirs;
    auto add = [&dirs](const std::string& dir) {
        for (const std::string& known : dirs) {
            if (same_directory(known.empty() ? "." : known, dir.empty() ? "." : dir)) {
                return;
            }
        }
        dirs.push_back(dir);
    };
    for (const opt_text* dir : {&settings.mailfiles, &settings.uploads, &settings.badfiles,
                                &settings.update, &settings.master, &settings.outpath}) {
        if (*dir) {
            add(**dir);
        }
    }
    if (settings.batchfile) {
        add(platform::dir_part(*settings.batchfile));
    }
    for (const std::string& dir : dirs) {
        const std::string base = dir.empty() ? std::string(".") : dir;
        platform::dir_handle d(base);
        if (!d.valid()) {
            continue;
        }
        std::vector<std::string> stale;
        while (dirent* e = d.next()) {
            if (platform::is_replacing_temp_name(e->d_name)) {
                stale.emplace_back(e->d_name);
            }
        }
        for (const std::string& name : stale) {
            std::string path = base + (base.back() == '/' ? "" : "/") + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                platform::sys_unlink(path.c_str()) == 0) {
                log_line(log_level::detail, "Removed %s, left by an earlier run", path.c_str());
            }
        }
    }
    forget_dir_listings();
}

} // namespace maker
