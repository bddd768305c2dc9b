// The session object: options, search paths, the registry and class table,
// the code array and sources, the compiler and the interpreter of one
// user's work; the run routines that compile and run script text; the
// process start and end around a session.
#ifndef KIV_SESSION_KIVSH_H
#define KIV_SESSION_KIVSH_H

#include <cstdint>
#include <cstdio>

#include "interpreter/runsession.h"

class FolderValue;
class Parser;
class Source;
class StringArray;
template <class T>
struct KivStack;

// Result codes of the run routines beyond the compiler's codes.
const int RUN_STACK_OVERFLOW = 34;
const int RUN_BAD_CODE = 35;

// Script files running inside each other at most (run-time `call $x`).
const int MAX_SCRIPT_DEPTH = 32;

// Most module names the "-m" options may give.
const int MAX_MODULES = 20;

// The session is built from the parts each layer reads: values
// (ValueSession), registry and classes (ObjectSession), compiler
// (CompileSession) and run (RunSession).
class KIVShell final : public RunSession {
 public:
  KivString name;            // "KIV" and the time of construction
  KivString commandText;     // "-x" / "-e" text (interactive start-up only)

  Parser* parser = nullptr;            // the session's own compiler
  KivStack<Value*>* localStack = nullptr;  // lent to the interpreter

  // State of the last text run.
  bool incomplete = false;   // it ended inside an open construct
  bool logOnExit = false;    // "-l"
  int openDepth = 0;         // open constructs after it
  int lastStatus = 0;        // its result code
  int exitValue = 0;         // 1 after a failed text; the quit command's value
  int bufferSize = 0;        // "-B": handler buffer size, 0 for the default
  int scriptDepth = 0;       // script files running inside each other

  KivString moduleNames;     // started module macros separated by ','
  StringArray* modules = nullptr;      // "-m" names, at most MAX_MODULES
  StringArray* defines = nullptr;      // "-D" entries
  StringArray* programArgs = nullptr;  // own arguments, program name first
  StringArray* scriptArgs = nullptr;   // the script name and its arguments

  // Filled by the vocabulary registration.
  FolderValue* miscFolder = nullptr;
  FolderValue* shellFolder = nullptr;
  FolderValue* errorFolder = nullptr;
  FolderValue* outFolder = nullptr;
  Value* promptVar = nullptr;
  Value* editorVar = nullptr;
  Value* browserVar = nullptr;
  Value* errorFormatVar = nullptr;
  Value* errorActionVar = nullptr;
  Value* errorMessageVar = nullptr;
  Value* varStringLengthVar = nullptr;
  Value* randomSeedVar = nullptr;
  Value* delimiterVar = nullptr;
  // Link slots of the switches of the folder shell; -1 until registered.
  int errorSlot = -1, moreSlot = -1, commandsSlot = -1, infoSlot = -1, warnSlot = -1,
      bugSlot = -1;

  Value* voidValue = nullptr;   // held once
  Value* zeroValue = nullptr;   // the integer 0, held once

  // A bare session for the value model and its tests: class table,
  // registry, code, compiler and interpreter; no options, no vocabulary.
  KIVShell();
  // A session from its arguments (argv[0] is the program name). The
  // vocabulary is registered with `registerVocabulary`; unknown options
  // show the usage and exit unless `tolerateUnknown`.
  KIVShell(int argc, char** argv, bool keep, bool registerVocabulary, bool tolerateUnknown);
  ~KIVShell();
  KIVShell(KIVShell const&) = delete;
  KIVShell& operator=(KIVShell const&) = delete;

  // ---- running texts (result codes: 0, a compiler code, >= 1 failed,
  // RUN_STACK_OVERFLOW, RUN_BAD_CODE)

  // Compiles `text` (copied into the source list under `name`) with
  // `parser` (a new one when null) and runs the new code. `length`, when
  // not -1, is the count of bytes given: a NUL byte before it is refused.
  int runBuffer(Interpreter* in, Parser* parser, char const* name, char const* text, int length,
                bool showValues, char const* directory) override;
  // The same with a new parser over a text held once: `text` (malloc'd,
  // `length` bytes) is taken over by the source list, freed even on failure.
  int runOwnedBuffer(Interpreter* in, char const* name, char* text, size_t length, bool showValues);
  // The same over the text of `whole` from byte `offset` on, shared (a
  // request buffer) rather than copied; `length` as for runBuffer.
  int runSharedText(Interpreter* in, char const* name, KivString const& whole, int offset, int length,
                    bool showValues) override;
  // Compiles without running.
  int compileBuffer(char const* name, char const* text, bool reportLoaded) override;
  // Finds a script along ".", home, the script's directory and the search
  // path, and runs it.
  int runScript(char const* path, bool inOwnDirectory, bool quiet, bool changeDirectory) override;
  // Runs all that descriptor fd gives, under the name "stdin".
  int runScript(int fd);
  // Compiles the text of `src` (put into the source list here) and runs it.
  int runSource(Interpreter* in, Parser* parser, Source* src, bool showValues, char const* directory);

  // Reads a compiled-code file into the code array (root folder, no
  // imports); true on success.
  int readCode(int fd, char version, bool append);
  void add_defines(StringArray const& list);
  void add_search_path(char const* text);
  int chDir(char const* path) override;

  // The prompt of the interactive shell from shell.prompt.
  KivString kivPrompt();

  // ---- the interactive shell
  // Runs the command text, the startup file, the named script or what
  // standard input holds; nonzero ends the session.
  int startup(bool runCommand, bool ignoreGui);
  // The read-run loop at the prompt until QuitShell or "quit all".
  int promptMode(bool firstTime);
  // The prompt help of every built-in function of the registry.
  void buildInlineHelp();
  // HOME/.kiv/startup.kiv into `path`, made when missing; false when it
  // cannot be made.
  bool checkCreateStartup(KivString& path);

 private:
  void makeBase();
  void readOptions(StringArray& args, bool tolerateUnknown, int& next);
  bool readLetters(char const* word);
  void setBufferSize(char const* value);
  bool takeNext(StringArray& args, int& i, KivString& out);
  // Runs the code array from `first`; false when the run failed.
  bool runCode(Interpreter* in, int first);
  int runCompiledFile(int fd, char version);
  // Empties the value and local-variable stacks after a stack overflow.
  void clearStacks(Interpreter* in);
  // Ends a run that memory for the loop could not be had for; true.
  bool stopForMemory(Interpreter* in);
  // Frees the record of a text whose code is gone.
  void dropSource(Source* src);
};

// The running session.
extern KIVShell* Current_Shell;
// The session of `in`, else the running one.
KIVShell* sessionOf(Interpreter* in);
// The first argument of the session (the program name).
extern KivString KIVfilename;
// Set by the destructor once the code and sources are gone.
extern int DestroyingShell;
extern int debugMode;

// Whether a compiler code means that the text ended inside an open construct.
bool isOpenBlockCode(int code);
// The compiler's three-character name of an open-block code ("for", "if "...).
char const* openBlockName(int code);

// Replaces entry `index` of `list` by its words: blanks separate words
// except inside double quotes (which stay in the word).
void split_argv(int index, StringArray& list);

// Writes the usage text and exits with status 1.
[[noreturn]] void showCmdLineHelp();

// The file `name` in HOME/.kiv, opened for writing (the directory is made
// when missing); null when it cannot be had.
FILE* createFileInHome(char const* name);

// Registers the whole vocabulary into the session's root list. The two
// arrays become shell.kivArgs and shell.scriptArgs (empty when null).
// Defined by vocabulary/, the layer above the library: a session asked for
// the vocabulary registers it from its constructor.
void addDefObjects(KIVShell* shell, StringArray* programArgs, StringArray* scriptArgs);

// Starts the Oracle client environment once per process (later calls do
// nothing); defined by db/, above the session, which calls it first thing.
int OracleInit();

// Process start, before the first session: the shared logical values, the
// option-word table, the scanner's tables and the conversion table.
// Process end: the shared values go.
void KivInit();
void KivDone();

#endif
