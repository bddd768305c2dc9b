#!/usr/bin/env python3
"""The MySQL driver against a server that stops answering, one that answers
a byte at a time, one that never greets, a query that runs long and a
server that goes in the middle of a result: no transfer time-out ends a
wait once connected; each ends within a few seconds of SIGQUIT with the
interrupt's message, and the interrupted statement is cancelled on the
server (or, where the server does not answer the cancel either, a message
says it may still complete); a result cut short is a failure. A reply that
comes late is not said to be cancelled: the statement had ended. A server
that stalls after the login fails the connect at the transfer time-out.

The peer is a proxy on loopback in front of the private MariaDB server of
the database tests (whose connection.txt is the second argument), so that
the shared server itself is never stopped. The proxy forwards both ways
until the client sends a query holding the case's marker word; from then on
it acts as the case says.

Usage: run_proxied.py KIV CONNECTION_FILE"""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

MARKER = b"kiv_wait_marker"
CUT_AFTER = 1000
# How soon after SIGQUIT the script must have ended (the cancel of the
# statement takes up to three seconds of it; the rest is room for the sanitizer
# build under the suite's own parallel load, where one run on 2 cores beside
# the daemon tests took 3.5 s against 0.1 s alone; a wait deaf to the
# interrupt runs into CASE_LIMIT), and how long any case may run before it
# counts as hanging.
INTERRUPT_BOUND = 15.0
CASE_LIMIT = 20.0
CONNECT = "a = shell.scriptArgs\nConnectMysql(db, a[2], a[4], a[5], a[6], integer(a[3]))\n"
INTERRUPTED = "\n...kiv interrupt...\n"
NOT_CANCELLED = (" Error> the interrupted statement could not be cancelled on the server: it may still complete"
                 " (wait.kiv:%d)\n")
ENDED = (" Error> the interrupted statement was not running on the server: it may have completed"
         " (wait.kiv:%d)\n")
# A connect whose server stalls after the login, bounded by a transfer
# time-out of 1 s, gives no with its message, which inside try goes to
# error.message (its first line is shown).
STALLED_CONNECT = ("no  Error> MySQL connection error: no answer from the server within 1 second (wait.kiv:4)\n"
                   " \nafter \n")
TRY_CONNECT = ("misc.tcp_transfer_timeout = 1\na = shell.scriptArgs\ntry\n"
               "  ok = ConnectMysql(db, a[2], %s, a[5], a[6], integer(a[3]))\n"
               "  m = error.message\n  print ok, m[1:Index(m, \"\\n\")]\nonError\n  print \"not here\"\nendtry\n"
               "print \"after\"\n")


class Proxy:
    """Accepts on a free port of 127.0.0.1. Modes once the marker has come:
    'stall' forwards nothing more either way (a stopped server), 'drip'
    hands the server's bytes on one every 50 ms, 'cut' hands on the first
    CUT_AFTER bytes of the reply and closes, 'pass' goes on forwarding,
    'late' holds back the server's replies on the connection that sent the
    marker (the statement ends on the server, its reply never comes) while
    other connections pass. 'mute' never connects upstream nor says a word.
    'router' passes everything, but gives its second client the thread id of
    its first in the server's greeting, as a router in front of several
    servers may. A mode may name its own marker after an '@' ('stall@sql_mode')."""

    def __init__(self, upstream, mode):
        mode, _, marker = mode.partition("@")
        self.marker = marker.encode() if marker else MARKER
        self.upstream, self.mode = upstream, mode
        self.marked = threading.Event()
        self.otherMarked = threading.Event()  # OTHER_MARKER came (router)
        self.threadIds = []  # of the greetings, in order (router)
        # What clients did, in order: ("kill", n) when connection n (from 1)
        # sent a KILL, ("closed", n) when its client closed it.
        self.events = []
        self.closing = threading.Event()
        self.sockets = []
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        number = 0
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            number += 1
            self.sockets.append(client)
            if self.mode == "mute":
                self.marked.set()
                continue
            server = socket.create_connection(self.upstream)
            self.sockets.append(server)
            if self.mode == "router":
                self._route_greeting(server, client)
            connectionMarked = threading.Event()
            for args in ((client, server, True, connectionMarked, number),
                         (server, client, False, connectionMarked, number)):
                threading.Thread(target=self._pump, args=args, daemon=True).start()

    def _route_greeting(self, server, client):
        # packet header (3 bytes length, 1 sequence), protocol version,
        # server version ending in a NUL, then the int32 thread id
        greeting = b""
        while len(greeting) < 4 or len(greeting) < 4 + int.from_bytes(greeting[:3], "little"):
            greeting += server.recv(65536)
        at = greeting.index(b"\0", 5) + 1
        self.threadIds.append(greeting[at:at + 4])
        if len(self.threadIds) == 2:
            greeting = greeting[:at] + self.threadIds[0] + greeting[at + 4:]
        client.sendall(greeting)

    def _pump(self, source, sink, fromClient, connectionMarked, number=0):
        try:
            while not self.closing.is_set():
                data = source.recv(65536)
                if not data:
                    if fromClient:
                        self.events.append(("closed", number))
                    break
                if fromClient and b"KILL QUERY" in data:
                    self.events.append(("kill", number))
                if fromClient and self.marker in data:
                    connectionMarked.set()
                    self.marked.set()
                if fromClient and OTHER_MARKER in data:
                    self.otherMarked.set()
                if connectionMarked.is_set() and self.mode == "late" and not fromClient:
                    self.closing.wait()
                    return
                if self.marked.is_set() and self.mode == "stall":
                    self.closing.wait()
                    return
                if self.marked.is_set() and self.mode == "cut" and not fromClient:
                    sink.sendall(data[:CUT_AFTER])
                    break
                if self.marked.is_set() and self.mode == "drip" and not fromClient:
                    for i in range(len(data)):
                        if self.closing.wait(0.05):
                            return
                        sink.sendall(data[i:i + 1])
                    continue
                sink.sendall(data)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def close(self):
        self.closing.set()
        self.server.close()
        for s in self.sockets:
            s.close()


# name, proxy mode, script (the query that waits holds the marker word),
# seconds after the wait began at which SIGQUIT comes (None: none),
# expected output ({host}, {port}, {database}, {user} and {password} stand
# for the server the script is given), and a script run on the server directly once the
# statement would have ended, with its expected output (or None). A
# built-in that the interrupt ends fails as any failed call does.
CASES = [
    ("stopped server: a short transfer time-out does not end the query, the interrupt does", "stall",
     "misc.tcp_transfer_timeout = 1\n" + CONNECT +
     "print \"before\"\nExecSql(\"select 'kiv_wait_marker'\")\nprint \"not here\"\n", 2.5,
     "yes\nbefore \n" + NOT_CANCELLED % 5 +
     " Error> error while running 'ExecSql(string(\"select 'kiv_wait_marker'\"))' (wait.kiv:5)\n" + INTERRUPTED,
     None),
    ("stopped server: the interrupt ends the query", "stall",
     CONNECT + "q = ExecSql(\"select 'kiv_wait_marker'\")\nprint \"not here\"\n", 1.0,
     "yes\n" + NOT_CANCELLED % 3 +
     " Error> error while running 'ExecSql(string(\"select 'kiv_wait_marker'\"))' (wait.kiv:3)\n" + INTERRUPTED,
     None),
    ("stopped server: the interrupt ends a statement", "stall",
     CONNECT + "ExecSql(\"do 'kiv_wait_marker'\")\nprint \"not here\"\n", 1.0,
     "yes\n" + NOT_CANCELLED % 3 +
     " Error> error while running 'ExecSql(string(\"do 'kiv_wait_marker'\"))' (wait.kiv:3)\n" + INTERRUPTED,
     None),
    ("a byte at a time: the interrupt drops the rows read", "drip",
     CONNECT + "q = ExecSql(\"select 'kiv_wait_marker', seq from seq_1_to_20000\")\nprint \"not here\"\n", 1.0,
     "yes\n" + NOT_CANCELLED % 3 +
     " Error> error while running 'ExecSql(string(\"select 'kiv_wait_marker', seq...))' (wait.kiv:3)\n" +
     INTERRUPTED, None),
    ("a long query: the interrupt ends it", "pass",
     CONNECT + "q = ExecSql(\"select 'kiv_wait_marker', sleep(10)\")\nprint \"not here\"\n", 1.0,
     "yes\n Error> error while running 'ExecSql(string(\"select 'kiv_wait_marker', sle...))' (wait.kiv:3)\n" +
     INTERRUPTED, None),
    ("an interrupted insert is cancelled on the server: no row comes later", "pass",
     CONNECT + "ExecSql(\"drop table if exists kiv_cancel\")\nExecSql(\"create table kiv_cancel (w text, s int)\")\n"
     "ExecSql(\"insert into kiv_cancel select 'kiv_wait_marker', sleep(3)\")\nprint \"not here\"\n", 1.0,
     "yes\n Error> error while running 'ExecSql(string(\"insert into kiv_cancel select...))' (wait.kiv:5)\n" +
     INTERRUPTED,
     (3.5, CONNECT + "print ExecSql(\"select count(*) as n from kiv_cancel\")\nExecSql(\"drop table kiv_cancel\")\n",
      "yes\n{ n={ 0 } } \n")),
    ("server gone during the rows: the query fails", "cut",
     CONNECT + "q = ExecSql(\"select 'kiv_wait_marker', seq from seq_1_to_20000\")\nprint \"not here\"\n", None,
     "yes\n Error> Lost connection to server during query (wait.kiv:3)\n"
     " Error> error while running 'ExecSql(string(\"select 'kiv_wait_marker', seq...))' (wait.kiv:3)\n", None),
    ("no greeting: the interrupt ends the connect", "mute",
     CONNECT + "print \"not here\"\n", 1.0,
     " Error> error while running 'ConnectMysql(unknown,string(\"{host}\"),string(\"{database}\"),"
     "string(\"{user}\"),string(\"{password}\"),integer({port}))' (wait.kiv:2)\n" + INTERRUPTED, None),
    ("a late reply: the statement had ended on the server, so it is not said to be cancelled", "late",
     CONNECT + "ExecSql(\"drop table if exists kiv_late\")\nExecSql(\"create table kiv_late (w text)\")\n"
     "ExecSql(\"insert into kiv_late values ('kiv_wait_marker')\")\nprint \"not here\"\n", 1.0,
     "yes\n" + ENDED % 5 +
     " Error> error while running 'ExecSql(string(\"insert into kiv_late values (...))' (wait.kiv:5)\n" +
     INTERRUPTED,
     (1.5, CONNECT + "print ExecSql(\"select count(*) as n from kiv_late\")\nExecSql(\"drop table kiv_late\")\n",
      "yes\n{ n={ 1 } } \n")),
    ("stalled at the database selection: the transfer time-out ends the connect", "stall",
     TRY_CONNECT % "\"kiv_wait_marker\"", None, STALLED_CONNECT, None),
    ("stalled at the connect's session settings: the transfer time-out ends the connect", "stall@sql_mode",
     TRY_CONNECT % "a[4]", None, STALLED_CONNECT, None),
]


def run_kiv(kiv, directory, name, script, host, port, database, user, password):
    with open(os.path.join(directory, name), "w") as f:
        f.write(script)
    return subprocess.Popen([kiv, "-n", name, host, str(port), database, user, password],
                            cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def run_case(kiv, connection, directory, case):
    name, mode, script, interrupt, expected, check = case
    host, port, database, user, password = connection
    proxy = Proxy((host, int(port)), mode)
    faults = []
    kivProcess = run_kiv(kiv, directory, "wait.kiv", script, host, proxy.port, database, user, password)
    began = None
    try:
        if interrupt is not None:
            if not proxy.marked.wait(CASE_LIMIT):
                faults.append("the wait never began")
            began = time.monotonic()
            time.sleep(interrupt)
            os.kill(kivProcess.pid, signal.SIGQUIT)
            sent = time.monotonic()
            try:
                out, err = kivProcess.communicate(timeout=CASE_LIMIT)
            except subprocess.TimeoutExpired:
                kivProcess.kill()
                out, err = kivProcess.communicate()
            took = time.monotonic() - sent
            if took > INTERRUPT_BOUND:
                faults.append("ended %.1f s after SIGQUIT" % took)
        else:
            try:
                out, err = kivProcess.communicate(timeout=CASE_LIMIT)
            except subprocess.TimeoutExpired:
                kivProcess.kill()
                out, err = kivProcess.communicate()
                faults.append("still waiting after %d s" % CASE_LIMIT)
    finally:
        proxy.close()
    out, err = out.decode("latin-1"), err.decode("latin-1")
    # A failed call names its arguments: the server as the script saw it.
    expected = (expected.replace("{host}", host).replace("{database}", database).replace("{user}", user)
                .replace("{password}", password).replace("{port}", str(proxy.port)))
    if out != expected:
        faults.append("output differs\n--- expected\n%s--- actual\n%s" % (expected, out))
    if "Sanitizer" in err or "runtime error:" in err:
        faults.append("sanitizer report\n" + err)
    if check and began is not None:
        # What the server holds once the statement would have ended.
        after, checkScript, checkExpected = check
        time.sleep(max(0.0, began + after - time.monotonic()))
        checker = run_kiv(kiv, directory, "check.kiv", checkScript, host, port, database, user, password)
        checkOut, checkErr = checker.communicate(timeout=CASE_LIMIT)
        checkOut = checkOut.decode("latin-1")
        if checkOut != checkExpected:
            faults.append("the server holds\n--- expected\n%s--- actual\n%s" % (checkExpected, checkOut))
    return ["%s: %s\n--- stderr\n%s" % (name, f, err) for f in faults]


OTHER_MARKER = b"kiv_other_marker"


def run_router_case(kiv, connection, directory):
    """Through a router whose greeting gives the interrupted session another
    session's thread id, the cancel finds the interrupted statement on the
    thread that runs it and cancels it, and the other session's statement
    ends as it would have."""
    host, port, database, user, password = connection
    proxy = Proxy((host, int(port)), "router")
    faults = []
    other = run_kiv(kiv, directory, "other.kiv",
                    CONNECT + "print ExecSql(\"select 'kiv_other_marker' as w, sleep(4) as s\")\n",
                    host, proxy.port, database, user, password)
    waiting = None
    try:
        if not proxy.otherMarked.wait(CASE_LIMIT):
            faults.append("the other statement never began")
        waiting = run_kiv(kiv, directory, "wait.kiv",
                          CONNECT + "ExecSql(\"select 'kiv_wait_marker', sleep(10)\")\nprint \"not here\"\n",
                          host, proxy.port, database, user, password)
        if not proxy.marked.wait(CASE_LIMIT):
            faults.append("the wait never began")
        time.sleep(1.0)
        os.kill(waiting.pid, signal.SIGQUIT)
        out, err = waiting.communicate(timeout=CASE_LIMIT)
        otherOut, otherErr = other.communicate(timeout=CASE_LIMIT)
    except subprocess.TimeoutExpired:
        faults.append("still waiting after %d s" % CASE_LIMIT)
        for p in (other, waiting):
            if p:
                p.kill()
        out = err = otherOut = otherErr = b""
    finally:
        proxy.close()
    expected = ("yes\n Error> error while running 'ExecSql(string(\"select 'kiv_wait_marker', sle...))'"
                " (wait.kiv:3)\n" + INTERRUPTED)
    if out.decode("latin-1") != expected:
        faults.append("output differs\n--- expected\n%s--- actual\n%s" % (expected, out.decode("latin-1")))
    otherExpected = "yes\n{ w={ kiv_other_marker },s={ 0 } } \n"
    if otherOut.decode("latin-1") != otherExpected:
        faults.append("the other session's output differs\n--- expected\n%s--- actual\n%s"
                      % (otherExpected, otherOut.decode("latin-1")))
    return ["router: %s\n--- stderr\n%s%s" % (f, err.decode("latin-1"), otherErr.decode("latin-1"))
            for f in faults]


def main():
    kiv, connectionFile = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(connectionFile) as f:
        connection = f.read().split()
    failed = 0
    with tempfile.TemporaryDirectory() as directory:
        for case in CASES:
            faults = run_case(kiv, connection, directory, case)
            for f in faults:
                print(f)
            failed += 1 if faults else 0
        faults = run_router_case(kiv, connection, directory)
        for f in faults:
            print(f)
        failed += 1 if faults else 0
    print("%d passed, %d failed" % (len(CASES) + 1 - failed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
