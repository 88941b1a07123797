// The line reader, through which every text input of the maker passes.
#include "maker/lines.h"
#include "maker/helpers.h"
#include "maker/log.h"
#include "maker/maker.h"
#include "maker/seams.h"

#include <cerrno>
#include <new>
#include <sys/stat.h>
#include <vector>

namespace maker {

// Opens a text file for reading; a directory counts as a file that cannot be opened.
bool open_source(const std::string& path, platform::text_file& stream) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return stream.open(path, platform::text_mode::read);
}

[[noreturn]] void cannot_open(const std::string& path) {
    log_line(log_level::error, "Could not open %s", path.c_str());
    log_fatal(nullptr, exit_no_control);
}

[[noreturn]] void cannot_read(const std::string& path) {
    log_line(log_level::error, "Could not read %s", path.c_str());
    log_fatal(nullptr, exit_no_control);
}

// Allocates the line buffer of one file; ends the run when there is no memory.
std::vector<char> line_buffer(platform::text_file& stream) {
    try {
        return std::vector<char>(line_buffer_size, '\0');
    } catch (const std::bad_alloc&) {
        stream.close();
        log_fatal("No memory in handle_file!", exit_no_control);
    }
}

namespace {

// Hands every significant line of the reader's stream to the handler, and a line
// handed back as the next one. Returns false when the stream reported a read error.
bool run_handler(line_reader& reader, line_handler handler) {
    while (char* line = reader.next()) {
        handler(line, reader);
        if (reader.stream.at_eof()) {
            break;
        }
    }
    return !reader.stream.read_error();
}

} // namespace

char* line_reader::next() {
    if (handed_back != nullptr) {
        // A line handed back at the very end of the file is not handed out again.
        char* line = handed_back;
        handed_back = nullptr;
        return stream.at_eof() ? nullptr : line;
    }
    return next_line(buffer, stream);
}

void line_reader::push_back(char* line) {
    handed_back = line;
}

char* next_line(char* buffer, platform::text_file& stream) {
    for (;;) {
        if (stream.get_line(buffer, line_buffer_size) == nullptr) {
            return nullptr;
        }
        if (char* line = significant_part(buffer)) {
            return line;
        }
    }
}

void handle_file(const std::string& path, line_handler handler) {
    platform::text_file stream;
    if (!open_source(path, stream)) {
        cannot_open(path);
    }
    std::vector<char> buffer = line_buffer(stream);
    line_reader reader{stream, buffer.data()};
    if (!run_handler(reader, handler)) {
        cannot_read(path);
    }
    stream.close();
}

} // namespace maker
