// Conversions of collections into arrays of values, and the collection of a
// URL query string (folders and class instances: objects/).
#include "arrays/collectionvalues.h"

#include <cstring>
#include <vector>

#include "foundation/kivio.h"
#include "values/interpreterstate.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "arrays/stringvalues.h"

// An untyped target (a first item that is null) converts nothing: the array
// takes its type from the first item that is not null.
Value* CollectionValue::asArrayValue(Interpreter*, VType want) {
  if (store->count == 0) return new ArrayValue('0', VF_DEFAULT);
  if (want == 0) want = store->getAt(0)->type;
  bool convert = want != 0 && want != '0';
  ArrayValue* result = new ArrayValue(convert ? want : '0', VF_DEFAULT);
  result->incRef();
  for (int i = 0; i < store->count; ++i) {
    Value* item = store->getAt(i);
    bool converting = convert && item->type != want;
    Value* converted = converting ? item->convert(want, nullptr) : item;
    if (!converted) {
      result->release();
      return nullptr;
    }
    // A conversion may give the item itself, with a reference of its own.
    int before = converted == item ? 1 : converted->refcount;
    int stored = result->Insert(converted, "", -1, false);
    if (converting) dropUsed(converted, before);
    if (!stored) {
      result->release();
      return nullptr;
    }
  }
  --result->refcount;  // handed over with count 0
  return result;
}

// ---------------------------------------------------------------------------
// The collection of a query string: key=value parts joined by '&'; a key
// given again collects its values in a string array.

CollectionValue::CollectionValue(char const* query, bool decodeTwice, unsigned int f)
    : BaseArrayValue(f | VF_COLLECTION, 'c'), store(new CollectionValues()) {
  if (!query || !*query) return;
  char const* part = query;
  for (;;) {
    char const* end = strchr(part, '&');
    int length = end ? (int)(end - part) : (int)strlen(part);
    addQueryPart(KivString(part, length), decodeTwice);
    if (!end) break;
    part = end + 1;
  }
}

void CollectionValue::addQueryPart(KivString const& part, bool decodeTwice) {
  int equal = part.index('=');
  KivString key = equal < 0 ? part : part.at(0, equal);
  KivString text("");
  if (equal >= 0) {
    int start = equal + 1;
    int second = part.index('=', start);
    text = part.at(start, (second < 0 ? part.length() : second) - start);
  }
  key.decodeURL(decodeTwice ? 1 : 0);
  text.decodeURL(decodeTwice ? 1 : 0);
  Value* value = newStringValue(text);
  value->incRef();
  int pos = name2index(key.c_str(), -1);
  if (pos == -1) {
    Insert(value, key.c_str(), -1, false);
  } else {
    Value* held = store->getAt(pos - 1);
    if (!held->isArray()) {
      Value* array = held->asArray();
      if (array) {
        array->incRef();
        set_at(pos, array);
        array->release();
        held = store->getAt(pos - 1);
      }
    }
    if (held->isArray()) held->Insert(value, "", -1, false);
  }
  value->release();
}
