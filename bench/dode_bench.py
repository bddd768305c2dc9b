#!/usr/bin/env python3
"""Daemon benchmark: the RUNCODE round trip of a one-line script against a
loopback echo round trip measured in the same run, and the time from a
new-session request to its reply, one after another, after a pause (the
child built ahead is ready) and 200 at once.
Figures are printed as ratios; nothing is asserted.

    python3 bench/dode_bench.py build/release/dode [rounds]
"""

import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def frame(payload):
    return b"%d " % len(payload) + payload


def read_line(sock, buf):
    while b"\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError
        buf += chunk
    i = buf.index(b"\n") + 1
    return buf[:i], buf[i:]


def echo_server():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)

    def serve():
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        while True:
            data = conn.recv(65536)
            if not data:
                return
            conn.sendall(data)

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def echo_round_trips(rounds):
    sock = socket.create_connection(("127.0.0.1", echo_server()))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        sock.sendall(b"18 RUNCODEprint 1\n")
        got = 0
        while got < 18:
            got += len(sock.recv(65536))
        times.append(time.perf_counter() - t)
    sock.close()
    return times


def new_session(port):
    t = time.perf_counter()
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall(frame(b"0"))
    line, _ = read_line(sock, b"")
    elapsed = time.perf_counter() - t
    if not re.match(rb"0 session=\d+\n$", line):
        raise RuntimeError("no session: %r" % line)
    return sock, elapsed


def runcode_round_trips(port, rounds):
    sock, _ = new_session(port)
    times = []
    buf = b""
    for _ in range(rounds):
        t = time.perf_counter()
        sock.sendall(frame(b"RUNCODEprint 1\n"))
        head, buf = read_line(sock, buf)
        n = int(re.match(rb"0 length=(\d+)\n$", head).group(1))
        while len(buf) < n:
            buf += sock.recv(65536)
        buf = buf[n:]
        times.append(time.perf_counter() - t)
    sock.sendall(frame(b"Q\r\n"))
    sock.close()
    return times


def burst(port, count):
    results = [None] * count
    start = threading.Barrier(count)

    def client(i):
        start.wait()
        try:
            sock, elapsed = new_session(port)
            results[i] = elapsed
            sock.sendall(frame(b"Q\r\n"))
            sock.close()
        except (OSError, EOFError, RuntimeError) as e:
            results[i] = e

    threads = [threading.Thread(target=client, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def ms(x):
    return "%.3f ms" % (x * 1000)


def main():
    dode = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    with tempfile.TemporaryDirectory() as d:
        port = free_port()
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        proc = subprocess.Popen([dode, "-nodaemon", "-P%d" % port, "-D0", "-L" + d + "/dode.log"],
                                stderr=subprocess.DEVNULL, cwd=d, env=env)
        try:
            for _ in range(200):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.05)
            echo = statistics.median(echo_round_trips(rounds))
            run = statistics.median(runcode_round_trips(port, rounds))
            print("RUNCODE round trip: median %s, loopback echo %s, ratio %.1f" %
                  (ms(run), ms(echo), run / echo))
            serial = []
            for _ in range(20):
                sock, elapsed = new_session(port)
                serial.append(elapsed)
                sock.sendall(frame(b"Q\r\n"))
                sock.close()
            print("new session one after another: median %s (%.0f echo round trips)" %
                  (ms(statistics.median(serial)), statistics.median(serial) / echo))
            # With a pause the master's child built ahead is ready for the request.
            paused = []
            for _ in range(20):
                time.sleep(0.3)
                sock, elapsed = new_session(port)
                paused.append(elapsed)
                sock.sendall(frame(b"Q\r\n"))
                sock.close()
            print("new session after a pause: median %s (%.0f echo round trips)" %
                  (ms(statistics.median(paused)), statistics.median(paused) / echo))
            got = burst(port, 200)
            times = sorted(t for t in got if isinstance(t, float))
            failed = len(got) - len(times)
            if times:
                print("200 new sessions at once: median %s, slowest %s, failed %d" %
                      (ms(statistics.median(times)), ms(times[-1]), failed))
            else:
                print("200 new sessions at once: all failed")
        finally:
            proc.terminate()
            proc.wait()


if __name__ == "__main__":
    main()
