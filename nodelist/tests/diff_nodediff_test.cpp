// make_nodediff on small files whose nodediff is worked out by hand: which of several
// valid nodediffs comes out is part of the contract between coordinators.
#include "diff_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using diff_test::crlf_lines;
using diff_test::lines;

// Small old and new texts go through make_nodediff, and the result number and exact output bytes
// are compared with values written out by hand. The table of cases passes through nodediff_of,
// which puts both texts into a fresh directory; the later tests cover one name given twice, files
// that cannot be read, a pipe and the fatal exit. The last test sends the same new bytes once
// through a file and once from memory, and expects equal results. Every output file is closed
// before its bytes are read back.
struct nodediff_case {
    const char* what;
    std::string old_bytes;
    std::string new_bytes;
    int result;
    std::string expected;
};

TEST(make_nodediff, writes_the_expected_nodediff) {
    // Used both as input and inside an expected text below, so it has to be built before the
    // table.
    const std::string big(100000, 'x');
    // Each expected text that is not empty starts with the old file's first line, then come the
    // commands: D drops old lines, C copies old lines, and A is followed by the new lines it
    // counts. For old H1 L1 L2 Z1 and new H2 L1 L2 Z2, D1 drops H1, A1 brings H2, C2 copies L1 and
    // L2, D1 drops Z1 and A1 brings Z2.
    const nodediff_case cases[] = {
        {"an extra line of a block goes after the block's last equal line",
         lines("H1", "q", "a", "a", "b", "Z1"), lines("H2", "q", "a", "a", "a", "b", "Z2"), 1,
         crlf_lines("H1", "D1", "A1", "H2", "C3", "A1", "a", "C1", "D1", "A1", "Z2")},
        {"without a line between, the extra line joins the header change",
         lines("H1", "a", "a", "b", "Z1"), lines("H2", "a", "a", "a", "b", "Z2"), 1,
         crlf_lines("H1", "D1", "A2", "H2", "a", "C3", "D1", "A1", "Z2")},
        {"a deleted line slides back and merges with the header change",
         lines("H1", "a", "a", "a", "b", "Z1"), lines("H2", "a", "a", "b", "Z2"), 1,
         crlf_lines("H1", "D2", "A1", "H2", "C3", "D1", "A1", "Z2")},
        {"a frequent line inside a run of lines without partner is set aside",
         lines("H1", "p0", "p1", "p2", "p3", "f", "w0", "w1", "w2", "w3", "T1"),
         lines("H2", "f", "f", "f", "f", "f", "f", "f", "T2"), 1,
         crlf_lines("H1", "D11", "A9", "H2", "f", "f", "f", "f", "f", "f", "f", "T2")},
        {"a frequent line between retained lines is kept", lines("H1", "a", "f", "b", "T1"),
         lines("H2", "a", "f", "f", "f", "f", "f", "f", "f", "b", "T2"), 1,
         crlf_lines("H1", "D1", "A1", "H2", "C2", "A6", "f", "f", "f", "f", "f", "f", "C1", "D1",
                    "A1", "T2")},
        {"an inserted line slides back level with a deleted line of the old file",
         lines("H1", "q", "a", "x", "a", "b", "T1"), lines("H2", "q", "a", "a", "a", "b", "T2"), 1,
         crlf_lines("H1", "D1", "A1", "H2", "C2", "D1", "A1", "a", "C2", "D1", "A1", "T2")},
        {"an inserted line stays level with a deleted line just before its block",
         lines("H1", "q", "x", "a", "b", "T1"), lines("H2", "q", "a", "a", "b", "T2"), 1,
         crlf_lines("H1", "D1", "A1", "H2", "C1", "D1", "A1", "a", "C2", "D1", "A1", "T2")},
        {"all lines changed", lines("H1", "a", "b"), lines("H2", "c", "d"), 1,
         crlf_lines("H1", "D3", "A3", "H2", "c", "d")},
        {"only the header differs", lines("H1", "L1", "L2", "L3"), lines("H2", "L1", "L2", "L3"), 1,
         crlf_lines("H1", "D1", "A1", "H2", "C3")},
        {"header and last line differ", lines("H1", "L1", "L2", "Z1"),
         lines("H2", "L1", "L2", "Z2"), 1,
         crlf_lines("H1", "D1", "A1", "H2", "C2", "D1", "A1", "Z2")},
        {"lines appended at the end", lines("H1", "L1", "L2"), lines("H2", "L1", "L2", "N1", "N2"),
         1, crlf_lines("H1", "D1", "A1", "H2", "C2", "A2", "N1", "N2")},
        {"lines removed at the end", lines("H1", "L1", "L2", "L3"), lines("H2", "L1"), 1,
         crlf_lines("H1", "D1", "A1", "H2", "C1", "D2")},
        {"common leading lines count in the positions", lines("H", "L1", "L2", "X", "L3"),
         lines("H", "L1", "L2", "Y", "L3"), 1, crlf_lines("H", "C3", "D1", "A1", "Y", "C1")},
        {"a last line without line end is written with CR LF", lines("H1", "L1"), "H2\nL1\nN1", 1,
         crlf_lines("H1", "D1", "A1", "H2", "C1", "A1", "N1")},
        {"a final 0x1A is not a line", "H1\r\nL1\r\n\x1a", "H2\r\nL1\r\n", 1,
         crlf_lines("H1", "D1", "A1", "H2", "C1")},
        {"CR LF and LF line ends give the same lines", "H1\r\nL1\r\nL2\r\n",
         lines("H2", "L1", "L2"), 1, crlf_lines("H1", "D1", "A1", "H2", "C2")},
        {"a carriage return inside a line is copied as it is", lines("H1", "a\rb"),
         lines("H2", "a\rb", "c\rd"), 1, crlf_lines("H1", "D1", "A1", "H2", "C1", "A1", "c\rd")},
        {"a line longer than any buffer", lines("H1"), lines("H2", big), 1,
         crlf_lines("H1", "D1", "A2", "H2", big)},
        {"identical files", lines("H1", "L1"), lines("H1", "L1"), 0, ""},
        {"identical but for line ends", "H1\r\nL1\r\n\x1a", "H1\nL1", 0, ""},
        {"two empty files", "", "", 0, ""},
        {"an empty old file: an empty first line, then all new lines", "", lines("H2", "L1"), 1,
         crlf_lines("", "A2", "H2", "L1")},
        {"an empty new file", lines("H1", "L1"), "", 1, crlf_lines("H1", "D2")},
    };
    for (const nodediff_case& c : cases) {
        // The checks below do not stop the loop, so a failure needs the case's text to show which
        // row it belongs to.
        SCOPED_TRACE(c.what);
        diff_test::diff_output out = diff_test::nodediff_of(c.old_bytes, c.new_bytes);
        EXPECT_EQ(out.result, c.result);
        // Compared as raw bytes, so a wrong line end fails the test as surely as a wrong command.
        EXPECT_EQ(out.bytes, c.expected);
    }
}

// Both arguments are the very same path, not two files with equal contents.
TEST(make_nodediff, same_name_twice_has_no_differences) {
    diff_test::temp_dir dir;
    std::string name = dir.write("list", lines("H1", "L1"));
    diff_test::diff_output out = diff_test::run_make_nodediff(dir, name, name);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.bytes, "");
}

// Each pair must give result 2, an empty output and exactly the listed messages in their order.
// With both files missing the names come as old, new, old, new: both are examined before either is
// opened.
TEST(make_nodediff, reports_files_that_cannot_be_examined_or_opened) {
    diff_test::temp_dir dir;
    std::string good = dir.write("good", lines("H1", "L1"));
    std::string missing = dir.path() + "/missing";
    std::string subdir = dir.path() + "/sub";
    // Without this directory the last case would test a missing file instead, so the test stops
    // here if it cannot be made.
    ASSERT_EQ(mkdir(subdir.c_str(), 0777), 0);
    const std::string gone = ": No such file or directory\n";
    struct failure_case {
        std::string old_name;
        std::string new_name;
        std::string messages;
    } cases[] = {
        // Examining and opening each report a missing file.
        {missing, good, missing + gone + missing + gone},
        {good, missing, missing + gone + missing + gone},
        {missing, missing + "2",
         missing + gone + missing + "2" + gone + missing + gone + missing + "2" + gone},
        // A directory can be examined but holds no text.
        {subdir, good, subdir + ": Is a directory\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.old_name + " / " + c.new_name);
        // Capturing begins just before the call and must be ended by GetCapturedStderr in the same
        // round, because the test library allows only one capture of stderr at a time.
        testing::internal::CaptureStderr();
        diff_test::diff_output out = diff_test::run_make_nodediff(dir, c.old_name, c.new_name);
        std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.result, 2);
        // The helper has already opened the output file, so this shows that nothing was written
        // into it before the failure.
        EXPECT_EQ(out.bytes, "");
        EXPECT_EQ(messages, c.messages);
    }
}

// A pipe has no size to ask for beforehand and its bytes can be read only once, so the old text
// must be taken in by reading until the end.
TEST(make_nodediff, reads_a_pipe_to_its_end) {
    diff_test::temp_dir dir;
    std::string new_name = dir.write("new", lines("H2", "L1", "L2"));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string old_text = lines("H1", "L1", "L2");
    // Nobody reads yet, so the text has to fit into the pipe's own buffer; its 9 bytes do, and the
    // write does not block.
    ASSERT_EQ(write(fds[1], old_text.data(), old_text.size()),
              static_cast<ssize_t>(old_text.size()));
    // The reader sees the end of the pipe only when no write end is open. Left open, this one
    // would make the call below wait forever.
    close(fds[1]);
    // The path names the read end already open in this process, so fds[0] may be closed only after
    // make_nodediff has returned.
    std::string old_name = "/dev/fd/" + std::to_string(fds[0]);
    diff_test::diff_output out = diff_test::run_make_nodediff(dir, old_name, new_name);
    close(fds[0]);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.bytes, crlf_lines("H1", "D1", "A1", "H2", "C2"));
}

// The call runs in a child process, since it ends the process it runs in. The pattern covers all
// that the child writes to stderr, from the first character to the line feed.
TEST(make_nodediff, fatal_error_ends_the_process_with_255) {
    EXPECT_EXIT(nodelist::fatal_error("memory exhausted"), testing::ExitedWithCode(255),
                "^Brindle 1\\.10: memory exhausted\n$");
}

} // namespace

namespace {

// make_nodediff_from_text with the new file's bytes in memory, into a file in dir.
diff_test::diff_output nodediff_from_text(const diff_test::temp_dir& dir, const char* old_name,
                                          const std::string& new_bytes) {
    diff_test::diff_output out;
    // The name differs from the one run_make_nodediff uses, so both outputs can lie in the same
    // directory.
    std::string path = dir.path() + "/from_text.out";
    platform::text_file file;
    // EXPECT is used because the ASSERT forms return without a value, which a function returning
    // diff_output cannot do.
    EXPECT_TRUE(file.open(path, platform::text_mode::write_crlf));
    out.result =
        static_cast<int>(diff_test::make_nodediff_from_text(old_name, "new", new_bytes, file));
    // Closing comes before reading back, so that output still held in a buffer is on disk by then.
    EXPECT_EQ(file.close(), 0);
    out.bytes = test_support::read_bytes(path);
    return out;
}

} // namespace

// The new text handed over from memory gives the nodediff that the same bytes give from
// a file, whatever their line ends; without an old file the text is its own old file.
TEST(make_nodediff, new_text_from_memory_equals_the_file) {
    const std::string old_bytes = "H1\r\nA\r\nB\r\nC\r\n";
    const std::string new_texts[] = {
        "H2\r\nA\r\nX\r\nC\r\n",   // CR LF
        "H2\nA\nB\nC",             // LF, no line end at the end
        "H2\r\nA\rB\r\nC\r\n\x1A", // a lone CR inside, a final 0x1A
        "H1\r\nA\r\r\nB\r\nC\r\n", // CR CR LF
        "",                        // empty
        old_bytes,                 // unchanged
    };
    for (const std::string& new_bytes : new_texts) {
        diff_test::temp_dir dir;
        std::string old_name = dir.write("old", old_bytes);
        diff_test::diff_output from_file =
            diff_test::run_make_nodediff(dir, old_name, dir.write("new", new_bytes));
        // The old text comes from the same file on both ways; only the route of the new bytes
        // differs, so a difference in the output points to that route.
        diff_test::diff_output from_text = nodediff_from_text(dir, old_name.c_str(), new_bytes);
        EXPECT_EQ(from_text.result, from_file.result) << new_bytes;
        EXPECT_EQ(from_text.bytes, from_file.bytes) << new_bytes;
        // A null old name makes the helper use the new text for both sides. No change can be
        // found, so the result is 0 and nothing is written, even for the empty text.
        diff_test::diff_output itself = nodediff_from_text(dir, nullptr, new_bytes);
        EXPECT_EQ(itself.result, 0);
        EXPECT_EQ(itself.bytes, "");
    }
    // An old file that was never created gives 2 before any comparing, unlike a null old name,
    // which is allowed.
    diff_test::temp_dir dir;
    EXPECT_EQ(nodediff_from_text(dir, (dir.path() + "/absent").c_str(), "H\r\n").result, 2);
}
