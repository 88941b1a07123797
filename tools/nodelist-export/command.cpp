// The command line of nodelist-export: reads one issue and writes what was asked for,
// each file beside its final name, synced and renamed only when all of them are whole.
#include "tools/nodelist-export/command.h"

#include "archive/newest_issue.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"
#include "platform/version.h"
#include "platform/write_all.h"
#include "tools/nodelist-export/binkd.h"
#include "tools/nodelist-export/export.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nodelist_export {

namespace {

// Printed by run() on standard error after the complaint when the arguments are bad, and by
// parse() on standard output ahead of help_text. A new option needs a line here as well as in
// help_text.
const char* const usage_text =
    "Usage: nodelist-export --binkd FILE [--domain NAME] [--default-zone N] NODELIST\n"
    "       nodelist-export --json FILE [--charset NAME] NODELIST\n"
    "       nodelist-export --csv FILE [--charset NAME] NODELIST\n"
    "       nodelist-export --find ADDRESS NODELIST\n";

const char* const help_text =
    "Turns a nodelist into what mailers and BBS software read: binkd's node lines, one\n"
    "JSON document or CSV table of the entries, or the entry of one address.\n"
    "\n"
    "  --binkd FILE      write a node line for every entry that a binkp call can reach\n"
    "  --domain NAME     the domain of the node lines (default fidonet)\n"
    "  --default-zone N  the zone of a list without a Zone line\n"
    "  --json FILE       write the header and every entry as JSON\n"
    "  --csv FILE        write one row per entry as CSV\n"
    "  --charset NAME    the charset of the list's names (default CP437; a line in\n"
    "                    UTF-8 is read as UTF-8)\n"
    "  --find ADDRESS    print the entry of ADDRESS (Z:N/F[.P], or N/F[.P] on a list of\n"
    "                    one zone) as JSON\n"
    "  -v, --verbose     count the entries left out of the node lines\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "FILE - is standard output; several outputs may be given at once. NODELIST is a\n"
    "plain or packed (ZIP, 7z, gzip, ARC) nodelist, or a base name such as NODELIST for\n"
    "the newest issue of that name. Exit codes: 0 done, 1 the nodelist cannot be read\n"
    "or is none, 2 bad usage, 3 an output cannot be written, 4 --find found no entry.\n";

void complain(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Callers pass strerror(errno) as an argument, so it is evaluated before the first write here can
// change errno. The format attribute on the declaration lets the compiler check the arguments. The
// line end is added here, so messages carry none.
void complain(const char* fmt, ...) {
    std::fputs("nodelist-export: ", stderr);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Text from the list in a message: printable ASCII as it is, anything else as \xHH, so
// that a hostile flag cannot write to the terminal.
std::string quoted(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        // A backslash is escaped too, becoming \x5c. Otherwise a list holding the four characters
        // \x1b would print the same as one holding the single byte 0x1B.
        if (b >= 0x20 && b < 0x7F && c != '\\') {
            out.push_back(c);
        } else {
            char hex[8];
            // Two characters of prefix, two digits and the terminator make five bytes, well within
            // hex. The cast to unsigned char above matters: a negative char would print as
            // ffffff..., not as two digits.
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    return out;
}

// The values index outputs, option_names and the outs of run(), so the three must keep one order.
// output_kinds stays last, since it is the count. The order is also that in which files are
// finished and published.
enum output_kind { binkd_out, json_out, csv_out, output_kinds };
const char* const option_names[output_kinds] = {"--binkd", "--json", "--csv"};

// What parse() fills in. An empty output name means that the kind was not asked for, which works
// because no option accepts an empty value. A default_zone of 0 means that none was given, as
// read_zone() refuses 0.
struct options {
    std::string outputs[output_kinds]; // "" when not asked for
    std::string find;                  // the address to look up; "" when none
    bool find_given = false;
    std::string domain = "fidonet";
    std::uint16_t default_zone = 0;
    std::string charset = nodelist::default_charset;
    bool verbose = false;
    std::string input;
};

bool read_zone(const char* text, std::uint16_t& zone) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // The whole text must be the number: "2" gives 2, while "2x" fails because end stops at the x,
    // and "" fails because end never moves. 0 and 70000 fall outside the range. zone is left alone
    // on failure.
    if (errno != 0 || end == text || *end != '\0' || v < 1 || v > 65535) {
        return false;
    }
    zone = static_cast<std::uint16_t>(v);
    return true;
}

// exit_done when the arguments are good; with stop set the run ends with the code
// returned (usage, or 0 after --help / --version).
int parse(int argc, char** argv, options& o, bool& stop) {
    // Set first, so that each early return below ends the run. Only the last lines, reached when
    // all checks have passed, clear it.
    stop = true;
    bool only_files = false;
    std::vector<std::string> inputs;
    // Takes the argument after the option and moves i onto it, so that the loop does not read it
    // again. It is taken even when it begins with a dash, which is what lets "-" stand for
    // standard output. An empty value is refused, because an empty string in options means "not
    // given".
    auto value = [&](int& i, const std::string& name, std::string& into) {
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            complain("%s needs a value", name.c_str());
            return false;
        }
        into = argv[++i];
        return true;
    };
    bool domain_given = false, zone_given = false, charset_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (only_files || a.empty() || a[0] != '-') {
            inputs.push_back(a);
            continue;
        }
        // From here on a name beginning with a dash is an input, as only_files is tested before
        // anything else at the top of the loop.
        if (a == "--") {
            only_files = true;
        } else if (a == "--help") {
            std::fputs(usage_text, stdout);
            std::fputs(help_text, stdout);
            // stdout is buffered, so a full disk or closed pipe may show only when it is flushed.
            // The result of the flush therefore decides the exit code.
            return std::fflush(stdout) == 0 ? exit_done : exit_output;
        } else if (a == "--version") {
            std::printf("nodelist-export %s\n", platform::project_version);
            return std::fflush(stdout) == 0 ? exit_done : exit_output;
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "--binkd" || a == "--json" || a == "--csv") {
            const int k = a == "--binkd" ? binkd_out : a == "--json" ? json_out : csv_out;
            // A second --json, say, would replace the first name and leave that file unwritten
            // without a word, so it is refused. "-" is not empty and counts as given.
            if (!o.outputs[k].empty()) {
                complain("%s given twice", a.c_str());
                return exit_usage;
            }
            if (!value(i, a, o.outputs[k])) {
                return exit_usage;
            }
        } else if (a == "--find") {
            if (o.find_given) {
                complain("--find given twice");
                return exit_usage;
            }
            o.find_given = true;
            if (!value(i, a, o.find)) {
                return exit_usage;
            }
        } else if (a == "--domain") {
            // The test for a repeat comes first, so a repeated option neither consumes a value nor
            // complains about a lacking one. value() prints its own complaint, hence the inner
            // test before printing here.
            if (domain_given || !value(i, a, o.domain)) {
                if (domain_given) {
                    complain("--domain given twice");
                }
                return exit_usage;
            }
            domain_given = true;
            if (!is_binkd_domain(o.domain)) {
                complain("--domain %s: not a domain name binkd reads", quoted(o.domain).c_str());
                return exit_usage;
            }
        } else if (a == "--default-zone") {
            std::string zone;
            if (zone_given || !value(i, a, zone)) {
                if (zone_given) {
                    complain("--default-zone given twice");
                }
                return exit_usage;
            }
            zone_given = true;
            if (!read_zone(zone.c_str(), o.default_zone)) {
                complain("--default-zone %s: not a zone of 1 to 65535", quoted(zone).c_str());
                return exit_usage;
            }
        } else if (a == "--charset") {
            if (charset_given || !value(i, a, o.charset)) {
                if (charset_given) {
                    complain("--charset given twice");
                }
                return exit_usage;
            }
            charset_given = true;
        } else {
            complain("unknown option %s", quoted(a).c_str());
            return exit_usage;
        }
    }
    if (inputs.size() != 1) {
        // The count is passed with both formats. The first has no conversion for it, and printf
        // ignores surplus arguments.
        complain(inputs.empty() ? "needs a NODELIST" : "needs one NODELIST, not %zu",
                 inputs.size());
        return exit_usage;
    }
    o.input = inputs[0];
    bool any = o.find_given;
    // --find prints its entry on standard output, so it counts as one user of it. With --json -
    // that makes two, and the run is refused before the texts can mix.
    int to_stdout = o.find_given ? 1 : 0;
    for (int k = 0; k < output_kinds; ++k) {
        any = any || !o.outputs[k].empty();
        to_stdout += o.outputs[k] == "-";
        // Each kind is compared with those before it, so a pair is met once. "-" is exempt because
        // the count of standard output users deals with it.
        for (int j = 0; j < k; ++j) {
            if (!o.outputs[k].empty() && o.outputs[k] != "-" && o.outputs[k] == o.outputs[j]) {
                complain("%s and %s name the same file", option_names[j], option_names[k]);
                return exit_usage;
            }
        }
    }
    if (!any) {
        complain("nothing to do: give --binkd, --json, --csv or --find");
        return exit_usage;
    }
    if (to_stdout > 1) {
        complain("only one output can go to standard output");
        return exit_usage;
    }
    stop = false;
    return exit_done;
}

// True when path names the same file as the input (or the same name).
bool names_input(const std::string& path, const std::string& input) {
    // Equal names settle it without a look at the disk, and so work for a file that cannot be
    // examined.
    if (path == input) {
        return true;
    }
    struct stat a {
    }, b{};
    // Device and inode together identify a file, and stat follows links, so a hard or symbolic
    // link to the input is recognised under another name. An output that does not exist yet fails
    // the first stat and is no match.
    return stat(path.c_str(), &a) == 0 && stat(input.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Writes chunk whole to the descriptor fd (standard output, a device, a pipe) and
// clears it; false, with errno set, when that fails.
bool write_all(int fd, std::string& chunk) {
    if (!platform::write_all(fd, chunk.data(), chunk.size())) {
        return false;
    }
    // The writers go on appending to the same string, so a chunk left full would be written again
    // with the next one. On failure it keeps its text.
    chunk.clear();
    return true;
}

// Writes to the descriptor directly, bypassing the buffer of stdout. The paths that use that
// buffer, --help and --version, end the run before any output is opened.
bool write_stdout(std::string& chunk) {
    if (!write_all(STDOUT_FILENO, chunk)) {
        complain("standard output: %s", std::strerror(errno));
        return false;
    }
    return true;
}

// An output is made faster than the disk takes it: its writing to disk is started after
// every megabyte written, so that the disk is busy from the start and the final flush
// waits for little.
constexpr off_t write_behind_step = off_t{1} << 20;

// One output: standard output; a file, written beside its final name and renamed over
// it; or a device or pipe (/dev/null, a FIFO), which is written as it is: a file put in
// its place would take the place of the device.
struct output {
    std::string path;
    platform::replacing_file file;
    // Stays -1 for standard output and for files, so a value of 0 or more is what sends write(),
    // finish() and publish() down the device path.
    int device = -1; // the open device or pipe

    ~output() {
        // Reached with an open descriptor only when the run ends early, since publish() sets it to
        // -1 before closing.
        if (device >= 0) {
            platform::sys_close(device);
        }
    }
    bool to_stdout() const { return path == "-"; }
    // Called once, before write(), finish() and publish() in that order. It decides which of the
    // three ways of writing applies; the later calls follow from to_stdout() and device alone.
    bool open() {
        if (to_stdout()) {
            return true;
        }
        struct stat st {};
        // lstat looks at the name itself, where stat would follow a link and hide it. When nothing
        // has that name the checks are skipped and a new file is made.
        if (lstat(path.c_str(), &st) == 0) {
            if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
                // Opened without O_CREAT or O_TRUNC, as the thing exists and has no content to
                // cut. O_NOCTTY keeps a terminal named as output from becoming the controlling
                // terminal. Opening a FIFO waits until something reads from it.
                device = platform::sys_open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
                return device >= 0 || fail();
            }
            // A link is replaced, never written through; a link to a device is neither.
            struct stat target {};
            // A link to a regular file goes on and is replaced. So does a dangling link, for which
            // stat fails. A link to /dev/null ends here, because renaming over it would swap the
            // link for a file.
            if (S_ISLNK(st.st_mode) && stat(path.c_str(), &target) == 0 &&
                !S_ISREG(target.st_mode)) {
                complain("%s: a symbolic link to something other than a file: not replaced",
                         path.c_str());
                return false;
            }
            if (S_ISBLK(st.st_mode)) {
                complain("%s: a block device: not written", path.c_str());
                return false;
            }
        }
        platform::remove_stale_temps_of(path);
        if (!file.open(path, platform::text_mode::write_lf)) {
            return fail();
        }
        file.write_behind_every(write_behind_step);
        return true;
    }
    // On success the chunk is empty whichever way it went, as chunk_sink users rely on. On failure
    // the message has been printed, so callers only pass the false on.
    bool write(std::string& chunk) {
        if (to_stdout()) {
            return write_stdout(chunk);
        }
        if (device >= 0) {
            return write_all(device, chunk) || fail();
        }
        // Flushed at once: a large chunk then goes to the file in one call, not through
        // the buffer.
        if (!file.write(chunk) || !file.file().flush()) {
            return fail();
        }
        chunk.clear();
        return true;
    }
    // Only a file has anything to finish. The others have already been written to where they
    // belong, so they pass at once.
    bool finish() { return to_stdout() || device >= 0 || file.finish() || fail(); }
    bool publish() {
        if (device >= 0) {
            int fd = device;
            // Cleared before the close, even if that fails: the destructor would otherwise close
            // the number a second time, when it may belong to something else. The result of the
            // close is checked because a late write error can surface there.
            device = -1;
            return platform::sys_close(fd) == 0 || fail();
        }
        return to_stdout() || file.publish() || fail();
    }
    // Returns false so that "call || fail()" both reports and yields the result. It reads errno,
    // so nothing that may change errno can come between the failed call and this one.
    bool fail() {
        complain("%s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
};

} // namespace

// Everything that can be refused from the arguments or the list is checked before the first output
// is opened, so bad usage or an unreadable list leaves existing outputs alone. From there the
// order is open all, write all, finish all, publish all, then print the entry of --find.
int run(int argc, char** argv) {
    options o;
    bool stop = false;
    int rc = parse(argc, argv, o, stop);
    if (stop) {
        // parse() has named the particular mistake already; the usage follows it. After --help or
        // --version the code is a different one and nothing more is printed.
        if (rc == exit_usage) {
            std::fputs(usage_text, stderr);
        }
        return rc;
    }
    nodelist::charset_decoder charset;
    std::string error;
    if (!nodelist::charset_decoder::make(o.charset, charset, error)) {
        complain("--charset: %s", quoted(error).c_str());
        return exit_usage;
    }
    wanted_address wanted;
    if (o.find_given && !parse_address(o.find, wanted)) {
        complain("--find %s: not an address (Z:N/F, Z:N/F.P, N/F or N/F.P)",
                 quoted(o.find).c_str());
        return exit_usage;
    }

    // A base name stands for its newest issue.
    std::string input = o.input;
    // "NODELIST" has no extension and "NODELIST." has an empty one, so both are looked up. A name
    // such as "NODELIST.123" is taken as it stands.
    if (platform::extension_pos(input) == std::string::npos ||
        platform::extension_pos(input) + 1 == input.size()) {
        if (!archive_io::find_newest_issue(input, error)) {
            complain("%s", error.c_str());
            return exit_input;
        }
        // The lookup changes input in place. A star still at its end means that no issue was put
        // in, so the message shows the name as it was typed.
        if (!input.empty() && input.back() == '*') {
            complain("%s: no issue of this name found", o.input.c_str());
            return exit_input;
        }
    }
    for (int k = 0; k < output_kinds; ++k) {
        // Tested only now, against the resolved name: for "NODELIST" the file at risk is the issue
        // that was found, not the base name.
        if (!o.outputs[k].empty() && o.outputs[k] != "-" && names_input(o.outputs[k], input)) {
            complain("%s %s names the nodelist itself", option_names[k], o.outputs[k].c_str());
            return exit_usage;
        }
    }

    report::issue list;
    if (!report::read_issue(input, list, error, report::reading::entries_only)) {
        complain("%s: %s", input.c_str(), error.c_str());
        return exit_input;
    }
    // Either one is enough to go on. A list with a header and no entries still gives a valid JSON
    // document and a CSV table of only the heading.
    if (list.entries.empty() && list.header.empty()) {
        complain("%s: no nodelist (no header line and no entry)", input.c_str());
        return exit_input;
    }
    if (o.verbose && !list.bad.empty()) {
        const report::bad_line& first = list.bad.front();
        complain("%s: %zu lines are no entries and left out, the first line %u: %s", input.c_str(),
                 list.bad.size(), first.line_number, first.reason);
    }
    // Asked for binkd alone, since JSON and CSV can show an address without its zone. One entry
    // without a zone is enough to refuse, and the message names the first.
    if (!o.outputs[binkd_out].empty() && o.default_zone == 0) {
        for (const report::entry& e : list.entries) {
            if (e.zone == 0) {
                complain("%s: no Zone line above %s: give --default-zone", input.c_str(),
                         report::address_text(e).c_str());
                return exit_usage;
            }
        }
    }
    // Without a zone, N/F could fit an entry in each zone, and find_entry() would simply return
    // the first. A list of one zone leaves no doubt, so the short form is accepted there.
    if (o.find_given && wanted.zone == 0 && zone_count(list, o.default_zone) > 1) {
        complain("--find %s: the list has several zones: give Z:N/F", o.find.c_str());
        return exit_usage;
    }

    // One place per kind, null where it was not asked for. All are opened before anything is
    // written, so a directory that does not accept a file is reported before the work of making
    // the text.
    std::vector<std::unique_ptr<output>> outs(output_kinds);
    for (int k = 0; k < output_kinds; ++k) {
        if (o.outputs[k].empty()) {
            continue;
        }
        outs[k] = std::make_unique<output>();
        outs[k]->path = o.outputs[k];
        if (!outs[k]->open()) {
            return exit_output;
        }
    }
    auto sink_of = [&](int k) {
        // k is copied because the sink outlives this call of sink_of, whose parameter is gone by
        // then. outs is held by reference and lives until run() returns.
        return [&, k](std::string& chunk) { return outs[k]->write(chunk); };
    };
    if (outs[binkd_out]) {
        binkd_counts counts;
        auto warn = [&](std::string_view address, std::string_view host, const char* reason) {
            // The address goes out as it is, being made of digits and separators, while the host
            // is text from the list and is quoted. A string_view has no terminator, hence the
            // explicit length.
            complain("%.*s: %s left out: %s", static_cast<int>(address.size()), address.data(),
                     quoted(host).c_str(), reason);
        };
        // The sink has already reported a failed write, so only the exit code is left to give here
        // and after the other two writers.
        if (!write_binkd(list, o.default_zone, o.domain, sink_of(binkd_out), counts, warn)) {
            return exit_output;
        }
        if (o.verbose) {
            std::fprintf(stderr,
                         "nodelist-export: %zu node lines; left out: %zu Down or Hold, %zu "
                         "without IBN, %zu without a host; %zu hosts left out\n",
                         counts.written, counts.skipped[static_cast<int>(binkd_skip::down_or_hold)],
                         counts.skipped[static_cast<int>(binkd_skip::no_ibn)],
                         counts.skipped[static_cast<int>(binkd_skip::no_host)],
                         counts.hosts_left_out);
        }
    }
    if (outs[json_out] && !write_json(list, o.default_zone, charset, sink_of(json_out))) {
        return exit_output;
    }
    if (outs[csv_out] && !write_csv(list, o.default_zone, charset, sink_of(csv_out))) {
        return exit_output;
    }
    // Every file whole and on disk before any takes its final name.
    for (auto& out : outs) {
        if (out && !out->finish()) {
            return exit_output;
        }
    }
    for (auto& out : outs) {
        if (out && !out->publish()) {
            return exit_output;
        }
    }
    // Comes after the publishing, so an address that is not found gives exit code 4 while the
    // files asked for in the same run are still in place.
    if (o.find_given) {
        const report::entry* e = find_entry(list, o.default_zone, wanted);
        if (e == nullptr) {
            if (o.verbose) {
                complain("%s: no entry %s", input.c_str(), o.find.c_str());
            }
            return exit_not_found;
        }
        std::string line = entry_json_line(list, o.default_zone, *e, charset);
        if (!write_stdout(line)) {
            return exit_output;
        }
    }
    return exit_done;
}

} // namespace nodelist_export
