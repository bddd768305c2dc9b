"""Runs a kiv script against the test peers: the ports of the peers echo,
bulk, silent, chunks, packet, web, hangup and drip are its script arguments
1 to 8 (shell.scriptArgs 2 to 9). Its output,
followed by the packet peer's log, must equal the .out file beside it; a
sanitizer report fails it too. Usage: run_peer_script.py KIV SCRIPT"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402

ORDER = ["echo", "bulk", "silent", "chunks", "packet", "web", "hangup", "drip"]


def main():
    kiv, script = sys.argv[1], sys.argv[2]
    started = [peers.Peer(peers.MODES[m]) for m in ORDER]
    try:
        run = subprocess.run([kiv, "-n", os.path.basename(script)] + [str(p.port) for p in started],
                             cwd=os.path.dirname(script), capture_output=True, timeout=120,
                             stdin=subprocess.DEVNULL)
    finally:
        time.sleep(0.3)  # the peer logs what the script's end sent
        for p in started:
            p.stop()
    packet_log = started[ORDER.index("packet")].log
    out = run.stdout.decode("latin-1") + "--- packet peer\n" + "".join(l + "\n" for l in packet_log)
    err = run.stderr.decode("latin-1")
    with open(os.path.splitext(script)[0] + ".out", encoding="latin-1") as f:
        expected = f.read()
    failed = False
    if out != expected:
        print("output differs (exit %d)\n--- expected\n%s--- actual\n%s--- stderr\n%s" % (run.returncode, expected, out, err))
        failed = True
    if "Sanitizer" in err or "runtime error:" in err:
        print("sanitizer report\n" + err)
        failed = True
    if os.environ.get("KIV_SHOW_OUTPUT"):
        sys.stdout.write(out)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
