// The entry check: every line of an update file checked, and the checked copy written
// with the errors marked.
#include "maker/entry_check.h"
#include "maker/helpers.h"
#include "maker/lines.h"
#include "maker/log.h"
#include "maker/maker.h"
#include "maker/seams.h"
#include "nodelist/internet_flags.h"
#include "platform/decimal.h"
#include "platform/replacing_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

namespace maker {

namespace {

// Whether the "unpublished" setting admits "-Unpublished-" on an entry with these flags
// beyond the keywords that always may carry it.
bool unpublished_admitted(const char* flags) {
    return settings.unpublished == unpublished_any ||
           (settings.unpublished == unpublished_internet && flags != nullptr &&
            nodelist::has_internet_flag(flags));
}

bool in_baudrates(int value) {
    for (std::int32_t rate : settings.baudrates) {
        if (rate == value) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace {

// The fields of an entry line, cut out of a copy of it (blanks removed). A field not
// reached is none; a number that is not one stays -1.
struct entry_fields {
    static constexpr int keyword_none = -2;  // the first field names no keyword
    static constexpr int keyword_empty = -1; // the first field is empty (a node line)
    int keyword = keyword_none;              // an entry_keyword, or one of the above
    const char* system_name = nullptr;
    const char* location = nullptr;
    const char* sysop = nullptr;
    const char* phone = nullptr;
    int node_number = -1;
    int baud_rate = -1;
    const char* flags = nullptr;
};

// The positions of the fields (nodelist::field); the flags run from the last one to the
// end of the line.
enum field_position : int {
    field_keyword = static_cast<int>(nodelist::field::keyword),
    field_number = static_cast<int>(nodelist::field::number),
    field_name = static_cast<int>(nodelist::field::name),
    field_location = static_cast<int>(nodelist::field::location),
    field_sysop = static_cast<int>(nodelist::field::sysop),
    field_phone = static_cast<int>(nodelist::field::phone),
    field_baud = static_cast<int>(nodelist::field::speed),
    field_flags = static_cast<int>(nodelist::field::flags),
};

int keyword_of(const char* field) {
    if (field[0] == '\0') {
        return entry_fields::keyword_empty;
    }
    nodelist::keyword k{};
    return nodelist::parse_keyword(field, k) ? static_cast<int>(k) : entry_fields::keyword_none;
}

// Takes the field at position into fields; next is the rest of the line after it, or
// none (the flags take it back).
void take_field(int position, char* field, char* next, entry_fields& fields) {
    switch (position) {
    case field_keyword:
        fields.keyword = keyword_of(field);
        break;
    case field_number: {
        int value = 0;
        if (platform::read_int(field, value)) {
            fields.node_number = value;
        } else {
            log_line(log_level::notice, "Bad number %s", field);
        }
        break;
    }
    case field_name:
        fields.system_name = field;
        break;
    case field_location:
        fields.location = field;
        break;
    case field_sysop:
        fields.sysop = field;
        break;
    case field_phone:
        fields.phone = field;
        break;
    case field_baud: {
        int value = 0;
        if (platform::read_int(field, value) && in_baudrates(value)) {
            fields.baud_rate = value;
        }
        break;
    }
    case field_flags:
        // The flags run to the end of the line, commas included; they are not checked.
        if (next != nullptr) {
            next[-1] = ',';
        }
        fields.flags = field;
        break;
    }
}

// Cuts the line (a copy, changed in place) into its fields. Returns the error of a line
// that ends before its baud rate, or nullptr.
const char* cut_fields(char* copy, entry_fields& fields) {
    char* field = copy;
    for (int position = field_keyword; position <= field_flags; ++position) {
        if (field == nullptr) {
            return position <= field_baud ? "Line incomplete" : nullptr;
        }
        char* next = std::strchr(field, ',');
        if (next != nullptr) {
            *next++ = '\0';
        }
        if (position >= field_number && position <= field_baud && field[0] == '\0') {
            log_line(log_level::error, "%s,%s", field, next != nullptr ? next : "");
            log_line(log_level::error, "Bad entry at position %d", position);
            field = next;
            continue;
        }
        take_field(position, field, next, fields);
        field = next;
    }
    return nullptr;
}

bool empty_field(const char* field) {
    return field == nullptr || field[0] == '\0';
}

// The first thing wrong with a line's fields, or nullptr.
const char* fields_error(const entry_fields& fields) {
    const bool unpublished_allowed = fields.keyword == keyword_pvt ||
                                     fields.keyword == keyword_hold ||
                                     fields.keyword == keyword_down;
    if (fields.keyword == entry_fields::keyword_none) {
        return "No valid keyword";
    }
    if (empty_field(fields.system_name)) {
        return "No BBS name";
    }
    if (empty_field(fields.location)) {
        return "No City";
    }
    if (empty_field(fields.sysop)) {
        return "No sysop name";
    }
    if (empty_field(fields.phone)) {
        return "No phone number";
    }
    if (nodelist::is_unpublished_phone(fields.phone) && !unpublished_allowed &&
        !unpublished_admitted(fields.flags)) {
        return settings.unpublished == unpublished_internet
                   ? "-Unpublished- only allowed with 'Pvt', 'Hold', 'Down' or an "
                     "Internet flag"
                   : "-Unpublished- only allowed with 'Pvt', 'Hold', 'Down'";
    }
    if (fields.node_number == -1) {
        return "No node number";
    }
    if (fields.baud_rate == -1) {
        return "No valid baudrate";
    }
    return nullptr;
}

} // namespace

const char* check_line(char* line) {
    // The fields are cut out of a copy; a line from the line reader fits the stack.
    const std::size_t length = std::strlen(line);
    char small[line_buffer_size];
    std::vector<char> large;
    char* copy = small;
    if (length >= sizeof small) {
        large.assign(line, line + length + 1);
        copy = large.data();
    } else {
        std::memcpy(small, line, length + 1);
    }
    remove_blanks_fast(copy);

    entry_fields fields;
    const char* message = cut_fields(copy, fields);
    if (message == nullptr) {
        message = fields_error(fields);
    }
    if (message != nullptr) {
        log_line(log_level::notice, "%s", message);
    }
    return message;
}

namespace {

// What checking the lines of one file found.
struct check_tally {
    int lines = 0;       // entry lines checked
    bool errors = false; // one of them had an error
};

// The lines of the error report, collected beside the checked copy.
struct report_lines {
    std::string* text = nullptr; // none when nobody asked for them
    bool whole = true;
    void add(const char* error, const char* line) {
        if (text == nullptr || !whole) {
            return;
        }
        try {
            text->append(";E ").append(error).append("\n");
            if (line != nullptr) {
                text->append("; ").append(line).append("\n");
            }
        } catch (const std::bad_alloc&) {
            whole = false;
        }
    }
};

// Checks every entry line of the reader's stream into the checked copy: a line that
// passes as it is, one with an error behind ";E <message>" and "; ".
check_tally check_lines(line_reader& reader, platform::text_file& output, report_lines& report) {
    check_tally tally;
    while (char* line = reader.next()) {
        const char* message = check_line(line);
        if (message != nullptr) {
            output.printf(";E %s\n; ", message);
            report.add(message, line);
            tally.errors = true;
        }
        output.write(line, std::strlen(line));
        output.write("\n", 1);
        ++tally.lines;
        if (reader.stream.at_eof()) {
            break;
        }
    }
    return tally;
}

check_outcome check_opened(platform::text_file& input, const std::string& source,
                           const std::string& target, std::time_t time, bool intake,
                           report_lines& report, platform::replacing_file* pending);

// Checks source into its checked copy at target. Outside the intake a source that
// cannot be opened or read ends the run (the line reader's rule); in the intake it is
// reported and the file left alone.
check_outcome check_into(const std::string& source, const std::string& target, std::time_t time,
                         bool intake, report_lines& report, platform::replacing_file* pending) {
    // The source is opened first: an update file that cannot be read leaves no checked
    // copy behind (an empty copy would later pass for the version already taken in).
    platform::text_file input;
    if (!open_source(source, input)) {
        if (!intake) {
            cannot_open(source);
        }
        log_line(log_level::error, "Could not open %s: %s", source.c_str(), std::strerror(errno));
        return check_outcome::unreadable;
    }
    return check_opened(input, source, target, time, intake, report, pending);
}

check_outcome check_opened(platform::text_file& input, const std::string& source,
                           const std::string& target, std::time_t time, bool intake,
                           report_lines& report, platform::replacing_file* pending) {
    if (intake) {
        input.set_lone_cr_ends_line(true);
    }
    std::vector<char> buffer = line_buffer(input);

    // The checked copy is written beside its name and appears under it only when it is
    // complete, with its time already set.
    platform::replacing_file output;
    if (!output.open(target, platform::text_mode::write_crlf)) {
        log_line(log_level::error, "Cannot open %s", target.c_str());
        return check_outcome::not_written;
    }

    line_reader reader{input, buffer.data()};
    check_tally tally = check_lines(reader, output.file(), report);
    bool read_ok = !input.read_error();
    int read_errno = errno;
    input.close();
    if (!read_ok) {
        output.abandon();
        if (!intake) {
            cannot_read(source);
        }
        log_line(log_level::error, "Could not read %s: %s", source.c_str(),
                 std::strerror(read_errno));
        return check_outcome::unreadable;
    }
    bool empty = intake && tally.lines == 0;
    if (empty) {
        output.write(";E No entry lines\n");
        report.add("No entry lines", nullptr);
    }
    // In the intake the checked copy stays under its temporary name: it is synced, dated
    // and named when its outcome is recorded (its filing into update, together with the
    // others, or the record of its refusal), before the arrived file goes; until then the
    // arrived file is what counts.
    const bool written = pending != nullptr ? output.finish(false) : output.commit(time, !intake);
    if (!written) {
        log_line(log_level::error, "Cannot write %s: %s", target.c_str(), std::strerror(errno));
        return check_outcome::not_written;
    }
    if (pending != nullptr) {
        *pending = std::move(output);
    }
    return (tally.errors || empty) ? check_outcome::errors : check_outcome::clean;
}

} // namespace

check_outcome check_update_file(const std::string& source, const std::string& target,
                                std::time_t time, std::string* report, bool* report_whole,
                                platform::replacing_file* pending) {
    report_lines lines{report};
    check_outcome outcome = check_into(source, target, time, true, lines, pending);
    if (report_whole != nullptr) {
        *report_whole = lines.whole;
    }
    return outcome;
}

check_outcome check_update_bytes(const std::string& bytes, const std::string& source,
                                 const std::string& target, std::time_t time, std::string* report,
                                 bool* report_whole, platform::replacing_file* pending) {
    platform::text_file input;
    input.open_bytes(bytes, source);
    report_lines lines{report};
    check_outcome outcome = check_opened(input, source, target, time, true, lines, pending);
    if (report_whole != nullptr) {
        *report_whole = lines.whole;
    }
    return outcome;
}

int check_file(const std::string& source, const std::string& target, std::time_t time) {
    report_lines none;
    return check_into(source, target, time, false, none, nullptr) == check_outcome::clean ? 0 : 1;
}

} // namespace maker
