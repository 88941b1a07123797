// brindle, the nodelist maker: the records that the whole program shares and the
// operations of each of its source files.
//
// The process-wide state, all of it:
// - settings, the settings record, and run, the run state (frame.cpp); every source
//   file reads them directly;
// - the log (log.cpp): log_stream and its descriptor for the crash handler, the
//   messages held back until the log file opens, whether errors go to standard error
//   as well, and the count of level-5 messages;
// - netmail (netmail.cpp): the message being built, the messages collected between
//   netmail_hold and netmail_release, the MSGID serial of the run and the floor below
//   it, and whether the netmail queue may still hold messages;
// - the listing cache (listing_cache.cpp): the directory listings that newest_file
//   keeps and the error of the last listing it could not read (cleared by every
//   newest_file); with them the filings of the intake that wait to be made durable
//   together (intake.cpp);
// - the hatch (hatch.cpp): the job of this run's publication between its preparation
//   and its placement;
// - the message-base library's open state and notice handler, set between
//   netmail_open_api and netmail_close_api (msgbase/msgbase.cpp);
// - nodelist::fatal_hook (nodelist/diff_engine.h), which the composition sets while it
//   makes the nodediff, so that running out of memory there abandons the publication;
// - the SIGBUS handling of mapped files: the table of watched mappings and the handler
//   of platform::mapped_file (platform/mapped_file.cpp), installed only while a mapped
//   file is read and put back after it, and the diff engine's lost-page action
//   (nodelist/scan_thread.cpp);
// - libarchive, loaded once when an archive is first read or written, and kept
//   (archive/libarchive_loader.cpp);
// - the test seams: test_seams and netmail_seams (seams.h) and
//   platform::fault_injection (platform/sys_calls.h);
// - the exit hook and the crash handler that brindle_main installs (frame.cpp).
// reset_process_state (seams.h) puts all of it back to a fresh process's start
// (the listing cache, its error and the waiting filings included), but for the message
// base (ended by netmail_close_api), the SIGBUS handling (put back by its readers) and
// the exit hook and crash handler, which stay installed.
#pragma once

#include "msgbase/msgbase.h"
#include "nodelist/entry_fields.h"
#include "platform/text_file.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class replacing_file;
}

namespace maker {

// ---------------------------------------------------------------------------------
// Shared records

// A FidoNet address zone:net/node.point; a zone of 0 means "not set".
struct fido_address {
    std::uint16_t zone = 0;
    std::uint16_t net = 0;
    std::uint16_t node = 0;
    std::uint16_t point = 0;

    friend bool operator==(const fido_address&, const fido_address&) = default;
};

struct notify_flags {
    bool intl = false;
    bool crash = false;
    bool hold = false;
    bool enabled = false;
};

// The levels of the nodelist hierarchy, counted one way: as the type of a segment in
// the "files" block, from the point list up to the zone. segment_type_names (intake.cpp)
// spells them.
enum segment_level : int {
    level_point = 0,
    level_node = 1,
    level_hub = 2,
    level_network = 3,
    level_region = 4,
    level_zone = 5,
};
constexpr int segment_level_count = 6;

// What "make" builds (maker_settings::make_type): the segment of a hub, a network, a
// region or a zone, numbered one above its level, or the composite of all the zones,
// one above the zone; make_unset until a valid "make" line was read.
enum make_kind : int {
    make_unset = 0,
    make_hub = level_hub + 1,
    make_network = level_network + 1,
    make_region = level_region + 1,
    make_zone = level_zone + 1,
    make_composite = level_zone + 2,
};
static_assert(make_hub == 3 && make_composite == 7, "make_type keeps its numbers");

// The keywords of a nodelist entry as numbers (nodelist::keyword, which also spells
// them), from the highest level down; Pvt, Hold and Down stand where Node may.
enum entry_keyword : int {
    keyword_zone = static_cast<int>(nodelist::keyword::zone),
    keyword_region = static_cast<int>(nodelist::keyword::region),
    keyword_host = static_cast<int>(nodelist::keyword::host),
    keyword_hub = static_cast<int>(nodelist::keyword::hub),
    keyword_node = static_cast<int>(nodelist::keyword::plain),
    keyword_pvt = static_cast<int>(nodelist::keyword::pvt),
    keyword_hold = static_cast<int>(nodelist::keyword::hold),
    keyword_down = static_cast<int>(nodelist::keyword::down),
    keyword_point = static_cast<int>(nodelist::keyword::point),
};
constexpr int entry_keyword_count = nodelist::keyword_count;
// The keyword that heads a segment of this level (Zone for a zone ... Node for a node);
// later lines of the segment carry only keywords below it. For a point list it is Pvt,
// so that its lines may be Hold, Down or Point.
constexpr int head_keyword_of(int level) {
    return keyword_zone + (level_zone - level);
}
static_assert(head_keyword_of(level_zone) == keyword_zone &&
                  head_keyword_of(level_network) == keyword_host &&
                  head_keyword_of(level_hub) == keyword_hub &&
                  head_keyword_of(level_node) == keyword_node &&
                  head_keyword_of(level_point) == keyword_pvt,
              "one keyword heads each level");

// One line of the "files" block.
struct segment_entry {
    std::int32_t number = 0;
    segment_level type = level_point;
    std::string file;
    fido_address notify_address;
};

// An ordered list of texts; appending copies the text.
struct string_list {
    std::vector<std::string> items;
};

using opt_text = std::optional<std::string>; // a text setting: none or a value

// The levels of the log's messages. A message of level n goes into the log file when n
// is at least 5 minus the "loglevel" setting, and onto the screen by the same rule with
// the -v threshold (log_line).
namespace log_level {
inline constexpr int trace = 0;    // the finest details
inline constexpr int debug = 1;    // details
inline constexpr int detail = 2;   // details a coordinator may want to see
inline constexpr int progress = 3; // the steps of the run
inline constexpr int notice = 4;   // what is worth a look: an entry error, a default taken
inline constexpr int error = 5;    // errors: counted, and to standard error without a log
} // namespace log_level
// The "loglevel" setting when the control file gives none: levels 2 to 5 are logged.
constexpr int default_loglevel = 3;

enum unpublished_rule { unpublished_strict = 0, unpublished_internet = 1, unpublished_any = 2 };

// The archives published beside the issue and the nodediff ("pack").
enum pack_format { pack_none = 0, pack_zip = 1 };

// The hatch of published files into file echoes ("hatch", "hatchto", hatch.cpp).
enum hatch_flavour { flavour_normal = 0, flavour_crash = 1, flavour_hold = 2 };
struct hatch_area {
    std::string area;        // the file echo's tag
    std::string description; // the Desc of its TICs; empty: the issue's own title
};
struct hatch_link {
    fido_address address;
    std::string password; // the Pw of its TICs; never logged or shown
};
struct hatch_settings {
    std::optional<hatch_area> list;      // "hatch list"
    std::optional<hatch_area> diff;      // "hatch diff"
    std::vector<hatch_link> links;       // "hatchto", in their order
    std::optional<std::string> outbound; // the own zone's outbound (absolute, one "/")
    std::optional<std::string> ticdir;   // default: "tic" beside the outbound
    int flavour = flavour_normal;
    int wait_seconds = 10; // how long a busy link is waited for
    bool any() const { return list || diff; }
};

// Everything the control file says about this coordinator's segment.
struct maker_settings {
    make_kind make_type = make_unset;
    int make_number = 0;
    opt_text batchfile;
    opt_text calledbatchfile;
    opt_text logfile;
    int loglevel = default_loglevel;
    opt_text kludgeline;
    opt_text name;
    opt_text copyright;
    opt_text prolog;
    opt_text epilog;
    bool comments = false;
    opt_text outpath; // directories: absolute, ending in one "/" after the control file
    opt_text outfile;
    opt_text outdiff;
    pack_format pack =
        pack_none; // with pack_zip, the issue and the nodediff are published packed too
    opt_text master;
    opt_text update;
    opt_text mailfiles;
    opt_text uploads;
    opt_text badfiles;
    opt_text messages;     // "$path" names a Squish base, anything else a *.msg directory
    opt_text netmailqueue; // directory of netmail waiting to be stored in messages
    // An arrived file modified less than this many seconds before the run's start may
    // still be being written and is left for a later run; 0 turns the wait off.
    int settle_seconds = 60;
    int threshold[2] = {-2, -2};
    int process_day = -1; // 0 Sunday ... 6 Saturday, -1 not set
    int publish_day = -1;
    notify_flags errors_notify;
    notify_flags self_notify;
    notify_flags receipt_notify;
    fido_address submit_address;
    notify_flags submit_flags;
    fido_address netaddress;
    std::vector<std::int32_t> baudrates;
    bool baudrates_given = false; // a "baudrate" line was read
    // Where "-Unpublished-" may stand as the phone number of an entry: only with Pvt,
    // Hold and Down (strict), also on entries that carry an Internet flag (internet),
    // or on every entry (any).
    unpublished_rule unpublished = unpublished_strict;
    string_list data_lines;
    std::vector<segment_entry> segments;
    // "report FILE": the change report of every published issue, an HTML page in FILE
    // and its text beside it (report_text_path); "notify report": the text by netmail
    // to netaddress.
    opt_text report;
    notify_flags report_notify;
    hatch_settings hatch;
    bool submit_packed = false; // "submit ADDRESS packed": the archive goes up ("pack zip")
};

// The exit codes of brindle.
enum brindle_exit : int {
    exit_ok = 0,              // normal end, nothing to send on
    exit_no_make = 6,         // the control file has no valid "make" line
    exit_submit_needed = 8,   // normal end, a segment must be sent on
    exit_usage = 9,           // usage, no output file, unsafe directory settings
    exit_issue = 16,          // the new issue was published, no nodediff
    exit_issue_and_diff = 17, // the new issue and its nodediff were published
    exit_entry_errors = 32,   // an update file had entry errors
    exit_netmail_queued = 94, // netmail or a hatch could not be placed and waits in its queue
    exit_site_busy = 95,      // another run holds the site
    exit_not_published = 96,  // a processing run could not publish (or submit) its work
    exit_no_control = 97,     // the control file cannot be read, or no memory to read it
};

// How brindle names itself: the sender of its netmail and the start of its banner; with
// a "+" (brindle_version_text) the PID kludge and the tear line of its netmail.
#define BRINDLE_NAME "Brindle 1.11"
inline constexpr const char* brindle_version_text = BRINDLE_NAME "+";

// The run of one brindle process.
struct run_state {
    int screen_level = 0;
    bool process_now = true;
    bool forced = false;
    bool process_day_given = false;
    int today_weekday = 0;
    std::tm run_date{};
    std::time_t run_time = 0;   // the time value of run_date
    std::time_t start_time = 0; // the real clock at start (not moved by -D)
    std::tm last_week_date{};
    std::string control_file;
    int exit_code = 0;
    bool submit_needed = false;
    // Netmail that could not be stored waits in the netmail queue at the end of the run
    // (the run ends with 94 unless a failed publication says more); submit_unstored
    // when the submit message is among it.
    bool netmail_queued = false;
    bool submit_unstored = false;
    // A hatch waits in the hatch queue at the end of the run (94 as for netmail).
    bool hatch_waiting = false;
    const char* version_text = brindle_version_text;
};

extern maker_settings settings;
extern run_state run;

extern const char* const weekday_names[7]; // "Sunday" ... "Saturday"

// ---------------------------------------------------------------------------------
// Program frame (frame.cpp)

int brindle_main(int argc, char** argv);
[[noreturn]] void usage();
void reset_settings();   // every setting to its start value
void release_settings(); // frees what the settings own; harmless when repeated

// ---------------------------------------------------------------------------------
// Log (log.cpp)

extern std::FILE* log_stream; // the open log file, or none

void log_line(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A text of the program's own (the usage text) logged as log_line logs a message, but
// with its line breaks and tabs kept: the mark and time stand before its first line.
void log_text(int level, const std::string& text);
[[noreturn]] void log_fatal(const char* message, int exit_code);
// Opens the log file for appending; false when it cannot be opened.
bool log_open(const std::string& path);
void log_close();

// ---------------------------------------------------------------------------------
// String and file helpers (helpers.cpp)

void tabs_to_spaces(char* text);
// Text from outside (a file name, a line of an update file) as a log line or a message
// carries it: every byte below 0x20 becomes "?", so that none can break a line or begin
// a kludge; with keep_line_feeds the line feeds stay.
std::string controls_masked(std::string text, bool keep_line_feeds = false);
void strip_trailing_space(char* text);
char* skip_blanks(char* text);
// The part of a line read into buffer that the checks look at: without its line feed,
// trailing blanks, the remark after " ;" and leading blanks. Null for a line that holds
// nothing to look at (a comment, or at most one character).
char* significant_part(char* buffer);
char* split_word(char* text); // cuts at the first space; the rest after blanks, or none
void remove_blanks(char* text);
// The same, with a quick path for a text that holds none of them.
void remove_blanks_fast(char* text);
void strip_trailing_char(std::string& text, char c);
std::string slash_path(std::string path); // every "\" becomes "/"
// The name if that file exists, else the name with its extension replaced by ext if
// that exists, else none.
std::optional<std::string> find_file(const std::string& name, const std::string& ext);
// The directories of paths (as platform::dir_part gives them), each once, in the order
// first met.
std::vector<std::string> distinct_dirs(const std::vector<std::string>& paths);
// Makes the entries of a directory durable; a failure is logged at level 5 and false.
bool sync_dir_logged(const std::string& dir);

// ---------------------------------------------------------------------------------
// Control file (control.cpp)

struct line_reader;

void read_control_file();
void control_line(char* line, line_reader& reader);
void normalize_dir(opt_text& dir);
void segment_notify_default(fido_address& address, int number);
void parse_notify_flags(char* text, notify_flags& flags);

// ---------------------------------------------------------------------------------
// Line reader (lines.cpp)

constexpr int line_buffer_size = 512;

// The significant lines of an open text file, one at a time, each as next_line leaves
// it in the buffer. A handler that reads on through a block hands back the line that
// ended it (the "files" line after a "data" block); that line is the next one handed
// out.
struct line_reader {
    platform::text_file& stream;
    char* buffer;                // line_buffer_size bytes; every line handed out lies in it
    char* handed_back = nullptr; // the line that next() hands out again, or none

    char* next(); // the next line, or nullptr at the end of the file
    void push_back(char* line);
};

using line_handler = void (*)(char* line, line_reader& reader);

char* next_line(char* buffer, platform::text_file& stream);
void handle_file(const std::string& path, line_handler handler);

// ---------------------------------------------------------------------------------
// Entry check (entry_check.cpp)

// Checks one entry line and logs what is wrong with it. Returns the message of its
// error, as the checked copy writes it after ";E ", or nullptr when the line passes.
const char* check_line(char* line);
int check_file(const std::string& source, const std::string& target, std::time_t time);

// Outcome of checking an update file into its checked copy.
enum class check_outcome {
    clean,       // every line passed; the checked copy is written
    errors,      // lines had errors (or no entry line at all); the checked copy is written
    unreadable,  // the update file could not be opened or read; nothing written
    not_written, // the checked copy could not be written
};
// check_file for the intake: a read error is reported, not fatal, and a lone carriage
// return ends a line as CR LF and LF do. A file without a single entry line is refused
// (";E No entry lines"), so that an accident cannot wipe a segment. With report, the
// lines of the error report go there as well: each ";E " line with the refused entry
// under it ("; " and the line), as the checked copy holds them; report_whole becomes
// false when memory ran out while they were collected. The checked copy is written as
// target with the time given, unsynced; with pending it is not named at all: it
// is left there, whole but unsynced and without its time, under its temporary name for
// the caller to record (the intake).
check_outcome check_update_file(const std::string& source, const std::string& target,
                                std::time_t time, std::string* report = nullptr,
                                bool* report_whole = nullptr,
                                platform::replacing_file* pending = nullptr);
// The same for an update file's bytes held in memory (the member of an archive);
// source names them in the messages.
check_outcome check_update_bytes(const std::string& bytes, const std::string& source,
                                 const std::string& target, std::time_t time,
                                 std::string* report = nullptr, bool* report_whole = nullptr,
                                 platform::replacing_file* pending = nullptr);

// ---------------------------------------------------------------------------------
// File operations (fileops.cpp)

// What rename_or_copy did.
enum class move_result {
    renamed,       // the source is now the target
    copied,        // copied across file systems (synced), then the source removed
    source_kept,   // copied, but the source could not be removed (errno set)
    rename_failed, // nothing changed (errno set)
    copy_failed,   // nothing changed; the copy wrote why on standard error
};
// Moves source to target, replacing it, keeping its modification time: a rename, or
// where rename() says the two lie on different file systems (or the test seam
// force_cross_device says so), a copy written beside the target, synced and renamed into
// place, and then the source removed. With sync a rename is made durable in both
// directories at once; without, the caller syncs them. The one move of the maker: every
// move between its directories goes through it.
move_result rename_or_copy(const std::string& source, const std::string& target, bool sync);
// rename_or_copy with its failures reported on standard error; 0 or -1 (a source that
// could not be removed after its copy counts as moved).
int move_file(const std::string& source, const std::string& target, bool sync = true);
// Writes a copy of source as target (beside it, synced, renamed) with the modification
// time mtime; false on failure, reported on standard error.
bool file_copy_as(const std::string& source, const std::string& target, std::time_t mtime);
int make_path(const std::string& path);

// ---------------------------------------------------------------------------------
// FidoNet address (address.cpp)

void address_parse(const char* text, fido_address& address);
std::string address_format(const fido_address* address); // "<null>" for none

// ---------------------------------------------------------------------------------
// Netmail (netmail.cpp)

enum netmail_mode { netmail_formatted = 0, netmail_literal = 1 };

// Start-up of the message-base library; then the messages waiting in the netmail queue
// are stored, in their order, before any message of this run.
void netmail_open_api();
void netmail_close_api();
// The attributes of a message that this site files for itself to read: sent and local,
// so that it is not sent anywhere.
constexpr std::uint32_t attr_self_copy = msgbase::attr_sent | msgbase::attr_local;
void netmail_begin(const fido_address& destination, const std::string& subject,
                   std::uint32_t attributes);
void netmail_printf(netmail_mode mode, const char* text, ...) __attribute__((format(printf, 2, 3)));
// True when the message was stored in the area or waits whole in the netmail queue.
// Between netmail_hold and netmail_release a message is only collected.
bool netmail_send();
// From now on netmail_send collects the messages for netmail_release.
void netmail_hold();
// The number of messages collected since netmail_hold.
std::size_t netmail_held();
// Stores the collected messages together, in their order (those that cannot be stored
// go into the netmail queue), and ends the collecting. For each message: true when it
// was stored or waits whole in the queue. prepare is called once, before any of them is
// flushed to disk; when it returns false, none is stored or queued.
std::vector<bool> netmail_release(const std::function<bool()>& prepare);
std::string make_control_info(const std::string& kludge_lines);
// True when the notification was stored (or none was due).
bool notify_errors(const std::string& path, const fido_address& addressee);
// The same with the report already made (the lines that the entry check wrote, see
// check_update_file), nothing read back; without a report the notice tells of a severe
// error at this site. False, with a level-5 line, when it was not stored or could not
// be made whole.
bool notify_errors(const std::string& path, const std::string* report,
                   const fido_address& addressee);
bool notify_receipt(const std::string& path, const fido_address& addressee);
// The error notice for an update file refused as a whole (an archive that cannot be
// taken in): name is the file's, problem the line that says why.
bool notify_refusal(const std::string& name, const std::string& problem,
                    const fido_address& addressee);

// ---------------------------------------------------------------------------------
// Segment files: their text and the header check (segment_text.cpp)

extern const char* const segment_type_names[segment_level_count]; // "POINT" ... "ZONE"

enum class header_result { refused, accepted, unreadable };
// The header check of a segment file, telling a file that cannot be read from one that
// is refused.
header_result check_segment_header(const std::string& path, const segment_entry& entry);

// A whole segment file read into memory in text mode (a CR before a LF and a final
// 0x1A dropped); a file that cannot be opened or read is reported at level 5.
enum class segment_read { whole, failed };
segment_read read_segment_file(const std::string& path, std::string& text);
// The same bytes as they are on disk, with their CRs; only a final 0x1A is dropped.
segment_read read_segment_bytes(const std::string& path, std::string& raw);
// The same on a file's bytes as read_segment_bytes gives them (path for the messages).
header_result check_segment_raw(const std::string& path, std::string_view raw,
                                const segment_entry& entry);

// One line of a segment file's bytes, as the quick paths of the check and of the
// composition see it. A clean line holds only bytes above 0x20 before its line end,
// which is CR LF, LF or the end of the text; any other line is taken the slow way, in
// text mode and in the pieces of the line reader.
struct raw_line {
    enum kind_type { clean_crlf, clean_lf, clean_last, other };
    const char* start = nullptr;
    std::size_t length = 0;  // the line with its line end
    std::size_t content = 0; // the bytes before its first byte at or below 0x20
    kind_type kind = other;
    // Clean and short enough to be one piece of the line reader.
    bool quick() const { return kind != other && content <= quick_line_limit; }
    static constexpr std::size_t quick_line_limit = 500;
};
// A quick line with its CR LF is one piece of the line reader (at most 511 characters).
static_assert(raw_line::quick_line_limit + 2 <= line_buffer_size - 1,
              "a quick line fits one piece of the line reader");
raw_line next_raw_line(std::string_view raw, std::size_t pos);
// The line in text mode (a CR before its LF dropped), into text.
void text_mode_line(const raw_line& line, std::string& text);

// The header check of one segment text, line by line: the first significant line must
// carry the segment's keyword and number, no later one a keyword of its level or above.
struct segment_check {
    const std::string& path; // for the messages
    const segment_entry& entry;
    segment_level type = level_point;
    int head = 0; // the entry_keyword that the first line carries
    bool first = true;

    segment_check(const std::string& path, const segment_entry& entry);
    // One significant line as the line reader delivers it; false when it refuses the file.
    bool line(char* line);
    // Every significant line of a text-mode text; false when one refuses the file.
    bool text(std::string_view text, char* buffer);
    // True for a quick line that passes without a look at its pieces; any other line
    // goes through text() in text mode.
    bool passes_quickly(const raw_line& line) const;
};

// The pieces of a text in memory as the 512-byte line reader delivers them from a
// file: each line, its line feed included, cut into pieces of at most 511 characters.
struct segment_pieces {
    std::string_view text;
    std::size_t pos = 0;
    std::size_t line_left = 0; // bytes of the current line not yet delivered
    // Copies the next piece into buffer (line_buffer_size bytes), NUL-terminated;
    // false at the end of the text.
    bool next(char* buffer);
};
// ---------------------------------------------------------------------------------
// Directory listings (listing_cache.cpp)

// The newest file of a segment: for a name with an extension, that name (whether or
// not the file is there); else the newest file named NAME.* (by modification time,
// then by name; a directory is no file), or none when no file matches or the directory
// could not be listed (newest_file_error tells which).
[[nodiscard]] std::optional<std::string> newest_file(const std::string& name);
// ---------------------------------------------------------------------------------
// Update-file intake (intake.cpp)

void take_updates();
// False (after a level-5 message naming the two settings) when the directory settings
// would let an arrived file be deleted without being filed or refused on record.
bool directories_safe();
// Removes the temporary files that a killed run left in the site's directories.
void remove_stale_temps();

// ---------------------------------------------------------------------------------
// Composition and publication (compose.cpp, issue_text.cpp, segment_append.cpp,
// publication.cpp)

// "January" ... "December", as the header line of an issue names the month. February
// is spelled "Febrary" on purpose: the header lines of the issues this maker has always
// published carry it so, and the header of a February issue stays as it has been.
extern const char* const month_names[12];

// The day number of a date as issues and nodediffs are named: three digits, 001 to 366.
std::string day_number(const std::tm& date);
void make_nodelist();
// Takes back what a publication cut off before the rename of its issue left in place
// (the batch file, the nodediff of that day), each with a level-4 line, so that no
// nodediff stands without its issue. Found by the issue's temporary file, still beside
// them; called at the start of a run, before anything else touches the site.
void take_back_unfinished_publication();
// The name of the archive that "pack zip" publishes of a file: base (outpath + outfile
// or outpath + outdiff, as the batch line names it) with ".Z" and the last two digits
// of the day number ("out/NET123" and "352" give "out/NET123.Z52").
std::string packed_name(const std::string& base, const std::string& day);

// ---------------------------------------------------------------------------------
// Change report (report_run.cpp)

// The text report beside the page: FILE with ".txt" in place of an ".html" or ".htm"
// extension, else with ".txt" appended.
std::string report_text_path(const std::string& html_path);
// After the issue at issue_path is published: compares it with the previous issue (the
// one at previous_path, else the newest issue kept under the outfile name), writes the
// report and sends it, as the settings ask. Failures are logged and change nothing else.
void write_change_report(const std::string& issue_path, const std::string& previous_path);

} // namespace maker
