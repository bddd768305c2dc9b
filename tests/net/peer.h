// A loopback peer from data/peers.py, running while the object lives, and
// a session fixture with a scratch directory for the network tests.
#ifndef KIV_TESTS_NET_PEER_H
#define KIV_TESTS_NET_PEER_H

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../session/session_fixture.h"

inline std::string netDataDir() {
  char const* d = getenv("KIV_TEST_DATA");
  return d ? d : "tests/net/data";
}

inline std::string readFile(std::string const& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Peer {
 public:
  pid_t pid = -1;
  int port = 0;

  // Starts `peers.py kind 0 args...` and waits for the port it announces.
  Peer(std::string const& kind, std::vector<std::string> const& args, int fixedPort = 0) {
    int out[2];
    if (pipe(out) != 0) return;
    // The system's Python, which has the Debian packages of the peers.
    std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> words = {python, netDataDir() + "/peers.py", kind, std::to_string(fixedPort)};
    words.insert(words.end(), args.begin(), args.end());
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 20000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port = atoi(line.c_str());
  }
  ~Peer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  Peer(Peer const&) = delete;
  Peer& operator=(Peer const&) = delete;
};

// A session (quiet, no info lines) working in a scratch directory.
class NetTest : public SessionTest {
 protected:
  std::string home, scratch;

  void SetUp() override {
    SessionTest::SetUp();
    char here[4096];
    home = getcwd(here, sizeof here) ? here : ".";
    scratch = home + "/scratch_net_" + std::to_string(getpid());
    mkdir(scratch.c_str(), 0700);
    ASSERT_EQ(0, chdir(scratch.c_str()));
    start({"-n"});
  }
  void TearDown() override {
    EXPECT_EQ(0, chdir(home.c_str()));
    std::string rm = "rm -rf '" + scratch + "'";
    EXPECT_EQ(0, system(rm.c_str()));
    SessionTest::TearDown();
  }
  // Runs script text; what it wrote.
  std::string run(std::string const& text) {
    shell->runBuffer(shell->interpreter, nullptr, "t", text.c_str(), -1, true, nullptr);
    return output();
  }
};

#endif
