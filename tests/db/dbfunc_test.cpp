// The database handlers no script name reaches, the parameter binding of
// SQL texts and the shared tests of texts and names.
#include <string>
#include <vector>

#include "arrays/collectionvalues.h"
#include "db/databasevalues.h"
#include "db/db_class.h"
#include "db/db_func.h"
#include "db/db_int_my.h"
#include "fake_driver.h"
#include "interpreter/interpreter.h"
#include "objects/kivobjects.h"
#include "values/datevalues.h"
#include "values/intvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"
#include "values/variablevalues.h"

namespace {

// These tests call the script handlers directly, with an argument array and the session `in`, and
// check the returned value, the session's lists and the printed output. Values made by the helpers
// stay in `kept` until teardown, so a test can pass the same argument to several calls. Tests that
// need a connection register a fake driver first and then read the statements it recorded. The
// binding tests fill the session's substitution records by hand before Process_Params consumes
// them.
class DbFunc : public DbTest {
 protected:
  std::vector<Value*> kept;
  template <class V>
  V* keep(V* v) {
    // Null passes through unrecorded, so a handler's result can be kept first and checked for null
    // afterwards.
    if (v) kept.push_back(hold(v));
    return v;
  }
  void TearDown() override {
    // Dropped before the base teardown runs, while the fixture below is still in place.
    for (Value* v : kept) drop(v);
    DbTest::TearDown();
  }
  FakeDatabase* useDatabase() {
    addClass("database", 'D');
    FakeDatabase* db = connected("conn");
    EXPECT_TRUE(add_database_to_list(in, db));
    // The driver is now reachable both from the session's database list and from the global
    // "conn"; handlers such as fRunProc are given no connection argument.
    shell->rootList->Insert(new GlobalVariableValue("conn", new DatabaseValue(db)));
    return db;
  }
  Value* date(int year, int month, int day) {
    // Zero-initialized, so the fields not set here stay zero.
    Tdatetime d{};
    d.year = year, d.month = uint8_t(month), d.day = uint8_t(day);
    return keep(new DateValue(d));
  }
  Value* text(char const* s) { return keep(new StringValue(s)); }
  // Records a substitution as the interpreter does while a text is built.
  void record(int position, int length, bool quoted, Value* v) {
    // Records fill the array in call order, and substCount is both the next free slot and the
    // count that Process_Params brings back to 0.
    SubstInfo& r = in->substs[in->substCount++];
    r.position = position, r.length = length, r.quoted = quoted ? 1 : 0;
    // The record gets a reference of its own, separate from the one the fixture drops at teardown.
    r.value = v->incRef();
  }
  double bankDays(Value* a, Value* b) {
    Value* args[2] = {a, b};
    Value* r = fBankDays(2, args, in);
    EXPECT_TRUE(r && r->type == 'r');
    // EXPECT_TRUE does not stop the test, so a null result is turned into -1, which no case
    // expects.
    double v = r ? static_cast<RealValue*>(r)->value : -1;
    releaseTemp(r);
    return v;
  }
};

TEST_F(DbFunc, BankDaysCountsYearFractions) {
  EXPECT_DOUBLE_EQ(bankDays(date(2023, 3, 1), date(2023, 3, 1)), 0);
  EXPECT_DOUBLE_EQ(bankDays(date(2021, 3, 1), date(2022, 3, 1)), 1);
  // 30 days over the 366 of a leap year.
  EXPECT_DOUBLE_EQ(bankDays(date(2024, 1, 1), date(2024, 1, 31)), 30.0 / 366);
  // An end before the start gives 0, not a negative fraction.
  EXPECT_DOUBLE_EQ(bankDays(date(2022, 1, 1), date(2021, 6, 1)), 0);
  // Taking each year's days over its own length gives 184/366 + 2 + 181/365, about 2.9986, hence
  // the tolerance.
  EXPECT_NEAR(bankDays(date(2020, 7, 1), date(2023, 7, 1)), 3.0, 0.01);
}

TEST_F(DbFunc, SplitTableFieldKeepsTheLastPart) {
  struct Case {
    char const* text;
    bool dot;
    char const* table;
    // "a.b.c" gives "a" and "c", losing the middle part. Without a dot the whole text is the
    // table, the field is empty and the result is false.
    char const* field;
  } cases[] = {{"a.b", true, "a", "b"}, {"a.b.c", true, "a", "c"}, {"ab", false, "ab", ""}, {".x", true, "", "x"}};
  for (Case const& c : cases) {
    char table[RELATION_NAME_SIZE], field[RELATION_NAME_SIZE];
    EXPECT_EQ(SplitTableField(c.text, table, field), c.dot) << c.text;
    EXPECT_STREQ(table, c.table) << c.text;
    EXPECT_STREQ(field, c.field) << c.text;
  }
}

TEST_F(DbFunc, KnowRelationAppendsNamedRelations) {
  Value* args[3] = {text("emp.dept"), text("dept.code"), text("works")};
  Value* r = fKnowRelation(3, args, in);
  EXPECT_EQ(r, in->voidValue);
  ASSERT_EQ(in->relationCount, 1);
  TRelation* rel = relation_at(in, 0);
  EXPECT_EQ(str(rel->firstTable), "emp");
  EXPECT_EQ(str(rel->secondField), "code");
  EXPECT_EQ(str(rel->name), "works");
  // The third argument is optional: without it the relation is still appended, with an empty name.
  EXPECT_EQ(fKnowRelation(2, args, in), in->voidValue);
  EXPECT_EQ(str(relation_at(in, 1)->name), "");
  Value* bad[2] = {text("nodot"), text("dept.code")};
  EXPECT_EQ(fKnowRelation(2, bad, in), nullptr);
  EXPECT_NE(output().find("Invalid params for KnowRelation"), std::string::npos);
  // Five characters more than the name buffer's size, so the table part cannot fit.
  std::string longName(RELATION_NAME_SIZE + 5, 'x');
  longName += ".f";
  Value* tooLong[2] = {text(longName.c_str()), text("dept.code")};
  EXPECT_EQ(fKnowRelation(2, tooLong, in), nullptr);
  // Still the two accepted relations: neither refused call left an entry behind.
  EXPECT_EQ(in->relationCount, 2);
  EXPECT_EQ(fInterface(0, nullptr, in), in->voidValue);
}

TEST_F(DbFunc, RunProcReportsEachStepInItsResult) {
  Value* args[1] = {text("call p()")};
  EXPECT_EQ(fRunProc(1, args, in), nullptr);
  EXPECT_NE(output().find("Not connected to SQL"), std::string::npos);

  FakeDatabase* db = useDatabase();
  // The driver now fails each exec_query. The handler still returns a collection, with OK=0 and a
  // message naming the step, whereas a missing connection gave null.
  db->execResult = 0;
  Value* r = keep(fRunProc(1, args, in));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(str(r->asString(nullptr, nullptr)), "{ OK=0,MSG=cannot DELETE\n }");

  db->execResult = 1;
  // The columns of the served row become the named fields of the result, in this order.
  db->columns = {{"OK", ftInteger}, {"MSG", ftString}, {"INFO_ID", ftInteger}};
  db->rows = {{"1", "done", "7"}};
  // Forgets the failed run, so the count below covers the second call only.
  db->statements.clear();
  Value* done = keep(fRunProc(1, args, in));
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(str(done->asString(nullptr, nullptr)), "{ OK=1,MSG=done,INFO_ID=7 }");
  ASSERT_EQ(db->statements.size(), 3u);
  // The script's text is the middle one of three statements; the handler sends one before it and
  // one after.
  EXPECT_EQ(db->statements[1], "call p()");
}

TEST_F(DbFunc, SelectTextsAreKnownByTheirFirstWord) {
  struct Case {
    char const* text;
    // Leading white space and letter case are ignored. Only the beginning is compared, so
    // "selection" counts as a select while "sel" is too short.
    bool select;
  } cases[] = {{"select 1", true},   {"  \n\tSeLeCt x", true}, {"show tables", true}, {"describe t", true},
               {"selection", true},  {"update t set a=1", false}, {"sel", false},     {"", false},
               {"  insert", false}};
  for (Case const& c : cases) EXPECT_EQ(isSelectQuery(c.text), c.select) << c.text;
}

TEST_F(DbFunc, SqlNamesAreIdentifiersJoinedByDots) {
  for (char const* good : {"t", "_x1", "s.t", "a.b.c"}) EXPECT_TRUE(isSqlName(good, false)) << good;
  for (char const* bad : {"", "1t", "t;", "a b", "t.", ".t", "a..b", "t'", "*"})
    EXPECT_FALSE(isSqlName(bad, false)) << bad;
  // The second argument admits a star as the last part; with false, "*" is refused above.
  EXPECT_TRUE(isSqlName("t.*", true));
}

// Field lists are checked as a search writes them: blanks dropped from each
// piece and empty pieces skipped before the names are checked.
TEST_F(DbFunc, SqlFieldListsAreCheckedAfterTheCleanUp) {
  struct Case {
    char const* list;
    // Only spaces are dropped as blanks: " a" passes, but the tab in " ,a\t" stays in the name and
    // fails the check.
    bool accepted;
  } cases[] = {{"", true},
               {"a, t.b ,c", true},
               {" a, b ,,c", true},
               {"a,,b", true},
               {",", true},
               {" a", true},
               {"a, b; drop table t", false},
               {"a,1b", false},
               {" ,a\t", false},
               {"a,b--", false},
               {"a, 'b'", false}};
  for (Case const& c : cases) EXPECT_EQ(isSqlFieldList(c.list), c.accepted) << c.list;
}

TEST_F(DbFunc, ProcessParamsBindsReferencesAndEscapesQuotedOnes) {
  FakeDatabase* db = useDatabase();
  // select * from t where a = $x and b = '$y' and c = $z
  std::string sql = "select * from t where a = $x and b = '$y' and c = $z";
  // The position is the offset of the '$' and the length includes it, so "$x" has length 2.
  record(int(sql.find("$x")), 2, false, text("it's"));
  record(int(sql.find("$y")), 2, true, text("o'; drop table t; --"));
  // 2^40 is 1099511627776, too large for 32 bits.
  Value* big = keep(new BigIntValue(int64_t(1) << 40));
  record(int(sql.find("$z")), 2, false, big);
  TQuery q(db);
  // Unquoted records become parameters named by their index; the quoted one is escaped into the
  // text. Record 1 therefore uses up its number, and the names are $pp0 and $pp2.
  ASSERT_TRUE(Process_Params(in, &q, KivString(sql.c_str())));
  EXPECT_EQ(in->substCount, 0);
  // Quotes doubled: the values hold no backslash.
  EXPECT_EQ(str(q.source), "select * from t where a = $pp0 and b = 'o''; drop table t; --' and c = $pp2");
  // Opening makes the fake driver record the rewritten statement, where the bound values appear as
  // literals.
  ASSERT_TRUE(q.open(false) > 0);
  EXPECT_EQ(db->statements.back(),
            "select * from t where a = 'it''s' and b = 'o''; drop table t; --' and c = '1099511627776'");
}

TEST_F(DbFunc, ProcessParamsRefusesOtherValuesAndStaleRecords) {
  FakeDatabase* db = useDatabase();
  std::string sql = "select $list";
  // The '$' of "select $list" is at offset 7, and "$list" is 5 long. A collection cannot be bound.
  record(7, 5, false, keep(new CollectionValue(0, nullptr, VF_DEFAULT, 'c')));
  TQuery q(db);
  EXPECT_FALSE(Process_Params(in, &q, KivString(sql.c_str())));
  // The records are used up on failure too, so they cannot leak into the next statement.
  EXPECT_EQ(in->substCount, 0);
  EXPECT_NE(output().find("Param '$list' is not processed"), std::string::npos);
  // Records that name no '$' of the text are passed over.
  record(3, 2, false, text("x"));
  // Offset 40 lies past the end of the 8-character text, and offset 3 above falls on a letter.
  record(40, 2, false, text("y"));
  TQuery r(db);
  ASSERT_TRUE(Process_Params(in, &r, KivString("select 1")));
  EXPECT_EQ(str(r.source), "select 1");
}

TEST_F(DbFunc, MySqlColumnKinds) {
  struct Case {
    int type;
    FieldType kind;
  } cases[] = {{0, ftReal},      {1, ftInteger},  {3, ftInteger},  {4, ftReal},     {5, ftReal},
               {6, ftString},    {7, ftDateTime}, {8, ftInt64},    {9, ftInteger},  {10, ftDate},
               {11, ftString},   {12, ftDateTime}, {13, ftDateTime}, {15, ftString}, {16, ftBlob},
               {245, ftString},  {246, ftReal},   {247, ftString}, {252, ftBlob},   {253, ftString},
               {254, ftString},  {255, ftString}};
  // A static call, so the mapping is checked without a connection.
  for (Case const& c : cases) EXPECT_EQ(TMySQLdatabase::kind_of_type(c.type), c.kind) << c.type;
}

}  // namespace
