/*
 * Stores named values as packets in one archive file: a header, then the packets, then a directory
 * of fixed-size entries that runs to the end of the file. The constructor opens the file and, for
 * an existing one, loads the directory into memory. Writing puts a packet at dirOffset and moves
 * dirOffset behind it, so the directory on disk is overwritten and has to be written anew by
 * flush(), which the destructor calls if nobody did. Reading finds the entry by name and decodes
 * its packet. A descriptor of -1 marks an archive that failed to open or is already closed.
 */
#include "io/kivbinio.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arrays/iarrayvalues.h"
#include "arrays/sarrayvalues.h"
#include "arrays/tablevalues.h"
#include "foundation/kivio.h"
#include "io/kivgzip.h"
#include "objects/classvalues.h"
#include "values/packets.h"
#include "values/values.h"

namespace {

void put16(char* p, int32_t v) { putLE16(p, v); }
void put32(char* p, uint32_t v) { putLE32(p, v); }

// read() may deliver less than asked, so the loop goes on until size bytes are there. End of file
// before that counts as failure: with 40 bytes left, a request for 60 returns false.
bool readFully(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

}  // namespace

KivBinaryFile::KivBinaryFile(char const* path_, int mode_, Interpreter* in)
    : path(path_ ? path_ : ""), mode(mode_), interp(in) {
  char const* p = path.c_str();
  if (mode == KVB_READ) {
    descriptor = open(p, O_RDONLY);
    if (descriptor < 0) {
      kiv_wrer("file '%s' not found\n", p);
      return;
    }
    // The returned descriptor replaces the opened one from here on. If tempName gets filled, the
    // destructor unlinks that file.
    descriptor = checkUnzip(p, descriptor, tempName, in);
    if (descriptor < 0) return;
    if (!readDirectory()) {
      close(descriptor);
      descriptor = -1;
      kiv_wrer(" '%s' is not a kiv binary file\n", p);
    }
  } else if (mode == KVB_ADD) {
    descriptor = open(p, O_RDWR);
    if (descriptor < 0) {
      descriptor = open(p, O_RDWR | O_CREAT, 0600);
      if (descriptor < 0) {
        kiv_wrer("can not create file '%s': %s\n", p, strerror(errno));
        return;
      }
      makeEmpty();
      return;
    }
    // A file that exists but has no complete header is refused here, even an empty one; only a
    // file created above gets a fresh header.
    if (!readDirectory()) {
      close(descriptor);
      descriptor = -1;
      kiv_wrer("'%s' is not a kiv binary file\n", p);
      return;
    }
    // writeDirectory() knows only the newer entry layout, so entries written under the old magic
    // would be misread at the next opening.
    if (magic == KVB_MAGIC_OLD) {
      close(descriptor);
      descriptor = -1;
      kiv_wrer("'%s' is a kiv binary file of the older format: nothing can be added to it\n", p);
      return;
    }
    // Kept to put the archive back when a later write fails.
    adding = true;
    // New packets will overwrite the directory, so its bytes are saved first: with dirOffset 1000
    // and a length of 1132, the last 132 bytes are kept.
    oldDirOffset = dirOffset;
    oldLength = lseek(descriptor, 0, SEEK_END);
    oldDirectory.assign(oldLength > dirOffset ? (size_t)(oldLength - dirOffset) : 0, '\0');
    if (!oldDirectory.empty() && (lseek(descriptor, dirOffset, SEEK_SET) != dirOffset ||
                                  !readFully(descriptor, &oldDirectory[0], oldDirectory.size()))) {
      close(descriptor);
      descriptor = -1;
      kiv_wrer("IO error\n");
    }
  } else if (mode == KVB_CREATE) {
    descriptor = open(p, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (descriptor < 0) {
      kiv_wrer("can not create file '%s': %s\n", p, strerror(errno));
      return;
    }
    makeEmpty();
  }
}

KivBinaryFile::~KivBinaryFile() {
  // In the writing modes closing is not enough, because the entries of new packets exist only in
  // memory until flush().
  if (!flushed && descriptor >= 0) {
    if (mode == KVB_ADD || mode == KVB_CREATE) flush();
    else close(descriptor);
  }
  if (tempName.length() > 0) unlink(tempName.c_str());
}

bool KivBinaryFile::writeAt(off_t offset, char const* data, size_t size) {
  if (lseek(descriptor, offset, SEEK_SET) != offset) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(descriptor, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

// With the directory starting right behind the header, the first packet goes there too.
bool KivBinaryFile::makeEmpty() {
  magic = KVB_MAGIC;
  version = KVB_VERSION;
  reserved = 0;
  dirOffset = KVB_HEADER_SIZE;
  if (writeHeader()) return true;
  kiv_wrer("IO error\n");
  return false;
}

bool KivBinaryFile::readHeader() {
  char h[KVB_HEADER_SIZE];
  if (lseek(descriptor, 0, SEEK_SET) != 0 || !readFully(descriptor, h, sizeof h)) return false;
  magic = (int32_t)getLE32(h);
  version = getLE16(h + 4);
  reserved = getLE16(h + 6);
  dirOffset = (int32_t)getLE32(h + 8);
  return (magic == KVB_MAGIC || magic == KVB_MAGIC_OLD) && version <= KVB_VERSION;
}

bool KivBinaryFile::writeHeader() {
  char h[KVB_HEADER_SIZE];
  put32(h, (uint32_t)magic);
  put16(h + 4, version);
  put16(h + 6, reserved);
  put32(h + 8, (uint32_t)dirOffset);
  return writeAt(0, h, sizeof h);
}

// Old directories hold no type, so it is read from the first two bytes of the packet. The file
// position is put back on each path, since readDirectory() calls this in the middle of its
// sequential reading.
int16_t KivBinaryFile::getObjectType(int32_t offset) {
  off_t here = lseek(descriptor, 0, SEEK_CUR);
  if (lseek(descriptor, offset, SEEK_SET) != offset) {
    lseek(descriptor, here, SEEK_SET);
    return -1;
  }
  char word[2];
  int16_t type = -1;
  if (readFully(descriptor, word, 2)) type = getLE16(word);
  else kiv_wrer("IO error\n");
  lseek(descriptor, here, SEEK_SET);
  return type;
}

bool KivBinaryFile::readDirectory() {
  if (!readHeader()) return false;
  if (dirOffset < 0 || lseek(descriptor, dirOffset, SEEK_SET) != dirOffset) return true;
  bool old = magic == KVB_MAGIC_OLD;
  int size = old ? KVB_ENTRY_SIZE_OLD : KVB_ENTRY_SIZE;
  char e[KVB_ENTRY_SIZE];
  // No entry count is stored: each full record up to the end of the file is taken as an entry, and
  // a shorter rest is dropped. That is why writeDirectory() has to truncate the file behind the
  // last entry.
  while (readFully(descriptor, e, (size_t)size)) {
    KivBinaryEntry* entry = new KivBinaryEntry();
    memcpy(entry->name, e, KVB_NAME_SIZE - 1);
    entry->name[KVB_NAME_SIZE - 1] = 0;
    entry->sequence = (int32_t)getLE32(e + 50);
    entry->reserved = getLE16(e + 54);
    entry->size = (int32_t)getLE32(e + 56);
    if (old) {
      entry->offset = (int32_t)getLE32(e + 60);
      entry->type = getObjectType(entry->offset);
    } else {
      entry->type = getLE16(e + 60);
      entry->offset = (int32_t)getLE32(e + 62);
    }
    // A negative result means the directory did not take the entry, so it is still owned here.
    if (directory.Insert(entry) < 0) delete entry;
  }
  return true;
}

bool KivBinaryFile::writeDirectory() {
  // The extra byte keeps the vector non-empty, so data() is a usable pointer even without entries.
  std::vector<char> bytes((size_t)directory.count * KVB_ENTRY_SIZE + 1, 0);
  char* out = bytes.data();
  for (int i = 0; i < directory.count; ++i) {
    KivBinaryEntry* entry = directory.entry(i);
    char* e = out + i * KVB_ENTRY_SIZE;
    // The name field stays zero-filled behind the name's bytes.
    memcpy(e, entry->name, strnlen(entry->name, KVB_NAME_SIZE - 1));
    put32(e + 50, (uint32_t)entry->sequence);
    put16(e + 54, entry->reserved);
    put32(e + 56, (uint32_t)entry->size);
    put16(e + 60, entry->type);
    put32(e + 62, (uint32_t)entry->offset);
  }
  size_t size = (size_t)directory.count * KVB_ENTRY_SIZE;
  // Cut what a failed packet may have left beyond the directory.
  return writeAt(dirOffset, out, size) && ftruncate(descriptor, dirOffset + (off_t)size) == 0;
}

// Packets from before the session lie below oldDirOffset and were not touched, so restoring
// directory, header and length is enough. dirOffset is reset first because writeHeader() stores
// it. All packets of the session are dropped: if two of 200 bytes had moved dirOffset from 1000 to
// 1400, it returns to 1000. A newly created file has no earlier state and is left as it is.
void KivBinaryFile::rollBack() {
  if (!adding) return;
  dirOffset = oldDirOffset;
  writeAt(oldDirOffset, oldDirectory.data(), oldDirectory.size());
  writeHeader();
  if (ftruncate(descriptor, oldLength) != 0) kiv_wrer("IO error\n");
  close(descriptor);
  descriptor = -1;
  flushed = true;
}

// This ends the use of the archive: the descriptor is closed on success and on failure, and later
// writes and reads are refused.
bool KivBinaryFile::flush() {
  if (descriptor < 0) return false;
  bool ok = writeHeader() && writeDirectory();
  if (!ok) {
    kiv_wrer("IO error\n");
    rollBack();
  }
  // rollBack() may already have closed the descriptor, hence the second test.
  if (descriptor >= 0) close(descriptor);
  descriptor = -1;
  flushed = true;
  return ok;
}

// Returns 1 when the value is stored and 0 otherwise. An existing name is refused, not replaced.
int KivBinaryFile::writeObject(Value* value, char const* name) {
  if (descriptor < 0 || mode == KVB_READ) {
    kiv_wrer("IO error\n");
    return 0;
  }
  int found;
  if (directory.Search((void*)name, found)) {
    kiv_wrer("object with name '%s' already exists in the file\n", name);
    return 0;
  }
  // Checked before anything is written, since the entry's fixed name field needs room for the
  // closing zero and strncpy below would silently shorten the name.
  if (strlen(name) >= (size_t)KVB_NAME_SIZE) {
    kiv_wrer("object name '%s' is too long for a kiv binary file (%d bytes at most)\n", name, KVB_NAME_SIZE - 1);
    return 0;
  }
  Value* stored = value;
  // For these two types the value behind them is stored, and the entry's type is taken from that
  // value as well.
  if (value->type == '%' || value->type == '&') stored = value->getValue(interp);
  char* packet = nullptr;
  int size = stored ? packet_from_value(packet, stored, true) : 0;
  if (size <= 0) {
    delete[] packet;
    kiv_wrer("binary representation for object '%s' is not yet implemented\n", value->obj_name(false).c_str());
    return 0;
  }
  // Offsets are kept in 32 bits. The sum is formed in 64 bits so that it cannot wrap: 2147483000 +
  // 1000 exceeds INT32_MAX and is refused.
  if ((int64_t)dirOffset + size > INT32_MAX) {
    delete[] packet;
    kiv_wrer("IO error\n");
    return 0;
  }
  bool written = writeAt(dirOffset, packet, (size_t)size);
  delete[] packet;
  if (!written) {
    kiv_wrer("IO error\n");
    rollBack();
    return 0;
  }
  KivBinaryEntry* entry = new KivBinaryEntry();
  strncpy(entry->name, name, KVB_NAME_SIZE - 1);
  entry->name[KVB_NAME_SIZE - 1] = 0;
  // The number of entries so far records the order of adding, starting at 0.
  entry->sequence = directory.count;
  entry->reserved = 0;
  entry->size = size;
  entry->type = (int16_t)stored->type;
  entry->offset = dirOffset;
  directory.Insert(entry);
  // Moved only after the packet is written, so a failed write leaves no entry and no gap.
  dirOffset += size;
  return 1;
}

Value* KivBinaryFile::readObject(char const* name) {
  int found;
  if (descriptor < 0 || !directory.Search((void*)name, found)) {
    kiv_wrer("object '%s' not found in file '%s'\n", name, path.c_str());
    return nullptr;
  }
  KivBinaryEntry* entry = directory.entry(found);
  return readObject(entry->offset, entry->size);
}

// Offset and size may come from the file, so they are checked before memory is requested: with
// dirOffset 500, a packet of 30 bytes at 480 would end at 510 and is refused. Packets written in
// this session can be read before flush(), as dirOffset already lies behind them.
Value* KivBinaryFile::readObject(int32_t offset, int32_t size) {
  if (descriptor < 0) return nullptr;
  // A packet lies between the header and the directory.
  if (offset < KVB_HEADER_SIZE || size <= 0 || (int64_t)offset + size > dirOffset) {
    kiv_wrer("IO error\n");
    return nullptr;
  }
  if (lseek(descriptor, offset, SEEK_SET) != offset) return nullptr;
  char* buffer = new (std::nothrow) char[(size_t)size];
  if (!buffer) {
    kiv_wrer("not enougth memory\n");
    return nullptr;
  }
  if (!readFully(descriptor, buffer, (size_t)size)) {
    delete[] buffer;
    kiv_wrer("IO error\n");
    return nullptr;
  }
  int used = 0;
  // Magic and version go along so that the packet is decoded by the format of its file.
  Value* value = value_from_packet(buffer, size, used, interp, magic, version);
  delete[] buffer;
  return value;
}

// ---- listing -------------------------------------------------------------------

namespace {

// The type name of values stored under a type code: the Type text of an
// empty instance of its class; false when no class is registered for it.
bool typeNameOf(int code, Interpreter* in, KivString& name) {
  ClassValue** classes = currentClassTable();
  // The code comes from the file and may be -1 from getObjectType(), so its range is checked
  // before it is used as an index.
  if (!classes || code < 0 || code >= MAX_CLASSES || !classes[code]) return false;
  Value* instance = classes[code]->makeInstance(in, 0, RW_DEFAULT);
  if (!instance) return false;
  instance->incRef();
  name = instance->Type(0);
  instance->release();
  return true;
}

}  // namespace

Value* KivBinaryFile::list(char const*) {
  std::vector<KivString> names, types;
  std::vector<int> sizes;
  for (int i = 0; i < directory.count; ++i) {
    KivBinaryEntry* e = directory.entry(i);
    KivString type;
    // One entry of unknown type gives up the whole listing. Testing before the three push_back
    // calls keeps the columns equally long.
    if (!typeNameOf(e->type, interp, type)) {
      kiv_wrer("unknown object id %d\n", e->type);
      return nullptr;
    }
    names.push_back(KivString(e->name));
    sizes.push_back(e->size);
    types.push_back(type);
  }
  int n = (int)names.size();
  TableValue* table = new TableValue(VF_DEFAULT);
  table->addColumn(new SarrayValue(names.data(), n, VF_DEFAULT), "name", -1);
  table->addColumn(new IarrayValue(static_cast<int const*>(sizes.data()), n, VF_DEFAULT), "size", -1);
  table->addColumn(new SarrayValue(types.data(), n, VF_DEFAULT), "type", -1);
  return table;
}
