#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/commands_io.h"
#include "io/kivexport.h"
#include "io/kivtextwrite.h"
#include "objects/kivobjects.h"
#include "values/date_misc.h"
#include "arrays/stringvalues.h"

namespace {

std::string bytes(KivString const& s) { return std::string(s.c_str(), size_t(s.length())); }

TEST(WriteNames, ExtensionRule) {
  struct Case {
    char const* name;
    char const* wanted;
  } const cases[] = {
      {"a", "a.col"}, {"a.txt", "a.txt"}, {"a.", "a"}, {"dir/a", "dir/a.col"},
      {"d.x/a", "d.x/a.col"}, {"d\\a", "d\\a.col"}, {"", ".col"},
  };
  for (Case const& c : cases) EXPECT_EQ(bytes(withExtension(KivString(c.name), ".col")), c.wanted) << c.name;
}

TEST(WriteEscapes, KivAndCsvForms) {
  struct Case {
    std::string text;
    char const* kiv;
    char const* csv;
  } const cases[] = {
      {"a\"b", "\"a\\\"b\"", "\"a\"\"b\""},
      {"t\tn\nr\r", "\"t\\tn\\nr\\r\"", "\"t\tn\nr\r\""},
      {std::string("z\0b\x0b\x0c\x07", 6), "\"z\\0b\\v\\f\\a\"", "\"zb\\a\""},
      {"'\\", "\"\\'\\\\\"", "\"'\\\""},
  };
  for (Case const& c : cases) {
    char out[64];
    int n = replaceEscapedSymbols(c.text.data(), (int)c.text.size(), out, false);
    EXPECT_EQ(std::string(out, n), c.kiv);
    n = replaceEscapedSymbols(c.text.data(), (int)c.text.size(), out, true);
    EXPECT_EQ(std::string(out, n), c.csv);
  }
}

TEST(HelpText, OutHtml) {
  EXPECT_EQ(bytes(outHtml("<b>ab</b> c")), "\033[1ma\033[1mb\033[m c\n");
  EXPECT_EQ(bytes(outHtml("x<br>y<pre>\n p\n</pre>q\nr")), "x\ny\n p\nq r\n");
  EXPECT_EQ(bytes(outHtml("<a href=\"#k\">k</a>.<i")), "\033[4mk\033[m.\n");
  // A line longer than 80 columns breaks after the last blank written.
  std::string words;
  for (int i = 0; i < 20; ++i) words += "word ";
  std::string r = bytes(outHtml(words.c_str()));
  size_t cut = r.find('\n');
  ASSERT_NE(cut, std::string::npos);
  EXPECT_LE(cut, 81u);
  EXPECT_EQ(r[cut - 1], ' ');
  EXPECT_EQ(r.substr(cut + 1).find("word"), 0u);
}

// Lines break after their last blank before the width, or after a word
// longer than the width, never twice at one place; without codes (a pipe)
// the text carries none, and a reset is written only to end a code.
TEST(HelpText, OutHtmlWrapsAndCodes) {
  std::string options = "[" + std::string(98, 'o') + "]";
  std::string word(90, 'w');
  struct Case {
    std::string html;
    bool codes;
    std::string shown;
  } const cases[] = {
      {"<pre>\n  Options: " + options + "\n  read \n</pre>", false, "\n  Options: \n" + options + "\n  read \n\n"},
      {word + " a b", false, word + " \na b\n"},
      {"<b>ab</b> c", false, "ab c\n"},
      {"<a name=\"k\">k</a> (x)", true, "k (x)\n"},
      {"<a name=\"w\"></a><b>w</b>", true, "\033[1mw\n"},
      {"<a href=\"#k\">k</a><b>b</b>.", true, "\033[4mk\033[m\033[1mb\033[m.\n"},
  };
  for (Case const& c : cases) EXPECT_EQ(bytes(outHtml(c.html.c_str(), c.codes)), c.shown) << c.html;
}

TEST(Worksheet, RecordBytes) {
  KivString b("");
  xlsAddFileHeader(b);
  EXPECT_EQ(b.length(), 119);
  // BOF, then the code page of the labels (1252).
  EXPECT_EQ(bytes(b).substr(0, 14), std::string("\x09\x00\x04\x00\x07\x00\x10\x00\x42\x00\x02\x00\xe4\x04", 14));
  b = "";
  xlsAddIntField(b, 1, 2, 65535, XLS_DATA_CELL, 0, 0);
  EXPECT_EQ(bytes(b), std::string("\x02\x00\x09\x00\x01\x00\x02\x00\x00\x00\x78\xff\xff", 13));
  // Integers beyond 16 bits and negative ones keep their value as numbers.
  for (int32_t v : {65536, -1}) {
    b = "";
    xlsAddIntField(b, 0, 0, v, XLS_NAME_CELL, 1, 0);
    ASSERT_EQ(b.length(), 19);
    EXPECT_EQ(bytes(b).substr(0, 4), std::string("\x03\x00\x0f\x00", 4));
    EXPECT_EQ((unsigned char)b.c_str()[9], 64u);
    double d;
    memcpy(&d, b.c_str() + 11, 8);
    EXPECT_EQ(d, v);
  }
  // Labels stop at 255 bytes; widths at 255 characters.
  b = "";
  xlsAddStringField(b, 0, 0, std::string(300, 'y').c_str(), XLS_DATA_CELL, 0, 0);
  EXPECT_EQ(b.length(), 4 + 8 + 255);
  EXPECT_EQ((unsigned char)b.c_str()[2], (8 + 255) & 0xff);
  b = "";
  xlsAddCOLWIDTH(b, 3, 400);
  EXPECT_EQ(bytes(b), std::string("\x24\x00\x04\x00\x03\x03\x00\xff", 8));
  // A date is its day number in the 1900 date system.
  Tdatetime day{15, 1, 2024, 0, 0, 0};
  b = "";
  xlsAddDateField(b, 0, 0, day, XLS_DATA_CELL, 0, 1);
  ASSERT_EQ(b.length(), 13);
  EXPECT_EQ((unsigned char)b.c_str()[11] | ((unsigned char)b.c_str()[12] << 8), 45306);
  // A time of day is the fraction of the day, in a number record.
  Tdatetime noon{15, 1, 2024, 12, 0, 36};
  b = "";
  xlsAddDateField(b, 0, 0, noon, XLS_DATA_CELL, 0, XLS_DATETIME_FORMAT);
  ASSERT_EQ(b.length(), 19);
  double d;
  memcpy(&d, b.c_str() + 11, 8);
  EXPECT_EQ(d, 45306 + (12 * 3600 + 36) / 86400.0);
  // Labels are written in code page 1252.
  b = "";
  xlsAddStringField(b, 0, 0, KivString("d\xc3\xa9j\xc3\xa0 \xe2\x82\xac"), XLS_DATA_CELL, 0, 0);
  EXPECT_EQ(bytes(b).substr(11), std::string("\x06" "d\xe9j\xe0 \x80", 7));
}

// Code page 1252 and UTF-8 both ways; a character the code page lacks is
// named, bytes that are no UTF-8 are not taken.
TEST(Worksheet, CodePage1252) {
  struct Case {
    char const* utf8;
    char const* cp1252;
    uint32_t missing;
  } const cases[] = {
      {"plain", "plain", 0},
      {"caf\xc3\xa9 \xc3\xbf", "caf\xe9 \xff", 0},
      {"\xe2\x82\xac\xe2\x80\x9cq\xe2\x80\x9d\xc5\x93\xc5\xb8", "\x80\x93q\x94\x9c\x9f", 0},
      {"\xe6\x97\xa5", nullptr, 0x65E5},
      {"\xc2\x81", nullptr, 0x81},
      {"caf\xe9", nullptr, 0},
      {"\xc0\xaf", nullptr, 0},         // an overlong form
      {"\xed\xa0\x80", nullptr, 0},    // a surrogate
      {"\xe2\x82", nullptr, 0},         // cut short
  };
  for (Case const& c : cases) {
    KivString out;
    uint32_t missing = 1;
    bool ok = utf8ToCp1252(KivString(c.utf8), out, &missing);
    EXPECT_EQ(ok, c.cp1252 != nullptr) << c.utf8;
    if (ok) {
      EXPECT_EQ(bytes(out), c.cp1252) << c.utf8;
      EXPECT_EQ(bytes(cp1252ToUtf8(out.c_str(), out.length())), c.utf8);
    } else {
      EXPECT_EQ(missing, c.missing) << c.utf8;
    }
  }
  // Every byte reads as some character, and each defined one writes back.
  for (int b = 1; b < 256; ++b) {
    char one = (char)b;
    KivString back;
    KivString text = cp1252ToUtf8(&one, 1);
    bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    EXPECT_EQ(utf8ToCp1252(text, back, nullptr), !undefined) << b;
    if (!undefined) {
      EXPECT_EQ(bytes(back), std::string(1, one)) << b;
    }
  }
}

}  // namespace
