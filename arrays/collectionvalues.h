// Collections: lists of counted values of any types, each item optionally
// named, in insertion order with an index by name. The item store also
// serves arrays of values and tables (whose columns are its named items).
#ifndef KIV_ARRAYS_COLLECTIONVALUES_H
#define KIV_ARRAYS_COLLECTIONVALUES_H

#include <vector>

#include "arrays/basearrayvalues.h"
#include "foundation/collect.h"

// The item store: entries (name, value) in insertion order, positions 0 to
// count - 1; each entry holds one reference to its value. Names of named
// entries are unique; an unnamed entry has the empty name.
class CollectionValues : public TDictionary {
 public:
  CollectionValues() = default;
  ~CollectionValues() override;

  // Adds value at pos (-1: the end). A name already borne gets a generated
  // name (name1, name2, ...), or with `replace` the namesake goes first.
  bool Insert(Value* value, char const* name, int pos, bool replace);
  // Takes a reference to the value and adds the entry without a namesake
  // check; the position, or -1.
  int Add(void* value, char const* name, int pos = -1) override;
  // Insert without replacing, for a shared name with its hash (see
  // TDictionary::AddShared): the name is not copied unless a namesake
  // makes a generated one.
  bool InsertShared(Value* value, char const* name, unsigned hash, int pos);
  // Adds value under the name of entry `from` of source, sharing a shared
  // name: Add without a namesake check, Insert (not replacing) with one.
  int AddNamedAs(Value* value, CollectionValues const& source, int from, int pos = -1);
  bool InsertNamedAs(Value* value, CollectionValues const& source, int from, int pos = -1);
  // The first of name1, name2, ... that no entry bears.
  KivString getNewName(char const* name) const;
  // Removes an entry and releases its value; out of range does nothing.
  void Delete(int pos) override;
  using TDictionary::Delete;
  // Renames entry pos: true when done, or when it already bears the name;
  // false when another entry bears it or there is no such entry.
  bool rename(int pos, char const* newName);
  bool rename(char const* oldName, char const* newName);
  // Exchanges the names and values of two entries, keeping the positions.
  void exchange(int i, int j);
  // Puts the entry that stood at order[k] at position k, for every k: order
  // holds each position once.
  void reorder(std::vector<int> const& order);

  Value* getAt(int pos) const { return static_cast<Value*>(ValueAt(pos)); }
  Value* operator[](int pos) const { return getAt(pos); }
  Value* operator[](char const* name) const { return static_cast<Value*>(ValueAt(name)); }
  void FreeItem(void* item) override;

  // Entries deleted or renamed so far: a name once borne may be gone.
  unsigned namesRemoved = 0;

 private:
  void setName(int pos, char const* name);
};

// An owned list of unnamed values; each item holds one reference.
class Values : public TCollection {
 public:
  explicit Values(int n = 10) : TCollection(n, 5) {}
  ~Values() override;

  int InsertAt(int pos, void* value) override;
  void Delete(int pos) override;
  void FreeItem(void* item) override;
  Value* getAt(int pos) const;
  Values* makeCopy() const;
};

// Item i (0-based) of `store` about to change: one that another holder
// holds too is first replaced by a copy of its own; null when the interrupt
// stopped that copy.
Value* ownItemAt(CollectionValues* store, int i);

class CollectionValue : public BaseArrayValue {
 public:
  CollectionValues* store;  // owned

  // n unnamed copies of fill (of a null value when fill is null).
  explicit CollectionValue(int n = 0, Value* fill = nullptr, unsigned int flags = VF_DEFAULT, VType type = 'c');
  // The items of a URL query string: a key=value part per '&', key and
  // value URL-decoded (twice with decodeTwice); repeated keys collect their
  // values in a string array.
  CollectionValue(char const* query, bool decodeTwice, unsigned int flags);
  ~CollectionValue() override;

  // The same items with one more reference each, names kept.
  CollectionValue* makeIncRefCopy();
  // Appends n unnamed copies of fill (of a null value when fill is null);
  // false when an interrupt stopped it part way.
  bool appendCopies(int n, Value* fill);
  // makeCopy of a collection or an array of values for a work the
  // interrupt may end: null when it came before every item was copied (the
  // part made goes).
  Value* copyHearingInterrupt() { return copied(true); }

  // --- Overrides of Value and BaseArrayValue
  int isSimple() override;
  // An item costs its slot, its entry with the copy of its name, and a value.
  int itemBytes() const override;
  Value* makeCopy() override { return copied(false); }
  // Item by item, long: it hears the interrupt.
  Value* makePrivateCopy(Interpreter*, bool) override { return copied(true); }
  Value* makeInstanceFieldCopy(ClassInstanceValue* owner) override;
  Value* makeEmpty() override;
  int name2index(char const* name, int from) override;
  int size(int dim, int index) override;
  // Text forms, in io/kivshow.cpp.
  KivString asString(char const* format, char const* delimiter) override;
  KivString asShortString(char* format) override;
  // The kiv text form: {item,name=item}, each item in its own kiv form.
  int write(KivOut& out, char const* name, char const* format, char const* separator, bool header,
            RWStyle style) override;
  Value* at(int index, Interpreter* in) override;
  Value* at(char const* name) override;
  int set_at(int index, Value* v) override;
  int set_at(char const* name, Value* v) override;
  Value* At(Value* index, Interpreter* in) override;
  Value* At(int count, Value** indices, Interpreter* in) override;
  using Value::At;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  int setIndValue(int count, Value** indices, Value* v, Interpreter* in) override;
  char const* nameAt(int index) override;
  int compare(int i, int j, int reverse, int b, int c) override;
  void swap(int i, int j, int throughTable, BaseArrayValue* other) override;
  Value* Name(char const* pattern, bool flag, Interpreter* in) override;
  int Insert(Value* v, char const* name, int pos, bool replace) override;
  int setValue(Value* v, Interpreter* in) override;
  int Delete(int pos, int count, int rows) override;
  Value* in_name(Value* name) override;
  Value* append(Value* v) override;
  Value* appendAssign(Value* v, bool replace, Interpreter* in) override;
  Value* ForEachDeep(Value* function, Interpreter* in) override;
  RWStyle default_style() override;
  char const* getTypePrefix() override;
  Value* asCollectionValue(Interpreter* in) override;
  Value* asIarrayValue(Interpreter* in) override;
  Value* asRarrayValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override;
  Value* asLarrayValue(Interpreter* in) override;
  // An array of values of the given element type (0: the first item's).
  Value* asArrayValue(Interpreter* in, VType want) override;
  // A new unnamed folder with a variable per item.
  Value* asFolderValue(Interpreter* in) override;                             // in objects/miscobjects.cpp
  Value* asClassInstanceValue(UserClassValue* cls, Interpreter* in) override;  // in objects/userclassvalues.cpp
  // One row per item (arrays/matrixvalues_convert.cpp).
  Value* asMatrixValue(Interpreter* in) override;
  // Columns from named items, else rows from the items (arrays/tablevalues.cpp).
  Value* asTableValue(Interpreter* in) override;
  char const* getDefFileName() override;
  char const* getDefName() override;
  int isBinWritable() override;
  int isTextWritable() override;

  // Packet body: sorted mark (u8), item count (u32), then per item its name
  // ending in a NUL and its whole value packet.
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  // Each item one level down, then the attribute list.
  bool packetFault(PacketFault& fault, int level) override;
  // No text form: false without a message (io/kivread_arrays.cpp).
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool flag) override;

  // --- Operations of collections
  virtual int internal_set_at(int index, Value* v);
  virtual int setInsertAt(char const* name, Value* v);
  virtual int rename(int index, char const* newName);

 protected:
  // The deep copy; with hearInterrupt, null once the interrupt comes.
  virtual Value* copied(bool hearInterrupt);

 private:
  int position(int index) const;
  void addQueryPart(KivString const& part, bool decodeTwice);
  Value* nameMissing(KivString const& name, Interpreter* in);
  Value* atSeveral(Value* first, int more, Value** rest, Interpreter* in);
};

// An array of values ('Y'): a collection of unnamed items of one element
// type, fixed by the first value that is not null; later values of another
// type are converted to it on insertion and replacement.
class ArrayValue : public CollectionValue {
 public:
  VType elementType;  // '0' (or 0) while no value that is not null was stored

  explicit ArrayValue(VType elementType = '0', unsigned int flags = VF_DEFAULT);

  bool typed() const { return elementType != 0 && elementType != '0'; }

  Value* makeEmpty() override;
  VType getType(int level) override;
  int set_at(int index, Value* v) override;
  using CollectionValue::set_at;
  Value* At(Value* index, Interpreter* in) override;
  using CollectionValue::At;
  Value* attlistAt(Value* key, Interpreter* in) override;
  int numInd() override;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  using CollectionValue::setIndValue;
  int deleteIndValue(int count, Value** indices) override;
  using BaseArrayValue::deleteIndValue;
  // Drops the name; converts a value of another type to the element type.
  int Insert(Value* v, char const* name, int pos, bool replace) override;
  Value* append(Value* v) override;
  Value* appendAssign(Value* v, bool replace, Interpreter* in) override;
  Value* asArrayValue(Interpreter* in, VType want) override;
  Value* asCollectionValue(Interpreter* in) override;
  // Items that are arrays become columns (arrays/tablevalues.cpp).
  Value* asTableValue(Interpreter* in) override;
  int isBinWritable() override;

  // Packet body: 'Y', subtype, the element type (32-bit), then the
  // collection's body.
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;

  // The matching typed array for element types 'i', 'r' and 's' (a new
  // value); the array itself for any other.
  virtual Value* asOrdinaryArrayValue(Interpreter* in);

 protected:
  Value* copied(bool hearInterrupt) override;
};

class KivObjectValue;
// An array of values of the class's type code holding, for every item of
// source, what the constructor of the class object `cls` makes of it; null
// after a message. Defined in objects/classvalues.cpp: the constructors are
// the class objects'.
Value* constructEach(Value* source, KivObjectValue* cls, Interpreter* in);

// Walks the items of source, and of the arrays among them, through the
// function; answers that are not void go to out. False when one fails.
bool traverse_collection(BaseArrayValue* source, Value* function, Interpreter* in, BaseArrayValue* out);

#endif
