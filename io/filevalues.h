// File values: the byte-level file behind an instance of the script class
// `file` (its field `fobj`), the class object `file` and its instances,
// which iterate over the lines of a file or the entries of a directory,
// and the prototype class `FILE` with its private per-instance record.
#ifndef KIV_IO_FILEVALUES_H
#define KIV_IO_FILEVALUES_H

#include <sys/types.h>

#include <cstdint>

#include "foundation/pendingwrites.h"
#include "objects/argaccess.h"
#include "objects/userclassvalues.h"

class SarrayValue;
class StringValue;

// The origin of a seek: from the start, from the end, to a line.
enum fSeekType { FSEEK_START = 0, FSEEK_END = 1, FSEEK_LINE = 2 };

// Bytes read ahead by one refill.
const int FILE_BUFFER_SIZE = 32768;
// Longest delimiter of Read up to a delimiter.
const int MAX_FILE_DELIMITER = 1024;
// Longest text a read may build (script strings have 32-bit lengths).
const int MAX_FILE_TEXT = 0x7ffff000;
// Largest text buffer that an iteration keeps to read the next line into.
const int MAX_REUSED_LINE_BUFFER = 4096;

// Writes to a writable regular file gather in the buffer (then empty of
// read-ahead) and reach the system before any read, seek, size query,
// copy or close of the file, when the buffer is full, when the value goes,
// and whenever flushPendingWrites runs (outside programs, the end of a
// run, the opening of a file, process exit).
class FileValue final : public Value {
 public:
  int descriptor;
  char* buffer;     // FILE_BUFFER_SIZE bytes, or null for descriptor -1
  int fill = 0;     // bytes of the last refill; 0 or less: empty
  int readPos = 0;  // next unread byte of the buffer
  int held = 0;     // written bytes still in the buffer (fill is then 0)
  bool blockRead;   // false on standard input: one byte per read
  bool report = true;  // I/O errors are written only while set

  explicit FileValue(int descriptor);
  ~FileValue() override;

  bool Opened() const { return descriptor != -1; }
  // True, after "%s: bad file descriptor" when reporting, without one.
  bool WrongDescriptor(char const* operation);
  // Appends up to count bytes; the text's length afterwards, or -1.
  int Read(KivString& text, int count);
  // Appends the bytes up to the delimiter (consumed, not appended); the
  // text's length, or -1 at the end of the file.
  int Read(KivString const& delimiter, KivString& text);
  // The same for a one-byte delimiter.
  int Read(char delimiter, KivString& text);
  // Bytes written, or -1.
  int64_t Write(char const* bytes, int64_t length);
  // Appends the unread rest of the source; bytes copied, or -1.
  int64_t Write(FileValue* source);
  // The new position, or -1.
  int64_t Seek(int64_t offset, fSeekType origin);
  // The logical position (the byte the next read gives), or -1.
  int64_t Position();
  // The file's size, or -1.
  int64_t Length();
  // The modification date, or a null date.
  Value* FileDate();
  // 0, or -1 when close fails (the descriptor is kept). Descriptors 0 to
  // 2 are never closed.
  int Close();
  // "%s: I/O Error. %s%s." for the current errno, when reporting.
  void Error(char const* operation);
  // Makes the descriptor's offset the logical position and empties the
  // buffer; false after the error of `operation`.
  bool Sync(char const* operation);
  // The next byte through the buffer; false at the end of the file.
  bool NextByte(char& c);
  // When the next read gives the file's first byte: the buffered bytes
  // from there (refilled when none are), left unread; 0 anywhere else, and
  // for a stream that tells no position.
  int StartBytes(char const*& bytes);
  // Hands the held bytes to the system; false after the error of Write.
  bool Flush();
  // The file value behind a value, or null when it is none.
  static FileValue* of(Value* v);

  Value* makeCopy() override;
  KivString asString(char const* format, char const* second) override;

 private:
  struct Holder : PendingWriter {
    FileValue* file;
    explicit Holder(FileValue* f) : file(f) {}
    ~Holder() override = default;
    bool flushPending() override { return file->Flush(); }
  } holder{this};
  signed char gathers = -1;  // writes gather: -1 not yet known

  bool available() const { return fill > 0 && readPos < fill; }
  bool gathering();
  int64_t writeThrough(char const* bytes, int64_t length);
  bool refill();
  int readOneByteDelimiter(char delimiter, KivString& text);
  int readLongDelimiter(KivString const& delimiter, KivString& text);
};

// The class object `file`: its instances are FileClassInstanceValue, and an
// iteration over the class walks its current instance.
class FileClassValue : public UserClassValue {
 public:
  FileClassValue(KivString const& name, UserClassValue* parent, ClassValue** table, VType code,
                 unsigned int flags);
  ~FileClassValue() override;

  Value* makeInstance(Interpreter* in, VType subtype, RWStyle style) override;
  Value* getFirstItem(Interpreter* in) override;
  Value* getNextItem(Interpreter* in) override;
  Value* getCurrentItem(Interpreter* in) override;

 private:
  Value* currentInstance(Interpreter* in);
};

// The fields of a `file` instance that its methods use.
enum FileField { FF_NAME, FF_OK, FF_OPEN, FF_TYPE, FF_FOBJ, FF_COUNT };

class FileClassInstanceValue final : public ClassInstanceValue {
 public:
  SarrayValue* listing = nullptr;  // the directory's entries, owned
  int kind = 0;                    // file type index when the iteration began
  bool refused = false;            // the iteration met wide text at the file's start

  FileClassInstanceValue(UserClassValue* cls, unsigned int flags);
  ~FileClassInstanceValue() override;

  Value* getFirstItem(Interpreter* in) override;
  Value* getNextItem(Interpreter* in) override;
  Value* getCurrentItem(Interpreter* in) override;
  Value* asLogicalValue(Interpreter* in) override;

  // An iteration over the lines of a UTF-16 or UTF-32 file from its start
  // is refused as the text readers refuse the file: true after the
  // message, with the running instruction failed.
  bool refusesWideText(Interpreter* in);
  // The file value of the field `fobj`, or null.
  FileValue* fileValue();
  // A field's value (no reference added), or null; the field's number is
  // looked up by name once.
  Value* field(FileField f);
  // Sets a field as an assignment to it would; false without the field.
  bool setField(FileField f, Value* v);
  // The instance behind a value, or null when it is none.
  static FileClassInstanceValue* of(Value* v);

 private:
  int numbers[FF_COUNT] = {-1, -1, -1, -1, -1};
  // The line last read (lines[0]) and the one read before it; each held.
  // A line value that only this instance still holds is read into again.
  StringValue* lines[2] = {nullptr, nullptr};

  int fieldNumber(FileField f);
  Value* nextLine();
  StringValue* nextLineValue();
};

// The private record of a `FILE` instance, shared by its copies.
class FilePrivateData {
 public:
  KivString name;
  int descriptor;
  char* buffer;  // FILE_BUFFER_SIZE bytes unless the descriptor is -1
  int fill = 0;
  int readPos = 0;
  int refs = 0;

  explicit FilePrivateData(int descriptor);
  ~FilePrivateData();
  FilePrivateData(FilePrivateData const&) = delete;
  FilePrivateData& operator=(FilePrivateData const&) = delete;

  FilePrivateData* newCopy();
  FilePrivateData* newDeepCopy();
  void release();
};

// The class `FILE`: every instance, also of a derived class, carries a
// private record.
class NFileClassValue : public UserClassValue {
 public:
  NFileClassValue(KivString const& name, UserClassValue* parent, bool methods);
  ~NFileClassValue() override;

  Value* makeInstance(Interpreter* in, VType subtype, RWStyle style) override;
  UserClassValue* make_new_subclass(char const* name, ClassValue** table) override;
  bool require_make_new_subclass() override;
};

class FileClassInstance : public ClassInstanceValue {
 public:
  FilePrivateData* data;  // shared

  explicit FileClassInstance(UserClassValue* cls);
  explicit FileClassInstance(FileClassInstance* other);
  ~FileClassInstance() override;

  Value* makeCopy() override;
  int open(char const* name, int mode);
  int close();
};

// The class objects of `file` and `FILE` in the current session, and the
// type code of `file`.
extern UserClassValue* FileClass;
extern VType vtFile;


// ---------------------------------------------------------------------------
// The handlers of the class `file` and their helpers


// Reads the named field of a built-in class instance when its type fits the
// first letter of `codes` (i l d s w A D I L M S T c f n p F _); 1 on
// success or for a letter outside the table, 0 when the field is missing
// or of another type (the out-variable is then left alone). 'i' fills an
// int or an int64_t; an integer too wide for an int reports "integer
// overflow" and gives 0. A stored value is borrowed from the instance.
int geinar(Value* instance, char const* field, Interpreter* in, char const* codes, ArgOut out);

// Opens a path by the mode number (1 read-write, 2 read-only, 3
// write-only) and the running method's options `new`, `delete` and
// `append`; false when refused or when open fails.
bool open_file(int& descriptor, char const* path, Interpreter* in, int mode);

// Outcome of scrambling a file into its companion.
enum CryptResult { CRYPT_DONE, CRYPT_CREATE, CRYPT_READ, CRYPT_WRITE };
// Block size of the scrambling.
const int CRYPT_BLOCK = 10240;
// Scrambles the whole file of `source` from its first byte into a fresh
// temporary file in the directory of `target`, renamed over the target
// once every byte is written and the file closed. On failure no target
// is left behind and the source is untouched; `error` holds the errno.
CryptResult cryptFile(FileValue* source, KivString const& target, char const* passPhrase, int& error);

Value* fFileExist(int argc, Value** argv, Interpreter* in);
Value* fFileTouch(int argc, Value** argv, Interpreter* in);
Value* fFile(int argc, Value** argv, Interpreter* in);
Value* fFileOpen(int argc, Value** argv, Interpreter* in);
Value* fFile_ReadString(int argc, Value** argv, Interpreter* in);
Value* fFile_ReadBinary(int argc, Value** argv, Interpreter* in);
Value* fFile_Write(int argc, Value** argv, Interpreter* in);
Value* fFile_Seek(int argc, Value** argv, Interpreter* in);
Value* fFile_Delete(int argc, Value** argv, Interpreter* in);
Value* fFileClose(int argc, Value** argv, Interpreter* in);
Value* fFile_MTime(int argc, Value** argv, Interpreter* in);
Value* fFile_Match(int argc, Value** argv, Interpreter* in);
Value* fFile_nMatch(int argc, Value** argv, Interpreter* in);
Value* fFile_sarray(int argc, Value** argv, Interpreter* in);
Value* fFile_Type(int argc, Value** argv, Interpreter* in);
Value* fFile_ReadObj(int argc, Value** argv, Interpreter* in);
Value* fFile_Pos(int argc, Value** argv, Interpreter* in);
Value* fFile_Length(int argc, Value** argv, Interpreter* in);
Value* f_File(int argc, Value** argv, Interpreter* in);
Value* fFile_Crypt(int argc, Value** argv, Interpreter* in);

// The methods of `FILE`.
Value* fNFile(int argc, Value** argv, Interpreter* in);
Value* fNFileOpen(int argc, Value** argv, Interpreter* in);
Value* fNFileClose(int argc, Value** argv, Interpreter* in);
Value* fNFileGetName(int argc, Value** argv, Interpreter* in);

#endif
