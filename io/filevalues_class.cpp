// The handlers of the script class `file`.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "arrays/sarrayvalues.h"
#include "objects/argaccess.h"
#include "session/results.h"
#include "foundation/cr_func.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "foundation/misc.h"
#include "interpreter/interpreter.h"
#include "io/filevalues.h"
#include "io/kivfile.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "session/kivsh.h"
#include "objects/miscobjects.h"
#include "objects/preferences.h"
#include "values/datevalues.h"
#include "values/date_misc.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

namespace {

// Bytes of a name shown in the open message.
const int OPEN_NAME_SHOWN = 50;

Value* voidOf(Interpreter* in) { return in ? in->voidValue : nullptr; }

// The instance a method runs on: the top of the object stack, when it is a
// file instance.
FileClassInstanceValue* fileInstance(Interpreter* in) {
  KivStack<Value*>* s = objectStackOf(in);
  return FileClassInstanceValue::of(s && s->count ? s->items[s->count - 1] : nullptr);
}

Value* wrongInstance(Interpreter* in) {
  kiv_wrer("wrong instance of a file");
  return voidOf(in);
}

// The value of a setting named by its dotted path, or null.
Value* setting(char const* path, Interpreter* in) {
  KIVShell* shell = sessionOf(in);
  KivObjectValue* o = shell && shell->rootList ? shell->rootList->existObject(path, true) : nullptr;
  return o ? o->getValue(in) : nullptr;
}

// The switch shell.error, read through its link slot where the session
// has one.
bool reportErrors(Interpreter* in) {
  KIVShell* shell = sessionOf(in);
  Value* on = nullptr;
  if (shell && shell->shellFolder && shell->errorSlot >= 0) {
    VariableValue* v = shell->shellFolder->objects->linkAt(shell->errorSlot);
    on = v ? v->getValue(in) : nullptr;
  } else {
    on = setting("shell.error", in);
  }
  // A missing setting or one that is not a truth value counts as off.
  return on && on->type == 'l' && static_cast<LogicalValue*>(on)->value != 0;
}

// The file value of the instance with its report flag set from shell.error.
FileValue* fileOf(FileClassInstanceValue* inst, Interpreter* in) {
  FileValue* f = inst ? inst->fileValue() : nullptr;
  // An instance whose field holds no file value gets a closed one, so callers need not test the
  // result for null and find the closed state through WrongDescriptor or Opened.
  if (!f) {
    f = new FileValue(-1);
    inst->setField(FF_FOBJ, f);
  }
  // Refreshed on each call, so a change of shell.error takes effect with the next method.
  f->report = reportErrors(in);
  return f;
}

void setOk(FileClassInstanceValue* inst, bool ok) { inst->setField(FF_OK, sharedLogical(ok)); }

// The instance's file when its descriptor serves `op`; else `ok` becomes
// no and null comes back.
FileValue* usableFile(FileClassInstanceValue* inst, char const* op, Interpreter* in) {
  FileValue* f = fileOf(inst, in);
  if (!f->WrongDescriptor(op)) return f;
  setOk(inst, false);
  return nullptr;
}
void setOpen(FileClassInstanceValue* inst, bool open) { inst->setField(FF_OPEN, sharedLogical(open)); }
void setName(FileClassInstanceValue* inst, KivString const& name) { inst->setField(FF_NAME, newStringValue(name)); }
// Puts a new file value in the field instead of changing the old one, so a pointer obtained from
// fileOf earlier must not be relied on afterwards.
void setFile(FileClassInstanceValue* inst, int descriptor) { inst->setField(FF_FOBJ, new FileValue(descriptor)); }

void setType(FileClassInstanceValue* inst, int index) {
  Value* t = inst->field(FF_TYPE);
  // Changes the choice inside the existing preference object; a field of another kind is left
  // alone.
  if (t && t->isPreferenceInstance()) static_cast<PreferenceInstanceValue*>(t)->chosen = index;
}

KivString nameOf(FileClassInstanceValue* inst) {
  Value* n = inst->field(FF_NAME);
  // A missing name and one that is not a string both become empty, which the handlers treat as
  // having no name.
  return n && n->type == 's' ? n->asString(nullptr, nullptr) : KivString("");
}

// A path holding a NUL byte would name another file at the system call.
bool hasNul(KivString const& path) {
  // The search covers the stored length: a name of the three bytes 'a', NUL, 'b' would reach the
  // system as "a".
  return std::memchr(path.c_str(), 0, size_t(path.length())) != nullptr;
}

Value* arg(int argc, Value** argv, int k, Interpreter* in) {
  // An index past the end, an empty slot and the void value all come back as null, so handlers
  // need one test for an absent argument.
  Value* v = k < argc && argv[k] ? argValue(argv[k], in) : nullptr;
  return v && v->type != 0 ? v : nullptr;  // the void value stands for an absent argument
}

bool isString(Value* v) { return v && v->type == 's'; }

// The 0-based choice of a mode argument or of the option file.options.mode.
bool modeIndex(Value* v, int& index) { return choiceIndex(v, index); }

int defaultMode(Interpreter* in) {
  // The fallback when no setting supplies a choice. Callers add 1 before open_file, so index 1
  // becomes mode 2, read-only.
  int index = 1;
  modeIndex(setting("file.options.mode", in), index);
  return index;
}

void openFailed(KivString const& name, int error, Interpreter* in) {
  if (!reportErrors(in)) return;
  KivString shown = name.at(0, OPEN_NAME_SHOWN);
  kiv_wrer("can not open file '%s'. %s%s.", shown.c_str(), strerror(error),
           error == EACCES ? " (file may be R/O)" : "");
}

// open_file with the refusal of a path holding a NUL byte.
bool openPath(int& fd, KivString const& name, Interpreter* in, int mode) {
  // Set beforehand, because a refusal here or inside open_file comes back before open has assigned
  // a descriptor.
  fd = -1;
  if (hasNul(name)) {
    errno = EINVAL;
    return false;
  }
  return open_file(fd, name.c_str(), in, mode);
}

// Serves both Match and nMatch: lines from the current position to the end of the file are kept
// when the outcome of the search equals `wanted`.
Value* fileMatch(int argc, Value** argv, Interpreter* in, bool wanted) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  FileValue* f = fileOf(inst, in);
  Value* p = arg(argc, argv, 0, in);
  if (!isString(p)) return wrarer("");
  bool owned = false;
  int error = 0;
  KivRegex* re = getPattern(static_cast<StringValue*>(p), owned, error, false);
  if (!re) return nullptr;
  auto* lines = new StringArray(0);
  KivString line;
  // An empty line gives 0 and the end of the file -1, so empty lines are tested against the
  // pattern as well.
  while (f->Read('\n', line) >= 0) {
    int length = 0;
    bool found = line.index(*re, length, 0) != KivString::npos;
    if (found == wanted) lines->insertAt(lines->count, line);
    // Read appends to its text, so without this the next line would be joined to the one before.
    line = "";
  }
  // The pattern is this call's to delete only when getPattern said so through `owned`.
  if (owned) delete re;
  return new SarrayValue(lines, nullptr, VF_DEFAULT);
}

// Removes a path as written; errno set on failure.
bool removePath(KivString const& name) {
  if (hasNul(name)) {
    errno = EINVAL;
    return false;
  }
  // remove takes an empty directory as well as a file.
  return remove(name.c_str()) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

int geinar(Value* instance, char const* field, Interpreter*, char const* codes, ArgOut out) {
  if (!instance || !field || !codes) return 0;
  Value* v = instance->at(field);
  if (!v) return 0;
  if (v->flags & VF_COLUMN) detachFromTable(v);
  v->release();  // borrowed: the instance keeps the field
  static char const letters[] = "ildswADILMSTcfnpF_";
  // Runs parallel to `letters`: 'd', at position 2, asks for a value of type 'r', and 'A', at
  // position 5, for 'Y'. The zeros under 'F' and '_' accept a value of whatever type. A letter
  // added to one table needs its partner at the same position in the other.
  static char const types[] = {'i', 'l', 'r', 's', 'w', 'Y', 'R', 'I', 'L', 'M', 'S', 'T', 'c', 'f', '0', 'p', 0, 0};
  char const* at = std::strchr(letters, codes[0]);
  // strchr also finds the terminating zero of `letters`, at a position that `types` does not have,
  // so an empty code string has to be caught before the table is read.
  if (!codes[0] || !at) return 1;
  char want = types[at - letters];
  if (want && v->type != VType(want)) return 0;
  switch (codes[0]) {
    case 'i':
      if (out.kind == ArgOut::INT64) {
        *static_cast<int64_t*>(out.target) = int64Of(v);
        return 1;
      }
      // A target whose kind does not suit the letter gives 0 and is not written to; the other
      // cases keep the same rule, which guards the casts.
      if (out.kind != ArgOut::INT) return 0;
      int32_t n;
      if (!int32Checked(v, n)) return 0;  // too wide for its variable
      *static_cast<int*>(out.target) = n;
      return 1;
    case 'w':
    case 'l':
      if (out.kind != ArgOut::INT) return 0;
      *static_cast<int*>(out.target) = codes[0] == 'w' ? static_cast<RWordValue*>(v)->id
                                                       : static_cast<LogicalValue*>(v)->value;
      return 1;
    case 'd':
      if (out.kind != ArgOut::DOUBLE) return 0;
      *static_cast<double*>(out.target) = static_cast<RealValue*>(v)->value;
      return 1;
    case 's':
      if (out.kind != ArgOut::STRING) return 0;
      *static_cast<KivString*>(out.target) = v->asString(nullptr, nullptr);
      return 1;
    default:
      if (out.kind != ArgOut::VALUE) return 0;
      *static_cast<Value**>(out.target) = v;
      return 1;
  }
}

bool open_file(int& descriptor, char const* path, Interpreter* in, int mode) {
  flushPendingWrites();  // the file may be one that is being written
  bool create = geoptlar("new", in);
  bool truncate = geoptlar("delete", in);
  bool append = geoptlar("append", in);
  // Modes other than 1 and 3 open for reading only.
  int flags = mode == 1 ? O_RDWR : mode == 3 ? O_WRONLY : O_RDONLY;
  if (create) {
    // `new` overrides the mode: the file is opened for reading and writing, created when missing
    // and emptied when present. `delete` is then not looked at, while `append` still adds its
    // flag.
    flags = O_RDWR | O_CREAT | O_TRUNC;
  } else if (truncate) {
    if (flags == O_RDONLY) {
      kiv_wrer("can not truncate read-only file");
      // open is not reached on this path, so errno is set by hand for the caller's message.
      errno = EACCES;
      return false;
    }
    flags |= O_TRUNC;
  }
  if (append) flags |= O_APPEND;
  // The permissions apply only when the file is created, and the process umask takes bits away
  // from them.
  descriptor = open(path, flags, 0664);
  return descriptor >= 0;
}

CryptResult cryptFile(FileValue* source, KivString const& target, char const* passPhrase, int& error) {
  error = 0;
  KivString dir = getPath(target);
  // rename does not work across file systems, so the temporary file has to lie in the target's own
  // directory. A target without a directory part uses "./".
  KivString pattern = (dir.empty() ? KivString("./") : dir) + "kiv_tmp_files_XXXXXX";
  // mkstemp writes the name it chose into this buffer, and rename and unlink use it later, so
  // `pattern` has to live until the end of the function.
  char* temp = pattern.data();
  int out = hasNul(target) ? (errno = EINVAL, -1) : mkstemp(temp);
  if (out < 0) {
    error = errno;
    return CRYPT_CREATE;
  }
  // The umask can be read only by setting it, so it is set to 0 and put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // mkstemp gives access to the owner alone. This sets the permissions a newly created file would
  // get in open_file: with a umask of 022, 0664 becomes 0644.
  fchmod(out, 0664 & ~mask);
  unsigned char table[256], pairs[94];
  int offset = 0, step = 0;
  crit(table, pairs, passPhrase, offset, step);
  // The loop below reads through the descriptor and not through the buffer, so held bytes must be
  // in the file first. Read-ahead is dropped because reading starts again at byte 0.
  source->Flush();
  source->fill = 0;
  source->readPos = 0;
  CryptResult result = CRYPT_DONE;
  char block[CRYPT_BLOCK];
  if (lseek(source->descriptor, 0, SEEK_SET) < 0) result = CRYPT_READ;
  while (result == CRYPT_DONE) {
    ssize_t n;
    do n = ::read(source->descriptor, block, sizeof block);
    while (n < 0 && errno == EINTR);
    if (n < 0) result = CRYPT_READ;
    // Both the end of the file and an error leave the loop here; they differ in that the end keeps
    // CRYPT_DONE.
    if (n <= 0) break;
    crbf(block, int(n), offset, step, table, pairs);
    // A write may take only part of the block, so the loop goes on from `done`. A write of 0 bytes
    // counts as failure, since repeating it could go on without end.
    for (ssize_t done = 0; done < n && result == CRYPT_DONE;) {
      ssize_t w = ::write(out, block + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) result = CRYPT_WRITE;
      else done += w;
    }
  }
  // Taken before close, which may set errno itself.
  if (result != CRYPT_DONE) error = errno;
  // A write error may come to light only at close, so the target is not replaced until that has
  // succeeded. An earlier failure keeps its own result and errno.
  if (::close(out) != 0 && result == CRYPT_DONE) {
    result = CRYPT_WRITE;
    error = errno;
  }
  if (result == CRYPT_DONE && rename(temp, target.c_str()) != 0) {
    result = CRYPT_WRITE;
    error = errno;
  }
  // After a successful rename the temporary name no longer exists. On failure the partial file
  // goes, and a target that was there before stays as it was.
  if (result != CRYPT_DONE) unlink(temp);
  return result;
}

// ---------------------------------------------------------------------------
// Class methods

Value* fFileExist(int argc, Value** argv, Interpreter* in) {
  Value* n = arg(argc, argv, 0, in);
  // A missing argument or one that is not a string becomes an empty name and so gives no instead
  // of an error.
  KivString name = isString(n) ? n->asString(nullptr, nullptr) : KivString("");
  return sharedLogical(!name.empty() && !hasNul(name) && fileExist(name.c_str()));
}

Value* fFileTouch(int argc, Value** argv, Interpreter* in) {
  Value* n = arg(argc, argv, 0, in);
  // The second argument has to be present, but it need not be a date: a value of another type sets
  // the current time.
  if (!isString(n) || argc < 2) return wrarer("");
  KivString name = n->asString(nullptr, nullptr);
  Value* d = arg(argc, argv, 1, in);
  struct utimbuf times;
  if (d && d->type == 'd') {
    times.actime = times.modtime = time_t(convertDateTime_toTIME(static_cast<DateValue*>(d)->date));
  } else {
    times.actime = times.modtime = time(nullptr);
  }
  // utime does not create a file, so a missing one ends here. The same message covers the other
  // failures, and it does not depend on shell.error.
  if (hasNul(name) || utime(name.c_str(), &times) != 0) {
    kiv_wrer("file '%s' not found\n", name.c_str());
    return nullptr;
  }
  return voidOf(in);
}

// ---------------------------------------------------------------------------
// Constructor, open and close

Value* fFile(int argc, Value** argv, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  int mode = defaultMode(in);
  Value* n = arg(argc, argv, 0, in);
  modeIndex(arg(argc, argv, 1, in), mode);
  KivString name = isString(n) ? n->asString(nullptr, nullptr) : KivString("");
  // Without a usable name the instance is still completed, with a closed file and both flags at
  // no. Calling without an argument is allowed; an argument that is empty or not a string is then
  // reported as wrong.
  if (name.empty()) {
    setFile(inst, -1);
    setName(inst, "");
    setOk(inst, false);
    setOpen(inst, false);
    return argc > 0 && n ? wrarer("") : voidOf(in);
  }
  int type = hasNul(name) ? FT_UNKNOWN : getFileType(name.c_str());
  setType(inst, type);
  // Directories are not opened. The instance keeps a closed file value, `ok` says yes and `open`
  // says no, and an iteration lists the entries by name. A path of unknown type qualifies too when
  // it reads as a directory followed by a mask, and its type is then corrected below.
  if (type == FT_DIRECTORY || (type == FT_UNKNOWN && !hasNul(name) && isDirWithMask(name))) {
    setFile(inst, -1);
    setName(inst, name);
    setOk(inst, true);
    setOpen(inst, false);
    setType(inst, FT_DIRECTORY);
    return voidOf(in);
  }
  int fd = -1;
  if (type == FT_STDIN || type == FT_STDOUT || type == FT_STDERR) {
    // Relies on the three stream codes following each other in this order, so that the difference
    // is the descriptor: 0, 1 or 2.
    fd = type - FT_STDIN;
  } else if (!openPath(fd, name, in, mode + 1)) {
    openFailed(name, errno, in);
    fd = -1;
  }
  // Opening may just have created a file that did not exist when the type was first asked for, so
  // it is asked for again.
  if (type == FT_UNKNOWN && !hasNul(name)) setType(inst, getFileType(name.c_str()));
  setFile(inst, fd);
  setName(inst, name);
  setOk(inst, fd > 0);
  setOpen(inst, fd > 0);
  return voidOf(in);
}

Value* fFileOpen(int argc, Value** argv, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  int mode = defaultMode(in);
  KivString name = nameOf(inst);
  Value* a = arg(argc, argv, 0, in);
  // A first argument that is not a string is taken as the mode, and the name stored in the
  // instance is used. A string replaces the name, and the mode may then follow as the second
  // argument.
  if (a && !isString(a)) {
    modeIndex(a, mode);
  } else if (a) {
    name = a->asString(nullptr, nullptr);
    modeIndex(arg(argc, argv, 1, in), mode);
  } else if (name.empty()) {
    return wrarer("");
  }
  FileValue* f = fileOf(inst, in);
  // Replacing the file value now would drop an open descriptor without closing it, so the open
  // file stays in place and `ok` becomes no.
  if (f->Opened()) {
    setOk(inst, false);
    if (f->report) kiv_wrer("file '%s' is open. Close it before.", nameOf(inst).c_str());
    return sharedLogical(false);
  }
  int fd = -1;
  if (!openPath(fd, name, in, mode + 1)) {
    openFailed(name, errno, in);
    fd = -1;
  }
  // Done after a failed open as well: the instance then carries the new name together with a
  // closed file value.
  setFile(inst, fd);
  setName(inst, name);
  setOk(inst, fd > 0);
  setOpen(inst, fd > 0);
  return sharedLogical(fd > 0);
}

Value* fFileClose(int, Value**, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  FileValue* f = fileOf(inst, in);
  if (!f->Opened()) {
    if (f->report) kiv_wrer("file '%s' is not open.", nameOf(inst).c_str());
    return sharedLogical(false);
  }
  int r = f->Close();
  // The file value and the `open` flag change only when both the flush and the close have worked;
  // otherwise the instance keeps the old value and `ok` tells of the failure.
  if (r == 0) {
    setFile(inst, -1);
    setOpen(inst, false);
  }
  setOk(inst, r == 0);
  return sharedLogical(r == 0);
}

Value* f_File(int argc, Value** argv, Interpreter*) {
  // Takes the instance from the first argument and not from the object stack. Another kind of
  // value, or an instance without a file value, is passed over silently.
  FileClassInstanceValue* inst = argc > 0 ? FileClassInstanceValue::of(argv[0]) : nullptr;
  FileValue* f = inst ? inst->fileValue() : nullptr;
  if (f) f->Close();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Reading and writing

Value* fFile_ReadString(int argc, Value** argv, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  FileValue* f = usableFile(inst, "Read", in);
  if (!f) return voidOf(in);
  // Without an argument one line is read.
  KivString separator("\n");
  if (Value* s = arg(argc, argv, 0, in)) {
    if (!isString(s)) return wrarer("");
    separator = s->asString(nullptr, nullptr);
  }
  KivString text;
  // With a NUL byte as separator the whole rest of the file is the likely result, so its size is
  // handed to the string in advance. A NUL byte inside the file still ends the read there.
  if (separator.length() == 1 && separator[0] == 0) {
    // A hint only: never negative, never above what is left.
    int64_t size = f->Length(), at = f->Position();
    int64_t rest = size > at && at >= 0 ? size - at : 0;
    if (rest > MAX_FILE_TEXT) rest = MAX_FILE_TEXT;
    text = KivString(int(rest), 0);
  }
  // An empty line gives length 0 and is a success. The end of the file gives -1, which the script
  // sees as a null string with `ok` at no.
  if (f->Read(separator, text) < 0) {
    setOk(inst, false);
    return new NULLValue('s');
  }
  setOk(inst, true);
  return newStringValue(text);
}

Value* fFile_ReadBinary(int argc, Value** argv, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  FileValue* f = usableFile(inst, "Read", in);
  if (!f) return voidOf(in);
  // A real count is taken by its value; past 32 bits "integer overflow".
  int n = 1;
  if (argc > 0 && !gefuar(0, argv, argc, in, "i", &n)) return wrarer("");
  int64_t count = n;
  // A negative count asks for as many bytes as the file is long; the read stops at the end of the
  // file in any case, so from a later position it gives the rest.
  if (count < 0) {
    count = f->Length();
    // Tested on the 64-bit value, because the conversion to int below would cut a larger one.
    if (count > MAX_FILE_TEXT) {
      kiv_wrer("Read: %lld bytes do not fit a string", static_cast<long long>(count));
      setOk(inst, false);
      return new NULLValue('s');
    }
  }
  KivString text;
  // A count of 0, like the -1 of a failed Length, is answered by Read with -1 and ends as a null
  // string.
  if (f->Read(text, int(count)) < 0) {
    setOk(inst, false);
    return new NULLValue('s');
  }
  setOk(inst, true);
  return newStringValue(text);
}

Value* fFile_Write(int argc, Value** argv, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  FileValue* f = fileOf(inst, in);
  // Stays -1 when the descriptor is missing, so that path also ends with `ok` at no and the
  // instance as result.
  int64_t r = -1;
  if (!f->WrongDescriptor("Write")) {
    Value* a = arg(argc, argv, 0, in);
    if (!a) return wrarer("");
    // An argument of the instance's own type is copied as a file; a string is written as bytes.
    if (a->type == inst->type) {
      FileClassInstanceValue* other = FileClassInstanceValue::of(a);
      FileValue* g = other ? fileOf(other, in) : nullptr;
      if (!g || g->WrongDescriptor("Write")) {
        setOk(inst, false);
        return voidOf(in);
      }
      // Copies from the argument's current position to its end, so the argument's position moves
      // as well.
      r = f->Write(g);
    } else if (isString(a)) {
      KivString text = a->asString(nullptr, nullptr);
      r = f->Write(text.c_str(), text.length());
    } else {
      return wrarer("");
    }
  }
  setOk(inst, r >= 0);
  inst->flags |= VF_NO_SHOW;
  // The instance comes back after a failed write too, so calls can be chained and the outcome is
  // read from `ok`.
  return inst;
}

Value* fFile_ReadObj(int argc, Value** argv, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  FileValue* f = usableFile(inst, ">", in);
  if (!f) return voidOf(in);
  Value* a = arg(argc, argv, 0, in);
  FileClassInstanceValue* other = a && a->type == inst->type ? FileClassInstanceValue::of(a) : nullptr;
  if (!other) return wrarer("");
  FileValue* g = fileOf(other, in);
  if (g->WrongDescriptor(">")) {
    setOk(inst, false);
    return voidOf(in);
  }
  // The reverse of Write: the running instance is the source and the argument receives the bytes.
  // The outcome goes to `ok` of the running instance, while the argument's flag is left unchanged.
  int64_t r = g->Write(f);
  setOk(inst, r >= 0);
  inst->flags |= VF_NO_SHOW;
  return inst;
}

Value* fFile_Match(int argc, Value** argv, Interpreter* in) { return fileMatch(argc, argv, in, true); }
Value* fFile_nMatch(int argc, Value** argv, Interpreter* in) { return fileMatch(argc, argv, in, false); }

Value* fFile_sarray(int, Value**, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  int type = get_filetype(inst);
  KivString name = nameOf(inst);
  if (type == FT_FILE) {
    FileValue* f = fileOf(inst, in);
    // The stream below reads the descriptor directly. Without Sync it would start after the
    // read-ahead and miss the buffered bytes. A failed Sync gives -1, skips the parsing and ends
    // in the message below.
    int fd = f->Sync("Write") ? f->descriptor : -1;
    auto* list = new SarrayValue(0, "", VF_DEFAULT);
    // Held during the parsing, so that the failure paths can free the list with a single release.
    list->incRef();
    bool ok = false;
    if (fd >= 0) {
      KivIn stream(fd, 0, false);
      KivString objectName;
      try {
        ok = list->fromText(in, stream, objectName, nullptr, false, RW_DEFAULT, false);
      } catch (...) {  // a file the reader refuses (UTF-16, say)
        // The list is freed and `ok` set before the exception travels on, since nothing after the
        // handler runs.
        list->release();
        setOk(inst, false);
        throw;
      }
    }
    setOk(inst, ok);
    if (ok) {
      // Takes the reference back without destroying the list, which release could do on reaching
      // 0; the caller then gets it as an unheld new value.
      --list->refcount;
      return list;
    }
    list->release();
    kiv_wrer("can not read '%s'", name.c_str());
    return voidOf(in);
  }
  if (type == FT_DIRECTORY) {
    if (name.empty()) {
      setOk(inst, false);
      return voidOf(in);
    }
    KivString dir, mask;
    // A name without a mask lists the directory with "*", as an iteration over the instance does.
    if (!splitDirWithMask(name, dir, mask)) mask = "*";
    setOk(inst, true);
    return ReadDirectory(dir, mask, in);
  }
  setOk(inst, false);
  if (type == FT_UNKNOWN) {
    // The message for an unknown type depends on shell.error; the one for the remaining types is
    // written regardless.
    if (reportErrors(in)) kiv_wrer("type of file '%s' is unknown", name.c_str());
  } else {
    kiv_wrer("not implemented");
  }
  return voidOf(in);
}

// ---------------------------------------------------------------------------
// Positions, sizes, times and types

Value* fFile_Seek(int argc, Value** argv, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  bool end = geoptlar("end", in), line = geoptlar("line", in);
  // The two options name different origins, so giving both is a wrong call. This is checked before
  // the file is touched.
  if (end && line) return wrarer("");
  FileValue* f = usableFile(inst, "Seek", in);
  if (!f) return voidOf(in);
  // Without an argument the position is 0: the start of the file, its end with `end`, and with
  // `line` the first line, since line numbers below 1 also stop there.
  int64_t position = 0;  // a real is taken by its value
  if (argc > 0 && !gefuar(0, argv, argc, in, "i", &position)) return wrarer("");
  int64_t r = f->Seek(position, end ? FSEEK_END : line ? FSEEK_LINE : FSEEK_START);
  Value* result = r < 0 ? nullptr : intOrBig(r);
  // Follows the result and not r, so a position that could not be turned into a value also counts
  // as failure.
  setOk(inst, result != nullptr);
  return result ? result : voidOf(in);
}

Value* fFile_Pos(int, Value**, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  FileValue* f = fileOf(inst, in);
  int64_t r = f->WrongDescriptor("Position") ? -1 : f->Position();
  Value* result = r < 0 ? nullptr : intOrBig(r);
  setOk(inst, result != nullptr);
  return result ? result : voidOf(in);
}

Value* fFile_Length(int, Value**, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  // For a directory the length is the number of entries that match the mask, taken from a listing
  // made for this call.
  if (get_filetype(inst) == FT_DIRECTORY) {
    KivString name = nameOf(inst);
    if (name.empty()) {
      kiv_wrer("empty name of directory");
      setOk(inst, false);
      return voidOf(in);
    }
    KivString dir, mask;
    if (!splitDirWithMask(name, dir, mask)) mask = "*";
    Value* list = ReadDirectory(dir, mask, in);
    int count = list ? list->size(0, -1) : 0;
    if (list) {
      // The new listing has no holder yet; taking one reference and giving it back frees it.
      list->incRef();
      list->release();
    }
    setOk(inst, true);
    return new IntValue(count);
  }
  FileValue* f = fileOf(inst, in);
  // After WrongDescriptor has reported, -1 stands for the missing size, so both failures share the
  // path below.
  int64_t r = f->WrongDescriptor("Length") ? -1 : f->Length();
  Value* result = r < 0 ? nullptr : intOrBig(r);
  setOk(inst, result != nullptr);
  return result ? result : voidOf(in);
}

Value* fFile_MTime(int, Value**, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  FileValue* f = usableFile(inst, "Time", in);
  if (!f) return voidOf(in);
  return f->FileDate();
}

Value* fFile_Type(int, Value**, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  // Indexed by the file type code, so the order has to follow the codes up to FT_FIFO; a code
  // outside that range gives an empty string.
  static char const* const names[] = {"unknown", "regular", "directory", "link", "chardevice", "pipe"};
  int type = get_filetype(inst);
  return newStringValue(KivString(type >= 0 && type <= FT_FIFO ? names[type] : ""));
}

// ---------------------------------------------------------------------------
// Delete and Crypt

Value* fFile_Delete(int, Value**, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  FileValue* f = fileOf(inst, in);
  if (f->Opened()) {
    // The file is closed before its name is removed, and a failed close stops the deletion, so the
    // file remains when held bytes could not be written.
    if (f->Close() != 0) {
      setOk(inst, false);
      return sharedLogical(false);
    }
    setOpen(inst, false);
  }
  // The path is the stored name, so an instance whose file was never opened can delete it as well.
  KivString name = nameOf(inst);
  if (!name.empty()) {
    if (removePath(name)) {
      setOk(inst, true);
      return sharedLogical(true);
    }
    if (f->report) kiv_wrer("can not delete file '%s'. %s.", name.c_str(), strerror(errno));
  } else if (f->report) {
    kiv_wrer("can not delete file. File name is empty.");
  }
  setOk(inst, false);
  return sharedLogical(false);
}

Value* fFile_Crypt(int argc, Value** argv, Interpreter* in) {
  FileClassInstanceValue* inst = fileInstance(in);
  if (!inst) return wrongInstance(in);
  FileValue* f = usableFile(inst, "Crypt", in);
  if (!f) return voidOf(in);
  // The result is written beside a named file that is then removed, which standard input cannot
  // offer.
  if (get_filetype(inst) == FT_STDIN) {
    if (f->report) kiv_wrer("can not crypt stdin.");
    setOk(inst, false);
    return voidOf(in);
  }
  // A single argument is the pass phrase; with two it is the second, and the first is not looked
  // at. Another number of arguments, an empty phrase or one that is not a string leads to the
  // default.
  Value* p = argc == 1 ? arg(argc, argv, 0, in) : argc == 2 ? arg(argc, argv, 1, in) : nullptr;
  KivString pass = isString(p) ? p->asString(nullptr, nullptr) : KivString("");
  if (pass.empty()) pass = defaultPassPhrase();
  // Kept aside, because setFile below replaces the value f points to while the flag is still
  // needed for the last message.
  bool report = f->report;
  KivString name = nameOf(inst);
  int n = name.length();
  // The suffix decides the direction, and at least one byte must stand before it: "a.e" has length
  // 3 and becomes "a", while ".e" has length 2 and becomes ".e.e".
  bool decrypting = n > 2 && name[n - 2] == '.' && name[n - 1] == 'e';
  KivString target = decrypting ? name.at(0, n - 2) : name + ".e";
  int error = 0;
  CryptResult r = cryptFile(f, target, pass.c_str(), error);
  if (r == CRYPT_CREATE) {
    if (f->report) kiv_wrer("can not create file '%s'", target.c_str());
    return sharedLogical(false);
  }
  if (r == CRYPT_READ) {
    // Error prints the current errno, which may have changed since cryptFile failed, so the saved
    // one is put back.
    errno = error;
    f->Error("Read");
    setOk(inst, false);
    return sharedLogical(false);
  }
  if (r == CRYPT_WRITE) {
    if (f->report) kiv_wrer("can not write to file '%s'. %s.", target.c_str(), strerror(error));
    setOk(inst, false);
    return sharedLogical(false);
  }
  // The result is complete under its own name by now, so the source can be closed and removed.
  // Removing it any earlier could lose the data if a later step failed.
  bool closed = f->Close() == 0;
  if (closed) {
    setFile(inst, -1);
    setOpen(inst, false);
  }
  setOk(inst, closed);
  // When the removal fails, the source and the finished target both remain and the method returns
  // no.
  if (!removePath(name)) {
    if (report) kiv_wrer("can not delete file '%s'. %s.", name.c_str(), strerror(errno));
    setOk(inst, false);
    return sharedLogical(false);
  }
  char const* done = decrypting ? "de" : "en";
  char const* other = decrypting ? "en" : "de";
  if (in)
    in->wrin("file `%s' %scrypted to `%s'. To %scrypt: Crypt(file('%s'), password )\n", name.c_str(), done,
             target.c_str(), other, target.c_str());
  setOk(inst, true);
  return sharedLogical(true);
}
