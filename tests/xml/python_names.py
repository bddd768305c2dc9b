"""Attribute names with a colon, set by a script and written by `write xml`,
against Python's XML parser (expat with namespaces): a name that Python
refuses in a file is refused by kiv before the file is touched, with the
name in the message; a name that Python takes is written and Python reads
the attribute back with its value.

Usage: python_names.py <kiv binary>
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

KIV = os.path.abspath(sys.argv[1])
failures = []

# Prefixes p and q are declared on the root, so that only the form of a
# name decides.
DECLARED = {'xmlns:p': 'urn:p', 'xmlns:q': 'urn:q'}
NAMES = [':a', '::', 'a:', 'p:', 'p::x', 'p:x:y', 'p:1', 'p:-x', 'p:.x', ':',
         'p:x', 'q:_y', 'xml:lang', 'p:x.1-2', 'plain']

ROW = '''write xml XmlDocument("doc.xml") "out{row}"
kept = file("out{row}.xml").Sarray()
d = XmlDocument("doc.xml")
{declare}d.root.b.attlist["{name}"] = "v{row}"
try
  write xml d "out{row}"
  print "{row}|written"
onError
  print "{row}|", Split(error.message, "\\n")[1]
endtry
print "{row}|kept", file("out{row}.xml").Sarray() == kept
'''


def python_takes(name):
    """Python's verdict on the name in a document that declares p and q."""
    declare = ' '.join('%s="%s"' % item for item in DECLARED.items())
    try:
        ET.fromstring('<a %s><b %s="v">text</b></a>' % (declare, name))
        return True
    except ET.ParseError:
        return False


def expanded(name):
    """The attribute's key as Python gives it."""
    prefix, _, local = name.rpartition(':')
    if prefix == 'xml':
        return '{http://www.w3.org/XML/1998/namespace}' + local
    return '{urn:%s}%s' % (prefix, local) if prefix else name


with tempfile.TemporaryDirectory() as work:
    with open(os.path.join(work, 'doc.xml'), 'w') as f:
        f.write("<a><b>text</b></a>")
    script = 'shell.info = no\n'
    declare = ''.join('d.root.attlist["%s"] = "%s"\n' % item for item in DECLARED.items())
    for row, name in enumerate(NAMES):
        script += ROW.format(name=name, row=row, declare=declare)
    path = os.path.join(work, 'names.kiv')
    with open(path, 'w') as f:
        f.write(script)
    run = subprocess.run([KIV, '-n', path], cwd=work, capture_output=True)
    said = {}
    for line in run.stdout.decode('utf-8', 'replace').splitlines():
        row, _, text = line.partition('|')
        said.setdefault(row, []).append(text.strip())
    for row, name in enumerate(NAMES):
        took = python_takes(name)
        got = said.get(str(row), [])
        if took:
            ok = got == ['written', 'kept no']
            if ok:
                b = ET.parse(os.path.join(work, 'out%d.xml' % row)).getroot().find('b')
                ok = b.get(expanded(name)) == 'v%d' % row
                got.append('Python reads %r' % (b.attrib,))
        else:
            ok = (len(got) == 2 and got[1] == 'kept yes' and
                  "the attribute name '%s' " % name in got[0] and got[0].startswith('Error> can not write node'))
        if not ok:
            failures.append('%r (Python %s it): kiv says %r' % (name, 'takes' if took else 'refuses', got))

if failures:
    print('\n'.join(failures))
    sys.exit(1)
print('ok')
