// The nodediff writer: opens the two files, has the engine compare them and writes the
// old file's first line and the C, D and A commands that turn the old file into the new.
#include "nodelist/nodediff.h"

#include "nodelist/diff_engine.h"
#include "platform/sys_calls.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace nodelist {

platform::text_file* nodediff_out = nullptr;

namespace {

void write_command(char letter, int count) {
    char command[16];
    int size = std::snprintf(command, sizeof command, "%c%d\n", letter, count);
    nodediff_out->write(command, static_cast<std::size_t>(size));
}

void write_line(const diff_input& input, int line) {
    nodediff_out->write(input.line_text(line), input.line_length(line));
    nodediff_out->write("\n", 1);
}

} // namespace

void write_nodediff(const change_list& changes, const diff_pair& inputs) {
    if (nodediff_out == nullptr) {
        return;
    }
    const diff_input& old_in = inputs[0];
    const diff_input& new_in = inputs[1];
    const int leading = old_in.leading_lines;
    const int old_lines = leading + old_in.total_lines;
    if (old_lines > 0) {
        write_line(old_in, -leading);
    } else {
        // An empty old file has no first line: an empty line stands in its place, so
        // that the commands still begin on the second line.
        nodediff_out->write("\n", 1);
    }
    int position = 0;
    for (const change_run& run : changes) {
        int a = run.old_start + leading;
        if (a > position) {
            write_command('C', a - position);
            position = a;
        }
        if (run.deleted != 0) {
            write_command('D', run.deleted);
            position += run.deleted;
        }
        if (run.inserted != 0) {
            write_command('A', run.inserted);
            for (int line = run.new_start; line < run.new_start + run.inserted; ++line) {
                write_line(new_in, line);
            }
        }
    }
    if (position < old_lines) {
        write_command('C', old_lines - position);
    }
}

int make_nodediff(const char* old_name, const char* new_name) {
    diff_pair inputs;
    inputs[0].name = old_name;
    inputs[1].name = new_name;
    bool failed = false;
    bool same_name = std::strcmp(old_name, new_name) == 0;
    for (int f = 0; f < 2; ++f) {
        if (f == 1 && same_name) {
            inputs[1].status = inputs[0].status;
        } else if (stat(inputs[f].name, &inputs[f].status) != 0) {
            std::perror(inputs[f].name);
            failed = true;
        }
    }
    for (diff_input& in : inputs) {
        in.handle = platform::sys_open(in.name, O_RDONLY | O_CLOEXEC);
        if (in.handle < 0) {
            std::perror(in.name);
            failed = true;
            continue;
        }
        // A directory opens on POSIX but holds no text to compare.
        struct stat opened {};
        if (fstat(in.handle, &opened) == 0 && S_ISDIR(opened.st_mode)) {
            platform::sys_close(in.handle);
            in.handle = -1;
            errno = EISDIR;
            std::perror(in.name);
            failed = true;
        }
    }

    int result = 2;
    if (!failed) {
        try {
            change_list changes = diff_inputs(inputs);
            if (!changes.empty()) {
                write_nodediff(changes, inputs);
                result = 1;
            } else {
                result = 0;
            }
            release_changes(changes);
        } catch (const std::bad_alloc&) {
            fatal_error("memory exhausted");
        } catch (const std::length_error&) {
            fatal_error("memory exhausted");
        }
        release_inputs(inputs);
    }

    const int old_handle = inputs[0].handle;
    for (int f = 0; f < 2; ++f) {
        diff_input& in = inputs[f];
        if (in.handle < 0 || (f == 1 && in.handle == old_handle)) {
            continue;
        }
        if (platform::sys_close(in.handle) != 0) {
            std::perror(in.name);
            result = 2;
        }
        in.handle = -1;
    }
    std::fflush(stdout);
    return result;
}

} // namespace nodelist
