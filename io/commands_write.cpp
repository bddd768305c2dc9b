// The write command (values as text in a write style, or into an archive of
// named values), the web command (a table shown in the browser) and the
// printf commands.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "arrays/collectionvalues.h"
#include "arrays/matrixvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/stringvalues.h"
#include "foundation/pendingwrites.h"
#include "arrays/tablevalues.h"
#include "foundation/kivio.h"
#include "foundation/kivts.h"
#include "foundation/fileends.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "io/commands_io.h"
#include "io/kivbinio.h"
#include "io/kivexport.h"
#include "io/kivprint.h"
#include "io/kivread.h"
#include "io/kivtextwrite.h"
#include "objects/argaccess.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/miscobjects.h"
#include "objects/preferences.h"
#include "objects/userclassvalues.h"
#include "objects/userfunctions.h"
#include "session/commands.h"
#include "session/kivsh.h"
#include "session/kivsh_editor.h"
#include "values/date_misc.h"
#include "values/datevalues.h"
#include "values/packets.h"
#include "xml/kivxml.h"

namespace {

Value* voidOf(Interpreter* in) { return in ? in->voidValue : nullptr; }

// gzip=yes asks for a compressed file, which these writers cannot make: it
// is refused rather than written plain under a name that promises otherwise.
bool refusesGzip(Interpreter* in) {
  if (!geoptlar("gzip", in)) return false;
  kiv_wrer("write: the option gzip=yes is not supported; nothing was written\n");
  return true;
}

Value* optionValue(char const* name, Interpreter* in) {
  Value* v = geoptar(name, in);
  return v ? v->getValue(in) : nullptr;
}

KivString optionText(char const* name, Interpreter* in) {
  Value* v = optionValue(name, in);
  return v && v->type == 's' ? v->asString(nullptr, nullptr) : KivString("");
}

SarrayValue* optionTexts(char const* name, Interpreter* in) {
  Value* v = optionValue(name, in);
  return v && v->type == 'S' ? static_cast<SarrayValue*>(v) : nullptr;
}

// Whether the option `format` was given: a text, or a table's texts.
bool formatGiven(Interpreter* in) {
  Value* v = optionValue("format", in);
  return v && ((v->type == 's' && v->asString(nullptr, nullptr).length()) || v->type == 'S');
}

// What the style can not carry is refused before any file is touched: a
// table whose text would not read back or that no worksheet holds, a
// document with a NUL byte.
bool writableInStyle(Value* v, RWStyle style, bool header, KivString const& format) {
  if (style == RW_XML && !writableAsXml(v)) return false;
  // A collection is written in the kiv and text styles only.
  if (v->type != 'T' && dynamic_cast<CollectionValue*>(v) && style != RW_KIV && style != RW_TEXT) {
    kiv_wrer("use 'show/write object style=[xml,text]' to write collection in text format\n");
    return false;
  }
  if (v->type != 'T') return true;
  auto* t = static_cast<TableValue*>(v);
  return style == RW_EXCEL ? tableFitsExcel(t, header)
                           : tableWritableAsText(t, style, format.length() ? format.c_str() : nullptr);
}

// Sets and drops a table's written names and formats around one write.
struct TableWriteSettings {
  TableValue* table;
  TableWriteSettings(Value* v, Interpreter* in) : table(v && v->type == 'T' ? static_cast<TableValue*>(v) : nullptr) {
    if (!table) return;
    if (SarrayValue* names = optionTexts("names", in)) table->initNewColNames(names);
    if (SarrayValue* formats = optionTexts("format", in)) table->initFieldFmt(formats);
  }
  ~TableWriteSettings() {
    if (!table) return;
    table->freeNewColNames();
    table->freeFieldFmt();
  }
};

// The descriptor of a session-identity key: a folder is entered once.
using FolderKey = std::pair<dev_t, void const*>;

// Four bytes that mark files text is never appended to.
bool isBinaryMarker(unsigned char const* b) {
  static unsigned char const markers[][4] = {{0xA0, 0x7F, 0xC0, 0x03},
                                             {0xCC, 0x00, 0x86, 0x80},
                                             {0x4D, 0x5A, 0x90, 0x00},
                                             {0x4D, 0x5A, 0x50, 0x00},
                                             {0x7F, 0x45, 0x4C, 0x46}};
  for (auto const& m : markers)
    if (memcmp(b, m, 4) == 0) return true;
  return false;
}

// Whether the lines of a text come back as written: the line readers break
// lines at carriage returns as at line feeds, a file with headers stops at
// a line that begins "#>", and lines with NULs and no header may read as
// UTF-16 (a header marks the file as the language's own).
bool readsBackAsLines(KivString const& text, bool header) {
  char const* p = text.c_str();
  int n = text.length();
  for (int i = 0; i < n; ++i) {
    bool lineStart = i == 0 || p[i - 1] == '\n';
    if (p[i] == '\r' || (!header && p[i] == 0)) return false;
    if (header && lineStart && p[i] == '#' && i + 1 < n && p[i + 1] == '>') return false;
  }
  return true;
}

bool anyNullItem(BaseArrayValue* a) {
  int n = a->size(0, -1);
  for (int i = 0; i < n; ++i)
    if (a->isNull(i)) return true;
  return false;
}

// The last part of a dotted name.
KivString lastPart(KivString const& name) {
  char const* dot = strrchr(name.c_str(), '.');
  return dot ? KivString(dot + 1) : name;
}

// Whether a line of the text begins "#>": the reader of several objects
// takes it for the next object's header.
bool holdsHeaderLine(KivString const& text) {
  char const* p = text.c_str();
  for (int i = 0; i + 1 < text.length(); ++i)
    if ((i == 0 || p[i - 1] == '\n' || p[i - 1] == '\r') && p[i] == '#' && p[i + 1] == '>') return true;
  return false;
}

// A method the class's own text defines: one defined outside the class
// body would be lost.
bool methodsInText(UserClassValue* c) {
  auto* methods = dynamic_cast<CollectionValue*>(c->methods);
  CollectionValues* store = methods ? methods->store : nullptr;
  for (int k = 0; store && k < store->count; ++k) {
    auto* m = dynamic_cast<UserFunctionValue*>(store->getAt(k));
    if (!m || m->ownerClass != c || !c->is_self_method(store->KeyAt(k))) continue;
    if (m->source.length() && c->source.index(m->source.c_str()) < 0) return false;
  }
  return true;
}

// Why a script function or class, written as its definition under `name`,
// would not read back as the same object; null when it would. Reading
// compiles the text, which defines what it names.
char const* definitionLoses(Value* v, KivString const& name) {
  if (v->type == 'f' || v->type == 'z') {
    auto* fn = v->type == 'f' ? dynamic_cast<UserFunctionValue*>(v) : nullptr;
    if (!fn) return "no text reader takes its source back";
    if (!(fn->name == lastPart(name))) return "its text defines no function of that name";
    if (fn->parent || !fn->captured.empty()) return "a closure's captured values have no text form";
    if (fn->ownerClass) return "a method reads back with its class only";
    if (fn->bodyStart == NO_BODY) return "a function without a body has no text form";
    if (!fn->source.length()) return "no text of its definition is kept";  // read from compiled code
    return holdsHeaderLine(fn->source) ? "a line of the text would not read back" : nullptr;
  }
  auto* c = v->type == 'x' ? dynamic_cast<UserClassValue*>(v) : nullptr;
  if (!c) return nullptr;
  if (c->native) return "no text reader takes its source back";
  if (!(c->name == lastPart(name))) return "its text defines no class of that name";
  if (!c->source.length()) return "no text of its definition is kept";
  if (!methodsInText(c)) return "a method defined outside the class body would not read back";
  return holdsHeaderLine(c->source) ? "a line of the text would not read back" : nullptr;
}

// A script function or a class defined by script text.
bool isDefinition(Value* v) {
  auto* c = v->type == 'x' ? dynamic_cast<UserClassValue*>(v) : nullptr;
  return (v->type == 'f' && dynamic_cast<UserFunctionValue*>(v)) || (c && !c->native);
}

// Why the value, written in the text style with `format`, would not read
// back the same; null when it would. With a header the file is read by its
// type letter, so a value without a reader of its own is refused too. A
// real or an integer written with a given format is what the script asked
// for; a date is read by the session's date format only.
char const* textFormLoses(Value* v, KivString const& name, char const* format, bool header) {
  if (header && (!*v->getTypePrefix() || (v->type != 'T' && dynamic_cast<CollectionValue*>(v))))
    return "no text form reads it back";
  if (char const* why = definitionLoses(v, name)) return why;
  switch (v->type) {
    case 'M': {
      auto* m = static_cast<MatrixValue*>(v);
      return !m->hasElements() || m->rows() == 0 || m->cols() == 0 ? "a matrix without elements has no text form"
                                                                    : nullptr;
    }
    case 's':
      // Without a header the reader takes the file's bytes whole.
      return header && !readsBackAsLines(static_cast<StringValue*>(v)->text, true)
                 ? "a line of the text would not read back"
                 : nullptr;
    case 'S': {
      SarrayValue* a = static_cast<SarrayValue*>(v);
      if (anyNullItem(a)) return "a null item has no text form";
      for (int i = 0; i < a->count(); ++i)
        if (a->item(i).index('\n') >= 0 || !readsBackAsLines(a->item(i), header))
          return "an item would not read back as one line";
      return nullptr;
    }
    case 'L':
      return anyNullItem(static_cast<BaseArrayValue*>(v)) ? "a null item has no text form" : nullptr;
    case 'i':
      // A character is written as its letter, which the integer reader
      // takes for no number.
      return v->subtype == ST_CHAR ? "a character has no text form that reads it back" : nullptr;
    case 'd': {
      Tdatetime read;
      Tdatetime& date = static_cast<DateValue*>(v)->date;
      KivString text = v->asString(format, nullptr);
      return !textToDate(text.c_str(), read) || cmp_dates(read, date) != 0 ? "the date format does not read it back"
                                                                           : nullptr;
    }
    default:
      return nullptr;
  }
}

// The values a folder's text holds: those of a text writer of their own,
// and dates and 64-bit integers, whose text under a header reads back.
bool hasTextForm(Value* v) {
  return v->isTextWritable() || v->type == 'd' || dynamic_cast<BigIntValue*>(v) != nullptr;
}

// False after the message when the value is refused by textFormLoses.
bool textReadsBack(Value* v, KivString const& name, KivString const& format, bool header) {
  char const* why = textFormLoses(v, name, format.length() ? format.c_str() : nullptr, header);
  if (!why) return true;
  kiv_wrer("can not write %s '%s' as text: %s\n", v->Type(0).c_str(), name.c_str(), why);
  return false;
}

}  // namespace

bool writableAsText(Value* v, KivString const& name, KivString const& format, bool header) {
  return writableInStyle(v, RW_TEXT, header, format) && textReadsBack(v, name, format, header);
}

namespace {

Value* openError(KivString const& file) {
  int e = errno;
  return kiv_wrer("can not open file '%.50s'. %s%s.", file.c_str(), strerror(e),
                  e == EACCES ? " (file may be R/O)" : "");
}

}  // namespace

// ---------------------------------------------------------------------------
// Confirmation

namespace {

// Asks for the key y or n; writes " yes" or " no" after the question as the
// answer was. End of input answers no.
bool confirmed(KivString const& prompt) {
  KivString answer;
  bool yes = lineAnswer(prompt.c_str(), "yn", false, answer) && answer == "y";
  kivout.write(yes ? " yes\n" : " no\n");
  return yes;
}

}  // namespace

KivString withExtension(KivString const& name, char const* extension) {
  char const* p = name.c_str();
  for (int i = name.length() - 1; i >= 0; --i) {
    if (p[i] == '/' || p[i] == '\\') break;
    if (p[i] == '.') return i == name.length() - 1 ? KivString(p, i) : name;
  }
  KivString out = name;
  out += extension;
  return out;
}

// ---------------------------------------------------------------------------
// Text writer

namespace {

struct TextWrite {
  Interpreter* in;
  KivString fileName;
  bool append;
  bool recursive;
  KivString format;
  KivString delimiter;
  std::set<void const*> entered;  // folder lists already written

  // Without a stream the walk only checks each value, so that a refusal
  // comes before the file is touched.
  Value* folder(KivOut* out, KivObjects* objects, KivString const& prefix);
};

Value* TextWrite::folder(KivOut* out, KivObjects* objects, KivString const& prefix) {
  if (!objects || !entered.insert(objects).second) return voidOf(in);
  for (int i = 0; i < objects->count; ++i) {
    KivObjectValue* o = objects->atObj(i);
    Value* v = o ? o->getValue(in) : nullptr;
    if (!v || v->type == 0) continue;  // a name not given a value yet
    KivString name = prefix.length() ? prefix + "." + o->name : o->name;
    if (v->type == 'F') {
      // The check walks sub-folders too: a refusal there refuses the write.
      if (recursive && !folder(out, static_cast<FolderValue*>(v)->objects, name) && !out) return nullptr;
      continue;
    }
    if (!o->name.length()) return kiv_wrer("can not write object without name\n");
    // A value without a text form is refused as it is alone, not left out
    // without a word.
    if (!out && !hasTextForm(v)) {
      kiv_wrer("can not write %s '%s' as text: no text form reads it back\n", v->Type(0).c_str(), name.c_str());
      return nullptr;
    }
    if (!out) {
      if (!writableAsText(v, name, format, true)) return nullptr;
      continue;
    }
    if (!v->write(*out, name.c_str(), format.length() ? format.c_str() : nullptr,
                  delimiter.length() ? delimiter.c_str() : nullptr, true, RW_TEXT))
      return nullptr;
    if (append)
      wrin("%s '%s' is appended to file '%s'\n", v->Type(0).c_str(), name.c_str(), fileName.c_str());
    else
      wrin("%s '%s' is written to file '%s'\n", v->Type(0).c_str(), name.c_str(), fileName.c_str());
    append = true;
  }
  return voidOf(in);
}

// Refuses to append text to an archive or an executable: false after the
// message; `cancel` set when the file could not be read.
bool appendableAsText(KivString const& file, bool& cancel) {
  cancel = false;
  int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) {
    kiv_wrer("can not open file '%.50s'\n", file.c_str());
    return false;
  }
  unsigned char head[4] = {0, 0, 0, 0};
  ssize_t n = read(fd, head, 4);
  close(fd);
  if (n < 0) {
    kiv_wrer("can not open file '%.50s'\n", file.c_str());
    cancel = true;
    return false;
  }
  if (isBinaryMarker(head)) {
    kiv_wrer("can not append text to a binary file '%s'\n", file.c_str());
    return false;
  }
  return true;
}

// The line breaks an append owes the file's end before the value's text. A
// file may end without one, but what holds records (lines, rows, numbers,
// headed values, a text written as a csv or data record) begins a line of
// its own, a table's data records after a blank line; a single text
// written as text is appended exactly as given.
int breaksBeforeAppend(Value* v, RWStyle style, bool header) {
  if (v->type == 's' && !header && style == RW_TEXT) return 0;
  return style == RW_DATA && v->type == 'T' ? 2 : 1;
}

KivString* writtenText = nullptr;  // the text a write to an object gathers

int appendWrittenText(int, void const* bytes, int count) {
  writtenText->append(static_cast<char const*>(bytes), count);
  return count;
}

// The value's text in the style goes to the object's Write as its argument.
Value* writeToObject(ClassInstanceValue* target, Value* v, KivString const& name, KivString const& shownName,
                     KivString const& format, KivString const& delimiter, bool header, RWStyle style,
                     Interpreter* in) {
  KivString text("");
  {
    KivOut out(-1, false);
    out.writeRoutine = appendWrittenText;
    KivString* outer = writtenText;
    writtenText = &text;
    if (style == RW_DEFAULT) style = v->default_write_style();
    bool ok = v->write(out, name.c_str(), format.length() ? format.c_str() : nullptr,
                       delimiter.length() ? delimiter.c_str() : nullptr, header, style);
    out.flush();
    writtenText = outer;
    if (!ok) return nullptr;
  }
  Value* argument = newStringValue(text);
  if (!argument) return nullptr;
  argument->incRef();
  Value* result = target->runMethod("Write", 1, &argument);
  argument->release();
  KivString targetName = target->obj_name(false);
  if (!result) return kiv_wrer("'%s' returned some unknown error\n", targetName.c_str());
  releaseValue(result);
  wrin("%s '%s' is written to '%s'\n", v->Type(0).c_str(), shownName.c_str(), targetName.c_str());
  return voidOf(in);
}

}  // namespace

Value* cmdWriteText(int argc, Value** argv, Interpreter* in) {
  if (refusesGzip(in)) return nullptr;
  bool append = geoptlar("append", in);
  bool confirm = geoptlar("confirm", in);
  bool header = geoptlar("header", in);
  bool only = geoptlar("only", in);
  KivString delimiter = optionText("delimiter", in);
  Value* output = optionValue("output", in);
  ClassInstanceValue* target = nullptr;  // the object that receives the text
  if (output && output->type != 's' && output->type != 0) {
    if (output->isClassInstance()) target = static_cast<ClassInstanceValue*>(output);
    if (!target || !target->getMethod("Write")) return kiv_wrer("'output' have no Write method\n");
  }
  // Arguments: [class] value [style] [file name]
  int i = 0;
  ClassValue* cls = nullptr;
  // A class straight before the style is the value itself (write text K
  // "f" puts the style after K): the class slot is for a value after it.
  if (argc > 1 && argv[0] && argv[0]->type == 'x' && styleOfArgument(argv[1], in) < 0)
    cls = static_cast<ClassValue*>(argv[i++]);
  if (i >= argc) return wrarer("");
  Value* arg = argv[i++];
  int style = -1;
  if (i < argc && (style = styleOfArgument(argv[i], in)) >= 0) ++i;
  KivString fileArg;
  // An optional slot left out arrives empty.
  while (argc > i && (!argv[argc - 1] || argv[argc - 1]->type == 0 || argv[argc - 1]->type == '0')) --argc;
  if (i < argc) {
    Value* f = argv[i] ? argv[i]->getValue(in) : nullptr;
    if (!f || f->type != 's') return wrarer("");
    fileArg = f->asString(nullptr, nullptr);
    ++i;
  }
  if (i != argc || (!cls && style < 0)) return wrarer("");
  if (style < 0) style = RW_TEXT;
  if (style == RW_KIV && header)
    return kiv_wrer("write: the kiv style has no header line; nothing was written\n");
  if (style == RW_CSV && !delimiter.length()) {  // a given delimiter wins
    KivString d = csvDelimiter();
    if (!d.isNull()) delimiter = d;
  }
  Value* v = arg ? arg->getValue(in) : nullptr;
  if (!v || v->type == 0) return kiv_wrer("object not found\n");
  // A definition's file is read back by its header line, which the compiler
  // takes for a comment.
  if (isDefinition(v) && style != RW_KIV) header = true;
  if (!cls && Current_Shell) cls = Current_Shell->classAt(v->type);
  KivString name = arg->obj_name(false);
  KivString shownName;
  KivString nameOption = optionText("name", in);
  if (nameOption.length()) name = nameOption;
  if (name.length())
    shownName = name;
  else
    name = v->getDefName();
  // Reals go to files in their exact form unless a format is given or the
  // script set the real class's format: the exact form is on from here, so
  // that the class's default format gives way to it for a single real too.
  ExactReals exact;
  KivString format = optionText("format", in);
  if (!format.length() && cls) {
    KivString f = cls->getFormat();
    if (!f.isNull() && !(cls->code == 'r' && exactRealReplaces(f))) format = f;
  }
  if (style == RW_EXCEL && v->type == 'T' && formatGiven(in))
    return kiv_wrer("option 'format' does not apply to the excel style\n");
  // A worksheet ends with its EOF record: what follows it no reader sees.
  if (style == RW_EXCEL && append)
    return kiv_wrer("write: the excel style can not append to a worksheet; nothing was written\n");
  KivString file = fileArg.length() ? fileArg : optionText("file", in);
  if (!file.length()) file = shownName;
  if (!file.length()) {
    if (v->type == 's')
      file = "def";
    else if (v->type >= 'A' && v->type <= 'z')
      file = KivString((char)v->type);
    else
      file = v->getDefFileName();
  }
  KivString ext(".");
  ext += style == RW_XML ? "xml" : v->get_text_file_ext(style);
  if (ext.length() > 1) file = withExtension(file, ext.c_str());
  TableWriteSettings settings(v, in);
  // Refused before the file is touched.
  RWStyle written = style == RW_DEFAULT ? v->default_write_style() : (RWStyle)style;
  bool asText = written == RW_TEXT && v->type != 'F' && !target;
  if (asText ? !writableAsText(v, name, format, header) : !writableInStyle(v, written, header, format)) return nullptr;
  if (target) return writeToObject(target, v, name, shownName, format, delimiter, header, (RWStyle)style, in);
  bool recursive = geoptlar("recursive", in);
  if (v->type == 'F') {
    TextWrite check{in, file, append, recursive, format, delimiter, {}};
    if (!check.folder(nullptr, static_cast<FolderValue*>(v)->objects, static_cast<FolderValue*>(v)->name))
      return nullptr;
  }
  bool exists = fileExist(file.c_str());
  if (append) {
    if (confirm && exists &&
        !confirmed(KivString("file '") + file + "' already exists. Append? (y/n) "))
      return kiv_wrer("append was canceled by user...\n"), voidOf(in);
    if (exists) {
      bool cancel;
      if (!appendableAsText(file, cancel)) return cancel ? voidOf(in) : nullptr;
    }
  } else if (confirm && exists &&
             !confirmed(KivString("file '") + file + "' already exists. Overwrite? (y/n)")) {
    return kiv_wrer("overwrite was canceled by user...\n"), voidOf(in);
  }
  int fd = open(file.c_str(), O_RDWR | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0664);
  if (fd < 0) return openError(file);
  char const* lineBreak = style == RW_CSV ? "\r\n" : "\n";
  if (append && !beginAppendOnNewLine(fd, lineBreak, breaksBeforeAppend(v, written, header))) {
    int e = errno;
    close(fd);
    errno = e;
    return openError(file);
  }
  bool appendOption = append;
  {
    KivOut out(fd, true);
    if (v->type == 'F') {
      TextWrite walk{in, file, append, recursive, format, delimiter, {}};
      if (!walk.folder(&out, static_cast<FolderValue*>(v)->objects, static_cast<FolderValue*>(v)->name))
        return nullptr;
    } else {
      if (v->type == 'T' && style == RW_HTML) header = only;
      if (style == RW_DEFAULT) style = v->default_write_style();
      if (!v->write(out, name.c_str(), format.length() ? format.c_str() : nullptr,
                    delimiter.length() ? delimiter.c_str() : nullptr, header, (RWStyle)style))
        return nullptr;
    }
    out.flush();
  }
  KivString type = v->Type(0);
  if (v->type == 'F') {
    char const* how = appendOption ? "appended to" : "written to";
    wrin("ALL objects of %s '%s' are %s file '%s'%s\n", type.c_str(), name.c_str(), how, file.c_str(),
         recursive ? " recursively" : "");
  } else {
    wrin("%s '%s' is %s file '%s'\n", type.c_str(), shownName.c_str(), appendOption ? "appended to" : "written to",
         file.c_str());
  }
  return voidOf(in);
}

// ---------------------------------------------------------------------------
// Archive writer

namespace {

struct BinaryWrite {
  Interpreter* in;
  KivBinaryFile* archive;
  KivString fileName;
  bool append;
  bool recursive;
  // write all=yes: a value that no packet carries whole is left out, and
  // named, rather than refusing the write.
  bool leaveOut;
  std::set<void const*> entered;

  // Without an archive the walk only checks each value, so that a refusal
  // comes before the file is touched.
  Value* folder(KivObjects* objects, KivString const& prefix);
  // Whether the member is written: false after its refusal, or when it is
  // left out.
  bool writable(KivObjectValue* o, Value* v, KivString const& name);
};

// A value that no packet carries (an XML document, a class instance), or
// one holding such a value at any depth, would be left out of the archive,
// or stored as bytes no reader takes back.
bool BinaryWrite::writable(KivObjectValue* o, Value* v, KivString const& name) {
  PacketFault fault;
  bool binWritable = v->isBinWritable();
  if (binWritable ? hasBinaryForm(v, fault) : !fault.at(v)) return true;
  if (!leaveOut)
    return kiv_wrer("can not write %s to an archive: it %s\n", fault.what(name).c_str(), fault.reason().c_str()),
           false;
  // The session's own objects (functions, classes, settings) have no
  // binary form and are no values of the script's.
  if (binWritable)
    warn("%s '%s' is left out of the archive: %s %s\n", v->Type(0).c_str(), name.c_str(), fault.what(name).c_str(),
         fault.reason().c_str());
  else if (v != o && v->isClassInstance())
    warn("%s is left out of the archive: it %s\n", fault.what(name).c_str(), fault.reason().c_str());
  return false;
}

Value* BinaryWrite::folder(KivObjects* objects, KivString const& prefix) {
  if (!objects || !entered.insert(objects).second) return voidOf(in);
  for (int i = 0; i < objects->count; ++i) {
    KivObjectValue* o = objects->atObj(i);
    Value* v = o ? o->getValue(in) : nullptr;
    if (!v || v->type == 0) continue;  // a name not given a value yet
    KivString name = prefix.length() ? prefix + "." + o->name : o->name;
    if (v->type == 'F') {
      // The check walks sub-folders too: a refusal there refuses the write.
      if (recursive && !folder(static_cast<FolderValue*>(v)->objects, name) && !archive) return nullptr;
      continue;
    }
    if (!writable(o, v, name)) {
      if (leaveOut) continue;
      return nullptr;
    }
    if (!archive) continue;
    if (!o->name.length()) return kiv_wrer("can not write object without name\n");
    KivString type = v->Type(0);
    if (!archive->writeObject(v, name.c_str()))
      return kiv_wrer("%s '%s' is not %s file '%s'\n", type.c_str(), name.c_str(),
                      append ? "appended to" : "written to", fileName.c_str());
    wrin("%s '%s' is %s file '%s'\n", type.c_str(), name.c_str(), append ? "appended to" : "written to",
         fileName.c_str());
    append = true;
  }
  return voidOf(in);
}

// Whether the argument can be stored whole; false after the refusal.
bool storable(Value* argument, Interpreter* in, bool recursive) {
  Value* v = argument ? argument->getValue(in) : nullptr;
  if (!v) return true;  // refused by the write, as not found
  if (v->type == 'F') {
    BinaryWrite check{in, nullptr, KivString(""), false, recursive, false, {}};
    return check.folder(static_cast<FolderValue*>(v)->objects, static_cast<FolderValue*>(v)->name) != nullptr;
  }
  // A value whose own class has no packet form is the archive's to refuse
  // when its turn comes; one that holds such a value is refused now.
  PacketFault fault;
  if (hasBinaryForm(v, fault) || fault.path.empty()) return true;
  return kiv_wrer("can not write %s to an archive: it %s\n", fault.what(argument, v).c_str(),
                  fault.reason().c_str()),
         false;
}

// Stores the whole file's bytes as the variable `name` and removes the file.
void fileToVariable(KivString const& file, KivString const& name, Interpreter* in) {
  KivString bytes("");
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char block[8192];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) bytes.append(block, (int)n);
    close(fd);
  }
  unlink(file.c_str());
  Value* text = newStringValue(bytes);
  if (!text || !Current_Shell) return;
  text->incRef();
  KivObjects* list = Current_Shell->currentFolder ? Current_Shell->currentFolder->objects : Current_Shell->rootList;
  list->addUpdateVariableLocal(in, name.c_str(), text, false, false, false);
  text->release();
}

}  // namespace

Value* cmdWriteBinary(int argc, Value** argv, Interpreter* in) {
  if (refusesGzip(in)) return nullptr;
  // The option's default is null: no variable receives the bytes.
  Value* output = optionValue("output", in);
  if (output && output->type != 's' && output->type != 0) return wrarer("");
  KivString outName = output && output->type == 's' ? output->asString(nullptr, nullptr) : KivString("");
  bool append = geoptlar("append", in);
  bool confirm = geoptlar("confirm", in);
  bool recursive = geoptlar("recursive", in);
  bool all = geoptlar("all", in);
  if (formatGiven(in)) return kiv_wrer("option 'format' does not apply to an archive\n");
  Value* nameOption = optionValue("name", in);
  if (nameOption && nameOption->type != 0 && nameOption->type != '0' && nameOption->type != 's' &&
      nameOption->type != 'S')
    return kiv_wrer("wrong optinal argument 'name'\n");
  Value* fileOption = optionValue("file", in);
  if (fileOption && fileOption->type != 's') return kiv_wrer("wrong optinal argument 'file'\n");
  KivString file = fileOption ? fileOption->asString(nullptr, nullptr) : KivString("");
  // What every value holds, and a folder's members, are checked before
  // any file is made or touched.
  for (int k = 0; k < argc && !all; ++k)
    if (!storable(argv[k], in, recursive)) return nullptr;
  if (outName.length()) {
    file = getTmpFileName();
    if (!file.length()) return kiv_wrer("can not make a temporary file\n");
  }
  KivString nameText = nameOption && nameOption->type == 's' ? nameOption->asString(nullptr, nullptr) : KivString("");
  if (!file.length()) {
    if (argc == 0) return kiv_wrer("you should specify a name of a file\n");
    if (argc == 1 && !all) {
      Value* v = argv[0] ? argv[0]->getValue(in) : nullptr;
      if (argv[0] && argv[0]->type == 's')
        file = "def";
      else if (nameText.length())
        file = nameText;
      else
        file = argv[0] ? argv[0]->obj_name(false) : KivString("");
      if (!file.length() && v) {
        if (v->type >= 'A' && v->type <= 'z')
          file = KivString((char)v->type);
        else
          file = v->getDefFileName();
      }
    } else {
      Value* last = argv[argc - 1] ? argv[argc - 1]->getValue(in) : nullptr;
      if (!last || last->type != 's') return kiv_wrer("you should specify a name of a file\n");
      file = last->asString(nullptr, nullptr);
      --argc;
    }
  }
  if (!outName.length()) file = withExtension(file, ".kvb");
  bool exists = fileExist(file.c_str()) && !outName.length();
  if (confirm && exists) {
    if (append && !confirmed(KivString("file '") + file + "' already exists. Append? (y/n) "))
      return kiv_wrer("appending was canceled by user...\n"), voidOf(in);
    if (!append && !confirmed(KivString("file '") + file + "' already exists. Overwrite? (y/n) "))
      return kiv_wrer("overwrite was canceled by user...\n"), voidOf(in);
  }
  KivString shown = outName.length() ? outName : file;
  Value* result = voidOf(in);
  {
    KivBinaryFile archive(file.c_str(), append ? KVB_ADD : KVB_CREATE, in);
    if (archive.descriptor == -1) {
      if (outName.length()) unlink(file.c_str());
      return openError(file);
    }
    BinaryWrite walk{in, &archive, file, append, recursive, all, {}};
    if (all) {
      walk.recursive = true;
      KivObjects* list =
          Current_Shell && Current_Shell->currentFolder ? Current_Shell->currentFolder->objects : nullptr;
      result = walk.folder(list, KivString(""));
    } else {
      for (int k = 0; k < argc && result; ++k) {
        Value* a = argv[k];
        Value* v = a ? a->getValue(in) : nullptr;
        KivString objName = a ? a->obj_name(false) : KivString("");
        if (!v || v->type == 0) {
          result = kiv_wrer("object '%s' not found\n", objName.c_str());
          break;
        }
        KivString stored = objName;
        SarrayValue* names = nameOption && nameOption->type == 'S' ? static_cast<SarrayValue*>(nameOption) : nullptr;
        if (names && names->count() > k && !names->isNull(k))
          stored = names->item(k);
        else if (nameText.length() && k == 0)
          stored = nameText;
        if (!stored.length() && v->getDefName() && *v->getDefName()) {
          stored = KivString(v->getDefName()[0]);
          stored += itoa(k + 1);
        }
        if (!stored.length()) {
          result = kiv_wrer("can not write object without name\n");
          break;
        }
        KivString type = v->Type(0);
        if (v->type == 'F') {
          bool before = walk.append;
          if (!walk.folder(static_cast<FolderValue*>(v)->objects, static_cast<FolderValue*>(v)->name)) {
            result = nullptr;
            break;
          }
          if (argc == 1) walk.append = before;
          wrin("ALL objects of %s '%s' are %s '%s'%s\n", type.c_str(), stored.c_str(),
               append ? "appended to" : "written to file", shown.c_str(), recursive ? " recursively" : "");
          continue;
        }
        if (!archive.writeObject(a, stored.c_str())) {
          result = kiv_wrer("%s '%s' is not %s file '%s'\n", type.c_str(), stored.c_str(),
                            walk.append ? "appended to" : "written to", file.c_str());
          break;
        }
        wrin("%s '%s' is %s '%s'\n", type.c_str(), stored.c_str(), walk.append ? "appended to" : "written to",
             shown.c_str());
        walk.append = true;
      }
    }
    archive.flush();
  }
  if (outName.length()) fileToVariable(file, outName, in);
  return result;
}

// ---------------------------------------------------------------------------
// web

KivString shellQuoted(KivString const& text) {
  KivString out("'");
  char const* p = text.c_str();
  for (int i = 0; i < text.length(); ++i) {
    if (p[i] == '\'')
      out += "'\\''";
    else
      out += p[i];
  }
  out += "'";
  return out;
}

Value* cmdViewInBrowser(int argc, Value** argv, Interpreter* in) {
  Value* v = argc == 1 && argv[0] ? argv[0]->getValue(in) : nullptr;
  if (!v || v->type != 'T') return kiv_wrer("wrong arguments in 'web'\n");
  Value* styleOption = optionValue("style", in);
  int choice = -1;
  if (styleOption && styleOption->isPreferenceInstance())
    choice = static_cast<PreferenceInstanceValue*>(styleOption)->chosen;
  else if (auto* p = dynamic_cast<PreferenceValue*>(styleOption))
    choice = p->defaultIndex;
  if (choice != 0 && choice != 1) return kiv_wrer("available for styles 'html' and 'xml' only\n");
  RWStyle style = choice == 0 ? RW_HTML : RW_XML;
  KivString pattern = getTmpDir() + "kivwebXXXXXX";
  pattern += choice == 0 ? ".htm" : ".xml";
  std::vector<char> path(pattern.c_str(), pattern.c_str() + pattern.length() + 1);
  int fd = mkstemps(path.data(), 4);
  KivString file(path.data());
  if (fd < 0) return openError(file);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  KivString name = optionText("name", in);
  if (!name.length()) name = argv[0]->obj_name(false);
  if (!name.length()) name = v->getDefName();
  {
    TableWriteSettings settings(v, in);
    KivOut out(fd, true);
    v->write(out, name.c_str(), "", "", false, style);
    out.flush();
  }
  KivString browser = Current_Shell && Current_Shell->browserVar
                          ? Current_Shell->browserVar->getValue(in)->asString(nullptr, nullptr)
                          : KivString("");
  kivout.flush();
  flushPendingWrites();
  KivString command = browser + " " + shellQuoted(file);
  int rc = system(command.c_str());
  (void)rc;
  unlink(file.c_str());
  return voidOf(in);
}

// ---------------------------------------------------------------------------
// printf, sprintf, fprintf

Value* cmdPrintf(int argc, Value** argv, Interpreter* in) { return runPrintf(argc, argv, in); }

Value* cmdsPrintf(int argc, Value** argv, Interpreter* in) {
  return runSprintf(argc, argv, in, geoptlar("append", in));
}

// The function Sprintf: the formatted text as a new string, null when the
// format fails.
Value* fnSprintf(int argc, Value** argv, Interpreter* in) {
  KivString text;
  if (!precPrintf(argc, argv, in, text, 0)) return nullptr;
  return newStringValue(text);
}

Value* cmdfPrintf(int argc, Value** argv, Interpreter* in) {
  KivString file = optionText("file", in);
  return runFprintf(argc, argv, in, geoptlar("append", in), file.c_str());
}
