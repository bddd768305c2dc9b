"""Worksheets at the edges of what a BIFF2 sheet carries, checked by xlrd:
what kiv writes opens in xlrd with the same cells, and what it can not
write is refused before the file is touched; worksheets of other code pages
read as xlrd reads them.

Usage: excel_check.py <kiv binary>
"""
import os
import struct
import subprocess
import sys
import tempfile

import xlrd

KIV = os.path.abspath(sys.argv[1])
KEPT = b"kept"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def kiv(work, script, *options):
    path = os.path.join(work, "script.kiv")
    with open(path, "w", encoding="utf-8") as f:
        f.write(script)
    run = subprocess.run([KIV, "-n", *options, path], cwd=work, capture_output=True)
    return run.returncode, run.stdout.decode("utf-8", "replace")


def sheet_cells(path):
    book = xlrd.open_workbook(path, logfile=open(os.devnull, "w"))
    sheet = book.sheet_by_index(0)
    return [[c.value for c in sheet.row(r)] for r in range(sheet.nrows)]


def written(work, script, name, *options):
    """Runs the script, which writes the sheet `name`; (status, output, cells
    xlrd reads, or the error xlrd gives)."""
    status, out = kiv(work, script, *options)
    try:
        cells = sheet_cells(os.path.join(work, name + ".xls"))
    except Exception as e:  # xlrd's refusal is the finding
        cells = "xlrd: %s" % e
    return status, out, cells


def refused(work, script, message, *options):
    """The write is refused with the message and the file keeps its bytes."""
    path = os.path.join(work, "n.xls")
    with open(path, "wb") as f:
        f.write(KEPT)
    status, out = kiv(work, script, *options)
    with open(path, "rb") as f:
        kept = f.read()
    check(message in out and kept == KEPT, "%r: wanted %r, the file untouched; got %r, file %r" %
          (script, message, out, kept[:20]))


PREFIX = "shell.info = no\n"
FULL = "write: the %s, which the excel style can not carry%s; nothing was written"
SHEET = "table does not fit an MS Excel worksheet: %d rows%s, 1 columns (16384 rows, the header row counted, " \
    "256 columns at most)"
APPEND = "write: the excel style can not append to a worksheet; nothing was written"
LONG = "x" * 256

with tempfile.TemporaryDirectory() as work:
    # A sheet of 16,384 rows, the header row counted, is the most that
    # other readers open.
    for rows, header, wanted in ((16384, "no", 16384), (16383, "yes", 16384)):
        status, out, cells = written(work, PREFIX + "t = table({a = iarray(%d)})\nt.a[%d] = 7\n"
                                     "write excel t \"n\" header=%s\n" % (rows, rows, header), "n")
        check(status == 0 and out == "" and isinstance(cells, list) and len(cells) == wanted
              and cells[-1] == [7.0], "%d rows, header=%s: %r %r" % (rows, header, out, str(cells)[-80:]))
    # The message says when the header row is what does not fit.
    for rows, header in ((16385, "no"), (16384, "yes"), (65536, "no")):
        refused(work, PREFIX + "t = table({a = iarray(%d)})\nwrite excel t \"n\" header=%s\n" % (rows, header),
                SHEET % (rows, " and the header row" if header == "yes" else ""))

    # append=yes would put a second stream after the first one's end.
    status, out, cells = written(work, PREFIX + 't1 = table({a = {1, 2}})\nt2 = table({a = {3}})\n'
                                 'write excel t1 "ap" header=yes\n'
                                 'try\n  write excel t2 "ap" header=yes append=yes\nonError\n'
                                 '  print error.message\nendtry\n'
                                 'read table excel "ap.xls" name="r"\nprint r.a\n', "ap")
    check(APPEND in out and out.endswith("{1,2} \n") and cells == [["a"], [1.0], [2.0]],
          "append: %r %r" % (out, cells))

    # Dates other readers take one day late (January and February 1900)
    # or not at all (before 1900) are refused; 03/01/1900 is the first.
    status, out, cells = written(work, PREFIX + 't = table({d = {date("03/01/1900"), date("12/31/9999")}})\n'
                                 'write excel t "n"\n', "n")
    check(isinstance(cells, list) and [xlrd.xldate_as_tuple(r[0], 0)[:3] for r in cells] ==
          [(1900, 3, 1), (9999, 12, 31)], "03/01/1900: %r %r" % (out, cells))
    for day in ("02/28/1900", "01/01/1900", "12/31/1899", "06/15/1066"):
        refused(work, PREFIX + 't = table({d = {date("03/04/2024"), date("%s")}})\nwrite excel t "n"\n' % day,
                FULL % ('date "%s 00:00:00" of column \'d\' lies before 03/01/1900' % day, ""))

    # A text of more than 255 bytes in the code page is refused, as a name
    # or as a cell, also under -s; 255 bytes (a two-byte character of UTF-8
    # is one byte there) are written whole.
    most = "é" * 255
    status, out, cells = written(work, PREFIX + 't = table({a = {"%s"}})\nwrite excel t "n"\n' % most, "n")
    check(status == 0 and cells == [[most]], "255 bytes: %r %r" % (out, cells))
    cut = FULL % ('string "%s" of column \'a\' holds 256 bytes' % LONG, " (255 bytes at most)")
    refused(work, PREFIX + 't = table({a = {"x", "%s"}})\nwrite excel t "n"\n' % LONG, cut)
    refused(work, 't = table({a = {"x", "%s"}})\nwrite excel t "n"\n' % LONG, cut, "-s")
    refused(work, PREFIX + 't = table({a = {"x"}})\nwrite excel t "n" header=yes names={"%s"}\n' % LONG,
            FULL % ('column name "%s" holds 256 bytes' % LONG, " (255 bytes at most)"))


def biff2(labels, code_page=None):
    """A BIFF2 worksheet of one column of labels, with a CODEPAGE record
    when a code page is given."""
    out = struct.pack("<HHHH", 0x09, 4, 7, 0x10)
    if code_page is not None:
        out += struct.pack("<HHH", 0x42, 2, code_page)
    for row, text in enumerate(labels):
        out += struct.pack("<HHHHBBBB", 0x04, 8 + len(text), row, 0, 0, 0, 0, len(text)) + text
    return out + struct.pack("<HH", 0x0A, 0)


NO_PAGE = "the file 'c.xls' names no code page: its texts are read as bytes"
UNKNOWN = "the code page 12345 of the file 'c.xls' is not known here: its texts are read as bytes"
NOT_OF_PAGE = "a text of the file 'c.xls' is no text of its code page (65001): it is read as bytes"

# (code page, name, text bytes, text kiv gives, warning, whether xlrd reads
# it). The texts of a code page the platform knows read as xlrd reads them
# (xlrd knows no 65001, and takes a BIFF2 file without a code page as ASCII).
CODE_PAGES = [
    (1251, "cyrillic", "Привет".encode("cp1251"), "Привет", None, True),
    (437, "dos", "Ç½ü".encode("cp437"), "Ç½ü", None, True),
    (10000, "mac", "é™".encode("mac_roman"), "é™", None, True),
    (1252, "western", "café".encode("cp1252"), "café", None, True),
    (65001, "utf8", "日本".encode(), "日本", None, False),
    (None, "none", b"caf\xe9", b"caf\xe9", NO_PAGE, False),
    (None, "kiv's own", "café".encode(), "café", None, False),
    (12345, "unknown", b"caf\xe9", b"caf\xe9", UNKNOWN, False),
    (65001, "broken utf8", b"caf\xe9", b"caf\xe9", NOT_OF_PAGE, False),
]

with tempfile.TemporaryDirectory() as work:
    for page, name, text, wanted, warning, by_xlrd in CODE_PAGES:
        with open(os.path.join(work, "c.xls"), "wb") as f:
            f.write(biff2([b"s", text], page))
        if by_xlrd:
            check(sheet_cells(os.path.join(work, "c.xls")) == [["s"], [wanted]], "xlrd reads %s" % name)
        script = os.path.join(work, "script.kiv")
        with open(script, "w") as f:
            f.write('shell.info = no\nread table excel "c.xls" name="r"\nprint r.s[1]\n')
        run = subprocess.run([KIV, "-n", script], cwd=work, capture_output=True)
        said = run.stdout.split(b"\n")
        shown = wanted if isinstance(wanted, bytes) else wanted.encode()
        check(said[-2] == shown + b" " and (warning is None) == (len(said) == 2)
              and (warning is None or warning.encode() in said[0]),
              "code page %s (%s): %r" % (page, name, run.stdout))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
