// The part of the session the byte-code run reads: the working directory,
// the string-translation setting, and the run routines statements call.
#ifndef KIV_INTERPRETER_RUNSESSION_H
#define KIV_INTERPRETER_RUNSESSION_H

#include "frontend/compilesession.h"

class Parser;

class RunSession : public CompileSession {
 public:
  KivString currentDir;      // working directory with a trailing "/"
  Value* translateStringVar = nullptr;  // filled by the vocabulary registration

  // The run routines, filled by session/: running a text needs the
  // session's compiler, code array and start-up state. Result codes as
  // those of the session (session/kivsh.h).

  // Compiles `text` (copied into the source list under `name`) with
  // `parser` (a new one when null) and runs the new code. `length`, when
  // not -1, is the count of bytes given: a NUL byte before it is refused.
  virtual int runBuffer(Interpreter* in, Parser* parser, char const* name, char const* text, int length,
                        bool showValues, char const* directory) = 0;
  // The same with a new parser and no directory over the text of `whole`
  // from byte `offset` on, which the source list shares rather than copies.
  virtual int runSharedText(Interpreter* in, char const* name, KivString const& whole, int offset, int length,
                            bool showValues) = 0;
  // Finds a script along ".", home, the script's directory and the search
  // path, and runs it.
  virtual int runScript(char const* path, bool inOwnDirectory, bool quiet, bool changeDirectory) = 0;
  // Changes the working directory; 0 when it cannot be changed.
  virtual int chDir(char const* path) = 0;
};

// The running session's run part; kept in step with Current_Shell.
extern RunSession* Current_RunSession;

#endif
