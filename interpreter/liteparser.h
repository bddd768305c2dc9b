// Dollar substitution in strings, the dollar operations and the inline
// evaluator of names and simple expressions.
#ifndef KIV_INTERPRETER_LITEPARSER_H
#define KIV_INTERPRETER_LITEPARSER_H

#include "frontend/scaner.h"
#include "interpreter/interpreter.h"

class KivInstr;
class KivObjects;

// Evaluates script text directly from the scanner's lexemes, without
// compiling: names, constants, calls of functions and classes, members,
// indexing, lists in braces and the four arithmetic operators. Every
// grammar function gives a value the caller holds one reference of, or
// null.
class LiteParser {
 public:
  static constexpr int MAX_VALUES = 100;  // the list evaluation: 99 values and the end mark
  static constexpr int MAX_ARGS = 100;
  static constexpr int MAX_INDICES = 5;
  // Expressions inside each other; deeper text is not evaluated here (the
  // compiler, which then reads it, names its own limit).
  static constexpr int MAX_DEPTH = 256;

  // create: a name found nowhere becomes a new global variable (else a
  // string holding the name); context: when set, assigned to every
  // variable a name resolves to.
  LiteParser(KivString const& text, Interpreter* in, bool create, Value* context);
  ~LiteParser();
  LiteParser(LiteParser const&) = delete;
  LiteParser& operator=(LiteParser const&) = delete;

  // Restarts on another text; names are looked up again.
  void Reset(KivString const& text, bool create, Value* context);

  // One operand at text offset `start`; `end` is set to the offset just
  // after it. Null when nothing could be evaluated.
  Value* eval(int& end, int start);
  // The expressions of the whole text, separated by "," or following each
  // other, null-terminated; null when one fails or makes no progress. The
  // caller takes the references of the values.
  Value** eval();
  // One expression from the current lexeme; noProgress is 1 when nothing
  // was read.
  Value* expression(int& noProgress);

  bool lookup;  // names are looked up (else taken as strings holding the name)
  bool busy;    // evaluating for a dollar operation

 private:
  Scaner* scanner;
  Lexem lexeme;        // the current lexeme
  Lexem* current;
  Value* values[MAX_VALUES];
  bool create;
  Value* context;      // not held
  Interpreter* interpreter;
  KivString text;      // the text the scanner reads in place
  Value* constant;     // value of the current constant lexeme, held until the next is read
  int consumedEnd;     // offset just after the last lexeme consumed
  int depth = 0;       // expressions being evaluated inside each other

  bool getLexem();
  Lexem peekLexem();
  Lexem classify(char const* name, Lexem const& raw);
  Value* makeConstant(char const* token);
  bool isDelim(char c) const { return lexeme.type == LEX_DELIM && lexeme.ch == c; }
  bool isOp(int op) const { return lexeme.type == LEX_OP && lexeme.number == op; }

  Value* E();
  Value* T();
  Value* F1();
  Value* F2(bool suffixes);
  Value* argsI(Value* callee);
  Value* indexI(Value* v);
  Value* memberI(Value* v);
  Value* folderI(Value* folder);
  Value* variableI(char const* name, KivObjects* list, bool upward);
  Value* constArrayI();
  int collect(char close, Value** out, int capacity, char const* what);
  void dropValues();
};

// a and b combined by "+", "-", "*" or "/" (a new value with one
// reference); any other operator gives null. a and b are released.
Value* makeOp(int op, Value* a, Value* b, Interpreter* in);

// The substitutions of a text, into at most `capacity` records (each
// holding the reference of its value); single-quoted stretches are skipped
// unless literalQuotes. -1, with a message and no records, when there are
// more than `capacity`.
int evalString(KivString const& text, SubstInfo* out, int capacity, bool literalQuotes,
               Interpreter* in);
// The text with its substitutions applied; false, with a message, when it
// holds too many of them.
bool evalString(KivString const& text, KivString& result, bool literalQuotes, Interpreter* in);

// Longest list of substitutions applied to one text.
const int MAX_TEXT_SUBSTS = 500;

// OP_EVAL, OP_SUBSTSCAN, OP_SUBSTFIRST, OP_SUBSTADD, OP_DOLLAR,
// OP_DOLLARREF, OP_DOLLARMEMBER; a GroupResult.
int opSubstitution(Interpreter* in, KivInstr* instr);

// The stepping prompt's answer evaluated and its values written to kivout,
// one line each; false when it gives nothing.
bool showEvaluated(Interpreter* in, KivString const& text);

#endif
