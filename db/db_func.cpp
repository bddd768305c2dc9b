/*
 * Implements the database functions a script calls, along with the name checks and parameter
 * binding they share. A statement goes from fExecSQL through Process_Params, which turns the
 * interpreter's substitution records into escaped text or bound parameters, and then into a TQuery
 * that is opened for rows or executed without them. Table functions check their names with
 * isSqlName and isSqlFieldList before building a TSearchResult, and relations added by
 * fKnowRelation or cmdMakeLink_db are what fSlideSearch later looks through. The substitution
 * records are state shared through the interpreter, so a path that gives up before Process_Params
 * has to drop them itself. Handlers return null for failure and the interpreter's void value, or a
 * result, for success.
 */
#include "db/db_func.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "arrays/collectionvalues.h"
#include "arrays/tablevalues.h"
#include "db/databasevalues.h"
#include "db/db_class.h"
#include "db/db_int.h"
#include "db/dbtablevalues.h"
#include "db/qtablevalues.h"
#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/argaccess.h"
#include "objects/classvalues.h"
#include "objects/functionvalues.h"
#include "session/kivsh.h"
#include "values/datevalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"
#include "values/variablevalues.h"

// The extern declaration in the header gives this constant external linkage; without it a const at
// namespace scope would be visible in this file alone.
char const* const INVALID_SQL_NAME_TEXT = "invalid SQL name '%s'\n";

namespace {

char const* const NOT_CONNECTED_TEXT = "Not connected to SQL\n";
// TQuery writes its bound values into the statement behind this same control byte, so one that
// comes from the script in plain code could be taken for a bound value.
char const* const MARK_IN_CODE_TEXT = "the SQL text holds the control byte 0x01 outside its literals and comments\n";

Value* voidOf(Interpreter* in) { return in ? in->voidValue : nullptr; }

Value* derefArg(Value* a, Interpreter* in) { return a ? a->getValue(in) : nullptr; }

// The database value a method runs on.
DatabaseValue* methodDatabase(Interpreter* in) {
  // The object a method was called on is the top entry of the object stack. An empty stack, or a
  // top that does not hold a database, gives null, which each caller tests before use.
  KivStack<Value*>* stack = objectStackOf(in);
  if (!stack || stack->count == 0) return nullptr;
  Value* v = derefArg(stack->items[stack->count - 1], in);
  return v && v->type == 'D' ? static_cast<DatabaseValue*>(v) : nullptr;
}

bool nameStart(char c) { return std::isalpha((unsigned char)c) || c == '_'; }
bool nameChar(char c) { return std::isalnum((unsigned char)c) || c == '_'; }

// A type without a case binds nothing and reports nothing, so the caller has to ask paramType
// first. The two lists of type letters must change together.
void setValueParam(TQuery* q, KivString const& name, Value* v) {
  switch (v->type) {
    case '0': q->set_param(name); break;
    case 'd': q->set_param(name, static_cast<DateValue*>(v)->date); break;
    case 'i':
      // A big integer is bound as 64 bits and any other as 32; the cast in the other branch picks
      // the int32_t overload, which gives the parameter a different kind.
      if (v->subtype == ST_BIGINT) q->set_param(name, static_cast<BigIntValue*>(v)->value);
      else q->set_param(name, (int32_t)int32Of(v));
      break;
    case 'r': q->set_param(name, static_cast<RealValue*>(v)->value); break;
    // The last argument marks a blob as a byte string, so that it is later written as bytes and
    // not as text in the session's character set.
    case 's': q->set_param(name, v->asString(nullptr, nullptr), v->subtype == ST_BLOB); break;
  }
}

bool paramType(VType t) { return t == '0' || t == 'd' || t == 'i' || t == 'r' || t == 's'; }

// Runs `function` once per row of the query table; void, or null after a
// run that gave nothing.
Value* runPerRow(QtableValue* table, Value* function, Interpreter* in) {
  // This reference keeps the table alive while the script function takes and drops its own. Both
  // exits below give it back, so a new exit must release it too.
  table->incRef();
  table->rowFlag = true;
  // The count is read once, before the first call; the loop does not follow a change made by the
  // function.
  int rows = table->query->records_count();
  for (int k = 0; k < rows; ++k) {
    table->row = k;
    Value* args[Interpreter::MAX_CALL_ARGS] = {table};
    Value* r = function->run(1, args, in);
    // A null result ends the run at once: the rows after it are not visited, and what earlier
    // calls did stays done.
    if (!r) {
      table->release();
      return in->kiv_wrer("Error while running function\n");
    }
    releaseTemp(r);
  }
  table->release();
  return voidOf(in);
}

}  // namespace

// Values of other types pass unchecked, so true does not mean that the value can be bound;
// Process_Params asks paramType before this.
bool finiteParam(Value* v) { return v->type != 'r' || std::isfinite(static_cast<RealValue*>(v)->value); }

void dropSubsts(Interpreter* in) {
  if (in) in->clearSubsts();
}

bool isSqlName(char const* name, bool star) {
  if (!name || !*name) return false;
  char const* p = name;
  while (true) {
    if (star && *p == '*') {
      ++p;
    } else {
      // Each part must open with a letter or '_', which also refuses empty parts: in "a." the byte
      // after the dot is the terminator, and in "a..b" it is another dot. With `star`, "t.*"
      // passes but "*x" fails at the dot test below.
      if (!nameStart(*p)) return false;
      while (nameChar(*p)) ++p;
    }
    if (*p == 0) return true;
    if (*p != '.') return false;
    ++p;
  }
}

// Checked as a search writes it: every blank dropped from each piece and
// empty pieces skipped; each name left must be a plain SQL name.
bool isSqlFieldList(char const* list) {
  // A null list is refused, while an empty one is accepted, which is what fDBtable passes when
  // called with a table alone.
  if (!list) return false;
  KivString name("");
  for (char const* p = list;; ++p) {
    if (*p == ',' || *p == 0) {
      // "a b, ,t.*" is checked as "ab", then an empty piece that is skipped, then "t.*". Blanks
      // other than the space are kept in the name and so make it invalid.
      if (name.length() && !isSqlName(name.c_str(), true)) return false;
      if (*p == 0) return true;
      name = KivString("");
    } else if (*p != ' ') {
      name += *p;
    }
  }
}

// A null database leaves the variable and the current database untouched and gives the false
// value.
Value* connectVariable(Interpreter* in, KivObjectValue* variable, TDatabase* database) {
  if (!database) return FalseLogicalValue;
  auto* value = new DatabaseValue(database, VF_DEFAULT);
  // The local reference holds the new value through setValue; releasing it afterwards leaves the
  // value to the variable.
  value->incRef();
  variable->setValue(value, in);
  value->release();
  // Classes are indexed by type letter. Without a shell or a database class the variable is still
  // set, but it does not become the current database.
  if (ClassValue* cls = in->shell ? in->shell->classes['D'] : nullptr) cls->setCurrent(variable, in);
  return TrueLogicalValue;
}

// Copies the text piece by piece and decides at each record, from where the reader stands, what
// replaces the reference. In "select $id from t" the record has position 7 and length 3: "select "
// is copied, "$pp0" is put for the reference, `at` becomes 10 and the tail " from t" follows.
// Every return comes after the records are cleared, since their positions mean nothing for another
// text.
bool Process_Params(Interpreter* in, TQuery* query, KivString const& text) {
  KivString out;
  int at = 0;
  char const* s = text.c_str();
  int length = text.length();
  // The text as the server reads it, what is put for each reference included.
  SqlReader reader(query->database);
  // Output and reader advance together here. Bytes appended to `out` directly would leave the
  // reader behind, and later references would be judged by the wrong place.
  auto put = [&](char const* bytes, int n) {
    out.append(bytes, n);
    reader.feed(bytes, n);
  };
  for (int i = 0; i < in->substCount; ++i) {
    SubstInfo& r = in->substs[i];
    Value* v = r.value ? r.value->getValue(in) : nullptr;
    // A name of no value, as text substitution leaves it.
    bool noValue = !v || v->type == 0;
    if (!v) v = r.value;
    // Records left by a text that never reached here describe no '$' of this one.
    if (r.position < at || r.position >= length || s[r.position] != '$' || r.length < 1) continue;
    int position = r.position;
    put(s + at, position - at);
    // Cuts a record that runs past the end of the text: with length 10, position 8 and a record
    // length of 5, two bytes are left.
    int n = r.length <= length - position ? r.length : length - position;
    KivString reference(s + position, n);
    // Asked after the text before the reference has been fed, so the answer describes the spot
    // where the '$' stands.
    SqlReader::Place place = reader.place();
    // Where a value is written in quotes, what stands there first.
    KivString escaped;
    char const* why = nullptr;
    bool escapedOnce = false;
    // May be called from the doubtful case and again from the quoted case below; the flag keeps
    // the work to one pass. `why` stays null when the value can stand in these quotes, else it
    // holds the reason for refusing.
    auto escape = [&]() {
      if (escapedOnce) return;
      escapedOnce = true;
      KivString t = v ? v->asString(nullptr, nullptr) : KivString("");
      why = query->database ? query->database->quote_value(t.c_str(), t.length(), reader.quote(), escaped)
                            : (escaped = BlobToStr(t.c_str(), t.length()), nullptr);
    };
    if (place == SqlReader::UNSURE && !noValue && !reader.readingsParted() && !reader.versionedDiverged()) {
      // After the first byte of a character: the value's first byte decides
      // whether it is taken into that character.
      place = reader.placeAlone();
      // In code a parameter marker will be written, and its first byte is '$', so that is the byte
      // to ask about.
      if (place == SqlReader::CODE || place == SqlReader::VERSIONED) place = reader.placeBefore('$');
      if (place == SqlReader::QUOTED) {
        escape();
        // Taken or not, an ASCII byte that neither escapes nor closes leaves
        // the span as it is.
        char close = reader.quote() == '[' ? ']' : reader.quote();
        // An empty value has no first byte, so nothing of it can be drawn into the character
        // before it, and 0 marks that case.
        char first = escaped.empty() ? 0 : escaped[0];
        bool plain = first && (unsigned char)first < 0x80 && first != '\\' && first != close;
        // Inside apostrophes a value that starts with an apostrophe is escaped to start with two.
        // Its first byte is then the closing one, and whether the open character takes it decides
        // if the quotes end, so the reader is asked again. A value starting with "a" needs no
        // second question.
        if (!why && first && !plain) place = reader.placeBefore(first);
      }
    }
    if (place == SqlReader::UNSURE && !noValue && !reader.versionedDiverged()) {
      // No reading of the text can be relied on here, so the statement is refused instead of
      // guessing between quoting and binding.
      in->kiv_wrer("%s\n", param_refusal(reference, reader.readingsParted() ? READINGS_PARTED_TEXT : TAKEN_BYTE_TEXT,
                                         query->database)
                               .c_str());
      in->clearSubsts();
      return false;
    }
    if (place == SqlReader::COMMENT || place == SqlReader::UNSURE || (place == SqlReader::QUOTED && noValue)) {
      // Stays as written: inside a comment a value would be no value but
      // text that may end the comment; inside quotes stored text keeps it;
      // after a versioned comment that servers end apart, no value stands.
      put(s + position, n);
    } else if (place == SqlReader::QUOTED) {
      escape();
      if (why) {
        in->kiv_wrer("%s\n", param_refusal(reference, why, query->database).c_str());
        in->clearSubsts();
        return false;
      }
      put(escaped.c_str(), escaped.length());
    } else {
      // The number is the record's index, not a count of parameters: if record 0 stands in quotes
      // and record 1 in code, the text holds $pp1 and no $pp0. Two records for the same variable
      // get two parameters.
      KivString name("pp");
      name += KivString(std::to_string(i).c_str());
      // This test also covers a missing value and guards setValueParam, which would leave the
      // marker without a parameter for other types.
      bool known = v && paramType(v->type);
      if (!known || !finiteParam(v)) {
        // Named as the script wrote it ($v), not by its parameter (pp0).
        if (known) in->kiv_wrer("%s\n", not_finite_param_text(reference).c_str());
        else in->kiv_wrer("Param '%s' is not processed\n", reference.c_str());
        in->clearSubsts();
        return false;
      }
      KivString marker("$");
      marker += name;
      put(marker.c_str(), marker.length());
      // Bound without the '$', because the query compares its parameter names with what follows
      // that sign in the text.
      setValueParam(query, name, v);
    }
    // Moves past the whole reference, and the clamp keeps the tail length below from going
    // negative when the record was cut.
    at = position + r.length;
    if (at > length) at = length;
  }
  put(s + at, length - at);
  in->clearSubsts();
  // Only the driver's own markers may open one.
  if (reader.markInCode()) {
    in->kiv_wrer("%s", MARK_IN_CODE_TEXT);
    return false;
  }
  // Stores the text with its $pp markers still in it; the query replaces them with the bound
  // values when it is opened or executed.
  query->set_sql(out);
  return true;
}

bool isSelectQuery(char const* text) {
  if (!text) return false;
  while (*text && std::isspace((unsigned char)*text)) ++text;
  size_t left = std::strlen(text);
  // The words are compared as prefixes without case, and a shorter text is skipped by the length
  // test. A statement opening with anything else, even a comment, counts as giving no rows.
  for (char const* word : {"SELECT", "SHOW", "DESCRIBE"}) {
    size_t n = std::strlen(word);
    if (left >= n && strncasecmp(text, word, n) == 0) return true;
  }
  return false;
}

// Whether the text's first word, after blanks, is `word` (without case).
static bool startsWithWord(char const* text, char const* word) {
  while (*text && std::isspace((unsigned char)*text)) ++text;
  size_t n = std::strlen(word);
  // The byte after the word must not continue a name, so "CALL p()" matches and "CALLED" does not.
  // It is read only after n bytes matched, so it lies within the text or is its terminator.
  return strncasecmp(text, word, n) == 0 && !nameChar(text[n]);
}

// ---- database -------------------------------------------------------------

Value* fDatabase(int argc, Value** argv, Interpreter* in) {
  Value* first = argc > 0 ? derefArg(argv[0], in) : nullptr;
  if (!first) return wrarer("");
  // A lone database argument comes back as it is; with a second argument the first one is indexed
  // by it.
  if (argc == 1 && first->type == 'D') return first;
  if (argc < 2) return wrarer("");
  Value* r = first->At(argv[1], in);
  // Indexing hands out a held value; the call adds its own reference.
  if (r) --r->refcount;
  return r;
}

Value* fDatabaseStartTrans(int, Value**, Interpreter* in) {
  DatabaseValue* d = methodDatabase(in);
  // The three transaction methods share this form: no database and a refusal by the driver both
  // give null. TDatabase's own versions return 0, so a driver that does not override them fails
  // here.
  return d && d->database && d->database->start_transaction() ? voidOf(in) : nullptr;
}

Value* fDatabaseCommitTrans(int, Value**, Interpreter* in) {
  DatabaseValue* d = methodDatabase(in);
  return d && d->database && d->database->commit_transaction() ? voidOf(in) : nullptr;
}

Value* fDatabaseRollbackTrans(int, Value**, Interpreter* in) {
  DatabaseValue* d = methodDatabase(in);
  return d && d->database && d->database->rollback_transaction() ? voidOf(in) : nullptr;
}

Value* fDatabaseSetAutoCommit(int argc, Value** argv, Interpreter* in) {
  int on = 0, count = 0;
  if (!gefuar(0, argv, argc, in, "l", &on, &count)) return wrarer("");
  DatabaseValue* d = methodDatabase(in);
  // Unlike the transaction methods, this one returns void even when there is no database to set
  // the mode on.
  if (d && d->database) d->database->setAutoCommitMode(on != 0);
  return voidOf(in);
}

// ---- dbtable --------------------------------------------------------------

Value* fDBtable(int argc, Value** argv, Interpreter* in) {
  KivString table, fields("");
  bool ok = (argc == 2 && gefuar(0, argv, argc, in, "ss", &table, &fields)) ||
            (argc == 1 && gefuar(0, argv, argc, in, "s", &table));
  if (!ok) return in->kiv_wrer("Bad params for DBtable\n");
  // The names are checked before the search is built, since a search writes them into SQL as they
  // stand, where they cannot be bound like values.
  if (!isSqlName(table.c_str(), false)) return in->kiv_wrer(INVALID_SQL_NAME_TEXT, table.c_str());
  if (!isSqlFieldList(fields.c_str())) return in->kiv_wrer(INVALID_SQL_NAME_TEXT, fields.c_str());
  return new DBTableValue(new TSearchResult(table, fields), VF_DEFAULT);
}

Value* fDBtable_ts(int argc, Value** argv, Interpreter* in) {
  Value* table = nullptr;
  KivString name;
  if (!gefuar(0, argv, argc, in, "Ts", &table, &name)) return wrarer("");
  // asDBTableValue is handed a writable buffer, so it gets a copy and the string argument stays
  // untouched.
  std::string copy(name.c_str());
  return table->asDBTableValue(copy.data(), in);
}

Value* fReopenTable(int argc, Value** argv, Interpreter* in) {
  Value* v = argc > 0 ? derefArg(argv[0], in) : nullptr;
  if (!v || v->type != 'B') return in->kiv_wrer("Invalid params for ReopenTable\n");
  auto* t = static_cast<DBTableValue*>(v);
  if (!t->query) return in->kiv_wrer("Table is not opened\n");
  if (!t->reopen()) return in->kiv_wrer("Error reopening table\n");
  return voidOf(in);
}

// ---- ExecSql --------------------------------------------------------------

// The failure of a statement: its message, or none when the interrupt
// ended the wait (the session reports it; what was read is dropped).
static Value* statementFailed(Interpreter* in, KivString const& error) {
  if (sigQuit) return nullptr;
  return in->kiv_wrer("%s\n", error.c_str());
}

// A statement that ran without rows: a null that a script may assign and
// that a bare call does not print.
static Value* statementDone() {
  Value* done = new NULLValue();
  done->flags |= VF_NO_SHOW;
  return done;
}

Value* fExecSQL(int argc, Value** argv, Interpreter* in) {
  KivString text;
  int thread = 0, threadCount = 0;
  Value* dbArg = nullptr;
  Value* function = nullptr;
  // Two argument forms are tried: the text with thread numbers and a database, then the text with
  // a function and a database. In the second form the value must be of type 'f' or '#'.
  if (!gefuar(0, argv, argc, in, "sl_", &text, &thread, &threadCount, &dbArg)) {
    Value* second = nullptr;
    if (!gefuar(0, argv, argc, in, "s__", &text, &second, &dbArg) || !second ||
        (second->type != 'f' && second->type != '#')) {
      // Process_Params will not run on this path, so the records are dropped here; left in place,
      // they would meet the next statement's text.
      dropSubsts(in);
      return wrarer("");
    }
    function = second;
  }
  Value* dbValue = dbArg && dbArg->type == 'D' ? dbArg : nullptr;
  // Without a database argument the current database is used. Its type is tested again below, as
  // the current object may be unset or hold no database.
  if (!dbValue) {
    Value* current = in->currentObjects['D'];
    dbValue = current ? current->getValue(in) : nullptr;
  }
  if (!dbValue || dbValue->type != 'D' || !static_cast<DatabaseValue*>(dbValue)->database) {
    dropSubsts(in);
    return in->kiv_wrer("%s", NOT_CONNECTED_TEXT);
  }
  // This function owns the query and deletes it on each path until a QtableValue is made from it.
  auto* query = new TQuery(static_cast<DatabaseValue*>(dbValue)->database);
  if (!Process_Params(in, query, text)) {
    delete query;
    return nullptr;
  }
  // A CALL gives the rows of its first result set, if it has one.
  bool call = startsWithWord(text.c_str(), "CALL");
  // A function forces the row path whatever the statement is, as it needs a result set to run
  // over.
  if (isSelectQuery(text.c_str()) || function || call) {
    int r = query->open(false);
    if (r == 0) {
      // The message is copied out first, because it is asked for through the query that the next
      // line deletes.
      KivString error = query->last_error();
      delete query;
      return statementFailed(in, error);
    }
    // A negative result means the statement ran but has no result set, so it is no error. A plain
    // CALL then answers like a statement without rows.
    if (r < 0) {
      delete query;
      return call && !function ? statementDone() : voidOf(in);
    }
    auto* table = new QtableValue(query, VF_DEFAULT);
    if (!function) return table;
    return runPerRow(table, function, in);
  }
  if (query->exec_sql()) {
    delete query;
    return statementDone();
  }
  KivString error = query->last_error();
  delete query;
  return statementFailed(in, error);
}

// ---- Find over database tables ---------------------------------------------

Value* fSlideSearch(int argc, Value** argv, Interpreter* in) {
  Value* from = nullptr;
  KivString to(""), fields(""), relationName("");
  bool ok = gefuar(0, argv, argc, in, "_sss", &from, &to, &fields, &relationName) ||
            gefuar(0, argv, argc, in, "_ss", &from, &to, &fields) || gefuar(0, argv, argc, in, "_s", &from, &to);
  if (!ok) return in->kiv_wrer("Invalid params for Slide Search\n");
  from = derefArg(from, in);
  if (!from || from->type != 'B') return in->kiv_wrer("First param should be DBtableValue\n");
  if (!isSqlName(to.c_str(), false)) return in->kiv_wrer(INVALID_SQL_NAME_TEXT, to.c_str());
  if (!isSqlFieldList(fields.c_str())) return in->kiv_wrer(INVALID_SQL_NAME_TEXT, fields.c_str());
  TSearchResult* search = static_cast<DBTableValue*>(from)->search;
  int found = -1;
  // The loop stops at the first match, so with several relations between two tables the earliest
  // one is used unless a name is given.
  for (int k = 0; k < in->relationCount && found < 0; ++k) {
    TRelation* r = relation_at(in, k);
    if (!r) continue;
    // A given name decides alone, without comparing tables. Otherwise a relation fits in either
    // direction, so it need not be declared both ways.
    if (!relationName.empty()) {
      if (r->name == relationName) found = k;
    } else if ((r->firstTable == to && r->secondTable == search->table) ||
               (r->secondTable == to && r->firstTable == search->table)) {
      found = k;
    }
  }
  if (found < 0) return in->kiv_wrer("%s", RELATION_NOT_FOUND_TEXT);
  // The new search gets a copy of the old one, which the given table keeps, and refers to the
  // relation by its index.
  return new DBTableValue(new TSearchResult(search->make_copy(), found, to, fields), VF_DEFAULT);
}

// ---- handlers without script name ------------------------------------------

Value* fInterface(int, Value**, Interpreter* in) { return voidOf(in); }

// Gives the time between two dates in years, each part divided by the length of its own year. From
// 1 January to 15 March 2023 it is 73 / 365 = 0.2.
Value* fBankDays(int argc, Value** argv, Interpreter* in) {
  Value* a = argc > 0 ? derefArg(argv[0], in) : nullptr;
  Value* b = argc > 1 ? derefArg(argv[1], in) : nullptr;
  if (!a || !b || a->type != 'd' || b->type != 'd') return wrarer("");
  Tdatetime const& d1 = static_cast<DateValue*>(a)->date;
  Tdatetime const& d2 = static_cast<DateValue*>(b)->date;
  int y1 = d1.year, y2 = d2.year;
  double r = 0;
  if (y1 == y2) {
    r = double(days_up_to_date(y2, d2.month, d2.day) - days_up_to_date(y1, d1.month, d1.day)) /
        (y1 % 4 == 0 ? 366.0 : 365.0);
  } else if (y1 < y2) {
    double first = days_up_to_date(y1 + 1, 1, 1) - days_up_to_date(y1, 1, 1);
    double last = days_up_to_date(y2 + 1, 1, 1) - days_up_to_date(y2, 1, 1);
    // From 2 July 2021 to 1 January 2023 this part is 183 / 365, about 0.501; the year between
    // adds 1 and the last part adds 0, about 1.501 in all. The double divisor keeps the division
    // from being a whole-number one.
    r = (days_up_to_date(y1 + 1, 1, 1) - days_up_to_date(y1, d1.month, d1.day)) / first;
    if (y2 - y1 - 1 > 0) r += y2 - y1 - 1;
    r += (days_up_to_date(y2, d2.month, d2.day) - days_up_to_date(y2, 1, 1)) / last;
  }
  return new RealValue(r, VF_DEFAULT);
}

// Both buffers must hold RELATION_NAME_SIZE bytes. "orders.id" gives "orders" and "id" and returns
// true; "orders" fills the table alone, empties the field and returns false.
bool SplitTableField(char const* text, char* table, char* field) {
  bool dot = false;
  char* out = table;
  int n = 0;
  for (char const* p = text; *p; ++p) {
    if (*p == '.') {
      out[n] = 0;
      dot = true;
      out = field;
      n = 0;
      continue;
    }
    // Bytes past the limit are dropped but still scanned, so a dot after an overlong name is found
    // and the terminator stays inside the buffer.
    if (n < RELATION_NAME_SIZE - 1) out[n++] = *p;
  }
  out[n] = 0;
  if (!dot) field[0] = 0;
  return dot;
}

Value* fKnowRelation(int argc, Value** argv, Interpreter* in) {
  KivString left, right, name("");
  bool ok = gefuar(0, argv, argc, in, "sss", &left, &right, &name) || gefuar(0, argv, argc, in, "ss", &left, &right);
  if (!ok) return in->kiv_wrer("Invalid params for KnowRelation\n");
  char t1[RELATION_NAME_SIZE] = {}, f1[RELATION_NAME_SIZE] = {};
  char t2[RELATION_NAME_SIZE] = {}, f2[RELATION_NAME_SIZE] = {};
  // Checking the whole text first, at most 99 bytes, means that neither part can be cut short by
  // the split. A text without a dot is refused too.
  if (left.length() >= RELATION_NAME_SIZE || right.length() >= RELATION_NAME_SIZE ||
      !SplitTableField(left.c_str(), t1, f1) || !SplitTableField(right.c_str(), t2, f2))
    return in->kiv_wrer("Invalid params for KnowRelation\n");
  if (append_relation(in, new TRelation{t1, f1, t2, f2, name}) < 0) return nullptr;
  return voidOf(in);
}

// Adds OK = 0 and the message, then returns the same collection so that a caller can end with this
// call.
CollectionValue* add_error(CollectionValue* result, char const* message) {
  auto* ok = new IntValue(0, VF_DEFAULT);
  auto* msg = new StringValue(message, VF_DEFAULT);
  // The references held here span both inserts and are dropped after them, leaving the values to
  // the collection.
  ok->incRef(), msg->incRef();
  result->Insert(ok, "OK", -1, false);
  result->Insert(msg, "MSG", -1, false);
  ok->release(), msg->release();
  return result;
}

Value* fRunProc(int argc, Value** argv, Interpreter* in) {
  DatabaseValue* current = get_current_db(in);
  if (!current || !current->database) return nullptr;
  KivString command;
  if (argc > 0) {
    Value* v = derefArg(argv[0], in);
    // An argument that is missing or is not a string leaves the command empty.
    if (v && v->type == 's') command = v->asString(nullptr, nullptr);
  }
  auto* result = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
  KivString alias = current->database->alias;
  // One row per statement, run in order. A null text stands for the caller's command, and `select`
  // marks the step whose row fills the result.
  struct Step {
    char const* text;
    bool select;
    char const* paramsFailed;
    char const* failed;
  } steps[] = {
      {"delete from EXEC_RESULTS where USER_ID = $user_id", false, "cannot process params while DELETE\n",
       "cannot DELETE\n"},
      {nullptr, false, "cannot process params for Command", "cannot execute command"},
      {"select * from EXEC_RESULTS where USER_ID = $user_id", true, "cannot process params while SELECT\n",
       "cannot do SELECT for command result\n"},
  };
  for (Step const& step : steps) {
    // Each step has its own query, closed when the loop body ends, so no result set stays open
    // into the next step.
    TQuery query(in, alias);
    KivString text = step.text ? KivString(step.text) : command;
    if (!Process_Params(in, &query, text)) return add_error(result, step.paramsFailed);
    if (!step.select) {
      // The first failure ends the run with that step's message; the steps after it are not
      // carried out.
      if (!query.exec_sql()) return add_error(result, step.failed);
      continue;
    }
    // For this step a statement without a result set is as much a failure as an error, hence zero
    // and negative together.
    if (query.open(false) <= 0) return add_error(result, step.failed);
    TField* ok = query.field_by_name(KivString("OK"));
    TField* msg = query.field_by_name(KivString("MSG"));
    TField* info = query.field_by_name(KivString("INFO_ID"));
    // An empty result or a missing column is a failure too, and the test has to come before the
    // fields are read. Just the first row is used.
    if (query.eof() || !ok || !msg || !info) return add_error(result, step.failed);
    Value* items[3] = {new IntValue(ok->asInteger(), VF_DEFAULT), new StringValue(msg->asString(), VF_DEFAULT),
                       new IntValue(info->asInteger(), VF_DEFAULT)};
    char const* names[3] = {"OK", "MSG", "INFO_ID"};
    for (int k = 0; k < 3; ++k) {
      items[k]->incRef();
      result->Insert(items[k], names[k], -1, false);
      items[k]->release();
    }
  }
  return result;
}

// ---- make link ------------------------------------------------------------

Value* cmdMakeLink_db(int argc, Value** argv, Interpreter* in) {
  // The operands start at argv[1], so a call needs at least three arguments.
  Value* left = argc > 1 ? derefArg(argv[1], in) : nullptr;
  Value* right = argc > 2 ? derefArg(argv[2], in) : nullptr;
  // Lower-case 'b' is the type of a table field, while upper-case 'B' is that of a table. The
  // casts below rely on this test.
  if (!left || !right || left->type != 'b' || right->type != 'b') return wrarer("make");
  auto* l = static_cast<DBTableFieldValue*>(left);
  auto* r = static_cast<DBTableFieldValue*>(right);
  // The relation gets an empty name, so fSlideSearch can find it by its two tables but not by
  // name.
  auto* relation = new TRelation{l->table->search->table, l->fieldName, r->table->search->table, r->fieldName,
                                 KivString("")};
  if (append_relation(in, relation) < 0) return nullptr;
  return voidOf(in);
}
