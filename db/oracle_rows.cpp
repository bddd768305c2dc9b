// The query side of the Oracle driver: columns described and defined,
// whole results fetched into the row cache, large objects read and
// written in chunks, navigation and fields answered from the cache, and
// single rows fetched for the cursor class.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arrays/collectionvalues.h"
#include "db/db_cash.h"
#include "db/db_int_o.h"
#include "db/oracle.h"
#include "foundation/kivio.h"
#include "values/datevalues.h"
#include "values/intvalues.h"
#include "values/nullvalues.h"
#include "values/realvalues.h"
#include "arrays/stringvalues.h"

namespace {

char const* const CANCELLED_TEXT = "fetch cancelled";

bool isLob(FieldType kind) { return kind == ftBlob || kind == ftClob; }

// The kind of the field that carries a column of `kind`.
FieldType fieldKindOf(FieldType kind) {
  // Both kinds of large object travel as ftBlob. Raw columns and kinds not listed are carried as
  // strings.
  switch (kind) {
    case ftInteger:
    case ftInt64:
    case ftDateTime:
    case ftReal:
    case ftBlob:
      return kind;
    case ftClob:
      return ftBlob;
    default:
      return ftString;
  }
}

// The next cell in order, blocks chained as needed; null past 32 bits.
TCashField* nextCell(TTableCash* cache, int& cell) {
  // Tested before the increment below, which would otherwise overflow the signed counter.
  if (cell == INT_MAX) return nullptr;
  size_t b = size_t(cell / TCashFieldsList::CELLS);
  while (cache->blocks.size() <= b) cache->add_block();
  // Cells are numbered straight through the blocks. With 100 cells to a block, for instance, cell
  // 250 would be slot 50 of block 2.
  TCashField* c = &cache->blocks[b]->cells[cell % TCashFieldsList::CELLS];
  ++cell;
  return c;
}

void appendItem(CollectionValue* row, Value* v, KivString const* name) {
  // Our own reference keeps the value alive during the insertion and is given up right after it.
  v->incRef();
  row->Insert(v, name ? name->c_str() : "", -1, false);
  v->release();
}

}  // namespace

// ---- receiving buffers --------------------------------------------------------

void OracleDefines::clear() {
  // The kind decides how a buffer is freed: a large object holds a driver descriptor, the others a
  // char array. The kinds must therefore stay as they were when the buffers were made.
  for (int k = 0; k < count; ++k) {
    if (isLob(kinds[k])) {
      if (buffers[k]) OCIDescriptorFree(locator(k), OCI_DTYPE_LOB);
    } else {
      delete[] static_cast<char*>(buffers[k]);
    }
    buffers[k] = nullptr;
  }
  // With the count at 0 a second call does nothing, and prepare_cash can fill the arrays again.
  count = 0;
}

int OracleDefines::byteCount(int k) const {
  // The reported length is capped at the buffer size, so a value longer than its buffer cannot
  // cause a read past the end. With a size of 1024 and a length of 3000, 1024 bytes are
  // considered.
  int n = lengths[k] < sizes[k] ? lengths[k] : sizes[k];
  // A string arrives with its terminating zero, which the value lacks.
  if (kinds[k] == ftString) n = int(strnlen(bytes(k), size_t(n)));
  return n;
}

int32_t OracleDefines::int32At(int k) const {
  int32_t v;
  // Copied rather than read through a cast pointer, since the buffer is a plain char array.
  std::memcpy(&v, buffers[k], sizeof v);
  return v;
}

int64_t OracleDefines::int64At(int k) const {
  char text[ORACLE_NUMBER_TEXT + 1];
  // The text may fill the buffer to its last byte, so it is copied into a longer array and
  // terminated before it is parsed.
  std::memcpy(text, buffers[k], ORACLE_NUMBER_TEXT);
  text[ORACLE_NUMBER_TEXT] = 0;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);  // saturates beyond 64 bits
  return int64_t(v);
}

double OracleDefines::realAt(int k) const {
  double v;
  std::memcpy(&v, buffers[k], sizeof v);
  return v;
}

Tdatetime OracleDefines::dateAt(int k) const { return oracle_date_of(static_cast<unsigned char const*>(buffers[k])); }

// ---- opening --------------------------------------------------------------------

TTableCash* TOracleSQLdatabase::cacheOf(int h) const { return h > 0 && h < ORACLE_MAX_HANDLES ? cash[h] : nullptr; }

void TOracleSQLdatabase::release_handle(int h) {
  // Handle 0 means no query, so callers may pass it without a test. Clearing the slot makes the
  // handle available again.
  if (h <= 0 || h >= ORACLE_MAX_HANDLES) return;
  delete cash[h];
  cash[h] = nullptr;
}

int TOracleSQLdatabase::prepare_open_query(char const* sql, OCIHandle*& stmt, int& handle, OracleBinds& binds,
                                           uint32_t mode) {
  handle = 0;
  stmt = nullptr;
  // The search starts at 1 because 0 is the failure result. The lowest free slot is taken: with 1
  // and 3 in use, the new query gets 2.
  int h = 1;
  while (h < ORACLE_MAX_HANDLES && cash[h]) ++h;
  if (h == ORACLE_MAX_HANDLES) return 0;
  handle = h;
  // A non-null entry marks the handle as taken, so the cache is created before the statement is
  // run.
  cash[h] = new TTableCash;
  binds.clear();
  if (OCIHandleAlloc(oracleEnv, &stmt, OCI_HTYPE_STMT) != OCI_SUCCESS) {
    std::printf("FAILED: alloc statement handle\n");
    release_handle(h);
    handle = 0;
    return 0;
  }
  int status = OCI_ERROR;
  if (do_query_stuff(stmt, sql, binds)) {
    // Zero iterations run the query without fetching a row, since the receiving buffers are
    // defined only afterwards, in prepare_cash.
    status = OCIStmtExecute(svchp, stmt, oracleError, 0, 0, mode);
    if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) return 1;
    checkerr(oracleError, status);
  }
  kiv_wrer("%s", errorText.c_str());
  // Both a failed preparation and a failed execution end here. The statement is freed before the
  // values bound to it, and the caller gets a null statement and handle 0, with nothing left to
  // free.
  OCIHandleFree(stmt, OCI_HTYPE_STMT);
  stmt = nullptr;
  binds.clear();
  release_handle(h);
  handle = 0;
  return 0;
}

int TOracleSQLdatabase::prepare_cash(OCIHandle* stmt, int handle, OracleDefines& defines) {
  TTableCash* cache = cacheOf(handle);
  int32_t longLength = ORACLE_DEFAULT_LONG_LENGTH;
  // An out-of-range LongLength stops the query here, before any buffer is allocated. Without an
  // interpreter the default length is used.
  if (!cache || (interpreter && !oracleLongLength(interpreter, &longLength))) return -1;
  defines.clear();
  for (uint32_t k = 1;; ++k) {
    OCIHandle* param = nullptr;
    // The column count is not asked for: the loop ends at the first position that has no column.
    // The result is thus the count plus one: with three columns, position 4 fails and 4 is
    // returned. Failures return 0 or -1, so a positive result always means success.
    if (OCIParamGet(stmt, OCI_HTYPE_STMT, oracleError, &param, k) != OCI_SUCCESS) return int(k);
    // Oracle counts columns from 1, the arrays here from 0.
    int c = int(k) - 1;
    if (c >= ORACLE_MAX_COLUMNS) {
      errorText = KivString(ORACLE_TOO_MANY_COLUMNS_TEXT);
      kiv_wrer("%s\n", ORACLE_TOO_MANY_COLUMNS_TEXT);
      return -1;
    }
    // Read into zeroed words: only the low bits are used, whatever width the layer writes.
    uint32_t type = 0, precision = 0, nameLength = 0;
    char* name = nullptr;
    checkerr(oracleError, OCIAttrGet(param, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, oracleError));
    checkerr(oracleError,
             OCIAttrGet(param, OCI_DTYPE_PARAM, &precision, nullptr, OCI_ATTR_PRECISION, oracleError));
    checkerr(oracleError, OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &nameLength, OCI_ATTR_NAME, oracleError));
    FieldType kind = OracleTypeToKIV(uint16_t(type), uint8_t(precision));
    cache->kinds[c] = kind;
    // A name left from an earlier description of the same cache is freed before it is replaced.
    delete cache->names[c];
    cache->names[c] = new KivString(name ? name : "", name ? int(nameLength) : 0);
    int32_t size = 0;
    uint16_t external = 0;
    // Picks the buffer size and the form in which Oracle delivers the value. Strings and raw data
    // are limited by LongLength, 64-bit integers arrive as text for int64At to parse, and large
    // objects need no buffer, only a locator.
    switch (kind) {
      case ftString: size = longLength, external = SQLT_STR; break;
      case ftRaw: size = longLength, external = SQLT_BIN; break;
      case ftInteger: size = 4, external = SQLT_INT; break;
      case ftInt64: size = ORACLE_NUMBER_TEXT, external = SQLT_STR; break;
      case ftDateTime: size = 8, external = SQLT_ODT; break;
      case ftReal: size = 8, external = SQLT_FLT; break;
      case ftBlob:
      case ftClob: break;
      default:
        kiv_wrer("unknown field '%s' type", cache->names[c]->c_str());
        return -1;
    }
    defines.kinds[c] = kind;
    defines.indicators[c] = 0;
    defines.lengths[c] = 0;
    // Raised before the buffer is allocated, so that clear() also frees this column's buffer if a
    // later step fails.
    defines.count = c + 1;
    OCIHandle* define = nullptr;
    if (isLob(kind)) {
      OCIHandle* lob = nullptr;
      OCIDescriptorAlloc(oracleEnv, &lob, OCI_DTYPE_LOB);
      defines.buffers[c] = lob;
      // A large object has no byte buffer, so there is no size to record.
      defines.sizes[c] = -1;
      // Oracle gets the address of the slot that holds the locator, not the locator itself. The
      // defines must therefore stay in place as long as the statement fetches.
      int status = OCIDefineByPos(stmt, &define, oracleError, k, &defines.buffers[c], -1,
                                  kind == ftBlob ? SQLT_BLOB : SQLT_CLOB, &defines.indicators[c], nullptr,
                                  OCI_DEFAULT);
      if (checkerr(oracleError, status)) return 0;
      continue;
    }
    // The parentheses zero the buffer, so reading it before a value has arrived finds defined
    // bytes.
    defines.buffers[c] = new char[size_t(size)]();
    defines.sizes[c] = size;
    // Only strings and raw data vary in length and need it reported back. The other kinds are read
    // at their fixed size, or as text up to the terminating zero.
    bool withLength = kind == ftString || kind == ftRaw;
    OCIDefineByPos(stmt, &define, oracleError, k, defines.buffers[c], size, external, &defines.indicators[c],
                   withLength ? &defines.lengths[c] : nullptr, OCI_DEFAULT);
  }
}

// Rows come one at a time into the same buffers, so cache_record must copy a row out before the
// next fetch overwrites it.
bool TOracleSQLdatabase::fetch_all(OCIHandle* stmt, TTableCash* cache, OracleDefines const& defines) {
  int cell = 0;
  for (;;) {
    int status = OCIStmtFetch(stmt, oracleError, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
    if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) {
      // A cancel request is looked at once per fetched row, and the row just fetched is not
      // stored.
      if (cancelRequested) {
        errorText = KivString(CANCELLED_TEXT);
        return false;
      }
      // The row is counted before it is copied. If the copy fails the count is one too high, which
      // does no harm because open_query then discards the whole cache.
      ++cache->rowCount;
      if (!cache_record(cache, cell, defines)) return false;
    } else if (status == OCI_ERROR) {
      checkerr(oracleError, status);
      return false;
    } else {
      // The end of the data, OCI_NO_DATA, arrives here and is the normal way out.
      return true;
    }
  }
}

int TOracleSQLdatabase::open_query(KivString const& sql, void*, bool) {
  if (!connected) return 0;
  OCIHandle* stmt = nullptr;
  int h = 0;
  OracleBinds binds;
  if (!prepare_open_query(sql.c_str(), stmt, h, binds, OCI_DEFAULT)) return 0;
  OracleDefines defines;
  int a = prepare_cash(stmt, h, defines);
  // Not positive means a column could not be set up. A statement with no columns gives 1 and
  // passes, with a field count of 0.
  bool ok = a > 0;
  if (ok) {
    TTableCash* cache = cash[h];
    // Takes back the extra one in prepare_cash's result: 4 means three fields.
    cache->fieldCount = a - 1;
    cache->rowCount = 0;
    // Cleared before the fetch starts, so that a request left from an earlier query does not stop
    // this one.
    cancelRequested = 0;
    fetching = 1;
    ok = fetch_all(stmt, cache, defines);
    fetching = 0;
  }
  // The cache now holds its own copies of the rows, so buffers and statement are freed on success
  // as well as on failure.
  defines.clear();
  OCIHandleFree(stmt, OCI_HTYPE_STMT);
  if (!ok) {
    release_handle(h);
    return 0;
  }
  // Row numbers start at 0, so a new query stands on its first row; with an empty result eof() is
  // true at once.
  cur_row[h] = 0;
  return h;
}

// ---- rows into the cache ----------------------------------------------------------

bool TOracleSQLdatabase::cache_record(TTableCash* cache, int& cell, OracleDefines const& defines) {
  for (int k = 0; k < defines.count; ++k) {
    // The running cell number is carried from row to row, and a null value also takes a cell. With
    // three columns, row 2, column 1 is therefore cell 2 * 3 + 1 = 7. Skipping a cell would shift
    // all later values.
    TCashField* c = nextCell(cache, cell);
    if (!c) return false;
    if (defines.isNull(k)) {
      c->isNull = 1;
      continue;
    }
    c->isNull = 0;
    switch (defines.kinds[k]) {
      case ftString:
      case ftRaw: {
        int n = defines.byteCount(k);
        // One byte more than the data for a closing zero, which the stored length leaves out. Raw
        // data may contain zeros itself, so readers must go by the length.
        char* bytes = cache->get_mem_for_string(n + 1);
        std::memcpy(bytes, defines.bytes(k), size_t(n));
        bytes[n] = 0;
        c->value.bytes = bytes;
        c->length = n;
        break;
      }
      case ftInteger: c->value.integer = defines.int32At(k); break;
      case ftInt64: c->value.int64 = defines.int64At(k); break;
      case ftDateTime: c->value.datetime = defines.dateAt(k); break;
      case ftReal: c->value.real = defines.realAt(k); break;
      case ftBlob:
      case ftClob:
        if (!stream_read_lob(defines.locator(k), c->lob, false)) return false;
        // The cell's own string holds the content and the pointer refers into it, so it is valid
        // only while that string is unchanged.
        c->value.bytes = c->lob.c_str();
        c->length = c->lob.length();
        break;
      default:
        break;
    }
  }
  return true;
}

int TOracleSQLdatabase::fetch(uint16_t orientation, OCIHandle* stmt, int handle, OracleDefines const& defines) {
  TTableCash* cache = cacheOf(handle);
  int status = OCIStmtFetch(stmt, oracleError, 1, orientation, OCI_DEFAULT);
  // Unlike fetch_into, this makes no difference between the end of the data and an error: both
  // give -1.
  if (!cache || (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO)) return -1;
  cache->fieldCount = defines.count;
  cache->rowCount = 1;
  // Counting from 0 again overwrites the previous row, so the cache holds one row at a time.
  int cell = 0;
  return cache_record(cache, cell, defines) ? 1 : 0;
}

// ---- rows into a collection (the cursor class) ---------------------------------

int TOracleSQLdatabase::fetch_into(uint16_t orientation, CollectionValue* row, OCIHandle* stmt, int handle,
                                   OracleDefines const& defines) {
  TTableCash* cache = cacheOf(handle);
  int status = OCIStmtFetch2(stmt, oracleError, 1, orientation, 0, OCI_DEFAULT);
  // No row in that direction is a result of its own, not an error; the collection is left empty.
  if (status == OCI_NO_DATA) return 0;
  if (cache && (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO)) {
    cache->fieldCount = defines.count;
    // The values go to the collection and not to the cells. With a row count of 0, cellOf finds no
    // cell, while field names and types can still be asked for.
    cache->rowCount = 0;
    return cache_record_into(cache, row, defines) ? 1 : -1;
  }
  checkerr(oracleError, status);
  kiv_wrer("%s", errorText.c_str());
  return -1;
}

// The counterpart of cache_record for the cursor class: it makes script values straight from the
// buffers and enters them under their column names.
bool TOracleSQLdatabase::cache_record_into(TTableCash* cache, CollectionValue* row, OracleDefines const& defines) {
  for (int k = 0; k < defines.count; ++k) {
    Value* v = nullptr;
    if (defines.isNull(k)) {
      v = new NULLValue(0, VF_DEFAULT);
    } else {
      switch (defines.kinds[k]) {
        case ftString:
        case ftRaw: v = new StringValue(KivString(defines.bytes(k), defines.byteCount(k)), VF_DEFAULT); break;
        case ftInteger: v = new IntValue(defines.int32At(k), VF_DEFAULT); break;
        case ftInt64: v = new BigIntValue(defines.int64At(k), VF_DEFAULT); break;
        case ftDateTime: v = new DateValue(defines.dateAt(k), VF_DEFAULT); break;
        case ftReal: v = new RealValue(defines.realAt(k), VF_DEFAULT); break;
        case ftBlob:
        case ftClob: {
          KivString text;
          // Items already inserted stay in the row; cursorFetch releases it when it sees the
          // failure.
          if (!stream_read_lob(defines.locator(k), text, false)) return false;
          v = new StringValue(text, VF_DEFAULT);
          break;
        }
        default:
          continue;
      }
    }
    appendItem(row, v, cache->names[k]);
  }
  return true;
}

// ---- large objects ------------------------------------------------------------------

bool TOracleSQLdatabase::stream_read_lob(OCIHandle* locator, KivString& out, bool verbose) {
  out = KivString("");
  uint32_t length = 0;
  OCILobGetLength(svchp, oracleError, locator, &length);
  // An empty large object is a valid value and gives an empty string.
  if (length == 0) return true;
  if (verbose) std::printf("--> To stream read LOB, loblen = %d.\n", (int)length);
  char buffer[ORACLE_LOB_CHUNK];
  std::memset(buffer, 0, sizeof buffer);
  // The whole length is asked for while the buffer takes one chunk at most. For a longer object
  // Oracle then answers OCI_NEED_DATA and delivers the rest through repeated calls.
  uint32_t amount = length;
  uint32_t first = length < ORACLE_LOB_CHUNK ? length : ORACLE_LOB_CHUNK;
  int status = OCILobRead(svchp, oracleError, locator, &amount, 1, buffer, first, SQLCS_IMPLICIT);
  if (status == OCI_SUCCESS) {
    if (verbose) std::printf("stream read %d th piece\n", 1);
    // Success on the first call means that the object fitted into one chunk.
    out.append(buffer, int(first));
    return true;
  }
  if (status == OCI_NEED_DATA) {
    out.append(buffer, int(ORACLE_LOB_CHUNK));
    // Counts what is still due after the first chunk. If a chunk were 1000 bytes and the object
    // 2500, 1500 would remain, then 500, then 0.
    uint32_t remainder = length - ORACLE_LOB_CHUNK;
    for (int step = 1; status == OCI_NEED_DATA; ++step) {
      // More chunks than the length allows: the layer is out of step.
      if (remainder == 0) {
        status = OCI_NO_DATA;
        break;
      }
      std::memset(buffer, 0, sizeof buffer);
      amount = 0;
      status = OCILobRead(svchp, oracleError, locator, &amount, 1, buffer, ORACLE_LOB_CHUNK, SQLCS_IMPLICIT);
      if (status != OCI_SUCCESS && status != OCI_NEED_DATA) break;
      if (verbose) std::printf("stream read %d th piece, amtp = %d\n", step, (int)amount);
      // The last chunk is usually shorter than the buffer, so only the part still due is appended
      // and the zeroed tail is left out.
      uint32_t n = remainder < ORACLE_LOB_CHUNK ? remainder : ORACLE_LOB_CHUNK;
      out.append(buffer, int(n));
      remainder -= n;
    }
    // A chunk that failed, or an end before the length, fails the whole
    // read: nothing cut is passed on.
    if (status == OCI_SUCCESS && remainder == 0) return true;
    // Success with bytes still due means the object ended early. The status is changed so that it
    // is reported as a failure below.
    if (status == OCI_SUCCESS) status = OCI_NO_DATA;
  }
  if (status == OCI_ERROR) return report_error();
  kiv_wrer("Unexpected ERROR: OCILobRead() LOB.\n");
  return false;
}

bool TOracleSQLdatabase::stream_write_lob(OCIHandle* locator, KivString const& text, bool verbose) {
  auto length = uint32_t(text.length());
  char const* bytes = text.c_str();
  uint32_t amount = length;
  uint32_t lobLength = 0;
  if (verbose) std::printf("--> To do streamed write lob, amount = %d\n", (int)length);
  OCILobGetLength(svchp, oracleError, locator, &lobLength);
  if (verbose) std::printf("Before stream write, LOB length = %d\n\n", (int)lobLength);
  // A text of up to one chunk, an empty one included, is written by a single call.
  if (length <= ORACLE_LOB_CHUNK) {
    if (verbose) std::puts("Only one piece, no need for stream write.");
    int status = OCILobWrite(svchp, oracleError, locator, &amount, 1, bytes, length, OCI_ONE_PIECE, SQLCS_IMPLICIT);
    if (status != OCI_SUCCESS) {
      kiv_wrer("ERROR: OCILobWrite(), retval = %d\n", status);
      return false;
    }
  } else {
    int status =
        OCILobWrite(svchp, oracleError, locator, &amount, 1, bytes, ORACLE_LOB_CHUNK, OCI_FIRST_PIECE, SQLCS_IMPLICIT);
    // After the first of several pieces Oracle must ask for more; any other answer, even success,
    // means the streamed write is not under way.
    if (status != OCI_NEED_DATA) {
      kiv_wrer("ERROR: OCILobWrite().\n");
      return false;
    }
    for (uint32_t sent = ORACLE_LOB_CHUNK;;) {
      // If a chunk were 1000 bytes, a text of 2500 would go out as 1000 first, 1000 next and 500
      // last. With exactly 2000 the second piece is already the last, because the comparison is
      // strict, so no empty piece is sent.
      uint32_t rest = length - sent;
      uint32_t n = rest > ORACLE_LOB_CHUNK ? ORACLE_LOB_CHUNK : rest;
      uint8_t step = rest > ORACLE_LOB_CHUNK ? OCI_NEXT_PIECE : OCI_LAST_PIECE;
      status = OCILobWrite(svchp, oracleError, locator, &amount, 1, bytes + sent, n, step, SQLCS_IMPLICIT);
      sent += n;
      // Both conditions are needed: Oracle asks for more and there is more to send. A request for
      // data after the last piece ends in the error below.
      if (status == OCI_NEED_DATA && sent < length) continue;
      // The write ends once the last chunk is taken; an earlier end would lose the rest.
      if (status == OCI_SUCCESS && sent == length) break;
      kiv_wrer("Error: stream writing LOB.\n");
      return false;
    }
  }
  OCILobGetLength(svchp, oracleError, locator, &lobLength);
  if (verbose) std::printf("After stream write, LOB length = %d\n\n", (int)lobLength);
  return true;
}

// ---- navigation and fields ------------------------------------------------------------

void TOracleSQLdatabase::close_query(int h) { release_handle(h); }

int TOracleSQLdatabase::fetch_query(int h) {
  TTableCash* cache = cacheOf(h);
  if (!cache || cur_row[h] - cache->rowCount > 1) return 0;
  ++cur_row[h];
  return 1;
}

int TOracleSQLdatabase::get_at(int h, int row) {
  TTableCash* cache = cacheOf(h);
  // A row equal to the count is accepted as the position after the last row, where eof() is true.
  // Other rows out of range leave the position as it was, and the result is 1 either way.
  if (cache && row >= 0 && row <= cache->rowCount) cur_row[h] = row;
  return 1;
}

void TOracleSQLdatabase::first(int h) {
  if (cacheOf(h)) cur_row[h] = 0;
}

void TOracleSQLdatabase::last(int h) {
  TTableCash* cache = cacheOf(h);
  // An empty result has no last row, so the position is not moved to -1.
  if (cache && cache->rowCount > 0) cur_row[h] = cache->rowCount - 1;
}

bool TOracleSQLdatabase::eof(int h) {
  TTableCash* cache = cacheOf(h);
  // An unknown or closed handle counts as being at the end, so a loop that runs until eof() stops.
  return !cache || cur_row[h] >= cache->rowCount;
}

int TOracleSQLdatabase::records_count(int h) {
  TTableCash* cache = cacheOf(h);
  return cache ? cache->rowCount : 0;
}

int TOracleSQLdatabase::fields_count(int h) {
  TTableCash* cache = cacheOf(h);
  return cache ? cache->fieldCount : 0;
}

FieldType TOracleSQLdatabase::field_type(int h, int column) {
  TTableCash* cache = cacheOf(h);
  return cache && column >= 0 && column < cache->fieldCount ? cache->kinds[column] : ftUnknown;
}

KivString TOracleSQLdatabase::field_name(int h, int column) {
  TTableCash* cache = cacheOf(h);
  if (!cache || column < 0 || column >= cache->fieldCount || !cache->names[column]) return KivString("");
  return *cache->names[column];
}

int TOracleSQLdatabase::field_size(int, int) { return 0; }

// Null stands for an unknown handle, a column out of range or a position outside the rows, so
// callers need only one test.
TCashField const* TOracleSQLdatabase::cellOf(int h, int column) {
  TTableCash* cache = cacheOf(h);
  if (!cache || column < 0 || column >= cache->fieldCount) return nullptr;
  int row = cur_row[h];
  return row >= 0 && row < cache->rowCount ? cache->get_field(row, column) : nullptr;
}

TField* TOracleSQLdatabase::get_field(int h, int column, TField* field) {
  FieldType column_kind = field_type(h, column);
  TCashField const* cell = cellOf(h, column);
  if (!cell) {
    // With no current row, a field passed in comes back unchanged. A new one is made only for a
    // known column, so that its name and kind are available even for an empty result.
    if (field || column_kind == ftUnknown) return field;
    return new TField(field_name(h, column), fieldKindOf(column_kind));
  }
  // A field passed in is reused and overwritten; otherwise a new one is made and returned to the
  // caller.
  if (!field) field = new TField(field_name(h, column), fieldKindOf(column_kind));
  field->isNull = cell->isNull != 0;
  // For a null only the flag is set. The field keeps its earlier value, so isNull must be read
  // first.
  if (field->isNull) return field;
  switch (column_kind) {
    case ftInteger: field->integer = cell->value.integer; break;
    case ftInt64: field->int64 = cell->value.int64; break;
    case ftDateTime: field->datetime = cell->value.datetime; break;
    case ftReal: field->real = cell->value.real; break;
    case ftDate: field->text = KivString("UNKNOWN"); break;
    // Strings, raw data and both kinds of large object are copied by length, so zeros inside them
    // survive and the field does not depend on the cache.
    default: field->text = KivString(cell->value.bytes, cell->length); break;
  }
  return field;
}
