// corvel on archived nodediffs and nodelists, made at test time by the real zip, gzip,
// bsdtar (7z) and arc programs: a three-week catch-up for every kind of archive, compared
// with the run on the plain files, and damaged archives, which must fail with the old
// list kept.
#include "corvel_test_support.h"

#include <functional>
#include <random>

namespace corvel_test {
namespace {

// The shell's own lookup gives the answer: command -v exits with 0 when the name is found on the
// PATH. The tests skip instead of failing where an archiver is not installed.
bool have_tool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command in dir; true when it succeeded.
bool shell_in(const std::string& dir, const std::string& command) {
    // The braces make one group of a chain such as cp && zip && rm, so that the redirection
    // silences the whole chain. dir stands in single quotes and may hold spaces, but no single
    // quote.
    return std::system(("cd '" + dir + "' && { " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

// Bodies of weekly issues whose nodediffs make arc choose a given method: lines of
// random bytes with one long run each (packed), and lines over four letters (squeezed).
std::vector<std::string> runs_body(int day) {
    // The day is the seed, so the same day gives the same lines on each call. The catch-up test
    // builds an issue anew wherever it needs one, and a nodediff fits its list only when both
    // builds agree.
    std::mt19937 rng(static_cast<unsigned>(day));
    std::vector<std::string> body;
    for (int n = 0; n < 30; ++n) {
        std::string line = ";";
        for (int k = 0; k < 80; ++k) {
            int c = 0x90;
            // 0x90 is drawn again because arc's run-length coding uses it as a marker and would
            // have to escape it; c starts there to enter the loop. The draw gives 0x21 up to 0xFE,
            // so no CR, LF or space gets into a line.
            while (c == 0x90) {
                c = 0x21 + static_cast<int>(rng() % (0xFF - 0x21));
            }
            line.push_back(static_cast<char>(c));
        }
        line.append(100, static_cast<char>('A' + rng() % 26));
        body.push_back(line);
    }
    return body;
}
// Four letters of about equal frequency need some two bits each in a Huffman code, which is what
// squeezing builds.
std::vector<std::string> letters_body(int day) {
    std::mt19937 rng(static_cast<unsigned>(day));
    std::vector<std::string> body;
    for (int n = 0; n < 40; ++n) {
        std::string line;
        while (line.size() < 70) {
            char c = "ACGT"[rng() % 4];
            std::size_t k = line.size();
            // A third equal letter in a row is refused and drawn again: after "GG" another G does
            // not lengthen the line. Run-length coding gains nothing from runs of two.
            if (k >= 2 && line[k - 1] == c && line[k - 2] == c) {
                continue;
            }
            line.push_back(c);
        }
        body.push_back(line);
    }
    return body;
}

using body_maker = std::function<std::vector<std::string>(int)>;

// One row of the table of archivers. A row names body and list_archived only where it differs from
// the defaults, and command holds the words ARCHIVE and FILE for pack() to replace.
struct archive_kind {
    std::string title;
    std::string tool;    // program that must be there
    char letter;         // NODEDIFF.<letter><dd>
    std::string command; // packs FILE into ARCHIVE
    int arc_method;      // the method arc must have chosen (0: not an ARC archive)
    body_maker body = issue_body;
    bool list_archived = false; // the start list is an archive of the same kind as well
};

std::ostream& operator<<(std::ostream& os, const archive_kind& k) {
    return os << k.title;
}

// Packs dir/file into dir/archive with the kind's command.
void pack(const archive_kind& kind, const std::string& dir, const std::string& file,
          const std::string& archive) {
    // Both words must be in the command, since replace() throws when find() gives npos. ARCHIVE is
    // replaced first, so an archive name with FILE in it would be hit by the second replacement.
    std::string cmd = kind.command;
    cmd.replace(cmd.find("ARCHIVE"), 7, archive);
    cmd.replace(cmd.find("FILE"), 4, file);
    ASSERT_TRUE(shell_in(dir, cmd)) << cmd;
    ASSERT_TRUE(fs::exists(dir + "/" + archive)) << cmd;
    // The plain file has to go, because corvel prefers a plain file to an archive of the same day.
    ASSERT_TRUE(fs::remove(dir + "/" + file));
}

// The letter takes the place of the first digit, which leaves two for the day: day 5 with Z gives
// .Z05, and day 362 would give .Z62.
std::string archive_name(const std::string& base, char letter, int day) {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%c%02d", letter, day % 100);
    return base + ext;
}
std::string plain_name(const std::string& base, int day) {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%03d", day);
    return base + ext;
}

class archived_catch_up : public ::testing::TestWithParam<archive_kind> {};

TEST_P(archived_catch_up, three_weeks_with_delete) {
    const archive_kind& kind = GetParam();
    if (!have_tool(kind.tool)) {
        GTEST_SKIP() << kind.tool << " is not installed";
    }
    auto list = [&](int day) { return make_list(day, kind.body(day)); };
    // The start list is dated noon and the nodediffs follow in steps of an hour, because corvel
    // passes over a nodediff older than its list unless -n is given.
    const std::time_t base = noon_of(2025, 6, 15);
    const int days[] = {12, 19, 26};

    // The plain run first: its files and messages are what the archives must give.
    scratch_dir plain;
    write_file(plain / "NODELIST.005", list(5));
    set_mtime(plain / "NODELIST.005", base);
    int prev = 5;
    for (int i = 0; i < 3; ++i) {
        // Each nodediff leads on from the issue before it: 5 to 12, 12 to 19, 19 to 26. Their
        // times, 1, 2 and 3 hours after the list, follow the same order.
        write_file(plain / plain_name("NODEDIFF", days[i]), make_diff(list(prev), list(days[i])));
        set_mtime(plain / plain_name("NODEDIFF", days[i]), base + (i + 1) * 3600);
        prev = days[i];
    }
    run_result plain_run = run_program(corvel_bin, {"-v", "-d"}, plain.path());
    ASSERT_EQ(plain_run.rc, 0) << plain_run.err;
    // The reference run is itself checked against the generated issue; otherwise two runs with the
    // same wrong result would count as equal.
    ASSERT_EQ(read_bytes(plain / "NODELIST.026"), list(26));

    scratch_dir packed;
    std::string list_name = "NODELIST.005";
    write_file(packed / "NODELIST.005", list(5));
    if (kind.list_archived) {
        list_name = archive_name("NODELIST", kind.letter, 5);
        pack(kind, packed.path(), "NODELIST.005", list_name);
    }
    set_mtime(packed / list_name, base);
    std::string expected_out = plain_run.out;
    auto rename_in_out = [&](const std::string& from, const std::string& to) {
        for (std::size_t at = expected_out.find(from); at != std::string::npos;
             at = expected_out.find(from, at + to.size())) {
            expected_out.replace(at, from.size(), to);
        }
    };
    if (kind.list_archived) {
        // The start list alone changes its name in the messages. NODELIST.012 and NODELIST.019,
        // made on the way, are plain files in both runs.
        rename_in_out("NODELIST.005", list_name);
    }
    prev = 5;
    for (int i = 0; i < 3; ++i) {
        std::string plain_diff = plain_name("NODEDIFF", days[i]);
        std::string packed_diff = archive_name("NODEDIFF", kind.letter, days[i]);
        write_file(packed / plain_diff, make_diff(list(prev), list(days[i])));
        pack(kind, packed.path(), plain_diff, packed_diff);
        set_mtime(packed / packed_diff, base + (i + 1) * 3600);
        // An ARC file begins with a marker byte, and the byte behind it is the method. arc picks
        // the method from the data, so without this check a row named for one method could pass
        // while testing another.
        if (kind.arc_method != 0) {
            std::string bytes = read_bytes(packed / packed_diff);
            ASSERT_GE(bytes.size(), 2u);
            ASSERT_EQ(static_cast<unsigned char>(bytes[1]), kind.arc_method)
                << "arc chose another method for " << packed_diff;
        }
        rename_in_out(plain_diff, packed_diff);
        prev = days[i];
    }
    run_result r = run_program(corvel_bin, {"-v", "-d"}, packed.path());
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected_out);
    EXPECT_EQ(files_below(packed.path()), files_below(plain.path())); // only NODELIST.026 is left
    // Three hours is the time of the last archive, not of the member inside it: the plain nodediff
    // was packed with the time of its writing, and set_mtime() touched just the archive.
    EXPECT_EQ(mtime_of(packed / "NODELIST.026"), base + 3 * 3600);
}

// Where the command is a plain "arc a", the body decides the method: runs_body leads to 3,
// letters_body to 4 and issue_body to 8. The letters s and q in the other two arc commands ask for
// storing and squashing.
std::vector<archive_kind> kinds() {
    return {
        {"zip_stored", "zip", 'Z', "zip -q -0 ARCHIVE FILE", 0},
        {"zip_deflated", "zip", 'Z', "zip -q -9 ARCHIVE FILE", 0},
        {"zip_nodelist_and_nodediffs", "zip", 'Z', "zip -q -9 ARCHIVE FILE", 0, issue_body, true},
        {"gzip", "gzip", 'G', "gzip -9 -c FILE >ARCHIVE", 0},
        {"sevenzip", "bsdtar", 'S', "bsdtar --format 7zip -cf ARCHIVE FILE", 0},
        {"arc_stored", "arc", 'A', "arc as ARCHIVE FILE", 2},
        {"arc_packed", "arc", 'A', "arc a ARCHIVE FILE", 3, runs_body},
        {"arc_squeezed", "arc", 'A', "arc a ARCHIVE FILE", 4, letters_body},
        {"arc_crunched", "arc", 'A', "arc a ARCHIVE FILE", 8},
        {"arc_squashed", "arc", 'A', "arc aq ARCHIVE FILE", 9},
        {"arc_nodelist_and_nodediffs", "arc", 'A', "arc a ARCHIVE FILE", 8, issue_body, true},
    };
}

INSTANTIATE_TEST_SUITE_P(kinds, archived_catch_up, ::testing::ValuesIn(kinds()),
                         [](const ::testing::TestParamInfo<archive_kind>& info) {
                             return info.param.title;
                         });

// Damaged or wrongly shaped archives: each run fails (exit 1), names the archive in its
// message, and leaves every file as it was, the archive included despite -d.
struct damage_case {
    std::string title;
    std::string tool;
    char letter;
    // Makes dir/<archive> from dir/NODEDIFF.012 (a good nodediff for NODELIST.005).
    std::function<void(const std::string& dir, const std::string& archive)> make;
    bool list_archived = false; // the damage is in the start list's archive instead
};

std::ostream& operator<<(std::ostream& os, const damage_case& c) {
    return os << c.title;
}

void truncate_half(const std::string& path) {
    std::string bytes = read_bytes(path);
    write_file(path, bytes.substr(0, bytes.size() / 2));
}
void flip_middle(const std::string& path) {
    std::string bytes = read_bytes(path);
    bytes[bytes.size() / 2] ^= 0x10;
    write_file(path, bytes);
}

std::vector<damage_case> damage_cases() {
    // command is captured by value because the returned function runs after packer() has returned.
    // Just ARCHIVE is replaced here, as the commands spell out their member names.
    auto packer = [](std::string command) {
        return [command](const std::string& dir, const std::string& archive) {
            std::string cmd = command;
            cmd.replace(cmd.find("ARCHIVE"), 7, archive);
            ASSERT_TRUE(shell_in(dir, cmd)) << cmd;
        };
    };
    auto then = [](auto first, std::function<void(const std::string&)> second) {
        return [first, second](const std::string& dir, const std::string& archive) {
            first(dir, archive);
            second(dir + "/" + archive);
        };
    };
    auto zip = packer("zip -q -9 ARCHIVE NODEDIFF.012");
    auto arc = packer("arc a ARCHIVE NODEDIFF.012");
    auto gz = packer("gzip -9 -c NODEDIFF.012 >ARCHIVE");
    return {
        {"zip_truncated", "zip", 'Z', then(zip, truncate_half)},
        {"zip_flipped_byte", "zip", 'Z', then(zip, flip_middle)},
        {"zip_two_members", "zip", 'Z',
         packer("cp NODEDIFF.012 NODEDIFF.019 && zip -q ARCHIVE NODEDIFF.012 NODEDIFF.019 && "
                "rm NODEDIFF.019")},
        {"zip_member_of_another_name", "zip", 'Z',
         packer("cp NODEDIFF.012 NODELIST.012 && zip -q ARCHIVE NODELIST.012 && rm NODELIST.012")},
        {"zip_member_of_another_day", "zip", 'Z',
         packer("cp NODEDIFF.012 NODEDIFF.019 && zip -q ARCHIVE NODEDIFF.019 && rm NODEDIFF.019")},
        {"zip_not_an_archive", "zip", 'Z', packer("cp NODEDIFF.012 ARCHIVE")},
        {"gzip_flipped_trailer", "gzip", 'G',
         then(gz,
              [](const std::string& path) {
                  std::string bytes = read_bytes(path);
                  // A gzip file ends in eight bytes, four of CRC-32 and four of length. size() - 6
                  // is the third byte of the CRC, so the packed data stays whole and the checksum
                  // alone tells of the damage.
                  bytes[bytes.size() - 6] ^= 1; // inside the CRC-32
                  write_file(path, bytes);
              })},
        {"arc_truncated", "arc", 'A', then(arc, truncate_half)},
        {"arc_flipped_byte", "arc", 'A', then(arc, flip_middle)},
        {"arc_two_members", "arc", 'A',
         packer("cp NODEDIFF.012 NODEDIFF.019 && arc a ARCHIVE NODEDIFF.012 NODEDIFF.019 && "
                "rm NODEDIFF.019")},
        {"arc_member_of_another_name", "arc", 'A',
         packer("cp NODEDIFF.012 NODELIST.012 && arc a ARCHIVE NODELIST.012 && rm NODELIST.012")},
        {"arc_unsupported_method", "arc", 'A',
         then(arc,
              [](const std::string& path) {
                  std::string bytes = read_bytes(path);
                  bytes[1] = 6; // old crunching, which nothing writes any more
                  write_file(path, bytes);
              })},
        {"arc_list_damaged", "arc", 'A',
         [](const std::string& dir, const std::string& archive) {
             // This archive is readable but holds two lists, so its shape is what is wrong. The
             // copy is removed afterwards, or corvel would find a plain NODELIST.012.
             ASSERT_TRUE(shell_in(dir, "cp NODELIST.005 NODELIST.012 && arc a " + archive +
                                           " NODELIST.005 NODELIST.012 && rm NODELIST.012"));
         },
         true},
    };
}

class damaged_archive : public ::testing::TestWithParam<damage_case> {};

TEST_P(damaged_archive, fails_and_keeps_every_file) {
    const damage_case& c = GetParam();
    if (!have_tool(c.tool)) {
        GTEST_SKIP() << c.tool << " is not installed";
    }
    scratch_dir dir;
    const std::time_t base = noon_of(2025, 6, 15);
    write_file(dir / "NODELIST.005", issue(5));
    write_file(dir / "NODEDIFF.012", diff_of(5, 12));
    std::string archive;
    if (c.list_archived) {
        archive = archive_name("NODELIST", c.letter, 5);
        c.make(dir.path(), archive);
        fs::remove(dir / "NODELIST.005");
        set_mtime(dir / "NODEDIFF.012", base + 3600);
    } else {
        archive = archive_name("NODEDIFF", c.letter, 12);
        c.make(dir.path(), archive);
        fs::remove(dir / "NODEDIFF.012");
    }
    // An ASSERT inside make leaves that function alone, so the test has to stop here itself when
    // the archive could not be made.
    if (HasFatalFailure()) {
        return;
    }
    set_mtime(dir / archive, c.list_archived ? base : base + 3600);
    if (!c.list_archived) {
        set_mtime(dir / "NODELIST.005", base);
    }
    std::map<std::string, std::string> before = files_below(dir.path());

    // Both runs share one directory: a failing run has to leave it unchanged, so the second starts
    // from the same files.
    for (bool verbose : {true, false}) {
        std::vector<std::string> args = {"-d"};
        if (verbose) {
            args.push_back("-v");
        }
        run_result r = run_program(corvel_bin, args, dir.path());
        EXPECT_EQ(r.rc, 1);
        if (verbose) {
            // What follows the name and the colon differs from damage to damage and is left open.
            EXPECT_NE(r.err.find(archive + ": "), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(files_below(dir.path()), before);
        EXPECT_EQ(mtime_of(dir / archive), c.list_archived ? base : base + 3600);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, damaged_archive, ::testing::ValuesIn(damage_cases()),
                         [](const ::testing::TestParamInfo<damage_case>& info) {
                             return info.param.title;
                         });

} // namespace
} // namespace corvel_test

namespace corvel_test {
namespace {

// The newest list is an archive, but a plain list of its day is there too: the plain
// one is used (here the archive's member is not even a whole list).
TEST(archived_list, plain_list_of_the_same_day_wins) {
    if (!have_tool("zip")) {
        GTEST_SKIP() << "zip is not installed";
    }
    scratch_dir dir;
    const std::time_t base = noon_of(2025, 6, 15);
    // The archive gets the first 100 bytes of the issue, and the whole list is written over the
    // plain file after the packing. A run that used the archive would show in the result.
    write_file(dir / "NODELIST.005", issue(5).substr(0, 100));
    ASSERT_TRUE(shell_in(dir.path(), "zip -q NODELIST.Z05 NODELIST.005"));
    write_file(dir / "NODELIST.005", issue(5));
    write_file(dir / "NODEDIFF.012", diff_of(5, 12));
    set_mtime(dir / "NODELIST.005", base);
    // The archive is half an hour newer than the plain list, so by time alone it would be taken as
    // the newest.
    set_mtime(dir / "NODELIST.Z05", base + 1800);
    set_mtime(dir / "NODEDIFF.012", base + 3600);
    // Kept from before the run to show that -d leaves this archive alone: it kills the list that
    // was used, not its neighbour.
    std::string archive = read_bytes(dir / "NODELIST.Z05");
    run_result r = run_program(corvel_bin, {"-v", "-d"}, dir.path());
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Apply NODEDIFF.012 to NODELIST.005\n" + ok_message(issue(12)) +
                         "Kill NODEDIFF.012\nKill NODELIST.005\n");
    std::map<std::string, std::string> expected = {{"NODELIST.012", issue(12)},
                                                   {"NODELIST.Z05", archive}};
    EXPECT_EQ(files_below(dir.path()), expected);
}

} // namespace
} // namespace corvel_test
