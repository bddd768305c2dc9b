"""dode under load: many sessions made at once, each running RUNCODE requests
and checking every reply, while hostile clients run alongside and one child
is killed. Fails on a lost, wrong or reset reply; prints throughput, round
trips and session creation times (printed only, never asserted).

    test_load.py path/to/dode [sessions]
"""

import os
import re
import signal
import socket
import statistics
import sys
import threading
import time
import unittest

import dodetest
from dodetest import Daemon, frame

SESSIONS = 200
REQUESTS = 50


def read_line(sock, buf):
    while b"\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed")
        buf += chunk
    i = buf.index(b"\n") + 1
    return buf[:i], buf[i:]


class Client:
    """One session: made with "0", then REQUESTS checked RUNCODE requests."""

    def __init__(self, port, index):
        self.port = port
        self.index = index
        self.pid = None
        self.created = None
        self.times = []
        self.error = None
        self.sock = None

    def open(self):
        t = time.perf_counter()
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=180)
        self.sock.sendall(frame(b"0"))
        line, self.buf = read_line(self.sock, b"")
        m = re.match(rb"0 session=(\d+)\n$", line)
        if not m:
            raise AssertionError("client %d: no session: %r" % (self.index, line))
        self.pid = int(m.group(1))
        self.created = time.perf_counter() - t

    def run(self):
        for k in range(REQUESTS):
            expected = b"%d %d \n" % (self.index, k)
            t = time.perf_counter()
            self.sock.sendall(frame(b"RUNCODEprint %d, %d\n" % (self.index, k)))
            head, self.buf = read_line(self.sock, self.buf)
            m = re.match(rb"0 length=(\d+)\n$", head)
            if not m:
                raise AssertionError("client %d: bad reply %r" % (self.index, head))
            n = int(m.group(1))
            while len(self.buf) < n:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise EOFError("connection closed")
                self.buf += chunk
            data, self.buf = self.buf[:n], self.buf[n:]
            self.times.append(time.perf_counter() - t)
            if data != expected:
                raise AssertionError("client %d: %r, expected %r" % (self.index, data, expected))

    def quit(self):
        self.sock.sendall(frame(b"Q\r\n"))
        self.sock.close()


def hostile(port, stop):
    """Garbage, huge lengths, split headers and silent sockets, over and over."""
    payloads = [b"garbage\r\n", b"99999999999 0", b"5", b"-3 0", b"1 ", b""]
    while not stop.is_set():
        for data in payloads:
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=5)
                if data:
                    s.sendall(data)
                time.sleep(0.01)
                s.close()
            except OSError:
                pass


class Load(unittest.TestCase):
    def test_sessions_at_once_with_hostile_clients(self):
        daemon = Daemon(level=0)
        self.addCleanup(daemon.stop)
        clients = [Client(daemon.port, i) for i in range(SESSIONS)]
        stop = threading.Event()
        noise = [threading.Thread(target=hostile, args=(daemon.port, stop)) for _ in range(2)]
        for t in noise:
            t.start()
        self.addCleanup(lambda: [stop.set()] + [t.join() for t in noise])

        def open_client(c):
            try:
                c.open()
            except (OSError, EOFError, AssertionError) as e:
                c.error = "client %d while made: %r" % (c.index, e)

        begin = time.perf_counter()
        threads = [threading.Thread(target=open_client, args=(c,)) for c in clients]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        made = time.perf_counter() - begin
        daemon.sessions.extend(c.pid for c in clients if c.pid)
        self.assertEqual([c.error for c in clients if c.error], [], daemon.log()[-3000:])

        # One of them is killed while the others run: nobody else notices.
        victim = clients.pop()
        os.kill(victim.pid, signal.SIGKILL)

        def run_client(c):
            try:
                c.run()
                c.quit()
            except (OSError, EOFError, AssertionError) as e:
                c.error = "client %d (session %s) after %d requests: %r" % (c.index, c.pid, len(c.times), e)

        begin = time.perf_counter()
        threads = [threading.Thread(target=run_client, args=(c,)) for c in clients]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        elapsed = time.perf_counter() - begin
        stop.set()
        self.assertEqual([c.error for c in clients if c.error], [])
        self.assertTrue(dodetest.wait_for(lambda: "TERMINATED" in daemon.admin("STATUS %d" % victim.pid)
                                          or "EXITED" in daemon.admin("STATUS %d" % victim.pid)))
        self.assertIsNone(daemon.proc.poll(), "the master is alive")

        times = sorted(t for c in clients for t in c.times)
        created = sorted(c.created for c in clients)
        print("\n%d sessions made at once in %.2f s: median %.1f ms, slowest %.1f ms" %
              (SESSIONS, made, statistics.median(created) * 1000, created[-1] * 1000))
        print("%d RUNCODE requests in %.2f s: %.0f per second, round trip median %.2f ms, p99 %.2f ms" %
              (len(times), elapsed, len(times) / elapsed, statistics.median(times) * 1000,
               times[int(len(times) * 0.99)] * 1000))


if __name__ == "__main__":
    if len(sys.argv) > 2:
        SESSIONS = int(sys.argv.pop(2))
    dodetest.main()
