"""Tables written by kiv in the csv style, read by Python's csv module: every
string that kiv writes comes back as it was, one that the csv form can not
carry is refused. A csv file that Python's csv module writes with a UTF-8
byte-order mark reads in kiv as the same file without it, and a file of the
mark alone as an empty file.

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

if failures:
    print('\n'.join(failures))
    sys.exit(1)
print('ok')
