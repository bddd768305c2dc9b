/*
 * Checks that values turn into exact packet bytes and back, and that damaged input is refused with
 * a message. The fixture's write and read wrap the two conversion functions, and a shared table of
 * scalar cases feeds both the round-trip test and the truncation test. Reading looks classes up by
 * code, so the fixture registers them before each test. The last test drives the bounds-checked
 * reader alone.
 */
#include <cstring>
#include <string>
#include <vector>

#include "tests/values/value_fixture.h"
#include "values/packets.h"

namespace {

// Unsigned bytes let the expected tables list values such as 0xfe without a narrowing error.
typedef std::vector<unsigned char> Bytes;

class PacketTest : public ValueTest {
 protected:
  // The reader finds a class by its type code and reports "unknown object id" for a code with no
  // class, so the codes used by the shared cases are registered here. Tests that need another code
  // add it themselves.
  void SetUp() override {
    ValueTest::SetUp();
    addClass("int", 'i');
    addClass("real", 'r');
    addClass("logical", 'l');
    addClass("null", '0');
    addClass("pointer", 'P');
    addClass("untyped", 0);
  }

  // The whole packet of v.
  Bytes write(Value* v) {
    // packet_from_value allocates the buffer and returns its length; the caller frees it with
    // delete[].
    char* out = nullptr;
    int n = packet_from_value(out, v);
    Bytes bytes(out, out + n);
    delete[] out;
    return bytes;
  }

  // The value read back from exactly these bytes (count 0), or null.
  Value* read(Bytes const& bytes, int* used = nullptr, int format = PACKET_FORMAT) {
    // Starting at -1 shows that the reader sets the count itself, on failure as well.
    int n = -1;
    Value* v = value_from_packet(reinterpret_cast<char const*>(bytes.data()), (int)bytes.size(), n, in,
                                 format, PACKET_VERSION);
    if (used) *used = n;
    return v;
  }
};

struct ScalarCase {
  char const* name;
  // A function rather than a value, so each test builds and releases its own object while the
  // table stays static.
  Value* (*make)();
  Bytes bytes;
};

Value* makeInt() { return new IntValue(5); }
Value* makeNegInt() { return new IntValue(-2); }
// The cast comes before the shift, since shifting a 32-bit 1 by 32 is undefined. The low word is
// zero and the high word 1, so a packet that lost the high half would show.
Value* makeBig() { return new BigIntValue((int64_t)1 << 32); }
Value* makeChar() { return new CharValue(200); }
Value* makeReal() { return new RealValue(1.5); }
// Four truth values packed into the bits of 11 (binary 1011). The packet stores the count in two
// bytes, then the bits in four.
Value* makeLogical() { return new LogicalValue(11, 4); }
Value* makeNull() { return new NULLValue('r'); }
Value* makeUntyped() { return new Value(VF_DEFAULT); }
Value* makeNof() { return new NofIntValue(7); }

// Each packet is one leading byte, a two-byte type code, a two-byte subtype and the data, low byte
// first. For "count int", 0x69 is 'i', 0x2c 0x01 is subtype 300, and 7 fills the four data bytes.
std::vector<ScalarCase> const& scalarCases() {
  static std::vector<ScalarCase> cases = {
      {"int", makeInt, {0, 0x69, 0, 0, 0, 5, 0, 0, 0}},
      {"negative int", makeNegInt, {0, 0x69, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff}},
      {"count int", makeNof, {0, 0x69, 0, 0x2c, 0x01, 7, 0, 0, 0}},
      {"big int", makeBig, {0, 0x69, 0, 0x65, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"char", makeChar, {0, 0x69, 0, 0x68, 0, 200}},
      {"real", makeReal, {0, 0x72, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}},
      {"logical", makeLogical, {0, 0x6c, 0, 0, 0, 4, 0, 11, 0, 0, 0}},
      {"null", makeNull, {0, 0x30, 0, 0, 0, 0x72, 0, 0, 0}},
      {"untyped", makeUntyped, {0, 0, 0, 0, 0}},
  };
  return cases;
}

}  // namespace

TEST_F(PacketTest, ScalarBytesAndRoundTrips) {
  for (ScalarCase const& c : scalarCases()) {
    SCOPED_TRACE(c.name);
    Value* v = hold(c.make());
    EXPECT_EQ(write(v), c.bytes);
    int used = 0;
    Value* back = hold(read(c.bytes, &used));
    ASSERT_NE(back, nullptr);
    // The count must cover the whole packet, because a caller uses it to find what follows.
    EXPECT_EQ(used, (int)c.bytes.size());
    EXPECT_EQ(back->type, v->type);
    // Several cases share type 'i' and differ only in subtype, so the type alone would not prove
    // that the right kind came back.
    EXPECT_EQ(back->subtype, v->subtype);
    EXPECT_EQ(write(back), c.bytes);
    back->release();
    v->release();
  }
  EXPECT_EQ(output(), "");
}

TEST_F(PacketTest, OlderFormatHasNoAttributeFlag) {
  // The same integer 5 as in the table without the leading byte, hence 8 bytes and not 9.
  Bytes old = {0x69, 0, 0, 0, 5, 0, 0, 0};
  int used = 0;
  Value* v = hold(read(old, &used, PACKET_FORMAT_OLD));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(used, 8);
  EXPECT_EQ(intOf(v), 5);
  v->release();
}

TEST_F(PacketTest, SingleTruthValueIsTheSharedOne) {
  // With a count of 1 the reader returns the shared true or false object, so the test compares
  // addresses and takes no hold.
  EXPECT_EQ(read({0, 0x6c, 0, 0, 0, 1, 0, 1, 0, 0, 0}), TrueLogicalValue);
  EXPECT_EQ(read({0, 0x6c, 0, 0, 0, 1, 0, 0, 0, 0, 0}), FalseLogicalValue);
}

TEST_F(PacketTest, NullKeepsItsWantedType) {
  Value* v = hold(read({0, 0x30, 0, 0, 0, 0x72, 0, 0, 0}));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(static_cast<NULLValue*>(v)->wanted, 'r');
  v->release();
}

TEST_F(PacketTest, PointerReadsACopyOfItsTarget) {
  IntValue* target = hold(new IntValue(5));
  PointerValue* p = hold(new PointerValue(target));
  Bytes bytes = write(p);
  // The target's packet, with its own leading byte, follows the pointer's five header bytes: 5 + 9
  // = 14.
  EXPECT_EQ(bytes, (Bytes{0, 0x50, 0, 0, 0, 0, 0x69, 0, 0, 0, 5, 0, 0, 0}));
  Value* back = hold(read(bytes));
  ASSERT_NE(back, nullptr);
  Value* copy = static_cast<PointerValue*>(back)->target;
  // The address does not travel in the packet. Reading builds a new target, which the new pointer
  // keeps alive.
  EXPECT_NE(copy, target);
  EXPECT_EQ(intOf(copy), 5);
  EXPECT_EQ(write(back), bytes);
  back->release();
  p->release();
  target->release();
}

TEST_F(PacketTest, ClassObjectIsTheRegisteredOne) {
  ClassValue* cls = addClass("class", 'x');
  // The two data bytes name a class: 0x69 is 'i', answered with the registered object and not a
  // copy. Below, 0x7a is 122, which has no class.
  Value* v = read({0, 0x78, 0, 0, 0, 0x69, 0});
  EXPECT_EQ(v, shell->classAt('i'));
  EXPECT_EQ(read({0, 0x78, 0, 0, 0, 0x7a, 0}), nullptr);
  EXPECT_EQ(output(), " Error> unknown object id 122\n");
  (void)cls;
}

TEST_F(PacketTest, UnknownClassIds) {
  // The type code is read as a signed 16-bit number: 0x84 0x03 is 0x0384, or 900, and 0xff 0xff is
  // -1. The last case has data after the header, yet the used count must still be 0.
  struct {
    Bytes bytes;
    char const* message;
  } const cases[] = {
      {{0, 0x84, 0x03, 0, 0}, " Error> unknown object id 900\n"},
      {{0, 0xff, 0xff, 0, 0}, " Error> unknown object id -1\n"},
      {{0, 0x7a, 0, 0, 0, 1, 2, 3, 4}, " Error> unknown object id 122\n"},
  };
  for (auto const& c : cases) {
    int used = -1;
    EXPECT_EQ(read(c.bytes, &used), nullptr);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(output(), c.message);
  }
}

TEST_F(PacketTest, ClassWithoutEmptyForm) {
  // Here the code is known, but the class cannot make an empty value for the reader to fill, so
  // the message gives the class name instead of the id.
  addClass("thing", 'q');
  EXPECT_EQ(read({0, 0x71, 0, 0, 0}), nullptr);
  EXPECT_EQ(output(), " Error> can not find default constructor for 'thing'\n");
}

// Every proper prefix of a good packet is refused without reading past it.
TEST_F(PacketTest, TruncatedPacketsAreRefused) {
  IntValue* target = hold(new IntValue(5));
  PointerValue* p = hold(new PointerValue(target));
  std::vector<Bytes> packets;
  for (ScalarCase const& c : scalarCases()) packets.push_back(c.bytes);
  // The pointer adds cuts that fall inside a nested value.
  packets.push_back(write(p));
  for (Bytes const& whole : packets) {
    for (size_t n = 0; n < whole.size(); ++n) {
      // An exact-size heap copy lets the address checker see any over-read.
      Bytes cut(whole.begin(), whole.begin() + n);
      int used = -1;
      EXPECT_EQ(read(cut, &used), nullptr) << "prefix " << n;
      EXPECT_EQ(used, 0);
      std::string message = output();
      // The exact match also shows that a failure in a nested value is reported once, not once per
      // level.
      EXPECT_EQ(message, " Error> malformed value packet\n") << "prefix " << n;
    }
  }
  p->release();
  target->release();
}

TEST_F(PacketTest, NullOrEmptyInputGivesNothing) {
  int used = -1;
  EXPECT_EQ(value_from_packet(nullptr, 10, used, in), nullptr);
  EXPECT_EQ(used, 0);
  // Fetching the output clears it, so this message does not run into the next one.
  output();
  char const one[1] = {0};
  EXPECT_EQ(value_from_packet(one, 0, used, in), nullptr);
  output();
}

TEST_F(PacketTest, NestingIsBounded) {
  // Pointers to pointers, far deeper than any real packet.
  Bytes deep;
  // Each five bytes are one pointer header whose target is whatever follows; the integer added
  // last ends the chain. The limit lies somewhere from 10 levels, accepted below, to under 200.
  for (int i = 0; i < 200; ++i) deep.insert(deep.end(), {0, 0x50, 0, 0, 0});
  deep.insert(deep.end(), {0, 0x69, 0, 0, 0, 5, 0, 0, 0});
  EXPECT_EQ(read(deep), nullptr);
  EXPECT_EQ(output(), " Error> value packet nested too deeply\n");

  Bytes shallow;
  for (int i = 0; i < 10; ++i) shallow.insert(shallow.end(), {0, 0x50, 0, 0, 0});
  shallow.insert(shallow.end(), {0, 0x69, 0, 0, 0, 5, 0, 0, 0});
  Value* v = hold(read(shallow));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(write(v), shallow);
  v->release();
}

TEST_F(PacketTest, ReaderRefusesReadsPastTheEnd) {
  char const data[3] = {1, 2, 3};
  PacketReader r(data, 3);
  // The bytes 1 and 2 form 0x0201, low byte first.
  EXPECT_EQ(r.i16(), 0x201);
  EXPECT_EQ(r.u32(), 0u);  // only one byte left
  EXPECT_FALSE(r.ok());
  // One byte is still unread, but after a failure the reader gives zeros and reports nothing
  // remaining, so callers may check ok() once after several reads.
  EXPECT_EQ(r.u8(), 0);  // stays failed
  EXPECT_EQ(r.remaining(), 0);

  PacketReader counts(data, 3);
  EXPECT_TRUE(counts.fits(3, 1));
  EXPECT_FALSE(counts.fits(2, 2));
  // The product must not wrap: cut to a signed 32-bit number it would be -4, which would seem to
  // fit in 3 bytes.
  EXPECT_FALSE(counts.fits(0xffffffffu, 4));
  EXPECT_EQ(counts.bytes(-1), nullptr);

  char const text[4] = {'a', 'b', 0, 'c'};
  PacketReader t(text, 4);
  int length = -1;
  // The length leaves out the terminator, but the reader steps past it, so the next call starts at
  // 'c'.
  EXPECT_STREQ(t.text(length), "ab");
  EXPECT_EQ(length, 2);
  EXPECT_EQ(t.text(length), nullptr);  // no terminator before the end
  EXPECT_FALSE(t.ok());
}
