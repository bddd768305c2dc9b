/*
 * Exercises ArrayValue, an array that keeps one element type for its items, through insertion,
 * replacement, appending, indexing by field, attributes, conversion and packets. The tests build
 * small arrays with the helpers of ArrayValueTest, change them and compare their items as text.
 * ArrayPacketTest adds the class table that packet reading relies on, so the packet tests run on
 * that fixture. Values made with hold() are released at the end of a test, and error messages
 * gather until output() takes them.
 */
#include <cstring>

#include "arrays/collectionvalues.h"
#include "tests/arrays/array_fixture.h"
#include "tests/arrays/typed_fixture.h"
#include "values/datevalues.h"
#include "values/packets.h"

namespace {

class ArrayValueTest : public ArrayTest {
 protected:
  // Inserts a new value into a and reports what Insert said.
  int put(ArrayValue* a, Value* v) {
    // The reference held across the call keeps v alive whether Insert stores it, converts it into
    // another value or refuses it; the release then drops only this hold.
    v->incRef();
    int r = a->Insert(v, "name", -1, false);
    v->release();
    return r;
  }

  // A collection {x=x, y=y}.
  CollectionValue* record(int x, int y) {
    // The record is returned without a reference of its own. put() takes one around the Insert, so
    // the result should go straight to it.
    CollectionValue* c = new CollectionValue();
    c->Insert(new IntValue(x), "x", -1, false);
    c->Insert(new IntValue(y), "y", -1, false);
    return c;
  }
};

TEST_F(ArrayValueTest, FirstValueFixesTheElementType) {
  ArrayValue* a = hold(new ArrayValue());
  // A null leaves the element type at '0', so the integer after it fixes the type and the real 4.0
  // is stored as 4.
  EXPECT_EQ(put(a, new NULLValue(0)), 1);
  EXPECT_EQ(a->elementType, '0');
  EXPECT_EQ(put(a, new IntValue(2)), 1);
  EXPECT_EQ(a->elementType, 'i');
  EXPECT_EQ(put(a, new RealValue(4.0)), 1);
  EXPECT_EQ(items(a), "null,2,4");
  // put() passes the name "name" each time, yet the array keeps no item names: the name reads back
  // empty and the lookup gives its default, -1.
  EXPECT_STREQ(a->nameAt(1), "");
  EXPECT_EQ(a->name2index("name", -1), -1);
  // Level 0 is the type of the array itself and level 1 that of its items.
  EXPECT_EQ(a->getType(0), 'Y');
  EXPECT_EQ(a->getType(1), 'i');

  // Replacement converts; an index that is no string refuses another type.
  RealValue* seven = hold(new RealValue(7.9));
  EXPECT_EQ(a->set_at(2, seven), 1);
  EXPECT_EQ(items(a), "null,8,4");  // reals round to integers
  IntValue* one = hold(new IntValue(1));
  EXPECT_EQ(a->setIndValue(one, seven, in), 0);
  StringValue* key = hold(new StringValue("k"));
  // The key "k" matches no item, so the value is converted, 7.9 to 8, and added as a fourth item.
  EXPECT_EQ(a->setIndValue(key, seven, in), 1);
  EXPECT_EQ(items(a), "null,8,4,8");
  for (Value* v : {(Value*)a, (Value*)seven, (Value*)one, (Value*)key}) v->release();
}

TEST_F(ArrayValueTest, Appending) {
  ArrayValue* a = hold(new ArrayValue());
  IntValue* two = hold(new IntValue(2));
  RealValue* half = hold(new RealValue(2.5));
  EXPECT_EQ(a->appendAssign(two, false, in), a);
  // Appending is stricter than inserting: 2.5 is refused with a null result instead of being
  // rounded into the integer array.
  EXPECT_EQ(a->appendAssign(half, false, in), nullptr);
  EXPECT_EQ(items(a), "2");
  ArrayValue* b = hold(new ArrayValue('i'));
  put(b, new IntValue(3));
  EXPECT_EQ(a->appendAssign(b, false, in), a);
  EXPECT_EQ(items(a), "2,3");
  IarrayValue* ints = hold(iarray({5}));
  // An integer array of another class is refused too, although its items are integers; only an
  // ArrayValue is joined item by item here.
  EXPECT_EQ(a->appendAssign(ints, false, in), nullptr);
  // Source and target are the same array, so the append must stop at the two items present at the
  // start: 2,3 becomes 2,3,2,3.
  EXPECT_EQ(a->appendAssign(a, false, in), a);
  EXPECT_EQ(items(a), "2,3,2,3");
  // append works on a copy while others hold the array.
  a->incRef();
  Value* c = a->append(two);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, a);
  EXPECT_EQ(items(a), "2,3,2,3");
  EXPECT_EQ(items(c), "2,3,2,3,2");
  c->release();
  a->release();
  for (Value* v : {(Value*)a, (Value*)two, (Value*)half, (Value*)b, (Value*)ints}) v->release();
}

TEST_F(ArrayValueTest, RecordsIndexedByField) {
  ArrayValue* a = hold(new ArrayValue());
  put(a, record(1, 2));
  put(a, record(3, 4));
  EXPECT_EQ(a->elementType, 'c');
  EXPECT_EQ(a->numInd(), 2);
  StringValue* x = hold(new StringValue("x"));
  // A field name gathers that field from each record into a typed integer array, here 1 and 3,
  // while an integer index yields the whole record.
  Value* xs = a->At(x, in);
  ASSERT_NE(xs, nullptr);
  EXPECT_EQ(xs->type, 'I');
  EXPECT_EQ(itemsOf(xs), (std::vector<OptInt>{1, 3}));
  xs->release();
  EXPECT_EQ(pick(a, new IntValue(2)), "x=3,y=4");

  // Removing field x from every record, then from the second only.
  IntValue* two = hold(new IntValue(2));
  // With two indices the first selects records and the second the field to remove from them.
  // LAST_POSITION leaves the range open at its end.
  Value* all[2] = {new RangeValue(1, LAST_POSITION), x};
  all[0]->incRef();
  EXPECT_EQ(a->deleteIndValue(2, all), 1);
  EXPECT_EQ(items(a), "[y=2],[y=4]");
  StringValue* y = hold(new StringValue("y"));
  Value* second[2] = {two, y};
  EXPECT_EQ(a->deleteIndValue(2, second), 1);
  // The second record loses its last field but stays in the array as an empty record, so positions
  // do not shift.
  EXPECT_EQ(items(a), "[y=2],[]");
  IntValue* nine = hold(new IntValue(9));
  Value* bad[2] = {nine, y};
  EXPECT_EQ(a->deleteIndValue(2, bad), 0);
  EXPECT_EQ(output(), " Error> index 9 out of range [1:2]\n");
  for (Value* v : {(Value*)a, (Value*)x, all[0], (Value*)two, (Value*)y, (Value*)nine}) v->release();
}

TEST_F(ArrayValueTest, AttributesAcrossItems) {
  ArrayValue* a = hold(new ArrayValue());
  StringValue* tag = hold(new StringValue("tag"));
  for (int k = 1; k <= 3; ++k) {
    Value* item = new DateValue();
    if (k != 2) {
      // A reference is taken at once because the item keeps the list. Item 2 gets no list at all.
      item->attlist = (new CollectionValue())->incRef();
      item->attlist->Insert(new IntValue(k * 10), "tag", -1, false);
    }
    put(a, item);
  }
  Value* tags = a->attlistAt(tag, in);
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(tags->type, 'I');
  // The item without attributes gives a null in its place, so entry k of the result still belongs
  // to item k.
  EXPECT_EQ(itemsOf(tags), (std::vector<OptInt>{10, NUL, 30}));
  tags->release();
  a->release();
  tag->release();
}

TEST_F(ArrayValueTest, TypesAndConversions) {
  ArrayValue* a = hold(new ArrayValue());
  put(a, iarray({1, 2, 3}));
  put(a, iarray({4}));
  // Level 2 looks through the inner integer arrays to their items, which is also why numInd()
  // gives 2.
  EXPECT_EQ(a->getType(2), 'i');
  EXPECT_EQ(a->numInd(), 2);
  Value* c = a->asCollectionValue(in);
  EXPECT_EQ(c->type, 'c');
  EXPECT_EQ(c->size(0, -1), 2);
  c->release();
  // The requested type 's' does not convert an array that is already of this class: the copy keeps
  // its element type 'I'.
  Value* copy = a->asArrayValue(in, 's');
  EXPECT_EQ(copy->type, 'Y');
  EXPECT_EQ(static_cast<ArrayValue*>(copy)->elementType, 'I');
  copy->release();
  a->release();

  // Collections convert item by item; an untyped first item types nothing.
  CollectionValue* mixed = hold(new CollectionValue());
  mixed->Insert(new NULLValue(0), "", -1, false);
  mixed->Insert(new IntValue(2), "n", -1, false);
  mixed->Insert(new RealValue(4.0), "", -1, false);
  // Type 0 requests none, so the first item that is not null decides: the integer 2 turns 4.0 into
  // 4. With 'r' below, both become reals.
  Value* y = mixed->asArrayValue(in, 0);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(items(y), "null,2,4");
  y->release();
  Value* reals = mixed->asArrayValue(in, 'r');
  EXPECT_EQ(items(reals), "null,2.000000,4.000000");
  reals->release();
  CollectionValue* none = hold(new CollectionValue());
  Value* empty = none->asArrayValue(in, 'i');
  EXPECT_EQ(empty->type, 'Y');
  // With no items to fix it, the element type stays '0' even though 'i' was requested.
  EXPECT_EQ(static_cast<ArrayValue*>(empty)->elementType, '0');
  empty->release();
  none->release();
  mixed->release();

  // The one-item array of a value without a typed-array form.
  Value* date = hold(new DateValue());
  Value* one = date->asArray();
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->type, 'Y');
  EXPECT_EQ(static_cast<ArrayValue*>(one)->elementType, 'd');
  EXPECT_EQ(one->size(0, -1), 1);
  one->release();
  date->release();
}

class ArrayPacketTest : public ArrayValueTest {
 protected:
  void SetUp() override {
    ArrayValueTest::SetUp();
    for (auto [name, code] : {std::pair<char const*, VType>{"array", 'Y'}, {"date", 'd'}, {"integer", 'i'},
                              {"real", 'r'}, {"null", '0'}, {"string", 's'}})
      addClass(name, code);
  }
};

TEST_F(ArrayPacketTest, DatesRoundTrip) {
  ArrayValue* a = hold(new ArrayValue());
  Tdatetime when{};
  when.day = 2;
  when.month = 3;
  when.year = 2021;
  put(a, new DateValue(when));
  put(a, new NULLValue(0));
  put(a, new DateValue(when));
  char* out = nullptr;
  int n = packet_from_value(out, a);
  ASSERT_GT(n, 13);
  // The written packet is one byte longer than the size the value reports for itself.
  EXPECT_EQ(n, 1 + a->get_packet_size());
  // 'Y', subtype, element type 'd', then the collection body again.
  unsigned char const head[] = {0, 'Y', 0, 0, 0, 'd', 0, 0, 0, 'Y', 0, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(memcmp(out, head, sizeof head), 0);
  int used = 0;
  Value* back = value_from_packet(out, n, used, in);
  ASSERT_NE(back, nullptr);
  back->incRef();
  EXPECT_EQ(used, n);
  EXPECT_EQ(back->type, 'Y');
  EXPECT_EQ(static_cast<ArrayValue*>(back)->elementType, 'd');
  EXPECT_EQ(items(back), items(a));
  back->release();

  for (int k = 0; k < n; ++k) {
    // The copy is exactly k bytes long, so a read past the cut also leaves the buffer. Each
    // shorter length, zero included, has to give null.
    std::vector<char> cut(out, out + k);
    EXPECT_EQ(value_from_packet(cut.data(), k, used, in), nullptr) << k;
  }
  for (int k = 0; k < n; ++k) {
    for (unsigned char bad : {0x00, 0x7f, 0xff}) {
      std::vector<char> broken(out, out + n);
      broken[(size_t)k] = (char)bad;
      Value* v = value_from_packet(broken.data(), n, used, in);
      // A changed byte may still form a valid packet, so null is not demanded. A value that does
      // come back must not claim more bytes than there are and must survive a release.
      if (v) {
        EXPECT_LE(used, n);
        v->incRef();
        v->release();
      }
    }
  }
  // Takes the messages left by the damaged packets; their number and text are not checked.
  output();
  // The writer was given a null pointer and allocated the buffer, so the caller deletes it.
  delete[] out;
  a->release();
}

TEST_F(ArrayPacketTest, RefusedItemMakesThePacketMalformed) {
  // An array of reals holding an untyped value, which converts to nothing.
  addClass("unknown", 0);
  unsigned char const refused[] = {0, 'Y', 0, 0, 0, 'r', 0, 0, 0, 'Y', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  int used = 0;
  // One refused item fails the whole packet, so no shortened array comes back.
  EXPECT_EQ(value_from_packet(reinterpret_cast<char const*>(refused), sizeof refused, used, in), nullptr);
  EXPECT_EQ(output(), " Error> malformed value packet\n");
  // An element type outside the class table.
  unsigned char const badType[] = {0, 'Y', 0, 0, 0, 0, 0x10, 0, 0, 'Y', 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(value_from_packet(reinterpret_cast<char const*>(badType), sizeof badType, used, in), nullptr);
  EXPECT_EQ(output(), " Error> malformed value packet\n");
  // Integers become reals; a string that reads as no real becomes null.
  unsigned char const ints[] = {0, 'Y', 0, 0, 0, 'r', 0, 0, 0, 'Y', 0, 0, 0, 0, 2, 0, 0, 0,
                                'a', 0, 0, 'i', 0, 0, 0, 7, 0, 0, 0, 0, 0, 's', 0, 0, 0, 1, 0, 0, 0, 'q'};
  Value* r = value_from_packet(reinterpret_cast<char const*>(ints), sizeof ints, used, in);
  ASSERT_NE(r, nullptr);
  r->incRef();
  // A failed conversion to null differs from a refused item: the array is still returned, with a
  // null in second place.
  EXPECT_EQ(items(r), "7.000000,null");
  EXPECT_STREQ(r->nameAt(0), "");
  r->release();
  output();
}

}  // namespace
