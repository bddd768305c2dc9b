/*
 * Checks the behaviour that values inherit when they define nothing of their own, together with
 * reference counts, pooled blocks, type codes, class registration and packet bytes. Tests on the
 * ValueTest session read error text through output(), which empties the captured string, so a
 * message left unread would turn up in the next comparison. Probe stands in for a typed value with
 * no class, and its static counter shows when a release really destroys. Stack values here are
 * never released down to destruction, while heap values must end with a balanced count. The weight
 * and little-endian tests need no session.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/values/value_fixture.h"
#include "values/datevalues.h"
#include "values/values.h"

namespace {

// A value of any type code that counts its destructions.
struct Probe : Value {
  // Shared by the tests, so each one that reads it sets it to 0 first.
  static int destroyed;
  // The default 'q' is a code that these tests register no class for, which leaves the root's own
  // answers visible.
  explicit Probe(VType t = 'q') : Value(t, VF_DEFAULT) {}
  ~Probe() override { ++destroyed; }
};
int Probe::destroyed = 0;

}  // namespace

using RootValueTest = ValueTest;

namespace {

// The smallest distance between the blocks of `count` live values made by
// `make`, each checked for the value's alignment. Blocks of one pool never
// overlap, and enough of them fill a chunk side by side: the smallest
// distance is the pool's stride.
template <class T, class Make>
ptrdiff_t smallestGap(int count, Make make) {
  std::vector<Value*> made;
  std::vector<uintptr_t> at;
  for (int i = 0; i < count; ++i) {
    // All values stay alive until the gaps are measured; a block freed early could be handed out
    // again and give the same address twice.
    T* v = make(i);
    v->incRef();
    made.push_back(v);
    at.push_back(reinterpret_cast<uintptr_t>(v));
    EXPECT_EQ(at.back() % alignof(T), 0u);
  }
  std::sort(at.begin(), at.end());
  // Returned unchanged when fewer than two values are made, so an empty measurement cannot pass
  // for a stride.
  ptrdiff_t gap = PTRDIFF_MAX;
  // After sorting, the closest pair must be neighbours: addresses 0, 40, 80 and 200 give gaps 40,
  // 40 and 120, hence 40. The larger jumps between chunks drop out.
  for (size_t i = 1; i < at.size(); ++i) gap = std::min(gap, ptrdiff_t(at[i] - at[i - 1]));
  // Each value has count 1 from the loop above, so this release destroys it.
  for (Value* v : made) v->release();
  return gap;
}

}  // namespace

// The pools of plain values lay blocks out at the value's own size: an
// integer of 40 bytes takes 40, not the 48 of the platform's largest
// alignment.
TEST_F(RootValueTest, PooledValuesPackAtTheirOwnSize) {
  const int count = 3000;  // more than two chunks of any of the pools
  EXPECT_EQ(smallestGap<IntValue>(count, [](int i) { return new IntValue(i); }), ptrdiff_t(sizeof(IntValue)));
  EXPECT_EQ(smallestGap<RealValue>(count, [](int i) { return new RealValue(i + 0.5); }),
            ptrdiff_t(sizeof(RealValue)));
  EXPECT_EQ(smallestGap<DateValue>(count, [](int) { return new DateValue(); }), ptrdiff_t(sizeof(DateValue)));
}

TEST_F(RootValueTest, ReleaseDestroysAtCountZeroOrOne) {
  Probe::destroyed = 0;
  (new Probe())->release();  // never kept: 0 -> -1
  EXPECT_EQ(Probe::destroyed, 1);

  // Two holds need two releases: 2 -> 1 keeps the probe, and 1 -> 0 destroys it. After the second
  // release p dangles, so only the static counter is read.
  Probe* p = new Probe();
  p->incRef();
  p->incRef();
  p->release();
  EXPECT_EQ(Probe::destroyed, 1);
  EXPECT_EQ(p->refcount, 1);
  p->release();
  EXPECT_EQ(Probe::destroyed, 2);
}

TEST_F(RootValueTest, ConstructionDefaults) {
  // The one-argument constructor takes flags, not a type, so the type code stays 0. Other tests
  // call such a value untyped.
  Value v(VF_DEFAULT);
  EXPECT_EQ(v.refcount, 0);
  EXPECT_EQ(v.type, 0);
  EXPECT_EQ(v.subtype, 0);
  // 13 is 8 + 4 + 1: three flag bits are set in a fresh value.
  EXPECT_EQ(v.flags, 13u);
  EXPECT_EQ(v.attlist, nullptr);
  EXPECT_EQ(VF_DEFAULT, 13u);
}

TEST_F(RootValueTest, SizeCountsTypedValuesOnly) {
  Value untyped(VF_DEFAULT);
  NULLValue null('i');
  Probe other;
  // Type 0 and a typed null count as no element; any other root value counts as one.
  EXPECT_EQ(untyped.size(0, -1), 0);
  EXPECT_EQ(null.size(0, -1), 0);
  EXPECT_EQ(other.size(0, -1), 1);
}

TEST_F(RootValueTest, ConvertToOwnTypeSharesTheValue) {
  IntValue* x = hold(new IntValue(5));
  // Converting to the value's own code makes no new object but adds a hold, 1 -> 2, so the result
  // needs its own release as well as the original.
  Value* c = x->convert('i', in);
  EXPECT_EQ(c, x);
  EXPECT_EQ(x->refcount, 2);
  c->release();
  x->release();
}

TEST_F(RootValueTest, ConvertRoutes) {
  Probe p('q');
  Value* n = p.convert('E', in);  // no conversion for that code
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->type, '0');
  EXPECT_EQ(static_cast<NULLValue*>(n)->wanted, 0);
  n->release();

  Value untyped(VF_DEFAULT);
  // Without a source type or a wanted type there is no typed null to give, so the result is a
  // plain nullptr that the caller must check for.
  EXPECT_EQ(untyped.convert('i', in), nullptr);
  EXPECT_EQ(p.convert(0, in), nullptr);

  struct Case {
    VType want;
    // Differs from the asked code only for 'e', where the null wants 'i'.
    VType wanted;  // of the typed null the probe gives
  } cases[] = {{'i', 'i'}, {'e', 'i'}, {'r', 'r'}, {'d', 'd'}, {'I', 'I'},
               {'R', 'R'}, {'S', 'S'}, {'L', 'L'}, {'c', 'c'}};
  for (Case const& c : cases) {
    Value* r = p.convert(c.want, in);
    ASSERT_NE(r, nullptr) << (char)c.want;
    EXPECT_EQ(r->type, '0') << (char)c.want;
    // For a null, type is '0' while getType(0) reports the code it stands for, so the two must not
    // be interchanged.
    EXPECT_EQ(r->getType(0), c.wanted) << (char)c.want;
    r->release();
  }
}

TEST_F(RootValueTest, LogicalFormOfTheRoot) {
  Value untyped(VF_DEFAULT);
  Probe other;
  // No type means no logical form, which is different from false: a typed value without a form of
  // its own answers false.
  EXPECT_EQ(untyped.asLogicalValue(in), nullptr);
  EXPECT_TRUE(isFalse(other.asLogicalValue(in)));
  // land and lor go through the logical form.
  IntValue one(1);
  // The probe counts as false and the integer 1 as true, so land gives false and lor gives true.
  EXPECT_TRUE(isFalse(other.land(&one)));
  EXPECT_TRUE(isTrue(other.lor(&one)));
  // The missing logical form on the left wins, even though the right operand is true.
  EXPECT_EQ(untyped.lor(&one), nullptr);
}

TEST_F(RootValueTest, TypeNamesComeFromTheClassTable) {
  // Names are looked up by type code, so the classes must be registered before any name is asked
  // for. The full name of the big integer and of the character puts "integer" in front of the name
  // found under 'e' or 'h'.
  addClass("integer", 'i');
  addClass("long", 'e');
  addClass("char", 'h');
  IntValue x(1);
  BigIntValue big(1);
  CharValue ch('a');
  Probe unknown('q');
  EXPECT_EQ(x.Type(0), "integer");
  EXPECT_EQ(x.FullType(), "integer");
  EXPECT_EQ(big.FullType(), "integer.long");
  EXPECT_EQ(ch.FullType(), "integer.char");
  // A code with no class in the table gives an empty name and no failure.
  EXPECT_EQ(unknown.Type(0), "");
  EXPECT_EQ(unknown.FullType(), "");
}

TEST_F(RootValueTest, RangeErrorMessages) {
  Probe p;
  // The index -1 is left out of the message, while 7 is printed. Both calls return nullptr.
  EXPECT_EQ(p.rangeError(-1, false), nullptr);
  EXPECT_EQ(output(), " Error> index out of range [1:1]\n");
  EXPECT_EQ(p.rangeError(7, false), nullptr);
  EXPECT_EQ(output(), " Error> index 7 out of range [1:1]\n");
}

TEST_F(RootValueTest, UntypedPacketAndRefusals) {
  Value untyped(VF_DEFAULT);
  // The packet is type then subtype, two bytes each with the low byte first: type 0 and subtype 3
  // give 0, 0, 3, 0. The fifth byte still being 9 shows that nothing is written past the four.
  untyped.subtype = 3;
  char buffer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(untyped.get_packet_size(), 4);
  untyped.get_as_packet(buffer);
  EXPECT_EQ(std::vector<char>(buffer, buffer + 5), (std::vector<char>{0, 0, 3, 0, 9}));
  EXPECT_EQ(readClassPart(untyped, buffer, sizeof buffer), 4);

  // A typed value without a packet form reports size 0, and both writing and reading leave an
  // error message instead of data.
  Probe p;
  EXPECT_EQ(p.get_packet_size(), 0);
  p.get_as_packet(buffer);
  EXPECT_EQ(output(), " Error> Binary representation not implemented for this object\n");
  EXPECT_EQ(readClassPart(p, buffer, sizeof buffer), 0);
  EXPECT_EQ(output(), " Error> Binary representation not implemented for this object\n");
}

TEST_F(RootValueTest, DefaultsThatRefuse) {
  Probe p;
  IntValue one(1);
  EXPECT_EQ(p.add(&one), nullptr);
  EXPECT_EQ(p._sub(&one), nullptr);
  EXPECT_EQ(p.addAssign(&one, in), nullptr);
  EXPECT_EQ(p.at(1, in), nullptr);
  EXPECT_EQ(p.At(&one, in), nullptr);
  EXPECT_EQ(p.setIndValue(&one, &one, in), 0);
  // A plain value is its own value; the hold count is not part of this check.
  EXPECT_EQ(p.getValue(in), &p);
  // 1 lets a change go ahead, so a value with no handler of its own does not block assignments.
  EXPECT_EQ(p.OnChange(&one, nullptr), 1);
  EXPECT_EQ(p.asString(nullptr, nullptr), "");
  // The reflected forms of the commutative operators ask the other operand.
  Value* r = p._add(&one);
  EXPECT_EQ(r, nullptr);  // the integer does not know the probe
  // set_at("attlist", v) with v not a collection falls to set_at(-1, v).
  EXPECT_EQ(p.set_at("attlist", &one), 0);
  EXPECT_EQ(p.attlist, nullptr);
}

TEST_F(RootValueTest, SafePointersCountTheTarget) {
  Probe::destroyed = 0;
  Probe* target = new Probe();
  // A safe pointer counts like a hold, 0 -> 1. Removing it takes the count back and destroys the
  // target, which must not be touched afterwards.
  target->addSafePointer(nullptr);
  EXPECT_EQ(target->refcount, 1);
  target->delSafePointer(nullptr);
  EXPECT_EQ(Probe::destroyed, 1);
}

TEST_F(RootValueTest, WriteWithAndWithoutHeader) {
  IntValue x(42);
  // RW_TEXT puts a line with the type code and name before the value and ends with a newline;
  // RW_KIV writes the bare value.
  EXPECT_EQ(x.write(kivout, "n", nullptr, nullptr, true, RW_TEXT), 1);
  EXPECT_EQ(output(), "#>i n\n42\n");
  x.write(kivout, "n", nullptr, nullptr, true, RW_KIV);
  EXPECT_EQ(output(), "42");
  x.show("n", nullptr, nullptr, false);
  EXPECT_EQ(output(), "42");
}

TEST(TypeCodes, Weights) {
  struct Case {
    VType code;
    // Codes without a weight of their own get 2147483647, the largest 32-bit integer, and so sort
    // after all weighted ones.
    int weight;
  } cases[] = {{0, 0},   {'0', 1},  {'i', 2},  {'r', 3},  {'l', 4},  {'s', 5},  {'I', 6},
               {'S', 9}, {'d', 13}, {'%', 23}, {'&', 23}, {400, 35}, {'h', 36}, {'>', 37},
               {'H', 38}, {';', 40}, {',', 41}, {'E', 2147483647}, {'e', 2147483647},
               {'P', 2147483647}, {899, 2147483647}};
  for (Case const& c : cases) EXPECT_EQ(getVTypeWeight(c.code), c.weight) << c.code;
}

TEST_F(RootValueTest, GenvtypeAllocatesFromTheTop) {
  ClassValue* table[MAX_CLASSES] = {};
  // A code of 0 asks for a free one, searched downwards from 899. The function only picks the
  // code; filling the table is left to the caller.
  EXPECT_EQ(genvtype(0, table), 899);
  ClassValue* taken = reinterpret_cast<ClassValue*>(&table);  // only its presence counts
  table[899] = taken;
  EXPECT_EQ(genvtype(0, table), 898);
  EXPECT_EQ(genvtype('Z', table), 'Z');
  EXPECT_EQ(output(), "");
  // A taken letter is reported but still returned, so the caller cannot tell from the result that
  // the code was in use.
  table['Z'] = taken;
  EXPECT_EQ(genvtype('Z', table), 'Z');
  EXPECT_EQ(output(), " Error> letter 'Z' is already used\n");
  for (int i = 0; i < MAX_CLASSES; ++i) table[i] = taken;
  // With no free entry left the result is -1, which must not be used as an index.
  EXPECT_EQ(genvtype(0, table), -1);
  EXPECT_EQ(output(), " Error> max number of classes exeeded\n");
}

TEST_F(RootValueTest, ClassRegistration) {
  ClassValue* first = addClass("integer", 'i');
  EXPECT_EQ(shell->classAt('i'), first);
  // The single hold belongs to the class table, since the test takes none.
  EXPECT_EQ(first->refcount, 1);
  EXPECT_STREQ(first->prefix, "int");
  ClassValue* second = addClass("other", 'i');
  EXPECT_EQ(output(), " Error> letter 'i' is already used\n");
  // Registering a used code reports an error and still replaces the entry, so the later class is
  // found from then on.
  EXPECT_EQ(shell->classAt('i'), second);
  EXPECT_EQ(genvtype(0, shell->classes), 899);
}

TEST_F(RootValueTest, MakeInstanceByCode) {
  ClassValue* ints = addClass("integer", 'i');
  struct Case {
    VType subtype;
    int32_t wantSubtype;
    bool made;
  } cases[] = {{0, 0, true}, {ST_BIGINT, ST_BIGINT, true}, {ST_CHAR, ST_CHAR, true},
               {ST_NOFINT, ST_NOFINT, true}, {7, 0, false}};
  for (Case const& c : cases) {
    Value* v = ints->makeInstance(in, c.subtype, RW_DEFAULT);
    // The unknown subtype 7 gives nullptr, not an integer of some default subtype.
    ASSERT_EQ(v != nullptr, c.made) << c.subtype;
    if (!v) continue;
    EXPECT_EQ(v->type, 'i');
    EXPECT_EQ(v->subtype, c.wantSubtype);
    EXPECT_EQ(v->refcount, 0);
    v->release();
  }
  Value* nof = ints->makeInstance(in, ST_NOFINT, RW_DEFAULT);
  EXPECT_EQ(intOf(nof), 2147483647);
  nof->release();

  Value* p = addClass("pointer", 'P')->makeInstance(in, 0, RW_DEFAULT);
  ASSERT_NE(p, nullptr);
  // A new pointer starts at the interpreter's void value, so its target is not null.
  EXPECT_EQ(static_cast<PointerValue*>(p)->target, in->voidValue);
  p->release();

  Value* t = addClass("logical", 'l')->makeInstance(in, 0, RW_DEFAULT);
  EXPECT_EQ(t->asString(nullptr, nullptr), "yes");
  t->release();

  // Dates have an empty form so that their packets read back.
  Value* d = addClass("date", 'd')->makeInstance(in, 0, RW_DEFAULT);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, 'd');
  EXPECT_EQ(d->refcount, 0);
  d->release();
}

TEST_F(RootValueTest, InterpreterCachesSmallIntegers) {
  for (int k : {0, 1, 250, 499}) {
    ASSERT_NE(in->smallInts[k], nullptr);
    EXPECT_EQ(in->smallInts[k]->value, k);
    // The one hold is the interpreter's own and keeps the cached integer alive between uses.
    EXPECT_EQ(in->smallInts[k]->refcount, 1);
  }
  EXPECT_EQ(in->voidValue->type, 0);
  EXPECT_EQ(in->voidValue->refcount, 1);
  EXPECT_EQ(in->nullValue->type, '0');
  for (int i = 0; i < MAX_CLASSES; ++i) ASSERT_EQ(in->currentObjects[i], nullptr);
}

TEST(ValuePackets, LittleEndianFields) {
  char b[8];
  // The low byte comes first: 0x1234 is stored as 0x34, 0x12. The casts matter because plain char
  // may be signed, and 0xef would then compare as a negative number.
  putLE16(b, 0x1234);
  EXPECT_EQ((unsigned char)b[0], 0x34);
  EXPECT_EQ((unsigned char)b[1], 0x12);
  EXPECT_EQ(getLE16(b), 0x1234);
  // -2 is stored as 0xfe, 0xff and must come back with its sign, not as 65534.
  putLE16(b, -2);
  EXPECT_EQ(getLE16(b), -2);
  putLE32(b, 0x89abcdefu);
  EXPECT_EQ(getLE32(b), 0x89abcdefu);
  EXPECT_EQ((unsigned char)b[0], 0xef);
  putLE64(b, 0x0102030405060708ull);
  EXPECT_EQ(getLE64(b), 0x0102030405060708ull);
  EXPECT_EQ(b[0], 8);
}
