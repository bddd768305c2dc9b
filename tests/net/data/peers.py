#!/usr/bin/env python3
"""Loopback peers for the network client tests.

    peers.py KIND PORT [ARGS...]

Listens on 127.0.0.1:PORT (0: a free port), writes the port on the first
line of standard output, and serves until it is killed.

  smtp PORT DIR [reject]   aiosmtpd; each message goes to DIR/N.mail as
                           "from\\nto,to\\n" + data; `reject` answers 550
                           to RCPT
  http PORT DIR            http.server over the files of DIR
  ftp PORT DIR [BANNER]    pyftpdlib: anonymous reads DIR, user "u" with
                           password "p" may write there; a BANNER above 75
                           characters makes a multi-line greeting; the
                           BANNER "nosize" refuses SIZE instead
  pop3 PORT                a POP3 peer with user "u", password "p" and two
                           messages; RETR of 3 answers -ERR
  record PORT FILE REPLY   one connection: what arrives until a blank line
                           goes to FILE, then REPLY (\\r \\n escapes) is
                           sent; REPLY "-" stays silent and open
  lines PORT FILE R1 R2..  one connection: R1 at once, then one reply per
                           line received (all lines go to FILE)
"""
import os
import socket
import socketserver
import sys
import threading
import time


def announce(port):
    print(port, flush=True)


def serve_forever():
    while True:
        time.sleep(3600)


def smtp(port, folder, reject=False):
    from aiosmtpd.controller import Controller
    count = [0]

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, options):
            if reject:
                return "550 no such user here"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            count[0] += 1
            data = envelope.original_content or envelope.content
            with open(os.path.join(folder, "%d.mail" % count[0]), "wb") as f:
                f.write((envelope.mail_from + "\n" + ",".join(envelope.rcpt_tos) + "\n").encode())
                f.write(data)
            return "250 Message accepted"

    if port == 0:
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
    controller = Controller(Handler(), hostname="127.0.0.1", port=port)
    controller.start()
    announce(port)
    serve_forever()


def http(port, folder):
    import functools
    import http.server
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    announce(server.server_address[1])
    server.serve_forever()


def ftp(port, folder, banner=None):
    import logging
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
    logging.basicConfig(level=logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_user("u", "p", folder, perm="elradfmw")
    authorizer.add_anonymous(folder)
    handler = FTPHandler
    if banner == "nosize":
        class NoSize(FTPHandler):
            def ftp_SIZE(self, path):
                self.respond("502 SIZE not implemented.")
        handler, banner = NoSize, None
    handler.authorizer = authorizer
    handler.passive_ports = None
    handler.auth_failed_timeout = 0.1
    if banner:
        handler.banner = banner.replace("\\n", "\n")
    server = FTPServer(("127.0.0.1", port), handler)
    announce(server.socket.getsockname()[1])
    server.serve_forever()


MESSAGES = {"1": b"Subject: one\r\n\r\nfirst body\r\n", "2": b"Subject: two\r\n\r\n..dot line\r\nend\r\n"}


class Pop3(socketserver.StreamRequestHandler):
    def reply(self, text):
        self.wfile.write(text.encode() + b"\r\n")

    def handle(self):
        self.reply("+OK POP3 ready")
        user = None
        deleted = set()
        for raw in self.rfile:
            words = raw.decode().strip().split(" ")
            cmd, arg = words[0].upper(), words[1] if len(words) > 1 else ""
            if cmd == "USER":
                user = arg
                self.reply("+OK")
            elif cmd == "PASS":
                self.reply("+OK logged in" if user == "u" and arg == "p" else "-ERR bad login")
            elif cmd == "LIST":
                self.reply("+OK %d messages" % len(MESSAGES))
                time.sleep(0.2)
                listing = "".join("%s %d\r\n" % (k, len(v)) for k, v in MESSAGES.items() if k not in deleted)
                self.wfile.write(listing.encode() + b".\r\n")
            elif cmd == "RETR":
                if arg not in MESSAGES or arg in deleted:
                    self.reply("-ERR no such message")
                    continue
                self.reply("+OK %d octets" % len(MESSAGES[arg]))
                self.wfile.write(MESSAGES[arg] + b".\r\n")
            elif cmd == "DELE":
                deleted.add(arg)
                with open(os.environ.get("POP3_LOG", os.devnull), "a") as log:
                    log.write("DELE %s\n" % arg)
                self.reply("+OK deleted")
            elif cmd == "QUIT":
                self.reply("+OK bye")
                return
            else:
                self.reply("-ERR unknown")


def pop3(port):
    socketserver.ThreadingTCPServer.allow_reuse_address = True
    server = socketserver.ThreadingTCPServer(("127.0.0.1", port), Pop3)
    announce(server.server_address[1])
    server.serve_forever()


def unescape(text):
    return text.replace("\\r", "\r").replace("\\n", "\n").encode("latin-1")


def listener(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(4)
    announce(s.getsockname()[1])
    return s


def record(port, path, reply):
    s = listener(port)
    conn, _ = s.accept()
    data = b""
    conn.settimeout(10)
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    with open(path, "wb") as f:
        f.write(data)
    if reply == "-":
        serve_forever()
    conn.sendall(unescape(reply))
    conn.close()
    serve_forever()


def lines(port, path, replies):
    s = listener(port)
    conn, _ = s.accept()
    stream = conn.makefile("rb")
    with open(path, "wb") as log:
        conn.sendall(unescape(replies[0]))
        for reply in replies[1:]:
            line = stream.readline()
            if not line:
                break
            log.write(line)
            log.flush()
            if reply != "-":
                conn.sendall(unescape(reply))
    serve_forever()


def main():
    kind, port, args = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    if kind == "smtp":
        smtp(port, args[0], len(args) > 1 and args[1] == "reject")
    elif kind == "http":
        http(port, args[0])
    elif kind == "ftp":
        ftp(port, args[0], args[1] if len(args) > 1 else None)
    elif kind == "pop3":
        pop3(port)
    elif kind == "record":
        record(port, args[0], args[1])
    elif kind == "lines":
        lines(port, args[0], args[1:])
    else:
        sys.exit("unknown peer " + kind)


if __name__ == "__main__":
    main()
