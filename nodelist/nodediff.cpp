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

namespace {

void write_command(platform::text_file& out, char letter, int count) {
    char command[16];
    int size = std::snprintf(command, sizeof command, "%c%d\n", letter, count);
    out.write(command, static_cast<std::size_t>(size));
}

void write_line(platform::text_file& out, const diff_input& input, int line) {
    out.write(input.line_text(line), input.line_length(line));
    out.write("\n", 1);
}

// Opens one file for the comparison (its status already taken); false after a perror()
// line when it cannot be opened or is a directory.
bool open_input(diff_input& in) {
    in.handle = platform::sys_open(in.name, O_RDONLY | O_CLOEXEC);
    if (in.handle < 0) {
        std::perror(in.name);
        return false;
    }
    // A directory opens on POSIX but holds no text to compare.
    struct stat opened {};
    if (fstat(in.handle, &opened) == 0 && S_ISDIR(opened.st_mode)) {
        platform::sys_close(in.handle);
        in.handle = -1;
        errno = EISDIR;
        std::perror(in.name);
        return false;
    }
    return true;
}

// Compares the two texts in memory and writes the nodediff; the inputs are released.
nodediff_result compare_and_write(diff_pair& inputs, platform::text_file& out) {
    nodediff_result result = nodediff_result::failed;
    try {
        split_inputs(inputs);
        change_list changes = compare_inputs(inputs);
        if (!changes.empty()) {
            write_nodediff(changes, inputs, out);
            result = nodediff_result::written;
        } else {
            result = nodediff_result::same;
        }
        release_changes(changes);
    } catch (const std::bad_alloc&) {
        fatal_error("memory exhausted");
    } catch (const std::length_error&) {
        fatal_error("memory exhausted");
    }
    release_inputs(inputs);
    return result;
}

// Closes the descriptors still open; failed when a close fails.
nodediff_result close_inputs(diff_pair& inputs, nodediff_result result) {
    const int old_handle = inputs[0].handle;
    for (int f = 0; f < 2; ++f) {
        diff_input& in = inputs[f];
        if (in.handle < 0 || (f == 1 && in.handle == old_handle)) {
            continue;
        }
        if (platform::sys_close(in.handle) != 0) {
            std::perror(in.name);
            result = nodediff_result::failed;
        }
        in.handle = -1;
    }
    std::fflush(stdout);
    return result;
}

} // namespace

void write_nodediff(const change_list& changes, const diff_pair& inputs, platform::text_file& out) {
    const diff_input& old_in = inputs[0];
    const diff_input& new_in = inputs[1];
    const int leading = old_in.leading_lines;
    const int old_lines = leading + old_in.total_lines;
    if (old_lines > 0) {
        write_line(out, old_in, -leading);
    } else {
        // An empty old file has no first line: an empty line stands in its place, so
        // that the commands still begin on the second line.
        out.write("\n", 1);
    }
    int position = 0;
    for (const change_run& run : changes) {
        int a = run.old_start + leading;
        if (a > position) {
            write_command(out, 'C', a - position);
            position = a;
        }
        if (run.deleted != 0) {
            write_command(out, 'D', run.deleted);
            position += run.deleted;
        }
        if (run.inserted != 0) {
            write_command(out, 'A', run.inserted);
            for (int line = run.new_start; line < run.new_start + run.inserted; ++line) {
                write_line(out, new_in, line);
            }
        }
    }
    if (position < old_lines) {
        write_command(out, 'C', old_lines - position);
    }
}

nodediff_result make_nodediff(const char* old_name, const char* new_name,
                              platform::text_file& out) {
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
        if (!open_input(in)) {
            failed = true;
        }
    }
    nodediff_result result = nodediff_result::failed;
    if (!failed) {
        for (diff_input& in : inputs) {
            read_input(in);
        }
        result = compare_and_write(inputs, out);
    }
    return close_inputs(inputs, result);
}

struct old_file_ahead::state {
    diff_pair inputs;
    bool started = false;
    bool failed = false;
    scan_ahead ahead; // last: waited for before the inputs go
};

old_file_ahead::old_file_ahead() : state_(std::make_unique<state>()) {}
old_file_ahead::~old_file_ahead() = default;

bool old_file_ahead::start(const char* old_name) {
    state& st = *state_;
    diff_input& old_in = st.inputs[0];
    old_in.name = old_name;
    st.started = true;
    if (stat(old_name, &old_in.status) != 0) {
        std::perror(old_name);
        st.failed = true;
        return false;
    }
    if (!open_input(old_in)) {
        st.failed = true;
        return false;
    }
    read_input(old_in);
    if (st.ahead.start(old_in)) {
        old_in.ahead = &st.ahead;
    }
    return true;
}

bool old_file_ahead::started() const {
    return state_->started;
}

nodediff_result old_file_ahead::make_nodediff(const char* new_name, platform::text_file& out) {
    state& st = *state_;
    diff_input& new_in = st.inputs[1];
    new_in.name = new_name;
    bool failed = st.failed;
    if (stat(new_name, &new_in.status) != 0) {
        std::perror(new_name);
        failed = true;
    } else if (!open_input(new_in)) {
        failed = true;
    }
    nodediff_result result = nodediff_result::failed;
    if (!failed) {
        read_input(new_in);
        result = compare_and_write(st.inputs, out);
    }
    st.inputs[0].ahead = nullptr;
    return close_inputs(st.inputs, result);
}

} // namespace nodelist
