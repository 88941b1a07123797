// Applying one nodediff: replay its commands against the old nodelist, check the CRC of
// the result, and put the new nodelist in place.
#include "applier/corvel.h"

#include "applier/output.h"
#include "nodelist/header_crc.h"
#include "platform/decimal.h"
#include "platform/file_times.h"
#include "platform/sys_calls.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace corvel {

namespace {

// The line without its line feed, for messages.
std::string cut_at_newline(const std::string& line) {
    std::size_t nl = line.find('\n');
    return nl == std::string::npos ? line : line.substr(0, nl);
}

} // namespace

long copy_lines(line_source& source, list_writer* destination, long count, bool keep_first,
                std::string* first_line) {
    std::string line;
    long done = 0;
    if (count > 0 && keep_first && first_line != nullptr) {
        if (!source.get_line(line)) {
            return 0;
        }
        *first_line = line;
        if (destination != nullptr) {
            destination->write_line(line);
        }
        done = 1;
    }
    if (destination != nullptr) {
        return done + source.copy_to(*destination, count - done);
    }
    while (done < count && source.get_line(line)) {
        ++done;
    }
    return done;
}

namespace {

// Opens one input of an application; null when it cannot be read. An archive that cannot
// be read is named in a message; a plain file that cannot be opened fails without one.
std::unique_ptr<line_source> open_named_input(const std::string& path, bool verbose) {
    std::string error;
    std::unique_ptr<line_source> input = open_input(path, nullptr, error);
    if (!input && !error.empty()) {
        say(verbose, stderr, "%s: %s\n", path.c_str(), error.c_str());
    }
    return input;
}

// Reads the first line of an input into line; false, with a message, at its end or on a
// read error.
bool read_first_line(line_source& input, const std::string& name, bool verbose, std::string& line) {
    if (input.get_line(line)) {
        return true;
    }
    if (input.failed()) {
        say(verbose, stderr, "%s: %s\n", name.c_str(), input.error_text().c_str());
    } else {
        say(verbose, stderr, "Unexpected EOF in %s\n", name.c_str());
    }
    return false;
}

// What replaying the commands found out about the new nodelist.
struct replay_result {
    bool failed = false;        // a command was wrong, or the new header had no CRC
    bool added = false;         // an A command was carried out
    bool have_crc = false;      // the first added line announced a CRC
    std::uint16_t expected = 0; // and this is it
};

// Carries out the commands that follow the nodediff's first line, writing the new
// nodelist. The old nodelist's first line has been read already. A file that the system
// cannot read ends the commands without a verdict on them; the caller learns of it from
// the inputs.
replay_result replay_commands(line_source& diff_file, line_source& old_file, list_writer& new_file,
                              bool verbose) {
    replay_result result;
    bool first_command = true;
    std::string line;
    while (diff_file.get_line(line)) {
        char letter = line[0];
        if (letter >= 'a' && letter <= 'z') {
            letter = static_cast<char>(letter - 'a' + 'A');
        }
        if (letter != 'A' && letter != 'C' && letter != 'D') {
            say(verbose, stderr, "Unknown command %s in diff file\n", cut_at_newline(line).c_str());
            result.failed = true;
            break;
        }
        long count = 0;
        if (line.size() < 2 || !platform::read_int(line.c_str() + 1, count)) {
            say(verbose, stderr, "No number %s in diff file\n", line.c_str());
            result.failed = true;
            break;
        }
        if (first_command) {
            // The old header line was read for the comparison and is not written.
            --count;
            first_command = false;
        }
        switch (letter) {
        case 'A':
            if (!result.added) {
                result.added = true;
                std::string header;
                if (copy_lines(diff_file, &new_file, count, true, &header) > 0 &&
                    nodelist::header_crc(header, result.expected)) {
                    result.have_crc = true;
                } else if (diff_file.read_failed()) {
                    return result;
                } else {
                    say(verbose, stderr, "No Crc to compare with found\n");
                    result.failed = true;
                }
            } else {
                copy_lines(diff_file, &new_file, count, false, nullptr);
            }
            break;
        case 'C':
            copy_lines(old_file, &new_file, count, false, nullptr);
            break;
        default:
            copy_lines(old_file, nullptr, count, false, nullptr);
            break;
        }
    }
    return result;
}

// Reads both inputs to their ends: an archive member is known to be whole only there,
// whatever the commands needed of it. False, with a message, when either could not be
// read.
bool finish_inputs(line_source& diff_file, const std::string& diff, line_source& old_file,
                   const std::string& old_list, bool verbose) {
    bool whole = true;
    for (auto [input, name] : {std::pair{&diff_file, &diff}, std::pair{&old_file, &old_list}}) {
        if (!input->finish()) {
            say(verbose, stderr, "%s: %s\n", name->c_str(), input->error_text().c_str());
            whole = false;
        }
    }
    return whole;
}

// Compares the CRC of the bytes written, which are those now on disk, with the one the
// new header announced. False, with a message, when they differ or none was announced.
bool crc_matches(const replay_result& replay, std::uint16_t crc, bool verbose) {
    bool ok = true;
    if (replay.have_crc) {
        if (crc == replay.expected) {
            say(verbose, stdout, "New CRC16 %05d is ok.\n", static_cast<int>(crc));
        } else {
            say(verbose, stderr, "Expected CRC16 %05d did not match %05d\n",
                static_cast<int>(replay.expected), static_cast<int>(crc));
            ok = false;
        }
    }
    if (!replay.added) {
        say(verbose, stderr, "No Crc to compare with found\n");
        ok = false;
    }
    return ok;
}

} // namespace

int apply_nodediff(const std::string& old_list, const std::string& diff,
                   const std::string& new_list, std::time_t diff_time, bool delete_files,
                   bool verbose, bool& failed) {
    auto fail = [&failed]() {
        failed = true;
        return -1;
    };

    // A new name that is the nodediff or the old nodelist itself would destroy it.
    if (platform::same_file(new_list, diff) || platform::same_file(new_list, old_list)) {
        return fail();
    }
    std::unique_ptr<line_source> old_file = open_named_input(old_list, verbose);
    if (!old_file) {
        return fail();
    }
    std::unique_ptr<line_source> diff_file = open_named_input(diff, verbose);
    if (!diff_file) {
        return fail();
    }
    // Written beside new_list; every way out before the rename removes it again.
    list_writer new_file;
    if (!new_file.open(new_list)) {
        return fail();
    }

    std::string diff_header;
    std::string old_header;
    if (!read_first_line(*diff_file, diff, verbose, diff_header) ||
        !read_first_line(*old_file, old_list, verbose, old_header)) {
        return fail();
    }
    if (diff_header != old_header) {
        say(verbose, stderr, "%s and %s do not match\n", old_list.c_str(), diff.c_str());
        return fail();
    }

    const replay_result replay = replay_commands(*diff_file, *old_file, new_file, verbose);
    bool failure = replay.failed;
    if (!finish_inputs(*diff_file, diff, *old_file, old_list, verbose)) {
        failure = true;
    }
    // When the system could not read an input the result is short: its CRC says nothing
    // about the nodediff.
    const bool judge_crc = !diff_file->read_failed() && !old_file->read_failed();
    old_file.reset();
    diff_file.reset();
    // Flushed to disk before the rename, so that the new name never shows an empty or
    // partial file, even after a power loss; its time is set before, so that the sync
    // makes the time durable too.
    new_file.file().set_mtime(diff_time);
    if (!new_file.finish()) {
        say(verbose, stderr, "Could not write %s\n", new_list.c_str());
        failure = true;
    }
    if (judge_crc && !crc_matches(replay, new_file.crc(), verbose)) {
        failure = true;
    }
    if (failure) {
        return fail();
    }

    if (!new_file.file().publish(0, true)) {
        say(verbose, stderr, "Could not write %s\n", new_list.c_str());
        return fail();
    }

    if (delete_files) {
        say(verbose, stdout, "Kill %s\n", diff.c_str());
        platform::sys_unlink(diff.c_str());
        say(verbose, stdout, "Kill %s\n", old_list.c_str());
        platform::sys_unlink(old_list.c_str());
    }
    return 0;
}

} // namespace corvel
