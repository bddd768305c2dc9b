// Worksheets in the BIFF2 format, built by hand with Python: tables read
// from them, the cell texts, and damaged files (every cut of a worksheet
// is refused, never read past its end).
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "arrays/tablevalues.h"
#include "io/kivimport.h"
#include "io_fixture.h"
#include "values/logvalues.h"
#include "vocabulary/vocabulary.h"

namespace {

// Each test works on worksheets that biff2_make.py writes anew into a directory of its own, so a
// test may add or overwrite files there without touching another's input.
class WorksheetTest : public IoTest {
 protected:
  void SetUp() override {
    // The base fixture runs first because the next lines already use shell; TearDown goes the
    // other way and calls the base last.
    IoTest::SetUp();
    registerClasses(shell);
    shell->setDateFormat("%MM/%DD/%Y");
    // The process id keeps test programs that run side by side out of each other's directory.
    dir = "biff2_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    std::string make = "python3 " + dataDir() + "/biff2_make.py " + dir;
    ASSERT_EQ(0, system(make.c_str()));
  }

  void TearDown() override {
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(0, system(rm.c_str()));
    IoTest::TearDown();
  }

  std::string path(char const* name) { return dir + "/" + name + ".xls"; }

  // Each column as "name:type=item,item", null items as "-".
  std::string read(char const* name) {
    auto* table = new TableValue();
    keep(table);
    // A failed read gives a text that equals none of the expected tables, with the pending message
    // attached so that the mismatch explains itself.
    if (!table->fromExcel("", path(name).c_str())) return "(failed) " + output();
    std::string text;
    for (int c = 1; c <= table->numCols(); ++c) {
      // Two ways of counting meet here: AtCol and at take positions from 1, while nameAt and
      // isNull take them from 0.
      BaseArrayValue* column = table->AtCol(c);
      text += std::string(table->nameAt(c - 1)) + ":" + char(column->type) + "=";
      for (int r = 1; r <= column->size(0, -1); ++r) {
        Value* item = column->at(r, in);
        text += column->isNull(r - 1) ? std::string("-") : std::string(item->asString(nullptr, nullptr).c_str());
        releaseTemp(item);
        if (r < column->size(0, -1)) text += ",";
      }
      text += " ";
    }
    return text;
  }

  std::string dir;
};

TEST_F(WorksheetTest, TablesTakeTheirColumnsFromTheCells) {
  struct Case {
    char const* file;
    char const* table;
  } cases[] = {
      {"people", "name:S=ann,bob age:I=31,47 "},
      {"numbers", "A:R=1.500000,-2.250000 B:I=7,65535 "},
      {"dates", "when:Y=01/01/2000 raw:I=36526 "},
      {"gaps", "a:I=1,4 b:S=-,12 c:I=3,6 "},
      {"mixed", "x:R=2.000000,0.500000 y:S=1,text "},
      {"big", "n:I=100000,-7 "},
      {"utf8", "caf\xc3\xa9:S=\xe2\x82\xac \xe6\x97\xa5 "},
      {"cp1252", "n\xc3\xa9" "e:S=\xe2\x82\xac \xc5\x93 "},
  };
  for (Case const& c : cases) EXPECT_EQ(c.table, read(c.file)) << c.file;
}

// A date cell's fraction of a day is its time of day, to the second; one
// that rounds past the last day stays on it.
TEST_F(WorksheetTest, DatesKeepTheirTimeOfDay) {
  shell->setDateFormat("%MM/%DD/%Y %HH:%UU:%SS");
  EXPECT_EQ("when:Y=01/15/2024 12:00:36,12/31/9999 23:59:59 ", read("timed"));
}

TEST_F(WorksheetTest, CellsAsText) {
  // Row 0 is the heading, so the two rows are the names and one line of data. Texts and dates come
  // back in quotes, numbers bare, and a cell outside the sheet as an empty string.
  ExcelImport sheet(path("dates").c_str(), in);
  ASSERT_TRUE(sheet.ok);
  EXPECT_EQ(2, sheet.rows);
  EXPECT_EQ(2, sheet.columns);
  EXPECT_STREQ("\"when\"", sheet.getFieldAsString(0, 0).c_str());
  EXPECT_STREQ("\"01/01/2000\"", sheet.getFieldAsString(1, 0).c_str());
  EXPECT_STREQ("36526", sheet.getFieldAsString(1, 1).c_str());
  EXPECT_STREQ("", sheet.getFieldAsString(5, 0).c_str());
  EXPECT_STREQ("mm/dd/yy", sheet.getFormat(1).c_str());
  KivString names, line;
  ASSERT_TRUE(sheet.getColumnNames(names));
  EXPECT_STREQ("when|raw|", names.c_str());
  ASSERT_TRUE(sheet.getRowAsString(line));
  EXPECT_STREQ("\"01/01/2000\" 36526 ", line.c_str());
  // With the heading taken as names, one row is left; a second call has nothing to give and
  // returns false.
  EXPECT_FALSE(sheet.getRowAsString(line));
}

TEST_F(WorksheetTest, DamagedFilesAreRefused) {
  for (char const* name : {"notbiff", "badlabel", "widecol"}) {
    ExcelImport sheet(path(name).c_str(), in);
    EXPECT_FALSE(sheet.ok) << name;
    EXPECT_EQ(" Error> wrong MS Excel file format", output()) << name;
  }
  ExcelImport missing((dir + "/none.xls").c_str(), in);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(std::string::npos, output().find("wrong file '"));
}

TEST_F(WorksheetTest, EveryCutOfAWorksheetIsRefused) {
  for (char const* name : {"people", "gaps", "mixed"}) {
    std::ifstream whole(path(name), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::string cut = dir + "/cut.xls";
    for (size_t n = 1; n < bytes.size(); ++n) {
      // The stream is a temporary, so the cut file is flushed and closed at the end of this
      // statement, before fromExcel opens it.
      std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, n);
      auto* table = new TableValue();
      keep(table);
      EXPECT_FALSE(table->fromExcel("", cut.c_str())) << name << " cut at " << n;
      EXPECT_EQ(" Error> wrong MS Excel file format", output()) << name << " cut at " << n;
      // A refused file must leave no half-built columns in the table.
      EXPECT_EQ(0, table->numCols());
    }
  }
}

}  // namespace
