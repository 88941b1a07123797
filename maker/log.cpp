// The maker's log: every message goes through log_line, which writes it with a level
// mark and a time stamp to the log file and, depending on the screen threshold, to
// standard output. Each line is flushed as it is written, so that the log is complete
// whatever ends the run.
//
// The control file is read before the log file it names can be opened. So that what it
// reports is not lost, a run holds back every message logged while no log file is open
// and writes them, in order and with their own time stamps, as soon as one opens. When
// a log file was named and none could be opened, the held errors (level 5) and every
// later one go to standard error as well, where a scheduler still sees them.
#include "maker/log.h"
#include "maker/helpers.h"
#include "maker/maker.h"
#include "maker/seams.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace maker {

std::FILE* log_stream = nullptr;

namespace test_seams {
void (*fatal_hook)(int exit_code) = nullptr;
}

namespace {
// The descriptor of log_stream, kept apart for the crash handler, which must not touch
// the stdio stream.
volatile std::sig_atomic_t log_descriptor = -1;

constexpr char level_marks[] = " ~-+#!"; // one for each level, trace to error
static_assert(sizeof level_marks - 1 == log_level::error + 1, "a mark for every level");

struct held_line {
    int level;
    std::time_t when;
    std::string message;
    bool own = false; // the program's own text (log_text)
};

bool holding = false;          // messages are held until a log file opens
std::vector<held_line> held;   // what was logged meanwhile, in order
bool open_failed = false;      // a log file was named and could not be opened
bool errors_to_stderr = false; // no log file: level-5 lines also go to standard error
bool stderr_copy_off = false;  // log_fatal writes its own message to standard error
int errors_logged = 0;

// True when a message of this level passes the threshold: level + threshold > 4.
bool passes(int level, int threshold) {
    return static_cast<long long>(level) + threshold > 4;
}

std::string format_message(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int need = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (need < 0) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(need) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(need));
    return text;
}

void write_file_line(int level, std::time_t when, const std::string& message, bool own) {
    int mark_index = std::clamp(level, log_level::trace, log_level::error);
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[18];
    if (std::strftime(stamp, sizeof stamp, "%d %b %T", &local) == 0) {
        stamp[0] = '\0';
    }
    // One message, one line: a control byte in the text (a line end in a file name,
    // say) is written as "?", so that nothing in it can pass for a line of its own. The
    // program's own text keeps its line breaks and tabs.
    const std::string line = own ? std::string(message) : controls_masked(message);
    std::fprintf(log_stream, "%c %s BRDL ", level_marks[mark_index], stamp);
    std::fwrite(line.data(), 1, line.size(), log_stream);
    std::fputc('\n', log_stream);
    std::fflush(log_stream);
}

void write_stderr_line(const std::string& message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
} // namespace

namespace {

// Writes a message, as log_line describes; format_it makes its text when it is needed.
template <typename Make> void log_message(int level, bool own, Make format_it) {
    if (level >= log_level::error) {
        ++errors_logged;
    }
    bool hold = holding && log_stream == nullptr;
    bool to_file = log_stream != nullptr && passes(level, settings.loglevel);
    bool to_screen = passes(level, run.screen_level);
    bool to_stderr = errors_to_stderr && level >= log_level::error && !stderr_copy_off;
    if (!hold && !to_file && !to_screen && !to_stderr) {
        return;
    }
    const std::string message = format_it();

    if (hold) {
        held.push_back({level, std::time(nullptr), message, own});
    }
    if (to_file) {
        write_file_line(level, std::time(nullptr), message, own);
    }
    if (to_screen) {
        std::fwrite(message.data(), 1, message.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (to_stderr) {
        write_stderr_line(message);
    }
}

} // namespace

void log_line(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_message(level, false, [&] { return format_message(format, args); });
    va_end(args);
}

void log_text(int level, const std::string& text) {
    log_message(level, true, [&] { return text; });
}

void log_fatal(const char* message, int exit_code) {
    if (holding) {
        // The run ends before the frame opened the log file that the control file names.
        if (log_stream == nullptr && settings.logfile) {
            log_open(*settings.logfile);
        }
        log_settle();
    }
    if (message != nullptr && message[0] != '\0') {
        stderr_copy_off = true;
        log_line(log_level::error, "%s", message);
        stderr_copy_off = false;
        std::fputs(message, stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    log_close();
    if (test_seams::fatal_hook != nullptr) {
        test_seams::fatal_hook(exit_code);
    }
    std::exit(exit_code);
}

bool log_open(const std::string& path) {
    log_close();
    std::FILE* stream = std::fopen(path.c_str(), "a");
    if (stream == nullptr) {
        open_failed = true;
        return false;
    }
    log_stream = stream;
    log_descriptor = fileno(stream);
    if (holding) {
        holding = false;
        for (const held_line& line : held) {
            if (passes(line.level, settings.loglevel)) {
                write_file_line(line.level, line.when, line.message, line.own);
            }
        }
        held.clear();
    }
    return true;
}

void log_hold_early() {
    holding = true;
    held.clear();
    open_failed = false;
    errors_to_stderr = false;
}

void log_settle() {
    if (!holding) {
        return;
    }
    holding = false;
    if (log_stream == nullptr && open_failed) {
        errors_to_stderr = true;
        for (const held_line& line : held) {
            if (line.level >= log_level::error) {
                write_stderr_line(line.message);
            }
        }
    }
    held.clear();
}

int log_error_count() {
    return errors_logged;
}

void log_reset() {
    log_close();
    holding = false;
    held.clear();
    open_failed = false;
    errors_to_stderr = false;
    stderr_copy_off = false;
    errors_logged = 0;
}

void log_close() {
    if (log_stream == nullptr) {
        return;
    }
    std::FILE* stream = log_stream;
    log_descriptor = -1;
    log_stream = nullptr;
    std::fclose(stream);
}

int log_fd() noexcept {
    return log_descriptor;
}

void log_sync_for_crash() noexcept {
    int fd = log_descriptor;
    if (fd >= 0) {
        fsync(fd);
    }
}

} // namespace maker
