// The export of a table into a new SQL table, through a recording driver.
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/tablevalues.h"
#include "db/databasevalues.h"
#include "fake_driver.h"
#include "objects/kivobjects.h"
#include "values/variablevalues.h"

namespace {

// The fake driver keeps the text of each statement sent to it, so the tests compare the exact SQL
// and can also show that none was sent.
class TableExport : public DbTest {
 protected:
  // The default database: a fake driver held by a global variable.
  FakeDatabase* useDatabase() {
    // The export is given only the interpreter, not a driver, so the database has to be findable
    // from there: it needs its class, a place in the list and a global variable holding it.
    addClass("database", 'D');
    FakeDatabase* db = connected("conn");
    EXPECT_TRUE(add_database_to_list(in, db));
    shell->rootList->Insert(new GlobalVariableValue("conn", new DatabaseValue(db)));
    return db;
  }

  // The second row holds the hard cases: a null number, and a text whose quote and bracket would
  // end the insert early if it were not escaped.
  TableValue* table() {
    TableValue* t = hold(new TableValue(VF_DEFAULT));
    std::vector<int> numbers = {1, 2, 3};
    IarrayValue* a = new IarrayValue(numbers.data(), 3);
    a->setNull(1);
    KivString texts[3] = {KivString("x"), KivString("it's'); drop table t; --"), KivString("z")};
    t->addColumn(a, "a", -1);
    t->addColumn(new SarrayValue(texts, 3), "b", -1);
    return t;
  }

  Value* exportAs(TableValue* t, char const* name) {
    // The export takes a writable char pointer, so it gets a copy that lives through the call and
    // not the caller's literal.
    KivString text(name);
    return t->asDBTableValue(const_cast<char*>(text.c_str()), in);
  }
};

TEST_F(TableExport, CreatesTableAndInsertsRowsAsParameters) {
  FakeDatabase* db = useDatabase();
  TableValue* t = table();
  Value* result = exportAs(t, "s.t");
  ASSERT_NE(result, nullptr) << output();
  // The result is a database table over the new table.
  EXPECT_EQ(result->type, 'B');
  EXPECT_EQ(result->asString(nullptr, nullptr), "select s.t.* from s.t");
  releaseTemp(result);
  // One create statement and one insert for each of the three rows. In the second row each quote
  // of the text is doubled, so it remains a single literal.
  ASSERT_EQ(db->statements.size(), 4u);
  EXPECT_EQ(db->statements[0], "create table s.t ( a int, b varchar(100))");
  EXPECT_EQ(db->statements[1], "insert into s.t(a,b) values (1, 'x')");
  // A null item goes as SQL null, not as its stored zero.
  EXPECT_EQ(db->statements[2], "insert into s.t(a,b) values (null, 'it''s''); drop table t; --')");
  EXPECT_EQ(db->statements[3], "insert into s.t(a,b) values (3, 'z')");
  t->release();
}

TEST_F(TableExport, RefusesBeforeSendingAnything) {
  FakeDatabase* db = useDatabase();
  TableValue* t = table();
  for (char const* bad : {"t; drop table x", "1t", "t.", "a.b.c", "t x", ""}) {
    EXPECT_EQ(exportAs(t, bad), nullptr) << bad;
    EXPECT_NE(output().find("invalid SQL name '"), std::string::npos) << bad;
  }
  // Columns are counted from 1 here, so this renames "b". Column names are checked like the table
  // name.
  t->rename(2, "b c");
  EXPECT_EQ(exportAs(t, "t"), nullptr);
  EXPECT_EQ(output(), " Error> invalid SQL name 'b c'\n");
  // The good name comes back, so that the real column added next is the only reason left to
  // refuse.
  t->rename(2, "b");
  std::vector<double> reals = {0.5, 1.5, 2.5};
  t->addColumn(new RarrayValue(reals.data(), 3), "r", -1);
  EXPECT_EQ(exportAs(t, "t"), nullptr);
  EXPECT_NE(output().find("can not store column 'r' to SQL table"), std::string::npos);
  // Holds for all the refusals above: names and column types are checked before the create
  // statement, so no half-made table is left.
  EXPECT_TRUE(db->statements.empty());
  t->release();
}

TEST_F(TableExport, NeedsAConnectionAndStopsAtAFailure) {
  TableValue* t = table();
  EXPECT_EQ(exportAs(t, "t"), nullptr);
  EXPECT_NE(output().find("Not connected to SQL"), std::string::npos);
  FakeDatabase* db = useDatabase();
  // Makes the driver report failure for the create statement, after which no insert may follow.
  db->execResult = 0;
  EXPECT_EQ(exportAs(t, "t"), nullptr);
  EXPECT_NE(output().find("fake error"), std::string::npos);
  EXPECT_EQ(db->statements.size(), 1u);  // the create statement only
  t->release();
}

}  // namespace
