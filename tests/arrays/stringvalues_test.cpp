/*
 * Checks string values through their public operations: indexing and splicing, arithmetic,
 * counting and matching, ordering, conversion to numbers and dates, and the round trip through
 * byte packets. Most tests walk a table of cases, apply one operation to a held value and release
 * what they own. Error messages collect in the fixture, and output() hands them over and empties
 * the store, so a call whose result is ignored only clears it for the next check. Ownership
 * matters throughout, because an unshared string may be changed in place while a shared one must
 * be copied.
 */
#include <cstring>
#include <string>
#include <vector>

#include "foundation/kivregex.h"
#include "objects/miscobjects.h"
#include "tests/values/value_fixture.h"
#include "values/datevalues.h"
#include "values/packets.h"
#include "arrays/stringvalues.h"

namespace {

class StringTest : public ValueTest {
 protected:
  StringValue* str(char const* text) { return hold(new StringValue(text)); }
  // Passes the length along, so zero bytes inside the text survive; str stops at the first one.
  StringValue* bytes(std::string const& b) { return hold(new StringValue(KivString(b.data(), (int)b.size()))); }
  static std::string textOf(Value* v) {
    // A null pointer or a value of another type gives a marker text, so a wrong result fails the
    // comparison instead of crashing the test.
    StringValue* s = dynamic_cast<StringValue*>(v);
    return s ? std::string(s->text.c_str(), (size_t)s->text.length()) : std::string("<not a string>");
  }
};

}  // namespace

TEST_F(StringTest, PositionsAndRanges) {
  StringValue* s = str("abc");
  // Positions count from 1, and a negative one is added to the length: -1 in "abc" means 2, the b.
  // A range that runs past the end is clipped, so 2 to 10 gives "bc", and one whose end lies
  // before its start gives an empty text.
  struct {
    Value* index;
    char const* want;
  } const cases[] = {
      {new IntValue(1), "a"},        {new IntValue(-1), "b"},   {new NofIntValue(2147483647), "c"},
      {new NofIntValue(1 << 30), "c"},  {new RangeValue(2, 10), "bc"}, {new RangeValue(3, 2), ""},
      {new RangeValue(-2, -1), "ab"},
  };
  for (auto const& c : cases) {
    // The table holds freshly made values with no counted reference yet; the one taken here is
    // given back at the end of the round, which also frees the value.
    c.index->incRef();
    Value* r = s->At(c.index, in);
    ASSERT_NE(r, nullptr);
    // A single position yields the character code as an integer, a range yields a string, so the
    // two are compared in different ways.
    if (r->type == 'i')
      EXPECT_EQ(std::string(1, (char)intOf(r)), c.want);
    else
      EXPECT_EQ(textOf(r), c.want);
    // The result belongs to the caller alone, and one release frees it.
    EXPECT_EQ(r->refcount, 1);
    r->release();
    c.index->release();
  }
  Value* far = hold(new IntValue(4));
  EXPECT_EQ(s->At(far, in), nullptr);
  EXPECT_EQ(output(), " Error> index 4 out of range [1:3]\n");
  Value* plain = hold(new IntValue(1 << 30));  // a plain position, not the count plus 0
  EXPECT_EQ(s->At(plain, in), nullptr);
  EXPECT_EQ(output(), " Error> index 1073741824 out of range [1:3]\n");
  plain->release();
  Value* bad = hold(new RangeValue(5, 6));
  // A range that starts beyond the end is an error, unlike one that merely ends beyond it, and its
  // message names no position.
  EXPECT_EQ(s->At(bad, in), nullptr);
  EXPECT_EQ(output(), " Error> index out of range [1:3]\n");
  for (Value* v : {(Value*)s, far, bad}) v->release();
}

TEST_F(StringTest, SettingPositions) {
  // One character is replaced by whatever is assigned: "xyz" makes the text longer and an empty
  // string removes the character. An integer is taken as a byte code, so 65 puts in "A" while 256
  // and -1 are refused and leave the text alone. The real 1.5 puts in the digit 1.
  struct {
    Value* v;
    char const* want;
    int result;
    char const* message;
  } const cases[] = {
      {new StringValue("xyz"), "axyzc", 1, ""},
      {new StringValue(""), "ac", 1, ""},
      {new IntValue(256), "abc", 0, " Error> Assigning value is not in the range 0:255\n"},
      {new IntValue(-1), "abc", 0, " Error> Assigning value is not in the range 0:255\n"},
      {new CharValue('Q'), "aQc", 1, ""},
      {new IntValue(65), "aAc", 1, ""},
      {new RealValue(1.5), "a1c", 1, ""},
  };
  for (auto const& c : cases) {
    StringValue* s = str("abc");
    c.v->incRef();
    EXPECT_EQ(s->set_at(2, c.v), c.result);
    EXPECT_EQ(textOf(s), c.want);
    EXPECT_EQ(output(), c.message);
    c.v->release();
    s->release();
  }
}

TEST_F(StringTest, RangeAssignmentSplices) {
  // The range is cut out and the new text put in its place. An empty range cuts nothing and so
  // inserts before its start: 3 to 2 gives "abZcd", and 5 to 4, just behind the last character,
  // appends.
  struct {
    int from, to;
    char const* want;
  } const cases[] = {{2, 3, "aZd"}, {3, 2, "abZcd"}, {1, 4, "Z"}, {5, 4, "abcdZ"}};
  Value* z = hold(new StringValue("Z"));
  for (auto const& c : cases) {
    StringValue* s = str("abcd");
    Value* r = hold(new RangeValue(c.from, c.to));
    EXPECT_EQ(s->setIndValue(r, z, in), 1);
    EXPECT_EQ(textOf(s), c.want);
    r->release();
    s->release();
  }
  StringValue* s = str("abcd");
  Value* r = hold(new RangeValue(2, 3));
  Value* five = hold(new IntValue(5));
  EXPECT_EQ(s->setIndValue(r, five, in), 0);  // only strings are spliced in
  EXPECT_EQ(textOf(s), "abcd");
  // This refusal is silent; the result 0 is the only sign of it.
  EXPECT_EQ(output(), "");
  for (Value* v : {(Value*)s, r, five, z}) v->release();
}

TEST_F(StringTest, InsertAndDelete) {
  StringValue* s = str("abc");
  Value* x = hold(new StringValue("XY"));
  // Here the position is the number of characters to leave in front, so 1 inserts after the a. A
  // position of -1 appends, and 8 is refused because the text has only 7 characters by then.
  EXPECT_EQ(s->Insert(x, "", 1, false), 1);
  EXPECT_EQ(textOf(s), "aXYbc");
  EXPECT_EQ(s->Insert(x, "", -1, false), 1);
  EXPECT_EQ(textOf(s), "aXYbcXY");
  EXPECT_EQ(s->Insert(x, "", 8, false), 0);
  // Deletes two characters after skipping one, which takes "XY" out again.
  EXPECT_EQ(s->Delete(1, 2, 0), 1);
  EXPECT_EQ(textOf(s), "abcXY");
  EXPECT_EQ(s->Delete(5, 1, 0), 0);
  // Deleting nothing succeeds even at a position far outside the text, while deleting one
  // character at position 5 of a five-character text fails.
  EXPECT_EQ(s->Delete(9, 0, 0), 1);
  EXPECT_EQ(textOf(s), "abcXY");
  // Indexing by an index array goes through the array base.
  Value* mask = hold(new LogicalValue(5, 3));
  // The mask has three bits with the value 5, binary 101, so the first and third characters are
  // picked.
  Value* picked = s->At(mask, in);
  EXPECT_EQ(textOf(picked), "ac");
  picked->release();
  for (Value* v : {(Value*)s, x, mask}) v->release();
}

TEST_F(StringTest, Operators) {
  StringValue* s = str("abc");
  Value* five = hold(new IntValue(5));
  Value* ch = hold(new CharValue('x'));
  Value* half = hold(new RealValue(1.5));
  // An integer is appended as its digits, not as a character code as in set_at.
  Value* r = s->add(five);
  EXPECT_EQ(r, s);  // unshared: changed in place
  EXPECT_EQ(textOf(s), "abc5");
  s->incRef();  // now shared: the sum is a copy
  Value* copy = s->add(ch);
  EXPECT_NE(copy, s);
  EXPECT_EQ(textOf(copy), "abc5x");
  EXPECT_EQ(textOf(s), "abc5");
  copy->release();
  s->release();
  // A real is no valid operand; the null pointer reports this, and the text stays as it was.
  EXPECT_EQ(s->add(half), nullptr);

  // A negative factor repeats the text reversed: "abc" times -2 is "cbacba". Zero leaves an empty
  // string.
  struct {
    char const* text;
    int times;
    char const* want;
  } const products[] = {{"ab", 3, "ababab"}, {"ab", 0, ""}, {"abc", -2, "cbacba"}};
  for (auto const& p : products) {
    StringValue* t = str(p.text);
    Value* n = hold(new IntValue(p.times));
    EXPECT_EQ(textOf(t->mul(n)), p.want);
    n->release();
    t->release();
  }
  EXPECT_EQ(s->mul(half), nullptr);
  for (Value* v : {(Value*)s, five, ch, half}) v->release();
}

TEST_F(StringTest, CountsAndMembership) {
  StringValue* s = str("aaaa");
  StringValue* aa = str("aa");
  StringValue* empty = str("");
  Value* a = hold(new CharValue('a'));
  // Matches don't overlap, so "aa" is found twice in "aaaa", not three times. An empty text or no
  // argument at all gives the length.
  struct {
    Value* what;
    int want;
  } const counts[] = {{aa, 2}, {empty, 4}, {nullptr, 4}, {a, 4}};
  for (auto const& c : counts) {
    Value* n = s->nof(c.what);
    EXPECT_EQ(intOf(n), c.want);
    n->release();
  }
  EXPECT_TRUE(isTrue(s->in(aa)));
  EXPECT_TRUE(isTrue(s->in(empty)));
  EXPECT_TRUE(isTrue(s->in(a)));
  StringValue* b = str("b");
  EXPECT_TRUE(isFalse(s->in(b)));
  StringValue* nul = bytes(std::string("a\0b", 3));
  Value* zero = hold(new CharValue(0));
  // The search has to go by the stored length; one that stopped at the first zero byte would never
  // find it.
  EXPECT_TRUE(isTrue(nul->in(zero)));
  for (Value* v : {(Value*)s, (Value*)aa, (Value*)empty, a, (Value*)b, (Value*)nul, zero}) v->release();
}

TEST_F(StringTest, Matching) {
  StringValue* s = str("abc");
  StringValue* x = str("x");
  StringValue* b = str("b");
  s->incRef();  // shared, so that nmatch works on copies
  // The negated match is true when the pattern is not found, so "x" gives true and "b" false for
  // "abc".
  EXPECT_TRUE(isTrue(s->nmatch(x)));
  EXPECT_TRUE(isFalse(s->nmatch(b)));
  EXPECT_EQ(textOf(s), "abc");
  s->release();
  StringValue* t = str("xAbCx");
  RegexpStringValue* ci = hold(new RegexpStringValue("abc", RegexCaseless));
  // A match returns the part of the text that was found, in its own spelling, not that of the
  // pattern.
  Value* m = t->match(ci);
  EXPECT_EQ(textOf(m), "AbC");
  // A plain copy of the literal keeps its flags in the text.
  Value* plain = hold(ci->makeCopy());
  EXPECT_EQ(plain->subtype, 0);
  EXPECT_FALSE(static_cast<StringValue*>(plain)->isRegexp());
  StringValue* u = str("xxABC");
  EXPECT_EQ(textOf(u->match(plain)), "ABC");
  StringValue* broken = str("a(");
  // The open parenthesis is never closed, so the pattern can't be compiled; the result is a null
  // pointer together with a message.
  EXPECT_EQ(u->match(broken), nullptr);
  EXPECT_NE(output().find("error in regular expression"), std::string::npos);
  for (Value* v : {(Value*)s, (Value*)x, (Value*)b, (Value*)t, (Value*)ci, plain, (Value*)u, (Value*)broken}) v->release();
}

TEST_F(StringTest, Order) {
  // The first byte compares as signed: 200 reads as -56 and comes before "a". Later bytes compare
  // as unsigned, so in "a\xc8" against "ab" the 200 is above the 98 of "b". A text that is a
  // prefix of another comes first.
  struct {
    std::string a, b;
    bool less;
  } const cases[] = {
      {"ab", "b", true},   {"ab", "abc", true}, {"", "a", true},        {std::string(1, (char)200), "a", true},
      {"b", "ab", false},  {"a", "a", false},   {"a\xc8", "ab", false},
  };
  for (auto const& c : cases) {
    StringValue* a = bytes(c.a);
    StringValue* b = bytes(c.b);
    EXPECT_EQ(isTrue(a->ls(b)), c.less) << c.a << " < " << c.b;
    // For two strings gte must be the exact opposite of ls, equal texts included.
    EXPECT_EQ(isTrue(a->gte(b)), !c.less);
    a->release();
    b->release();
  }
  StringValue* a = str("a");
  Value* one = hold(new IntValue(1));
  EXPECT_TRUE(isTrue(a->gt(one)));  // type weights: strings above integers
  EXPECT_EQ(nullptr, a->eq(one));  // no answer for a plain integer: the operator falls back
  Value* ch = hold(new CharValue('a'));
  EXPECT_TRUE(isTrue(a->eq(ch)));
  for (Value* v : {(Value*)a, one, ch}) v->release();
}

TEST_F(StringTest, ReadingNumbers) {
  // Past 32 bits a big integer; past 64 bits "integer overflow" and no value.
  enum Kind { INT, BIG, TYPED_NULL, NONE };
  // A leading zero doesn't mean octal, trailing text is ignored and blank text is 0, but text
  // without a number at its start gives a null. Halves round upward, so 2.5 becomes 3 and -2.5
  // becomes -2. Rounding can also leave the 32-bit range: 2147483647.5 becomes the big integer
  // 2147483648.
  struct {
    char const* text;
    Kind kind;
    int64_t want;
  } const ints[] = {{"010", INT, 10},       {"0x1F", INT, 31},      {" 42 ", INT, 42},
                    {"12abc", INT, 12},     {"2.5", INT, 3},        {"-2.5", INT, -2},
                    {"", INT, 0},           {"  ", INT, 0},         {"abc", TYPED_NULL, 0},
                    {"nan", TYPED_NULL, 0}, {"99999999999", BIG, 99999999999LL},
                    {"-2147483649", BIG, -2147483649LL}, {"2147483647.5", BIG, 2147483648LL},
                    {"0x7fffffffffffffff", BIG, INT64_MAX}, {"-9223372036854775808", BIG, INT64_MIN},
                    {"9223372036854775808", NONE, 0}, {"99999999999999999999", NONE, 0},
                    {"1e300", NONE, 0},     {"-inf", NONE, 0}};
  for (auto const& c : ints) {
    StringValue* s = str(c.text);
    Value* v = s->asIntValue(in);
    // Fetched in each round, whether or not a message is expected, so that nothing is left over
    // for the next case.
    std::string said = output();
    if (c.kind == NONE) {
      EXPECT_EQ(v, nullptr) << c.text;
      EXPECT_EQ(said, " Error> integer overflow\n") << c.text;
    } else {
      ASSERT_NE(v, nullptr) << c.text;
      EXPECT_EQ(v->type == '0', c.kind == TYPED_NULL) << c.text;
      if (c.kind == INT) {
        // If the value turns out to be a big integer, INT64_MIN stands in for it; no case of this
        // kind expects that number, so the check fails. The 0 used for the big cases below works
        // the same way.
        EXPECT_EQ(v->subtype == 0 ? intOf(v) : INT64_MIN, c.want) << c.text;
      } else if (c.kind == BIG) {
        EXPECT_EQ(v->subtype == ST_BIGINT ? bigOf(v) : 0, c.want) << c.text;
      }
      v->release();
    }
    s->release();
  }
  output();
  // Stricter than reading integers: "1.5x" gives a null where "12abc" was read as 12. Empty text
  // is still 0.
  struct {
    char const* text;
    bool isNull;
    double want;
  } const reals[] = {{" 1.5 ", false, 1.5}, {"1.5x", true, 0}, {"", false, 0}, {"-2e3", false, -2000}};
  for (auto const& c : reals) {
    StringValue* s = str(c.text);
    Value* v = s->asRealValue(in);
    EXPECT_EQ(v->type == '0', c.isNull) << c.text;
    if (!c.isNull) {
      EXPECT_EQ(realOf(v), c.want);
    }
    v->release();
    s->release();
  }
  output();
  // The word is compared with its case: "no" is false but "No" counts as true, like other text
  // that isn't empty.
  struct {
    char const* text;
    bool truth;
  } const smart[] = {{"yes", true}, {"no", false}, {"No", true}, {"", false}};
  for (auto const& c : smart) {
    StringValue* s = str(c.text);
    EXPECT_EQ(isTrue(s->asSmartLogicalValue(in)), c.truth) << c.text;
    s->release();
  }
}

TEST_F(StringTest, ReadingDates) {
  StringValue* s = str("12/25/2020");
  Value* d = s->asDateValue(in);
  ASSERT_NE(d, nullptr);
  // Must stop the test on a mismatch, because the cast below is valid only for a date.
  ASSERT_EQ(d->type, 'd');
  Tdatetime date = static_cast<DateValue*>(d)->date;
  EXPECT_EQ(date.day, 25);
  EXPECT_EQ(date.month, 12);
  EXPECT_EQ(date.year, 2020);
  d->release();
  StringValue* bad = str("soon");
  Value* n = bad->asDateValue(in);
  EXPECT_EQ(n->type, '0');
  // The null remembers which type was asked for, so a failed date stays distinguishable from other
  // nulls.
  EXPECT_EQ(static_cast<NULLValue*>(n)->wanted, 'd');
  n->release();
  output();
  s->release();
  bad->release();
}

TEST_F(StringTest, InfoAndBlobs) {
  StringValue* s = bytes(std::string("a\0b", 3));
  EXPECT_EQ(s->objInfo(), "(3 bytes, contains \\0)");
  StringValue* plain = str("ab");
  EXPECT_EQ(plain->objInfo(), "(2 bytes)");
  BlobValue* blob = hold(new BlobValue(KivString("\x41\x0a\xff", 3)));
  EXPECT_EQ(blob->subtype, 111);
  // Printable bytes appear as they are, the others as a backslash and their signed decimal value:
  // 0x0a becomes \10 and 0xff becomes \-1.
  EXPECT_EQ(blob->asPrintString(nullptr, nullptr), "A\\10\\-1");
  Value* copy = hold(blob->makeCopy());
  EXPECT_EQ(copy->subtype, 111);
  for (Value* v : {(Value*)s, (Value*)plain, (Value*)blob, copy}) v->release();
}

TEST_F(StringTest, FastStringsComeFromThePool) {
  StringValue* s = str("abc");
  Value* fast = hold(s->makeFastCopy(in));
  EXPECT_NE(dynamic_cast<FastStringValue*>(fast), nullptr);
  EXPECT_EQ(textOf(fast), "abc");
  Value* again = hold(fast->makeCopy());
  // Copying a fast string gives a fast string again, not a plain one.
  EXPECT_NE(dynamic_cast<FastStringValue*>(again), nullptr);
  for (Value* v : {(Value*)s, fast, again}) v->release();
}

TEST_F(StringTest, Packets) {
  addClass("string", 's');
  // Two bytes of subtype follow the type letter and two zero bytes around it, then four bytes of
  // length and the text itself, with the lowest byte first in each number. The subtype bytes 0x2d,
  // 0x01 thus mean 301. A regular expression has two more bytes behind its text for the flags.
  struct {
    Value* v;
    std::vector<unsigned char> bytes;
  } const cases[] = {
      {new StringValue("ab"), {0, 's', 0, 0, 0, 2, 0, 0, 0, 'a', 'b'}},
      {new StringValue(""), {0, 's', 0, 0, 0, 0, 0, 0, 0}},
      {new RegexpStringValue("a.", RegexCaseless), {0, 's', 0, 0x2d, 0x01, 2, 0, 0, 0, 'a', '.', 1, 0}},
      {new BlobValue(KivString("\0\xff", 2)), {0, 's', 0, 111, 0, 2, 0, 0, 0, 0, 0xff}},
  };
  for (auto const& c : cases) {
    c.v->incRef();
    char* out = nullptr;
    int n = packet_from_value(out, c.v);
    EXPECT_EQ(std::vector<unsigned char>(out, out + n), c.bytes);
    int used = 0;
    Value* back = value_from_packet(out, n, used, in);
    ASSERT_NE(back, nullptr);
    // The value read back carries no counted reference yet, so one is taken here for the release
    // below.
    back->incRef();
    EXPECT_EQ(used, n);
    EXPECT_EQ(back->subtype, c.v->subtype);
    EXPECT_EQ(textOf(back), textOf(c.v));
    if (back->subtype == ST_REGEXP) {
      auto* r = static_cast<RegexpStringValue*>(back);
      EXPECT_EQ(r->regexFlags, RegexCaseless);
      // The compiled form isn't part of the packet, so reading has to compile the pattern again; 0
      // reports success.
      EXPECT_EQ(r->compileResult, 0);
    }
    // Every shorter prefix is refused.
    for (int k = 0; k < n; ++k) {
      // The copy is exactly k bytes long, so the reader gets no valid bytes behind the cut, as it
      // would if it were given the full packet with a smaller length.
      std::vector<char> cut(out, out + k);
      EXPECT_EQ(value_from_packet(cut.data(), k, used, in), nullptr);
    }
    output();
    // The packet was allocated for the caller, who must free it with the array form of delete.
    delete[] out;
    back->release();
    c.v->release();
  }
  // A length far beyond the bytes present is refused before any allocation.
  unsigned char const huge[] = {0, 's', 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 'a'};
  // The length bytes ff ff ff 7f, lowest first, announce 2147483647 characters while only one is
  // there.
  int used = 0;
  EXPECT_EQ(value_from_packet(reinterpret_cast<char const*>(huge), sizeof huge, used, in), nullptr);
  EXPECT_EQ(output(), " Error> malformed value packet\n");
}
