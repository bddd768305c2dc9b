// The remaining shell commands: sort, pause, clear, set directory, rename,
// unix, edit, connect and disconnect, make and delete index, and the words
// that are accepted and do nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "arrays/basearrayvalues.h"
#include "foundation/pendingwrites.h"
#include "arrays/indexvalues.h"
#include "arrays/tablevalues.h"
#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "interpreter/liteparser.h"
#include "objects/argaccess.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "session/commands.h"
#include "session/kivsh.h"
#include "session/kivsh_editor.h"
#include "values/intvalues.h"
#include "arrays/stringvalues.h"

namespace {

// Keys of one sort: at most 99 columns or 99 companion arrays.
const int MAX_SORT_KEYS = 99;

// Compared with the id of an RWordValue. None may be 0, since wordId uses 0 for an argument that
// is no reserved word.
const int WORD_NUMBER = 412, WORD_UNIQUE = 413, WORD_REVERSE = 414, WORD_ICASE = 486;

Value* voidOf(Interpreter* in) { return in ? in->voidValue : nullptr; }

bool isVariable(Value* v) { return v && (v->type == '%' || v->type == '&'); }

Value* valueOf(Value* a, Interpreter* in) { return a ? a->getValue(in) : nullptr; }

// The word id of a reserved-word argument, 0 for anything else.
int wordId(Value* a, Interpreter* in) {
  // A reserved word may yield no value of its own, in which case the argument itself is examined.
  Value* v = valueOf(a, in);
  if (!v) v = a;
  return v && v->type == 'w' ? static_cast<RWordValue*>(v)->id : 0;
}

// Collects the flag words of a sort. take tells whether the word was a flag and only ever sets
// fields, so clearing them means assigning a fresh SortFlags.
struct SortFlags {
  int number = 0, unique = 0, reverse = 0, icase = 0;
  bool take(int word) {
    switch (word) {
      case WORD_NUMBER: number = 1; return true;
      case WORD_UNIQUE: unique = 1; return true;
      case WORD_REVERSE: reverse = 1; return true;
      case WORD_ICASE: icase = 1; return true;
      default: return false;
    }
  }
};

// Null unless the value is an array that belongs to a table; cmdSort uses this to choose between
// sorting a table and sorting loose arrays.
BaseArrayValue* columnArray(Value* v) {
  return v && v->isArray() && v->OfTable() ? static_cast<BaseArrayValue*>(v) : nullptr;
}

// Sorts the rows of one table by several columns. Flags apply to the column they follow: with
// column a, reverse, column b, number, keys[0] is a with reverse set and keys[1] is b with number
// set. At least one argument must be a column of the table, which cmdSort has checked, because
// keys[0].column is used without a test.
Value* sortTable(int argc, Value** argv, TableValue* table, Interpreter* in) {
  // Comparing items may run script code (operators of script classes).
  ValueHold held(table);
  // One slot more than the limit: the sort call is given no key count, and the zeroed slot leaves
  // a null column after the last key even when all 99 are used.
  KeyAttr keys[MAX_SORT_KEYS + 1];
  int count = 0;
  SortFlags flags;
  auto store = [&]() {
    // The flags gathered so far are copied into the newest key each time a flag word arrives, so
    // no step is needed after the last argument.
    int k = count > 0 ? count - 1 : 0;
    keys[k].number = flags.number;
    keys[k].unique = flags.unique;
    keys[k].reverse = flags.reverse;
    keys[k].icase = flags.icase;
  };
  std::memset(keys, 0, sizeof keys);
  for (int i = 0; i < argc; ++i) {
    if (int word = wordId(argv[i], in)) {
      if (flags.take(word)) store();
      continue;
    }
    BaseArrayValue* column = columnArray(valueOf(argv[i], in));
    // The keys order the rows of a single table, so a column of another table is refused before
    // anything moves.
    if (!column || column->OfTable() != table) return in->kiv_wrer("table column expected\n");
    if (count == MAX_SORT_KEYS) return in->kiv_wrer("too many keys in command sort (at most %d)\n", MAX_SORT_KEYS);
    // Each column starts with no flags, so those of the key before it do not carry over.
    flags = SortFlags();
    keys[count++] = KeyAttr{column, 0, 0, 0, 0};
  }
  // Marks from earlier sorts are dropped first, because the rows are about to change order under
  // every column.
  table->clearSortFlag();
  int n = keys[0].column->size(0, -1);
  if (n > 0) {
    // The bounds are row indexes with the last one included, hence n - 1; an empty table skips the
    // sort and gets no mark.
    MultyKeyQuickSort(keys, 0, n - 1, 0, 0, 0, 0, 0, in);
    if (sigQuit) return nullptr;  // interrupted: the rows are unchanged, and the command gives no result
    // The mark is the order of compare without flags: a sort by number or
    // without case leaves none.
    bool plain = !keys[0].number && !keys[0].icase;
    // 1 marks ascending order, 2 descending and 0 none. Only the first key's column is marked, as
    // later keys order rows just within equal values of the first.
    keys[0].column->sortOrder = plain ? (keys[0].reverse ? 2 : 1) : 0;
  }
  if (keys[0].unique) {
    // Unique yields a separate table, or null, which leaves the sorted rows as they are. The
    // reference taken on it keeps it alive while replaceWith uses it.
    TableValue* unique = table->Unique(keys[0].column->IndInTable());
    if (unique) {
      unique->incRef();
      table->replaceWith(unique);
      unique->release();
    }
  }
  return voidOf(in);
}

// Whether every variable argument still holds the array it gave the sort.
bool stillHeld(int argc, Value** argv, BaseArrayValue* first, Value** companions, Interpreter* in) {
  // Walks the arguments in the order in which sortArrays filled companions. For x, reverse, y it
  // compares x with first, skips the word, and compares y with companions[0].
  Value** next = companions;
  bool firstSeen = false;
  for (int i = 0; i < argc; ++i) {
    if (wordId(argv[i], in)) continue;
    Value* given = firstSeen ? *next++ : first;
    firstSeen = true;
    // Only a variable can have been given another value. Other arguments are not compared, yet
    // they have already advanced next, which keeps the later ones in step.
    if (isVariable(argv[i]) && valueOf(argv[i], in) != given) return false;
  }
  return true;
}

// Sorts the first array and moves the others along with it, so row i of every array still belongs
// together afterwards. Flag words count for the whole command, wherever they stand.
Value* sortArrays(int argc, Value** argv, Value* compare, Interpreter* in) {
  SortFlags flags;
  BaseArrayValue* first = nullptr;
  Value* firstArg = nullptr;
  Value* companions[MAX_SORT_KEYS + 1];
  int count = 0;
  for (int i = 0; i < argc; ++i) {
    // Done before the value is read, so that the array taken below is the one the variable holds
    // after the call.
    if (isVariable(argv[i])) argv[i]->Unlink(in);
    if (int word = wordId(argv[i], in)) {
      // A reserved word that is no sort flag falls through to the array check instead of being
      // ignored.
      if (flags.take(word)) continue;
    }
    Value* v = valueOf(argv[i], in);
    // Whole tables and table columns are refused: moving one column by itself would break up the
    // rows of its table.
    if (!v || !v->isArray() || v->OfTable() || v->type == 'T')
      return in->kiv_wrer("wrong argument in command sort\n");
    if (!first) {
      first = static_cast<BaseArrayValue*>(v);
      firstArg = argv[i];
    } else if (count == MAX_SORT_KEYS) {
      return in->kiv_wrer("too many arrays in command sort (at most %d)\n", MAX_SORT_KEYS);
    } else {
      companions[count++] = v;
    }
  }
  // Ends the list with null, which is why the array has one slot more than the limit.
  companions[count] = nullptr;
  if (!first) return wrarer("sort");
  // The arrays are held for the whole sort: script code run by it may
  // reassign, grow or empty their variables. A variable changed meanwhile
  // holds a value of its own (a change of a held value copies it first),
  // and the sort fails rather than losing that change silently.
  ValueHold held[MAX_SORT_KEYS + 1];
  // Slot 0 is for the first array and slots 1 to count are for the companions, so 99 companions
  // fill all 100 slots.
  held[0].hold(first);
  for (int k = 0; k < count; ++k) held[k + 1].hold(companions[k]);
  if (first->Sort(flags.reverse, flags.number, flags.icase, count ? companions : nullptr, in, compare,
                  nullptr, nullptr) == SORT_FAILED)
    return nullptr;  // the comparison function said why
  if (sigQuit) return nullptr;  // interrupted: no result
  // Must come before the unique step: setValue there gives the variable a new array, which this
  // check would take for a change made during the sort.
  if (!stillHeld(argc, argv, first, companions, in))
    return in->kiv_wrer("an array being sorted was changed during the sort\n");
  if (flags.unique) {
    // A single variable can simply be given the shortened array. With companions, the other form
    // of Unique receives them too, so that they can lose the same positions.
    if (count == 0 && isVariable(firstArg)) {
      Value* unique = first->Unique(in);
      if (unique) {
        unique->incRef();
        firstArg->setValue(unique, in);
        unique->release();
      }
    } else {
      first->Unique(1, 0, count ? companions : nullptr, in);
    }
  }
  return voidOf(in);
}

// The folder `out` gets exitCode.
void setExitCode(int code, Interpreter* in) {
  // Does nothing without a shell or its out folder. The reference taken on the new value covers
  // the time until the folder has it.
  KIVShell* shell = Current_Shell;
  if (!shell || !shell->outFolder) return;
  Value* v = new IntValue(code, VF_DEFAULT);
  v->incRef();
  shell->outFolder->objects->addUpdateVariable(in, "exitCode", v, false, true, false);
  v->release();
}

}  // namespace

int runShellCommand(KivString const& command) {
  // All buffered text goes out before the fork, so that it appears ahead of whatever the program
  // prints.
  flushPendingWrites();
  kivout.flush();
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The program inherits none of the session's own descriptors (client
    // socket, socket pair, log, open files).
    struct rlimit limit;
    int top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                  ? static_cast<int>(limit.rlim_cur)
                  : 1024;
    for (int fd = 3; fd < top; ++fd) close(fd);
    // An ignored signal stays ignored across exec, so the default is restored; otherwise a program
    // writing to a closed pipe would not be ended by SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit skips the exit handlers and stdio flushing that belong
    // to the parent. The parent then sees an ordinary status of 127, not -1.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal caught by the session only interrupts the wait, which is then taken up again; any
    // other error gives up.
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Keeps a death by signal apart from small exit codes: signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Checks the compare option, then picks the kind of sort: one table column among the arguments
// makes it a table sort, otherwise all of them must be loose arrays.
Value* cmdSort(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) return in->kiv_wrer("wrong argument in command sort\n");
  Value* compare = geoptar("compare", in);
  if (compare) compare = compare->getValue(in);
  // A value of type '0' counts as no comparison function, so the option may be given without
  // effect.
  if (compare && compare->type == '0') compare = nullptr;
  if (compare && compare->type != 'f')
    return in->kiv_wrer("wrong type of 'compare' option: should be function\n");
  for (int i = 0; i < argc; ++i) {
    if (wordId(argv[i], in)) continue;
    if (BaseArrayValue* column = columnArray(valueOf(argv[i], in)))
      return sortTable(argc, argv, column->OfTable(), in);
  }
  return sortArrays(argc, argv, compare, in);
}

// Orders the rows of a table by an outside array with one item per row. With key 3, 1, 2 the rows
// end up in the order second, third, first.
Value* cmdSortKey(int argc, Value** argv, Interpreter* in) {
  if (argc != 2 || !isVariable(argv[0])) return wrarer("sort");
  argv[0]->Unlink(in);
  Value* t = valueOf(argv[0], in);
  if (!t || t->type != 'T') return wrarer("sort");
  auto* table = static_cast<TableValue*>(t);
  ValueHold held(table);  // comparing items may run script code
  Value* key = valueOf(argv[1], in);
  if (!key || !key->isArray() || key->type == 'T')
    return in->kiv_wrer("wrong type of 'key' argument: should be array\n");
  int size = key->size(0, -1), rows = table->numRows();
  // Key and table are moved in step, so their lengths must agree before the sort starts.
  if (size != rows) return in->kiv_wrer("size mismatch: %d vs %d\n", size, rows);
  // A private copy of the key drives the row order: the key itself may be
  // a constant of the compiled code.
  Value* order = key->makeCopy();
  if (!order) return wrmemer("sort");
  order->incRef();
  // The table goes along as the companion of the copied key, so sorting the copy rearranges the
  // rows.
  Value* companions[2] = {table, nullptr};
  static_cast<BaseArrayValue*>(order)->Sort(0, 0, 0, companions, in, nullptr, nullptr, nullptr);
  order->release();
  // The columns have been reordered by something outside the table, so their old sort marks no
  // longer hold.
  table->clearSortFlag();
  return voidOf(in);
}

// Accepts a message and a number of seconds in either order; if a kind is repeated, the last one
// counts. Without a number it waits for a key, with 5 it sleeps five seconds, and with 0 it goes
// on at once.
Value* cmdPause(int argc, Value** argv, Interpreter* in) {
  KivString message;
  int seconds = -1;
  for (int i = 0; i < argc; ++i) {
    Value* v = valueOf(argv[i], in);
    if (v && v->type == 's')
      message = v->asString(nullptr, nullptr);
    else if (v && v->type == 'i')
      seconds = v->asString(nullptr, nullptr).toInt();
  }
  if (message.length()) {
    kivout.write(message);
    kivout.write("\n");
    // These two texts also switch stepping in the interpreter; they are printed and followed by
    // the wait like any other message.
    if (message == "start debugger") in->stepping = true;
    if (message == "stop debugger") in->stepping = false;
  }
  // The message must be visible before the wait begins, not after it.
  kivout.flush();
  if (seconds == -1) {
    KivString key;
    lineAnswer("", "*", true, key);  // any key; end of input ends the wait too
  } else if (seconds > 0) {
    sleep(static_cast<unsigned>(seconds));
  }
  return voidOf(in);
}

Value* cmdClear(int, Value**, Interpreter* in) {
  runShellCommand("clear");
  return voidOf(in);
}

Value* cmdSetDir(int argc, Value** argv, Interpreter* in) {
  // The path is the second argument; the first is not looked at.
  Value* p = argc == 2 ? valueOf(argv[1], in) : nullptr;
  if (!p || p->type != 's') return in->kiv_wrer("wrong arguments in 'set directory'\n");
  KivString path = p->asString(nullptr, nullptr);
  KIVShell* shell = Current_Shell;
  if (!shell || !shell->chDir(path.c_str())) return in->kiv_wrer("Unable to change directory to %s\n", path.c_str());
  // Reports the directory as the shell now records it, which need not be spelled like the path
  // that was given.
  in->wrin("current directory is set to '%s'\n", shell->currentDir.c_str());
  return voidOf(in);
}

Value* cmdRename(int argc, Value** argv, Interpreter* in) {
  KIVShell* shell = Current_Shell;
  if (argc != 2 || !shell) return nullptr;
  // The interpreter's own object list comes first, and the root list serves when it has none.
  IndexedKivObjects* registry = in->objects ? in->objects : shell->rootList;
  Value* a = argv[0];
  Value* b = argv[1];
  // Tested before the value of b is read, so when both are variables b supplies its name, even if
  // it holds a string.
  if (isVariable(a) && isVariable(b)) {
    if (!registry->rename(static_cast<VariableValue*>(a), static_cast<VariableValue*>(b), in)) return wrarer("");
    return voidOf(in);
  }
  Value* text = valueOf(b, in);
  if (text && text->type == 's') {
    KivString to = text->asString(nullptr, nullptr);
    if (isVariable(a)) {
      // With a string as the target, a variable is renamed by its name, not by the value it holds.
      KivString from = a->obj_name(false);
      return registry->rename(from.c_str(), to.c_str(), in) ? voidOf(in) : nullptr;
    }
    Value* v = valueOf(a, in);
    // A table column is renamed inside its table, found by its position there, and the registry is
    // not involved.
    if (v && v->isArray() && v->OfTable()) {
      TableValue* table = v->OfTable();
      if (!table->rename(v->IndInTable(), to.c_str())) return wrarer("");
      return voidOf(in);
    }
    KivString from = a ? a->obj_name(false) : KivString("");
    return registry->rename(from.c_str(), to.c_str(), in) ? voidOf(in) : nullptr;
  }
  if (a && b && a->isNamedObject() && b->isNamedObject()) {
    registry->rename(static_cast<KivObjectValue*>(a), static_cast<KivObjectValue*>(b), in);
  }
  return nullptr;
}

// The text passes through evalString first, and if that fails no program is started. A program
// that fails is still a successful command here: "exit 3" stores 3 in exitCode and returns the
// void value.
Value* cmdUnix(int argc, Value** argv, Interpreter* in) {
  Value* v = argc == 1 ? valueOf(argv[0], in) : nullptr;
  if (!v || v->type != 's') return wrarer("unix");
  KivString command;
  if (!evalString(v->asString(nullptr, nullptr), command, false, in)) return nullptr;
  int code = runShellCommand(command);
  // Negative only when the program could not be started or waited for, as exit statuses and signal
  // codes are 0 or more.
  if (code < 0) return in->kiv_wrer("can not execute System command: %s\n", command.c_str());
  setExitCode(code, in);
  return voidOf(in);
}

namespace {

// Shared by connect and disconnect: finds the named method on the object and runs it without
// arguments. The object is recognised by "Server" appearing anywhere in its type name.
Value* callServerMethod(int argc, Value** argv, Interpreter* in, char const* method, char const* what) {
  if (argc != 1) return in->kiv_wrer("Invalid args for %s\n", what);
  Value* v = valueOf(argv[0], in);
  if (!v || !strstr(v->Type(0).c_str(), "Server")) return in->kiv_wrer("cannot %s this object\n", what);
  Value* m = v->at(method);
  if (!m) return nullptr;
  // The object is on the stack while its method runs and must be popped right after, or later code
  // would find the wrong object on top.
  in->objectStack->push(v);
  Value* args[Interpreter::MAX_CALL_ARGS] = {};
  Value* result = m->run(0, args, in);
  in->objectStack->pop();
  return result;
}

// The column position (from 1) of the second argument of make and delete
// index, or 0 after the message.
int indexColumn(int argc, Value** argv, Interpreter* in, TableValue*& table) {
  // Only the second of exactly two arguments is examined. Positions count from 1, which leaves 0
  // free to mean failure; table is null in that case.
  Value* c = argc == 2 ? valueOf(argv[1], in) : nullptr;
  table = c && c->isArray() ? c->OfTable() : nullptr;
  if (!table) {
    in->kiv_wrer("wrong arguments in 'make index'\n");
    return 0;
  }
  return c->IndInTable();
}

}  // namespace

Value* cmdConnect(int argc, Value** argv, Interpreter* in) {
  return callServerMethod(argc, argv, in, "Connect", "connect");
}

Value* cmdDisconnect(int argc, Value** argv, Interpreter* in) {
  return callServerMethod(argc, argv, in, "Disconnect", "disconnect");
}

Value* cmdMakeIndex(int argc, Value** argv, Interpreter* in) {
  TableValue* table = nullptr;
  int position = indexColumn(argc, argv, in, table);
  if (!position) return nullptr;
  // createIndex counts columns from 0, so the column at position 1 is passed as 0.
  table->createIndex(position - 1, 0);
  return voidOf(in);
}

Value* cmdDelete_ind(int argc, Value** argv, Interpreter* in) {
  TableValue* table = nullptr;
  int position = indexColumn(argc, argv, in, table);
  if (!position) return nullptr;
  // The same shift from position to index as in cmdMakeIndex, so both commands reach the same
  // column.
  table->dropIndex(position - 1);
  return voidOf(in);
}

Value* cmdAccepted(int, Value**, Interpreter* in) { return voidOf(in); }

Value* cmdCd(int, Value**, Interpreter* in) { return in->kiv_wrer("not implemented\n"); }

// Succeeds without doing any grouping when the first argument is the table class itself. The
// argument is tested directly, so a variable holding that class is refused.
Value* cmdGroup(int argc, Value** argv, Interpreter* in) {
  if (argc > 0 && argv[0] && argv[0]->type == 'x' && static_cast<ClassValue*>(argv[0])->code == 'T')
    return voidOf(in);
  return in->kiv_wrer("wrong arguments in group\n");
}
