// Helpers of the typed-array tests: building arrays from lists, reading
// them back with their null marks, and writing their text forms.
#ifndef KIV_TESTS_ARRAYS_TYPED_FIXTURE_H
#define KIV_TESTS_ARRAYS_TYPED_FIXTURE_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "tests/values/value_fixture.h"

using OptInt = std::optional<int>;
using OptReal = std::optional<double>;
const std::nullopt_t NUL = std::nullopt;

// A new integer array (count 0); nullopt items are null.
inline IarrayValue* iarray(std::vector<OptInt> const& items) {
  IarrayValue* a = new IarrayValue(0, 0);
  for (auto const& x : items) {
    if (x)
      a->items->insertAt(a->items->count, *x);
    else
      a->appendNull();
  }
  return a;
}

inline RarrayValue* rarray(std::vector<OptReal> const& items) {
  RarrayValue* a = new RarrayValue(0, 0.0);
  for (auto const& x : items) {
    if (x)
      a->items->insertAt(a->items->count, *x);
    else
      a->appendNull();
  }
  return a;
}

inline SarrayValue* sarray(std::vector<char const*> const& items) {
  SarrayValue* a = new SarrayValue(0, "");
  for (char const* s : items) {
    if (s)
      a->strings->insertAt(a->strings->count, KivString(s));
    else
      a->appendNull();
  }
  return a;
}

inline std::vector<OptInt> itemsOf(Value* v) {
  std::vector<OptInt> r;
  IarrayValue* a = static_cast<IarrayValue*>(v);
  for (int k = 0; k < a->count(); k++) r.push_back(a->isNull(k) ? OptInt() : OptInt(a->item(k)));
  return r;
}

inline std::vector<OptReal> realsOf(Value* v) {
  std::vector<OptReal> r;
  RarrayValue* a = static_cast<RarrayValue*>(v);
  for (int k = 0; k < a->count(); k++) r.push_back(a->isNull(k) ? OptReal() : OptReal(a->item(k)));
  return r;
}

inline std::vector<std::string> textsOf(Value* v) {
  std::vector<std::string> r;
  SarrayValue* a = static_cast<SarrayValue*>(v);
  for (int k = 0; k < a->count(); k++) r.push_back(a->isNull(k) ? "<null>" : a->item(k).c_str());
  return r;
}

// The mask of a comparison: its selection's one index, or the value itself.
inline Value* maskOfResult(Value* v) {
  if (v && v->type == 'y') return static_cast<SelectionValue*>(v)->steps[0].index;
  return v;
}

// The bits of a one-bit logical array (a comparison mask) as 0/1 text.
inline std::string bitsOf(Value* v) {
  std::string r;
  LarrayValue* a = static_cast<LarrayValue*>(maskOfResult(v));
  for (int k = 0; k < a->count(); k++) r += a->bitAt(k) ? '1' : '0';
  return r;
}

// A packet body in a byte string.
inline std::string packetOf(Value* v) {
  std::string bytes((size_t)v->get_packet_size(), '\0');
  v->get_as_packet(&bytes[0]);
  return bytes;
}

class TypedArrayTest : public ValueTest {
 protected:
  // The text form of v written to a captured stream.
  std::string written(Value* v, char const* name, char const* format, char const* separator, bool header,
                      RWStyle style) {
    output();
    v->write(kivout, name, format, separator, header, style);
    return output();
  }
};

#endif
