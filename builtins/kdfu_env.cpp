// Environment, process, time and dates: the version record, environment
// variables, host commands, script arguments, questions to the user,
// elapsed time and date arithmetic by a unit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "builtins/kdfu.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "interpreter/liteparser.h"
#include "objects/argaccess.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/preferences.h"
#include "session/kivsh.h"
#include "values/date_misc.h"
#include "values/datevalues.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

namespace {

// The start of the program, for Time.
time_t const programStart = time(nullptr);

// The result can be null when there is no session; fVersion and fDateClassItemChange both go on
// without one.
KIVShell* shellOf(Interpreter* in) { return sessionOf(in); }

// Texts handed to putenv stay allocated for the rest of the process.
bool keepInEnvironment(KivString const& text) {
  // putenv places the pointer itself in the environment instead of copying the text, so freeing an
  // entry would leave the environment pointing at released memory. The vector is allocated and not
  // deleted, so no destructor runs for it at exit.
  static std::vector<char*>* kept = new std::vector<char*>();
  char* entry = strdup(text.c_str());
  if (!entry) return false;
  kept->push_back(entry);
  return putenv(entry) == 0;
}

// The 0-based choice of a part argument: an item of date.options.part, or
// the preference itself (its current choice).
bool partIndex(Value* v, int& index) { return choiceIndex(v, index); }

// The date unit of a part (year 6 .. second 1); 0 when it names none.
int dateUnit(Value* part) {
  // Choices run from year to second while units run the other way: index 0 gives 6, index 2 gives
  // 4 (day), index 5 gives 1. Since 0 is no unit, it can stand for failure.
  int index = -1;
  if (!partIndex(part, index) || index < 0 || index > 5) return 0;
  return 6 - index;
}

// Reads the leading dates and takes the part from the last argument, whatever stands between them;
// fDateAdd reads its increment from that gap. The caller's array needs room for all the dates, and
// may be partly filled when the result is false.
bool readDatesAndUnit(int argc, Value** argv, Interpreter* in, int dates, Tdatetime* out,
                      int& unit) {
  if (argc < dates + 1) return false;
  for (int i = 0; i < dates; ++i) {
    Value* d = argValue(argv[i], in);
    if (!d || d->type != 'd') return false;
    out[i] = static_cast<DateValue*>(d)->date;
  }
  unit = dateUnit(argValue(argv[argc - 1], in));
  return unit != 0;
}

// A quoted answer up to its closing quote (backslashes stay); false when
// the quote is not closed.
bool unquote(KivString const& answer, KivString& text) {
  // The scan starts at 1 because the caller has already seen the opening quote at 0.
  char const* s = answer.c_str();
  int n = answer.length();
  for (int i = 1; i < n; ++i) {
    // The character after a backslash is skipped, so an escaped quote does not end the text. A
    // backslash in last place has nothing to skip.
    if (s[i] == '\\' && i + 1 < n) {
      ++i;
      continue;
    }
    if (s[i] == '"') {
      // With the closing quote at i there are i - 1 characters between the quotes: "ab"c closes at
      // 3 and gives the two characters ab. Whatever follows the quote is dropped.
      text = KivString(s + 1, i - 1);
      return true;
    }
  }
  return false;
}

}  // namespace

// The entries are constants apart from Features, which comes from the session and is empty without
// one.
Value* fVersion(int, Value**, Interpreter* in) {
  Value* record = newCollectionValue(VF_DEFAULT);
  KIVShell* shell = shellOf(in);
  struct Item {
    char const* name;
    Value* value;
  } const items[] = {{"Number", new IntValue(1)},
                     {"Build", new IntValue(70)},
                     {"Date", new StringValue("May 20 2009")},
                     {"Platform", new StringValue("i386")},
                     {"Features", new StringValue(shell ? shell->moduleNames : KivString(""))}};
  for (Item const& i : items) record->Insert(i.value, i.name, -1, false);
  return record;
}

// An unset variable and one set to nothing both give an empty string; fExistsenv tells them apart.
Value* fGetenv(int argc, Value** argv, Interpreter* in) {
  KivString name;
  if (!gefuar(0, argv, argc, in, "s", &name)) return wrarer("");
  char const* value = getenv(name.c_str());
  return newString(in, KivString(value ? value : ""));
}

// The argument is the whole NAME=value text, handed on as it stands; fPutenv_ss joins it from two
// arguments.
Value* fPutenv(int argc, Value** argv, Interpreter* in) {
  KivString text;
  if (!gefuar(0, argv, argc, in, "s", &text)) return wrarer("");
  return logicalResult(keepInEnvironment(text));
}

Value* fPutenv_ss(int argc, Value** argv, Interpreter* in) {
  KivString name;
  Value* value = nullptr;
  if (!gefuar(0, argv, argc, in, "s_", &name, &value)) return wrarer("");
  // The pattern leaves the second argument unconverted, so a value of another type than string is
  // resolved here and then turned into text.
  value = argValue(value, in);
  if (!value) return wrarer("");
  return logicalResult(keepInEnvironment(name + KivString("=") + value->asString(nullptr, nullptr)));
}

Value* fExistsenv(int argc, Value** argv, Interpreter* in) {
  KivString name;
  if (!gefuar(0, argv, argc, in, "s", &name)) return wrarer("");
  return logicalResult(getenv(name.c_str()) != nullptr);
}

// Expands the command, runs it and returns its output as a string. A nonzero exit status is not an
// error here: it goes to exitCode for the script to inspect.
Value* fUnix(int argc, Value** argv, Interpreter* in) {
  KivString command, expanded;
  int redirect[2] = {0, 0};
  // The form with a second argument is tried first, then the command alone, for which redirect
  // keeps its zeros.
  if (!gefuar(0, argv, argc, in, "sl", &command, &redirect[0], &redirect[1]) &&
      !gefuar(0, argv, argc, in, "s", &command))
    return wrarer("");
  // When the expansion fails nothing is run.
  if (!evalString(command, expanded, true, in)) return nullptr;
  int status = 0;
  KivString output;
  if (!System(expanded, status, output, redirect[0] != 0))
    return in->kiv_wrer("can not execute System command: %s\n", expanded.c_str());
  Value* result = newString(in, output);
  if (output.length() == 0) result->flags |= VF_NO_SHOW;
  setOutResult(in, "exitCode", newInt(in, status));
  return result;
}

// Splits the script's arguments into options and plain arguments, stored as the variables options
// and args. With short options "ab" and a long option "name", the arguments -ab=5 --name=x file
// give a true, b "5", name "x" and args {file}. An unknown option returns false before either
// variable is touched.
Value* fParseArgs(int argc, Value** argv, Interpreter* in) {
  KivString shortOptions;
  Value* longOptions = nullptr;
  if (!gefuar(0, argv, argc, in, "sS", &shortOptions, &longOptions)) return wrarer("");
  KIVShell* shell = shellOf(in);
  KivObjectValue* holder =
      shell && shell->shellFolder ? shell->shellFolder->objects->atObj("scriptArgs", false) : nullptr;
  Value* scriptArgs = holder ? holder->getValue(in) : nullptr;
  auto* longs = static_cast<SarrayValue*>(longOptions);
  Value* options = newCollectionValue(VF_DEFAULT);
  // This reference keeps the collection alive while it is filled and stored. Each way out from
  // here on must give it back, which is why refusals go through refuse.
  options->incRef();
  StringArray args;
  auto refuse = [&]() {
    options->release();
    return logicalResult(false);
  };
  int n = scriptArgs && scriptArgs->type == 'S' ? scriptArgs->size(0, 0) : 0;
  auto* given = static_cast<SarrayValue*>(scriptArgs);
  std::vector<int> nullArgs;
  // Item 0 is not parsed.
  for (int k = 1; k < n; ++k) {
    // A null argument is no text: no option, and null among the arguments.
    if (given->isNull(k)) {
      // The position is that within args, not k, because options are not counted there. The empty
      // string holds the place until setNull is called on the finished array.
      nullArgs.push_back(args.count);
      args.insertAt(args.count, KivString(""));
      continue;
    }
    KivString item = given->item(k);
    char const* s = item.c_str();
    if (s[0] != '-') {
      args.insertAt(args.count, item);
      continue;
    }
    // The first equals sign splits the item, so --x=a=b has the value a=b.
    char const* eq = std::strchr(s, '=');
    int end = eq ? int(eq - s) : item.length();
    KivString value = eq ? KivString(eq + 1) : KivString("");
    if (s[1] == '-') {
      KivString name(s + 2, end - 2);
      bool known = false;
      // The name must equal a listed one in full, and null entries of the list match nothing.
      for (int i = 0, m = longs->count(); i < m && !known; ++i)
        known = !longs->isNull(i) && longs->item(i) == name && longs->item(i).length() == name.length();
      if (!known) return refuse();
      // An empty value, as in --name=, counts as no value, so the option becomes true.
      Value* v = value.length() ? newString(in, value) : logicalResult(true);
      options->Insert(v, name.c_str(), -1, false);
      continue;
    }
    for (int i = 1; i < end; ++i) {
      if (!std::strchr(shortOptions.c_str(), s[i])) return refuse();
      // In a group of letters the value goes to the last one; those before it are simply true.
      bool last = eq && i == end - 1 && value.length();
      Value* v = last ? newString(in, value) : logicalResult(true);
      options->Insert(v, KivString(s[i]).c_str(), -1, false);
    }
  }
  shell->shellFolder->objects->addUpdateVariable(in, "options", options, false, false, true);
  auto* rest = new SarrayValue(args, nullptr);
  for (int k : nullArgs) rest->setNull(k);
  shell->shellFolder->objects->addUpdateVariable(in, "args", rest, false, false, true);
  options->release();
  return logicalResult(true);
}

// The second argument decides both how the answer is read and what type comes back: a list offers
// choices, an integer, real, logical or string serves as default and sets the result type, and
// without it the answer is returned as text.
Value* fAsk(int argc, Value** argv, Interpreter* in) {
  KivString prompt;
  if (argc < 1 || !gefuar(0, argv, argc, in, "s?", &prompt)) return wrarer("");
  Value* given = argc > 1 ? argValue(argv[1], in) : nullptr;
  if (given && given->type == 0) given = nullptr;
  // The third argument has two uses: beside a list, a string is the initial answer; beside a
  // string default, a word turns off the handling of quotes below.
  Value* fallback = argc > 2 ? argValue(argv[2], in) : nullptr;
  KivString initial;
  if (given && given->type == 'S') {
    if (fallback && fallback->type == 's') initial = fallback->asString(nullptr, nullptr);
  } else if (given) {
    if (given->type != 'i' && given->type != 'r' && given->type != 'l' && given->type != 's')
      return wrarer("");
    initial = given->asString(nullptr, nullptr);
  }
  KivString shown = KivString(" ") + prompt + KivString(" : ");
  KivString answer;
  if (!given) {
    answer = readline(shown.c_str(), 0, KivString(""), "*", false, nullptr, false, true, false);
  } else if (given->type == 'S') {
    // One-letter answers are single keys; `only` restricts input to the list.
    StringArray* list = static_cast<SarrayValue*>(given)->strings;
    KivString keys;
    for (int i = 0; list && i < list->count; ++i)
      if (list->items[i].length() == 1) keys += list->items[i];
    answer = readline(shown.c_str(), 0, initial, keys.c_str(), false, list, geoptlar("only", in), true,
                      false);
  } else {
    // The mask character is used only for a string default with the password option; otherwise 0
    // is passed.
    char hidden = given->type == 's' && geoptlar("password", in) ? '*' : 0;
    answer = readline(shown.c_str(), hidden, initial, nullptr, false, nullptr, false, true, false);
  }
  // An empty answer takes the initial text, which is then converted below just as typed text would
  // be.
  if (answer.length() == 0) answer = initial;
  if (given && given->type == 'i') {
    int64_t v = 0;
    // A number too wide for 64 bits is an error, while text that is no exact integer falls back to
    // the default: with 7 given, "abc" returns 7.
    IntText read = str_to_int64(answer.c_str(), v, 10);
    if (read == IntText::TOO_WIDE) return integerOverflow();
    return newInt64(in, read == IntText::EXACT ? v : int64Of(given));
  }
  if (given && given->type == 'r') return newReal(in, std::atof(answer.c_str()));
  if (given && given->type == 'l') return new LogicalValue(answer);
  bool simple = argc > 2 && fallback && fallback->type == 'w';
  // Only an answer that opens with a quote is unquoted; one with quotes further in is returned
  // unchanged.
  if (given && given->type == 's' && !simple && answer.length() && answer.c_str()[0] == '"') {
    KivString text;
    if (!unquote(answer, text)) return in->kiv_wrer("unbalanced quotes");
    return newString(in, text);
  }
  return newString(in, answer);
}

// Whole seconds of wall-clock time since programStart was initialized.
Value* fTime(int, Value**, Interpreter* in) {
  return newInt(in, int32_t(time(nullptr) - programStart));
}

Value* fTimeS(int, Value**, Interpreter* in) {
  char text[64];
  convert_time_to_string(text, long(time(nullptr) - programStart), int(sizeof text));
  return newString(in, KivString(text));
}

Value* fDatePart(int argc, Value** argv, Interpreter* in) {
  Tdatetime d[1];
  int unit = 0;
  if (!readDatesAndUnit(argc, argv, in, 1, d, unit)) return in->kiv_wrer("Invalid args for DatePart\n");
  // Indexed by unit, so the order must match dateUnit: 1 is the second, 6 the year. Slot 0 is only
  // a filler, since readDatesAndUnit fails for unit 0.
  int parts[] = {0, d[0].second, d[0].minute, d[0].hour, d[0].day, d[0].month, int(d[0].year)};
  return newInt(in, parts[unit]);
}

Value* fDateAdd(int argc, Value** argv, Interpreter* in) {
  Tdatetime d[1];
  int unit = 0;
  // Exactly three arguments are needed: date, increment, part. With another count inc stays null
  // and the same message is given.
  Value* inc = argc == 3 ? argValue(argv[1], in) : nullptr;
  if (!inc || inc->type != 'i' || !readDatesAndUnit(argc, argv, in, 1, d, unit))
    return in->kiv_wrer("Invalid args for DateAdd\n");
  // The date is changed in place; a result outside the range is reported as integer overflow.
  if (!add_date_in_range(d[0], unit, int64Of(inc))) return integerOverflow();
  return new DateValue(d[0]);
}

Value* fDateDiff(int argc, Value** argv, Interpreter* in) {
  Tdatetime d[2];
  int unit = 0;
  if (!readDatesAndUnit(argc, argv, in, 2, d, unit)) return wrarer("");
  return newInt64(in, dates_diff(d[0], d[1], unit));
}

Value* fCloseConsole(int, Value**, Interpreter* in) { return voidResult(in); }

// Returns type, read, write and execute marks and size, parted by blanks. A regular file of 120
// bytes owned by the user with mode 0644 gives "f r w - 120".
Value* fFile_(int argc, Value** argv, Interpreter* in) {
  KivString path;
  if (!gefuar(0, argv, argc, in, "s", &path))
    return in->kiv_wrer("Bad arguments in function 'File()'\n");
  struct stat st;
  // A path that cannot be examined is not an error but gives this fixed text with the same five
  // fields. As stat follows symbolic links, a link reports its target.
  if (stat(path.c_str(), &st) != 0) return newString(in, KivString("- - - - 0"));
  char type = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : S_ISFIFO(st.st_mode) ? 'p'
              : S_ISBLK(st.st_mode) ? 'b' : S_ISCHR(st.st_mode) ? 'c' : '?';
  // Just one permission class applies, tried in the order owner, group, others. For a file of mode
  // 0640 owned by another user but in the same group the shift is 3, leaving 4: readable only.
  int shift = st.st_uid == getuid() ? 6 : st.st_gid == getgid() ? 3 : 0;
  int bits = (st.st_mode >> shift) & 7;
  KivString text = KivString::printf("%c %c %c %c %lld", type, bits & 4 ? 'r' : '-',
                                     bits & 2 ? 'w' : '-', bits & 1 ? 'x' : '-',
                                     static_cast<long long>(st.st_size));
  return newString(in, text);
}

bool knownDateFormat(char const* format, Interpreter* in) {
  int at = unknown_date_directive(format);
  if (at < 0) return true;
  // When the format ends right at the directive's first character, just that one is taken, so that
  // the terminator is not copied.
  KivString directive(format + at, format[at + 1] ? 2 : 1);
  in->kiv_wrer("unknown directive '%s' in date format '%s'\n", directive.c_str(), format);
  return false;
}

// Called when an item changes; a false result goes with a message, and items other than format are
// accepted unchecked.
Value* fDateClassItemChange(int argc, Value** argv, Interpreter* in) {
  // The item-change call gives the owner, the new value and the item's name.
  Value* value = argc > 1 ? argValue(argv[1], in) : nullptr;
  Value* name = argc > 2 ? argValue(argv[2], in) : nullptr;
  if (!name || name->type != 's' || !(name->asString(nullptr, nullptr) == "format"))
    return logicalResult(true);
  if (!value || value->type != 's') {
    in->kiv_wrer("date.format should be of type string\n");
    return logicalResult(false);
  }
  KivString format = value->asString(nullptr, nullptr);
  // The format is checked before the session is touched, so a refused one leaves the current
  // setting in place.
  if (!knownDateFormat(format.c_str(), in)) return logicalResult(false);
  KIVShell* shell = shellOf(in);
  if (shell) shell->setDateFormat(format.c_str());
  return logicalResult(true);
}

// The arguments have the same layout, so the same rules apply: only the item named format is
// checked and passed to the session.
Value* fDateOptionsItemChange(int argc, Value** argv, Interpreter* in) {
  return fDateClassItemChange(argc, argv, in);
}
