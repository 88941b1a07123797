// The date of an issue, read from its header line: the month's name, the day and the
// year ("Friday, January 2, 2026"), and the day number ("Day number 002").
#include "report/report.h"

#include <cstdio>

namespace report {

namespace {

const char* const month_names[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Tests whether text begins with word, without regard to case. The length check comes first so
// that the loop never indexes past a short tail of the header.
bool starts_nocase(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[i]) != lower(word[i])) {
            return false;
        }
    }
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads a number of at most digits digits at pos; -1 when none stands there.
long number_at(std::string_view text, std::size_t& pos, std::size_t digits) {
    // The start is kept so that a refusal can put pos back: a caller that gets -1 goes on from
    // where it stood.
    const std::size_t begin = pos;
    long v = 0;
    while (pos < text.size() && is_digit(text[pos]) && pos - begin < digits) {
        v = v * 10 + (text[pos] - '0');
        ++pos;
    }
    // A longer run of digits is refused whole, not cut: with digits at 4, "20261" stops before the
    // last 1 and gives -1, not 2026.
    if (pos == begin || (pos < text.size() && is_digit(text[pos]))) {
        pos = begin;
        return -1;
    }
    return v;
}

void skip(std::string_view text, std::size_t& pos, std::string_view what) {
    while (pos < text.size() && what.find(text[pos]) != std::string_view::npos) {
        ++pos;
    }
}

bool leap(long y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month counts from 1 here, and m outside 1 to 12 would index past the table.
int month_days(long y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Days since 1 January 1970 of a date of the proleptic Gregorian calendar.
long days_from_civil(long y, long m, long d) {
    // Years are counted from March, so that a leap day falls at the end: January and February
    // belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so the shift by 399 makes negative years round down to their
    // 400-year era.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    // March is month 0, and (153 * month + 2) / 5 gives the days before it: 0 for March, 31 for
    // April, 61 for May.
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days. For 1 January 1970 the sum before the subtraction is 4 * 146097 +
    // 135080 = 719468, which gives day 0.
    return era * 146097 + doe - 719468;
}

// The day number after "Day number"; 0 when there is none.
int day_number_of(std::string_view header) {
    // The sum on the left keeps a header shorter than the ten letters of "day number" from
    // wrapping the unsigned size.
    for (std::size_t at = 0; at + 10 <= header.size(); ++at) {
        if (!starts_nocase(header.substr(at), "day number")) {
            continue;
        }
        std::size_t pos = at + 10;
        skip(header, pos, " \t:");
        const long n = number_at(header, pos, 3);
        // A number out of range, or none at all, does not end the search: a later "day number" may
        // still give one.
        if (n >= 1 && n <= 366) {
            return static_cast<int>(n);
        }
    }
    return 0;
}

} // namespace

// Looks first for a month's name followed by day and year, and falls back on the day number with a
// bare year when no month is named. The day number is returned even when no date is found.
issue_date header_date(std::string_view header) {
    issue_date out;
    out.day_number = day_number_of(header);
    // A month's name as a word of its own, then the day and the year.
    bool named_month = false;
    for (std::size_t at = 0; at < header.size() && !out.dated; ++at) {
        // Only the first letter of a word can start a month's name.
        if (!is_letter(header[at]) || (at > 0 && is_letter(header[at - 1]))) {
            continue;
        }
        for (int m = 0; m < 12 && !out.dated; ++m) {
            const std::string_view name = month_names[m];
            if (!starts_nocase(header.substr(at), name)) {
                continue;
            }
            std::size_t pos = at + name.size();
            // The word must end with the name: "Mayor" is not May.
            if (pos < header.size() && is_letter(header[pos])) {
                continue;
            }
            // Set before the day and year are read, so a named month with an unreadable date
            // leaves the issue undated instead of trying the fallback.
            named_month = true;
            skip(header, pos, " \t");
            const long day = number_at(header, pos, 2);
            skip(header, pos, " \t,");
            const long year = number_at(header, pos, 4);
            // This also catches the -1 of a failed read. 29 February passes for 2024 but not for
            // 2025, and the search then goes on.
            if (day < 1 || year < 1900 || year > 9999 || day > month_days(year, m + 1)) {
                continue;
            }
            out.dated = true;
            out.year = static_cast<int>(year);
            out.month = m + 1;
            out.day_of_month = static_cast<int>(day);
            out.day = days_from_civil(year, m + 1, day);
        }
    }
    if (!out.dated && !named_month && out.day_number != 0) {
        // A day number and a year, but no month: the day of that year.
        for (std::size_t pos = 0; pos < header.size(); ++pos) {
            // A number is tried only from its first digit, so the tail of a longer one is not
            // taken for a year.
            if (pos > 0 && is_digit(header[pos - 1])) {
                continue;
            }
            std::size_t p = pos;
            const long year = number_at(header, p, 4);
            // The day number must fit the year: 366 needs a leap year, and otherwise the next
            // number is tried.
            if (year >= 1980 && year <= 9999 && p - pos == 4 &&
                out.day_number <= (leap(year) ? 366 : 365)) {
                out.dated = true;
                out.day = days_from_civil(year, 1, 1) + out.day_number - 1;
                out.year = static_cast<int>(year);
                int doy = out.day_number;
                int m = 1;
                // Takes whole months off: day 60 of 2024 leaves 29 after January, which is 29
                // February. The check above on the year's length ends this by December.
                while (doy > month_days(year, m)) {
                    doy -= month_days(year, m);
                    ++m;
                }
                out.month = m;
                out.day_of_month = doy;
                break;
            }
        }
    }
    return out;
}

// An undated issue gives an empty string. The years header_date accepts have four digits, so the
// ten characters and the final zero fit the buffer.
std::string date_text(const issue_date& d) {
    if (!d.dated) {
        return {};
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day_of_month);
    return text;
}

} // namespace report
