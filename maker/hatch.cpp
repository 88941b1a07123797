// The hatch of the published files into file echoes: the job in the hatch queue, the
// kept copies, and the placement of TIC files and flow lines for every link.
//
// Nothing is half done:
// - the job (a file of the queue, written beside its name, synced and renamed) and the
//   kept copies are on disk before the issue is renamed into place; a job whose issue
//   was never published (the run ended before the commit point) is dropped by the next
//   run, which knows it by the identity of the issue's file;
// - a TIC is written aside, synced and renamed before the flow line that names it is
//   appended; a flow file gets its lines in one write, cut back when not all of them
//   could be written, and is synced before its busy flag goes;
// - each placed link is recorded in the job (rewritten whole) once its flow file is on
//   disk; a run cut off between the two may place it again, never half;
// - a run cut off between a TIC's rename and its flow line leaves a TIC that nothing
//   sends: the next run removes it before it places the job again.
//
// Most of the new job's work is done while its issue goes to disk, before the commit
// point, without changing that order: its TICs are written aside then (temporary files
// that nothing names, which every start removes when a run left them), their flushes
// begun; its busy flags are taken once the job that names them is on disk (so that the
// next start can tell them from another's and remove them); the TICs are renamed only
// after the publication, once their flushes are done and the flags held. When the
// publication does not happen the flags go, durably, before the job does.
//
// The flow file names the kept copy in ticdir/hatched/JOB/, a hard link to the file as
// published (a copy where the two are on different file systems): publication renames a
// new file over the published name and never writes into the old one, so the copy stays
// what the TIC describes until the mailer has sent it, however long a link is away.
#include "maker/hatch.h"
#include "maker/address.h"
#include "maker/fileops.h"
#include "maker/helpers.h"
#include "maker/log.h"
#include "maker/publication.h"

#include "maker/file_crc.h"
#include "maker/outbound.h"
#include "maker/tic.h"
#include "platform/dirs.h"
#include "platform/parallel_io.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"
#include "platform/version.h"
#include "platform/whole_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unordered_set>

namespace maker {

namespace {

// One file of a job.
struct job_item {
    std::string area;
    std::string desc;
    std::string kept; // the kept copy (absolute)
    std::string replaces;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

struct job_link {
    fido_address address;
    unsigned placed = 0; // one bit per item
};

struct hatch_job {
    std::string path;  // in the queue
    std::string issue; // the published issue
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    bool confirmed = false; // the issue is known to be published
    bool flag_left = false; // a busy flag of this run could not be removed
    bool removed = false;   // the job's file is gone from the queue (every link served)
    std::vector<job_item> items;
    std::vector<job_link> links;

    unsigned all_items() const { return (1u << items.size()) - 1; }
    bool done() const {
        for (const job_link& link : links) {
            if ((link.placed & all_items()) != all_items()) {
                return false;
            }
        }
        return true;
    }
};

// The job of this run's publication, between prepare_hatch and place_new_hatch.
std::optional<hatch_job> new_job;

const char job_magic[] = "BRINDLE HATCH 1";

std::string queue_dir() {
    return *settings.hatch.ticdir + "queue/";
}
std::string kept_root() {
    return *settings.hatch.ticdir + "hatched/";
}

std::string job_dir_of(const hatch_job& job) {
    return platform::dir_part(job.items.empty() ? std::string() : job.items[0].kept);
}

std::string encode(const hatch_job& job) {
    std::string out = std::string(job_magic) + "\n";
    out += "issue " + job.issue + "\n";
    out += "identity " + std::to_string(job.dev) + " " + std::to_string(job.ino) + "\n";
    out += std::string("confirmed ") + (job.confirmed ? "1" : "0") + "\n";
    for (const job_item& item : job.items) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(item.crc));
        out += "item " + item.area + " " + std::to_string(item.size) + " " + crc + "\n";
        out += "kept " + item.kept + "\n";
        out += "replaces " + item.replaces + "\n";
        out += "desc " + item.desc + "\n";
    }
    for (const job_link& link : job.links) {
        out += "link " + address_format(&link.address) + " " + std::to_string(link.placed) + "\n";
    }
    out += "end\n";
    return out;
}

// The value after "keyword " at the start of line, or none.
std::optional<std::string> value_of(const std::string& line, const char* keyword) {
    const std::size_t n = std::strlen(keyword);
    if (line.size() > n && line.compare(0, n, keyword) == 0 && line[n] == ' ') {
        return line.substr(n + 1);
    }
    if (line == keyword) {
        return std::string();
    }
    return std::nullopt;
}

bool decode(const std::string& text, hatch_job& job) {
    std::vector<std::string> lines;
    for (std::size_t p = 0; p < text.size();) {
        std::size_t e = text.find('\n', p);
        if (e == std::string::npos) {
            return false; // a job is whole: its last line ends
        }
        lines.push_back(text.substr(p, e - p));
        p = e + 1;
    }
    if (lines.size() < 5 || lines.front() != job_magic || lines.back() != "end") {
        return false;
    }
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (auto v = value_of(line, "issue")) {
            job.issue = *v;
        } else if (auto v = value_of(line, "identity")) {
            if (std::sscanf(v->c_str(), "%llu %llu", &job.dev, &job.ino) != 2) {
                return false;
            }
        } else if (auto v = value_of(line, "confirmed")) {
            job.confirmed = *v == "1";
        } else if (auto v = value_of(line, "item")) {
            job_item item;
            char area[256];
            unsigned long long size = 0;
            unsigned crc = 0;
            if (v->size() >= sizeof area ||
                std::sscanf(v->c_str(), "%255s %llu %8X", area, &size, &crc) != 3) {
                return false;
            }
            item.area = area;
            item.size = size;
            item.crc = crc;
            job.items.push_back(item);
        } else if (auto v = value_of(line, "kept"); v && !job.items.empty()) {
            job.items.back().kept = *v;
        } else if (auto v = value_of(line, "replaces"); v && !job.items.empty()) {
            job.items.back().replaces = *v;
        } else if (auto v = value_of(line, "desc"); v && !job.items.empty()) {
            job.items.back().desc = *v;
        } else if (auto v = value_of(line, "link")) {
            std::size_t blank = v->find(' ');
            if (blank == std::string::npos) {
                return false;
            }
            job_link link;
            int fields = 0;
            unsigned zone = 0, net = 0, node = 0, point = 0;
            fields = std::sscanf(v->c_str(), "%u:%u/%u.%u", &zone, &net, &node, &point);
            if (fields < 3) {
                return false;
            }
            link.address = {static_cast<std::uint16_t>(zone), static_cast<std::uint16_t>(net),
                            static_cast<std::uint16_t>(node), static_cast<std::uint16_t>(point)};
            link.placed = static_cast<unsigned>(std::strtoul(v->c_str() + blank + 1, nullptr, 10));
            job.links.push_back(link);
        } else {
            return false;
        }
    }
    return !job.items.empty() && job.items.size() <= 8 &&
           std::all_of(job.items.begin(), job.items.end(),
                       [](const job_item& i) { return !i.kept.empty(); });
}

// Writes the job whole under its name in the queue.
bool save_job(const hatch_job& job) {
    platform::replacing_file out;
    if (!out.open(job.path, platform::text_mode::write_lf) || !out.write(encode(job)) ||
        !out.commit(0, true)) {
        log_line(log_level::error, "Could not write the hatch queue file %s: %s", job.path.c_str(),
                 std::strerror(errno));
        return false;
    }
    return true;
}

// Removes a job that is done (or dropped); its kept copies stay for the mailer unless
// nothing was ever placed.
bool remove_job(const hatch_job& job, bool with_kept) {
    if (platform::sys_unlink(job.path.c_str()) != 0 && errno != ENOENT) {
        log_line(log_level::error, "Could not remove the hatch queue file %s: %s", job.path.c_str(),
                 std::strerror(errno));
        return false;
    }
    if (!sync_dir_logged(queue_dir())) {
        return false;
    }
    if (with_kept) {
        for (const job_item& item : job.items) {
            platform::sys_unlink(item.kept.c_str());
        }
        platform::sys_rmdir(job_dir_of(job).c_str());
    }
    return true;
}

// The kept copy of a file still under its temporary name: a hard link, or a copy.
bool keep_copy(const std::string& temp, const std::string& kept) {
    platform::sys_unlink(kept.c_str()); // a copy left by a run that ended before its job
    if (platform::sys_link(temp.c_str(), kept.c_str()) == 0) {
        return true;
    }
    if (errno != EXDEV && errno != EPERM && errno != EMLINK) {
        return false;
    }
    struct stat st {};
    return ::stat(temp.c_str(), &st) == 0 && file_copy_as(temp, kept, st.st_mtime);
}

const hatch_link* configured_link(const fido_address& address) {
    for (const hatch_link& link : settings.hatch.links) {
        if (link.address == address) {
            return &link;
        }
    }
    return nullptr;
}

// The directory above dir ("/a/b/" for "/a/b/c/").
std::string parent_of(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    return platform::dir_part(dir);
}

// Makes dir and the missing directories above it; the directories that hold the new
// ones go into to_sync (their entries are durable once those are synced). False (errno
// set) when they cannot be made.
bool make_dirs_noting(const std::string& dir, std::vector<std::string>& to_sync) {
    std::vector<std::string> missing;
    for (std::string p = dir; !p.empty() && p != "/" && !platform::is_directory(p);
         p = parent_of(p)) {
        missing.push_back(p);
    }
    if (missing.empty()) {
        return true;
    }
    if (!platform::make_dirs(dir)) {
        return false;
    }
    for (const std::string& made : missing) {
        to_sync.push_back(parent_of(made));
    }
    return true;
}

// The same, each new directory made durable at once.
bool make_durable_dir(const std::string& dir) {
    std::vector<std::string> parents;
    std::size_t failed = 0;
    return make_dirs_noting(dir, parents) &&
           (parents.empty() || platform::sync_files(parents, failed));
}

void pause_briefly() {
    struct timespec pause = {0, 250 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// A link whose busy flag this round holds, with what it gets.
struct taking {
    std::size_t link = 0;
    std::string busy;
    std::string flow;
    unsigned items = 0; // the items placed for it in this round
    std::vector<platform::replacing_file> tics;
    std::vector<std::string> tic_paths;
    flow_append append;
    bool ok = true;
    bool holds = false; // its busy flag is ours
};

// Free TIC names in the ticdir, counted up from a stamp. The names the ticdir held when
// the first was asked for are read once, with one scan, and each name given out is
// counted among them; when the ticdir cannot be read, each name is looked up instead.
class tic_namer {
  public:
    explicit tic_namer(std::uint32_t stamp) : stamp_(stamp) {}

    // The path of the next free name, or "" when none is found.
    std::string next() {
        const std::string& ticdir = *settings.hatch.ticdir;
        if (!listed_) {
            listed_ = true;
            platform::dir_handle d(ticdir);
            scanned_ = d.valid();
            while (dirent* e = scanned_ ? d.next() : nullptr) {
                present_.insert(e->d_name);
            }
        }
        for (int tries = 0; tries < 100000; ++tries, ++stamp_) {
            const std::string name = tic_name(stamp_);
            struct stat st {};
            const bool free = scanned_
                                  ? present_.count(name) == 0
                                  : ::lstat((ticdir + name).c_str(), &st) != 0 && errno == ENOENT;
            if (free) {
                ++stamp_;
                present_.insert(name);
                return ticdir + name;
            }
        }
        return std::string();
    }

  private:
    std::uint32_t stamp_;
    bool listed_ = false;
    bool scanned_ = false;
    std::unordered_set<std::string> present_;
};

// The flushes of files written aside, started a few files at a time while the next ones
// are still being written, so that the disk works on them while the run goes on.
class rolling_syncs {
  public:
    // The files are written aside and still open.
    void add(std::vector<platform::replacing_file>& files) {
        for (platform::replacing_file& f : files) {
            waiting_.push_back(f.file().descriptor());
        }
        if (waiting_.size() >= chunk) {
            start_waiting();
        }
    }
    // Waits for every flush; false (errno set) when one failed. The files stay open.
    bool finish() {
        if (!waiting_.empty()) {
            start_waiting();
        }
        int error = 0;
        for (const std::unique_ptr<platform::fsync_batch>& s : started_) {
            std::vector<int> errors;
            s->finish(errors);
            for (int e : errors) {
                if (error == 0 && !platform::counts_as_synced(e)) {
                    error = e;
                }
            }
        }
        started_.clear();
        errno = error;
        return error == 0;
    }

  private:
    static constexpr std::size_t chunk = 16;

    void start_waiting() {
        started_.push_back(std::make_unique<platform::fsync_batch>());
        started_.back()->start(waiting_);
        waiting_.clear();
    }

    std::vector<int> waiting_;
    std::vector<std::unique_ptr<platform::fsync_batch>> started_;
};

// Writes aside, under free names, the TICs of the items of job
// not yet placed for the link t.link (configured: its "hatchto" line). t.ok goes false
// (logged) when one cannot be written.
void write_tics(const hatch_job& job, const hatch_link& configured, std::time_t now,
                tic_namer& names, taking& t) {
    const job_link& link = job.links[t.link];
    const std::string own = address_format(&settings.netaddress);
    const std::string name = address_format(&link.address);
    std::vector<std::string> seenby = {own};
    for (const job_link& l : job.links) {
        seenby.push_back(address_format(&l.address));
    }
    for (std::size_t k = 0; k < job.items.size(); ++k) {
        if ((link.placed & (1u << k)) != 0) {
            continue;
        }
        const job_item& item = job.items[k];
        tic_fields f;
        f.area = item.area;
        f.origin = own;
        f.from = own;
        f.to = name;
        f.file = platform::file_name_part(item.kept);
        f.replaces = item.replaces;
        f.desc = item.desc;
        f.size = item.size;
        f.crc = item.crc;
        f.created = std::string("brindle ") + platform::project_version;
        f.path_time = now;
        f.seenby = seenby;
        f.password = configured.password;
        const std::string path = names.next();
        platform::replacing_file tic;
        // Written out but left open: its flush is made on its descriptor, and finish()
        // closes it before its rename.
        if (path.empty() || !tic.open(path, platform::text_mode::write_lf) ||
            !tic.write(tic_text(f)) || !tic.file().flush()) {
            log_line(log_level::error, "Could not write a TIC for %s in %s: %s", name.c_str(),
                     settings.hatch.ticdir->c_str(), std::strerror(errno));
            t.ok = false;
            return;
        }
        t.tics.push_back(std::move(tic));
        t.tic_paths.push_back(path);
        t.items |= 1u << k;
    }
}

// The TICs of this run's job, written aside while its issue goes to disk, before the
// publication: the job's first placement renames them in place of writing its own. They
// are named by nothing until then; when the publication does not happen they go with
// this (and a run cut off before it leaves only temporary files, which the next start
// removes).
struct early_tics {
    std::vector<taking> takes; // with their TICs, by link
    rolling_syncs syncs;       // their flushes
    tic_namer names{static_cast<std::uint32_t>(std::time(nullptr))};

    // Hands over the taking of link (its TICs, and its busy flag when held); false when
    // there is none.
    bool hand_over(std::size_t link, taking& out) {
        for (taking& t : takes) {
            if (t.link == link && t.ok && !t.tics.empty()) {
                out = std::move(t);
                t = taking{};
                t.ok = false;
                return true;
            }
        }
        return false;
    }
    // Gives back the busy flags still held (of takings not handed over); false when one
    // could not be removed.
    bool give_flags() {
        bool ok = true;
        for (taking& t : takes) {
            if (t.holds) {
                t.holds = false;
                if (!give_busy(t.busy)) {
                    log_line(log_level::error, "Could not remove the busy flag %s: %s",
                             t.busy.c_str(), std::strerror(errno));
                    ok = false;
                }
            }
        }
        return ok;
    }
};

std::optional<early_tics> new_tics;

// One round of placements for the links in pending: each one whose busy flag can be
// taken gets its TICs and flow lines. Links found busy go into busy. The job is saved
// when anything changed.
void place_round(hatch_job& job, const std::vector<std::size_t>& pending,
                 std::vector<std::size_t>& busy, tic_namer& names, early_tics* pre) {
    const hatch_settings& h = settings.hatch;
    const int own_zone = settings.netaddress.zone;
    std::vector<taking> takes;
    const std::time_t now = std::time(nullptr);
    rolling_syncs tic_syncs;
    for (std::size_t i : pending) {
        job_link& link = job.links[i];
        const std::string name = address_format(&link.address);
        const hatch_link* configured = configured_link(link.address);
        if (configured == nullptr) {
            // Its password is gone with its line: the hatch for it is dropped.
            log_line(log_level::error,
                     "No \"hatchto\" line for %s any more: its hatch of %s is dropped",
                     name.c_str(), job.issue.c_str());
            link.placed = job.all_items();
            continue;
        }
        const std::string folder = link_folder(*h.outbound, own_zone, link.address);
        if (folder != *h.outbound && !make_durable_dir(folder)) {
            log_line(log_level::error, "Could not make %s for %s: %s", folder.c_str(), name.c_str(),
                     std::strerror(errno));
            continue;
        }
        taking t;
        if (pre != nullptr && pre->hand_over(i, t)) {
            // Written before the publication, their flushes begun, perhaps its flag held.
        } else {
            t.link = i;
            write_tics(job, *configured, now, names, t);
            if (t.ok) {
                tic_syncs.add(t.tics);
            }
        }
        t.busy = busy_path(*h.outbound, own_zone, link.address);
        t.flow = flow_path(*h.outbound, own_zone, link.address, h.flavour);
        takes.push_back(std::move(t));
    }
    // The busy flags, taken while the TICs go to disk: a TIC is named by no flow file
    // until its line is appended, which only a held flag allows.
    for (taking& t : takes) {
        if (!t.ok || t.holds) {
            continue;
        }
        busy_take got = take_busy(t.busy);
        if (got == busy_take::taken) {
            t.holds = true;
            continue;
        }
        if (got == busy_take::held) {
            busy.push_back(t.link);
        } else {
            log_line(log_level::error, "Could not make the busy flag %s: %s", t.busy.c_str(),
                     std::strerror(errno));
        }
        t.ok = false;
    }
    // The TICs on disk, then under their names.
    const bool early_ok = pre == nullptr || pre->syncs.finish();
    const bool tics_ok = tic_syncs.finish() && early_ok;
    if (!tics_ok) {
        log_line(log_level::error, "Could not write the TICs in %s: %s", h.ticdir->c_str(),
                 std::strerror(errno));
    }
    for (taking& t : takes) {
        if (!t.holds) {
            t.tics.clear(); // written aside only: their temporary files go
            t.tic_paths.clear();
        }
    }
    bool renamed_any = false;
    for (taking& t : takes) {
        if (!t.ok || !tics_ok) {
            t.ok = false;
            continue;
        }
        for (platform::replacing_file& tic : t.tics) {
            if (!tic.finish(false) || !tic.publish(0, false)) {
                log_line(log_level::error, "Could not write %s: %s", tic.final_path().c_str(),
                         std::strerror(errno));
                t.ok = false;
                break;
            }
            renamed_any = true;
        }
    }
    if (renamed_any && !sync_dir_logged(*h.ticdir)) {
        for (taking& t : takes) {
            t.ok = false;
        }
    }
    // The flow lines: each file before its TIC. The flushes of a few flow files start
    // while the next ones are appended.
    constexpr std::size_t flush_chunk = 8;
    std::vector<int> fds; // appended, their flush not started yet
    std::vector<std::unique_ptr<platform::fsync_batch>> flushes;
    auto start_flushes = [&](bool last) {
        flushes.push_back(std::make_unique<platform::fsync_batch>());
        flushes.back()->start(fds, last);
        fds.clear();
    };
    std::vector<taking*> appended;
    for (taking& t : takes) {
        if (!t.ok) {
            continue;
        }
        std::vector<std::string> lines;
        std::size_t n = 0;
        for (std::size_t k = 0; k < job.items.size(); ++k) {
            if ((t.items & (1u << k)) != 0) {
                lines.push_back(job.items[k].kept);
                lines.push_back("^" + t.tic_paths[n++]);
            }
        }
        if (!append_flow_lines(t.flow, lines, t.append)) {
            log_line(log_level::error, "Could not append to %s: %s", t.flow.c_str(),
                     std::strerror(errno));
            t.ok = false;
            close_append(t.append);
            continue;
        }
        fds.push_back(t.append.fd);
        appended.push_back(&t);
        if (fds.size() >= flush_chunk) {
            start_flushes(false);
        }
    }
    // The folders that got new flow files are flushed with the last of the files: both
    // must be on disk before a link is recorded as placed, and neither needs the other
    // first (a cut between them leaves a line absent, or a new flow file empty or not
    // there at all, and the link unrecorded).
    std::vector<std::string> new_flow_files;
    for (const taking* t : appended) {
        if (t->append.created) {
            new_flow_files.push_back(t->flow);
        }
    }
    const std::vector<std::string> new_flow_dirs = distinct_dirs(new_flow_files);
    std::vector<int> dir_fds(new_flow_dirs.size(), -1);
    std::vector<int> dir_errors(new_flow_dirs.size(), 0);
    for (std::size_t d = 0; d < new_flow_dirs.size(); ++d) {
        const std::string& dir = new_flow_dirs[d];
        dir_fds[d] =
            platform::sys_open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fds[d] < 0) {
            dir_errors[d] = errno;
        } else {
            fds.push_back(dir_fds[d]);
        }
    }
    if (!fds.empty()) {
        start_flushes(true);
    }
    std::vector<int> errors;
    for (const std::unique_ptr<platform::fsync_batch>& f : flushes) {
        std::vector<int> some;
        f->finish(some);
        errors.insert(errors.end(), some.begin(), some.end());
    }
    for (std::size_t d = 0, j = appended.size(); d < new_flow_dirs.size(); ++d) {
        if (dir_fds[d] >= 0) {
            dir_errors[d] = errors[j++];
            platform::sys_close(dir_fds[d]);
        }
    }
    for (std::size_t j = 0; j < appended.size(); ++j) {
        taking& t = *appended[j];
        if (!platform::counts_as_synced(errors[j])) {
            log_line(log_level::error, "Could not write %s: %s", t.flow.c_str(),
                     std::strerror(errors[j]));
            take_back_append(t.append);
            t.ok = false;
        }
    }
    for (std::size_t d = 0; d < new_flow_dirs.size(); ++d) {
        if (platform::counts_as_synced(dir_errors[d])) {
            continue;
        }
        const std::string& dir = new_flow_dirs[d];
        log_line(log_level::error, "Could not sync %s: %s", dir.empty() ? "." : dir.c_str(),
                 std::strerror(dir_errors[d]));
        for (taking* t : appended) {
            if (t->ok && t->append.created && platform::dir_part(t->flow) == dir) {
                // Whole, perhaps not on disk: taken back and placed again later.
                take_back_append(t->append);
                t->ok = false;
            }
        }
    }
    // Each placed link recorded while its busy flag is still held; a record that cannot
    // be written takes the placements back, so that no later run appends them again.
    hatch_job updated = job;
    bool changed = false;
    bool flag_left = false;
    for (taking& t : takes) {
        if (t.ok) {
            updated.links[t.link].placed |= t.items;
            changed = true;
        }
    }
    // A job that has served every link leaves the queue, and that is its record; it
    // leaves once the busy flags are given back, since it is what names them for the next
    // start should this run be killed. Any other job is rewritten while they are held.
    updated.confirmed = true;
    const bool finishing = changed && updated.done();
    if ((changed || !job.confirmed) && !finishing) {
        if (save_job(updated)) {
            job = updated;
        } else {
            for (taking& t : takes) {
                if (t.ok) {
                    take_back_append(t.append);
                    t.ok = false;
                }
            }
        }
    }
    for (taking& t : takes) {
        close_append(t.append);
        if (!t.ok) {
            for (const std::string& path : t.tic_paths) {
                platform::sys_unlink(path.c_str()); // named by no flow line
            }
        } else {
            log_line(log_level::progress, "Hatched %s to %s", job.issue.c_str(),
                     address_format(&updated.links[t.link].address).c_str());
        }
        if (t.holds && !give_busy(t.busy)) {
            log_line(log_level::error, "Could not remove the busy flag %s: %s", t.busy.c_str(),
                     std::strerror(errno));
            flag_left = true;
        }
    }
    if (finishing) {
        job = updated;
        // The flags' removal on disk before the job, which names them, leaves the queue.
        std::vector<std::string> flags;
        for (const taking& t : takes) {
            flags.push_back(t.busy);
        }
        std::vector<std::string> dirs = distinct_dirs(flags);
        std::size_t failed = 0;
        if (!flag_left && !dirs.empty() && !platform::sync_files(dirs, failed)) {
            log_line(log_level::error, "Could not sync %s: %s", dirs[failed].c_str(),
                     std::strerror(errno));
            flag_left = true;
        }
        if (flag_left) {
            // The job stays in the queue, so that the next start removes the flag; until
            // then the mailer leaves the link alone, and the run says that something waits.
            job.flag_left = true;
            run.hatch_waiting = true;
            save_job(job);
        } else if (remove_job(job, false)) {
            job.removed = true;
        } else if (!save_job(job)) {
            log_line(log_level::error, "The hatch of %s may be placed again by the next run",
                     job.issue.c_str());
        }
    } else if (flag_left) {
        job.flag_left = true;
        run.hatch_waiting = true;
    }
}

// Places a job for every link still waiting, waiting up to hatchwait seconds for links
// whose busy flag another holds. True when the job is done.
bool place_job(hatch_job& job, early_tics* pre = nullptr) {
    const hatch_settings& h = settings.hatch;
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < job.links.size(); ++i) {
        if ((job.links[i].placed & job.all_items()) != job.all_items()) {
            pending.push_back(i);
        }
    }
    if (!pending.empty() && (!h.outbound || !platform::is_directory(*h.outbound))) {
        log_line(log_level::error, "The outbound %s does not exist: the hatch of %s waits",
                 h.outbound ? h.outbound->c_str() : "(none)", job.issue.c_str());
        if (!job.confirmed) {
            job.confirmed = true;
            save_job(job);
        }
        run.hatch_waiting = true;
        return false;
    }
    tic_namer own_names(static_cast<std::uint32_t>(std::time(nullptr)));
    tic_namer& names = pre != nullptr ? pre->names : own_names;
    const std::time_t deadline = std::time(nullptr) + h.wait_seconds;
    while (!pending.empty()) {
        std::vector<std::size_t> busy;
        place_round(job, pending, busy, names, pre);
        if (pre != nullptr) {
            pre->give_flags(); // of links the round did not take up
            pre = nullptr;     // and the TICs it did not rename go with it
        }
        if (busy.empty() || std::time(nullptr) >= deadline) {
            break;
        }
        pending = busy;
        pause_briefly();
    }
    bool done = true;
    for (const job_link& link : job.links) {
        if ((link.placed & job.all_items()) != job.all_items()) {
            log_line(log_level::notice, "The hatch of %s to %s waits in the hatch queue",
                     job.issue.c_str(), address_format(&link.address).c_str());
            done = false;
        }
    }
    if (done && !job.flag_left) {
        if (!job.removed) {
            remove_job(job, false);
        }
        return true;
    }
    if (!job.confirmed) {
        job.confirmed = true;
        save_job(job);
    }
    run.hatch_waiting = true;
    return false;
}

// The names of the job files in the queue, in their order.
std::vector<std::string> queued_jobs() {
    std::vector<std::string> names;
    platform::dir_handle d(queue_dir());
    if (!d.valid()) {
        return names;
    }
    while (dirent* e = d.next()) {
        const std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".job") == 0 && name[0] != '.') {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Kept copies are removed once they are this old, no job of the queue names them and no
// flow file of the outbound lists them still to be sent.
constexpr std::time_t kept_days = 35;

bool is_flow_name(const std::string& name) {
    if (name.size() < 5 || name[name.size() - 4] != '.') {
        return false;
    }
    const char flavour =
        static_cast<char>(std::tolower(static_cast<unsigned char>(name[name.size() - 3])));
    return std::strchr("fcdhi", flavour) != nullptr &&
           strcasecmp(name.c_str() + name.size() - 2, "lo") == 0;
}

// The lines of a text of CR LF or LF lines, without their ends; a last line without an
// end is a line too.
std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t p = 0; p < text.size();) {
        std::size_t e = text.find('\n', p);
        if (e == std::string::npos) {
            e = text.size();
        }
        lines.push_back(text.substr(p, e - p));
        if (!lines.back().empty() && lines.back().back() == '\r') {
            lines.back().pop_back();
        }
        p = e + 1;
    }
    return lines;
}

// The lines still to be sent of every flow file in folder and its point folders; false
// (errno set) when a folder or a flow file cannot be read, so that the lines may be
// incomplete.
bool unsent_flow_lines(const std::string& folder, std::vector<std::string>& lines, int depth) {
    std::vector<std::string> names;
    {
        platform::dir_handle d(folder);
        if (!d.valid()) {
            return false;
        }
        while (dirent* e = d.next()) {
            names.emplace_back(e->d_name);
        }
    }
    bool complete = true;
    for (const std::string& name : names) {
        const std::string path = folder + name;
        if (depth == 0 && name.size() > 4 &&
            strcasecmp(name.c_str() + name.size() - 4, ".pnt") == 0) {
            complete = unsent_flow_lines(path + "/", lines, 1) && complete;
            continue;
        }
        std::string text;
        if (!is_flow_name(name)) {
            continue;
        }
        if (platform::read_whole_file(path, text, {.text_mode = true}) !=
            platform::whole_file_read::done) {
            // One the mailer removed since the folder was read held nothing still to send.
            complete = complete && errno == ENOENT;
            continue;
        }
        for (std::string& line : text_lines(text)) {
            if (!line.empty() && line[0] != '~' && line[0] != '!') {
                if (std::strchr("^-#", line[0]) != nullptr) {
                    line.erase(0, 1);
                }
                lines.push_back(line);
            }
        }
    }
    return complete;
}

// The lines still to be sent of every flow file of the outbound and of its siblings
// (other zones); false when some could not be read.
bool outbound_flow_lines(std::vector<std::string>& lines) {
    if (!settings.hatch.outbound) {
        return false;
    }
    std::string outbound = *settings.hatch.outbound;
    bool complete = unsent_flow_lines(outbound, lines, 0);
    outbound.pop_back();
    const std::string parent = platform::dir_part(outbound);
    const std::string stem = platform::file_name_part(outbound) + ".";
    std::vector<std::string> zones;
    {
        platform::dir_handle d(parent);
        if (!d.valid()) {
            return false;
        }
        while (dirent* e = d.next()) {
            const std::string name = e->d_name;
            if (name.size() == stem.size() + 3 && name.compare(0, stem.size(), stem) == 0) {
                zones.push_back(parent + name + "/");
            }
        }
    }
    for (const std::string& zone : zones) {
        complete = unsent_flow_lines(zone, lines, 0) && complete;
    }
    return complete;
}

// True when name has the form of the TIC names made here (tic_name).
bool is_tic_name(const std::string& name) {
    if (name.size() != 12 || name.compare(8, 4, ".TIC") != 0) {
        return false;
    }
    return std::all_of(name.begin(), name.begin() + 8, [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
    });
}

// The value of the keyword's line in a TIC's text (the keyword matched without case), or
// none.
std::optional<std::string> tic_value(const std::string& text, const char* keyword) {
    const std::size_t n = std::strlen(keyword);
    for (const std::string& line : text_lines(text)) {
        if (line.size() > n && line[n] == ' ' && strncasecmp(line.c_str(), keyword, n) == 0) {
            return line.substr(n + 1);
        }
    }
    return std::nullopt;
}

// True when the TIC's text is one this site's hatch wrote for an item of job to a link
// that the job has not served with it yet.
bool describes_unplaced(const hatch_job& job, const std::string& text) {
    const auto created = tic_value(text, "Created");
    const auto origin = tic_value(text, "Origin");
    const auto to = tic_value(text, "To");
    const auto area = tic_value(text, "Area");
    const auto file = tic_value(text, "File");
    const auto crc = tic_value(text, "Crc");
    if (!created || created->compare(0, 8, "brindle ") != 0 || !origin ||
        *origin != address_format(&settings.netaddress) || !to || !area || !file || !crc) {
        return false;
    }
    for (std::size_t k = 0; k < job.items.size(); ++k) {
        const job_item& item = job.items[k];
        char item_crc[16];
        std::snprintf(item_crc, sizeof item_crc, "%08X", static_cast<unsigned>(item.crc));
        if (*area != item.area || *file != platform::file_name_part(item.kept) ||
            strcasecmp(crc->c_str(), item_crc) != 0) {
            continue;
        }
        for (const job_link& link : job.links) {
            if ((link.placed & (1u << k)) == 0 && *to == address_format(&link.address)) {
                return true;
            }
        }
    }
    return false;
}

// The temporary files of TICs and the TICs in the ticdir, by name; false when it cannot
// be read.
bool list_tics(std::vector<std::string>& temps, std::vector<std::string>& tics) {
    platform::dir_handle d(*settings.hatch.ticdir);
    if (!d.valid()) {
        return false;
    }
    while (dirent* e = d.next()) {
        const std::string name = e->d_name;
        if (platform::is_replacing_temp_name(name) &&
            is_tic_name(name.substr(1, std::min<std::size_t>(12, name.size() - 1)))) {
            temps.push_back(name);
        } else if (is_tic_name(name)) {
            tics.push_back(name);
        }
    }
    return true;
}

// Removes the temporary files of TICs named (those that are regular files); true when
// one went.
bool remove_tic_temps(const std::vector<std::string>& temps) {
    const std::string& ticdir = *settings.hatch.ticdir;
    bool removed = false;
    for (const std::string& name : temps) {
        struct stat st {};
        if (::lstat((ticdir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            removed = platform::sys_unlink((ticdir + name).c_str()) == 0 || removed;
        }
    }
    return removed;
}

// Removes the TICs that a run of this site that ended while it placed job renamed into
// place but listed in no flow file before it ended (its temporary files of TICs go at
// every start, see place_queued_hatches). Those are never sent and nothing else would remove them;
// the placement writes new ones. A TIC is taken for such a one only when it describes a file of the
// job for a link the job has not served with it yet, and no flow file of the outbound names it;
// when the flow files cannot all be read, every TIC stays.
void remove_orphan_tics(const hatch_job& job) {
    if (job.done()) {
        return;
    }
    const std::string& ticdir = *settings.hatch.ticdir;
    std::vector<std::string> temps;
    std::vector<std::string> orphans;
    if (!list_tics(temps, orphans)) {
        return;
    }
    // The candidates: TICs of this job for a link not yet served.
    std::erase_if(orphans, [&](const std::string& name) {
        struct stat st {};
        std::string text;
        return ::lstat((ticdir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
               st.st_size > 64 * 1024 ||
               platform::read_whole_file(ticdir + name, text, {.text_mode = true}) !=
                   platform::whole_file_read::done ||
               !describes_unplaced(job, text);
    });
    if (!orphans.empty()) {
        std::vector<std::string> lines;
        if (!outbound_flow_lines(lines)) {
            log_line(log_level::notice,
                     "The flow files of %s cannot all be read: TICs that none may name stay",
                     settings.hatch.outbound->c_str());
            orphans.clear();
        }
        std::erase_if(orphans, [&](const std::string& name) {
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return strcasecmp(platform::file_name_part(line).c_str(), name.c_str()) == 0;
            });
        });
    }
    bool removed = false;
    for (const std::string& name : orphans) {
        if (platform::sys_unlink((ticdir + name).c_str()) == 0) {
            log_line(log_level::notice,
                     "Removed %s%s: a TIC of the hatch of %s that a run that ended listed for "
                     "sending nowhere",
                     ticdir.c_str(), name.c_str(), job.issue.c_str());
            removed = true;
        } else {
            log_line(log_level::error, "Could not remove %s%s: %s", ticdir.c_str(), name.c_str(),
                     std::strerror(errno));
        }
    }
    if (removed) {
        sync_dir_logged(ticdir);
    }
}

// Removes the folders of kept copies that are old, belong to no queued job and are
// listed in no flow file of the outbound or its siblings (other zones) any more.
void prune_kept_copies() {
    const std::string root = kept_root();
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> old;
    {
        platform::dir_handle d(root);
        if (!d.valid()) {
            return;
        }
        while (dirent* e = d.next()) {
            const std::string name = e->d_name;
            struct stat st {};
            if (name[0] == '.' || ::lstat((root + name).c_str(), &st) != 0 ||
                !S_ISDIR(st.st_mode) || now - st.st_mtime < kept_days * 86400 ||
                ::lstat((queue_dir() + name + ".job").c_str(), &st) == 0) {
                continue;
            }
            old.push_back(name);
        }
    }
    if (old.empty() || !settings.hatch.outbound) {
        return;
    }
    std::vector<std::string> lines;
    if (!outbound_flow_lines(lines)) {
        return; // a kept copy may still be listed in what could not be read
    }
    for (const std::string& name : old) {
        const std::string dir = root + name + "/";
        if (std::any_of(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.compare(0, dir.size(), dir) == 0; })) {
            continue;
        }
        std::vector<std::string> files;
        {
            platform::dir_handle d(dir);
            while (dirent* e = d.valid() ? d.next() : nullptr) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                    files.push_back(dir + e->d_name);
                }
            }
        }
        bool removed = true;
        for (const std::string& f : files) {
            removed = platform::sys_unlink(f.c_str()) == 0 && removed;
        }
        if (removed && platform::sys_rmdir(dir.c_str()) == 0) {
            log_line(log_level::notice,
                     "Removed the kept copies in %s: sent, and older than %d days", dir.c_str(),
                     static_cast<int>(kept_days));
        } else {
            log_line(log_level::error, "Could not remove the kept copies in %s: %s", dir.c_str(),
                     std::strerror(errno));
        }
    }
}

// Writes the TICs of job for every link aside and begins their flushes (early_tics).
// One that cannot be written is left to the placement, which writes it again or says
// why it cannot.
void write_early_tics(const hatch_job& job) {
    early_tics pre;
    const std::time_t now = std::time(nullptr);
    for (std::size_t i = 0; i < job.links.size(); ++i) {
        const hatch_link* configured = configured_link(job.links[i].address);
        if (configured == nullptr) {
            continue;
        }
        taking t;
        t.link = i;
        write_tics(job, *configured, now, pre.names, t);
        if (!t.ok) {
            break;
        }
        pre.syncs.add(t.tics);
        pre.takes.push_back(std::move(t));
    }
    new_tics = std::move(pre);
}

// Takes the busy flags of the links whose TICs are written aside, while the issue still
// goes to disk: the job that names them is on disk, so that the next start removes
// them should this run end before it gives them back. A link whose flag cannot be taken
// now (or whose folder is not there yet) is left to the placement.
void take_early_flags() {
    const hatch_settings& h = settings.hatch;
    if (!new_tics || !new_job || !platform::is_directory(*h.outbound)) {
        return;
    }
    const int own_zone = settings.netaddress.zone;
    for (taking& t : new_tics->takes) {
        const fido_address& address = new_job->links[t.link].address;
        const std::string folder = link_folder(*h.outbound, own_zone, address);
        if (!t.ok || (folder != *h.outbound && !platform::is_directory(folder))) {
            continue;
        }
        t.busy = busy_path(*h.outbound, own_zone, address);
        t.holds = take_busy(t.busy) == busy_take::taken;
    }
}

struct hatched_file {
    const hatch_area* area;
    platform::replacing_file* file; // still under its temporary name
    std::string published;
    std::string replaces;
    const char* kind; // "Nodelist", "Nodediff"
};

// The name of this run's job: its start and its process.
std::string job_id() {
    char id[64];
    std::snprintf(id, sizeof id, "%010lld-%ld", static_cast<long long>(run.start_time),
                  static_cast<long>(::getpid()));
    return id;
}

// The folders of this run's job (the queue, its kept copies), made while the nodediff is
// made, with the flushes of the folders that hold the new ones begun.
struct early_folders {
    std::string kept_dir;
    bool made = false;
    platform::syncing_files parents;
};
std::unique_ptr<early_folders> new_folders;

// Makes the queue and the folder kept_dir: the queue durable, kept_dir's entry into
// to_sync (with the folders that hold it when new). False (errno set) when they cannot
// be made.
bool make_job_folders(const std::string& kept_dir, std::vector<std::string>& to_sync) {
    std::unique_ptr<early_folders> early = std::move(new_folders);
    if (early && early->kept_dir == kept_dir) {
        std::size_t failed = 0;
        // Their entries were made before and are flushed by now.
        if (early->made && early->parents.finish(failed)) {
            to_sync.push_back(kept_dir);
            return true;
        }
    }
    to_sync.push_back(kept_dir);
    return make_durable_dir(queue_dir()) && make_dirs_noting(kept_dir, to_sync);
}

} // namespace

void start_hatch(publication& pub) {
    const hatch_settings& h = settings.hatch;
    if (!h.any() || !h.outbound || h.links.empty() || settings.netaddress.zone == 0) {
        return;
    }
    if (h.list && settings.pack != pack_zip && pub.issue.is_open()) {
        pub.hatch_sum.start(pub.issue.temp_path());
    }
    auto early = std::make_unique<early_folders>();
    early->kept_dir = kept_root() + job_id() + "/";
    std::vector<std::string> parents;
    early->made =
        make_dirs_noting(queue_dir(), parents) && make_dirs_noting(early->kept_dir, parents);
    if (early->made) {
        std::sort(parents.begin(), parents.end());
        parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
        early->parents.start(parents);
    }
    new_folders = std::move(early);
}

bool prepare_hatch(publication& pub, const issue_names& names) {
    new_job.reset();
    const hatch_settings& h = settings.hatch;
    if (!h.any()) {
        return true;
    }
    if (!h.outbound || h.links.empty() || settings.netaddress.zone == 0) {
        log_line(log_level::error, "Cannot hatch %s: the control file needs %s",
                 names.segment.c_str(),
                 !h.outbound       ? "an \"outbound\" line"
                 : h.links.empty() ? "a \"hatchto\" line"
                                   : "a zone in \"netaddress\"");
        return false;
    }
    const bool packed = settings.pack == pack_zip;
    std::vector<hatched_file> files;
    if (h.list) {
        files.push_back({&*h.list, packed ? &pub.issue_zip : &pub.issue,
                         packed ? *names.issue_zip : names.segment,
                         platform::file_name_part(
                             packed ? packed_name(names.base, names.previous_day) : names.previous),
                         "Nodelist"});
    }
    if (h.diff) {
        if (!pub.diff.is_open()) {
            log_line(log_level::notice, "No nodediff to hatch into %s", h.diff->area.c_str());
        } else {
            std::string previous = *names.diff_base;
            if (packed) {
                previous = packed_name(previous, names.previous_day);
            } else if (!has_extension(previous)) {
                previous += "." + names.previous_day;
            }
            files.push_back({&*h.diff, packed ? &pub.diff_zip : &pub.diff,
                             packed ? *names.diff_zip : pub.diff_path,
                             platform::file_name_part(previous), "Nodediff"});
        }
    }
    if (files.empty()) {
        return true;
    }
    struct stat issue_st {};
    if (::stat(pub.issue.temp_path().c_str(), &issue_st) != 0) {
        log_line(log_level::error, "Cannot hatch %s: %s", names.segment.c_str(),
                 std::strerror(errno));
        return false;
    }
    hatch_job job;
    const std::string id = job_id();
    job.path = queue_dir() + id + ".job";
    job.issue = names.segment;
    job.dev = static_cast<unsigned long long>(issue_st.st_dev);
    job.ino = static_cast<unsigned long long>(issue_st.st_ino);
    const std::string kept_dir = kept_root() + id + "/";
    std::vector<std::string> to_sync;
    if (!make_job_folders(kept_dir, to_sync)) {
        log_line(log_level::error, "Cannot hatch %s: could not make %s: %s", names.segment.c_str(),
                 kept_dir.c_str(), std::strerror(errno));
        return false;
    }
    for (const hatched_file& f : files) {
        job_item item;
        item.area = f.area->area;
        item.desc = !f.area->description.empty() ? f.area->description
                                                 : std::string(f.kind) + " for " + names.title;
        item.kept = kept_dir + platform::file_name_part(f.published);
        item.replaces = f.replaces;
        if (!pub.hatch_sum.take(f.file->temp_path(), item.crc, item.size) ||
            !keep_copy(f.file->temp_path(), item.kept)) {
            log_line(log_level::error, "Cannot hatch %s: could not keep a copy in %s: %s",
                     f.published.c_str(), kept_dir.c_str(), std::strerror(errno));
            job.items.push_back(item);
            remove_job(job, true);
            return false;
        }
        job.items.push_back(item);
    }
    for (const hatch_link& link : h.links) {
        if (link.address.zone == 0) {
            log_line(log_level::error, "The link %s has no zone: nothing is hatched to it",
                     address_format(&link.address).c_str());
            continue;
        }
        if (std::any_of(job.links.begin(), job.links.end(),
                        [&](const job_link& l) { return l.address == link.address; })) {
            continue; // named twice: served once
        }
        job.links.push_back({link.address, 0});
    }
    // The TICs aside first: they need no job on disk (a start removes the TICs that a
    // cut-off run left aside), and the job's flushes below then find the disk done with
    // the issue's, which is made meanwhile. The issue is renamed only after both.
    write_early_tics(job);
    // The kept copies, their folder and the job on disk together; then the job under its
    // name.
    platform::replacing_file out;
    std::size_t failed = 0;
    bool ok = out.open(job.path, platform::text_mode::write_lf) && out.write(encode(job)) &&
              out.finish(false);
    if (ok) {
        to_sync.push_back(out.temp_path());
        ok = platform::sync_files(to_sync, failed) && out.publish(0, true);
    }
    if (!ok) {
        log_line(log_level::error, "Cannot hatch %s: %s", names.segment.c_str(),
                 std::strerror(errno));
        new_tics.reset();
        remove_job(job, true);
        return false;
    }
    new_job = std::move(job);
    take_early_flags();
    return true;
}

void abandon_hatch() {
    if (new_tics) {
        // The flags' removal on disk before the job, which names them, leaves the queue.
        std::vector<std::string> flags;
        for (const taking& t : new_tics->takes) {
            if (t.holds) {
                flags.push_back(t.busy);
            }
        }
        bool given = new_tics->give_flags();
        std::vector<std::string> dirs = distinct_dirs(flags);
        std::size_t failed = 0;
        if (given && !dirs.empty() && !platform::sync_files(dirs, failed)) {
            given = false;
        }
        new_tics.reset(); // their temporary files go
        if (!given && new_job) {
            // The job stays, so that the next start removes the flag it names.
            run.hatch_waiting = true;
            new_job.reset();
        }
    }
    if (new_folders) {
        // Made for a job that was never written: empty.
        platform::sys_rmdir(new_folders->kept_dir.c_str());
        new_folders.reset();
    }
    if (new_job) {
        remove_job(*new_job, true);
        new_job.reset();
    }
}

void forget_hatch_job() {
    new_folders.reset();
    if (new_tics) {
        for (taking& t : new_tics->takes) {
            for (platform::replacing_file& tic : t.tics) {
                tic.release();
            }
        }
        new_tics.reset();
    }
    new_job.reset();
}

void place_new_hatch() {
    if (!new_job) {
        return;
    }
    hatch_job job = std::move(*new_job);
    new_job.reset();
    place_job(job, new_tics ? &*new_tics : nullptr);
    new_tics.reset();
}

namespace {

// Removes the busy flags of job's links that a run that ended left behind; returns them.
std::vector<std::string> remove_stale_flags(const hatch_job& job) {
    std::vector<std::string> removed;
    if (!settings.hatch.outbound) {
        return removed;
    }
    for (const job_link& link : job.links) {
        const std::string flag =
            busy_path(*settings.hatch.outbound, settings.netaddress.zone, link.address);
        if (remove_if_stale(flag)) {
            log_line(log_level::notice, "Removed the busy flag %s of a run that ended",
                     flag.c_str());
            removed.push_back(flag);
        }
    }
    return removed;
}

} // namespace

void place_queued_hatches() {
    if (!settings.hatch.ticdir) {
        return;
    }
    // A run writes TICs aside only while it publishes or places a job, and renames or
    // removes each before it ends: those found now were left by a run that was cut off.
    std::vector<std::string> temps;
    std::vector<std::string> tics;
    if (list_tics(temps, tics) && remove_tic_temps(temps)) {
        sync_dir_logged(*settings.hatch.ticdir);
    }
    for (const std::string& name : queued_jobs()) {
        hatch_job job;
        job.path = queue_dir() + name;
        std::string text;
        if (platform::read_whole_file(job.path, text, {.text_mode = true}) !=
            platform::whole_file_read::done) {
            log_line(log_level::error, "Could not read the hatch queue file %s: %s",
                     job.path.c_str(), std::strerror(errno));
            run.hatch_waiting = true;
            continue;
        }
        if (!decode(text, job)) {
            log_line(log_level::error, "The hatch queue file %s is damaged; it is left alone",
                     job.path.c_str());
            run.hatch_waiting = true;
            continue;
        }
        if (!job.confirmed) {
            // Written before its issue was renamed into place: the issue's file is the one
            // it names only when that rename happened.
            struct stat st {};
            if (::stat(job.issue.c_str(), &st) != 0 ||
                static_cast<unsigned long long>(st.st_dev) != job.dev ||
                static_cast<unsigned long long>(st.st_ino) != job.ino) {
                log_line(log_level::notice,
                         "Dropped the hatch of %s: the run that made it did not publish it",
                         job.issue.c_str());
                // The flags it may name go first, and durably, so that none outlives it.
                std::vector<std::string> flags = remove_stale_flags(job);
                std::vector<std::string> dirs = distinct_dirs(flags);
                std::size_t failed = 0;
                if (dirs.empty() || platform::sync_files(dirs, failed)) {
                    remove_job(job, true);
                } else {
                    run.hatch_waiting = true;
                }
                continue;
            }
        }
        remove_stale_flags(job);
        remove_orphan_tics(job);
        place_job(job);
    }
    prune_kept_copies();
}

} // namespace maker
