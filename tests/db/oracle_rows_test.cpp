// The Oracle driver against the client layer's SQLite back end: bound
// markers, columns of each declared type, the row cache and its
// navigation, large objects, cut values, transactions, failed opens and a
// cancel while rows are fetched. Only test builds have that back end.
#ifdef KIV_ORACLE_SQLITE
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/db_int_o.h"
#include "db/db_int_o_lite.h"
#include "db/oracle.h"
#include "fake_driver.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"
#include "values/intvalues.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Each test gets its own temporary directory and database file, so tables left by one test are
// never met by another. Drivers made by open() within one test share that file, which the
// transaction test relies on to see one connection's work through another.
class OracleLite : public DbTest {
 protected:
  std::string dir;
  std::string server;

  void SetUp() override {
    DbTest::SetUp();
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a pointer to a literal.
    char name[] = "/tmp/kiv_ora_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    server = "sqlite:" + dir + "/t.db";
    // The record of LOB streams belongs to the layer, not to a driver, so entries of an earlier
    // test would otherwise shift the indexes checked here.
    liteClearLobStreams();
  }

  void TearDown() override {
    // A hook may capture locals of the test body by reference. Those are gone by now, so a hook
    // left set would reach dead variables at the next fetch.
    liteSetFetchHook({});
    // The drivers are locals of the test body and are destroyed before this runs, so none still
    // uses the file.
    std::filesystem::remove_all(dir);
    DbTest::TearDown();
  }

  // A failed connect is only recorded, since ASSERT macros need a function returning void. The
  // caller then still gets a driver, and its later calls fail too.
  std::unique_ptr<TOracleSQLdatabase> open() {
    auto db = std::make_unique<TOracleSQLdatabase>("ora");
    EXPECT_EQ(db->connect(server.c_str(), "", LITE_USER, LITE_PASSWORD), 1) << output();
    return db;
  }

  // Carets in `sql` are markers.
  static void exec(TOracleSQLdatabase& db, std::string const& text) {
    std::string sql = marked(text);
    EXPECT_EQ(db.exec_query(KivString(sql.c_str(), int(sql.size()))), 1) << sql << ": " << str(db.last_error());
  }

  // Keeps three outcomes apart: no field at all, a null field and a value. A stored string "null"
  // would read the same as a null.
  static std::string text(TField* f) {
    if (!f) return "(none)";
    return f->isNull ? "null" : str(f->asString());
  }

  // Every row of a query, each field as text, read through get_field as a
  // dataset does (the first row's fields given again for the later rows).
  static Rows rows(TOracleSQLdatabase& db, std::string const& sql) {
    int h = db.open_query(KivString(sql.c_str()), nullptr, false);
    EXPECT_GT(h, 0) << sql << ": " << str(db.last_error());
    Rows out;
    // EXPECT_GT above does not stop the function, so a failed open has to leave here, before the
    // handle is used.
    if (h <= 0) return out;
    // One slot for each column, null at first, so the first row asks get_field for new fields and
    // later rows offer the previous ones for reuse.
    std::vector<TField*> fields(size_t(db.fields_count(h)), nullptr);
    for (db.first(h); !db.eof(h); db.fetch_query(h)) {
      out.emplace_back();
      for (size_t c = 0; c < fields.size(); ++c) {
        TField* f = db.get_field(h, int(c), fields[c]);
        // get_field may hand back the field it was given or another one. Only in the second case
        // is the old one deleted; deleting it always would leave the slot dangling, and never
        // doing so would leak.
        if (f != fields[c]) delete fields[c];
        fields[c] = f;
        out.back().push_back(text(f));
      }
    }
    for (TField* f : fields) delete f;
    db.close_query(h);
    return out;
  }
};

// Each case makes a one-column table, inserts the value through a marker, reads it back and drops
// the table so that the name is free for the next case. The last part goes one marker over the
// limit.
TEST_F(OracleLite, MarkersAreBoundByKind) {
  auto db = open();
  struct Case {
    char const* type;
    std::string value;  // what the insert puts in the column
    std::string stored;
  } const cases[] = {
      {"NUMBER(38)", "^i\"5\"", "5"},
      {"NUMBER(38)", "^i\"-2147483648\"", "-2147483648"},
      {"NUMBER(38)", "^l\"1099511627776\"", "1099511627776"},
      {"NUMBER", "^r\"1.5\"", "1.5"},
      {"VARCHAR2(20)", "^s\"x\"", "x"},
      {"VARCHAR2(20)", "^s\"it's \\\"so\\\"\"", "it's \"so\""},
      {"VARCHAR2(20)", "^n", "null"},
      {"VARCHAR2(20)", "'^i\"1\"'", "^i\"1\""},
      {"RAW(8)", "^b\"a\\0b\"", std::string("a\0b", 3)},
      {"DATE", "^d\"2024-02-29 13:14:15\"", "2024-02-29 13:14:15"},
  };
  for (Case const& c : cases) {
    exec(*db, std::string("create table b (v ") + c.type + ")");
    // The text after a marker without a quoted value stays in place.
    exec(*db, "insert into b values (" + c.value + ")");
    Rows got = rows(*db, "select v from b");
    ASSERT_EQ(got.size(), 1u) << c.value;
    // A plain NUMBER comes back as a real, whose text may differ in form, so it is compared by
    // value. The others must match exactly. The expected text passes through marked() too, because
    // a marker inside SQL quotes is not bound and comes back as it was sent.
    if (std::string(c.type) == "NUMBER")
      EXPECT_DOUBLE_EQ(std::stod(got[0][0]), std::stod(c.stored)) << c.value;
    else
      EXPECT_EQ(got[0][0], marked(c.stored)) << c.value;
    exec(*db, "drop table b");
  }
  std::string many = "select 1 from dual where 1 in (";
  // The loop includes its upper bound, so it writes ORACLE_MAX_MARKERS + 1 markers, the smallest
  // number that must be refused.
  for (int k = 0; k <= ORACLE_MAX_MARKERS; ++k) many += (k ? ",^i\"" : "^i\"") + std::to_string(k) + "\"";
  many += ")";
  many = marked(many);
  EXPECT_EQ(db->exec_query(KivString(many.c_str())), 0);
  EXPECT_EQ(str(db->last_error()), ORACLE_TOO_MANY_MARKERS_TEXT);
}

// One row has a value in each column and the other is all null, so that type and name can be seen
// to come from the column and not from the value.
TEST_F(OracleLite, ColumnsOfEachTypeWithNulls) {
  auto db = open();
  exec(*db, "create table t (n38 NUMBER(38), n NUMBER, s VARCHAR2(10), d DATE, r RAW(8), c CLOB, b BLOB)");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold. The number survives only if it stays
  // an integer all the way, both in the bind and in the fetch.
  exec(*db, "insert into t values (^l\"-9007199254740993\", ^r\"2.25\", ^s\"abc\", ^d\"1999-12-31 23:59:58\", "
            "^b\"\\0z\", ^s\"long text\", ^b\"x\\0y\")");
  exec(*db, "insert into t values (^n, ^n, ^n, ^n, ^n, ^n, ^n)");
  int h = db->open_query(KivString("select * from t"), nullptr, false);
  ASSERT_GT(h, 0) << str(db->last_error());
  ASSERT_EQ(db->fields_count(h), 7);
  // The count is known right after the open, before any move, because the open has already fetched
  // the rows into the cache.
  EXPECT_EQ(db->records_count(h), 2);
  FieldType const kinds[] = {ftInt64, ftReal, ftString, ftDateTime, ftRaw, ftClob, ftBlob};
  // The fields that carry them: raw as strings, character LOBs as blobs.
  FieldType const carried[] = {ftInt64, ftReal, ftString, ftDateTime, ftString, ftBlob, ftBlob};
  char const* names[] = {"n38", "n", "s", "d", "r", "c", "b"};
  // The second entry stays empty because the real is compared as a number in the loop below.
  std::vector<std::string> const first = {"-9007199254740993", "", "abc", "1999-12-31 23:59:58",
                                          std::string("\0z", 2), "long text", std::string("x\0y", 3)};
  for (int c = 0; c < 7; ++c) {
    EXPECT_EQ(db->field_type(h, c), kinds[c]) << c;
    EXPECT_EQ(str(db->field_name(h, c)), names[c]);
    EXPECT_EQ(db->field_size(h, c), 0);
    // With no old field to reuse, get_field makes a new one that the caller owns.
    std::unique_ptr<TField> f(db->get_field(h, c, nullptr));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, carried[c]) << c;
    EXPECT_FALSE(f->isNull) << c;
    if (c == 1) EXPECT_DOUBLE_EQ(f->real, 2.25);
    else EXPECT_EQ(str(f->asString()), first[size_t(c)]) << c;
  }
  EXPECT_EQ(db->fetch_query(h), 1);
  for (int c = 0; c < 7; ++c) {
    std::unique_ptr<TField> f(db->get_field(h, c, nullptr));
    EXPECT_TRUE(f->isNull) << c;
    EXPECT_EQ(f->type, carried[c]) << c;
    EXPECT_EQ(str(f->name), names[c]);
  }
  // Navigation: the row count itself is a valid place (the end), beyond it not.
  EXPECT_EQ(db->get_at(h, 2), 1);
  EXPECT_TRUE(db->eof(h));
  // With two rows, place 7 is outside the range. Only the position is checked: it must still count
  // as the end.
  db->get_at(h, 7);
  EXPECT_TRUE(db->eof(h));
  // From the end back to the second row, the one of nulls, which the "null" below confirms.
  db->last(h);
  EXPECT_FALSE(db->eof(h));
  EXPECT_EQ(text(std::unique_ptr<TField>(db->get_field(h, 2, nullptr)).get()), "null");
  db->first(h);
  EXPECT_EQ(text(std::unique_ptr<TField>(db->get_field(h, 2, nullptr)).get()), "abc");
  db->close_query(h);
  // A closed handle may still be asked: it has no columns and is at its end.
  EXPECT_EQ(db->fields_count(h), 0);
  EXPECT_TRUE(db->eof(h));

  // A result without rows keeps its column descriptions. last() must not step onto a row that is
  // not there, and get_field gives a null field that still has the column's name and type.
  h = db->open_query(KivString("select s, d from t where 1 = 0"), nullptr, false);
  ASSERT_GT(h, 0);
  EXPECT_EQ(db->records_count(h), 0);
  EXPECT_TRUE(db->eof(h));
  db->last(h);
  EXPECT_TRUE(db->eof(h));
  std::unique_ptr<TField> empty(db->get_field(h, 1, nullptr));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isNull);
  EXPECT_EQ(str(empty->name), "d");
  EXPECT_EQ(empty->type, ftDateTime);
  db->close_query(h);
}

TEST_F(OracleLite, LargeObjectsInChunks) {
  auto db = open();
  exec(*db, "create table l (id NUMBER(38), c CLOB, b BLOB)");
  // 12000 bytes need two full chunks of 5000 and one of 2000, while 5000 fills one chunk exactly
  // and must not be followed by an empty one. The different last letter shows a tail that is lost
  // or read from the wrong place.
  std::string big(12000, 'q'), exact(5000, 'e');
  big[11999] = 'z';
  exec(*db, "insert into l values (1, ^s\"" + big + "\", ^b\"" + exact + "\")");
  // Drops whatever the insert recorded, so that the two streams counted below are those of the
  // select, in column order.
  liteClearLobStreams();
  Rows got = rows(*db, "select c, b from l");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], big);
  EXPECT_EQ(got[0][1], exact);
  std::vector<LiteLobStream> const& streams = liteLobStreams();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_FALSE(streams[0].write);
  EXPECT_EQ(streams[0].sizes, (std::vector<uint32_t>{5000, 5000, 2000}));
  EXPECT_EQ(streams[1].sizes, (std::vector<uint32_t>{5000}));

  // Writing: locators of the layer filled in chunks, then read back.
  liteClearLobStreams();
  for (std::string const* value : {&big, &exact}) {
    OCIHandle* lob = nullptr;
    // The test allocates the locator itself and so must free it after the read.
    ASSERT_EQ(OCIDescriptorAlloc(oracleEnv, &lob, OCI_DTYPE_LOB), OCI_SUCCESS);
    EXPECT_TRUE(db->stream_write_lob(lob, KivString(value->c_str(), int(value->size())), false));
    KivString back;
    EXPECT_TRUE(db->stream_read_lob(lob, back, false));
    EXPECT_EQ(str(back), *value);
    OCIDescriptorFree(lob, OCI_DTYPE_LOB);
  }
  // Each value leaves a write and then a read, so the order is write big, read big, write exact,
  // read exact. The two writes are therefore entries 0 and 2.
  ASSERT_EQ(liteLobStreams().size(), 4u);
  EXPECT_TRUE(liteLobStreams()[0].write);
  EXPECT_EQ(liteLobStreams()[0].sizes, (std::vector<uint32_t>{5000, 5000, 2000}));
  EXPECT_EQ(liteLobStreams()[2].sizes, (std::vector<uint32_t>{5000}));
}

// Drives the steps of an open one by one: prepare and execute the statement, set up the cells,
// then fetch single rows from it. Here the statement handle stays with the test.
TEST_F(OracleLite, RowOfAnOpenStatementIntoTheFirstCells) {
  auto db = open();
  exec(*db, "create table f (a NUMBER(38), s VARCHAR2(5))");
  exec(*db, "insert into f values (1, 'one')");
  exec(*db, "insert into f values (2, 'two')");
  OCIHandle* stmt = nullptr;
  int h = 0;
  OracleBinds binds;
  OracleDefines defines;
  // The scrollable mode is needed because the loop takes the last row before the first, and a
  // forward-only cursor cannot go back.
  ASSERT_EQ(db->prepare_open_query("select a, s from f order by a", stmt, h, binds, OCI_STMT_SCROLLABLE_READONLY), 1);
  ASSERT_EQ(db->prepare_cash(stmt, h, defines), 3);
  for (char const* expected : {"two", "one"}) {
    // Each fetch replaces the one cached row.
    ASSERT_EQ(db->fetch(expected[1] == 'w' ? OCI_FETCH_LAST : OCI_FETCH_FIRST, stmt, h, defines), 1);
    EXPECT_EQ(db->records_count(h), 1);
    // The fetched row lies in the first cells whatever its place in the result, so the position
    // goes back to the start before it is read.
    db->first(h);
    EXPECT_EQ(text(std::unique_ptr<TField>(db->get_field(h, 1, nullptr)).get()), expected);
  }
  // prepare_open_query handed this statement to the test, which therefore frees it itself.
  OCIHandleFree(stmt, OCI_HTYPE_STMT);
  defines.clear();
  db->close_query(h);
}

TEST_F(OracleLite, ValueCutToItsBuffer) {
  // The module has to be set up first, since that is what creates the oracle.LongLength object
  // looked up next.
  ASSERT_EQ(InitOracleModule(shell), 1);
  KivObjectValue* length = shell->rootList->existObject("oracle.LongLength", true);
  ASSERT_NE(length, nullptr);
  // Set before the query is opened, because the buffers are sized then. With 4 bytes, a string
  // keeps three characters and a raw value keeps four.
  length->setValue(new IntValue(4, VF_DEFAULT), in);
  auto db = open();
  exec(*db, "create table c (s VARCHAR2(20), r RAW(20))");
  exec(*db, "insert into c values ('abcdefgh', ^b\"12345678\")");
  Rows got = rows(*db, "select s, r from c");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], "abc");   // the terminating zero takes the fourth byte
  EXPECT_EQ(got[0][1], "1234");
}

TEST_F(OracleLite, AutoCommitAndTheRollbackAtDestruction) {
  auto db = open();
  exec(*db, "create table a (v NUMBER(38))");
  exec(*db, "insert into a values (1)");
  {
    auto other = open();
    // Without this the insert would be committed at once and there would be nothing left to roll
    // back.
    other->setAutoCommitMode(false);
    exec(*other, "insert into a values (2)");
    // The connection sees its own uncommitted row. The end of the block then destroys the driver,
    // and the row must vanish with it.
    EXPECT_EQ(rows(*other, "select v from a").size(), 2u);
  }
  EXPECT_EQ(rows(*db, "select v from a"), (Rows{{"1"}}));
  {
    auto other = open();
    other->setAutoCommitMode(false);
    exec(*other, "insert into a values (3)");
    // The same steps with a commit: destroying the driver afterwards no longer undoes the insert,
    // so 3 is there and 2 is not.
    EXPECT_EQ(other->commit_transaction(), 1);
  }
  EXPECT_EQ(rows(*db, "select v from a order by v"), (Rows{{"1"}, {"3"}}));
}

TEST_F(OracleLite, FailedOpensLeaveTheDriverUsable) {
  auto db = open();
  exec(*db, "create table o (v NUMBER(38))");
  exec(*db, "insert into o values (7)");
  // Each failed open has to give its handle back. If one were kept, the open after the loop could
  // not get handle 1 again.
  for (int k = 0; k < 999; ++k)
    ASSERT_EQ(db->open_query(KivString("select * from missing"), nullptr, false), 0) << k;
  EXPECT_NE(str(db->last_error()), "");
  int h = db->open_query(KivString("select v from o"), nullptr, false);
  EXPECT_EQ(h, 1);
  db->close_query(h);
  // Every handle taken: the next open finds none and says nothing.
  std::vector<int> handles;
  // Handle 0 means failure, so the usable ones run from 1 to ORACLE_MAX_HANDLES - 1, and this loop
  // takes them all.
  for (int k = 1; k < ORACLE_MAX_HANDLES; ++k) handles.push_back(db->open_query(KivString("select v from o"), nullptr, false));
  EXPECT_EQ(handles.back(), ORACLE_MAX_HANDLES - 1);
  // Reading the output also empties it, so the check below sees only what the refused open prints.
  output();
  EXPECT_EQ(db->open_query(KivString("select v from o"), nullptr, false), 0);
  EXPECT_EQ(output(), "");
}

TEST_F(OracleLite, CancelWhileRowsAreFetched) {
  auto db = open();
  exec(*db, "create table r (v NUMBER(38))");
  for (int k = 0; k < 10; ++k) exec(*db, "insert into r values (^i\"" + std::to_string(k) + "\")");
  int fetches = 0;
  TOracleSQLdatabase* driver = db.get();
  // The hook runs inside the open, while the rows are being fetched, and asks for the cancel at
  // the third call. The open must then return 0 with no fourth fetch and no longer count as
  // fetching.
  liteSetFetchHook([&] {
    if (++fetches == 3) {
      EXPECT_TRUE(driver->isFetching());
      driver->doCancel();
    }
  });
  EXPECT_EQ(db->open_query(KivString("select v from r"), nullptr, false), 0);
  EXPECT_EQ(fetches, 3);
  EXPECT_FALSE(db->isFetching());
  EXPECT_EQ(str(db->last_error()), "fetch cancelled");
  // The request is spent: the next open fetches everything.
  liteSetFetchHook({});
  EXPECT_EQ(rows(*db, "select v from r").size(), 10u);
}

// Goes one over each limit and then exactly to it, so that a bound shifted by one in either
// direction fails.
TEST_F(OracleLite, LimitsOfOneStatement) {
  auto db = open();
  struct Case {
    std::string sql;
    char const* message;
  };
  // Both texts already hold item 0, and the loops add 1 up to and including the limit, which makes
  // one item too many in each.
  std::string columns = "select 0 as c0", markers = "select 1 as one where 1 in (^i\"0\"";
  for (int k = 1; k <= ORACLE_MAX_COLUMNS; ++k) columns += ", " + std::to_string(k) + " as c" + std::to_string(k);
  for (int k = 1; k <= ORACLE_MAX_MARKERS; ++k) markers += ", ^i\"" + std::to_string(k) + "\"";
  markers = marked(markers + ")");
  Case const cases[] = {{columns, ORACLE_TOO_MANY_COLUMNS_TEXT}, {markers, ORACLE_TOO_MANY_MARKERS_TEXT}};
  for (Case const& c : cases) {
    output();
    EXPECT_EQ(db->open_query(KivString(c.sql.c_str()), nullptr, false), 0);
    EXPECT_EQ(str(db->last_error()), c.message);
    EXPECT_NE(output().find(c.message), std::string::npos);
  }
  // One fewer of each is served; the handles of the failed opens are free again.
  columns.erase(columns.rfind(','));
  int h = db->open_query(KivString(columns.c_str()), nullptr, false);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(db->fields_count(h), ORACLE_MAX_COLUMNS);
  db->close_query(h);
  // The cut takes the closing bracket along with the last marker, so the bracket is put back. The
  // text was already through marked() and must not be converted again.
  markers.erase(markers.rfind(','));
  markers += ")";
  h = db->open_query(KivString(markers.c_str()), nullptr, false);
  EXPECT_EQ(h, 1);
  // The marker with value 1 is still in the list, so the condition holds and the single row comes
  // back, which shows that the values were really bound.
  EXPECT_EQ(db->records_count(h), 1);
  db->close_query(h);
}

}  // namespace

#endif
