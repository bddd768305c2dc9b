"""Tables written by kiv in the csv style, read by Python's csv module: every
string that kiv writes comes back as it was, one that the csv form can not
carry is refused. A csv file that Python's csv module writes with a UTF-8
byte-order mark reads in kiv as the same file without it, and a file of the
mark alone as an empty file.

Every kind of column (typed arrays, arrays of values, collections of mixed
items, blobs as a database's TEXT column gives them) reads back in Python's
csv module cell by cell. A file with a NUL byte in a cell reads in kiv with
the bytes of the cell, as in Python's csv module; a UTF-16 or UTF-32 file, marked
or not, a NUL byte in a column name and a file that ends inside a quoted
field are refused, saying why.

Usage: csv_check.py <kiv binary>
"""
import csv
import os
import subprocess
import sys
import tempfile

KIV = os.path.abspath(sys.argv[1])

# One file per byte: the string "a", the byte and "z" in a one-cell table.
SCRIPT = r'''
shell.info = no
for b = 1, 255
  try
    write csv table({v = {"a" + char(b) + "z"}}) ("b" + b) header=yes
    print b, "written"
  onError
    print b, "refused"
  endtry
endfor
for f in {"empty", "markonly", "markrows", "plain"}
  try
    read table csv (f + ".csv") header=yes name="r"
    print f, Name(r), Nof(r.id)
  onError
    print f, Split(error.message, "\n")[1]
  endtry
endfor
'''

# One column of each kind, with quotes, commas and line breaks inside.
KINDS = r'''
shell.info = no
t = table({i = {1, 2, 3}, r = {1.5, 2.25, -3.0}, s = {"say \"hi\", ok", "a\r\nb", "plain"}, d = {date("01/02/2024"), date("03/04/2024"), date("12/31/1999")}, e = {5000000000, -6000000000, 7}})
t.s[3] = null
Insert(t, {"say \"hi\", ok", 5, 2.5}, "c")
Insert(t, {Blob("say \"hi\""), Blob("x,y\nz"), Blob("")}, "b")
Insert(t, {DateAdd(date("01/02/2024"), 3723, sec), "\"q\"", {1, "a\"b"}}, "m")
Insert(t, {null, "x", null}, "n")
write csv t "kinds" header=yes
'''

KINDS_READ = [
    ['i', 'r', 's', 'd', 'e', 'c', 'b', 'm', 'n'],
    ['1', '1.5', 'say "hi", ok', '01/02/2024', '5000000000', 'say "hi", ok', 'say "hi"', '01/02/2024 01:02:03', ''],
    ['2', '2.25', 'a\r\nb', '03/04/2024', '-6000000000', '5', 'x,y\nz', '"q"', 'x'],
    ['3', '-3.0', '', '12/31/1999', '7', '2.5', '', '{ 1,a"b }', ''],
]

# Files of other programs: each read, then its cells' lengths, or the
# first line of the message.
INPUT = r'''
shell.info = no
for f in {"nul", "utf16", "utf16be", "utf32", "utf16plain", "utf16plainbe", "utf32plain", "namenul", "openquote", "openlater"}
  try
    read table csv (f + ".csv") header=yes name="r"
    print f, Nof(r), Length(r.s[1]), r.s[1] == "a" + char(0) + "b", r.n[1]
  onError
    print f, Split(error.message, "\n")[1]
  endtry
endfor
'''

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def write_csv(path, rows, encoding):
    with open(path, 'w', newline='', encoding=encoding) as f:
        csv.writer(f).writerows(rows)


with tempfile.TemporaryDirectory() as work:
    rows = [['id', 'v'], [1, 'x'], [2, 'y']]
    write_csv(os.path.join(work, 'empty.csv'), [], 'utf-8')
    # What a program that marks its UTF-8 writes for a table without rows
    # (Python's own writer puts the mark before its first row only).
    with open(os.path.join(work, 'markonly.csv'), 'wb') as f:
        f.write(b'\xef\xbb\xbf')
    write_csv(os.path.join(work, 'markrows.csv'), rows, 'utf-8-sig')
    write_csv(os.path.join(work, 'plain.csv'), rows, 'utf-8')
    script = os.path.join(work, 'csv.kiv')
    with open(script, 'w') as f:
        f.write(SCRIPT)
    run = subprocess.run([KIV, '-n', script], cwd=work, capture_output=True)
    out = run.stdout.decode('latin-1')
    check(run.returncode == 0, 'kiv exit %d: %s %s' % (run.returncode, out, run.stderr))
    said = dict(line.split(' ', 1) for line in out.splitlines() if line and line[0].isdigit())

    # The csv form has no escapes: a byte it would drop or escape is refused.
    refused = {0x07, 0x08, 0x0B, 0x0C}
    for b in range(1, 256):
        word = said.get(str(b), '').strip()
        if b in refused:
            check(word == 'refused', 'byte %d: %r, not refused' % (b, word))
            continue
        check(word == 'written', 'byte %d: %r' % (b, word))
        path = os.path.join(work, 'b%d.csv' % b)
        if not os.path.exists(path):
            continue
        with open(path, newline='', encoding='latin-1') as f:
            got = list(csv.reader(f))
        check(got == [['v'], ['a' + chr(b) + 'z']], 'byte %d reads back as %r' % (b, got))

    # A file of the mark alone reads as the empty file does.
    lines = {line.split(' ', 1)[0]: line.split(' ', 1)[1] for line in out.splitlines()
             if line and not line[0].isdigit()}
    check(lines.get('markonly') == lines.get('empty') and 'can not read object' in lines.get('empty', ''),
          'mark only: %r, empty: %r' % (lines.get('markonly'), lines.get('empty')))
    check(lines.get('markrows') == lines.get('plain') == '{"id","v"} 2 ',
          'mark and rows: %r, plain: %r' % (lines.get('markrows'), lines.get('plain')))


def run_kiv(work, name, text):
    script = os.path.join(work, name + '.kiv')
    with open(script, 'w') as f:
        f.write(text)
    run = subprocess.run([KIV, '-n', script], cwd=work, capture_output=True)
    out = run.stdout.decode('latin-1')
    check(run.returncode == 0, '%s: kiv exit %d: %s %s' % (name, run.returncode, out, run.stderr))
    return out


with tempfile.TemporaryDirectory() as work:
    run_kiv(work, 'kinds', KINDS)
    with open(os.path.join(work, 'kinds.csv'), newline='', encoding='latin-1') as f:
        got = list(csv.reader(f))
    for n, want in enumerate(KINDS_READ):
        have = got[n] if n < len(got) else None
        check(have == want, 'kinds row %d reads back as %r, not %r' % (n, have, want))
    check(len(got) == len(KINDS_READ), 'kinds: %d rows' % len(got))

with tempfile.TemporaryDirectory() as work:
    def put(name, data):
        with open(os.path.join(work, name + '.csv'), 'wb') as f:
            f.write(data)
    with open(os.path.join(work, 'nul.csv'), 'w', newline='') as f:
        csv.writer(f).writerows([['id', 's', 'n'], [1, 'a\0b', 7], [2, 'x', 8]])
    with open(os.path.join(work, 'utf16.csv'), 'w', newline='', encoding='utf-16') as f:
        csv.writer(f).writerows([['id', 's'], [1, 'x']])
    put('utf16be', b'\xfe\xff' + 'id,s\r\n1,x\r\n'.encode('utf-16-be'))
    with open(os.path.join(work, 'utf32.csv'), 'w', newline='', encoding='utf-32') as f:
        csv.writer(f).writerows([['id', 's'], [1, 'x']])
    for name, encoding in (('utf16plain', 'utf-16-le'), ('utf16plainbe', 'utf-16-be'), ('utf32plain', 'utf-32-le')):
        with open(os.path.join(work, name + '.csv'), 'w', newline='', encoding=encoding) as f:
            csv.writer(f).writerows([['id', 's'], [1, 'x']])
    with open(os.path.join(work, 'namenul.csv'), 'w', newline='') as f:
        csv.writer(f).writerows([['i\0d', 's'], [1, 'x']])
    put('openquote', b'id,s\n1,"x\n2,y\n3,z\n')
    put('openlater', b'id,s\r\n1,"a\r\nb"\r\n\r\n2,"x""y\r\n3,z\r\n')
    for name in ('openquote', 'openlater'):
        try:
            with open(os.path.join(work, name + '.csv'), newline='') as f:
                list(csv.reader(f, strict=True))
            check(False, '%s: Python reads it' % name)
        except csv.Error:
            pass
    out = run_kiv(work, 'input', INPUT)
    said = {line.split(' ', 1)[0]: line.split(' ', 1)[1].strip() for line in out.splitlines() if ' ' in line}
    wants = {
        'nul': '2 3 yes 7',
        'utf16': 'the file is UTF-16 text',
        'utf16be': 'the file is UTF-16 text',
        'utf32': 'the file is UTF-32 text (it begins with a UTF-32 byte-order mark)',
        'utf16plain': 'the file is UTF-16 text (every other byte is 0)',
        'utf16plainbe': 'the file is UTF-16 text (every other byte is 0)',
        'utf32plain': 'the file is UTF-32 text (three bytes of every four are 0)',
        'namenul': "the line 'i\\0d,s' holds a NUL byte, which a column name can not hold",
        'openquote': 'end of file inside a quoted field opened on line 2',
        'openlater': 'end of file inside a quoted field opened on line 5',
    }
    for name, want in wants.items():
        check(said.get(name, '').replace('Error> ', '').startswith(want), '%s: %r, not %r' % (name, said.get(name), want))

if failures:
    print('\n'.join(failures))
    sys.exit(1)
print('ok')
