// The maker's log: every message goes through log_line, which writes it with a level
// mark and a time stamp to the log file and, depending on the screen threshold, to
// standard output. Each line is flushed as it is written, so that the log is complete
// whatever ends the run.
#include "maker/core_support.h"
#include "maker/maker.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

std::FILE* log_stream = nullptr;

namespace core_seams {
void (*fatal_hook)(int exit_code) = nullptr;
}

namespace {
// The descriptor of log_stream, kept apart for the crash handler, which must not touch
// the stdio stream.
volatile std::sig_atomic_t log_descriptor = -1;

constexpr char level_marks[] = " ~-+#!";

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
} // namespace

void log_line(int level, const char* format, ...) {
    bool to_file = log_stream != nullptr && passes(level, settings.loglevel);
    bool to_screen = passes(level, run.screen_level);
    if (!to_file && !to_screen) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string message = format_message(format, args);
    va_end(args);

    if (to_file) {
        int mark_index = level < 0 ? 0 : (level > 5 ? 5 : level);
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[18];
        if (std::strftime(stamp, sizeof stamp, "%d %b %T", &local) == 0) {
            stamp[0] = '\0';
        }
        // One message, one line: a control byte in the text (a line end in a file name,
        // say) is written as "?", so that nothing in it can pass for a line of its own.
        std::string line = message;
        for (char& c : line) {
            if (static_cast<unsigned char>(c) < 0x20) {
                c = '?';
            }
        }
        std::fprintf(log_stream, "%c %s BRDL ", level_marks[mark_index], stamp);
        std::fwrite(line.data(), 1, line.size(), log_stream);
        std::fputc('\n', log_stream);
        std::fflush(log_stream);
    }
    if (to_screen) {
        std::fwrite(message.data(), 1, message.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void log_fatal(const char* message, int exit_code) {
    if (message != nullptr && message[0] != '\0') {
        log_line(5, "%s", message);
        std::fputs(message, stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    log_close();
    if (core_seams::fatal_hook != nullptr) {
        core_seams::fatal_hook(exit_code);
    }
    std::exit(exit_code);
}

bool log_open(const std::string& path) {
    log_close();
    std::FILE* stream = std::fopen(path.c_str(), "a");
    if (stream == nullptr) {
        return false;
    }
    log_stream = stream;
    log_descriptor = fileno(stream);
    return true;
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
