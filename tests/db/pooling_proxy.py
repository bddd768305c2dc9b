"""A pooling proxy of the MySQL protocol on loopback, for the database tests.

Each client logs in through a server connection of its own, which the proxy
then puts into its pool; every later command of any client runs on whatever
pooled connection is idle, the one that logged in another client first, so
that two clients' statements always cross over. A client's thread id (the
one its greeting named) then belongs to a connection that serves others, as
behind a pooling proxy. The proxy keeps each client's database: it follows
COM_INIT_DB and USE, and selects the client's database on a pooled
connection before a command when that connection is in another one.

A query that holds the barrier word waits until that many clients have sent
one, so that every client has logged in before the statements that follow.

With a source address for its server connections, the proxy opens each with
a PROXY protocol header that names the client, as a pool in front of a
server that trusts it (proxy_protocol_networks) may.

The proxy listens on loopback TCP (a free port of 127.0.0.1 unless given
an address), or on a Unix socket at a path it is given; its upstream is a
TCP address, or the path of the server's socket.
"""

import os
import re
import socket
import threading

# Bounds of waits on other clients, as long as a loaded machine may take.
WAIT_LIMIT = 60.0

COM_QUIT, COM_INIT_DB, COM_QUERY = 1, 2, 3
SERVER_MORE_RESULTS_EXISTS = 0x0008
CLIENT_DEPRECATE_EOF = 1 << 24
USE = re.compile(rb"^\s*(?:/\*.*?\*/\s*)*use\s+`?([A-Za-z0-9_$]+)`?\s*;?\s*$", re.S | re.I)


def read_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_packet(s):
    """One protocol packet: (sequence, payload); continuations joined."""
    payload = b""
    while True:
        header = read_exact(s, 4)
        length = int.from_bytes(header[:3], "little")
        payload += read_exact(s, length)
        if length < 0xffffff:
            return header[3], payload


def write_packet(s, sequence, payload):
    # Payloads here stay below 16 MB.
    s.sendall(len(payload).to_bytes(3, "little") + bytes([sequence & 0xff]) + payload)


def lenenc(data, at):
    """A length-encoded integer at `at`: (value, position after it)."""
    first = data[at]
    if first < 0xfb:
        return first, at + 1
    size = {0xfc: 2, 0xfd: 3, 0xfe: 8}[first]
    return int.from_bytes(data[at + 1:at + 1 + size], "little"), at + 1 + size


def ok_status(payload):
    _, at = lenenc(payload, 1)
    _, at = lenenc(payload, at)
    return int.from_bytes(payload[at:at + 2], "little")


def plain_greeting(payload):
    """The server's greeting without CLIENT_DEPRECATE_EOF and MariaDB's
    extended capabilities, so that every result ends with EOF packets."""
    at = payload.index(b"\0", 1) + 1 + 4 + 8 + 1  # version, thread id, scramble, filler
    data = bytearray(payload)
    upper = at + 2 + 1 + 2
    caps = int.from_bytes(data[upper:upper + 2], "little") & ~(CLIENT_DEPRECATE_EOF >> 16)
    data[upper:upper + 2] = caps.to_bytes(2, "little")
    extended = upper + 2 + 1 + 6
    data[extended:extended + 4] = b"\0\0\0\0"
    return bytes(data)


class Backend:
    def __init__(self, sock, owner):
        self.sock, self.owner, self.schema, self.busy = sock, owner, None, False


class PoolingProxy:
    def __init__(self, upstream, barrier=b"kiv_pool_barrier", clients=2, rotate=False, proxy_source=None,
                 listen_path=None, listen=("127.0.0.1", 0)):
        # rotate: each command takes the pooled connection after the one the
        # command before took, whoever sent it. proxy_source: the address
        # the server connections come from, each opened with a PROXY
        # protocol (v1) header naming the client that logged in through it,
        # so that the server shows that client's own address and port.
        self.upstream, self.barrier, self.clients, self.rotate = upstream, barrier, clients, rotate
        self.proxy_source = proxy_source
        self.turn = 0
        self.lock = threading.Condition()
        self.backends = []
        self.barrierCount = 0
        self.faults = []  # why a client was cut off, for the test's report
        self.sockets = []
        if listen_path:
            self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.server.bind(listen_path)
            os.chmod(listen_path, 0o777)  # any local user may come in
            self.server.listen(16)
            self.port = None
        else:
            self.server = socket.create_server(listen)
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
            threading.Thread(target=self._serve, args=(client, number), daemon=True).start()

    def _login(self, client, owner):
        """Relays the greeting and the login; the server connection when it
        let the client in."""
        if self.proxy_source:
            server = socket.create_connection(self.upstream, source_address=(self.proxy_source, 0))
            (client_host, client_port), (server_host, server_port) = client.getpeername(), server.getpeername()
            server.sendall(b"PROXY TCP4 %s %s %d %d\r\n" % (client_host.encode(), server_host.encode(),
                                                             client_port, server_port))
        elif isinstance(self.upstream, str):
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(self.upstream)
        else:
            server = socket.create_connection(self.upstream)
        self.sockets.append(server)
        sequence, greeting = read_packet(server)
        write_packet(client, sequence, plain_greeting(greeting) if greeting[0] == 10 else greeting)
        if greeting[0] != 10:
            return None
        while True:
            write_packet(server, *read_packet(client))
            sequence, reply = read_packet(server)
            write_packet(client, sequence, reply)
            if reply[0] == 0x00:
                backend = Backend(server, owner)
                with self.lock:
                    self.backends.append(backend)
                return backend
            if reply[0] == 0xff:
                return None

    def _acquire(self, owner):
        with self.lock:
            while True:
                idle = [b for b in self.backends if not b.busy]
                if idle and self.rotate:
                    self.turn += 1
                    idle = self.backends[self.turn % len(self.backends):] + self.backends
                    idle = [b for b in idle if not b.busy]
                if idle:
                    chosen = idle[0] if self.rotate else next((b for b in idle if b.owner != owner), idle[0])
                    chosen.busy = True
                    return chosen
                if not self.lock.wait(WAIT_LIMIT):
                    raise TimeoutError("no pooled connection came free")

    def _release(self, backend, sound):
        """A connection that failed mid-command leaves the pool."""
        with self.lock:
            backend.busy = False
            if not sound:
                self.backends.remove(backend)
            self.lock.notify_all()

    @staticmethod
    def _hand_on(client, packets):
        # The client may have gone; the reply is read whole all the same.
        for sequence, payload in packets:
            try:
                write_packet(client, sequence, payload)
            except OSError:
                return

    def _wait_barrier(self):
        with self.lock:
            self.barrierCount += 1
            self.lock.notify_all()
            self.lock.wait_for(lambda: self.barrierCount >= self.clients, WAIT_LIMIT)

    def _select(self, backend, schema):
        if schema is None or backend.schema == schema:
            return
        write_packet(backend.sock, 0, bytes([COM_INIT_DB]) + schema)
        _, reply = read_packet(backend.sock)
        if reply[0] == 0x00:
            backend.schema = schema

    def _reply(self, backend, client):
        """Hands on the whole reply of a query (every result of it); the
        client may have gone. The first packet's first byte."""
        first = None
        while True:
            packets = [read_packet(backend.sock)]
            payload = packets[0][1]
            first = payload[0] if first is None else first
            if payload[0] == 0x00:
                more = ok_status(payload) & SERVER_MORE_RESULTS_EXISTS
            elif payload[0] in (0xff, 0xfb):
                more = 0
            else:
                for _ in range(2):  # the column definitions, then the rows, each ended by EOF or ERR
                    while True:
                        packets.append(read_packet(backend.sock))
                        p = packets[-1][1]
                        if p[0] == 0xff:
                            break
                        if p[0] == 0xfe and len(p) < 9:
                            break
                    if p[0] == 0xff:
                        break
                more = int.from_bytes(p[3:5], "little") & SERVER_MORE_RESULTS_EXISTS if p[0] == 0xfe else 0
            self._hand_on(client, packets)
            if not more:
                return first

    def _serve(self, client, owner):
        schema = None
        try:
            if not self._login(client, owner):
                return
            while True:
                sequence, command = read_packet(client)
                if command[0] == COM_QUIT:
                    return
                if command[0] == COM_QUERY and self.barrier in command:
                    self._wait_barrier()
                backend = self._acquire(owner)
                sound = False
                try:
                    self._select(backend, schema)
                    write_packet(backend.sock, sequence, command)
                    if command[0] == COM_QUERY:
                        first = self._reply(backend, client)
                    else:
                        reply = read_packet(backend.sock)
                        first = reply[1][0]
                        self._hand_on(client, [reply])
                    use = USE.match(command[1:]) if command[0] == COM_QUERY else None
                    if first == 0x00 and (command[0] == COM_INIT_DB or use):
                        schema = backend.schema = command[1:] if command[0] == COM_INIT_DB else use.group(1)
                    sound = True
                finally:
                    self._release(backend, sound)
        except (OSError, EOFError, TimeoutError) as e:
            self.faults.append("client %d: %r" % (owner, e))
        finally:
            client.close()

    def close(self):
        self.server.close()
        for s in self.sockets:
            try:
                s.close()
            except OSError:
                pass
