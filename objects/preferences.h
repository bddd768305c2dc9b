// Preferences: enumerated choices such as the setting error.action
// ("none|break|exit|quit"). A type holds the choice texts with their values
// and a current choice; indexing it gives a single choice.
#ifndef KIV_OBJECTS_PREFERENCES_H
#define KIV_OBJECTS_PREFERENCES_H

#include <vector>

#include "arrays/larrayvalues.h"
#include "values/values.h"

class KivObjectValue;

class PreferenceValue : public Value {
 public:
  int32_t defaultIndex;            // 0-based current choice
  KivObjectValue* holder;          // not counted: the object that names the type
  std::vector<KivString> texts;    // choice texts
  std::vector<int32_t> values;     // choice values, 1..n unless added otherwise

  // The texts of `choices` cut at '|'; an index outside them becomes 0.
  PreferenceValue(char const* choices, int defaultIndex, unsigned int flags = VF_DEFAULT,
                  KivObjectValue* holder = nullptr);

  PreferenceValue* addChoice(char const* text, int value);
  void setClassHolder(KivObjectValue* h) { holder = h; }
  int count() const { return (int)texts.size(); }
  // Text of choice `index` (0-based); empty without choices.
  KivString choiceText(int index) const;
  // A new choice set for an integer-array, logical-array or logical index,
  // with a reference; null for other indices or after a message.
  Value* choiceSet(Value* index);

  int isSimple() override { return 0; }
  Value* makeCopy() override;
  int name2index(char const* name, int from) override;
  int size(int dim, int index) override { return count(); }
  Value* At(Value* index, Interpreter* in) override;
  using Value::At;
  Value* Name(char const* pattern, bool flag, Interpreter* in) override;
  KivString obj_name(bool full) override;
  Value* getValue(Interpreter* in) override;
  int setValue(Value* v, Interpreter* in) override;
  Value* eq(Value* v) override;
  Value* lor(Value* v) override;
  KivString asString(char const* format, char const* second) override;
  void print() override;
  // preference("a", "b", ..., current index + 1)
  int show(char const* name, char const* format, char const* delimiter, bool header) override;
  Value* asStringValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override;
  KivString Type(int level) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  int isBinWritable() override { return 1; }
};

// One choice of a type.
class PreferenceInstanceValue : public Value {
 public:
  int32_t chosen;          // 0-based
  PreferenceValue* kind;   // counted

  PreferenceInstanceValue(PreferenceValue* type, int index, unsigned int flags = VF_DEFAULT);
  ~PreferenceInstanceValue() override;

  int isSimple() override { return 0; }
  Value* makeCopy() override;
  int isPreferenceInstance() override { return 1; }
  int name2index(char const* name, int from) override { return kind->name2index(name, from); }
  int size(int, int) override { return kind->count(); }
  Value* At(Value* index, Interpreter* in) override { return kind->At(index, in); }
  using Value::At;
  Value* Name(char const* pattern, bool flag, Interpreter* in) override { return kind->Name(pattern, flag, in); }
  int setValue(Value* v, Interpreter* in) override;
  Value* eq(Value* v) override;
  KivString asString(char const* format, char const* second) override;
  void print() override;
  int show(char const* name, char const* format, char const* delimiter, bool header) override;
  Value* asStringValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override { return kind->asSarrayValue(in); }
  KivString Type(int level) override;
  int showExtraInList() override { return 1; }
  // In a packet a single choice is its type with the chosen index as default.
  int get_packet_size() override { return kind->get_packet_size(); }
  void get_as_packet(char* out) override;
};

// A set of choices of a type: a logical array of one bit per choice under
// the type code 'p'; bit k set means choice k + 1 is in the set. In a packet
// it is the logical array ('L') of its bits.
class MultiPreferenceInstanceValue : public LarrayValue {
 public:
  PreferenceValue* kind;  // counted

  // Adopts `set`, which holds one bit per choice.
  MultiPreferenceInstanceValue(PreferenceValue* type, KivBitSet* set, unsigned int flags = VF_DEFAULT);
  ~MultiPreferenceInstanceValue() override;

  int isSimple() override { return 0; }
  Value* makeCopy() override;
  Value* makeEmpty() override;
  VType getType(int level) override { return level == 0 ? 'p' : (level == 1 ? 'l' : 0); }
  int name2index(char const* name, int from) override { return kind->name2index(name, from); }
  int size(int, int) override { return kind->count(); }
  Value* Name(char const* pattern, bool flag, Interpreter* in) override { return kind->Name(pattern, flag, in); }
  int setValue(Value*, Interpreter*) override { return 0; }
  Value* eq(Value* v) override;
  Value* land(Value* v) override;
  Value* lor(Value* v) override;
  Value* nnot() override { return nullptr; }
  KivString asString(char const* format, char const* second) override;
  void print() override;
  int show(char const* name, char const* format, char const* separator, bool header) override;
  Value* asSarrayValue(Interpreter* in) override;
  KivString objInfo() override;
  KivString Type(int level) override;
  // True when choice k (0-based) is in the set.
  bool holds(int k);
};

// The current choice of a preference as text; any other value's text.
KivString choiceText(Value* v);

#endif
