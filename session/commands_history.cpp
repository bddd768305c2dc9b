// The command history at the shell: history, show history, write history
// and write session, over the line editor's HList.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/fileends.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "objects/argaccess.h"
#include "session/commands.h"

namespace {

int historyCount() { return HList ? HList->count : 0; }

// One history line as the commands show it: "%5d: " and the 1-based
// position with `number`, else one blank.
KivString historyLine(int i, bool number) {
  KivString line = number ? KivString::printf("%5d: ", i + 1) : KivString(" ");
  line += HList->line(i);
  line += "\n";
  return line;
}

Value* argOf(Value* a, Interpreter* in) { return a ? a->getValue(in) : nullptr; }

// Open for appending, and for reading where the file may be read, so that
// its last byte can be looked at; a file that may only be written is
// appended to as it ends.
int openToAppend(KivString const& file) {
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
  if (fd < 0 && errno == EACCES) fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  return fd;
}

// The lines from count - n (no n: from the first) to the last.
Value* listHistory(int argc, Value** argv, Interpreter* in, bool number) {
  int first = 0;
  if (argc > 0) {
    Value* n = argOf(argv[0], in);
    if (argc > 1 || !n || n->type != 'i') return in->kiv_wrer("wrong arguments in 'history'\n");
    first = historyCount() - n->asString(nullptr, nullptr).toInt();
    if (first < 0) first = 0;
  }
  for (int i = first; i < historyCount(); ++i) kivout.write(historyLine(i, number));
  return in->voidValue;
}

}  // namespace

Value* cmdHistory(int argc, Value** argv, Interpreter* in) {
  return listHistory(argc, argv, in, geoptlar("number", in));
}

Value* cmdShowHistory(int argc, Value** argv, Interpreter* in) {
  return listHistory(argc > 0 ? argc - 1 : 0, argv + 1, in, false);
}

Value* cmdWriteHistory(int argc, Value** argv, Interpreter* in) {
  bool number = geoptlar("number", in), append = geoptlar("append", in);
  int n = -1;
  KivString file;
  for (int i = 1; i < argc; ++i) {
    Value* v = argOf(argv[i], in);
    if (v && v->type == 'i' && n < 0) {
      n = v->asString(nullptr, nullptr).toInt();
    } else if (v && v->type == 's' && file.empty()) {
      file = v->asString(nullptr, nullptr);
    } else {
      return in->kiv_wrer("wrong arguments in 'write session /write history/'\n");
    }
  }
  if (file.empty()) {
    Value* option = argOf(geoptar("file", in), in);
    if (option && option->type == 's') file = option->asString(nullptr, nullptr);
  }
  if (file.empty()) file = "_seslog";
  int fd = append ? openToAppend(file) : open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The appended lines begin a line of their own.
  if (fd >= 0 && append && !beginAppendOnNewLine(fd, "\n", 1)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    KivString shown(file.c_str(), file.length() > 50 ? 50 : file.length());
    return in->kiv_wrer("can not open file '%s'\n", shown.c_str());
  }
  // The last line is this command itself.
  int first = n >= 0 ? historyCount() - n - 1 : 0;
  if (first < 0) first = 0;
  int written = 0;
  for (int i = first; i < historyCount() - 1; ++i, ++written) {
    KivString line = historyLine(i, number);
    (void)!write(fd, line.c_str(), static_cast<size_t>(line.length()));
  }
  close(fd);
  in->wrin("%d history lines written to file %s\n", written, file.c_str());
  return in->voidValue;
}
