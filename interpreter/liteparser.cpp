// Dollar substitution and the inline evaluator.
#include "interpreter/liteparser.h"

#include <cstring>
#include <memory>
#include <vector>

#include "arrays/collectionvalues.h"
#include "foundation/errorcount.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "foundation/kivregex.h"
#include "frontend/kivcode.h"
#include "interpreter/ops_index.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "interpreter/runsession.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/operators.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

namespace {

// Letters are the two ASCII ranges only, whatever the locale. An underscore is refused here, so
// evalString tests for it separately.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Type codes '&' and '%' mark holders whose content is reached through getValue. A null pointer is
// accepted and is not a variable.
bool isVariable(Value* v) { return v && (v->type == '&' || v->type == '%'); }

// The lexeme of a registry object by its type code; a name for the objects
// that stand for values.
Lexem objectLexem(KivObjectValue* o, char const* text) {
  // The type code selects the grammar branch that F2 takes later. A reserved word is the one case
  // that carries an id instead of the object itself.
  switch (o->type) {
    case '#': return Lexem(LEX_COMMAND, static_cast<Value*>(o));
    case 'F': return Lexem(LEX_FOLDER, static_cast<Value*>(o));
    case 'G': return Lexem(LEX_ALIAS, static_cast<Value*>(o));
    case 'f': return Lexem(LEX_FUNCTION, static_cast<Value*>(o));
    case 'w': return Lexem(LEX_RWORD, static_cast<RWordValue*>(o)->id, -1);
    case 'x': return Lexem(LEX_CLASS, static_cast<Value*>(o));
    case 'z': return Lexem(LEX_MACRO, static_cast<Value*>(o));
    default: break;
  }
  // A plural object is replaced by the class it refers to, so from here on the grammar handles it
  // exactly like the class.
  if (o->isPlural()) return Lexem(LEX_CLASS, static_cast<Value*>(static_cast<PluralValue*>(o)->cls));
  return Lexem(LEX_NAME, text);
}

// Scanner messages (an unterminated quote after a "$" form, say) are not
// the evaluator's business: it only fails.
struct Quiet {
  Interpreter* in;
  // The earlier setting is put back instead of plain false, so an evaluator started while messages
  // are already silent does not switch them on again.
  bool was;
  explicit Quiet(Interpreter* i) : in(i), was(i->silent) { in->silent = true; }
  ~Quiet() { in->silent = was; }
};

// Releases the first n entries and leaves the pointers in the array, so the caller must not use
// them afterwards.
void releaseAll(Value** v, int n) {
  for (int i = 0; i < n; ++i) releaseValue(v[i]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Life

LiteParser::LiteParser(KivString const& t, Interpreter* in, bool c, Value* ctx)
    : lookup(true), busy(false), scanner(nullptr), current(&lexeme), create(c), context(ctx),
      interpreter(in), text(t), constant(nullptr), consumedEnd(0) {
  // A null first entry is the empty list, since readers of values stop at the first null.
  values[0] = nullptr;
  scanner = new Scaner(text.c_str(), in ? in->registry() : nullptr, true);
  scanner->pluralClasses = true;
}

// Only the current constant is released here. Values already handed out by eval carry their own
// references and belong to the taker.
LiteParser::~LiteParser() {
  releaseValue(constant);
  delete scanner;
}

// Brings a used evaluator back to the state the constructor gives it, for a new text. It also
// turns lookup on again, so a caller that wants names taken literally must clear the flag after
// this call, as opDollar does.
void LiteParser::Reset(KivString const& t, bool c, Value* ctx) {
  releaseValue(constant);
  constant = nullptr;
  // The copy comes before the scanner is reset, because the scanner is handed the characters of
  // this member and not those of the argument.
  text = t;
  create = c;
  context = ctx;
  lookup = true;
  consumedEnd = 0;
  lexeme = Lexem();
  values[0] = nullptr;
  scanner->Reset(text.c_str(), true);
  scanner->pluralClasses = true;
  scanner->setObjectTable(interpreter ? interpreter->registry() : nullptr);
}

// ---------------------------------------------------------------------------
// Lexemes

Value* LiteParser::makeConstant(char const* token) {
  if (token[0] >= '0' && token[0] <= '9') {
    switch (scanner->numberKind()) {
      case 'l': {
        int n = int(std::strlen(token)) - 1;  // without the 'L'
        // At most 32 digits are accepted: "0101L" gives the four digits 0101, while 33 digits
        // before the 'L' give null.
        return n <= 32 ? new LogicalValue(KivString(token, n), VF_DEFAULT) : nullptr;
      }
      case 'r':
        return new RealValue(token, VF_DEFAULT);
      case 'i': {
        IntValue* i = new IntValue(token, VF_DEFAULT);
        char const* plain = pfnz(token);
        bool hex = token[0] == '0' && token[1] == 'x';
        // Overflow is found by printing the value back and comparing it with the digits written.
        // If the IntValue prints something else, it is dropped and the same test is repeated with
        // a BigIntValue. Zero and hexadecimal tokens are accepted without the comparison.
        if (!*plain || hex || i->asString(nullptr, nullptr) == plain) return i;
        delete i;
        BigIntValue* big = new BigIntValue(token, VF_DEFAULT);
        if (big->asString(nullptr, nullptr) == plain) return big;
        delete big;  // past 64 bits: refused, never cut to some other number
        reportIntegerOverflow();
        return nullptr;
      }
      default:
        return nullptr;
    }
  }
  // The quoted length counts both quotes, so "abc" with a length of 5 leaves 3 characters, copied
  // from just after the opening quote.
  int length = scanner->quotedLength() - 2;
  KivString content(token + 1, length < 0 ? 0 : length);
  if (token[0] == '"') return new StringValue(content, VF_DEFAULT);
  if (token[0] != '\'') return nullptr;  // a back-quoted command is no operand here
  RegexpStringValue* re = new RegexpStringValue(content, scanner->regexFlags(), VF_DEFAULT);
  re->singleQuoted = 1;
  return re;
}

// A name: the registry first, then the constants yes and no.
Lexem LiteParser::classify(char const* name, Lexem const& raw) {
  // An object in the registry wins over the constants, so an object named yes hides the logical
  // value. Without a table the registry step is skipped.
  IndexedKivObjects* table = scanner->objectTable();
  if (KivObjectValue* o = table ? table->atObj(name, true) : nullptr) return objectLexem(o, name);
  bool yes = std::strcmp(name, "yes") == 0;
  if (yes || std::strcmp(name, "no") == 0) {
    constant = sharedLogical(yes);
    // The constant member keeps a reference of its own, which the next getLexem gives back.
    if (constant) constant->incRef();
    return Lexem(LEX_CONST, constant);
  }
  return raw;
}

// Reads the next lexeme into `lexeme`; false (and the end lexeme) after
// the scanner met an error.
bool LiteParser::getLexem() {
  releaseValue(constant);
  constant = nullptr;
  // This is the position before the next lexeme is read, which is where the text used so far ends.
  // The grammar always stands one lexeme ahead, so eval reports this position and not that of the
  // scanner.
  consumedEnd = scanner->position();
  Lexem raw;
  {
    Quiet quiet(interpreter);
    raw = scanner->getLexem(true);
  }
  // Taking the error also clears it for the next read. The end lexeme left behind makes the
  // grammar functions stop as they do at the end of the text.
  if (scanner->takeError()) {
    lexeme = Lexem();
    return false;
  }
  char const* token = scanner->token();
  switch (raw.type) {
    case LEX_NAME:
      lexeme = classify(raw.name, raw);
      break;
    case LEX_OP:
      // Some operators are spelled as words, and an object of that name takes precedence over the
      // operator. When classify finds nothing it returns the raw operator.
      lexeme = isLetter(token[0]) ? classify(token, raw) : raw;
      break;
    case LEX_CONST: {
      constant = makeConstant(token);
      if (!constant) {
        // A constant that could not be built becomes a lexeme that F2 has no case for, so the
        // expression around it fails instead of going on without the operand.
        lexeme = Lexem(LEX_UNIXCMD);
        break;
      }
      constant->incRef();
      lexeme = Lexem(LEX_CONST, constant);
      break;
    }
    default:
      lexeme = raw;
      break;
  }
  return true;
}

// Looks one lexeme ahead while the current one stays in place. An error met on the way is
// discarded, so that the next getLexem does not take it for its own.
Lexem LiteParser::peekLexem() {
  Quiet quiet(interpreter);
  Lexem l = scanner->lookForward(1);
  scanner->takeError();
  return l;
}

// ---------------------------------------------------------------------------
// Entry points

Value* LiteParser::eval(int& end, int start) {
  dropValues();
  scanner->setPosition(start);
  getLexem();
  // Suffixes are refused after an opening parenthesis, so in "$(name).txt" the ".txt" stays
  // ordinary text, whereas "$a.b" reads the member b.
  Value* v = F2(!isDelim('('));
  end = consumedEnd;
  return v;
}

// Evaluates the whole text as a list of expressions; the commas between them may be left out. The
// result is the evaluator's own null-ended array, whose values each hold one reference for the
// caller. Null means failure with everything released, while an empty text gives an array with a
// null first entry.
Value** LiteParser::eval() {
  dropValues();
  getLexem();
  int n = 0;
  while (lexeme.type != LEX_NONE) {
    int noProgress = 0;
    Value* v = expression(noProgress);
    // One place is kept for the closing null, so MAX_VALUES - 1 values fit. An expression that
    // consumed nothing must also stop here, or the loop would never end.
    if (!v || noProgress || n == MAX_VALUES - 1) {
      if (v && !noProgress)
        interpreter->kiv_wrer("too many values in '$' substitution (at most %d)\n", MAX_VALUES - 1);
      releaseValue(v);
      releaseAll(values, n);
      values[0] = nullptr;
      return nullptr;
    }
    values[n++] = v;
    values[n] = nullptr;
    if (isDelim(',')) getLexem();
  }
  values[n] = nullptr;
  return values;
}

// The values of the last list belong to whoever took them; only the end
// mark is reset.
void LiteParser::dropValues() { values[0] = nullptr; }

// ---------------------------------------------------------------------------
// Grammar

Value* LiteParser::expression(int& noProgress) {
  noProgress = 0;
  if (lexeme.type == LEX_NONE) {
    noProgress = 1;
    return nullptr;
  }
  struct Level {
    int& depth;
    // The destructor lowers the depth on every way out, including the early returns below and an
    // exception.
    ~Level() { --depth; }
  } level{++depth};
  // Parentheses, indices, arguments and braces all come back through this function, so this one
  // test bounds the nesting of them all.
  if (depth > MAX_DEPTH || stackNearlyFull()) return nullptr;
  int startPos = scanner->position();
  Lexem first = lexeme;
  Value* left = E();
  while (left && lexeme.type == LEX_OP) {
    int op = lexeme.number;
    bool comparison = (op >= OT_EQ && op <= OT_GE) || op == OT_NE || op == OT_MATCH ||
                      op == OT_NMATCH || op == OT_IN || op == OT_JOIN;
    // Any other operator stays as the current lexeme, and the caller decides whether it may follow
    // there.
    if (!comparison) break;
    getLexem();
    if (lexeme.type == LEX_NONE) {
      left->release();
      return nullptr;
    }
    Value* right = E();
    if (!right) {
      left->release();
      return nullptr;
    }
    // makeOp takes over both operands, so left must not be released again, even when the result is
    // null.
    left = makeOp(op, left, right, interpreter);
  }
  LexType k = first.type;
  // An unmoved position alone is not enough, so the lexeme must also be of the same kind as at the
  // start; delimiters must match in their character.
  bool sameKind = lexeme.type == k && (k == LEX_CONST || (k >= LEX_NAME && k <= LEX_EOL) ||
                                       k == LEX_NONE || (k == LEX_DELIM && lexeme.ch == first.ch));
  if (scanner->position() == startPos && sameKind) noProgress = 1;
  return left;
}

// Operators of equal rank group from the left: 10 - 4 - 3 gives 6 and then 3. In 2 + 3 * 4 the
// right operand comes from T, which returns 12, so the sum is 14.
Value* LiteParser::E() {
  Value* left = T();
  while (left && (isOp(OT_ADD) || isOp(OT_SUB) || isOp(OT_APPEND) || isOp(OT_APPENDCOL))) {
    int op = lexeme.number;
    getLexem();
    Value* right = lexeme.type == LEX_NONE ? nullptr : T();
    if (!right) {
      left->release();
      return nullptr;
    }
    left = makeOp(op, left, right, interpreter);
  }
  return left;
}

// Shifts and powers share the rank of multiplication and also group from the left. They go to
// makeOp, which has no function for them and returns null, so the expression fails.
Value* LiteParser::T() {
  Value* left = F1();
  while (left && (isOp(OT_MUL) || isOp(OT_DIV) || isOp(OT_SHL) || isOp(OT_SHR) || isOp(OT_POW))) {
    int op = lexeme.number;
    getLexem();
    Value* right = lexeme.type == LEX_NONE ? nullptr : F1();
    if (!right) {
      left->release();
      return nullptr;
    }
    left = makeOp(op, left, right, interpreter);
  }
  return left;
}

// Takes at most one prefix operator, since the operand is read by F2, which knows none. Suffixes
// bind tighter: -a[1] negates the element.
Value* LiteParser::F1() {
  bool negate = isOp(OT_SUB) || isOp(OT_BITNOT);
  bool invert = isOp(OT_NOT);
  if (!negate && !invert) return F2(true);
  getLexem();
  if (lexeme.type == LEX_NONE) return nullptr;
  Value* v = F2(true);
  if (!v) return nullptr;
  Value* cur = v->getValue(interpreter);
  Value* r = cur ? (negate ? cur->neg() : cur->nnot()) : nullptr;
  // The result is held before the operand is released, in case both are the same object.
  if (r) r->incRef();
  v->release();
  return r;
}

// Reads one operand and its suffixes and returns it with one reference for the caller. When the
// lexeme cannot start an operand, it returns null and leaves that lexeme in place, which lets
// expression report noProgress.
Value* LiteParser::F2(bool suffixes) {
  Value* v = nullptr;
  switch (lexeme.type) {
    case LEX_CONST:
    case LEX_COMMAND:
    case LEX_ALIAS:
      v = lexeme.value;
      if (!v) return nullptr;
      // The reference must be taken before the next getLexem, which releases the constant that the
      // lexeme points to.
      v->incRef();
      getLexem();
      break;
    case LEX_NAME: {
      KivString name(lexeme.name);
      v = variableI(name.c_str(), interpreter->registry(), true);
      if (!v) return nullptr;
      v->incRef();
      getLexem();
      break;
    }
    case LEX_FUNCTION: {
      Value* f = lexeme.value;
      getLexem();
      if (isDelim('(')) {
        v = argsI(f);
      } else {
        // Without parentheses the function object itself is the value and nothing is run.
        v = f->incRef();
      }
      break;
    }
    case LEX_CLASS: {
      Value* c = lexeme.value;
      getLexem();
      if (isDelim('('))
        v = argsI(c);
      else if (lexeme.type == LEX_NONE)
        v = c->incRef();
      break;
    }
    case LEX_FOLDER:
      v = folderI(lexeme.value);
      break;
    case LEX_DELIM:
      if (lexeme.ch == '(') {
        getLexem();
        if (lexeme.type == LEX_NONE) return nullptr;
        int noProgress = 0;
        v = expression(noProgress);
        // Parentheses hold exactly one expression, so "(a, b)" fails at the comma.
        if (!v || noProgress || !isDelim(')')) {
          releaseValue(v);
          return nullptr;
        }
        getLexem();
      } else if (lexeme.ch == '{') {
        v = constArrayI();
      }
      break;
    default:
      break;
  }
  // Each step takes over v and returns a new reference or null, so a chain such as a.b[2] holds
  // one value at a time and ends at the first failure.
  while (v && suffixes && (isDelim('.') || isDelim('[')))
    v = isDelim('.') ? memberI(v) : indexI(v);
  return v;
}

// Expressions up to the delimiter `close`, which is consumed; the count,
// or -1 after a failure (the values made are released).
int LiteParser::collect(char close, Value** out, int capacity, char const* what) {
  getLexem();  // the opening delimiter
  int n = 0;
  while (!isDelim(close)) {
    int noProgress = 0;
    Value* v = lexeme.type == LEX_NONE ? nullptr : expression(noProgress);
    // The limit is tested once a further value exists, so a list of exactly capacity values still
    // passes.
    if (v && !noProgress && n == capacity) {
      interpreter->kiv_wrer("too many %s in '$' substitution (at most %d)\n", what, capacity);
      v->release();
      v = nullptr;
    }
    if (!v || noProgress) {
      releaseValue(v);
      releaseAll(out, n);
      return -1;
    }
    out[n++] = v;
    if (isDelim(',')) getLexem();
  }
  getLexem();
  return n;
}

// Calls a function or class with the arguments in parentheses. Three kinds of exception become a
// message and a null result; others pass on after the running stack and the arguments have been
// put in order.
Value* LiteParser::argsI(Value* callee) {
  Value* args[MAX_ARGS];
  int n = collect(')', args, MAX_ARGS, "arguments");
  if (n < 0) return nullptr;
  KivStack<Value*>* running = interpreter->runningStack;
  // The count is restored to this value on all paths after the push, because an exception may
  // leave more entries behind than the one pushed here.
  int depth = running->count;
  Value* r = nullptr;
  try {
    running->push(callee);
    // The result comes with one reference, which passes to the caller.
    r = callee->run(n, args, interpreter);
  } catch (ERunFunction&) {
    KivString list = index2str(n, args);
    interpreter->kiv_wrer("error while running '%s(%s)'\n", func_name(callee).c_str(), list.c_str());
  } catch (EUnknownFunction&) {
    interpreter->kiv_wrer("unknown function '%s()'\n", callee->obj_name(false).c_str());
  } catch (ERegexError&) {
    KivRegex::RegError(-1);
  } catch (...) {
    running->count = depth;
    releaseAll(args, n);
    throw;
  }
  running->count = depth;
  releaseAll(args, n);
  return r;
}

// Takes over v and returns the indexed element. No indices, as in "v[]", or an index that
// narrowIndex refuses give null.
Value* LiteParser::indexI(Value* v) {
  if (!v) return nullptr;
  Value* indices[MAX_INDICES];
  int n = collect(']', indices, MAX_INDICES, "indices");
  Value* r = nullptr;
  bool narrow = true;
  for (int k = 0; k < n && narrow; ++k) narrow = narrowIndex(indices[k]);
  if (narrow && n == 1)
    r = v->At(indices[0], interpreter);
  else if (narrow && n > 1)
    r = v->At(n, indices, interpreter);
  if (n > 0) releaseAll(indices, n);
  // The container goes last, because At still needs it. The result of At is passed on as already
  // counted, without another incRef.
  v->release();
  return r;
}

// Takes over v and looks the member up by its name as a string key, so a.b asks for the same thing
// as a["b"] does.
Value* LiteParser::memberI(Value* v) {
  if (!v) return nullptr;
  getLexem();  // the "."
  if (lexeme.type == LEX_NONE) {
    interpreter->kiv_wrer("'.member' field expected\n");
    v->release();
    return nullptr;
  }
  // The name is copied before the next getLexem replaces the lexeme.
  KivString name = lexeme.asString();
  if (name.empty()) {
    v->release();
    return nullptr;
  }
  getLexem();
  // A name followed by a parenthesis is a method call, which is not evaluated here: cur stays null
  // and so does the result.
  Value* cur = isDelim('(') ? nullptr : v->getValue(interpreter);
  Value* r = nullptr;
  if (cur) {
    Value* key = newStringValue(name, interpreter);
    if (key) {
      key->incRef();
      r = cur->At(key, interpreter);
      key->release();
    }
  }
  v->release();
  return r;
}

// Walks a dotted path through nested folders. In F.G.x the loop steps from F to G because G is a
// folder, then resolves x in the list of G. A path that ends on a folder gives the folder itself.
Value* LiteParser::folderI(Value* folder) {
  getLexem();
  if (!isDelim('.')) return folder->incRef();
  FolderValue* f = static_cast<FolderValue*>(folder);
  for (;;) {
    getLexem();  // the "."
    KivString name = lexeme.asString();
    if (name.empty() || !f->objects) return nullptr;
    KivObjectValue* o = f->objects->atObj(name.c_str(), false);
    if (o && o->type == 'F') {
      getLexem();
      if (!isDelim('.')) return o->incRef();
      f = static_cast<FolderValue*>(o);
      continue;
    }
    // The list of this folder is searched without going upward, so a name missing here is not
    // taken from an enclosing folder.
    Value* v = variableI(name.c_str(), f->objects, false);
    getLexem();
    return v ? v->incRef() : nullptr;
  }
}

// The value a name stands for (not held by the caller yet).
Value* LiteParser::variableI(char const* name, KivObjects* list, bool upward) {
  // With lookup off, a name stands for its own text and no variable is read or created.
  if (!lookup) return newStringValue(KivString(name), interpreter);
  KivStack<Value*>* objects = interpreter->objectStack;
  if (objects->count > 0) {
    // The innermost object on the stack comes first, before local variables and the list. A member
    // found there returns at once, so the context value is not assigned to it.
    if (Value* member = objects->items[objects->count - 1]->at(name)) return member;
  }
  Value* v = interpreter->getLocalValue(name, false, false);
  if (!v && list) v = list->atObj(name, upward);
  if (!v) {
    // An unknown name becomes a new variable if the evaluator may create them and has a list to
    // put them in; otherwise it is a string with the text of the name.
    if (create && list)
      v = list->addVariable(name, interpreter, nullptr);
    else
      v = newStringValue(KivString(name), interpreter);
  }
  if (v && context) v->setValue(context, interpreter);
  return v;
}

// Builds a list from braces and turns it into a typed array when all items are integers, all reals
// or all strings: {1,2,3} becomes type 'I', while {1,2.5} and {} stay lists.
Value* LiteParser::constArrayI() {
  getLexem();  // the "{"
  CollectionValue* c = new CollectionValue(0, nullptr, VF_DEFAULT, 'c');
  c->incRef();
  VType common = 0;
  bool same = true;
  int count = 0;
  while (!isDelim('}')) {
    if (lexeme.type == LEX_NONE) {
      c->release();
      return nullptr;
    }
    KivString name;
    // Names need one lexeme of lookahead: in {a = 1} the lexeme a is a name only because '='
    // follows. The two getLexem calls then step onto the '=' and past it.
    Lexem ahead = peekLexem();
    if (ahead.type == LEX_OP && ahead.number == OT_ASSIGN) {
      name = lexeme.asString();
      getLexem();
      getLexem();
    }
    int noProgress = 0;
    Value* item = expression(noProgress);
    if (noProgress) {
      // Nothing between two commas: a null item.
      if (!isDelim(',')) {
        // For {1,,2} the second comma makes expression report no progress, and a null item takes
        // that place. Any other lexeme that cannot start an expression fails the whole list.
        c->release();
        return nullptr;
      }
      item = (new NULLValue(0))->incRef();
    } else if (!item) {
      c->release();
      return nullptr;
    }
    // A name stands for its value: the list holds values, not variables.
    if (isVariable(item)) {
      Value* w = item->getValue(interpreter);
      if (!w) w = interpreter->voidValue;
      // The value is held before the variable is released, since the variable may be what keeps it
      // alive.
      w->incRef();
      item->release();
      item = w;
    }
    if (count == 0)
      common = item->type;
    else if (item->type != common)
      same = false;
    ++count;
    c->Insert(item, name.empty() ? nullptr : name.c_str(), -1, false);  // takes its own reference
    item->release();
    if (isDelim(',')) getLexem();
  }
  getLexem();
  Value* r = nullptr;
  VType want = 0;
  if (same && count > 0) {
    if (common == 'i') r = c->asIarrayValue(interpreter), want = 'I';
    if (common == 'r') r = c->asRarrayValue(interpreter), want = 'R';
    if (common == 's') r = c->asSarrayValue(interpreter), want = 'S';
  }
  if (r) r->incRef();
  // A conversion that gives no array of the wanted type keeps the list.
  if (!r || r->type != want) {
    // The converted array is dropped and the list is returned with the reference it has had since
    // its creation.
    releaseValue(r);
    return c;
  }
  c->release();
  return r;
}

// Takes over one reference to each operand and returns a counted result, or null. Operators
// outside OT_ADD to OT_DIV give null, comparisons included, which fails the expression around
// them.
Value* makeOp(int op, Value* a, Value* b, Interpreter* in) {
  // The operator code is the index, so the order must match the codes, with OT_ADD as 0 and then
  // subtraction, multiplication and division.
  static OperatorFunction const ops[] = {add, sub, mul, dv};
  Value* r = nullptr;
  if (op >= OT_ADD && op <= OT_DIV) {
    Value* x = a->getValue(in);
    Value* y = b->getValue(in);
    r = x && y ? ops[op](x, y, nullptr) : nullptr;
    // The result must be held before the operands go, since it may be one of them.
    if (r) r->incRef();
  }
  // Both operands go in every case: nothing is left held by nobody.
  a->release();
  b->release();
  return r;
}

// ---------------------------------------------------------------------------
// Substitution in texts

int evalString(KivString const& text, SubstInfo* out, int capacity, bool literalQuotes,
               Interpreter* in) {
  // Without any interpreter the text counts as having no substitutions, and out is not touched.
  if (!in) in = Current_Interpreter;
  if (!in) return 0;
  LiteParser parser(text, in, true, nullptr);
  char const* s = text.c_str();
  int length = text.length();
  int n = 0;
  int spanEnd = 0;
  bool quoted = false;   // between double quotes
  bool inSingle = false; // between single quotes (read only when not skipped)
  for (int i = 0; i < length; ++i) {
    char c = s[i];
    bool escaped = i > 0 && s[i - 1] == '\\';
    // A '$' counts only before '(', '_' or a letter and without a backslash directly in front, so
    // "$5" stays plain text.
    if (c == '$' && i + 1 < length && !escaped &&
        (s[i + 1] == '(' || s[i + 1] == '_' || isLetter(s[i + 1]))) {
      // A "$" inside the previous expression was evaluated with it.
      if (i < spanEnd) continue;
      int end = 0;
      Value* v;
      {
        // A substitution that fails leaves its text as written, after its
        // message: a refusal inside it does not fail the text's statement.
        ScriptCodeRun substitution;
        v = parser.eval(end, i + 1);
      }
      if (!v) continue;
      Value* cur = v->getValue(in);
      // A value of type 0 is treated like a failure: no record is made and the text keeps its '$'
      // form.
      if (!cur || cur->type == 0) {
        v->release();
        continue;
      }
      if (n == capacity) {
        v->release();
        for (int k = 0; k < n; ++k) releaseValue(out[k].value);
        in->kiv_wrer("too many '$' substitutions in one text (at most %d)\n", capacity);
        return -1;
      }
      // For "id=$x;" the '$' is at 3 and reading x ends at 5, so the record has position 3 and
      // length 2. The record takes over the reference to v, which its user must release.
      out[n].position = i;
      out[n].length = end - i;
      out[n].quoted = quoted || inSingle ? 1 : 0;
      out[n].value = v;
      ++n;
      spanEnd = end;
    } else if (c == '\'' && !literalQuotes) {
      char const* close = static_cast<char const*>(std::memchr(s + i + 1, '\'', size_t(length - i - 1)));
      // The scan resumes after the closing quote, so nothing inside is substituted. Without a
      // closing quote the rest of the text is skipped.
      i = close ? int(close - s) : length;
    } else if (c == '\'' && !quoted && !escaped) {
      inSingle = !inSingle;
    } else if (c == '"' && !escaped && !inSingle) {
      quoted = !quoted;
    }
  }
  return n;
}

// Returns the text with each recorded span replaced by its printed value. On failure result is
// left as it was; the other overload has already released the records.
bool evalString(KivString const& text, KivString& result, bool literalQuotes, Interpreter* in) {
  if (!in) in = Current_Interpreter;
  std::vector<SubstInfo> records(MAX_TEXT_SUBSTS);
  int n = evalString(text, records.data(), MAX_TEXT_SUBSTS, literalQuotes, in);
  if (n < 0) return false;
  if (n == 0) {
    result = text;
    return true;
  }
  KivString out;
  char const* s = text.c_str();
  int pos = 0;
  for (int k = 0; k < n; ++k) {
    SubstInfo& r = records[size_t(k)];
    // Copies the text between the previous span and this one. With x holding 7, "a$x-b" has a span
    // at 1 of length 2, giving "a", then "7", and the tail "-b" after the loop.
    out += KivString(s + pos, r.position - pos);
    Value* cur = r.value->getValue(in);
    out += cur->asPrintString(nullptr, nullptr);
    pos = r.position + r.length;
    r.value->release();
  }
  out += KivString(s + pos, text.length() - pos);
  result = out;
  return true;
}

// ---------------------------------------------------------------------------
// The operations

void Interpreter::clearSubsts() {
  for (int i = 0; i < substCount; ++i) releaseValue(substs[i].value);
  substCount = 0;
}

// The shared evaluator is made on first use and kept. Its starting text does not matter, because
// opDollar calls Reset before reading with it.
LiteParser* Interpreter::dollarParser() {
  if (!substParser) substParser = new LiteParser(KivString(""), this, true, nullptr);
  return substParser;
}

namespace {

struct Busy {
  LiteParser* p;
  explicit Busy(LiteParser* parser) : p(parser) { p->busy = true; }
  // Clearing the mark in the destructor also covers an exception from a called function; otherwise
  // the shared evaluator would count as busy for good.
  ~Busy() { p->busy = false; }
};

Value* popOrNull(Interpreter* in) {
  return in->valueStack->count > 0 ? in->valueStack->pop() : nullptr;
}

// Pushes the values of a list; variables give their values with
// `dereference`. Every value's reference passes to the stack.
void pushValues(Interpreter* in, Value** values, bool dereference) {
  for (int i = 0; values[i]; ++i) {
    Value* v = values[i];
    if (dereference && isVariable(v)) {
      v->Unlink(in);
      Value* w = v->getValue(in);
      if (!w) w = in->voidValue;
      // The value is held before its variable is released, as the variable may own the last
      // reference.
      w->incRef();
      v->release();
      v = w;
    }
    if (in->valueStack->full()) {
      // Values already pushed belong to the stack; this one and the rest of the list belong to
      // nobody else, so they are released before the throw.
      v->release();
      for (int k = i + 1; values[k]; ++k) values[k]->release();
      throw EStackOverflow();
    }
    in->valueStack->push(v);
  }
}

int opEval(Interpreter* in) {
  Value* s = popOrNull(in);
  Value* v = s ? s->getValue(in) : nullptr;
  if (!v || v->type != 's') {
    releaseValue(s);
    in->kiv_wrer("type mismatch in 'eval(string)'\n");
    return GROUP_FAIL;
  }
  KivString result;
  // Single-quoted stretches stay as written, as with the built-in Eval.
  bool ok = evalString(v->asString(nullptr, nullptr), result, false, in);
  Value* r = ok ? newStringValue(result) : nullptr;
  // The popped operand is kept until here because v, whose text was evaluated, may belong to it.
  s->release();
  if (!r) return GROUP_FAIL;
  in->valueStack->push(r->incRef());
  in->advance();
  return GROUP_COMPLETE;
}

int opSubstScan(Interpreter* in) {
  // The operand is replaced on the stack by its plain value, so the text remains there for the
  // next instruction while the records wait in substs.
  Value* s = in->valueStack->pop();
  Value* v = s->getValue(in);
  if (!v) v = s;
  if (v->type == 's') {
    in->clearSubsts();
    // As for a constant SQL text: references in both kinds of quotes are
    // recorded, marked as quoted.
    int n = evalString(v->asString(nullptr, nullptr), in->substs, Interpreter::MAX_SUBSTS, true, in);
    if (n < 0) {
      s->release();
      return GROUP_FAIL;
    }
    // The count is set after success only. On failure it is still the 0 left by clearSubsts, so
    // released records are not released twice.
    in->substCount = n;
  }
  v->incRef();
  s->release();
  in->valueStack->push(v);
  in->advance();
  return GROUP_NEXT;
}

int opSubstAdd(Interpreter* in, KivInstr* instr) {
  Value* v = in->valueStack->pop();
  // The first substitution of a text drops the records of the previous one; those that follow are
  // appended.
  if (instr->opcode == OP_SUBSTFIRST) in->clearSubsts();
  if (in->substCount >= Interpreter::MAX_SUBSTS) {
    v->release();
    in->kiv_wrer("too many '$' substitutions in one text (at most %d)\n", Interpreter::MAX_SUBSTS);
    return GROUP_FAIL;
  }
  SubstInfo& r = in->substs[in->substCount++];
  r.position = instr->substPos;
  r.length = instr->operand.length;
  r.quoted = instr->substQuoted;
  // The reference popped from the stack moves into the record, and clearSubsts releases it later.
  r.value = v;
  in->advance();
  return GROUP_NEXT;
}

// The text that OP_DOLLAR and OP_DOLLARMEMBER evaluate.
KivString dollarText(Interpreter* in, Value* x, bool member) {
  // For a variable the choice goes in order: the name of a registry object that its string value
  // names, then the text of a simple value, then the name of the variable itself.
  if (member || !isVariable(x)) return x->asString(nullptr, nullptr);
  Value* v = x->getValue(in);
  if (v && v->type == 's') {
    KivString name = v->asString(nullptr, nullptr);
    IndexedKivObjects* r = in->registry();
    if (KivObjectValue* o = r && !name.empty() ? r->atObj(name.c_str(), true) : nullptr)
      return o->obj_name(false);
  }
  if (v && (v->type == 'i' || v->type == 'l' || v->type == 'r' || v->type == 's'))
    return v->asString(nullptr, nullptr);
  return x->obj_name(false);
}

// Runs a text the evaluator could not read as script text; its value, or
// void, is left on the stack.
bool runAsScript(Interpreter* in, KivString const& t) {
  if (!in->shell) {
    in->kiv_wrer("error in dollar substitution\n");
    return false;
  }
  int saved = in->index;
  int depth = in->valueStack->count;
  int r = in->shell->runSharedText(in, "subst", t, 0, -1, false);
  // Running the text moves the instruction position. It is restored before the result is tested,
  // so a failure leaves it right as well.
  in->jumpTo(saved);
  if (r != 0) return false;
  // A text that pushed nothing still has to yield a value, so the caller finds at least one above
  // the former depth.
  if (in->valueStack->count == depth) in->valueStack->push(in->voidValue->incRef());
  return true;
}

// Keeps the last of the values pushed above `depth` and releases the others.
void keepLast(Interpreter* in, int depth) {
  KivStack<Value*>& stack = *in->valueStack;
  if (stack.count <= depth + 1) return;
  Value* last = stack.items[stack.count - 1];
  for (int k = depth; k < stack.count - 1; ++k) releaseValue(stack.items[k]);
  stack.items[depth] = last;
  stack.count = depth + 1;
}

// Releases a popped operand also when a stack overflow passes through.
struct Popped {
  Value* value;
  ~Popped() { releaseValue(value); }
};

// Evaluates the popped operand as text and pushes the values found. If the evaluator gets none,
// the text is run as script, except for OP_DOLLARREF, which fails instead. OP_DOLLARREF also
// pushes variables as they are, without reading their values.
int opDollar(Interpreter* in, KivInstr* instr) {
  Value* x = popOrNull(in);
  if (!x) {
    in->kiv_wrer("empty string $\n");
    return GROUP_FAIL;
  }
  Popped popped{x};
  // Measured after the pop, so it marks the place of the first result, which keepLast relies on.
  int depth = in->valueStack->count;
  bool member = instr->opcode == OP_DOLLARMEMBER;
  bool target = instr->opcode == OP_DOLLARREF;
  KivString t;
  if (target) {
    Value* v = x->getValue(in);
    t = (v ? v : x)->asString(nullptr, nullptr);
  } else {
    t = dollarText(in, x, member);
  }
  if (t.empty()) {
    in->kiv_wrer("empty string $\n");
    return GROUP_FAIL;
  }
  // A call made while the shared evaluator is reading may itself run a
  // dollar operation: that one gets an evaluator of its own.
  LiteParser* p = in->dollarParser();
  // Declared at this level because values points into the evaluator and is still read after the
  // block that fills it.
  std::unique_ptr<LiteParser> own;
  if (p->busy) {
    own.reset(new LiteParser(t, in, true, nullptr));
    p = own.get();
  } else {
    p->Reset(t, true, nullptr);
  }
  // This has to follow Reset, which turns lookup on. For a member the names in the text stand for
  // themselves.
  p->lookup = !member;
  Value** values;
  {
    Busy busy(p);
    values = p->eval();
  }
  bool ok = true;
  if (values && values[0]) {
    pushValues(in, values, !target);
  } else if (target) {
    in->kiv_wrer("error in dollar substitution\n");
    ok = false;
  } else {
    ok = runAsScript(in, t);
  }
  if (!ok) return GROUP_FAIL;
  if (instr->flags & IF_ONEVALUE) keepLast(in, depth);
  in->advance();
  return GROUP_COMPLETE;
}

}  // namespace

// Single entry for the substitution instructions; the handlers move the instruction position on
// only when they succeed.
int opSubstitution(Interpreter* in, KivInstr* instr) {
  switch (instr->opcode) {
    case OP_EVAL: return opEval(in);
    case OP_SUBSTSCAN: return opSubstScan(in);
    case OP_SUBSTFIRST:
    case OP_SUBSTADD: return opSubstAdd(in, instr);
    case OP_DOLLAR:
    case OP_DOLLARREF:
    case OP_DOLLARMEMBER: return opDollar(in, instr);
    default:
      in->kiv_wrer("illegal instruction code %d\n", int(instr->opcode));
      return GROUP_FAIL;
  }
}

// Prints the values of a text one to a line and returns false if there are none. The evaluator is
// made without the right to create, so an unknown name prints as its own text and adds no
// variable.
bool showEvaluated(Interpreter* in, KivString const& text) {
  LiteParser p(text, in, false, nullptr);
  Value** values = p.eval();
  if (!values || !values[0]) return false;
  for (int i = 0; values[i]; ++i) {
    Value* v = values[i];
    Value* cur = v->getValue(in);
    // When getValue gives nothing, the object itself is printed.
    kivout.write((cur ? cur : v)->asString(nullptr, nullptr));
    kivout.write("\n");
    v->release();
  }
  return true;
}
