// The query table (type 'Q'): the rows of an open query read in place, as a
// whole table or as one row of it; and the conversion of fetched fields
// into script values.
#ifndef KIV_DB_QTABLEVALUES_H
#define KIV_DB_QTABLEVALUES_H

#include "values/values.h"

class CollectionValue;
class TableValue;
class TField;
class TQuery;

// A fetched field as a new value; null after "Unknown field type\n".
Value* value_from_field(TField* field, Interpreter* in);
// The field `name` of the 1-based row.
TField* get_field(TQuery* query, int row, KivString const& name);
// The whole column `name`, typed by the field's kind; null when missing.
Value* get_column(TQuery* query, KivString const& name, Interpreter* in);
// The fields of the current row into `collection`, by name; false when a
// field gives no value (it has said why).
bool process_fields(Interpreter* in, TQuery* query, CollectionValue* collection);

class QtableValue : public Value {
 public:
  static constexpr int MAX_DEPTH = 10;  // nested iterations over one value

  int iterRows[MAX_DEPTH] = {};
  Value* iterItems[MAX_DEPTH] = {};
  int depth = 0;
  TQuery* query;
  int row = 0;
  bool rowFlag = false;

  QtableValue(TQuery* query, unsigned int flags = VF_DEFAULT);
  QtableValue(TQuery* query, int row, unsigned int flags);
  ~QtableValue() override;

  int isSimple() override { return 0; }
  Value* makeCopy() override;
  Value* makeEmpty() override;
  int size(int dim, int index) override;
  Value* At(Value* index, Interpreter* in) override;
  Value* At(int count, Value** indices, Interpreter* in) override;
  using Value::At;
  int numInd() override { return 2; }
  int setIndValue(Value* index, Value* v, Interpreter* in) override { return 0; }
  int setIndValue(int count, Value** indices, Value* v, Interpreter* in) override;
  char const* nameAt(int index) override;
  Value* Name(char const* pattern, bool flag, Interpreter* in) override;
  Value* getValue(Interpreter* in) override { return this; }
  Value* getFirstItem(Interpreter* in) override;
  Value* getNextItem(Interpreter* in) override;
  Value* getCurrentItem(Interpreter* in) override;
  void upLevel() override;
  Value* ForEach(Value* function, Interpreter* in) override;
  Value* Filter(Value* function, Interpreter* in) override;
  KivString asString(char const* format, char const* second) override;
  void print() override;
  int show(char const* name, char const* format, char const* separator, bool header) override;
  int write(KivOut& out, char const* name, char const* format, char const* separator, bool header,
            RWStyle style) override;
  Value* asArrayValue(Interpreter* in, VType want) override;
  Value* asCollectionValue(Interpreter* in) override;
  Value* asTableValue(Interpreter* in) override;
  int get_packet_size() override { return 0; }
  void get_as_packet(char* out) override {}

  // A table with one column per field of the result; null without query.
  TableValue* makeEmptyTable();
  // Appends the current row (or `row` when not -1) to `table`.
  bool appendRowToTable(TableValue* table, Interpreter* in, int row);

 private:
  KivString fieldNameKeep;  // keeps the text nameAt hands out
  bool parse_index(int count, Value** indices, Interpreter* in, int& row, TField*& field);
  Value* unsupported(Interpreter* in);
};

#endif
