// The control file: keyword lines, an optional "data" block and an optional "files"
// block, read into the settings record and completed with the defaults.
//
// Choices for lines the format leaves open:
// - A keyword that takes a value ("name", "outfile", "notify", "baudrate", ...), written
//   without one, is reported as "No value for keyword %s" (level 5, the keyword as
//   written) and the setting keeps its earlier value.
// - A "baudrate" line keeps at most 20 numbers; with more, the first 20 are used and
//   "Too many baudrates, only the first 20 are used" is logged (level 5). A line that
//   yields no number at all keeps the earlier list and logs "No valid baudrate on the
//   line, the list stays as it was" (level 5); such a line does not count as a
//   "baudrate" line, so the default list still applies when no other line gives one.
// - Values that name files or directories have every "\" turned into "/", so that a
//   control file written with DOS-style separators works unchanged.
#include "maker/control.h"
#include "maker/address.h"
#include "maker/fileops.h"
#include "maker/hatch.h"
#include "maker/helpers.h"
#include "maker/lines.h"
#include "maker/log.h"
#include "maker/maker.h"
#include "maker/seams.h"
#include "nodelist/charset.h"
#include "platform/decimal.h"
#include "platform/paths.h"

#include <cstring>
#include <strings.h>
#include <vector>

namespace maker {

namespace {

constexpr std::size_t max_baudrates = 20;

bool has_value(const char* rest) {
    return rest != nullptr && rest[0] != '\0';
}

// Stores a text value; path values get DOS separators turned into "/".
void set_text(opt_text& setting, const char* rest, bool is_path) {
    std::string value = rest;
    setting = is_path ? slash_path(value) : value;
}

void keyword_make(char* rest) {
    char* level = rest;
    char* number = rest != nullptr ? split_word(rest) : nullptr;
    if (number != nullptr && number[0] != '\0') {
        int value = 0;
        if (platform::read_int(number, value)) {
            settings.make_number = value;
        } else {
            log_line(log_level::error, "Bad zone %s for \"make %s\"", number, level);
        }
    }
    static const struct {
        const char* word;
        make_kind type;
    } levels[] = {{"hub", make_hub},
                  {"network", make_network},
                  {"region", make_region},
                  {"zone", make_zone},
                  {"composite", make_composite}};
    if (level != nullptr) {
        for (const auto& entry : levels) {
            if (strcasecmp(level, entry.word) == 0) {
                settings.make_type = entry.type;
                return;
            }
        }
    }
    log_line(log_level::error, "Unknown keyword to 'Make': %s", level != nullptr ? level : "");
}

void keyword_loglevel(char* rest) {
    int value = 0;
    if (platform::read_int(rest, value)) {
        settings.loglevel = value;
    } else {
        log_line(log_level::error, "Bad number %s for \"LogLevel\"", rest);
        settings.loglevel = default_loglevel;
    }
}

// "settle <seconds>": how long an arrived file must be left alone before it is taken in.
void keyword_settle(char* rest) {
    int value = 0;
    if (platform::read_int(rest, value) && value >= 0) {
        settings.settle_seconds = value;
    } else {
        log_line(log_level::error, "Bad number %s for \"Settle\"", rest);
    }
}

void keyword_threshold(char* rest) {
    if (!has_value(rest)) {
        log_line(log_level::error, "No values for 'Threshold'!");
        return;
    }
    char* second = split_word(rest);
    char* words[2] = {rest, second};
    if (second != nullptr) {
        split_word(second); // only the first two words count
    }
    for (int i = 0; i < 2; ++i) {
        if (words[i] == nullptr || words[i][0] == '\0') {
            continue;
        }
        int value = 0;
        if (platform::read_int(words[i], value)) {
            settings.threshold[i] = value;
        } else {
            log_line(log_level::error, "Bad number %s for \"Threshold\"", words[i]);
        }
    }
}

void keyword_day(char* rest, int& day, const char* what) {
    if (rest == nullptr || std::strlen(rest) < 2) {
        log_line(log_level::error, "Bad weekday \"%s\" for %s!", rest != nullptr ? rest : "", what);
        return;
    }
    if (day != -1) {
        return; // the first valid line wins
    }
    std::size_t len = std::strlen(rest);
    for (int d = 0; d < 7; ++d) {
        if (len <= std::strlen(weekday_names[d]) && strncasecmp(weekday_names[d], rest, len) == 0) {
            day = d;
            return;
        }
    }
    log_line(log_level::error, "Bad weekday %s for %s!", rest, what);
}

void keyword_notify(char* rest) {
    char* flags = split_word(rest);
    notify_flags* record = nullptr;
    if (strcasecmp(rest, "errors") == 0) {
        record = &settings.errors_notify;
    } else if (strcasecmp(rest, "self") == 0) {
        record = &settings.self_notify;
    } else if (strcasecmp(rest, "receipt") == 0) {
        record = &settings.receipt_notify;
    } else if (strcasecmp(rest, "report") == 0) {
        record = &settings.report_notify;
    } else {
        log_line(log_level::error, "Unknown keyword to 'Notify': %s", rest);
        return;
    }
    parse_notify_flags(flags, *record);
}

// "submit ADDRESS [crash] [hold] [packed]": with "packed" the archive of "pack zip" goes up.
void keyword_submit(char* rest) {
    char* flags = split_word(rest);
    address_parse(rest, settings.submit_address);
    std::string others;
    char* save = nullptr;
    for (char* word = flags != nullptr ? strtok_r(flags, " ", &save) : nullptr; word != nullptr;
         word = strtok_r(nullptr, " ", &save)) {
        if (strcasecmp(word, "packed") == 0) {
            settings.submit_packed = true;
        } else {
            others += others.empty() ? word : std::string(" ") + word;
        }
    }
    parse_notify_flags(others.data(), settings.submit_flags);
}

// The charset must be one the report can read; otherwise the setting stays unset.
void keyword_reportcharset(char* rest) {
    nodelist::charset_decoder probe;
    std::string error;
    if (!nodelist::charset_decoder::make(rest, probe, error)) {
        log_line(log_level::error, "reportcharset %s: %s", rest, error.c_str());
        return;
    }
    set_text(settings.reportcharset, rest, false);
}

void keyword_unpublished(char* rest) {
    static const struct {
        const char* word;
        unpublished_rule rule;
    } rules[] = {{"strict", unpublished_strict},
                 {"internet", unpublished_internet},
                 {"any", unpublished_any}};
    for (const auto& r : rules) {
        if (strcasecmp(rest, r.word) == 0) {
            settings.unpublished = r.rule;
            return;
        }
    }
    log_line(log_level::error, "Unknown keyword to 'Unpublished': %s", rest);
}

// "pack zip": every publication also holds the issue and the nodediff as ZIP archives.
void keyword_pack(char* rest) {
    if (strcasecmp(rest, "zip") == 0) {
        settings.pack = pack_zip;
        return;
    }
    log_line(log_level::error, "Unknown keyword to 'Pack': %s", rest);
}

void keyword_baudrate(char* rest) {
    std::vector<std::int32_t> rates;
    bool too_many = false;
    char* save = nullptr;
    for (char* piece = strtok_r(rest, ", \t", &save); piece != nullptr;
         piece = strtok_r(nullptr, ", \t", &save)) {
        int value = 0;
        if (!platform::read_int(piece, value)) {
            log_line(log_level::error, "Bad baudrate %s", piece);
            continue;
        }
        if (rates.size() < max_baudrates) {
            rates.push_back(value);
        } else {
            too_many = true;
        }
    }
    if (too_many) {
        log_line(log_level::error, "Too many baudrates, only the first %zu are used",
                 max_baudrates);
    }
    if (rates.empty()) {
        log_line(log_level::error, "No valid baudrate on the line, the list stays as it was");
        return;
    }
    settings.baudrates = std::move(rates);
    settings.baudrates_given = true;
}

// "data": entry lines of the coordinator's own, up to a line that is exactly "files".
// That line is handed back to the reader, so that control_line gets it as the next
// keyword line; an indented "files" is a data line.
void keyword_data(line_reader& reader) {
    while (char* line = reader.next()) {
        if (line == reader.buffer && strcasecmp(line, "files") == 0) {
            reader.push_back(line);
            return;
        }
        remove_blanks(line);
        settings.data_lines.items.emplace_back(line);
    }
}

int segment_type_of(const char* word) {
    static const char* const prefixes[segment_level_count] = {"POI", "NOD", "HUB",
                                                              "NET", "REG", "ZON"};
    if (word == nullptr || std::strlen(word) < 3) {
        return -1;
    }
    for (int t = 0; t < segment_level_count; ++t) {
        if (strncasecmp(word, prefixes[t], 3) == 0) {
            return t;
        }
    }
    return -1;
}

// "files": one line per segment below this coordinator, up to the end of the file.
void keyword_files(line_reader& reader) {
    string_list taken;
    while (char* line = reader.next()) {
        if (std::strchr(line, ' ') != nullptr) {
            taken.items.emplace_back(line);
        } else {
            log_line(log_level::error, "Error in 'Files'-line %s", line);
        }
    }
    settings.segments.clear();
    if (taken.items.empty()) {
        log_line(log_level::error, "No data after 'files' keyword!");
        return;
    }
    settings.segments.reserve(taken.items.size());
    for (const std::string& text : taken.items) {
        std::vector<char> work(text.begin(), text.end());
        work.push_back('\0');
        char* type_word = work.data();
        char* number_word = split_word(type_word);
        char* file_word = number_word != nullptr ? split_word(number_word) : nullptr;
        char* address_text = file_word != nullptr ? split_word(file_word) : nullptr;

        int number = -1;
        if (number_word != nullptr && number_word[0] != '\0') {
            if (!platform::read_int(number_word, number)) {
                log_line(log_level::error, "Error in 'files' line %s", type_word);
                number = -1;
            }
        }
        int type = segment_type_of(type_word);
        if (number == -1 || type < 0 || file_word == nullptr || file_word[0] == '\0') {
            log_line(log_level::error, "Error 'files': type %s, segment %d, file %s", type_word,
                     number, file_word != nullptr ? file_word : "");
            continue;
        }
        segment_entry entry;
        entry.number = number;
        entry.type = static_cast<segment_level>(type);
        entry.file = slash_path(file_word);
        segment_notify_default(entry.notify_address, number);
        if (address_text != nullptr && address_text[0] != '\0') {
            address_parse(address_text, entry.notify_address);
        }
        settings.segments.push_back(std::move(entry));
    }
    std::size_t dropped = taken.items.size() - settings.segments.size();
    if (dropped > 0) {
        log_line(log_level::trace, "%d files did not validate", static_cast<int>(dropped));
    }
    settings.segments.shrink_to_fit();
}

enum class kind { text, path, other };

struct keyword_entry {
    const char* word;
    kind k;
    opt_text maker_settings::*setting; // for text and path keywords
};

const keyword_entry keyword_table[] = {
    {"make", kind::other, nullptr},
    {"batchfile", kind::path, &maker_settings::batchfile},
    {"calledbatchfile", kind::text, &maker_settings::calledbatchfile},
    {"logfile", kind::path, &maker_settings::logfile},
    {"loglevel", kind::other, nullptr},
    {"kludgeline", kind::text, &maker_settings::kludgeline},
    {"name", kind::text, &maker_settings::name},
    {"copyright", kind::path, &maker_settings::copyright},
    {"prolog", kind::path, &maker_settings::prolog},
    {"epilog", kind::path, &maker_settings::epilog},
    {"comments", kind::other, nullptr},
    {"outpath", kind::path, &maker_settings::outpath},
    {"outfile", kind::path, &maker_settings::outfile},
    {"outdiff", kind::path, &maker_settings::outdiff},
    {"master", kind::path, &maker_settings::master},
    {"update", kind::path, &maker_settings::update},
    {"mailfiles", kind::path, &maker_settings::mailfiles},
    {"uploads", kind::path, &maker_settings::uploads},
    {"badfiles", kind::path, &maker_settings::badfiles},
    {"messages", kind::path, &maker_settings::messages},
    {"netmailqueue", kind::path, &maker_settings::netmailqueue},
    {"report", kind::path, &maker_settings::report},
    {"reportcharset", kind::other, nullptr},
    {"reporttitle", kind::text, &maker_settings::reporttitle},
    {"threshold", kind::other, nullptr},
    {"settle", kind::other, nullptr},
    {"process", kind::other, nullptr},
    {"publish", kind::other, nullptr},
    {"notify", kind::other, nullptr},
    {"submit", kind::other, nullptr},
    {"netaddress", kind::other, nullptr},
    {"baudrate", kind::other, nullptr},
    {"unpublished", kind::other, nullptr},
    {"pack", kind::other, nullptr},
    {"data", kind::other, nullptr},
    {"files", kind::other, nullptr},
};

// Keywords whose value may be missing: they have messages of their own for that case,
// or take no value at all.
bool value_optional(const char* word) {
    static const char* const words[] = {"make", "threshold", "process", "publish", "data", "files"};
    for (const char* w : words) {
        if (std::strcmp(w, word) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

void control_line(char* line, line_reader& reader) {
    tabs_to_spaces(line);
    char* comment = std::strchr(line, ';');
    if (comment != nullptr) {
        *comment = '\0';
    }
    strip_trailing_space(line);
    char* rest = split_word(line);
    const char* keyword = line;
    if (keyword[0] == '\0' || hatch_control_line(keyword, rest)) {
        return;
    }
    const keyword_entry* entry = nullptr;
    for (const keyword_entry& candidate : keyword_table) {
        if (strcasecmp(keyword, candidate.word) == 0) {
            entry = &candidate;
            break;
        }
    }
    if (entry == nullptr) {
        log_line(log_level::error, "Unknown keyword %s %s", keyword, rest != nullptr ? rest : "");
        return;
    }
    if (!has_value(rest) && !value_optional(entry->word)) {
        log_line(log_level::error, "No value for keyword %s", keyword);
        return;
    }
    if (entry->k != kind::other) {
        set_text(settings.*(entry->setting), rest, entry->k == kind::path);
        return;
    }

    const std::string word = entry->word;
    if (word == "make") {
        keyword_make(rest);
    } else if (word == "loglevel") {
        keyword_loglevel(rest);
    } else if (word == "comments") {
        settings.comments = strcasecmp(rest, "YES") == 0 || strcasecmp(rest, "JA") == 0;
    } else if (word == "threshold") {
        keyword_threshold(rest);
    } else if (word == "settle") {
        keyword_settle(rest);
    } else if (word == "process") {
        keyword_day(rest, settings.process_day, "processing");
    } else if (word == "publish") {
        keyword_day(rest, settings.publish_day, "publishing");
    } else if (word == "notify") {
        keyword_notify(rest);
    } else if (word == "submit") {
        keyword_submit(rest);
    } else if (word == "netaddress") {
        address_parse(rest, settings.netaddress);
    } else if (word == "baudrate") {
        keyword_baudrate(rest);
    } else if (word == "unpublished") {
        keyword_unpublished(rest);
    } else if (word == "pack") {
        keyword_pack(rest);
    } else if (word == "data") {
        keyword_data(reader);
    } else if (word == "files") {
        keyword_files(reader);
    } else if (word == "reportcharset") {
        keyword_reportcharset(rest);
    }
}

void parse_notify_flags(char* text, notify_flags& flags) {
    flags.enabled = true;
    if (text == nullptr) {
        return;
    }
    char* save = nullptr;
    for (char* word = strtok_r(text, " ", &save); word != nullptr;
         word = strtok_r(nullptr, " ", &save)) {
        if (strcasecmp(word, "intl") == 0) {
            flags.intl = true;
        } else if (strcasecmp(word, "crash") == 0) {
            flags.crash = true;
        } else if (strcasecmp(word, "hold") == 0) {
            flags.hold = true;
        } else {
            log_line(log_level::error, "Unknown value for Notify: %s", word);
        }
    }
}

void segment_notify_default(fido_address& address, int number) {
    address.zone = settings.netaddress.zone;
    address.net = settings.netaddress.net;
    address.node = static_cast<std::uint16_t>(number);
    address.point = 0;
    switch (settings.make_type) {
    case make_region:
    case make_zone:
        address.net = static_cast<std::uint16_t>(number);
        address.node = 0;
        break;
    case make_composite:
        address.net = 0;
        address.node = 0;
        break;
    case make_unset:
        // The log's own wording, as it has always read; it stays as it is.
        log_line(log_level::notice, "Programmer error. No netmail needed");
        break;
    default:
        break;
    }
}

void normalize_dir(opt_text& dir) {
    std::string value = dir ? slash_path(*dir) : std::string();
    if (!platform::is_absolute(value)) {
        value = platform::current_dir() + value;
    }
    // Exactly one "/" at the end.
    while (value.size() > 1 && value[value.size() - 1] == '/' && value[value.size() - 2] == '/') {
        value.pop_back();
    }
    platform::append_unless_present(value, '/');
    dir = value;
}

std::optional<settings_gap> find_settings_gap() {
    if (settings.make_type == make_unset ||
        (settings.make_number == 0 && settings.make_type != make_composite)) {
        return settings_gap{"Bad or missing Make keyword", 6};
    }
    if (!settings.outfile) {
        return settings_gap{"No output file defined!", 9};
    }
    std::string outfile = slash_path(*settings.outfile);
    if (platform::file_name_start(outfile) >= outfile.size()) {
        return settings_gap{"No output file defined!", 9}; // a directory without a name
    }
    return std::nullopt;
}

void complete_settings(bool create_dirs) {
    if (std::optional<settings_gap> gap = find_settings_gap()) {
        log_fatal(gap->message, gap->exit_code);
    }
    if (!settings.baudrates_given) {
        settings.baudrates = {300, 1200, 2400, 9600};
    }

    std::string outfile = slash_path(*settings.outfile);
    std::size_t name_start = platform::file_name_start(outfile);
    if (name_start > 0) {
        // The directory part replaces any "outpath"; the root keeps its "/".
        std::string dir = outfile.substr(0, name_start > 1 ? name_start - 1 : 1);
        settings.outpath = dir;
        settings.outfile = outfile.substr(name_start);
        log_line(log_level::detail, "Splitted %s %s", settings.outpath->c_str(),
                 settings.outfile->c_str());
    }
    if (settings.outfile->empty()) {
        log_fatal("No output file defined!", 9);
    }

    opt_text* directories[] = {&settings.outpath, &settings.master, &settings.update,
                               &settings.mailfiles, &settings.uploads};
    for (opt_text* dir : directories) {
        normalize_dir(*dir);
        if (create_dirs) {
            make_path(**dir);
        }
    }
    if (!settings.badfiles) {
        settings.badfiles = "badfiles/";
    }
    normalize_dir(settings.badfiles);
    if (create_dirs) {
        make_path(*settings.badfiles);
    }

    // Created when a message first has to wait in it.
    if (!settings.netmailqueue) {
        settings.netmailqueue = "netqueue/";
    }
    normalize_dir(settings.netmailqueue);
    complete_hatch_settings();

    if (settings.kludgeline) {
        std::string& kludge = *settings.kludgeline;
        if (!kludge.empty() && kludge[0] == '+') {
            kludge[0] = '\x01';
        } else if (kludge.size() >= 2 && kludge[0] == '\\' && kludge[1] == '+') {
            kludge.erase(0, 1);
        }
    }

    if (settings.messages && !settings.messages->empty() && (*settings.messages)[0] == '$') {
        // A Squish base: the value stays as written (separators aside); the directory
        // that holds the base is created.
        std::string base = slash_path(*settings.messages);
        strip_trailing_char(base, '/');
        settings.messages = base;
        std::size_t last = base.rfind('/');
        if (last != std::string::npos && last > 1 && create_dirs) {
            make_path(base.substr(1, last - 1));
        }
    } else {
        normalize_dir(settings.messages);
    }
}

void read_control_file() {
    handle_file(run.control_file, control_line);
    complete_settings(true);
}

} // namespace maker
