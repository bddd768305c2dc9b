// Constructors of the scalar and object classes and of the integer and
// real arrays: an empty or zero value without argument, a conversion with
// one, and the forms of their own templates.
#include <cmath>
#include <vector>

#include "arrays/iarrayvalues.h"
#include "arrays/larrayvalues.h"
#include "arrays/rarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "builtins/kdfu.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/classvalues.h"
#include "objects/miscobjects.h"
#include "objects/preferences.h"
#include "objects/userclassvalues.h"
#include "session/kivsh.h"
#include "values/date_misc.h"
#include "values/datevalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"
#include "values/variablevalues.h"

namespace {

// Turns the arguments of a script call into a new or converted value. Each builtin first settles
// the call without arguments, where it has one, then reads the rest through onlyArgument or
// through gefuar with a format text, and then builds the value directly or asks the argument for
// its own conversion. Bad arguments end in wrarer, whose null result is passed on as the result of
// the call. The session reached through the interpreter supplies the number formats, the
// translation text and the class table.
KIVShell* shellOf(Interpreter* in) { return sessionOf(in); }

// The single argument of a conversion constructor; null for none.
Value* onlyArgument(int argc, Value** argv, Interpreter* in) {
  // The type is tested on the raw argument, before argValue resolves it. No arguments, too many
  // and a void one all give the same null, so callers that accept an empty call must test argc ==
  // 0 first.
  if (argc != 1 || !argv[0] || argv[0]->type == 0) return nullptr;
  return argValue(argv[0], in);
}

// A conversion's result, or the wrong-arguments report when it gives none.
Value* converted(Value* r) { return r ? r : wrarer(""); }

// A count of array items: not negative, and within what one array holds.
// True after the report of a count out of range.
bool badCount(int n, char const* name) {
  // The reporting calls give null, so negating them yields true. Callers then return nullptr
  // without reporting again.
  if (n < 0) return !wrarer("");
  if (n > MAX_ARRAY_ITEMS) return !wrmemer(name);
  return false;
}

}  // namespace

Value* fGlobalVariable(int, Value**, Interpreter*) { return new GlobalVariableValue("", nullptr); }
Value* fLocalVariable(int, Value**, Interpreter*) { return new LocalVariableValue("", -1, -1); }

Value* fChar(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return new CharValue(0);
  int code = 0;
  if (!gefuar(0, argv, argc, in, "i", &code)) return wrarer("");
  return new CharValue(code);
}

Value* fFolder(int argc, Value** argv, Interpreter* in) {
  Value* v = onlyArgument(argc, argv, in);
  return v ? converted(v->asFolderValue(in)) : wrarer("");
}

Value* fLink(int argc, Value** argv, Interpreter* in) {
  if (argc != 1 || !argv[0] || argv[0]->type == 0) return wrarer("");
  // The raw argument goes in, not what argValue gives for it, so a variable passed here reaches
  // LinkValue as the variable.
  return new LinkValue(argv[0]);
}

Value* fValue(int, Value**, Interpreter*) { return new Value(VF_DEFAULT); }
Value* fNull(int, Value**, Interpreter*) { return new NULLValue(0); }
Value* fRWord(int, Value**, Interpreter*) { return new RWordValue(KivString(""), 0); }

Value* fInteger(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return newInt(in, 0);
  Value* v = onlyArgument(argc, argv, in);
  return v ? converted(v->asIntValue(in)) : wrarer("");
}

Value* fInteger_s_i(int argc, Value** argv, Interpreter* in) {
  KivString text;
  // Base 10 stands unless gefuar stores another one.
  int base = 10;
  if (!gefuar(0, argv, argc, in, "si", &text, &base)) return wrarer("");
  text.Trim();
  bool error = false, tooWide = false;
  int64_t v = Atoi(text.c_str(), base, error, tooWide);
  // Width is tested before the general error, so a number that is too large ends as an overflow.
  // Text that is no number gives a message and a null value of type 'i', so the call still has a
  // result.
  if (tooWide) return integerOverflow();
  if (error) {
    wrin("can not convert the string to integer\n");
    return new NULLValue('i');
  }
  return newInt64(in, v);
}

Value* fBigInteger(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return new BigIntValue(0);
  Value* v = onlyArgument(argc, argv, in);
  return v ? converted(v->asBigIntValue(in)) : wrarer("");
}

Value* fReal(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return newReal(in, 0.0);
  Value* v = onlyArgument(argc, argv, in);
  return v ? converted(v->asRealValue(in)) : wrarer("");
}

Value* fString_(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return newString(in, KivString(""));
  Value* v = onlyArgument(argc, argv, in);
  if (!v) return wrarer("");
  KIVShell* shell = shellOf(in);
  // Only integers of subtype 0 and reals use the session's class format. Other integers, and calls
  // with no session or with a null or empty format, fall through to asStringValue.
  if ((v->type == 'i' && v->subtype == 0) || v->type == 'r') {
    KivString format = shell ? shell->getClassFormat(v->type) : KivString();
    if (!format.isNull() && format.length())
      return newString(in, v->type == 'i' ? KivString::printf(format.c_str(), int32Of(v))
                                          : KivString::printf(format.c_str(), static_cast<RealValue*>(v)->value));
  }
  return converted(v->asStringValue(in));
}

Value* fString_R(int argc, Value** argv, Interpreter* in) {
  Value* a = nullptr;
  KivString translate;
  Value* chosen = argc > 1 ? argValue(argv[1], in) : nullptr;
  if (!gefuar(0, argv, argc, in, "R?", &a)) return wrarer("");
  KIVShell* shell = shellOf(in);
  // A text given as second argument wins over the session's translateStringVar. A second argument
  // of another type is passed over, and with neither source translate stays as constructed.
  if (chosen && chosen->type == 's') translate = chosen->asString(nullptr, nullptr);
  else if (shell && shell->translateStringVar) translate = shell->translateStringVar->getValue(in)->asString(nullptr, nullptr);
  // Whatever gefuar let through that is not of type 'R' is treated as an integer array.
  return a->type == 'R' ? convertToString(static_cast<RarrayValue*>(a), translate)
                        : convertToString(static_cast<IarrayValue*>(a), translate);
}

Value* fString_I(int argc, Value** argv, Interpreter* in) {
  Value* a = argc > 0 ? argValue(argv[0], in) : nullptr;
  // The type is checked by hand here, so an argument that is not already an integer array is
  // refused and not converted.
  if (!a || a->type != 'I') return wrarer("");
  Value* chosen = argc > 1 ? argValue(argv[1], in) : nullptr;
  KivString translate;
  KIVShell* shell = shellOf(in);
  if (chosen && chosen->type == 's') translate = chosen->asString(nullptr, nullptr);
  else if (shell && shell->translateStringVar) translate = shell->translateStringVar->getValue(in)->asString(nullptr, nullptr);
  return convertToString(static_cast<IarrayValue*>(a), translate);
}

Value* fString_S(int argc, Value** argv, Interpreter* in) {
  Value* a = argc > 0 ? argValue(argv[0], in) : nullptr;
  if (!a || a->type != 'S') return wrarer("");
  if (a->size(0, 0) == 0) return newString(in, KivString(""));
  // Items count from 1, and only the first one matters: an array of "a" and "b" gives "a". Its
  // text is taken before the item is released.
  Value* first = a->at(1, in);
  KivString text = first ? first->asString(nullptr, nullptr) : KivString("");
  releaseValue(first);
  return newString(in, text);
}

Value* fClass(int argc, Value** argv, Interpreter* in) {
  Value* given = argc > 0 && argv[0] ? argv[0]->getValue(in) : nullptr;
  if (given && given->type == 'x') return given;  // a class names itself
  KivString name;
  if (!gefuar(0, argv, argc, in, "s", &name)) return wrarer("");
  KIVShell* shell = shellOf(in);
  if (!shell) return wrarer("");
  if (name.length() == 0) {
    // An empty name asks for a new unnamed class, which needs a free type code. A code of 0 or
    // less means none was given, and as that is already reported, null is returned without another
    // message.
    VType code = genvtype(0, shell->classes);  // reports a full class table
    if (code <= 0) return nullptr;
    return new UserClassValue(KivString(""), nullptr, shell->classes, code, VF_DEFAULT);
  }
  ClassValue* cls = shell->getClassByName(name.c_str());
  if (!cls) return in->kiv_wrer("unknown class '%s'\n", name.c_str());
  // The session's own class object is returned, not a copy.
  return cls;
}

Value* fBlob(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return new BlobValue(KivString(""));
  Value* v = onlyArgument(argc, argv, in);
  if (!v) return wrarer("");
  if (v->type == 's') return new BlobValue(static_cast<StringValue*>(v)->text);
  // A value of type '0' becomes a null value of type 'o' and is not turned into bytes.
  if (v->type == '0') return new NULLValue('o');
  // The bytes of its conversion to a text, or, when that gives no text (an
  // array gives an array of texts), of its text form; a conversion that
  // failed has said why.
  int said = raisedErrors();
  Value* s = v->asStringValue(in);
  if (!s || s->type != 's') {
    // Taking a count and releasing it frees a result nobody holds and leaves one held elsewhere
    // alive.
    releaseValue(s ? s->incRef() : nullptr);
    // A changed error count means the conversion itself failed. An unchanged one means it merely
    // gave something other than a text, so the text form is used.
    if (raisedErrors() != said) return nullptr;
    return new BlobValue(v->asString(nullptr, nullptr));
  }
  // The blob has to be built before s is released, because it reads the text of s.
  Value* blob = new BlobValue(static_cast<StringValue*>(s)->text);
  releaseValue(s->incRef());
  return blob;
}

Value* fPreference(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return new PreferenceValue("", 0);
  Value* v = onlyArgument(argc, argv, in);
  // Only a preference itself is copied; an instance of one is refused.
  if (v && v->type == 'p' && !v->isPreferenceInstance()) return v->makeCopy();
  return wrarer("");
}

Value* fPreference_pi(int argc, Value** argv, Interpreter* in) {
  Value* p = argc == 2 ? argValue(argv[0], in) : nullptr;
  int n = 0;
  if (!p || p->type != 'p' || !gefuar(1, argv, argc, in, "i", &n)) return wrarer("");
  // Given an instance, the new one is made from the same kind, and the old instance's choice plays
  // no part.
  PreferenceValue* kind = p->isPreferenceInstance() ? static_cast<PreferenceInstanceValue*>(p)->kind
                                                    : static_cast<PreferenceValue*>(p);
  if (n < 1 || n > kind->count()) return in->kiv_wrer("index %d out of range [1:%d]\n", n, kind->count());
  // Scripts count choices from 1 and the instance from 0: with three choices, 3 is accepted and
  // stored as 2.
  return new PreferenceInstanceValue(kind, n - 1);
}

Value* fPreference_si(int argc, Value** argv, Interpreter* in) {
  KivString choices;
  int chosen = 1;
  if (!gefuar(0, argv, argc, in, "si", &choices, &chosen)) return wrarer("");
  // The preset 1 becomes index 0, the first choice.
  return new PreferenceValue(choices.c_str(), chosen - 1);
}

Value* fPreference_ss(int argc, Value** argv, Interpreter* in) {
  if (argc < 2) return wrarer("");
  // The last argument is the chosen index and all before it are choices. For ("red", "green", 2),
  // argc is 3, the choices become "red|green", the index may run from 1 to 2, and 1 is passed on.
  Value* last = argValue(argv[argc - 1], in);
  if (!last || last->type != 'i') return wrarer("");
  KivString choices;
  for (int i = 0; i < argc - 1; ++i) {
    Value* s = argValue(argv[i], in);
    if (!s || s->type != 's') return wrarer("");
    if (i) choices += '|';
    choices += s->asString(nullptr, nullptr);
  }
  // The index is read in 64 bits and checked before it is narrowed, so a huge number cannot wrap
  // into the valid range.
  int64_t n = int64Of(last);
  if (n < 1 || n > argc - 1) return in->kiv_wrer("index %lld out of range [1:%d]\n", (long long)n, argc - 1);
  return new PreferenceValue(choices.c_str(), int(n) - 1);
}

Value* fRarray_(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return new RarrayValue(0, 0.0);
  Value* v = onlyArgument(argc, argv, in);
  return v ? converted(v->asRarrayValue(in)) : wrarer("");
}

Value* fRarray_ir(int argc, Value** argv, Interpreter* in) {
  int n = 0;
  double value = 0;
  if (!gefuar(0, argv, argc, in, "ir", &n, &value)) return wrarer("");
  if (badCount(n, "rarray")) return nullptr;
  return new RarrayValue(n, value);
}

Value* fRarray_irr(int argc, Value** argv, Interpreter* in) {
  int n = 0;
  double from = 0, to = 0;
  if (!gefuar(0, argv, argc, in, "irr", &n, &from, &to)) return wrarer("");
  if (badCount(n, "rarray")) return nullptr;
  return new RarrayValue(n, from, to);
}

Value* fRarray_rrr(int argc, Value** argv, Interpreter* in) {
  double from = 0, to = 0, step = 0;
  if (!gefuar(0, argv, argc, in, "rrr", &from, &to, &step)) return wrarer("");
  // Writing the step test as !(step > 0) also refuses a NaN step, which step <= 0 would let
  // through.
  if (from > to || !(step > 0) || !std::isfinite(from) || !std::isfinite(to)) return wrarer("");
  // Tested before anything is stored. A span that overflows to infinity is refused here as well.
  if ((to - from) / step >= MAX_ARRAY_ITEMS) return wrmemer("rarray");
  std::vector<double> items;
  // The end value is included when the sum meets it exactly: 0 to 1 by 0.25 gives five items,
  // while 0 to 1 by 0.3 stops at 0.9.
  for (double x = from; x <= to; x += step) items.push_back(x);
  return new RarrayValue(items.data(), int(items.size()));
}

Value* fIarray_(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return new IarrayValue(0, 0);
  Value* v = onlyArgument(argc, argv, in);
  if (!v) return wrarer("");
  Value* r = v->asIarrayValue(in);
  // With r != v, an argument that is returned as itself passes even when its type is 'Y'.
  if (r && r->type == 'Y' && r != v) {  // texts past 32 bits read as exact integers
    r->incRef()->release();
    return integerOverflow();
  }
  return converted(r);
}

Value* fIarray_ii(int argc, Value** argv, Interpreter* in) {
  int n = 0, value = 0;
  if (!gefuar(0, argv, argc, in, "ii", &n, &value)) return wrarer("");
  if (badCount(n, "iarray")) return nullptr;
  return new IarrayValue(n, value);
}

Value* fLogical(int argc, Value** argv, Interpreter* in) {
  // The empty call gives true here, not a zero value.
  if (argc == 0) return logicalResult(true);
  Value* v = onlyArgument(argc, argv, in);
  return v ? converted(v->asLogicalValue(in)) : wrarer("");
}

Value* fLogical_ii(int argc, Value** argv, Interpreter* in) {
  int bits = 0, n = 0;
  if (!gefuar(0, argv, argc, in, "ii", &bits, &n) || n < 0) return wrarer("");
  if (n <= 32) {
    // Shifting a 32-bit value by 32 is undefined, so the full width has its own mask. With bits 13
    // and n 3 the mask is 7 and the value kept is 5.
    uint32_t mask = n == 32 ? 0xffffffffu : (1u << n) - 1;
    return new LogicalValue(int32_t(uint32_t(bits) & mask), int16_t(n));
  }
  if (n > MAX_ARRAY_ITEMS) return wrmemer("logical");
  KivString text(n, n);
  char* p = text.data();
  // The highest bit comes first, and positions above bit 31 are '0', so a negative number is not
  // sign-extended. With n 40 the first eight characters are '0' and index 8 shows bit 31.
  for (int i = 0; i < n; ++i) p[i] = (n - 1 - i < 32 && ((uint32_t(bits) >> (n - 1 - i)) & 1)) ? '1' : '0';
  text.resize(n);
  return new LarrayValue(text, 1);
}

Value* fLogical_s(int argc, Value** argv, Interpreter* in) {
  KivString text;
  if (!gefuar(0, argv, argc, in, "s", &text)) return wrarer("");
  // Up to 32 characters, an empty text included, make a single logical value; longer texts need an
  // array.
  if (text.length() <= 32) return new LogicalValue(text);
  return new LarrayValue(text, 1);
}

Value* fDate(int argc, Value** argv, Interpreter* in) {
  if (argc > 1) return wrarer("");
  if (argc == 0 || !argv[0] || argv[0]->type == 0) {
    Tdatetime now;
    get_system_date_time(now);
    return new DateValue(now);
  }
  Value* v = argValue(argv[0], in);
  if (!v) return wrarer("");
  // A value of type 's' is converted as a whole even if it reports itself as an array.
  if (v->isArray() && v->type != 's') {
    Value* out = newArrayOfValues('d');
    if (!out) return wrarer("");  // arrays of values are not part of the program yet
    // The count held during filling lets the failure path free the array together with its items.
    out->incRef();
    for (int i = 0, n = v->size(0, 0); i < n; ++i) {
      Value* item = v->at(i + 1, in);
      Value* d = item ? item->asDateValue(in) : nullptr;
      releaseValue(item);
      // One item without a date conversion abandons the whole array.
      if (!d) {
        out->release();
        return wrarer("");
      }
      out->Insert(d, nullptr, -1, false);
    }
    // The count is dropped without a release, which would destroy the array, so the caller
    // receives it with count 0.
    --out->refcount;
    return out;
  }
  return converted(v->asDateValue(in));
}

// An empty function, without a body until a reader gives it one.
Value* fUserFunction(int, Value**, Interpreter*) { return new UserFunctionValue(NO_BODY, KivString("")); }
