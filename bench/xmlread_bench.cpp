// Reading XML documents through a session: records under one root, each
// with two children, at n and 10n records, with the children on lines of
// their own (indented) and all on one line. Items are records; the time of
// a record stays the same from n to 10n when the read is linear.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/sessionrun.h"

namespace {

std::string recordsFile(int records, bool indented) {
  std::string path = "/tmp/kiv-bench-records-" + std::to_string(getpid()) + ".xml";
  char const* gap = indented ? "\n    " : "";
  char const* end = indented ? "\n  " : "";
  FILE* f = fopen(path.c_str(), "w");
  fputs("<?xml version=\"1.0\"?>\n<records>", f);
  for (int i = 0; i < records; ++i)
    fprintf(f, "%s<rec id=\"%d\">%s<name>item %d</name>%s<value>%d.%02d</value>%s</rec>", end, i, gap, i % 977,
            gap, i % 1000, i % 100, end);
  fputs("\n</records>\n", f);
  fclose(f);
  return path;
}

void XmlRecords(benchmark::State& state) {
  int records = int(state.range(0));
  std::string path = recordsFile(records, state.range(1) != 0);
  runText(state, "d = XmlDocument(\"" + path + "\")\n", records);
  unlink(path.c_str());
}
BENCHMARK(XmlRecords)
    ->ArgNames({"records", "indented"})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
