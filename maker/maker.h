// brindle, the nodelist maker: the process-wide state and the records that the whole
// program shares. The operations of each source file are declared in its own header
// (frame.h, log.h, control.h, intake.h ...); the test seams in seams.h.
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
// the "files" block, from the point list up to the zone. segment_type_names
// (segment_text.h) spells them.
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
    // "reportcharset NAME": the charset of the issue's lines that are not UTF-8, for the
    // report's letters (CP437 when not set); "reporttitle TEXT": the report's title.
    opt_text reportcharset;
    opt_text reporttitle;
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

} // namespace maker
