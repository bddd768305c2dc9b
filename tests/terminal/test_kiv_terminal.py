"""kiv at a real pseudo-terminal of 80 by 24: the line editor, history,
completion, the pager and the terminal's modes; kiv and dode without a
terminal. Every test has a time-out and ends what it started."""

import fcntl
import os
import pwd
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

KIV = None
DODE = None

UP, DOWN, LEFT, RIGHT = b"\x1b[A", b"\x1b[B", b"\x1b[D", b"\x1b[C"
REVERSE = b"\x1b[7m"


class Terminal:
    """kiv on the slave side of a new pseudo-terminal."""

    def __init__(self, *args, home=None, controlling=False, env=None, user=None):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.modes = termios.tcgetattr(self.slave)
        self.home = home or tempfile.mkdtemp()
        env = dict(os.environ, HOME=self.home, TERM="dumb", **(env or {}))
        self.proc = subprocess.Popen([KIV, "-n"] + list(args), stdin=self.slave, stdout=self.slave,
                                     stderr=self.slave, env=env, cwd=self.home,
                                     start_new_session=True,
                                     user=user and user.pw_uid, group=user and user.pw_gid,
                                     extra_groups=[] if user else None,
                                     # The keys that send signals reach kiv only from
                                     # its controlling terminal.
                                     preexec_fn=(lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
                                     if controlling else None)
        self.seen = b""

    def read_until(self, marker, seconds=10):
        end = time.monotonic() + seconds
        while marker not in self.seen:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("%r not seen in %r" % (marker, self.seen[-400:]))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("%r not seen before the end: %r" % (marker, self.seen[-400:]))
                self.seen += chunk
        at = self.seen.index(marker) + len(marker)
        before, self.seen = self.seen[:at], self.seen[at:]
        return before

    def prompt(self):
        return self.read_until(b"> ")

    def type(self, keys):
        if isinstance(keys, str):
            keys = keys.encode()
        for k in [keys]:
            os.write(self.master, k)
            time.sleep(0.05)

    def line(self, keys):
        """Types keys and return, waits for the next prompt, returns the output."""
        self.type(keys)
        self.type(b"\r")
        return self.prompt()

    def wait(self, seconds=10):
        """The exit status; what kiv writes meanwhile is read, so that a
        sanitizer report cannot block it, and must hold no such report."""
        end = time.monotonic() + seconds
        while self.proc.poll() is None and time.monotonic() < end:
            self.drain()
        self.drain()
        if self.proc.poll() is None:
            raise AssertionError("kiv did not end: %r" % self.seen[-400:])
        if b"Sanitizer" in self.seen:
            raise AssertionError(self.seen.decode("latin1"))
        return self.proc.returncode

    def drain(self):
        while select.select([self.master], [], [], 0.05)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.seen += chunk

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(10)
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.home, ignore_errors=True)


class KivAtTerminal(unittest.TestCase):
    def setUp(self):
        self.t = Terminal()
        self.addCleanup(self.t.close)
        self.t.prompt()

    def quit(self):
        self.t.type(b"\x04")
        self.assertEqual(0, self.t.wait())
        self.assertEqual(self.t.modes, termios.tcgetattr(self.t.slave))

    def test_editing_keys(self):
        self.assertIn(b"aXb \r\n", self.t.line(b'print "ab' + LEFT + b"X" + b"\x05" + b'"'))
        # Ctrl-U cuts the line, Ctrl-Y puts it back before the cursor.
        self.assertIn(b"33 \r\n", self.t.line(b"print 33\x15\x19\x05"))
        self.quit()

    def test_history_with_the_unfinished_line(self):
        self.assertIn(b"11", self.t.line(b"print 11"))
        self.assertIn(b"22", self.t.line(b"print 22"))
        out = self.t.line(b"print 3" + UP + UP + DOWN + DOWN)
        self.assertIn(b"3 \r\n", out)
        self.assertIn(b"11 \r\n", self.t.line(UP + UP + UP + UP))
        self.t.line(b"history")
        self.quit()

    def test_history_commands(self):
        self.t.line(b"x = 1")
        self.t.line(b"y = 2")
        self.assertIn(b"\r\n y = 2\r\n history 2\r\n", self.t.line(b"history 2"))
        self.assertIn(b"\r\n    2: y = 2\r\n", self.t.line(b"history number = yes"))
        self.assertIn(b"\r\n x = 1\r\n", self.t.line(b"show history"))
        self.t.type(b'write history 2 "h.txt"\r')
        self.t.read_until(b"/kiv> ")
        self.t.type(b'history "x"\r')
        self.assertIn(b"wrong arguments in 'history'", self.t.read_until(b"/kiv> "))
        self.quit()
        with open(os.path.join(self.t.home, "h.txt")) as f:
            self.assertEqual(" history number = yes\n show history\n", f.read())

    def test_history_appended_to_a_file_without_a_last_line_break(self):
        with open(os.path.join(self.t.home, "h2.txt"), "w") as f:
            f.write("kept")
        self.t.line(b"x = 1")
        self.t.type(b'write history 1 "h2.txt" append=yes\r')
        self.t.read_until(b"/kiv> ")
        self.quit()
        with open(os.path.join(self.t.home, "h2.txt")) as f:
            self.assertEqual("kept\n x = 1\n", f.read())

    def test_history_appended_to_a_file_that_may_only_be_written(self):
        """The file's last byte can not be read: the lines go after it as
        the file ends. Permission bits do not stop root, so under root kiv
        runs as nobody, the owner of the file."""
        self.quit()
        home = tempfile.mkdtemp()
        path = os.path.join(home, "h3.txt")
        with open(path, "w") as f:
            f.write("kept\n")
        os.chmod(path, 0o200)
        user = pwd.getpwnam("nobody") if os.geteuid() == 0 else None
        if user:
            for made in (home, path):
                os.chown(made, user.pw_uid, user.pw_gid)
        t = Terminal(home=home, user=user)
        self.addCleanup(t.close)
        t.prompt()
        t.line(b"x = 1")
        t.type(b'write history 1 "h3.txt" append=yes\r')
        self.assertNotIn(b"can not open", t.read_until(b"/kiv> "))
        t.type(b"\x04")
        self.assertEqual(0, t.wait())
        with open(path) as f:
            self.assertEqual("kept\n x = 1\n", f.read())

    def test_hidden_echo_of_a_password(self):
        self.t.type(b'x = Ask("pw", "none", password = yes)\r')
        self.t.read_until(b"pw : ")
        self.t.type(b"\x15secret\r")
        out = self.t.prompt()
        self.assertIn(b"******", out)
        self.assertNotIn(b"secret", out)
        self.assertIn(b"[secret]", self.t.line(b'print "[" + x + "]"'))
        self.quit()

    def test_confirmations_and_pause_read_through_the_editor(self):
        self.t.line(b'x = 1')
        self.t.line(b'write x "f"')
        # A confirmation answers with a single key, no return needed.
        for command, question, key, answer in (
                (b'write x "f" confirm=yes', b"Overwrite? (y/n) ", b"n", b"n no\r\n"),
                (b'write x "f" confirm=yes append=yes', b"Append? (y/n) ", b"y", b"y yes\r\n")):
            self.t.type(command + b"\r")
            self.t.read_until(question)
            self.t.type(key)
            self.assertIn(answer, self.t.prompt())
        # The replacement question takes an edited line: a new name.
        self.t.type(b'read "f.kvb" confirm=yes\r')
        self.t.read_until(b"Overload? (y/n/a/new_name) ")
        self.t.type(b"zz" + LEFT + b"\x04\r")
        self.assertIn(b"integer 'z'", self.t.read_until(b"/kiv> "))
        # pause ends at one key.
        self.t.type(b'pause "wait"\r')
        self.t.read_until(b"wait\r\n")
        self.t.type(b"k")
        self.assertIn(b"k\r\n", self.t.prompt())
        self.assertIn(b"2 \r\n", self.t.line(b"print z + 1"))
        self.quit()

    def test_tab_completes_a_function_and_shows_its_arguments(self):
        self.t.type(b"print Sqr\t")
        self.t.read_until(b"t( )")
        self.assertIn(b"4.000000 \r\n", self.t.line(b"16"))
        self.t.type(b"shell.mo\t")
        self.t.read_until(b"shell.more")
        self.t.type(b"\x15x = Sqrt(\t")
        self.t.read_until(b"\r\n")
        # The help, then the prompt and the line again.
        self.t.read_until(b"> x = Sqrt(")
        self.t.type(b"\x15")
        self.t.line(b"")
        self.quit()

    def test_tab_lists_names_and_completes_file_names(self):
        self.t.type(b"Sq\t")
        self.t.read_until(b"\r\nSqrt Square\r\n")
        self.t.read_until(b"> Sq")
        open(os.path.join(self.t.home, "foobar.txt"), "w").close()
        self.t.type(b'\x15read "foo\t')
        self.t.read_until(b'bar.txt"')
        self.t.line(b"\x15")
        self.quit()

    def test_block_words_and_continuation_lines(self):
        self.t.type(b"if 1 == 1 then\r")
        self.t.read_until(b"if > ")
        self.t.type(b"print 5\r")
        self.t.read_until(b"if > ")
        self.t.type(b"endif")
        # The word moves two columns left over the prompt's indentation.
        self.t.read_until(b"\b" * 7 + b"endif  ")
        self.assertIn(b"5 \r\n", self.t.line(b""))
        self.t.type(b"x = 40 \\\r")
        self.t.read_until(b"\r\n ")
        self.assertIn(b"42 \r\n", self.t.line(b"print x + 2"))
        self.quit()

    def test_unclosed_bracket_waits_for_the_rest(self):
        for first, rest, shown in [(b"x = (3 +", b"4)", b"7 \r\n"),
                                   (b"x = {1,", b"2}", b"{1,2} \r\n"),
                                   (b"x = Max(5,", b"9)", b"9 \r\n")]:
            self.t.type(first + b"\r")
            self.t.read_until(b"...> ")
            self.t.line(rest)
            self.assertIn(shown, self.t.line(b"print x"))
        self.quit()

    def test_ctrl_c_ends_without_running_the_line(self):
        self.t.type(b'print "never"\x03')
        self.assertEqual(0, self.t.wait())
        self.assertNotIn(b"never\r\n", self.t.seen)
        self.assertEqual(self.t.modes, termios.tcgetattr(self.t.slave))

    def test_ctrl_backslash_interrupts_a_loop_and_keeps_the_session(self):
        t = Terminal(controlling=True)
        self.addCleanup(t.close)
        t.prompt()
        t.line(b"x = 42")
        for loop in (b"while 1\rendwhile\r", b"n = 0\rwhile 1\rn = n + 1\rendwhile\r",
                     b"function f()\rwhile 1\rendwhile\rendfunction\rf()\r"):
            with self.subTest(loop=loop):
                t.type(loop)
                time.sleep(0.5)
                t.drain()
                t.seen = b""
                t.type(b"\x1c")
                t.read_until(b"...kiv interrupt...")
                t.prompt()
                self.assertIn(b"42 \r\n", t.line(b"print x"))
        t.type(b"\x04")
        self.assertEqual(0, t.wait())

    def test_ctrl_c_in_a_running_loop_quits(self):
        t = Terminal(controlling=True)
        self.addCleanup(t.close)
        t.prompt()
        t.type(b"while 1\rendwhile\r")
        time.sleep(0.5)
        t.type(b"\x03")
        self.assertEqual(1, t.wait())
        self.assertIn(b"...kiv quit...", t.seen)

    def test_pager(self):
        self.t.line(b"shell.more = yes")
        self.t.type(b's = ""\rfor i = 1, 30\rs = s + "line " + i + "\\n"\rendfor\r')
        self.t.prompt()
        self.t.type(b"s\r")
        page = self.t.read_until(b"---more---")
        self.assertIn(b"line 23\r\n", page)
        self.assertNotIn(b"line 24", page)
        self.t.type(b" ")
        self.t.read_until(b"line 30")
        self.t.prompt()
        # Return steps one line, q quits the rest.
        self.t.type(b"s\r")
        self.t.read_until(b"---more---")
        self.t.type(b"\r")
        self.t.read_until(b"---more---")
        self.t.type(b"q")
        rest = self.t.prompt()
        self.assertNotIn(b"line 30", rest)
        # A search shows the found line in reverse video.
        self.t.type(b"s\r")
        self.t.read_until(b"---more---")
        self.t.type(b"/")
        self.t.read_until(b"Search: ")
        self.t.type(b"ne 27\r")
        self.t.read_until(REVERSE + b"ne 27")
        self.t.type(b"q")
        self.t.prompt()
        self.t.type(b"s\r")
        self.t.read_until(b"---more---")
        self.t.type(b"/")
        self.t.read_until(b"Search: ")
        self.t.type(b"nowhere\r")
        self.t.read_until(b"Pattern not found")
        self.t.prompt()
        self.quit()


class KivLogsItsHistory(unittest.TestCase):
    def test_l_writes_the_history_at_the_end(self):
        t = Terminal("-l")
        self.addCleanup(t.close)
        t.prompt()
        t.line(b"x = 1")
        t.line(b"print x")
        t.type(b"\x04")
        self.assertEqual(0, t.wait())
        with open(os.path.join(t.home, ".kiv", "seslog.kiv")) as f:
            self.assertEqual("x = 1\nprint x\n", f.read())


class KivPromptHelp(unittest.TestCase):
    def test_help_of_the_built_in_functions_with_and_without_t(self):
        # -t builds it at the start, the prompt otherwise: both show it.
        for args in (["-t"], []):
            with self.subTest(args=args):
                t = Terminal(*args)
                self.addCleanup(t.close)
                t.prompt()
                self.assertIn(b"  Replace( s find=s replace=s", t.line(b'show function "Replace"'))
                t.type(b"\x04")
                self.assertEqual(0, t.wait())

    def test_t_builds_it_without_a_terminal(self):
        with open(os.devnull) as null:
            r = subprocess.run([KIV, "-t", "-n", "-x", 'show function "Replace"'], stdin=null,
                               capture_output=True, timeout=60)
        self.assertEqual(0, r.returncode)
        self.assertIn(b"  Replace( s find=s replace=s", r.stdout)


class KivAnnouncesItsTerminal(unittest.TestCase):
    """-X FILE: the terminal, the window (WINDOWID) and the process id into
    FILE for a graphical front end, then a wait for the signal that ends it."""

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work, True)
        self.file = os.path.join(self.work, "announced")

    def test_the_announcement_and_the_wait(self):
        t = Terminal("-X", self.file, env={"WINDOWID": "4242"})
        self.addCleanup(t.close)
        end = time.monotonic() + 20
        while time.monotonic() < end and not (os.path.exists(self.file) and os.path.getsize(self.file)):
            time.sleep(0.05)
        with open(self.file, "rb") as f:
            expected = "%s 4242 %d\0" % (os.ttyname(t.slave), t.proc.pid)
            self.assertEqual(expected.encode(), f.read())
        os.kill(t.proc.pid, signal.SIGINT)  # ignored
        time.sleep(0.3)
        self.assertIsNone(t.proc.poll())
        os.kill(t.proc.pid, signal.SIGTERM)
        self.assertEqual(-signal.SIGTERM, t.wait())

    def test_no_window_or_no_terminal_exits_1(self):
        t = Terminal("-X", self.file, env={"WINDOWID": ""})
        self.addCleanup(t.close)
        self.assertEqual(1, t.wait(20))
        self.assertIn(b"-X: no terminal window to announce", t.seen)
        with open(os.devnull) as null:
            r = subprocess.run([KIV, "-n", "-X", self.file], stdin=null, capture_output=True,
                               timeout=60, env=dict(os.environ, WINDOWID="4242"))
        self.assertEqual(1, r.returncode)
        self.assertIn(b"-X: no terminal window to announce", r.stderr)
        r = subprocess.run([KIV, "-n", "-X"], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(1, r.returncode)
        self.assertIn(b"-x \"kiv-commands\"", r.stdout)


class KivWithoutTerminal(unittest.TestCase):
    def test_dev_null_ends_at_once(self):
        with open(os.devnull) as null:
            r = subprocess.run([KIV, "-n"], stdin=null, capture_output=True, timeout=10)
        self.assertEqual(0, r.returncode)
        self.assertNotIn(b"> ", r.stdout)

    def test_a_slow_pipe_runs_as_a_script(self):
        p = subprocess.Popen([KIV, "-n"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            time.sleep(0.5)
            p.stdin.write(b"print 6 * 7\n")
            p.stdin.flush()
            time.sleep(0.3)
            p.stdin.write(b'print "done"\n')
            p.stdin.close()
            out = p.stdout.read()
            self.assertEqual(0, p.wait(10))
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()
        self.assertEqual(b"42 \ndone \n", out)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DodeAtTerminal(unittest.TestCase):
    def test_session_children_read_dev_null(self):
        if not DODE:
            self.skipTest("no dode")
        master, slave = os.openpty()
        work = tempfile.mkdtemp()
        port = free_port()
        proc = subprocess.Popen([DODE, "-nodaemon", "-P%d" % port, "-L" + os.path.join(work, "log")],
                                stdin=slave, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                cwd=work, start_new_session=True)
        try:
            sock = None
            end = time.monotonic() + 20
            while time.monotonic() < end and sock is None:
                try:
                    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                except OSError:
                    time.sleep(0.1)
            self.assertIsNotNone(sock)
            self.addCleanup(sock.close)
            children = []
            end = time.monotonic() + 20
            while time.monotonic() < end and not children:
                children = [int(p) for p in os.listdir("/proc") if p.isdigit() and parent(int(p)) == proc.pid]
                time.sleep(0.1)
            self.assertTrue(children)
            for pid in children:
                self.assertEqual("/dev/null", wait_link(pid))
        finally:
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            os.close(master)
            os.close(slave)
            shutil.rmtree(work, ignore_errors=True)


def parent(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return -1


def wait_link(pid):
    """Standard input of a child once it has left the fork's copy."""
    link = None
    end = time.monotonic() + 10
    while time.monotonic() < end:
        try:
            link = os.readlink("/proc/%d/fd/0" % pid)
        except OSError:
            return None
        if link == "/dev/null":
            break
        time.sleep(0.05)
    return link


if __name__ == "__main__":
    KIV = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        DODE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
