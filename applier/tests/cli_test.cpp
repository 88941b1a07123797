// Command-line runs of corvel: the choice of nodelist and nodediffs, the application of
// each nodediff, and what is left on disk afterwards. Every case runs twice: with -v,
// where the messages are compared exactly, and without, where nothing may be printed
// and the exit code and the files must come out the same.
#include "corvel_test_support.h"
#include "platform/version.h"

#include <algorithm>
#include <cctype>

namespace corvel_test {
namespace {

struct file_spec {
    std::string name;
    std::string bytes;
    int hour = 0; // modification time: noon of the case's base day plus this many hours
};

// One run and what it must leave behind. The rows of the tables fill the members by position and
// stop early where the defaults fit, so a new member belongs at the end, or the existing rows
// shift.
struct cli_case {
    std::string title;
    std::vector<file_spec> files;  // on disk before the run
    std::vector<std::string> args; // options and names, without -v
    int rc = 0;
    std::string out;                  // standard output with -v
    std::string err;                  // standard error with -v
    std::vector<std::string> removed; // names gone after the run
    // The hour of a new list is that of the nodediff it was made with, not that of the old list or
    // of the run: NODEDIFF.012 at hour 1 gives NODELIST.012 at hour 1.
    std::vector<file_spec> created;   // names new or replaced after the run
    // The year decides how the day count wraps. A week after day 362 is 369, which is day 4 when
    // 365 days are taken off in 2025 and day 3 when 366 are taken off in 2024, so the same three
    // files give NODELIST.004 in one row and NODELIST.003 in the other.
    int year = 2025;                  // year of the modification times
    std::string quiet_err = "";       // standard error without -v
};

std::ostream& operator<<(std::ostream& os, const cli_case& c) {
    return os << c.title;
}

std::string apply_msg(const std::string& diff, const std::string& list) {
    return "Apply " + diff + " to " + list + "\n";
}
std::string no_match(const std::string& diff, const std::string& list) {
    return diff + " is no matching diff for " + list + "\n";
}
std::string kill_msg(const std::string& name) {
    return "Kill " + name + "\n";
}
// The expected value comes from the nodediff's new header, the computed one from the lines
// written. Both are padded to five digits, so a CRC of 0 reads 00000.
std::string mismatch(unsigned expected, unsigned computed) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "Expected CRC16 %05u did not match %05u\n", expected, computed);
    return buf;
}

// The line end belongs to the result, so first_line() and body_of() put together give the list
// again. The list must contain a CR LF: without one, find() gives npos, and adding 2 wraps round
// to a length of 1.
std::string first_line(const std::string& list) {
    return list.substr(0, list.find("\r\n") + 2);
}
std::string body_of(const std::string& list) {
    return list.substr(list.find("\r\n") + 2);
}

// The list with another CRC written into its header line.
std::string with_header_crc(const std::string& list, std::uint16_t crc) {
    // The digits begin two characters behind the last colon, after one space, and five digits
    // replace five, so the header keeps its length. The body is left alone, so the CRC computed
    // over it no longer agrees with the one announced.
    std::string first = first_line(list);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(crc));
    first.replace(first.rfind(':') + 2, 5, digits);
    return first + body_of(list);
}

// The nodediff with every command letter in lower case.
std::string lower_commands(const std::string& diff) {
    std::vector<std::string> lines = split_crlf(diff);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        char c = lines[i][0];
        lines[i][0] = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // c still holds the letter from before the change. The lines behind an A command are text
        // for the new list and not commands: A3 moves i on by three, and the loop's own step then
        // lands on the next command. Lowering that text would change the new list and its CRC.
        if (c == 'A') {
            i += std::stoul(lines[i].substr(1));
        }
    }
    return crlf(lines);
}

std::string without_cr(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

// An issue of day 12 whose body ends in a line chosen so that its CRC is 65535.
std::string list_with_crc_65535() {
    std::vector<std::string> body = issue_body(12);
    // The CRC over the fixed lines is worked out once, and each try carries on from it over the
    // last line alone. This works because a CRC can be continued from an earlier value, and it
    // keeps a long search cheap.
    std::uint16_t prefix = crc_of_bytes(crlf(body));
    // One try in 65536 hits on average, so a million tries should give about fifteen hits; the
    // first one ends the search.
    for (int n = 0; n < 1000000; ++n) {
        std::string last = ";S padding " + std::to_string(n) + "\r\n";
        std::uint16_t crc = prefix;
        nodelist::crc16_block(reinterpret_cast<const unsigned char*>(last.data()),
                              static_cast<int>(last.size()), crc);
        if (crc == 65535) {
            // The two bytes of the line end come off again, because a body holds bare lines. They
            // had to be there for the search, since the CRC covers line ends too.
            body.push_back(last.substr(0, last.size() - 2));
            return make_list(12, body);
        }
    }
    // ADD_FAILURE can stand in a function that returns a value, where an ASSERT would not compile.
    // The ordinary issue is returned so that the table can still be built.
    ADD_FAILURE() << "no padding line gives CRC 65535";
    return issue(12);
}

// Issues of days 5 and 12 with a 600-character entry: one copied unchanged, one added.
std::string long_line(char fill) {
    // The fixed text ",999,Long_" is 10 characters long, so 590 fill characters make up the 600.
    return ",999,Long_" + std::string(600 - 10, fill);
}
std::string long_old() {
    std::vector<std::string> body = issue_body(5);
    body.insert(body.begin() + 1, long_line('a'));
    return make_list(5, body);
}
std::string long_new() {
    std::vector<std::string> body = issue_body(12);
    // The line of a's stands at the same index as in long_old(), so it can be copied, while the
    // line of b's, put in before the last line, has no match there and must be added.
    body.insert(body.begin() + 1, long_line('a'));
    body.insert(body.end() - 1, long_line('b'));
    return make_list(12, body);
}

// These constants are set from top to bottom, so the lists must stay above the headers and CRCs
// taken from them.
const std::string L5 = issue(5);
const std::string L12 = issue(12);
const std::string H5 = first_line(L5);
const std::string H12 = first_line(L12);
const unsigned crc5 = announced_crc(L5);
const unsigned crc12 = announced_crc(L12);

// The rows pin down how files are chosen. Nodediffs are taken in the order of their times, and one
// is held against the list reached so far. In chain_out_of_time_order_waits_for_next_run the
// nodediff of day 19 comes first, at hour 1, and does not match list 005; that of day 12 is then
// applied at hour 2, and 019 is not taken up again. Such a message leaves the exit code at 0,
// while a missing list or a failed application gives 1.
std::vector<cli_case> selection_cases() {
    // A nodediff with the right lines for day 19 but a header that announces a CRC one too high.
    // It fails at the very end, after day 12 has been applied, which shows that -d removes the
    // files of the finished step and keeps those of the failed one.
    std::string bad19 = make_diff(L12, with_header_crc(issue(19), announced_crc(issue(19)) + 1));
    return {
        {"newest_list_chosen_letter_extension_passed_over",
         {{"NODELIST.005", L5, 0},
          {"NODELIST.012", L12, 1},
          {"NODELIST.BAK", "backup\r\n", 5},
          {"NODEDIFF.019", diff_of(12, 19), 3}},
         {},
         0,
         apply_msg("NODEDIFF.019", "NODELIST.012") + ok_message(issue(19)),
         "",
         {},
         {{"NODELIST.019", issue(19), 3}}},
        {"names_match_without_regard_to_case",
         {{"nodelist.005", L5, 0}, {"NodeDiff.012", diff_of(5, 12), 1}},
         {"NODELIST", "NODEDIFF"},
         0,
         apply_msg("NodeDiff.012", "nodelist.005") + ok_message(L12),
         "",
         {},
         {{"nodelist.012", L12, 1}}},
        {"full_extension_used_as_given",
         {{"NODELIST.005", L5, 0},
          {"NODELIST.012", "stale\r\n", 1},
          {"NODEDIFF.012", diff_of(5, 12), 2}},
         {"NODELIST.005"},
         0,
         apply_msg("NODEDIFF.012", "NODELIST.005") + ok_message(L12),
         "",
         {},
         {{"NODELIST.012", L12, 2}}},
        {"weekly_chain_applied_in_one_run",
         {{"NODELIST.005", L5, 0},
          {"NODEDIFF.012", diff_of(5, 12), 1},
          {"NODEDIFF.019", diff_of(12, 19), 2},
          {"NODEDIFF.026", diff_of(19, 26), 3}},
         {},
         0,
         apply_msg("NODEDIFF.012", "NODELIST.005") + ok_message(L12) +
             apply_msg("NODEDIFF.019", "NODELIST.012") + ok_message(issue(19)) +
             apply_msg("NODEDIFF.026", "NODELIST.019") + ok_message(issue(26)),
         "",
         {},
         {{"NODELIST.012", L12, 1},
          {"NODELIST.019", issue(19), 2},
          {"NODELIST.026", issue(26), 3}}},
        {"chain_out_of_time_order_waits_for_next_run",
         {{"NODELIST.005", L5, 0},
          {"NODEDIFF.019", diff_of(12, 19), 1},
          {"NODEDIFF.012", diff_of(5, 12), 2}},
         {},
         0,
         apply_msg("NODEDIFF.012", "NODELIST.005") + ok_message(L12),
         no_match("NODEDIFF.019", "NODELIST.005"),
         {},
         {{"NODELIST.012", L12, 2}}},
        {"year_wrap_in_365_day_year",
         {{"NODELIST.362", issue(362), 0},
          {"NODEDIFF.003", diff_of(362, 3), 1},
          {"NODEDIFF.004", diff_of(362, 4), 2}},
         {},
         0,
         apply_msg("NODEDIFF.004", "NODELIST.362") + ok_message(issue(4)),
         no_match("NODEDIFF.003", "NODELIST.362"),
         {},
         {{"NODELIST.004", issue(4), 2}},
         2025},
        {"year_wrap_in_366_day_year",
         {{"NODELIST.362", issue(362), 0},
          {"NODEDIFF.003", diff_of(362, 3), 1},
          {"NODEDIFF.004", diff_of(362, 4), 2}},
         {},
         0,
         apply_msg("NODEDIFF.003", "NODELIST.362") + ok_message(issue(3)),
         no_match("NODEDIFF.004", "NODELIST.003"),
         {},
         {{"NODELIST.003", issue(3), 1}},
         2024},
        {"nodediff_older_than_list_passed_over",
         {{"NODELIST.005", L5, 2}, {"NODEDIFF.012", diff_of(5, 12), 1}},
         {},
         0,
         "",
         "NODEDIFF.012 is older than NODELIST.005: passed over (use -n)\n",
         {},
         {}},
        {"no_time_check_applies_older_nodediff",
         {{"NODELIST.005", L5, 2}, {"NODEDIFF.012", diff_of(5, 12), 1}},
         {"-n"},
         0,
         apply_msg("NODEDIFF.012", "NODELIST.005") + ok_message(L12),
         "",
         {},
         {{"NODELIST.012", L12, 1}}},
        {"nodediff_of_a_later_week_does_not_match",
         {{"NODELIST.005", L5, 0}, {"NODEDIFF.019", diff_of(12, 19), 1}},
         {},
         0,
         "",
         no_match("NODEDIFF.019", "NODELIST.005"),
         {},
         {}},
        {"no_nodediff_present",
         {{"NODELIST.005", L5, 0}, {"NODEDIFF.BAK", "x\r\n", 1}},
         {"NODELIST", "NODEDIFF.012"},
         0,
         "",
         "",
         {},
         {}},
        {"no_nodelist_present",
         {{"NODEDIFF.012", diff_of(5, 12), 1}, {"NODELIST.BAK", L5, 0}},
         {},
         1,
         "",
         "Could not access NODELIST.*\n",
         {},
         {}},
        {"named_nodelist_missing",
         {{"NODELIST.012", L12, 0}, {"NODEDIFF.012", diff_of(5, 12), 1}},
         {"NODELIST.005"},
         1,
         "",
         "Could not access NODELIST.005\n",
         {},
         {}},
        {"nodediff_without_extension",
         {{"NODELIST.005", L5, 0}, {"NODEDIFF", diff_of(5, 12), 1}},
         {},
         0,
         "",
         "No extension in NODELIST.005 or NODEDIFF\n",
         {},
         {}},
        {"nodelist_without_extension",
         {{"NODELIST", L5, 0}, {"NODEDIFF.012", diff_of(5, 12), 1}},
         {},
         0,
         "",
         "No extension in NODELIST or NODEDIFF.012\n",
         {},
         {}},
        {"nodediff_extension_not_a_number",
         {{"NODELIST.005", L5, 0}, {"NODEDIFF.X1Z", diff_of(5, 12), 1}},
         {},
         0,
         "",
         "Extension of NODEDIFF.X1Z bad\n",
         {},
         {}},
        {"nodelist_extension_not_a_number",
         {{"NODELIST.ABC", L5, 0}, {"NODEDIFF.012", diff_of(5, 12), 1}},
         {"NODELIST.ABC"},
         0,
         "",
         "Extension of NODELIST.ABC bad\n",
         {},
         {}},
        {"nodediff_named_with_extension_matches_only_itself",
         {{"NODELIST.005", L5, 0},
          {"NODEDIFF.012", diff_of(5, 12), 1},
          {"NODEDIFF.019", diff_of(12, 19), 2}},
         {"NODELIST", "NODEDIFF.012"},
         0,
         apply_msg("NODEDIFF.012", "NODELIST.005") + ok_message(L12),
         "",
         {},
         {{"NODELIST.012", L12, 1}}},
        {"backslash_paths_into_a_directory",
         {{"sub/NODELIST.005", L5, 0}, {"sub/NODEDIFF.012", diff_of(5, 12), 1}},
         {"sub\\NODELIST", "sub\\NODEDIFF"},
         0,
         apply_msg("sub/NODEDIFF.012", "sub/NODELIST.005") + ok_message(L12),
         "",
         {},
         {{"sub/NODELIST.012", L12, 1}}},
        {"new_list_written_beside_old_list",
         {{"lists/NODELIST.005", L5, 0}, {"diffs/NODEDIFF.012", diff_of(5, 12), 1}},
         {"lists/NODELIST", "diffs/NODEDIFF"},
         0,
         apply_msg("diffs/NODEDIFF.012", "lists/NODELIST.005") + ok_message(L12),
         "",
         {},
         {{"lists/NODELIST.012", L12, 1}}},
        {"delete_after_each_success",
         {{"NODELIST.005", L5, 0},
          {"NODELIST.BAK", "backup\r\n", 0},
          {"README", "keep me\n", 0},
          {"NODEDIFF.012", diff_of(5, 12), 1},
          {"NODEDIFF.019", diff_of(12, 19), 2}},
         {"-d"},
         0,
         apply_msg("NODEDIFF.012", "NODELIST.005") + ok_message(L12) + kill_msg("NODEDIFF.012") +
             kill_msg("NODELIST.005") + apply_msg("NODEDIFF.019", "NODELIST.012") +
             ok_message(issue(19)) + kill_msg("NODEDIFF.019") + kill_msg("NODELIST.012"),
         "",
         {"NODELIST.005", "NODEDIFF.012", "NODEDIFF.019"},
         {{"NODELIST.019", issue(19), 2}}},
        {"delete_nothing_after_a_failure",
         {{"NODELIST.005", L5, 0}, {"NODEDIFF.012", diff_of(5, 12), 1}, {"NODEDIFF.019", bad19, 2}},
         {"-d"},
         1,
         apply_msg("NODEDIFF.012", "NODELIST.005") + ok_message(L12) + kill_msg("NODEDIFF.012") +
             kill_msg("NODELIST.005") + apply_msg("NODEDIFF.019", "NODELIST.012"),
         mismatch((announced_crc(issue(19)) + 1) & 0xFFFF, announced_crc(issue(19))),
         {"NODELIST.005", "NODEDIFF.012"},
         {{"NODELIST.012", L12, 1}}},
        // Archives that cannot follow the list are passed over unopened, so these hold
        // no archive at all.
        {"archive_older_than_list_passed_over",
         {{"NODELIST.005", L5, 2}, {"NODEDIFF.Z12", "not opened", 1}},
         {},
         0,
         "",
         "NODEDIFF.Z12 is older than NODELIST.005: passed over (use -n)\n",
         {},
         {}},
        {"archive_of_another_week_passed_over",
         {{"NODELIST.005", L5, 0}, {"NODEDIFF.A19", "not opened", 1}},
         {},
         0,
         "",
         no_match("NODEDIFF.A19", "NODELIST.005"),
         {},
         {}},
        {"plain_nodediff_wins_over_older_archive_of_its_day",
         {{"NODELIST.005", L5, 0},
          {"NODEDIFF.Z12", "not opened", 1},
          {"NODEDIFF.012", diff_of(5, 12), 2}},
         {"-d"},
         0,
         apply_msg("NODEDIFF.012", "NODELIST.005") + ok_message(L12) + kill_msg("NODEDIFF.012") +
             kill_msg("NODELIST.005"),
         "NODEDIFF.Z12 passed over: NODEDIFF.012 is of the same day\n",
         {"NODELIST.005", "NODEDIFF.012"},
         {{"NODELIST.012", L12, 2}}},
        {"plain_nodediff_wins_over_newer_archive_of_its_day",
         {{"NODELIST.005", L5, 0},
          {"NODEDIFF.012", diff_of(5, 12), 1},
          {"NODEDIFF.Z12", "not opened", 2}},
         {},
         0,
         apply_msg("NODEDIFF.012", "NODELIST.005") + ok_message(L12),
         no_match("NODEDIFF.Z12", "NODELIST.012"),
         {},
         {{"NODELIST.012", L12, 1}}},
        {"nodediff_name_is_a_directory",
         {{"NODELIST.005", L5, 0}, {"NODEDIFF.012/inside", "x", 1}},
         {},
         1,
         "",
         "NODEDIFF.012 is a directory\n",
         {},
         {}},
        {"other_directory_passed_over",
         {{"NODELIST.005", L5, 0},
          {"NODEDIFF.012", diff_of(5, 12), 1},
          {"NODEDIFF.old/inside", "x", 1}},
         {},
         0,
         apply_msg("NODEDIFF.012", "NODELIST.005") + ok_message(L12),
         "NODEDIFF.old passed over: a directory\n",
         {},
         {{"NODELIST.012", L12, 1}}},
        {"nodelist_name_is_a_directory",
         {{"NODELIST.005/inside", "x", 0}, {"NODEDIFF.012", diff_of(5, 12), 1}},
         {"NODELIST.005"},
         1,
         "",
         "NODELIST.005 is a directory\n",
         {},
         {}},
        {"nodediff_directory_cannot_be_listed",
         {{"NODELIST.005", L5, 0}},
         {"NODELIST", "missing/NODEDIFF"},
         1,
         "",
         "Could not list missing/: No such file or directory\n",
         {},
         {}},
        {"result_never_overwrites_its_nodediff",
         {{"NODELIST.005", L5, 0}, {"NODELIST.012", diff_of(5, 12), 1}},
         {"-d", "NODELIST.005", "NODELIST"},
         1,
         apply_msg("NODELIST.012", "NODELIST.005"),
         no_match("NODELIST.005", "NODELIST.005"),
         {},
         {}},
    };
}

// The application itself: old list NODELIST.005 and the nodediff NODEDIFF.012.
cli_case apply_case(std::string title, std::string diff, int rc, std::string out, std::string err,
                    std::string result = "", std::string old_list = L5) {
    // args stays empty, so corvel works with its default names. The nodediff is dated an hour
    // after the list, or it would be passed over for its age before any of its commands were read.
    cli_case c;
    c.title = std::move(title);
    c.files = {{"NODELIST.005", std::move(old_list), 0}, {"NODEDIFF.012", std::move(diff), 1}};
    c.rc = rc;
    c.out = std::move(out);
    c.err = std::move(err);
    // An empty result stands for a run that makes no new list. created is then empty too, and the
    // test expects the two input files and nothing else.
    if (!result.empty()) {
        c.created = {{"NODELIST.012", std::move(result), 1}};
    }
    return c;
}

std::vector<cli_case> apply_cases() {
    const std::string apply = apply_msg("NODEDIFF.012", "NODELIST.005");
    std::string lowered = lower_commands(diff_of(5, 12));
    std::string one_off = diff_of(5, 12);
    // The character before the first line end is the last digit of the header's CRC. Flipping its
    // lowest bit gives a neighbouring digit, 4 to 5 or 9 to 8, so the header still looks right but
    // differs from the list's first line.
    one_off[one_off.find("\r\n") - 1] ^= 1; // last digit of the header's CRC
    std::string list65535 = list_with_crc_65535();
    // The body of day 5 under a header for day 12, which therefore announces crc5. The old header
    // is missing from the result although D0 counts no line, just as it is after the usual D1.
    std::string d0_result = header_for(12, static_cast<std::uint16_t>(crc5)) + "\r\n" + body_of(L5);

    // The Apply line is expected in the failing rows too, since it is printed before the work
    // begins. In unknown_command nothing has been copied behind the new header when X5 ends the
    // run, so the computed CRC is 0 against the announced crc12. In counts_beyond_the_end C9999
    // copies what is left of the old list and stops there without a message of its own, so the
    // computed CRC is crc5.
    std::vector<cli_case> cases = {
        apply_case("upper_case_commands", diff_of(5, 12), 0, apply + ok_message(L12), "", L12),
        apply_case("lower_case_commands", lowered, 0, apply + ok_message(L12), "", L12),
        apply_case("lf_nodediff_gives_crlf_list", without_cr(diff_of(5, 12)), 0,
                   apply + ok_message(L12), "", L12),
        apply_case("first_command_d0_reads_no_line",
                   H5 + "D0\r\nA1\r\n" + d0_result.substr(0, d0_result.find("\r\n") + 2) +
                       "C999\r\n",
                   0, apply + ok_message(d0_result), "", d0_result),
        apply_case("crc_65535", make_diff(L5, list65535), 0, apply + "New CRC16 65535 is ok.\n", "",
                   list65535),
        apply_case("lines_of_600_characters", make_diff(long_old(), long_new()), 0,
                   apply + ok_message(long_new()), "", long_new(), long_old()),
        apply_case("header_differs_by_one_character", one_off, 1, apply,
                   "NODELIST.005 and NODEDIFF.012 do not match\n"),
        apply_case("unknown_command", H5 + "D1\r\nA1\r\n" + H12 + "X5\r\nC3\r\n", 1, apply,
                   "Unknown command X5 in diff file\n" + mismatch(crc12, 0)),
        apply_case("command_without_number", H5 + "C\r\nA1\r\n" + H12, 1, apply,
                   "No number C\n in diff file\nNo Crc to compare with found\n"),
        apply_case("command_with_letters_for_number", H5 + "Dx\r\n", 1, apply,
                   "No number Dx\n in diff file\nNo Crc to compare with found\n"),
        apply_case("crc_missing_no_colon", H5 + "D1\r\nA1\r\n;A no crc here\r\nC99\r\n", 1, apply,
                   "No Crc to compare with found\n"),
        apply_case("crc_missing_nothing_behind_colon",
                   H5 + "D1\r\nA1\r\n;A Day number 012 :\r\nC99\r\n", 1, apply,
                   "No Crc to compare with found\n"),
        apply_case("crc_missing_letters_behind_colon",
                   H5 + "D1\r\nA1\r\n;A Day number 012 : abc\r\nC99\r\n", 1, apply,
                   "No Crc to compare with found\n"),
        apply_case("crc_missing_first_add_empty", H5 + "D1\r\nA0\r\nA1\r\n" + H12 + "C99\r\n", 1,
                   apply, "No Crc to compare with found\n"),
        apply_case("no_add_command", H5 + "D1\r\nC99\r\n", 1, apply,
                   "No Crc to compare with found\n"),
        apply_case("crc_mismatch",
                   make_diff(L5, with_header_crc(L12, static_cast<std::uint16_t>(crc12 + 1))), 1,
                   apply, mismatch((crc12 + 1) & 0xFFFF, crc12)),
        apply_case("counts_beyond_the_end", H5 + "D1\r\nA1\r\n" + H12 + "C9999\r\n", 1, apply,
                   mismatch(crc12, crc5)),
        apply_case("empty_nodediff", "", 1, apply, "Unexpected EOF in NODEDIFF.012\n"),
        apply_case("empty_nodelist", diff_of(5, 12), 1, apply, "Unexpected EOF in NODELIST.005\n",
                   "", ""),
    };
    // The file added here is in neither removed nor created, so the test expects its old bytes and
    // its old time: a failed application must not touch a list that already has the new name.
    cli_case keep = apply_case("failed_run_keeps_existing_new_list", one_off, 1, apply,
                               "NODELIST.005 and NODEDIFF.012 do not match\n");
    keep.files.push_back({"NODELIST.012", "precious\r\n", -3}); // older: not the newest list
    cases.push_back(keep);
    // -D says that it is not compiled in, even without -v, and the run goes on.
    cli_case debug = apply_case("debug_option_goes_on", diff_of(5, 12), 0, apply + ok_message(L12),
                                "Not compiled with -DDEBUG\n", L12);
    debug.args = {"-D"};
    // The message is expected in the quiet run as well, unlike the other messages, which need -v.
    debug.quiet_err = debug.err;
    cases.push_back(debug);
    // Options come before the names: a later "-d" is a name, and nothing is removed.
    cli_case names_first = apply_case("options_end_at_first_name", diff_of(5, 12), 0,
                                      apply + ok_message(L12), "", L12);
    names_first.args = {"NODELIST", "NODEDIFF", "-d"};
    cases.push_back(names_first);
    return cases;
}

class corvel_cli : public ::testing::TestWithParam<cli_case> {};

// Builds the expected directory once and then holds two real runs against it, one for each setting
// of -v. Since both use the same exit code and files, a row cannot pass if -v changes more than
// the printing.
TEST_P(corvel_cli, run) {
    const cli_case& c = GetParam();
    std::time_t base = noon_of(c.year, 6, 15);

    std::map<std::string, file_spec> expected;
    for (const file_spec& f : c.files) {
        expected[f.name] = f;
    }
    for (const std::string& name : c.removed) {
        expected.erase(name);
    }
    // Added last, so that an entry here takes the place of an input of the same name: in
    // full_extension_used_as_given the stale NODELIST.012 of hour 1 becomes the new list of hour
    // 2.
    for (const file_spec& f : c.created) {
        expected[f.name] = f;
    }

    for (bool verbose : {true, false}) {
        SCOPED_TRACE(verbose ? "with -v" : "without -v");
        // A new directory for each round, because a successful run changes the files the next one
        // would start from.
        scratch_dir dir;
        for (const file_spec& f : c.files) {
            write_file(dir / f.name, f.bytes);
            // Set after the writing, which would otherwise leave the present time on the file.
            set_mtime(dir / f.name, base + f.hour * 3600);
        }
        std::vector<std::string> args = c.args;
        // The option goes to the front, since corvel takes what follows the first name as a name.
        if (verbose) {
            args.insert(args.begin(), "-v");
        }
        run_result r = run_program(corvel_bin, args, dir.path());
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, verbose ? c.out : "");
        EXPECT_EQ(r.err, verbose ? c.err : c.quiet_err);

        std::map<std::string, std::string> after = files_below(dir.path());
        std::vector<std::string> names;
        for (const auto& [name, bytes] : after) {
            names.push_back(name);
        }
        std::vector<std::string> expected_names;
        for (const auto& [name, f] : expected) {
            expected_names.push_back(name);
        }
        // Names are compared before contents, so a missing or extra file shows up as a short
        // difference between two lists. Both come out of maps and are thus in the same order.
        EXPECT_EQ(names, expected_names);
        for (const auto& [name, f] : expected) {
            // A missing file has been reported above. Without this test, after[name] would add an
            // empty entry and report it a second time.
            if (after.count(name) != 0) {
                EXPECT_EQ(after[name], f.bytes) << name;
                // For an input this shows that the run left its time alone, and for a new list
                // that it took over the time of its nodediff.
                EXPECT_EQ(mtime_of(dir / name), base + f.hour * 3600) << name;
            }
        }
    }
}

// The title becomes part of the test's name, so it must be made of letters, digits and underscores
// and be unique within its table.
std::string case_name(const ::testing::TestParamInfo<cli_case>& info) {
    return info.param.title;
}

// Two instantiations of one fixture: the prefixes keep the tables apart in the test names, so a
// title may stand in both.
INSTANTIATE_TEST_SUITE_P(selection, corvel_cli, ::testing::ValuesIn(selection_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(application, corvel_cli, ::testing::ValuesIn(apply_cases()), case_name);

// -? and unknown options show the help text on standard error and nothing else; -D
// says so and goes on.
TEST(corvel_options, help_text) {
    const std::string help = "Corvel 1.06 -- Nodelist Update Utility\n"
                             "\n"
                             "Usage: corvel [-?dnv] [nodelist-name] [nodediff-name]\n"
                             "\n"
                             "-?\tthis help\n"
                             "-d\tdelete all files after successful run\n"
                             "-n\tdon't check timestamp of nodelist/diffs\n"
                             "-v\tverbose run\n"
                             "\n"
                             "Corvel applies all appropriate nodediffs to the\n"
                             "latest nodelist file that can be found.\n";
    // In "-dx" a good option comes before the unknown one, and in "-v", "-?" before the request
    // for help. Neither may have an effect: the help text and the exit code stay the same, and -d
    // deletes nothing.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"-?"},
                                               {"--help"},
                                               {"-x"},
                                               {"--frobnicate"},
                                               {"-v", "-?", "NODELIST"},
                                               {"-dx", "NODELIST"}}) {
        SCOPED_TRACE(args[0]);
        scratch_dir dir;
        write_file(dir / "NODELIST.005", L5);
        write_file(dir / "NODEDIFF.012", diff_of(5, 12));
        // The nodediff is a day newer than the list and matches it, so corvel would apply it if it
        // went on after the help text. That gives the count of files below its meaning.
        set_mtime(dir / "NODELIST.005", noon_of(2025, 6, 15));
        set_mtime(dir / "NODEDIFF.012", noon_of(2025, 6, 16));
        run_result r = run_program(corvel_bin, args, dir.path());
        // The code for help differs from the 0 and 1 that the runs on files give, so a script can
        // tell a wrong call from a failed update.
        EXPECT_EQ(r.rc, 11);
        EXPECT_EQ(r.err, help);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(files_below(dir.path()).size(), 2u); // nothing applied
    }
}

TEST(corvel_options, version) {
    scratch_dir dir;
    // The directory is empty, where an ordinary run would end with 1 for want of a nodelist. An
    // exit code of 0 shows that the option is answered before files are looked for. The text goes
    // to standard output, unlike the help.
    run_result r = run_program(corvel_bin, {"--version"}, dir.path());
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "corvel " + std::string(platform::project_version) + "\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
} // namespace corvel_test
