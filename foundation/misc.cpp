/*
 * Gathers small helpers for text, numbers, random draws, paths, files, host commands, times, URLs
 * and stack depth. Most are independent functions, but some state is shared. The random functions
 * all pass through seedWhenAsked, which seeds the generator at the first draw after
 * __InitRandomSeed__ is set, and a seeding counter invalidates stored normal deviates. dtoa
 * follows the exact-reals mode kept beside the number conversions. Several functions return heap
 * memory whose release must match its allocation, and the file date functions return a static
 * buffer.
 */
#include "foundation/misc.h"
#include "foundation/pendingwrites.h"
#include "foundation/textcase.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/stringarray.h"
#include "foundation/kivio.h"
#include "foundation/kivregex.h"
#include "foundation/kivts.h"

// ---- copies and quoting --------------------------------------------------

char* newStr(char const* s) {
  // The copy comes from new[] and must be released with delete[], unlike that of _newStr, which
  // comes from malloc and goes to free.
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  char* copy = new char[n];
  memcpy(copy, s, n);
  return copy;
}

char* _newStr(char const* s) {
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (!copy) throw EOutOfMemory();
  memcpy(copy, s, n);
  return copy;
}

char const* s_dquote_(char const* s) {
  // A quote right after a backslash is passed over, and a doubled backslash escapes only itself,
  // so in a\"b" the second quote is the one found.
  bool escaped = false;
  for (; *s; ++s) {
    if (escaped) escaped = false;
    else if (*s == '\\') escaped = true;
    else if (*s == '"') return s;
  }
  return nullptr;
}

char* s_dquote_(char* s) { return const_cast<char*>(s_dquote_(static_cast<char const*>(s))); }

void shstr(char* s) {
  // strlen(s) bytes starting at s + 1 are the rest of the text plus its NUL. The ranges overlap,
  // hence memmove.
  if (*s) memmove(s, s + 1, strlen(s));
}

char* sttoup_(char* s) {
  for (char* p = s; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return s;
}

int memsbst(char* bytes, char from, char to, int n) {
  int replaced = 0;
  for (int i = 0; i < n; ++i)
    if (bytes[i] == from) {
      bytes[i] = to;
      ++replaced;
    }
  return replaced;
}

// ---- escapes and hex -----------------------------------------------------

static int hexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // A character that is no hex digit counts as 0 rather than failing.
  return 0;
}

char hex2bin_(char const* p) {
  int high = hexNibble(p[0]);
  // The second character is read only when the first is not the NUL, so an empty text is not read
  // past its end.
  int low = p[0] ? hexNibble(p[1]) : 0;
  return static_cast<char>(high * 16 + low);
}

char* bin2hex_(char* out, char c) {
  // Exactly two characters are written and no NUL; ending the text is up to the caller.
  static char const digits[] = "0123456789ABCDEF";
  unsigned char b = static_cast<unsigned char>(c);
  out[0] = digits[b >> 4];
  out[1] = digits[b & 15];
  return out;
}

char escape2special(char const* p, int& used) {
  // p stands just after the backslash, and used tells the caller how many characters the escape
  // took from there.
  used = 1;
  switch (*p) {
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    case 'x':
      used = 3;
      return hex2bin_(p + 1);
    default: break;
  }
  if (isdigit(static_cast<unsigned char>(*p))) {
    // Up to three digits are read as decimal, not octal as in C: "065" gives 65, the letter A.
    // Values above 255 keep their low byte, so 300 gives 44.
    int value = 0;
    int n = 0;
    while (n < 3 && isdigit(static_cast<unsigned char>(p[n]))) value = value * 10 + (p[n++] - '0');
    used = n;
    return static_cast<char>(value & 255);
  }
  return *p;
}

// ---- words ---------------------------------------------------------------

static bool isSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

char* ptfsch_(char* s) {
  while (*s && isSpace(*s)) ++s;
  return s;
}

char* ptfsbk_(char* s) {
  while (*s && !isSpace(*s)) ++s;
  return s;
}

// Skips leading blanks, then a word, then the blanks after it, so the result is the start of the
// next word, or the NUL when there is none.
char* ptnxwd_(char* s) { return ptfsch_(ptfsbk_(ptfsch_(s))); }

// Counts from 0 and moves n words on. With n = 0 the pointer comes back as given, leading blanks
// included; past the last word it rests on the NUL.
char* ptwd_(char* s, int n) {
  while (n-- > 0) s = ptnxwd_(s);
  return s;
}

// ---- counting and hashing ------------------------------------------------

template <typename T>
static int countEqual(void const* items, int count, void const* value) {
  T wanted;
  memcpy(&wanted, value, sizeof(T));
  int n = 0;
  for (int i = 0; i < count; ++i) {
    T item;
    // Copied out byte by byte because the array need not be aligned for T. Values are compared as
    // bit patterns.
    memcpy(&item, static_cast<char const*>(items) + i * sizeof(T), sizeof(T));
    if (item == wanted) ++n;
  }
  return n;
}

int n_occur_(void const* items, int size, int count, void const* value) {
  switch (size) {
    case 1: return countEqual<uint8_t>(items, count, value);
    case 2: return countEqual<uint16_t>(items, count, value);
    case 4: return countEqual<uint32_t>(items, count, value);
    default:
      kiv_wrer("assertion failed: n_occur_ can not handle %d-byte values", size);
      return 0;
  }
}

int str_hash(char const* s, int modulus, int multiplier) {
  if (modulus <= 0) return 0;
  int64_t h = 0;
  for (; *s; ++s) {
    // Reducing at every step keeps h below the modulus, so the 64-bit product cannot overflow. A
    // negative multiplier can give a negative remainder, which is lifted back into range. "ab"
    // with modulus 100 and multiplier 31 goes 97, then (98 + 3007) % 100 = 5.
    h = (static_cast<unsigned char>(*s) + static_cast<int64_t>(multiplier) * h) % modulus;
    if (h < 0) h += modulus;
  }
  return static_cast<int>(h);
}

// ---- numbers into caller buffers -----------------------------------------

// The decimal text of v into `out` (room for 21 bytes), NUL-ended; its
// length. Numbers become text in every concatenation: no snprintf.
static int decimalText(long long v, char* out) {
  char digits[20];
  // The negation is done in unsigned arithmetic because the lowest long long has no positive
  // counterpart. Its magnitude has 19 digits, which fits the array.
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  int n = 0;
  // The body runs at least once so that 0 yields the digit "0".
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  int length = 0;
  if (v < 0) out[length++] = '-';
  while (n) out[length++] = digits[--n];
  out[length] = 0;
  return length;
}

char* iitoa_(int v, char* buffer, int length) {
  if (length <= 0) return buffer;
  char text[24];
  int needed = decimalText(v, text);
  // The NUL needs a place too, so a text exactly as long as the buffer is already too long. 12345
  // into 4 bytes leaves "123" and a message.
  if (needed >= length) {
    memcpy(buffer, text, static_cast<size_t>(length - 1));
    buffer[length - 1] = 0;
    kiv_wrer("ITOA: integer %i doesn't fit into a string of length %d", v, length);
  } else {
    memcpy(buffer, text, static_cast<size_t>(needed + 1));
  }
  return buffer;
}

// True when `format` holds exactly one directive, a floating conversion
// without '*' and without a long-double modifier ("%%" may appear anywhere).
static bool isOneRealDirective(char const* format) {
  // The format goes to snprintf with a single double, so a second directive, or one of another
  // type, would read an argument that was not passed.
  int directives = 0;
  for (char const* p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    ++p;
    while (*p && strchr(" #+-0'", *p)) ++p;
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.') {
      ++p;
      while (isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    if (*p == 'l') ++p;
    // A '*' or any unlisted modifier stops the scan above and is refused here as an unknown
    // letter. The NUL is tested first because strchr would find it.
    if (!*p || !strchr("eEfFgGaA", *p)) return false;
    ++directives;
  }
  return directives == 1;
}

// Removes the zeros at the end of the fraction, keeping the decimal point.
static void dropTrailingZeros(char* text) {
  char* point = strchr(text, '.');
  if (!point) return;
  char* exponent = strpbrk(point, "eE");
  char* end = exponent ? exponent : text + strlen(text);
  // Only zeros between the point and the exponent are cut: "2.500000e+10" becomes "2.5e+10" and
  // "3.000000" becomes "3.". Text without a point, such as "inf", was left alone above.
  char* cut = end;
  while (cut > point + 1 && cut[-1] == '0') --cut;
  if (cut != end) memmove(cut, end, strlen(end) + 1);
}

char* dtoa(double x, char* out, int size, char const* format) {
  if (size <= 0) return out;
  // A usable format from the caller wins, even while exact reals are on. An unusable one is
  // ignored and the default forms below apply.
  if (format && *format && isOneRealDirective(format)) {
    snprintf(out, static_cast<size_t>(size), format, x);
    return out;
  }
  if (exactRealsOn()) {
    snprintf(out, static_cast<size_t>(size), "%s", exactReal(x).c_str());
    return out;
  }
  double a = fabs(x);
  // Very large and very small values take the exponential form: 12345678 prints as 1.234568e+07.
  // Zero is excluded by a > 0 and prints in the plain form.
  bool exponential = a >= 10000000.0 || (a > 0 && a <= 0.00001);
  snprintf(out, static_cast<size_t>(size), exponential ? "%e" : "%f", x);
  dropTrailingZeros(out);
  return out;
}

// ---- directories -----------------------------------------------------------

bool rdDir(KivString const& directory, KivString const& mask, StringArray& names) {
  KivString dir(directory.length() == 0 ? KivString(".") : directory);
  if (dir.length() != 1) dir += '/';
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (dirent* entry = readdir(d)) {
    char const* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if (check_wldcard(name, mask.c_str())) names.insertAt(names.count, KivString(name));
  }
  closedir(d);
  return true;
}

// ---- random numbers --------------------------------------------------------

bool __InitRandomSeed__ = true;
static unsigned seedings = 0;  // the generator's seedings so far

static void seedWhenAsked() {
  if (!__InitRandomSeed__) return;
  // The request is cleared as it is served, so one setting of the flag gives one seeding, made at
  // the next draw.
  __InitRandomSeed__ = false;
  ++seedings;
  int seed = readLinkSetting(LinkSetting::RandomSeed);
  // A setting of 0 takes the seed from the clock; any other value makes the sequence repeatable.
  // The seed used is printed below either way.
  if (seed == 0) seed = static_cast<int>(time(nullptr));
  srand48(seed);
  wrin("randomSeed = %d\n", seed);
}

double dbrnnu_(double a, double b) {
  seedWhenAsked();
  return a + drand48() * (b - a);
}

int iirnnu_(int a, int b) {
  // Equal bounds would make the span 0 and the remainder below a division by zero. No draw is used
  // up in this case.
  if (a == b) return a;
  seedWhenAsked();
  // The span wraps in 32 bits as the original arithmetic did.
  int32_t span = static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
  // The remainder is below the span, so b itself is not drawn: iirnnu_(1, 7) gives 1 to 6.
  int64_t r = static_cast<int64_t>(lrand48()) % span;
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(r));
}

uint64_t iirnnu64_(uint64_t n) {
  seedWhenAsked();
  // Draws below 2^64 mod n are refused, so that every remainder is as likely.
  uint64_t refused = n ? (0 - n) % n : 0;
  // For n = 10 the refused draws are 0 to 5, since 2^64 leaves 6 on division by 10. What remains
  // is a whole multiple of n. With n = 0 nothing is refused and the full 64-bit value is returned.
  for (;;) {
    uint64_t r = static_cast<uint64_t>(lrand48());
    // lrand48 gives 31 bits a time, so two draws make 62 and a third fills all 64, the excess high
    // bits of the first being shifted out.
    r = (r << 31) | static_cast<uint64_t>(lrand48());
    r = (r << 31) ^ static_cast<uint64_t>(lrand48());
    if (r >= refused) return n ? r % n : r;
  }
}

double normalDeviate(NormalSpare& spare) {
  // A spare of an earlier seeding, or of one that a reseed asks to end, goes.
  if (spare.stored && !__InitRandomSeed__ && spare.seeding == seedings) {
    spare.stored = false;
    return spare.value;
  }
  double x, y, r;
  // The polar method: points are drawn in the square until one falls inside the unit circle. The
  // centre is refused as well, because log(0) and the division by r would fail.
  do {
    x = dbrnnu_(-1, 1);
    y = dbrnnu_(-1, 1);
    r = x * x + y * y;
  } while (r >= 1 || r == 0);
  double f = sqrt(-2 * log(r) / r);
  // Each accepted point gives two independent deviates; one is kept for the next call. seedings is
  // read after the draws because the first draw may itself have reseeded.
  spare = {true, x * f, seedings};
  return y * f;
}

double gasdev_() {
  // One spare is shared by every caller of gasdev_, while callers of normalDeviate keep their own.
  static NormalSpare spare;
  return normalDeviate(spare);
}

// ---- paths and names -------------------------------------------------------

static bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Position just after the last separator, 0 when there is none.
static int afterLastSeparator(KivString const& path) {
  char const* s = path.c_str();
  // Both kinds of slash separate. For "/a/b.c" the result is 3, which getPath uses as the length
  // of "/a/" and getName as the start of "b.c".
  for (int i = path.length(); i > 0; --i)
    if (isSeparator(s[i - 1])) return i;
  return 0;
}

bool isAbsolutePath(char const* path) { return path && path[0] == '/'; }

KivString normPath(KivString const& path) { return path; }

KivString getPath(KivString const& path) { return KivString(path.c_str(), afterLastSeparator(path)); }

KivString getName(KivString const& path) {
  int start = afterLastSeparator(path);
  return KivString(path.c_str() + start, path.length() - start);
}

// Start of the extension's "." in the last component, or -1.
static int extensionDot(KivString const& path, int start) {
  char const* s = path.c_str();
  for (int i = path.length() - 1; i >= start; --i)
    if (s[i] == '.') return i;
  return -1;
}

KivString getFileName(KivString const& path) {
  int start = afterLastSeparator(path);
  int dot = extensionDot(path, start + 1);  // a leading "." starts no extension
  int end = dot < 0 ? path.length() : dot;
  return KivString(path.c_str() + start, end - start);
}

KivString getFileExtension(KivString const& path) {
  // The search includes the first character of the component, unlike in getFileName, so ".profile"
  // has the extension "profile". Only the last point counts: "a.tar.gz" gives "gz".
  int dot = extensionDot(path, afterLastSeparator(path));
  if (dot < 0) return KivString("");
  return KivString(path.c_str() + dot + 1, path.length() - dot - 1);
}

KivString getHomeDir() {
  char const* home = getenv("HOME");
  return KivString(home ? home : "");
}

KivString getCurDir() {
  // With a null buffer getcwd allocates the text itself, so it has to be freed here.
  char* dir = getcwd(nullptr, 0);
  if (!dir) return KivString("");
  KivString result(dir);
  free(dir);
  result += '/';
  return result;
}

KivString getTmpPath() {
  char const* dir = getenv("TMP");
  if (!dir) dir = getenv("TEMP");
  if (!dir) return KivString("");
  KivString result(dir);
  if (result.length() == 0 || result.c_str()[result.length() - 1] != '/') result += '/';
  return result;
}

KivString getTmpDir() {
  KivString dir = getTmpPath();
  return dir.length() ? dir : KivString("/tmp/");
}

KivString getTmpFileName() {
  KivString name = getTmpDir() + "kivXXXXXX";
  // mkstemp fills the X's in place: work on a private copy of the bytes.
  char* buffer = _newStr(name.c_str());
  // mkstemp also creates the file, and it is left in place after the close, so the name stays
  // taken; removing it is the caller's business. A failure returns an empty name.
  int fd = mkstemp(buffer);
  KivString result(fd >= 0 ? buffer : "");
  if (fd >= 0) close(fd);
  free(buffer);
  return result;
}

// ---- files -----------------------------------------------------------------

bool fileExist(char const* path) {
  struct stat st;
  // stat succeeds for directories and devices too, so this asks whether the path exists, not
  // whether it is a plain file.
  return path && stat(path, &st) == 0;
}

int64_t sizeofFile_(char const* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return -1;
  return st.st_size;
}

int64_t sizeofFile_(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

char* readFile(int fd, size_t* length) {
  struct stat st;
  // A regular file is read up to the size it had at the start, so what is appended meanwhile is
  // left out. Anything else is read until its end in a buffer that doubles. The result comes from
  // malloc and belongs to the caller.
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  int64_t size = regular ? sizeofFile_(fd) : 0;
  if (size < 0) size = 0;
  // A pipe or terminal has no size: it is read to its end, growing.
  size_t capacity = regular ? static_cast<size_t>(size) + 1 : 4096;
  char* buffer = static_cast<char*>(malloc(capacity));
  if (!buffer) return nullptr;
  size_t got = 0;
  for (;;) {
    if (regular && got >= static_cast<size_t>(size)) break;
    if (!regular && got + 1 >= capacity) {
      char* more = static_cast<char*>(realloc(buffer, capacity * 2));
      if (!more) {
        free(buffer);
        return nullptr;
      }
      buffer = more;
      capacity *= 2;
    }
    size_t room = regular ? static_cast<size_t>(size) - got : capacity - 1 - got;
    ssize_t n = read(fd, buffer + got, room);
    // A signal can interrupt a read before any data arrives; that is neither an error nor the end,
    // so the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Both ways of sizing the buffer kept one byte back, so the NUL always has a place. Text with
  // NUL bytes inside needs the length to be read in full.
  buffer[got] = 0;
  if (length) *length = got;
  return buffer;
}

char* readFile(char const* path) {
  int fd = path ? open(path, O_RDONLY) : -1;
  if (fd < 0) return nullptr;
  if (fd == 0) {  // a descriptor of 0 counts as a failure
    close(fd);
    return nullptr;
  }
  char* buffer = readFile(fd);
  close(fd);
  return buffer;
}

char* readFile(KivString const& name, KivString const& dir, KivString& foundIn) {
  // Empty means the name was found as given. Otherwise foundIn holds dir, and it does so even when
  // the second attempt fails, so the null result is what tells of failure.
  foundIn = "";
  char* text = readFile(name.c_str());
  if (text) return text;
  foundIn = dir;
  KivString full = dir + "/" + name;
  return readFile(full.c_str());
}

bool checkForRead(int fd) {
  // A timeout of 0 makes poll answer at once, so this never waits. A closed pipe with no data left
  // reports only a hang-up and counts as not readable.
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

KivString readFileS(char const* path) {
  char* text = readFile(path);
  // A file that cannot be read gives a default string, which is distinct from the "" of an empty
  // file. The conversion below stops at the first NUL byte.
  if (!text) return KivString();
  KivString result(text);
  free(text);
  return result;
}

int copyfile(char const* from, char const* to) {
  int in = open(from, O_RDONLY);
  if (in < 0) return -1;
  int out = open(to, O_WRONLY | O_CREAT, 0666);
  if (out < 0) {
    close(in);
    return -1;
  }
  char buffer[8192];
  ssize_t n;
  while ((n = read(in, buffer, sizeof buffer)) > 0)
    if (write(out, buffer, static_cast<size_t>(n)) != n) break;
  close(in);
  close(out);
  return 0;
}

int64_t waitForFile(char const* path) {
  int64_t size = sizeofFile_(path);
  for (;;) {
    sleep(3);
    // Two equal sizes three seconds apart count as finished. A missing file measures -1 both
    // times, so the call returns -1 after one pause instead of waiting for it to appear.
    int64_t again = sizeofFile_(path);
    if (again == size) return size;
    size = again;
  }
}

static char const* formatFileDate(int statResult, struct stat const& st) {
  // The result points here, so the next call overwrites it, and calls from several threads would
  // share it.
  static char text[32];
  // st was not filled in when the stat failed, so it must not be looked at before this test.
  if (statResult != 0) return "(?)";
  char full[32];
  time_t t = st.st_mtime;
  struct tm tm;
  if (!localtime_r(&t, &tm) || !asctime_r(&tm, full)) return "(?)";
  // "Www Mmm dd hh:mm:ss yyyy\n" without the weekday and the line break.
  snprintf(text, sizeof text, "%.20s", full + 4);
  return text;
}

char const* dateOfFile(char const* path) {
  struct stat st;
  return formatFileDate(path ? stat(path, &st) : -1, st);
}

char const* dateOfFile(int fd) {
  struct stat st;
  return formatFileDate(fstat(fd, &st), st);
}

// ---- host command ----------------------------------------------------------

bool System(KivString const& command, int& status, KivString& output, bool withErrors) {
  output = "";
  // The redirection is simply added at the end, so in a line such as "a; b" the shell applies it
  // to b alone.
  KivString line = withErrors ? command + " 2>&1" : command;
  // Comes before popen so that output still pending is out before the command starts.
  flushPendingWrites();
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) {
    kiv_wrer("can not execute System command: %s\n", command.c_str());
    return false;
  }
  char buffer[1024];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output += KivString(buffer, static_cast<int>(n));
  // This is the raw wait status, not the exit code: on Linux a command that exits with 1 gives
  // 256. Returning true means only that the pipe was opened.
  status = pclose(pipe);
  return true;
}

// ---- time ------------------------------------------------------------------

int time_diff(timeval& from, timeval& to, bool secondsOnly) {
  int64_t seconds = static_cast<int64_t>(to.tv_sec) - from.tv_sec;
  // Both results keep the low 32 bits. In microseconds the value wraps once the interval exceeds
  // about 2147 seconds, which is when secondsOnly is needed.
  if (secondsOnly) return static_cast<int32_t>(static_cast<uint32_t>(seconds));
  int64_t micros = static_cast<int64_t>(to.tv_usec) - from.tv_usec;
  // Borrows a second when the fraction runs backwards: from 1.9 s to 3.1 s is 2 s and -800000,
  // which becomes 1 s and 200000, or 1200000.
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(seconds * 1000000 + micros));
}

char* convert_time_to_string(char* buffer, long seconds, int size) {
  if (size <= 0) return buffer;
  snprintf(buffer, static_cast<size_t>(size), "%2ld:%2ld:%2ld", seconds / 3600, (seconds / 60) % 60,
           seconds % 60);
  // The blanks of the padded fields become zeros: 3725 seconds is first " 1: 2: 5" and then
  // "01:02:05".
  for (char* p = buffer; *p; ++p)
    if (*p == ' ') *p = '0';
  return buffer;
}

KivString leadZero(int v) {
  char text[16];
  snprintf(text, sizeof text, "%d", v);
  // Only a text of one character gets the zero: 7 becomes "07", while "-5" already has two and
  // stays.
  KivString result(text[1] ? "" : "0");
  result += text;
  return result;
}

KivString now() {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  char text[64];
  snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
           tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return KivString(text);
}

// ---- numbers and text ------------------------------------------------------

KivString itoa(long long v) {
  char text[24];
  int length = decimalText(v, text);
  return KivString(text, length);
}

// True when `format` holds exactly one "%...lld" directive ("%%" aside).
static bool isOne64Directive(char const* format) {
  int directives = 0;
  for (char const* p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    ++p;
    while (*p && strchr(" #+-0'", *p)) ++p;
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
    if (*p == '.') {
      ++p;
      while (isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    if (strncmp(p, "lld", 3) != 0) return false;
    // Leaves p on the 'd'; the loop's own step then moves past it.
    p += 2;
    ++directives;
  }
  return directives == 1;
}

KivString i64toa(long long v, char const* format) {
  // A format that does not take exactly one long long falls back to the plain form, because
  // snprintf is given just that one argument.
  if (!format || !*format || !isOne64Directive(format)) format = "%lld";
  char text[128];
  int n = snprintf(text, sizeof text, format, v);
  if (n < 0) return KivString("");
  if (n < static_cast<int>(sizeof text)) return KivString(text, n);
  // n is the full length even when the first pass was cut, so the second pass has exactly the
  // space it needs.
  char* wide = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
  if (!wide) throw EOutOfMemory();
  snprintf(wide, static_cast<size_t>(n) + 1, format, v);
  KivString result(wide, n);
  free(wide);
  return result;
}

long long atoi64(char const* text) {
  size_t end = strlen(text);
  size_t start = end;
  while (start > 0 && isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
  uint64_t value = 0;
  for (size_t i = start; i < end; ++i) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  return static_cast<long long>(value);
}

IntText leadingInt64(char const* text, int64_t& value, char const** end, int base) {
  char* stop;
  // strtoll sets errno only on failure, so a value left from an earlier call would look like an
  // overflow.
  errno = 0;
  long long v = strtoll(text, &stop, base);
  if (end) *end = stop;
  if (stop == text) return IntText::NONE;
  if (errno == ERANGE) return IntText::TOO_WIDE;  // strtoll held it at a limit
  value = v;
  return IntText::EXACT;
}

IntText str_to_int64(char const* text, int64_t& value, short base) {
  char const* end;
  IntText whole = leadingInt64(text, value, &end, base);
  if (*end == 0) {
    if (whole == IntText::NONE) value = 0;  // the empty text, read whole
    return whole == IntText::NONE ? IntText::EXACT : whole;
  }
  char* stop;
  // Text that is not wholly an integer is read again as a real and rounded: "2.5" gives 3 and
  // "1e3" gives 1000. Whatever follows the number is ignored, and so is base. value may already
  // hold the leading integer, so it counts only when the result is EXACT.
  double d = strtod(text, &stop);
  if (stop == text) return IntText::NONE;
  d = roundHalfUp(d);
  if (std::isnan(d)) return IntText::NONE;
  // 2^63 is the first double past INT64_MAX.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return IntText::TOO_WIDE;
  value = static_cast<int64_t>(d);
  return IntText::EXACT;
}

IntText str_to_int(char const* text, int& value, short base) {
  // Reading into a local keeps value untouched unless the number also fits 32 bits.
  int64_t v = 0;
  IntText read = str_to_int64(text, v, base);
  if (read != IntText::EXACT) return read;
  if (v < INT32_MIN || v > INT32_MAX) return IntText::TOO_WIDE;
  value = static_cast<int>(v);
  return IntText::EXACT;
}

double roundHalfUp(double x) {
  // Halves go up, also for negatives: -2.5 has the floor -3 and a remainder of 0.5, giving -2.
  // Comparing the remainder avoids the rounding error of adding 0.5 first, which would lift the
  // largest double below 0.5 to 1.
  double whole = floor(x);
  return x - whole >= 0.5 ? whole + 1.0 : whole;
}

int intcmp(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }

int append(int value, int shift, int bits, int) {
  // The bits are or-ed in without clearing what is there: append(1, 4, 3) is 1 | 48 = 49. The mask
  // keeps the shift within 0 to 31, where it is defined.
  return static_cast<int>(static_cast<uint32_t>(value) | (static_cast<uint32_t>(bits) << (shift & 31)));
}

KivString moneyToStr(double, int) { return KivString(""); }

int normTypeByName(KivString const& name) {
  static struct {
    char const* name;
    int code;
  } const norms[] = {{"range", 1}, {"rmsd", 2},      {"l1", 3},   {"cityblock", 3},
                     {"manhattan", 3}, {"l2", 4},     {"euclidean", 4}, {"linf", 5},
                     {"linfinity", 5}};
  for (auto const& n : norms)
    if (strcasecmp(name.c_str(), n.name) == 0) return n.code;
  return 0;
}

static bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\r'; }

KivString TrimSpaces(KivString& s) {
  // Blanks are removed everywhere, not just at the ends, so "a b" becomes "ab". The argument
  // itself is changed and also returned.
  KivString result("");
  char const* p = s.c_str();
  for (int i = 0; i < s.length(); ++i)
    if (!isTrimmed(p[i])) result += p[i];
  s = result;
  return s;
}

KivString TrimFirstSpaces(KivString& s) {
  char const* p = s.c_str();
  int start = 0;
  while (start < s.length() && isTrimmed(p[start])) ++start;
  if (start > 0) s = KivString(p + start, s.length() - start);
  return s;
}

KivString TrimSeveralSpacesToOne(KivString& s) {
  KivString result("");
  char const* p = s.c_str();
  // Compares with the source, not the result, so the first space of each run is kept. Tabs and
  // line breaks are left alone.
  for (int i = 0; i < s.length(); ++i)
    if (p[i] != ' ' || i == 0 || p[i - 1] != ' ') result += p[i];
  s = result;
  return s;
}

// Casing keeps the length: the result is made at its size and cased from
// the text.
KivString Tolower(KivString const& s) {
  KivString result(s.c_str(), s.length());
  caseText(s.c_str(), result.data(), s.length(), false);
  return result;
}

KivString Toupper(KivString const& s) {
  KivString result(s.c_str(), s.length());
  caseText(s.c_str(), result.data(), s.length(), true);
  return result;
}

void caseCharAt(KivString& s, int at, bool upper) {
  int n = s.length();
  // at counts bytes, not characters; a position outside the text changes nothing.
  if (at < 0 || at >= n) return;
  char* p = s.data();
  if (!isUtf8Text(p, n)) {
    p[at] = upper ? UpcaseChar(p[at]) : LowcaseChar(p[at]);
    return;
  }
  int i = 0, size = utf8CharSize(p, n);
  // Walks whole characters until the one covering byte at, so a position in the middle of a
  // two-byte letter still cases the entire letter.
  while (i + size <= at) {
    i += size;
    size = utf8CharSize(p + i, n - i);
  }
  caseUtf8Char(p + i, size, upper);
}

KivString replaceEoln(KivString s) {
  KivString result("");
  char const* p = s.c_str();
  for (int i = 0; i < s.length(); ++i) {
    if (p[i] == '\n') result += "\\n";
    else result += p[i];
  }
  return result;
}

bool readyForWrite(int) { return true; }

KivString guessExt(KivString) { return KivString("*.*"); }

// ---- URLs ------------------------------------------------------------------

bool _splitURL(KivString const& url, KivString& host, KivString& path, int& port, KivString& user,
               KivString& password) {
  host = "";
  path = "";
  user = "";
  password = "";
  port = 0;
  char const* s = url.c_str();
  int length = url.length();
  int start = length < 7 ? length : 7;
  // The authority runs to the first "/" after its first byte.
  int slash = -1;
  for (int i = start + 1; i < length; ++i)
    if (s[i] == '/') {
      slash = i;
      break;
    }
  int authorityEnd = slash < 0 ? length : slash;
  path = slash < 0 ? KivString("/") : KivString(s + slash, length - slash);
  int hostStart = start;
  // Searched from the end, so the last '@' before the path divides user and host, and a password
  // may contain one. Below, the first colon ends the user name, so a password may contain colons
  // as well.
  for (int i = authorityEnd - 1; i >= start; --i)
    if (s[i] == '@') {
      int colon = -1;
      for (int k = start; k < i; ++k)
        if (s[k] == ':') {
          colon = k;
          break;
        }
      if (colon < 0) user = KivString(s + start, i - start);
      else {
        user = KivString(s + start, colon - start);
        password = KivString(s + colon + 1, i - colon - 1);
      }
      hostStart = i + 1;
      break;
    }
  int colon = -1;
  for (int i = hostStart; i < authorityEnd; ++i)
    if (s[i] == ':') {
      colon = i;
      break;
    }
  if (colon < 0) {
    host = KivString(s + hostStart, authorityEnd - hostStart);
    return true;
  }
  host = KivString(s + hostStart, colon - hostStart);
  long p = 0;
  // Stops at the first non-digit, and also once p has reached INT_MAX, which keeps the product
  // within a 64-bit long; the result is then clamped. Without a colon the port stays 0.
  for (int i = colon + 1; i < authorityEnd && isdigit(static_cast<unsigned char>(s[i])) && p < INT_MAX; ++i)
    p = p * 10 + (s[i] - '0');
  port = p > INT_MAX ? INT_MAX : static_cast<int>(p);
  return true;
}

bool splitURL(KivString url, KivString& host, KivString& path) {
  host = "";
  path = "";
  // Unlike _splitURL this checks the scheme, and anything else returns false with both results
  // empty. A URL without a path leaves path empty rather than "/".
  int skip = url.startsWith(7, "http://") ? 7 : url.startsWith(6, "ftp://") ? 6 : 0;
  if (!skip) return false;
  char const* s = url.c_str();
  int length = url.length();
  for (int i = skip + 1; i < length; ++i)
    if (s[i] == '/') {
      host = KivString(s + skip, i - skip);
      path = KivString(s + i, length - i);
      return true;
    }
  host = KivString(s + skip, length - skip);
  return true;
}

namespace {
// The address below which the calling thread's stack is within the
// reserve: 0 until found, 1 where the stack's end is unknown.
thread_local uintptr_t stackReserveLine = 0;

// Kept out of line so that its attribute record takes no space in the frame of stackNearlyFull,
// which needs it only once per thread.
__attribute__((noinline)) uintptr_t findStackReserveLine() {
  // No local variable has an address below 1, so when the stack cannot be measured stackNearlyFull
  // answers false, and being nonzero the value also stops further searches.
  uintptr_t line = 1;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &address, &size) == 0 && address)
      line = reinterpret_cast<uintptr_t>(address) + STACK_RESERVE;
    pthread_attr_destroy(&attr);
  }
  stackReserveLine = line;
  return line;
}
}  // namespace

bool stackNearlyFull() {
  // The address of a local stands in for the current stack depth. The stack grows downwards from
  // its top, so an address below the line means that less than STACK_RESERVE is left.
  char here;
  uintptr_t line = stackReserveLine;
  if (!line) line = findStackReserveLine();
  return reinterpret_cast<uintptr_t>(&here) < line;
}
