"""dode end to end: sessions, session requests, STATUS and KILL, the log."""

import os
import re
import struct
import tempfile
import time

import dodetest
from dodetest import Daemon, DodeTest, wait_for

LOG_LINE = re.compile(r"^\[ \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} \] (\d+) (.*)$")


def int_packet(n):
    # attribute flag, class 'i', subtype 0, 32-bit little-endian value
    return b"\x00" + struct.pack("<hhi", ord("i"), 0, n)


def collection_packet(items):
    # class 'c': the sorted flag, the count, then each item's name (empty
    # here) and packet
    body = b"\x00" + struct.pack("<I", len(items))
    for item in items:
        body += b"\x00" + item
    return b"\x00" + struct.pack("<hh", ord("c"), 0) + body


VOID_PACKET = b"\x00" * 5


class SessionRequests(DodeTest):
    def test_new_session_answers_simple_requests(self):
        c = self.daemon.new_session()
        self.assertEqual(c.request("DUMMY"), "0 Ok\n")
        for payload in ("FOO", "dummy", "Q\n", "GET"):
            with self.subTest(payload=payload):
                self.assertEqual(c.request(payload), "1 Unknown command\n")
        self.assertEqual(c.request("DUMMY"), "0 Ok\n")

    def test_first_request_forms_that_open_a_session(self):
        for payload in ("0", "-5", "abc"):
            with self.subTest(payload=payload):
                c = self.daemon.connect()
                reply = c.request(payload)
                self.assertRegex(reply, r"^0 session=\d+\n$")
                self.daemon.sessions.append(int(reply.split("=")[1]))
                c.send("Q\r\n")
                self.assertTrue(c.closed())

    def test_writelog_line_format_and_levels(self):
        c = self.daemon.new_session()
        self.assertEqual(c.request("WRITELOG 2:7:message: with colon"), "0 length=0\n")
        self.assertEqual(c.request("WRITELOG 9:3:too detailed"), "0 length=0\n")
        self.assertEqual(c.request("WRITELOG no colon"), "1 Unknown command\n")
        self.assertEqual(c.request("WRITELOG 1:5"), "0 length=0\n")
        lines = [LOG_LINE.match(l) for l in self.daemon.log().splitlines()]
        self.assertTrue(all(lines), self.daemon.log())
        written = [(m.group(1), m.group(2)) for m in lines if m.group(1) != "0"]
        self.assertEqual(written, [("7", "child %d: message: with colon" % c.pid), ("5", "child %d: " % c.pid)])

    def test_request_texts_are_logged_printable(self):
        c = self.daemon.new_session()
        c.request(b"BAD\n\xc8")
        self.assertIn("child %d: got request 'BAD\\10\\-56'" % c.pid, self.daemon.log())

    def test_variables(self):
        c = self.daemon.new_session()
        self.assertEqual(c.request("GETVAR nosuchname"), "1 unknown variable 'nosuchname'\n")
        self.assertEqual(c.request("SETVAR no equal sign"), "1 Unknown command\n")
        self.assertEqual(c.request(b"SETVAR x=" + int_packet(42)), "0 Ok\n")
        self.assertEqual(c.data("GETVAR x"), ("0 length=9\n", int_packet(42)))
        self.assertEqual(c.request(b"SETVAR y=\x00\x7f\x7f"), "1 Unknown command\n")
        self.assertEqual(c.request(b"SETVAR x=" + int_packet(-7)), "0 Ok\n")
        self.assertEqual(c.data("GETVAR x")[1], int_packet(-7))
        # A dotted name makes its folders; GETVAR sees only the root folder.
        self.assertEqual(c.request(b"SETVAR f.v=" + int_packet(1)), "0 Ok\n")
        self.assertEqual(c.request("GETVAR f.v"), "1 unknown variable 'f.v'\n")
        self.assertEqual(c.request(b"CALLFUNC nosuchfunction=" + int_packet(1)),
                         "1 can not find function 'nosuchfunction'\n")
        self.assertEqual(c.request(b"CALLFUNC nopacket"), "1 Unknown command\n")

    def test_values_without_a_packet_form_are_refused(self):
        c = self.daemon.new_session()
        head, _ = c.data('RUNCODE big = infint(5)\nh = file("data.txt", new=yes)\n'
                         'shut = file("nosuch/dir/x")\nkept = infint(5)\nkept = nosuch(1)\n'
                         'function same(a)\n  return a\nendfunction\n'
                         'function grown(a)\n  return infint(a)\nendfunction\n'
                         'function opened(a)\n  return h\nendfunction')
        self.assertRegex(head, r"^0 length=\d+\n$")
        # A big integer, an open file, the file of a failed open, and a
        # variable whose assignment failed and kept a big integer.
        for name in ("big", "h", "shut", "kept"):
            with self.subTest(name=name):
                self.assertEqual(c.request("GETVAR " + name), "1 can not serialize '%s'\n" % name)
                self.assertEqual(c.request("DUMMY"), "0 Ok\n")
        # Nothing follows the refusal of a result.
        for call in (b"grown=" + int_packet(5), b"opened=" + int_packet(1)):
            with self.subTest(call=call):
                self.assertEqual(c.request(b"CALLFUNC " + call), "1 can not serialize result\n")
                self.assertEqual(c.request("DUMMY"), "0 Ok\n")
        self.assertEqual(c.data(b"CALLFUNC same=" + int_packet(5)), ("0 length=9\n", int_packet(5)))
        self.assertEqual(c.line(), "0 Ok\n")

    def test_setvar_refuses_names_no_script_could_assign(self):
        c = self.daemon.new_session()
        # Each reply is one line: a name with a line break is written as a
        # script writes it.
        for name, written in (("no", "no"), ("yes", "yes"), ("null", "null"), ("", ""), (" ", " "),
                              ("a b", "a b"), ("a\nb", "a\\nb"), ("\r\n", "\\r\\n"),
                              ("a\n\\\"", "a\\n\\\\\\\""), ("a\\b", "a\\b"),
                              ("$x", "$x"), ("a[1]", "a[1]"), ("1a", "1a"), ("in", "in"), ("x.", "x."),
                              ("x..y", "x..y"), ("x" * 100, "x" * 100)):
            with self.subTest(name=name):
                self.assertEqual(c.request(b"SETVAR " + name.encode() + b"=" + int_packet(7)),
                                 "1 can not set variable '%s'\n" % written)
                self.assertEqual(c.request("DUMMY"), "0 Ok\n")
        # Names that find nothing are written the same way.
        self.assertEqual(c.request("GETVAR a\nb"), "1 unknown variable 'a\\nb'\n")
        self.assertEqual(c.request(b"CALLFUNC a\nb=" + int_packet(1)), "1 can not find function 'a\\nb'\n")
        self.assertEqual(c.request("DUMMY"), "0 Ok\n")
        # Dotted names stay; a member may be any name.
        for name in ("_x1", "f2.v", "f2.no", "x" * 99):
            with self.subTest(name=name):
                self.assertEqual(c.request(b"SETVAR " + name.encode() + b"=" + int_packet(7)), "0 Ok\n")
        head, out = c.data('RUNCODE if no then\n  print "ran"\nendif\nprint no, yes, _x1, f2.v, f2.no')
        self.assertEqual(out, b"no yes 7 7 7 \n")

    def test_names_holding_a_nul_name_nothing(self):
        c = self.daemon.new_session()
        head, _ = c.data("RUNCODE a = 5\nfunction twice(v)\n  return v * 2\nendfunction")
        self.assertEqual(head, "0 length=0\n")
        # No part of the name is looked up; the whole name is in the one-line
        # reply, the NUL written as a script writes it between double quotes.
        for name, written in ((b"a\0junk", "a\\x00junk"), (b"twice\0junk", "twice\\x00junk"),
                              (b"a\0", "a\\x00"), (b"\0a", "\\x00a"), (b"a\x001", "a\\x001"),
                              (b"a\0\0\nb", "a\\x00\\x00\\nb")):
            with self.subTest(name=name):
                self.assertEqual(c.request(b"GETVAR " + name), "1 unknown variable '%s'\n" % written)
                self.assertEqual(c.request(b"CALLFUNC " + name + b"=" + int_packet(3)),
                                 "1 can not find function '%s'\n" % written)
                self.assertEqual(c.request(b"SETVAR " + name + b"=" + int_packet(7)),
                                 "1 can not set variable '%s'\n" % written)
        self.assertEqual(c.data("GETVAR a"), ("0 length=9\n", int_packet(5)))
        self.assertEqual(c.data(b"CALLFUNC twice=" + int_packet(3)), ("0 length=9\n", int_packet(6)))
        self.assertEqual(c.line(), "0 Ok\n")
        # The written name is the name a script reads back.
        self.assertEqual(c.data('RUNCODE s = "a\\x001"\nprint Nof(s), Ord(s[2]), s[3]')[1], b"3 0 1 \n")

    def test_callfunc_with_one_value_or_the_items_of_a_collection(self):
        c = self.daemon.new_session()
        cases = ((int_packet(42), "42 \n"), (collection_packet([int_packet(1), int_packet(2), int_packet(3)]), "1 2 3 \n"))
        for argument, printed in cases:
            with self.subTest(printed=printed):
                self.assertEqual(c.data(b"CALLFUNC print=" + argument), ("0 length=5\n", VOID_PACKET))
                self.assertEqual(c.line(), "0 Ok\n")
                # The call's output stays captured until the next run empties it.
                self.assertEqual(c.text_reply("CALLFILE nosuchfile.kiv"),
                                 "1 %s Error> file 'nosuchfile.kiv' not found \n\n" % printed)
        too_many = collection_packet([int_packet(k) for k in range(31)])
        self.assertEqual(c.request(b"CALLFUNC print=" + too_many),
                         "1 too many arguments for function 'print' (at most 30)\n")
        failed = c.text_reply(b"CALLFUNC printf=" + int_packet(3))
        self.assertRegex(failed, r"^1 error in function 'printf'\. result=' Error> [^\n]+\n'\n$")


class RunRequests(DodeTest):
    def run_text(self, c, text):
        head, data = c.data("RUNCODE " + text)
        self.assertIsNotNone(data, head)
        return data.decode("latin-1")

    def test_runcode_reports_errors_in_its_output(self):
        c = self.daemon.new_session()
        first = self.run_text(c, "\n\n= 1")
        self.assertRegex(first, r"^ Error> .*\(sock:3\)\n$")
        # Each text's reply holds only its own output.
        second = self.run_text(c, "= 2")
        self.assertRegex(second, r"^ Error> .*\(sock:1\)\n$")
        self.assertEqual(c.request("DUMMY"), "0 Ok\n")

    def test_runcode_output_is_captured(self):
        c = self.daemon.new_session()
        self.assertEqual(self.run_text(c, "print 1+2"), "3 \n")
        self.assertEqual(self.run_text(c, "for i = 1, 3\n  print i\nendfor\n"), "1 \n2 \n3 \n")
        # A text that runs but writes nothing answers an empty capture.
        head, data = c.data("RUNCODE x = 4")
        self.assertEqual((head, data), ("0 length=0\n", b""))
        self.assertEqual(self.run_text(c, "print x * 2"), "8 \n")

    def test_runcode_runtime_error_and_later_texts(self):
        c = self.daemon.new_session()
        out = self.run_text(c, "print 1\ny = 5 % 3\nprint 2\n")
        self.assertRegex(out, r"^1 \n Error> type mismatch in: integer\(5\) % integer\(3\) \(sock:2\)\n$")
        self.assertEqual(self.run_text(c, "print \"still here\""), "still here \n")

    def test_quit_inside_script_text_ends_the_session(self):
        c = self.daemon.new_session()
        head, data = c.data("RUNCODE print \"bye\"\nquit\nprint \"not run\"")
        self.assertEqual(data, b"bye \n")
        self.assertTrue(c.closed())
        self.assertTrue(self.daemon.wait_state(c.pid, "EXITED"))

    def test_callfile_runs_a_script(self):
        scripts = os.path.join(self.daemon.dir.name, "run")
        os.mkdir(scripts)
        with open(os.path.join(scripts, "count.kiv"), "w") as f:
            f.write("n = 0\nfor i = 1, 4\n  n += i\nendfor\nprint \"sum\", n\n")
        c = self.daemon.new_session()
        self.assertEqual(c.request("SETPATH " + scripts), "0 Ok\n")
        self.assertEqual(c.request("CALLFILE count.kiv"), "0 Ok\n")
        # The script's variables stay in the session.
        self.assertEqual(c.data("GETVAR n"), ("0 length=9\n", int_packet(10)))

    def test_callfile_along_the_search_path(self):
        scripts = os.path.join(self.daemon.dir.name, "scripts")
        os.mkdir(scripts)
        with open(os.path.join(scripts, "blank.kiv"), "w") as f:
            f.write("\n")
        with open(os.path.join(scripts, "bad.kiv"), "w") as f:
            f.write("\n= 1\n")
        c = self.daemon.new_session()
        self.assertEqual(c.text_reply("CALLFILE blank.kiv"), "1  Error> file 'blank.kiv' not found \n\n")
        self.assertEqual(c.request("SETPATH /nonexistent;" + scripts), "0 Ok\n")
        self.assertEqual(c.request("CALLFILE blank.kiv"), "0 Ok\n")
        # A failing script is a failure; the reply holds the captured output.
        failed = c.text_reply("CALLFILE bad.kiv")
        # The captured output was not emptied since the first CALLFILE.
        self.assertTrue(failed.startswith("1  Error> file 'blank.kiv' not found \n"), failed)
        self.assertRegex(failed, r"\n Error> .*\(bad\.kiv:2\)\n\n$")
        # The script ran in its own directory; the session is back where it was.
        self.assertEqual(c.request("CALLFILE blank.kiv"), "0 Ok\n")
        self.assertEqual(c.request("DUMMY"), "0 Ok\n")

    def test_quit_ends_the_session_after_its_reply(self):
        c = self.daemon.new_session()
        self.assertEqual(c.data(b"CALLFUNC quit=" + collection_packet([])), ("0 length=5\n", VOID_PACKET))
        self.assertEqual(c.line(), "0 Ok\n")
        self.assertTrue(c.closed())
        self.assertTrue(self.daemon.wait_state(c.pid, "EXITED"))
        table = self.daemon.admin("STATUS").splitlines()
        self.assertIn("%-10d%-20s%-15s%-5d" % (c.pid, "127.0.0.1", "EXITED", 0), table)


class SleepAndReconnect(DodeTest):
    def test_end_and_reconnect_by_id(self):
        c = self.daemon.new_session()
        c.send("E\r\n")
        self.assertTrue(c.closed())
        self.assertTrue(self.daemon.wait_state(c.pid, "SLEEPING"))
        d = self.daemon.connect()
        self.assertEqual(d.request(str(c.pid)), "0 Ok\n")
        self.assertEqual(d.request("DUMMY"), "0 Ok\n")
        self.assertEqual(self.daemon.state(c.pid), "0 RUNING")
        # A lost connection also puts the session to sleep.
        d.close()
        self.assertTrue(self.daemon.wait_state(c.pid, "SLEEPING"))
        e = self.daemon.connect()
        self.assertEqual(e.request(str(c.pid)), "0 Ok\n")
        self.assertEqual(e.request("DUMMY"), "0 Ok\n")

    def test_variables_survive_sleep_and_reconnect(self):
        c = self.daemon.new_session()
        self.assertEqual(c.request(b"SETVAR kept=" + int_packet(7)), "0 Ok\n")
        c.send("E\r\n")
        self.assertTrue(c.closed())
        self.assertTrue(self.daemon.wait_state(c.pid, "SLEEPING"))
        d = self.daemon.connect()
        self.assertEqual(d.request(str(c.pid)), "0 Ok\n")
        self.assertEqual(d.data("GETVAR kept"), ("0 length=9\n", int_packet(7)))

    def test_script_variables_survive_sleep_and_reconnect(self):
        c = self.daemon.new_session()
        head, data = c.data("RUNCODE total = 0\nfor i = 1, 10\n  total += i\nendfor")
        self.assertEqual(head, "0 length=0\n")
        c.send("E\r\n")
        self.assertTrue(c.closed())
        self.assertTrue(self.daemon.wait_state(c.pid, "SLEEPING"))
        d = self.daemon.connect()
        self.assertEqual(d.request(str(c.pid)), "0 Ok\n")
        head, data = d.data("RUNCODE print total")
        self.assertEqual(data, b"55 \n")

    def test_reconnect_to_unknown_or_busy_session(self):
        c = self.daemon.new_session()
        d = self.daemon.connect()
        self.assertEqual(d.request("999999999"), "1 Can not find session\n")
        self.assertTrue(d.closed())
        busy = self.daemon.connect()
        self.assertEqual(busy.request(str(c.pid)), "1 Can not find session\n")
        self.assertIn("which is not sleeping", self.daemon.log())
        self.assertEqual(c.request("DUMMY"), "0 Ok\n")

    def test_reconnect_only_from_the_creating_address(self):
        c = self.daemon.new_session()
        c.send("E\r\n")
        self.assertTrue(self.daemon.wait_state(c.pid, "SLEEPING"))
        self.assertEqual(self.daemon.state(c.pid), "0 SLEEPING")


class ForeignAddress(DodeTest):
    args = ("-A0.0.0.0",)

    def test_take_over_from_another_address_is_refused(self):
        c = self.daemon.new_session()
        c.send("E\r\n")
        self.assertTrue(self.daemon.wait_state(c.pid, "SLEEPING"))
        other = self.daemon.connect(source="127.0.0.2")
        self.assertEqual(other.request(str(c.pid)), "1 Can not find session\n")
        self.assertEqual(self.daemon.state(c.pid), "0 SLEEPING")
        same = self.daemon.connect()
        self.assertEqual(same.request(str(c.pid)), "0 Ok\n")
        self.assertEqual(same.request("DUMMY"), "0 Ok\n")


class StatusAndKill(DodeTest):
    def test_quit_ends_the_session_with_code_0(self):
        c = self.daemon.new_session()
        c.send("Q\r\n")
        self.assertTrue(c.closed())
        self.assertTrue(self.daemon.wait_state(c.pid, "EXITED"))
        table = self.daemon.admin("STATUS").splitlines()
        self.assertEqual(table[0], "%-10s%-20s%-15s%-5s" % ("PID", "HOST", "STATUS", "CODE"))
        self.assertIn("%-10d%-20s%-15s%-5d" % (c.pid, "127.0.0.1", "EXITED", 0), table)
        self.assertEqual(self.daemon.admin("STATUSX 1"), "1 can not find process '1'\n")

    def test_kill_sleeping_session(self):
        c = self.daemon.new_session()
        c.send("E\r\n")
        self.assertTrue(self.daemon.wait_state(c.pid, "SLEEPING"))
        self.assertEqual(self.daemon.admin("KILL %d" % c.pid), "0 Ok")
        self.assertTrue(self.daemon.wait_state(c.pid, "EXITED"))
        self.assertEqual(self.daemon.admin("KILL"), "1 can not find process '0'\n")
        self.assertEqual(self.daemon.admin("KILL 999999999"), "1 can not find process '999999999'\n")
        # An ended child can not be told to exit again.
        self.assertEqual(self.daemon.admin("KILL %d" % c.pid), "1 can not kill process '%d'\n" % c.pid)

    def test_an_id_that_names_no_process_is_named_as_given(self):
        cases = [
            ("KILL abc", "1 can not find process 'abc'\n"),
            ("STATUS xyz", "1 can not find process 'xyz'\n"),
            ("KILL 12abc now", "1 can not find process '12abc'\n"),
            ("STATUS 0042", "1 can not find process '0042'\n"),
            ("KILL a\nb", "1 can not find process 'a\\nb'\n"),
            ("KILL ", "1 can not find process ''\n"),
        ]
        for request, reply in cases:
            with self.subTest(request=request):
                self.assertEqual(self.daemon.admin(request), reply)

    def test_kill_with_a_second_word_sends_sigterm(self):
        c = self.daemon.new_session()
        c.send("E\r\n")
        self.assertTrue(self.daemon.wait_state(c.pid, "SLEEPING"))
        self.assertEqual(self.daemon.admin("KILL %d now" % c.pid), "0 Ok")
        self.assertTrue(self.daemon.wait_state(c.pid, "EXITED"))
        running = self.daemon.new_session()
        self.assertEqual(self.daemon.admin("KILL %d now" % running.pid), "0 Ok")
        self.assertTrue(running.closed())
        self.assertTrue(self.daemon.wait_state(running.pid, "EXITED"))


class PassOnArguments(DodeTest):
    """The arguments after -kivargs are the options of every session."""

    def setUp(self):
        self.scripts = tempfile.TemporaryDirectory(prefix="dode-scripts-")
        self.addCleanup(self.scripts.cleanup)
        with open(os.path.join(self.scripts.name, "blank.kiv"), "w") as f:
            f.write("\n")
        self.args = ("-kivargs", "kiv", "-b", "-I" + self.scripts.name)
        super().setUp()

    def test_search_path_option_reaches_the_session(self):
        c = self.daemon.new_session()
        self.assertEqual(c.request("CALLFILE blank.kiv"), "0 Ok\n")

    def test_version_option_ends_each_session_before_it_answers(self):
        # The first pass-on argument is the program name, not an option.
        quiet = Daemon("-kivargs", "-v")
        self.addCleanup(quiet.stop)
        quiet.new_session()
        ending = Daemon("-kivargs", "kiv", "-v")
        self.addCleanup(ending.stop)
        c = ending.connect()
        c.send("0")
        self.assertTrue(c.closed())


class OutsidePrograms(DodeTest):
    def test_background_program_keeps_no_session_descriptor(self):
        c = self.daemon.new_session()
        self.assertEqual(c.data("RUNCODE unix sleep 5 &\nprint out.exitCode"), ("0 length=3\n", b"0 \n"))
        c.send("E\r\n")
        start = time.monotonic()
        self.assertTrue(c.closed())
        self.assertLess(time.monotonic() - start, 2.0)
        self.assertTrue(self.daemon.wait_state(c.pid, "SLEEPING"))


if __name__ == "__main__":
    dodetest.main()
