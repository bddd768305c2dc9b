#!/usr/bin/env python3
"""Waits of the network clients against dripping and silent peers on loopback.

    run_waits.py KIV

INTERRUPTED: each script waits on a peer that sends a byte every 200 ms or
says nothing, under time-outs of 30 s; one says nothing after a header of
4 MiB of lines without a colon, whose reading must leave the interrupt
heard. SIGQUIT goes to kiv 1 s after the
peer has seen the request; kiv must end within LIMIT seconds, writing only
the interrupt's message: the partial data is dropped, no downloaded file is
left behind.

TIMED_OUT: ftp:// names under misc.tcp_transfer_timeout = 1 against a
greeting that never comes and a final reply that never comes: each ends
after the setting's second with "FTP server timeout".

The FTP and SMTP clients use the ports 21 and 25, which need root:
elsewhere those rows are skipped.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402

# Seconds from SIGQUIT to the end. The aim is well below 1; the bound leaves
# room for the sanitizer build under the suite's parallel load and stays
# well below the 30 s time-outs and the 200 s drip, which a wait that does
# not hear the interrupt runs into.
LIMIT = 15
INTERRUPT_MESSAGE = "\n...kiv interrupt...\n"


def ftp_peer(mode):
    """An FTP control connection as the ftp:// client needs it. `silent`
    never greets; `drip` sends the file a byte every 200 ms; `nofinal`
    sends it whole, closes the data connection and never confirms."""

    def handler(log, conn):
        if mode == "silent":
            log.append("connected")
            peers.drain(conn)
            return
        conn.sendall(b"220 ready\r\n")
        data = None
        for raw in conn.makefile("rb"):
            word = raw.decode("latin-1").split(" ")[0].strip().upper()
            if word == "USER":
                conn.sendall(b"331 password\r\n")
            elif word == "PASV":
                data = socket.socket()
                data.bind(("127.0.0.1", 0))
                data.listen(1)
                port = data.getsockname()[1]
                conn.sendall(b"227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (port // 256, port % 256))
            elif word == "SIZE":
                conn.sendall(b"213 1000\r\n")
            elif word == "RETR":
                conn.sendall(b"150 sending\r\n")
                channel, _ = data.accept()
                log.append("RETR")
                try:
                    if mode == "drip":
                        peers.drip(log, channel, count=1000)
                    else:
                        channel.sendall(b"abc")
                finally:
                    channel.close()
                    data.close()
            else:
                conn.sendall(b"200 ok\r\n" if word != "PASS" else b"230 logged in\r\n")

    return handler


def announced(handler):
    def run(log, conn):
        log.append("connected")
        handler(log, conn)
    return run


# name, peer handler, fixed port (0: any), script ({port} is the peer's)
INTERRUPTED = [
    ("http dripping", peers.web, 0,
     'read string name="page" "http://127.0.0.1:{port}/drip"\nprint Length(page)\n'),
    ("http header of lines without a colon", peers.web, 0,
     'read string name="page" "http://127.0.0.1:{port}/colonsilent"\nprint Length(page)\n'),
    ("http silent", peers.web, 0,
     'read string name="page" "http://127.0.0.1:{port}/nothing"\nprint Length(page)\n'),
    ("ftp data dripping", ftp_peer("drip"), 21,
     'read string name="page" "ftp://127.0.0.1/f.txt"\nprint Length(page)\n'),
    ("ftp greeting silent", ftp_peer("silent"), 21,
     'read string name="page" "ftp://127.0.0.1/f.txt"\nprint Length(page)\n'),
    ("smtp silent", announced(peers.silent), 25,
     'SendMail("127.0.0.1", "me@here.org", "you@there.org", "s", "b")\nprint "sent"\n'),
    ("socket Receive(yes) dripping", peers.dripping, 0,
     's = socket("127.0.0.1", {port}, 30)\nc = s.Connect()\nprint Length(s.Receive(yes))\n'),
    ("socket SendAndReceive silent", announced(peers.silent), 0,
     's = socket("127.0.0.1", {port}, 30)\nc = s.Connect()\nprint s.SendAndReceive("x")\n'),
    ("kivsocket body dripping", peers.packet, 0,
     'k = kivsocket()\nk.Reconnect("127.0.0.1", {port}, "drip")\nprint k.Receive()\n'),
    ("kivsocket silent server, Receive", peers.packet, 0,
     'k = kivsocket()\nk.Reconnect("127.0.0.1", {port}, "quiet")\nprint k.Receive()\n'),
    ("kivsocket silent server, WaitReceive", peers.packet, 0,
     'k = kivsocket()\nk.Reconnect("127.0.0.1", {port}, "quiet")\nprint k.WaitReceive(v), v\n'),
    ("kivsocket silent at connect", peers.packet, 0,
     'k = kivsocket()\nk.Reconnect("127.0.0.1", {port}, "mute")\nprint k.connected\n'),
]

# name, FTP peer mode, expected output
TIMED_OUT = [
    ("ftp greeting never comes", "silent",
     " Error> FTP server timeout (t.kiv:2)\n"
     " Error> file 'ftp://127.0.0.1/f.txt' not found (t.kiv:2)\n"
     " Error> error while running 'read class,string(\"ftp://127.0.0.1/f.txt\")' (t.kiv:2)\n"),
    ("ftp final reply never comes", "nofinal",
     " Error> FTP server timeout [ftp://127.0.0.1/f.txt] (t.kiv:2)\n"
     " Error> file 'ftp://127.0.0.1/f.txt' not found (t.kiv:2)\n"
     " Error> error while running 'read class,string(\"ftp://127.0.0.1/f.txt\")' (t.kiv:2)\n"),
]

HEADER = "misc.tcp_transfer_timeout = 30\nmisc.mail_transfer_timeout = 30\n"


def listen(handler, port):
    """A peer; one on a fixed port is retried while the port is busy."""
    for _ in range(20):
        try:
            return peers.Peer(handler, port)
        except OSError:
            if not port:
                raise
            time.sleep(0.5)
    return peers.Peer(handler, port)


def sanitizer_report(err):
    return "Sanitizer" in err or "runtime error:" in err


def start(kiv, folder, script):
    os.makedirs(os.path.join(folder, "tmp"))
    with open(os.path.join(folder, "t.kiv"), "w") as f:
        f.write(script)
    env = dict(os.environ, TMP=os.path.join(folder, "tmp"))
    return subprocess.Popen([kiv, "-n", "t.kiv"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def interrupted(kiv, scratch, row):
    name, handler, port, script = row
    folder = os.path.join(scratch, name.replace(" ", "_").replace(",", ""))
    peer = listen(handler, port)
    try:
        run = start(kiv, folder, HEADER + script.format(port=peer.port))
        waited = 0
        while not peer.log and waited < 200 and run.poll() is None:
            time.sleep(0.05)
            waited += 1
        if not peer.log:
            run.kill()
            out, err = run.communicate()
            return "%s: the peer never saw the request\n%s%s" % (name, out.decode("latin-1"), err.decode("latin-1"))
        time.sleep(1)
        run.send_signal(signal.SIGQUIT)
        sent = time.monotonic()
        try:
            out, err = run.communicate(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            run.kill()
            run.communicate()
            return "%s: still running %d s after SIGQUIT" % (name, LIMIT)
        took = time.monotonic() - sent
    finally:
        peer.stop()
    out, err = out.decode("latin-1"), err.decode("latin-1")
    problems = []
    if out != INTERRUPT_MESSAGE:
        problems.append("output %r, expected only the interrupt's message" % out)
    if sanitizer_report(err):
        problems.append("sanitizer report\n" + err[:3000])
    left = os.listdir(os.path.join(folder, "tmp"))
    if left:
        problems.append("downloads left behind: %s" % left)
    if problems:
        return "%s (ended %.1f s after SIGQUIT): %s" % (name, took, "; ".join(problems))
    return None


def timed_out(kiv, scratch, row):
    name, mode, expected = row
    folder = os.path.join(scratch, name.replace(" ", "_"))
    peer = listen(ftp_peer(mode), 21)
    try:
        run = start(kiv, folder, 'misc.tcp_transfer_timeout = 1\nread string name="page" "ftp://127.0.0.1/f.txt"\n')
        try:
            out, err = run.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            run.kill()
            run.communicate()
            return "%s: still running after 15 s" % name
    finally:
        peer.stop()
    out, err = out.decode("latin-1"), err.decode("latin-1")
    if out != expected or sanitizer_report(err):
        return "%s: output differs\n--- expected\n%s--- actual\n%s--- stderr\n%s" % (name, expected, out, err[:3000])
    return None


def main():
    kiv = os.path.abspath(sys.argv[1])
    root = os.geteuid() == 0
    scratch = tempfile.mkdtemp(prefix="kiv_waits_")
    rows = [r for r in INTERRUPTED if root or r[2] == 0]
    skipped = [r[0] for r in INTERRUPTED if r not in rows]
    failures = []
    try:
        # Rows on fixed ports run one at a time; the others four at once.
        fixed = [r for r in rows if r[2]]
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda r: interrupted(kiv, scratch, r), [r for r in rows if not r[2]]))
        results += [interrupted(kiv, scratch, r) for r in fixed]
        if root:
            results += [timed_out(kiv, scratch, r) for r in TIMED_OUT]
        else:
            skipped += [r[0] for r in TIMED_OUT]
        failures = [r for r in results if r]
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAILED " + f)
    if skipped:
        print("skipped (the ports 21 and 25 need root): " + ", ".join(skipped))
    total = len(results)
    print("%d passed, %d failed" % (total - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
