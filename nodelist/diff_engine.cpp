// The comparison proper: which compared lines of the old file are deleted and which of
// the new file are inserted. Myers' O(ND) search for the middle of a shortest edit path
// on the class numbers, after lines without a partner (and some with very many) have
// been set aside, with a cost limit that settles for a good split when a search takes
// too long; afterwards runs of changes slide into one canonical place.
#include "nodelist/diff_engine.h"

#include <algorithm>
#include <climits>

namespace nodelist {

namespace detail {

namespace {

constexpr int far_back = INT_MAX; // a backward diagonal not reached yet

struct pending_range {
    int x_lo;
    int x_hi;
    int y_lo;
    int y_hi;
    bool minimal;
};

// What becomes of a compared line before the search. The marks are made in the changed
// flags themselves, so that every line still marked in the end is a changed line.
constexpr unsigned char keep = 0;             // takes part in the search
constexpr unsigned char drop = 1;             // set aside: no partner in the other file
constexpr unsigned char provisional_drop = 2; // very many partners: set aside unless it
                                              // stands among kept lines

// Settles the marks of one file's compared lines: the provisional ones become kept or
// dropped.
void settle_marks(unsigned char* marks, int n) {
    int i = 0;
    while (i < n) {
        if (marks[i] == keep) {
            ++i;
            continue;
        }
        if (marks[i] == provisional_drop) {
            marks[i] = keep;
            ++i;
            continue;
        }
        // A run of lines to drop starts here and reaches up to the next kept line.
        int j = i;
        long long provisional = 0;
        while (j < n && marks[j] != keep) {
            if (marks[j] == provisional_drop) {
                ++provisional;
            }
            ++j;
        }
        while (marks[j - 1] == provisional_drop) {
            marks[--j] = keep;
            --provisional;
        }
        const int length = j - i;
        if (provisional * 4 > length) {
            for (int q = i; q < j; ++q) {
                if (marks[q] == provisional_drop) {
                    marks[q] = keep;
                }
            }
        } else {
            int minimum = 1;
            for (int t = length >> 4; t != 0; t >>= 2) {
                minimum *= 2;
            }
            ++minimum;
            // Long stretches of provisional lines inside the run are kept.
            for (int q = i; q < j;) {
                if (marks[q] != provisional_drop) {
                    ++q;
                    continue;
                }
                int r = q;
                while (r < j && marks[r] == provisional_drop) {
                    ++r;
                }
                if (r - q >= minimum) {
                    for (int s = q; s < r; ++s) {
                        marks[s] = keep;
                    }
                }
                q = r;
            }
            // Provisional lines near either end of the run are kept, up to three lines
            // to drop in a row or the first one eight lines in: walked from the run's
            // first line forward, then from its last line backward.
            auto keep_near_end = [&marks, length](int first, int step) {
                int consecutive = 0;
                for (int q = 0; q < length; ++q) {
                    unsigned char& mark = marks[first + step * q];
                    if (q >= 8 && mark == drop) {
                        break;
                    }
                    if (mark == provisional_drop) {
                        mark = keep;
                        consecutive = 0;
                    } else if (mark == keep) {
                        consecutive = 0;
                    } else {
                        ++consecutive;
                    }
                    if (consecutive == 3) {
                        break;
                    }
                }
            };
            keep_near_end(i, 1);
            keep_near_end(j - 1, -1);
        }
        i = j;
    }
}

} // namespace

void allocate_changed_flags(diff_pair& inputs) {
    const std::size_t q0 = static_cast<std::size_t>(inputs[0].compared_lines);
    const std::size_t q1 = static_cast<std::size_t>(inputs[1].compared_lines);
    // One zero byte, the old flags, two zero bytes, the new flags, one zero byte: every
    // walk over the flags stops at a zero byte on either side.
    std::vector<unsigned char>& storage = inputs[0].flag_storage;
    storage.assign(q0 + q1 + 4, 0);
    inputs[1].flag_storage = {};
    inputs[0].changed = storage.data() + 1;
    inputs[1].changed = storage.data() + q0 + 3;
}

void drop_unmatched_lines(diff_pair& inputs) {
    // How often each class occurs in each file, side by side.
    const std::size_t classes = static_cast<std::size_t>(inputs[0].class_count);
    std::vector<int> counts(2 * classes, 0);
    for (int f = 0; f < 2; ++f) {
        // A run of equal lines is counted at once: one count raised line after line would
        // make every addition wait for the one before.
        int last = 0; // never a line's class
        int run = 0;
        for (int number : inputs[f].class_numbers) {
            if (number == last) {
                ++run;
                continue;
            }
            counts[2 * static_cast<std::size_t>(last) + static_cast<std::size_t>(f)] += run;
            last = number;
            run = 1;
        }
        counts[2 * static_cast<std::size_t>(last) + static_cast<std::size_t>(f)] += run;
    }
    // The marks are made in the changed flags themselves: after settle_marks every line
    // still marked is one set aside, and so a changed line.
    bool marked[2] = {false, false};
    for (int f = 0; f < 2; ++f) {
        const diff_input& in = inputs[f];
        const int* numbers = in.class_numbers.data();
        const std::size_t other = 1 - static_cast<std::size_t>(f);
        unsigned char* marks = in.changed;
        const int n = in.compared_lines;
        int many = 5;
        for (int t = n >> 8; t != 0; t >>= 2) {
            many *= 2;
        }
        bool any = false;
        for (int i = 0; i < n; ++i) {
            int k = counts[2 * static_cast<std::size_t>(numbers[i]) + other];
            unsigned char mark = k == 0 ? drop : (k > many ? provisional_drop : keep);
            marks[i] = mark;
            any |= mark != keep;
        }
        if (any) {
            settle_marks(marks, n);
        }
        marked[f] = any;
    }

    // Room for the retained classes and the gaps of the files with marked lines, as much
    // as there could be of each: what is not used is never touched. A file without marks
    // takes part as it is.
    std::size_t room = 0;
    for (int f = 0; f < 2; ++f) {
        if (marked[f]) {
            room += 2 * static_cast<std::size_t>(inputs[f].compared_lines);
        }
    }
    auto& storage = inputs[0].retained_storage;
    storage.clear();
    storage.resize(room);
    inputs[1].retained_storage = {};
    int* free_room = storage.data();
    for (int f = 0; f < 2; ++f) {
        diff_input& in = inputs[f];
        const int n = in.compared_lines;
        if (!marked[f]) {
            in.retained_classes = in.class_numbers.data();
            in.gaps = nullptr;
            in.gap_count = 0;
            in.retained_count = n;
            continue;
        }
        int* classes_out = free_room;
        int* gaps_out = free_room + n;
        free_room += 2 * static_cast<std::size_t>(n);
        const int* numbers = in.class_numbers.data();
        unsigned char* marks = in.changed;
        int count = 0;
        int gap_count = 0;
        for (int i = 0; i < n; ++i) {
            if (marks[i] == keep) {
                classes_out[count++] = numbers[i];
            } else {
                marks[i] = 1; // changed
                gaps_out[gap_count++] = count;
            }
        }
        in.retained_classes = classes_out;
        in.gaps = gaps_out;
        in.gap_count = gap_count;
        in.retained_count = count;
    }
}

namespace {

// Marks the retained lines lo .. hi - 1 of one file as changed.
void mark_retained(diff_input& in, int lo, int hi) {
    if (lo >= hi) {
        return;
    }
    const int* gap = std::upper_bound(in.gaps, in.gaps + in.gap_count, lo);
    const int* const gaps_end = in.gaps + in.gap_count;
    int line = lo + static_cast<int>(gap - in.gaps);
    for (int k = lo; k < hi; ++k, ++line) {
        while (gap != gaps_end && *gap <= k) {
            ++gap;
            ++line;
        }
        in.changed[line] = 1;
    }
}

} // namespace

void begin_search(comparison& c, diff_pair& inputs) {
    c.inputs = &inputs;
    c.x = inputs[0].retained_classes;
    c.y = inputs[1].retained_classes;
    c.n_x = inputs[0].retained_count;
    c.n_y = inputs[1].retained_count;
    const std::size_t diagonals = static_cast<std::size_t>(c.n_x) + c.n_y + 3;
    // Every diagonal is set before it is read.
    c.forward.clear();
    c.forward.resize(diagonals);
    c.backward.clear();
    c.backward.resize(diagonals);
    int limit = 1;
    for (unsigned t = static_cast<unsigned>(c.n_x) + static_cast<unsigned>(c.n_y); t != 0;
         t >>= 2) {
        limit *= 2;
    }
    c.cost_limit = limit < 256 ? 256 : limit;
}

split_point find_middle(comparison& c, int x_lo, int x_hi, int y_lo, int y_hi, bool minimal) {
    const int* x_seq = c.x;
    const int* y_seq = c.y;
    const int dmin = x_lo - y_hi;
    const int dmax = x_hi - y_lo;
    const int fmid = x_lo - y_lo;
    const int bmid = x_hi - y_hi;
    const bool odd = ((fmid - bmid) & 1) != 0;
    int fmin = fmid;
    int fmax = fmid;
    int bmin = bmid;
    int bmax = bmid;
    c.f(fmid) = x_lo;
    c.b(bmid) = x_hi;

    for (int cost = 1;; ++cost) {
        // One more edit forward.
        if (fmin > dmin) {
            c.f(--fmin - 1) = -1;
        } else {
            ++fmin;
        }
        if (fmax < dmax) {
            c.f(++fmax + 1) = -1;
        } else {
            --fmax;
        }
        for (int d = fmax; d >= fmin; d -= 2) {
            int lo = c.f(d - 1);
            int hi = c.f(d + 1);
            int x = lo >= hi ? lo + 1 : hi;
            int y = x - d;
            while (x < x_hi && y < y_hi && x_seq[x] == y_seq[y]) {
                ++x;
                ++y;
            }
            c.f(d) = x;
            if (odd && bmin <= d && d <= bmax && c.b(d) <= x) {
                return split_point{x, y, true, true};
            }
        }

        // One more edit backward.
        if (bmin > dmin) {
            c.b(--bmin - 1) = far_back;
        } else {
            ++bmin;
        }
        if (bmax < dmax) {
            c.b(++bmax + 1) = far_back;
        } else {
            --bmax;
        }
        for (int d = bmax; d >= bmin; d -= 2) {
            int lo = c.b(d - 1);
            int hi = c.b(d + 1);
            int x = lo < hi ? lo : hi - 1;
            int y = x - d;
            while (x > x_lo && y > y_lo && x_seq[x - 1] == y_seq[y - 1]) {
                --x;
                --y;
            }
            c.b(d) = x;
            if (!odd && fmin <= d && d <= fmax && x <= c.f(d)) {
                return split_point{x, y, true, true};
            }
        }

        if (minimal) {
            continue;
        }
        if (cost >= c.cost_limit) {
            // Too expensive: split at the point that one of the searches reached
            // furthest, and compare only that side without the limit.
            int best_f = -1;
            int fx = 0;
            for (int d = fmax; d >= fmin; d -= 2) {
                int x = c.f(d) < x_hi ? c.f(d) : x_hi;
                int y = x - d;
                if (y > y_hi) {
                    x = y_hi + d;
                    y = y_hi;
                }
                if (x + y > best_f) {
                    best_f = x + y;
                    fx = x;
                }
            }
            int best_b = INT_MAX;
            int bx = 0;
            for (int d = bmax; d >= bmin; d -= 2) {
                int x = c.b(d) > x_lo ? c.b(d) : x_lo;
                int y = x - d;
                if (y < y_lo) {
                    x = y_lo + d;
                    y = y_lo;
                }
                if (x + y < best_b) {
                    best_b = x + y;
                    bx = x;
                }
            }
            if ((x_hi + y_hi) - best_b < best_f - (x_lo + y_lo)) {
                return split_point{fx, best_f - fx, true, false};
            }
            return split_point{bx, best_b - bx, false, true};
        }
    }
}

void compare_ranges(comparison& c, int x_lo, int x_hi, int y_lo, int y_hi, bool minimal) {
    diff_input& old_in = (*c.inputs)[0];
    diff_input& new_in = (*c.inputs)[1];
    // The ranges are handled in the order of a recursion that compares the part before
    // each split first; an explicit stack keeps deep splits off the call stack.
    std::vector<pending_range> pending{{x_lo, x_hi, y_lo, y_hi, minimal}};
    while (!pending.empty()) {
        pending_range r = pending.back();
        pending.pop_back();
        while (r.x_lo < r.x_hi && r.y_lo < r.y_hi && c.x[r.x_lo] == c.y[r.y_lo]) {
            ++r.x_lo;
            ++r.y_lo;
        }
        while (r.x_hi > r.x_lo && r.y_hi > r.y_lo && c.x[r.x_hi - 1] == c.y[r.y_hi - 1]) {
            --r.x_hi;
            --r.y_hi;
        }
        if (r.x_lo == r.x_hi) {
            mark_retained(new_in, r.y_lo, r.y_hi);
        } else if (r.y_lo == r.y_hi) {
            mark_retained(old_in, r.x_lo, r.x_hi);
        } else {
            split_point s = find_middle(c, r.x_lo, r.x_hi, r.y_lo, r.y_hi, r.minimal);
            pending.push_back({s.x_mid, r.x_hi, s.y_mid, r.y_hi, s.high_minimal});
            pending.push_back({r.x_lo, s.x_mid, r.y_lo, s.y_mid, s.low_minimal});
        }
    }
}

void slide_changes(diff_pair& inputs) {
    for (int f = 0; f < 2; ++f) {
        unsigned char* s = inputs[f].changed;
        const unsigned char* t = inputs[1 - f].changed;
        const int* e = inputs[f].class_numbers.data();
        const int n = inputs[f].compared_lines;
        int i = 0;
        int j = 0;
        for (;;) {
            // To the start of the next run, keeping j on the matching place of the
            // other file.
            while (i < n && s[i] == 0) {
                while (t[j++] != 0) {
                }
                ++i;
            }
            if (i == n) {
                break;
            }
            int start = i;
            while (s[++i] != 0) {
            }
            while (t[j] != 0) {
                ++j;
            }
            int corresponding;
            int length;
            do {
                length = i - start;
                // Back while the line before the run equals its last line; runs met
                // on the way merge.
                while (start > 0 && e[start - 1] == e[i - 1]) {
                    s[--start] = 1;
                    s[--i] = 0;
                    while (s[start - 1] != 0) {
                        --start;
                    }
                    while (t[--j] != 0) {
                    }
                }
                // Where the run last ended level with a run of the other file; n when
                // it never did.
                corresponding = t[j - 1] != 0 ? i : n;
                // Forward while the run's first line equals the line after it.
                while (i != n && e[start] == e[i]) {
                    s[start++] = 0;
                    s[i++] = 1;
                    while (s[i] != 0) {
                        ++i;
                    }
                    while (t[++j] != 0) {
                        corresponding = i;
                    }
                }
            } while (length != i - start);
            // Back to where the run lines up with a run of the other file.
            while (corresponding < i) {
                s[--start] = 1;
                s[--i] = 0;
                while (t[--j] != 0) {
                }
            }
        }
    }
}

change_list collect_changes(const diff_pair& inputs) {
    const unsigned char* c0 = inputs[0].changed;
    const unsigned char* c1 = inputs[1].changed;
    int i0 = inputs[0].compared_lines;
    int i1 = inputs[1].compared_lines;
    change_list runs;
    while (i0 >= 0 || i1 >= 0) {
        if (c0[i0 - 1] != 0 || c1[i1 - 1] != 0) {
            int e0 = i0;
            int e1 = i1;
            while (c0[i0 - 1] != 0) {
                --i0;
            }
            while (c1[i1 - 1] != 0) {
                --i1;
            }
            runs.push_back(change_run{e1 - i1, e0 - i0, i0, i1});
        }
        --i0;
        --i1;
    }
    // Found from the end backwards: put them in file order.
    std::vector<change_run> ordered(runs.rbegin(), runs.rend());
    return ordered;
}

} // namespace detail

change_list compare_inputs(diff_pair& inputs) {
    detail::allocate_changed_flags(inputs);
    detail::drop_unmatched_lines(inputs);
    {
        detail::comparison c;
        detail::begin_search(c, inputs);
        detail::compare_ranges(c, 0, c.n_x, 0, c.n_y, false);
    }
    detail::slide_changes(inputs);
    return detail::collect_changes(inputs);
}

void release_changes(change_list& changes) {
    changes = {};
}

} // namespace nodelist
