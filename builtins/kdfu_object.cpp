// Object, type and value built-ins: types and names, counts and sizes,
// insertion, the array methods, packets as strings, identifiers of values,
// evaluation of text, raised errors, help texts.
#include <cstdio>
#include <cstdlib>

#include "arrays/collectionvalues.h"
#include "arrays/sarrayvalues.h"
#include "foundation/stringarray.h"
#include "arrays/tablevalues.h"
#include "builtins/kdfu.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "interpreter/liteparser.h"
#include "io/filevalues.h"
#include "objects/classvalues.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"
#include "builtins/unittests.h"
#include "values/logvalues.h"
#include "values/packets.h"
#include "arrays/stringvalues.h"

namespace {

KIVShell* shellOf(Interpreter* in) { return sessionOf(in); }

// Room for the arguments of a call made by a handler: templates may fill in
// omitted arguments behind the given ones.
const int CALL_SLOTS = 30;

// The object a method runs on: the top of the interpreter's object stack.
Value* methodObject(Interpreter* in) {
  KivStack<Value*>* stack = objectStackOf(in);
  if (!stack || stack->count == 0) return nullptr;
  return stack->items[stack->count - 1];
}

// The walk hands the filter's record; the name list is its user data.
bool collectName(char const* const& name, KivObjectValue*& object, void* data) {
  auto* names = static_cast<StringArray*>(static_cast<FilterData*>(data)->userData);
  if (object && object->type != 0) names->insertAt(names->count, KivString(name));
  return true;
}

Value* functionArgument(int argc, Value** argv, Interpreter* in) {
  Value* f = argc == 1 ? argValue(argv[0], in) : nullptr;
  return f && f->type == 'f' ? f : nullptr;
}

}  // namespace

Value* fType(int argc, Value** argv, Interpreter* in) {
  Value* v = nullptr;
  int level = 1;
  if (!gefuar(0, argv, argc, in, "_i", &v, &level) || level < 0) return wrarer("");
  v = argValue(v, in);
  KIVShell* shell = shellOf(in);
  if (!v || !shell) return wrarer("");
  VType code = level >= 1 ? v->getType(level - 1) : 0;
  ClassValue* cls = code >= 0 && code < MAX_CLASSES ? shell->classAt(code) : nullptr;
  if (!cls) cls = shell->classAt(0);
  return cls ? static_cast<Value*>(cls) : wrarer("");
}

Value* fType_full(int argc, Value** argv, Interpreter* in) {
  Value* v = argc > 0 ? argValue(argv[0], in) : nullptr;
  if (!v) return wrarer("");
  return newString(in, v->FullType());
}

Value* fName(int argc, Value** argv, Interpreter* in) {
  if (argc == 0) {
    KIVShell* shell = shellOf(in);
    if (!shell || !shell->rootList) return wrarer("");
    StringArray names;
    KivBitSet types(MAX_CLASSES, 1);
    types.setIntAt(0, 0, 1);
    shell->rootList->filter(collectName, &names, types, nullptr, nullptr, 0, false, false, false);
    return new SarrayValue(names, nullptr);
  }
  if (argc != 1) return wrarer("");
  Value* v = argValue(argv[0], in);
  if (!v) return wrarer("");
  if (v->type == 's') return newString(in, getFileName(v->asString(nullptr, nullptr)));
  Value* name = v->Name(nullptr, false, in);
  return name ? name : wrarer("");
}

Value* fName_i(int argc, Value** argv, Interpreter* in) {
  Value* c = nullptr;
  int n = 0;
  if (!gefuar(0, argv, argc, in, "_i", &c, &n)) return wrarer("");
  c = argValue(c, in);
  if (!c || c->type != 'c') return wrarer("");
  auto* list = static_cast<CollectionValue*>(c);
  if (n < 1 || n > list->store->count) return list->rangeError(n, false);
  char const* name = list->store->KeyAt(n - 1);
  return newString(in, KivString(name ? name : ""));
}

Value* fNof_(int argc, Value** argv, Interpreter* in) {
  Value* v = nullptr;
  Value* element = nullptr;
  if (!gefuar(0, argv, argc, in, "__", &v, &element)) return wrarer("");
  v = argValue(v, in);
  element = argValue(element, in);
  if (element && element->type == 0) element = nullptr;
  Value* r = v ? v->nof(element) : nullptr;
  return r ? r : wrarer("");
}

Value* fLength_(int argc, Value** argv, Interpreter* in) {
  Value* v = argc == 1 ? argValue(argv[0], in) : nullptr;
  if (!v) return wrarer("");
  Value* r = v->length();
  return r ? r : wrarer("");
}

Value* fSize_(int argc, Value** argv, Interpreter* in) {
  Value* v = argc == 1 ? argValue(argv[0], in) : nullptr;
  if (!v) return wrarer("");
  return newInt(in, value_packet_size(v));
}

namespace {

// An insertion into a list; into a column of a table it inserts whole rows,
// so that the columns keep one length.
int insertInto(Value* list, Value* item, char const* name, int at) {
  TableValue* table = list->OfTable();
  int col = table ? table->columnNumber(list) : 0;
  if (col) return table->insertIntoColumn(col, item, at) ? 1 : 0;
  return list->Insert(item, name, at, false);
}

}  // namespace

Value* fInsert(int argc, Value** argv, Interpreter* in) {
  Value* list = nullptr;
  Value* value = nullptr;
  KivString name;
  int pos = 0;
  if (!gefuar(0, argv, argc, in, "__si", &list, &value, &name, &pos)) return wrarer("");
  list = privateValue(argv[0], list, in);
  value = argValue(value, in);
  if (!list || !value || pos < 0) return wrarer("");
  int held = value->refcount;
  Value* item = value->makeFastCopy(in);
  if (!item) return wrarer("");
  // A named object (a function) copies as itself with a reference added,
  // which is the one taken here.
  if (item != value || value->refcount == held) item->incRef();
  int done = insertInto(list, item, name.length() ? name.c_str() : nullptr, pos == 0 ? -1 : pos - 1);
  item->release();
  if (done > 0) return voidResult(in);
  // A database table that refused the row has said why.
  return done < 0 && list->type == 'B' ? nullptr : wrarer("");
}

Value* fInsert_T(int argc, Value** argv, Interpreter* in) {
  Value* table = nullptr;
  Value* column = nullptr;
  KivString name;
  int pos = 0;
  if (!gefuar(0, argv, argc, in, "T_si", &table, &column, &name, &pos) || pos < 0) return wrarer("");
  // Values held through variables are made private first: another holder
  // of the table keeps its columns, and the column is the variable's own.
  table = privateValue(argv[0], table, in);
  column = privateValue(argv[1], column, in);
  // A text counts as an array elsewhere but is no column.
  if (!column || !column->isArray() || !baseArrayOf(column))
    return in->kiv_wrer("can not insert '%s' into table\n", column ? column->Type(0).c_str() : "");
  // A column of another table goes in as a copy.
  auto* held = static_cast<BaseArrayValue*>(column->OfTable() ? column->makeCopy() : column);
  held->incRef();
  auto* t = static_cast<TableValue*>(table);
  if (name.empty()) name = t->getDefColumnName(1, true);
  bool added = t->addColumn(held, name.c_str(), pos == 0 ? -1 : pos - 1);
  held->release();
  return added ? voidResult(in) : nullptr;
}

Value* fArrayInsert(int argc, Value** argv, Interpreter* in) {
  Value* array = methodObject(in);
  Value* item = nullptr;
  int pos = 0;
  if (!array || !gefuar(0, argv, argc, in, "_i", &item, &pos) || pos < 0) return wrarer("");
  item = argValue(item, in);
  item->incRef();
  int done = insertInto(array, item, nullptr, pos == 0 ? -1 : pos - 1);
  item->release();
  return done ? voidResult(in) : nullptr;
}

Value* fArrayCollect(int argc, Value** argv, Interpreter* in) {
  Value* array = methodObject(in);
  Value* f = functionArgument(argc, argv, in);
  if (!array || !f) return wrarer("");
  return array->Collect(f, in);
}

Value* fArrayFilter(int argc, Value** argv, Interpreter* in) {
  Value* array = methodObject(in);
  Value* f = functionArgument(argc, argv, in);
  if (!array || !f) return wrarer("");
  return array->Filter(f, in);
}

Value* fArrayEach(int argc, Value** argv, Interpreter* in) {
  Value* array = methodObject(in);
  Value* f = functionArgument(argc, argv, in);
  if (!array || !f) return wrarer("");
  Value* r = array->Each(f, in);
  if (!r) return nullptr;
  releaseTemp(r);
  return voidResult(in);
}

Value* fSerialize(int argc, Value** argv, Interpreter* in) {
  Value* v = argc > 0 ? argValue(argv[0], in) : nullptr;
  // A part without a packet form would leave bytes no reader takes back.
  PacketFault fault;
  if (v && !hasBinaryForm(v, fault)) {
    in->kiv_wrer("can not serialize %s: it %s\n", fault.what(argv[0], v).c_str(),
                 fault.reason().c_str());
    return in->kiv_wrer("can not serialize object\n");
  }
  char* bytes = nullptr;
  int size = v ? packet_from_value(bytes, v) : 0;
  if (size <= 0 || !bytes) {
    delete[] bytes;
    return in->kiv_wrer("can not serialize object\n");
  }
  Value* r = newString(in, KivString(bytes, size));
  delete[] bytes;
  return r;
}

Value* fUnserialize(int argc, Value** argv, Interpreter* in) {
  KivString buffer;
  if (!gefuar(0, argv, argc, in, "s", &buffer)) return wrarer("");
  int used = 0;
  return value_from_packet(buffer.c_str(), buffer.length(), used, in);
}

Value* fObject2ID(int argc, Value** argv, Interpreter* in) {
  Value* v = argc == 1 ? argValue(argv[0], in) : nullptr;
  if (!v) return wrarer("");
  char text[16];
  std::snprintf(text, sizeof text, "%x", unsigned(rememberValueID(v)));
  return newString(in, KivString(text));
}

Value* fID2Object(int argc, Value** argv, Interpreter* in) {
  KivString text;
  if (!gefuar(0, argv, argc, in, "s", &text)) return wrarer("");
  char* end = nullptr;
  unsigned long id = std::strtoul(text.c_str(), &end, 16);
  Value* v = end && *end == 0 && text.length() > 0 && id <= 0xffffffffUL ? valueOfID(uint32_t(id)) : nullptr;
  if (!v) return in->kiv_wrer("wrong '%s' address\n", text.c_str());
  return v;
}

Value* fEval(int argc, Value** argv, Interpreter* in) {
  KivString text, result;
  if (!gefuar(0, argv, argc, in, "s", &text)) return wrarer("");
  if (!evalString(text, result, false, in)) return nullptr;
  return newString(in, result);
}

Value* fRaiseError(int argc, Value** argv, Interpreter* in) {
  KivString message;
  if (argc > 0) {
    Value* v = argValue(argv[0], in);
    if (v && v->type == 's') message = v->asString(nullptr, nullptr);
  }
  in->kiv_wrer("%s\n", message.c_str());
  in->raised = true;
  return voidResult(in);
}

Value* fHelp(int argc, Value** argv, Interpreter* in) {
  Value* v = argc == 1 ? argValue(argv[0], in) : nullptr;
  if (v && v->type == 's') {
    KIVShell* shell = shellOf(in);
    KivString name = v->asString(nullptr, nullptr);
    v = shell && shell->rootList ? shell->rootList->existObject(name.c_str(), true) : nullptr;
    if (v && v->type != 'f' && v->type != '#') v = v->getValue(in);
  }
  if (!v || (v->type != 'f' && v->type != '#') || v->isUser())
    return in->kiv_wrer("No help avaiable for this object\n");
  char const* hint = v->HintString();
  return newString(in, KivString(hint ? hint : ""));
}

Value* fRun(int argc, Value** argv, Interpreter* in) {
  Value* f = argc > 0 ? argValue(argv[0], in) : nullptr;
  if (!f || argc - 1 > CALL_SLOTS) return wrarer("");
  Value* args[CALL_SLOTS] = {};
  for (int i = 1; i < argc; ++i) args[i - 1] = argv[i]->incRef();
  Value* r = f->run(argc - 1, args, in);
  for (int i = 0; i < argc - 1; ++i) releaseValue(args[i]);
  if (r && r->refcount > 0) --r->refcount;  // handed on to the caller's call step
  return r;
}

// The method Crypt of the file object given first, else of the file class's
// current object, run with all the arguments.
Value* fCryptFI(int argc, Value** argv, Interpreter* in) {
  Value* first = argc > 0 ? argValue(argv[0], in) : nullptr;
  Value* target = first && first->type == vtFile && first->isClassInstance() ? first : nullptr;
  if (!target) {
    KIVShell* shell = shellOf(in);
    ClassValue* cls = shell && vtFile > 0 ? shell->classAt(vtFile) : nullptr;
    Value* current = cls ? cls->getCurrent(in) : nullptr;
    Value* v = current ? current->getValue(in) : nullptr;
    if (v && v->type == vtFile && v->isClassInstance()) target = v;
  }
  if (!target) return wrarer("");
  Value* r = static_cast<ClassInstanceValue*>(target)->runMethod("Crypt", argc, argv);
  if (r && r->refcount > 0) --r->refcount;
  return r;
}

// The self tests print to standard output: what kivout holds goes first.
Value* fTest(int, Value**, Interpreter* in) {
  kivout.flush();
  bool ok = TestBinaryRW() && TestCompression() && TestMapping() && TestKivMap();
  fflush(stdout);
  return ok ? voidResult(in) : logicalResult(false);
}
