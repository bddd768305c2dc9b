// Small shared helpers: text copies, escapes and hex digits, words, hashing,
// numbers into caller buffers, random draws, paths, files, times and URLs.
#pragma once

#include <cstdint>
#include <sys/time.h>

#include "foundation/kivstring.h"

// ---- copies and quoting --------------------------------------------------

char* newStr(char const* s);    // new[]-allocated copy; null stays null
char* _newStr(char const* s);   // malloc-allocated copy; null stays null
char const* s_dquote_(char const* s);
char* s_dquote_(char* s);
void shstr(char* s);
char* sttoup_(char* s);
int memsbst(char* bytes, char from, char to, int n);

// ---- escapes and hex -----------------------------------------------------

// Decodes the escape after a backslash; `used` gets the bytes consumed.
char escape2special(char const* p, int& used);
char hex2bin_(char const* p);
char* bin2hex_(char* out, char c);

// ---- words ---------------------------------------------------------------

char* ptfsch_(char* s);
char* ptfsbk_(char* s);
char* ptnxwd_(char* s);
char* ptwd_(char* s, int n);

// ---- counting and hashing ------------------------------------------------

int n_occur_(void const* items, int size, int count, void const* value);
int str_hash(char const* s, int modulus, int multiplier);

// ---- numbers into caller buffers -----------------------------------------

char* iitoa_(int v, char* buffer, int length);
// Text of x into out (at most size bytes, terminator included). A format
// that is not one floating directive falls back to the exact form while
// exact reals are on (kivts.h), else to the automatic choice.
char* dtoa(double x, char* out, int size, char const* format);

// ---- directories -----------------------------------------------------------

class StringArray;
// Appends the names in `directory` matching the wildcard `mask` ("." and ".."
// left out); false when the directory cannot be opened.
bool rdDir(KivString const& directory, KivString const& mask, StringArray& names);

// ---- random numbers --------------------------------------------------------

// Set at start and by the change handler of `randomSeed`: the next draw seeds.
extern bool __InitRandomSeed__;

double dbrnnu_(double a, double b);
int iirnnu_(int a, int b);
// A number uniform in 0 .. n - 1 (n = 0 stands for 2^64) from 64 bits of the
// same generator.
uint64_t iirnnu64_(uint64_t n);
// The second deviate of a polar-method pair, kept for the next draw of its
// holder. It belongs to the seeding it was drawn under: after a reseed it is
// dropped, so that the same seed gives the same numbers.
struct NormalSpare {
  bool stored = false;
  double value = 0;
  unsigned seeding = 0;
};
// A normal deviate (mean 0, variance 1) by the polar method: the stored
// spare, else a new pair whose first deviate becomes the spare.
double normalDeviate(NormalSpare& spare);
// normalDeviate with the process-wide spare of its own.
double gasdev_();

// ---- paths and names -------------------------------------------------------

bool isAbsolutePath(char const* path);
KivString normPath(KivString const& path);
KivString getPath(KivString const& path);
KivString getName(KivString const& path);
KivString getFileName(KivString const& path);
KivString getFileExtension(KivString const& path);
KivString getHomeDir();
KivString getCurDir();
KivString getTmpPath();
// The folder of temporary files: getTmpPath(), else the system's "/tmp/".
KivString getTmpDir();
// A fresh, already created (empty) file from mkstemp; "" when none could be made.
KivString getTmpFileName();

// ---- files -----------------------------------------------------------------

bool fileExist(char const* path);
int64_t sizeofFile_(char const* path);
int64_t sizeofFile_(int fd);
// malloc-allocated, zero-terminated; caller frees. `length`, when given,
// receives the count of bytes read (a NUL byte among them cuts the text).
char* readFile(int fd, size_t* length = nullptr);
char* readFile(char const* path);  // null when it cannot be opened
char* readFile(KivString const& name, KivString const& dir, KivString& foundIn);
bool checkForRead(int fd);
KivString readFileS(char const* path);
int copyfile(char const* from, char const* to);
int64_t waitForFile(char const* path);
char const* dateOfFile(char const* path);  // static buffer
char const* dateOfFile(int fd);            // static buffer

// ---- host command ----------------------------------------------------------

bool System(KivString const& command, int& status, KivString& output, bool withErrors);

// ---- time ------------------------------------------------------------------

int time_diff(timeval& from, timeval& to, bool secondsOnly);
// "hh:mm:ss" with zeros for blanks; `size` is the room of `buffer`.
char* convert_time_to_string(char* buffer, long seconds, int size);
KivString leadZero(int v);
KivString now();

// ---- numbers and text ------------------------------------------------------

KivString itoa(long long v);
KivString i64toa(long long v, char const* format);
long long atoi64(char const* text);
// v held at the 32-bit limits.
inline int32_t saturate32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }
// What reading an integer from a text found: none, the exact integer, or
// one too wide for its bits (never cut or held at a limit).
enum class IntText { NONE, EXACT, TOO_WIDE };
// The integer `text` begins with, by strtoll's rules in `base` (leading
// white space, a sign); `end` (when given) receives the first character
// after it, `text` when there is none. Past 64 bits TOO_WIDE.
IntText leadingInt64(char const* text, int64_t& value, char const** end, int base);
// The integer a text holds: the whole text read in `base`, else the real
// it begins with, rounded half up. Past 64 bits TOO_WIDE.
IntText str_to_int64(char const* text, int64_t& value, short base);
// The same within 32 bits: past them TOO_WIDE.
IntText str_to_int(char const* text, int& value, short base);
// x rounded to a whole number, halves up (2.5 gives 3, -2.5 gives -2),
// exactly: the fraction x - floor(x) is compared with one half, where
// floor(x + 0.5) would round the sum first.
double roundHalfUp(double x);
int intcmp(int a, int b);
int append(int value, int shift, int bits, int);
KivString moneyToStr(double, int);
int normTypeByName(KivString const& name);
KivString TrimSpaces(KivString& s);
KivString TrimFirstSpaces(KivString& s);
KivString TrimSeveralSpacesToOne(KivString& s);
KivString Tolower(KivString const& s);
KivString Toupper(KivString const& s);
KivString replaceEoln(KivString s);
bool readyForWrite(int);
KivString guessExt(KivString);

// ---- URLs ------------------------------------------------------------------

bool _splitURL(KivString const& url, KivString& host, KivString& path, int& port,
               KivString& user, KivString& password);
bool splitURL(KivString url, KivString& host, KivString& path);

// ---- native stack -------------------------------------------------------------

// Native stack left to the calling thread is below the reserve that a
// nested run or compilation needs: deep nesting stops with a message
// before the stack runs out, whatever mix of nestings led there.
const int STACK_RESERVE = 512 * 1024;
bool stackNearlyFull();
