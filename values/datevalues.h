// Date values: one calendar date with a time of day. Arithmetic adds and
// subtracts whole numbers of the unit chosen by the date class option
// "part" (day unless a script changed it); the parts of a date are read and
// set by name or number.
#ifndef KIV_VALUES_DATEVALUES_H
#define KIV_VALUES_DATEVALUES_H

#include <cstddef>

#include "values/date_misc.h"
#include "values/values.h"

// Size of a date's packet: class id, subtype, five bytes of fields, the year.
const int DATE_PACKET_SIZE = 13;

class DateValue : public Value {
 public:
  Tdatetime date;

  // All six fields 0.
  explicit DateValue(unsigned int flags = VF_DEFAULT);
  explicit DateValue(Tdatetime const& date, unsigned int flags = VF_DEFAULT);

  // Storage from the process-wide pool of date values.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);

  Value* makeCopy() override;
  Value* makeEmpty() override;
  Value* inc(Interpreter* in) override;

  using Value::At;
  using Value::setIndValue;
  int name2index(char const* name, int from) override;
  Value* At(Value* index, Interpreter* in) override;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;

  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  Value* addAssign(Value* v, Interpreter* in) override;
  Value* subAssign(Value* v, Interpreter* in) override;

  Value* eq(Value* v) override;
  Value* ls(Value* v) override;
  Value* lse(Value* v) override;
  Value* gt(Value* v) override;
  Value* gte(Value* v) override;

  KivString asString(char const* format, char const* second) override;
  Value* asStringValue(Interpreter* in) override;
  char const* getTypePrefix() override;
  int isBinWritable() override;
  int showExtraInList() override;

  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;  // in io/kivread.cpp

 private:
  Value* compareWith(Value* v, bool (*holds)(int));
};

// A date whose block comes from an interpreter's pool and returns there.
class FastDateValue : public DateValue {
 public:
  Interpreter* interpreter;

  FastDateValue(Interpreter* in, Tdatetime const& date, unsigned int flags = VF_DEFAULT);
  explicit FastDateValue(Interpreter* in, unsigned int flags = VF_DEFAULT);

  static void* operator new(size_t size, Interpreter* in);
  static void operator delete(void* p, Interpreter* in);
  static void operator delete(void* p);
  // Only an interpreter's pool may hold a fast date.
  static void* operator new(size_t size) = delete;

  Value* makeCopy() override;
  Value* makeEmpty() override;
};

// The unit of date arithmetic (DATE_SECOND .. DATE_YEAR) chosen by the date
// class option "part" of the session of `in` (the current one when null);
// DATE_DAY when the option is absent or unknown.
int dateUnit(Interpreter* in);

#endif
