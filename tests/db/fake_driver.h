// A driver that needs no server: it rewrites every statement with
// do_query_stuff as a text driver does, records what it was given and
// serves rows from memory.
#ifndef KIV_TESTS_DB_FAKE_DRIVER_H
#define KIV_TESTS_DB_FAKE_DRIVER_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db_int.h"
#include "tests/values/value_fixture.h"

class FakeDatabase : public TDatabase {
 public:
  struct Column {
    char const* name;
    FieldType type;
  };
  std::vector<Column> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::vector<std::string> statements;  // rewritten, as the server would get them
  int openResult = 1;                   // > 0: open a result set; else returned as is
  int execResult = 1;
  int reportedColumns = -1;             // >= 0: fields_count answers this
  int openCalls = 0;
  int openSets = 0;                     // result sets currently open
  bool* destroyed = nullptr;
  bool backslashes = true;              // false: the server's NO_BACKSLASH_ESCAPES
  bool ansiQuotes = false;              // the server's ANSI_QUOTES
  bool brackets = false;                // the server's MSSQL: "[" opens a name
  int modeAsks = 0;                     // backslash_escapes asked
  SqlDialect dialect;
  std::string charset = "utf8mb4";     // the session's character set
  bool sure = true;                     // the session's mode and set hold for the statement

  explicit FakeDatabase(char const* alias = "db") : TDatabase(alias) {}
  ~FakeDatabase() override {
    if (destroyed) *destroyed = true;
  }

  bool backslash_escapes(char quote) override {
    ++modeAsks;
    return backslashes && quote != '`' && !(ansiQuotes && quote == '"');
  }
  SqlDialect sql_dialect() override { return dialect; }
  bool ansi_quotes() override { return ansiQuotes; }
  bool bracket_quotes() override { return brackets; }
  KivString sql_charset_name() override { return KivString(charset.c_str()); }
  bool sure_of_session() override { return sure; }
  int connect(char const*, char const*, char const*, char const*) override {
    connected = true;
    return 1;
  }
  std::string rewrite(KivString const& sql) {
    KivString out;
    do_query_stuff(sql, out);
    return std::string(out.c_str(), size_t(out.length()));
  }
  int exec_query(KivString const& sql) override {
    statements.push_back(rewrite(sql));
    return execResult;
  }
  int open_query(KivString const& sql, void*, bool) override {
    ++openCalls;
    statements.push_back(rewrite(sql));
    if (openResult <= 0) return openResult;
    int h = nextHandle++;
    cursors[h] = 0;
    ++openSets;
    return h;
  }
  void close_query(int handle) override {
    if (cursors.erase(handle)) --openSets;
  }
  int fetch_query(int handle) override { return ++cursors[handle] < int(rows.size()); }
  int get_at(int handle, int row) override {
    cursors[handle] = row;
    return 1;
  }
  void first(int handle) override { cursors[handle] = 0; }
  void last(int handle) override { cursors[handle] = int(rows.size()) - 1; }
  bool eof(int handle) override { return cursors[handle] >= int(rows.size()); }
  int records_count(int) override { return int(rows.size()); }
  int fields_count(int) override { return reportedColumns >= 0 ? reportedColumns : int(columns.size()); }
  FieldType field_type(int, int c) override { return columns[size_t(c)].type; }
  KivString field_name(int, int c) override { return KivString(columns[size_t(c)].name); }
  TField* get_field(int handle, int c, TField* previous) override {
    if (size_t(c) >= columns.size()) return nullptr;
    TField* f = previous ? previous : new TField(columns[size_t(c)].name, columns[size_t(c)].type);
    int row = cursors[handle];
    f->isNull = true;
    if (row < 0 || row >= int(rows.size()) || !rows[size_t(row)][size_t(c)]) return f;
    std::string const& v = *rows[size_t(row)][size_t(c)];
    f->isNull = false;
    switch (f->type) {
      case ftInteger: f->integer = std::stoi(v); break;
      case ftInt64: f->int64 = std::stoll(v); break;
      case ftReal: f->real = std::stod(v); break;
      case ftDateTime: f->datetime = str_to_dt(v.c_str()); break;
      default: f->text = KivString(v.data(), int(v.size()));
    }
    return f;
  }
  KivString last_error() override { return KivString("fake error"); }
  KivString driver_name() override { return KivString("Fake"); }

 private:
  std::map<int, int> cursors;  // handle -> current row
  int nextHandle = 1;
};

// A database test: a session (for the interpreter's lists) and a
// connected fake driver held by the test until it is handed over.
class DbTest : public ValueTest {
 protected:
  FakeDatabase* connected(char const* alias = "db") {
    auto* db = new FakeDatabase(alias);
    db->connect("", "", "", "");
    return db;
  }
};

inline std::string str(KivString const& s) { return std::string(s.c_str(), size_t(s.length())); }

// A text with every caret made the marker byte: markers as tests write them.
inline std::string marked(std::string s) {
  for (char& c : s)
    if (c == '^') c = SQL_MARK;
  return s;
}

#endif
