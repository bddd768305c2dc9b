"""The example client examples/dode_client.py against a real dode: its
walk-through, the values it packs and unpacks, and its file, path, leave and
come-back requests."""

import contextlib
import datetime
import io
import os
import socket
import struct
import sys
import threading
import time

import dodetest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
import dode_client  # noqa: E402

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")

WALK_THROUGH = """opened a session
run: 42 
a failed run:  Error> function 'nosuch' has no body 
 Error> error while running 'nosuch(integer(1))' (sock:1)
set prices; Sum gives 16.500000 
get: total 3 [2.5, 4.0, 10.0]
call scale(prices, 2): [5.0, 8.0, 20.0]
call scale(21, 2): 42
left it: SLEEPING
came back: n = 3
"""


class ClientTest(dodetest.DodeTest):
    def client(self):
        c = dode_client.DodeClient(self.daemon.port)
        self.addCleanup(c.close)
        session = c.open()
        self.daemon.sessions.append(session)
        return c

    def test_walk_through(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            dode_client.main(self.daemon.port)
        self.assertEqual(out.getvalue(), WALK_THROUGH)

    def test_values_both_ways(self):
        c = self.client()
        # (value sent, Kiv type it becomes, value read back)
        cases = [
            (5, "integer", 5),
            (-2147483648, "integer", -2147483648),
            (2147483647, "integer", 2147483647),
            (2**31, "integer", 2**31),
            (5000000000, "integer", 5000000000),
            (-5000000000, "integer", -5000000000),
            (2**63 - 1, "integer", 2**63 - 1),
            (-2**63, "integer", -2**63),
            (2.5, "real", 2.5),
            (-0.125, "real", -0.125),
            ("hi", "string", "hi"),
            ("", "string", ""),
            ("ünï", "string", "ünï"),
            (True, "logical", True),
            (False, "logical", False),
            ([1.5, 2.0, -1.0], "rarray", [1.5, 2.0, -1.0]),
            ([1, 2, 3], "iarray", [1, 2, 3]),
            ([1, "a", 2.5], "collection", [1, "a", 2.5]),
            (None, "null", None),
            (["a", "", "ü"], "sarray", ["a", "", "ü"]),
            ([True] * 33 + [False], "larray", [True] * 33 + [False]),
            (datetime.datetime(1999, 12, 31, 23, 59, 58), "date", datetime.datetime(1999, 12, 31, 23, 59, 58)),
            (dode_client.Matrix([[1.0, 2.0], [3.0, 4.5]]), "matrix", [[1.0, 2.0], [3.0, 4.5]]),
            (dode_client.Table({"a": [1, 2], "b": ["x", "y"]}, ["b"]), "table", {"a": [1, 2], "b": ["x", "y"]}),
            # integers and reals with nulls, dates: arrays, not collections
            ([10, None, 30], "iarray", [10, None, 30]),
            ([None, -7], "iarray", [None, -7]),
            ([1.5, None], "rarray", [1.5, None]),
            ([datetime.date(2024, 1, 2), datetime.datetime(1999, 12, 31, 8, 30)], "array",
             [datetime.datetime(2024, 1, 2), datetime.datetime(1999, 12, 31, 8, 30)]),
            ([None, datetime.datetime(2024, 1, 2)], "array", [None, datetime.datetime(2024, 1, 2)]),
            ([None, None], "collection", [None, None]),
            ([1, None, 2.5], "collection", [1, None, 2.5]),
            (b"caf\xe9", "string", b"caf\xe9"),
            ([b"caf\xe9", "ok"], "sarray", [b"caf\xe9", "ok"]),
            # strings with nulls: a string array, as integers and reals go
            (["a", None, "bc"], "sarray", ["a", None, "bc"]),
            ([None, b"caf\xe9"], "sarray", [None, b"caf\xe9"]),
            (datetime.datetime(2024, 3, 4, 5, 6, 7, 0), "date", datetime.datetime(2024, 3, 4, 5, 6, 7)),
        ]
        for sent, kind, back in cases:
            with self.subTest(value=sent):
                c.set("v", sent)
                self.assertEqual(c.run("print Type(v)"), kind + " \n")
                self.assertEqual(c.get("v"), back)

    def test_every_form_of_the_readme(self):
        # Each row of the README's packet table: the value a script makes,
        # the Python value unpack gives, the bytes dode sends (the README's
        # pieces), and whether pack writes those same bytes.
        cases = [
            ("5", 5, ["00 69 00 00 00 05 00 00 00"], True),
            ("5000000000", 5000000000, ["00 69 00 65 00 00 f2 05 2a 01 00 00 00"], True),
            ("char(97)", "a", ["00 69 00 68 00 61"], False),
            ("2.5", 2.5, ["00 72 00 00 00 00 00 00 00 00 00 04 40"], True),
            ('"hi"', "hi", ["00 73 00 00 00 02 00 00 00 68 69"], True),
            ("'ab+'", "ab+", ["00 73 00 2d 01 03 00 00 00 61 62 2b 00 00"], False),
            ("yes", True, ["00 6c 00 00 00 01 00 01 00 00 00"], True),
            ("1101L", [True, True, False, True], ["00 6c 00 00 00 04 00 0d 00 00 00"], False),
            ("null", None, ["00 30 00 00 00 00 00 00 00"], True),
            ('date("07/03/2024")\nv["hour"] = 12\nv["min"] = 30\nv["sec"] = 5',
             datetime.datetime(2024, 7, 3, 12, 30, 5), ["00 64 00 00 00 03 07 0c 1e 05 e8 07 00 00"], True),
            ("{1.5, -1.0}", [1.5, -1.0],
             ["00 52 00 00 00 00 02 00 00 00 00", "00 00 00 00 00 00 f8 3f 00 00 00 00 00 00 f0 bf"], True),
            ("{7, 0}\nv[2] = null", [7, None],
             ["00 49 00 00 00 00 02 00 00 00 01", "02 00 00 00 02 00 00 00", "07 00 00 00 00 00 00 00"], True),
            ('{"a", "bc"}', ["a", "bc"], ["00 53 00 00 00 00 02 00 00 00", "01 00 00 00 61 02 00 00 00 62 63"], True),
            ("{yes, no, yes}", [True, False, True],
             ["00 4c 00 00 00 01 00 01 00 00 00", "03 00 00 00 01 00 00 00 05 00 00 00", "00 00"], True),
            ('{date("01/02/2024")}', [datetime.datetime(2024, 1, 2)],
             ["00 59 00 00 00 64 00 00 00", "59 00 00 00 00 01 00 00 00",
              "00 00 64 00 00 00 02 01 00 00 00 e8 07 00 00"], True),
            ("matrix({{1, 2.5}})", dode_client.Matrix([[1.0, 2.5]]),
             ["00 4d 00 00 00 01 00 00 00 02 00 00 00", "00 00 00 00 00 00 f0 3f 00 00 00 00 00 00 04 40"], True),
            ('{1, x = "a"}', [1, "a"],
             ["00 63 00 00 00 00 02 00 00 00", "00 00 69 00 00 00 01 00 00 00", "78 00 00 73 00 00 00 01 00 00 00 61"],
             False),
            ("table({n = {7}})\nmake index v.n", dode_client.Table({"n": [7]}, ["n"]),
             ["00 54 00 00 00 01 00 00 00", "6e 00 00 49 00 00 00 00 01 00 00 00 00 07 00 00 00",
              "01 00 00 00 00 00 00 00"], True),
        ]
        with open(README, encoding="utf-8") as f:
            readme = " ".join(f.read().split())
        c = self.client()
        names = []
        for k, (script, value, pieces, packs) in enumerate(cases):
            with self.subTest(value=script):
                for piece in pieces:
                    self.assertIn(piece, readme)
                sent = bytes.fromhex("".join(pieces))
                name = "v%d" % k
                names.append(name)
                c.run("v = " + script + "\n%s = v" % name)
                c.send("GETVAR " + name)
                self.assertEqual(c.data_reply().hex(" "), sent.hex(" "))
                back = dode_client.unpack(sent)
                self.assertEqual(back, (value, len(sent)))
                self.assertEqual(getattr(back[0], "indexes", None), getattr(value, "indexes", None))
                if packs:
                    self.assertEqual(dode_client.pack(value).hex(" "), sent.hex(" "))
                    c.set("w", value)
                    c.send("GETVAR w")
                    self.assertEqual(c.data_reply().hex(" "), sent.hex(" "))
        # Each form read inside a collection ends where the next begins.
        c.run("all = {%s}" % ", ".join(names))
        self.assertEqual(c.get("all"), [value for _, value, _, _ in cases])
        # No value, as print returns it; attributes are read past.
        self.assertIn("00 00 00 00 00", readme)
        self.assertIsNone(c.call("print", 1))
        c.run('u = 5\nu::unit = "cm"')
        c.send("GETVAR u")
        attributed = c.data_reply()
        self.assertEqual(attributed[:2].hex(" "), "01 63")
        self.assertEqual(dode_client.unpack(attributed), (5, len(attributed)))

    def test_a_link_reads_back_as_its_target(self):
        # The link's packet is the record of the variable it names, as the
        # README's row gives it; the client and dode read it as the value.
        pieces = ["00 26 00 00 00 01 00 00 00 78", "00 69 00 00 00 05 00 00 00"]
        with open(README, encoding="utf-8") as f:
            readme = " ".join(f.read().split())
        for piece in pieces:
            self.assertIn(piece, readme)
        c = self.client()
        c.run("x = 5\nl = link(x)")
        c.send("GETVAR l")
        sent = c.data_reply()
        self.assertEqual(sent.hex(" "), bytes.fromhex("".join(pieces)).hex(" "))
        self.assertEqual(dode_client.unpack(sent), (5, len(sent)))
        self.assertEqual(c.get("l"), 5)
        c.send(b"SETVAR m=" + sent)
        c.ok_reply()
        self.assertEqual(c.run("print m, Type(m)"), "5 integer \n")

    def test_a_64_bit_integer_keeps_its_form(self):
        c = self.client()
        c.send(b"SETVAR x=" + struct.pack("<Bhhq", 0, ord("i"), ord("e"), 5))
        c.ok_reply()
        c.send("GETVAR x")
        self.assertEqual(c.data_reply().hex(" "), "00 69 00 65 00 05 00 00 00 00 00 00 00")
        self.assertEqual(c.get("x"), 5)

    def test_integers_made_by_scripts(self):
        # Integers past 32 bits come back whole; characters as themselves.
        c = self.client()
        c.run("a = 2147483647 + 1; b = 5000000000; n = -5000000000; ch = char(104)\n"
              "function half(v)\n  return v / 2\nendfunction")
        self.assertEqual([c.get(v) for v in ("a", "b", "n", "ch")], [2**31, 5000000000, -5000000000, "h"])
        self.assertEqual(c.run("print b * 2"), "10000000000 \n")
        self.assertEqual(c.call("half", 10000000000), 5000000000)
        c.set("big", -5000000000)
        self.assertEqual(c.run("print big - 1"), "-5000000001 \n")
        with self.assertRaises(OverflowError):
            dode_client.pack(2**63)

    def test_calls_and_failures(self):
        c = self.client()
        c.run("function add(a, b)\n  return a + b\nendfunction\nfunction twice(a)\n  return a * 2\nendfunction")
        cases = [
            ("twice", (21,), 42),
            ("twice", ("ab",), "abab"),
            ("add", (2, 3.5), 5.5),
            ("add", ("a", "b"), "ab"),
        ]
        for name, args, result in cases:
            with self.subTest(call=name, args=args):
                self.assertEqual(c.call(name, *args), result)
        with self.assertRaisesRegex(dode_client.DodeError, "^can not find function 'nothing'$"):
            c.call("nothing", 1)
        with self.assertRaisesRegex(dode_client.DodeError, "^unknown variable 'nothing'$"):
            c.get("nothing")
        # A value without a packet form is refused, not sent as one byte.
        c.run('big = infint(5)\nfunction grown(a)\n  return infint(a)\nendfunction')
        with self.assertRaisesRegex(dode_client.DodeError, "^can not serialize 'big'$"):
            c.get("big")
        with self.assertRaisesRegex(dode_client.DodeError, "^can not serialize result$"):
            c.call("grown", 5)
        # So is a value that holds one at any depth, not sent cut short.
        c.run('class K\n  a = 1\nendclass\nheld = {1, {2, XmlDocument()}}\ninst = {x = K()}\n'
              'function holding(a)\n  return {a, {K()}}\nendfunction')
        for name in ("held", "inst"):
            with self.subTest(name=name):
                with self.assertRaisesRegex(dode_client.DodeError, "^can not serialize '%s'$" % name):
                    c.get(name)
        with self.assertRaisesRegex(dode_client.DodeError, "^can not serialize result$"):
            c.call("holding", 5)
        with self.assertRaisesRegex(dode_client.DodeError, "^can not set variable 'no'$"):
            c.set("no", 7)
        # The session goes on serving after the failures.
        self.assertEqual(c.call("twice", 1.5), 3.0)

    def test_failed_call_dates_wide_integers_and_utf8(self):
        c = self.client()
        # A failure of several lines is read whole: the next reply is the
        # next request's.
        c.run('function bad(a)\n  print "half"\n  return nosuch(a)\nendfunction')
        with self.assertRaises(dode_client.DodeError) as failed:
            c.call("bad", 1)
        self.assertEqual(str(failed.exception),
                         "error in function 'bad'. result='half \n Error> function 'nosuch' has no body \n"
                         " Error> error while running 'nosuch(integer)' (sock:3)\n'")
        self.assertEqual(c.run("print 1"), "1 \n")
        # Integers past 32 bits in a list travel as 64-bit integers.
        c.set("big", [1, 5000000000])
        self.assertEqual(c.run("print Type(big), big[2] + 1"), "collection 5000000001 \n")
        self.assertEqual(c.get("big"), [1, 5000000000])
        # Arrays of values (dates) alone and as a table's column.
        c.run('d = {date("01/02/2024"), date("12/31/1999")}\nt = table({d = d, n = {1, 2}})')
        self.assertEqual(c.run("print Type(d), Type(t.d)"), "array array \n")
        days = [datetime.datetime(2024, 1, 2), datetime.datetime(1999, 12, 31)]
        self.assertEqual(c.get("d"), days)
        self.assertEqual(c.get("t"), {"d": days, "n": [1, 2]})
        # Output and strings are UTF-8.
        self.assertEqual(c.run('print "Zürich"'), "Zürich \n")
        # The names of a collection's items come and go.
        c.run('n = {1, x = "a"}')
        self.assertEqual(c.get("n").names, [None, "x"])
        c.set("m", dode_client.Collection([1, 2], [None, "y"]))
        self.assertEqual(c.run("print m.y"), "2 \n")

    def test_table_columns_with_nulls_and_dates(self):
        # A column with nulls stays a column of numbers the library sums.
        c = self.client()
        c.set("tb", dode_client.Table([("n", [10, None, 30]), ("r", [0.5, None, 1.0]),
                                       ("d", [datetime.date(2024, 1, 2), None, datetime.date(2024, 3, 4)])]))
        self.assertEqual(c.run("print Type(tb.n), Sum(tb.n), Type(tb.r), Sum(tb.r), Type(tb.d)"),
                         "iarray 40 rarray 1.500000 array \n")
        self.assertEqual(c.get("tb"), {"n": [10, None, 30], "r": [0.5, None, 1.0],
                                       "d": [datetime.datetime(2024, 1, 2), None, datetime.datetime(2024, 3, 4)]})

    def test_one_argument_stays_one(self):
        # dode spreads a collection into one argument per item: one argument
        # that travels as a collection goes inside one of its own.
        c = self.client()
        c.run("function okf(a)\n  return {Nof(a), a[1]}\nendfunction\n"
              "function two(a, b)\n  return b\nendfunction")
        cases = [
            ([2**31, 1], [2, 2**31]),
            ([1, "a", 2.5], [3, 1]),
            ([None, None], [2, None]),
            (dode_client.Collection([7, 8], [None, "y"]), [2, 7]),
            ([1, 2], [2, 1]),
        ]
        for argument, result in cases:
            with self.subTest(argument=argument):
                self.assertEqual(c.call("okf", argument), result)
        self.assertEqual(c.call("two", [1, "a"], 5), 5)

    def test_strings_with_nulls_go_as_dode_sends_them(self):
        # A list of strings holding None packs to the bytes dode sends for a
        # string array with null items, alone and as a table's column.
        c = self.client()
        cases = [
            ('{"a", "bc"}\nv[1] = null', [None, "bc"]),
            ('{"x", "", "z"}\nv[3] = null', ["x", "", None]),
            ('{"caf\\xe9", "ok"}\nv[2] = null', [b"caf\xe9", None]),
            ('table({s = {"a", "b"}, n = {1, 2}})\nv.s[2] = null', dode_client.Table({"s": ["a", None], "n": [1, 2]})),
        ]
        for script, value in cases:
            with self.subTest(value=value):
                c.run("v = " + script)
                c.send("GETVAR v")
                sent = c.data_reply()
                self.assertEqual(dode_client.pack(value).hex(" "), sent.hex(" "))
                self.assertEqual(dode_client.unpack(sent), (value, len(sent)))
                c.set("w", value)
                self.assertEqual(c.run("print w == v, Type(w)"), "yes %s \n" % c.run("print Type(v)").split()[0])

    def test_output_that_is_not_utf8_comes_back_as_bytes(self):
        # Output is given as values are: a text when it is UTF-8, else bytes.
        c = self.client()
        cases = [('print "a\\xffb"', b"a\xffb \n"), ('print "caf\\xe9", 1', b"caf\xe9 1 \n"),
                 ('print "Zürich"', "Zürich \n")]
        for script, output in cases:
            with self.subTest(script=script):
                self.assertEqual(c.run(script), output)

    def test_a_datetime_that_a_date_can_not_hold_is_refused(self):
        # A Kiv date holds whole seconds in the session's time and no zone:
        # a datetime with a zone or microseconds is refused, not cut, and
        # nothing is sent.
        c = self.client()
        c.set("kept", 1)
        zone = datetime.timezone(datetime.timedelta(hours=2))
        for value in (datetime.datetime(2024, 3, 4, 5, 6, 7, tzinfo=zone),
                      datetime.datetime(2024, 3, 4, 5, 6, 7, tzinfo=datetime.timezone.utc),
                      datetime.datetime(2024, 3, 4, 5, 6, 7, 500000),
                      [datetime.datetime(2024, 3, 4), datetime.datetime(2024, 3, 4, 0, 0, 0, 1)],
                      dode_client.Table({"d": [datetime.datetime(2024, 3, 4, tzinfo=zone)]})):
            with self.subTest(value=value):
                with self.assertRaises(ValueError):
                    c.set("kept", value)
                self.assertEqual(c.run("print kept"), "1 \n")
        # What the message advises serves.
        aware = datetime.datetime(2024, 3, 4, 5, 6, 7, 250000, tzinfo=zone)
        c.set("d", aware.astimezone(datetime.timezone.utc).replace(tzinfo=None, microsecond=0))
        self.assertEqual(c.get("d"), datetime.datetime(2024, 3, 4, 3, 6, 7))

    def test_lengths_a_broken_peer_gives_are_refused(self):
        # A reply length or a length inside a packet that is negative, no
        # number or past what came is DodeError, never believed.
        heads = [b"0 length=-3\nabc", b"0 length=x\n", b"0 length=\n", b"0 length=3 \nabc",
                 b"0 length=2147483648\n", b"0 length=99999999999999999999\n"]
        for head in heads:
            with self.subTest(head=head):
                with socket.socket() as server:
                    server.bind(("127.0.0.1", 0))
                    server.listen(1)
                    c = dode_client.DodeClient(server.getsockname()[1], timeout=10)
                    self.addCleanup(c.close)
                    peer, _ = server.accept()
                    with peer:
                        peer.sendall(head)
                        with self.assertRaises(dode_client.DodeError):
                            c.run("print 1")
        string = bytes.fromhex("00 73 00 00 00")
        packets = [string + struct.pack("<i", 2**31 - 1) + b"abcd", string + struct.pack("<i", -3) + b"abcd",
                   string + struct.pack("<i", 5) + b"abcd",
                   bytes.fromhex("00 53 00 00 00 00 01 00 00 00") + struct.pack("<i", 9) + b"ab",
                   bytes.fromhex("00 53 00 00 00 00 01 00 00 00") + struct.pack("<i", -2) + b"ab",
                   bytes.fromhex("00 49 00 00 00 00 05 00 00 00 00") + struct.pack("<2i", 1, 2),
                   bytes.fromhex("00 63 00 00 00 00 01 00 00 00") + b"name",
                   bytes.fromhex("00 73 00 00")]
        # A count that is negative or past what came: of strings, integers,
        # logical bit sets, table columns and indexes, matrix cells.
        def head(code):
            return b"\x00" + code + b"\x00\x00\x00"
        packets += [head(b"S") + struct.pack("<Bi", 0, -1) + struct.pack("<i", 2) + b"ab",
                    head(b"S") + struct.pack("<Bi", 0, 1000) + struct.pack("<i", 2) + b"ab",
                    head(b"I") + struct.pack("<BiB", 0, -2, 0) + b"\x00" * 8,
                    head(b"L") + struct.pack("<hi", 2, -1) + struct.pack("<h", 0),
                    head(b"T") + struct.pack("<ii", -1, 0),
                    head(b"T") + struct.pack("<ii", 0, -1),
                    head(b"M") + struct.pack("<ii", -1, -1) + b"\x00" * 8,
                    head(b"M") + struct.pack("<ii", 2, 2) + b"\x00" * 16]
        for packet in packets:
            with self.subTest(packet=packet):
                with self.assertRaises(dode_client.DodeError):
                    dode_client.unpack(packet)

    def test_a_reply_must_be_whole_within_the_time_out(self):
        # A peer that drips its reply one byte every 0.5 s never falls
        # silent for a whole time-out; the reply still must be whole
        # within it.
        reply = b"0 length=12\nhello, world"
        with socket.socket() as server:
            server.bind(("127.0.0.1", 0))
            server.listen(1)
            c = dode_client.DodeClient(server.getsockname()[1], timeout=2)
            self.addCleanup(c.close)
            peer, _ = server.accept()
            self.addCleanup(peer.close)

            def drip():
                with contextlib.suppress(OSError):
                    for byte in reply:
                        peer.sendall(bytes([byte]))
                        time.sleep(0.5)

            dripping = threading.Thread(target=drip, daemon=True)
            dripping.start()
            with self.assertRaises(TimeoutError):
                c.run("print 1")
            c.close()
            dripping.join()

    def test_bytes_that_are_not_utf8_come_back_exact(self):
        c = self.client()
        c.run('s = "caf\\xe9"\na = {"caf\\xe9", "ok"}\nn = {1, "z"}\nn["caf\\xe9"] = 2\n'
              't = table({a = a})')
        self.assertEqual(c.get("s"), b"caf\xe9")
        self.assertEqual(c.get("a"), [b"caf\xe9", "ok"])
        self.assertEqual(c.get("n").names, [None, None, b"caf\xe9"])
        self.assertEqual(c.get("t"), {"a": [b"caf\xe9", "ok"]})
        # and go back as they came
        c.set("back", c.get("s"))
        self.assertEqual(c.run("print back == s, Length(back)"), "yes 4 \n")

    def test_a_date_datetime_can_not_hold(self):
        # A MariaDB year column read as a date has month 0 (and day 0).
        c = self.client()
        c.run('d = date("01/02/2024")\nd["month"] = 0\nd["day"] = 0\n'
              't = table({y = {d, date("03/04/2025")}, n = {1, 2}})')
        held = dode_client.KivDate(2024, 0, 0, 0, 0, 0)
        self.assertEqual(c.get("d"), held)
        self.assertEqual(c.get("t"), {"y": [held, datetime.datetime(2025, 3, 4)], "n": [1, 2]})
        # It goes back as it came.
        c.send("GETVAR d")
        sent = c.data_reply()
        c.set("e", held)
        c.send("GETVAR e")
        self.assertEqual(c.data_reply(), sent)
        self.assertEqual(dode_client.pack(held), sent)

    def test_files_and_path(self):
        folder = os.path.join(self.daemon.dir.name, "scripts")
        os.mkdir(folder)
        with open(os.path.join(folder, "good.kiv"), "w") as f:
            f.write('print "not sent"\nfromfile = 7\n')
        with open(os.path.join(folder, "bad.kiv"), "w") as f:
            f.write('print "before"\nx = nosuch(2)\n')
        c = self.client()
        c.set_path(folder)
        self.assertIsNone(c.call_file("good.kiv"))
        self.assertEqual(c.get("fromfile"), 7)
        c.run("x = 1")  # empties the captured output
        with self.assertRaises(dode_client.DodeError) as failed:
            c.call_file("bad.kiv")
        self.assertEqual(str(failed.exception),
                         "before \n Error> function 'nosuch' has no body \n"
                         " Error> error while running 'nosuch(integer(2))' (bad.kiv:2)\n")
        self.assertEqual(c.run("print 1"), "1 \n")

    def test_leave_and_come_back(self):
        c = self.client()
        session = c.session
        c.set("kept", "across connections")
        c.leave()
        self.assertTrue(self.daemon.wait_state(session, "SLEEPING"))
        self.assertIn("SLEEPING", dode_client.status(self.daemon.port))
        back = dode_client.DodeClient(self.daemon.port)
        self.addCleanup(back.close)
        back.resume(session)
        self.assertEqual(back.get("kept"), "across connections")
        back.end()
        again = dode_client.DodeClient(self.daemon.port)
        self.addCleanup(again.close)
        with self.assertRaisesRegex(dode_client.DodeError, "^Can not find session$"):
            again.resume(session)


if __name__ == "__main__":
    dodetest.main()
