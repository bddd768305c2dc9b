"""TCP peers for the socket tests, on 127.0.0.1 with a free port each.

Plain peers: echo, bulk (5,000 bytes, then close), silent (never answers),
chunks (answers each request in two chunks 300 ms apart), split ("25" and,
100 ms later, "0 OK"), hangup (closes at once), drip (one byte every
200 ms).

The web peer answers a bare GET by its path: /whole (Content-Length 5 and
the 5 bytes, then stays open), /plain (no length, then the close), /cut and
/stall (100 of 1000 bytes announced, then the close or silence), /unsized
(no length, 9 bytes, then silence), /huge (announces 300,000,000 bytes),
/hangup (closes), /drip (1000 bytes announced, one sent every 200 ms),
/cutstatus and /cutheader (the close inside the status line or the
header), /chunked (a whole chunked reply, then silence), /created (status
201 and a body, then the close), /longcut (a header past 64 KiB, then the
close before its empty line), /longheader (the same header ended, a length
of 5 and 10 bytes), /chunkcut (the close inside a chunk), /chunkbad (a chunk
size that is no number), /chunkmore (bytes after the last chunk),
/status20x, /statusnone and /status1000 (status lines without a status),
/colonless (4 MiB of header lines without a colon, a length of 5, the body,
then the close), /colonsilent (the same lines, the header's end and then
silence), /longstatus (a status line of 64 MiB, the header's end, a body,
then the close); any other path gets silence.

The packet peer speaks the packet protocol, written from its description:
it checks the 51-byte request byte by byte, answers with "S1", logs every
header and body it receives and echoes each class packet as a full value
packet (attribute byte 0 in front, padded to 8 bytes). Commands inside a
string value steer it: #logout, #goodbye, #twice, #crypt-on, #crypt-off,
#len:N (a bare header announcing N), #short (a body shorter than announced).
The session id "reject" is refused, "mute" never answered; "quiet" is
answered and then nothing more; "split" gets its reply in two pieces;
"eager" gets its reply and the packet of the integer 42 in one write;
"drip" gets a header announcing 1,000 bytes and one body byte every 200 ms;
"cut" gets the reply's first bytes and then the close; "dripreply" gets its
reply one byte every 200 ms; "long" gets 1,100 bytes without a NUL.
Every peer logs a line once the request has come.

Run alone, `peers.py MODE` prints the port on one line and serves until it
is killed (or for at most a minute)."""

import socket
import struct
import sys
import threading
import time

sys.path.insert(0, __import__("os").path.dirname(__file__))
import gost  # noqa: E402

TEST_KEY = "00112233445566778899AABBCCDDEEFF" "0123456789abcdef0123456789ABCDEF"
# The initial vector of the packet protocol: "KIVSOCKV" as two words.
PACKET_IV = struct.unpack("<II", b"KIVSOCKV")
LIFETIME = 60


class Peer:
    def __init__(self, handler, port=0):
        self.handler = handler
        self.logs = []  # one list per connection, in the order of accepting
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", port))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.stopped = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.server.settimeout(0.2)
        while not self.stopped:
            try:
                conn, _ = self.server.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            log = []
            self.logs.append(log)
            threading.Thread(target=self._run, args=(conn, log), daemon=True).start()

    @property
    def log(self):
        return [line for log in self.logs for line in log]

    def _run(self, conn, log):
        try:
            self.handler(log, conn)
        except OSError:
            pass
        finally:
            conn.close()

    def stop(self):
        self.stopped = True
        self.thread.join(1)  # the listening socket goes once accept has returned
        self.server.close()


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def drain(conn):
    while conn.recv(4096):
        pass


def echo(log, conn):
    while True:
        data = conn.recv(4096)
        if not data:
            return
        conn.sendall(data)


def bulk(log, conn):
    conn.sendall(bytes(ord("a") + i % 26 for i in range(5000)))
    conn.shutdown(socket.SHUT_WR)
    drain(conn)


def silent(log, conn):
    drain(conn)


def chunks(log, conn):
    while conn.recv(4096):
        conn.sendall(b"first")
        time.sleep(0.3)
        conn.sendall(b"second")


def split(log, conn):
    while conn.recv(4096):
        conn.sendall(b"25")
        time.sleep(0.1)
        conn.sendall(b"0 OK")


def hangup(log, conn):
    log.append("connected")


def drip(log, conn, pause=0.2, count=LIFETIME * 5, first=b""):
    """`first`, then one byte every `pause` seconds until the count or the close."""
    conn.sendall(first)
    for _ in range(count):
        time.sleep(pause)
        conn.sendall(b"d")


def dripping(log, conn):
    log.append("connected")
    drip(log, conn)


# Header lines of 70,000 bytes in all.
LONG_HEADER = b"".join(b"X-Pad-%04d: %s\r\n" % (k, b"p" * 56) for k in range(1000))


# Header lines without a colon, 4 MiB in all: a search for each line's
# colon that runs on to the next colon anywhere looks at the rest of the
# header once a line.
COLONLESS = b"x\r\n" * ((4 << 20) // 3)
# The length of a status line that comes in thousands of receives.
LONG_STATUS = 64 << 20


def http_reply(length, body):
    return b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % length + body


def web(log, conn):
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            return
        request += chunk
    path = request.split(b" ")[1].decode("latin-1")
    log.append("GET " + path)
    if path == "/whole":
        conn.sendall(http_reply(5, b"hello"))
    elif path == "/plain":
        conn.sendall(b"HTTP/1.0 200 OK\r\n\r\nno length")
        return
    elif path == "/cut":
        conn.sendall(http_reply(1000, b"c" * 100))
        return
    elif path == "/stall":
        conn.sendall(http_reply(1000, b"s" * 100))
    elif path == "/unsized":
        conn.sendall(b"HTTP/1.0 200 OK\r\n\r\nno length")
    elif path == "/huge":
        conn.sendall(http_reply(300000000, b"h" * 100))
    elif path == "/hangup":
        return
    elif path == "/cutstatus":
        conn.sendall(b"HTTP/1.0 20")
        return
    elif path == "/cutheader":
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Le")
        return
    elif path == "/chunked":
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
    elif path == "/longcut":
        # A header past 64 KiB without its empty line, then the close.
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n" + LONG_HEADER)
        return
    elif path == "/longheader":
        # A header past 64 KiB that ends: its length still ends the body.
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n" + LONG_HEADER + b"\r\nhelloEXTRA")
    elif path == "/chunkcut":
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nhel")
        return
    elif path == "/chunkbad":
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n")
        return
    elif path == "/chunkmore":
        # Bytes after the last chunk's empty line are no part of the reply.
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nEXTRA")
    elif path in ("/status20x", "/statusnone", "/status1000"):
        line = {"/status20x": b"HTTP/1.1 20x OK", "/statusnone": b"HTTP/1.1", "/status1000": b"HTTP/1.1 1000 OK"}[path]
        conn.sendall(line + b"\r\n\r\nbody")
        return
    elif path == "/colonless":
        conn.sendall(b"HTTP/1.0 200 OK\r\n" + COLONLESS + b"Content-Length: 5\r\n\r\nhello")
        return
    elif path == "/colonsilent":
        conn.sendall(b"HTTP/1.0 200 OK\r\n" + COLONLESS + b"\r\n")
    elif path == "/longstatus":
        piece = b"O" * (1 << 20)
        conn.sendall(b"HTTP/1.0 200 " + piece[13:])
        for _ in range(LONG_STATUS // len(piece) - 1):
            conn.sendall(piece)
        conn.sendall(b"\r\n\r\nlong")
        return
    elif path == "/created":
        conn.sendall(b"HTTP/1.0 201 Created\r\n\r\nmade")
        return
    elif path == "/drip":
        drip(log, conn, count=1000, first=http_reply(1000, b""))
    drain(conn)


def value_packet(class_packet):
    """A data packet holding a full value packet (attribute byte 0 first)."""
    reply = b"\x00" + class_packet
    reply += bytes(-len(reply) % 8)
    return struct.pack("<Bi3x", 0, len(reply)) + reply


def hexed(data):
    return data.hex(" ").upper() if data else "-"


def packet(log, conn):
    request = read_exactly(conn, 51)
    if request is None:
        return
    end = request.index(0, 1) if 0 in request[1:] else 51
    ident = request[1:end].decode("latin-1")
    tail_ok = end < 51 and all(b == 0 for b in request[end:])
    log.append("request kind %d id '%s' tail %s" % (request[0], ident, "zero" if tail_ok else "BAD"))
    if ident == "mute":
        drain(conn)
        return
    if ident == "reject":
        conn.sendall(b"\x00")
        return
    if ident == "cut":
        conn.sendall(b"\x01AB")
        return
    if ident == "long":
        conn.sendall(b"\x01" + b"L" * 1099)
        drain(conn)
        return
    if ident == "dripreply":
        for byte in b"\x01DRIPREPLY\x00":
            conn.sendall(bytes([byte]))
            time.sleep(0.2)
        drain(conn)
        return
    if ident == "quiet":
        conn.sendall(b"\x01QUIET\x00")
        drain(conn)
        return
    if ident == "split":
        conn.sendall(b"\x01S")
        time.sleep(0.2)
        conn.sendall(b"PLIT\x00")
    elif ident == "eager":
        conn.sendall(b"\x01EAGER\x00" + value_packet(struct.pack("<HHi", ord("i"), 0, 42)))
    elif ident == "drip":
        conn.sendall(b"\x01DRIP\x00")
        drip(log, conn, count=1000, first=struct.pack("<Bi3x", 0, 1000))
        return
    else:
        conn.sendall(b"\x01S%d\x00" % len(log))
    key = None
    while True:
        header = read_exactly(conn, 8)
        if header is None:
            log.append("closed")
            return
        kind, length = header[0], struct.unpack_from("<i", header, 1)[0]
        if kind in (3, 4):
            log.append("%s header %s" % ("logout" if kind == 3 else "goodbye", hexed(header)))
            return
        body = read_exactly(conn, length)
        plain = gost.ofb(body, key, PACKET_IV) if key else body
        log.append("header %s" % hexed(header))
        if key:
            log.append("wire %s" % hexed(body))
        log.append("body %s" % hexed(plain))
        reply = b"\x00" + plain
        reply += bytes(-len(reply) % 8)
        wire = gost.ofb(reply, key, PACKET_IV) if key else reply
        data = struct.pack("<Bi3x", 0, len(reply)) + wire
        if b"#logout" in plain:
            conn.sendall(b"\x03" + bytes(7))
        elif b"#goodbye" in plain:
            conn.sendall(b"\x04" + bytes(7))
            return
        elif b"#len:" in plain:
            text = plain[plain.index(b"#len:") + 5:].split(b"\x00")[0]
            conn.sendall(struct.pack("<Bi3x", 0, int(text)))
        elif b"#short" in plain:
            conn.sendall(struct.pack("<Bi3x", 0, 64) + reply[:10])
        elif b"#twice" in plain:
            conn.sendall(data + data)
        else:
            conn.sendall(data)
        if b"#crypt-on" in plain:
            key = gost.key_words(TEST_KEY)
        elif b"#crypt-off" in plain:
            key = None


MODES = {"echo": echo, "bulk": bulk, "silent": silent, "chunks": chunks, "split": split, "packet": packet,
         "web": web, "hangup": hangup, "drip": dripping}


def main():
    peer = Peer(MODES[sys.argv[1]])
    print(peer.port, flush=True)
    time.sleep(LIFETIME)


if __name__ == "__main__":
    main()
