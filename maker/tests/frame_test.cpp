// The run in-process: what the frame leaves in the settings and the run state.
#include "maker/frame.h"
#include "maker/log.h"
#include "unit_support.h"

using namespace core_test;

namespace {

// Each test calls brindle_main inside the test process and then reads the global settings and run
// state it leaves behind. run_main writes my.ctl, enters the test directory and builds the
// argument list. Because that state is shared, a test that runs the program twice has to call
// reset_settings in between.
class frame_test : public core_fixture {
  protected:
    // Runs brindle_main in the test tree with a publishing day equal to the real
    // weekday, so that the issue date is the -D date whatever day the test runs.
    int run_main(const std::string& extra, std::vector<std::string> args) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // The extra lines come last, so they may open sections such as data and files.
        write_bytes(dir / "my.ctl", "make hub 100\noutfile out/seg\npublish " +
                                        std::string(weekday_names[local.tm_wday]) + "\n" + extra);
        EXPECT_EQ(chdir(dir.path().c_str()), 0);
        args.insert(args.begin(), "brindle");
        args.push_back("my");
        // The pointers refer to the strings in args, so they are collected only after the last
        // insertion, which could move them. The closing null is not counted in argc.
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        return brindle_main(static_cast<int>(args.size()), argv.data());
    }
};

TEST_F(frame_test, receipt_flags_stand_in_for_missing_error_flags) {
    EXPECT_EQ(run_main("notify receipt crash\n", {"-v", "-100", "-t"}), 0);
    EXPECT_EQ(settings.errors_notify.crash, 1);
    EXPECT_EQ(settings.errors_notify.enabled, 1);

    reset_settings();
    // An explicit errors line stops the receipt flags from being taken over, so crash stays 0.
    EXPECT_EQ(run_main("notify receipt crash\nnotify errors hold\n", {"-v", "-100", "-t"}), 0);
    EXPECT_EQ(settings.errors_notify.crash, 0);
    EXPECT_EQ(settings.errors_notify.hold, 1);
}

TEST_F(frame_test, dates_of_the_issue_and_of_the_previous_one) {
    EXPECT_EQ(run_main("", {"-v", "-100", "-t", "-D", "18.12.26"}), 0);
    EXPECT_EQ(run.run_date.tm_year, 126);
    EXPECT_EQ(run.run_date.tm_mon, 11);
    EXPECT_EQ(run.run_date.tm_mday, 18);
    EXPECT_EQ(run.run_date.tm_wday, 5);
    EXPECT_EQ(run.run_date.tm_yday, 351);
    EXPECT_EQ(run.last_week_date.tm_mday, 11);
    EXPECT_EQ(run.last_week_date.tm_yday, 344);
    // 604800 is seven days in seconds.
    EXPECT_EQ(run.run_time - 604800, std::mktime(&run.last_week_date));
    EXPECT_EQ(run.control_file, "my.ctl");
}

TEST_F(frame_test, a_year_boundary_for_the_previous_issue) {
    // Seven days before 3 January 2027 is 27 December 2026, day 360 counted from 0.
    EXPECT_EQ(run_main("", {"-v", "-100", "-t", "-D", "03.01.27"}), 0);
    EXPECT_EQ(run.run_date.tm_yday, 2);
    EXPECT_EQ(run.last_week_date.tm_year, 126);
    EXPECT_EQ(run.last_week_date.tm_mday, 27);
    EXPECT_EQ(run.last_week_date.tm_yday, 360);
}

TEST_F(frame_test, settings_are_released_at_the_end) {
    EXPECT_EQ(run_main("name Net\ndata\nHub,1,a,b,c,d,300\nfiles\nNODE 1 n1\n",
                       {"-v", "-100", "-t", "-l", "run.log"}),
              0);
    EXPECT_FALSE(settings.name);
    EXPECT_FALSE(settings.outfile);
    EXPECT_FALSE(settings.master);
    EXPECT_TRUE(settings.segments.empty());
    EXPECT_TRUE(settings.data_lines.items.empty());
    EXPECT_TRUE(settings.baudrates.empty());
    // The stream must be closed before the log is read back below.
    EXPECT_EQ(log_stream, nullptr);
    EXPECT_TRUE(contains(read_bytes(dir / "run.log"), "BRDL Test mode\n"));
}

} // namespace
