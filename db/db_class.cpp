/*
 * Turns search structures into SQL text. A condition tree renders itself bottom-up, leaves giving
 * field names or parameter markers and nodes adding brackets and an operation, and a chain of
 * searches gathers tables, fields and conditions into one select. Searches refer to their joins by
 * index in the interpreter's list of relations, so that list must be filled before get_as_sql runs
 * and its entries must keep their places. Trees and chains own their parts, and copies are deep.
 */
#include "db/db_class.h"

#include "db/db_int.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"

char const* const RELATION_NOT_FOUND_TEXT = "Relation not found\n";
// The 100 is plain text and not taken from Interpreter::MAX_RELATIONS, so a change of that limit
// needs a change here.
char const* const TOO_MANY_RELATIONS_TEXT = "too many relations (at most 100)\n";

namespace {

char const* operationText(db_operation_type op, bool nullRight) {
  // Indexed by db_operation_type, so the order must follow the enum's values 0 to 9.
  static char const* const texts[] = {"=", "!=", ">", ">=", "<", "<=", "like", "not like", "and", "or"};
  if (op == opEqual && nullRight) return "is";
  return op >= opEqual && op <= opOr ? texts[op] : "";
}

// Builds SQL_MARK, the kind letter and the value in double quotes; an integer 42 ends in i"42".
// The value is inserted as it comes, so any encoding has to be done by the caller, as get_as_where
// does for text with BlobToStr.
KivString marker(char letter, KivString const& value) {
  KivString out(SQL_MARK);
  out += letter;
  out += '"';
  out += value;
  out += '"';
  return out;
}

}  // namespace

// ---- TOperator ------------------------------------------------------------

TOperator::TOperator(KivString const& table, KivString const& field)
    : kind(FIELD), fieldName(field), tableName(table) {}

KivString TOperator::get_as_where() {
  switch (kind) {
    case FIELD: return tableName + "." + fieldName;
    case TEXT: return marker('s', BlobToStr(text.c_str(), text.length()));
    case INTEGER: return marker('i', itoa((long long)integer));
    case DATETIME: return marker('d', dt_to_str(datetime));
    case REAL: return marker('r', real_marker_text(real));
    case NULLCONST: return KivString("null");
    default: return KivString("");
  }
}

// Copies the fields of all kinds, whichever one is in use. The null for an unknown kind makes the
// enclosing TOperItem::make_copy fail too.
TOperator* TOperator::make_copy() {
  if (kind < FIELD || kind > NULLCONST) return nullptr;
  auto* c = new TOperator;
  c->kind = kind;
  c->integer = integer;
  c->datetime = datetime;
  c->real = real;
  c->text = text;
  c->fieldName = fieldName;
  c->tableName = tableName;
  return c;
}

// ---- TOperItem ------------------------------------------------------------

TOperItem::TOperItem(TOperator* left, db_operation_type op, TOperator* right)
    : leftOperand(left), operation(op), rightOperand(right) {}

TOperItem::TOperItem(TOperItem* left, db_operation_type op, TOperItem* right)
    : leftNode(left), operation(op), rightNode(right) {}

TOperItem::~TOperItem() {
  delete leftOperand;
  delete leftNode;
  delete rightOperand;
  delete rightNode;
}

// A subtree takes precedence over a leaf on the same side. The brackets around each node keep the
// tree's grouping whatever the precedence in SQL, as in ((t.a > t.b) and (t.c is null)).
KivString TOperItem::get_as_where() {
  KivString left = leftNode ? leftNode->get_as_where()
                            : leftOperand ? leftOperand->get_as_where() : KivString("");
  KivString right = rightNode ? rightNode->get_as_where()
                              : rightOperand ? rightOperand->get_as_where() : KivString("");
  bool nullRight = !rightNode && rightOperand && rightOperand->kind == TOperator::NULLCONST;
  KivString out("(");
  out += left;
  out += ' ';
  out += operationText(operation, nullRight);
  out += ' ';
  out += right;
  out += ')';
  return out;
}

TOperItem* TOperItem::make_copy() {
  if ((!leftOperand && !leftNode) || (!rightOperand && !rightNode)) return nullptr;
  auto* c = new TOperItem;
  c->operation = operation;
  if (leftOperand) c->leftOperand = leftOperand->make_copy();
  else c->leftNode = leftNode->make_copy();
  if (rightOperand) c->rightOperand = rightOperand->make_copy();
  else c->rightNode = rightNode->make_copy();
  // A side whose copy failed would render as nothing.
  if ((!c->leftOperand && !c->leftNode) || (!c->rightOperand && !c->rightNode)) {
    // The destructor also frees the side that was copied successfully.
    delete c;
    return nullptr;
  }
  return c;
}

// ---- TRelation ------------------------------------------------------------

KivString TRelation::get_as_where() const {
  return firstTable + "." + firstField + "=" + secondTable + "." + secondField;
}

// ---- TSearchResult --------------------------------------------------------

TSearchResult::TSearchResult(KivString const& t, KivString const& f) : table(t), fields(f) {}

TSearchResult::TSearchResult(TSearchResult* n, int r, KivString const& t, KivString const& f)
    : table(t), fields(f), next(n), relation(r) {}

// The condition of `other` is left out, not merged; a caller who wants to keep it must build it
// into `c`.
TSearchResult::TSearchResult(TSearchResult const& other, TOperItem* c)
    : table(other.table), fields(other.fields), condition(c),
      next(other.next ? other.next->make_copy() : nullptr), relation(other.relation) {}

TSearchResult::~TSearchResult() {
  delete condition;
  // The chain is deleted link by link, so that a long one needs no deep stack.
  TSearchResult* n = next;
  while (n) {
    TSearchResult* after = n->next;
    // Detached first, or the destructor of n would delete the rest of the chain itself and `after`
    // would dangle.
    n->next = nullptr;
    delete n;
    n = after;
  }
}

KivString TSearchResult::get_fields() const {
  KivString out("");
  char const* s = fields.c_str();
  int n = fields.length();
  int i = 0;
  bool any = false;
  // Running to i == n picks up the last name, which has no comma after it. For "a, b" on table t
  // the rounds give t.a and t.b; blanks are dropped and empty names skipped, so "a,,b" gives the
  // same.
  while (i <= n) {
    KivString name;
    for (; i < n && s[i] != ','; ++i)
      if (s[i] != ' ') name += s[i];
    ++i;
    if (name.empty()) continue;
    if (any) out += ", ";
    out += table;
    out += '.';
    out += name;
    any = true;
  }
  return out;
}

KivString TSearchResult::get_as_sql(Interpreter* in) const {
  in = in ? in : Current_Interpreter;
  KivString tables = table;
  // An empty list means all columns only for this first search; a joined search with an empty list
  // adds no columns.
  KivString list = fields.empty() ? table + ".*" : get_fields();
  KivString where = condition ? condition->get_as_where() : KivString("");
  // The index stored in one link joins it to the link after it, so it is carried over from the
  // previous link on each round.
  int joining = relation;
  for (TSearchResult const* s = next; s; s = s->next) {
    TRelation* r = relation_at(in, joining);
    if (!r) return KivString("");
    tables += ',';
    tables += s->table;
    if (!s->fields.empty()) {
      list += ", ";
      list += s->get_fields();
    }
    if (s->condition) {
      if (!where.empty()) where += " and ";
      where += s->condition->get_as_where();
    }
    if (!where.empty()) where += " and ";
    where += r->get_as_where();
    joining = s->relation;
  }
  KivString sql = KivString("select ") + list + " from " + tables;
  if (!where.empty()) sql += KivString(" where ") + where;
  return sql;
}

// Uses only this search's own table and condition; joined searches are ignored.
KivString TSearchResult::get_as_delete_sql() const {
  KivString sql = KivString("delete from ") + table + " where ";
  if (condition) sql += condition->get_as_where();
  return sql;
}

TSearchResult* TSearchResult::make_copy() const {
  auto* c = new TSearchResult(table, fields);
  if (condition) c->condition = condition->make_copy();
  if (next) {
    c->next = next->make_copy();
    c->relation = relation;
  }
  return c;
}

// ---- the list of relations ------------------------------------------------

TRelation* relation_at(Interpreter* in, int index) {
  if (!in || index < 0 || index >= in->relationCount) return nullptr;
  return in->relations[index];
}

// Takes the relation over in each case: on -1 it is already deleted, so the caller must not touch
// it again.
int append_relation(Interpreter* in, TRelation* relation) {
  if (!in || !relation) {
    delete relation;
    return -1;
  }
  if (in->relationCount >= Interpreter::MAX_RELATIONS) {
    delete relation;
    in->kiv_wrer("%s", TOO_MANY_RELATIONS_TEXT);
    return -1;
  }
  in->relations[in->relationCount] = relation;
  // Gives the index before the increment: with 3 relations held, the new one goes to slot 3, 3 is
  // returned and the count becomes 4.
  return in->relationCount++;
}

// Indexes still held by searches name nothing afterwards: with the count at 0, relation_at gives
// null and get_as_sql an empty text, until new relations are appended.
void free_relations(Interpreter* in) {
  if (!in) return;
  for (int i = 0; i < in->relationCount; ++i) {
    delete in->relations[i];
    in->relations[i] = nullptr;
  }
  in->relationCount = 0;
}
