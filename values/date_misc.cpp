/*
 * Computes with calendar dates and turns them into text and back under a format. Weekdays and
 * differences up to days go through one continuous day count, while additions work on the separate
 * fields and carry from seconds up to years. A format string is first parsed into an item array;
 * the writer and the reader both walk such an array, so they share its codes and the name tables.
 * The caller owns the records, item arrays and buffers, and the only state outside them is the C
 * library's time zone setting.
 */
#include "values/date_misc.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Indexed by month number less one. The writer prints these entries and the reader matches input
// against them, taking exactly three characters for an abbreviation.
char const* const MONTH_ABBR[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
char const* const MONTH_NAME[12] = {"January", "February", "March", "April",
                                    "May", "June", "July", "August",
                                    "September", "October", "November", "December"};
// Entry 0 is Sunday because day_of_the_week gives 0 for Sunday.
char const* const WEEKDAY_ABBR[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
char const* const WEEKDAY_NAME[7] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// February has its common-year length here; month_length turns it into 29 for leap years.
int const MONTH_LENGTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days of the months before month k (index k - 1) in a common year.
int const DAYS_BEFORE_MONTH[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Days in 400 Gregorian years: the calendar repeats after them.
int64_t const DAYS_PER_CYCLE = 146097;
// Days from 1 January of year 1 to 1 January 1900, less one: day 1 is 1 January 1900.
int64_t const DAY_NUMBER_BASE = 693595;

// C++ division truncates toward zero, which would miscount leap years before year 1. With a
// remainder and differing signs the quotient drops by one: floor_div(-1, 4) is -1, not 0.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// For a positive b the result lies in 0..b - 1 even when a is negative: floor_mod(-1, 7) is -1 - 7
// * -1 = 6.
int64_t floor_mod(int64_t a, int64_t b) { return a - b * floor_div(a, b); }

// 32-bit results keep the wrap of 32-bit arithmetic without overflowing.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Takes 365 days for each earlier year and adds the leap days among them. For 1900, p is 1899 and
// the sum is 693135 + 474 - 18 + 4 = 693595, which equals DAY_NUMBER_BASE.
int64_t days_before_year(int64_t year) {
    int64_t p = year - 1;
    return 365 * p + floor_div(p, 4) - floor_div(p, 100) + floor_div(p, 400);
}

// The leap day counts only from March on. Months below 1 give 0 and months above 12 give the whole
// year, so the index stays inside the table.
int64_t days_before_month(int month, int year) {
    if (month <= 1) return 0;
    if (month > 12) month = 13;
    return DAYS_BEFORE_MONTH[month - 1] + (month > 2 && is_leap_year(year) ? 1 : 0);
}

// The day is added unchecked, so day 0 gives the number of the day before the month starts. 1
// March 2000 is 730119 - 693595 + 60 + 1 = 36585.
int64_t day_number(int year, int month, int day) {
    return days_before_year(year) - DAY_NUMBER_BASE + days_before_month(month, year) + day;
}

int64_t seconds_of_day(Tdatetime const& d) { return 3600 * d.hour + 60 * d.minute + d.second; }

bool is_leap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The 0 for a month out of range is a signal: clamp_day leaves the day alone on it, and add_days
// steps on to a real month.
int month_length(int month, int64_t year) {
    if (month < 1 || month > 12) return 0;
    return month == 2 && is_leap(year) ? 29 : MONTH_LENGTH[month - 1];
}

// --- addition ---------------------------------------------------------------

// Amounts of larger magnitude leave the range of dates in every unit (2^32
// years are fewer than 2^57 seconds); below it no step overflows 64 bits.
int64_t const MAX_DATE_AMOUNT = int64_t(1) << 60;

// Declared ahead because add_hours and add_months call them before their definitions.
void add_years(tmpTdatetime& t, int64_t n);
void add_days(tmpTdatetime& t, int64_t n);

// Moves `field` by n in a unit of `base` items, giving the carry to the next unit.
int64_t carry_into(int32_t& field, int64_t n, int64_t base) {
    int64_t s = field + n;
    // The borrow is rounded up so that the field lands in 0..base - 1. Second 0 moved by -61 gives
    // s = -61 and b = (61 + 59) / 60 = 2; the field becomes 59 and two minutes are borrowed.
    if (s < 0) {
        int64_t b = (-s + base - 1) / base;
        field = static_cast<int32_t>(s + base * b);
        return -b;
    }
    // A field already at its base carries even when n is 0: hour 24 becomes hour 0 of the next
    // day.
    if (s >= base) {
        int64_t c = s / base;
        field = static_cast<int32_t>(s - base * c);
        return c;
    }
    field = static_cast<int32_t>(s);
    return 0;
}

void add_hours(tmpTdatetime& t, int64_t n) {
    int64_t c = carry_into(t.hour, n, 24);
    if (c != 0) add_days(t, c);
}

// Larger units are touched only on a carry, so an hour of 24 stays as it is while the minutes
// remain within the hour.
void add_minutes(tmpTdatetime& t, int64_t n) {
    int64_t c = carry_into(t.minute, n, 60);
    if (c != 0) add_hours(t, c);
}

void add_seconds(tmpTdatetime& t, int64_t n) {
    int64_t c = carry_into(t.second, n, 60);
    if (c != 0) add_minutes(t, c);
}

bool valid_month(int32_t m) { return m >= 1 && m <= 12; }

// Months outside 1..12 have no days: month 0 sits just before January,
// months from 13 on just after December, so the steps always end.
void step_month_back(tmpTdatetime& t) {
    if (t.month <= 1) {
        t.month = 12;
        --t.year;
    } else if (t.month > 12) {
        t.month = 12;
    } else {
        --t.month;
    }
}

void step_month_forward(tmpTdatetime& t) {
    if (t.month >= 12) {
        t.month = 1;
        ++t.year;
    } else if (t.month < 1) {
        t.month = 1;
    } else {
        ++t.month;
    }
}

// d counts days from the start of the current month. Each step moves to a neighbouring month and
// corrects d by a month's length, until d is a day of that month. 1 March 2024 minus one day: d =
// 0, step to February, d = 29.
void add_days(tmpTdatetime& t, int64_t n) {
    int64_t d = t.day + n;
    if (d <= 0) {
        while (d <= 0) {
            // Whole 400-year cycles first: the walk month by month would
            // pass the same month 400 years earlier with d + DAYS_PER_CYCLE.
            if (valid_month(t.month) && d <= -DAYS_PER_CYCLE) {
                // Leaves d in -146096..0, which bounds the walk that follows to about 4800 months.
                // Shifting by 400 years keeps the month and the leap year pattern.
                int64_t k = -d / DAYS_PER_CYCLE;
                d += k * DAYS_PER_CYCLE;
                t.year -= 400 * k;
                if (d > 0) break;
            }
            // The step comes first because the days gained are those of the earlier month.
            step_month_back(t);
            d += month_length(t.month, t.year);
        }
    } else {
        // A month out of range has length 0, so any positive d enters the loop and is moved into a
        // real month before the cycle shortcut can apply.
        while (d > month_length(t.month, t.year)) {
            if (valid_month(t.month) && d > DAYS_PER_CYCLE) {
                // Using d - 1 keeps the remaining day at 1 or more. For d = 292194, two full
                // cycles, k is 1 and 146097 days remain; dividing d itself would leave day 0.
                int64_t k = (d - 1) / DAYS_PER_CYCLE;
                d -= k * DAYS_PER_CYCLE;
                t.year += 400 * k;
                continue;
            }
            // Subtracts the month being left, so this must precede the step. 31 January plus one
            // day: 32 - 31 = 1, then February.
            d -= month_length(t.month, t.year);
            step_month_forward(t);
        }
    }
    t.day = static_cast<int32_t>(d);
}

// Lowers the day to the length of its month; a month out of range has no
// length to lower to and keeps its day.
void clamp_day(tmpTdatetime& t) {
    int len = month_length(t.month, t.year);
    if (len > 0 && t.day > len) t.day = len;
}

void add_months(tmpTdatetime& t, int64_t n) {
    int64_t m = t.month + n;
    if (m <= 0) {
        // m = 0 gives b = 1, December of the year before; m = -12 gives b = 2, December two years
        // before.
        int64_t b = -m / 12 + 1;
        t.month = static_cast<int32_t>(m + 12 * b);
        add_years(t, -b);
    } else if (m > 12) {
        // Dividing m - 1 keeps December in its own year: m = 24 gives c = 1 and month 12, m = 25
        // gives c = 2 and month 1.
        int64_t c = (m - 1) / 12;
        t.month = static_cast<int32_t>(m - 12 * c);
        // The month is already set here because add_years clamps the day to the month it finds. 31
        // January 2023 plus 13 months: m = 14, month 2, year 2024, day 29.
        add_years(t, c);
    } else {
        t.month = static_cast<int32_t>(m);
    }
    // Needed for the branch that stays within the year, which does not pass through add_years.
    clamp_day(t);
}

// 29 February 2024 plus one year becomes 28 February 2025. The lowered day is not remembered, so
// going back a year gives 28 February 2024.
void add_years(tmpTdatetime& t, int64_t n) {
    t.year += n;
    clamp_day(t);
}

// --- format writing ---------------------------------------------------------

// Appends to a bounded buffer, counting the full length like snprintf.
class TextSink {
public:
    // Terminates the buffer at once, so a format without items yields an empty string. With size 0
    // the buffer is not touched.
    TextSink(char* out, size_t size) : out_(out), size_(size), len_(0) {
        if (size_ > 0) out_[0] = 0;
    }
    void put(char const* s) {
        size_t n = std::strlen(s);
        // Once a piece has been cut, later ones are only counted. With size 4, "March" stores
        // "Mar" and len_ becomes 5. Adding on the left avoids the unsigned wrap that size_ - 1
        // would have for size 0.
        if (len_ + 1 < size_) {
            size_t room = size_ - 1 - len_;
            size_t k = n < room ? n : room;
            std::memcpy(out_ + len_, s, k);
            out_[len_ + k] = 0;
        }
        len_ += n;
    }
    void put_char(char c) {
        char s[2] = {c, 0};
        put(s);
    }
    void put_int(long v) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%ld", v);
        put(buf);
    }
    // "%2d" with the leading blank turned into a zero.
    void put_two_digits(long v) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%2ld", v);
        if (buf[0] == ' ') buf[0] = '0';
        put(buf);
    }
    // The full year: years 0 to 999 get leading zeros, since the reader of
    // the year takes exactly four characters.
    void put_year(long v) {
        char buf[24];
        std::snprintf(buf, sizeof buf, v >= 0 && v < 1000 ? "%04ld" : "%ld", v);
        put(buf);
    }
    size_t length() const { return len_; }

private:
    char* out_;
    size_t size_;
    size_t len_;
};

char const* zone_name() {
    // Fills tzname and daylight from the TZ setting, so it must run before they are read.
    tzset();
    return daylight ? tzname[1] : tzname[0];
}

// --- format reading ---------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Compares n characters of text, upper-cased, with the upper-case form of name.
bool equals_upper(char const* text, size_t n, char const* name) {
    size_t i = 0;
    for (; i < n; ++i)
        if (name[i] == 0 || upper(text[i]) != upper(name[i])) return false;
    // The name has to end here as well: "Mar" does not match "March".
    return name[i] == 0;
}

int find_name(char const* text, size_t n, char const* const* names, int count) {
    for (int i = 0; i < count; ++i)
        if (equals_upper(text, n, names[i])) return i;
    return -1;
}

// Stops at the first character that is not a digit: "7/" gives 7, and no digits give 0. The widths
// used here are at most 4, so the value cannot overflow.
int leading_number(char const* text, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n && is_digit(text[i]); ++i) v = v * 10 + (text[i] - '0');
    return v;
}

// Walks the text once from left to right; items consume characters at pos_ and store straight into
// the caller's date. After a failure the fields read so far stay changed.
class DateReader {
public:
    DateReader(char const* text, Tdatetime* date)
        : text_(text), len_(std::strlen(text)), pos_(0), date_(date), hour12_(-1), ampm_(0) {}

    bool read(TDateFormatItem const* items, int count) {
        for (int i = 0; i < count; ++i)
            if (!read_item(items[i])) return false;
        // Waits until all items are read, since am/pm may come after the hour. It also replaces an
        // hour read by a 24-hour directive of the same format.
        if (hour12_ >= 0) date_->hour = static_cast<uint8_t>(hour_from_12(hour12_));
        // A day past the end of its month (02/30) is no date.
        if (date_->day > month_days(date_->month, date_->year)) return false;
        // Text left over after the last item makes the read fail.
        return pos_ == len_;
    }

private:
    size_t left() const { return len_ - pos_; }

    // One digit, and a second one when it is a digit (0..3 under limit_second);
    // a first character that is not a digit reads as 0.
    bool short_number(int& v, bool limit_second) {
        if (left() < 1) return false;
        // The character is consumed even when it is not a digit. The resulting 0 is rejected for
        // days, months and 12-hour values, but lies in range for %H, %U and %S.
        char c = text_[pos_++];
        v = is_digit(c) ? c - '0' : 0;
        if (!is_digit(c)) return true;
        // Under the limit, "15" gives 1 and leaves the 5 for the next item.
        if (left() >= 1 && is_digit(text_[pos_]) && (!limit_second || text_[pos_] <= '3'))
            v = v * 10 + (text_[pos_++] - '0');
        return true;
    }

    // Consumes the full width whether or not all of it is digits: "7/" with width 2 gives 7 and
    // passes the slash.
    bool fixed_number(int& v, size_t width) {
        if (left() < width) return false;
        v = leading_number(text_ + pos_, width);
        pos_ += width;
        return true;
    }

    size_t letter_run() const {
        size_t n = 0;
        while (pos_ + n < len_ && is_letter(text_[pos_ + n])) ++n;
        return n;
    }

    // Width 0 takes the whole run of letters, so a full name must be followed by something other
    // than a letter.
    bool name(char const* const* names, int count, size_t width, int& index) {
        if (width == 0) width = letter_run();
        if (width == 0 || left() < width) return false;
        index = find_name(text_ + pos_, width, names, count);
        pos_ += width;
        return index >= 0;
    }

    // 12 am becomes 0, 12 pm stays 12 and 3 pm becomes 15. Without am/pm the value stands as read.
    int hour_from_12(int h) const {
        if (ampm_ == 'A') return h == 12 ? 0 : h;
        if (ampm_ == 'P') return h == 12 ? 12 : h + 12;
        return h;
    }

    static bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

    bool read_item(TDateFormatItem const& item) {
        int v = 0;
        int index = 0;
        switch (item.code) {
        case DF_DAY:
        case DF_DAY2:
            if (!short_number(v, false) || !in(v, 1, 31)) return false;
            date_->day = static_cast<uint8_t>(v);
            return true;
        case DF_MONTH:
        case DF_MONTH2:
            if (!short_number(v, false) || !in(v, 1, 12)) return false;
            date_->month = static_cast<uint8_t>(v);
            return true;
        case DF_MONTH_ABBR:
        case DF_MONTH_NAME:
            if (!name(item.code == DF_MONTH_ABBR ? MONTH_ABBR : MONTH_NAME, 12,
                      item.code == DF_MONTH_ABBR ? 3 : 0, index))
                return false;
            date_->month = static_cast<uint8_t>(index + 1);
            return true;
        case DF_YEAR:
            if (!fixed_number(v, 4)) return false;
            date_->year = v;
            return true;
        case DF_YEAR2:
        case DF_YEAR2_Y:
        case DF_YEAR2_OTHER:
            if (!fixed_number(v, 2)) return false;
            // The pivot is 50: "50" becomes 2050 and "51" becomes 1951.
            date_->year = v <= 50 ? 2000 + v : 1900 + v;
            return true;
        case DF_WEEKDAY_NAME:
        case DF_WEEKDAY_ABBR:
            // The text must be a weekday name, but the index is dropped and not compared with the
            // date.
            return name(item.code == DF_WEEKDAY_ABBR ? WEEKDAY_ABBR : WEEKDAY_NAME, 7,
                        item.code == DF_WEEKDAY_ABBR ? 3 : 0, index);
        case DF_HOUR2:
        case DF_HOUR:
            if (!(item.code == DF_HOUR2 ? fixed_number(v, 2) : short_number(v, false)) ||
                !in(v, 0, 24))
                return false;
            date_->hour = static_cast<uint8_t>(v);
            return true;
        case DF_HOUR12_2:
        case DF_HOUR12:
            if (!(item.code == DF_HOUR12_2 ? fixed_number(v, 2) : short_number(v, true)) ||
                !in(v, 1, 12))
                return false;
            // Kept for read, which computes the final hour once am/pm is known.
            hour12_ = v;
            date_->hour = static_cast<uint8_t>(v);
            return true;
        case DF_AMPM:
            if (left() < 2 || upper(text_[pos_ + 1]) != 'M') return false;
            ampm_ = upper(text_[pos_]);
            pos_ += 2;
            return ampm_ == 'A' || ampm_ == 'P';
        case DF_MINUTE2:
        case DF_MINUTE:
            if (!(item.code == DF_MINUTE2 ? fixed_number(v, 2) : short_number(v, false)) ||
                !in(v, 0, 59))
                return false;
            date_->minute = static_cast<uint8_t>(v);
            return true;
        case DF_SECOND2:
        case DF_SECOND:
            if (!(item.code == DF_SECOND2 ? fixed_number(v, 2) : short_number(v, false)) ||
                !in(v, 0, 59))
                return false;
            date_->second = static_cast<uint8_t>(v);
            return true;
        case DF_ZONE: {
            // The zone is skipped, not stored: a run of letters, then up to two more characters,
            // so "GMT+1" is passed entirely. An absent zone at the end of the text is accepted.
            pos_ += letter_run();
            size_t skip = left() < 2 ? left() : 2;
            pos_ += skip;
            return true;
        }
        case DF_LITERAL:
            if (left() < 1 || text_[pos_] != item.character) return false;
            ++pos_;
            return true;
        default:
            return true;
        }
    }

    char const* text_;
    size_t len_;
    size_t pos_;
    Tdatetime* date_;
    int hour12_;  // the last 12-hour value read, -1 when none
    char ampm_;   // 'A', 'P' or 0
};

}  // namespace

// --- calendar -----------------------------------------------------------------

bool is_leap_year(int year) { return is_leap(year); }

int month_days(int month, int year) { return month_length(month, year); }

// Years near the 32-bit limits have day numbers beyond 32 bits; those wrap.
int days_up_to_date(int year, int month, int day) { return wrap32(day_number(year, month, day)); }

// 31 December 2024 gives 335 + 31 = 366.
int day_of_the_year(Tdatetime& date) {
    return static_cast<int>(days_before_month(date.month, date.year)) + date.day;
}

// The floor modulo keeps the result in 0..6 before 1900 too, so it can index the weekday tables.
// Day 0, 31 December 1899, gives 0, a Sunday.
int day_of_the_week(Tdatetime& date) {
    return static_cast<int>(floor_mod(day_number(date.year, date.month, date.day), 7));
}

// Compares from the year down to the second, and the first difference decides. Fields count as
// stored, so 24:00 is not equal to 00:00 of the next day.
int cmp_dates(Tdatetime& a, Tdatetime& b) {
    int32_t const fa[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    int32_t const fb[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int i = 0; i < 6; ++i) {
        if (fa[i] > fb[i]) return 1;
        if (fa[i] < fb[i]) return -1;
    }
    return 0;
}

// Changes the date in place and returns the same object. It does not bound the amount;
// add_date_in_range does that before calling.
tmpTdatetime& _add_date_(tmpTdatetime& date, int unit, int64_t amount) {
    switch (unit) {
    case DATE_SECOND: add_seconds(date, amount); break;
    case DATE_MINUTE: add_minutes(date, amount); break;
    case DATE_HOUR: add_hours(date, amount); break;
    case DATE_DAY: add_days(date, amount); break;
    case DATE_MONTH: add_months(date, amount); break;
    case DATE_YEAR: add_years(date, amount); break;
    default: break;
    }
    return date;
}

bool add_date_in_range(Tdatetime& date, int unit, int64_t amount) {
    if (unit < DATE_SECOND || unit > DATE_YEAR) return true;
    if (amount > MAX_DATE_AMOUNT || amount < -MAX_DATE_AMOUNT) return false;
    // Works on a wide copy, so the caller's record is written only after the year has passed its
    // test.
    tmpTdatetime t = {date.day, date.month, date.year, date.hour, date.minute, date.second};
    _add_date_(t, unit, amount);
    if (t.year < INT32_MIN || t.year > INT32_MAX) return false;
    date.day = static_cast<uint8_t>(t.day);
    date.month = static_cast<uint8_t>(t.month);
    date.year = static_cast<int32_t>(t.year);
    date.hour = static_cast<uint8_t>(t.hour);
    date.minute = static_cast<uint8_t>(t.minute);
    date.second = static_cast<uint8_t>(t.second);
    return true;
}

Tdatetime add_date(Tdatetime date, int unit, int64_t amount) {
    // The result can be dropped, because on failure the copy still holds the original date.
    add_date_in_range(date, unit, amount);
    return date;
}

int64_t dates_diff(Tdatetime& a, Tdatetime& b, int unit) {
    int64_t days = 0;
    if (unit >= DATE_SECOND && unit <= DATE_DAY)
        days = day_number(b.year, b.month, b.day) - day_number(a.year, a.month, a.day);
    switch (unit) {
    case DATE_SECOND:
        return days * 86400 + seconds_of_day(b) - seconds_of_day(a);
    case DATE_MINUTE:
        // Seconds are left out, so this counts minute boundaries: 10:00:59 to 10:01:00 gives 1.
        // The hour case treats minutes the same way.
        return days * 1440 + (60 * b.hour + b.minute) - (60 * a.hour + a.minute);
    case DATE_HOUR:
        return days * 24 + b.hour - a.hour;
    case DATE_DAY:
        return days;
    case DATE_MONTH: {
        int64_t m = (12 * int64_t(b.year) + b.month) - (12 * int64_t(a.year) + a.month);
        // Takes off a month that is not complete: 31 January to 28 February gives 1 - 1 = 0.
        if (b.day < a.day && b.month != a.month) --m;
        return m;
    }
    case DATE_YEAR:
        // Compares year numbers only: 31 December 2023 to 1 January 2024 gives 1.
        return int64_t(b.year) - a.year;
    default:
        return 0;
    }
}

// --- system clock -------------------------------------------------------------

long convertDateTime_toTIME(Tdatetime& date) {
    int64_t year = int64_t(date.year) - 1900;
    if (year < INT32_MIN || year > INT32_MAX) return -1;
    struct tm tm;
    // Clears whatever members the platform's struct tm has beyond those set below.
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = static_cast<int>(year);
    tm.tm_mon = date.month - 1;
    tm.tm_mday = date.day;
    tm.tm_hour = date.hour;
    tm.tm_min = date.minute;
    tm.tm_sec = date.second;
    // Tells mktime to take the fields as standard time.
    tm.tm_isdst = 0;
    // mktime gives -1 on failure, the same value as the range check above.
    return static_cast<long>(mktime(&tm));
}

void convertTIME_TtoDateTime(long seconds, Tdatetime& date) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    tzset();  // follow a changed TZ, as localtime does
    if (localtime_r(&t, &tm) == nullptr) {
        // Leaves day 0 and month 0, which no real date has.
        std::memset(&date, 0, sizeof date);
        return;
    }
    date.day = static_cast<uint8_t>(tm.tm_mday);
    date.month = static_cast<uint8_t>(tm.tm_mon + 1);
    date.year = wrap32(int64_t(tm.tm_year) + 1900);
    date.hour = static_cast<uint8_t>(tm.tm_hour);
    date.minute = static_cast<uint8_t>(tm.tm_min);
    date.second = static_cast<uint8_t>(tm.tm_sec);
}

void get_system_date_time(Tdatetime& date) { convertTIME_TtoDateTime(static_cast<long>(time(nullptr)), date); }

// --- formats ------------------------------------------------------------------

// Parses into items; gives the "%" of the first directive it does not know,
// where it stopped, or null.
static char const* parseItems(TDateFormatItem* items, int& count, char const* format) {
    // Set before the null test, so a null format gives an empty item list.
    count = 0;
    if (format == nullptr) return nullptr;
    for (char const* p = format; *p && count < MAX_DATE_FORMAT_ITEMS; ++p) {
        TDateFormatItem item = {DF_LITERAL, *p};
        if (*p == '%') {
            char c = p[1];
            // c is tested first so that nothing past the terminating NUL is read.
            bool twice = c != 0 && p[2] == c;
            item.character = 0;
            switch (c) {
            case 'D': item.code = twice ? DF_DAY2 : DF_DAY; break;
            case 'H': item.code = twice ? DF_HOUR2 : DF_HOUR; break;
            case 'M': item.code = twice ? DF_MONTH2 : DF_MONTH; break;
            case 'S': item.code = twice ? DF_SECOND2 : DF_SECOND; break;
            case 'U': item.code = twice ? DF_MINUTE2 : DF_MINUTE; break;
            case 'Y': item.code = twice ? DF_YEAR2 : DF_YEAR; break;
            case 'h': item.code = twice ? DF_HOUR12_2 : DF_HOUR12; break;
            case 'm': item.code = twice ? DF_MONTH_NAME : DF_MONTH_ABBR; break;
            // This directive has no doubled form: "%WW" is a weekday name followed by a literal W.
            case 'W': item.code = DF_WEEKDAY_NAME; twice = false; break;
            case 'w': item.code = DF_WEEKDAY_ABBR; twice = false; break;
            case 'y': item.code = DF_YEAR2_Y; twice = false; break;
            case 'Z':
            case 'z': item.code = DF_ZONE; twice = false; break;
            case 'p':
                if (p[2] != 'm') return p;
                item.code = DF_AMPM;
                // Makes the advance below pass both letters of "%pm".
                twice = true;
                break;
            default:
                return p;  // unknown directive or "%" at the end
            }
            // Stops on the directive's last character; the loop's own step moves past it.
            // "%MM/%DD/%Y" becomes five items, two of them literal slashes.
            p += twice ? 2 : 1;
        }
        items[count++] = item;
    }
    // Also reached when the array is full, in which case the rest of the format has not been
    // examined.
    return nullptr;
}

// Items before an unknown directive are kept, and the format from there on is ignored.
void parse_date_format(TDateFormatItem* items, int& count, char const* format) {
    parseItems(items, count, format);
}

int unknown_date_directive(char const* format) {
    TDateFormatItem items[MAX_DATE_FORMAT_ITEMS];
    int count = 0;
    char const* stop = parseItems(items, count, format);
    // For "%MM-%Q" the result is 4. A null format gives -1.
    return stop ? int(stop - format) : -1;
}

size_t date_to_string(Tdatetime date, char* out, size_t size, TDateFormatItem const* items,
                      int count) {
    TextSink sink(out, size);
    // Guards the month tables: a month out of range writes no name.
    bool month_ok = date.month >= 1 && date.month <= 12;
    for (int i = 0; i < count; ++i) {
        switch (items[i].code) {
        case DF_DAY: sink.put_int(date.day); break;
        case DF_DAY2: sink.put_two_digits(date.day); break;
        case DF_MONTH: sink.put_int(date.month); break;
        case DF_MONTH2: sink.put_two_digits(date.month); break;
        case DF_MONTH_ABBR:
            if (month_ok) sink.put(MONTH_ABBR[date.month - 1]);
            break;
        case DF_MONTH_NAME:
            if (month_ok) sink.put(MONTH_NAME[date.month - 1]);
            break;
        case DF_YEAR: sink.put_year(date.year); break;
        case DF_YEAR2:
        case DF_YEAR2_Y:
        case DF_YEAR2_OTHER: sink.put_two_digits(date.year % 100); break;
        case DF_WEEKDAY_NAME: sink.put(WEEKDAY_NAME[day_of_the_week(date)]); break;
        case DF_WEEKDAY_ABBR: sink.put(WEEKDAY_ABBR[day_of_the_week(date)]); break;
        case DF_HOUR2: sink.put_two_digits(date.hour); break;
        case DF_HOUR: sink.put_int(date.hour); break;
        case DF_HOUR12_2: {
            int h = date.hour;
            // Hour 0 is written as 12 and 13 as 01, while 12 and 24 stay as they are.
            if (h >= 13 && h <= 23) h -= 12;
            else if (h == 0) h = 12;
            sink.put_two_digits(h);
            break;
        }
        case DF_HOUR12: {
            int h = date.hour;
            // Here hour 0 stays 0, unlike in the two-digit form.
            if (h >= 13 && h <= 23) h -= 12;
            sink.put_int(h);
            break;
        }
        case DF_AMPM: sink.put(date.hour < 12 ? "am" : "pm"); break;
        case DF_MINUTE2: sink.put_two_digits(date.minute); break;
        case DF_MINUTE: sink.put_int(date.minute); break;
        case DF_SECOND2: sink.put_two_digits(date.second); break;
        case DF_SECOND: sink.put_int(date.second); break;
        case DF_ZONE: sink.put(zone_name()); break;
        case DF_LITERAL: sink.put_char(items[i].character); break;
        default: break;
        }
    }
    return sink.length();
}

// Items missing from the format keep the defaults set first, 1 January of year 0 at midnight. Year
// 0 is a leap year, so 02/29 without a year is accepted.
bool string_to_date_by_format(char const* text, Tdatetime* date, TDateFormatItem const* items,
                              int count) {
    *date = Tdatetime{1, 1, 0, 0, 0, 0};
    if (text == nullptr) text = "";
    // Without items only an empty text matches, and the date keeps its defaults.
    if (count < 1) return text[0] == 0;
    if (text[0] == 0) return false;
    return DateReader(text, date).read(items, count);
}
