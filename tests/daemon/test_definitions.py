"""Definitions that later texts of one session rely on: a failed
redefinition keeps the previous body, and -D defines work as aliases."""

import struct

import dodetest
from dodetest import DodeTest


class Texts(DodeTest):
    def run_text(self, c, text):
        head, data = c.data("RUNCODE " + text)
        self.assertIsNotNone(data, head)
        return data.decode("latin-1")

    def test_failed_redefinition_keeps_the_first_body(self):
        c = self.daemon.new_session()
        self.assertEqual(self.run_text(
            c, "function f()\n return 1\nendfunction\nfunction g()\n return f() + 10\n"
               "endfunction\nprint g()"), "11 \n")
        failed = self.run_text(c, "function f()\n return 1 +\nendfunction\nprint \"not run\"")
        self.assertRegex(failed, r"^ Error> .*\(sock:\d\)\n$")
        self.assertEqual(self.run_text(c, "print g()"), "11 \n")

    def test_failed_macro_redefinition_keeps_the_first_body(self):
        c = self.daemon.new_session()
        self.assertEqual(self.run_text(c, "macro m v\n print \"m\", v\nendmacro\nm 1"), "m 1 \n")
        self.assertRegex(self.run_text(c, "macro m v\n print 1 +\nendmacro"), r"^ Error> ")
        self.assertEqual(self.run_text(c, "m 2"), "m 2 \n")

    def test_a_function_read_from_a_packet_is_the_sessions_function(self):
        c = self.daemon.new_session()
        self.run_text(c, "function twice(x)\n return x * 2\nendfunction\nv = twice")
        head, packet = c.data("GETVAR v")
        self.assertIsNotNone(packet, head)
        self.assertEqual(c.request(b"SETVAR w=" + packet), "0 Ok\n")
        self.assertEqual(self.run_text(c, "print w(21), w == twice"), "42 yes \n")

    def test_functions_of_one_text_share_the_globals_later_requests_set(self):
        c = self.daemon.new_session()
        self.assertEqual(self.run_text(
            c, "function say(m)\n if verbose then\n  print m\n endif\nendfunction\n"
               "function setup()\n verbose = yes\nendfunction\n"
               "function get()\n return total\nendfunction\n"
               "function add(x)\n total = get() + x\nendfunction"), "")
        self.assertEqual(self.run_text(
            c, 'verbose = no\nsetup()\nsay("hello")\nprint "verbose", verbose'),
            "hello \nverbose yes \n")
        packet = b"\x00" + struct.pack("<hhi", ord("i"), 0, 10)
        self.assertEqual(c.request(b"SETVAR total=" + packet), "0 Ok\n")
        self.assertEqual(self.run_text(c, "add(5)\nprint get(), total"), "15 15 \n")

    def test_a_name_read_after_a_block_is_the_global_later_texts_assign(self):
        c = self.daemon.new_session()
        self.assertEqual(self.run_text(
            c, "function fu()\n if 1 then\n  r = 5\n endif\n return r\nendfunction"), "")
        self.assertEqual(self.run_text(
            c, "function fe()\n r = \"from fe\"\n return r\nendfunction\nx = fe()"), "")
        self.assertEqual(self.run_text(c, 'print "fu", fu(), x'), "fu from fe from fe \n")
        packet = b"\x00" + struct.pack("<hhi", ord("i"), 0, 1)
        self.assertEqual(c.request(b"SETVAR r=" + packet), "0 Ok\n")
        self.assertEqual(self.run_text(c, "print fu()"), "1 \n")


class CompiledCode(DodeTest):
    """CALLFILE of compiled-code files: an empty image runs, another
    version and a damaged image are refused, and the session goes on."""

    def call_file(self, c, content):
        import os
        import tempfile
        fd, path = tempfile.mkstemp(suffix=".kvc")
        os.write(fd, content)
        os.close(fd)
        try:
            return c.request("CALLFILE " + path)
        finally:
            os.unlink(path)

    def test_compiled_files(self):
        c = self.daemon.new_session()
        self.assertEqual(self.call_file(c, b"QVX107" + bytes(18)), "0 Ok\n")
        self.assertRegex(self.call_file(c, b"QVX106" + bytes(18)),
                         r"^1 .*can not read kiv code version '6' \(need recompilation\)")
        c.send("DUMMY")
        c.until("0 Ok\n")
        damaged = b"QVX107" + bytes(6) + b"\xff\xff\xff\x7f" + bytes(8)
        self.assertRegex(self.call_file(c, damaged), r"^1 ")
        c.send("DUMMY")
        c.until("0 Ok\n")
        head, data = c.data("RUNCODE print 1 + 1")
        self.assertEqual(data, b"2 \n")

    def test_a_script_that_calls_compiled_code_goes_on_after_it(self):
        import os
        import subprocess
        import sys
        import tempfile
        maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "session", "data",
                             "kivcode_image.py")
        with tempfile.TemporaryDirectory() as folder:
            image = os.path.join(folder, "shows.kvc")
            subprocess.run([sys.executable, maker, image], check=True)
            script = os.path.join(folder, "caller.kiv")
            with open(script, "w") as f:
                f.write("a = 1\ncall %s\nb = twice(a)\n" % image)
            c = self.daemon.new_session()
            self.assertEqual(c.request("CALLFILE " + script), "0 Ok\n")
        head, data = c.data("RUNCODE print a, b")
        self.assertEqual(data, b"1 2 \n")


class Defines(DodeTest):
    args = ("-kivargs", "kiv", "-DLIMIT=5", "-DFEATURE")

    def test_a_define_is_an_alias(self):
        c = self.daemon.new_session()
        head, data = c.data("RUNCODE print LIMIT * 2, FEATURE\nIFDEF FEATURE\nprint \"on\"\nENDIF")
        self.assertEqual(data, b"10 1 \non \n")
        head, data = c.data("RUNCODE show alias LIMIT")
        self.assertEqual(data, b"5\n")


class Strict(DodeTest):
    """-S after -kivargs reaches every session."""
    args = ("-kivargs", "kiv", "-S")

    def test_redefining_an_alias_is_refused(self):
        c = self.daemon.new_session()
        head, data = c.data("RUNCODE alias v 1")
        self.assertEqual(data, b"", head)
        head, data = c.data("RUNCODE alias v 2")
        self.assertRegex(data.decode("latin-1"), r"^ Error> redefinition of alias 'v' \(sock:1\)\n$")


if __name__ == "__main__":
    dodetest.main()
