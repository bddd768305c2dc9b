// Value packets: the binary form of one value that crosses the process
// boundary (daemon requests, archives, compiled code, sockets).
//
// A packet is little-endian: an attribute flag byte (format 0x3C07FA0 only;
// 1 is followed by the attribute list's class part), the 16-bit class id,
// the 16-bit subtype and the class's body. Every field is written and read
// byte by byte with its explicit width.
//
// Packets come from outside, so every reader works through a PacketReader:
// a cursor over a bounded buffer that refuses any read past its end, checks
// counts against the bytes left before anything is allocated, and limits
// the nesting of packets inside packets. A malformed packet gives a message
// and no value; it never reads outside the buffer.
#ifndef KIV_VALUES_PACKETS_H
#define KIV_VALUES_PACKETS_H

#include <cstdint>

#include "values/values.h"

// The format every writer uses (with the attribute flag) and the older one
// that archives may still carry (no flag); the version of current bodies.
const int32_t PACKET_FORMAT = 0x3C07FA0;      // 62947232
const int32_t PACKET_FORMAT_OLD = 0x3C07F9F;  // 62947231
const int32_t PACKET_VERSION = 4;
// Packets inside packets (attribute lists, pointer targets, items).
const int PACKET_MAX_DEPTH = 64;

// Bounded little-endian cursor. A read that does not fit marks the reader
// failed and gives 0 (or null); once failed, every later read fails too, so
// a class reader may read all its fields and test ok() once at the end.
class PacketReader {
 public:
  PacketReader(char const* data, int size, int format = PACKET_FORMAT, int version = PACKET_VERSION);

  int format;   // the frame has the attribute flag when above PACKET_FORMAT_OLD
  int version;  // handed to every class reader for older bodies
  int depth;    // nesting of value_from_packet calls

  bool ok() const { return !failed; }
  int remaining() const { return failed ? 0 : (int)(end - cur); }
  int offset() const { return (int)(cur - start); }
  char const* position() const { return cur; }
  // n more bytes can be read.
  bool has(int64_t n) const { return !failed && n >= 0 && n <= (int64_t)(end - cur); }
  // The rest can hold `count` items of at least `itemSize` bytes each: the
  // test to make on every count before allocating for it or multiplying it.
  bool fits(uint64_t count, int64_t itemSize) const;

  uint8_t u8();
  int16_t i16();
  uint32_t u32();
  int32_t i32() { return (int32_t)u32(); }
  uint64_t u64();
  int64_t i64() { return (int64_t)u64(); }
  double f64();
  // The next n bytes (null when they are not all there).
  char const* bytes(int64_t n);
  bool skip(int64_t n) { return n == 0 ? ok() : bytes(n) != nullptr; }
  // A text ending in one NUL byte within the bound; its length without the
  // NUL in `length`. Null when no NUL comes before the end.
  char const* text(int& length);

  // Marks the packet malformed and writes `message` (by default
  // "malformed value packet\n") through kiv_wrer unless a message was
  // written for this reader already. False.
  bool fail(char const* message = nullptr);
  // Marks the reader failed after the caller wrote its own message.
  void failQuietly() { failed = reported = true; }

 private:
  char const* start;
  char const* cur;
  char const* end;
  bool failed;
  bool reported;
};

// The size of a value's whole packet (attribute section and class part),
// and its bytes written at out (exactly that many; the number written).
int value_packet_size(Value* value);
int write_value_packet(char* out, Value* value);

// Writes the whole packet of a value (attribute section, then its class
// part) into a new[] buffer the caller frees with delete[]; the size, or 0
// with `out` null when nothing is written. With `classPart` set, a value
// whose class has no packet form gives 0 too, silently, instead of a packet
// of its attribute section alone. Throws EOutOfMemory.
int packet_from_value(char*& out, Value* value, bool classPart = false);

// Where a value's packet would not read back: the first part, at any
// depth, whose class has no packet form (an XML document, a class
// instance), or that lies deeper than PACKET_MAX_DEPTH packets. `path` is
// the index path from the value checked down to it ("[2]", "[\"x\"]",
// ".attlist[1]"), empty for the value itself.
struct PacketFault {
  KivString type{""};  // the part's type name
  KivString path{""};
  bool tooDeep = false;

  // Notes `v` as the part: true.
  bool at(Value* v, bool deep = false) {
    type = v->Type(0);
    tooDeep = deep;
    return true;
  }
  // Puts a step in front of the path: true.
  bool under(KivString const& step) {
    path = step + path;
    return true;
  }
  // "has no binary form", or the depth the part passes.
  KivString reason() const;
  // The part as a message names it: its type and, when there is one, its
  // path from `name`, the name of the value checked: XmlDocument 'c[2]'.
  KivString what(KivString const& name) const;
  // The same for a command's or function's argument that gave `value`:
  // named by its variable, unnamed when it is the value itself.
  KivString what(Value* argument, Value* value) const {
    return what(argument && argument != value ? argument->obj_name(false) : KivString(""));
  }
};

// True when every part of the value, at every depth, has a packet form
// that reads back; otherwise false with `fault` naming the first part that
// has none. Everything that writes a packet for another reader (archives,
// Serialize, the daemon's replies, sockets) asks this first.
bool hasBinaryForm(Value* value, PacketFault& fault);
// For a class's packetFault: the fault of a part it packs, which lies at
// `level` (the class's own level plus one).
bool partPacketFault(Value* part, PacketFault& fault, int level);
// The step of an item's path: ["name"] for a named item, else [position].
KivString itemStep(char const* name, int position);

// Reads one packet of at most `size` bytes: the new value (count 0) or null
// after a message; `used` is the number of bytes read (0 on failure). A null
// interpreter means the current one.
Value* value_from_packet(char const* data, int size, int& used, Interpreter* in = nullptr,
                         int format = PACKET_FORMAT, int version = PACKET_VERSION);
// The same at a reader's position, which it advances: the form that class
// readers use for packets nested in their bodies.
Value* value_from_packet(PacketReader& reader, Interpreter* in = nullptr);

class KivObjectValue;

// Filled by objects/ for the reading of class parts, as the class objects and
// the registry lie above the values.
// A new empty value (count 0) of a class that registeredClass gave, or null
// (objects/classvalues.cpp).
Value* makeClassInstance(KivObjectValue* cls, VType subtype, Interpreter* in);
// A function travels as its text, which reading compiles anew: the session's
// function of that name takes the place of `read`, which is then released;
// else `read` (objects/kivobjects.cpp).
Value* sessionFunction(Value* read, Interpreter* in);

#endif
