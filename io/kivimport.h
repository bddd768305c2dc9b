// Reading of spreadsheet worksheets in the BIFF2 record format (Excel 2.1):
// a stream of records, each a 16-bit type, a 16-bit data length and the
// data, little-endian.
#ifndef KIV_IO_KIVIMPORT_H
#define KIV_IO_KIVIMPORT_H

#include <cstdint>
#include <vector>

#include "foundation/kivstring.h"

class Interpreter;
struct Tdatetime;

// A whole file loaded into memory.
class KivImport {
 public:
  KivImport(char const* path, Interpreter* in);
  virtual ~KivImport();
  KivImport(KivImport const&) = delete;
  KivImport& operator=(KivImport const&) = delete;

  KivString path;
  int descriptor = -1;
  Interpreter* interp;
  std::vector<uint8_t> buffer;
  int size = 0;
  bool ok = false;
};

// Record types of BIFF2.
enum BiffRecord : uint16_t {
  BIFF_BLANK = 0x0001, BIFF_INTEGER = 0x0002, BIFF_NUMBER = 0x0003, BIFF_LABEL = 0x0004, BIFF_BOF = 0x0009,
  BIFF_EOF = 0x000A, BIFF_FORMAT = 0x001E, BIFF_CODEPAGE = 0x0042
};

// Most columns and rows of a worksheet.
const int MAX_SHEET_COLUMNS = 256;
const int MAX_SHEET_ROWS = 65536;

// A worksheet: checked whole when opened (every record and label lies
// inside the file, an EOF record ends it), so that the walks below stay
// inside the buffer.
class ExcelImport : public KivImport {
 public:
  ExcelImport(char const* path, Interpreter* in);
  ~ExcelImport() override;

  bool firstRec();
  bool nextRec();
  // Positions at the cell record of (row, column); false when there is none.
  bool gotoField(int row, int column);
  // The text of the n-th FORMAT record (from 0), "" when there is none.
  KivString getFormat(int n);
  // The current cell as text: a number, a label in double quotes, a date
  // in double quotes; "" for no cell.
  KivString getFieldAsString(int row, int column);
  bool getColumnNames(KivString& names);
  bool getRowAsString(KivString& line);
  // The rows from `first` on that hold at least one cell, in order.
  std::vector<int> rowsWithCells(int first) const;

  // The current cell record's kind: its type, and for an INTEGER one
  // whether its format makes it a date.
  // An INTEGER, or a whole NUMBER, whose format shows a date ("mm").
  bool isDateCell();
  // A NUMBER of the format with which the writer marks a real column.
  bool isRealCell();
  // The date of a date cell, with the time of day its fraction gives.
  Tdatetime cellDate() const;
  uint16_t u16(int offset) const { return uint16_t(buffer[offset] | (buffer[offset + 1] << 8)); }
  double number() const;           // value of the current NUMBER record
  // Text of the current LABEL record in UTF-8, converted from the file's
  // code page; a text of no code page, of one the platform does not know, or
  // that is no text of its code page keeps its bytes, with a warning once.
  KivString label() const;

  int rows = 1;
  int columns = 1;
  int offset = 0;                  // of the current record
  int currentRow = 0;
  uint16_t recType = 0;
  uint16_t recLength = 0;
  int codePage = 0;                // of the CODEPAGE record; 0 without one

 private:
  bool readHeader();
  bool checkRecords();
  void openConverter();
  void textsAsBytes(bool converted) const;
  void* converter = nullptr;       // iconv from the code page to UTF-8
  mutable bool toldAsBytes = false;
  // Offsets of the cell records, sorted by row and column.
  struct CellAt {
    int32_t key;
    int32_t offset;
  };
  std::vector<CellAt> cells;
  std::vector<int32_t> formats;    // offsets of the FORMAT records
};

#endif
