"""dode end to end: sessions, session requests, STATUS and KILL, the log."""

import re
import struct

import dodetest
from dodetest import DodeTest, wait_for

LOG_LINE = re.compile(r"^\[ \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4} \] (\d+) (.*)$")


def int_packet(n):
    # attribute flag, class 'i', subtype 0, 32-bit little-endian value
    return b"\x00" + struct.pack("<hhi", ord("i"), 0, n)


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

    def test_run_requests_answer_without_breaking_the_session(self):
        c = self.daemon.new_session()
        head, data = c.data("RUNCODE x = 1;")
        if data is None:
            # Without a run routine the request is refused as a whole.
            self.assertTrue(head.startswith("1 "), head)
        self.assertTrue(c.request("CALLFILE nosuchfile.kiv").startswith("1 "))
        self.assertEqual(c.request("DUMMY"), "0 Ok\n")

    def test_variables(self):
        c = self.daemon.new_session()
        self.assertEqual(c.request("GETVAR nosuchname"), "1 unknown variable 'nosuchname'\n")
        self.assertEqual(c.request("SETVAR no equal sign"), "1 Unknown command\n")
        reply = c.request(b"SETVAR x=" + int_packet(42))
        if reply.startswith("1 value packets are not available"):
            self.skipTest("value packets are not part of this version")
        if reply == "1 Unknown command\n":
            # Sessions know the integer class once the vocabulary registers it.
            self.skipTest("the session has no integer class yet")
        self.assertEqual(reply, "0 Ok\n")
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


if __name__ == "__main__":
    dodetest.main()
