// Calendar arithmetic and the date format language.
//
// Free functions without state over a plain date-and-time record. Leap years
// follow the Gregorian rule and day numbers are continuous for every year:
// day 1 is 1 January 1900, so 1 January 2000 is day 36525 and a day number
// modulo 7 (floor) is its weekday counted from Sunday.
#ifndef KIV_VALUES_DATE_MISC_H
#define KIV_VALUES_DATE_MISC_H

#include <cstddef>
#include <cstdint>

// One calendar date with a time of day; no time zone and no validation:
// the routines below say what they do with fields out of range.
struct Tdatetime {
    uint8_t day;     // 1..31
    uint8_t month;   // 1..12
    int32_t year;    // full year, e.g. 2024
    uint8_t hour;    // 0..23 (the reader accepts 24)
    uint8_t minute;  // 0..59
    uint8_t second;  // 0..59
};

// The working form of the addition: the same quantities as signed integers,
// the year in 64 bits so that a sum past the record's 32 bits is seen.
struct tmpTdatetime {
    int32_t day;
    int32_t month;
    int64_t year;
    int32_t hour;
    int32_t minute;
    int32_t second;
};

// Units of add_date and dates_diff.
enum DateUnit {
    DATE_SECOND = 1,
    DATE_MINUTE = 2,
    DATE_HOUR = 3,
    DATE_DAY = 4,
    DATE_MONTH = 5,
    DATE_YEAR = 6
};

// Item codes of a parsed date format.
enum DateFormatCode {
    DF_DAY = 0,          // %D
    DF_DAY2 = 1,         // %DD
    DF_MONTH = 2,        // %M
    DF_MONTH2 = 3,       // %MM
    DF_MONTH_ABBR = 4,   // %m
    DF_MONTH_NAME = 5,   // %mm
    DF_YEAR = 6,         // %Y
    DF_YEAR2 = 7,        // %YY
    DF_YEAR2_Y = 8,      // %y
    DF_YEAR2_OTHER = 9,  // no directive; behaves as %YY
    DF_WEEKDAY_NAME = 10, // %W
    DF_WEEKDAY_ABBR = 11, // %w
    DF_HOUR2 = 12,       // %HH
    DF_HOUR = 13,        // %H
    DF_HOUR12_2 = 14,    // %hh
    DF_HOUR12 = 15,      // %h
    DF_AMPM = 16,        // %pm
    DF_MINUTE2 = 17,     // %UU
    DF_MINUTE = 18,      // %U
    DF_SECOND2 = 19,     // %SS
    DF_SECOND = 20,      // %S
    DF_ZONE = 21,        // %Z or %z
    DF_LITERAL = 22      // any other character
};

// One item of a parsed date format; `character` is set for literals only.
struct TDateFormatItem {
    int code;
    char character;
};

// Capacity of every parsed-format array (the session's and the callers').
const int MAX_DATE_FORMAT_ITEMS = 200;

// The date class's "format" in a new session.
char const* const DEFAULT_DATE_FORMAT = "%MM/%DD/%Y";

// Calendar.
bool is_leap_year(int year);
int month_days(int month, int year);
int days_up_to_date(int year, int month, int day);
int day_of_the_year(Tdatetime& date);
int day_of_the_week(Tdatetime& date);
int cmp_dates(Tdatetime& a, Tdatetime& b);
// Moves the date by `amount` (any sign) of `unit`; any other unit leaves it
// as it is. False, the date unchanged, when the result's year leaves 32 bits.
bool add_date_in_range(Tdatetime& date, int unit, int64_t amount);
// The same on a copy: a result out of range gives the date unchanged.
Tdatetime add_date(Tdatetime date, int unit, int64_t amount);
tmpTdatetime& _add_date_(tmpTdatetime& date, int unit, int64_t amount);
// b minus a in `unit`, exact in 64 bits; 0 for any other unit.
int64_t dates_diff(Tdatetime& a, Tdatetime& b, int unit);

// System clock, in the local time zone of the process.
long convertDateTime_toTIME(Tdatetime& date);
void convertTIME_TtoDateTime(long seconds, Tdatetime& date);
void get_system_date_time(Tdatetime& date);

// Formats. `items` must hold MAX_DATE_FORMAT_ITEMS; parsing stops there.
void parse_date_format(TDateFormatItem* items, int& count, char const* format);
// The offset of the "%" of the first directive that parsing does not know
// (it stops there), or -1 when it knows every one.
int unknown_date_directive(char const* format);
// Writes at most size - 1 bytes and a terminating NUL (nothing when size is 0);
// gives the length of the full text, as snprintf does.
size_t date_to_string(Tdatetime date, char* out, size_t size,
                      TDateFormatItem const* items, int count);
bool string_to_date_by_format(char const* text, Tdatetime* date,
                              TDateFormatItem const* items, int count);

#endif
