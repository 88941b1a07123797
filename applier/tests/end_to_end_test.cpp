// dapsen makes the nodediff between two issues, corvel applies it to the older one and
// must get the newer one back byte for byte, with a CRC that checks out.
#include "corvel_test_support.h"

#include <random>

namespace corvel_test {
namespace {

const std::string dapsen_bin = NLT_BIN_DIR "/dapsen";

// A segment of a few hundred entries that changes from week to week in many places:
// nodes go down and come back, get new flags, and new nodes are added.
std::string weekly_issue(int week) {
    std::mt19937 rng(12345); // the same base segment every week
    std::vector<std::string> body = {";S Test region segment", ";S",
                                     "Region,24,Test_Region,Town,Sysop,-Unpublished-,300"};
    for (int net = 1; net <= 8; ++net) {
        body.push_back("Host," + std::to_string(2400 + net) + ",Net_" + std::to_string(net) +
                       ",Town,Host_Sysop,49-30-" + std::to_string(net) + ",9600,CM,XA");
        for (int node = 1; node <= 60; ++node) {
            unsigned r = rng();
            if (r % 23 == static_cast<unsigned>(week * 5) % 23) {
                continue; // down this week
            }
            unsigned phone = r % 31 == static_cast<unsigned>(week) % 31 ? r % 1000 : r % 100000;
            std::string line(",");
            line += std::to_string(node) + ",Node_" + std::to_string(net) + "_" +
                    std::to_string(node) + ",Town_" + std::to_string(r % 97) + ",Sysop_" +
                    std::to_string(node) + ",49-30-" + std::to_string(phone) + ",9600";
            if ((r / 7) % 5 == 0) {
                line += ",CM,IBN,INA:node" + std::to_string(node) + ".example.org";
            }
            body.push_back(line);
        }
        for (int extra = 0; extra < week % 4; ++extra) {
            body.push_back("," + std::to_string(100 + extra) + ",New_" + std::to_string(week) +
                           ",Town,Newcomer,-Unpublished-,300");
        }
    }
    body.push_back(";E End of the segment, week " + std::to_string(week));
    return make_list(5 + 7 * week, body);
}

class dapsen_then_corvel : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(dapsen_bin.c_str(), X_OK) != 0) {
            GTEST_SKIP() << dapsen_bin << " is not built";
        }
    }

    // Writes the nodediff from the issue of week `from` to that of week `to` with dapsen.
    void make_nodediff(const scratch_dir& dir, int from, int to, const std::string& name) {
        write_file(dir / "old.tmp", weekly_issue(from));
        write_file(dir / "new.tmp", weekly_issue(to));
        run_result r = run_program(dapsen_bin, {"old.tmp", "new.tmp", name}, dir.path());
        ASSERT_EQ(r.rc, 0) << r.err;
        unlink((dir / "old.tmp").c_str());
        unlink((dir / "new.tmp").c_str());
    }
};

TEST_F(dapsen_then_corvel, one_week) {
    scratch_dir dir;
    std::string old_issue = weekly_issue(0);
    std::string new_issue = weekly_issue(1);
    ASSERT_NE(old_issue, new_issue);
    make_nodediff(dir, 0, 1, "NODEDIFF.012");
    write_file(dir / "NODELIST.005", old_issue);
    set_mtime(dir / "NODELIST.005", noon_of(2025, 6, 15));
    set_mtime(dir / "NODEDIFF.012", noon_of(2025, 6, 22));
    // The nodediff is much smaller than the list: it holds commands, not a copy.
    EXPECT_LT(read_bytes(dir / "NODEDIFF.012").size(), new_issue.size() / 2);

    run_result r = run_program(corvel_bin, {"-v"}, dir.path());
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Apply NODEDIFF.012 to NODELIST.005\n" + ok_message(new_issue));
    EXPECT_EQ(read_bytes(dir / "NODELIST.012"), new_issue);
    std::uint16_t crc = 0;
    ASSERT_EQ(nodelist::crc16_file((dir / "NODELIST.012").c_str(), &crc), 0);
    EXPECT_EQ(crc, announced_crc(new_issue));
}

TEST_F(dapsen_then_corvel, missed_weeks_caught_up_and_cleaned) {
    scratch_dir dir;
    make_nodediff(dir, 0, 1, "NODEDIFF.012");
    make_nodediff(dir, 1, 2, "NODEDIFF.019");
    make_nodediff(dir, 2, 3, "NODEDIFF.026");
    write_file(dir / "NODELIST.005", weekly_issue(0));
    set_mtime(dir / "NODELIST.005", noon_of(2025, 6, 15));
    set_mtime(dir / "NODEDIFF.012", noon_of(2025, 6, 22));
    set_mtime(dir / "NODEDIFF.019", noon_of(2025, 6, 29));
    set_mtime(dir / "NODEDIFF.026", noon_of(2025, 7, 6));

    run_result r = run_program(corvel_bin, {"-d"}, dir.path());
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out + r.err, "");
    std::map<std::string, std::string> files = files_below(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files["NODELIST.026"], weekly_issue(3));
    EXPECT_EQ(mtime_of(dir / "NODELIST.026"), noon_of(2025, 7, 6));
}

} // namespace
} // namespace corvel_test
