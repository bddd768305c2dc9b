/*
 * Checks calendar arithmetic and date formatting against tables of cases with their expected
 * results written out. The calendar tests go from month lengths and day numbers to weekdays,
 * comparison, addition, difference and the system clock. The format tests parse a format string
 * into items once, then use those items to write a date as text or to read a text back into a
 * date. Resulting dates are compared as text, so a failing case shows both in full. Tests that
 * depend on the time zone set TZ for the whole process and remove it before they end.
 */
#include "values/date_misc.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Arguments run day, month, year, the reverse of days_up_to_date. Nothing is checked, so a test
// can build month 0, month 13 or hour 24. The small fields keep only their low 8 bits, while the
// year keeps its full int.
Tdatetime D(int day, int month, int year, int hour = 0, int minute = 0, int second = 0) {
    Tdatetime d;
    d.day = static_cast<uint8_t>(day);
    d.month = static_cast<uint8_t>(month);
    d.year = year;
    d.hour = static_cast<uint8_t>(hour);
    d.minute = static_cast<uint8_t>(minute);
    d.second = static_cast<uint8_t>(second);
    return d;
}

// Puts the six fields into one string, so a single EXPECT_EQ covers the whole date. The longest
// result is 31 characters, with an 11-character year and three digits in each other field, and
// fits the buffer.
std::string Show(Tdatetime const& d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    return buf;
}

// Holds a format in parsed form. The constructor parses once, and write and read both work from
// the same items and count, so a round trip tests both directions against one reading of the
// format.
struct Format {
    TDateFormatItem items[MAX_DATE_FORMAT_ITEMS];
    int count = 0;
    explicit Format(char const* text) { parse_date_format(items, count, text); }
    std::string write(Tdatetime d) const {
        char buf[256];
        date_to_string(d, buf, sizeof buf, items, count);
        return buf;
    }
    // Passes on the reader's verdict. The tests look at d only after a true result, so they fix no
    // rule for what a failed read leaves in it.
    bool read(char const* text, Tdatetime& d) const {
        return string_to_date_by_format(text, &d, items, count);
    }
};

// A year divisible by 4 is a leap year unless it is a century not divisible by 400, so February
// 1900 has 28 days and February 2000 has 29. Year 0 and negative years follow the same rule: -4
// gives 29, -100 gives 28. A month outside 1 to 12 has length 0, which the day arithmetic must
// cope with.
TEST(Calendar, MonthLengthsFollowTheGregorianRule) {
    struct Case { int month, year, days; };
    Case const cases[] = {
        {1, 2023, 31}, {2, 2023, 28}, {3, 2023, 31}, {4, 2023, 30}, {5, 2023, 31},
        {6, 2023, 30}, {7, 2023, 31}, {8, 2023, 31}, {9, 2023, 30}, {10, 2023, 31},
        {11, 2023, 30}, {12, 2023, 31},
        {2, 1600, 29}, {2, 1900, 28}, {2, 2000, 29}, {2, 2004, 29}, {2, 2100, 28},
        {2, 2400, 29}, {2, 100, 28}, {2, 0, 29}, {2, -4, 29}, {2, -100, 28},
        {0, 2024, 0}, {13, 2024, 0}, {-1, 2024, 0},
    };
    for (Case const& c : cases)
        EXPECT_EQ(month_days(c.month, c.year), c.days) << c.month << "/" << c.year;
}

TEST(Calendar, DayNumbersAreContinuousAcrossCenturies) {
    // Day 1 is 1 January 1900. The hundred years up to 2000 hold 100 * 365 days plus 24 leap days,
    // 1900 itself not being one, which makes 36524; counting from 1 gives 36525.
    EXPECT_EQ(days_up_to_date(2000, 1, 1), 36525);
    EXPECT_EQ(days_up_to_date(1900, 1, 1), 1);
    EXPECT_EQ(days_up_to_date(1901, 1, 1), 366);
    // Last day of a year and first of the next are neighbours, whatever the century.
    int const years[] = {1599, 1600, 1700, 1899, 1900, 1999, 2000, 2099, 2100, 2399, 2400, 0, -1};
    for (int y : years)
        EXPECT_EQ(days_up_to_date(y + 1, 1, 1) - days_up_to_date(y, 12, 31), 1) << y;
    // Days in a year equal the sum of its month lengths.
    for (int y = 1590; y <= 2410; ++y)
        EXPECT_EQ(days_up_to_date(y + 1, 1, 1) - days_up_to_date(y, 1, 1),
                  is_leap_year(y) ? 366 : 365) << y;
    // A full 400-year cycle has 400 * 365 + 97 = 146097 days. The addition and difference tests
    // below use the same number.
    EXPECT_EQ(days_up_to_date(2400, 1, 1) - days_up_to_date(2000, 1, 1), 146097);
}

// Weekdays count from Sunday as 0, so Saturday 1 January 2000 gives 6. The day of the year starts
// at 1: 15 March 2024 is 31 + 29 + 15 = 75. Month 0 has no months before it to add, so day 9 of it
// is day 9 of the year.
TEST(Calendar, WeekdaysAndDaysOfTheYear) {
    struct Case { Tdatetime date; int weekday, dayOfYear; };
    Case const cases[] = {
        {D(1, 1, 2000), 6, 1},    {D(15, 3, 2024), 5, 75},  {D(3, 7, 2024), 3, 185},
        {D(31, 12, 2024), 2, 366}, {D(31, 12, 2023), 0, 365}, {D(1, 1, 1900), 1, 1},
        {D(31, 12, 1899), 0, 365}, {D(4, 7, 1776), 4, 186},  {D(1, 3, 2100), 1, 60},
        {D(1, 3, 2400), 3, 61},    {D(1, 1, 1600), 6, 1},    {D(9, 0, 2024), 2, 9},
    };
    for (Case c : cases) {
        EXPECT_EQ(day_of_the_week(c.date), c.weekday) << Show(c.date);
        EXPECT_EQ(day_of_the_year(c.date), c.dayOfYear) << Show(c.date);
    }
}

// The first field that differs decides, from the year down to the second. The INT_MIN and INT_MAX
// years show why the years must be compared and not subtracted: their difference wraps to 1 in 32
// bits and would turn the order round.
TEST(Calendar, CompareOrdersFieldByFieldWithoutWrapping) {
    struct Case { Tdatetime a, b; int result; };
    Case const cases[] = {
        {D(1, 1, 2024), D(1, 1, 2024), 0},
        {D(1, 1, 2025), D(31, 12, 2024), 1},
        {D(1, 2, 2024), D(31, 1, 2024), 1},
        {D(2, 1, 2024), D(1, 1, 2024, 23, 59, 59), 1},
        {D(1, 1, 2024, 0, 0, 1), D(1, 1, 2024), 1},
        {D(1, 1, 2024, 0, 1), D(1, 1, 2024, 0, 0, 59), 1},
        {D(1, 1, INT_MIN), D(1, 1, INT_MAX), -1},
    };
    for (Case c : cases) {
        EXPECT_EQ(cmp_dates(c.a, c.b), c.result) << Show(c.a) << " vs " << Show(c.b);
        // Swapping the operands must negate the result, which also holds it to exactly -1, 0 or 1.
        EXPECT_EQ(cmp_dates(c.b, c.a), -c.result);
    }
}

// Month and year steps keep the day unless the target month is shorter, and then take its last
// day: 31 January 2024 plus one month is 29 February. Smaller units carry upwards, so 86400 * 2 +
// 3661 seconds are two days, one hour, one minute and one second. A unit outside the known ones,
// such as 0 or 7, leaves the date alone.
TEST(Calendar, AddCarriesAndClampsMonthEnds) {
    struct Case { Tdatetime date; int unit; int64_t amount; Tdatetime expected; };
    // In the last rows month 13 counts as the January after: day 5 of it less 10 days is 26
    // December 2024. A year step keeps its day 31, since a month of length 0 offers no last day to
    // clamp to.
    Case const cases[] = {
        {D(31, 1, 2024), DATE_MONTH, 1, D(29, 2, 2024)},
        {D(31, 1, 2024), DATE_MONTH, -1, D(31, 12, 2023)},
        {D(31, 1, 2024), DATE_MONTH, 24, D(31, 1, 2026)},
        {D(31, 1, 2024), DATE_MONTH, -12, D(31, 1, 2023)},
        {D(31, 1, 2024), DATE_MONTH, -13, D(31, 12, 2022)},
        {D(31, 1, 2024), DATE_MONTH, 11, D(31, 12, 2024)},
        {D(31, 3, 2023), DATE_MONTH, -1, D(28, 2, 2023)},
        {D(31, 1, 2100), DATE_MONTH, 1, D(28, 2, 2100)},
        {D(31, 1, 2400), DATE_MONTH, 1, D(29, 2, 2400)},
        {D(29, 2, 2024), DATE_YEAR, 1, D(28, 2, 2025)},
        {D(29, 2, 2024), DATE_YEAR, 4, D(29, 2, 2028)},
        {D(29, 2, 2096), DATE_YEAR, 4, D(28, 2, 2100)},
        {D(1, 3, 2024), DATE_DAY, -1, D(29, 2, 2024)},
        {D(31, 12, 2023), DATE_DAY, 1, D(1, 1, 2024)},
        {D(28, 2, 2100), DATE_DAY, 1, D(1, 3, 2100)},
        {D(28, 2, 2400), DATE_DAY, 1, D(29, 2, 2400)},
        {D(1, 1, 2000), DATE_DAY, 146097, D(1, 1, 2400)},
        {D(1, 1, 2000), DATE_DAY, -146097 * 2, D(1, 1, 1200)},
        {D(15, 6, 2024, 10, 20, 30), DATE_DAY, 1, D(16, 6, 2024, 10, 20, 30)},
        {D(1, 1, 2024, 0, 0, 30), DATE_SECOND, -30, D(1, 1, 2024)},
        {D(1, 1, 2024), DATE_SECOND, -60, D(31, 12, 2023, 23, 59, 0)},
        {D(1, 1, 2024, 23, 59, 59), DATE_SECOND, 1, D(2, 1, 2024)},
        {D(1, 1, 2024), DATE_SECOND, 86400 * 2 + 3661, D(3, 1, 2024, 1, 1, 1)},
        {D(1, 1, 2024), DATE_MINUTE, -1, D(31, 12, 2023, 23, 59)},
        {D(1, 1, 2024), DATE_HOUR, 49, D(3, 1, 2024, 1)},
        {D(1, 1, 2024), DATE_HOUR, -25, D(30, 12, 2023, 23)},
        {D(5, 5, 2024, 1, 2, 3), 0, 100, D(5, 5, 2024, 1, 2, 3)},
        {D(5, 5, 2024, 1, 2, 3), 7, 100, D(5, 5, 2024, 1, 2, 3)},
        // Months without length are passed over instead of looping for ever.
        {D(0, 0, 2024), DATE_DAY, 1, D(1, 1, 2024)},
        {D(0, 0, 2024), DATE_DAY, -1, D(30, 12, 2023)},
        {D(5, 13, 2024), DATE_DAY, 1, D(6, 1, 2025)},
        {D(5, 13, 2024), DATE_DAY, -10, D(26, 12, 2024)},
        {D(31, 13, 2024), DATE_YEAR, 1, D(31, 13, 2025)},
    };
    for (Case c : cases) {
        Tdatetime r = add_date(c.date, c.unit, c.amount);
        EXPECT_EQ(Show(r), Show(c.expected))
            << Show(c.date) << " unit " << c.unit << " amount " << c.amount;
    }
}

TEST(Calendar, HugeAmountsStayBoundedAndRoundTrip) {
    Tdatetime start = D(17, 8, 2024, 5, 6, 7);
    // These units have a fixed length, so the negated amount leads back to the start. Month steps
    // need not: 31 January 2024 plus one month and minus one month ends on 29 January.
    int const units[] = {DATE_SECOND, DATE_MINUTE, DATE_HOUR, DATE_DAY};
    for (int unit : units) {
        Tdatetime up = add_date(start, unit, INT_MAX);
        Tdatetime back = add_date(up, unit, -int64_t(INT_MAX));
        EXPECT_EQ(Show(back), Show(start)) << unit;
        Tdatetime down = add_date(start, unit, INT_MIN);
        // The cast comes before the minus sign because INT_MIN has no positive counterpart in 32
        // bits.
        EXPECT_EQ(Show(add_date(down, unit, -int64_t(INT_MIN))), Show(start)) << unit;
    }
    // A year past 32 bits is refused, never wrapped: the date stays.
    EXPECT_EQ(Show(add_date(D(1, 1, INT_MAX), DATE_YEAR, 1)), Show(D(1, 1, INT_MAX)));
    // 2147483648 months are 178956970 years and 8 months. Going back that many years from January
    // 2000 gives January -178954970, and 8 months earlier is May -178954971.
    EXPECT_EQ(Show(add_date(D(1, 1, 2000), DATE_MONTH, INT_MIN)), Show(D(1, 5, -178954971)));
}

// 64-bit amounts count whole; the first and last moments of the range of
// dates are reached and one unit more is refused, the date left as it was.
TEST(Calendar, AmountsLeavingTheRangeOfDatesAreRefused) {
    struct Case { int unit; int64_t amount; bool inRange; Tdatetime expected; };
    Tdatetime const start = D(29, 2, 2024);
    // The limits come in pairs, the last amount that fits and the next one, which is refused. For
    // years, 2024 + 2147481623 is exactly INT_MAX; the day becomes 28 because that year is odd and
    // so no leap year. An amount of 4294967296 has low 32 bits of zero, so cutting it to 32 bits
    // would pass for adding nothing: as days it must move the date, as years it must be refused.
    Case const cases[] = {
        {DATE_DAY, 4294967296LL, true, D(20, 3, 11761245)},
        {DATE_DAY, -4294967296LL, true, D(9, 2, -11757197)},
        {DATE_DAY, 784351556994LL, true, D(31, 12, INT_MAX)},
        {DATE_DAY, 784351556995LL, false, start},
        {DATE_DAY, -784353035615LL, true, D(1, 1, INT_MIN)},
        {DATE_DAY, -784353035616LL, false, start},
        {DATE_SECOND, 67767974524367999LL, true, D(31, 12, INT_MAX, 23, 59, 59)},
        {DATE_SECOND, 67767974524368000LL, false, start},
        {DATE_SECOND, -67768102277136000LL, true, D(1, 1, INT_MIN)},
        {DATE_SECOND, -67768102277136001LL, false, start},
        {DATE_MINUTE, 1129466242072799LL, true, D(31, 12, INT_MAX, 23, 59)},
        {DATE_MINUTE, 1129466242072800LL, false, start},
        {DATE_HOUR, 18824437367879LL, true, D(31, 12, INT_MAX, 23)},
        {DATE_HOUR, 18824437367880LL, false, start},
        {DATE_MONTH, 2147483648LL, true, D(29, 10, 178958994)},
        {DATE_MONTH, 25769779486LL, true, D(29, 12, INT_MAX)},
        {DATE_MONTH, 25769779487LL, false, start},
        {DATE_MONTH, -25769828065LL, true, D(29, 1, INT_MIN)},
        {DATE_MONTH, -25769828066LL, false, start},
        {DATE_YEAR, 2147481623LL, true, D(28, 2, INT_MAX)},
        {DATE_YEAR, 2147481624LL, false, start},
        {DATE_YEAR, -2147485672LL, true, D(29, 2, INT_MIN)},
        {DATE_YEAR, -2147485673LL, false, start},
        {DATE_SECOND, INT64_MAX, false, start},
        {DATE_DAY, INT64_MIN, false, start},
        {DATE_MONTH, INT64_MAX, false, start},
        {DATE_YEAR, INT64_MIN, false, start},
        {DATE_YEAR, 4294967296LL, false, start},
    };
    for (Case c : cases) {
        // add_date_in_range changes its argument in place, so each case works on a fresh copy.
        // After a refusal that copy must still equal the start.
        Tdatetime d = start;
        EXPECT_EQ(add_date_in_range(d, c.unit, c.amount), c.inRange) << c.unit << " " << c.amount;
        EXPECT_EQ(Show(d), Show(c.expected)) << c.unit << " " << c.amount;
        // add_date gives the same date but no verdict: a refused amount simply returns the start
        // date.
        EXPECT_EQ(Show(add_date(start, c.unit, c.amount)), Show(c.expected)) << c.unit << " " << c.amount;
    }
}

// Adding n units leaves the smaller fields as they were, so the difference counted in that unit
// must be n again. The loop walks the units by number from DATE_SECOND to DATE_DAY, so renumbering
// those constants changes which units are tested.
TEST(Calendar, AddThenDiffAgree) {
    Tdatetime const starts[] = {D(1, 1, 1899), D(28, 2, 2100), D(29, 2, 2000, 12, 30, 15),
                                D(31, 12, 2399, 23, 59, 59)};
    int const amounts[] = {-100000, -367, -1, 0, 1, 59, 366, 100000};
    for (Tdatetime s : starts)
        for (int unit = DATE_SECOND; unit <= DATE_DAY; ++unit)
            for (int n : amounts) {
                Tdatetime e = add_date(s, unit, n);
                EXPECT_EQ(dates_diff(s, e, unit), n) << Show(s) << " unit " << unit;
            }
}

TEST(Calendar, Differences) {
    struct Case { Tdatetime a, b; int unit; int64_t result; };
    // Fields smaller than the unit are dropped before counting: from 10:30:59 to 11:00:00 is 30
    // minutes, although only 29 minutes and one second pass. Months are less simple, since 31
    // January to 1 February gives 0, yet 31 January 2020 to 1 January 2021 gives 12. Units 0 and 9
    // give 0.
    Case const cases[] = {
        {D(31, 1, 2024), D(1, 2, 2024), DATE_MONTH, 0},
        {D(31, 1, 2020), D(1, 1, 2021), DATE_MONTH, 12},
        {D(1, 2, 2024), D(1, 3, 2024), DATE_MONTH, 1},
        {D(1, 2, 2024), D(1, 3, 2024), DATE_DAY, 29},
        {D(1, 3, 2024), D(1, 2, 2024), DATE_DAY, -29},
        {D(15, 3, 2024, 23), D(15, 3, 2025, 1), DATE_YEAR, 1},
        {D(31, 12, 2024), D(1, 1, 2025), DATE_YEAR, 1},
        {D(1, 1, 2024, 10, 30, 59), D(1, 1, 2024, 11, 0, 0), DATE_MINUTE, 30},
        {D(1, 1, 2024, 23), D(2, 1, 2024, 1), DATE_HOUR, 2},
        {D(1, 1, 2024, 0, 0, 10), D(2, 1, 2024, 0, 0, 5), DATE_SECOND, 86395},
        {D(28, 2, 2100), D(1, 3, 2100), DATE_DAY, 1},
        {D(31, 12, 1899), D(1, 1, 1901), DATE_DAY, 366},
        {D(1, 1, 2000), D(1, 1, 2400), DATE_DAY, 146097},
        {D(1, 1, 2000), D(1, 1, 2000), 0, 0},
        {D(1, 1, 2000), D(1, 1, 2001), 9, 0},
        // Differences past 32 bits are exact.
        {D(1, 1, 1900), D(1, 1, 2000), DATE_SECOND, 36524LL * 86400},
        {D(1, 1, 2000), D(1, 1, 1900), DATE_SECOND, -36524LL * 86400},
        {D(1, 1, 2000), D(1, 1, 6000), DATE_MINUTE, 1460970LL * 1440},
        {D(1, 1, 0, 0, 0, 0), D(1, 1, 2147483647), DATE_MONTH, 2147483647LL * 12},
        {D(1, 1, -2147483647 - 1), D(1, 1, 2147483647), DATE_YEAR, 4294967295LL},
    };
    for (Case c : cases)
        EXPECT_EQ(dates_diff(c.a, c.b, c.unit), c.result)
            << Show(c.a) << " to " << Show(c.b) << " unit " << c.unit;
}

TEST(Calendar, SystemClockRoundTrip) {
    // The conversion depends on the local time zone, so UTC is set to make the expected count of
    // seconds hold on any machine.
    setenv("TZ", "UTC", 1);
    Tdatetime d = D(3, 7, 2024, 12, 30, 5);
    long t = convertDateTime_toTIME(d);
    EXPECT_EQ(t, 1720009805L);
    Tdatetime back = D(0, 0, 0);
    convertTIME_TtoDateTime(t, back);
    EXPECT_EQ(Show(back), Show(d));
    Tdatetime now = D(0, 0, 0);
    get_system_date_time(now);
    // The clock has no fixed value to compare with, so only a lower bound on the year is checked.
    EXPECT_GE(now.year, 2024);
    unsetenv("TZ");
}

TEST(DateFormat, ParsesDirectivesAndLiterals) {
    struct Case { char const* format; std::vector<int> codes; std::string literals; };
    // The longest directive wins, so %DDD is %DD followed by a literal D. An unknown directive
    // ends the parse and keeps what came before: ab%Qcd yields just a and b. A lone % at the end
    // is dropped. The codes are plain numbers, so reordering the constants in the header breaks
    // this table.
    Case const cases[] = {
        {"%MM/%DD/%Y", {3, 22, 1, 22, 6}, "//"},
        {"%D%M%m%mm%YY%y%W%w", {0, 2, 4, 5, 7, 8, 10, 11}, ""},
        {"%HH%H%hh%h%pm%UU%U%SS%S%Z%z", {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 21}, ""},
        {"%DDD", {1, 22}, "D"},
        {"%Q", {}, ""},
        {"ab%Qcd", {22, 22}, "ab"},
        {"x%", {22}, "x"},
        {"%p", {}, ""},
        {"%px%D", {}, ""},
        {"", {}, ""},
    };
    for (Case const& c : cases) {
        Format f(c.format);
        // This must be an ASSERT: the loop below indexes c.codes by f.count and would run past its
        // end if the counts differed.
        ASSERT_EQ(f.count, int(c.codes.size())) << c.format;
        std::string literals;
        for (int i = 0; i < f.count; ++i) {
            EXPECT_EQ(f.items[i].code, c.codes[i]) << c.format << " item " << i;
            if (f.items[i].code == DF_LITERAL) {
                literals += f.items[i].character;
            } else {
                EXPECT_EQ(f.items[i].character, 0);
            }
        }
        EXPECT_EQ(literals, c.literals) << c.format;
    }
}

TEST(DateFormat, StopsAtTheCapacity) {
    std::string longFormat(MAX_DATE_FORMAT_ITEMS + 50, 'x');
    TDateFormatItem items[MAX_DATE_FORMAT_ITEMS];
    // Starts at -1 to show that the parser sets the count itself and does not add to what it
    // finds.
    int count = -1;
    parse_date_format(items, count, longFormat.c_str());
    EXPECT_EQ(count, MAX_DATE_FORMAT_ITEMS);
}

TEST(DateFormat, Writes) {
    struct Case { char const* format; Tdatetime date; char const* text; };
    // Beside %pm, hour 0 is written as 12 and hour 23 as 11; without %pm, %h writes hour 0 as 0.
    // Months 0 and 13 have no name and give empty text. In 100%% the second % is no known
    // directive, so writing ends after 100.
    Case const cases[] = {
        {"%MM/%DD/%Y", D(3, 7, 2024), "07/03/2024"},
        {"%D.%M.%YY", D(3, 7, 2024), "3.7.24"},
        {"%y|%YY", D(3, 7, 2005), "05|05"},
        {"%m %mm", D(1, 9, 2024), "Sep September"},
        {"[%m][%mm]", D(1, 13, 2024), "[][]"},
        {"[%m][%mm]", D(1, 0, 2024), "[][]"},
        {"%W %w", D(3, 7, 2024), "Wednesday Wed"},
        {"%W", D(1, 1, 2000), "Saturday"},
        {"%HH:%UU:%SS", D(1, 1, 2024, 5, 7, 9), "05:07:09"},
        {"%H:%U:%S", D(1, 1, 2024, 5, 7, 9), "5:7:9"},
        {"%hh:%UU %pm", D(1, 1, 2024, 0, 30), "12:30 am"},
        {"%hh:%UU %pm", D(1, 1, 2024, 12, 30), "12:30 pm"},
        {"%hh %h %pm", D(1, 1, 2024, 23), "11 11 pm"},
        {"%h", D(1, 1, 2024, 0, 30), "0"},
        {"%Y", D(1, 1, -44), "-44"},
        {"100%%", D(1, 1, 2024), "100"},
    };
    for (Case const& c : cases) EXPECT_EQ(Format(c.format).write(c.date), c.text) << c.format;
}

TEST(DateFormat, WritesTheZoneNameAndNeverOverflows) {
    setenv("TZ", "EST5EDT", 1);
    EXPECT_EQ(Format("%Z").write(D(1, 1, 2024)), "EDT");
    setenv("TZ", "UTC", 1);
    EXPECT_EQ(Format("%z").write(D(1, 7, 2024)), "UTC");
    unsetenv("TZ");

    Format f("%MM/%DD/%Y");
    // One byte longer than the size passed below, so the last ? shows whether the writer went past
    // its limit.
    char small[6] = {'?', '?', '?', '?', '?', '?'};
    // The return value is the length of the full text, 10, and not the 4 characters stored before
    // the terminator. With a null buffer and size 0 the call just measures, which lets a caller
    // allocate the right size.
    EXPECT_EQ(date_to_string(D(3, 7, 2024), small, 5, f.items, f.count), 10u);
    EXPECT_STREQ(small, "07/0");
    EXPECT_EQ(small[5], '?');
    EXPECT_EQ(date_to_string(D(3, 7, 2024), nullptr, 0, f.items, f.count), 10u);
}

TEST(DateFormat, Reads) {
    struct Case { char const* format; char const* text; bool ok; Tdatetime expected; };
    // The whole text must be used up, so a trailing x fails. Parts the format lacks become day 1,
    // month 1, year 0 and midnight; 29 Feb alone passes because year 0 is a leap year. Two-digit
    // years up to 50 belong to 2000 and later ones to 1900: 50 is 2050, 51 is 1951. Names ignore
    // case. A weekday must be a valid name but is not checked against the date, so Monday, 15 Mar
    // 2024 is accepted although it was a Friday.
    Case const cases[] = {
        {"%MM/%DD/%Y", "07/03/2024", true, D(3, 7, 2024)},
        {"%MM/%DD/%Y", "7/3/2024", true, D(3, 7, 2024)},
        {"%MM/%DD/%Y", "07/03/2024x", false, D(0, 0, 0)},
        {"%MM/%DD/%Y", "07/03", false, D(0, 0, 0)},
        {"%MM/%DD/%Y", "13/03/2024", false, D(0, 0, 0)},
        {"%MM/%DD/%Y", "07/32/2024", false, D(0, 0, 0)},
        {"%MM/%DD/%Y", "02/29/2024", true, D(29, 2, 2024)},
        {"%MM/%DD/%Y", "02/30/2024", false, D(0, 0, 0)},
        {"%MM/%DD/%Y", "02/29/2023", false, D(0, 0, 0)},
        {"%MM/%DD/%Y", "04/31/2024", false, D(0, 0, 0)},
        {"%MM/%DD/%Y", "12/31/2024", true, D(31, 12, 2024)},
        {"%D %m", "29 Feb", true, D(29, 2, 0)},
        {"%MM/%DD/%Y", "07-03-2024", false, D(0, 0, 0)},
        {"%MM/%DD/%Y", "07/03/24", false, D(0, 0, 0)},
        {"%D %m %YY", "5 jan 24", true, D(5, 1, 2024)},
        {"%D %m %YY", "5 jan 51", true, D(5, 1, 1951)},
        {"%D %m %YY", "5 JAN 50", true, D(5, 1, 2050)},
        {"%D %m %YY", "5 jun 00", true, D(5, 6, 2000)},
        {"%D %m %YY", "5 jxn 24", false, D(0, 0, 0)},
        {"%D %mm %Y", "5 sEpTeMbEr 2024", true, D(5, 9, 2024)},
        {"%D %mm %Y", "5 Sept 2024", false, D(0, 0, 0)},
        {"%W, %D %m %Y", "friday, 15 Mar 2024", true, D(15, 3, 2024)},
        {"%W, %D %m %Y", "Monday, 15 Mar 2024", true, D(15, 3, 2024)},
        {"%W, %D %m %Y", "Mon, 15 Mar 2024", false, D(0, 0, 0)},
        {"%w %D", "tue 9", true, D(9, 1, 0)},
        {"%w %D", "tux 9", false, D(0, 0, 0)},
        {"%hh:%UU %pm", "12:30 am", true, D(1, 1, 0, 0, 30)},
        {"%hh:%UU %pm", "12:30 pm", true, D(1, 1, 0, 12, 30)},
        {"%hh:%UU %pm", "01:05 PM", true, D(1, 1, 0, 13, 5)},
        {"%hh:%UU %pm", "01:05 xm", false, D(0, 0, 0)},
        {"%hh:%UU %pm", "13:05 pm", false, D(0, 0, 0)},
        {"%pm %h", "pm 7", true, D(1, 1, 0, 19)},
        {"%h%UU", "1205", true, D(1, 1, 0, 12, 5)},
        {"%h%UU", "745", true, D(1, 1, 0, 7, 45)},
        {"%hh", "11", true, D(1, 1, 0, 11)},
        {"%HH:%UU:%SS", "24:00:00", true, D(1, 1, 0, 24)},
        {"%HH:%UU:%SS", "25:00:00", false, D(0, 0, 0)},
        {"%HH:%UU:%SS", "23:60:00", false, D(0, 0, 0)},
        {"%H:%U:%S", "9:5:59", true, D(1, 1, 0, 9, 5, 59)},
        {"%HH", "7", false, D(0, 0, 0)},
        {"%U", "x", true, D(1, 1, 0)},
        {"%Y-%MM-%DD %HH:%UU:%SS", "2024-07-03 12:30:05", true, D(3, 7, 2024, 12, 30, 5)},
        {"%Y%Z", "2024EST", true, D(1, 1, 2024)},
        {"%Y %Z", "2024 CET+1", true, D(1, 1, 2024)},
        {"%Y %Z", "2024 CET+12", false, D(0, 0, 0)},
        {"%Y", "", false, D(0, 0, 0)},
        {"", "", true, D(1, 1, 0)},
        {"", "x", false, D(0, 0, 0)},
    };
    for (Case const& c : cases) {
        Format f(c.format);
        // Starts from values no row expects, so a field the reader forgets to set shows up as a 9.
        Tdatetime d = D(9, 9, 9);
        bool ok = f.read(c.text, d);
        EXPECT_EQ(ok, c.ok) << c.format << " <- " << c.text;
        // The date is compared only after a successful read; the zero dates in the failing rows
        // are mere fillers.
        if (ok && c.ok) {
            EXPECT_EQ(Show(d), Show(c.expected)) << c.format << " <- " << c.text;
        }
    }
}

TEST(DateFormat, WriteThenReadRoundTrips) {
    // The third format has no separators, so reading it back relies on %Y taking four digits and
    // leaving the rest to %MM. The second uses the 12-hour clock, where %pm must restore noon as
    // 12 and 23:59:59 from 11.
    char const* formats[] = {"%D %mm %Y %HH:%UU:%SS", "%W %m %DD %Y %hh:%U:%S %pm",
                             "%Y%MM%DD%HH%UU%SS"};
    Tdatetime const dates[] = {D(1, 1, 2000), D(29, 2, 2024, 23, 59, 59), D(31, 12, 1999, 12),
                               D(15, 8, 2100, 0, 0, 1), D(3, 7, 2024, 12, 30, 5)};
    for (char const* format : formats) {
        Format f(format);
        for (Tdatetime d : dates) {
            std::string text = f.write(d);
            Tdatetime back = D(0, 0, 0);
            ASSERT_TRUE(f.read(text.c_str(), back)) << format << " " << text;
            EXPECT_EQ(Show(back), Show(d)) << format << " " << text;
        }
    }
}

}  // namespace
