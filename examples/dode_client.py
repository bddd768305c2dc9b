#!/usr/bin/env python3
"""A small client of dode in Python's standard library.

    python3 dode_client.py [port]      runs the walk-through below against a
                                       dode on 127.0.0.1 (port 55681 unless
                                       given): open, run, set, get, call,
                                       leave, come back, end.

Every request is its byte length in decimal, a blank and the bytes. Replies
begin with a code and a blank: "0 length=<n>\\n" then n bytes, "0 Ok\\n",
"0 session=<id>\\n", or "1 " and a message. Values travel as value packets
(the README's table gives their bytes): `unpack` reads integers (32 and 64
bits, characters), reals, strings and patterns, logicals and masks, nulls,
no value, dates, integer, real, string and logical arrays, arrays of values
(dates, say), matrices, tables and collections (a `Collection`, which keeps
the items' names); `pack` writes them from Python ints, floats, strings,
bytes, bools, None, dates, lists (integers or reals with None as an array
with its null mask, strings with None as a string array with null items,
dates as an array of dates, integers past 32 bits as a collection of 64-bit
integers), `Collection`, `Matrix` and `Table`. Texts, script output
included, are UTF-8; one that is not comes back as its bytes. A date that
Python's datetime can not hold (month 0, as a MariaDB `year` column gives)
comes back as a `KivDate` of its fields. A Kiv date holds whole seconds and
no time zone: `pack` refuses a datetime with a time zone or with
microseconds (ValueError) rather than drop them. A reply or packet whose
length is negative, not a number or past the bytes that came is refused
with DodeError.
"""

import collections
import datetime
import socket
import struct
import sys
import time

DEFAULT_PORT = 55681

# Type codes of the packets this client reads and writes.
T_VOID, T_INT, T_REAL, T_STRING, T_LOGICAL, T_NULL, T_DATE = b"\0", b"i", b"r", b"s", b"l", b"0", b"d"
T_IARRAY, T_RARRAY, T_SARRAY, T_LARRAY = b"I", b"R", b"S", b"L"
T_MATRIX, T_TABLE, T_COLLECTION, T_ARRAY = b"M", b"T", b"c", b"Y"
T_VARIABLE = b"&"

# Subtypes of integer packets: a 64-bit integer (body int64) and a character
# (body one byte); every other subtype has an int32 body.
ST_BIGINT, ST_CHAR = ord("e"), ord("h")
# A string of this subtype is a pattern: its 16-bit flags follow the bytes.
ST_PATTERN = 301
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1
INT64_MIN, INT64_MAX = -2**63, 2**63 - 1
# The longest reply dode sends: its lengths are 32-bit numbers.
MAX_REPLY = INT32_MAX


class DodeError(Exception):
    """A reply with code 1: the daemon's message."""


class Matrix(list):
    """A real matrix: a list of rows of equal length, each a list of floats."""


class Collection(list):
    """A collection: its items in order, and `names`, the name of each item
    (None for an unnamed one)."""

    def __init__(self, items=(), names=None):
        super().__init__(items)
        self.names = list(names) if names is not None else [None] * len(self)


# A date as the packet carries it, for one that datetime can not hold;
# `pack` writes it back as it came.
KivDate = collections.namedtuple("KivDate", "year month day hour minute second")


class Table(dict):
    """A table: its columns by name, in order, each a list; `indexes` names
    the columns that have a search index."""

    def __init__(self, columns=(), indexes=()):
        super().__init__(columns)
        self.indexes = list(indexes)


def _head(code, subtype=0):
    # attribute flag 0, 16-bit type code, 16-bit subtype
    return struct.pack("<Bhh", 0, ord(code), subtype)


def _array(code, form, items):
    # sorted mark 0, count, null-mask flag 0, then the items
    return _head(code) + struct.pack("<BiB", 0, len(items), 0) + struct.pack("<%d%s" % (len(items), form), *items)


def pack(value, wide=False):
    """The value packet of a Python value; `wide` writes an int in the
    64-bit form."""
    if isinstance(value, bool):
        return _head(T_LOGICAL) + struct.pack("<hI", 1, 1 if value else 0)
    if isinstance(value, int):
        if INT32_MIN <= value <= INT32_MAX and not wide:
            return _head(T_INT) + struct.pack("<i", value)
        if INT64_MIN <= value <= INT64_MAX:
            return _head(T_INT, ST_BIGINT) + struct.pack("<q", value)
        raise OverflowError("%d does not fit in 64 bits" % value)
    if isinstance(value, float):
        return _head(T_REAL) + struct.pack("<d", value)
    if _is_text(value):
        data = _bytes(value)
        return _head(T_STRING) + struct.pack("<i", len(data)) + data
    if value is None:
        return _head(T_NULL) + struct.pack("<i", 0)
    if isinstance(value, (datetime.date, KivDate)):
        return _pack_date(value)
    if isinstance(value, Matrix):
        columns = len(value[0]) if value else 0
        cells = [float(x) for row in value for x in row]
        if len(cells) != len(value) * columns:
            raise ValueError("the rows of a matrix differ in length")
        return _head(T_MATRIX) + struct.pack("<ii%dd" % len(cells), len(value), columns, *cells)
    if isinstance(value, Table):
        names = list(value)
        body = b"".join(_bytes(name) + b"\0" + pack(column) for name, column in value.items())
        indexes = [names.index(name) for name in value.indexes]
        return (_head(T_TABLE) + struct.pack("<i", len(names)) + body +
                struct.pack("<i%di" % len(indexes), len(indexes), *indexes))
    if isinstance(value, Collection):
        return pack_collection(value, value.names)
    if isinstance(value, (list, tuple)):
        items = list(value)
        if items and all(isinstance(x, bool) for x in items):
            # bit count 1, one bit set (bit count, word count, words), no bit names
            words = [0] * ((len(items) + 31) // 32)
            for i, bit in enumerate(items):
                words[i // 32] |= bit << (i % 32)
            return (_head(T_LARRAY) + struct.pack("<hiii", 1, 1, len(items), len(words)) +
                    struct.pack("<%dIh" % len(words), *words, 0))
        if items and all(isinstance(x, float) for x in items):
            return _array(T_RARRAY, "d", items)
        if items and all(isinstance(x, int) and not isinstance(x, bool) for x in items):
            if all(INT32_MIN <= x <= INT32_MAX for x in items):
                return _array(T_IARRAY, "i", items)
            # an integer array holds 32 bits: wider ones go as a collection
            return pack_collection(items, wide=True)
        array = _pack_array_with_nulls(items)
        if array:
            return array
        return pack_collection(items)
    raise TypeError("no packet for %r" % type(value))


def pack_collection(items, names=None, wide=False):
    """A collection: sorted mark 0, count, then each item's name ending in a
    NUL (a lone NUL when unnamed) and its complete packet."""
    names = names or [None] * len(items)
    body = b"".join(_bytes(name or "") + b"\0" + pack(x, wide) for name, x in zip(names, items))
    return _head(T_COLLECTION) + struct.pack("<BI", 0, len(items)) + body


def _bytes(text):
    return text.encode() if isinstance(text, str) else bytes(text)


def _is_text(value):
    return isinstance(value, (str, bytes, bytearray))


def _text(data):
    """Bytes as a text when they are UTF-8, else the bytes themselves."""
    try:
        return data.decode()
    except UnicodeDecodeError:
        return bytes(data)


def _pack_date(value):
    """A date: day, month, hour, minute, second one byte each, int32 year."""
    if isinstance(value, KivDate):
        t = value
    elif isinstance(value, datetime.datetime):
        # A Kiv date has whole seconds and no time zone: neither is dropped.
        if value.utcoffset() is not None:
            raise ValueError("a datetime with a time zone has no Kiv date: "
                             "convert it to the session's local time and drop tzinfo")
        if value.microsecond:
            raise ValueError("a Kiv date holds whole seconds: %s has microseconds" % value.isoformat())
        t = KivDate(value.year, value.month, value.day, value.hour, value.minute, value.second)
    else:
        t = KivDate(value.year, value.month, value.day, 0, 0, 0)
    return _head(T_DATE) + struct.pack("<5Bi", t.day, t.month, t.hour, t.minute, t.second, t.year)


def _date(data, p):
    """A date's body: a datetime, or a `KivDate` when datetime can not hold it."""
    day, month, hour, minute, second, year = struct.unpack_from("<5Bi", data, p)
    try:
        return datetime.datetime(year, month, day, hour, minute, second)
    except ValueError:
        return KivDate(year, month, day, hour, minute, second)


def _pack_array_with_nulls(items):
    """The packet of a list of integers (32 bits) or of reals, with None
    among them, as an array with its null mask; of strings as a string
    array (length -1 for None); of dates (None among them too) as an array
    of dates; None for any other list."""
    present = [x for x in items if x is not None]
    if not present:
        return None
    if all(_is_text(x) for x in present):
        # sorted mark, count, each item's int32 length (-1 for null) and bytes
        data = [None if x is None else _bytes(x) for x in items]
        return _head(T_SARRAY) + struct.pack("<Bi", 0, len(data)) + b"".join(
            struct.pack("<i", -1) if x is None else struct.pack("<i", len(x)) + x for x in data)
    if all(isinstance(x, (datetime.date, KivDate)) for x in present):
        # int32 item type, then a collection's class part of type 'Y'
        body = b"".join(b"\0" + pack(x) for x in items)
        return (_head(T_ARRAY) + struct.pack("<i", ord(T_DATE)) +
                struct.pack("<hhBI", ord(T_ARRAY), 0, 0, len(items)) + body)
    if all(isinstance(x, int) and not isinstance(x, bool) and INT32_MIN <= x <= INT32_MAX for x in present):
        code, form, zero = T_IARRAY, "i", 0
    elif all(isinstance(x, float) for x in present):
        code, form, zero = T_RARRAY, "d", 0.0
    else:
        return None
    # null-mask flag 1, then the mask: bit count, its words, bit k for item k
    words = [0] * ((len(items) + 31) // 32)
    for i, x in enumerate(items):
        if x is None:
            words[i // 32] |= 1 << (i % 32)
    return (_head(code) + struct.pack("<BiBi", 0, len(items), 1, len(items)) +
            struct.pack("<%dI" % len(words), *words) +
            struct.pack("<%d%s" % (len(items), form), *[zero if x is None else x for x in items]))


def _collection(data, p):
    """A collection's body from its sorted mark on: a `Collection`, and the
    offset after it."""
    _sorted, n = struct.unpack_from("<BI", data, p)
    p += 5
    _count(data, p, n, 2)
    items, names = [], []
    for _ in range(n):
        end = data.index(b"\0", p)
        names.append(_text(data[p:end]) or None)
        item, p = unpack(data, end + 1)
        items.append(item)
    return Collection(items, names), p


def _bits(data, p):
    """A bit set (bit count, word count, words): its bits, and the offset after it."""
    n, words = struct.unpack_from("<ii", data, p)
    _count(data, p + 8, words, 4)
    if n < 0 or n > 32 * words:
        raise DodeError("bad value packet: %d bits in %d words at offset %d" % (n, words, p))
    word = struct.unpack_from("<%dI" % words, data, p + 8)
    return [bool(word[i // 32] >> (i % 32) & 1) for i in range(n)], p + 8 + 4 * words


def _span(data, p, n):
    """n bytes at data[p:]: DodeError when n is negative or runs past the
    packet, so that a broken peer's length is never believed."""
    if n < 0 or p + n > len(data):
        raise DodeError("bad value packet: a length of %d at offset %d, with %d bytes left" %
                        (n, p, len(data) - p))
    return data[p:p + n]


def _count(data, p, n, size=1):
    """n items of at least `size` bytes each at data[p:]: DodeError when n is
    negative or the items would run past the packet, so that a broken
    peer's count is never believed."""
    if n < 0 or n * size > len(data) - p:
        raise DodeError("bad value packet: a count of %d at offset %d, with %d bytes left" %
                        (n, p, len(data) - p))
    return n


def _strings(data, p):
    """A string array's class part from its type code on: its items (None for
    a null item), and the offset after it."""
    _sorted, n = struct.unpack_from("<Bi", data, p + 4)
    p += 9
    _count(data, p, n, 4)
    items = []
    for _ in range(n):
        length = struct.unpack_from("<i", data, p)[0]
        p += 4
        if length == -1:
            items.append(None)
            continue
        items.append(_text(_span(data, p, length)))
        p += length
    return items, p


def unpack(data, at=0):
    """The Python value of the packet at data[at:], and the offset after it.
    A value's attribute list (flag 1) is read past and dropped. A packet
    that ends before its lengths and counts say is refused with DodeError."""
    try:
        p = at + 1
        if data[at] == 1:
            _attributes, p = _unpack_class(data, p)
        elif data[at] != 0:
            raise ValueError("bad attribute flag %d" % data[at])
        return _unpack_class(data, p)
    except (struct.error, IndexError, ValueError) as e:
        raise DodeError("bad value packet: %s" % e) from None


def _unpack_class(data, at):
    """The value of a class part (type code, subtype, body) at data[at:]."""
    code, subtype = struct.unpack_from("<hh", data, at)
    code = bytes([code]) if 0 <= code < 128 else b"?"
    p = at + 4
    if code == T_VOID:
        return None, p
    if code == T_INT:
        if subtype == ST_BIGINT:
            return struct.unpack_from("<q", data, p)[0], p + 8
        if subtype == ST_CHAR:
            return chr(data[p]), p + 1
        return struct.unpack_from("<i", data, p)[0], p + 4
    if code == T_REAL:
        return struct.unpack_from("<d", data, p)[0], p + 8
    if code == T_STRING:
        n = struct.unpack_from("<i", data, p)[0]
        flags = 2 if subtype == ST_PATTERN else 0
        return _text(_span(data, p + 4, n)), p + 4 + n + flags
    if code == T_LOGICAL:
        bits, word = struct.unpack_from("<hI", data, p)
        # a mask such as 1101L: position 1 is the highest of its bits
        return (bool(word & 1) if bits == 1 else [bool(word >> (bits - 1 - i) & 1) for i in range(bits)]), p + 6
    if code == T_NULL:
        return None, p + 4
    if code == T_DATE:
        return _date(data, p), p + 9
    if code in (T_IARRAY, T_RARRAY):
        _sorted, n, masked = struct.unpack_from("<BiB", data, p)
        p += 6
        _count(data, p, n, 4 if code == T_IARRAY else 8)
        nulls = [False] * n
        if masked:
            mask = _count(data, p + 4, struct.unpack_from("<i", data, p)[0])
            words = struct.unpack_from("<%dI" % ((mask + 31) // 32), data, p + 4)
            nulls = [i < mask and bool(words[i // 32] >> (i % 32) & 1) for i in range(n)]
            p += 4 + 4 * len(words)
        form = "<%d%s" % (n, "i" if code == T_IARRAY else "d")
        items = struct.unpack_from(form, data, p)
        return [None if null else x for x, null in zip(items, nulls)], p + struct.calcsize(form)
    if code == T_SARRAY:
        return _strings(data, at)
    if code == T_LARRAY:
        # bit count per item, then the stored bit sets: one holding every
        # item for one-bit items, else one per item; bit names may follow
        bits, sets = struct.unpack_from("<hi", data, p)
        p += 6
        _count(data, p, sets, 8)
        stored = []
        for _ in range(sets):
            items, p = _bits(data, p)
            stored.append(items)
        named = struct.unpack_from("<h", data, p)[0]
        p += 2
        if named:
            _names, p = _strings(data, p)
        return (stored[0] if stored else []) if bits == 1 else stored, p
    if code == T_MATRIX:
        rows, columns = struct.unpack_from("<ii", data, p)
        _count(data, p + 8, rows)
        _count(data, p + 8, rows * _count(data, p + 8, columns), 8)
        cells = struct.unpack_from("<%dd" % (rows * columns), data, p + 8)
        return Matrix(list(cells[r * columns:(r + 1) * columns]) for r in range(rows)), p + 8 + 8 * rows * columns
    if code == T_TABLE:
        n = _count(data, p + 4, struct.unpack_from("<i", data, p)[0], 2)
        p += 4
        columns = []
        for _ in range(n):
            end = data.index(b"\0", p)
            name = _text(data[p:end])
            column, p = unpack(data, end + 1)
            columns.append((name, column))
        m = _count(data, p + 4, struct.unpack_from("<i", data, p)[0], 4)
        indexes = struct.unpack_from("<%di" % m, data, p + 4)
        return Table(columns, [columns[k][0] for k in indexes]), p + 4 + 4 * m
    if code == T_COLLECTION:
        return _collection(data, p)
    if code == T_VARIABLE:
        # a link's packet: the record of the variable it names, uint32 name
        # length, the name, then the held value's complete packet
        n = struct.unpack_from("<I", data, p)[0]
        return unpack(data, p + 4 + n)
    if code == T_ARRAY:
        # an array of values (dates, say): int32 item type, then a
        # collection's class part (type 'Y', subtype, sorted mark, count,
        # named items)
        items, p = _collection(data, p + 8)
        return list(items), p
    raise ValueError("no reader here for packets of type %r" % code)


def _length(head):
    """n of a "0 length=n" line: DodeError for a length that is negative,
    no decimal number or past what dode sends."""
    digits = head[len("0 length="):-1]
    if not (head.endswith("\n") and digits.isdigit() and digits.isascii() and int(digits) <= MAX_REPLY):
        raise DodeError("bad reply length: %r" % head)
    return int(digits)


def _one_argument(packet):
    """dode calls a function with one argument per item of a collection:
    one argument that packs as a collection goes inside one of its own."""
    if packet[1:3] != T_COLLECTION + b"\0":
        return packet
    return _head(T_COLLECTION) + struct.pack("<BI", 0, 1) + b"\0" + packet


class DodeClient:
    """One connection to dode, and the session it serves."""

    def __init__(self, port=DEFAULT_PORT, host="127.0.0.1", timeout=30):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buffer = b""
        self.session = None
        # Each reply must be whole within `timeout` seconds of its request,
        # however its bytes come.
        self.timeout = timeout
        self.deadline = None

    # ---- framing

    def send(self, payload):
        if isinstance(payload, str):
            payload = payload.encode()
        self.sock.sendall(b"%d " % len(payload) + payload)
        if self.timeout is not None:
            self.deadline = time.monotonic() + self.timeout

    def receive(self):
        """The next bytes dode sends (b"" at the close); TimeoutError once the
        reply has taken the whole time-out."""
        if self.deadline is not None:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("dode's reply took more than %g s" % self.timeout)
            self.sock.settimeout(left)
        return self.sock.recv(65536)

    def _fill(self):
        chunk = self.receive()
        if not chunk:
            raise EOFError("dode closed the connection")
        self.buffer += chunk

    def line(self):
        while b"\n" not in self.buffer:
            self._fill()
        i = self.buffer.index(b"\n") + 1
        text, self.buffer = self.buffer[:i], self.buffer[i:]
        return text.decode(errors="replace")

    def exactly(self, n):
        while len(self.buffer) < n:
            self._fill()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def data_reply(self):
        """The bytes of a "0 length=n" reply; DodeError for a "1 " reply."""
        head = self.line()
        if head.startswith("0 length="):
            return self.exactly(_length(head))
        raise DodeError(head[2:].rstrip("\n"))

    def ok_reply(self):
        head = self.line()
        if head != "0 Ok\n":
            raise DodeError(head[2:].rstrip("\n"))

    # ---- the session

    def open(self):
        """Opens a new session; its id is the id to come back with."""
        self.send("0")
        head = self.line()
        if not head.startswith("0 session="):
            raise DodeError(head[2:].rstrip("\n"))
        self.session = int(head[len("0 session="):])
        return self.session

    def resume(self, session):
        """Takes over a sleeping session (from the address that opened it)."""
        self.send(str(session))
        self.ok_reply()
        self.session = session

    def run(self, text):
        """Runs script text; its output, error messages included: a text, or
        its bytes when they are not UTF-8."""
        self.send("RUNCODE " + text)
        return _text(self.data_reply())

    def get(self, name):
        self.send("GETVAR " + name)
        return unpack(self.data_reply())[0]

    def set(self, name, value):
        self.send(b"SETVAR " + name.encode() + b"=" + pack(value))
        self.ok_reply()

    def _failure_to_dummy(self, head):
        """DodeError with a failure's text, which may span lines: read up to
        the "0 Ok" of the DUMMY sent behind the request."""
        text = head[2:]
        while not text.endswith("0 Ok\n"):
            text += self.line()
        return DodeError(text[:-len("\n0 Ok\n")])

    def call(self, name, *args):
        """Calls a function; several arguments travel as one collection, and
        one argument stays one."""
        packet = _one_argument(pack(args[0])) if len(args) == 1 else pack_collection(args)
        self.send(b"CALLFUNC " + name.encode() + b"=" + packet)
        self.send("DUMMY")
        head = self.line()
        if not head.startswith("0 length="):
            raise self._failure_to_dummy(head)
        result = self.exactly(_length(head))
        self.ok_reply()  # the "0 Ok" after the result packet
        self.ok_reply()  # the DUMMY's
        return unpack(result)[0]

    def call_file(self, name):
        """Runs a script file: None, or DodeError with the captured output."""
        self.send("CALLFILE " + name)
        self.send("DUMMY")
        head = self.line()
        if head != "0 Ok\n":
            raise self._failure_to_dummy(head)
        self.ok_reply()
        return None

    def set_path(self, directories):
        self.send("SETPATH " + directories)
        self.ok_reply()

    def leave(self):
        """Leaves the session asleep; resume() with its id on a new connection."""
        self.send("E\r\n")
        self.sock.close()

    def end(self):
        """Ends the session."""
        self.send("Q\r\n")
        self.sock.close()

    def close(self):
        self.sock.close()


def status(port=DEFAULT_PORT, session=None, host="127.0.0.1"):
    """The master's answer to STATUS: the table of sessions, or with a
    session id "0 SLEEPING", "0 RUNING", "0 EXITED", "0 TERMINATED"."""
    c = DodeClient(port, host)
    c.send("STATUS" if session is None else "STATUS %d" % session)
    text = b""
    try:
        while True:
            chunk = c.receive()
            if not chunk:
                break
            text += chunk
    finally:
        c.close()
    return text.decode(errors="replace")


def main(port):
    c = DodeClient(port)
    session = c.open()
    print("opened a session")
    print("run:", c.run("print 6 * 7"), end="")
    print("a failed run:", c.run("print nosuch(1)"), end="")
    c.run("function scale(v, k)\n  return v * k\nendfunction")
    c.set("prices", [2.5, 4.0, 10.0])
    print("set prices; Sum gives", c.run("print Sum(prices)"), end="")
    c.run('label = "total"; n = Nof(prices)')
    print("get:", c.get("label"), c.get("n"), c.get("prices"))
    print("call scale(prices, 2):", c.call("scale", [2.5, 4.0, 10.0], 2))
    print("call scale(21, 2):", c.call("scale", 21, 2))
    c.leave()
    # The session stops itself once the connection is gone.
    for _ in range(100):
        state = status(port, session)
        if state == "0 SLEEPING":
            break
        time.sleep(0.1)
    print("left it:", state[2:])
    back = DodeClient(port)
    back.resume(session)
    print("came back: n =", back.get("n"))
    back.end()


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_PORT)
