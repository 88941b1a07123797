// The command line of nodelist-report: reads the issues, compares the last two and writes
// the text report and, when asked, the HTML page.
#include "tools/nodelist-report/command.h"

#include "platform/replacing_file.h"
#include "platform/retry.h"
#include "platform/sys_calls.h"
#include "platform/version.h"
#include "report/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nodelist_report {

namespace {

const char* const usage_text =
    "Usage: nodelist-report [--html FILE] [--text FILE] OLD NEW\n"
    "       nodelist-report --history [--html FILE] [--text FILE] LIST...\n";

const char* const help_text =
    "Compares two issues of a nodelist by address and reports what changed: the nodes\n"
    "added and removed, the fields that changed, the counts by net or region and the\n"
    "share of nodes reached over the Internet only.\n"
    "\n"
    "  --text FILE   write the text report into FILE instead of standard output\n"
    "  --html FILE   also write the report as an HTML page with charts into FILE\n"
    "  --history     LIST holds issues oldest first; the page charts all of them and\n"
    "                the last two are compared\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "\n"
    "Issues may be plain nodelists or ZIP, 7z, gzip or ARC archives holding one.\n"
    "Exit codes: 0 done, 1 an input cannot be read, 2 bad usage, 3 a report cannot be\n"
    "written.\n";

void complain(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void complain(const char* fmt, ...) {
    std::fputs("nodelist-report: ", stderr);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputc('\n', stderr);
}

struct options {
    std::string html, text;
    bool history = false;
    std::vector<std::string> inputs;
};

// 0 when the arguments are good, else the exit code to end with (usage, or 0 after
// --help / --version).
int parse(int argc, char** argv, options& o, bool& stop) {
    stop = false;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (only_files || a.empty() || a[0] != '-' || a == "-") {
            o.inputs.push_back(a);
        } else if (a == "--") {
            only_files = true;
        } else if (a == "--help") {
            std::fputs(usage_text, stdout);
            std::fputs(help_text, stdout);
            stop = true;
            return exit_done;
        } else if (a == "--version") {
            std::printf("nodelist-report %s\n", platform::project_version);
            stop = true;
            return exit_done;
        } else if (a == "--history") {
            o.history = true;
        } else if (a == "--html" || a == "--text") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                complain("%s needs a file name", a.c_str());
                stop = true;
                return exit_usage;
            }
            (a == "--html" ? o.html : o.text) = argv[++i];
        } else {
            complain("unknown option %s", a.c_str());
            stop = true;
            return exit_usage;
        }
    }
    const bool count_ok = o.history ? o.inputs.size() >= 2 : o.inputs.size() == 2;
    if (!count_ok) {
        complain(o.history ? "--history needs at least two issues"
                           : "needs two issues, OLD and NEW");
        stop = true;
        return exit_usage;
    }
    if (!o.html.empty() && o.html == o.text) {
        complain("--html and --text name the same file");
        stop = true;
        return exit_usage;
    }
    return exit_done;
}

bool write_file(const std::string& path, const std::string& content) {
    platform::replacing_file out;
    if (!out.open(path, platform::text_mode::write_lf) || !out.write(content) || !out.commit()) {
        complain("%s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool write_stdout(const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = platform::retry_interrupted([&] {
            return platform::sys_write(STDOUT_FILENO, content.data() + done, content.size() - done);
        });
        if (got < 0) {
            complain("standard output: %s", std::strerror(errno));
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Reads the issues at paths, each on a thread of its own among a few; false (with the
// first that failed named) when one cannot be read.
struct read_job {
    std::string path;
    report::issue list;
    std::string error;
    bool ok = false;
};

bool read_all(std::vector<read_job*>& jobs, unsigned threads) {
    auto work = [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < jobs.size(); i += step) {
            jobs[i]->ok = report::read_issue(jobs[i]->path, jobs[i]->list, jobs[i]->error);
        }
    };
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(jobs.size())));
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads; ++t) {
            pool.emplace_back(work, t, threads);
        }
    } catch (const std::system_error&) {
        threads = static_cast<unsigned>(pool.size()) + 1; // go on with those that started
    }
    work(0, threads);
    for (std::thread& t : pool) {
        t.join();
    }
    for (read_job* job : jobs) {
        if (!job->ok) {
            complain("%s: %s", job->path.c_str(), job->error.c_str());
            return false;
        }
    }
    return true;
}

// The summaries of the issues before the last two, a few at a time on threads.
bool read_past(const std::vector<std::string>& paths, report::history& past) {
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    past.points.resize(paths.size());
    for (std::size_t begin = 0; begin < paths.size(); begin += threads) {
        std::vector<read_job> batch(std::min<std::size_t>(threads, paths.size() - begin));
        std::vector<read_job*> jobs;
        for (std::size_t k = 0; k < batch.size(); ++k) {
            batch[k].path = paths[begin + k];
            jobs.push_back(&batch[k]);
        }
        if (!read_all(jobs, threads)) {
            return false;
        }
        for (std::size_t k = 0; k < batch.size(); ++k) {
            past.points[begin + k] = report::summarize(batch[k].list);
        }
    }
    return true;
}

} // namespace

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
    const std::size_t n = o.inputs.size();
    read_job older, newer;
    older.path = o.inputs[n - 2];
    newer.path = o.inputs[n - 1];
    report::history past;
    if (o.history &&
        !read_past(std::vector<std::string>(o.inputs.begin(), o.inputs.end() - 2), past)) {
        return exit_input;
    }
    std::vector<read_job*> pair = {&older, &newer};
    if (!read_all(pair, 2)) {
        return exit_input;
    }
    const report::comparison diff = report::compare(older.list, newer.list);
    report::render_options ro;
    if (o.history) {
        past.points.push_back(report::summarize(older.list));
        past.points.push_back(report::summarize(newer.list));
        ro.past = &past;
    }
    const std::string text = report::render_text(older.list, newer.list, diff, ro);
    if (!o.html.empty() &&
        !write_file(o.html, report::render_html(older.list, newer.list, diff, ro))) {
        return exit_output;
    }
    if (o.text.empty()) {
        return write_stdout(text) ? exit_done : exit_output;
    }
    return write_file(o.text, text) ? exit_done : exit_output;
}

} // namespace nodelist_report
