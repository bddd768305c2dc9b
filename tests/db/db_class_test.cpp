// Searches rendered as SQL: field lists, conditions, chains joined by the
// interpreter's relations, delete statements and copies.
#include <memory>

#include "db/db_class.h"
#include "fake_driver.h"

namespace {

// Builds searches over one or more tables and compares the SQL they render with expected text. The
// small helpers allocate operands and relations, which the tests combine into condition trees and
// hand to searches. A joined search points to the next one and holds the index of a relation kept
// by the interpreter, so relations must be appended before the chain is rendered. Expected strings
// write a caret where the real text has the marker byte, and marked() converts them.
TOperator* constant(int kind) {
  auto* c = new TOperator;
  c->kind = kind;
  return c;
}

TOperator* integer(int v) {
  TOperator* c = constant(TOperator::INTEGER);
  c->integer = v;
  return c;
}

TOperator* text(char const* v) {
  TOperator* c = constant(TOperator::TEXT);
  c->text = v;
  return c;
}

// The two-argument constructor makes a field operand, rendered as table.name, while the constants
// above are default-built and then given a kind.
TOperator* fieldOf(char const* table, char const* name) { return new TOperator(table, name); }

TRelation* relation(char const* t1, char const* f1, char const* t2, char const* f2) {
  return new TRelation{t1, f1, t2, f2, ""};
}

class Searches : public DbTest {};

TEST_F(Searches, FieldLists) {
  struct {
    char const* fields;
    char const* sql;
  } cases[] = {
      {"", "select t.* from t"},
      {" a, b ,,c", "select t.a, t.b, t.c from t"},
      {",", "select  from t"},
      {"a b", "select t.ab from t"},
  };
  for (auto& c : cases) {
    // Only a wholly empty list gives t.*. Otherwise the names are split at commas, blanks are
    // dropped even inside a name, and empty entries are skipped, so " a, b ,,c" gives three
    // fields.
    TSearchResult s(KivString("t"), KivString(c.fields));
    EXPECT_EQ(str(s.get_as_sql(in)), c.sql) << c.fields;
  }
  std::string longName(300, 'n');
  // A 300-character name must come back uncut behind its table prefix.
  TSearchResult s(KivString("t"), KivString(longName.c_str()));
  EXPECT_EQ(str(s.get_fields()), "t." + longName);
}

TEST_F(Searches, Conditions) {
  Tdatetime date{5, 1, 2000, 9, 3, 0};
  TOperator* d = constant(TOperator::DATETIME);
  d->datetime = date;
  TOperator* r = constant(TOperator::REAL);
  r->real = 0.5;
  struct {
    TOperItem* item;
    char const* where;
  } cases[] = {
      {new TOperItem(fieldOf("t", "x"), opEqual, constant(TOperator::NULLCONST)), "(t.x is null)"},
      {new TOperItem(fieldOf("t", "x"), opNotEqual, constant(TOperator::NULLCONST)), "(t.x != null)"},
      {new TOperItem(fieldOf("t", "x"), opEqual, integer(3)), "(t.x = ^i\"3\")"},
      {new TOperItem(fieldOf("t", "x"), opGreaterEqual, d), "(t.x >= ^d\"2000-01-05 09:03:00\")"},
      {new TOperItem(fieldOf("t", "x"), opLess, r), "(t.x < ^r\"0.500000\")"},
      {new TOperItem(fieldOf("t", "x"), opNotLike, text("a\"b")), "(t.x not like ^s\"a\\\"b\")"},
      {new TOperItem(fieldOf("t", "x"), db_operation_type(12), integer(1)), "(t.x  ^i\"1\")"},
      {new TOperItem(fieldOf("t", "x"), opGreater, constant(9)), "(t.x > )"},
      {new TOperItem(new TOperItem(fieldOf("t", "a"), opEqual, integer(1)), opAnd,
                     new TOperItem(fieldOf("t", "b"), opLike, text("z%"))),
       "((t.a = ^i\"1\") and (t.b like ^s\"z%\"))"},
  };
  for (auto& c : cases) {
    TSearchResult s(KivString("t"), KivString(""));
    // The search and the item's own rendering must agree, so one expected text serves the
    // condition alone, the select and the delete.
    s.condition = c.item;
    std::string where = marked(c.where);
    EXPECT_EQ(str(c.item->get_as_where()), where);
    EXPECT_EQ(str(s.get_as_sql(in)), "select t.* from t where " + where);
    EXPECT_EQ(str(s.get_as_delete_sql()), "delete from t where " + where);
    std::unique_ptr<TOperItem> copy(c.item->make_copy());
    // The "and" case is built from two child nodes instead of operands, so rightOperand is tested
    // before its kind is read.
    if (c.item->rightOperand && c.item->rightOperand->kind == 9) {
      EXPECT_EQ(copy, nullptr);  // an unknown constant is not copied
      continue;
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(str(copy->get_as_where()), where);
  }
  TSearchResult bare(KivString("t"), KivString(""));
  EXPECT_EQ(str(bare.get_as_delete_sql()), "delete from t where ");
}

TEST_F(Searches, CopiesOfIncompleteNodes) {
  TOperItem oneSided;
  oneSided.leftOperand = fieldOf("t", "x");
  // A node needs something on both sides to be copied, yet it still renders, with nothing after
  // the operator.
  EXPECT_EQ(oneSided.make_copy(), nullptr);
  EXPECT_EQ(str(oneSided.get_as_where()), "(t.x = )");
  TOperItem both;
  both.leftOperand = fieldOf("t", "x");
  both.leftNode = new TOperItem(fieldOf("t", "y"), opEqual, integer(2));
  both.rightNode = new TOperItem(fieldOf("t", "z"), opEqual, integer(3));
  std::unique_ptr<TOperItem> copy(both.make_copy());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->leftOperand, nullptr);  // the operand is preferred
  EXPECT_EQ(copy->leftNode, nullptr);
  // The t.y node set beside the left operand appears nowhere in the text; the right side has only
  // a node, so that is rendered in its place.
  EXPECT_EQ(str(copy->get_as_where()), marked("(t.x = (t.z = ^i\"3\"))"));
}

TEST_F(Searches, Chains) {
  // The returned value is the index a search later passes as its relation, so the order of these
  // two calls fixes 0 for t1-t2 and 1 for t2-t3.
  ASSERT_EQ(append_relation(in, relation("t1", "id", "t2", "ref")), 0);
  ASSERT_EQ(append_relation(in, relation("t2", "k", "t3", "k")), 1);
  EXPECT_EQ(str(in->relations[0]->get_as_where()), "t1.id=t2.ref");

  auto* third = new TSearchResult(KivString("t3"), KivString("c"));
  // The chain is built from its tail, since each constructor takes the search that follows and the
  // relation leading to it.
  auto* second = new TSearchResult(third, 1, KivString("t2"), KivString(""));
  second->condition = new TOperItem(fieldOf("t2", "b"), opLike, text("x"));
  TSearchResult first(second, 0, KivString("t1"), KivString("a"));
  first.condition = new TOperItem(fieldOf("t1", "a"), opEqual, integer(1));
  // Conditions come first in chain order, then the relations. t2 has an empty field list and adds
  // no column.
  EXPECT_EQ(str(first.get_as_sql(in)),
            marked("select t1.a, t3.c from t1,t2,t3 where (t1.a = ^i\"1\") and (t2.b like ^s\"x\") and "
                   "t1.id=t2.ref and t2.k=t3.k"));

  TSearchResult plain(new TSearchResult(KivString("t2"), KivString("")), 0, KivString("t1"), KivString(""));
  // Without conditions the relation alone forms the where clause, and only the first search's
  // empty list turns into a star.
  EXPECT_EQ(str(plain.get_as_sql(in)), "select t1.* from t1,t2 where t1.id=t2.ref");

  std::unique_ptr<TSearchResult> copy(first.make_copy());
  EXPECT_EQ(str(copy->get_as_sql(in)), str(first.get_as_sql(in)));
  EXPECT_NE(copy->next, first.next);

  // A search with a condition: its own copy of the chain.
  auto* narrowed = new TSearchResult(first, new TOperItem(fieldOf("t1", "a"), opLess, integer(9)));
  EXPECT_NE(narrowed->next, first.next);
  // The new condition replaces the one on t1 (a < 9 instead of a = 1), while the condition on t2
  // is carried over with the copied chain.
  EXPECT_EQ(str(narrowed->get_as_sql(in)),
            marked("select t1.a, t3.c from t1,t2,t3 where (t1.a < ^i\"9\") and (t2.b like ^s\"x\") and "
                   "t1.id=t2.ref and t2.k=t3.k"));
  delete narrowed;  // first keeps its chain
  // Reads through the original chain after the delete, which would touch freed memory if the two
  // searches shared nodes.
  EXPECT_EQ(str(first.next->table), "t2");

  // A copy without a joined search has no relation.
  TSearchResult lone(KivString("t"), KivString(""));
  lone.relation = 4;
  std::unique_ptr<TSearchResult> loneCopy(lone.make_copy());
  EXPECT_EQ(loneCopy->relation, -1);
}

TEST_F(Searches, RelationNotFound) {
  // No relation has been appended in this test, so even index 0 is missing. The whole statement is
  // then empty, not one without its join.
  for (int index : {-1, 0, 7, 100}) {
    TSearchResult s(new TSearchResult(KivString("t2"), KivString("")), index, KivString("t1"), KivString(""));
    EXPECT_EQ(str(s.get_as_sql(in)), "") << index;
  }
  EXPECT_EQ(relation_at(in, 0), nullptr);
  EXPECT_STREQ(RELATION_NOT_FOUND_TEXT, "Relation not found\n");
}

TEST_F(Searches, RelationListIsBounded) {
  // The same relation is appended each time: duplicates are kept and take a slot of their own,
  // with indexes 0 to 99.
  for (int k = 0; k < Interpreter::MAX_RELATIONS; ++k)
    ASSERT_EQ(append_relation(in, relation("a", "x", "b", "y")), k);
  // With all 100 slots taken the call returns -1, writes a message and leaves the count as it was.
  EXPECT_EQ(append_relation(in, relation("a", "x", "b", "y")), -1);
  EXPECT_NE(output().find("too many relations (at most 100)"), std::string::npos);
  EXPECT_EQ(in->relationCount, 100);
  // The interpreter frees them with itself (checked by the leak sanitizer).
}

TEST_F(Searches, GroupField) { EXPECT_EQ(str(TGroupField().get_as_fields()), ""); }

}  // namespace
