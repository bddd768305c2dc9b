// The SQL driver interface: the abstract driver TDatabase, the fetched
// column value TField, datasets and queries with typed parameters, and the
// text forms that carry values into SQL (parameter markers, escaped texts,
// dates).
//
// A value reaches SQL text only as a parameter marker: the byte SQL_MARK, a
// kind letter (n i l r s b d) and, except for n, the value between double
// quotes with backslash escapes (BlobToStr). process_params turns the
// $-references of a query's source into markers; do_query_stuff turns
// markers into SQL literals. Both read the text as the server does
// (SqlReader): literals, quoted identifiers and comments are copied as
// they stand, and only code holds references and markers. A text marker
// becomes a literal between apostrophes escaped for the session's mode and
// set, or, where that cannot be read alike by whichever session runs it, a
// form that can (text_literal).
#ifndef KIV_DB_DB_INT_H
#define KIV_DB_DB_INT_H

#include <cstddef>
#include <cstdint>

#include "foundation/kivstring.h"
#include "foundation/misc.h"
#include "values/date_misc.h"

class Interpreter;
class TField;
struct TParam;

// Opens a parameter marker: a control byte, which no statement holds in its
// code (the servers refuse it there), so that a caret reaches the server.
constexpr char SQL_MARK = '\x01';

// How a server reads the comments of a statement.
struct SqlDialect {
  bool hashComments = true;    // "#" opens a comment to the end of the line
  bool dashNeedsBlank = true;  // "--" opens one only before a blank or a control byte
  // "/*!" opens statement text that ends at "*/". Followed by a version of
  // 5 or 6 digits, or opened "/*M!", it runs on some servers only and is
  // otherwise a comment: which, a relay or a pool in between may hide, so
  // its text is read as both and a $ inside stays as written.
  bool versionedComments = true;
};

// The character sets of a session, by how their characters are made: one
// byte each, or the multibyte sets whose bytes after the first lie at or
// above 0x80 (UTF8, EUCJP, EUCKR, GB2312) or may be ASCII, 0x5c and 0x60
// among them (GBK, BIG5, SJIS for sjis and cp932, GB18030).
enum class SqlCharset { SINGLE, UTF8, EUCJP, EUCKR, GB2312, GBK, BIG5, SJIS, GB18030 };
// The set of a server's character-set name; SINGLE for any name not multibyte.
SqlCharset sql_charset_named(char const* name);
// The length of the well-formed character that starts `length` (> 0)
// bytes; 0 when none does.
int sql_char_length(SqlCharset charset, char const* bytes, int length);
// Whether a character's second byte may be an ASCII byte.
inline bool sql_ascii_trails(SqlCharset charset) { return charset >= SqlCharset::GBK; }

// The kind of a fetched value; ftClob and ftRaw only as column types that
// a driver reports.
enum FieldType {
  ftUnknown = 0,  // no type; also a null query parameter
  ftString = 1,
  ftInteger = 2,
  ftInt64 = 3,
  ftDateTime = 4,
  ftDate = 5,
  ftReal = 6,
  ftBlob = 7,
  ftClob = 8,
  ftRaw = 9
};

// One connection to one SQL server, with any number of open result sets
// known by handles above 0. Shared by its holders through `useCount`;
// the last holder deletes it, and deletion takes it out of the current
// interpreter's list of open databases.
class TDatabase {
 public:
  int useCount = 0;        // database values and open datasets holding it
  int boundDatasets = 0;   // datasets made on it, open or not (they point to it)
  bool connected = false;  // set by connect
  KivString alias;         // name in the list of open databases; "???" once its value went

  explicit TDatabase(char const* alias);
  TDatabase(TDatabase const&) = delete;
  TDatabase& operator=(TDatabase const&) = delete;
  virtual ~TDatabase();

  virtual bool canCancel();
  virtual void doCancel();
  virtual int connect(char const* server, char const* database, char const* user,
                      char const* password) = 0;
  virtual void disconnect();
  // Writes `sql` with every marker in its code replaced by its SQL literal
  // into `out`.
  virtual void do_query_stuff(KivString const& sql, KivString& out);
  virtual int exec_query(KivString const& sql);
  // Above 0: handle of an open result set on its first row; 0: nothing
  // opened; -1: failure.
  virtual int open_query(KivString const& sql, void* extra, bool flag);
  virtual void close_query(int handle);
  virtual int fetch_query(int handle);
  virtual int get_at(int handle, int row);
  virtual void first(int handle);
  virtual void last(int handle);
  virtual bool eof(int handle);
  virtual int records_count(int handle);
  virtual int fields_count(int handle);
  virtual FieldType field_type(int handle, int column);
  virtual KivString field_name(int handle, int column);
  virtual int field_size(int handle, int column);
  // The field holding the column's value in the current row; `previous` is
  // the one given last time for the column (null the first time) and may
  // be filled and given again. The dataset owns what is returned.
  virtual TField* get_field(int handle, int column, TField* previous);
  virtual KivString last_error();
  virtual int start_transaction();
  virtual int commit_transaction();
  virtual int rollback_transaction();
  virtual bool isAutoCommitMode();
  virtual void setAutoCommitMode(bool on);
  virtual int create_db(char const* name);
  virtual int drop_db(char const* name);
  // The source with every $-reference in its code replaced by the marker
  // of the parameter it names (compared without case); a reference that
  // names no parameter vanishes; "\$" gives "$". Literals, quoted
  // identifiers and comments stay as written.
  virtual KivString process_params(KivString const& source, TParam* const* params, int count);
  virtual KivString process_param(TParam const* param);
  virtual char string_quote_char();
  virtual KivString quote_inside_string();
  virtual bool is_sql_operator(KivString const& word);
  virtual KivString driver_name();
  virtual KivString KivTypeToSQL(int type);
  // `length` bytes made fit to stand inside a literal or quoted identifier
  // opened by `quote`: without a backslash among them the quote is doubled,
  // which reads the same in every SQL mode; with one, the default escapes
  // as BlobToStr does where backslash_escapes(quote) holds.
  virtual KivString escape_string(char const* bytes, int length, char quote = '\'');
  // The same made for a span of the script's own text, in `out`; null when
  // the bytes may stand there, else why not. The text ends the span in no
  // SQL mode: its quote is doubled and its characters are read in the
  // session's character set, a value not well formed in it refused; a
  // backslash is doubled where backslash_escapes holds, and elsewhere left
  // single. Unless sure_of_session, a value is refused that another mode
  // or character set would read otherwise: one with a backslash (outside
  // backquotes) other than "\%" and "\_", or with a byte above 0x7f before
  // a backslash or, in backquotes, before a backquote or the end, or a
  // character whose second byte is one of them.
  virtual char const* quote_value(char const* bytes, int length, char quote, KivString& out);
  // The literal of a text marker's value in code: between apostrophes as
  // quote_value makes it, so that it takes the connection's collation and
  // stands wherever SQL takes a text. Else, unsure of the session, a text
  // with backslashes made by backslashesJoined; else a hex literal in
  // parentheses, introduced by the session's set, or by _binary for a byte
  // string, a text not well formed in that set, and any text with a byte
  // above 0x7f when unsure of the session. A byte string goes quoted only
  // as ASCII without a backslash.
  // With `hex`, a hex literal always (in a versioned comment: read as
  // statement text or as a comment, it holds no quote that pairs otherwise).
  virtual KivString text_literal(KivString const& value, bool byteString, bool hex = false);
  // A text with backslashes in a form that both modes read alike: a text
  // in the connection's character set and collation that yields to any
  // other, as a literal does. Between apostrophes, each backslash a byte
  // that the text lacks and no character set takes into a character, put
  // back by one replace with the first character of '\%'; a text that
  // holds every such byte as pieces joined by concat, each backslash that
  // character. Empty when a backslash is the second byte of a character
  // of the session's set or the text is not well formed in it.
  KivString backslashesJoined(char const* bytes, int length);
  // Whether a backslash escapes the next character inside a span opened by
  // `quote`, as the server reads statements now. Asked only for a text that
  // holds a backslash there.
  virtual bool backslash_escapes(char quote = '\'');
  // Whether double quotes open an identifier (ANSI_QUOTES); asked only
  // where a multibyte character's first byte comes before one.
  virtual bool ansi_quotes();
  // Whether "[" opens a name that "]" closes (sql_mode MSSQL); asked only
  // where a "[" stands in code of a session the driver is sure of.
  virtual bool bracket_quotes();
  // Whether what the driver asks of the session holds for the statement it
  // sends next: not so through a pool, whose next statement may run on
  // another of its connections. Where it may not, quote_value refuses also
  // a value whose reading depends on the mode or the character set.
  virtual bool sure_of_session();
  // Why the driver is not sure of the session, as the messages that
  // refuse a value name it.
  virtual KivString unsure_cause();
  // The name of the session's character set of statements
  // (@@character_set_client): "utf8mb4" unless a driver asks its server.
  // Asked only for a text that holds a byte above 0x7f.
  virtual KivString sql_charset_name();
  virtual SqlDialect sql_dialect();
};

// Why a value cannot stand inside the script's quotes.
extern char const* const NOT_WELL_FORMED_TEXT;   // "is not well formed in the session's character set"
extern char const* const UNSAFE_BACKSLASH_TEXT;  // "holds a backslash, which the SQL modes read differently, ..."
extern char const* const READINGS_PARTED_TEXT;  // "stands after text that the SQL modes or character sets read differently, ..."
extern char const* const CHARSET_DEPENDENT_TEXT;  // "holds a character before a backslash or a backquote, ..."
extern char const* const TAKEN_BYTE_TEXT;  // "stands right after a backslash in quotes or the first byte of a character, ..."
// The message that refuses the value of `reference` for `why`: where the
// driver is not sure of the session, with the cause it names.
KivString param_refusal(KivString const& reference, char const* why, TDatabase* database);

// Reads an SQL text as the server does, one character after another in
// the session's character set: whether the next byte stands in code,
// inside a quoted span (a literal, or an identifier in backquotes or, under
// ANSI_QUOTES, double quotes) or in a comment. The text may come in
// pieces. The database (null: the defaults of TDatabase) gives the dialect,
// and is asked whether backslashes escape only when one stands inside
// quotes, and for its character set only at a byte above 0x7f.
class SqlReader {
 public:
  static constexpr int READINGS = 20;  // backslashes escape or not × ANSI_QUOTES × kinds of set

  // UNSURE: the reading depends on bytes still to come (after a backslash
  // in quotes, between "/*!" and its version, or after the first byte of a
  // multibyte character) or on the server (after a versioned comment that
  // holds "*/" where its two readings differ): no value is put there.
  // VERSIONED: code of a versioned comment that some servers skip: only a
  // value that holds no quote and no "*/" may stand there.
  enum Place { CODE, QUOTED, COMMENT, UNSURE, VERSIONED };

  // Unless the database is sure of its session, the text is read also as
  // every server reads it: backslashes escaping or not, double quotes
  // opening an identifier or not, and in a set whose second bytes may be
  // ASCII (GBK, BIG5, SJIS, GB18030) or in one whose second bytes may not.
  // From the first byte where two of them stand in different places on,
  // place() is UNSURE except where all of them are in a comment. A "[" in
  // code parts them (MSSQL reads a name there).
  explicit SqlReader(TDatabase* database);
  ~SqlReader();
  SqlReader(SqlReader const&) = delete;
  SqlReader& operator=(SqlReader const&) = delete;
  // Inline for the bytes that change nothing: most of any text.
  void feed(char c) {
    if (readings) feedAll(c);
    else feedOne(c);
  }
  // The same for a run of bytes; where the readings stand alike, a
  // backslash in quotes and the ASCII byte after it go as one step.
  void feed(char const* bytes, int length);
  // A marker or rendered value in code: holds no quote, blank or comment.
  void feedToken() { feed('x'); }
  // A literal that the driver made (a text, a number, null): its text
  // reads alike in every reading, so only its ends move them.
  void feedLiteral(KivString const& literal);
  Place place() const;
  // The place that the byte `next` will find: the first byte of a
  // character that would not take it stands alone.
  Place placeBefore(char next) const;
  // The place where a pending first byte of a character stands alone.
  Place placeAlone() const;
  // The quote of the open span: ' " ` or [ (closed by ]).
  char quote() const { return open; }
  // Whether a versioned comment ends in different places in its readings.
  bool versionedDiverged() const;
  // Whether SQL_MARK stood in code among the bytes fed, in any reading.
  bool markInCode() const;
  // Whether the readings of the text parted: from there on no value may stand.
  bool readingsParted() const { return parted || bracketSeen; }

 private:
  enum State {
    S_CODE, S_DASH, S_DASH2, S_SLASH, S_STAR, S_OPEN, S_OPEN_M, S_VERSION,
    S_QUOTED, S_ESCAPE, S_QUOTE_END, S_LINE, S_BLOCK, S_BLOCK_STAR
  };
  TDatabase* db;
  SqlDialect dialect;
  // Not sure of the session: the other readings, made at the first byte
  // that a reading may read otherwise (a backslash, a byte above 0x7f);
  // null before. Each answers from its own mode and set, never asking.
  bool unsure = false;
  bool fixed = false;
  bool fixedAnsi = false;
  SqlReader* readings = nullptr;
  bool parted = false;
  // The readings stand where this one does (their own fields are behind):
  // a byte that reads alike in every mode and set steps this one alone.
  bool synced = false;
  SqlReader() : db(nullptr) {}
  void feedOne(char c) {
    if (!slow && ((unsigned char)c < 0x80 || plainHigh) && (state == S_QUOTED ? c != close && c != '\\' : state == S_CODE && ordinary(c)))
      return;
    step(c);
  }
  void fix(bool escaping, bool ansi, SqlCharset set);
  void feedAll(char c);
  // Brings the readings up to this one's place while synced.
  void catchUp();
  bool sameState(SqlReader const& other) const;
  void copyState(SqlReader const& other);
  // How a pending first byte of a character counts: unread yet, before
  // the byte `next`, or standing alone.
  enum Lead { PENDING, NEXT, ALONE };
  Place ownPlaceBefore(char next, bool alone) const;
  Place statePlace() const;
  Place readingPlace(char next, Lead how) const;
  Place combinedPlace(char next, Lead how) const;
  bool takes(char next) const;
  bool bracketsQuote();
  void makeReadings();
  // Where a reading stands once no byte of it is pending.
  bool settled() const { return !lead && state != S_ESCAPE; }
  bool samePlace(SqlReader const& other) const;
  Place ownPlace() const;
  State state = S_CODE;
  char open = 0;            // the quote of the open span
  char close = 0;           // the byte that ends it
  bool executing = false;   // inside "/*!...*/" that the server runs
  // Inside a versioned comment that some servers skip: read as statement
  // text, which agrees with the comment's reading while no "*/" stands
  // where statement text does not end it. `diverged`: one did.
  bool versioned = false, diverged = false;
  bool star = false;        // the byte before was '*', inside `versioned`
  bool maria = false;       // the version comment began "/*M!"
  int digits = 0;
  bool marked = false;
  // The first byte of a multibyte character of the set whose bytes after
  // the first may be ASCII stands before the next.
  bool lead = false;
  bool leadTakesAny = false;  // inside an identifier: the server takes any byte after it
  char leadByte = 0;
  bool slow = false;        // every byte goes to step(): `lead` or `versioned`
  // A byte above 0x7f changes nothing: the set, once asked, has no ASCII
  // second bytes.
  bool plainHigh = false;
  SqlCharset charset = SqlCharset::SINGLE;
  bool charsetKnown = false;
  signed char escapes[3] = {-1, -1, -1};  // per quote ' " `: unknown, no, yes
  signed char brackets = -1;              // "[" opens a name: unknown, no, yes
  // Unsure of the session, a "[" stood in code: MSSQL reads a name there.
  bool bracketSeen = false;

  static bool ordinary(char c) {
    return c != '\'' && c != '"' && c != '`' && c != '#' && c != '-' && c != '/' && c != '*' &&
           c != SQL_MARK && c != '[';
  }
  void step(char c);
  void code(char c);
  void versionDone();
  bool backslashEscapes(char quote);
  // At a byte above 0x7f in code or quotes: whether it opens a character
  // whose next byte the reader must take whole.
  bool leads(char c);
  void watchVersioned(char c);
};

// One column value of the current row. Only the member named by `type`
// is meaningful. Allocated from the process-wide pool `fieldlist`.
class TField {
 public:
  int32_t integer = 0;
  int64_t int64 = 0;
  double real = 0;
  KivString text;        // ftString, ftBlob
  Tdatetime datetime{};  // ftDateTime, ftDate
  bool isNull = true;
  // ftInt64: the server's number lies past the 64-bit range (an unsigned
  // one above 2^63 - 1); its decimal text is kept in `text`. A script value
  // of it is refused, never another number.
  bool outOfRange = false;
  FieldType type;
  KivString name;

  TField(KivString const& name, FieldType type);
  virtual ~TField() = default;

  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);

  // The whole number of the field, exactly: text read from its leading
  // integer (0 when it has none), a real rounded half up; 0 for a null
  // field and kinds without a number. TOO_WIDE past 64 bits: a reader
  // that gives script values refuses it, never taking another number.
  IntText exactInteger(int64_t& value) const;
  // The same held at the 64-bit limits, and asInteger at the 32-bit ones:
  // only for callers with no way to refuse.
  int32_t asInteger() const;
  int64_t asInt64() const;
  double asReal() const;
  Tdatetime asDateTime() const;
  KivString asString() const;
};

// A cursor over the result of one statement on one database.
class TDataset {
 public:
  static constexpr int MAX_FIELDS = 300;

  bool isOpen = false;
  int handle = -1;
  KivString alias;
  KivString sql;                         // the text given to the driver
  TField* fields[MAX_FIELDS] = {};       // owned
  int fieldCount = 0;
  int useCount = 0;                      // query-table values holding it
  TDatabase* database = nullptr;         // not owned; shared through its counts
  KivString error;                       // this dataset's own failure, empty when none

  explicit TDataset(TDatabase* database);
  TDataset(Interpreter* in, KivString const& alias);
  TDataset(TDataset const&) = delete;
  TDataset& operator=(TDataset const&) = delete;
  virtual ~TDataset();

  // 1 when already open; else the handle, 0 when nothing opened or on a
  // refused result (last_error tells), -1 when the driver failed.
  virtual int open(bool flag);
  virtual void set_sql(KivString const& text);
  virtual void close();
  virtual int records_count();
  virtual void next();
  virtual void first();
  virtual void last();
  virtual void get_at(int row);
  virtual TField* field_by_name(KivString const& name);
  virtual bool eof();
  virtual KivString last_error();

  void fetch_fields();

 private:
  void bind(TDatabase* db);
};

// A query parameter, owned by its query.
struct TParam {
  FieldType kind = ftUnknown;  // ftUnknown for a null parameter
  KivString name;
  bool isNull = false;
  int32_t integer = 0;
  int64_t int64 = 0;
  double real = 0;
  KivString text;
  bool byteString = false;  // ftString: the text is a byte string
  Tdatetime datetime{};
};

// A dataset whose SQL comes from a source text with $-references to typed
// parameters. Allocated from the process-wide pool `querylist`.
class TQuery : public TDataset {
 public:
  static constexpr int MAX_PARAMS = 199;

  KivString source;
  TParam* params[MAX_PARAMS + 1] = {};  // owned; the first MAX_PARAMS used
  int paramCount = 0;
  bool paramsLost = false;     // a parameter was refused for lack of room
  bool paramOverflow = false;  // an integer parameter's text lies past 64 bits

  explicit TQuery(TDatabase* database) : TDataset(database) {}
  TQuery(Interpreter* in, KivString const& alias) : TDataset(in, alias) {}
  ~TQuery() override;

  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);

  int open(bool flag) override;
  void set_sql(KivString const& text) override;

  // Takes the parameter over; one of exactly the same name is replaced.
  virtual void set_param(TParam* param);
  virtual bool canCancel();
  virtual void doCancel();
  // Nonzero when the statement ran; 0 otherwise (last_error tells).
  virtual int exec_sql();
  virtual void set_date_param(KivString const& name, char const* text);
  virtual void set_date_param(KivString const& name, Tdatetime const& date);
  virtual void set_int_param(KivString const& name, char const* text);
  virtual void set_int_param(KivString const& name, int32_t value);
  virtual void set_real_param(KivString const& name, char const* text);
  virtual void set_real_param(KivString const& name, double value);
  virtual void set_str_param(KivString const& name, char const* text);
  virtual void set_str_param(KivString const& name, int32_t value);
  virtual void set_str_param(KivString const& name, Tdatetime const& date);
  virtual void set_null_param(KivString const& name);
  virtual void set_param(KivString const& name);
  virtual void set_param(KivString const& name, int32_t value);
  virtual void set_param(KivString const& name, int64_t value);
  virtual void set_param(KivString const& name, char const* text);
  virtual void set_param(KivString const& name, KivString const& text, bool byteString);
  virtual void set_param(KivString const& name, double value);
  virtual void set_param(KivString const& name, Tdatetime const& date);

 private:
  // True, with the failure text set, when a parameter was refused or one
  // holds a real that is not finite.
  bool refuseParams();
};

// Failure texts of datasets and queries.
extern char const* const TOO_MANY_PARAMS_TEXT;   // "too many parameters (at most 199)"
extern char const* const TOO_MANY_FIELDS_TEXT;   // "too many columns (at most 300)"
extern char const* const ALIAS_NOT_FOUND_TEXT;   // "Alias not found"

// "Param '<name>' is not a finite number": SQL has no value for an
// infinity or a NaN, so a statement with one is refused before it is sent.
KivString not_finite_param_text(KivString const& name);
// `length` bytes with zero bytes, quotes and backslashes escaped by a
// backslash (a zero byte becomes "\0").
KivString BlobToStr(char const* bytes, int length);
// The text of a statement as a script sees it: each marker opened by a
// caret, as markers are written down.
KivString sql_shown(KivString const& sql);
// The value text of an "^r" marker: "%f" when six decimals give the value
// back within the 65 digits of an SQL decimal, else the shortest text that
// does (with an exponent for a large value); C locale.
KivString real_marker_text(double value);
// "YYYY-MM-DD HH:MM:SS" with zeros for blanks.
KivString dt_to_str(Tdatetime const& date);
// From "YYYY-MM-DD HH:MM:SS" (a minus sign fifth) or "YYYYMMDDHHMMSS".
Tdatetime str_to_dt(char const* text);
// 0 when the texts are equal without case, else 1.
int UCstrcmp(char const* a, char const* b);

#endif
