// dapsen as a program: banner, usage, exit codes, the nodediff on standard output and in
// a file, and what is left on disk when an input or the output file fails.
#include "platform/version.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

const std::string banner_start = "Dapsen -- Nodediff create Utility";
const std::string usage = "Usage: Dapsen file1 file2 [outfile]\n";

struct result {
    int code = -1;
    std::string out;
    std::string err;
};

class dapsen_test : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        dir_ = scratch_.path();
        work_ = dir_ + "/work";
        ASSERT_EQ(mkdir(work_.c_str(), 0777), 0);
    }
    // A test may have taken the permissions away; the scratch directory goes afterwards.
    void TearDown() override { chmod(work_.c_str(), 0777); }

    std::string file(const std::string& name, const std::string& bytes) {
        std::string p = work_ + "/" + name;
        test_support::write_bytes(p, bytes);
        return p;
    }
    std::string path(const std::string& name) const { return work_ + "/" + name; }

    // The names in the work directory (to see that nothing was left behind).
    std::set<std::string> listing() const {
        std::vector<std::string> names = scratch_.names("work");
        return std::set<std::string>(names.begin(), names.end());
    }

    // Runs dapsen with the arguments in the work directory; address_limit (bytes) caps
    // its address space when not 0; unprivileged runs it as "nobody" when the tests run
    // as root, whom file permissions do not stop.
    result run(const std::vector<std::string>& args, rlim_t address_limit = 0,
               bool unprivileged = false) {
        std::vector<std::string> argv = {std::string(NLT_BIN_DIR) + "/dapsen"};
        argv.insert(argv.end(), args.begin(), args.end());
        test_support::program_setup setup;
        setup.dir = work_;
        setup.before_exec = [&]() {
            if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
                return false;
            }
            if (address_limit != 0) {
                rlimit limit{address_limit, address_limit};
                setrlimit(RLIMIT_AS, &limit);
            }
            return true;
        };
        test_support::program_end end = test_support::run_program(argv, setup);
        result r;
        r.code = end.exited ? end.code : -1;
        r.out = end.out;
        r.err = end.err;
        return r;
    }

    // The banner must be the first line of standard output; returns what follows it.
    std::string after_banner(const std::string& out) {
        EXPECT_EQ(out.compare(0, banner_start.size(), banner_start), 0) << out;
        std::size_t lf = out.find('\n');
        EXPECT_NE(lf, std::string::npos);
        return lf == std::string::npos ? out : out.substr(lf + 1);
    }

    test_support::scratch_dir scratch_{"dapsen_test"};
    std::string dir_;
    std::string work_;
};

const std::string old_list = ";A old header : 12345\r\n,1,Node_1\r\n,2,Node_2\r\n,3,Node_3\r\n";
const std::string new_list = ";A new header : 54321\r\n,1,Node_1\r\n,3,Node_3\r\n,4,Node_4\r\n";
const std::string expected_diff = ";A old header : 12345\r\nD1\r\nA1\r\n;A new header : 54321\r\n"
                                  "C1\r\nD1\r\nC1\r\nA1\r\n,4,Node_4\r\n";

TEST_F(dapsen_test, fewer_than_two_arguments_show_the_usage) {
    file("a", old_list);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"a"}}) {
        result r = run(args);
        EXPECT_EQ(r.code, 5);
        EXPECT_EQ(after_banner(r.out), "");
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(listing(), std::set<std::string>{"a"});
    }
}

TEST_F(dapsen_test, help_and_version) {
    result r = run({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("dapsen ") + platform::project_version + "\n");
    EXPECT_EQ(r.err, "");

    r = run({"--help", "x", "y"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.compare(0, r.out.find('\n') + 1,
                            banner_start + ", version " + platform::project_version + "\n"),
              0)
        << r.out;
    EXPECT_EQ(after_banner(r.out).rfind(usage, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(), std::set<std::string>{});

    // Only as the first argument: after a file name it is a file name.
    file("a", old_list);
    file("--help", old_list);
    r = run({"a", "--help", "out"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(test_support::read_bytes(path("out")), "") << "identical files, an empty nodediff";
}

TEST_F(dapsen_test, nodediff_on_standard_output_follows_the_banner) {
    file("old", old_list);
    file("new", new_list);
    result r = run({"old", "new"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(after_banner(r.out), expected_diff);
    EXPECT_EQ(r.err, "");
    // Identical files: the banner alone.
    r = run({"old", "old"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(after_banner(r.out), "");
}

TEST_F(dapsen_test, nodediff_into_a_file) {
    file("old", old_list);
    file("new", new_list);
    file("same", old_list);
    struct file_case {
        std::string old_name;
        std::string new_name;
        std::string content;
    } cases[] = {
        {"old", "new", expected_diff}, {"old", "same", ""}, // no differences: an empty file
    };
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.new_name);
        file("out", "stale content of last week\r\n");
        result r = run({c.old_name, c.new_name, "out", "ignored", "too"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(after_banner(r.out), "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(test_support::read_bytes(path("out")), c.content);
        // No temporary file is left beside it.
        EXPECT_EQ(listing(), (std::set<std::string>{"new", "old", "out", "same"}));
    }
    // A new output file gets the usual mode for new files.
    result r = run({"old", "new", "fresh"});
    EXPECT_EQ(r.code, 0);
    struct stat st {};
    ASSERT_EQ(stat(path("fresh").c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(dapsen_test, unusable_input_gives_exit_two_and_no_output_file) {
    file("old", old_list);
    const std::string gone = ": No such file or directory\n";
    struct input_case {
        std::string old_name;
        std::string new_name;
        std::string messages;
    } cases[] = {
        {"missing", "old", "missing" + gone + "missing" + gone},
        {"old", "missing", "missing" + gone + "missing" + gone},
    };
    for (const input_case& c : cases) {
        SCOPED_TRACE(c.old_name + " " + c.new_name);
        result r = run({c.old_name, c.new_name, "out"});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(after_banner(r.out), "");
        EXPECT_EQ(r.err, c.messages);
        EXPECT_EQ(listing(), std::set<std::string>{"old"});
        // On standard output: the banner alone, the same messages.
        r = run({c.old_name, c.new_name});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(after_banner(r.out), "");
        EXPECT_EQ(r.err, c.messages);
    }
    // An output file of an earlier run is left as it was.
    file("out", "last week\r\n");
    result r = run({"missing", "old", "out"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(test_support::read_bytes(path("out")), "last week\r\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"old", "out"}));
}

TEST_F(dapsen_test, output_file_that_cannot_be_created) {
    file("old", old_list);
    file("new", new_list);
    ASSERT_EQ(mkdir(path("sub").c_str(), 0777), 0);
    struct output_case {
        std::string name;
        std::string message;
    } cases[] = {
        {"nodir/out", "nodir/out: No such file or directory\n"},
        {"sub", "sub: Is a directory\n"},
        {"", "No such file or directory\n"}, // perror() without a name
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.name);
        result r = run({"old", "new", c.name});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(after_banner(r.out), "");
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(listing(), (std::set<std::string>{"new", "old", "sub"}));
    }
    // A read-only output file is not replaced, and an unwritable directory takes no file.
    chmod(dir_.c_str(), 0755);
    file("readonly", "keep\r\n");
    chmod(path("readonly").c_str(), 0444);
    result r = run({"old", "new", "readonly"}, 0, true);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "readonly: Permission denied\n");
    EXPECT_EQ(test_support::read_bytes(path("readonly")), "keep\r\n");

    chmod(work_.c_str(), 0555);
    r = run({"old", "new", "out"}, 0, true);
    chmod(work_.c_str(), 0777);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "out: Permission denied\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"new", "old", "readonly", "sub"}));
}

TEST_F(dapsen_test, memory_exhausted_ends_with_255_and_leaves_no_file) {
    if (sanitized) {
        GTEST_SKIP() << "the sanitizer runtime cannot run under an address-space limit";
    }
    // A sparse file of 4 GB: its text buffer cannot be had within a 1 GB address space.
    int fd = open(path("huge").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4LL << 30), 0);
    close(fd);
    file("new", new_list);
    result r = run({"huge", "new", "out"}, 1ULL << 30);
    EXPECT_EQ(r.code, 255);
    EXPECT_EQ(r.err, "Dapsen: memory exhausted\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"huge", "new"}));
}

} // namespace
