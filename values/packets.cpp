#include "values/packets.h"

#include <cstring>
#include <new>

#include "foundation/kivio.h"
#include "values/interpreterstate.h"
#include "values/valuesession.h"
#include "values/logvalues.h"
#include "values/variablevalues.h"

// ---------------------------------------------------------------------------
// PacketReader

PacketReader::PacketReader(char const* data, int size, int f, int v)
    : format(f),
      version(v),
      depth(0),
      start(data),
      cur(data),
      end(data + (data && size > 0 ? size : 0)),
      failed(false),
      reported(false) {}

// Divides the bytes left rather than multiplying the count, which comes
// from outside and may be any size.
bool PacketReader::fits(uint64_t count, int64_t itemSize) const {
  if (failed) return false;
  return itemSize <= 0 || count <= (uint64_t)(end - cur) / (uint64_t)itemSize;
}

char const* PacketReader::bytes(int64_t n) {
  if (!has(n)) {
    failed = true;
    return nullptr;
  }
  char const* p = cur;
  cur += n;
  return p;
}

uint8_t PacketReader::u8() {
  char const* p = bytes(1);
  return p ? (uint8_t)p[0] : 0;
}

int16_t PacketReader::i16() {
  char const* p = bytes(2);
  return p ? getLE16(p) : 0;
}

uint32_t PacketReader::u32() {
  char const* p = bytes(4);
  return p ? getLE32(p) : 0;
}

uint64_t PacketReader::u64() {
  char const* p = bytes(8);
  return p ? getLE64(p) : 0;
}

double PacketReader::f64() {
  uint64_t bits = u64();
  double x;
  memcpy(&x, &bits, sizeof x);
  return x;
}

char const* PacketReader::text(int& length) {
  length = 0;
  if (failed || cur == end) {
    failed = true;
    return nullptr;
  }
  void const* nul = memchr(cur, 0, (size_t)(end - cur));
  if (!nul) {
    failed = true;
    return nullptr;
  }
  length = (int)(static_cast<char const*>(nul) - cur);
  return bytes(length + 1);
}

bool PacketReader::fail(char const* message) {
  failed = true;
  if (!reported) {
    reported = true;
    kiv_wrer("%s", message ? message : "malformed value packet\n");
  }
  return false;
}

// ---------------------------------------------------------------------------
// Writing

int value_packet_size(Value* value) {
  KivString text;
  int body = value->get_packet_size_str(text);
  return value->get_attlist_size() + (body > 0 ? body : 0);
}

int write_value_packet(char* out, Value* value) {
  KivString text;
  int body = value->get_packet_size_str(text);
  if (body < 0) body = 0;
  int n = value->get_attlist_as_packet(out);
  if (!text.empty()) {
    int length = text.length() < body ? text.length() : body;
    memcpy(out + n, text.c_str(), (size_t)length);
  } else if (body > 0) {
    value->get_as_packet(out + n);
  }
  return n + body;
}

int packet_from_value(char*& out, Value* value, bool classPart) {
  out = nullptr;
  if (!value) return 0;
  KivString text;
  int body = value->get_packet_size_str(text);
  if (body < 0 || (classPart && body == 0)) return 0;
  int size = body + value->get_attlist_size();
  if (size <= 0) return 0;
  out = new (std::nothrow) char[size];
  if (!out) throw EOutOfMemory();
  int n = value->get_attlist_as_packet(out);
  if (!text.empty()) {
    int length = text.length() < body ? text.length() : body;
    memcpy(out + n, text.c_str(), (size_t)length);
  } else {
    value->get_as_packet(out + n);
  }
  return size;
}

// ---------------------------------------------------------------------------
// What reads back

KivString PacketFault::reason() const {
  if (!tooDeep) return KivString("has no binary form");
  return KivString::printf("is nested more than %d levels deep", PACKET_MAX_DEPTH);
}

KivString PacketFault::what(KivString const& name) const {
  KivString where = name + path;
  return where.empty() ? type : type + " '" + where + "'";
}

bool partPacketFault(Value* part, PacketFault& fault, int level) {
  if (!part) return false;
  // The reader refuses a packet below this many enclosing ones.
  if (level > PACKET_MAX_DEPTH) return fault.at(part, true);
  return part->packetFault(fault, level);
}

bool hasBinaryForm(Value* value, PacketFault& fault) {
  fault = PacketFault();
  return !partPacketFault(value, fault, 1);
}

KivString itemStep(char const* name, int position) {
  if (name && *name) return KivString::printf("[\"%s\"]", name);
  return KivString::printf("[%d]", position);
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The attribute list's class part at the reader: a new collection held
// once, or null after the reader failed.
Value* readAttList(PacketReader& r) {
  if (!r.has(2) || getLE16(r.position()) != 'c') {
    r.fail();
    return nullptr;
  }
  Value* list = newCollectionValue(VF_DEFAULT);
  if (!list) {
    r.fail("attribute lists can not be read\n");
    return nullptr;
  }
  list->incRef();
  if (!list->from_bin_packet(r)) {
    r.fail();
    list->release();
    return nullptr;
  }
  return list;
}

// The attribute list becomes the value's, replacing the one it had.
Value* withAttList(Value* v, Value* att) {
  if (att) {
    releaseValue(v->attlist);
    v->attlist = att;
  }
  return v;
}

// The value a variable read from a packet held (count 0); the variable is
// released.
Value* heldValue(GlobalVariableValue* var) {
  Value* held = var->value;
  var->value = nullptr;
  var->release();
  if (held) --held->refcount;
  return held;
}

Value* readClassPart(PacketReader& r, Interpreter* in, Value* att) {
  if (!r.has(4)) {
    r.fail();
    return nullptr;
  }
  int id = getLE16(r.position());
  int subtype = getLE16(r.position() + 2);
  KivObjectValue* cls = registeredClass(id, in);
  if (!cls) {
    kiv_wrer("unknown object id %d\n", id);
    r.failQuietly();
    return nullptr;
  }
  if (id == 'x') {
    r.skip(4);
    int code = r.i16();
    if (!r.ok()) {
      r.fail();
      return nullptr;
    }
    KivObjectValue* target = registeredClass(code, in);
    if (!target) {
      kiv_wrer("unknown object id %d\n", code);
      r.failQuietly();
      return nullptr;
    }
    return withAttList(target, att);
  }
  Value* v = makeClassInstance(cls, subtype, in);
  if (!v) {
    kiv_wrer("can not find default constructor for '%s'\n", cls->name.c_str());
    r.failQuietly();
    return nullptr;
  }
  v->refcount = 0;
  if (!v->from_bin_packet(r)) {
    r.fail();
    v->release();
    return nullptr;
  }
  if (id == 'f') {
    // The compiled function is the value, never the empty one it was read
    // into; a text that defined no function of that name reads as nothing.
    Value* compiled = sessionFunction(v, in);
    if (compiled == v) {
      v->release();
      r.fail();
      return nullptr;
    }
    v = compiled;
  }
  // A variable's record (the packet of a link to it) reads back as the
  // value it held, never as a variable outside the registry.
  if (auto* var = id == '&' ? dynamic_cast<GlobalVariableValue*>(v) : nullptr) {
    v = heldValue(var);
    if (!v) return r.fail(), nullptr;
    if (v == sharedLogical(false) || v == sharedLogical(true)) {
      releaseValue(att);
      return v;
    }
    return withAttList(v, att);
  }
  // A single truth value is the shared one, unless it carries attributes,
  // which must not land on the value every part of the program shares.
  LogicalValue* logical = v->type == 'l' ? dynamic_cast<LogicalValue*>(v) : nullptr;
  if (logical && logical->count == 1 && !att) {
    Value* shared = sharedLogical(logical->value & 1);
    v->release();
    return shared;
  }
  return withAttList(v, att);
}

}  // namespace

Value* value_from_packet(PacketReader& r, Interpreter* in) {
  if (!r.ok()) {
    r.fail();
    return nullptr;
  }
  if (!in) in = Current_Interpreter;
  if (r.depth >= PACKET_MAX_DEPTH) {
    r.fail("value packet nested too deeply\n");
    return nullptr;
  }
  ++r.depth;
  Value* att = nullptr;
  bool good = true;
  if (r.format > PACKET_FORMAT_OLD) {
    uint8_t flag = r.u8();
    if (!r.ok())
      good = r.fail();
    else if (flag)
      good = (att = readAttList(r)) != nullptr;
  }
  Value* v = good ? readClassPart(r, in, att) : nullptr;
  if (!v) releaseValue(att);
  --r.depth;
  return v;
}

Value* value_from_packet(char const* data, int size, int& used, Interpreter* in, int format, int version) {
  PacketReader r(data, size, format, version);
  Value* v = value_from_packet(r, in);
  used = v ? r.offset() : 0;
  return v;
}

// The attribute section of a packet: a flag byte, and the list after a 1.
bool Value::attlist_from_bin_packet(PacketReader& r) {
  uint8_t flag = r.u8();
  if (!r.ok()) return r.fail();
  if (!flag) return true;
  Value* list = readAttList(r);
  if (!list) return false;
  releaseValue(attlist);
  attlist = list;
  return true;
}
