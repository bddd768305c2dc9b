// Archives of named values: a 12-byte header, the value packets one after
// another, then a directory of fixed-size entries to the end of the file.
// All numbers are little-endian.
#ifndef KIV_IO_KIVBINIO_H
#define KIV_IO_KIVBINIO_H

#include <cstdint>
#include <sys/types.h>

#include <string>

#include "foundation/collect.h"
#include "foundation/kivstring.h"

class Interpreter;
class Value;

const int32_t KVB_MAGIC = 0x3C07FA0;
const int32_t KVB_MAGIC_OLD = 0x3C07F9F;  // read, never written
const int16_t KVB_VERSION = 4;
const int KVB_HEADER_SIZE = 12;
const int KVB_ENTRY_SIZE = 72;
const int KVB_ENTRY_SIZE_OLD = 68;
const int KVB_NAME_SIZE = 50;  // a name has at most 49 bytes and its zero

// Open modes.
const int KVB_READ = 0;        // O_RDONLY
const int KVB_ADD = 2;         // O_RDWR: an archive extended, or made when missing
const int KVB_CREATE = 514;    // O_RDWR | O_TRUNC

struct KivBinaryEntry {
  char name[KVB_NAME_SIZE];
  int32_t sequence;
  int16_t reserved;
  int32_t size;
  int16_t type;
  int32_t offset;
};

// The directory: entries in descending byte order of their names, found by
// binary search; a name is present at most once. It owns its entries.
class DirCollection : public TStringCollection {
 public:
  DirCollection() : TStringCollection(20, 0) {
    sorted = 1;
    duplicates = 0;
  }
  ~DirCollection() override { FreeAll(); }
  void* KeyOf(void* item) override { return item; }  // the name comes first
  void FreeItem(void* item) override { delete static_cast<KivBinaryEntry*>(item); }
  KivBinaryEntry* entry(int i) { return static_cast<KivBinaryEntry*>(*At(i)); }
};

class KivBinaryFile {
 public:
  // Opens the archive; `descriptor` is -1 afterwards when it cannot be
  // used, the reason already reported.
  KivBinaryFile(char const* path, int mode, Interpreter* in);
  ~KivBinaryFile();
  KivBinaryFile(KivBinaryFile const&) = delete;
  KivBinaryFile& operator=(KivBinaryFile const&) = delete;

  // The value stored under `name`, or the packet of `size` bytes at
  // `offset`; null after a message.
  Value* readObject(char const* name);
  Value* readObject(int32_t offset, int32_t size);
  // Appends the value under `name`: 1, or 0 after a message.
  int writeObject(Value* value, char const* name);
  // Writes the header and the directory and closes: true, or false after a
  // message.
  bool flush();
  // A new table of the entries in directory order: name, size and the type
  // name of the stored value; null after "unknown object id %d\n". The text
  // is not used.
  Value* list(char const* text);

  int count() { return directory.count; }
  KivBinaryEntry* entryAt(int i) { return directory.entry(i); }

  KivString path;
  int descriptor = -1;
  int mode;
  int32_t magic = KVB_MAGIC;
  int16_t version = KVB_VERSION;
  int16_t reserved = 0;
  int32_t dirOffset = KVB_HEADER_SIZE;
  DirCollection directory;
  KivString tempName;
  bool flushed = false;
  Interpreter* interp;

 private:
  bool readHeader();
  bool writeHeader();
  bool readDirectory();
  bool writeDirectory();
  int16_t getObjectType(int32_t offset);
  bool makeEmpty();
  bool writeAt(off_t offset, char const* data, size_t size);
  void rollBack();

  // What an archive opened to add held, so that a failed write puts it back.
  bool adding = false;
  int32_t oldDirOffset = 0;
  off_t oldLength = 0;
  std::string oldDirectory;
};

#endif
