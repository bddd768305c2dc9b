"""dode under bad and busy clients: framing, limits, lost children, time-outs, stop."""

import os
import re
import signal
import subprocess
import time

import dodetest
from dodetest import Daemon, DodeTest, alive, wait_for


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


class CommandLine(DodeTest):
    def run_dode(self, *args):
        return subprocess.run([dodetest.DODE] + list(args), capture_output=True, text=True, timeout=20,
                              cwd=self.daemon.dir.name)

    def test_help_and_bad_arguments(self):
        r = self.run_dode("-D3", "-h", "-P1")
        self.assertEqual(r.returncode, 0)
        self.assertIn("KIV Daemon v. 1.03  (based on KIV core version 1.70)", r.stderr)
        self.assertIn("-Aaddress", r.stderr)
        r = self.run_dode("-nodaemon", "-Anot-an-address")
        self.assertEqual(r.returncode, 1)
        r = self.run_dode("-nodaemon", "-L/nonexistent/dir/dode.log")
        self.assertEqual(r.returncode, 1)
        self.assertIn("can not open log file", r.stderr)

    def test_port_already_in_use_stops_with_status_1(self):
        r = self.run_dode("-nodaemon", "-P%d" % self.daemon.port)
        self.assertEqual(r.returncode, 1)
        self.assertIn("bind: ", r.stderr)


if __name__ == "__main__":
    dodetest.main()
