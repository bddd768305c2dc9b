// SQL text as the drivers read it: $-references made markers, markers made
// literals, comments, quotes and versioned comments read as a server does.
// The first byte chooses the dialect and the SQL mode; each text is read
// by a driver sure of its session and by one that is not (through a pool).
#include <cstdint>
#include <string>

#include "db/db_int.h"

namespace {

class TextDatabase : public TDatabase {
 public:
  TextDatabase(uint8_t flags, bool sure) : TDatabase("fuzz"), flags(flags), sure(sure) {}
  int connect(char const*, char const*, char const*, char const*) override { return 1; }
  bool backslash_escapes(char quote) override {
    return !(flags & 1) && quote != '`' && !((flags & 2) && quote == '"');
  }
  bool ansi_quotes() override { return flags & 2; }
  bool bracket_quotes() override { return flags & 2; }  // MSSQL holds ANSI_QUOTES
  KivString sql_charset_name() override {
    static char const* const names[] = {"utf8mb4", "gbk", "big5", "sjis", "latin1", "gb18030", "ujis", "cp932"};
    return KivString(names[(flags >> 5) & 7]);
  }
  bool sure_of_session() override { return sure; }
  SqlDialect sql_dialect() override {
    SqlDialect d;
    d.hashComments = !(flags & 4);
    d.dashNeedsBlank = !(flags & 8);
    d.versionedComments = !(flags & 16);
    return d;
  }

 private:
  uint8_t flags;
  bool sure;
};

void readText(uint8_t flags, bool sure, KivString const& source) {
  TextDatabase db(flags, sure);
  TParam text, number;
  text.kind = ftString;
  text.name = KivString("a");
  text.text = KivString("it's \\ */ \n -- ");
  number.kind = ftInteger;
  number.name = KivString("b");
  number.integer = -5;
  TParam* params[] = {&text, &number};
  KivString marked = db.process_params(source, params, 2);
  KivString sql;
  db.do_query_stuff(marked, sql);
  KivString shown = sql_shown(marked);
  volatile int n = sql.length() + shown.length();
  (void)n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size == 0) return 0;
  KivString source(reinterpret_cast<char const*>(data) + 1, int(size - 1));
  readText(data[0], true, source);
  readText(data[0], false, source);
  return 0;
}
