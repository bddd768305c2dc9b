/*
 * Implements date values that scripts shift, compare, print, pack and take apart by field.
 * Arithmetic asks dateUnit for the unit that the session's class option selects, and moveDate
 * applies the amount or refuses it, leaving the date as it was. The binary operators build a new
 * date, while the assigning ones and inc change the object and return it. Plain dates take their
 * blocks from one process-wide pool, FastDateValue from its interpreter's pool, and a copy uses
 * the same kind of storage.
 */
#include "values/datevalues.h"

#include <cstring>
#include <new>

#include "foundation/errorcount.h"
#include "foundation/kivio.h"
#include "foundation/memmanager.h"
#include "values/interpreterstate.h"
#include "foundation/exceptions.h"
#include "values/valuesession.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"
#include "values/variablevalues.h"

namespace {

// The process-wide pool of date values; it lives as long as the process.
// Blocks keep the value's own alignment.
MemoryManager& dateList() {
  // The pool hangs on a pointer that is never deleted, so no destructor runs at exit and a date
  // released during static teardown still finds it.
  static MemoryManager* pool = new MemoryManager(500, int(sizeof(DateValue)), int(alignof(DateValue)));
  return *pool;
}

Interpreter* orCurrent(Interpreter* in) { return in ? in : Current_Interpreter; }

// The option "part" chooses among year, month, day, hour, min and sec:
// choice i (0-based) is unit 6 - i.
int const PART_CHOICE_COUNT = 6;

// Part numbers of At and setIndValue, by name.
struct PartName {
  char const* name;
  int number;
};
// Numbers 1 to 6 are stored fields and can be assigned; 7 to 9 are computed on reading.
// setIndValue relies on this split when it passes numbers above 6 to the base class.
PartName const PART_NAMES[] = {{"day", 1},  {"month", 2},   {"year", 3},
                               {"hour", 4}, {"min", 5},     {"sec", 6},
                               {"dayYear", 7}, {"weekYear", 8}, {"dayWeek", 9}};

bool isDate(Value* v) { return v && v->type == 'd'; }
Tdatetime& dateOf(Value* v) { return static_cast<DateValue*>(v)->date; }

// A fast integer of `in`'s pool (a plain one without an interpreter), held once.
Value* heldInteger(int32_t n, Interpreter* in) {
  Value* v = in ? static_cast<Value*>(new (in) FastIntValue(in, n)) : new IntValue(n);
  return v->incRef();
}

// A new date: a fast one from `in`'s pool, a pooled plain one without it.
DateValue* newDate(Tdatetime const& date, Interpreter* in) {
  if (in) return new (in) FastDateValue(in, date);
  return new DateValue(date);
}

bool isLess(int c) { return c < 0; }
bool isLessOrEqual(int c) { return c <= 0; }
bool isGreater(int c) { return c > 0; }
bool isGreaterOrEqual(int c) { return c >= 0; }

Tdatetime const EMPTY_DATE = {0, 0, 0, 0, 0, 0};

// Moves the date by n units of the option "part", all 64 bits of n; "integer
// overflow" and false, the date unchanged, when it leaves the range of dates.
bool moveDate(Tdatetime& date, int64_t n, Interpreter* in) {
  if (add_date_in_range(date, dateUnit(in), n)) return true;
  reportIntegerOverflow();
  return false;
}

// The integer's amount, negated for a subtraction. The one amount without a
// negation, the least 64-bit integer, becomes the greatest: both lie far
// beyond the range of dates.
int64_t amountOf(Value* v, bool back) {
  int64_t n = int64Of(v);
  if (!back) return n;
  return n == INT64_MIN ? INT64_MAX : -n;
}

}  // namespace

int dateUnit(Interpreter* in) {
  in = orCurrent(in);
  KivObjectValue* cls = registeredClass('d', in);
  if (!cls || !cls->options) return DATE_DAY;
  Value* option = cls->options->at("part");
  if (!option) return DATE_DAY;
  int chosen = 0;
  bool known = choiceIndex(option, chosen) && chosen >= 0 && chosen < PART_CHOICE_COUNT;
  // Released only after choiceIndex has read it and before the return, so that a temporary handed
  // out by at is not leaked.
  releaseTemp(option);
  // Units rise from second to year while the choices run the other way: choice 0 gives 6, the
  // year, and choice 2 gives 6 - 2 = 4, the day.
  return known ? DATE_YEAR - chosen : DATE_DAY;
}

// ---------------------------------------------------------------------------
// DateValue

DateValue::DateValue(unsigned int flags) : Value('d', flags), date(EMPTY_DATE) {}

DateValue::DateValue(Tdatetime const& d, unsigned int flags) : Value('d', flags), date(d) {}

void* DateValue::operator new(size_t size) {
  // A pool block holds one DateValue, so a larger derived object goes to the global heap. operator
  // delete repeats the same size test; changing one without the other would hand a block to the
  // wrong allocator.
  void* p = (size <= sizeof(DateValue)) ? dateList().getmem() : ::operator new(size);
  if (!p) throw EOutOfMemory();
  return p;
}

void DateValue::operator delete(void* p, size_t size) {
  if (size <= sizeof(DateValue)) dateList().freemem(p);
  else ::operator delete(p);
}

Value* DateValue::makeCopy() {
  DateValue* copy = new DateValue(date);
  copy->attlist = copyAttList();
  return copy;
}

Value* DateValue::makeEmpty() { return new DateValue(); }

Value* DateValue::inc(Interpreter* in) { return moveDate(date, 1, in) ? this : nullptr; }

int DateValue::name2index(char const* name, int) {
  if (!name) return -1;
  for (PartName const& p : PART_NAMES)
    if (std::strcmp(name, p.name) == 0) return p.number;
  return -1;
}

// A date part comes back as an integer with one reference already taken by heldInteger, which the
// caller has to release. An index of another type, an unknown name or a number outside 1 to 9
// gives null.
Value* DateValue::At(Value* index, Interpreter* in) {
  if (!index) return nullptr;
  int n;
  if (index->type == 's') {
    KivString name = index->asString(nullptr, nullptr);
    if (name == "attlist") return Value::at("attlist");
    n = name2index(name.c_str(), -1);
  } else if (index->type == 'i') {
    n = int32Of(index);
  } else {
    return nullptr;
  }
  in = orCurrent(in);
  switch (n) {
    case 1: return heldInteger(date.day, in);
    case 2: return heldInteger(date.month, in);
    case 3: return heldInteger(date.year, in);
    case 4: return heldInteger(date.hour, in);
    case 5: return heldInteger(date.minute, in);
    case 6: return heldInteger(date.second, in);
    case 7: return heldInteger(day_of_the_year(date), in);
    case 8: return heldInteger(day_of_the_year(date) / 7, in);
    case 9: return heldInteger(day_of_the_week(date) + 1, in);
    default: return nullptr;
  }
}

int DateValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  if (!index || index->type != 's') return 0;
  int n = name2index(index->asString(nullptr, nullptr).c_str(), -1);
  // Known names demand an integer, the computed ones included; an unknown name skips this test
  // because the base class decides on it.
  if (n != -1 && !isIntType(v)) return 0;
  if (n < 1 || n > 6) return Value::setIndValue(index, v, in);
  // The year takes all 32 bits; the other fields their low byte.
  int32_t x = int32Of(v);
  // The year alone is range-checked, since it alone holds 32 bits: a wider amount reports overflow
  // and leaves the date unchanged. Of the other fields the low byte is kept, so 257 is stored as
  // 1.
  if (n == 3 && !int32Checked(v, x)) return 0;
  uint8_t low = static_cast<uint8_t>(static_cast<uint32_t>(x) & 0xff);
  switch (n) {
    case 1: date.day = low; break;
    case 2: date.month = low; break;
    case 3: date.year = x; break;
    case 4: date.hour = low; break;
    case 5: date.minute = low; break;
    default: date.second = low; break;
  }
  return 1;
}

Value* DateValue::add(Value* v) {
  if (!isIntType(v)) return kiv_wrer("Wrong argument to add\n");
  Interpreter* in = Current_Interpreter;
  Tdatetime moved = date;
  return moveDate(moved, amountOf(v, false), in) ? newDate(moved, in) : nullptr;
}

Value* DateValue::sub(Value* v) {
  // Two dates give their distance in the current unit as an integer, 64 bits wide when 32 do not
  // hold it; a date and an integer give a date.
  if (isDate(v)) return intOrBig(dates_diff(dateOf(v), date, dateUnit(nullptr)));
  if (!isIntType(v)) return kiv_wrer("Wrong argument to sub\n");
  Tdatetime moved = date;
  return moveDate(moved, amountOf(v, true), nullptr) ? new DateValue(moved) : nullptr;
}

Value* DateValue::addAssign(Value* v, Interpreter* in) {
  if (!isIntType(v)) return kiv_wrer("Wrong argument to add\n");
  return moveDate(date, amountOf(v, false), in) ? this : nullptr;
}

Value* DateValue::subAssign(Value* v, Interpreter* in) {
  if (!isIntType(v)) return kiv_wrer("Wrong argument to sub\n");
  return moveDate(date, amountOf(v, true), in) ? this : nullptr;
}

Value* DateValue::eq(Value* v) {
  // A value of another type is simply unequal, whereas the ordering operators answer it with null.
  if (!isDate(v)) return sharedLogical(false);
  return sharedLogical(cmp_dates(date, dateOf(v)) == 0);
}

// cmp_dates tells the order by the sign of its result, and holds turns that sign into the answer,
// so the four orderings share one type check.
Value* DateValue::compareWith(Value* v, bool (*holds)(int)) {
  if (!isDate(v)) return nullptr;
  return sharedLogical(holds(cmp_dates(date, dateOf(v))));
}

Value* DateValue::ls(Value* v) { return compareWith(v, isLess); }
Value* DateValue::lse(Value* v) { return compareWith(v, isLessOrEqual); }
Value* DateValue::gt(Value* v) { return compareWith(v, isGreater); }
Value* DateValue::gte(Value* v) { return compareWith(v, isGreaterOrEqual); }

KivString DateValue::asString(char const* format, char const* second) {
  TDateFormatItem parsed[MAX_DATE_FORMAT_ITEMS];
  // items points either at the local array or at the session's parsed format, which is only
  // borrowed. An explicit format wins over the session's, and the default serves when there is
  // neither.
  TDateFormatItem const* items = parsed;
  int count = 0;
  ValueSession* shell = Current_ValueSession;
  if (format && *format) {
    parse_date_format(parsed, count, format);
  } else if (shell) {
    items = shell->dateFormat;
    count = shell->dateFormatCount;
  } else {
    parse_date_format(parsed, count, DEFAULT_DATE_FORMAT);
  }
  char buffer[256];
  size_t length = date_to_string(date, buffer, sizeof buffer, items, count);
  // The returned length is that of the whole text, even when it was cut, without the terminator:
  // 255 still fits the 256 bytes, 256 does not.
  if (length < sizeof buffer) return KivString(buffer, static_cast<int>(length));
  // Long formats and zone names: write again into a buffer of the full size.
  char* big = new char[length + 1];
  date_to_string(date, big, length + 1, items, count);
  KivString text(big, static_cast<int>(length));
  delete[] big;
  return text;
}

Value* DateValue::asStringValue(Interpreter*) { return newStringValue(asString(nullptr, nullptr)); }
char const* DateValue::getTypePrefix() { return "#>d"; }

int DateValue::isBinWritable() { return 1; }
int DateValue::showExtraInList() { return 1; }

int DateValue::get_packet_size() { return DATE_PACKET_SIZE; }

// The type takes bytes 0-1, the subtype 2-3, five single-byte fields 4-8 and the year 9-12, which
// makes 13. from_bin_packet reads in this order, so both must change together.
void DateValue::get_as_packet(char* out) {
  putLE16(out, type);
  putLE16(out + 2, subtype);
  out[4] = static_cast<char>(date.day);
  out[5] = static_cast<char>(date.month);
  out[6] = static_cast<char>(date.hour);
  out[7] = static_cast<char>(date.minute);
  out[8] = static_cast<char>(date.second);
  putLE32(out + 9, static_cast<uint32_t>(date.year));
}

bool DateValue::from_bin_packet(PacketReader& in) {
  in.skip(4);
  char const* fields = in.bytes(5);
  int32_t year = in.i32();
  // Everything is read before the first assignment, so a short packet leaves the date untouched.
  if (!fields || !in.ok()) return false;
  date.day = static_cast<uint8_t>(fields[0]);
  date.month = static_cast<uint8_t>(fields[1]);
  date.hour = static_cast<uint8_t>(fields[2]);
  date.minute = static_cast<uint8_t>(fields[3]);
  date.second = static_cast<uint8_t>(fields[4]);
  date.year = year;
  return true;
}

// ---------------------------------------------------------------------------
// FastDateValue

FastDateValue::FastDateValue(Interpreter* in, Tdatetime const& d, unsigned int flags)
    : DateValue(d, flags), interpreter(in) {}

FastDateValue::FastDateValue(Interpreter* in, unsigned int flags) : DateValue(flags), interpreter(in) {}

void* FastDateValue::operator new(size_t size, Interpreter* in) {
  // allocFast notes the pool ahead of the object, which lets operator delete return the block
  // without knowing the interpreter.
  void* p = in->allocFast(Interpreter::FAST_DATE, size);
  if (!p) throw EOutOfMemory();
  return p;
}

// This form runs when a constructor throws after the placement new; the one below serves ordinary
// deletion.
void FastDateValue::operator delete(void* p, Interpreter*) { Interpreter::freeFast(p, Interpreter::FAST_DATE); }
void FastDateValue::operator delete(void* p) { Interpreter::freeFast(p, Interpreter::FAST_DATE); }

Value* FastDateValue::makeCopy() {
  FastDateValue* copy = new (interpreter) FastDateValue(interpreter, date);
  copy->attlist = copyAttList();
  return copy;
}

Value* FastDateValue::makeEmpty() { return new (interpreter) FastDateValue(interpreter); }
