// The command line of nodelist-report: reads the issues, compares the last two and writes
// the text report and, when asked, the HTML page.
#include "tools/nodelist-report/command.h"

#include "platform/dirs.h"
#include "platform/file_times.h"
#include "platform/replacing_file.h"
#include "platform/sys_calls.h"
#include "platform/version.h"
#include "platform/write_all.h"
#include "report/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace nodelist_report {

namespace {

const char* const usage_text = "Usage: nodelist-report [OPTIONS] OLD NEW\n"
                               "       nodelist-report --history [OPTIONS] LIST...\n";

const char* const help_text =
    "Compares two issues of a nodelist by address and reports what changed: the nodes\n"
    "added, removed and moved, the fields that changed, the counts of the newest issue,\n"
    "its distribution by zone, region, net or hub, and its flags.\n"
    "\n"
    "  --text FILE     write the text report into FILE instead of standard output\n"
    "  --html FILE     also write the report as an HTML page with charts into FILE\n"
    "  --json FILE     also write the comparison and the history as JSON into FILE\n"
    "  --csv DIR       also write the tables as CSV files into the directory DIR\n"
    "  --title TEXT    the title and heading of the page and the text report\n"
    "  --charset NAME  the character set of entry lines that are not UTF-8 (default\n"
    "                  CP437; any name iconv knows, e.g. CP866, CP850, latin1)\n"
    "  --history       chart every issue of LIST over time, with the churn of each;\n"
    "                  the newest two are compared\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Issues are put in the order of the dates in their header lines. They may be plain\n"
    "nodelists or ZIP, 7z, gzip or ARC archives holding one.\n"
    "Exit codes: 0 done, 1 an input cannot be read or is no nodelist, 2 bad usage, 3 a\n"
    "report cannot be written.\n";

// The separate declaration carries the format attribute, which lets the compiler check each call's
// arguments against its format. Paths and messages from elsewhere must go through %s, or a percent
// sign in them would be read as a directive.
void complain(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void complain(const char* fmt, ...) {
    std::fputs("nodelist-report: ", stderr);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// An empty html, json or csv means that output is not wanted, while an empty text sends the report
// to standard output. parse fills render.charset from the charset name, and run sets the history
// fields of render.
struct options {
    std::string html, text, json, csv, charset = nodelist::default_charset;
    report::render_options render;
    bool history = false;
    std::vector<std::string> inputs;
};

// True when path names the same file as other: the same name written two ways ("F",
// "./F", "d/../F"), or two names of one existing file (a link).
bool same_target(const std::string& path, const std::string& other) {
    // The first two tests compare names alone, so they also work for an output that does not exist
    // yet. The last one finds links, which differ in name.
    return path == other ||
           std::filesystem::path(path).lexically_normal() ==
               std::filesystem::path(other).lexically_normal() ||
           platform::same_file(path, other);
}

// 0 when the arguments are good, else the exit code to end with (usage, or 0 after
// --help / --version).
int parse(int argc, char** argv, options& o, bool& stop) {
    // The caller has to test stop and not the return value, because --help returns exit_done just
    // as a good command line does.
    stop = false;
    bool only_files = false;
    struct valued {
        const char* name;
        std::string* value;
        const char* what;
    };
    // Each row points into o, so one lookup and one assignment below serve all options that take a
    // value. An option given twice keeps its last value.
    const valued with_value[] = {
        {"--html", &o.html, "a file name"},     {"--text", &o.text, "a file name"},
        {"--json", &o.json, "a file name"},     {"--csv", &o.csv, "a directory name"},
        {"--title", &o.render.title, "a text"}, {"--charset", &o.charset, "the name of a charset"}};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" and an empty argument count as inputs, and so does everything after "--",
        // which lets a list named "-x" be given.
        if (only_files || a.empty() || a[0] != '-' || a == "-") {
            o.inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            only_files = true;
            continue;
        }
        // Arguments are handled from left to right, so --help ends the run before later ones are
        // looked at, but an unknown option ahead of it still gives a usage error.
        if (a == "--help") {
            std::fputs(usage_text, stdout);
            std::fputs(help_text, stdout);
            stop = true;
            return exit_done;
        }
        if (a == "--version") {
            std::printf("nodelist-report %s\n", platform::project_version);
            stop = true;
            return exit_done;
        }
        if (a == "--history") {
            o.history = true;
            continue;
        }
        const valued* v = nullptr;
        for (const valued& w : with_value) {
            if (a == w.name) {
                v = &w;
            }
        }
        if (v == nullptr) {
            complain("unknown option %s", a.c_str());
            stop = true;
            return exit_usage;
        }
        // An empty value is refused because an empty string in options stands for "not given". Any
        // other argument is taken as it is, so "--title -x" sets the title to "-x".
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            complain("%s needs %s", a.c_str(), v->what);
            stop = true;
            return exit_usage;
        }
        *v->value = argv[++i];
    }
    const bool count_ok = o.history ? o.inputs.size() >= 2 : o.inputs.size() == 2;
    if (!count_ok) {
        complain(o.history ? "--history needs at least two issues"
                           : "needs two issues, OLD and NEW");
        stop = true;
        return exit_usage;
    }
    // Building the decoder here turns a bad charset name into a usage error before any issue is
    // read or any report written.
    std::string why;
    if (!nodelist::charset_decoder::make(o.charset, o.render.charset, why)) {
        complain("--charset: %s", why.c_str());
        stop = true;
        return exit_usage;
    }
    // No report goes over another, or over an input.
    std::vector<std::pair<const char*, std::string>> outputs;
    for (const auto& [option, path] :
         {std::pair<const char*, const std::string*>{"--html", &o.html},
          {"--text", &o.text},
          {"--json", &o.json}}) {
        if (!path->empty()) {
            outputs.emplace_back(option, *path);
        }
    }
    // The directory stands for the files written into it, so "--csv out" clashes with a --json
    // path naming one of those files in out. This relies on csv_file_names giving every name that
    // render_csv returns.
    if (!o.csv.empty()) {
        for (const std::string& name : report::csv_file_names()) {
            outputs.emplace_back("--csv", o.csv + "/" + name);
        }
    }
    // Starting j at i + 1 compares each pair once. The last output has no partner left but still
    // goes through the check against the inputs.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (same_target(outputs[i].second, outputs[j].second)) {
                complain("%s and %s name the same file", outputs[i].first, outputs[j].first);
                stop = true;
                return exit_usage;
            }
        }
        for (const std::string& input : o.inputs) {
            if (same_target(outputs[i].second, input)) {
                complain("%s %s would replace the input %s", outputs[i].first,
                         outputs[i].second.c_str(), input.c_str());
                stop = true;
                return exit_usage;
            }
        }
    }
    return exit_done;
}

// The steps are chained so that the first failure skips the rest: content that was not fully
// written is never committed, and errno is read right after the step that failed.
bool write_file(const std::string& path, const std::string& content) {
    platform::remove_stale_temps_of(path);
    platform::replacing_file out;
    if (!out.open(path, platform::text_mode::write_lf) || !out.write(content) || !out.commit()) {
        complain("%s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Writing to the descriptor directly, past the buffer of stdout, makes a failure show up here,
// where it can still become the exit code.
bool write_stdout(const std::string& content) {
    if (!platform::write_all(STDOUT_FILENO, content.data(), content.size())) {
        complain("standard output: %s", std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

// Reads all issues before writing anything, then writes HTML, JSON, CSV and text in that order.
// The first output that fails ends the run with exit_output; those already written stay, so a JSON
// failure leaves the new HTML page but no new CSV or text.
int run(int argc, char** argv) {
    options o;
    bool stop = false;
    int rc = parse(argc, argv, o, stop);
    if (stop) {
        if (rc == exit_usage) {
            std::fputs(usage_text, stderr);
        }
        return rc;
    }
    report::series got;
    std::string error;
    // Notes from the reader go to standard error and do not end the run; only a false result does.
    if (!report::read_series(o.inputs, !o.history, got, error,
                             [](const std::string& note) { complain("%s", note.c_str()); })) {
        complain("%s", error.c_str());
        return exit_input;
    }
    // ro refers to o.render and its past points into got, so got has to live until the last render
    // call.
    report::render_options& ro = o.render;
    ro.past = &got.past;
    ro.show_history = o.history;
    const std::string text = report::render_text(got.before, got.after, got.diff, ro);
    if (!o.html.empty() &&
        !write_file(o.html, report::render_html(got.before, got.after, got.diff, ro))) {
        return exit_output;
    }
    if (!o.json.empty() && !write_file(o.json, report::render_json(got, ro))) {
        return exit_output;
    }
    if (!o.csv.empty()) {
        if (!platform::make_dirs(o.csv)) {
            complain("%s: %s", o.csv.c_str(), std::strerror(errno));
            return exit_output;
        }
        for (const auto& [name, content] : report::render_csv(got, ro)) {
            if (!write_file(o.csv + "/" + name, content)) {
                return exit_output;
            }
        }
    }
    // The text goes out last, so standard output stays empty when one of the files could not be
    // written.
    if (o.text.empty()) {
        return write_stdout(text) ? exit_done : exit_output;
    }
    return write_file(o.text, text) ? exit_done : exit_output;
}

} // namespace nodelist_report
