// The program frame of brindle: the run state, the command line, the control-file
// lookup, the processing and publishing days, the date of the issue, and the run of the
// intake, the composition and the publication in their fixed order.
#include "maker/frame.h"
#include "maker/compose.h"
#include "maker/control.h"
#include "maker/control_check.h"
#include "maker/hatch.h"
#include "maker/helpers.h"
#include "maker/intake.h"
#include "maker/listing_cache.h"
#include "maker/log.h"
#include "maker/maker.h"
#include "maker/netmail.h"
#include "maker/publication.h"
#include "maker/seams.h"
#include "nodelist/diff_engine.h"
#include "platform/decimal.h"
#include "platform/retry.h"
#include "platform/sys_calls.h"
#include "platform/version.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace maker {

maker_settings settings;
run_state run;

const char* const weekday_names[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

const char* const brindle_banner = BRINDLE_NAME " -- Nodelist create Utility";

namespace {
constexpr int default_lock_wait_seconds = 60;
}

namespace test_seams {
int lock_wait_seconds = default_lock_wait_seconds;
}

namespace {

const char* const help_text = "This program is used to maintain nodelist segments\n"
                              "and create a new nodelist and diff for each week.\n"
                              "Use Dapsen to create a difference file between two nodelists.\n"
                              "\n"
                              "Brindle [switches] controlfile[.CTL]\n"
                              "-D\t(dd.mm.yy) assume current date to be dd.mm.yy\n"
                              "\t(forced creation of nodelist for that date)\n"
                              "-l\tfile to log to\n"
                              "-v\t(0-5) log level to show on screen\n"
                              "-p\tforce processing \n"
                              "-t\tjust test every file and move update files\n"
                              "-c\tcheck the control file and show its settings\n";

const char* const default_control_file = "brindle.cfg";
const char* const lock_suffix = ".lock";

// The lock that keeps a second run off the site while this one works: an exclusive
// flock on a file beside the control file, held until the run ends.
class site_lock {
  public:
    site_lock() = default;
    ~site_lock() {
        if (fd_ >= 0) {
            platform::sys_close(fd_); // releases the lock
        }
    }
    site_lock(const site_lock&) = delete;
    site_lock& operator=(const site_lock&) = delete;

    // Waits up to wait_seconds for the lock. False (reported) when another run holds it
    // that long or the lock file cannot be opened.
    bool take(const std::string& control_file, int wait_seconds) {
        const std::string path = control_file + lock_suffix;
        fd_ = platform::sys_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            log_line(log_level::error, "Could not open the lock file %s: %s", path.c_str(),
                     std::strerror(errno));
            return false;
        }
        const long wait_steps = static_cast<long>(wait_seconds) * 10;
        for (long step = 0;; ++step) {
            if (platform::retry_interrupted([&] { return ::flock(fd_, LOCK_EX | LOCK_NB); }) == 0) {
                return true;
            }
            if (errno != EWOULDBLOCK) {
                log_line(log_level::error, "Could not lock %s: %s", path.c_str(),
                         std::strerror(errno));
                return false;
            }
            if (step >= wait_steps) {
                break;
            }
            struct timespec tenth = {0, 100000000};
            nanosleep(&tenth, nullptr);
        }
        log_line(log_level::error, "Another run of brindle holds %s; giving up after %d seconds",
                 path.c_str(), wait_seconds);
        return false;
    }

  private:
    int fd_ = -1;
};
const char* const control_extension = ".ctl";

void exit_hook() {
    release_settings();
}

extern "C" void crash_handler(int) {
    // Only what is safe inside a signal handler: every log line has already been
    // flushed to the descriptor; make it durable and abort.
    log_sync_for_crash();
    std::signal(SIGSEGV, SIG_DFL);
    std::abort();
}

// Reads an integer the way "%d" does inside a scanf format; returns the position after
// it, or nullptr when there is none.
const char* scan_int(const char* text, int& value) {
    if (!platform::read_int(text, value)) {
        return nullptr;
    }
    return text + platform::scan_decimal(text).end;
}

// Decides the processing and publishing days and whether this run processes.
void decide_days() {
    if (settings.process_day != -1) {
        run.process_day_given = true;
    } else if (settings.publish_day == -1) {
        settings.process_day = 5;
        log_line(log_level::notice, "Process not defined, using %s", weekday_names[5]);
    }
    if (!run.forced) {
        run.process_now = settings.process_day == run.today_weekday || !run.process_day_given;
    }
    if (settings.process_day == -1) {
        settings.process_day = settings.publish_day;
    } else if (settings.publish_day == -1) {
        settings.publish_day = settings.process_day;
    }
    if (!run.process_day_given && !run.forced) {
        log_line(log_level::progress, "No Processday, forced processing");
        run.process_now = true;
    }
    log_line(log_level::progress, "Processday %s, Publishday %s",
             weekday_names[settings.process_day], weekday_names[settings.publish_day]);
}

// Moves the date of the issue forward to the publishing day, unless the real clock
// already shows that day.
void decide_issue_date() {
    if (settings.publish_day != run.today_weekday) {
        int days = settings.publish_day - run.run_date.tm_wday;
        if (days < 0) {
            days += 7;
        }
        std::tm moved = run.run_date;
        moved.tm_mday += days;
        moved.tm_isdst = -1;
        std::time_t when = std::mktime(&moved);
        if (when != static_cast<std::time_t>(-1)) {
            run.run_time = when;
            localtime_r(&run.run_time, &run.run_date);
        }
    }
    char text[32];
    if (std::strftime(text, sizeof text, "%a %b %e", &run.run_date) == 0) {
        text[0] = '\0';
    }
    log_line(log_level::trace, "The nodelist is for %.10s %d", text, run.run_date.tm_year + 1900);
}

// The date of the previous issue: the calendar date seven days before the issue, at the
// same time of day. Counting back 604800 seconds would land on the wrong day when the
// week holds a change of daylight-saving time.
void decide_last_week_date() {
    std::tm week_before = run.run_date;
    week_before.tm_mday -= 7;
    week_before.tm_isdst = -1;
    if (std::mktime(&week_before) != static_cast<std::time_t>(-1)) {
        run.last_week_date = week_before;
    } else {
        std::time_t last_week = run.run_time - 604800;
        localtime_r(&last_week, &run.last_week_date);
    }
}

} // namespace

// The settings that the frame completes after the control file: the notification of
// errors, the days, the date of the issue and that of the previous one.
void complete_run_settings() {
    // Receipts without an own line for errors: errors are notified the same way.
    if (settings.receipt_notify.enabled && !settings.errors_notify.enabled) {
        settings.errors_notify = settings.receipt_notify;
    }
    decide_days();
    decide_issue_date();
    decide_last_week_date();
}

void install_crash_handler() {
    struct sigaction action {};
    action.sa_handler = crash_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGSEGV, &action, nullptr);
}

// The -D date. Year numbers 0 to 80 stand for 2000 to 2080, 81 to 99 for 1981 to 1999,
// and 100 and above count from 1900 (126 is 2026). Accepted are days 1 to 31, months 1
// to 12 and years up to 9999; a day beyond the month's end is carried into the next
// month by mktime(). Anything else is refused, and the real date stays.
bool apply_date_option(const char* text) {
    int day = 0;
    int month = 0;
    int year = 0;
    const char* p = scan_int(text, day);
    if (p == nullptr || *p != '.') {
        return false;
    }
    p = scan_int(p + 1, month);
    if (p == nullptr || *p != '.') {
        return false;
    }
    if (scan_int(p + 1, year) == nullptr) {
        return false;
    }
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 0 || year > 9999 - 1900) {
        return false;
    }
    std::tm date = run.run_date;
    date.tm_mday = day;
    date.tm_mon = month - 1;
    date.tm_year = year <= 80 ? year + 100 : year;
    date.tm_isdst = -1;
    std::time_t when = std::mktime(&date);
    if (when == static_cast<std::time_t>(-1)) {
        return false;
    }
    run.run_date = date;
    run.run_time = when;
    return true;
}

void usage() {
    log_text(log_level::error, std::string(brindle_banner) + "\n" + help_text);
    log_fatal(nullptr, exit_usage);
}

void reset_settings() {
    settings = maker_settings{};
}

void reset_process_state() {
    log_reset();
    settings = maker_settings{};
    run = run_state{};
    netmail_seams::reset();
    netmail_seams::clock = nullptr;
    forget_hatch_job();
    forget_dir_listings();
    test_seams::fatal_hook = nullptr;
    nodelist::fatal_hook = nullptr;
    test_seams::force_cross_device = false;
    test_seams::lock_wait_seconds = default_lock_wait_seconds;
    platform::reset_faults();
}

void release_settings() {
    settings.segments.clear();
    settings.segments.shrink_to_fit();
    log_close();
    settings.baudrates.clear();
    settings.baudrates.shrink_to_fit();
    opt_text* texts[] = {
        &settings.name,       &settings.copyright,   &settings.prolog,    &settings.epilog,
        &settings.outpath,    &settings.outfile,     &settings.outdiff,   &settings.master,
        &settings.update,     &settings.mailfiles,   &settings.uploads,   &settings.badfiles,
        &settings.messages,   &settings.logfile,     &settings.batchfile, &settings.calledbatchfile,
        &settings.kludgeline, &settings.netmailqueue};
    for (opt_text* text : texts) {
        text->reset();
    }
    settings.report.reset();
    settings.reportcharset.reset();
    settings.reporttitle.reset();
    settings.data_lines.items.clear();
    settings.data_lines.items.shrink_to_fit();
}

namespace {

char help_alias[] = "-?";

struct early_options {
    bool check = false;
    bool version = false;
};

// Looks through the options before getopt() handles them: "--help" is turned into "-?"
// (so that it is handled in its place like -?), "--version" is noted, and so is -c,
// which must be known before a -l option would open a log file. The scan follows
// getopt(): it stops at the first argument that is not an option, or after "--", and
// skips the argument of -D, -l and -v.
early_options scan_options(std::vector<char*>& args) {
    early_options found;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const char* arg = args[i];
        if (arg[0] != '-' || arg[1] == '\0' || std::strcmp(arg, "--") == 0) {
            break;
        }
        if (arg[1] == '-') {
            if (std::strcmp(arg, "--help") == 0) {
                args[i] = help_alias;
            } else if (std::strcmp(arg, "--version") == 0) {
                found.version = true;
            }
            continue; // any other long option is refused by getopt() through usage
        }
        for (const char* p = arg + 1; *p != '\0'; ++p) {
            if (*p == 'c') {
                found.check = true;
            }
            if (std::strchr("Dlv", *p) != nullptr) {
                if (p[1] == '\0') {
                    ++i;
                }
                break;
            }
        }
    }
    return found;
}

} // namespace

namespace {

// Start-up: the time zone, the exit hook (once per process) and the crash handler; the
// run's date and time from the clock, and today's weekday.
void start_up() {
    tzset();
    static bool hook_registered = false;
    if (!hook_registered) {
        std::atexit(exit_hook);
        hook_registered = true;
    }
    install_crash_handler();

    run.run_time = std::time(nullptr);
    run.start_time = run.run_time;
    localtime_r(&run.run_time, &run.run_date);
    run.today_weekday = run.run_date.tm_wday;
}

// What the options may change starts from its default.
void reset_option_settings() {
    log_close();
    settings.logfile.reset();
    settings.batchfile.reset();
    settings.calledbatchfile.reset();
    run.forced = false;
    run.process_now = true;
    settings.loglevel = default_loglevel;
    run.screen_level = 0;
}

// Handles the options of argv (ended by a null pointer) with getopt(); parsing stops at
// the first argument that is not an option. Returns the name of the control file that
// the command line gives, or none.
const char* read_options(int argc, char** argv, const early_options& early) {
    optind = 1;
    int option;
    while ((option = getopt(argc, argv, "+?cD:l:pPtTv:")) != -1) {
        switch (option) {
        case 'D':
            if (!apply_date_option(optarg)) {
                log_line(log_level::error, "Bad date parameter %s", optarg);
            }
            break;
        case 'c':
            break; // found by scan_options
        case 'l':
            if (early.check) {
                break; // a check writes no log
            }
            if (!log_open(optarg)) {
                log_line(log_level::error, "Bad logfile");
            }
            break;
        case 'v': {
            int level = 0;
            if (platform::read_int(optarg, level)) {
                run.screen_level = level;
            }
            break;
        }
        case 'p':
        case 'P':
            run.process_now = true;
            run.forced = true;
            break;
        case 't':
        case 'T':
            run.process_now = false;
            run.forced = true;
            break;
        default:
            usage();
        }
    }
    return optind < argc ? argv[optind] : nullptr;
}

// The control file: the name given (or brindle.cfg), else that name with ".ctl"; the
// usage text ends the run when neither exists.
std::string find_control_file(const char* given) {
    const char* name = given != nullptr ? given : default_control_file;
    std::optional<std::string> found = find_file(name, control_extension);
    if (!found) {
        log_line(log_level::error, "Cannot find configfile %s", name);
        usage();
    }
    return *found;
}

// The banner when -l opened a log, the control file, then the log file it names.
void read_settings() {
    if (log_stream != nullptr) {
        log_line(log_level::error, "%s", brindle_banner);
    }
    read_control_file();
    if (log_stream == nullptr && settings.logfile) {
        // When the file cannot be opened the run goes on without a log file, unreported;
        // the banner then reaches only the screen.
        log_open(*settings.logfile);
        log_line(log_level::error, "%s", brindle_banner);
    }
    log_settle();
}

// The work of a run between opening and closing the message base: the intake on every
// run, the composition and publication on a processing run.
void run_cycle() {
    netmail_open_api();
    place_queued_hatches();
    take_updates();
    if (run.process_now) {
        make_nodelist();
    } else {
        log_line(log_level::progress, "Test mode");
    }
    netmail_close_api();
}

// What the run did, as its exit code.
int run_exit_code() {
    // Netmail left waiting in the queue: the run did not deliver all it had to; only a
    // failed publication says more.
    if ((run.netmail_queued || run.hatch_waiting) && run.exit_code != exit_not_published) {
        return exit_netmail_queued;
    }
    if (run.exit_code == exit_ok && run.submit_needed) {
        return exit_submit_needed;
    }
    return run.exit_code;
}

// The run of the site once its settings are read. One run per site at a time; then the
// directory settings are checked and what a killed run left behind is cleared away
// before the cycle. Returns the exit code.
int run_site() {
    site_lock lock;
    if (!lock.take(run.control_file, test_seams::lock_wait_seconds)) {
        release_settings();
        return exit_site_busy;
    }
    if (!directories_safe()) {
        log_fatal(nullptr, exit_usage);
    }
    take_back_unfinished_publication();
    remove_stale_temps();

    // Notification of errors, days, date of the issue and of the previous one.
    complete_run_settings();
    run_cycle();

    // What the settings own is released; the exit code says what the run did.
    release_settings();
    return run_exit_code();
}

} // namespace

int brindle_main(int argc, char** argv) {
    start_up();
    reset_option_settings();

    // Until the log file is open every message is held back for it.
    std::vector<char*> args(argv, argv + argc);
    early_options early = scan_options(args);
    if (early.version) {
        std::printf("brindle %s\n", platform::project_version);
        return 0;
    }
    if (!early.check) {
        log_hold_early();
    }
    args.push_back(nullptr);
    run.control_file = find_control_file(read_options(argc, args.data(), early));

    // The settings start from their defaults; the control file fills them.
    reset_settings();
    run.exit_code = 0;
    run.submit_needed = false;
    run.version_text = brindle_version_text;
    if (early.check) {
        return check_control_file();
    }
    read_settings();
    return run_site();
}

} // namespace maker
