#!/usr/bin/env python3
"""The cancel of an interrupted statement finds exactly its own statement.

Two sessions, B and then A, run the same statement, an insert that sleeps;
A is interrupted while both run. Both wait on a lock of the table that the
test holds until it has seen the two statements on the server and A has
ended: the two always run together, however slow the machine, and an
interrupt that cancels nothing leaves A waiting past every bound. A's
statement is cancelled on the server (no row of it comes later) and B's
ends as it would have, with its row:

- directly, whatever the statement's form: a text longer than the
  processlist shows, one with a 4-byte UTF-8 character or an invalid byte,
  one after a USE of another database, and a CALL (whose processlist row
  shows the statement it runs inside);
- through a router that greets A with B's thread id, and through a pooling
  proxy that runs A's statement on the connection B logged in with and B's
  on A's: the same forms and the plain statement. Through the router, A's
  connection stays open until the cancel's KILL has gone: a server that
  sees it go ends a waiting statement on its own, and the cancel, late on
  a loaded machine, would find nothing. The cancel never touches
  B's statement. A CALL there shows neither A's statement nor A's own
  connection to the server, so nothing is killed and A is told its
  statement may have completed (its row comes).

The server is the private MariaDB server of the database tests (whose
connection.txt is the second argument); the proxies listen on loopback.

Usage: run_cancel.py KIV CONNECTION_FILE"""

import os
import signal
import subprocess
import sys
import tempfile
import time

from pooling_proxy import PoolingProxy
from run_proxied import ENDED, INTERRUPTED, NOT_CANCELLED, Proxy

MARKER = "kiv_cancel_marker"
BARRIER = "kiv_pool_barrier"
SLEEP = 3
# The longest any wait of a case may last. A's statement waits on the lock
# until A has ended, so A ends only where the interrupt ends its wait: one
# deaf to it runs into this limit and is killed. No step waits a fixed
# time: each waits for its condition, as long as a loaded machine takes.
CASE_LIMIT = 120.0
POLL = 0.1

CONNECT = "a = shell.scriptArgs\nConnectMysql(db, a[2], a[4], a[5], a[6], integer(a[3]))\n"
INSERT = "insert into kiv_cancel_t select '%s', sleep(%d)" % (MARKER, SLEEP)
# A text longer than the processlist's 65,535 bytes.
LONG = ("pad = \"x\"\nfor k = 1, 17\n  pad = pad + pad\nendfor\n", "\"" + INSERT + " from dual where length('\" + pad + \"') > 0\"")

# name, kiv lines before the statement, the statement as a kiv expression
FORMS = [
    ("plain", "", "\"" + INSERT + "\""),
    ("over 64 KB", LONG[0], LONG[1]),
    ("4-byte UTF-8 character", "", "\"" + INSERT + " from dual where '\U0001F600' <> ''\""),
    ("invalid byte", "", "\"" + INSERT + " from dual where 'a\\xff' <> ''\""),
    ("after a USE", "ExecSql(\"use information_schema\")\n", "\"" + INSERT.replace("into ", "into \" + a[4] + \".") + "\""),
    ("CALL", "", "\"call kiv_cancel_p()\""),
]

SETUP = ("drop table if exists kiv_cancel_t; create table kiv_cancel_t (w text, s int); "
         "drop procedure if exists kiv_cancel_p; "
         "create procedure kiv_cancel_p() " + INSERT)
CLEANUP = "drop table if exists kiv_cancel_t; drop procedure if exists kiv_cancel_p"


class Server:
    def __init__(self, connection):
        self.host, self.port, self.database, self.user, self.password = connection

    def client(self):
        return ["mariadb", "--no-defaults", "--batch", "--skip-column-names", "-h", self.host, "-P", self.port,
                "-u", self.user, "-p" + self.password, self.database]

    def sql(self, text):
        r = subprocess.run(self.client() + ["-e", text], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=CASE_LIMIT)
        if r.returncode != 0:
            raise RuntimeError("%s: %s" % (text, r.stderr))
        return r.stdout.strip()

    def running(self):
        """How many statements that hold the marker run now."""
        return int(self.sql("select count(*) from information_schema.processlist where id <> connection_id() "
                            "and command <> 'Sleep' and info like '%%%s%%'" % MARKER))

    def wait_running(self, count, limit):
        """Polls until `count` run; false when the limit came first."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.running() == count:
                return True
            time.sleep(POLL)
        return False


class TableLock:
    """A write lock on kiv_cancel_t, held by a session of its own: every
    insert into the table waits on it (and shows on the processlist as it
    waits) until release()."""

    def __init__(self, server):
        self.process = subprocess.Popen(server.client() + ["--unbuffered"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.process.stdin.write("lock tables kiv_cancel_t write;\nselect 'locked';\n")
        self.process.stdin.flush()
        if self.process.stdout.readline() != "locked\n":
            self.release()
            raise RuntimeError("the table could not be locked")

    def release(self):
        if self.process.poll() is None:
            self.process.communicate("unlock tables;\n", timeout=CASE_LIMIT)


def script(form, barrier):
    name, before, statement = form
    wait = "ExecSql(\"do '%s'\")\n" % BARRIER if barrier else ""
    return CONNECT + before + wait + "ExecSql(" + statement + ")\nprint \"done\"\n"


def run_kiv(kiv, directory, name, text, host, port, server):
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)
    return subprocess.Popen([kiv, "-n", name, host, str(port), server.database, server.user, server.password],
                            cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def finish(process, limit=CASE_LIMIT):
    """The process's output once it ended; killed at the limit, with a note
    on its error output."""
    try:
        out, err = process.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        err += b"\n(killed after %.0f s)\n" % limit
    return out.decode("latin-1"), err.decode("latin-1")


def run_case(kiv, server, directory, route, form):
    """Faults of one case: `route` is 'direct', 'router' or 'pool'."""
    server.sql(SETUP)
    proxy = None
    port = server.port
    if route == "router":
        proxy = Proxy((server.host, int(server.port)), "router")
    elif route == "pool":
        proxy = PoolingProxy((server.host, int(server.port)), BARRIER.encode())
    if proxy:
        port = proxy.port
    barrier = route == "pool"
    faults = []
    a = b = None
    lock = TableLock(server)
    try:
        b = run_kiv(kiv, directory, "b.kiv", script(form, barrier), server.host, port, server)
        # The router gives its second client the thread id of its first; the
        # pool lets no statement start before both have logged in.
        if not barrier and not server.wait_running(1, CASE_LIMIT):
            faults.append("B's statement never began")
        a = run_kiv(kiv, directory, "a.kiv", script(form, barrier), server.host, port, server)
        if not server.wait_running(2, CASE_LIMIT):
            faults.append("the two statements never ran together")
        # Both statements wait on the server: A waits for its reply.
        os.kill(a.pid, signal.SIGQUIT)
        aOut, aErr = finish(a)
        lock.release()
        bOut, bErr = finish(b)
        # Whatever A left running ends before the rows are counted.
        if not server.wait_running(0, CASE_LIMIT):
            faults.append("a statement still runs")
        rows = int(server.sql("select count(*) from kiv_cancel_t"))
    finally:
        lock.release()
        for p in (a, b):
            if p and p.poll() is None:
                p.kill()
                p.communicate()
        if proxy:
            proxy.close()
    found = not (form[0] == "CALL" and proxy)
    if "(killed after" in aErr:
        faults.append("A did not end at the interrupt")
    if not aOut.startswith("yes\n") or not aOut.endswith(INTERRUPTED):
        faults.append("A's output is not that of an interrupted statement:\n" + aOut)
    line = len(script(form, barrier).splitlines()) - 1  # the statement's, before the print
    said = tuple((m % line).replace("wait.kiv", "a.kiv") in aOut for m in (ENDED, NOT_CANCELLED))
    if said != (not found, False):
        faults.append("A was told %s:\n%s" % ("it may have completed" if said[0] else "it could not be cancelled"
                                              if said[1] else "nothing of its statement", aOut))
    if bOut != "yes\ndone \n":
        faults.append("B's output differs\n--- expected\nyes\ndone \n--- actual\n" + bOut)
    expectedRows = 1 if found else 2
    if rows != expectedRows:
        faults.append("%d rows came, not %d (B's%s)" % (rows, expectedRows, "" if found else " and A's"))
    for who, err in (("A", aErr), ("B", bErr)):
        if "Sanitizer" in err or "runtime error:" in err:
            faults.append("sanitizer report of %s\n%s" % (who, err))
    # Through the router the server's side is seen: A's connection stays
    # until the cancel's KILL has gone, so that the server never sees it go
    # and ends the statement before the cancel finds it.
    if route == "router" and found:
        order = [e for e in proxy.events if e == ("closed", 2) or e[0] == "kill"]
        if not order or order[0][0] != "kill":
            faults.append("the server saw A's connection go before the cancel came: %r" % order)
    if faults and isinstance(proxy, PoolingProxy) and proxy.faults:
        faults.append("the proxy cut off " + "; ".join(proxy.faults))
    return ["%s, %s: %s" % (route, form[0], f) for f in faults]


def main():
    kiv, connectionFile = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(connectionFile) as f:
        server = Server(f.read().split())
    cases = [("direct", f) for f in FORMS if f[0] != "plain"]
    cases += [(route, f) for route in ("router", "pool") for f in FORMS]
    failed = 0
    with tempfile.TemporaryDirectory() as directory:
        try:
            for route, form in cases:
                faults = run_case(kiv, server, directory, route, form)
                for f in faults:
                    print(f)
                failed += 1 if faults else 0
        finally:
            server.sql(CLEANUP)
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
