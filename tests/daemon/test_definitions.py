"""Definitions that later texts of one session rely on: a failed
redefinition keeps the previous body, and -D defines work as aliases."""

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
