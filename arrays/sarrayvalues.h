// SarrayValue: the array of strings with null marks ('S'): split fields,
// listed names, text columns of tables.
#ifndef KIV_ARRAYS_SARRAYVALUES_H
#define KIV_ARRAYS_SARRAYVALUES_H

#include "arrays/typedarrayvalues.h"
#include "foundation/stringarray.h"
#include "foundation/collect.h"

class SarrayValue : public TypedArrayValue<SarrayValue, 'S', 's'> {
 public:
  StringArray* strings;  // owned

  SarrayValue(StringArray* adopted, KivBitSet* unused, unsigned int flags = VF_DEFAULT);
  SarrayValue(KivString const* texts, int n, unsigned int flags = VF_DEFAULT);
  SarrayValue(StringArray& texts, KivBitSet* mask, unsigned int flags = VF_DEFAULT);
  SarrayValue(Array<int>& numbers, KivBitSet* mask, unsigned int flags = VF_DEFAULT);
  SarrayValue(Array<double>& numbers, KivBitSet* mask, unsigned int flags = VF_DEFAULT);
  // n copies of text; a null text gives n empty strings marked null.
  SarrayValue(int n, char const* text, unsigned int flags = VF_DEFAULT);
  ~SarrayValue() override;

  int count() const { return strings->count; }
  KivString const& item(int i) const { return strings->items[i]; }
  StringArray* store() const { return strings; }

  Value* makeEmpty() override;
  int size(int dim, int index) override;
  Value* at(int position, Interpreter* in) override;
  using Value::at;
  int set_at(int position, Value* v) override;
  using Value::set_at;
  // Two indices: the first chooses strings, the second is applied to each
  // chosen string as a string's own index.
  Value* At(int count, Value** indices, Interpreter* in) override;
  using BaseArrayValue::At;
  // Two integer indices: one character of one string.
  int setIndValue(int count, Value** indices, Value* v, Interpreter* in) override;
  using BaseArrayValue::setIndValue;
  int compare(int i, int j, int reverse, int number, int icase) override;
  int Insert(Value* v, char const* name, int position, bool flag) override;
  Value* add(Value* v) override;
  Value* sub(Value* v) override;
  // A selection of the strings that the pattern matches (a search anywhere
  // in each); nmatch the others; matchAssign keeps only the matching ones.
  Value* match(Value* v) override;
  Value* nmatch(Value* v) override;
  Value* matchAssign(Value* v, Interpreter* in) override;
  int matchKey(int index, Value* key, int flag) override;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  char const* getTypePrefix() override;
  char const* getDefFileName() override;
  char const* getDefName() override;
  // Reads lines as items (io/kivread.cpp).
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;
  Value* asIarrayValue(Interpreter* in) override;
  Value* asRarrayValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override;
  // One string: its bits as items; several: an item per string, all of one
  // length, else "bits number mismatch" and null.
  Value* asLarrayValue(Interpreter* in) override;
  // 0 or 's': a string array without null marks; 'd': dates ('Y'); 'e':
  // big integers ('Y' of 'i'); a class: its constructor on every string.
  Value* asArrayValue(Interpreter* in, VType want) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  void appendNull() override;
  static constexpr int ItemBytes = int(sizeof(KivString) + sizeof(StrData)) + MALLOC_OVERHEAD;
  int compareKey(int i, Value* key) override;
  using OrdinaryArrayValue::compareKey;
  KivString itemAsString(int index, char const* format, RWStyle style) override;

  // A new string array of each item's text as map(text, out) makes it; a
  // null item stays null and is not given to map. A false from map ends the
  // walk without a result. map may change this array (a script function
  // does): items it removed give empty texts.
  template <class Map>
  SarrayValue* mapped(Map map);

  // New integer array of the byte length of every string.
  Value* length() override;
  // 1-based position of the first string equal to text, or 0.
  int index(KivString const& text);

 private:
  // The second index applied to string k (0-based) with messages held back.
  KivString indexedText(int k, Value* index, Interpreter* in);
  template <class A>
  friend int typedInsertFrom(A* a, A* src, int k, int position);
  template <class A, class T>
  friend void typedInsertAll(A* a, A* src, int position);
  void insertRaw(int position, KivString const& text, bool null);
  // The bits of the strings that pattern matches, or null after a message.
  LarrayValue* matchMask(Value* pattern);
  Value* datesOf(Interpreter* in);
};

template <class Map>
SarrayValue* SarrayValue::mapped(Map map) {
  int n = count();
  auto* result = new SarrayValue(new StringArray(n), nullptr);
  result->incRef();
  KivString* out = result->strings->items;
  bool done = true;
  try {
    for (int k = 0; k < n && k < count() && done; k++) {
      if (nullMask && isNull(k)) {
        result->setNull(k);
        continue;
      }
      KivString text = item(k);
      done = map(text, out[k]);
    }
  } catch (...) {
    result->release();
    throw;
  }
  if (!done) {
    result->release();
    return nullptr;
  }
  --result->refcount;
  return result;
}

class KivRegex;
// Appends the fields of s between matches of the pattern (of its group
// `group`) to out. The text form compiles the pattern with the flags of its
// own header; the compile error code, or 0.
int split_regex(KivString const& s, SarrayValue* out, KivString const& pattern, bool keepEmpty, int group);
int split_regex(KivString const& s, SarrayValue* out, KivRegex& pattern, bool keepEmpty, int group);

#endif
