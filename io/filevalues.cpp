/*
 * Implements buffered byte input and output over a Unix descriptor, and the script-side class and
 * instances that iterate over a file's lines or a directory's entries. One buffer serves both
 * directions: fill and readPos mark read-ahead, held counts written bytes not yet given to the
 * system, and a change of direction goes through Sync or a flush so that the two do not mix. Reads
 * pull bytes in through refill; writes either gather in the buffer or go straight to writeThrough.
 * An iteration has to start with getFirstItem, which fixes the kind that getNextItem and
 * getCurrentItem then go by.
 */
#include "io/filevalues.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "arrays/sarrayvalues.h"
#include "foundation/exceptions.h"
#include "foundation/kivio.h"
#include "foundation/fileends.h"
#include "io/kivfile.h"
#include "io/kivread.h"
#include "objects/functionvalues.h"
#include "values/date_misc.h"
#include "values/interpreterstate.h"
#include "values/datevalues.h"
#include "values/logvalues.h"
#include "values/nullvalues.h"
#include "arrays/stringvalues.h"

UserClassValue* FileClass = nullptr;
VType vtFile = 0;

namespace {

// read() repeated after interruptions; the bytes read, 0 at the end, -1.
ssize_t readSome(int fd, char* to, size_t n) {
  // Only an interrupted call is repeated; after another error errno is left as read set it, so
  // that Error can report it.
  for (;;) {
    ssize_t r = ::read(fd, to, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Fills `to` with n bytes unless the file ends first; the bytes read, -1.
ssize_t readFully(int fd, char* to, size_t n) {
  // A read may give fewer bytes than asked before the end is reached, so the loop asks for the
  // remainder. With n = 100, reads of 60 and 40 return 100, while 60 followed by 0 returns 60. An
  // error returns -1 even when some bytes have arrived.
  size_t done = 0;
  while (done < n) {
    ssize_t r = readSome(fd, to + done, n - done);
    if (r < 0) return -1;
    if (r == 0) break;
    done += size_t(r);
  }
  return ssize_t(done);
}

// The KMP failure table of a delimiter: for each prefix length, the length
// of its longest proper border.
void borders(char const* d, int n, std::vector<int>& border) {
  // Entry i + 1 describes the prefix that ends at d[i]; entries 0 and 1 stay 0. For "aab" the
  // table is 0, 0, 1, 0: after "aa" one byte can still count as a new beginning, after "aab" none.
  border.assign(size_t(n) + 1, 0);
  int k = 0;
  for (int i = 1; i < n; ++i) {
    while (k > 0 && d[i] != d[k]) k = border[size_t(k)];
    if (d[i] == d[k]) ++k;
    border[size_t(i) + 1] = k;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// FileValue

FileValue::FileValue(int fd)
    : Value(0, VF_DEFAULT),
      descriptor(fd),
      buffer(fd == -1 ? nullptr : new char[FILE_BUFFER_SIZE]),
      blockRead(fd != 0) {}

// Held bytes live in the buffer, so they have to go out before it is freed. A failure here has no
// caller to return to and shows only as the message of Error. Closing the descriptor is left to
// Close.
FileValue::~FileValue() {
  Flush();
  delete[] buffer;
}

bool FileValue::WrongDescriptor(char const* operation) {
  if (descriptor != -1) return false;
  if (report) kiv_wrer("%s: bad file descriptor", operation);
  return true;
}

void FileValue::Error(char const* operation) {
  // Saved first, because the calls that follow may change errno.
  int e = errno;
  if (!report) return;
  // Writing to a descriptor opened for reading only fails with EBADF, which is the case the hint
  // is for.
  char const* hint = e == EBADF && descriptor > 0 ? " (file may be R/O)" : "";
  kiv_wrer("%s: I/O Error. %s%s.", operation, strerror(e), hint);
}

// An interrupt ends the input, so that a line that never ends stops
// within one buffer.
bool FileValue::refill() {
  // With unread bytes this does nothing, so callers can ask before each access without losing
  // read-ahead.
  if (available()) return true;
  if (sigQuit) return false;
  // Held bytes occupy the same buffer that the read below overwrites, so they have to leave it
  // first.
  flushPendingWrites();  // this file's held bytes and those of its namesakes
  // A value made for descriptor -1 has no buffer. No system call has failed at this point, so
  // errno is set by hand to give Error a reason to print.
  if (!buffer) {
    errno = EBADF;
    Error("Read");
    return false;
  }
  // Standard input is asked for one byte at a time, so input beyond the byte needed stays with the
  // system for whoever reads descriptor 0 next.
  ssize_t r = readSome(descriptor, buffer, blockRead ? FILE_BUFFER_SIZE : 1);
  readPos = 0;
  // End of file and error both leave fill at 0: the buffer counts as empty and the next call asks
  // the descriptor again.
  fill = r > 0 ? int(r) : 0;
  if (r < 0) Error("Read");
  return fill > 0;
}

bool FileValue::NextByte(char& c) {
  if (!refill()) return false;
  c = buffer[readPos++];
  return true;
}

int FileValue::StartBytes(char const*& bytes) {
  // Held writes are not yet counted in the system's offset, so the test below would judge the
  // wrong position.
  if (!buffer || held > 0) return 0;
  off_t at = lseek(descriptor, 0, SEEK_CUR);
  // The system's offset runs ahead of the reader by the unread bytes. With 500 bytes buffered and
  // none used, 500 - 500 is 0 and the start is recognised; with one used, 500 - 499 is 1 and the
  // answer is 0.
  if (at < 0 || at - (fill > 0 ? fill - readPos : 0) != 0) return 0;
  if (!refill()) return 0;
  bytes = buffer + readPos;
  return fill - readPos;
}

int FileValue::Read(KivString& text, int count) {
  if (count <= 0) return -1;
  text.makePrivate();
  // The count limits the whole text, including what it held on entry: a text of 3 bytes and a
  // count of 10 gains at most 7.
  while (text.length() < count && refill()) {
    int n = fill - readPos;
    if (n > count - text.length()) n = count - text.length();
    text.append(buffer + readPos, n);
    readPos += n;
  }
  // A text that was not empty on entry gives its length even when the file had nothing more.
  return text.length() > 0 ? text.length() : -1;
}

int FileValue::Read(KivString const& delimiter, KivString& text) {
  if (delimiter.length() > MAX_FILE_DELIMITER) {
    kiv_wrer("Read: a delimiter is at most %d bytes long", MAX_FILE_DELIMITER);
    return -1;
  }
  // Asked before the text is touched, so the end of the file gives -1 and leaves the text as it
  // was. It also guarantees the unread byte that the empty delimiter takes below.
  if (!refill()) return -1;
  text.makePrivate();
  if (delimiter.empty()) {
    text.append(buffer + readPos, 1);
    ++readPos;
    return 1;
  }
  if (delimiter.length() == 1) return readOneByteDelimiter(delimiter[0], text);
  return readLongDelimiter(delimiter, text);
}

int FileValue::Read(char delimiter, KivString& text) {
  // The end of the file has to be decided here, since readOneByteDelimiter returns 0 both for an
  // empty line and when no byte is left.
  if (!available() && !refill()) return -1;
  text.makePrivate();
  return readOneByteDelimiter(delimiter, text);
}

int FileValue::readOneByteDelimiter(char delimiter, KivString& text) {
  while (available() || refill()) {
    // Whole runs are copied, up to the delimiter or the end of the buffer, and the loop refills
    // until there is a hit. From "ab\ncd" with '\n' the first call appends "ab" and moves readPos
    // from 0 to 3. A last line without a delimiter is returned like the others.
    char const* from = buffer + readPos;
    int n = fill - readPos;
    auto const* hit = static_cast<char const*>(std::memchr(from, delimiter, size_t(n)));
    int run = hit ? int(hit - from) : n;
    // Comparing with the room left avoids a sum of two ints that could overflow. The run that does
    // not fit stays unread.
    if (run > MAX_FILE_TEXT - text.length()) {
      kiv_wrer("Read: text longer than %d bytes", MAX_FILE_TEXT);
      return -1;
    }
    text.append(from, run);
    readPos += run;
    if (hit) {
      ++readPos;
      break;
    }
  }
  return text.length();
}

// A delimiter is found wherever it occurs, also after an overlapping
// beginning: the bytes matched so far fall back to their longest border.
int FileValue::readLongDelimiter(KivString const& delimiter, KivString& text) {
  char const* d = delimiter.c_str();
  int n = delimiter.length();
  std::vector<int> border;
  borders(d, n, border);
  // With the delimiter "aab" and the input "aaab", two bytes match and the third 'a' does not fit
  // d[2]. The border of 2 is 1, so one 'a' goes to the text and the match goes on from 1; 'b' then
  // completes it and the text is "a".
  int matched = 0;
  char c;
  while (NextByte(c)) {
    while (matched > 0 && c != d[matched]) {
      int keep = border[size_t(matched)];
      // The matched bytes are not stored anywhere, but they equal the beginning of the delimiter,
      // so the part that can no longer belong to a match is copied from there.
      text.append(d, matched - keep);
      matched = keep;
    }
    if (c == d[matched]) {
      if (++matched == n) return text.length();
    } else {
      text.append(&c, 1);
    }
    // One round adds at most 1024 bytes with the longest delimiter, and the limit lies 4095 below
    // the largest int, so testing after the append does not let the length overflow.
    if (text.length() > MAX_FILE_TEXT) {
      kiv_wrer("Read: text longer than %d bytes", MAX_FILE_TEXT);
      return -1;
    }
  }
  // The file ended inside a partial match, so those bytes were ordinary text.
  text.append(d, matched);
  return text.length();
}

bool FileValue::Sync(char const* operation) {
  // Held bytes mean there is no read-ahead, and writing them already brings the offset to the
  // logical position.
  if (held > 0) return Flush();
  if (fill <= 0) return true;
  off_t at = lseek(descriptor, 0, SEEK_CUR);
  if (at < 0) {
    Error(operation);
    return false;
  }
  // The unread bytes are taken off the system's offset: at 32768 with 100 of 32768 bytes used, the
  // logical position is 32768 - 32668 = 100.
  off_t logical = at - (fill - readPos);
  fill = 0;
  readPos = 0;
  if (lseek(descriptor, logical, SEEK_SET) < 0) {
    Error(operation);
    return false;
  }
  return true;
}

// Standard streams, pipes and the like see each write at once; so do
// files open for reading only, whose writes fail at once.
bool FileValue::gathering() {
  // The answer depends on how the descriptor was opened, so the system is asked once and the
  // result kept until Close resets it.
  if (gathers < 0) {
    struct stat st;
    int mode = fcntl(descriptor, F_GETFL);
    gathers = descriptor > 2 && buffer && mode >= 0 && (mode & O_ACCMODE) != O_RDONLY &&
              fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode);
  }
  return gathers > 0;
}

int64_t FileValue::Write(char const* bytes, int64_t length) {
  // Read-ahead has moved the offset past the byte where reading stopped; without Sync the new
  // bytes would land after the buffered part.
  if (fill > 0 && !Sync("Write")) return -1;
  if (length < FILE_BUFFER_SIZE && gathering()) {
    // With 32000 bytes held and 1000 more to come, 33000 passes 32768, so the 32000 go out first
    // and the 1000 start a new filling.
    if (held + length > FILE_BUFFER_SIZE && !Flush()) return -1;
    if (length > 0) std::memcpy(buffer + held, bytes, size_t(length));
    held += int(length);
    if (held > 0) holder.markPending();
    return length;
  }
  // Bytes held from earlier calls come before these in the file, so they have to be written first.
  if (!Flush()) return -1;
  return writeThrough(bytes, length);
}

bool FileValue::Flush() {
  holder.clearPending();
  if (held <= 0) return true;
  int64_t n = held;
  // Cleared before the write, so after a failure the bytes are not tried a second time. A short
  // write counts as failure too.
  held = 0;
  return writeThrough(buffer, n) == n;
}

int64_t FileValue::writeThrough(char const* bytes, int64_t length) {
  if (descriptor == 1 || descriptor == 2) kivout.flush();  // keeps the console's order
  int64_t done = 0;
  // write may accept only part of the bytes, so each round goes on from done. A result of 0 ends
  // the loop with the count so far, which Flush compares with what it asked for.
  while (done < length) {
    ssize_t w = ::write(descriptor, bytes + done, size_t(length - done));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      Error("Write");
      return -1;
    }
    if (w == 0) break;
    done += w;
  }
  return done;
}

// The copy runs in blocks of the buffer's size through the source's own
// buffer, which the synchronisation has emptied.
int64_t FileValue::Write(FileValue* source) {
  if (!source || !source->buffer) return -1;
  // Standard input may have no size to go by, so it is read to its end, gathered in memory and
  // written in one piece.
  if (!source->blockRead) {
    KivString all;
    char c;
    while (source->NextByte(c)) all.append(&c, 1);
    int64_t r = Write(all.c_str(), all.length());
    if (r < 0) Error("Write");
    return r;
  }
  if (!source->Sync("Write")) return -1;
  // The size is taken once, so a source that grows during the copy does not prolong it.
  int64_t size = source->Length();
  int64_t at = source->Position();
  if (size < 0 || at < 0) return -1;
  int64_t rest = size > at ? size - at : 0;
  int64_t copied = 0;
  while (copied < rest) {
    // A rest of 70000 bytes goes as blocks of 32768, 32768 and 4464.
    size_t want = size_t(rest - copied < FILE_BUFFER_SIZE ? rest - copied : FILE_BUFFER_SIZE);
    ssize_t r = readFully(source->descriptor, source->buffer, want);
    if (r != ssize_t(want)) {
      // The size promised these bytes, so a short read means the file has shrunk. That sets no
      // errno, so EIO is put in for the message.
      if (r >= 0) errno = EIO;
      source->Error("Read");
      return -1;
    }
    if (Write(source->buffer, r) != r) {
      Error("Write");
      return -1;
    }
    copied += r;
  }
  return copied;
}

int64_t FileValue::Seek(int64_t offset, fSeekType origin) {
  if (!Flush()) return -1;
  // Read-ahead belongs to the old offset and would otherwise be handed out after the move.
  fill = 0;
  readPos = 0;
  if (origin == FSEEK_START || origin == FSEEK_END) {
    off_t r = lseek(descriptor, off_t(offset), origin == FSEEK_START ? SEEK_SET : SEEK_END);
    if (r < 0) Error("Seek");
    return r;
  }
  if (origin != FSEEK_LINE) {
    errno = EINVAL;
    Error("Seek");
    return -1;
  }
  if (lseek(descriptor, 0, SEEK_SET) < 0) {
    Error("Seek");
    return -1;
  }
  int64_t line = 1;
  char c;
  for (;;) {
    if (line >= offset) return Position();
    if (!NextByte(c)) break;
    if (c == '\n') ++line;
  }
  if (report) kiv_wrer("Seek: string not found");
  return -1;
}

int64_t FileValue::Position() {
  if (!Flush()) return -1;
  off_t at = lseek(descriptor, 0, SEEK_CUR);
  if (at < 0) {
    Error("Position");
    return -1;
  }
  return fill > 0 ? at - (fill - readPos) : at;
}

int64_t FileValue::Length() {
  // Bytes still held, here or by another value on the same file, are not part of st_size until
  // they are written.
  flushPendingWrites();
  struct stat st;
  if (fstat(descriptor, &st) != 0) {
    Error("Size");
    return -1;
  }
  return st.st_size;
}

Value* FileValue::FileDate() {
  flushPendingWrites();
  struct stat st;
  if (descriptor < 0 || fstat(descriptor, &st) != 0) return new NULLValue('d');
  Tdatetime date;
  convertTIME_TtoDateTime(long(st.st_mtime), date);
  return new DateValue(date, VF_DEFAULT);
}

int FileValue::Close() {
  // The result is kept, because the descriptor is closed even when the flush failed; the -1 at the
  // end then reports it.
  bool flushed = Flush();
  if (descriptor >= 0 && descriptor <= 2) return flushed ? 0 : -1;
  if (descriptor > 2 && ::close(descriptor) != 0) {
    Error("Close");
    return -1;
  }
  descriptor = -1;
  fill = 0;
  readPos = 0;
  // The answer belonged to the descriptor just closed.
  gathers = -1;
  return flushed ? 0 : -1;
}

Value* FileValue::makeCopy() {
  // The copy starts with held at 0, so bytes still waiting in the buffer have to be written by
  // this value before the buffer is duplicated.
  Flush();
  // dup gives a second descriptor that shares one file offset with the first, so reading or
  // seeking through either moves both.
  auto* c = new FileValue(descriptor == -1 ? -1 : dup(descriptor));
  if (c->buffer && buffer) std::memcpy(c->buffer, buffer, FILE_BUFFER_SIZE);
  c->fill = fill;
  c->readPos = readPos;
  c->blockRead = blockRead;
  c->report = report;
  c->attlist = copyAttList();
  return c;
}

KivString FileValue::asString(char const*, char const*) { return KivString("\"private member\""); }

// The classes have no subclasses: comparing the dynamic type is exact.
FileValue* FileValue::of(Value* v) {
  return v && typeid(*v) == typeid(FileValue) ? static_cast<FileValue*>(v) : nullptr;
}

// ---------------------------------------------------------------------------
// The class `file` and its instances

FileClassValue::FileClassValue(KivString const& name, UserClassValue* parent, ClassValue** table,
                               VType code, unsigned int flags)
    : UserClassValue(name, parent, table, code, flags) {}

FileClassValue::~FileClassValue() {
  // Another object of this class may go while the global points elsewhere, so only the registered
  // one clears it.
  if (FileClass == this) FileClass = nullptr;
}

Value* FileClassValue::makeInstance(Interpreter*, VType, RWStyle) {
  return new FileClassInstanceValue(this, VF_DEFAULT);
}

Value* FileClassValue::currentInstance(Interpreter* in) {
  Value* c = getCurrent(in);
  Value* v = c ? c->getValue(in) : nullptr;
  // A missing current object, a null value and a value of another type all end in the same
  // message, and the iteration methods then return null.
  if (!v || v->type != code) {
    interpreterError(in, "there is no open files\n");
    return nullptr;
  }
  return v;
}

Value* FileClassValue::getFirstItem(Interpreter* in) {
  Value* v = currentInstance(in);
  return v ? v->getFirstItem(in) : nullptr;
}

Value* FileClassValue::getNextItem(Interpreter* in) {
  Value* v = currentInstance(in);
  return v ? v->getNextItem(in) : nullptr;
}

Value* FileClassValue::getCurrentItem(Interpreter* in) {
  Value* v = currentInstance(in);
  return v ? v->getCurrentItem(in) : nullptr;
}

FileClassInstanceValue::FileClassInstanceValue(UserClassValue* c, unsigned int f)
    : ClassInstanceValue(c, f) {}

FileClassInstanceValue::~FileClassInstanceValue() {
  releaseValue(listing);
  releaseValue(lines[0]);
  releaseValue(lines[1]);
}

FileClassInstanceValue* FileClassInstanceValue::of(Value* v) {
  return v && typeid(*v) == typeid(FileClassInstanceValue) ? static_cast<FileClassInstanceValue*>(v)
                                                            : nullptr;
}

// An instance keeps the fields of its class for life, so their numbers
// do not change.
int FileClassInstanceValue::fieldNumber(FileField f) {
  // The order has to follow FileField, which indexes this table. Field numbers count from 1, so 0
  // can record a failed lookup, which is then not repeated.
  static char const* const names[FF_COUNT] = {"name", "ok", "open", "type", "fobj"};
  if (numbers[f] < 0) {
    int k = name2index(names[f], -1);
    numbers[f] = k >= 1 && size_t(k) <= fields.size() ? k : 0;
  }
  return numbers[f];
}

Value* FileClassInstanceValue::field(FileField f) {
  int k = fieldNumber(f);
  return k ? fields[size_t(k - 1)] : nullptr;
}

bool FileClassInstanceValue::setField(FileField f, Value* v) {
  int k = fieldNumber(f);
  if (!k) return false;
  Value* held = fields[size_t(k - 1)];
  if (held == v && !(v->flags & VF_UNSET)) return true;  // a shared truth value set again
  return set_at(k, v);
}

FileValue* FileClassInstanceValue::fileValue() { return FileValue::of(field(FF_FOBJ)); }

// A line value that only this instance holds, with nothing attached to
// it, is emptied and read into again (with its text's buffer, when that
// is not shared nor left large by a long line); otherwise a new one is
// made. In a loop the variable
// holds the line last handed out, while the one before comes free.
StringValue* FileClassInstanceValue::nextLineValue() {
  StringValue* v = lines[1];
  // A count above 1 means that someone else, such as a loop variable, still holds this line, and
  // reading into it would change the text under that holder.
  bool reusable = v && v->refcount == 1 && v->type == 's' && v->subtype == 0 && !v->attlist &&
                  !v->nullMask && !v->ownerTable && !v->itemChangeHandler && v->loopLevel == 0 &&
                  !(v->flags & VF_COLUMN) && typeid(*v) == typeid(StringValue);
  if (reusable) {
    v->flags = VF_DEFAULT;
    v->sortOrder = 0;
    v->singleQuoted = 0;
    KivString& t = v->text;
    if (t.refCount() == 1 && t.flags() == 0 && t.capacity() <= MAX_REUSED_LINE_BUFFER) t.resize(0);
    else t = KivString();
  } else {
    releaseValue(v);
    v = new StringValue(KivString());
    v->incRef();
  }
  // The older slot has just been reused or released, so the newest line moves there and becomes
  // the candidate for the next call.
  lines[1] = lines[0];
  lines[0] = v;
  return v;
}

Value* FileClassInstanceValue::nextLine() {
  FileValue* f = fileValue();
  StringValue* line = nextLineValue();
  if (!f || f->Read('\n', line->text) < 0) {
    // At the end the prepared value is already in lines[0]; clearing its text makes getCurrentItem
    // give an empty string from then on.
    line->text = KivString();
    return nullptr;
  }
  // The added reference is the caller's; the instance keeps its own through lines[0].
  return line->incRef();
}

bool FileClassInstanceValue::refusesWideText(Interpreter* in) {
  FileValue* f = fileValue();
  char const* bytes = nullptr;
  // An iteration that begins past the first byte gets 0 here and is not examined.
  int n = f ? f->StartBytes(bytes) : 0;
  if (n <= 0 || !wideTextRefused(bytes, n, regularFileSize(f->descriptor))) return false;
  // The instruction that began the iteration fails, as one whose nested
  // code failed does.
  if (in && in->run) in->run->nestedFailed = true;
  return true;
}

Value* FileClassInstanceValue::getFirstItem(Interpreter* in) {
  kind = get_filetype(this);
  refused = false;
  if (kind != FT_DIRECTORY) {
    // A refused file gives one empty item and no more: a for-in loop is
    // then entered and failed, so that its cleanup takes it down as it
    // does after a failure in its body.
    if (!refusesWideText(in)) return nextLine();
    refused = true;
    return newStringValue(KivString(""))->incRef();
  }
  Value* n = field(FF_NAME);
  KivString name = n && n->type == 's' ? n->asString(nullptr, nullptr) : KivString("");
  KivString dir, mask;
  if (!splitDirWithMask(name, dir, mask)) mask = "*";
  // An earlier iteration over this instance may have left its listing behind.
  releaseValue(listing);
  listing = static_cast<SarrayValue*>(ReadDirectory(dir, mask, in));
  if (!listing) return nullptr;
  listing->incRef();
  return listing->getFirstItem(in);
}

Value* FileClassInstanceValue::getNextItem(Interpreter* in) {
  // The single empty item was given by getFirstItem, so the refused iteration ends here.
  if (refused) return nullptr;
  if (kind != FT_DIRECTORY) return nextLine();
  return listing ? listing->getNextItem(in) : nullptr;
}

Value* FileClassInstanceValue::getCurrentItem(Interpreter* in) {
  if (kind == FT_DIRECTORY) return listing ? listing->getCurrentItem(in) : nullptr;
  // A new string is made from the text, so the line value itself gains no holder and can still be
  // reused.
  KivString current = lines[0] ? lines[0]->text : KivString();
  return newStringValue(current.isNull() ? KivString("") : current)->incRef();
}

Value* FileClassInstanceValue::asLogicalValue(Interpreter*) {
  FileValue* f = fileValue();
  // A closed value has -1, so it gives false; the test asks for a descriptor above 0.
  return sharedLogical(f && f->descriptor > 0);
}
