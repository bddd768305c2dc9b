"""Tables exported by kiv, checked by the programs that read them: every
worksheet opens in xlrd with the same cells, every html page and bare
table passes xmllint --html with no output.

Usage: export_check.py <kiv binary>
"""
import datetime
import os
import subprocess
import sys
import tempfile

import xlrd

KIV = os.path.abspath(sys.argv[1])

SCRIPT = r'''
shell.info = no
t = table()
t ///= {1, 22, 70000, -5}
t ///= {"x", "a<b & c>d", "q\"uote", ""}
t ///= {1.5, 2.25, -0.125, 1e10}
write excel t "plain"
write excel t "header" header=yes
write excel t "names" header=yes names={"", "label", ""}
write html t "page"
write html t "bare" only=yes
write html t "named" names={"n<1>", "", "r&r"}
d = table() /// {date("01/15/2024"), date("12/31/1999"), date("03/01/1900")}
d ///= {7, 8, 9}
write excel d "dates" header=yes
w = table() /// {1.0, 3.0}
w ///= {"", null}
w ///= {date("06/05/2079"), date("12/31/9999")}
write excel w "marked"
x = DateAdd(date("03/04/2024"), 45005, sec)
y = DateAdd(date("12/31/9999"), 86399, sec)
c = table() /// {1, 2}
c ///= {x, y}
c ///= {"café", "€ œ ‘x’"}
write excel c "coded" header=yes names={"id", "née", "s"}
'''

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def cells(path):
    book = xlrd.open_workbook(path, logfile=open(os.devnull, 'w'))
    sheet = book.sheet_by_index(0)
    return book, [[(c.ctype, c.value) for c in sheet.row(r)] for r in range(sheet.nrows)]


NUM, TEXT = xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_TEXT

with tempfile.TemporaryDirectory() as work:
    script = os.path.join(work, 'export.kiv')
    with open(script, 'w') as f:
        f.write(SCRIPT)
    run = subprocess.run([KIV, '-n', script], cwd=work, capture_output=True, text=True)
    check(run.returncode == 0 and 'Error' not in run.stdout,
          'kiv exit %d: %s %s' % (run.returncode, run.stdout, run.stderr))

    rows = [
        [(NUM, 1.0), (TEXT, 'x'), (NUM, 1.5)],
        [(NUM, 22.0), (TEXT, 'a<b & c>d'), (NUM, 2.25)],
        [(NUM, 70000.0), (TEXT, 'q"uote'), (NUM, -0.125)],
        [(NUM, -5.0), (TEXT, ''), (NUM, 1e10)],
    ]
    _, got = cells(os.path.join(work, 'plain.xls'))
    check(got == rows, 'plain.xls: %r' % got)
    _, got = cells(os.path.join(work, 'header.xls'))
    check(got == [[(TEXT, 'A'), (TEXT, 'B'), (TEXT, 'C')]] + rows, 'header.xls: %r' % got)
    _, got = cells(os.path.join(work, 'names.xls'))
    check(got == [[(TEXT, 'label')]] + [[r[1]] for r in rows], 'names.xls: %r' % got)

    book, got = cells(os.path.join(work, 'dates.xls'))
    check(got[0] == [(TEXT, 'A'), (TEXT, 'B')], 'dates.xls names: %r' % got[0])
    wanted = [(2024, 1, 15), (1999, 12, 31), (1900, 3, 1)]
    for row, day in zip(got[1:], wanted):
        stamp = xlrd.xldate_as_tuple(row[0][1], 0)
        check(stamp[:3] == day, 'dates.xls: %r for %r' % (stamp, day))
    check([r[1] for r in got[1:]] == [(NUM, 7.0), (NUM, 8.0), (NUM, 9.0)], 'dates.xls numbers: %r' % got)

    # Whole reals, "" beside a null (a blank cell), dates past 16 bits.
    _, got = cells(os.path.join(work, 'marked.xls'))
    check([r[:2] for r in got] == [[(NUM, 1.0), (TEXT, '')], [(NUM, 3.0), (xlrd.XL_CELL_EMPTY, '')]],
          'marked.xls: %r' % got)
    check([xlrd.xldate_as_tuple(r[2][1], 0)[:3] for r in got] == [(2079, 6, 5), (9999, 12, 31)]
          and all(r[2][0] == xlrd.XL_CELL_DATE for r in got), 'marked.xls dates: %r' % got)

    # A time of day is the day's fraction of a date cell; texts are in the
    # code page the file names.
    book, got = cells(os.path.join(work, 'coded.xls'))
    check(book.codepage == 1252, 'coded.xls code page: %r' % book.codepage)
    check([r[2] for r in got] == [(TEXT, 's'), (TEXT, 'café'), (TEXT, '€ œ ‘x’')], 'coded.xls texts: %r' % got)
    check(got[0][1] == (TEXT, 'née'), 'coded.xls name: %r' % got[0])
    check([r[1][0] for r in got[1:]] == [xlrd.XL_CELL_DATE] * 2
          and [xlrd.xldate_as_tuple(r[1][1], 0) for r in got[1:]] == [(2024, 3, 4, 12, 30, 5), (9999, 12, 31, 23, 59, 59)],
          'coded.xls dates: %r' % got)

    for page in ('page', 'bare', 'named'):
        lint = subprocess.run(['xmllint', '--html', '--noout', os.path.join(work, page + '.htm')],
                              capture_output=True, text=True)
        check(lint.stdout == '' and lint.stderr == '', '%s.htm: %s%s' % (page, lint.stdout, lint.stderr))
    with open(os.path.join(work, 'page.htm')) as f:
        text = f.read()
    check('a&lt;b &amp; c&gt;d' in text, 'page.htm keeps < & > raw')
    with open(os.path.join(work, 'named.htm')) as f:
        text = f.read()
    check('n&lt;1&gt;' in text and 'r&amp;r' in text and '"x"' not in text, 'named.htm: %s' % text)

if failures:
    print('\n'.join(failures))
    sys.exit(1)
print('ok')
