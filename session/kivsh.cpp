/*
 * Runs a session: it builds the interpreter, code array, source list, registry and parser, reads
 * the command line and then feeds texts to them. Option commands, script files, standard input and
 * prompt lines end in runSource, which compiles a text into the shared code array and has runCode
 * execute it; compiled files are read into the same array. A text that stops inside a block gives
 * a status of its own, by which promptMode keeps the text and kivPrompt names the block. The
 * Current_ globals must point to the session before its registry is made.
 */
#include "session/kivsh.h"
#include "foundation/pendingwrites.h"
#include "objects/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "arrays/indexvalues.h"
#include "foundation/stringarray.h"
#include "foundation/collect.h"
#include "foundation/cr_func.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "frontend/parser.h"
#include "frontend/scaner.h"
#include "interpreter/interpreter.h"
#include "interpreter/ops_calls.h"
#include "frontend/kivcode.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/modulevalues.h"
#include "util/kivbitset.h"
#include "foundation/exceptions.h"
#include "arrays/kivmath.h"
#include "session/commands.h"
#include "session/kivsh_editor.h"
#include "objects/functionvalues.h"
#include "util/kivmap.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"

KIVShell* Current_Shell = nullptr;
KivString KIVfilename("");
// 1 only while the destructor releases the classes, the shared values, the interpreter and the
// argument lists; 0 again at its end.
int DestroyingShell = 0;
int debugMode = 0;

namespace {

const int LOCAL_STACK = 2000;

// The session and its parts for the layers below, in step.
void makeCurrent(KIVShell* shell) {
  // The destructor passes null to clear all five. Current_Interpreter is not among them: each
  // constructor sets it separately.
  Current_Shell = shell;
  Current_ValueSession = shell;
  Current_ObjectSession = shell;
  Current_CompileSession = shell;
  Current_RunSession = shell;
}

bool fileExists(KivString const& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

KivString withSlash(KivString dir) {
  // An empty directory stays empty; adding the slash would turn "unknown" into the root directory.
  // "/tmp" becomes "/tmp/", and "/" stays as it is.
  if (dir.length() && dir.c_str()[dir.length() - 1] != '/') dir += "/";
  return dir;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

void KIVShell::makeBase() {
  name = KivString("KIV") + KivString::printf("%ld", static_cast<long>(time(nullptr)));
  // The () sets every slot to null. The destructor walks all MAX_CLASSES slots and would otherwise
  // read indeterminate pointers where no class was entered.
  classes = new ClassValue*[MAX_CLASSES]();
  insertMark = VF_DEFAULT;
  // The session holds a reference of its own to each of the two shared values; the destructor
  // gives it back with releaseValue.
  voidValue = (new Value(VF_DEFAULT))->incRef();
  zeroValue = (new IntValue(0))->incRef();
  searchPath = new StringArray();
  modules = new StringArray();
  defines = new StringArray();
  programArgs = new StringArray();
  scriptArgs = new StringArray();
}

KIVShell::KIVShell() {
  makeBase();
  setDateFormat(DEFAULT_DATE_FORMAT);
  home = currentDir = withSlash(getCurDir());
  code = new KivCode();
  sources = new Sources();
  localStack = new KivStack<Value*>(LOCAL_STACK);
  interpreter = new Interpreter(this, localStack);
  interpreter->code = code;
  interpreter->sources = sources;
  makeCurrent(this);
  Current_Interpreter = interpreter;
  // The session is made current before the registry is built, and the parser comes last because it
  // takes rootList.
  makeRegistry(this);
  parser = new Parser(nullptr, sources, code, rootList, false);
}

// Options are read while there is no interpreter or registry yet, so -D, -m, -I and -x only store
// what they were given. The defines and modules are applied at the end of the constructor, and the
// command text waits for startup.
KIVShell::KIVShell(int argc, char** argv, bool, bool registerVocabulary, bool tolerateUnknown) {
  OracleInit();
  makeBase();
  KIVfilename = argc > 0 && argv[0] ? argv[0] : "";
  debugMode = 0;
  StringArray args;
  for (int i = 0; i < argc; ++i) args.insertAt(args.count, KivString(argv[i] ? argv[i] : ""));
  int next = 1;
  readOptions(args, tolerateUnknown, next);
  // A home given with -p wins, then a KIVHOME that is not empty, then the current directory. The
  // first two are taken as written, without a slash added.
  if (!home.length()) {
    char const* kh = getenv("KIVHOME");
    home = kh && *kh ? KivString(kh) : withSlash(getCurDir());
  }
  currentDir = withSlash(getCurDir());
  // next is the first word that is no option. For "kiv -s a.kiv x" it is 2: scriptName becomes
  // "a.kiv", programArgs gets "kiv" and "-s", scriptArgs gets "a.kiv" and "x". A script named here
  // replaces the one that -g set.
  if (next < args.count) scriptName = args[next];
  for (int i = 0; i < args.count; ++i)
    (i < next ? programArgs : scriptArgs)->insertAt(i < next ? programArgs->count : scriptArgs->count,
                                                    args[i]);

  insertMark = VF_DEFAULT;
  code = new KivCode();
  sources = new Sources();
  localStack = new KivStack<Value*>(LOCAL_STACK);
  interpreter = new Interpreter(this, localStack);
  interpreter->code = code;
  interpreter->sources = sources;
  makeCurrent(this);
  Current_Interpreter = interpreter;
  makeRegistry(this);
  insertMark = VF_DEFAULT;
  parser = new Parser(nullptr, sources, code, rootList, false);
  parser->strictNames = (flags & SH_STRICT) != 0;

  if (registerVocabulary) addDefObjects(this, programArgs, scriptArgs);
  if (!dateFormatCount) setDateFormat(DEFAULT_DATE_FORMAT);
  QuitShell = false;
  exitValue = 0;
  openDepth = 0;
  installEditorHooks();
  kboxinit();
  char const* sp = getenv("KIVSCRIPTPATH");
  // The -I directories are already in searchPath, so those of the environment stand behind them.
  if (sp) add_search_path(sp);
  add_defines(*defines);
  // Modules are read only now, when the search path and the defines are in place.
  for (int i = 0; i < modules->count; ++i) readModule((*modules)[i].c_str());
  if (flags & SH_INLINEHELP) buildInlineHelp();
}

// Letters of one option word: false at the first character that is none.
bool KIVShell::readLetters(char const* word) {
  // "-sb" sets two flags, while a lone "-" has no letter and answers false. readOptions tries this
  // function before its word options, so a new letter here takes the one-letter word of the same
  // name away from them.
  for (char const* p = word + 1; *p; ++p) {
    switch (*p) {
      case 'n': flags |= SH_NOSTARTUP; break;
      case 's': flags |= SH_SILENT; break;
      case 'w': flags |= SH_WEB; break;
      case 'b': flags |= SH_BATCH; break;
      case 't': flags |= SH_INLINEHELP; break;
      case 'S': flags |= SH_STRICT; break;
      case 'd': flags |= SH_DEBUG; break;
      default: return false;
    }
  }
  return word[1] != 0;
}

// "-X": tells a graphical front end which terminal and window this process
// has, then waits for the signal that ends it; no session is made.
[[noreturn]] static void announceTerminal(char const* path) {
  // O_CLOEXEC keeps the announcement file out of the shell that popen starts below.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  fflush(nullptr);
  FILE* answer = popen("tty ; echo $WINDOWID", "r");
  char word[256];
  int window = 0;
  // Both values are required. Without a terminal, tty prints "not a tty": the word reads "not",
  // the number fails at "a", and the result is 1 instead of 2. An unset WINDOWID also leaves it at
  // 1.
  bool asked = answer && fscanf(answer, "%255s%d", word, &window) == 2;
  if (answer) pclose(answer);
  if (!asked) {
    fprintf(stderr, "-X: no terminal window to announce\n");
    exit(1);
  }
  KivString text = KivString::printf("%s %d %d", word, window, static_cast<int>(getpid()));
  ssize_t size = text.length() + 1;  // the NUL ends the announcement
  if (fd < 0 || write(fd, text.c_str(), static_cast<size_t>(size)) != size)
    printf("failed to write to %d\n", fd);
  if (fd >= 0) close(fd);
  kivout.flush();
  fflush(nullptr);
  // With these two ignored, a key press in the terminal does not end the wait. A signal with its
  // default action ends the process inside pause; exit is reached only after a handled one.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  pause();
  exit(0);
}

// i moves only on success and then stands on the value, so the ++i at the end of the loop in
// readOptions steps past both words.
bool KIVShell::takeNext(StringArray& args, int& i, KivString& out) {
  if (i + 1 >= args.count) return false;
  out = args[++i];
  return true;
}

void KIVShell::setBufferSize(char const* value) {
  char* end = nullptr;
  double n = strtod(value, &end);
  int size = 1024;
  if (end != value) {
    double scale = 1;
    // Only the character right after the number counts: "64K" gives 65536, "1.5k" gives 1536, and
    // "64KB" is read as "64K".
    switch (toupper(static_cast<unsigned char>(*end))) {
      case 'K': scale = 1024.0; break;
      case 'M': scale = 1048576.0; break;
      case 'G': scale = 1073741824.0; break;
      default: break;
    }
    double product = std::floor(n * scale);
    // The range is checked before the cast, because converting a double outside int's range is
    // undefined. "4G" is too large and falls back to 1024, as do a text without a number and a
    // size below 1024.
    size = (product >= INT_MIN && product <= INT_MAX) ? static_cast<int>(product) : 1024;
    if (size <= 1023) size = 1024;
  }
  bufferSize = size;
  kivout.write(KivString("BufferSize=") + KivString::printf("%d", size) + "\n");
}

void KIVShell::readOptions(StringArray& args, bool tolerateUnknown, int& next) {
  int i = 1;
  while (i < args.count && args[i].c_str()[0] == '-') {
    // One argument can hold several words, as when a "#!" line passes its options as a single
    // string. The split happens in place, so args.count may grow during the loop, and word must be
    // taken afterwards.
    split_argv(i, args);
    KivString word = args[i];
    char const* w = word.c_str();
    if (!readLetters(w)) {
      KivString value;
      if (word == "-l") {
        logOnExit = true;
      } else if (word == "-X") {
        if (!takeNext(args, i, value)) showCmdLineHelp();
        announceTerminal(value.c_str());
      } else if (word == "-g") {
        scriptName = "guishell.kiv";
      } else if (word == "-x" || word == "-e") {
        if (!takeNext(args, i, value)) showCmdLineHelp();
        commandText = value;
        if (word == "-e") {
          commandText += ";quit;";
          flags |= SH_SILENT;
        }
      } else if (strncmp(w, "-p", 2) == 0) {
        // A bare "-p" leaves home empty, and the constructor then falls back to KIVHOME or the
        // current directory.
        home = w + 2;
      } else if (word == "-v") {
        kivout.write("KIV version 1.70 built May 20 2009 16:37:58\n");
        kivout.flush();
        exit(0);
      } else if (strncmp(w, "-I", 2) == 0) {
        searchPath->insertAt(searchPath->count, KivString(w + 2));
      } else if (strncmp(w, "-D", 2) == 0) {
        defines->insertAt(defines->count, KivString(w + 2));
      } else if (strncmp(w, "-B", 2) == 0) {
        setBufferSize(w + 2);
      } else if (word == "-h") {
        showCmdLineHelp();
      } else if (word == "-m") {
        if (!takeNext(args, i, value)) showCmdLineHelp();
        StringArray names;
        split(value, &names, ",");
        for (int k = 0; k < names.count; ++k) {
          // A name over the limit is reported and skipped, and the startup goes on without it.
          if (modules->count >= MAX_MODULES) {
            kiv_wrer("too many modules: '%s' is not loaded\n", names[k].c_str());
            continue;
          }
          modules->insertAt(modules->count, names[k]);
        }
      } else if (!tolerateUnknown) {
        showCmdLineHelp();
      }
    }
    ++i;
  }
  next = i;
}

// "-l": the command history into HOME/.kiv/seslog.kiv.
static void saveHistoryLog() {
  if (!HList || HList->count == 0) return;
  char const* h = getenv("HOME");
  KivString path = KivString(h ? h : "") + "/.kiv/seslog.kiv";
  // The file is opened for writing from its start, so each saved history replaces the previous
  // one.
  FILE* f = createFileInHome("seslog.kiv");
  if (!f) {
    kiv_wrer("could not save history to %s\n", path.c_str());
    return;
  }
  for (int i = 0; i < HList->count; ++i) {
    KivString const& line = HList->line(i);
    fwrite(line.c_str(), 1, static_cast<size_t>(line.length()), f);
    fputc('\n', f);
  }
  fclose(f);
  wrin("%d history lines written to file %s\n", HList->count, path.c_str());
}

KIVShell::~KIVShell() {
  // The history is saved first, while the session is still whole. After that the parser goes
  // before the sources and code it was built on, and the registry before the classes.
  if (logOnExit) saveHistoryLog();
  delete searchPath;
  searchPath = nullptr;
  state = SHELL_DESTROYING;
  delete parser;
  parser = nullptr;
  freeRegistry(this);
  delete sources;
  delete code;
  sources = nullptr;
  code = nullptr;
  DestroyingShell = 1;
  for (int c = MAX_CLASSES - 1; c >= 0; --c) {
    ClassValue* cls = classes[c];
    // The slot is emptied before the release, so code that runs during the release finds null
    // there and not a class on its way out.
    classes[c] = nullptr;
    releaseValue(cls);
  }
  delete[] classes;
  releaseValue(voidValue);
  releaseValue(zeroValue);
  delete interpreter;
  delete localStack;
  delete modules;
  delete defines;
  delete programArgs;
  delete scriptArgs;
  // Another session may have become current in the meantime; its pointers are left alone.
  if (Current_Shell == this) makeCurrent(nullptr);
  DestroyingShell = 0;
}

KIVShell* moduleSession() { return Current_Shell; }

bool mathTraceOn() { return Current_Shell && shellSwitch(Current_Shell->bugSlot); }

// The cast relies on in->shell being a KIVShell, which holds for the interpreters made by the
// constructors here. An interpreter without a shell, or none at all, gets the current session.
KIVShell* sessionOf(Interpreter* in) { return in && in->shell ? static_cast<KIVShell*>(in->shell) : Current_Shell; }

// ---------------------------------------------------------------------------
// Running texts

bool isOpenBlockCode(int c) {
  // The codes with which the parser says that a text ended inside an unfinished statement.
  // runSource treats them apart from errors, and promptMode keeps the text for more lines. A code
  // added here needs its name in openBlockName too.
  switch (c) {
    case 5: case 6: case 8: case 9: case 10: case 21: case 22: case 25: case 36: case 37: case 38:
      return true;
    default:
      return false;
  }
}

// Each name has three characters, hence the blank in "if ", so the prompt keeps the width it has
// with "kiv".
char const* openBlockName(int c) {
  switch (c) {
    case 5: return "for";
    case 6: return "if ";
    case 8: return "whi";
    case 9: return "swi";
    case 10: return "cls";
    case 21: return "fun";
    case 22: return "mac";
    case 25: return "got";
    case 36: return "srv";
    case 37: return "try";
    case 38: return "...";
    default: return "kiv";
  }
}

namespace {

// Cuts the code array back to `length` instructions.
void cutCode(KivCode* code, int length) {
  // With one instruction or none in the array it is emptied, whatever length was asked for.
  if (code->count <= 1) length = 0;
  code->cut(length);
}

}  // namespace

void KIVShell::dropSource(Source* src) {
  // The record is found by its address and not by its name, since many texts share a name such as
  // "stdin".
  for (int i = sources->count - 1; i >= 0; --i)
    if (sources->items[i] == src) {
      sources->Free(i);
      return;
    }
}

int KIVShell::runBuffer(Interpreter* in, Parser* given, char const* srcName, char const* text, int length,
                        bool showValues, char const* directory) {
  // No text counts as a run that succeeded.
  if (!text) {
    lastStatus = exitValue = 0;
    return 0;
  }
  return runSource(in, given, new Source(text, srcName, length), showValues, directory);
}

int KIVShell::runOwnedBuffer(Interpreter* in, char const* srcName, char* text, size_t length, bool showValues) {
  return runSource(in, nullptr, Source::adopt(text, length, srcName), showValues, nullptr);
}

int KIVShell::runSharedText(Interpreter* in, char const* srcName, KivString const& whole, int offset, int length,
                            bool showValues) {
  return runSource(in, nullptr, new Source(whole, offset, srcName, length), showValues, nullptr);
}

// Answers 0 on success, the parser's code for a text that does not compile or is incomplete,
// RUN_STACK_OVERFLOW, or 1 for a failed run. The source list holds src from the Insert on. A given
// parser is reset and stays the caller's; one made here must be deleted on every way out, the
// rethrows included.
int KIVShell::runSource(Interpreter* in, Parser* given, Source* src, bool showValues, char const* directory) {
  if (!in) in = interpreter;
  lastStatus = 0;
  exitValue = 0;
  sources->Insert(src);
  Parser* p = given;
  if (p) p->Reset(src, sources, code, rootList);
  else p = new Parser(src, sources, code, rootList, false);
  p->echoValues = showValues;
  p->strictNames = (flags & SH_STRICT) != 0;
  KivString savedDir = p->dir;
  if (directory) p->dir = directory;
  // Where the new code will begin. Cutting back to this count removes the text's own code and
  // nothing older.
  int before = code->count;
  int errorStart = code->count ? code->count - 1 : 0;
  int first = 0;
  bool ok = false, outOfMemory = false;
  // Only the outermost run clears sigQuit. A nested one would otherwise swallow an interrupt that
  // is meant to stop the whole run.
  bool outermost = in->nestedRuns == 0;
  if (outermost) sigQuit = 0;
  try {
    ok = p->parse(first, 1);
  } catch (std::bad_alloc const&) {
    outOfMemory = true;
  } catch (EOutOfMemory const&) {
    outOfMemory = true;
  }
  if (outOfMemory) {
    // A text too large for memory fails as a compile failure does; its
    // code goes first unless it defined what stays.
    if (!p->keepsCode) cutCode(code, before);
    kiv_wrer("out of memory\n");
  }
  int end = code->count;
  if (directory) p->dir = savedDir;
  // A failure without a code of its own becomes 1, so it can not pass for success; 1 is no
  // open-block code either.
  int compileCode = ok ? 0 : (p->errorCode ? p->errorCode : 1);
  // A failed parse with the flag set counts as interrupted. In a nested run the flag stays set, so
  // the outermost run still sees it and writes the message.
  bool interrupted = !ok && sigQuit;
  if (interrupted && outermost) {
    sigQuit = 0;
    writeInterruptMessage();
  }
  if (!ok && !isOpenBlockCode(compileCode)) {
    p->getErrorInstr(errorStart);
    QuitShell = !interrupted && errorAction() == "quit";  // an interrupt ends no session
    if (p != given) delete p;
    return compileCode;
  }
  // kivPrompt reads both: the status for the block's name, openDepth for the indentation.
  lastStatus = compileCode;
  openDepth = p->openStatements;
  bool runFailed = false;
  if (isOpenBlockCode(compileCode)) {
    incomplete = true;
    // The incomplete text's code goes, because promptMode hands in the whole text again together
    // with the next line.
    cutCode(code, before);
  } else {
    incomplete = false;
    // A text run from inside another run (a dollar substitution) leaves
    // the overflow to the outermost run, which owns the stacks.
    int depth = in->valueStack->count;
    try {
      runFailed = !runCode(in, first);
    } catch (EStackOverflow&) {
      if (!outermost) {
        if (p != given) delete p;
        throw;
      }
      // Reported where it happened, but outside any try block: the
      // overflow ends the whole run.
      KivInstr* at = in->currentInstr();
      clearStacks(in);
      in->iwrer(at, "stack overflow\n");
      if (p != given) delete p;
      return RUN_STACK_OVERFLOW;
    } catch (std::bad_alloc const&) {
      if (!outermost) {
        if (p != given) delete p;
        throw;
      }
      runFailed = stopForMemory(in);
    } catch (EOutOfMemory const&) {
      if (!outermost) {
        if (p != given) delete p;
        throw;
      }
      runFailed = stopForMemory(in);
    }
    // A "$" form gives every value its text holds, where a statement takes
    // one: the outermost run ends with the stack at its entry depth, so
    // nothing is left without a taker.
    if (outermost) in->unwindTo(depth, false);
  }
  // A text of its own that left nothing behind goes once it has run: its
  // code (still the last in the array) and its record.
  if (p != given && !p->keepsCode && !isOpenBlockCode(compileCode) && code->count == end) {
    cutCode(code, before);
    dropSource(src);
  }
  if (p != given) delete p;
  // An unfinished "if" arrives here with lastStatus 6: exitValue becomes 1 and 6 is returned. A
  // failed run whose status is still 0 gets 1.
  if ((runFailed || isOpenBlockCode(compileCode)) && lastStatus == 0) lastStatus = 1;
  if (lastStatus) exitValue = 1;
  return lastStatus;
}

// Runs the new code from `first` with no end index; a quit or the error
// action "quit" leaves the interpreter aborted, which ends the session.
// An interrupt ends the outermost run where it is: what it left on the
// stacks goes, the session and its variables stay. One that came while
// the code was compiled or read (the flag is cleared before) ends the run
// before its first step.
bool KIVShell::runCode(Interpreter* in, int first) {
  int result = -1;
  bool outermost = in->nestedRuns == 0;
  int ok = in->runSubCode(first, -1, result);
  // What the run still has pending is written before an interrupt message can follow it.
  flushPendingWrites();
  QuitShell = in->aborted;
  if (outermost && sigQuit) {
    sigQuit = 0;
    clearStacks(in);
    writeInterruptMessage();
  }
  return ok != 0;
}

// After a stack overflow: the frames and operands of the broken run go.
// Memory for the loop's own records (the first run of a long text) was
// not to be had: the run ends as a failed statement ends it.
bool KIVShell::stopForMemory(Interpreter* in) {
  // The true is stored by runSource as runFailed.
  clearStacks(in);
  kiv_wrer("out of memory\n");
  return true;
}

// The local stack belongs to the session, the others to the interpreter, and either may be
// missing. Each count goes down before its value is released, so a stack does not list a value
// that is being freed.
void KIVShell::clearStacks(Interpreter* in) {
  if (localStack) {
    while (localStack->count > 0) releaseValue(localStack->items[--localStack->count]);
    localStack->base = localStack->mark = 0;
  }
  if (in) {
    in->unwindTo(0);
    // A run ended inside a statement (an interrupt during a method call)
    // leaves the scopes and objects it entered: they go with it.
    leaveScopesTo(in, 0);
    while (in->objectStack->count > 0) releaseValue(in->objectStack->items[--in->objectStack->count]);
    in->jumpTo(-1);
  }
}

// Compiles without running. The code and its source record both stay, and an exception from the
// parser goes on to the caller.
int KIVShell::compileBuffer(char const* srcName, char const* text, bool reportLoaded) {
  lastStatus = 0;
  if (!text) return 0;
  Source* src = new Source(text, srcName);
  sources->Insert(src);
  Parser p(src, sources, code, rootList, false);
  p.strictNames = (flags & SH_STRICT) != 0;
  p.reportLoads = reportLoaded;
  int first = 0;
  return p.parse(first, 0) ? 0 : (p.errorCode ? p.errorCode : 1);
}

// A compiled-code file: read into the code array with an end instruction
// and run. A file that does not read answers RUN_BAD_CODE; a run that
// fails answers 1.
int KIVShell::runCompiledFile(int fd, char version) {
  // The file's code is appended, so the old count is the index of its first instruction: with 120
  // instructions present, the run starts at 120.
  int first = code->count;
  bool outermost = interpreter->nestedRuns == 0;
  // Cleared before the file is read, not after, so an interrupt during the reading still stops the
  // run.
  if (outermost) sigQuit = 0;
  if (!readCode(fd, version, true)) return RUN_BAD_CODE;
  try {
    int depth = interpreter->valueStack->count;
    bool ran = runCode(interpreter, first);
    // As after a text: nothing stays on the stack without a taker.
    if (outermost) interpreter->unwindTo(depth, false);
    return ran ? 0 : 1;
  } catch (EStackOverflow&) {
    // Reported where it happened, as for a compiled text.
    KivInstr* at = interpreter->currentInstr();
    clearStacks(interpreter);
    interpreter->iwrer(at, "stack overflow\n");
  }
  return RUN_STACK_OVERFLOW;
}

int KIVShell::readCode(int fd, char version, bool append) {
  return code->read(fd, version, rootFolder, nullptr, append) != 0;
}

int KIVShell::runScript(char const* path, bool inOwnDirectory, bool quiet, bool changeDirectory) {
  KivString foundIn;
  // Every way out below has to close fd. A file that is not found is a success for a quiet caller,
  // which is how startup runs the startup file.
  int fd = open_file(path, KivString("."), home, searchPath, foundIn, this);
  if (fd < 0) {
    if (quiet) return 0;
    kiv_wrer("file '%s' not found\n", path);
    return 1;
  }
  if (scriptDepth >= MAX_SCRIPT_DEPTH) {
    close(fd);
    kiv_wrer("recursive script calls\n");
    return 1;
  }
  // The destructor lowers the depth on each return and also when an exception passes through, so a
  // broken script does not use up the limit for later ones.
  struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } guard(scriptDepth);
  char version = 0;
  if (isQVXFile(fd, version)) {
    int r = runCompiledFile(fd, version);
    close(fd);
    return r;
  }
  bool moved = inOwnDirectory && changeDirectory;
  // Taken before the change of directory; both the normal end and the catch block go back to it.
  KivString back = currentDir;
  if (moved) {
    // "." says only that the path was good as given, so the directory comes from the path itself;
    // otherwise the directory where the search succeeded is used.
    KivString d = foundIn == "." ? getPath(KivString(path)) : foundIn;
    if (d.length()) chDir(d.c_str());
  }
  size_t length = 0;
  char* text = readFile(fd, &length);
  close(fd);
  // Stays 1, a failure, when the file can not be read.
  int r = 1;
  try {
    // The source list takes the text over: it is held once.
    if (text) r = runOwnedBuffer(interpreter, path, text, length, true);
  } catch (...) {
    // A stack overflow on its way to the outermost run.
    if (moved) chDir(back.c_str());
    throw;
  }
  if (moved) chDir(back.c_str());
  return r;
}

int KIVShell::runScript(int fd) {
  size_t length = 0;
  char* text = readFile(fd, &length);
  return runOwnedBuffer(interpreter, "stdin", text, length, true);
}

void KIVShell::add_defines(StringArray const& list) {
  for (int i = 0; i < list.count; ++i) {
    KivString entry = list[i];
    char const* e = entry.c_str();
    char const* eq = strchr(e, '=');
    // "A" is defined as "1", "A=" as an empty text, and "A=b" as "b". The text ends at a second
    // '=', so "A=b=c" also gives "b".
    if (!eq) {
      rootList->add_define(entry, KivString("1"));
      continue;
    }
    char const* second = strchr(eq + 1, '=');
    KivString text = second ? KivString(eq + 1, static_cast<int>(second - eq - 1)) : KivString(eq + 1);
    rootList->add_define(KivString(e, static_cast<int>(eq - e)), text);
  }
}

void KIVShell::add_search_path(char const* text) {
  StringArray pieces;
  split(KivString(text ? text : ""), &pieces, ";");
  for (int i = 0; i < pieces.count; ++i) searchPath->insertAt(searchPath->count, pieces[i]);
}

// Answers 1 when the directory is current afterwards and 0 when the change failed. The new name is
// asked from the system, so ".." is stored as a full path, and the parser's directory follows.
// There may be no parser yet, as in the constructor.
int KIVShell::chDir(char const* path) {
  if (currentDir == path) return 1;
  if (::chdir(path) != 0) return 0;
  currentDir = withSlash(getCurDir());
  if (parser) parser->dir = currentDir;
  return 1;
}

KivString KIVShell::kivPrompt() {
  KivString templ("%p/%c> ");
  if (promptVar) {
    Value* v = promptVar->getValue(interpreter);
    // A prompt variable that holds no string is ignored, and the built-in template stays.
    if (v && v->type == 's') templ = v->asString(nullptr, nullptr);
  }
  KivString out("");
  char const* t = templ.c_str();
  for (int i = 0; t[i]; ++i) {
    // A '%' at the very end is copied, since nothing follows it to select a value.
    if (t[i] != '%' || !t[i + 1]) {
      out += t[i];
      continue;
    }
    char c = t[++i];
    switch (c) {
      case '%': out += '%'; break;
      case 'T': {
        time_t now = time(nullptr);
        char buf[16];
        strftime(buf, sizeof buf, "%H:%M:%S", localtime(&now));
        out += buf;
        break;
      }
      case 'c': out += isOpenBlockCode(lastStatus) ? openBlockName(lastStatus) : "kiv"; break;
      case 'p': out += currentFolder ? currentFolder->asString(nullptr, nullptr) : KivString(""); break;
      case '#': break;
      default:
        out += '%';
        out += c;
    }
  }
  // Two blanks for each open statement: with status 6, a depth of 1 and the built-in template, the
  // prompt is the folder, "/if > " and two blanks.
  for (int i = 0; i < openDepth; ++i) out += "  ";
  return out;
}

// ---------------------------------------------------------------------------
// Helpers of the session

void split_argv(int index, StringArray& list) {
  if (index < 0 || index >= list.count) return;
  KivString entry = list[index];
  StringArray words;
  KivString word("");
  bool quoted = false, inWord = false;
  for (char const* p = entry.c_str(); *p; ++p) {
    // The quotes stay in the word: -x "a b" becomes -x and "a b" with its quotes, and startup
    // removes them from the command text. Several blanks in a row make no empty words, and an
    // entry of blanks alone is left unchanged.
    if (*p == '"') quoted = !quoted;
    if (*p == ' ' && !quoted) {
      if (inWord) words.insertAt(words.count, word);
      word = "";
      inWord = false;
      continue;
    }
    word += *p;
    inWord = true;
  }
  if (inWord) words.insertAt(words.count, word);
  if (!words.count) return;
  list[index] = words[0];
  for (int k = 1; k < words.count; ++k) list.insertAt(index + k, words[k]);
}

void showCmdLineHelp() {
  static char const* const lines[] = {
      "kiv [options] [inputCommand_file [output file]]\n",
      "Options: -b : inhibit Buffered output\n",
      "         -l : (log) automatically save ~/.kiv/seslog.kiv upon quit\n",
      "         -n : do Not execute $HOME/.kiv/startup.kiv file\n",
      "         -s : Silent and Script mode \n\t(shell.warn=no shell.commands=no shell.info=no "
      "shell.more=no error.action = 'quit')\n",
      "         -p : set path for KIVHOME and KIVSCRIPTDIR, e.g. -p/opt/kiv/\n",
      "         -w : web cgi mode: combination of -p and -s, e.g. -w/opt/kiv/\n",
      "         -d display-string : display to a remote machine\n",
      "         -v : show version\n",
      "         -d : debug mode (shell.bug=yes)\n",
      "         -x \"kiv-commands\" : execute ';'-separated commands\n",
      "         -e \"kiv-commands\" : execute kiv-commands and quit\n",
      "         -g : starts gui shell. (alias for 'kiv guishell.kiv')\n",
      "         -m module,module,... : load specified modules at startup\n",
      "         -Bnnn[K|M] : set BufferSize to the specified size in bytes or K/Mbytes\n",
      "         -Dname     : define alias 'name' with the string `1' as its definition\n",
      "         -Dname=value : define alias 'name' with the value as its definition\n",
      "         -Ipath     : path to scripts\n"};
  for (char const* line : lines) kivout.write(line);
  kivout.flush();
  // This call does not come back, and readOptions relies on it: after a missing value it would
  // otherwise go on with an empty one.
  exit(1);
}

FILE* createFileInHome(char const* fileName) {
  char const* h = getenv("HOME");
  KivString dir = KivString(h ? h : "") + "/.kiv";
  KivString file = dir + "/" + fileName;
  struct stat st;
  // The directory is made only when both the file and the directory are missing. One level is
  // created, so HOME itself must exist. The caller closes the file, whose old contents are gone.
  if (::stat(file.c_str(), &st) != 0 && ::stat(dir.c_str(), &st) != 0 &&
      mkdir(dir.c_str(), 0754) != 0)
    return nullptr;
  return fopen(file.c_str(), "w");
}

// ---------------------------------------------------------------------------
// Conversions and the process frame

void KivInit() {
  makeSharedLogicals();
  // The tests here and at the end let KivInit be called again without a second word table or
  // convertors entered twice. KivDone sets rwords to null, so a later KivInit makes the table
  // anew.
  if (!rwords) rwords = new Rwords();
  Scaner::initsingleDivsTab();
  InitConvertTable();
  if (!autoConvertorCount()) InitAutoConvertors();
}

void KivDone() {
  delete rwords;
  rwords = nullptr;
  freeSharedLogicals();
}

// ---------------------------------------------------------------------------
// The interactive shell

bool KIVShell::checkCreateStartup(KivString& path) {
  char const* h = getenv("HOME");
  path = KivString(h ? h : "") + "/.kiv/startup.kiv";
  // This test must come first, because createFileInHome would empty an existing startup file. A
  // new file holds only comments, so running it right away changes nothing.
  if (fileExists(path)) return true;
  FILE* f = createFileInHome("startup.kiv");
  if (!f) return false;
  fputs("# Kiv Shell startup file \n", f);
  fputs("# You may add code to customize your KIV environment \n\n", f);
  fclose(f);
  return true;
}

// Answers 0 only when the prompt should follow. The order is the command text, the startup file,
// the script, then standard input; a quit in one of them keeps the later ones from running.
int KIVShell::startup(bool runCommand, bool) {
  if (runCommand && commandText.length()) {
    int n = commandText.length();
    // The length test keeps a single '"' from counting as both the opening and the closing quote.
    bool quoted = n >= 2 && commandText.c_str()[0] == '"' && commandText.c_str()[n - 1] == '"';
    runSharedText(interpreter, "stdin", quoted ? KivString(commandText.c_str() + 1, n - 2) : commandText, 0, -1,
                  true);
  }
  if (QuitShell) return 1;
  if (!(flags & (SH_NOSTARTUP | SH_SILENT))) {
    KivString path;
    if (checkCreateStartup(path)) runScript(path.c_str(), true, true, true);
  }
  if (scriptName.length() && runScript(scriptName.c_str(), false, false, true) != 0) {
    QuitShell = true;
    // A script that does not compile, or is not found, reports this only by its result; exitValue
    // is set here so the process does not end as if it had succeeded.
    if (!exitValue) exitValue = 1;
    return 1;
  }
  if (QuitShell) return 1;
  if (scriptName.length()) return 1;
  // Standard input that is not a terminal is a script, whether or not
  // input is waiting yet; the prompt runs only on a terminal.
  if (!isatty(0)) {
    int r = runScript(0);
    QuitShell = true;
    // A successful script answers 0, which the caller would take as the sign to start the prompt,
    // so 1 is returned instead.
    return r ? r : 1;
  }
  return 0;
}

void KIVShell::buildInlineHelp() {
  if (!rootList) return;
  for (int i = 0; i < rootList->count; ++i) {
    KivObjectValue* o = rootList->atObj(i);
    Value* v = o ? o->getValue(interpreter) : nullptr;
    // Only built-in functions get this help; functions defined by the user are passed over.
    if (!v || v->type != 'f' || v->isUser()) continue;
    if (auto* f = dynamic_cast<BuildFunctionValue*>(v)) f->buildPromptHelp();
  }
}

// A line from the line editor with the history; false when the session
// quits while it is read (Ctrl-C, Ctrl-D, the quit flag): that line is not run.
static bool promptLine(char const* prompt, KivString& line) {
  line = readline(prompt, 0, KivString(""), nullptr, true, nullptr, false, true, false);
  return !QuitShell;
}

int KIVShell::promptMode(bool firstTime) {
  if (QuitShell) return 0;
  if (firstTime) {
    rootList->Insert(new AliasValue(KivString("ls"), KivString("list")));
    rootList->Insert(new AliasValue(KivString("rm"), KivString("delete")));
    // With SH_INLINEHELP the constructor has already built the help.
    if (!(flags & SH_INLINEHELP)) buildInlineHelp();
  }
  KivString kept("");
  while (!QuitShell) {
    KivString line;
    if (!promptLine(nullptr, line)) break;
    bool joined = true;
    // A backslash at the end joins lines: "a\" followed by "b" becomes "a", a newline and "b". The
    // joined line is tested again, so the text may go on over many lines. If the session quits in
    // between, the unfinished line is dropped.
    while (line.length() && line.c_str()[line.length() - 1] == '\\') {
      KivString more;
      line = KivString(line.c_str(), line.length() - 1);
      if (!promptLine(" ", more)) {
        joined = false;
        break;
      }
      line += "\n";
      line += more;
    }
    if (!joined) break;
    // An empty line leaves kept as it is, so an open block can still be continued.
    if (!line.length()) continue;
    if (line == "quit all") break;
    // The whole text is compiled again with each line, since runSource removed the code of the
    // incomplete attempt. After "for" without its end, the next line is compiled together with
    // that first one.
    KivString text = kept.length() ? kept + "\n" + line : line;
    parser->partialInput = true;
    int r = runBuffer(interpreter, parser, "stdin", text.c_str(), -1, true, nullptr);
    parser->partialInput = false;
    // Any other result, an error included, drops the collected text, and the next line starts a
    // new one.
    kept = isOpenBlockCode(r) ? text : KivString("");
  }
  return 0;
}
