// Publication of a new issue: the batch file for the scheduler, the nodediff against
// the previous issue (the same bytes as dapsen's, applied back by corvel) and the exit
// codes of a processing run.
#include "maker/compose.h"
#include "maker/log.h"
#include "maker/publication.h"
#include "site_fixture.h"

#include <cstdio>
#include <sys/wait.h>

namespace {

using namespace site_fixture;

// Set by the build through NLT_BIN_DIR; the tests look here for the dapsen and corvel programs
// they run as references.
const std::string bin_dir = NLT_BIN_DIR;

// Runs the command through sh, so callers put their paths in single quotes. A command ended by a
// signal, or one that could not be started, gives -1, which no exit code can equal.
int shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class publish : public site_test {
  protected:
    void SetUp() override {
        // The base set-up must come first: it creates the directories and resets the settings to
        // which one_hub_site adds its segment and its file in master.
        site_test::SetUp();
        one_hub_site();
    }

    // Composes the issue of 5 January, then the one of 12 January after hub 10 has
    // sent a changed segment. Returns the exit code after the first issue.
    int two_issues() {
        // The day of the year becomes the extension: 5 January gives NET123.005 and 12 January
        // NET123.012, so both issues stay side by side in out.
        run.run_date = local_date(2024, 1, 5);
        run.last_week_date = local_date(2023, 12, 29);
        make_nodelist();
        int first = run.exit_code;
        // Against HUB10.004 in master, node 11 changes speed and gains a flag, node 12 is gone and
        // node 13 is new, so the second issue differs in more than its header.
        put("update/HUB10.011",
            "Hub,10,Hub_Ten,Town,Al_Hub,1-234-568,9600\n"
            ",11,Node_11,Town,Bo_Node,1-234-569,9600,CM\n"
            ",13,Node_13,Town,Di_Node,1-234-571,2400\n",
            at(2024, 1, 11));
        // Cleared so that the code left in run.exit_code belongs to the second issue alone; the
        // first one's is already saved for the return value.
        run.exit_code = 0;
        run.run_date = local_date(2024, 1, 12);
        run.last_week_date = local_date(2024, 1, 5);
        make_nodelist();
        return first;
    }
};

TEST_F(publish, batch_line_without_nodediff_and_the_first_issue_ends_with_16) {
    settings.batchfile = root + "out/publish.sh";
    settings.calledbatchfile = "sh /etc/fido/hatch.sh";
    make_nodelist();

    // The line names the issue without its extension, although the file on disk is NET123.012, and
    // has "no-diff" in the place of a nodediff name.
    EXPECT_EQ(read_bytes(root + "out/publish.sh"),
              "sh /etc/fido/hatch.sh " + root + "out/NET123 no-diff 0 1 2 0 0 5\n");
    std::vector<std::string> lines = log();
    EXPECT_TRUE(has_line(lines, "Creating " + root + "out/publish.sh")) << joined(lines);
    EXPECT_TRUE(has_line(lines, "No diff file requested or possible"));
    EXPECT_EQ(run.exit_code, 16);
}

TEST_F(publish, batch_file_needs_both_settings_and_a_writable_place) {
    // Only one of the two settings is given here, so the run must neither create the batch file
    // nor log that it does.
    settings.batchfile = root + "out/publish.sh";
    make_nodelist();
    EXPECT_FALSE(exists(root + "out/publish.sh"));
    for (const std::string& l : log()) {
        // rfind with position 0 can match only at the start of the line, so this rejects a prefix,
        // not the word elsewhere in a message.
        EXPECT_NE(l.rfind("Creating ", 0), 0u) << l;
    }

    // The run above has published this issue; without the removal the last check would find that
    // file and say nothing about the failed run.
    std::remove((root + "out/NET123.012").c_str());
    settings.batchfile = root + "no-such-dir/publish.sh";
    settings.calledbatchfile = "true";
    make_nodelist();
    EXPECT_TRUE(has_line(log(), "Could not open " + root +
                                    "no-such-dir/publish.sh for write: No such file or directory"));
    EXPECT_EQ(run.exit_code, exit_not_published)
        << "an issue without its batch file is not published";
    EXPECT_FALSE(exists(root + "out/NET123.012"));
}

TEST_F(publish, nodediff_is_dapsens_and_corvel_applies_it) {
    settings.outdiff = "NETDIFF";
    // 16 stands for an issue published without a nodediff, 17 for one published with it.
    EXPECT_EQ(two_issues(), 16) << "the first issue has no previous one";

    EXPECT_EQ(run.exit_code, 17);
    const std::string diff = root + "out/NETDIFF.012";
    const std::string old_issue = root + "out/NET123.005";
    const std::string new_issue = root + "out/NET123.012";
    std::vector<std::string> lines = log();
    EXPECT_TRUE(has_line(lines, "Creating diff " + diff)) << joined(lines);
    EXPECT_TRUE(has_line(lines, "From " + new_issue + " and " + old_issue));
    // A "Dapsen rc=" line is expected when the comparison finds no difference, as in the test of
    // an issue compared with itself; here there must be none.
    for (const std::string& l : lines) {
        EXPECT_NE(l.rfind("Dapsen rc=", 0), 0u) << l;
    }
    std::string bytes = read_bytes(diff);
    std::string old_bytes = read_bytes(old_issue);
    // The old issue's first line with its CR LF. A nodediff opens with that line, which ties it to
    // the issue it applies to.
    std::string old_header = old_bytes.substr(0, old_bytes.find('\n') + 1);
    // The 8 bytes after the header are two commands of four bytes each: D1 drops the old first
    // line and A1 adds the new one.
    EXPECT_EQ(bytes.substr(0, old_header.size() + 8), old_header + "D1\r\nA1\r\n");

    // A missing program fails the test instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    if (access((bin_dir + "/dapsen").c_str(), X_OK) == 0) {
        ASSERT_EQ(shell("'" + bin_dir + "/dapsen' '" + old_issue + "' '" + new_issue + "' '" +
                        root + "dapsen.dif' >/dev/null 2>&1"),
                  0);
        EXPECT_EQ(read_bytes(root + "dapsen.dif"), bytes);
    } else {
        ADD_FAILURE() << "dapsen is not built";
    }
    if (access((bin_dir + "/corvel").c_str(), X_OK) == 0) {
        // Only the old issue and the nodediff are copied here, so a NET123.012 found in this
        // directory afterwards can only be corvel's own result.
        ASSERT_EQ(::mkdir((root + "apply").c_str(), 0777), 0);
        ASSERT_EQ(shell("cp -p '" + old_issue + "' '" + diff + "' '" + root + "apply/'"), 0);
        EXPECT_EQ(shell("cd '" + root + "apply' && '" + bin_dir + "/corvel' NET123 NETDIFF"), 0);
        EXPECT_EQ(read_bytes(root + "apply/NET123.012"), read_bytes(new_issue));
    } else {
        ADD_FAILURE() << "corvel is not built";
    }
}

TEST_F(publish, outfile_with_extension_compares_the_issue_with_itself) {
    // With a fixed extension both runs write the same file name, so there is no separate older
    // issue to compare with, and even the first run ends with 17.
    settings.outfile = "NET123.LST";
    settings.outdiff = "NETDIFF";
    EXPECT_EQ(two_issues(), 17) << "the new issue is its own previous one";
    EXPECT_EQ(run.exit_code, 17);
    EXPECT_TRUE(has_line(log(), "From " + root + "out/NET123.LST and " + root + "out/NET123.LST"));
    EXPECT_TRUE(has_line(log(), "Dapsen rc=0")) << joined(log());
    EXPECT_TRUE(exists(root + "out/NETDIFF.012"));
    // Identical input still creates the nodediff file, with no bytes in it, not even the header
    // line.
    EXPECT_EQ(read_bytes(root + "out/NETDIFF.012"), "");
}

TEST_F(publish, nodediff_name_with_extension_is_used_as_it_stands) {
    settings.outdiff = "NETDIFF.TXT";
    two_issues();
    EXPECT_TRUE(exists(root + "out/NETDIFF.TXT"));
    EXPECT_FALSE(exists(root + "out/NETDIFF.TXT.012"));
    EXPECT_EQ(run.exit_code, 17);
}

TEST_F(publish, nodediff_that_cannot_be_created_publishes_nothing) {
    // The first run has no previous issue and so needs no nodediff: NET123.005 is published, and
    // only the second run meets the missing directory.
    settings.outdiff = "no-such-dir/NETDIFF";
    two_issues();
    EXPECT_TRUE(has_line(log(), "Could not open diff file for write: " + root +
                                    "out/no-such-dir/NETDIFF.012: No such file or directory"))
        << joined(log());
    EXPECT_EQ(run.exit_code, exit_not_published);
    EXPECT_FALSE(exists(root + "out/NET123.012")) << "the issue waits for its nodediff";
    EXPECT_TRUE(exists(root + "out/NET123.005"));
}

} // namespace

namespace {

using namespace site_fixture;

// Puts a file into place by a rename, as a publication does.
void rename_into_place(const std::string& path, const std::string& bytes) {
    write_bytes(path + ".new", bytes);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

// Lets the file system's clock move on, so that the next change has a later time.
void tick() {
    ::usleep(30000);
}

// A run cut off between the renames of its publication leaves the batch file and the
// nodediff in place, and the issue's temporary beside them; the next start takes them
// back. What an earlier, finished publication put in place stays.
TEST(unfinished_publication, is_taken_back_at_the_next_start) {
    const struct {
        const char* name;
        const char* outfile;
        // The order in which the files appear: "temp" is the issue's temporary, any
        // other name a file put into place by a rename.
        std::vector<std::string> order;
        // Names from order that must be gone afterwards; whatever else order lists must still
        // exist. In the first case run.sh and NETDIFF.012 both appear after the temporary and no
        // issue follows, so both go; in the fourth NETDIFF.012 is older than the temporary and
        // stays.
        std::vector<std::string> taken_back;
    } cases[] = {
        {"cut off after the nodediff",
         "NET123",
         {"temp", "run.sh", "NETDIFF.012"},
         {"run.sh", "NETDIFF.012"}},
        {"cut off after the batch file", "NET123", {"temp", "run.sh"}, {"run.sh"}},
        {"finished earlier, a later run cut off before its renames",
         "NET123",
         {"run.sh", "NETDIFF.012", "NET123.012", "temp"},
         {}},
        {"a nodediff older than the run cut off", "NET123", {"NETDIFF.012", "temp"}, {}},
        {"the issue published after its nodediff",
         "NET123",
         {"temp", "run.sh", "NETDIFF.012", "NET123.012"},
         {}},
        {"issue name with an extension", "NET123.LST", {"temp", "NETDIFF.012"}, {"NETDIFF.012"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::scratch_dir site{"takeback"};
        const std::string out = site.path() + "/";
        // These cases run without the site_test fixture, so each one clears the global settings
        // and run state itself and gets its own directory.
        reset_process_state();
        settings.outpath = out;
        settings.outfile = c.outfile;
        settings.outdiff = "NETDIFF";
        settings.batchfile = out + "run.sh";
        settings.calledbatchfile = "true";
        settings.loglevel = 5;
        run.screen_level = -1;
        ASSERT_TRUE(log_open(out + "brindle.log"));
        // An outfile with an extension is the issue's full name; a bare one gets the day. The
        // temporary's name is built around it, as in ".NET123.012.~nltAb12Cd".
        const std::string issue =
            std::string(c.outfile) == "NET123" ? "NET123.012" : std::string(c.outfile);
        const std::string temp = "." + issue + ".~nltAb12Cd";
        for (const std::string& f : c.order) {
            if (f == "temp") {
                write_bytes(out + temp, "the whole issue");
            } else {
                rename_into_place(out + f, f);
            }
            // One pause after each file makes the order of the list visible in the file times, the
            // only trace of which step came first.
            tick();
        }
        take_back_unfinished_publication();
        // Closed before reading, so that the log file is complete.
        log_close();
        const std::vector<std::string> lines = read_log(out + "brindle.log");
        for (const std::string& f : c.order) {
            if (f == "temp") {
                continue;
            }
            const bool gone =
                std::find(c.taken_back.begin(), c.taken_back.end(), f) != c.taken_back.end();
            EXPECT_EQ(exists(out + f), !gone) << f;
            if (gone) {
                EXPECT_TRUE(has_line(lines, "Took back " + out + f +
                                                ": the run that published it ended before its "
                                                "issue " +
                                                out + issue))
                    << joined(lines);
            }
        }
        EXPECT_TRUE(exists(out + temp)) << "left for the removal of stale temporaries";
        // One message for each file taken back and no other, so a case with an empty list must
        // leave the log empty.
        EXPECT_EQ(lines.size(), c.taken_back.size()) << joined(lines);
    }
    // Without a fixture there is no TearDown to clear the settings, which still point into the
    // last case's directory.
    reset_process_state();
}

} // namespace
