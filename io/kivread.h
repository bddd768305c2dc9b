// Reading values from text object files: the "#>" header line and the
// text readers of the scalar classes (their fromText operations).
#ifndef KIV_IO_KIVREAD_H
#define KIV_IO_KIVREAD_H

#include <vector>

#include "foundation/kivstring.h"
#include "values/values.h"

class BaseArrayValue;
class ClassValue;
class FolderValue;
class KivIn;
class KivRegex;
class TableValue;
struct Tdatetime;

// True when `line` is a header line: "#>", a type letter registered in the
// session's class table, then blank-separated the name, the style word
// ("data" or "column") and a quoted extra text. Sets the type code and the
// name; the style and the extra text only when asked for (non-null).
bool parseType(KivString const& line, VType& type, KivString& name, void* spare, bool objects, RWStyle* style,
               KivString* extra);

// Reads the first line of an object and handles its header: afterwards
// `line` is the first data line. False when no line could be read. A
// header of another type, or a header that ends the file, is reported and
// ERunFunction thrown.
bool checkHeader(Value* value, KivIn& input, KivString& name, KivString& line, bool objects, RWStyle* style,
                 KivString* extra, bool headerAllowed);

// checkHeader for an array: a header followed by the end of the input or,
// with several objects, by the next header is an array without items
// (`empty` set), not "file is empty".
bool checkArrayHeader(Value* array, KivIn& input, KivString& name, KivString& line, bool objects, RWStyle* style,
                      bool& empty);

// After the last line of an object read from a file of several objects:
// the line that ended it must be empty or begin with '#'.
bool endCheck(bool several, KivString const& line);

// The integer a text begins with as strtol reads it (leading digits in
// base 10, 0 for a blank text), in `bits` (32 or 64) bits; a wider one is
// "integer overflow", and a text beginning with no number is refused by
// name: false, never cut, held at a limit or read as 0.
bool textToInteger(char const* text, int bits, int64_t& value);
// The real a text begins with as strtod reads it; a text that is not blank
// and begins with no number is refused by name (false), never read as 0.
bool textToReal(char const* text, double& value);

// A line that holds a NUL byte where `what` (a number, a column name) is
// read is refused naming the line: false after the message. The text
// readers keep the bytes of a line that becomes text.
bool nulFree(KivString const& line, char const* what);

// A file of UTF-16 or UTF-32 text, marked or not, is refused naming the
// encoding found (ERunFunction thrown after the message) when the stream
// is at its start; the text readers take UTF-8 and single-byte text, NUL
// bytes included. Without a mark a file is wide text only when it can be:
// its length is whole units, its units decode, and its line breaks stand
// as that encoding writes them. A file that begins with a "#>" header
// line is the language's own.
void refuseWideText(KivIn& input);
// The same test of the first `n` bytes of a file of `total` bytes (-1
// when not known): true after the message.
bool wideTextRefused(char const* bytes, int n, int64_t total);

// The empty value that the reading commands read text into: an integer
// class gives a 64-bit integer, which narrowRead makes an ordinary integer
// (held once, in place of `v`) when it fits 32 bits.
Value* readInstance(ClassValue* cls, Interpreter* in, RWStyle style);
void narrowRead(Value*& v);

// The next object of a text object file of several objects (what write
// text with a header writes): its "#>" line gives the class, the object's
// reader the rest. Returns the object, held once, and its name (the
// class's default name when the header gives none); nullptr at the end of
// the input (`end` set) or after the error is reported. A header of
// another type, or one that ends the file, throws ERunFunction.
Value* readTextObject(KivIn& input, char const* delimiter, KivString& name, bool& end, Interpreter* in);

// For its own life, the session's current folder is the folder that the
// path of a dotted name (fb.h) names from the current folder, made when
// missing: a definition read under that name is compiled there, where the
// other values of a written folder are read back too. `made` is false when
// that folder can not be made; the current folder then stays.
class DefinitionFolder {
 public:
  explicit DefinitionFolder(KivString const& name);
  ~DefinitionFolder();
  DefinitionFolder(DefinitionFolder const&) = delete;
  DefinitionFolder& operator=(DefinitionFolder const&) = delete;
  bool made = false;

 private:
  FolderValue* saved = nullptr;
};

// A date read by the session's date format; false when the text is none.
bool textToDate(char const* text, Tdatetime& date);

// A date's text as a cell of a column of mixed values holds it: `text` (the
// date in the column's format) followed by its time of day when it has one
// that the text leaves out, so that no cell loses its time.
KivString withTimeOfDay(Tdatetime const& date, KivString const& text);

// ---- tables (io/kivread_table.cpp) -----------------------------------------

// The field buffer's first size; a longer field grows it.
const int FIELD_BUFFER_SIZE = 40240;

// Cuts one line into fields at delimiter characters: runs of delimiters
// count as one (collapse), blanks around a field are dropped, double quotes
// keep delimiters, backslash escapes and the word null are understood;
// under the csv rule a field ends only at a delimiter and a doubled quote
// inside quotes is one quote.
class FieldScaner {
 public:
  std::vector<char> buffer;
  char const* position;  // in the caller's line
  char const* lineEnd;
  int length;            // of the current field
  bool hasText;
  char const* text;      // the current field, not ended by a zero byte
  bool atEnd;            // the field reached the end of the line
  bool isNull;           // empty, or the word null
  bool quoted;           // was enclosed in double quotes
  bool collapse = true;
  bool csv = false;

  FieldScaner(char const* line, char const* delimiters);
  virtual ~FieldScaner() = default;
  virtual void setDelimiter(char const* text);
  // Cuts the next field; false when no field is left.
  virtual bool next();
  // The line ends at its zero byte, or after `length` bytes, which may hold
  // NUL bytes that the fields keep.
  void setLine(char const* line);
  void setLine(char const* line, size_t length);
  KivString field() const { return KivString(text, length); }

 protected:
  bool delimiter[256];

  bool isDelimiter(char c) const { return c && delimiter[(unsigned char)c]; }
  bool exhausted() const { return position >= lineEnd; }
  void put(char c);
  void finishField();
};

// Cuts fields at the matches of a regular expression outside double quotes;
// a match of no text never ends a field.
class RegexpFieldScaner : public FieldScaner {
 public:
  KivString pattern;
  KivRegex* expression;

  // A pattern that does not compile throws ERegexError with its code.
  RegexpFieldScaner(char const* line, char const* expression);
  ~RegexpFieldScaner() override;
  void setDelimiter(char const* text) override;
  bool next() override;
};

// The type that suits a field text (null: no text): 'i', 'e' (an integer
// that does not write back as itself, or beyond 32 bits), 'r', 'd' or 's'.
VType guessType(KivString const* text, bool quoted, Interpreter* in);

// Appends a field (null text: a null item) to column `column` of the
// working list, converting the column when the text does not fit it.
void appendField(int column, KivString const* text, bool isNull, std::vector<VType>& types,
                 std::vector<BaseArrayValue*>& columns, Interpreter* in);

// The array converted to the type: the same array when it already has that
// item type, else a new one (the old one released). Null never.
BaseArrayValue* convertColumn(VType type, BaseArrayValue* array, Interpreter* in);
// Converts column `which` (0-based; -1 every one) to its listed type.
void convertColumns(std::vector<VType> const& types, std::vector<BaseArrayValue*>& columns, Interpreter* in,
                    int which);
void convertColumns(std::vector<VType> const& types, TableValue* table, Interpreter* in, int which);

// The record reader of the data style: the name is the first word of the
// line, the value the text after the character that follows the name,
// without the blanks at its end. False when the line holds no word; a NUL
// before the name's end is refused (ERunFunction after the message).
bool splitNameValue(KivString const& line, KivString& name, KivString& value, KivRegex& expression);
bool readDataRec(TableValue* table, std::vector<VType>& types, KivIn& input, KivString& line, KivString& name,
                 KivString& value, KivRegex& expression, bool several, Interpreter* in, void* spare);

// Reads a table: delimited lines (by characters or by an expression),
// comma-separated lines or name=value records.
bool TableValuefromText(TableValue* table, Interpreter* in, KivIn& input, KivString& name, char const* delimiters,
                        bool several, RWStyle style, bool namesFirst, bool byExpression);

#endif
