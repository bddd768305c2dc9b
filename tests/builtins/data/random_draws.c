/* Writes random_draws.txt: what the seeded Random and Shuffle calls of
   tests/builtins/random_test.cpp must give, drawn directly from the C
   library's 48-bit generator. Build and run by hand:
   cc -o /tmp/random_draws random_draws.c && /tmp/random_draws > random_draws.txt */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  srand48(12345);
  printf("real %.9g\n", (double)(float)drand48());
  printf("die %ld\n", 1 + lrand48() % 6);
  double first = 1.0 + drand48() * (2.0 - 1.0);
  double second = drand48() * (2.0 - 1.0) + 1.0;
  double third = drand48() * (2.0 - 1.0) + 1.0;
  printf("reals %.17g %.17g %.17g\n", first, second, third);
  printf("ints");
  for (int k = 0; k < 4; ++k) printf(" %ld", 1 + lrand48() % 6);
  printf("\n");
  double sums[3] = {1.0, 3.0, 4.0}; /* running sums of the frequencies 1, 2, 1 */
  printf("bins");
  for (int k = 0; k < 5; ++k) {
    double x = 0.0 + drand48() * (4.0 - 0.0);
    int g = 0;
    while (g < 3 && !(sums[g] > x)) ++g;
    printf(" %d", g + 1 > 3 ? 3 : g + 1);
  }
  printf("\n");
  printf("wide %ld\n", 5 + lrand48() % 2147483643L);
  char text[] = "abcdef";
  for (int i = 5; i >= 1; --i) {
    int j = (int)(lrand48() % (i + 1));
    if (j < i) {
      char t = text[i];
      text[i] = text[j];
      text[j] = t;
    }
  }
  printf("shuffle %s\n", text);
  return 0;
}
