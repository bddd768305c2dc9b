// The table's packet body: type, subtype, the columns (name, then the
// column's whole packet) and the 0-based column numbers of its indexes.
#include <cstring>

#include "arrays/tablevalues.h"
#include "foundation/kivio.h"
#include "foundation/misc.h"
#include "values/intvalues.h"
#include "values/logvalues.h"
#include "values/packets.h"

namespace {

// Each column record holds at least its name's NUL, the attribute flag and
// a class id and subtype.
const int MIN_COLUMN_RECORD = 6;

}  // namespace

int TableValue::get_packet_size() {
  if (!recalculating) do_recalc();
  int size = 12;
  for (int k = 0; k < store->count; ++k)
    size += (int)strlen(store->KeyAt(k)) + 1 + value_packet_size(store->getAt(k));
  return size + 4 * (indexes ? indexes->count : 0);
}

void TableValue::get_as_packet(char* out) {
  if (!recalculating) do_recalc();
  putLE16(out, type);
  putLE16(out + 2, subtype);
  putLE32(out + 4, (uint32_t)store->count);
  char* p = out + 8;
  for (int k = 0; k < store->count; ++k) {
    char const* name = store->KeyAt(k);
    size_t n = strlen(name) + 1;
    memcpy(p, name, n);
    p += n;
    p += write_value_packet(p, store->getAt(k));
  }
  int m = indexes ? indexes->count : 0;
  putLE32(p, (uint32_t)m);
  p += 4;
  for (int k = 0; k < m; ++k, p += 4) putLE32(p, (uint32_t)indexes->indexAt(k)->column);
}

bool TableValue::packetFault(PacketFault& fault, int level) {
  for (int k = 0; k < store->count; ++k)
    if (partPacketFault(store->getAt(k), fault, level + 1)) return fault.under(itemStep(store->KeyAt(k), k + 1));
  return attlistPacketFault(fault, level);
}

// Columns read before a bad one stay in the table (which is then discarded).
bool TableValue::from_bin_packet(PacketReader& in) {
  in.skip(4);
  uint32_t n = in.u32();
  if (!in.ok()) return false;
  if (!in.fits(n, MIN_COLUMN_RECORD)) return in.fail();
  for (uint32_t k = 0; k < n; ++k) {
    int length = 0;
    char const* name = in.text(length);
    if (!name) return in.fail();
    KivString columnName(name);
    Value* column = value_from_packet(in, nullptr);
    if (!column) return false;
    int before = column->refcount;
    BaseArrayValue* array = column->isArray() ? baseArrayOf(column) : nullptr;
    // Columns of unequal length make the packet malformed.
    bool added = array && (store->count == 0 || array->size(0, -1) == numRows()) &&
                 addColumn(array, columnName.c_str(), -1);
    dropUsed(column, before);
    if (!added) return in.fail();
  }
  uint32_t m = in.u32();
  if (!in.ok()) return false;
  if (!in.fits(m, 4)) return in.fail();
  for (uint32_t k = 0; k < m; ++k) {
    int32_t col = in.i32();
    if (!in.ok()) return false;
    if (col < 0 || col >= (int32_t)store->count) return in.fail();
    createIndex(col, 0);
  }
  return true;
}
