// The edit command: a variable's value written as text into a temporary
// file, changed by the session's editor and read back into the variable.
// What the text would not carry is refused by the write command's own check
// before the editor runs; a text that does not read back fails the command
// and leaves the old value in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "io/commands_io.h"
#include "io/kivread.h"
#include "io/kivtextwrite.h"
#include "objects/argaccess.h"
#include "objects/classvalues.h"
#include "session/commands.h"
#include "session/kivsh.h"
#include "values/date_misc.h"

namespace {

bool isVariable(Value* v) { return v && (v->type == '%' || v->type == '&'); }

// A script function or class: its text defines it again as it is read.
bool isDefinition(Value* v) { return (v->type == 'f' || v->type == 'x') && v->isUser(); }

// The delimiter the text is written and read back with: a blank between the
// cells of a table's row and the elements of a matrix's row, each row a
// line; a line feed between the items of anything else.
char const* editDelimiter(Value* v) { return v->type == 'T' || v->type == 'M' ? " " : "\n"; }

// The temporary file, removed on every path, a reader's throw included.
struct EditFile {
  KivString path = getTmpFileName();
  ~EditFile() {
    if (path.length()) remove(path.c_str());
  }
};

KivString editorCommand(KIVShell* shell, Interpreter* in) {
  KivString editor("vi");
  Value* e = shell->editorVar ? shell->editorVar->getValue(in) : nullptr;
  if (e && e->type == 's') editor = e->asString(nullptr, nullptr);
  return editor;
}

// Writes the value as edit writes it for the editor; false when it could
// not.
bool writeForEditing(Value* v, KivString const& name, char const* delimiter, KivString const& path) {
  ExactReals exact;  // the edited text is read back
  KivOut out(path.c_str(), 1);
  bool written = out.fd >= 0 && v->write(out, name.c_str(), "", delimiter, true, RW_TEXT);
  out.flush();
  return written;
}

// The whole file, or false when it can not be read.
bool fileBytes(KivString const& path, std::string& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char block[8192];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0) bytes.append(block, size_t(n));
  close(fd);
  return n == 0;
}

// The words of a text's lines, line by line with each line's number: blank
// lines, and lines that begin with '#' (headers, names lines, comments),
// are left out.
struct TextLine {
  int number;
  std::vector<std::string> words;
};

bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<TextLine> wordsOf(std::string const& text) {
  std::vector<TextLine> lines;
  size_t at = 0;
  for (int number = 1; at < text.size(); ++number) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    TextLine line{number, {}};
    size_t i = at;
    while (i < eol && isBlankByte(text[i])) ++i;
    if (i < eol && text[i] != '#') {
      while (i < eol) {
        size_t start = i;
        while (i < eol && !isBlankByte(text[i])) ++i;
        line.words.emplace_back(text, start, i - start);
        while (i < eol && isBlankByte(text[i])) ++i;
      }
      lines.push_back(std::move(line));
    }
    at = eol + 1;
  }
  return lines;
}

// A word as a message shows it: in quotes, escaped, cut after 50 bytes.
KivString quotedWord(std::string const& w) {
  const size_t SHOWN = 50;
  KivString escaped;
  replaceEscapedSymbols(KivString(w.data(), int(std::min(w.size(), SHOWN))), escaped, false);
  return KivString("'") + escaped + (w.size() > SHOWN ? "...'" : "'");
}

// A word without the double quotes that open or close a quoted cell.
std::string unquoted(std::string const& w) {
  size_t from = !w.empty() && w.front() == '"' ? 1 : 0;
  size_t to = w.size() > from && w.back() == '"' ? w.size() - 1 : w.size();
  return w.substr(from, to - from);
}

// The word wholly a number, as strtod reads one.
bool wordNumber(std::string const& w, double& x) {
  if (w.empty() || w.find('\0') != std::string::npos) return false;
  char* end;
  x = strtod(w.c_str(), &end);
  return *end == 0;
}

// Two words that stand for the same item: the same bytes, with or without
// quotes, the same number however it is written, or the same date.
bool sameItem(std::string const& edited, std::string const& read) {
  if (edited == read) return true;
  std::string a = unquoted(edited), b = unquoted(read);
  if (a == b) return true;
  double x, y;
  if (wordNumber(a, x) && wordNumber(b, y)) return x == y;
  Tdatetime d, e;
  return a.find('\0') == std::string::npos && textToDate(a.c_str(), d) && textToDate(b.c_str(), e) &&
         cmp_dates(d, e) == 0;
}

// The edited text and the text of the value it read as, written again:
// the same items line by line, else the first item that differs is named
// (a word the reader passed over or cut, a cell that slid into another's
// place, a line it read as nothing). False after the message.
bool readsBack(std::string const& edited, std::string const& written, KivString const& name) {
  std::vector<TextLine> a = wordsOf(edited), b = wordsOf(written);
  std::vector<std::string> const none;
  for (size_t k = 0; k < a.size() || k < b.size(); ++k) {
    std::vector<std::string> const& x = k < a.size() ? a[k].words : none;
    std::vector<std::string> const& y = k < b.size() ? b[k].words : none;
    for (size_t i = 0; i < x.size() || i < y.size(); ++i) {
      if (i < x.size() && i < y.size() && sameItem(x[i], y[i])) continue;
      int line = k < a.size() ? a[k].number : (a.empty() ? 1 : a.back().number + 1);
      KivString holds = i < x.size() ? quotedWord(x[i]) : KivString("nothing");
      KivString gives = i < y.size() ? quotedWord(y[i]) : KivString("nothing");
      kiv_wrer("edit: the edited text does not read back: line %d holds %s where the value read gives %s; '%s' is "
               "left as it was\n",
               line, holds.c_str(), gives.c_str(), name.c_str());
      return false;
    }
  }
  return true;
}

Value* notEdited(Value* v, KivString const& name) {
  return kiv_wrer("edit: %s '%s' can not be edited; it is left as it was\n", v->Type(0).c_str(), name.c_str());
}

}  // namespace

Value* cmdEdit(int argc, Value** argv, Interpreter* in) {
  KIVShell* shell = Current_Shell;
  if (argc != 1 || !shell || !argv[0]) return wrarer("edit");
  Value* target = argv[0];
  Value* v = target->getValue(in);
  if (!v || v->type == 0) return wrarer("edit");
  KivString name = target->obj_name(false);
  ClassValue* cls = shell->classAt(v->type);
  if (!cls || v->type == 'F') return notEdited(v, name);
  bool definition = isDefinition(v);
  // The value read back replaces the variable's: a member, a column or an
  // item of another value has no variable to take it.
  if (!definition && !isVariable(target))
    return kiv_wrer("edit: only a variable can be edited, not a member, column or item of a value\n");
  // Refused before the editor runs, by the write command's check: the text
  // it would write does not read back as the value.
  if (!writableAsText(v, name, KivString(""), true)) return notEdited(v, name);
  EditFile file;
  if (!file.path.length()) return in->kiv_wrer("can not make a temporary file\n");
  char const* delimiter = editDelimiter(v);
  if (!writeForEditing(v, name, delimiter, file.path))
    return in->kiv_wrer("can not write '%s' for editing\n", name.c_str());
  runShellCommand(editorCommand(shell, in) + " " + shellQuoted(file.path));
  // An editor may leave a directory, or nothing, where the file was.
  struct stat st;
  std::string text;
  if (stat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !fileBytes(file.path, text))
    return in->kiv_wrer("edit: the editor left no file to read back; '%s' is left as it was\n", name.c_str());
  cls->flags |= VF_READ_SEVERAL;
  ValueHold old(v);  // its columns' kinds serve the read
  Value* edited = readEditedText(cls, file.path, delimiter, v, in);
  if (!edited) return in->kiv_wrer("edit: the edited text does not read back; '%s' is left as it was\n", name.c_str());
  ValueHold hold(edited);
  edited->release();
  // A definition's text defined it again as it was compiled.
  if (definition) return in->voidValue;
  // What the reader made of the text, written again, gives its items back.
  EditFile again;
  std::string written;
  if (!again.path.length() || !writeForEditing(edited, name, delimiter, again.path) || !fileBytes(again.path, written))
    return in->kiv_wrer("can not write '%s' for editing\n", name.c_str());
  if (!readsBack(text, written, name)) return nullptr;
  if (!target->setValue(edited, in)) return nullptr;
  in->wrin("%s '%s' %s is loaded\n", cls->name.c_str(), name.c_str(), edited->objInfo().c_str());
  return in->voidValue;
}
