// The HTML page in a real browser (headless Chromium) and through tidy: the tables as the
// browser builds them, screenshots at a desktop and at a phone size that show something,
// and markup without errors. Each test skips where its tool is not installed.
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Makes a page with the built nodelist-report, from the fixture lists or from generated ones,
// hands it to headless Chromium or to tidy, and judges what comes back: the dumped document, the
// bytes of a screenshot, the exit code and messages. Each test has its own scratch directory for
// the page and its outputs, and the page has to be made there before the browser starts. The
// expected rows, bars and points come from the fixture lists, so a change to those changes the
// numbers here. Layout is measured by a script put into a copy of the page.
const std::string fixtures = std::string(NLT_SOURCE_DIR) + "/report/tests/fixtures/";

bool installed(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Makes the page of the fixture pair (with a history of three issues) in dir.
std::string make_page(const test_support::scratch_dir& dir) {
    std::vector<std::string> argv = {std::string(NLT_BIN_DIR) + "/nodelist-report",
                                     "--history",
                                     "--html",
                                     dir / "report.html",
                                     "--text",
                                     dir / "report.txt",
                                     fixtures + "week1.lst",
                                     fixtures + "week1.lst",
                                     fixtures + "week2.lst"};
    test_support::program_end r = test_support::run_program(argv);
    // The ASSERT macros return without a value and cannot stand in a function that returns a
    // string, so a failed run is noted here and the path is still returned.
    EXPECT_EQ(r.code, 0) << r.err;
    return dir / "report.html";
}

test_support::program_end chromium(const test_support::scratch_dir& dir,
                                   std::vector<std::string> args) {
    // timeout ends a hanging browser after 120 seconds and exits with 124, so the callers' check
    // for code 0 fails instead of the test waiting without end. The profile lies in the scratch
    // directory, apart from the user's own, and the runs of one test share it.
    std::vector<std::string> argv = {"timeout",
                                     "120",
                                     "chromium",
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--user-data-dir=" + (dir / "profile")};
    if (geteuid() == 0) {
        argv.push_back("--no-sandbox"); // Chromium refuses to run as root with its sandbox
    }
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::program_setup setup;
    setup.search_path = true;
    return test_support::run_program(argv, setup);
}

// The search goes on one character after a match, so overlapping matches count too: "aa" is found
// twice in "aaa". An empty what would match at every position.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

// The body of the element that starts with the opening tag open.
std::string element(const std::string& dom, const std::string& open, const std::string& close) {
    // The result runs from open up to close, without close itself. If no close follows, find gives
    // npos and substr shortens the huge length to the end of the document. A missing open gives an
    // empty string, so the count over it is 0 and the test fails.
    std::size_t begin = dom.find(open);
    if (begin == std::string::npos) {
        return {};
    }
    return dom.substr(begin, dom.find(close, begin) - begin);
}

TEST(nodelist_report_browser, rendered_tables) {
    if (!installed("chromium")) {
        GTEST_SKIP() << "chromium is not installed";
    }
    test_support::scratch_dir dir("nlr_browser");
    const std::string page = make_page(dir);
    test_support::program_end r = chromium(dir, {"--dump-dom", "file://" + page});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string& dom = r.out;
    ASSERT_NE(dom.find("<h1>Nodelist report</h1>"), std::string::npos) << dom.substr(0, 400);

    const std::string groups = element(dom, "<table id=\"group-table\"", "</table>");
    EXPECT_EQ(count(groups, "<tr>"), 6u); // the head and five nets
    for (const char* net :
         {"<td>24</td>", "<td>2401</td>", "<td>2402</td>", "<td>2403</td>", "<td>2404</td>"}) {
        EXPECT_NE(groups.find(net), std::string::npos) << net;
    }
    // The head row is in each count: 5 means four added entries, and the 4 in the next two lines
    // means three removed entries and three issues. Only bare tags match, so a row with an
    // attribute would not be counted.
    EXPECT_EQ(count(element(dom, "<table id=\"added-table\"", "</table>"), "<tr>"), 5u);
    EXPECT_EQ(count(element(dom, "<table id=\"removed-table\"", "</table>"), "<tr>"), 4u);
    EXPECT_EQ(count(element(dom, "<table id=\"history-table\"", "</table>"), "<tr>"), 4u);
    // The browser read the system name with its markup characters as text.
    EXPECT_NE(dom.find("Fish_&amp;_Chips&lt;b&gt;"), std::string::npos);
    // When the document is dumped, markup characters in text are escaped again, so a literal b tag
    // here could only be a real element that the browser had built.
    EXPECT_EQ(dom.find("<b>"), std::string::npos);
    // Both charts are in the document, with their bars and points.
    const std::string bars = element(dom, "id=\"group-chart\"", "</svg>");
    EXPECT_EQ(count(bars, "<g class=\"bar\""), 4u);
    EXPECT_EQ(count(element(dom, "id=\"history-chart\"", "</svg>"), "<circle"), 3u);
}

struct png_size {
    std::uint32_t width = 0, height = 0;
};

// The size from a PNG's header chunk; zero when the bytes are not a PNG.
png_size png_header(const std::string& png) {
    png_size s;
    // Eight signature bytes come first, then the length of the first chunk, its type at 12, the
    // width at 16 and the height at 20. The last byte read is number 23, so the size has to be
    // tested before anything else touches the string.
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        png.compare(12, 4, "IHDR") != 0) {
        return s;
    }
    // The high byte comes first. Each byte is made unsigned before it is widened, because a signed
    // char of 0x80 or more would fill the upper bits with ones. The width 1280 is stored as 00 00
    // 05 00, and 5 << 8 gives 1280.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(static_cast<unsigned char>(png[at])) << 24) |
               (std::uint32_t(static_cast<unsigned char>(png[at + 1])) << 16) |
               (std::uint32_t(static_cast<unsigned char>(png[at + 2])) << 8) |
               std::uint32_t(static_cast<unsigned char>(png[at + 3]));
    };
    s.width = be32(16);
    s.height = be32(20);
    return s;
}

TEST(nodelist_report_browser, screenshots_at_desktop_and_phone_size) {
    if (!installed("chromium")) {
        GTEST_SKIP() << "chromium is not installed";
    }
    test_support::scratch_dir dir("nlr_browser");
    const std::string page = make_page(dir);
    const std::string blank = dir.write("blank.html", "<!DOCTYPE html><title>blank</title>\n");
    for (const auto& [w, h] : {std::pair{1280, 800}, std::pair{390, 844}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::string size = "--window-size=" + std::to_string(w) + "," + std::to_string(h);
        test_support::program_end r =
            chromium(dir, {size, "--screenshot=" + (dir / "page.png"), "file://" + page});
        ASSERT_EQ(r.code, 0) << r.err;
        r = chromium(dir, {size, "--screenshot=" + (dir / "blank.png"), "file://" + blank});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string shot = dir.read("page.png"), empty = dir.read("blank.png");
        png_size s = png_header(shot);
        EXPECT_EQ(s.width, static_cast<std::uint32_t>(w));
        EXPECT_EQ(s.height, static_cast<std::uint32_t>(h));
        // A page of one colour compresses to almost nothing; text, tables and charts do not.
        EXPECT_EQ(png_header(empty).width, static_cast<std::uint32_t>(w));
        // The width of the blank shot is checked first because an empty file would set this limit
        // at 0, and then any page would pass. A blank shot of 4000 bytes asks for more than 16000
        // from the page.
        EXPECT_GT(shot.size(), 4 * empty.size()) << shot.size() << " against " << empty.size();
    }
}

// A history of 30 weekly issues of a zone across a year end, one week missing, with long
// names and many flags: what a coordinator's page looks like.
std::string make_history_page(const test_support::scratch_dir& dir) {
    static const char* const months[] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::vector<std::string> argv = {std::string(NLT_BIN_DIR) + "/nodelist-report",
                                     "--history",
                                     "--html",
                                     dir / "history.html",
                                     "--text",
                                     dir / "history.txt"};
    int year = 2025, month = 10, day = 3, day_number = 276;
    // 31 weeks less one give 30 issues. The first is 3 October 2025, day 276 of the year; week 12
    // is 26 December, so the gap lies right before the first issue of 2026.
    for (int week = 0; week < 31; ++week) {
        if (week != 12) { // the issue of that week never arrived
            char header[160];
            std::snprintf(
                header, sizeof header,
                ";A FidoNet Nodelist for Friday, %s %d, %d -- Day number %03d : 12345\r\n",
                months[month - 1], day, year, day_number);
            std::string text = header;
            text += "Zone,2,Europe,Somewhere,Zone_Coordinator,-Unpublished-,300,CM,IBN\r\n"
                    "Region,24,Germany,Berlin,Region_Coordinator,-Unpublished-,300,CM,IBN\r\n";
            for (int net = 2401; net < 2440; ++net) {
                const std::string number = std::to_string(net);
                text += "Host," + number + ",Net_" + number +
                        ",Berlin,Host_Op,-Unpublished-,300,CM,IBN\r\n";
                // The number of nodes changes every week, so the last two issues differ in each
                // net. Net 2401 divides by 7 without a rest and has 3 + 0 + 1 = 4 nodes in week 0,
                // then 5 in week 1 and 3 in week 2.
                for (int node = 1; node <= 3 + (net % 7) + (week + net) % 3; ++node) {
                    text += ',';
                    text += std::to_string(node) +
                            ",The_Very_Long_Name_Of_A_Bulletin_Board_System,Berlin-Charlottenburg,"
                            "Somebody_With_A_Long_Name," +
                            (node % 2 ? "49-30-1234567" : "-Unpublished-") +
                            ",33600,CM,XA,V34,V42B,IBN:bbs-" + std::to_string(node) +
                            ".some-long-domain.example.org:24555,INA:bbs.some-long-domain.example."
                            "org,ITN:60177,IFC,U,ENC,NC\r\n";
                }
            }
            // Adding 1000 and dropping the first digit pads the day to three digits: 2 becomes
            // 1002 and then "002". The names stay distinct because the series is shorter than a
            // year. The paths are added oldest first.
            argv.push_back(
                dir.write("nodelist." + std::to_string(1000 + day_number).substr(1), text));
        }
        day += 7;
        day_number += 7;
        // The comparison adds one day for a leap February; dividing by 4 is enough for 2025 and
        // 2026. A step of seven days crosses at most one month end, so a single if will do below.
        const int days = month_days[month - 1] + (month == 2 && year % 4 == 0);
        if (day > days) {
            day -= days;
            if (++month > 12) {
                month = 1;
                ++year;
                // In January the day of the year equals the day of the month: 26 December plus 7
                // is 33, less 31 is 2, so the count starts again at 2.
                day_number = day;
            }
        }
    }
    test_support::program_end r = test_support::run_program(argv);
    EXPECT_EQ(r.code, 0) << r.err;
    return dir / "history.html";
}

// A copy of the page with a script that measures the page as the browser lays it out and
// writes what it finds into the document, for --dump-dom to show. The page itself has no
// script.
std::string layout_check(const test_support::scratch_dir& dir, const std::string& page, int width) {
    // The script collects what is out of place instead of stopping at the first find, and shows at
    // most 20 lines. Positions can be fractions of a pixel, hence the slack of 0.5 or 1. Labels
    // without width are not drawn at this size and are skipped; two labels overlap only if their
    // tops are less than a pixel apart. Tables are measured from 1000 pixels up. A cell counts as
    // broken when its text boxes have more than one rounded top. The result is added after the
    // measuring, so it cannot shift the layout.
    const char* const script = R"js(<script>
const found = [];
const view = document.documentElement.clientWidth;
if (document.documentElement.scrollWidth > view + 1) found.push('page wider than the window');
for (const svg of document.querySelectorAll('svg.chart')) {
  const box = svg.getBoundingClientRect();
  if (box.right > view + 0.5) found.push('chart wider than the window: ' + svg.id);
  let last = null;
  const labels = [...svg.querySelectorAll('text.xlabel')]
      .filter(t => t.getBoundingClientRect().width > 0);
  if (labels.length < 2) found.push('fewer than two labels: ' + svg.id);
  for (const t of labels) {
    const b = t.getBoundingClientRect();
    if (b.left < box.left - 0.5 || b.right > box.right + 0.5 || b.bottom > box.bottom + 0.5)
      found.push('label clipped: ' + svg.id + ' ' + t.textContent);
    if (last && b.left < last.right - 0.5 && Math.abs(b.top - last.top) < 1)
      found.push('labels overlap: ' + svg.id + ' ' + t.textContent);
    last = b;
  }
}
if (view >= 1000) {
  for (const table of document.querySelectorAll('table')) {
    if (table.scrollWidth > table.parentElement.clientWidth + 1)
      found.push('table wider than its section: ' + table.id);
  }
}
for (const cell of document.querySelectorAll('td.flags span, td.addr, td.phone')) {
  const range = document.createRange();
  range.selectNodeContents(cell);
  const lines = new Set([...range.getClientRects()].map(r => Math.round(r.top)));
  if (lines.size > 1) found.push('broken over lines: ' + cell.textContent);
}
const out = document.createElement('pre');
out.id = 'layout-check';
out.textContent = found.length ? found.slice(0, 20).join('\n') : 'all in place';
document.body.appendChild(out);
</script>)js";
    std::string html = dir.read(page.substr(page.rfind('/') + 1));
    const std::size_t end = html.rfind("</body>");
    EXPECT_NE(end, std::string::npos);
    html.insert(end, script);
    const std::string copy = dir.write("check.html", html);
    test_support::program_end r = chromium(
        dir, {"--window-size=" + std::to_string(width) + ",900", "--dump-dom", "file://" + copy});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string open = "<pre id=\"layout-check\">";
    // The dump also holds the source of the script, but that source nowhere spells out this tag,
    // so a match is the element the script made. A script that stopped early leaves no match.
    const std::size_t at = r.out.find(open);
    if (at == std::string::npos) {
        return "no result in the document";
    }
    return r.out.substr(at + open.size(), r.out.find("</pre>", at) - at - open.size());
}

// At a desktop and at a phone width: no label of an axis cut off or over another, no
// chart or (on the desktop) table wider than its place, no flag, phone or address broken.
TEST(nodelist_report_browser, layout_at_desktop_and_phone_width) {
    if (!installed("chromium")) {
        GTEST_SKIP() << "chromium is not installed";
    }
    test_support::scratch_dir dir("nlr_layout");
    const std::string history = make_history_page(dir);
    const std::string page = dir.read("history.html");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("prefers-color-scheme: dark"), std::string::npos);
    EXPECT_NE(page.find("<nav aria-label=\"Contents\">"), std::string::npos);
    for (int width : {1280, 390}) {
        EXPECT_EQ(layout_check(dir, history, width), "all in place") << width << " pixels";
    }
    const std::string fixture_page = make_page(dir);
    for (int width : {1280, 390}) {
        EXPECT_EQ(layout_check(dir, fixture_page, width), "all in place") << width << " pixels";
    }
}

TEST(nodelist_report_browser, tidy_finds_no_error) {
    if (!installed("tidy")) {
        GTEST_SKIP() << "tidy is not installed";
    }
    test_support::scratch_dir dir("nlr_tidy");
    const std::string page = make_page(dir);
    test_support::program_setup setup;
    setup.search_path = true;
    // Code 0 asks for more than the test's name says, since a page with warnings alone fails too.
    test_support::program_end r = test_support::run_program({"tidy", "-errors", "-q", page}, setup);
    EXPECT_EQ(r.code, 0) << r.out << r.err; // 1: warnings, 2: errors
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
}

} // namespace
