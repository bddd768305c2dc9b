/*
 * Builds the text of values: numbers and strings under a printf-style format, then arrays,
 * collections, tables, selections, matrices, functions, links and preferences. A format is checked
 * before use, and a rejected one gives way to a default, so callers pass a user's format as it
 * came. Containers put braces around their items and ask each item for its own text, which is how
 * nested values come out; numeric arrays go straight to the number formatters. Matrix output runs
 * through the header's templates, which reach the shared console object kivout only through the
 * small kivshow_detail functions, called in the order startRows, writeText and endRow per row,
 * endRows.
 */
#include "io/kivshow.h"

#include <cstring>

#include "arrays/basearrayvalues.h"
#include "arrays/collectionvalues.h"
#include "arrays/iarrayvalues.h"
#include "arrays/indexvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/tablevalues.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "interpreter/interpreter.h"
#include "io/kivprint.h"
#include "session/kivsh.h"
#include "arrays/stringvalues.h"
#include "values/realvalues.h"

// ---- numbers and strings ------------------------------------------------------

char const* itemSeparator(char const* delimiter) { return delimiter && *delimiter ? delimiter : ","; }

namespace {

// The room asked for one formatted number; appendf grows past it when a
// wide field needs more, so nothing is cut.
int const NumberRoom = 1024;

// False for a null or empty format too, so callers need no test of their own before falling back.
bool usable(char const* format, VType type) { return format && *format && validFormat(format, type, nullptr); }

}  // namespace

KivString formatInt(int32_t v, char const* format) {
  KivString text("");
  if (!text.appendf(NumberRoom, usable(format, 'i') ? format : "%d", v)) {
    // Drops whatever the failed attempt left, so that the plain number is not appended to it.
    text = "";
    text.appendf(NumberRoom, "%d", v);
  }
  return text;
}

KivString formatReal(double v, char const* format) {
  // An accepted format wins over the exact form; exact reals only replace the "%f" default.
  if (!usable(format, 'r') && exactRealsOn()) return exactReal(v);
  KivString text("");
  if (!text.appendf(NumberRoom, usable(format, 'r') ? format : "%f", v)) {
    text = "";
    text.appendf(NumberRoom, "%f", v);
  }
  return text;
}

KivString RealValue::asString(char const* format, char const*) { return realAsString(value, format); }

KivString stringAsString(KivString const& text, char const* format) {
  if (!format) return text;
  KivString out("");
  // The "%s" path reads up to the first NUL, while a null format returned the text whole above. If
  // formatting fails, the unformatted text is the result.
  if (!out.appendf(text.length() + 10240, usable(format, 's') ? format : "%s", text.c_str())) return text;
  return out;
}

KivString stringAsShortString(KivString const& text, char const* format) {
  KivString out("\"");
  out += format ? stringAsString(text, format) : text;
  out += '"';
  return out;
}

// ---- arrays, collections, tables ----------------------------------------------

namespace {

template <class T, class Format>
KivString numberArrayAsString(T const* items, int n, Value* array, char const* format, char const* delimiter,
                              Format render) {
  char const* separator = itemSeparator(delimiter);
  KivString text("{ ");
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += separator;
    // Null marks are counted from 0 like the items. The test comes before the rendering so that
    // the number stored in a null slot is not shown; without an array, no item counts as null.
    if (array && array->isNull(i)) text += "null";
    else text += render(items[i], format);
  }
  text += " }";
  return text;
}

// "{ ", the first item's listing form (after its name), "," and " ...}"
// when there are more, else " }".
KivString shortForm(Value* array, char* format, bool named) {
  int n = array->size(0, -1);
  KivString text("{ ");
  if (n > 0) {
    // at() counts from 1 and nameAt() from 0, so both calls mean the same first item.
    if (Value* first = array->at(1, Current_Interpreter)) {
      char const* name = named ? array->nameAt(0) : nullptr;
      if (name && *name) {
        text += name;
        text += '=';
      }
      text += first->asShortString(format);
      first->release();
    }
    if (n > 1) text += ',';
  }
  // Three items, the first a=5, give "{ a=5, ...}"; that item alone gives "{ a=5 }"; an empty
  // array gives "{  }" with two blanks.
  text += n >= 2 ? " ...}" : " }";
  return text;
}

}  // namespace

KivString intArrayAsString(int32_t const* items, int n, Value* array, char const* format, char const* delimiter) {
  return numberArrayAsString(items, n, array, format, delimiter, formatInt);
}

KivString realArrayAsString(double const* items, int n, Value* array, char const* format,
                            char const* delimiter) {
  return numberArrayAsString(items, n, array, format, delimiter, formatReal);
}

KivString IarrayValue::asString(char const* format, char const* delimiter) {
  return intArrayAsString(items->items, count(), this, format, delimiter);
}

KivString RarrayValue::asString(char const* format, char const* delimiter) {
  return realArrayAsString(items->items, count(), this, format, delimiter);
}

KivString tableAsShortString(int columns, int rows) {
  KivString text("0 headers, ");
  text += itoa(columns);
  text += " arrays[";
  text += itoa(rows);
  text += "]";
  return text;
}

KivString BaseArrayValue::asString(char const* format, char const* delimiter) {
  char const* separator = itemSeparator(delimiter);
  int n = size(0, -1);
  KivString text("{ ");
  for (int i = 1; i <= n; ++i) {
    Value* item = at(i, Current_Interpreter);
    // A missing item ends the list early, but the closing brace is still written.
    if (!item) break;
    if (i > 1) text += separator;
    // The delimiter is not handed down, so nested arrays fall back to ",".
    text += item->asString(format, nullptr);
    releaseValue(item);
  }
  text += " }";
  return text;
}

KivString BaseArrayValue::asShortString(char* format) { return shortForm(this, format, false); }

void BaseArrayValue::print() { show("", nullptr, nullptr, false); }

KivString CollectionValue::asString(char const* format, char const* delimiter) {
  char const* separator = itemSeparator(delimiter);
  // The store's items: a table renders its columns.
  int n = store->count;
  KivString text("{ ");
  for (int i = 1; i <= n; ++i) {
    // The store counts from 0. Its item is used without a release, unlike one obtained through
    // at().
    Value* item = store->getAt(i - 1);
    if (!item) break;
    if (i > 1) text += separator;
    char const* name = store->KeyAt(i - 1);
    if (name && *name) {
      text += name;
      text += '=';
    }
    // Here the delimiter does go down: with ";" a nested collection is separated by ";" as well.
    text += item->asString(format, delimiter);
  }
  text += " }";
  return text;
}

KivString CollectionValue::asShortString(char* format) { return shortForm(this, format, true); }

KivString TableValue::asShortString(char*) { return tableAsShortString(numCols(), numRows()); }

KivString TableValue::asString(char const* format, char const* delimiter) {
  // While a recalculation is marked as running none is started from here, and the columns are
  // written as they stand.
  if (!recalculating) do_recalc();
  return CollectionValue::asString(format, delimiter);
}

// ---- selections ----------------------------------------------------------------------

KivString SelectionValue::asString(char const*, char const*) {
  Value* copy = MakeCopy(Current_Interpreter);
  if (!copy) {
    KivString text("selection(");
    if (base) text += base->Type(0);
    text += ")";
    return text;
  }
  // The reference taken here keeps the copy alive while its text is made, and the release below
  // gives it up. The copy is written with default format and separator, whatever the caller
  // passed.
  copy->incRef();
  KivString text = copy->asString(nullptr, nullptr);
  copy->release();
  return text;
}

void SelectionValue::print() {
  Value* copy = MakeCopy(Current_Interpreter);
  if (!copy) return;
  copy->incRef();
  copy->print();
  copy->release();
}

// ---- strings ------------------------------------------------------------------------

KivString StringValue::asString(char const* format, char const*) { return stringAsString(text, format); }

KivString StringValue::asShortString(char* format) { return stringAsShortString(text, format); }

void StringValue::print() { kivout.write(text); }

// ---- matrices --------------------------------------------------------------------

KivString matrixAsShortString(int rows, int columns) {
  KivString text("matrix(");
  text += itoa(rows);
  text += ",";
  text += itoa(columns);
  text += ")";
  return text;
}

namespace kivshow_detail {

KivString matrixFormat(char const* format) {
  // A format that was given but rejected goes straight to "%f"; the class formats count only when
  // none was given.
  if (format && *format) return usable(format, 'r') ? KivString(format) : KivString("%f");
  KIVShell* shell = Current_Shell;
  KivString own = shell ? shell->getClassFormat('M') : KivString::null;
  // The real class is asked only when the matrix class has no format. A matrix class format that
  // is set but unusable ends in "%f", not in the real class's.
  if (own.isNull() || own.length() == 0) own = shell ? shell->getClassFormat('r') : KivString::null;
  return usable(own.c_str(), 'r') && own.length() > 0 ? own : KivString("%f");
}

// Changes the shared kivout until endRows, so each startRows needs its endRows; the row loops
// leave by break, not return, to reach it.
void startRows() { kivout.chopLines = true; }

bool endRow(bool last) {
  // Tested before the line break, so nothing more is written once the pager was quit. Three rows
  // get two breaks, none after the last.
  if (kivout.moreOn && kivout.moreQuit) return false;
  if (!last) kivout.write('\n');
  return true;
}

void endRows() { kivout.chopLines = false; }

void writeText(KivString const& text) { kivout.write(text); }

}  // namespace kivshow_detail

namespace {

// Element (r, c) of a matrix value, 0-based.
struct MatrixCell {
  MatrixValue* m;
  double operator()(int r, int c) const { return m->table()[r][c]; }
};

// Zero rows for a matrix without elements keep the accessor from touching table(). The columns
// still count, so asString gives "{}///{}" for two of them.
int shownRows(MatrixValue* m) { return m->hasElements() ? m->rows() : 0; }

}  // namespace

KivString MatrixValue::asString(char const* format, char const* delimiter) {
  // Goes column by column: rows 1 2 and 3 4 under "%g" give "{1,3}///{2,4}".
  return matrixAsString(shownRows(this), cols(), MatrixCell{this}, format, delimiter);
}

KivString MatrixValue::asShortString(char*) { return matrixAsShortString(rows(), cols()); }

void MatrixValue::print() { matrixPrint(shownRows(this), cols(), MatrixCell{this}); }

int MatrixValue::show(char const* name, char const* format, char const* delimiter, bool header) {
  matrixShow(shownRows(this), cols(), MatrixCell{this}, name, format, delimiter, header);
  return 1;
}

// ---- functions, links, preferences --------------------------------------------------

KivString userFunctionShortString(KivString const& className, KivString const& name, KivString const* params,
                                  int count) {
  KivString text(className);
  text += ' ';
  text += name;
  text += '(';
  for (int i = 0; i < count; ++i) {
    // The blank comes before each parameter, even an empty one, and one more closes the list;
    // without parameters the form is "f();".
    text += ' ';
    if (params[i].length() > 0) text += params[i];
  }
  if (count > 0) text += ' ';
  text += ");";
  return text;
}

KivString linkShortString(Value* target) {
  KivString text("->");
  // A link without a target is just "->".
  if (!target) return text;
  if (target->type == '&' || target->type == '%') text += target->obj_name(false);
  else text += target->asShortString(nullptr);
  return text;
}

KivString preferenceText(KivString const* choices, int count, int current) {
  KivString text("preference(");
  for (int i = 0; i < count; ++i) {
    text += '"';
    text += choices[i];
    text += "\", ";
  }
  // The current choice is held from 0 and shown from 1. Each choice brings its own comma, so the
  // number can follow directly, and with no choices and current 0 the text is "preference(1)".
  text += itoa(current + 1);
  text += ")";
  return text;
}
