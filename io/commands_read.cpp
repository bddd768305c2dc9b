// The read command: values from archives of named values, from text object
// files (one value of a class, or every value of a file), from worksheets
// and from downloaded addresses.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "arrays/collectionvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/tablevalues.h"
#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "io/commands_io.h"
#include "io/kivbinio.h"
#include "io/kivread.h"
#include "objects/argaccess.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "objects/preferences.h"
#include "session/kivsh.h"
#include "session/kivsh_editor.h"
#include "arrays/stringvalues.h"

namespace {

Value* voidOf(Interpreter* in) { return in ? in->voidValue : nullptr; }

Value* optionValue(char const* name, Interpreter* in) {
  Value* v = geoptar(name, in);
  return v ? v->getValue(in) : nullptr;
}

bool isText(Value* v) { return v && v->type == 's'; }

KivString textOf(Value* v) { return v ? v->asString(nullptr, nullptr) : KivString(""); }

// A string array's entry i (from 0), empty when there is none.
KivString entryOf(Value* array, int i) {
  if (!array || array->type != 'S' || i >= array->size(0, -1)) return KivString("");
  return static_cast<SarrayValue*>(array)->item(i);
}

// A temporary file that is removed when the command ends, on every path.
struct TempFile {
  KivString path;
  ~TempFile() {
    if (path.length()) remove(path.c_str());
  }
  // A fresh file holding `content`; false when it cannot be made.
  bool make(KivString const& content, bool inCurrentDir) {
    int fd;
    if (inCurrentDir) {
      char name[] = "kiv_tmp_files_XXXXXX";
      fd = mkstemp(name);
      if (fd >= 0) path = name;
    } else {
      path = getTmpFileName();
      fd = path.length() ? open(path.c_str(), O_RDWR | O_TRUNC, 0600) : -1;
    }
    if (fd < 0) return false;
    bool ok = write(fd, content.c_str(), content.length()) == content.length();
    close(fd);
    return ok;
  }
};

KIVShell* shellOf() { return Current_Shell; }

IndexedKivObjects* registry() { return shellOf()->rootList; }

ClassValue* classOf(Value* v) { return v ? shellOf()->classAt(v->type) : nullptr; }

KivString typeName(Value* v) {
  ClassValue* c = classOf(v);
  return c ? c->name : v ? v->Type(0) : KivString("");
}

// The replacement dialogue. Gives false when the value is to be skipped;
// `name` may change; `all` is set by the answer "a" when offered.
bool confirmReplace(Value* v, KivString& name, bool offerAll, bool& all, Interpreter* in) {
  if (all || !registry()->existObject(name.c_str(), false)) return true;
  KivString prompt = KivString(" Warning: ") + typeName(v) + " '" + name +
                     (offerAll ? "' already exists. Overload? (y/n/a/new_name) "
                               : "' already exists. Overload? (y/n/new_name) ");
  KivString answer;
  if (!lineAnswer(prompt.c_str(), nullptr, true, answer)) answer = "n";  // end of input answers no
  if (answer.length() == 0 || answer == "y") return true;
  if (answer == "n") {
    in->wrin("loading of %s '%s' canseled by user\n", typeName(v).c_str(), name.c_str());
    return false;
  }
  if (offerAll && answer == "a") {
    all = true;
    return true;
  }
  name = answer;
  return true;
}

// Stores a value read from an archive under `name`.
void storeArchived(Value* v, KivString const& oldName, KivString const& name, Interpreter* in) {
  bool ok;
  if (v->type == 'f') {
    ok = oldName == name || registry()->rename(oldName.c_str(), name.c_str(), in);
  } else {
    ok = registry()->addUpdateVariableLocal(in, name.c_str(), v, false, false, false) != nullptr;
  }
  if (ok)
    in->wrin("%s '%s' %s is loaded\n", typeName(v).c_str(), name.c_str(), v->objInfo().c_str());
  else
    in->kiv_wrer("%s '%s' is not loaded\n", typeName(v).c_str(), name.c_str());
}

// The type code an archive entry was stored with; 0 when there is none.
int entryType(KivBinaryFile& archive, KivString const& entry) {
  int found;
  if (!archive.directory.Search((void*)entry.c_str(), found)) return 0;
  return archive.directory.entry(found)->type;
}

// Reads `entry` from the archive and stores it; false after a message.
// A function registers itself while it is read: one of a written folder
// (fb.h) is read in that folder, where its values go, never in place of a
// namesake of the current folder.
bool loadArchived(KivBinaryFile& archive, KivString const& entry, KivString name, bool confirm, bool offerAll,
                  bool& all, char const* failure, Interpreter* in) {
  std::unique_ptr<DefinitionFolder> folder;
  if (entryType(archive, entry) == 'f') {
    folder.reset(new DefinitionFolder(entry));
    if (!folder->made) {
      in->kiv_wrer("%s '%s' is not loaded\n", "function", name.c_str());
      return true;
    }
  }
  Value* v = archive.readObject(entry.c_str());
  folder.reset();
  if (!v) {
    in->kiv_wrer("%s", failure);
    return false;
  }
  v->incRef();
  if (!confirm || confirmReplace(v, name, offerAll, all, in)) storeArchived(v, entry, name, in);
  v->release();
  return true;
}

// The name of a value read by the text reader when the options gave none.
KivString defaultName(Value* v, KivString const& file, bool temporary) {
  char const* defName = v->getDefName();
  KivString fallback(defName ? defName : "");
  if (temporary) return fallback;
  char const* defFile = v->getDefFileName();
  if (defFile && file == defFile) return fallback;
  KivString name = getFileName(file.c_str());
  if (!name.length() || (name.c_str()[0] >= '0' && name.c_str()[0] <= '9')) return fallback;
  return name;
}

// The extension a table's file name gets for a style.
KivString tableExtension(int style, ClassValue* cls, Value* v) {
  switch (style) {
    case RW_TEXT: case RW_COLUMN: return ".col";
    case RW_DATA: return ".dat";
    case RW_HTML: return ".htm";
    case RW_XML: return ".xml";
    case RW_CSV: return ".csv";
    case RW_EXCEL: return ".xls";
    default: break;
  }
  (void)cls;
  char const* ext = v->get_text_file_ext(style);
  return KivString(".") + (ext ? ext : "");
}

int styleOf(Value* v) {
  if (!v || v->type != 'p') return -1;
  if (v->isPreferenceInstance()) return static_cast<PreferenceInstanceValue*>(v)->chosen;
  return static_cast<PreferenceValue*>(v)->defaultIndex;
}

// The current choice of the root preference table.options.style.
int currentTableStyle() {
  ClassValue* table = shellOf()->classAt('T');
  Value* style = table ? table->at("style") : nullptr;
  int index = styleOf(style);
  releaseValue(style);
  return index < 0 ? 0 : index;
}

// The option csv_delimiter of the table class when it is a text.
bool csvDelimiter(KivString& text) {
  ClassValue* table = shellOf()->classAt('T');
  Value* d = table ? table->at("csv_delimiter") : nullptr;
  bool found = isText(d);
  if (found) text = textOf(d);
  releaseValue(d);
  return found;
}

KivString rootDelimiter(Interpreter* in) {
  Value* d = shellOf()->delimiterVar ? shellOf()->delimiterVar->getValue(in) : nullptr;
  return isText(d) ? textOf(d) : KivString(" \t");
}

// Stores a value read by the text reader; gives the command's result.
Value* storeRead(Value* v, KivString name, int style, Interpreter* in) {
  if (v->type == 'f') return voidOf(in);
  if (v->type == 'x') {
    if (style != RW_XML) return voidOf(in);
    auto* cls = static_cast<ClassValue*>(v);
    cls->name = name;
    KivObjectValue* o = registry()->existObject(name.c_str(), false);
    if (!o) {
      KivString last;
      KivObjects* list = nullptr;
      if (registry()->create_folders(name.c_str(), last, list, false)) list->Insert(cls);
    } else if (o->type == '%' || o->type == '&') {
      o->setValue(v, in);
    } else {
      in->kiv_wrer("name '%s' is busy\n", name.c_str());
      return voidOf(in);
    }
    in->wrin("%s '%s' %s is loaded\n", typeName(v).c_str(), name.c_str(), v->objInfo().c_str());
    return voidOf(in);
  }
  for (char* p = name.data(); p && *p; ++p)
    if (*p == '.') *p = '_';
  if (registry()->addUpdateVariableLocal(in, name.c_str(), v, false, false, false) || v->isUser())
    in->wrin("%s '%s' %s is loaded\n", typeName(v).c_str(), name.c_str(), v->objInfo().c_str());
  else
    in->kiv_wrer("%s '%s' is not loaded\n", typeName(v).c_str(), name.c_str());
  return voidOf(in);
}

// Opens F for a text reader: "stdin" is the standard input.
KivIn* openText(KivString const& file, bool unzip) {
  if (file == "stdin") return new KivIn(0, 0, unzip);
  return new KivIn(file.c_str(), 1, unzip);
}

// A value held for the length of a read.
struct Held {
  Value* v;
  ~Held() { v->release(); }
};

// What one read of the text reader asks for besides its file.
struct TextRead {
  RWStyle style = RW_DEFAULT;
  KivString delimiter;
  bool byRegex = false;
  bool header = false;
  bool unzip = true;
  bool several = false;
  Value* types = nullptr;           // the classes of a table's columns, by position
  TableValue* kindsFrom = nullptr;  // a table whose columns give their kinds by name
  KivString unnamed;                // the name when neither the options nor the text give one
};

// Reads v from `file`: false after a message (nothing is said when an
// interrupt came). `name` receives the name the text gives, else r.unnamed
// or the name of the file (`temporary`: one made for this read).
bool readValue(Value*& v, KivString const& file, KivString& name, bool temporary, TextRead const& r,
               Interpreter* in) {
  auto* table = v->type == 'T' ? static_cast<TableValue*>(v) : nullptr;
  struct ReaderSettings {
    TableValue* table;
    ~ReaderSettings() {
      if (!table) return;
      table->freeColTypes();
      table->kindsFrom = nullptr;
    }
  } settings{table};
  if (table) {
    if (auto* classes = dynamic_cast<ArrayValue*>(r.types)) table->initColTypes(classes);
    table->kindsFrom = r.kindsFrom;
  }
  bool ok;
  if (table && r.style == RW_EXCEL) {
    ok = table->fromExcel(name.c_str(), file.c_str());
  } else {
    std::unique_ptr<KivIn> stream(openText(file, r.unzip));
    if (stream->fd < 0) {
      if (stream->unpackFailed) return false;  // the unpacker has said why
      in->kiv_wrer("file '%.50s' not found\n", file.c_str());
      return false;
    }
    if (r.byRegex)
      ok = v->fromTextReg(in, *stream, name, r.delimiter.c_str(), r.several, r.style, r.header);
    else
      ok = v->fromText(in, *stream, name, r.delimiter.c_str(), r.several, r.style, r.header);
  }
  if (!name.length()) name = r.unnamed.length() ? r.unnamed : defaultName(v, file, temporary);
  if (sigQuit) return false;  // interrupted: what was read is dropped
  if (!ok) {
    in->kiv_wrer("can not read object\n");
    return false;
  }
  narrowRead(v);
  return true;
}

// Reads v as readValue does and stores it under `name`, else under the
// name the text gives; the command's result.
Value* readAndStore(Value*& v, KivString const& file, KivString name, bool temporary, TextRead const& r,
                    Interpreter* in) {
  if (!readValue(v, file, name, temporary, r, in)) return nullptr;
  return storeRead(v, name, r.style, in);
}

}  // namespace

Value* cmdReadBinary(int argc, Value** argv, Interpreter* in) {
  if (geoptlar("all", in)) return cmdReadTextAll(argc, argv, in);
  bool confirm = geoptlar("confirm", in);
  TempFile temp;
  KivString file;
  Value* input = optionValue("input", in);
  if (isText(input) && textOf(input).length()) {
    KivString content = textOf(input);
    Value* held = registry()->getVariable(content.c_str(), in);
    if (held && isText(held->getValue(in))) content = textOf(held->getValue(in));
    if (!temp.make(content, false)) return in->kiv_wrer("can not make a temporary file\n");
    file = temp.path;
  } else {
    Value* f = argc > 0 && argv[0] ? argv[0]->getValue(in) : nullptr;
    if (!f) return wrarer("read");
    if (!isText(f)) return in->kiv_wrer("file name expected\n");
    file = textOf(f);
  }
  Value* object = optionValue("object", in);
  if (isText(object) && !textOf(object).length() && argc >= 2) {
    object = argv[1] ? argv[1]->getValue(in) : nullptr;
    if (!isText(object)) return in->kiv_wrer("wrong optinal argument 'object'\n");
  }
  if (!object || (!isText(object) && object->type != 'S')) return in->kiv_wrer("wrong optinal argument 'object'\n");
  Value* name = optionValue("name", in);
  if (isText(name) && !textOf(name).length() && argc > 2) {
    name = argv[2] ? argv[2]->getValue(in) : nullptr;
    if (!isText(name)) return in->kiv_wrer("wrong optinal argument 'name'\n");
  }
  if (!name || (!isText(name) && name->type != 'S')) return in->kiv_wrer("wrong optinal argument 'name'\n");

  KivBinaryFile archive(file.c_str(), KVB_READ, in);
  if (archive.descriptor == -1) return nullptr;
  bool all = false;
  if (object->type == 'S') {
    int n = object->size(0, -1);
    for (int j = 0; j < n; ++j) {
      KivString entry = entryOf(object, j);
      KivString newName = entryOf(name, j);
      if (!newName.length()) newName = entry;
      if (!loadArchived(archive, entry, newName, confirm, true, all, "error reading object\n", in)) return nullptr;
    }
  } else if (textOf(object).length()) {
    KivString entry = textOf(object);
    KivString newName = isText(name) && textOf(name).length() ? textOf(name) : entry;
    if (!loadArchived(archive, entry, newName, confirm, false, all, "while reading object\n", in)) return nullptr;
  } else {
    // Names first: reading may not change the directory under the walk.
    int n = archive.count();
    std::vector<KivString> entries;
    for (int i = 0; i < n; ++i) entries.push_back(KivString(archive.entryAt(i)->name));
    for (int i = 0; i < n; ++i) {
      KivString newName = entries[i];
      if (name->type == 'S') {
        KivString given = entryOf(name, i);
        if (given.length()) newName = given;
      } else if (textOf(name).length()) {
        if (i > 0) return in->kiv_wrer("wrong 'name' parameter\n");
        newName = textOf(name);
      }
      if (!loadArchived(archive, entries[i], newName, confirm, true, all, "while reading object\n", in))
        return nullptr;
    }
  }
  return voidOf(in);
}

Value* cmdReadTextAll(int argc, Value** argv, Interpreter* in) {
  bool confirm = geoptlar("confirm", in);
  Value* f = argc > 0 && argv[0] ? argv[0]->getValue(in) : nullptr;
  KivString file = isText(f) ? textOf(f) : KivString("");
  KivString delimiter = textOf(optionValue("delimiter", in));
  if (!delimiter.length()) delimiter = rootDelimiter(in);
  TempFile temp;
  if (!file.length()) {
    Value* input = optionValue("input", in);
    if (!isText(input) || !textOf(input).length()) return in->kiv_wrer("wrong file name\n");
    if (!temp.make(textOf(input), true)) return in->kiv_wrer("can not make a temporary file\n");
    file = temp.path;
  }
  std::unique_ptr<KivIn> input(openText(file, true));
  if (input->fd < 0) return input->unpackFailed ? nullptr : in->kiv_wrer("can not read object\n");
  bool all = false;
  for (;;) {
    KivString name;
    bool end;
    Value* v = readTextObject(*input, delimiter.c_str(), name, end, in);
    if (!v) return end ? voidOf(in) : nullptr;
    // A function or class text defined its object as it compiled (and said
    // so): the empty value it was read into is no value to store.
    bool defined = v->isUser() && (v->type == 'f' || v->type == 'x');
    if (!defined && (!confirm || confirmReplace(v, name, true, all, in))) {
      if (registry()->addUpdateVariableLocal(in, name.c_str(), v, false, false, false) || v->isUser())
        in->wrin("%s '%s' is loaded\n", typeName(v).c_str(), name.c_str());
      else
        in->kiv_wrer("%s '%s' is not loaded\n", typeName(v).c_str(), name.c_str());
    }
    v->release();
  }
}

Value* cmdReadText(int argc, Value** argv, Interpreter* in) {
  KIVShell* shell = shellOf();
  bool header = geoptlar("header", in);
  bool unzip = geoptlar("unzip", in);
  int style = currentTableStyle();
  ClassValue* cls = nullptr;
  int first = 0;
  // The class, or a variable that holds one (a class read while the
  // script was compiled already).
  Value* given0 = argc > 0 && argv[0] ? argv[0]->getValue(in) : nullptr;
  if (given0 && given0->type == 'x') {
    cls = static_cast<ClassValue*>(given0);
    first = 1;
  } else {
    cls = shell->classAt('T');
  }
  KivString file;
  // The given arguments after the class; an optional one left out holds
  // no value.
  Value* a = nullptr;
  Value* b = nullptr;
  int given = 0;
  for (int i = first; i < argc; ++i) {
    Value* v = argv[i] ? argv[i]->getValue(in) : nullptr;
    if (!v || v->type == 0) continue;
    if (given == 0) a = v;
    if (given == 1) b = v;
    ++given;
  }
  if (given == 1 && isText(a) && first == 1) {
    file = textOf(a);
  } else if (given == 1 && styleOf(a) >= 0 && first == 1) {
    style = styleOf(a);
  } else if (given == 2 && styleOf(a) >= 0 && isText(b)) {
    style = styleOf(a);
    file = textOf(b);
  } else if (given != 0 || first == 0) {
    return wrarer("read");
  }
  if (!cls) return wrarer("read");

  TextRead r;
  r.style = static_cast<RWStyle>(style);
  r.header = header;
  r.unzip = unzip;
  r.several = (cls->flags & VF_READ_SEVERAL) != 0;
  r.types = optionValue("types", in);
  Value* delimiterValue = optionValue("delimiter", in);
  r.delimiter = isText(delimiterValue) ? textOf(delimiterValue) : KivString("");
  r.byRegex = isText(delimiterValue) && static_cast<StringValue*>(delimiterValue)->isRegexp();
  if (style == RW_CSV && !r.delimiter.length() && csvDelimiter(r.delimiter)) r.byRegex = false;  // given one wins
  if (!r.delimiter.length()) r.delimiter = rootDelimiter(in);

  Value* v = readInstance(cls, in, r.style);
  if (!v) return in->kiv_wrer("can not find default constructor for '%s'\n", cls->name.c_str());
  v->incRef();
  Held holdValue{v};

  TempFile temp;
  Value* input = optionValue("input", in);
  if (!file.length() && isText(input)) {
    if (!temp.make(textOf(input), false)) return in->kiv_wrer("can not make a temporary file\n");
    file = temp.path;
  } else if (!file.length() && v->type == 's') {
    char const* def = v->getDefFileName();
    file = def ? def : "";
  } else if (!file.length()) {
    if (v->type >= 'A' && v->type <= 'z') file = KivString(static_cast<char>(v->type));
    if (v->type == 'T') {
      file += tableExtension(style, cls, v);
    } else {
      char const* ext = v->get_text_file_ext(style);
      file += KivString(".") + (ext ? ext : "");
    }
  }

  TempFile download;
  bool ftp = file.startsWith(6, "ftp://");
  if (ftp || file.startsWith(7, "http://")) {
    KivString into = getTmpFileName();
    if (into.length()) {
      download.path = into;
      if (fetchUrl(file, into.c_str())) {
        in->wrin("URL '%s' saved to file '%s'\n", file.c_str(), into.c_str());
        file = into;
      } else if (sigQuit) {
        return voidOf(in);  // interrupted: nothing is read, the run says so
      }
    }
  }

  Value* nameOption = geoptar("name", in);
  if (nameOption) nameOption = nameOption->getValue(in);
  if (nameOption && !isText(nameOption)) return in->kiv_wrer("wrong optional argument 'name'\n");
  KivString name = textOf(nameOption);
  return readAndStore(holdValue.v, file, name, temp.path.length() || download.path == file, r, in);
}

Value* readEditedText(ClassValue* cls, KivString const& file, char const* delimiter, Value* edited,
                      Interpreter* in) {
  TextRead r;
  r.style = RW_TEXT;
  r.delimiter = delimiter;
  r.unzip = false;
  r.several = true;
  r.kindsFrom = edited->type == 'T' ? static_cast<TableValue*>(edited) : nullptr;
  Value* v = readInstance(cls, in, r.style);
  if (!v) return in->kiv_wrer("can not find default constructor for '%s'\n", cls->name.c_str());
  v->incRef();
  Held held{v};  // a reader that throws lets it go too
  KivString name;
  if (!readValue(held.v, file, name, true, r, in)) return nullptr;
  return held.v->incRef();
}
