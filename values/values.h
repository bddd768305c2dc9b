// Root of every script value: reference count, type code, subtype, flags
// word, optional attribute list and the table of virtual operations that the
// interpreter, the operator functions and the library use on any value.
#ifndef KIV_VALUES_VALUES_H
#define KIV_VALUES_VALUES_H

#include <algorithm>
#include <cstdint>

#include "foundation/hooks.h"
#include "foundation/kivstring.h"

class Interpreter;
class KivOut;
class KivIn;
class KIVShell;
class ClassValue;
class CollectionValue;
class BaseArrayValue;
class TableValue;
class ClassInstanceValue;
class UserClassValue;
class PacketReader;
struct PacketFault;

// Type code of a value and id of its class in the session's class table.
typedef int32_t VType;

// Number of slots of a session's class table (type codes 0..899).
const int MAX_CLASSES = 900;

// Subtypes sharing a type code.
const int32_t ST_BIGINT = 'e';   // 64-bit integer of type 'i'
const int32_t ST_CHAR = 'h';     // character of type 'i'
const int32_t ST_NOFINT = 300;   // count value of type 'i'
const int32_t ST_REGEXP = 301;   // regular-expression string of type 's'
const int32_t ST_BLOB = 111;     // blob of type 's'

// Write and read styles of values and tables.
enum RWStyle {
  RW_DEFAULT = 0, RW_KIV = 1, RW_TEXT = 2, RW_COLUMN = 3, RW_DATA = 4,
  RW_HTML = 5, RW_XML = 6, RW_CSV = 7, RW_EXCEL = 8, RW_DBF = 9, RW_TEX = 10
};

// The flags word: the one table of what each bit means. Some bits mean
// different things on values of different kinds; each meaning has a name.
enum ValueFlag : uint32_t {
  VF_REMOVABLE = 0x1,         // an object of a folder may be removed or renamed
  VF_PRIVATE_ASSIGN = 0x2,    // assigning over the value takes a private copy; on an argument
                              // shared with the caller's variable: written back after the call
  VF_ANY_TYPE = 0x4,          // a variable without it converts to its declared type
  VF_LIST_MARK = 0x8,         // third mark of the object listing
  VF_ASSIGN_THROUGH = 0x10,   // assignment to a holding variable goes to this value's setValue
  VF_LOCAL_SET = 0x10,        // a local variable was given a value (cleared by delete)
  VF_SHARED_IN_PLACE = 0x20,  // never copied before an in-place change; copied when assigned
  VF_TARGET_ARGS = 0x20,      // a command whose arguments compile as assignment targets
  VF_STANDS_FOR = 0x40,       // assignment stores its getValue
  VF_REFERENCE = 0x80,        // getValue gives the value this one stands for
  VF_SELECTION_STATE = 0xc0,  // both selection bits
  VF_CONSTANT = 0x100,        // on a variable: the target of a compiled assignment
  VF_UNSET = 0x100,           // an element or instance field not yet set
  VF_HERE_TEXT = 0x200,       // a command or function followed by "<<" and a here-text label
  VF_COLLECTION = 0x400,      // collection mark
  VF_IN_TRY = 0x800,          // a function whose running call was made inside a try block
  VF_NO_SHOW = 0x1000,        // a result that a statement does not show
  VF_RAW_ARGS = 0x2000,       // selections and variables reach the handler as written
  VF_NULL_FIRST = 0x4000,     // the handler runs even on a null first argument
  VF_ASSIGNABLE_TEMPORARY = 0x8000,  // may be assigned into while held only once
  VF_PRIVATE_METHOD = 0x10000,  // a method callable only from inside its class
  VF_INSTANCE = 0x20000,      // instance mark of user classes
  VF_READ_SEVERAL = 0x40000,  // a class whose text reader reads several values
  VF_COLUMN = 0x80000,        // a column holding a counted link to its table
  VF_OWNS_TARGET = 0x100000,  // a pointer owns its target
  VF_SHARED_IN_PLACE_B = 0x200000,
  VF_SHARED_CONSTANT = 0x400000  // a constant that compiled code or the interpreter shares
                                 // (an operand, a cached small integer): changed only as a copy
};

// A value with either bit is never unshared before a change.
const uint32_t VF_NEVER_UNSHARE = VF_SHARED_IN_PLACE | VF_SHARED_IN_PLACE_B;

// Flags of every ordinary value: removable, any type, listing mark.
const uint32_t VF_DEFAULT = VF_REMOVABLE | VF_ANY_TYPE | VF_LIST_MARK;  // 13

class Value {
 public:
  int32_t refcount;
  VType type;
  int32_t subtype;
  uint32_t flags;
  Value* attlist;  // the attribute list (a collection), or null

  explicit Value(unsigned int flags = VF_DEFAULT)
      : refcount(0), type(0), subtype(0), flags(flags), attlist(nullptr) {}
  Value(VType type, unsigned int flags)
      : refcount(0), type(type), subtype(0), flags(flags), attlist(nullptr) {}
  Value(Value const&) = delete;
  Value& operator=(Value const&) = delete;

  // Holding and releasing. A value released at count 0 or 1 is destroyed.
  Value* incRef() { ++refcount; return this; }
  void release() {
    // A table column detaches first; every other value is a count drop
    // and, at the last holder, a virtual destruction.
    if (flags & VF_COLUMN) return releaseLast();
    if (--refcount > 0) return;
    delete this;
  }
  void releaseLast();

  // Attribute-list section of a packet (values/packets.h).
  int get_attlist_size();
  int get_attlist_as_packet(char* out);
  bool attlist_from_bin_packet(PacketReader& in);

  // Compound assignment to an attribute: forwarded to the attribute list.
  Value* addAssignAtt(Value* v, Value* key, Interpreter* in);
  Value* subAssignAtt(Value* v, Value* key, Interpreter* in);
  Value* mulAssignAtt(Value* v, Value* key, Interpreter* in);
  Value* divAssignAtt(Value* v, Value* key, Interpreter* in);
  Value* andAssignAtt(Value* v, Value* key, Interpreter* in);
  Value* orAssignAtt(Value* v, Value* key, Interpreter* in);
  Value* appendAssignAtt(Value* v, Value* key, Interpreter* in);

  // --- Life, identity and copies
  // Defined in the class, so that isSimple stays the key function and the
  // table of virtual operations is made only in values.cpp; inline, so
  // that a final class's destruction needs no further call.
  virtual ~Value() {
    if (valueDestroyedHook) valueDestroyedHook(this);
    if (attlist) attlist->release();
  }
  virtual int isSimple();
  virtual int ReorderByType();
  virtual void Unlink(Interpreter* in);
  virtual KivString Type(int level);
  virtual char const* declaredType();
  virtual KivString FullType();
  virtual Value* makeCopy();
  virtual Value* makeInstanceFieldCopy(ClassInstanceValue* owner);
  virtual Value* makeFastCopy(Interpreter* in);
  // The copy a holder of a shared value makes to change it on its own
  // (`fast` with an interpreter: makeFastCopy); a long one gives null when
  // the interrupt stops it part way.
  virtual Value* makePrivateCopy(Interpreter* in, bool fast);
  virtual Value* makeDeepCopy();
  virtual int needToCopy();
  virtual TableValue* OfTable();
  virtual int IndInTable();
  virtual Value* makeEmpty();
  virtual int isArray();
  virtual int isUser();
  virtual int isKivObject();
  virtual int isPreferenceInstance();
  virtual int isClassInstance();
  virtual int pushResult();
  virtual VType getType(int level);
  virtual int name2index(char const* name, int from);
  virtual void addSafePointer(Value* pointer);
  virtual void delSafePointer(Value* pointer);
  virtual void setNull(int index);
  virtual void clearNull(int index);
  virtual int isNull(int index);
  virtual int size(int dim, int index);
  virtual int numArgs();

  // --- Elements, members and names
  virtual Value* at(int index, Interpreter* in);
  virtual Value* at(char const* name);
  virtual int set_at(int index, Value* v);
  virtual int set_at(char const* name, Value* v);
  virtual Value* atCell(int row, int col);
  virtual int setAtCell(int row, int col, Value* v);
  virtual Value* At(Value* index, Interpreter* in);
  virtual Value* At(int count, Value** indices, Interpreter* in);
  virtual Value* At(Interpreter* in, int count, Value* first, ...);
  virtual Value* attlistAt(Value* key, Interpreter* in);
  virtual int numInd();
  virtual Value* makeSelection(int count, Value** indices);
  virtual int setIndValue(Value* index, Value* v, Interpreter* in);
  virtual int setIndValue(int count, Value** indices, Value* v, Interpreter* in);
  virtual int deleteIndValue(Value* index);
  virtual int deleteIndValue(int count, Value** indices);
  virtual Value* headerAt(Value* index);
  virtual int headerSetAt(Value* index, Value* v);
  virtual int isLocalRword(char const* word);
  virtual int isOptionWord(char const* word);
  virtual int isInSearchPath(char const* name, Value*& found, int& pos, KivString* path, bool flag);
  virtual int isNamedObject();
  virtual int getOptWord(char* word);
  virtual int getOptWord(int id);
  virtual Value* getLocalValue(char const* name, Interpreter* in, bool create);
  virtual char const* nameAt(int index);
  virtual int replaceWith(Value* v);
  virtual int compare(int i, int j, int a, int b, int c);
  virtual void swap(int i, int j, int k, BaseArrayValue* companion);
  // The value as an array of items (strings, typed arrays, collections,
  // tables), or null: what a dynamic_cast would give, without its search.
  virtual BaseArrayValue* asBaseArray() { return nullptr; }
  // The value's length as a new value (Length).
  virtual Value* length();
  virtual Value* nof(Value* v);
  virtual Value* Name(char const* pattern, bool flag, Interpreter* in);
  virtual KivString obj_name(bool full);
  virtual Value* asArray();
  virtual int Insert(Value* v, char const* name, int pos, bool flag);
  virtual Value* getValue(Interpreter* in);
  virtual int setValue(Value* v, Interpreter* in);
  virtual int Delete(int from, int count, int step);
  virtual Value* make_query();
  virtual int writeDB(int mode);

  // --- Two-operand operators, comparisons and reflected forms
  virtual Value* eq(Value* v);
  virtual Value* neq(Value* v);
  virtual Value* gte(Value* v);
  virtual Value* lse(Value* v);
  virtual Value* ls(Value* v);
  virtual Value* gt(Value* v);
  virtual Value* add(Value* v);
  virtual Value* sub(Value* v);
  virtual Value* mul(Value* v);
  virtual Value* div(Value* v);
  virtual Value* land(Value* v);
  virtual Value* shift_left(Value* v);
  virtual Value* shift_right(Value* v);
  virtual Value* bit_and(Value* v);
  virtual Value* bit_or(Value* v);
  virtual Value* in(Value* v);
  virtual Value* in_name(Value* name);
  virtual Value* join(Value* v, int kind, CollectionValue* columns, Interpreter* in, bool flag);
  virtual Value* lor(Value* v);
  virtual Value* append(Value* v);
  virtual Value* appendCol(Value* v, char const* name, char const* format);
  virtual Value* match(Value* v);
  virtual Value* nmatch(Value* v);
  virtual Value* power(Value* v);
  virtual Value* _add(Value* v);
  virtual Value* _sub(Value* v);
  virtual Value* _mul(Value* v);
  virtual Value* _div(Value* v);
  virtual Value* _and(Value* v);
  virtual Value* _or(Value* v);
  virtual Value* _power(Value* v);
  virtual Value* neg();
  virtual Value* nnot();
  virtual Value* bit_nnot();

  // --- Assignment in place (the changed value, or null when refused)
  virtual Value* addAssign(Value* v, Interpreter* in);
  virtual Value* subAssign(Value* v, Interpreter* in);
  virtual Value* mulAssign(Value* v, Interpreter* in);
  virtual Value* divAssign(Value* v, Interpreter* in);
  virtual Value* andAssign(Value* v, Interpreter* in);
  virtual Value* orAssign(Value* v, Interpreter* in);
  virtual Value* matchAssign(Value* v, Interpreter* in);
  virtual Value* bit_andAssign(Value* v, Interpreter* in);
  virtual Value* bit_orAssign(Value* v, Interpreter* in);
  virtual Value* appendAssign(Value* v, bool flag, Interpreter* in);
  virtual Value* appendAssignCol(Value* v, char const* name, char const* format, Interpreter* in);
  virtual Value* addAssignInd(Value* v, Value* index, Interpreter* in);
  virtual Value* subAssignInd(Value* v, Value* index, Interpreter* in);
  virtual Value* mulAssignInd(Value* v, Value* index, Interpreter* in);
  virtual Value* divAssignInd(Value* v, Value* index, Interpreter* in);
  virtual Value* andAssignInd(Value* v, Value* index, Interpreter* in);
  virtual Value* orAssignInd(Value* v, Value* index, Interpreter* in);
  virtual Value* appendAssignInd(Value* v, Value* index, Interpreter* in);

  // --- Conversion, iteration and calls
  virtual Value* convert(VType want, Interpreter* in);
  virtual Value* resolve_pointer(Interpreter* in);
  virtual Value* getFirstItem(Interpreter* in);
  virtual Value* getNextItem(Interpreter* in);
  virtual Value* getCurrentItem(Interpreter* in);
  virtual int getCurrentIndex();
  virtual void upLevel();
  // Nested loops over this one value: the open iteration `k` below the
  // innermost one becomes the innermost (`toTop`), or back again.
  virtual void raiseLoopLevel(int k, bool toTop);
  // A change through the innermost loop's item is about to be made here:
  // when that item was deleted through the container, the item that took
  // its place is the pass's item now, and the walk goes on after it; a
  // column's index and a sorted mark no longer hold.
  virtual void loopItemChanging();
  // The container whose items a loop over this value changes: a
  // selection's base; null for a value that holds its own items.
  virtual Value* loopContainer();
  virtual Value* inc(Interpreter* in);
  // args has room for Interpreter::MAX_CALL_ARGS entries: a built-in's
  // argument matching may append defaults after the given ones.
  virtual Value* run(int count, Value** args, Interpreter* in);
  virtual int initInstance(int count, Value** args, Interpreter* in, Value* method);
  virtual Value* run(Value* a, Interpreter* in);
  virtual Value* run(Value* a, Value* b, Interpreter* in);
  virtual Value* run(Value* a, Value* b, Value* c, Interpreter* in);
  virtual Value* run(Value* a, Value* b, Value* c, Value* d, Interpreter* in);
  virtual int runRemoteCommand(char* command);
  virtual Value* ForEach(Value* function, Interpreter* in);
  virtual Value* ForEachDeep(Value* function, Interpreter* in);
  virtual Value* Each(Value* function, Interpreter* in);
  virtual Value* Filter(Value* function, Interpreter* in);
  virtual Value* Collect(Value* function, Interpreter* in);

  // --- Text
  virtual KivString asString(char const* format, char const* second);
  virtual KivString asPrintString(char const* format, char const* second);
  virtual KivString objInfo();
  virtual RWStyle default_style();
  virtual RWStyle default_write_style();
  virtual char const* get_text_file_ext(int style);
  virtual KivString asShortString(char* format);
  virtual void print();
  virtual int show(char const* name, char const* format, char const* separator, bool header);
  virtual int write(KivOut& out, char const* name, char const* format, char const* separator,
                    bool header, RWStyle style);
  // What write writes for the value's text `text`: 1.
  int writeText(KivOut& out, char const* name, KivString const& text, bool header, RWStyle style);
  virtual char const* HintString();
  virtual char const* getTypePrefix();

  // --- Conversions to built-in types
  virtual Value* asStringValue(Interpreter* in);
  virtual Value* asPointerValue(Interpreter* in);
  virtual Value* asIntValue(Interpreter* in);
  virtual Value* asBigIntValue(Interpreter* in);
  virtual Value* asRealValue(Interpreter* in);
  virtual Value* asLogicalValue(Interpreter* in);
  virtual Value* asSmartLogicalValue(Interpreter* in);
  virtual Value* asDateValue(Interpreter* in);
  virtual Value* asIarrayValue(Interpreter* in);
  virtual Value* asRarrayValue(Interpreter* in);
  virtual Value* asSarrayValue(Interpreter* in);
  virtual Value* asLarrayValue(Interpreter* in);
  virtual Value* asArrayValue_(Interpreter* in);
  virtual Value* asArrayValue(Interpreter* in, VType want);
  virtual Value* asCollectionValue(Interpreter* in);
  virtual Value* asEmptyArray();
  virtual Value* asValue(VType want, Interpreter* in);
  virtual Value* asClassInstanceValue(UserClassValue* cls, Interpreter* in);
  virtual Value* asMatrixValue(Interpreter* in);
  virtual Value* asTableValue(Interpreter* in);
  virtual Value* asDBTableValue(char* name, Interpreter* in);
  virtual Value* asFolderValue(Interpreter* in);
  virtual KivString asSQLString();

  // --- Packets, text input, messages and notifications
  // The class part of a packet (values/packets.h): the 16-bit class id, the
  // 16-bit subtype and the body, little-endian, each field written with its
  // own width. get_packet_size counts the class part; get_as_packet writes
  // exactly that many bytes. from_bin_packet reads a class part from a
  // bounded reader that stands at the class id: the class reads (or skips)
  // the id and subtype and its whole body through the reader's checked reads
  // (in.format and in.version tell older bodies), tests every count with
  // in.fits() or in.has() before allocating for it, reads nested values with
  // value_from_packet(in), and gives true. A malformed body gives false,
  // after in.fail() with a message of its own or without one (the framing
  // reader then writes "malformed value packet\n"); the value is discarded.
  virtual int get_packet_size();
  virtual void get_as_packet(char* out);
  virtual int get_packet_size_str(KivString& text);
  virtual bool from_bin_packet(PacketReader& in);
  // Whether the value's packet, at `level` among packets nested in one
  // another, would not read back: its class has no packet form, or a part
  // packed inside it has none or lies too deep (`fault` then names the
  // part; values/packets.h). A class that packs other values checks each
  // with partPacketFault, one level down, and its own attribute list.
  virtual bool packetFault(PacketFault& fault, int level);
  virtual bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator,
                        bool several, RWStyle style, bool flag);
  virtual bool fromTextReg(Interpreter* in, KivIn& input, KivString& name, char const* separator,
                           bool several, RWStyle style, bool flag);
  virtual char const* getDefFileName();
  virtual char const* getDefName();
  virtual Value* rangeError(int index, bool flag);
  virtual int isBinWritable();
  virtual int isTextWritable();
  virtual void showing(bool on);
  virtual int showExtraInList();
  virtual int OnChange(Value* newValue, void* op);
  virtual int OnItemChange(Value* index, Value* newValue, void* op);
  virtual int OnDelete();

 protected:
  // The attribute list made private for a copy (held once), or null.
  Value* copyAttList() const;
  // packetFault of the attribute list, which the packet carries.
  bool attlistPacketFault(PacketFault& fault, int level);
};

// Whether a holder changes `v` in place although others hold it too: a
// value shared with a caller for a call (0x20 with 0x2), or one carrying
// 0x200000. The mark a selection leaves on its base (0x20 alone) does not
// keep two holders of it together: one that changes it copies it first.
inline bool neverUnshared(Value const* v) {
  return (v->flags & VF_SHARED_IN_PLACE_B) ||
         (v->flags & (VF_SHARED_IN_PLACE | VF_PRIVATE_ASSIGN)) == (VF_SHARED_IN_PLACE | VF_PRIVATE_ASSIGN);
}

// Releases a value when there is one.
// `v` as an array of items, or null (null for null).
inline BaseArrayValue* baseArrayOf(Value* v) { return v ? v->asBaseArray() : nullptr; }

inline void releaseValue(Value* v) {
  if (v) v->release();
}

// Holds a value while script code runs over it: the code may reassign,
// grow or empty the variable that held it, and what the caller still reads
// stays alive. A value that came without a holder (a temporary its caller
// owns) goes back to count 0 rather than being destroyed.
class ValueHold {
 public:
  ValueHold() = default;
  explicit ValueHold(Value* v) { hold(v); }
  ValueHold(ValueHold const&) = delete;
  ValueHold& operator=(ValueHold const&) = delete;
  ~ValueHold() { let(); }
  void hold(Value* v) {
    let();
    value = v;
    counted = v && v->refcount > 0;
    if (v) v->incRef();
  }

 private:
  void let() {
    if (!value) return;
    if (counted)
      value->release();
    else
      --value->refcount;
    value = nullptr;
  }
  Value* value = nullptr;
  bool counted = false;
};

// Type weights that order values of unrelated types.
int getVTypeWeight(VType code);

// Code for a new class: `letter` itself, or the highest free slot of the
// table (the current session's when none is given); -1 when all are taken.
VType genvtype(int letter, ClassValue** table = nullptr);

// The class table of the current session, or null without a session.
ClassValue** currentClassTable();

// The "format" option of the class of a value; a null string when none.
// Defined in objects/classvalues.cpp: the options are the class object's.
KivString getPtrToClassFormat(Value* v, Interpreter* in);

// The 0-based choice of a single choice or of a preference (its current
// choice); false for any other value. Defined in objects/preferences.cpp.
bool choiceIndex(Value* v, int& index);

// Conversion and default-constructor registries.
typedef Value* (*ConvertFunction)(Value* v, VType want, Interpreter* in);
typedef Value* (*DefaultConstructor)(Interpreter* in);
void RegisterConvertFunction(VType from, VType to, ConvertFunction f);
// A constructor registered for one read style serves that style before
// the type's own (RW_DEFAULT), which serves every other.
void RegisterDefaultConstructor(VType type, DefaultConstructor f, RWStyle style = RW_DEFAULT);
ConvertFunction findConvertFunction(VType from, VType to);
DefaultConstructor findDefaultConstructor(VType type, RWStyle style = RW_DEFAULT);
void InitConvertTable();

// Values of the string, array and collection classes, made through these
// so that the scalar classes need not know them. Each gives null while its
// class is not part of the program.
// newStringValue: subtype 301 gives a regular-expression string, 111 a
// blob; `fast` gives a fast string from that interpreter's pool.
Value* newStringValue(KivString const& text, Interpreter* fast = nullptr, int32_t subtype = 0);
Value* newCollectionValue(unsigned int flags);
Value* newArrayOfValues(VType elementType);
Value* newIarrayValue(int32_t const* items, int count);
Value* newRarrayValue(double const* items, int count);
Value* newSarrayValue(KivString const* items, int count);
// Drops the table link of a column before its release.
void detachFromTable(Value* column);

// Marks `v` as a shared constant when it is plain data: a number, text,
// date, null, range, array, collection or logical value (the two shared
// logical values keep their flags).
void markSharedConstant(Value* v);
// The value an in-place change of `v` (held once by the caller) goes to:
// `v` itself, or for a shared constant a copy of its own held once in its
// place (`v` released); `v` itself when no copy can be made.
Value* ownedForChange(Value* v);

// The element a container hands out for a change: null when `held` may
// stay in its slot (its only holder is the container, or nothing is to
// change), else a new copy to take its place there, so that no other
// holder sees the change. A named object copies as itself and stays. The
// copy hears the interrupt: null with sigQuit set when it was stopped,
// and then nothing may change.
Value* privateElement(Value* held, Interpreter* in);

// The holds that the running for-in loops of `in` have on `v`: the sets
// they walk and the containers of the selections they walk.
int loopHolds(Value const* v, Interpreter* in);

// Whether a holder about to change `v` shares it with a holder other than
// the loops that walk it: a loop's own hold never makes the holder copy,
// so a change the body makes lands where the loop goes on walking.
inline bool sharedBeyondLoops(Value const* v, Interpreter* in) {
  return v->refcount > 1 && v->refcount - loopHolds(v, in) > 1;
}

// Little-endian fields of packets, written and read byte by byte.
void putLE16(char* out, int32_t v);
void putLE32(char* out, uint32_t v);
void putLE64(char* out, uint64_t v);
int16_t getLE16(char const* in);
uint32_t getLE32(char const* in);
uint64_t getLE64(char const* in);

// The open iterations `levels[0..count)` with the one `k` below the last
// moved to the end (`toTop`), or the last moved back `k` below.
template <typename T>
void rotateLoopLevels(T* levels, int count, int k, bool toTop) {
  if (k <= 0 || k >= count) return;
  T* from = levels + count - 1 - k;
  if (toTop) std::rotate(from, from + 1, levels + count);
  else std::rotate(from, levels + count - 1, levels + count);
}

#endif
