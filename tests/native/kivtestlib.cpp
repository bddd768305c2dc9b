// Native functions for the tests of `external`: numbers, arrays, texts,
// numbers by reference and structures in the C layout.
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {

int addInts(int a, int b) { return a + b; }

double scale(double x, double k) { return x * k; }

int sumInts(int const* v, int n) {
  int s = 0;
  for (int i = 0; v && i < n; ++i) s += v[i];
  return s;
}

double sumReals(double const* v, int n) {
  double s = 0;
  for (int i = 0; v && i < n; ++i) s += v[i];
  return s;
}

// Upper-cases a text in place.
void upcase(char* s) {
  for (; s && *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = char(*s - 'a' + 'A');
}

// The total length of a null-terminated list of texts.
int totalLength(char** texts) {
  int n = 0;
  for (; texts && *texts; ++texts) n += int(std::strlen(*texts));
  return n;
}

char const* greeting(int which) { return which ? "hello" : nullptr; }

void increment(int* p) { *p += 1; }

void halve(double* p) { *p /= 2; }

int isNull(void const* p) { return p == nullptr; }

// real x, integer(2) s, integer n, string(8) name: 24 bytes.
struct Point {
  double x;
  int16_t s;
  int32_t n;
  char name[8];
};

int touchPoint(Point* p) {
  p->x *= 2;
  p->s = int16_t(p->s + 1);
  p->n += 10;
  std::memcpy(p->name, "changed", 8);
  return int(sizeof(Point)) * 1000 + int(offsetof(Point, n)) * 10 + int(offsetof(Point, s)) / 8;
}

int pointName(Point const* p) { return int(strnlen(p->name, sizeof p->name)); }
}
