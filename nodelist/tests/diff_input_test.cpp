// Loading the compared texts: memory form, common leading and trailing lines, line
// tables and class numbers.
#include "diff_test_support.h"

#include <cstdint>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using diff_test::lines;
using nodelist::diff_input;
using nodelist::diff_pair;

std::string line_of(const diff_input& in, int line) {
    return std::string(in.line_text(line), in.line_length(line));
}

std::vector<int> classes_of(const diff_input& in) {
    return in.class_numbers;
}

// Every line of a text as the comparison sees it, without line ends.
std::vector<std::string> lines_of(const diff_input& in) {
    std::vector<std::string> out;
    for (int i = -in.leading_lines; i < in.total_lines; ++i) {
        out.push_back(line_of(in, i));
    }
    return out;
}

TEST(load_inputs, lines_of_the_text) {
    struct form_case {
        std::string raw;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},           // a last line without line end
        {"a\r\nb\r\n\x1a", {"a", "b"}}, // the final 0x1A is not text
        {"a\x1a"
         "b\n",
         {"a\x1a"
          "b"}},                    // one inside a line stays
        {"a\x1a\x1a", {"a\x1a"}},   // only the very last byte goes
        {"a\rb\r\r\n", {"a\rb\r"}}, // only a CR directly before LF goes
        {"\r", {"\r"}},             // a CR that ends the text is text
        {"x\r\x1a", {"x\r"}},
        {"\x1a", {}},
        {"\n\r\n\n", {"", "", ""}},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.raw);
        diff_pair inputs;
        diff_test::load_texts(inputs, c.raw, "");
        EXPECT_EQ(lines_of(inputs[0]), c.lines);
        EXPECT_EQ(inputs[0].line_start(inputs[0].total_lines), inputs[0].length);
    }
}

TEST(load_inputs, maps_a_regular_file_in_place) {
    // The last line ends without line feed exactly at the end of a page.
    diff_test::temp_dir dir;
    for (std::size_t size : {std::size_t{4096}, std::size_t{8192 + 3}}) {
        std::string raw = "H1\r\n" + std::string(size - 10, 'y') + "\r\nlast";
        ASSERT_EQ(raw.size(), size);
        std::string name = dir.write("list", raw);
        diff_pair inputs;
        diff_input& in = inputs[0];
        in.name = name.c_str();
        ASSERT_EQ(stat(in.name, &in.status), 0);
        in.handle = open(in.name, O_RDONLY);
        ASSERT_GE(in.handle, 0);
        nodelist::read_input(in);
        close(in.handle);
        EXPECT_EQ(std::string(in.text, in.length), raw);
        nodelist::set_input_text(inputs[1], "H2\r\nlast\r\n");
        nodelist::split_inputs(inputs);
        EXPECT_EQ(lines_of(inputs[0]),
                  (std::vector<std::string>{"H1", std::string(size - 10, 'y'), "last"}));
        EXPECT_EQ(inputs[0].total_lines - inputs[0].compared_lines, 1); // "last" is common
        nodelist::release_inputs(inputs);
    }
}

TEST(load_inputs, a_large_file_cut_short_after_mapping_is_a_read_error_of_that_file) {
    // Large texts, old or new, with a small one beside it: the one cut short is reported
    // as the file that cannot be read. In the last case only the middle of the new text
    // is lost (its last page is another file's, mapped over it), so that only the thread
    // that scans the new text runs into the loss.
    const long page = sysconf(_SC_PAGESIZE);
    diff_test::temp_dir dir;
    std::string small = dir.write("small", "H0\r\n");
    std::string big = "H1\r\n";
    for (int i = 0; i < 100000; ++i) {
        big += ",1,line" + std::to_string(i) + "\r\n";
    }
    std::size_t pad = static_cast<std::size_t>(page) - big.size() % static_cast<std::size_t>(page);
    big += std::string(pad < 3 ? pad + static_cast<std::size_t>(page) - 2 : pad - 2, 'z') + "\r\n";
    ASSERT_EQ(big.size() % static_cast<std::size_t>(page), 0u);
    std::string tail_file =
        dir.write("tail", big.substr(big.size() - static_cast<std::size_t>(page)));
    struct loss_case {
        int file;           // which input is cut short
        off_t kept;         // bytes left of it
        bool tail_in_place; // its last page stays readable
    } cases[] = {{0, 0, false}, {1, 0, false}, {1, 131072, true}};
    for (const loss_case& c : cases) {
        SCOPED_TRACE(c.file * 10 + c.tail_in_place);
        std::string name = dir.write("list" + std::to_string(c.file) + std::to_string(c.kept), big);
        EXPECT_EXIT(
            {
                diff_pair inputs;
                inputs[0].name = c.file == 0 ? name.c_str() : small.c_str();
                inputs[1].name = c.file == 0 ? small.c_str() : name.c_str();
                for (diff_input& in : inputs) {
                    stat(in.name, &in.status);
                    in.handle = open(in.name, O_RDWR);
                    nodelist::read_input(in);
                }
                diff_input& lost = inputs[c.file];
                if (c.tail_in_place) {
                    int tail = open(tail_file.c_str(), O_RDONLY);
                    void* last = const_cast<char*>(lost.text) + lost.length - page;
                    if (mmap(last, static_cast<std::size_t>(page), PROT_READ,
                             MAP_PRIVATE | MAP_FIXED, tail, 0) != last) {
                        std::exit(1);
                    }
                }
                if (ftruncate(lost.handle, c.kept) != 0) {
                    std::exit(1);
                }
                nodelist::split_inputs(inputs);
                std::exit(0);
            },
            ::testing::ExitedWithCode(255), "Brindle 1.10: " + name + "\n");
    }
}

TEST(load_inputs, a_file_cut_short_after_mapping_is_a_read_error) {
    diff_test::temp_dir dir;
    // The message names the program: brindle's words unless another program set its own.
    for (const char* program : {static_cast<const char*>(nullptr), "Dapsen"}) {
        SCOPED_TRACE(program == nullptr ? "default" : program);
        std::string name = dir.write("list", "H1\r\n" + std::string(100000, 'y') + "\r\n");
        EXPECT_EXIT(
            {
                if (program != nullptr) {
                    nodelist::set_fatal_program(program);
                }
                diff_pair inputs;
                inputs[0].name = name.c_str();
                stat(inputs[0].name, &inputs[0].status);
                inputs[0].handle = open(inputs[0].name, O_RDWR);
                nodelist::read_input(inputs[0]);
                nodelist::set_input_text(inputs[1], "H2\r\n");
                if (ftruncate(inputs[0].handle, 0) != 0) {
                    std::exit(1);
                }
                nodelist::split_inputs(inputs);
                std::exit(0);
            },
            ::testing::ExitedWithCode(255),
            std::string(program == nullptr ? "Brindle 1.10" : program) + ": " + name + "\n");
    }
}

TEST(load_inputs, line_ends_do_not_change_the_class) {
    // Every length around the eight-byte steps of the hash, ended by CR LF, by LF and by
    // the end of the text.
    for (std::size_t n = 1; n <= 25; ++n) {
        SCOPED_TRACE(n);
        std::string s(n, 'q');
        for (std::size_t i = 0; i < n; ++i) {
            s[i] = static_cast<char>('a' + (i * 7) % 26);
        }
        diff_pair inputs;
        diff_test::load_texts(inputs, "H1\r\n" + s + "\r\nZ1\r\n", "H2\n" + s + "\nZ2\n" + s);
        ASSERT_EQ(inputs[0].class_numbers.size(), 3u);
        ASSERT_EQ(inputs[1].class_numbers.size(), 4u);
        EXPECT_EQ(inputs[1].class_numbers[1], inputs[0].class_numbers[1]);
        EXPECT_EQ(inputs[1].class_numbers[3], inputs[0].class_numbers[1]);
        // A CR of its own before the line end makes another line.
        diff_test::load_texts(inputs, "H1\n" + s + "\r\r\nZ1\n", "H2\n" + s + "\nZ2\n" + s + "\r");
        EXPECT_NE(inputs[1].class_numbers[1], inputs[0].class_numbers[1]);
        EXPECT_EQ(inputs[1].class_numbers[3], inputs[0].class_numbers[1]);
    }
}

struct split_case {
    const char* what;
    std::string old_text;
    std::string new_text;
    int leading;      // common leading lines
    int old_compared; // compared lines of each file
    int new_compared;
    int old_total; // compared + common trailing lines
    int new_total;
    std::string old_first; // first compared line of the old file ("" when none)
};

TEST(load_inputs, common_leading_and_trailing_lines) {
    const split_case cases[] = {
        {"identical files", lines("H", "a", "b"), lines("H", "a", "b"), 0, 0, 0, 0, 0, ""},
        {"empty against non-empty", "", lines("H", "a"), 0, 0, 2, 0, 2, ""},
        {"non-empty against empty", lines("H", "a"), "", 0, 2, 0, 2, 0, "H"},
        {"only the first line differs", lines("H1", "a", "b"), lines("H2", "a", "b"), 0, 1, 1, 3, 3,
         "H1"},
        {"the fourth line differs", lines("A", "B", "C", "D1", "E"),
         lines("A", "B", "C", "D2", "E"), 3, 1, 1, 2, 2, "D1"},
        {"a line appended", lines("H", "a"), lines("H", "a", "n"), 2, 0, 1, 0, 1, ""},
        {"a line removed at the end", lines("H", "a", "n"), lines("H", "a"), 2, 1, 0, 1, 0, "n"},
        {"difference inside a line: leading part ends at its start", lines("AB", "abcX", "z"),
         lines("AB", "abcY", "z"), 1, 1, 1, 2, 2, "abcX"},
        {"equal line ends: trailing part starts at a line start", lines("H", "xab"),
         lines("H", "yab"), 1, 1, 1, 1, 1, "xab"},
        {"the new tail starts inside a line", lines("H", "b"), lines("H", "ab"), 1, 1, 1, 1, 1,
         "b"},
        {"a repeated line added after equal lines", lines("a", "b"), lines("a", "b", "b"), 2, 0, 1,
         0, 1, ""},
        {"a repeated line removed", lines("a", "b", "b"), lines("a", "b"), 2, 1, 0, 1, 0, "b"},
        {"the same lines with other line ends", diff_test::crlf_lines("H", "a", "b"),
         lines("H", "a", "b"), 0, 0, 0, 0, 0, ""},
        {"other line ends in both common parts", diff_test::crlf_lines("H", "a", "x", "b", "c"),
         lines("H", "a", "y", "b", "c"), 2, 1, 1, 3, 3, "x"},
        {"line ends mixed within the common parts", "H\r\na\nx\nb\r\nc\n", "H\na\r\ny\nb\nc\r\n", 2,
         1, 1, 3, 3, "x"},
        {"a last line without line end is common", "H\nx\nb", "H\ny\r\nb\r\n", 1, 1, 1, 2, 2, "x"},
        {"a last line without line end, then a line appended", "H\na", "H\na\r\nn", 2, 0, 1, 0, 1,
         ""},
        {"a 0x1A ends one text", "H\nx\nb\n\x1a", "H\ny\nb\n", 1, 1, 1, 2, 2, "x"},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.what);
        diff_pair inputs;
        diff_test::load_texts(inputs, c.old_text, c.new_text);
        const diff_input& o = inputs[0];
        const diff_input& n = inputs[1];
        EXPECT_EQ(o.leading_lines, c.leading);
        EXPECT_EQ(n.leading_lines, c.leading);
        EXPECT_EQ(o.table_base, -c.leading);
        EXPECT_EQ(o.compared_lines, c.old_compared);
        EXPECT_EQ(n.compared_lines, c.new_compared);
        EXPECT_EQ(o.total_lines, c.old_total);
        EXPECT_EQ(n.total_lines, c.new_total);
        // The tables end at the end of each text, and the leading lines are the same
        // bytes in both.
        EXPECT_EQ(o.line_start(o.total_lines), o.length);
        EXPECT_EQ(n.line_start(n.total_lines), n.length);
        EXPECT_EQ(n.prefix_end, n.line_start(0));
        for (int i = -c.leading; i < 0; ++i) {
            EXPECT_EQ(line_of(o, i), line_of(n, i));
        }
        EXPECT_EQ(o.prefix_end, o.line_start(0));
        EXPECT_EQ(o.suffix_start, o.line_start(o.compared_lines));
        EXPECT_EQ(n.suffix_start, n.line_start(n.compared_lines));
        if (c.old_compared > 0) {
            EXPECT_EQ(line_of(o, 0), c.old_first);
        }
        // Every trailing line is the same in both.
        int trailing = o.total_lines - o.compared_lines;
        ASSERT_EQ(trailing, n.total_lines - n.compared_lines);
        for (int i = 0; i < trailing; ++i) {
            EXPECT_EQ(line_of(o, o.compared_lines + i), line_of(n, n.compared_lines + i));
        }
    }
}

std::uint32_t rotate_hash(const std::string& s) {
    std::uint32_t h = 0;
    for (unsigned char x : s) {
        h = x + ((h << 7) | (h >> 25));
    }
    return h;
}

TEST(load_inputs, class_numbers_follow_first_appearance) {
    diff_pair inputs;
    diff_test::load_texts(inputs, lines("H1", "b", "a", "b", "Z1"),
                          lines("H2", "a", "c", "b", "Z2"));
    EXPECT_EQ(classes_of(inputs[0]), (std::vector<int>{1, 2, 3, 2, 4}));
    EXPECT_EQ(classes_of(inputs[1]), (std::vector<int>{5, 3, 6, 2, 7}));
    EXPECT_EQ(inputs[0].class_count, 8);
    EXPECT_EQ(inputs[1].class_count, 8);
}

TEST(load_inputs, classes_compare_bytes_not_line_ends_or_hashes) {
    // "ab" and "`\xe2" have the same hash and length but are different lines.
    const std::string twin_a = "ab";
    const std::string twin_b = "\x60\xe2";
    ASSERT_EQ(rotate_hash(twin_a), rotate_hash(twin_b));
    diff_pair inputs;
    diff_test::load_texts(inputs, "H1\r\nx\r\n" + twin_a + "\r\na\rb\r\nZ1\r\n",
                          "H2\n" + twin_b + "\nx\nab\n" + twin_a + "\nZ2\n");
    const std::vector<int>& o = inputs[0].class_numbers;
    const std::vector<int>& n = inputs[1].class_numbers;
    ASSERT_EQ(o.size(), 5u);
    ASSERT_EQ(n.size(), 6u);
    EXPECT_EQ(n[2], o[1]); // "x" with CR LF and with LF
    EXPECT_EQ(n[4], o[2]); // "ab" in both files
    EXPECT_NE(n[1], o[2]); // the hash twin is a class of its own
    EXPECT_NE(n[3], o[3]); // "a\rb" keeps its carriage return
    EXPECT_EQ(n[3], n[4]); // "ab" twice in the new file
}

TEST(load_inputs, large_texts_are_classed_as_in_one_pass) {
    // Texts large enough that the new one is scanned on a second thread: every line's
    // class must still be the one that first appearance in the old file, then the new
    // file gives it. Lines of every length around the eight-byte steps, many repeated,
    // some runs of one line, mixed line ends; the new text partly the old one in its
    // order (with lines left out, added and moved), partly lines of its own.
    std::mt19937 random(7);
    auto make_lines = [&random](std::size_t count) {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t n = random() % 40;
            if (random() % 10 == 0) {
                n = 3; // long runs of equal short lines
            }
            std::string line(1, ',');
            line += std::to_string(random() % (n + 3));
            line.append(n, 'q');
            for (std::size_t k = random() % 4 == 0 ? 50 : 1; k > 0; --k) {
                lines.push_back(line);
                lines.back() += random() % 3 == 0 ? "\n" : "\r\n";
            }
        }
        return lines;
    };
    const std::vector<std::string> old_lines = make_lines(40000);
    const std::vector<std::string> own_lines = make_lines(40000);
    std::vector<std::string> new_lines;
    for (std::size_t i = 0; i < old_lines.size(); ++i) {
        switch (random() % 100) {
        case 0: // a run left out
            i += random() % 300;
            break;
        case 1: // a run of its own
            for (std::size_t k = random() % 300; k > 0; --k) {
                new_lines.push_back(own_lines[random() % own_lines.size()]);
            }
            break;
        case 2: // a run from elsewhere in the old text
            for (std::size_t k = random() % 300, at = random() % old_lines.size();
                 k > 0 && at < old_lines.size(); --k, ++at) {
                new_lines.push_back(old_lines[at]);
            }
            break;
        default:
            if (i < old_lines.size()) {
                new_lines.push_back(old_lines[i]);
            }
        }
    }
    new_lines.insert(new_lines.end(), own_lines.begin(), own_lines.end());
    std::string old_text = "H1\r\n";
    for (const std::string& line : old_lines) {
        old_text += line;
    }
    std::string new_text = "H2\r\n";
    for (const std::string& line : new_lines) {
        new_text += line;
    }
    diff_pair inputs;
    inputs[0].name = "old";
    inputs[1].name = "new";
    nodelist::borrow_input_text(inputs[0], old_text);
    nodelist::borrow_input_text(inputs[1], new_text);
    EXPECT_EQ(inputs[1].text, new_text.data()); // used in place
    nodelist::split_inputs(inputs);
    ASSERT_GT(inputs[1].length - inputs[1].prefix_end, 1000000u);
    std::map<std::string, int> first_seen;
    for (const diff_input& in : inputs) {
        std::vector<int> expected;
        for (int i = 0; i < in.compared_lines; ++i) {
            auto [at, fresh] =
                first_seen.emplace(line_of(in, i), static_cast<int>(first_seen.size()) + 1);
            expected.push_back(at->second);
        }
        EXPECT_EQ(classes_of(in), expected);
        EXPECT_EQ(in.line_start(in.total_lines), in.length);
    }
    EXPECT_EQ(inputs[0].class_count, static_cast<int>(first_seen.size()) + 1);
    nodelist::release_inputs(inputs);
}

TEST(line_offsets, starts_beyond_4_gb) {
    // Starts past one and several multiples of 4 GB, one line longer than 4 GB, in single
    // steps and in batches, and taken back again.
    constexpr std::size_t gb4 = std::size_t{1} << 32;
    const std::vector<std::size_t> starts = {0,           10,          gb4 - 1,     gb4,    gb4 + 5,
                                             2 * gb4 - 3, 4 * gb4 + 1, 4 * gb4 + 2, 5 * gb4};
    for (std::size_t batch : {std::size_t{1}, std::size_t{3}, starts.size()}) {
        SCOPED_TRACE(batch);
        nodelist::line_offsets table;
        for (std::size_t i = 0; i < starts.size(); i += batch) {
            table.append(starts.data() + i, std::min(batch, starts.size() - i));
        }
        ASSERT_EQ(table.size(), starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            EXPECT_EQ(table[i], starts[i]) << i;
        }
        nodelist::line_offsets copy;
        copy.assign(table);
        for (std::size_t n = starts.size(); n > 1; --n) {
            copy.pop_back();
            copy.push_back(starts[n - 1] + 7);
            EXPECT_EQ(copy[n - 1], starts[n - 1] + 7);
            EXPECT_EQ(copy[n - 2], starts[n - 2]);
            copy.pop_back();
            ASSERT_EQ(copy.size(), n - 1);
        }
        copy.push_back(3 * gb4);
        EXPECT_EQ(copy[0], 0u);
        EXPECT_EQ(copy[1], 3 * gb4);
    }
}

} // namespace
