// The comparison steps: which lines are set aside before the search, the split of a
// search that exceeds its cost limit, and the change runs that come out.
#include "diff_test_support.h"

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using diff_test::lines;
using nodelist::change_list;
using nodelist::change_run;
using nodelist::diff_pair;

// The retained compared-line indexes of one file after drop_unmatched_lines.
std::vector<int> retained(const nodelist::diff_input& in) {
    std::vector<int> v;
    for (int k = 0; k < in.retained_count; ++k) {
        v.push_back(in.retained_line(k));
    }
    return v;
}

std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) {
        v.push_back(i);
    }
    return v;
}

std::string numbered(const char* prefix, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        s += prefix;
        s += std::to_string(i);
        s += '\n';
    }
    return s;
}

struct drop_case {
    const char* what;
    std::string old_text;
    std::string new_text;
    std::vector<int> old_kept;
    std::vector<int> new_kept;
};

TEST(drop_unmatched_lines, sets_aside_lines_without_partner_and_some_frequent_ones) {
    // f occurs six times in the new file, more than the limit of 5: provisionally dropped.
    const std::string six_f = lines("f", "f", "f", "f", "f", "f");
    const drop_case cases[] = {
        {"a frequent line deep inside a run without partners goes",
         lines("H1", "p0", "p1", "p2", "p3", "f", "w0", "w1", "w2", "w3", "T1"),
         "H2\n" + six_f + "f\nT2\n",
         {},
         range(1, 8)},
        {"between kept lines it stays",
         lines("H1", "a", "f", "b", "T1"),
         "H2\na\n" + six_f + "f\nb\nT2\n",
         {1, 2, 3},
         range(1, 10)},
        {"near the start of a run it stays",
         lines("u0", "f", "u1", "u2", "u3"),
         "n\n" + six_f,
         {1},
         range(1, 7)},
        {"a quarter or more of a run frequent: all stay",
         lines("u0", "f", "f", "u1"),
         "n\n" + six_f,
         {1, 2},
         range(1, 7)},
        // A run of 20 lines: stretches of three or more frequent lines stay.
        {"a long stretch of frequent lines stays",
         numbered("u", 8) + lines("f", "f", "f") + numbered("v", 9),
         "n\n" + six_f,
         {8, 9, 10},
         range(1, 7)},
        {"a short stretch deep inside goes",
         numbered("u", 8) + lines("f", "f") + numbered("v", 10),
         "n\n" + six_f,
         {},
         range(1, 7)},
        // Near the ends of a run frequent lines stay until three lines to drop in a row,
        // or one to drop on the ninth line of the run or later.
        {"the walk from the start reaches the ninth line",
         lines("u0", "u1", "f", "u2", "u3", "f", "u4", "u5", "f", "u6", "u7", "u8", "u9"),
         "n\n" + six_f + "z\n",
         {2, 5, 8},
         range(1, 7)},
        {"the walk from the end reaches the ninth line from the end",
         lines("u0", "u1", "u2", "u3", "f", "u4", "u5", "f", "u6", "u7", "f", "u8", "u9"),
         "n\n" + six_f + "z\n",
         {4, 7, 10},
         range(1, 7)},
        {"the walk stops after three lines to drop in a row",
         lines("u0", "u1", "u2", "f", "u3", "u4", "u5", "u6"),
         "n\n" + six_f + "z\n",
         {},
         range(1, 7)},
        // 20 lines, 5 of them frequent: exactly a quarter is not more than a quarter.
        {"a quarter of a run frequent: the frequent lines inside go",
         lines("u0", "u1", "u2", "f", "u3", "f", "u4", "f", "u5", "f", "u6", "f") +
             numbered("v", 8),
         "n\n" + six_f + "z\n",
         {},
         range(1, 7)},
        // The six trailing f are cut off the run: the one f deep inside stays alone.
        {"trailing frequent lines do not count for the run",
         numbered("u", 9) + "f\n" + numbered("v", 9) + six_f, "n\n" + six_f + "z\n", range(19, 25),
         range(1, 7)},
        // A trailing frequent line does not extend the run.
        {"frequent lines at the end of a run are not part of it",
         lines("u0", "u1", "u2", "u3", "f", "f"),
         "n\n" + six_f + "z\n",
         {4, 5},
         range(1, 7)},
    };
    for (const drop_case& c : cases) {
        SCOPED_TRACE(c.what);
        diff_pair inputs;
        diff_test::load_texts(inputs, c.old_text, c.new_text);
        nodelist::detail::allocate_changed_flags(inputs);
        nodelist::detail::drop_unmatched_lines(inputs);
        EXPECT_EQ(retained(inputs[0]), c.old_kept);
        EXPECT_EQ(retained(inputs[1]), c.new_kept);
        // Every line set aside counts as changed, every kept line is not (yet).
        for (int f = 0; f < 2; ++f) {
            const nodelist::diff_input& in = inputs[f];
            int flagged = 0;
            for (int i = -1; i <= in.compared_lines; ++i) {
                flagged += in.changed[i];
            }
            EXPECT_EQ(flagged, in.compared_lines - in.retained_count);
            EXPECT_EQ(in.changed[-1], 0);
            EXPECT_EQ(in.changed[in.compared_lines], 0);
        }
    }
}

// The search of x against y (which must outlive it) with room for every diagonal and a
// cost limit of 256 edits.
nodelist::detail::comparison limited_comparison(const std::vector<int>& x,
                                                const std::vector<int>& y) {
    nodelist::detail::comparison c;
    c.x = x.data();
    c.y = y.data();
    c.n_x = static_cast<int>(x.size());
    c.n_y = static_cast<int>(y.size());
    c.forward.assign(x.size() + y.size() + 3, 0);
    c.backward.assign(x.size() + y.size() + 3, 0);
    c.cost_limit = 256;
    return c;
}

// A split point as one comparable value: x_mid, y_mid, low_minimal, high_minimal.
using split = std::tuple<int, int, bool, bool>;
split split_of(const nodelist::detail::split_point& s) {
    return {s.x_mid, s.y_mid, s.low_minimal, s.high_minimal};
}

TEST(find_middle, splits_at_the_furthest_point_when_too_expensive) {
    // 600 lines against 600 others, no line in common: a shortest path costs 1200.
    std::vector<int> x(600, 1);
    std::vector<int> y(600, 2);
    nodelist::detail::comparison c = limited_comparison(x, y);
    // After 256 edits every diagonal has come equally far; of equals the higher diagonal
    // is kept, and the backward search wins a tie, so its half stays minimal.
    nodelist::detail::split_point s = nodelist::detail::find_middle(c, 0, 600, 0, 600, false);
    EXPECT_EQ(split_of(s), (split{600, 344, false, true}));
    // Without the limit the true middle of the path: 600 edits from either end.
    s = nodelist::detail::find_middle(c, 0, 600, 0, 600, true);
    EXPECT_EQ(s.x_mid + s.y_mid, 600);
    EXPECT_TRUE(s.low_minimal);
    EXPECT_TRUE(s.high_minimal);
}

TEST(find_middle, forward_search_that_came_further_wins) {
    // 600 equal lines against one other line, 300 of the equal ones and 300 others: the
    // forward search runs down the long diagonal at once.
    std::vector<int> x(600, 1);
    std::vector<int> y(601, 1);
    y[0] = 2;
    for (int i = 301; i < 601; ++i) {
        y[static_cast<std::size_t>(i)] = 3;
    }
    nodelist::detail::comparison c = limited_comparison(x, y);
    // From (300, 301) after one edit, 255 more reach x + y = 856 on every second diagonal
    // from -256 to 254; of equals the highest is kept.
    EXPECT_EQ(split_of(nodelist::detail::find_middle(c, 0, 600, 0, 601, false)),
              (split{555, 301, true, false}));
}

// Two class sequences set up as if every line had been retained.
void set_sequences(diff_pair& inputs, const std::vector<int>& x, const std::vector<int>& y) {
    const std::vector<int>* seq[2] = {&x, &y};
    for (int f = 0; f < 2; ++f) {
        inputs[f].class_numbers = *seq[f];
        inputs[f].compared_lines = static_cast<int>(seq[f]->size());
    }
    nodelist::detail::allocate_changed_flags(inputs);
    for (int f = 0; f < 2; ++f) {
        inputs[f].retained_classes = inputs[f].class_numbers.data();
        inputs[f].gaps = nullptr;
        inputs[f].gap_count = 0;
        inputs[f].retained_count = inputs[f].compared_lines;
    }
}

int lcs_length(const std::vector<int>& x, const std::vector<int>& y) {
    std::vector<std::vector<int>> t(x.size() + 1, std::vector<int>(y.size() + 1, 0));
    for (std::size_t i = 1; i <= x.size(); ++i) {
        for (std::size_t j = 1; j <= y.size(); ++j) {
            t[i][j] =
                x[i - 1] == y[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
        }
    }
    return t[x.size()][y.size()];
}

// The unchanged lines of each file, in order, by class.
std::vector<int> unchanged(const nodelist::diff_input& in) {
    std::vector<int> v;
    for (int i = 0; i < in.compared_lines; ++i) {
        if (in.changed[i] == 0) {
            v.push_back(in.class_numbers[static_cast<std::size_t>(i)]);
        }
    }
    return v;
}

int changed_count(const nodelist::diff_input& in) {
    int n = 0;
    for (int i = 0; i < in.compared_lines; ++i) {
        n += in.changed[i];
    }
    return n;
}

TEST(compare_ranges, finds_a_shortest_edit_within_the_cost_limit) {
    // Short random sequences never reach the cost limit of 256: the edit found must be a
    // shortest one, and sliding must keep the unchanged lines matched pairwise.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        int alphabet = 1 + static_cast<int>(rng() % 4);
        std::vector<int> x(rng() % 40);
        std::vector<int> y(rng() % 40);
        for (int& v : x) {
            v = 1 + static_cast<int>(rng() % static_cast<unsigned>(alphabet));
        }
        for (int& v : y) {
            v = 1 + static_cast<int>(rng() % static_cast<unsigned>(alphabet));
        }
        diff_pair inputs;
        set_sequences(inputs, x, y);
        nodelist::detail::comparison c;
        nodelist::detail::begin_search(c, inputs);
        nodelist::detail::compare_ranges(c, 0, c.n_x, 0, c.n_y, false);
        int lcs = lcs_length(x, y);
        ASSERT_EQ(changed_count(inputs[0]), static_cast<int>(x.size()) - lcs);
        ASSERT_EQ(changed_count(inputs[1]), static_cast<int>(y.size()) - lcs);
        ASSERT_EQ(unchanged(inputs[0]), unchanged(inputs[1]));
        nodelist::detail::slide_changes(inputs);
        ASSERT_EQ(changed_count(inputs[0]), static_cast<int>(x.size()) - lcs);
        ASSERT_EQ(changed_count(inputs[1]), static_cast<int>(y.size()) - lcs);
        ASSERT_EQ(unchanged(inputs[0]), unchanged(inputs[1]));
        // The runs cover exactly the flagged lines.
        nodelist::change_list runs = nodelist::detail::collect_changes(inputs);
        int deleted = 0;
        int inserted = 0;
        for (const change_run& r : runs) {
            for (int i = 0; i < r.deleted; ++i) {
                ASSERT_EQ(inputs[0].changed[r.old_start + i], 1);
            }
            for (int i = 0; i < r.inserted; ++i) {
                ASSERT_EQ(inputs[1].changed[r.new_start + i], 1);
            }
            deleted += r.deleted;
            inserted += r.inserted;
        }
        ASSERT_EQ(deleted, static_cast<int>(x.size()) - lcs);
        ASSERT_EQ(inserted, static_cast<int>(y.size()) - lcs);
    }
}

TEST(begin_search, cost_limit_grows_with_the_square_root_of_the_lines) {
    struct limit_case {
        int n_x;
        int n_y;
        int limit;
    } cases[] = {
        {0, 0, 256},
        {10, 10, 256},
        {30000, 35535, 256},
        {30000, 35536, 512},
        {150000, 112143, 512},
        {150000, 112144, 1024},
        {500000, 548575, 1024},
        {500000, 548576, 2048},
    };
    for (const limit_case& lc : cases) {
        SCOPED_TRACE(std::to_string(lc.n_x) + "+" + std::to_string(lc.n_y));
        std::vector<int> classes(static_cast<std::size_t>(lc.n_x + lc.n_y) + 1, 1);
        diff_pair inputs;
        inputs[0].retained_classes = classes.data();
        inputs[0].retained_count = lc.n_x;
        inputs[1].retained_classes = classes.data();
        inputs[1].retained_count = lc.n_y;
        nodelist::detail::comparison c;
        nodelist::detail::begin_search(c, inputs);
        EXPECT_EQ(c.cost_limit, lc.limit);
        EXPECT_EQ(c.forward.size(), static_cast<std::size_t>(lc.n_x + lc.n_y + 3));
    }
}

TEST(diff_inputs, identical_texts_give_no_run) {
    diff_pair inputs;
    diff_test::load_texts(inputs, lines("H", "a", "b"), "H\r\na\r\nb");
    EXPECT_TRUE(nodelist::compare_inputs(inputs).empty());
}

bool same_runs(const change_list& a, const std::vector<change_run>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].inserted != b[i].inserted || a[i].deleted != b[i].deleted ||
            a[i].old_start != b[i].old_start || a[i].new_start != b[i].new_start) {
            return false;
        }
    }
    return true;
}

TEST(diff_inputs, runs_in_file_order_among_compared_lines) {
    struct runs_case {
        const char* what;
        std::string old_text;
        std::string new_text;
        std::vector<change_run> runs; // inserted, deleted, old_start, new_start
    } cases[] = {
        {"the extra line after the block",
         lines("H1", "q", "a", "a", "b", "Z1"),
         lines("H2", "q", "a", "a", "a", "b", "Z2"),
         {{1, 1, 0, 0}, {1, 0, 4, 4}, {1, 1, 5, 6}}},
        {"slid runs merge into one",
         lines("H1", "a", "a", "b", "Z1"),
         lines("H2", "a", "a", "a", "b", "Z2"),
         {{2, 1, 0, 0}, {1, 1, 4, 5}}},
        {"positions count from the first compared line",
         lines("H", "L1", "L2", "X", "L3"),
         lines("H", "L1", "L2", "Y", "L3"),
         {{1, 1, 0, 0}}},
        {"everything changed", lines("H1", "a", "b"), lines("H2", "c", "d"), {{3, 3, 0, 0}}},
    };
    for (const runs_case& c : cases) {
        SCOPED_TRACE(c.what);
        diff_pair inputs;
        diff_test::load_texts(inputs, c.old_text, c.new_text);
        change_list runs = nodelist::compare_inputs(inputs);
        EXPECT_TRUE(same_runs(runs, c.runs));
        nodelist::release_changes(runs);
        EXPECT_TRUE(runs.empty());
    }
}

} // namespace
