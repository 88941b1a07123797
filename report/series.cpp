// A run of issues read from files: put in the order of their dates, each compared with
// the one before it.
#include "report/report.h"

#include "platform/mapped_file.h"
#include "platform/parallel_split.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace report {

namespace {

// Issues read, parsed and compared a few at a time, so that a long history needs the
// memory of a few issues only.
constexpr std::size_t most_threads = 8;

struct dated_input {
    std::size_t given = 0; // its place on the command line
    std::string path;
    issue_date date;
    long anchor = 0;       // the date it is ordered by: its own, or the last before it
    bool anchored = false; // a date stands at or before it in the order given
};

// The first line of text, when it is a ";A" header: what parse_issue takes as header.
issue_date date_of_text(std::string_view text) {
    issue probe;
    const std::size_t nl = text.find('\n');
    parse_issue({}, std::string(text.substr(0, nl == std::string::npos ? text.size() : nl)), probe);
    return probe.date;
}

// How reports name an input: its file name, without the directories.
std::string name_of(const dated_input& d) {
    std::size_t slash = d.path.find_last_of('/');
    return slash == std::string::npos ? d.path : d.path.substr(slash + 1);
}

} // namespace

bool read_series(const std::vector<std::string>& paths, bool all_needed, series& out,
                 std::string& error, const series_note& note) {
    out = series{};
    // First the dates, from each file's header line.
    std::vector<dated_input> inputs(paths.size());
    // A few issues are kept from this first reading; more are read again one batch at a
    // time.
    const std::size_t batch = platform::split_parts(most_threads, 1, most_threads);
    const bool keep_texts = paths.size() <= batch;
    std::vector<issue_bytes> first_texts(keep_texts ? paths.size() : 0);
    long last_date = 0;
    bool have_date = false;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        dated_input& d = inputs[i];
        d.given = i;
        d.path = paths[i];
        issue_bytes text;
        std::string why;
        if (!read_issue_bytes(d.path, text, why)) {
            error = d.path + ": " + why;
            return false;
        }
        d.date = date_of_text(text.view());
        if (d.date.dated) {
            last_date = d.date.day;
            have_date = true;
        }
        d.anchor = last_date;
        d.anchored = have_date;
        if (keep_texts) {
            first_texts[i] = std::move(text);
        }
    }
    std::vector<dated_input> ordered = inputs;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const dated_input& a, const dated_input& b) {
                         if (a.anchored != b.anchored) {
                             return !a.anchored;
                         }
                         if (a.anchor != b.anchor) {
                             return a.anchor < b.anchor;
                         }
                         // At the same date: the dated issue first, then those behind it.
                         if (a.date.dated != b.date.dated) {
                             return a.date.dated;
                         }
                         return false;
                     });
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (ordered[i].given != i) {
            note("the issues are put in the order of their header dates: " + name_of(ordered[0]) +
                 std::string(" is now the oldest, ") + name_of(ordered.back()) + " the newest");
            break;
        }
    }
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        const dated_input& a = ordered[i - 1];
        const dated_input& b = ordered[i];
        if (a.date.dated && b.date.dated && a.date.day == b.date.day) {
            note(name_of(a) + " and " + name_of(b) + " carry the same date, " + date_text(b.date) +
                 "; they stay in the order given");
        }
    }

    // Then the issues, a few at a time: read here, parsed and compared on threads.
    issue previous;
    bool have_previous = false;
    std::vector<history_point>& points = out.past.points;
    comparison last_diff;
    issue before_last;
    for (std::size_t begin = 0; begin < ordered.size(); begin += batch) {
        const std::size_t n = std::min(batch, ordered.size() - begin);
        std::vector<issue_bytes> texts(n);
        for (std::size_t k = 0; k < n; ++k) {
            std::string why;
            if (keep_texts) {
                texts[k] = std::move(first_texts[ordered[begin + k].given]);
            } else if (!read_issue_bytes(ordered[begin + k].path, texts[k], why)) {
                error = ordered[begin + k].path + ": " + why;
                return false;
            }
        }
        std::vector<issue> lists(n);
        platform::parallel_split(n, [&](std::size_t k) {
            // The oldest issue's flags are counted in full, while it is read; those of
            // the others follow from the entries that changed.
            parse_issue(name_of(ordered[begin + k]), std::move(texts[k]), lists[k], begin + k == 0);
        });
        // Files that are not nodelists are left out (or end a pair).
        std::vector<issue> kept;
        for (std::size_t k = 0; k < n; ++k) {
            if (lists[k].mapping && lists[k].mapping->lost()) {
                error = ordered[begin + k].path + ": " + std::strerror(EIO);
                return false;
            }
            if (lists[k].is_nodelist()) {
                kept.push_back(std::move(lists[k]));
                continue;
            }
            if (all_needed) {
                error =
                    ordered[begin + k].path + ": not a nodelist (no header line and no entry line)";
                return false;
            }
            note(ordered[begin + k].path +
                 ": not a nodelist (no header line and no entry line); left out");
        }
        // Each compared with the one before it; the last pair in full.
        std::vector<comparison> diffs(kept.size());
        std::vector<history_point> summaries(kept.size());
        platform::parallel_split(kept.size(), [&](std::size_t k) {
            const issue* prior = k > 0 ? &kept[k - 1] : (have_previous ? &previous : nullptr);
            if (prior != nullptr) {
                diffs[k] = compare(*prior, kept[k]);
            } else {
                summaries[k] = summarize(kept[k]);
            }
        });
        // The flags of each from those of the one before it, in order.
        for (std::size_t k = 0; k < kept.size(); ++k) {
            const issue* prior = k > 0 ? &kept[k - 1] : (have_previous ? &previous : nullptr);
            if (prior != nullptr) {
                const std::vector<flag_count>& prior_flags =
                    k > 0 ? summaries[k - 1].flags : points.back().flags;
                summaries[k] = summarize(kept[k], diffs[k], *prior, prior_flags);
            }
        }
        for (std::size_t k = 0; k < kept.size(); ++k) {
            points.push_back(std::move(summaries[k]));
        }
        if (!kept.empty()) {
            if (kept.size() >= 2) {
                before_last = std::move(kept[kept.size() - 2]);
            } else if (have_previous) {
                before_last = std::move(previous);
            }
            if (kept.size() >= 2 || have_previous) {
                last_diff = std::move(diffs.back());
            }
            previous = std::move(kept.back());
            have_previous = true;
        }
    }
    if (points.size() < 2) {
        error = all_needed ? "needs two issues"
                           : "fewer than two of the issues are nodelists: nothing to compare";
        return false;
    }
    out.before = std::move(before_last);
    out.after = std::move(previous);
    out.diff = std::move(last_diff);
    return true;
}

} // namespace report
