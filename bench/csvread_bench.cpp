// Reading csv files into tables through a session: 250,000 rows of two
// number columns (about 4.4 MB), and 250,000 rows of an integer, a date, a
// real with blank cells and a text (about 8 MB). Items are rows. The files
// are the ones bench/compare's csv section reads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/sessionrun.h"

namespace {

const int ROWS = 250000;

// The rows of the two files, as bench/compare writes them.
std::string numbersFile() {
  std::string path = "/tmp/kiv-bench-numbers-" + std::to_string(getpid()) + ".csv";
  FILE* f = fopen(path.c_str(), "w");
  fputs("id,value\r\n", f);
  for (int i = 1; i <= ROWS; ++i) fprintf(f, "%d,%.3f\r\n", 100000 + i, (i * 7919LL % 10000019) / 100.0);
  fclose(f);
  return path;
}

std::string mixedFile() {
  std::string path = "/tmp/kiv-bench-mixed-" + std::to_string(getpid()) + ".csv";
  FILE* f = fopen(path.c_str(), "w");
  fputs("id,day,amount,name\r\n", f);
  for (int i = 1; i <= ROWS; ++i) {
    fprintf(f, "%d,%02d/%02d/%04d,", i, i % 12 + 1, i % 28 + 1, 1990 + i % 30);
    if (i % 7) fprintf(f, "%.2f", (i * 31 % 10007) / 100.0);
    if (i % 5)
      fprintf(f, ",item %d\r\n", i % 977);
    else
      fputs(",\"a, b\"\r\n", f);
  }
  fclose(f);
  return path;
}

void readCsv(benchmark::State& state, std::string const& path) {
  runText(state, "read table csv \"" + path + "\" header=yes name=\"t\"\n", ROWS);
  unlink(path.c_str());
}

void CsvTwoNumberColumns(benchmark::State& state) { readCsv(state, numbersFile()); }
BENCHMARK(CsvTwoNumberColumns)->Unit(benchmark::kMillisecond);

void CsvDatesBlanksAndTexts(benchmark::State& state) { readCsv(state, mixedFile()); }
BENCHMARK(CsvDatesBlanksAndTexts)->Unit(benchmark::kMillisecond);

}  // namespace
