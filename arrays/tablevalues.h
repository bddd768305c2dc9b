// Tables: ordered lists of named, equal-length columns. Row k is item k of
// every column; rows and columns count from 1 in everything a script sees.
// A column handed out is linked to its table, so that what a script does
// with it (comparing, deleting items, sorting) works on rows of the table.
#ifndef KIV_ARRAYS_TABLEVALUES_H
#define KIV_ARRAYS_TABLEVALUES_H

#include <vector>

#include "arrays/collectionvalues.h"
#include "foundation/collect.h"

class SarrayValue;
class TableValue;
class TTablefuncCollection;

// A search index on one column: the row numbers (1-based) ordered by the
// column's values. An index that is stale, or whose column is another
// array or has changed its items since (BaseArrayValue::itemWrites), is
// rebuilt before its next use.
class ColumnIndex : public TCollection {
 public:
  int32_t column;     // 0-based column number
  TableValue* table;  // not counted: the table owns the index
  bool stale;         // the column changed since the index was built

  ColumnIndex(TableValue* table, int duplicates, int column);

  void* KeyOf(void* item) override;
  int Compare(void* a, void* b) override;

  // Binary search of key: position of the first equal entry (with
  // duplicates), of an equal entry (without), or where key would go.
  bool searchValue(Value* key, int& position);
  void addKey(int row);
  void removeKey(int row0);
  void updateKey(int row0);
  // Refills the index from the table's rows as they are now.
  void rebuild();
  // Whether the index holds the column's rows as they are now.
  bool current();
  // The column's change just made is one the index took in (addKey).
  void keptUp();
  int rowAt(int k) const { return (int)(intptr_t)items[k]; }
  BaseArrayValue* columnArray() const;

 private:
  BaseArrayValue* builtOn = nullptr;  // the column when the index was built
  uint32_t builtAt = 0;               // its itemWrites then
};

// The indexes of one table, at most one per column, ordered by column.
class TableIndexes : public TCollection {
 public:
  TableIndexes() : TCollection(10, 5) {
    sorted = true;
    duplicates = false;
  }
  ~TableIndexes() override;
  void* KeyOf(void* item) override;
  int Compare(void* a, void* b) override;
  void FreeItem(void* item) override;
  ColumnIndex* indexAt(int k) const { return static_cast<ColumnIndex*>(items[k]); }
};

class TableValue : public CollectionValue {
 public:
  TableIndexes* indexes;             // owned, or null
  TTablefuncCollection* formulas;    // owned, or null
  bool needRecalc;
  bool recalculating;
  std::vector<KivString>* headerNames;  // texts the writers print for the column names
  std::vector<KivString>* fieldFormats; // one print format per column
  std::vector<VType>* columnTypes;      // one wanted type per column for the readers
  // For the text reader: a table whose columns give their kinds to the
  // columns of the same names (not held; set only while a read runs).
  TableValue* kindsFrom = nullptr;
  // The default column names 1..defaultNamesBorne are all borne by columns,
  // while store->namesRemoved is still defaultNamesCheck: the search for a
  // free default name starts after them.
  int defaultNamesBorne = 0;
  unsigned defaultNamesCheck = 0;

  explicit TableValue(unsigned int flags = VF_DEFAULT);
  // The structure of source: an empty copy of each column, same names.
  TableValue(TableValue* source, unsigned int flags);
  // Two string columns "name" and "value" from a URL query text.
  TableValue(char const* query, int decodeTwice, unsigned int flags);
  ~TableValue() override;

  // --- Overrides of Value, BaseArrayValue and CollectionValue
  int isSimple() override;
  Value* makeCopy() override;
  // Column by column, as makeCopy: a table's private copy is its makeCopy.
  Value* makePrivateCopy(Interpreter* in, bool fast) override { return Value::makePrivateCopy(in, fast); }
  Value* makeEmpty() override;
  int isArray() override;
  int size(int what, int col) override;
  Value* at(int row, Interpreter* in) override;
  Value* at(char const* name) override;
  int set_at(int col, Value* v) override;
  using CollectionValue::set_at;
  int numInd() override;
  int replaceWith(Value* v) override;
  void swap(int i, int j, int throughTable, BaseArrayValue* key) override;
  Value* length() override;
  Value* Name(char const* pattern, bool flag, Interpreter* in) override;
  int Delete(int pos, int count, int unused) override;
  int Insert(Value* v, char const* name, int pos, bool flag) override;
  void appendNull() override;
  int InsertFrom(BaseArrayValue* source, int position, int at) override;
  // A table is no array operand, but its items are its rows: arithmetic
  // and compound assignment go column by column, order comparisons select
  // rows, a table with rows is true. It converts to no number.
  Value* make_op(Value* other, OperatorFunction op) override;
  Value* make_inplace_op(Value* other, OperatorFunction op) override;
  Value* make_comp_op(Value* other, OperatorFunction op) override;
  Value* nof(Value* key) override;
  Value* asLogicalValue(Interpreter* in) override;
  Value* asIntValue(Interpreter* in) override;
  Value* asRealValue(Interpreter* in) override;
  Value* eq(Value* v) override;
  Value* neq(Value* v) override;
  Value* ls(Value* v) override;
  Value* gt(Value* v) override;
  Value* lse(Value* v) override;
  Value* gte(Value* v) override;
  Value* land(Value* v) override;
  Value* in(Value* v) override;
  Value* join(Value* v, int kind, CollectionValue* columns, Interpreter* in, bool flag) override;
  Value* append(Value* v) override;
  Value* appendCol(Value* v, char const* name, char const* format) override;
  Value* appendAssign(Value* v, bool flag, Interpreter* in) override;
  Value* appendAssignCol(Value* v, char const* name, char const* format, Interpreter* in) override;
  Value* ForEach(Value* function, Interpreter* in) override;
  Value* Filter(Value* function, Interpreter* in) override;
  KivString objInfo() override;
  RWStyle default_style() override;
  char const* get_text_file_ext(int style) override;
  char const* getTypePrefix() override;
  KivString asShortString(char* format) override;  // in io/kivshow.cpp
  // The text form shows computed formulas (io/kivshow.cpp).
  KivString asString(char const* format, char const* delimiter) override;
  Value* asStringValue(Interpreter* in) override;
  Value* asIarrayValue(Interpreter* in) override;
  Value* asRarrayValue(Interpreter* in) override;
  Value* asSarrayValue(Interpreter* in) override;
  Value* asLarrayValue(Interpreter* in) override;
  Value* asCollectionValue(Interpreter* in) override;
  Value* asArrayValue(Interpreter* in, VType want) override;
  Value* asMatrixValue(Interpreter* in) override;
  Value* asTableValue(Interpreter* in) override;
  Value* asDBTableValue(char* name, Interpreter* in) override;  // in db/tableexport.cpp
  char const* getDefFileName() override;
  char const* getDefName() override;
  int isBinWritable() override;
  int isTextWritable() override;
  int rename(int col, char const* name) override;
  Value* At(Value* index, Interpreter* in) override;
  Value* At(int n, Value** indices, Interpreter* in) override;
  using Value::At;
  int setIndValue(Value* index, Value* v, Interpreter* in) override;
  int setIndValue(int n, Value** indices, Value* v, Interpreter* in) override;
  int deleteIndValue(Value* index) override;
  int deleteIndValue(int n, Value** indices) override;
  int get_packet_size() override;
  void get_as_packet(char* out) override;
  bool from_bin_packet(PacketReader& in) override;
  // Each column one level down, then the attribute list.
  bool packetFault(PacketFault& fault, int level) override;
  // Text readers (io/kivread_table.cpp): by delimiter characters and by a
  // regular expression; the last flag tells that the first line holds names.
  bool fromText(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                RWStyle style, bool namesFirst) override;
  bool fromTextReg(Interpreter* in, KivIn& input, KivString& name, char const* separator, bool several,
                   RWStyle style, bool namesFirst) override;

  // --- Operations of tables
  virtual int colSize(int col);
  virtual Value* makeEmpty(KivBitSet& columns);
  virtual int numCols();
  virtual int numRows();
  virtual void swapColumns(int a, int b);
  virtual ColumnIndex* createIndex(int col, int duplicates);
  virtual bool search(ColumnIndex* index, Value* key, int op, Array<int>* rows);
  virtual ColumnIndex* getIndex(int col);
  virtual bool dropIndex(int col);
  virtual void removeKeys(int row, int col);
  virtual void showIndexes();
  virtual Value* getRow(int row);
  virtual bool delRow(int row0, int count);
  virtual bool delCol(int col);
  virtual bool addRow(BaseArrayValue* row, KivBitSet* columns, int at);
  virtual bool addRow(TableValue* rows, KivBitSet* columns, int at);
  virtual bool addColumn(BaseArrayValue* column, char const* name, int at);
  // addColumn under the default name of column n (getDefColumnName(n,
  // false)), a text shared with every table.
  bool addColumnNamedByNumber(BaseArrayValue* column, int n, int at);
  virtual KivString getDefColumnName(int n, bool unique);
  // The first number from n on whose default name no column bears.
  int freeDefaultColumnNumber(int n);
  virtual void split();

  // --- Writers of the write styles (io/kivtextwrite.cpp, io/kivexport.cpp)
  // print and expression statements keep the brace form of asString; the
  // commands show and write use the style writers.
  int show(char const* name, char const* format, char const* separator, bool header) override;
  int write(KivOut& out, char const* name, char const* format, char const* delimiter, bool header,
            RWStyle style) override;
  virtual void asColToWrite(KivOut& out, char const* name, char const* format, char const* delimiter,
                            bool header);
  virtual void asDatToWrite(KivOut& out, char const* name, char const* format, char const* delimiter,
                            bool header);
  virtual void asHtmToWrite(KivOut& out, char const* name, char const* format, char const* delimiter,
                            bool tableOnly);
  virtual void asCsvToWrite(KivOut& out, char const* name, char const* format, char const* delimiter,
                            bool header);
  // The worksheet's bytes; null after a message when the table does not fit.
  virtual KivString asXlsToWrite(char const* name, char const* format, char const* delimiter, bool header);
  KivString asTexToWrite(KivString const& name, KivString const& format, bool header);
  // The text of one cell (1-based row and column) padded to `width`; its length.
  int Sprintf(KivString& out, int row, int col, char const* format, int width, bool csv);

  // --- Columns
  BaseArrayValue* AtCol(int col);
  BaseArrayValue* AtCol(char const* name);
  BaseArrayValue* AtColUnlinked(int col);
  void clearSortFlag();
  void convertColumn(int col, VType type, Interpreter* in);
  // Links a column to this table without a reference (the table clears the
  // link when it goes).
  void linkColumn(BaseArrayValue* column, int col);
  // The 1-based number of a column found by identity; 0 when not a column.
  int columnNumber(Value* column);

  // --- Writer and reader settings
  void initNewColNames(SarrayValue* names);
  void initFieldFmt(SarrayValue* formats);
  void initColTypes(ArrayValue* classes);
  void freeNewColNames();
  void freeFieldFmt();
  void freeColTypes();
  // Fills the table from the worksheet in the file at path (io/kivimport.cpp);
  // name is not used.
  bool fromExcel(char const* name, char const* path);

  // --- Rows
  bool set_at_row(int row, CollectionValue* cells, SarrayValue* names);
  // An insertion into column col (1-based) inserts rows: the item (or the
  // items of an array) goes into the column at the 0-based row `at` (-1 the
  // end), every other column a null item there for each row added.
  bool insertIntoColumn(int col, Value* item, int at);

  // --- Indexes: the index of col made current (rebuilt when stale), or null.
  ColumnIndex* get_index(int col);
  // Marks the index of col (0-based; -1 every index) stale.
  void indexesChanged(int col);

  // --- Joins, filters and repeated rows
  TableValue* make_join(int key, TableValue* other, int otherKey, int kind, CollectionValue* columns,
                        bool unmatchedOnly);
  Value* filter(int column, int op, Value* key);
  TableValue* filter(KivString* words, int count);
  TableValue* Unique(int column);
  TableValue* Unique(int count, char const* const* names);
  TableValue* Unique();

  // --- Formulas
  void setFormula(int row, int col, Value* function);
  Value* getByFormula(int row, int col);
  bool do_recalc();
  void setNeedrecalc() { needRecalc = true; }

 private:
  // Whether column can be added at `at` (-1 becomes the end); reports a
  // length that does not match.
  bool columnFits(BaseArrayValue* column, int& at);
  bool addCellsRow(BaseArrayValue* row, KivBitSet* columns, int at);
  Value* atOne(Value* index, Interpreter* in);
  Value* atRows(Value* selector, Interpreter* in);
  Value* atColumns(int n, Value** indices, Interpreter* in);
  int setColumns(int n, Value** indices, Value* v, Interpreter* in);
  int setFormulas(int n, Value** indices, Value* v);
  int deleteColumns(Value* rows, Value* columns);
  bool copyRowsOf(TableValue* result, std::vector<int> const& rows);
};

// The table behind a value: a table itself, or null.
TableValue* asTable(Value* v);

// One row of a container: the value class "index" ('.'). A variable that
// receives it stores the row as a collection.
class TableIndexValue : public Value {
 public:
  Value* container;  // held
  int32_t row;       // 1-based

  TableIndexValue(Value* container, int row);
  ~TableIndexValue() override;
  VType getType(int level) override;
  Value* At(Value* index, Interpreter* in) override;
  Value* At(int n, Value** indices, Interpreter* in) override;
  using Value::At;
  Value* getValue(Interpreter* in) override;
};

#endif
