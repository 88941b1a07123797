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

int apply_nodediff(const std::string& old_list, const std::string& diff,
                   const std::string& new_list, std::time_t diff_time, bool delete_files,
                   bool verbose, bool& failed) {
    bool failure = false;
    auto fail = [&failed]() {
        failed = true;
        return -1;
    };

    // A new name that is the nodediff or the old nodelist itself would destroy it.
    if (platform::same_file(new_list, diff) || platform::same_file(new_list, old_list)) {
        return fail();
    }

    // An archive that cannot be read is named in a message; a plain file that cannot be
    // opened ends the step without one.
    std::string error;
    std::unique_ptr<line_source> old_input = open_input(old_list, nullptr, error);
    if (!old_input) {
        if (!error.empty()) {
            say(verbose, stderr, "%s: %s\n", old_list.c_str(), error.c_str());
        }
        return fail();
    }
    std::unique_ptr<line_source> diff_input = open_input(diff, nullptr, error);
    if (!diff_input) {
        if (!error.empty()) {
            say(verbose, stderr, "%s: %s\n", diff.c_str(), error.c_str());
        }
        return fail();
    }
    line_source& old_file = *old_input;
    line_source& diff_file = *diff_input;
    // Written beside new_list; every way out before the rename removes it again.
    list_writer new_file;
    if (!new_file.open(new_list)) {
        return fail();
    }

    std::string diff_header;
    if (!diff_file.get_line(diff_header)) {
        if (diff_file.failed()) {
            say(verbose, stderr, "%s: %s\n", diff.c_str(), diff_file.error_text().c_str());
            return fail();
        }
        say(verbose, stderr, "Unexpected EOF in %s\n", diff.c_str());
        return fail();
    }
    std::string old_header;
    if (!old_file.get_line(old_header)) {
        if (old_file.failed()) {
            say(verbose, stderr, "%s: %s\n", old_list.c_str(), old_file.error_text().c_str());
            return fail();
        }
        say(verbose, stderr, "Unexpected EOF in %s\n", old_list.c_str());
        return fail();
    }
    if (diff_header != old_header) {
        say(verbose, stderr, "%s and %s do not match\n", old_list.c_str(), diff.c_str());
        return fail();
    }

    bool first_command = true;
    bool first_add = true;
    bool have_crc = false;
    std::uint16_t expected_crc = 0;
    std::string line;
    while (diff_file.get_line(line)) {
        char letter = line[0];
        if (letter >= 'a' && letter <= 'z') {
            letter = static_cast<char>(letter - 'a' + 'A');
        }
        if (letter != 'A' && letter != 'C' && letter != 'D') {
            say(verbose, stderr, "Unknown command %s in diff file\n", cut_at_newline(line).c_str());
            failure = true;
            break;
        }
        long count = 0;
        if (line.size() < 2 || !platform::read_int(line.c_str() + 1, count)) {
            say(verbose, stderr, "No number %s in diff file\n", line.c_str());
            failure = true;
            break;
        }
        if (first_command) {
            // The old header line was read for the comparison and is not written.
            --count;
            first_command = false;
        }
        switch (letter) {
        case 'A':
            if (first_add) {
                first_add = false;
                std::string header;
                if (copy_lines(diff_file, &new_file, count, true, &header) > 0 &&
                    nodelist::header_crc(header, expected_crc)) {
                    have_crc = true;
                } else {
                    say(verbose, stderr, "No Crc to compare with found\n");
                    failure = true;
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
    // Both inputs are read to their ends: an archive member is known to be whole only
    // there, whatever the commands needed of it.
    for (auto [input, name] : {std::pair{&diff_file, &diff}, std::pair{&old_file, &old_list}}) {
        if (!input->finish()) {
            say(verbose, stderr, "%s: %s\n", name->c_str(), input->error_text().c_str());
            failure = true;
        }
    }
    old_input.reset();
    diff_input.reset();
    // Flushed to disk before the rename, so that the new name never shows an empty or
    // partial file, even after a power loss.
    if (!new_file.finish()) {
        say(verbose, stderr, "Could not write %s\n", new_list.c_str());
        failure = true;
    }

    // The CRC of the bytes written, which are those now on disk.
    const std::uint16_t crc = new_file.crc();
    if (have_crc) {
        if (crc == expected_crc) {
            say(verbose, stdout, "New CRC16 %05d is ok.\n", static_cast<int>(crc));
        } else {
            say(verbose, stderr, "Expected CRC16 %05d did not match %05d\n",
                static_cast<int>(expected_crc), static_cast<int>(crc));
            failure = true;
        }
    }
    if (first_add) {
        say(verbose, stderr, "No Crc to compare with found\n");
        failure = true;
    }
    if (failure) {
        return fail();
    }

    platform::set_file_times(new_file.file().temp_path(), diff_time);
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
