"""Helpers of the dode tests: a daemon on a free port, framed requests and
replies. Every process a test starts is stopped by the test's cleanup."""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

DODE = None  # path of the dode binary, from the command line


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def frame(payload):
    if isinstance(payload, str):
        payload = payload.encode()
    return b"%d " % len(payload) + payload


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def is_dode(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return b"dode" in f.read()
    except OSError:
        return False


def wait_for(predicate, seconds=20.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


class Connection:
    """One client connection: framed requests, replies read exactly."""

    def __init__(self, port, host="127.0.0.1", source=None):
        self.sock = socket.socket()
        self.sock.settimeout(20)
        if source:
            self.sock.bind((source, 0))
        self.sock.connect((host, port))
        self.buffer = b""

    def send(self, payload):
        self.sock.sendall(frame(payload))

    def send_raw(self, data):
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed")
        self.buffer += chunk

    def line(self):
        """A reply up to and including its line feed."""
        while b"\n" not in self.buffer:
            self._fill()
        i = self.buffer.index(b"\n") + 1
        text, self.buffer = self.buffer[:i], self.buffer[i:]
        return text.decode("latin-1")

    def exactly(self, n):
        while len(self.buffer) < n:
            self._fill()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def rest(self):
        """Everything until the daemon closes the connection."""
        try:
            while True:
                self._fill()
        except (EOFError, ConnectionResetError):
            pass
        data, self.buffer = self.buffer, b""
        return data.decode("latin-1")

    def closed(self):
        try:
            return self.sock.recv(1) == b"" and not self.buffer
        except ConnectionResetError:
            return True

    def until(self, marker):
        """Everything up to and including the first `marker`."""
        if isinstance(marker, str):
            marker = marker.encode()
        while marker not in self.buffer:
            self._fill()
        i = self.buffer.index(marker) + len(marker)
        text, self.buffer = self.buffer[:i], self.buffer[i:]
        return text.decode("latin-1")

    def text_reply(self, payload):
        """A reply whose text may span lines: a DUMMY sent behind it marks its end."""
        self.send(payload)
        self.send("DUMMY")
        text = self.until("0 Ok\n")
        return text[:-len("0 Ok\n")]

    def request(self, payload):
        self.send(payload)
        return self.line()

    def data(self, payload):
        """A request answered with a data reply: (reply line, bytes)."""
        self.send(payload)
        head = self.line()
        m = re.match(r"0 length=(\d+)\n$", head)
        if not m:
            return head, None
        return head, self.exactly(int(m.group(1)))

    def close(self):
        self.sock.close()


class Daemon:
    """dode -nodaemon on a free port, logging to a file."""

    def __init__(self, *args, level=4):
        self.dir = tempfile.TemporaryDirectory(prefix="dode-test-")
        self.log_path = os.path.join(self.dir.name, "stderr.log")
        self.log_file = open(self.log_path, "wb")
        self.sessions = []
        self.connections = []
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        for attempt in range(5):
            self.port = free_port()
            cmd = [DODE, "-nodaemon", "-P%d" % self.port, "-D%d" % level,
                   "-L" + os.path.join(self.dir.name, "dode.log")] + list(args)
            self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=self.log_file,
                                         cwd=self.dir.name, env=env)
            if wait_for(self._listening, 20):
                return
            self.proc.kill()
            self.proc.wait()
        raise RuntimeError("dode did not start")

    def _listening(self):
        if self.proc.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def connect(self, **kw):
        c = Connection(self.port, **kw)
        self.connections.append(c)
        return c

    def new_session(self, **kw):
        c = self.connect(**kw)
        reply = c.request("0")
        m = re.match(r"0 session=(\d+)\n$", reply)
        if not m:
            raise AssertionError("no session: %r" % reply)
        c.pid = int(m.group(1))
        self.sessions.append(c.pid)
        return c

    def admin(self, payload):
        c = self.connect()
        c.send(payload)
        text = c.rest()
        c.close()
        return text

    def state(self, pid):
        return self.admin("STATUS %d" % pid)

    def wait_state(self, pid, word):
        return wait_for(lambda: self.state(pid) == "0 " + word)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("latin-1")

    def stop(self):
        for c in self.connections:
            c.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # Sessions still connected keep running without the master.
        for pid in self.sessions:
            if alive(pid) and is_dode(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        self.log_file.close()
        self.dir.cleanup()


class DodeTest(unittest.TestCase):
    args = ()

    def setUp(self):
        self.daemon = Daemon(*self.args)
        self.addCleanup(self.daemon.stop)


def main():
    global DODE
    if len(sys.argv) < 2:
        sys.exit("usage: %s path/to/dode" % sys.argv[0])
    DODE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
