// Round trip over many seeded random pairs of files: replaying the nodediff by the
// format's rules rebuilds the new file's lines exactly, whatever the line ends, the
// repeats, the lengths or the number of changes.
#include "diff_test_support.h"
#include "nodediff_replay.h"

#include <random>
#include <string>
#include <vector>

namespace {

using nodediff_check::replay;
using nodediff_check::text_lines;

// Random old and new files are made from a seed, compared, and the nodediff is replayed on the old
// lines to see whether the new lines come back. The generator first makes lines, then derives or
// draws the new lines, and file_bytes turns both into bytes with varying line ends. check_pair
// writes these to disk, runs make_nodediff, and then checks the change runs of a second comparison
// in memory. All choices draw from one random engine, so adding, removing or moving a draw changes
// everything made after it for that seed.
class pair_maker {
  public:
    explicit pair_maker(unsigned seed) : rng_(seed) {}

    // Both ends are included and lo must not exceed hi, so callers test for an empty list before
    // they ask for an index.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    std::string nodelist_line() {
        static const char* const keywords[] = {"", "", "", "", "Host", "Hub", "Pvt", "Down"};
        static const char* const towns[] = {"Berlin", "Hamburg", "Oslo", "Turku", "Graz"};
        int number = pick(1, 400);
        std::string line = std::string(keywords[pick(0, 7)]) + "," + std::to_string(number) +
                           ",Node_" + std::to_string(number) + "_BBS," + towns[pick(0, 4)] +
                           ",Sysop_" + std::to_string(pick(1, 50)) + ",49-30-" +
                           std::to_string(pick(100000, 999999)) + ",33600,CM,XA";
        // The replaced line has already used up its draws. With only twenty such comments they
        // repeat often, while the other lines rarely do.
        if (chance(10)) {
            line = ";S comment " + std::to_string(pick(1, 20));
        }
        return line;
    }

    // The entries a and b stand in the table twice, so each comes up in one draw of four. Few
    // different lines give many equally good matches.
    std::string tiny_line() {
        static const char* const tiny[] = {"a", "b", "c", "a", "b", "", "a\rb", "x\x1a"};
        return tiny[pick(0, 7)];
    }

    // Any two long lines agree in at least their first 1000 characters and differ only in length
    // or the last digit, so they must be compared to the end.
    std::string long_line() {
        std::string s(static_cast<std::size_t>(pick(1000, 3000)), 'L');
        s += std::to_string(pick(0, 3));
        return s;
    }

    std::string line(int kind) {
        switch (kind) {
        case 0:
            return nodelist_line();
        case 1:
            return tiny_line();
        default:
            return chance(20) ? long_line() : nodelist_line();
        }
    }

    std::vector<std::string> lines(int kind, int count) {
        std::vector<std::string> v;
        for (int i = 0; i < count; ++i) {
            v.push_back(line(kind));
        }
        return v;
    }

    // Next week's issue: a new header, then edits, removals, insertions (fresh lines or
    // copies of existing ones) and moved blocks.
    std::vector<std::string> changed(const std::vector<std::string>& old, int kind) {
        std::vector<std::string> v = old;
        if (!v.empty() && chance(90)) {
            v[0] = ";A header " + std::to_string(pick(0, 1000));
        }
        int edits = pick(0, 12);
        for (int e = 0; e < edits; ++e) {
            // Taken anew for each edit, because earlier edits change the number of lines.
            int size = static_cast<int>(v.size());
            // Both 3 and 4 reach the default branch, so moving a block is twice as likely as each
            // other edit.
            switch (pick(0, 4)) {
            case 0:
                if (size > 0) {
                    v[static_cast<std::size_t>(pick(0, size - 1))] = line(kind);
                }
                break;
            case 1:
                if (size > 0) {
                    int at = pick(0, size - 1);
                    // The count stops at the end of the list: with 10 lines and at 8, no more than
                    // 2 are removed.
                    int n = pick(1, std::min(5, size - at));
                    v.erase(v.begin() + at, v.begin() + at + n);
                }
                break;
            case 2: {
                // The position may equal size, which appends, and this also works on an empty
                // list.
                int at = pick(0, size);
                int n = pick(1, 5);
                for (int i = 0; i < n; ++i) {
                    std::string l = size > 0 && chance(50)
                                        ? v[static_cast<std::size_t>(pick(0, size - 1))]
                                        : line(kind);
                    // Every line goes in at the same position, so the last one drawn ends up
                    // first. The indexes drawn from size stay valid because the list only grows
                    // here.
                    v.insert(v.begin() + at, l);
                }
                break;
            }
            default:
                if (size > 2) {
                    int at = pick(0, size - 2);
                    // At least one line stays behind the block. With 10 lines and at 8, only one
                    // line can move.
                    int n = pick(1, std::min(20, size - at - 1));
                    std::vector<std::string> block(v.begin() + at, v.begin() + at + n);
                    v.erase(v.begin() + at, v.begin() + at + n);
                    // Drawn after the removal, so it fits the shortened list; the block may land
                    // where it was and change nothing.
                    int to = pick(0, static_cast<int>(v.size()));
                    v.insert(v.begin() + to, block.begin(), block.end());
                }
                break;
            }
        }
        return v;
    }

    // File bytes: LF, CR LF or mixed line ends, sometimes no final line end, sometimes a
    // final 0x1A.
    std::string file_bytes(const std::vector<std::string>& lines) {
        int style = pick(0, 2);
        std::string s;
        for (const std::string& l : lines) {
            bool crlf = style == 1 || (style == 2 && chance(50));
            s += l + (crlf ? "\r\n" : "\n");
        }
        // The byte removed is the line feed of the last line. After CR LF this leaves a lone
        // carriage return, which is then removed in half of the cases.
        if (!s.empty() && chance(15)) {
            s.pop_back();
            if (!s.empty() && s.back() == '\r' && chance(50)) {
                s.pop_back();
            }
        }
        if (chance(15)) {
            s += '\x1a';
        }
        return s;
    }

  private:
    std::mt19937 rng_;
};

// Checks one pair through make_nodediff on files, and its change runs in memory.
void check_pair(const diff_test::temp_dir& dir, const std::string& old_bytes,
                const std::string& new_bytes) {
    std::string old_name = dir.write("old", old_bytes);
    std::string new_name = dir.write("new", new_bytes);
    diff_test::diff_output out = diff_test::run_make_nodediff(dir, old_name, new_name);
    // The expected lines are read from the bytes, not from the vectors they were made from, since
    // the two can differ: the lines "a" and "" lose the second one when the final line end is
    // dropped, leaving just "a\n".
    std::vector<std::string> old_lines = text_lines(old_bytes);
    std::vector<std::string> new_lines = text_lines(new_bytes);
    // Files that differ only in line ends also come here and must count as the same.
    if (old_lines == new_lines) {
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.bytes, "");
        return;
    }
    ASSERT_EQ(out.result, 1);
    nodediff_check::replay_result r = replay(out.bytes, old_lines);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.lines, new_lines);

    // The change runs themselves: in file order, never touching, never empty.
    nodelist::diff_pair inputs;
    // make_nodediff does not hand out its change runs, so the comparison is made once more from
    // memory.
    diff_test::load_texts(inputs, old_bytes, new_bytes);
    nodelist::change_list runs = nodelist::compare_inputs(inputs);
    ASSERT_FALSE(runs.empty());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const nodelist::change_run& run = runs[i];
        EXPECT_TRUE(run.inserted > 0 || run.deleted > 0);
        EXPECT_GE(run.old_start, 0);
        EXPECT_LE(run.old_start + run.deleted, inputs[0].compared_lines);
        EXPECT_LE(run.new_start + run.inserted, inputs[1].compared_lines);
        if (i > 0) {
            EXPECT_GT(run.old_start, runs[i - 1].old_start + runs[i - 1].deleted);
            EXPECT_GT(run.new_start, runs[i - 1].new_start + runs[i - 1].inserted);
        }
    }
}

TEST(nodediff_round_trip, random_pairs_replay_to_the_new_file) {
    diff_test::temp_dir dir;
    for (unsigned seed = 1; seed <= 700; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        pair_maker m(seed);
        int kind = m.pick(0, 2);
        int count = m.chance(5) ? 0 : m.pick(1, kind == 1 ? 60 : 250);
        std::vector<std::string> old_lines = m.lines(kind, count);
        std::vector<std::string> new_lines;
        if (m.chance(5)) {
            new_lines = {};
        } else if (m.chance(15)) {
            new_lines = m.lines(kind, m.pick(0, 250)); // unrelated files
        } else {
            new_lines = m.changed(old_lines, kind);
        }
        check_pair(dir, m.file_bytes(old_lines), m.file_bytes(new_lines));
        // A failed ASSERT in check_pair leaves only that function, so the loop has to stop by
        // itself; the trace names the seed.
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

TEST(nodediff_round_trip, large_files_with_many_changes_stay_correct) {
    // Tiny alphabets over thousands of lines: the searches exceed their cost limit and
    // the nodediff is built from approximate splits; it must still rebuild the new file.
    diff_test::temp_dir dir;
    for (unsigned seed = 1000; seed < 1006; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        pair_maker m(seed);
        std::vector<std::string> old_lines = m.lines(1, 6000);
        // Even seeds compare two unrelated texts, odd seeds a text with its edited copy.
        std::vector<std::string> new_lines =
            seed % 2 == 0 ? m.lines(1, 5000) : m.changed(m.changed(old_lines, 1), 1);
        for (int i = 0; i < 300 && seed % 2 == 1; ++i) {
            // The index stays in range: two rounds of at most 12 edits remove at most 5 lines
            // each, so at least 5880 of the 6000 lines remain.
            new_lines[static_cast<std::size_t>(m.pick(0, 4000))] = m.tiny_line();
        }
        check_pair(dir, m.file_bytes(old_lines), m.file_bytes(new_lines));
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

} // namespace
