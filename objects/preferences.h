// Preferences: enumerated choices such as the setting error.action
// ("none|break|exit|quit"). A type holds the choice texts with their values
// and a current choice; indexing it gives a single choice.
#ifndef KIV_OBJECTS_PREFERENCES_H
#define KIV_OBJECTS_PREFERENCES_H

#include <vector>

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
  Value* asStringValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override { return kind->asSarrayValue(in); }
  KivString Type(int level) override;
  int showExtraInList() override { return 1; }
};

// The current choice of a preference as text; any other value's text.
KivString choiceText(Value* v);

#endif
