// The database table (type 'B'): a search over one or more joined SQL
// tables read through a query opened on the default database at first use;
// and one field of it (type 'b'), which builds search conditions when
// compared and reads its column when converted.
#ifndef KIV_DB_DBTABLEVALUES_H
#define KIV_DB_DBTABLEVALUES_H

#include "db/db_class.h"
#include "values/values.h"

class TField;
class TQuery;

class DBTableValue : public Value {
 public:
  TQuery* query = nullptr;         // owned; null until opened
  TSearchResult* search;           // owned

  // Takes the search over.
  explicit DBTableValue(TSearchResult* search, unsigned int flags = VF_DEFAULT);
  ~DBTableValue() override;

  // True when the value has an open query afterwards.
  bool openQuery(Interpreter* in);
  // Closes and opens the query again; false (the query dropped) on failure.
  bool reopen();

  int isSimple() override { return 0; }
  Value* makeCopy() override;
  Value* makeEmpty() override;
  int size(int dim, int index) override;
  Value* At(Value* index, Interpreter* in) override;
  Value* At(int count, Value** indices, Interpreter* in) override;
  using Value::At;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  int setIndValue(int count, Value** indices, Value* v, Interpreter* in) override { return 0; }
  char const* nameAt(int index) override;
  int Insert(Value* item, char const* name, int pos, bool flag) override;
  Value* make_query() override;
  Value* land(Value* v) override;
  Value* lor(Value* v) override;
  Value* join(Value* left, int kind, CollectionValue* columns, Interpreter* in, bool flag) override;
  KivString asString(char const* format, char const* second) override;
  void print() override;
  Value* asTableValue(Interpreter* in) override;

 private:
  KivString fieldNameKeep;
  Value* DoAndOr(Value* right, db_operation_type op);
};

class DBTableFieldValue : public Value {
 public:
  DBTableValue* table;  // held
  KivString fieldName;

  DBTableFieldValue(DBTableValue* table, char const* name, unsigned int flags = VF_DEFAULT);
  ~DBTableFieldValue() override;

  int isSimple() override { return 0; }
  Value* makeCopy() override;
  Value* makeEmpty() override;
  int size(int dim, int index) override;
  Value* At(Value* index, Interpreter* in) override;
  Value* At(int count, Value** indices, Interpreter* in) override { return nullptr; }
  using Value::At;
  Value* eq(Value* v) override { return DoGLE(v, opEqual); }
  Value* gte(Value* v) override { return DoGLE(v, opGreaterEqual); }
  Value* lse(Value* v) override { return DoGLE(v, opLessEqual); }
  Value* ls(Value* v) override { return DoGLE(v, opLess); }
  Value* gt(Value* v) override { return DoGLE(v, opGreater); }
  Value* match(Value* v) override { return DoGLE(v, opLike); }
  Value* nmatch(Value* v) override { return nullptr; }
  Value* land(Value* v) override { return nullptr; }
  Value* lor(Value* v) override { return nullptr; }
  Value* join(Value* left, int kind, CollectionValue* columns, Interpreter* in, bool flag) override;
  KivString asString(char const* format, char const* second) override;
  void print() override;
  Value* asIarrayValue(Interpreter* in) override;
  Value* asRarrayValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override;
  Value* asArrayValue(Interpreter* in, VType want) override;
  Value* asCollectionValue(Interpreter* in) override;
  Value* asTableValue(Interpreter* in) override;

  // A new database table whose search adds "table.field op constant".
  Value* DoGLE(Value* constant, db_operation_type op);

 private:
  // Opens the table's query and stands on its first row; the row count, or
  // -1 after "Error opening query\n".
  int firstRow(Interpreter* in);
  // The field's column as the query table of the same rows gives it, then
  // converted by `convert`; null after a message.
  Value* convertedColumn(Interpreter* in, Value* (Value::*convert)(Interpreter*));
};

// A fetched cell as a new value (a null field: null wanting 'i').
Value* cell_value(TField* field, Interpreter* in);

#endif
