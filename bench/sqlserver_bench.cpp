// The whole of a statement that stores a long text with backslashes on a
// real MariaDB server, the server's work included: directly (the driver
// sure of the session, the text escaped for its mode) and through a relay
// (not sure: the text goes in a form that every SQL mode reads alike).
// Besides the time of the statement, each run counts the driver's
// processor time and the server's, per statement. A private server is
// started for the run (tests/db/mariadb_fixture.py), with a relay on
// loopback in front of it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/sqltexts.h"
#include "db/db_int.h"
#include "db/db_int_my.h"

namespace {

std::string const SOURCE = KIV_SOURCE_DIR;

struct Server {
  std::string folder, top, host, database, user, password;
  int port = 0, relayPort = 0;
  long pid = 0, relayPid = 0;
  bool ready = false;
};

void stopServer();

Server& server() {
  static Server s;
  static bool started = false;
  if (started) return s;
  started = true;
  char top[] = "/tmp/kiv-sqlbench-XXXXXX";
  if (!mkdtemp(top)) return s;
  s.folder = top;
  s.top = s.folder + "/server";
  std::string fixture = "python3 " + SOURCE + "/tests/db/mariadb_fixture.py ";
  if (std::system((fixture + "start " + s.top).c_str()) != 0) return s;
  std::atexit(stopServer);
  std::ifstream(s.top + "/connection.txt") >> s.host >> s.port >> s.database >> s.user >> s.password;
  std::ifstream(s.top + "/mysqld.pid") >> s.pid;
  // A relay that passes every byte: the driver is not sure of the session.
  std::string relay = "exec python3 -c \"import os, sys, time; sys.path.insert(0, '" + SOURCE +
                      "/tests/db'); from run_proxied import Proxy; p = Proxy(('" + s.host + "', " +
                      std::to_string(s.port) + "), 'pass'); print(p.port, os.getpid(), flush=True); time.sleep(86400)\"";
  FILE* out = popen(relay.c_str(), "r");
  if (!out || std::fscanf(out, "%d %ld", &s.relayPort, &s.relayPid) != 2) return s;
  s.ready = true;
  return s;
}

void stopServer() {
  Server& s = server();
  if (s.relayPid > 0) kill(pid_t(s.relayPid), SIGTERM);
  std::string fixture = "python3 " + SOURCE + "/tests/db/mariadb_fixture.py stop " + s.top;
  if (std::system(fixture.c_str()) != 0) std::fprintf(stderr, "the benchmark's server did not stop\n");
  rmdir(s.folder.c_str());
}

// Processor seconds of this process, and of the server.
double ownSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double serverSeconds(long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int k = 3; k <= 15 && rest >> field; ++k)
    if (k >= 14) ticks += std::atof(field.c_str());
  return ticks / double(sysconf(_SC_CLK_TCK));
}

void StoreValue(benchmark::State& state, bool relayed) {
  Server& s = server();
  if (!s.ready) {
    state.SkipWithError("no MariaDB server");
    return;
  }
  TMySQLdatabase db("bench", relayed ? s.relayPort : s.port);
  if (!db.connect(s.host.c_str(), s.database.c_str(), s.user.c_str(), s.password.c_str()) ||
      !db.exec_query(KivString("create table if not exists bt (s longtext)"))) {
    state.SkipWithError("no connection");
    return;
  }
  if (db.sure_of_session() == relayed) {
    state.SkipWithError("the driver's knowledge of the session is not the route's");
    return;
  }
  TParam param = textParam(backslashed(state.range(0)));
  TParam* params[] = {&param};
  double driver = 0, onServer = 0;
  for (auto _ : state) {
    double ownBefore = ownSeconds(), serverBefore = serverSeconds(s.pid);
    if (!db.exec_query(db.process_params(KivString("insert into bt values ($v)"), params, 1))) {
      state.SkipWithError("the insert failed");
      break;
    }
    driver += ownSeconds() - ownBefore;
    onServer += serverSeconds(s.pid) - serverBefore;
    state.PauseTiming();
    db.exec_query(KivString("delete from bt"));
    state.ResumeTiming();
  }
  state.counters["driver_cpu_s"] = benchmark::Counter(driver, benchmark::Counter::kAvgIterations);
  state.counters["server_cpu_s"] = benchmark::Counter(onServer, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void StoreValueDirect(benchmark::State& state) { StoreValue(state, false); }
void StoreValueRelayed(benchmark::State& state) { StoreValue(state, true); }

}  // namespace

BENCHMARK(StoreValueDirect)->Arg(1 << 20)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StoreValueRelayed)->Arg(1 << 20)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
