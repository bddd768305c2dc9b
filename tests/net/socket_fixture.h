// A whole session (its vocabulary holds the socket classes) with kivout
// captured, and the Python peers of tests/net/peers.py run as child
// processes.
#ifndef KIV_TESTS_NET_SOCKET_FIXTURE_H
#define KIV_TESTS_NET_SOCKET_FIXTURE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../session/session_fixture.h"
#include "foundation/kivio.h"
#include "interpreter/interpreter.h"
#include "net/socket.h"
#include "objects/functionvalues.h"
#include "objects/kivobjects.h"
#include "objects/userclassvalues.h"
#include "session/kivsh.h"

// One peer of peers.py, killed when the object goes.
class PeerProcess {
 public:
  explicit PeerProcess(char const* mode) {
    char const* data = getenv("KIV_TEST_DATA");
    std::string script = std::string(data ? data : ".") + "/../peers.py";
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", script.c_str(), mode, (char*)nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    if (!f || fscanf(f, "%d", &port) != 1) port = 0;
    if (f) fclose(f);
  }
  ~PeerProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  int port = 0;
  pid_t pid = -1;
};

class SocketTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    start({"-n"});
    in = shell->interpreter;
    savedReporter = errorReporter;
    errorReporter = nullptr;
    captured().clear();
  }

  void TearDown() override {
    for (int fd : opened) close(fd);
    kivout.flush();
    errorReporter = savedReporter;
    for (Value* v : held) v->release();
    SessionTest::TearDown();
  }

  Value* keep(Value* v) {
    held.push_back(v->incRef());
    return v;
  }

  // A new instance of a registered socket class.
  Value* instance(char const* cls) {
    KivObjectValue* o = shell->rootList->existObject(cls, true);
    auto* c = dynamic_cast<ClassValue*>(o);
    return c ? keep(c->makeInstance(in, 0, RW_DEFAULT)) : nullptr;
  }

  // A handler run as a method of inst.
  Value* call(Value* inst, BuildFunction handler, std::vector<Value*> args) {
    in->objectStack->push(inst->incRef());
    Value* r = handler(int(args.size()), args.data(), in);
    releaseValue(in->objectStack->pop());
    return r;
  }

  // Both ends of a local stream, closed at the end of the test.
  void pair(int fds[2]) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    opened.push_back(fds[0]);
    opened.push_back(fds[1]);
  }

  Interpreter* in = nullptr;
  std::vector<Value*> held;
  std::vector<int> opened;
  ErrorReporter savedReporter = nullptr;
};

#endif
