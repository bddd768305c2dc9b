/*
 * Stores a row of truth bits as an integer payload plus a bit count, and gives it logic, indexing,
 * text and packet forms. Position 1 is the leftmost bit, held at bit count - 1 of the payload, so
 * the string "101L" becomes payload 5 with count 3. Plain yes/no answers come from two shared
 * objects that makeSharedLogicals must have built first; some methods recognise an answer by its
 * address. Because those objects are shared, the assigning operators return a different object for
 * one-bit values and change longer ones in place, so callers must use the returned pointer.
 */
#include "values/logvalues.h"

#include <cstring>

#include <vector>

#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "foundation/misc.h"
#include "values/rangevalues.h"
#include "values/operators.h"
#include "values/packets.h"
#include "values/realvalues.h"

LogicalValue* LogicalValues[2] = {nullptr, nullptr};
// These are references to the array slots, not copies, so they follow when makeSharedLogicals
// fills the slots and freeSharedLogicals clears them.
LogicalValue*& FalseLogicalValue = LogicalValues[0];
LogicalValue*& TrueLogicalValue = LogicalValues[1];

// Slots already filled are kept, so a repeated call is harmless. The extra reference belongs to
// the table and lasts until freeSharedLogicals gives it back.
void makeSharedLogicals() {
  for (int truth = 0; truth < 2; ++truth) {
    if (LogicalValues[truth]) continue;
    LogicalValues[truth] = new LogicalValue(truth, 1, VF_LIST_MARK);
    LogicalValues[truth]->incRef();
  }
}

void freeSharedLogicals() {
  for (int truth = 0; truth < 2; ++truth) {
    releaseValue(LogicalValues[truth]);
    LogicalValues[truth] = nullptr;
  }
}

namespace {

// Accepts null, so one test covers both a missing operand and a wrong type; asLogical casts
// unchecked and relies on a type test made before it.
bool isLogical(Value* v) { return v && v->type == 'l'; }
LogicalValue* asLogical(Value* v) { return static_cast<LogicalValue*>(v); }

// The low n bits of a word (all 32 for n of 32 or more).
uint32_t lowMask(int n) {
  if (n <= 0) return 0;
  // Shifting a 32-bit word by 32 is undefined, so the full mask is a case of its own.
  if (n >= 32) return 0xffffffffu;
  return (1u << n) - 1u;
}

// x followed by the `count` bits of `tail`, kept to one 32-bit word.
int32_t joinBits(int32_t x, int32_t tail, int count) {
  // The 64-bit intermediate makes a shift by 32 valid, and the narrowing then drops the leading
  // bits that no longer fit. For example 101 followed by 01 is 5 << 2 | 1 = 21, or 10101.
  uint64_t joined = ((uint64_t)(uint32_t)x << (count > 0 ? count : 0)) | (uint32_t)tail;
  return (int32_t)(uint32_t)joined;
}

int16_t joinedCount(int a, int b) { return (int16_t)(a + b > 32 ? 32 : a + b); }

int popCount(uint32_t x) {
  int n = 0;
  // Each turn clears the lowest set bit: 12 goes to 8, then 0, giving 2.
  for (; x; x &= x - 1) ++n;
  return n;
}

}  // namespace

LogicalValue::LogicalValue(int32_t bits, int16_t n, unsigned int f) : IntValue(bits, f, 'l'), count(n) {}

LogicalValue::LogicalValue(KivString const& text, unsigned int f) : IntValue(0, f, 'l'), count(0) {
  update(text);
}

// The words yes and no give one bit. In other text a final L is dropped, any character but '0'
// counts as 1, and characters after the 32nd are ignored. Empty text gives count 0 and payload 0.
void LogicalValue::update(KivString const& text) {
  if (text == "yes" || text == "no") {
    count = 1;
    value = text == "yes" ? 1 : 0;
    return;
  }
  int length = text.length();
  if (length > 0 && text[length - 1] == 'L') --length;
  int n = length < 32 ? length : 32;
  uint32_t bits = 0;
  for (int i = 0; i < n; ++i) bits = (bits << 1) | (text[i] != '0' ? 1u : 0u);
  value = (int32_t)bits;
  count = (int16_t)n;
}

// ---------------------------------------------------------------------------
// Comparison and logic

Value* LogicalValue::eq(Value* v) {
  // Count and payload must both agree, so 01L and 1L differ although each has payload 1.
  if (isLogical(v)) return sharedLogical(asLogical(v)->count == count && asLogical(v)->value == value);
  // Against another type the ranks of the two types are compared, not the contents; a null or
  // untyped operand has no answer.
  if (v && v->type != 0 && type != 0) return sharedLogical(getVTypeWeight(type) == getVTypeWeight(v->type));
  return nullptr;
}

namespace {

enum { LS, GT, LSE, GTE };

template <class N>
bool relation(N a, N b, int op) {
  switch (op) {
    case LS: return a < b;
    case GT: return a > b;
    case LSE: return a <= b;
    default: return a >= b;
  }
}

// Orders two logical values by payload alone, without their counts, and other types by rank as eq
// does.
Value* compareLogical(LogicalValue* self, Value* v, int op) {
  if (isLogical(v)) return sharedLogical(relation<int32_t>(self->value, asLogical(v)->value, op));
  if (v && v->type != 0) return sharedLogical(relation<int>(getVTypeWeight(self->type), getVTypeWeight(v->type), op));
  return nullptr;
}

}  // namespace

Value* LogicalValue::ls(Value* v) { return compareLogical(this, v, LS); }
Value* LogicalValue::gt(Value* v) { return compareLogical(this, v, GT); }
Value* LogicalValue::lse(Value* v) { return compareLogical(this, v, LSE); }
Value* LogicalValue::gte(Value* v) { return compareLogical(this, v, GTE); }

Value* LogicalValue::land(Value* v) {
  if (isIntType(v)) return sharedLogical(value != 0 && int64Of(v) != 0);
  if (isLogical(v)) {
    // With several bits on the left the result is bit by bit and keeps the left count; a one-bit
    // left side asks for the truth of the whole right side.
    if (count > 1) return new LogicalValue(value & asLogical(v)->value, count);
    return sharedLogical(value != 0 && asLogical(v)->value != 0);
  }
  if (!v) return nullptr;
  Value* lv = v->asLogicalValue(nullptr);
  Value* result = isLogical(lv) ? land(lv) : nullptr;
  // The converted operand may be the same shared object as the result, so it is released only when
  // the two differ.
  if (lv != result) releaseTemp(lv);
  return result;
}

Value* LogicalValue::lor(Value* v) {
  if (isIntType(v)) return sharedLogical(value != 0 || int64Of(v) != 0);
  if (isLogical(v)) {
    if (count > 1) return new LogicalValue(value | asLogical(v)->value, count);
    return sharedLogical(value != 0 || asLogical(v)->value != 0);
  }
  if (!v) return nullptr;
  Value* lv = v->asLogicalValue(nullptr);
  if (!isLogical(lv)) {
    // No logical form of v: the root's fallback would come straight back
    // here, so there is no answer.
    releaseTemp(lv);
    return nullptr;
  }
  // The truth is worked out before the release, since lv may not outlive it. Unlike land, a
  // converted operand gives a single yes or no here even when this value has several bits.
  bool truth = value != 0 || asLogical(lv)->value != 0;
  releaseTemp(lv);
  return sharedLogical(truth);
}

Value* LogicalValue::nnot() { return sharedLogical(value == 0); }

Value* LogicalValue::bit_and(Value* v) {
  if (!isLogical(v)) return nullptr;
  return new LogicalValue(value & asLogical(v)->value, count);
}

Value* LogicalValue::bit_or(Value* v) {
  if (!isLogical(v)) return nullptr;
  return new LogicalValue(value | asLogical(v)->value, count);
}

Value* LogicalValue::bit_nnot() {
  if (count == 1) return sharedLogical(value == 0);
  // The mask keeps the inverted bits above count out of the payload: for 101, ~5 & 7 is 2, or 010.
  return new LogicalValue((int32_t)(~(uint32_t)value & lowMask(count)), count);
}

Value* LogicalValue::shift_left(Value* v) {
  if (!isIntType(v)) return nullptr;
  // The mask holds the distance to 0..31, the range a 32-bit shift allows, so a distance of 32
  // shifts by 0.
  int n = int32Of(v) & 31;
  return new LogicalValue((int32_t)((uint32_t)value << n), count);
}

Value* LogicalValue::shift_right(Value* v) {
  if (!isIntType(v)) return nullptr;
  return new LogicalValue(value >> (int32Of(v) & 31), count);
}

Value* LogicalValue::match(Value* v) {
  if (!isLogical(v)) return nullptr;
  int32_t pattern = asLogical(v)->value;
  // Every bit set in the pattern must be set here too: 111 matches 101, but 101 does not match
  // 111. A pattern with no set bits matches any value.
  return sharedLogical((pattern & value) == pattern);
}

Value* LogicalValue::nmatch(Value* v) {
  Value* r = match(v);
  if (!r) return nullptr;
  // match answers with a shared object, so comparing addresses is enough to invert it.
  return sharedLogical(r == FalseLogicalValue);
}

// Returning null replaces the integer multiplication inherited through IntValue.
Value* LogicalValue::mul(Value*) { return nullptr; }

Value* LogicalValue::append(Value* v) {
  if (!isLogical(v)) return nullptr;
  LogicalValue* tail = asLogical(v);
  return new LogicalValue(joinBits(value, tail->value, tail->count), joinedCount(count, tail->count));
}

Value* LogicalValue::appendAssign(Value* v, bool, Interpreter*) {
  if (!isLogical(v)) return nullptr;
  LogicalValue* tail = asLogical(v);
  // A one-bit value may be the shared yes or no, and changing that in place would change it for
  // all its holders, so a new object is returned.
  if (count < 2) return new LogicalValue(joinBits(value, tail->value, tail->count), joinedCount(1, tail->count));
  // The payload must change before the count, because v may be this same object. 101 appended to
  // itself is 5 << 3 | 5 = 45 with count 6; a count already raised to 6 would shift too far.
  value = joinBits(value, tail->value, tail->count);
  count = joinedCount(count, tail->count);
  return this;
}

Value* LogicalValue::andAssign(Value* v, Interpreter*) {
  if (!isLogical(v)) return nullptr;
  // One-bit values answer with a shared object and stay unchanged; longer ones are updated in
  // place.
  if (count == 1) return sharedLogical(value != 0 && asLogical(v)->value != 0);
  value &= asLogical(v)->value;
  return this;
}

Value* LogicalValue::orAssign(Value* v, Interpreter*) {
  if (!isLogical(v)) return nullptr;
  if (count == 1) return sharedLogical(value != 0 || asLogical(v)->value != 0);
  value |= asLogical(v)->value;
  return this;
}

// These null results block the integer arithmetic that would otherwise be inherited and applied to
// the payload.
Value* LogicalValue::addAssign(Value*, Interpreter*) { return nullptr; }
Value* LogicalValue::subAssign(Value*, Interpreter*) { return nullptr; }
Value* LogicalValue::mulAssign(Value*, Interpreter*) { return nullptr; }
Value* LogicalValue::divAssign(Value*, Interpreter*) { return nullptr; }
Value* LogicalValue::inc(Interpreter*) { return nullptr; }

// ---------------------------------------------------------------------------
// Elements

int LogicalValue::size(int, int) { return count; }

// Unlike At, this adds no reference and gives null without a message when the position is out of
// range.
Value* LogicalValue::at(int position, Interpreter*) {
  if (position < 1 || position > count) return nullptr;
  return sharedLogical(bitAt(position));
}

// Every element handed out carries one reference for the caller.
Value* LogicalValue::At(Value* index, Interpreter* in) {
  if (isIntType(index)) {
    int32_t position = int32Of(index);
    if (position < 1 || position > count) {
      kiv_wrer("index %i out of range [1:%d]\n", position, (int)count);
      return nullptr;
    }
    return sharedLogical(bitAt(position))->incRef();
  }
  if (index && index->type == 'I') return atPositions(index);
  if (index && index->type == ':') {
    RangeValue* range = static_cast<RangeValue*>(index);
    // The range is clipped to 1..count and an empty remainder gives null. Positions 2 to 3 of 1011
    // give 01, payload 1 with count 2.
    int32_t a = range->from < 1 ? 1 : range->from;
    int32_t b = range->to > count ? count : range->to;
    if (a > b) return nullptr;
    if (a == b) return sharedLogical(bitAt(a))->incRef();
    uint32_t bits = 0;
    for (int32_t p = a; p <= b; ++p) bits = (bits << 1) | (bitAt(p) ? 1u : 0u);
    return (new LogicalValue((int32_t)bits, (int16_t)(b - a + 1)))->incRef();
  }
  return Value::At(index, in);
}

int LogicalValue::setIndValue(Value* index, Value* v, Interpreter* in) {
  if (isIntType(index)) {
    int32_t position = int32Of(index);
    if (position < 1 || position > count) {
      kiv_wrer("index %i out of range [1:%d]\n", position, (int)count);
      return 0;
    }
    Value* truth = v ? v->getValue(in)->asLogicalValue(in) : nullptr;
    // The check above keeps the shift within 0..count - 1; with count 4, position 1 is the bit
    // worth 8.
    uint32_t bit = 1u << (count - position);
    // The test is by address, which works because asLogicalValue returns the shared object for
    // one-bit values. A null or any other result clears the bit.
    if (truth == TrueLogicalValue) value = (int32_t)((uint32_t)value | bit);
    else value = (int32_t)((uint32_t)value & ~bit);
    releaseTemp(truth);
    return 1;
  }
  if (index && index->type == 'I') return setPositions(index, v ? v->getValue(in) : nullptr);
  return Value::setIndValue(index, v, in);
}

// Positions of an integer-array index, each within 1..count, else null
// after a message.
bool LogicalValue::positionsOf(Value* index, std::vector<int32_t>& list) {
  bool exclude = false;
  list = indexPositions(index, exclude);
  for (int32_t p : list) {
    if (p < 1 || p > count) {
      kiv_wrer("index %i out of range [1:%d]\n", p, (int)count);
      return false;
    }
  }
  return true;
}

// One position gives its truth value; several a logical value of their bits
// in the listed order.
Value* LogicalValue::atPositions(Value* index) {
  std::vector<int32_t> list;
  if (!positionsOf(index, list)) return nullptr;
  int k = (int)list.size();
  if (k == 1) return sharedLogical(bitAt(list[0]))->incRef();
  if (k < 1 || k > 32) {
    kiv_wrer("wrong number of positions [%d], at most 32\n", k);
    return nullptr;
  }
  // The first listed position ends up leftmost: positions 4, 1, 2 of 1011 give 110, or 6.
  uint32_t bits = 0;
  for (int32_t p : list) bits = (bits << 1) | (bitAt(p) ? 1u : 0u);
  return (new LogicalValue((int32_t)bits, (int16_t)k))->incRef();
}

// An integer or a one-bit value sets every listed position to its truth; a
// logical value of c bits gives its bits in order (positions past them
// are cleared). Positions outside 1..count are skipped.
int LogicalValue::setPositions(Value* index, Value* v) {
  if (!v || (v->type != 'i' && v->type != 'l')) return 0;
  bool single = v->type == 'i' || asLogical(v)->count <= 1;
  int c = v->type == 'l' ? asLogical(v)->count : 1;
  uint32_t word = (uint32_t)int32Of(v);
  bool exclude = false;
  std::vector<int32_t> list = indexPositions(index, exclude);
  for (size_t j = 0; j < list.size(); ++j) {
    int32_t p = list[j];
    if (p < 1 || p > count) continue;
    // Testing j against c first keeps the shift from going negative. Assigning 10L to positions 1,
    // 2, 3 sets the first and clears the other two.
    bool on = single ? int64Of(v) != 0 : ((int)j < c && ((word >> (c - 1 - (int)j)) & 1u));
    uint32_t bit = 1u << (count - p);
    value = (int32_t)(on ? ((uint32_t)value | bit) : ((uint32_t)value & ~bit));
  }
  return 1;
}

// Without an argument this is the number of bits; with one it counts the bits of that truth, so
// 1011 gives 3 for a true argument and 1 for a false one. Other types give 0.
Value* LogicalValue::nof(Value* v) {
  if (!v) return new IntValue(count);
  if (isIntType(v) || isLogical(v)) {
    // shift_left can leave bits above count in the payload, and the mask keeps them out of the
    // tally.
    int trues = popCount((uint32_t)value & lowMask(count));
    return new IntValue(int64Of(v) != 0 ? trues : count - trues);
  }
  return new IntValue(0);
}

// ---------------------------------------------------------------------------
// Conversions and text

Value* LogicalValue::asLogicalValue(Interpreter*) {
  if (count == 1) return sharedLogical(value != 0);
  return new LogicalValue(value, count);
}

Value* LogicalValue::asIntValue(Interpreter*) { return new IntValue(value); }
Value* LogicalValue::asBigIntValue(Interpreter*) { return new BigIntValue((int64_t)value); }
Value* LogicalValue::asRealValue(Interpreter*) { return new RealValue((double)value); }

Value* LogicalValue::asArrayValue(Interpreter*, VType) { return asLarrayValue(nullptr); }
Value* LogicalValue::asStringValue(Interpreter*) { return newStringValue(asString(nullptr, nullptr)); }

// Produces text that update reads back to the same bits; an empty value becomes a lone L.
KivString LogicalValue::asString(char const*, char const*) {
  if (count == 1) return KivString(value ? "yes" : "no");
  KivString text("");
  for (int p = 1; p <= count; ++p) text += bitAt(p) ? '1' : '0';
  text += 'L';
  return text;
}

KivString LogicalValue::objInfo() {
  KivString text("(");
  text += itoa((int)count);
  text += " bits)";
  return text;
}

char const* LogicalValue::getDefName() { return "l_out"; }
char const* LogicalValue::getDefFileName() { return "logical"; }
char const* LogicalValue::getTypePrefix() { return "#>l"; }

// Makes a separate object even for one bit, unlike asLogicalValue, and carries the attribute list
// along.
Value* LogicalValue::makeCopy() {
  LogicalValue* copy = new LogicalValue(value, count);
  copy->attlist = copyAttList();
  return copy;
}

Value* LogicalValue::makeFastCopy(Interpreter*) { return makeCopy(); }
int LogicalValue::isBinWritable() { return 1; }
int LogicalValue::isTextWritable() { return 1; }
int LogicalValue::showExtraInList() { return 1; }
// Two bytes each for type, subtype and count, then four for the payload; get_as_packet and
// from_bin_packet must keep to the same layout.
int LogicalValue::get_packet_size() { return 10; }

void LogicalValue::get_as_packet(char* out) {
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE16(out + 4, count);
  putLE32(out + 6, (uint32_t)value);
}

bool LogicalValue::from_bin_packet(PacketReader& in) {
  // Passes over the type and subtype.
  in.skip(4);
  int16_t n = in.i16();
  int32_t bits = in.i32();
  // Checked before any member is written, so a failed read leaves the value as it was.
  if (!in.ok()) return false;
  // Holds the count to what one 32-bit payload can carry: -3 becomes 0 and 40 becomes 32.
  count = (int16_t)(n < 0 ? 0 : (n > 32 ? 32 : n));
  value = bits;
  return true;
}
