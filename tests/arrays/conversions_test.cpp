// String arrays by element type and into logical arrays, the string forms
// that make or take string arrays, and collections of query strings.
#include "arrays/collectionvalues.h"
#include "foundation/kivregex.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "tests/arrays/array_fixture.h"
#include "tests/arrays/typed_fixture.h"
#include "values/datevalues.h"
#include "arrays/stringvalues.h"

namespace {

class ConversionTest : public ArrayTest {};

TEST_F(ConversionTest, StringsToDatesAndBigIntegers) {
  // The three strings stand for a readable date, a text that is no date and a null item. The last
  // two both end up as null items and do not make the conversion fail.
  SarrayValue* s = hold(sarray({"03/14/2021", "no date", nullptr}));
  Value* dates = s->asArrayValue(in, 'd');
  ASSERT_NE(dates, nullptr);
  EXPECT_EQ(dates->type, 'Y');
  EXPECT_EQ(static_cast<ArrayValue*>(dates)->elementType, 'd');
  EXPECT_EQ(items(dates), "03/14/2021,null,null");
  Value* first = dates->at(1, in);
  EXPECT_EQ(first->type, 'd');
  first->release();
  dates->release();
  output();

  SarrayValue* big = hold(sarray({"12345678901", "-5"}));
  Value* e = big->asArrayValue(in, 'e');
  // Asking for 'e' gives an array whose element type is 'i'. The items themselves are big
  // integers, as 12345678901 does not fit into 32 bits.
  EXPECT_EQ(static_cast<ArrayValue*>(e)->elementType, 'i');
  Value* item = e->at(1, in);
  EXPECT_TRUE(isBigInt(item));
  EXPECT_EQ(int64Of(item), 12345678901LL);
  item->release();
  e->release();

  // Strings keep their texts, null marks dropped.
  Value* plain = s->asArrayValue(in, 0);
  EXPECT_EQ(textsOf(plain), (std::vector<std::string>{"03/14/2021", "no date", ""}));
  plain->release();
  EXPECT_EQ(s->asArrayValue(in, 'Q'), nullptr);  // no such class
  s->release();
  big->release();
}

TEST_F(ConversionTest, ClassWithoutConstructor) {
  // Unlike 'Q' in the test above, this class is known, but nothing can construct its values, so
  // the conversion fails with a message.
  addClass("thing", 'q');
  SarrayValue* s = hold(sarray({"a"}));
  EXPECT_EQ(s->asArrayValue(in, 'q'), nullptr);
  EXPECT_EQ(output(), " Error> can not find any suitable constructor");
  s->release();
}

TEST_F(ConversionTest, StringsToLogicalArrays) {
  // A bits value of 0 marks a case that must be refused. A single string gives one item of one bit
  // for each character, so "0101" makes four items. Several strings give one item each, as wide as
  // the strings are long, so "0101" and "0011" make two items of four bits. All lengths must agree
  // and must not be zero; the message gives the differing length and then the first one.
  struct Case {
    std::vector<char const*> texts;
    int bits;
    int items;
    char const* message;
  } cases[] = {
      {{"0101"}, 1, 4, ""},
      {{"0101", "0011"}, 4, 2, ""},
      {{"1", "0", "1"}, 1, 3, ""},
      {{}, 1, 0, ""},
      {{"01", "011"}, 0, 0, " Error> bits number mismatch [3 vs 2]\n"},
      {{"", ""}, 0, 0, " Error> bits number mismatch [0 vs 0]\n"},
  };
  for (Case& c : cases) {
    SarrayValue* s = hold(sarray(c.texts));
    Value* l = s->asLarrayValue(in);
    if (!c.bits) {
      EXPECT_EQ(l, nullptr);
    } else {
      ASSERT_NE(l, nullptr);
      LarrayValue* a = static_cast<LarrayValue*>(l);
      EXPECT_EQ(a->bitCount, c.bits);
      EXPECT_EQ(a->count(), c.items);
      // One-bit items share a single bit set instead of having one each, and an empty array may
      // have none.
      if (c.bits == 1) {
        EXPECT_LE(a->bitSets->count, 1);
      }
      l->release();
    }
    EXPECT_EQ(output(), c.message);
    s->release();
  }
  SarrayValue* ones = hold(sarray({"1", "0", "1"}));
  Value* l = ones->asLarrayValue(in);
  EXPECT_EQ(bitsOf(l), "101");
  l->release();
  ones->release();
}

TEST_F(ConversionTest, NumberOrderReadsEveryBit) {
  SarrayValue* s = hold(sarray({"9", "10", "99999999999", "2147483647", "-99999999999", "-2147483647",
                                "99999999999999999999", "9223372036854775807"}));
  // The fourth argument chooses the order: with 1 the strings compare as numbers and 9 comes
  // before 10, with 0 they compare as text and "9" comes after "10".
  EXPECT_LT(s->compare(0, 1, 0, 1, 0), 0);
  EXPECT_GT(s->compare(0, 1, 0, 0, 0), 0);
  EXPECT_GT(s->compare(2, 3, 0, 1, 0), 0);  // not held at the largest 32-bit value
  // The same holds at the negative end: a value cut to 32 bits could no longer be told from its
  // neighbour there.
  EXPECT_LT(s->compare(4, 5, 0, 1, 0), 0);
  EXPECT_GT(s->compare(2, 0, 0, 1, 0), 0);
  EXPECT_GT(s->compare(6, 7, 0, 1, 0), 0);  // past 64 bits by its real
  EXPECT_LT(s->compare(7, 6, 0, 1, 0), 0);
  s->release();
}

TEST_F(ConversionTest, SplitIntoStringArray) {
  SarrayValue* out = hold(sarray({"x"}));
  EXPECT_EQ(split_regex(KivString("a,,b"), out, KivString(","), true, 0), 0);
  // Splitting appends to the array and keeps what it holds. The empty piece between the two commas
  // becomes an item of its own.
  EXPECT_EQ(textsOf(out), (std::vector<std::string>{"x", "a", "", "b"}));
  KivRegex comma(",", true);
  EXPECT_EQ(split_regex(KivString(",c"), out, comma, false, 0), 0);
  // Only one item is added although ",c" has two pieces, the first of them empty. The fourth
  // argument is false here and true above.
  EXPECT_EQ(out->count(), 5);
  // The open parenthesis has no partner, so the pattern is invalid. The result is then not 0 and
  // the array stays as it was.
  EXPECT_NE(split_regex(KivString("a"), out, KivString("(a"), true, 0), 0);
  EXPECT_EQ(out->count(), 5);
  out->release();
}

TEST_F(ConversionTest, StringFormsWithStringArrays) {
  StringValue* pre = hold(new StringValue("<"));
  SarrayValue* s = hold(sarray({"a", nullptr}));
  s->incRef();  // held twice: the sum is a copy
  Value* r = pre->add(s);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, s);
  // The prefix goes before each text, while a null item stays null.
  EXPECT_EQ(textsOf(r), (std::vector<std::string>{"<a", "<null>"}));
  EXPECT_EQ(textsOf(s), (std::vector<std::string>{"a", "<null>"}));
  r->release();
  s->release();
  // Only one reference is left after the release above, so the sum may be written into the array
  // itself.
  EXPECT_EQ(pre->add(s), s);  // one holder: the array itself
  EXPECT_EQ(textsOf(s), (std::vector<std::string>{"<a", "<null>"}));

  BlobValue* blob = hold(new BlobValue(KivString("A\n\xff", 3)));
  Value* bits = blob->asLarrayValue(in);
  LarrayValue* l = static_cast<LarrayValue*>(bits);
  EXPECT_EQ(l->count(), 24);
  // Each byte gives its lowest bit first: 'A' is 0x41 and reads 10000010, the newline 0x0a reads
  // 01010000.
  EXPECT_EQ(bitsOf(l), "100000100101000011111111");
  bits->release();
  for (Value* v : {(Value*)pre, (Value*)s, (Value*)blob}) v->release();
}

TEST_F(ConversionTest, QueryStrings) {
  // A name that occurs again gathers its values into an array at the place of the first. A value
  // ends at a second "=", a trailing "&" leaves an unnamed empty item, and a name without "=" gets
  // an empty value. A "+" becomes a blank. The flag twice decodes once more, so %2541 becomes %41
  // and then A.
  struct Case {
    char const* query;
    bool twice;
    char const* items;
  } cases[] = {
      {"a=1&b=2&a=3", false, "a={ 1,3 },b=2"},
      {"x=1&", false, "x=1,"},
      {"k=v=w", false, "k=v"},
      {"", false, ""},
      {"flag", false, "flag="},
      {"n=a+b%41&n=c&n=d", false, "n={ a bA,c,d }"},
      {"p=%2541", false, "p=%41"},
      {"p=%2541", true, "p=A"},
  };
  for (Case& c : cases) {
    CollectionValue* q = hold(new CollectionValue(c.query, c.twice, VF_DEFAULT));
    EXPECT_EQ(items(q), c.items) << c.query;
    q->release();
  }
  CollectionValue* none = hold(new CollectionValue(nullptr, false, VF_DEFAULT));
  // A null query is accepted and gives an empty collection.
  EXPECT_EQ(none->size(0, -1), 0);
  none->release();
}

TEST_F(ConversionTest, CollectionToFolder) {
  addClass("integer", 'i');
  CollectionValue* c = hold(new CollectionValue());
  c->Insert(new IntValue(1), "one", -1, false);
  c->Insert(new IntValue(2), "", -1, false);
  Value* f = c->asFolderValue(in);
  ASSERT_NE(f, nullptr);
  f->incRef();
  ASSERT_EQ(f->type, 'F');
  IndexedKivObjects* objects = static_cast<FolderValue*>(f)->objects;
  KivObjectValue* one = objects->atObj("one", false);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(int32Of(one->getValue(in)), 1);
  // Objects in the folder are found by name, so the unnamed item gets a generated one, while "one"
  // keeps its own.
  KivObjectValue* two = objects->atObj("int1", false);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(int32Of(two->getValue(in)), 2);
  f->release();
  c->release();
}

}  // namespace
