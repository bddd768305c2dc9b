"""dode under bad and busy clients: framing, limits, lost children, time-outs, stop."""

import os
import re
import signal
import struct
import subprocess
import tempfile
import time
import unittest

import dodetest
from dodetest import Daemon, DodeTest, alive, wait_for

# Seconds from SIGQUIT to the reply. The aim is well below 1; the bound
# leaves room for the sanitizer build under the suite's parallel load. A
# work that does not hear the interrupt runs on far past it (and assigns x).
INTERRUPT_BOUND = 15.0
MAKING_BOUND = 600  # seconds for a request that makes the operands of a long work


class Framing(DodeTest):
    def test_header_split_over_several_segments(self):
        c = self.daemon.connect()
        for piece in (b"1", b" ", b"0"):
            c.send_raw(piece)
            time.sleep(0.1)
        reply = c.line()
        self.assertRegex(reply, r"^0 session=\d+\n$")
        self.daemon.sessions.append(int(reply.split("=")[1]))
        for piece in (b"5", b" DU", b"MMY"):
            c.send_raw(piece)
            time.sleep(0.1)
        self.assertEqual(c.line(), "0 Ok\n")

    def test_pipelined_frames_are_kept_apart(self):
        c = self.daemon.connect()
        c.send_raw(b"1 05 DUMMY5 DUMMY")
        reply = c.line()
        self.daemon.sessions.append(int(reply.split("=")[1]))
        self.assertEqual(c.line(), "0 Ok\n")
        self.assertEqual(c.line(), "0 Ok\n")

    def test_garbage_and_huge_first_requests_are_dropped(self):
        for data in (b"hello world", b"0 abc", b"-1 0", b"x", b"99999999999999999999 0",
                     b"2000 " + b"0" * 2000, b"12345678901234567"):
            with self.subTest(data=data[:20]):
                c = self.daemon.connect()
                c.send_raw(data)
                self.assertTrue(c.closed())
        # No child was started, and the master is still serving.
        self.assertEqual(len(self.daemon.admin("STATUS").splitlines()), 1)
        self.daemon.new_session()

    def test_bad_frames_put_a_session_to_sleep(self):
        for data in (b"garbage", b"0 DUMMY", b"999999999 RUNCODE"):
            with self.subTest(data=data):
                c = self.daemon.new_session()
                c.send_raw(data)
                self.assertTrue(c.closed())
                self.assertTrue(self.daemon.wait_state(c.pid, "SLEEPING"))
                d = self.daemon.connect()
                self.assertEqual(d.request(str(c.pid)), "0 Ok\n")
                self.assertEqual(d.request("DUMMY"), "0 Ok\n")

    def test_large_payload_arrives_whole(self):
        c = self.daemon.new_session()
        payload = b"WRITELOG 9:1:" + b"y" * 3000000
        self.assertEqual(c.request(payload), "0 length=0\n")
        self.assertEqual(c.request("DUMMY"), "0 Ok\n")

    def test_client_that_sends_nothing_starts_no_child(self):
        c = self.daemon.connect()
        c.close()
        self.daemon.new_session()
        table = self.daemon.admin("STATUS").splitlines()
        self.assertEqual(len(table), 2)


class SilentClient(DodeTest):
    def test_silent_client_does_not_hold_up_others(self):
        silent = self.daemon.connect()
        silent.send_raw(b"1")  # half a header, then nothing
        started = time.monotonic()
        c = self.daemon.new_session()
        self.assertEqual(c.request("DUMMY"), "0 Ok\n")
        self.assertLess(time.monotonic() - started, 5)
        # The silent client can still complete its request.
        silent.send_raw(b" 0")
        reply = silent.line()
        self.assertRegex(reply, r"^0 session=\d+\n$")
        self.daemon.sessions.append(int(reply.split("=")[1]))


class ReadyChild(DodeTest):
    """A child is built ahead of the next new session and waits for it."""

    def started(self):
        return [int(p) for p in re.findall(r"child (\d+): started", self.daemon.log())]

    def ready_pid(self, known):
        self.assertTrue(wait_for(lambda: len(self.started()) > known))
        return self.started()[known]

    def test_new_sessions_take_the_child_built_ahead(self):
        first = self.ready_pid(0)
        self.assertTrue(wait_for(lambda: alive(first)))
        self.assertEqual(self.daemon.admin("STATUS"), "%-10s%-20s%-15s%-5s\n" % ("PID", "HOST", "STATUS", "CODE"))
        a = self.daemon.new_session()
        self.assertEqual(a.pid, first)
        b = self.daemon.new_session()
        self.assertEqual(b.pid, self.ready_pid(1))
        self.assertNotIn(str(self.ready_pid(2)), self.daemon.admin("STATUS"))
        head, data = a.data("RUNCODE print 6*7")
        self.assertEqual(data.strip(), b"42")
        self.assertEqual(self.daemon.admin("KILL %d" % self.ready_pid(2)),
                         "1 can not find process '%d'\n" % self.ready_pid(2))

    def test_sessions_in_a_burst_keep_more_than_one_child_ready(self):
        self.ready_pid(0)
        sessions = [self.daemon.new_session() for _ in range(6)]
        pids = {c.pid for c in sessions}
        self.assertEqual(len(pids), 6)
        self.assertTrue(wait_for(lambda: len(set(self.started()) - pids) >= 2))
        self.assertEqual(len(self.daemon.admin("STATUS").splitlines()), 7)
        for c in sessions:
            self.assertEqual(c.request("DUMMY"), "0 Ok\n")

    def test_ready_child_lost_before_use(self):
        first = self.ready_pid(0)
        os.kill(first, signal.SIGKILL)
        self.assertTrue(wait_for(lambda: not alive(first)))
        c = self.daemon.new_session()
        self.assertNotEqual(c.pid, first)
        self.assertEqual(c.request("DUMMY"), "0 Ok\n")
        table = self.daemon.admin("STATUS").splitlines()
        self.assertEqual(len(table), 2)
        self.assertTrue(table[1].startswith(str(c.pid)))


class MalformedPackets(DodeTest):
    # Counts that promise more than the packet holds: a matrix whose rows,
    # columns and element size multiply past 64 bits; a k-means cluster tree
    # whose cluster sizes add up past 32 bits.
    BAD = {
        "matrix": "004d00007664129d6b33d1006500",
        "k-means tree": "0055000000040000007e0000000000000001000000866b6d65616e730500000005000000"
                        "030000000000000004000000010000000200000002000000000000000000000001000000"
                        "060000000e0000000100020000000000ffffff7f0000ffffff7f000000000000f83f0100"
                        "0100000000001400000014000000000000000a0000003e0ad7a3703dee3f0100000080",
    }

    def test_setvar_refuses_counts_beyond_the_packet_and_the_session_goes_on(self):
        c = self.daemon.new_session()
        kept = b"\x00" + struct.pack("<hhi", ord("i"), 0, 42)
        self.assertEqual(c.request(b"SETVAR kept=" + kept), "0 Ok\n")
        for what, packet in self.BAD.items():
            with self.subTest(what=what):
                self.assertEqual(c.request(b"SETVAR bad=" + bytes.fromhex(packet)),
                                 "1 Unknown command\n")
                self.assertEqual(c.request("GETVAR bad"), "1 unknown variable 'bad'\n")
                self.assertEqual(c.data("GETVAR kept"), ("0 length=9\n", kept))
        self.assertTrue(alive(c.pid))


class FailingScripts(DodeTest):
    # A switch case ran a try block; then a failure leaves a loop of the
    # function. The function still returns its value, and the session
    # keeps going with its variables.
    SWITCH_THEN_LOOP = ("RUNCODE function f()\n  switch 1\n    case 1:\n      try\n      onError\n"
                        "      endtry\n  endswitch\n  for i = 1, 1\n    r = Sqrt(-1.0)\n  endfor\n"
                        "  return 9\nendfunction\nv = f()\nprint \"v\", v")

    def test_failure_leaving_a_loop_after_a_switch_keeps_the_session(self):
        c = self.daemon.new_session()
        self.assertEqual(c.data("RUNCODE x = 5"), ("0 length=0\n", b""))
        head, out = c.data(self.SWITCH_THEN_LOOP)
        self.assertEqual(out, b" Error> negative number (sock:9)\n"
                              b" Error> error while running 'Sqrt(real(-1.000000))' (sock:9)\n"
                              b"v 9 \n", head)
        self.assertEqual(c.data("RUNCODE print x, v, f()")[1],
                         b" Error> negative number (sock:9)\n"
                         b" Error> error while running 'Sqrt(real(-1.000000))' (sock:9)\n"
                         b"5 9 9 \n")
        self.assertTrue(alive(c.pid))


    # The cases of tests/scripts/switchloops.kiv from their compiled code,
    # which marks no switch or loop: the script runs to its last row, and
    # its functions still return their values.
    COMPILED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                            "switchloopscode.d", "switchloops.kvc")

    def test_compiled_code_leaving_loops_after_switches_keeps_the_session(self):
        c = self.daemon.new_session()
        self.assertEqual(c.data("RUNCODE x = 5"), ("0 length=0\n", b""))
        self.assertEqual(c.request("CALLFILE " + self.COMPILED), "0 Ok\n")
        self.assertEqual(c.data("RUNCODE print x, k, v")[1], b"5 14 9 \n")
        self.assertEqual(c.data("RUNCODE print tryThenFor()\nprint shapes.inCaseFor()")[1],
                         b" Error> negative number \n"
                         b" Error> error while running 'Sqrt(real(-1.000000))' \n"
                         b"9 \n"
                         b" Error> negative number \n"
                         b" Error> error while running 'Sqrt(real(-2.000000))' \n"
                         b"9 \n")
        self.assertTrue(alive(c.pid))


class KilledChildren(DodeTest):
    def test_killed_child_is_reported_and_not_reconnected(self):
        c = self.daemon.new_session()
        os.kill(c.pid, signal.SIGKILL)
        self.assertTrue(self.daemon.wait_state(c.pid, "TERMINATED"))
        self.assertIn("%-10d%-20s%-15s%-5d" % (c.pid, "127.0.0.1", "TERMINATED", 9),
                      self.daemon.admin("STATUS").splitlines())
        d = self.daemon.connect()
        self.assertEqual(d.request(str(c.pid)), "1 Can not find session\n")
        self.assertIn("dode: child(%d) terminated. signal=9" % c.pid, self.daemon.log())
        # The master keeps serving, and reuses the record.
        e = self.daemon.new_session()
        table = self.daemon.admin("STATUS").splitlines()
        self.assertEqual(len(table), 2)
        self.assertTrue(table[1].startswith(str(e.pid)))

    def test_session_process_table_limit(self):
        sessions = []
        for i in range(200):
            c = self.daemon.new_session()
            c.send("E\r\n")
            sessions.append(c)
        over = self.daemon.connect()
        self.assertEqual(over.request("0"), "1 maximum number of processes exeeded\n")
        self.assertTrue(over.closed())
        first = sessions[0]
        self.assertTrue(self.daemon.wait_state(first.pid, "SLEEPING"))
        self.assertEqual(self.daemon.admin("KILL %d" % first.pid), "0 Ok")
        self.assertTrue(self.daemon.wait_state(first.pid, "EXITED"))
        again = self.daemon.new_session()
        self.assertEqual(again.request("DUMMY"), "0 Ok\n")
        table = self.daemon.admin("STATUS").splitlines()
        self.assertEqual(len(table), 201)
        self.assertTrue(table[1].startswith(str(again.pid)))


class CallbacksThatChangeTheirValue(DodeTest):
    def test_sort_whose_comparison_reassigns_the_array_keeps_the_session(self):
        c = self.daemon.new_session()
        head, out = c.data("RUNCODE x = 5\nb = {3, 1, 2}\nfunction cmp(x, y)\n  b = 0\n  return x - y\n"
                           "endfunction\nsort b compare=cmp\nprint \"end\"")
        self.assertIsNotNone(out, head)
        self.assertIn(b"an array being sorted was changed during the sort", out)
        self.assertEqual(c.data("RUNCODE print x, b"), ("0 length=5\n", b"5 0 \n"))
        self.assertTrue(alive(c.pid))

    def test_comp_whose_comparison_reassigns_the_array_keeps_the_session(self):
        # From a function, twice: the second comparison reassigns the
        # variable while Comp reads the value the first call left it.
        c = self.daemon.new_session()
        self.assertEqual(c.data("RUNCODE x = 5"), ("0 length=0\n", b""))
        script = ("RUNCODE a = {1, 2}\nfunction cb(x, y)\n  a = {1, 2}\n  return x - y\nendfunction\n"
                  "function f()\n  r = Comp(a, a, cb)\n  return 0\nendfunction\n"
                  "for i = 1, 2\n  try\n    v = f()\n  onError\n  endtry\nendfor\nprint \"end\"")
        head, out = c.data(script)
        self.assertEqual(out, b"end \n", head)
        self.assertEqual(c.data("RUNCODE print x, a"), ("0 length=9\n", b"5 {1,2} \n"))
        self.assertTrue(alive(c.pid))


class RunawayScripts(DodeTest):
    """Scripts that never end: interrupted, killed, or stopped by their output."""

    LOOP = "RUNCODE x = 5\nn = 0\nwhile 1\n  n = n + 1\nendwhile\nprint \"not here\""

    def test_interrupt_ends_the_run_and_keeps_the_session(self):
        c = self.daemon.new_session()
        c.send(self.LOOP)
        time.sleep(0.5)
        os.kill(c.pid, signal.SIGQUIT)
        head = c.line()
        self.assertRegex(head, r"^0 length=\d+\n$")
        self.assertEqual(c.exactly(int(head[9:-1])), b"\n...kiv interrupt...\n")
        self.assertEqual(c.data("RUNCODE print x"), ("0 length=3\n", b"5 \n"))
        self.assertNotEqual(c.data("RUNCODE print n")[1], b"0 \n")

    def test_interrupt_reaches_script_code_run_by_built_ins(self):
        # Comparisons, filters and constructors run one after another inside
        # try blocks: the interrupt still ends the run, nothing more is said.
        loops = ("a = iarray(200000)\nwhile 1\n  try\n    r = Sort(a, compare=function(p, q) q - p)\n"
                 "  onError\n  endtry\nendwhile",
                 "a = iarray(200000)\nwhile 1\n  try\n    r = a.Filter(function(p) p > 0)\n"
                 "  onError\n  endtry\nendwhile",
                 "class K\n  function K(v)\n    w = v\n  endfunction\nendclass\nwhile 1\n  try\n"
                 "    k = K(1)\n  onError\n  endtry\nendwhile")
        for loop in loops:
            with self.subTest(loop=loop):
                c = self.daemon.new_session()
                c.send("RUNCODE x = 5\n" + loop + "\nprint \"not here\"")
                time.sleep(0.5)
                os.kill(c.pid, signal.SIGQUIT)
                head = c.line()
                self.assertRegex(head, r"^0 length=\d+\n$")
                self.assertEqual(c.exactly(int(head[9:-1])), b"\n...kiv interrupt...\n")
                self.assertEqual(c.data("RUNCODE print x"), ("0 length=3\n", b"5 \n"))

    # Operands of long matrix and array works: (what makes them, what shows
    # them). A dense symmetric matrix keeps every step of an eigen
    # decomposition busy; with a zero diagonal it is a distance matrix.
    SYMMETRIC = ("randomSeed = 7\nr = Random(0.0, 1.0, 1200, 1200)\nm = r + Transpose(r)\nr = 0", "Trace(m), m[2, 1]")
    DISTANCES = (SYMMETRIC[0] + "\nfor i = 1, 1200\n  m[i, i] = 0.0\nendfor", "Trace(m), m[2, 1]")
    LARGE = ("m = matrix(8000, 8000, 1.5)", "Trace(m), m[2, 1]")
    REALS = ("r = rarray(50000000, 0.25)", "r[1], r[50000000]")

    @staticmethod
    def identity(n):
        return ("m = matrix(%d)" % n, "Trace(m), m[2, 1]")

    def start_long_work(self, made, work):
        """A new session that made its operand by a request of its own (on a
        loaded machine making it may itself take a minute: it has a bound of
        its own) and now runs `work`, which has used a second of processor
        time: well inside it."""
        c = self.daemon.new_session()
        c.sock.settimeout(MAKING_BOUND)
        self.assertIsNotNone(c.data("RUNCODE x = 5\n" + made[0])[1])  # its output is not looked at
        shown = c.data("RUNCODE print " + made[1])
        c.sock.settimeout(120)
        before = cpu_seconds(c.pid)
        c.send("RUNCODE " + work + "\nprint \"not here\"")
        self.assertTrue(wait_for(lambda: cpu_seconds(c.pid) - before >= 1.0, 60))
        return c, shown

    def test_interrupt_ends_long_matrix_work(self):
        # Loops whose length the script's numbers set hear the interrupt
        # between rows or blocks of items: the reply comes at once, the
        # statement fails as every interrupted one does, nothing is
        # assigned and the operands stay as they were. An operator says
        # nothing but the interrupt; a built-in call ends as every
        # interrupted call does. A chain of element-wise operators of large
        # matrices keeps one statement busy for seconds: the interrupt comes
        # inside one of them.
        called = " Error> error while running '%s(matrix.real)' (sock:1)\n"
        works = ((self.identity(1000), "x = m ** 2147483647", ""), (self.identity(1000), "x = m ** -2147483647", ""),
                 (self.identity(2000), "x = m * m", ""), (self.identity(3000), "x = Det(m)", called % "Det"),
                 (self.identity(3000), "x = Tensor(m)", called % "Tensor"),
                 (self.SYMMETRIC, "x = Eigen(m)", called % "Eigen"),
                 (self.DISTANCES, "x = Disgeo(m)", called % "Disgeo"),
                 (self.LARGE, "x = Transpose(m)", called % "Transpose"),
                 (self.LARGE, "x = m" + " + m" * 20, ""), (self.LARGE, "x = m" + " * 2.0" * 20, ""),
                 (self.LARGE, "x = m" + " - 1" * 20, ""),
                 (self.LARGE, "x = " + "1.0 - (" * 20 + "m" + ")" * 20, ""),
                 (self.REALS, "x = " + "1.0 - (" * 20 + "r" + ")" * 20, ""),
                 (("n = 99999999", "n"), "x = {1:n}", ""))
        self.interrupt_each(works)

    def interrupt_each(self, works, dropped=None):
        # Each (made, work, said): the work started after `made`, then
        # SIGQUIT; the reply comes within the bound with what the work said
        # and the interrupt, x keeps 5, the operand is unchanged, and KILL
        # ends the session (after the script `dropped` has let go of
        # operands whose freeing takes a while).
        for made, work, said in works:
            with self.subTest(work=work):
                c, shown = self.start_long_work(made, work)
                os.kill(c.pid, signal.SIGQUIT)
                sent = time.monotonic()
                head = c.line()
                self.assertLess(time.monotonic() - sent, INTERRUPT_BOUND)
                self.assertRegex(head, r"^0 length=\d+\n$")
                self.assertEqual(c.exactly(int(head[9:-1])).decode(), said + "\n...kiv interrupt...\n")
                self.assertEqual(c.data("RUNCODE print x"), ("0 length=3\n", b"5 \n"))
                self.assertEqual(c.data("RUNCODE print " + made[1]), shown)
                if dropped:
                    self.assertEqual(c.data("RUNCODE " + dropped), ("0 length=0\n", b""))
                self.assertEqual(self.daemon.admin("KILL %d" % c.pid), "0 Ok")  # its memory goes

    def test_interrupt_ends_long_array_and_text_work(self):
        # Membership, splits, searches, aggregates, shuffles, marking
        # comparisons and repeated texts hear the interrupt as the matrix works
        # do: a built-in call ends as every interrupted call does, an
        # operator or an assignment says nothing but the interrupt.
        called = " Error> error while running '%s' (sock:1)\n"
        text = ("n = 22369621\ns = \"ab \" * n", "Length(s)")
        numbers = ("randomSeed = 3\na = Random(1, 1000000, 30000000)", "Sum(a)")
        rows = ("randomSeed = 3\nt = table({k = Random(1, 1000000, 20000000), v = Random(1, 9, 20000000)})",
                "Sum(t.k)")
        # Seeded by the making, so that the shuffle's first draw prints no
        # seed whenever the interrupt comes.
        zeros = ("randomSeed = 3\nr = Random()\na = iarray(60000000)", "Length(a)")
        repeated = ("n = 300000000\ns = \"ab\"", "s")
        works = (((numbers[0] + "\nb = Random(1, 1000000, 30000000)", "Sum(b)"), "x = a in b", ""),
                 (repeated, "x = s * n", ""), (repeated, "x = n * s", ""), (repeated, "s *= n", ""),
                 (repeated, "x = string(s, n)", called % "string(string,integer)"),
                 (text, "x = Split(s)", called % "Split(string)"),
                 (numbers, "x = Count(a)", called % "Count(iarray.integer)"),
                 (text, "x = Find(s, \"b\")", called % 'Find(string,string("b"))'),
                 (rows, "x = Group(t, \"k\")", called % 'Group(table,string("k"))'),
                 (zeros, "x = Shuffle(a)", called % "Shuffle(iarray.integer)"),
                 (zeros, "x = a != 0.5", ""))
        self.interrupt_each(works)

    def test_interrupt_ends_long_work_over_items_of_any_kind(self):
        # Collections and arrays of dates go item by item through the generic
        # route: sorts (the copy they sort included) of 2 million items and
        # marking comparisons of 10 million hear the interrupt as the typed
        # arrays' do. A sort of 2 million takes seconds of processor time;
        # the marking of a comparison takes about 0.2 s a million, so that
        # ten million keep it busy past the first second. Making ten million
        # values may take minutes on a loaded machine: the making has a
        # bound of its own. They take a while to free too: they go before
        # the session is killed.
        called = " Error> error while running 'Sort(%s)' (sock:1)\n"

        def made(n):
            return (("randomSeed = 3\nc = collection(Random(1, 1000000, %d))" % n, "Nof(c), c[1], c[%d]" % n),
                    ("randomSeed = 3\nd = Random(1, 300, %d) + date(\"01/01/2024\")" % n, "Nof(d), d[1], d[%d]" % n))

        items, dates = made(2000000)
        many_items, many_dates = made(10000000)
        works = ((items, "x = Sort(c)", called % "collection"), (dates, "x = Sort(d)", called % "array.date"),
                 (many_items, "x = c != 7", ""), (many_dates, "x = d != d[1]", ""))
        self.interrupt_each(works, dropped="c = 0\nd = 0")

    def test_interrupt_ends_the_copy_of_a_shared_collection(self):
        # A compound or item assignment into a collection that another holder
        # shares copies its 10^7 items first: the copy hears the interrupt,
        # and the shared collection stays as it was. An interrupted
        # comparison of a table assigns nothing, its selection of rows
        # included.
        items = ("randomSeed = 3\nc = collection(Random(1, 1000000, 10000000))", "Nof(c), c[1], c[10000000]")
        rows = ("randomSeed = 3\nt = table({k = Random(1, 9, 10000000)})", "Nof(t), t.k[1]")
        works = ((items, "c += c", ""), (items, "y = c\ny += 1", ""), (items, "y = c\ny[1] = 0", ""),
                 (rows, "x = t > 5", ""))
        self.interrupt_each(works, dropped="c = 0\nt = 0\ny = 0")

    def test_interrupted_changes_leave_their_operands(self):
        # The interrupt ends a change wherever it comes: the copy that makes a
        # shared collection or a shared nested item private (for Insert, for
        # an item assignment), the copy of the items a comparison picked, a
        # range given as many new items, a function index. Nothing changes,
        # and nothing but the interrupt is said.
        shared = ("randomSeed = 3\na = collection(Random(1, 1000000, 10000000))\nb = a", "Nof(a), Nof(b)")
        nested = ("randomSeed = 3\nd = {collection(Random(1, 1000000, 10000000))}\ne = d",
                  "Nof(d[1]), Nof(e[1]), d[1][1] == e[1][1]")
        items = ("randomSeed = 3\nc = collection(Random(1, 1000000, 10000000))", "Nof(c), c[1], c[10000000]")
        numbers = ("randomSeed = 3\ny = Random(1, 1000000, 30000000)", "Sum(y)")
        works = ((shared, "Insert(b, 1)", ""), (shared, "b.Insert(1)", ""), (nested, "e[1][1] = 0", ""),
                 (nested, "e[1].Insert(3)", ""), (items, "x = c != 7", ""), (items, "x = c[c > 7]", ""),
                 (numbers, "y[2:29000000] += 1", ""), (numbers, "y[function(q) q > 1] += 1", ""))
        self.interrupt_each(works, dropped="a = 0\nb = 0\nc = 0\nd = 0\ne = 0")

    def test_interrupted_copies_of_fields_and_columns_leave_their_operands(self):
        # A field shared with another holder is copied before a change
        # through it (an item, a range): the copy hears the interrupt, and
        # both holders stay as they were. A comparison of a long column
        # assigns nothing, and a sort command says nothing but the
        # interrupt, as an assignment does.
        field = ("randomSeed = 3\nclass S\n  items = null\nendclass\no = S()\n"
                 "o.items = collection(Random(1, 1000000, 10000000))\ny = o.items",
                 "Nof(o.items), o.items[1], o.items[2], Nof(y), y[1], y[2]")
        rows = ("randomSeed = 3\nt = table({v = Random(1, 9, 10000000)})", "Nof(t), t.v[1], t.v[10000000]")
        texts = ("randomSeed = 3\nt = table({s = sarray(Random(1, 1000000, 3000000))})",
                 "Nof(t), t.s[1], t.s[3000000]")
        works = ((field, "o.items[1] = 0", ""), (field, "o.items[2:9000000] += 1", ""),
                 (rows, "x5 = t.v != 7", ""), (texts, "sort t.s", ""))
        self.interrupt_each(works, dropped="o = 0\ny = 0\nt = 0")

    # Long constant folds (each makes 100 MB of text and lets it go): a
    # function whose body folds, more folds, a function and statements.
    FOLD = "\ns = \"ab\" * 50000000 * 0"
    FOLDING_TEXT = ("function g()" + FOLD + "\n  return 1\nendfunction" + FOLD * 10 +
                    "\nfunction h()\n  return 2\nendfunction\nx = 1\nprint \"not here\"")

    def test_interrupt_while_a_text_is_compiled_ends_its_run(self):
        # The interrupt ends the fold it comes in and the compile with it:
        # nothing of the text runs, the function being compiled is not left
        # half-defined and nothing after it is compiled.
        c = self.daemon.new_session()
        c.sock.settimeout(120)
        self.assertEqual(c.data("RUNCODE x = 5"), ("0 length=0\n", b""))
        before = cpu_seconds(c.pid)
        c.send("RUNCODE " + self.FOLDING_TEXT)
        self.assertTrue(wait_for(lambda: cpu_seconds(c.pid) - before >= 0.3, 60))
        os.kill(c.pid, signal.SIGQUIT)
        sent = time.monotonic()
        head = c.line()
        self.assertLess(time.monotonic() - sent, INTERRUPT_BOUND)
        self.assertRegex(head, r"^0 length=\d+\n$")
        self.assertEqual(c.exactly(int(head[9:-1])), b"\n...kiv interrupt...\n")
        self.assertEqual(c.data("RUNCODE print x"), ("0 length=3\n", b"5 \n"))
        self.assertEqual(c.data("RUNCODE print Type(g), Type(h)"), ("0 length=17\n", b"unknown unknown \n"))
        self.assertEqual(c.data("RUNCODE print \"ab\" * 2"), ("0 length=6\n", b"abab \n"))
        self.assertEqual(self.daemon.admin("KILL %d" % c.pid), "0 Ok")

    def test_interrupt_while_kiv_compiles_a_text_ends_it(self):
        # As an interrupted run, with status 0 and nothing left behind. The
        # session is built well within the first second of processor time.
        kiv = os.path.join(os.path.dirname(dodetest.DODE), "kiv")
        with tempfile.TemporaryDirectory() as scratch:
            p = subprocess.Popen([kiv, "-e", self.FOLDING_TEXT], stdout=subprocess.PIPE, cwd=scratch)
            self.addCleanup(p.kill)
            self.assertTrue(wait_for(lambda: cpu_seconds(p.pid) >= 1.0, 60))
            os.kill(p.pid, signal.SIGQUIT)
            sent = time.monotonic()
            out = p.communicate(timeout=120)[0]
            self.assertLess(time.monotonic() - sent, INTERRUPT_BOUND)
            self.assertEqual((out, p.returncode), (b"\n...kiv interrupt...\n", 0))

    def test_kill_ends_long_matrix_work(self):
        # The master waits a few seconds for the interrupted child to end.
        c, _ = self.start_long_work(self.SYMMETRIC, "x = Eigen(m)")
        self.assertEqual(self.daemon.admin("KILL %d" % c.pid), "0 Ok")
        self.assertEqual(self.daemon.state(c.pid), "0 EXITED")
        self.assertIn("...kiv interrupt...", c.rest())

    def test_kill_of_a_running_script_answers_once_it_has_ended(self):
        loops = (self.LOOP, "RUNCODE while 1\nendwhile", "RUNCODE function f()\n  while 1\n  endwhile\nendfunction\nf()",
                 "RUNCODE x = 0.5\nwhile x < 1.0\n  x = x * 1.0\nendwhile",
                 "RUNCODE x = 0.5\nwhile x < 1.0 && x > 0.0\nendwhile",
                 # Matches that backtrack for minutes inside one call.
                 "RUNCODE s = \"a\"\nfor i = 1, 10\n  s = s + s\nendfor\nMatch(s, \".*.*.*x\")",
                 "RUNCODE s = \"a\"\nfor i = 1, 14\n  s = s + s\nendfor\nMatch(s, \".*.*x\")",
                 # One line or row that never ends.
                 "RUNCODE for line in file(\"/dev/zero\")\n  n = 1\nendfor",
                 "RUNCODE read table csv \"/dev/zero\"",
                 # Counts that memory holds, filled slot by slot.
                 "RUNCODE c = collection(15000000)", "RUNCODE a = array({1}, 15000000)",
                 "RUNCODE a = array(collection, 15000000)", "RUNCODE a = {}\na[15000000] = 1",
                 # A matrix power of a large exponent.
                 "RUNCODE m = matrix(1000)\nx = m ** 2147483647")
        for loop in loops:
            with self.subTest(loop=loop):
                c = self.daemon.new_session()
                c.send(loop)
                time.sleep(0.5)
                self.assertEqual(self.daemon.admin("KILL %d" % c.pid), "0 Ok")
                self.assertEqual(self.daemon.state(c.pid), "0 EXITED")
                self.assertIn("...kiv interrupt...", c.rest())

    def test_counts_memory_can_not_hold_are_refused_before_filling(self):
        c = self.daemon.new_session()
        forms = ("collection(2147483647)", "array({1}, 2147483647)", "array(collection, 2147483647)",
                 "array(1, 2147483647)", "array(1.5, 2147483647)", "array(\"ab\", 2147483647)")
        script = "".join("try\n  v = %s\nonError\n  print error.message\nendtry\n" % f for f in forms)
        head, out = c.data("RUNCODE x = 5\n" + script + "print x, Nof(collection(2))")
        self.assertIsNotNone(out, head)
        names = ["collection"] + ["array"] * (len(forms) - 1)
        expected = "".join(" Error> out of memory in '%s()' (sock:%d)\n \n" % (name, 3 + 5 * k)
                           for k, name in enumerate(names))
        self.assertEqual(out.decode(), expected + "5 2 \n")

    def test_kill_of_a_connected_idle_session(self):
        c = self.daemon.new_session()
        self.assertEqual(c.request("DUMMY"), "0 Ok\n")
        self.assertEqual(self.daemon.admin("KILL %d" % c.pid), "0 Ok")
        self.assertEqual(self.daemon.state(c.pid), "0 EXITED")
        self.assertTrue(c.closed())

    def test_output_of_one_request_is_bounded(self):
        c = self.daemon.new_session()
        c.sock.settimeout(600)  # 256 MB of output first
        c.send('RUNCODE s = "x"\nfor i = 1, 20\n  s = s + s\nendfor\nwhile 1\n  print s\nendwhile')
        head = c.line()
        m = re.match(r"^0 length=(\d+)\n$", head)
        self.assertTrue(m, head)
        left = int(m.group(1))
        limit = 256 * 1024 * 1024
        message = b" Error> output passes %d bytes: the run is stopped\n" % limit
        self.assertLessEqual(left, limit + len(message))
        tail = c.buffer
        left -= len(tail)
        c.buffer = b""
        while left > 0:
            chunk = c.sock.recv(min(left, 1 << 20))
            self.assertTrue(chunk)
            left -= len(chunk)
            tail = (tail + chunk)[-200:]
        self.assertTrue(tail.endswith(message), tail)
        self.assertEqual(c.data("RUNCODE print 3"), ("0 length=3\n", b"3 \n"))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().split(")")[-1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


class SessionMemory(DodeTest):
    """A session's memory settles over many requests."""

    def setUp(self):
        # Freed memory is used again at once, as without the sanitizer.
        saved = os.environ.get("ASAN_OPTIONS")
        os.environ["ASAN_OPTIONS"] = (saved or "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
        try:
            super().setUp()
        finally:
            if saved is None:
                del os.environ["ASAN_OPTIONS"]
            else:
                os.environ["ASAN_OPTIONS"] = saved

    def test_memory_settles_over_20000_requests(self):
        with open(os.path.join(self.daemon.dir.name, "step.kiv"), "w") as f:
            f.write("y = y + 1\n")
        c = self.daemon.new_session()
        self.assertEqual(c.data('RUNCODE x = 0\ny = 0\nf = "step.kiv"\nfunction g(a)\n  return a + 1\nendfunction'),
                         ("0 length=0\n", b""))
        requests = ("RUNCODE x = g(x)", "RUNCODE call $f", 'RUNCODE s = "text " + x\nif x > 0 then\n  z = 1\nendif')

        def run(n):
            for k in range(n):
                head, data = c.data(requests[k % len(requests)])
                self.assertEqual((head, data), ("0 length=0\n", b""))

        run(2000)
        settled = rss_kb(c.pid)
        run(18000)
        grown = rss_kb(c.pid) - settled
        self.assertLess(grown, 4096, "the session grew by %d KB over 18000 requests" % grown)
        self.assertEqual(c.data("RUNCODE print x, y"), ("0 length=11\n", b"6667 6667 \n"))


class IdleTimeout(DodeTest):
    args = ("-T1",)

    def test_sleeping_child_is_told_to_exit(self):
        c = self.daemon.new_session()
        busy = self.daemon.new_session()
        c.send("E\r\n")
        self.assertTrue(self.daemon.wait_state(c.pid, "EXITED"))
        self.assertIn("child %d: timeout expired, exiting" % c.pid, self.daemon.log())
        # A connected session is not idle.
        self.assertEqual(busy.request("DUMMY"), "0 Ok\n")


class Stop(DodeTest):
    def test_sigterm_stops_master_and_sleeping_children(self):
        sleeping = self.daemon.new_session()
        sleeping.send("E\r\n")
        self.assertTrue(self.daemon.wait_state(sleeping.pid, "SLEEPING"))
        self.daemon.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.daemon.proc.wait(20), 0)
        self.assertTrue(wait_for(lambda: not alive(sleeping.pid)))
        master_lines = [l for l in self.daemon.log().splitlines() if "dode:" in l]
        self.assertTrue(master_lines[-1].endswith("dode: stoped ..."), master_lines[-1])

    def test_sessions_of_a_gone_master_end_instead_of_sleeping(self):
        # How the master goes, and how the client then leaves its session.
        cases = (
            (signal.SIGTERM, b"E\r\n"),
            (signal.SIGTERM, None),  # the client just closes
            (signal.SIGTERM, b"CALLFUNCBG print=\x00i\x00\x00\x00\x01\x00\x00\x00"),
            (signal.SIGKILL, b"E\r\n"),  # the session is asleep when the master goes
        )
        for how, leave in cases:
            with self.subTest(signal=how, leave=leave):
                daemon = Daemon()
                self.addCleanup(daemon.stop)
                c = daemon.new_session()
                if how == signal.SIGKILL:
                    c.send(leave)
                    self.assertTrue(daemon.wait_state(c.pid, "SLEEPING"))
                daemon.proc.send_signal(how)
                daemon.proc.wait(20)
                if how != signal.SIGKILL:
                    # A connected session serves on without its master.
                    self.assertEqual(c.request("DUMMY"), "0 Ok\n")
                    if leave:
                        c.send(leave)
                    c.close()
                self.assertTrue(wait_for(lambda: not alive(c.pid)), "session %d is left" % c.pid)


class CommandLine(DodeTest):
    def run_dode(self, *args):
        return subprocess.run([dodetest.DODE] + list(args), capture_output=True, text=True, timeout=20,
                              cwd=self.daemon.dir.name)

    def test_help_and_bad_arguments(self):
        r = self.run_dode("-D3", "-h", "-P1")
        self.assertEqual(r.returncode, 0)
        self.assertIn("KIV Daemon v. 1.03  (based on KIV core version 1.70)", r.stderr)
        self.assertIn("-Aaddress", r.stderr)
        self.assertIn("  -Pport     listen on that TCP port (default 55681)\n", r.stderr)
        r = self.run_dode("-nodaemon", "-Anot-an-address")
        self.assertEqual(r.returncode, 1)
        r = self.run_dode("-nodaemon", "-L/nonexistent/dir/dode.log")
        self.assertEqual(r.returncode, 1)
        self.assertIn("can not open log file", r.stderr)

    def test_start_says_where_it_listens(self):
        # After "dode: started" the address and port, as make run shows them.
        self.assertTrue(wait_for(lambda: "dode: listening on" in self.daemon.log()))
        self.assertRegex(self.daemon.log(), r"\] 0 dode: started \n\[[^]\n]*\] 0 dode: listening on 127\.0\.0\.1 port %d\n"
                         % self.daemon.port)

    def test_port_already_in_use_stops_with_status_1(self):
        r = self.run_dode("-nodaemon", "-P%d" % self.daemon.port)
        self.assertEqual(r.returncode, 1)
        self.assertIn("bind: ", r.stderr)



class KivExitStatus(unittest.TestCase):
    """kiv, built beside dode, exits 1 when any error was reported."""

    def test_status_follows_reported_errors(self):
        kiv = os.path.join(os.path.dirname(dodetest.DODE), "kiv")
        cases = [
            ("-e fine", ["-e", "print 1"], None, 0),
            ("-e syntax error", ["-e", "x = = 2"], None, 1),
            ("-e run-time error", ["-e", "print nosuch"], None, 1),
            ("stdin fine", ["-n"], "print 1\n", 0),
            ("stdin syntax error", ["-n"], "x = = 2\n", 1),
            ("stdin error that ends a loop", ["-n"],
             "i = 0\nwhile i < 3\n  i = i + 1\n  nosuch\nendwhile\nprint i\n", 1),
            ("stdin caught error", ["-n"], "try\n  nosuch\nonError\n  print 2\nendtry\n", 0),
        ]
        with tempfile.TemporaryDirectory() as scratch:
            for name, args, text, status in cases:
                r = subprocess.run([kiv] + args, input=text or "", capture_output=True, text=True,
                                   timeout=60, cwd=scratch)
                self.assertEqual(r.returncode, status, "%s: %s" % (name, r.stdout))


if __name__ == "__main__":
    dodetest.main()
