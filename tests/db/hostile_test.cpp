// Hostile values reach the server only as literals: every setter, search
// constants and the driver's escaping, read back by a tokenizer that
// follows the server's literal rules.
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "db/db_class.h"
#include "fake_driver.h"

namespace {

// The statement as the server reads it: the decoded literals in order and
// the text outside them, each literal standing as "?".
struct Tokens {
  std::vector<std::string> literals;
  std::string outside;
  bool closed = true;
};

// The end of a hex literal with an introducer, "(_name 0xHEX)", that starts
// at i; 0 when none does.
size_t hexLiteralEnd(std::string const& sql, size_t i) {
  if (sql.compare(i, 2, "(_") != 0) return 0;
  size_t k = i + 2;
  while (k < sql.size() && (std::isalnum((unsigned char)sql[k]) || sql[k] == '_')) ++k;
  if (sql.compare(k, 3, " 0x") != 0) return 0;
  k += 3;
  size_t digits = k;
  while (k < sql.size() && std::isxdigit((unsigned char)sql[k])) ++k;
  return k > digits && (k - digits) % 2 == 0 && k < sql.size() && sql[k] == ')' ? k + 1 : 0;
}

// Quotes open literals; inside, a doubled quote or a backslash escape
// gives one character; outside, comments are kept as text (a value that
// leaked would show there).
Tokens tokenize(std::string const& sql) {
  Tokens t;
  size_t n = sql.size();
  for (size_t i = 0; i < n;) {
    char c = sql[i];
    if (size_t end = hexLiteralEnd(sql, i)) {
      // "(_charset 0xHEX)": the bytes the digits spell.
      std::string literal;
      for (size_t k = sql.find("0x", i) + 2; k + 2 < end; k += 2)
        literal += char(std::stoi(sql.substr(k, 2), nullptr, 16));
      t.literals.push_back(literal);
      t.outside += '?';
      i = end;
      continue;
    }
    if (c != '\'' && c != '"') {
      t.outside += c;
      ++i;
      continue;
    }
    std::string literal;
    bool closed = false;
    for (++i; i < n;) {
      char d = sql[i];
      if (d == '\\' && i + 1 < n) {
        char e = sql[i + 1];
        switch (e) {
          case '0': literal += '\0'; break;
          case 'n': literal += '\n'; break;
          case 'r': literal += '\r'; break;
          case 't': literal += '\t'; break;
          case 'b': literal += '\b'; break;
          case 'Z': literal += '\x1a'; break;
          case '%': case '_': literal += '\\'; literal += e; break;
          default: literal += e;
        }
        i += 2;
      } else if (d == c && i + 1 < n && sql[i + 1] == c) {
        literal += c;
        i += 2;
      } else if (d == c) {
        closed = true;
        ++i;
        break;
      } else {
        literal += d;
        ++i;
      }
    }
    t.closed = t.closed && closed;
    t.literals.push_back(literal);
    t.outside += '?';
  }
  return t;
}

std::vector<std::string> const hostile = {
    "it's",
    "say \"hi\"",
    "back\\slash",
    std::string("zero\0byte", 9),
    "' or 1=1 --",
    "\"; drop table t; --",
    "\\'",
    "\\\"",
    "end\\",
    "^s\"x\" or 1=1",
    "^n",
    "^i\"1\") or (1",
    "$p",
    "$name and \\$p",
    "''",
    "",
};

KivString kiv(std::string const& s) { return KivString(s.data(), int(s.size())); }

class Hostile : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    db = connected();
    holder = new TQuery(db);  // keeps the driver alive across queries
  }
  void TearDown() override {
    delete holder;
    DbTest::TearDown();
  }
  std::string run(TQuery* q) {
    EXPECT_EQ(q->exec_sql(), 1);
    std::string sql = db->statements.back();
    delete q;
    return sql;
  }
  FakeDatabase* db = nullptr;
  TQuery* holder = nullptr;
};

TEST_F(Hostile, ThroughEverySetter) {
  using Setter = std::function<void(TQuery*, KivString const&, std::string const&)>;
  struct {
    char const* name;
    Setter set;
    bool zeroBytes;  // the setter takes the value's zero bytes
  } setters[] = {
      {"set_param(text, string)", [](TQuery* q, KivString const& n, std::string const& v) { q->set_param(n, kiv(v), false); }, true},
      {"set_param(text, bytes)", [](TQuery* q, KivString const& n, std::string const& v) { q->set_param(n, kiv(v), true); }, true},
      {"set_param(char*)", [](TQuery* q, KivString const& n, std::string const& v) { q->set_param(n, v.c_str()); }, false},
      {"set_str_param(char*)", [](TQuery* q, KivString const& n, std::string const& v) { q->set_str_param(n, v.c_str()); }, false},
      {"set_param(TParam)", [](TQuery* q, KivString const& n, std::string const& v) {
         auto* p = new TParam;
         p->kind = ftString;
         p->name = n;
         p->text = kiv(v);
         q->set_param(p);
       }, true},
  };
  char const* source =
      "select * from t where a = $p and b = 'x $p y' and c = \"q $p\" and d in ($p,$p) and e = \\$p";
  for (auto& s : setters) {
    for (std::string const& raw : hostile) {
      std::string v = s.zeroBytes ? raw : std::string(raw.c_str());
      SCOPED_TRACE(std::string(s.name) + ": " + raw);
      auto* q = new TQuery(db);
      q->set_sql(source);
      s.set(q, "p", v);
      q->set_param("name", 666);
      Tokens t = tokenize(run(q));
      EXPECT_TRUE(t.closed);
      EXPECT_EQ(t.outside, "select * from t where a = ? and b = ? and c = ? and d in (?,?) and e = $p");
      EXPECT_EQ(t.literals, (std::vector<std::string>{v, "x $p y", "q $p", v, v}));
    }
  }
}

TEST_F(Hostile, ThroughTextSetters) {
  // Setters that read a number or a date from the text give no literal text.
  for (std::string const& v : hostile) {
    auto* q = new TQuery(db);
    q->set_sql("select $i, $r, $d");
    q->set_int_param("i", v.c_str());
    q->set_real_param("r", v.c_str());
    q->set_date_param("d", v.c_str());
    Tokens t = tokenize(run(q));
    EXPECT_EQ(t.outside, "select 0, 0.000000, ?") << v;
  }
}

TEST_F(Hostile, ThroughSearchConstants) {
  for (std::string const& v : hostile) {
    SCOPED_TRACE(v);
    auto* text = new TOperator;
    text->kind = TOperator::TEXT;
    text->text = kiv(v);
    TSearchResult search(KivString("t"), KivString(""));
    search.condition = new TOperItem(new TOperator("t", "a"), opLike, text);
    auto* q = new TQuery(db);
    q->set_sql(search.get_as_sql(in) + " and b = $p");
    q->set_param("p", kiv(v), false);
    Tokens t = tokenize(run(q));
    EXPECT_EQ(t.outside, "select t.* from t where (t.a like ?) and b = ?");
    EXPECT_EQ(t.literals, (std::vector<std::string>{v, v}));
    // The delete statement of the same search.
    auto* d = new TQuery(db);
    d->set_sql(search.get_as_delete_sql());
    t = tokenize(run(d));
    EXPECT_EQ(t.outside, "delete from t where (t.a like ?)");
    EXPECT_EQ(t.literals, std::vector<std::string>{v});
  }
}

TEST_F(Hostile, ThroughTheDriversEscaping) {
  // A reference inside quotes gets its value escaped by the driver.
  for (std::string const& v : hostile) {
    KivString sql = KivString("select '") + db->escape_string(v.data(), int(v.size())) + "', \"" +
                    db->escape_string(v.data(), int(v.size()), '"') + "\" from t";
    Tokens t = tokenize(db->rewrite(sql));
    EXPECT_EQ(t.outside, "select ?, ? from t") << v;
    EXPECT_EQ(t.literals, (std::vector<std::string>{v, v}));
  }
}

}  // namespace
