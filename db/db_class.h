// Searches over database tables, held as structures and rendered as SQL:
// a chain of searches joined by relations, each with a field list and a
// condition tree whose constants are written as parameter markers.
#ifndef KIV_DB_DB_CLASS_H
#define KIV_DB_DB_CLASS_H

#include <cstdint>

#include "foundation/kivstring.h"
#include "values/date_misc.h"

class Interpreter;

// The operations of a condition node.
enum db_operation_type {
  opEqual = 0,  // "=", or "is" before a null constant
  opNotEqual = 1,
  opGreater = 2,
  opGreaterEqual = 3,
  opLess = 4,
  opLessEqual = 5,
  opLike = 6,
  opNotLike = 7,
  opAnd = 8,
  opOr = 9
};

// A leaf of a condition: a field of a table, or a constant.
class TOperator {
 public:
  enum Kind { FIELD = 0, TEXT = 1, INTEGER = 2, DATETIME = 3, REAL = 4, NULLCONST = 5 };

  int kind = NULLCONST;
  int64_t integer = 0;
  Tdatetime datetime{};
  double real = 0;
  KivString text;
  KivString fieldName;
  KivString tableName;

  TOperator() = default;
  TOperator(KivString const& table, KivString const& field);  // a field
  virtual ~TOperator() = default;

  // The field as table.field, or the constant as a marker ("null" for a
  // null constant); empty for an unknown kind.
  virtual KivString get_as_where();
  // A copy; null for an unknown kind.
  virtual TOperator* make_copy();
};

// A node of a condition: two sides, each a leaf or a subtree (owned).
class TOperItem {
 public:
  TOperator* leftOperand = nullptr;
  TOperItem* leftNode = nullptr;
  db_operation_type operation = opEqual;
  TOperator* rightOperand = nullptr;
  TOperItem* rightNode = nullptr;

  TOperItem() = default;
  TOperItem(TOperator* left, db_operation_type op, TOperator* right);
  TOperItem(TOperItem* left, db_operation_type op, TOperItem* right);
  TOperItem(TOperItem const&) = delete;
  TOperItem& operator=(TOperItem const&) = delete;
  virtual ~TOperItem();

  // "(" left " " operation " " right ")".
  virtual KivString get_as_where();
  // A copy of both sides; null when a side has neither leaf nor subtree.
  virtual TOperItem* make_copy();
};

// A join of two tables through two fields, as the list of relations holds it.
struct TRelation {
  KivString firstTable;
  KivString firstField;
  KivString secondTable;
  KivString secondField;
  KivString name;

  // first.field=second.field
  KivString get_as_where() const;
};

// A search on one table, possibly joined to a chain of further searches.
struct TSearchResult {
  KivString table;
  KivString fields;               // comma-separated; empty: every field
  TOperItem* condition = nullptr; // owned
  TSearchResult* next = nullptr;  // owned
  int relation = -1;              // index in the list of relations joining `next`

  TSearchResult(KivString const& table, KivString const& fields);
  // Takes `next` over.
  TSearchResult(TSearchResult* next, int relation, KivString const& table, KivString const& fields);
  // The search `other` with `condition` (taken over); the joined searches
  // are copied, so that each search owns its own chain.
  TSearchResult(TSearchResult const& other, TOperItem* condition);
  TSearchResult& operator=(TSearchResult const&) = delete;
  ~TSearchResult();

  // The field list qualified by the table: "t.a, t.b".
  KivString get_fields() const;
  // The select statement of the chain; empty when a relation index names
  // no relation of the interpreter's list (the caller reports
  // RELATION_NOT_FOUND_TEXT).
  KivString get_as_sql(Interpreter* in) const;
  // "delete from t where " and the condition.
  KivString get_as_delete_sql() const;
  TSearchResult* make_copy() const;
};

// A grouping field; nothing uses it.
struct TGroupField {
  KivString get_as_fields() const { return KivString(""); }
};

extern char const* const RELATION_NOT_FOUND_TEXT;  // "Relation not found\n"
extern char const* const TOO_MANY_RELATIONS_TEXT;  // "too many relations (at most 100)\n"

// The relation with that index in the interpreter's list; null when none.
TRelation* relation_at(Interpreter* in, int index);
// Appends a relation to the interpreter's list (taking it over) and gives
// its index; when the list is full the relation is deleted, the message
// is written and the result is -1.
int append_relation(Interpreter* in, TRelation* relation);
// free_relations, which deletes every relation of the list, is declared in
// interpreter/interpreter.h for the interpreter's end.

#endif
