// The part of the session the compiler reads: the option flags, where
// scripts and modules are found, the code array and the compiled texts, and
// the command and function objects it places into code itself.
#ifndef KIV_FRONTEND_COMPILESESSION_H
#define KIV_FRONTEND_COMPILESESSION_H

#include <cstdint>

#include "objects/objectsession.h"

class KivCode;
class Sources;

// Option bits of CompileSession::flags.
enum ShellFlag : uint32_t {
  SH_NOSTARTUP = 0x1,   // -n: the interactive start-up skips the startup file
  SH_SILENT = 0x2,      // -s, -e: silent script mode
  SH_COMMANDS = 0x4,    // the start value of the switch `commands`
  SH_WEB = 0x8,         // -w: web mode
  SH_BATCH = 0x10,      // -b: no pager
  SH_PROFILE = 0x40,    // set by the compiler at the profile statement
  SH_STRICT = 0x80,     // -S: variables must be declared before use
  SH_POSITIONS = 0x100, // compiled-code files carry source names and lines (no option sets it)
  SH_DEBUG = 0x200,     // -d
  SH_INLINEHELP = 0x400 // -t: prompt help of every built-in at start
};

class CompileSession : public ObjectSession {
 public:
  StringArray* searchPath = nullptr;  // the script search path
  uint32_t flags = 0;        // ShellFlag bits
  KivString home;            // home directory of the language
  KivString scriptName;      // script named on the command line

  KivCode* code = nullptr;             // grows for the whole session
  Sources* sources = nullptr;          // every compiled text

  // Filled by the vocabulary registration.
  // Command objects the compiler recognises.
  Value* showCommand = nullptr;
  Value* readCommand = nullptr;
  Value* deleteCommand = nullptr;
  Value* unixCommand = nullptr;
  Value* setCommand = nullptr;
  Value* mkdirCommand = nullptr;
  Value* helpCommand = nullptr;
  Value* selectionConstructor = nullptr;
  // Function objects the compiler places into code directly.
  Value* unixFunction = nullptr;
  Value* execSqlFunction = nullptr;
};

// The running session's compiler part; kept in step with Current_Shell.
extern CompileSession* Current_CompileSession;

#endif
