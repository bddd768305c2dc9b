// Database values, the list of open databases and the default database.
#include "db/databasevalues.h"
#include "fake_driver.h"
#include "objects/kivobjects.h"
#include "values/variablevalues.h"

namespace {

class DatabaseValues : public DbTest {
 protected:
  // A driver listed under `alias`, as a connection function lists it.
  FakeDatabase* listed(char const* alias, bool* destroyed = nullptr) {
    // Any earlier holder of the alias has to give it up first, so that a lookup by name finds the
    // new connection.
    free_database_alias(in, KivString(alias));
    FakeDatabase* db = connected(alias);
    db->destroyed = destroyed;
    EXPECT_TRUE(add_database_to_list(in, db));
    return db;
  }
};

TEST_F(DatabaseValues, ListRemoval) {
  FakeDatabase* a = listed("a");
  FakeDatabase* b = listed("b");
  FakeDatabase* c = listed("c");
  EXPECT_EQ(found_database(in, KivString("b")), b);
  EXPECT_EQ(found_database(in, KivString("B")), nullptr);  // exact
  // Removal closes the gap: b and c move down one place, keep their order, and the slot after the
  // last entry becomes null.
  delete a;  // its destructor takes it out
  EXPECT_EQ(in->databaseCount, 2);
  EXPECT_EQ(in->databases[0], b);
  EXPECT_EQ(in->databases[1], c);
  EXPECT_EQ(in->databases[2], nullptr);
  FakeDatabase stray("stray");
  remove_database_from_list(in, &stray);  // not listed: nothing
  EXPECT_EQ(in->databaseCount, 2);
  delete c;
  delete b;
  EXPECT_EQ(in->databaseCount, 0);
}

TEST_F(DatabaseValues, ListIsBounded) {
  // Every connection takes a slot of its own even though all ask for the same alias.
  for (int k = 0; k < Interpreter::MAX_DATABASES; ++k) listed("x");
  EXPECT_FALSE(database_list_has_room(in));
  FakeDatabase extra("extra");
  // A full list refuses by returning false and leaves the driver with its caller, here an object
  // on the stack.
  EXPECT_FALSE(add_database_to_list(in, &extra));
  while (in->databaseCount) delete in->databases[0];
}

// Reusing an alias must not destroy a connection still in use. The older one loses its name but
// stays listed until both its value and its query are gone.
TEST_F(DatabaseValues, SameAliasTwice) {
  bool firstGone = false;
  FakeDatabase* first = listed("conn", &firstGone);
  auto* firstValue = new DatabaseValue(first);
  firstValue->incRef();
  auto* q = new TQuery(in, KivString("conn"));
  q->set_sql("select 1");
  ASSERT_GT(q->open(false), 0);
  // The two uses are the database value and the open query.
  EXPECT_EQ(first->useCount, 2);

  FakeDatabase* second = listed("conn");
  auto* secondValue = (new DatabaseValue(second))->incRef();
  EXPECT_EQ(str(first->alias), "???");
  EXPECT_EQ(found_database(in, KivString("conn")), second);

  firstValue->release();  // the query still uses it
  EXPECT_FALSE(firstGone);
  EXPECT_EQ(in->databaseCount, 2);
  delete q;  // the last holder
  EXPECT_TRUE(firstGone);
  EXPECT_EQ(in->databaseCount, 1);
  EXPECT_EQ(in->databases[0], second);
  EXPECT_EQ(in->databases[1], nullptr);
  secondValue->release();
  EXPECT_EQ(in->databaseCount, 0);
}

TEST_F(DatabaseValues, ValueGoesWhileAQueryIsOpen) {
  bool gone = false;
  FakeDatabase* db = listed("d", &gone);
  auto* value = (new DatabaseValue(db))->incRef();
  auto* q = new TQuery(db);
  q->set_sql("select 1");
  ASSERT_GT(q->open(false), 0);
  value->release();
  EXPECT_FALSE(gone);
  EXPECT_EQ(str(db->alias), "???");
  EXPECT_EQ(found_database(in, KivString("???")), db);
  q->close();
  EXPECT_FALSE(gone);  // the closed query still points to it
  delete q;
  EXPECT_TRUE(gone);
  EXPECT_EQ(in->databaseCount, 0);
}

TEST_F(DatabaseValues, ValueGoesFirst) {
  bool gone = false;
  FakeDatabase* db = listed("d", &gone);
  auto* value = (new DatabaseValue(db))->incRef();
  EXPECT_EQ(db->useCount, 1);
  // Copying or emptying returns the same object, so the use count stays 1 and a single release
  // ends the connection.
  EXPECT_EQ(value->makeCopy(), value);  // copies share the value
  EXPECT_EQ(value->makeEmpty(), value);
  EXPECT_EQ(db->useCount, 1);
  value->release();
  EXPECT_TRUE(gone);
  EXPECT_EQ(in->databaseCount, 0);
}

TEST_F(DatabaseValues, TextForm) {
  FakeDatabase* db = listed("mydb");
  auto* value = (new DatabaseValue(db))->incRef();
  EXPECT_EQ(value->type, 'D');
  EXPECT_EQ(str(value->asString(nullptr, nullptr)), "\"mydb\" Fake connected");
  // The state is read each time the text is made, so the same value now prints as disconnected.
  db->connected = false;
  EXPECT_EQ(str(value->asString(nullptr, nullptr)), "\"mydb\" Fake disconnected");
  value->release();
}

// Goes through three states of the current object for type 'D': none, one that holds no database,
// and a real one. The first two return null with the same message.
TEST_F(DatabaseValues, DefaultDatabase) {
  addClass("integer", 'i');
  addClass("database", 'D');
  EXPECT_EQ(get_current_db(in), nullptr);
  EXPECT_NE(output().find("Not connected to SQL"), std::string::npos);

  auto* number = new GlobalVariableValue("n", new IntValue(1));
  shell->rootList->Insert(number);
  // Placed by hand under the wrong type letter, to show that the lookup checks the value itself
  // and not just that an object is there.
  in->currentObjects['D'] = number;  // not a database value
  EXPECT_EQ(get_current_db(in), nullptr);
  EXPECT_NE(output().find("Not connected to SQL"), std::string::npos);

  FakeDatabase* db = listed("conn");
  auto* conn = new GlobalVariableValue("conn", new DatabaseValue(db));
  // Inserting a variable that holds a database makes it the current object for 'D', replacing the
  // number.
  shell->rootList->Insert(conn);
  EXPECT_EQ(in->currentObjects['D'], conn);
  DatabaseValue* current = get_current_db(in);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->database, db);
  // A successful lookup prints nothing.
  EXPECT_EQ(output(), "");
}

}  // namespace
