/*
 * Keeps a range as two 32-bit ends and an iteration position, and serves the Value interface from
 * them. Items are not stored: size counts them from the ends, and the integer conversions build on
 * that count. A copy starts again at from, while a packet carries current, so a range read back
 * keeps its place.
 */
#include "values/rangevalues.h"

#include <new>

#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "values/intvalues.h"
#include "values/packets.h"

RangeValue::RangeValue(int32_t a, int32_t b, unsigned int f)
    : Value(':', f), from(a), to(b), current(a), excluded(0) {}

int RangeValue::size(int, int) {
  if (to < from) return 0;
  // The difference is taken in 64 bits because two 32-bit ends can lie further apart than an int
  // holds: -2147483648:2147483647 counts 4294967296 items and is reported as INT32_MAX.
  int64_t n = (int64_t)to - (int64_t)from + 1;
  return n > INT32_MAX ? INT32_MAX : (int)n;
}

Value* RangeValue::makeCopy() { return new RangeValue(from, to); }

KivString RangeValue::Type(int) { return KivString("range"); }
KivString RangeValue::FullType() { return KivString("range"); }

KivString RangeValue::asString(char const*, char const*) { return itoa(from) + ":" + itoa(to); }

Value* RangeValue::asIntValue(Interpreter*) { return new IntValue(size(0, -1)); }

Value* RangeValue::asIarrayValue(Interpreter*) {
  // An open end stands for "up to the last item" of an array the range does
  // not know; it has no integer-array form.
  if (to == INT32_MAX) {
    kiv_wrer("can not make an integer array of the open range %d:%d\n", from, to);
    return nullptr;
  }
  int n = size(0, -1);
  int32_t* items = n > 0 ? new (std::nothrow) int32_t[size_t(n)] : nullptr;
  if (n > 0 && !items) throw EOutOfMemory();
  for (int i = 0; i < n; ++i) items[i] = from + i;
  Value* array = newIarrayValue(items, n);
  delete[] items;
  return array;
}

int RangeValue::get_packet_size() { return 16; }

void RangeValue::get_as_packet(char* out) {
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE32(out + 4, uint32_t(from));
  putLE32(out + 8, uint32_t(to));
  putLE32(out + 12, uint32_t(current));
}

bool RangeValue::from_bin_packet(PacketReader& in) {
  in.skip(4);
  int32_t f = in.i32();
  int32_t t = in.i32();
  int32_t c = in.i32();
  // The fields change only after a complete read, so a failed packet leaves the range as it was.
  if (!in.ok()) return false;
  from = f;
  to = t;
  current = c;
  return true;
}

int RangeValue::isBinWritable() { return 1; }
int RangeValue::showExtraInList() { return 1; }
