#!/usr/bin/env python3
"""Runs one .kiv script through kiv with loopback peers on the real ports.

    run_with_peers.py KIV SCRIPT SCRATCH

The SMTP peer listens on 127.0.0.1:25 and the FTP peer on 127.0.0.1:21
(the ports the clients use), which needs root: elsewhere the test reports
itself skipped (exit 77). An http.server runs on a free port, named to the
script by the environment variable KIV_HTTP_PORT. The script runs in
SCRATCH with the files of <name>.d; its output, followed by every message
the SMTP peer received ("--- mail N" and its text), must equal <name>.out.
"""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def start(kind, port, *args):
    """A peer of data/peers.py and its port; retried while the port is busy."""
    for _ in range(20):
        p = subprocess.Popen([PYTHON, os.path.join(HERE, "data", "peers.py"), kind, str(port)] + list(args),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = p.stdout.readline().strip()
        if line:
            return p, int(line)
        p.wait()
        time.sleep(0.5)
    sys.exit("cannot start the %s peer on port %d" % (kind, port))


def main():
    kiv, script, scratch = (os.path.abspath(a) for a in sys.argv[1:4])
    if os.geteuid() != 0:
        print("skipped: the peers need the ports 21 and 25 (root)")
        return 77
    name = os.path.splitext(os.path.basename(script))[0]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(os.path.join(scratch, "mail"))
    os.makedirs(os.path.join(scratch, "www"))
    os.makedirs(os.path.join(scratch, "pub"))
    fixtures = os.path.join(os.path.dirname(script), name + ".d")
    if os.path.isdir(fixtures):
        for f in os.listdir(fixtures):
            shutil.copy(os.path.join(fixtures, f), scratch)
            shutil.copy(os.path.join(fixtures, f), os.path.join(scratch, "www"))
            shutil.copy(os.path.join(fixtures, f), os.path.join(scratch, "pub"))
    shutil.copy(script, scratch)
    peers = []
    try:
        smtp, _ = start("smtp", 25, os.path.join(scratch, "mail"))
        peers.append(smtp)
        ftp, _ = start("ftp", 21, os.path.join(scratch, "pub"))
        peers.append(ftp)
        http, http_port = start("http", 0, os.path.join(scratch, "www"))
        peers.append(http)
        env = dict(os.environ, KIV_HTTP_PORT=str(http_port))
        run = subprocess.run([kiv, "-n", name + ".kiv"], cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=120)
    finally:
        for p in peers:
            p.kill()
            p.wait()
    out = run.stdout.decode("latin-1")
    mails = sorted(os.listdir(os.path.join(scratch, "mail")), key=lambda f: int(f.split(".")[0]))
    for m in mails:
        with open(os.path.join(scratch, "mail", m), "rb") as f:
            out += "--- mail %s\n" % m.split(".")[0] + f.read().decode("latin-1").replace("\r\n", "\n")
    with open(os.path.join(os.path.dirname(script), name + ".out"), encoding="latin-1", newline="") as f:
        expected = f.read()
    err = run.stderr.decode("latin-1")
    shutil.rmtree(scratch, ignore_errors=True)
    if out != expected:
        print("output of %s.kiv differs (exit %d)\n--- expected\n%s\n--- actual\n%s\n--- stderr\n%s"
              % (name, run.returncode, expected, out, err))
        return 1
    if "Sanitizer" in err or "runtime error:" in err:
        print("%s.kiv: sanitizer report\n%s" % (name, err))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
