"""XML documents read by kiv, changed or not, written back and read by
Python's XML parser (expat): what Python reads from the written file is
what the document holds, whatever encoding the file read was in.

The table: documents in ISO-8859-1, windows-1252, labelled UTF-16 over
8-bit bytes, labelled with an encoding no one knows, marked UTF-8 and
UTF-16 × an attribute a script sets, a node taken from a UTF-8 document,
character references, no change. The script also compares what it reads
with its own (UTF-8) texts. Then documents with internal entities and
default attribute values, which Python reads as kiv writes them, and files whose bytes are no characters
of their encoding, which kiv refuses naming the byte.

Then the peak memory of reading documents with declared defaults, and
names that are refused, each with one message.

Usage: python_check.py <kiv binary> [<built with the sanitizer: ON|OFF>]
"""
import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

KIV = os.path.abspath(sys.argv[1])
# Built with the address sanitizer, whose allocator takes more memory.
SANITIZED = len(sys.argv) > 2 and sys.argv[2].upper() in ('ON', '1', 'TRUE', 'YES')
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def canonical(root):
    """Elements in document order: name, attributes, and the text and tail
    that are more than white space (the writer indents element content)."""
    def text(t):
        return t if t and t.strip() else ''
    return [(e.tag, sorted(e.attrib.items()), text(e.text), text(e.tail)) for e in root.iter()]


# Encodings of the table: the label, how the file's bytes are made, and a
# sample of text the encoding carries.
ENCODINGS = [
    ('latin1', 'ISO-8859-1', 'latin-1', 'caf\u00e9 d\u00e9j\u00e0'),
    ('cp1252', 'windows-1252', 'cp1252', 'caf\u00e9 \u20ac \u2026'),
    ('utf16label', 'UTF-16', 'utf-8', 'caf\u00e9 \u00fc'),
    ('unknownlabel', 'x-no-such-code', 'utf-8', 'caf\u00e9 \u00fc'),
    ('utf8mark', None, 'utf-8-sig', 'caf\u00e9 \u20ac'),
    ('utf16mark', 'UTF-16', 'utf-16', 'caf\u00e9 \u20ac \U0001F600'),
]

# (route, what the script does to the document d, the expected document
# given the sample). A script's texts are UTF-8.
SET = 'n\u00e9 \u20ac'
ADOPTED = '\u00f1 \u20ac'
ROUTES = [
    ('edited', 'd.root.attlist.t = "%s"\nd.root.b.attlist.n = "\u00fc"\n' % SET,
     lambda s: '<a t="%s"><b n="\u00fc">%s</b></a>' % (SET, s)),
    ('adopted', 'u = XmlDocument("utf8.xml")\nd.root.Insert(u.root.x)\n',
     lambda s: '<a t="%s"><b>%s</b><x>%s</x></a>' % (s, s, ADOPTED)),
    ('references', '', lambda s: '<a t="x\u00e9\u20ac"><b>caf\u00e9 \u20ac &lt;</b></a>'),
    ('unedited', '', lambda s: '<a t="%s"><b>%s</b></a>' % (s, s)),
]


def header(label):
    return '<?xml version="1.0" encoding="%s"?>\n' % label if label else '<?xml version="1.0"?>\n'


def source(label, codec, sample, route):
    if route == 'references':
        body = '<a t="x&#233;&#x20AC;">\n<b>caf&#233; &#8364; &lt;</b>\n</a>\n'
    else:
        body = '<a t="%s">\n<b>%s</b>\n</a>\n' % (sample, sample)
    return (header(label) + body).encode(codec)


SCRIPT_HEAD = 'shell.info = no\n'
ROW = '''try
  d = XmlDocument("{name}.xml")
  print "{name}: read", d.root.b.GetText() == "{text}", d.root.attlist.t == "{attr}"
{edit}  write xml d "{name}_out"
onError
  print "{name}: refused", Split(error.message, "\\n")[1]
endtry
'''


def run_kiv(work, script):
    path = os.path.join(work, 'check.kiv')
    with open(path, 'w', encoding='utf-8') as f:
        f.write(SCRIPT_HEAD + script)
    run = subprocess.run([KIV, '-n', path], cwd=work, capture_output=True)
    out = run.stdout.decode('utf-8', 'replace')
    check(run.returncode == 0, 'kiv exit %d: %s %s' % (run.returncode, out, run.stderr))
    return {line.split(':', 1)[0]: line.split(':', 1)[1].strip() for line in out.splitlines() if ':' in line}


def python_reads(path):
    try:
        return canonical(ET.parse(path).getroot())
    except Exception as e:  # Python's refusal is the finding
        return 'Python: %s' % e


with tempfile.TemporaryDirectory() as work:
    with open(os.path.join(work, 'utf8.xml'), 'wb') as f:
        f.write(('<u><x>%s</x></u>' % ADOPTED).encode('utf-8'))
    script = ''
    wants = {}
    for key, label, codec, sample in ENCODINGS:
        for route, edit, expected in ROUTES:
            name = key + '_' + route
            with open(os.path.join(work, name + '.xml'), 'wb') as f:
                f.write(source(label, codec, sample, route))
            refs = route == 'references'
            text = 'caf\u00e9 \u20ac <' if refs else sample
            script += ROW.format(name=name, text=text, attr='x\u00e9\u20ac' if refs else sample,
                                 edit=''.join('  ' + line + '\n' for line in edit.splitlines()))
            wants[name] = expected(sample)
    said = run_kiv(work, script)
    for name, want in wants.items():
        check(said.get(name) == 'read yes yes', '%s: the script reads %r' % (name, said.get(name)))
        got = python_reads(os.path.join(work, name + '_out.xml'))
        check(got == canonical(ET.fromstring(want)), '%s: Python reads %r, not %r' % (name, got, want))

# What a DOCTYPE means to the elements: internal entities, and default and
# fixed attribute values; and comments, which are no text. Python reads the written file, which has no
# DOCTYPE, as it reads the source (an entity of an external DTD, which
# Python does not load, as the DTD says).
DECLARED = '<!ELEMENT a ANY><!ELEMENT b (#PCDATA)><!ATTLIST a t CDATA #IMPLIED>'
ENTITIES = [
    ('entity', '<!DOCTYPE a [%s<!ENTITY e "hello">]><a t="&e;!">&e; world</a>' % DECLARED, None),
    ('nested', '<!DOCTYPE a [%s<!ENTITY e "caf&#233;"><!ENTITY f "&e; &amp; &e;">]><a><b>[&f;]</b></a>' % DECLARED,
     None),
    ('referencedlt', '<!DOCTYPE a [%s<!ENTITY e "x &#38;#60; &lt; y">]><a><b>&e;</b></a>' % DECLARED, None),
    ('external', '<!DOCTYPE a SYSTEM "ents.dtd"><a>&d;</a>', '<a>from the DTD</a>'),
    ('defaults', '<!DOCTYPE a [<!ELEMENT a ANY><!ELEMENT b EMPTY><!ENTITY e "&#233;">'
     '<!ATTLIST a t CDATA "x&e;" f CDATA #FIXED "1" g CDATA #IMPLIED><!ATTLIST b t CDATA "d">]>'
     '<a><b/><b t="given"/></a>', None),
    # A comment is no text.
    ('comment', '<a>x<!-- c -->y</a>', None),
    # Quotes in text are no literals, also where the entity pass reads it.
    ('apostrophe', '<!DOCTYPE a [<!ELEMENT a ANY>]><a>it\'s\nthe "end</a>', None),
    ('commentbeside', '<a>x<!-- c --> y<b>z<!-- c --></b></a>', None),
]
with tempfile.TemporaryDirectory() as work:
    with open(os.path.join(work, 'ents.dtd'), 'w') as f:
        f.write('<!ENTITY d "from the DTD">')
    script = ''
    for name, text, _ in ENTITIES:
        with open(os.path.join(work, name + '.xml'), 'w') as f:
            f.write(text)
        script += ('try\n  write xml XmlDocument("%s.xml") "%s_out"\n  print "%s: written"\n'
                   'onError\n  print "%s: refused", Split(error.message, "\\n")[1]\nendtry\n') % ((name,) * 4)
    said = run_kiv(work, script)
    for name, text, expected in ENTITIES:
        check(said.get(name) == 'written', '%s: %r' % (name, said.get(name)))
        want = canonical(ET.fromstring(expected)) if expected else python_reads(os.path.join(work, name + '.xml'))
        got = python_reads(os.path.join(work, name + '_out.xml'))
        check(got == want, '%s: Python reads %r from what kiv wrote, not %r' % (name, got, want))

# DTD literals are their bytes: no backslash escapes, no length cut, and a
# single-quoted one may go over lines; the same in an internal subset, an
# external DTD and the DTD of a document class (`read class xml`). Python
# reads what kiv writes as it reads the document with the internal subset.
LONG = 'C:\\x\\n' * 700  # 4,900 bytes
LITERAL_DTD = (
    '<!ELEMENT a (b*)><!ELEMENT b (#PCDATA)>\n'
    '<!ENTITY path "C:\\temp\\new">\n'
    '<!ENTITY long "%s">\n'
    "<!ENTITY lines 'one\\\ntwo \"q\"'>\n"
    '<!ATTLIST b p CDATA "C:\\new" q CDATA #FIXED "x\\ty\\" r CDATA \'%s\' s CDATA "it\'s">\n' % (LONG, LONG))
LITERAL_BODY = '<a><b>&path;</b><b>&long;</b><b>&lines;</b><b p="given">x</b></a>'
with tempfile.TemporaryDirectory() as work:
    def put(name, text):
        with open(os.path.join(work, name), 'w') as f:
            f.write(text)
    put('internal.xml', '<!DOCTYPE a [%s]>%s' % (LITERAL_DTD, LITERAL_BODY))
    put('lit.dtd', LITERAL_DTD)
    put('external.xml', '<!DOCTYPE a SYSTEM "lit.dtd">%s' % LITERAL_BODY)
    put('body.xml', LITERAL_BODY)
    script = ''
    for name, read in [('internal', 'd = XmlDocument("internal.xml")'),
                       ('external', 'd = XmlDocument("external.xml")'),
                       ('class', 'read class xml name="Lit" "lit.dtd"\n  read Lit name="d" "body.xml"')]:
        script += ('try\n  %s\n  write xml d "%s_out"\n  print "%s: written"\n'
                   'onError\n  print "%s: refused", Split(error.message, "\\n")[1]\nendtry\n') % (read, name, name, name)
    said = run_kiv(work, script)
    want = python_reads(os.path.join(work, 'internal.xml'))
    check(isinstance(want, list) and want[1][2] == 'C:\\temp\\new', 'Python reads the literals source as %r' % (want,))
    for name in ['internal', 'external', 'class']:
        check(said.get(name) == 'written', 'literals %s: %r' % (name, said.get(name)))
        got = python_reads(os.path.join(work, name + '_out.xml'))
        check(got == want, 'literals %s: Python reads %r from what kiv wrote, not %r' % (name, got, want))

# Memory: reading a document of n bytes takes no more than MEMORY_FACTOR
# times n and MEMORY_ALLOWANCE bytes beyond what the session takes to read
# the smallest document (the figures of docs/language.md; a sanitizer build
# takes SANITIZER_FACTOR times as much). Each document of the table is read,
# or refused before its peak passes the bound: the child is stopped there.
MEMORY_FACTOR = 200
MEMORY_ALLOWANCE = 64 << 20
SANITIZER_FACTOR = 3 if SANITIZED else 1
DEFAULTS_ALLOWANCE, DEFAULTS_FACTOR = 32 << 20, 120


def defaults_document(count, length, elements):
    declared = ''.join(' a%d CDATA "%s"' % (i, 'd' * length) for i in range(count))
    return ('<!DOCTYPE doc [<!ELEMENT doc ANY><!ELEMENT e EMPTY><!ATTLIST e%s>]>\n<doc>%s</doc>\n'
            % (declared, '<e/>' * elements))


# What the memory table's script prints of a document it read: the root's
# children and the length of the last one's attribute a0.
PROBE = 'Nof(d.root), Length(d.root[Nof(d.root)].attlist.a0)'


def peak_of(work, name, text, bound, probe=PROBE):
    """Reads the document in a session of its own: what the script says,
    and the peak resident memory in bytes (None when it passed `bound`)."""
    with open(os.path.join(work, name + '.xml'), 'w') as f:
        f.write(text)
    with open(os.path.join(work, name + '.kiv'), 'w') as f:
        f.write(SCRIPT_HEAD + 'try\n  d = XmlDocument("%s.xml")\n  print "read", %s\nonError\n'
                '  print Split(error.message, "\\n")[1]\nendtry\n' % (name, probe))
    env = dict(os.environ, ASAN_OPTIONS='quarantine_size_mb=16:detect_leaks=0')
    usage = None
    with open(os.path.join(work, name + '.out'), 'wb') as out:
        child = subprocess.Popen([KIV, '-n', name + '.kiv'], cwd=work, stdout=out, env=env)
        while usage is None:
            pid, status, ru = os.wait4(child.pid, os.WNOHANG)
            if pid:
                usage = ru
                break
            try:
                with open('/proc/%d/status' % child.pid) as f:
                    peak = [int(line.split()[1]) << 10 for line in f if line.startswith('VmHWM:')]
            except (OSError, ValueError):
                peak = []
            if bound is not None and peak and peak[0] > bound:
                child.kill()
                _, status, _ = os.wait4(child.pid, 0)
                break
            time.sleep(0.02)
        child.returncode = status
    said = open(os.path.join(work, name + '.out'), 'rb').read().decode('utf-8', 'replace').strip()
    if usage is None:
        return said, None
    return said.replace('Error> ', ''), usage.ru_maxrss << 10


def defaults_bound(text):
    return DEFAULTS_ALLOWANCE + DEFAULTS_FACTOR * len(text.encode())


# (name, document, the script's line when it is read or a start of the
# refusal). Empty and long defaults, few and many, on few and many
# elements; a document of 20,000 empty elements taking five 20-byte
# defaults each; documents that give 1,000 and 4,000 empty defaults to
# 20,000 and 200,000 elements.
LITERAL = ('<!DOCTYPE doc [<!ELEMENT doc ANY><!ELEMENT e EMPTY><!ATTLIST e a0 CDATA #IMPLIED>'
           '<!ENTITY big "%s">]><doc><e a0="%s"/></doc>')
ordinary = defaults_document(5, 20, 20000)
attack94 = defaults_document(1000, 0, 20000)
attack859 = defaults_document(4000, 0, 200000)
long_many = defaults_document(1, 200000, 200)
# Each element keeps its own copy of an attribute's name: long names make
# every default cost more.
long_names = ('<!DOCTYPE r [<!ELEMENT r (e*)><!ELEMENT e EMPTY><!ATTLIST e %s>]>\n<r>%s</r>'
              % (' '.join('a%03d%s CDATA ""' % (i, 'n' * 995) for i in range(100)), '<e/>' * 5500))


def meter_series(readings):
    """Readings of a meter, each taking ten declared defaults."""
    declared = ''.join(' a%d CDATA "unit%d"' % (i, i) for i in range(10))
    return ('<!DOCTYPE series [<!ELEMENT series (m*)><!ELEMENT m (#PCDATA)>'
            '<!ATTLIST m t CDATA #REQUIRED%s>]>\n<series>\n%s</series>\n'
            % (declared, ''.join('<m t="%d">%d.%d</m>\n' % (i, i % 997, i % 10) for i in range(readings))))


def table(rows):
    """A table of ten cells a row, each cell taking three defaults."""
    row = '<tr>%s</tr>\n' % ''.join('<td>%d</td>' % i for i in range(10))
    return ('<!DOCTYPE table [<!ELEMENT table (tr*)><!ELEMENT tr (td*)><!ELEMENT td (#PCDATA)>'
            '<!ATTLIST td colspan CDATA "1" rowspan CDATA "1" align CDATA "left">]>\n<table>\n%s</table>\n'
            % (row * rows))


# Ordinary documents with declared defaults, which the memory rule allows:
# (name, document, what the script's probe prints).
ORDINARY = [
    ('meter', meter_series(25000), 'Nof(d.root), d.root[Nof(d.root)].attlist.a9', 'read 25000 unit9'),
    ('table', table(27000), 'Nof(d.root), d.root[Nof(d.root)][10].attlist.align', 'read 27000 left'),
    ('emptyelements', defaults_document(5, 10, 28000), PROBE, 'read 28000 10'),
]
MEMORY = [
    ('emptyfewonfew', defaults_document(5, 0, 100), 'read 100 0'),
    ('emptymanyonfew', defaults_document(1000, 0, 20), 'read 20 0'),
    ('emptyfewonmany', defaults_document(4, 0, 30000), 'read 30000 0'),
    ('longfewonfew', defaults_document(3, 200000, 10), 'read 10 200000'),
    ('longonmany', defaults_document(1, 100, 20000), 'read 20000 100'),
    ('ordinary', ordinary, 'read 20000 20'),
    ('plainelements', '<doc>%s</doc>' % ('<e a0="x"/>' * 50000), 'read 50000 1'),
    ('mixedcontent', '<doc>%s<e a0="x"/></doc>' % ('x<e/>' * 50000), 'read 100001 1'),
    # An entity's literal is held as the document's other texts are: one of
    # 2 MB used once, and one of 10 MB never used.
    ('literalonce', LITERAL % ('x' * 2000000, '&big;'), 'read 1 2000000'),
    ('literalunused', LITERAL % ('x' * 10000000, 'x'), 'read 1 1'),
    # One long default shared by the elements that take it.
    ('longovermany', long_many, 'read 200 200000'),
    ('attack94', attack94, 'XML(line=1): declared defaults exceed %d bytes' % defaults_bound(attack94)),
    ('attack859', attack859, 'XML(line=1): declared defaults exceed %d bytes' % defaults_bound(attack859)),
    ('longnames', long_names, 'XML(line=1): declared defaults exceed %d bytes' % defaults_bound(long_names)),
]
with tempfile.TemporaryDirectory() as work:
    _, base = peak_of(work, 'smallest', '<doc/>', None)
    for name, text, want in MEMORY:
        n = len(text.encode())
        bound = base + SANITIZER_FACTOR * (MEMORY_FACTOR * n + MEMORY_ALLOWANCE)
        said, peak = peak_of(work, name, text, bound)
        check(peak is not None, 'memory %s: %d bytes passed the bound of %d bytes' % (name, n, bound))
        check(said.startswith(want), 'memory %s: %r, not %r' % (name, said, want))
    for name, text, probe, want in ORDINARY:
        n = len(text.encode())
        bound = base + SANITIZER_FACTOR * (MEMORY_FACTOR * n + MEMORY_ALLOWANCE)
        said, peak = peak_of(work, name, text, bound, probe)
        check(peak is not None, 'memory %s: %d bytes passed the bound of %d bytes' % (name, n, bound))
        check(said == want, 'memory %s: %r, not %r' % (name, said, want))
    # What is read is what Python reads.
    script = ''
    for name, _, _, _ in ORDINARY:
        script += ('try\n  write xml XmlDocument("%s.xml") "%s_out"\n  print "%s: written"\n'
                   'onError\n  print "%s: refused", Split(error.message, "\\n")[1]\nendtry\n') % ((name,) * 4)
    said = run_kiv(work, script)
    for name, _, _, _ in ORDINARY:
        check(said.get(name) == 'written', 'ordinary %s: %r' % (name, said.get(name)))
        want = python_reads(os.path.join(work, name + '.xml'))
        got = python_reads(os.path.join(work, name + '_out.xml'))
        check(got == want, 'ordinary %s: Python reads what kiv wrote otherwise than the source' % name)

def read_documents(work, documents, on_error):
    """Writes each (name, bytes) document and reads them all in one
    session, which prints what a refusal says by `on_error` (%s: the
    name); gives the session's output."""
    script = ''
    for name, data in documents:
        with open(os.path.join(work, name + '.xml'), 'wb') as f:
            f.write(data)
        script += ('try\n  d = XmlDocument("%s.xml")\n  print "%s: read"\nonError\n' % (name, name)
                   + on_error.replace('%s', name) + 'endtry\n')
    path = os.path.join(work, 'check.kiv')
    with open(path, 'w') as f:
        f.write(SCRIPT_HEAD + script)
    return subprocess.run([KIV, '-n', path], cwd=work, capture_output=True).stdout.decode('utf-8', 'replace')


# Bytes that are no character of the file's encoding are refused, naming
# the byte and its line; entities that lead back to themselves or hold
# markup are refused, naming the entity.
REFUSED = [
    ('cp1252hole', b'<?xml version="1.0" encoding="windows-1252"?>\n<a>\n\x81</a>',
     "XML(line=2): the byte 0x81 is no character of the encoding 'windows-1252'"),
    ('utf16odd', '<a>x</a>'.encode('utf-16')[:-1],
     'XML(line=0): the file\'s bytes are no UTF-16LE text'),
    ('selfentity', b'<!DOCTYPE a [<!ELEMENT a ANY><!ENTITY e "x&e;">]><a>&e;</a>',
     "XML(line=0): entity 'e' refers to itself"),
    ('markupentity', b'<!DOCTYPE a [<!ELEMENT a ANY><!ENTITY e "&#60;b/>">]>\n<a>&e;</a>',
     "XML(line=1): entity 'e' holds markup, which is not read"),
    # UTF-8, named or not, and US-ASCII are checked as the other encodings.
    ('ffnolabel', b'<a>\n\xff</a>', "XML(line=1): the byte 0xFF is no character of the encoding 'UTF-8'"),
    ('ffutf8', b'<?xml version="1.0" encoding="utf-8"?>\n<a t="\xff"/>',
     "XML(line=1): the byte 0xFF is no character of the encoding 'utf-8'"),
    ('ffmark', b'\xef\xbb\xbf<a>\xff</a>', "XML(line=0): the byte 0xFF is no character of the encoding 'UTF-8'"),
    ('cututf8', b'<a>caf\xc3</a>', "XML(line=0): the byte 0xC3 is no character of the encoding 'UTF-8'"),
    ('surrogate', b'<a>\xed\xa0\x80</a>', "XML(line=0): the byte 0xED is no character of the encoding 'UTF-8'"),
    ('ascii', b'<?xml version="1.0" encoding="US-ASCII"?><a>caf\xc3\xa9</a>',
     "XML(line=0): the byte 0xC3 is no character of the encoding 'US-ASCII'"),
    ('dtdff', b'<!DOCTYPE a SYSTEM "ff.dtd"><a/>', "XML(line=0): the byte 0xFF is no character of the encoding 'UTF-8'"),
    # XML has no NUL; text in two- or four-byte units needs a mark.
    ('nulroot', b'\x00<a/>', 'XML(line=0): the text holds a NUL byte, which XML can not carry'),
    ('nulheader', b'<?xml version="1.0"?>\n\x00<a/>', 'XML(line=1): the text holds a NUL byte, which XML can not carry'),
    ('nultext', b'<a>x\n\x00y</a>', 'XML(line=1): the text holds a NUL byte, which XML can not carry'),
    ('utf16marknul', '<a>\x00</a>'.encode('utf-16'), 'XML(line=0): the text holds a NUL byte, which XML can not carry'),
    ('utf16le', '<a>x</a>'.encode('utf-16-le'),
     'XML(line=0): the file is UTF-16LE text without a byte-order mark, which is not read'),
    ('utf16be', '<a>x</a>'.encode('utf-16-be'),
     'XML(line=0): the file is UTF-16BE text without a byte-order mark, which is not read'),
    ('utf32le', ' <a>x</a>'.encode('utf-32-le'),
     'XML(line=0): the file is UTF-32LE text without a byte-order mark, which is not read'),
    # Names are ASCII.
    ('nameelement', '<a>\n<caf\u00e9/></a>'.encode(), "XML(line=1): the name 'caf\u00e9' holds a character outside ASCII"),
    ('namefirst', '<\u00e9lan/>'.encode(), "XML(line=0): the name '\u00e9lan' holds a character outside ASCII"),
    ('nameattribute', '<a x="1" caf\u00e9="2"/>'.encode(), "XML(line=0): the name 'caf\u00e9' holds a character outside ASCII"),
    ('nameclose', '<!DOCTYPE a [<!ELEMENT a (b)*><!ELEMENT b EMPTY>]><a><b/></a\u00e9>'.encode(),
     "XML(line=0): the name 'a\u00e9' holds a character outside ASCII"),
    ('namechild', '<!DOCTYPE a [<!ELEMENT a (b*)><!ELEMENT b EMPTY>]><a><b/><caf\u00e9/></a>'.encode(),
     "XML(line=0): the name 'caf\u00e9' holds a character outside ASCII"),
    ('namedeclared', '<!DOCTYPE a [<!ELEMENT a ANY><!ELEMENT caf\u00e9 EMPTY>]><a/>'.encode(),
     "XML(line=0): the name 'caf\u00e9' holds a character outside ASCII"),
    ('nameentity', '<!DOCTYPE a [<!ELEMENT a ANY><!ENTITY caf\u00e9 "x">]><a/>'.encode(),
     "XML(line=0): the name 'caf\u00e9' holds a character outside ASCII"),
]
with tempfile.TemporaryDirectory() as work:
    with open(os.path.join(work, 'ff.dtd'), 'wb') as f:
        f.write(b'<!ENTITY e "\xff">')
    out = read_documents(work, [(name, data) for name, data, _ in REFUSED],
                         '  print "%s|", Split(error.message, "\\n")[1]\n')
    said = {line.split('|', 1)[0]: line.split('|', 1)[1].strip() for line in out.splitlines() if '|' in line}
    for name, data, message in REFUSED:
        check(said.get(name, '').replace('Error> ', '').startswith(message),
              '%s: %r, not %r' % (name, said.get(name), message))

# A name with a character outside ASCII or a control byte, wherever it
# stands, is refused with one message that names it, a control byte as
# 0x01; in a DOCTYPE the frame's "DOCTYPE not found" follows.
def shown(name):
    return ''.join('0x%02X' % ord(c) if ord(c) < 0x20 or c == '\x7f' else c for c in name)


DTD = '<!DOCTYPE a [<!ELEMENT a ANY>%s]><a/>'
NAMES = [
    ('elementfirst', '<\u00e9lan/>', '\u00e9lan', False),
    ('elementlater', '<a>\n<caf\u00e9 x="1"/></a>', 'caf\u00e9', False),
    ('elementcontrol', '<a\x01b/>', 'a\x01b', False),
    ('childcontrol', '<a><b\x02c/></a>', 'b\x02c', False),
    ('attributefirst', '<a \u00e9t\u00e9="1"/>', '\u00e9t\u00e9', False),
    ('childattributefirst', '<a><b \u00e9="1"/></a>', '\u00e9', False),
    ('laterattributefirst', '<a x="1" \u00e9a="2"/>', '\u00e9a', False),
    ('attributelater', '<a x="1" caf\u00e9="2"/>', 'caf\u00e9', False),
    ('attributecontrol', '<a x\x03y="1"/>', 'x\x03y', False),
    ('undeclaredattribute', '<!DOCTYPE a [<!ELEMENT a EMPTY>]><a \u00e9="1"/>', '\u00e9', False),
    ('attlistfirst', DTD % '<!ATTLIST a \u00e9 CDATA #IMPLIED>', '\u00e9', True),
    ('attlistlater', DTD % '<!ATTLIST a x CDATA #IMPLIED \u00e9f CDATA #IMPLIED>', '\u00e9f', True),
    ('attlistcontrol', DTD % '<!ATTLIST a x\x04 CDATA #IMPLIED>', 'x\x04', True),
    ('attlistelement', DTD % '<!ATTLIST a\x0c x CDATA #IMPLIED>', 'a\x0c', True),
    ('doctypecontrol', '<!DOCTYPE a\x05 [<!ELEMENT a ANY>]><a/>', 'a\x05', True),
    ('entitycontrol', DTD % '<!ENTITY e\x06 "x">', 'e\x06', True),
    ('parameterentitycontrol', DTD % '<!ENTITY % \x07p "x">', '\x07p', True),
    ('elementdeclcontrol', DTD % '<!ELEMENT b\x0b EMPTY>', 'b\x0b', True),
    ('modelfirst', DTD % '<!ELEMENT b (\u00e9)>', '\u00e9', True),
    ('modellater', DTD % '<!ELEMENT b (x, caf\u00e9)*>', 'caf\u00e9', True),
]
with tempfile.TemporaryDirectory() as work:
    out = read_documents(work, [(name, text.encode()) for name, text, _, _ in NAMES],
                         '  print "<%s"\n  print error.message\n  print ">"\n')
    for name, text, bad, in_doctype in NAMES:
        begin = out.find('<%s \n' % name)
        said = out[begin:out.find('\n> ', begin)] if begin >= 0 else ''
        messages = [line.strip() for line in said.split('\n') if 'XML(line=' in line]
        want = ['the name', 'DOCTYPE not found'] if in_doctype else ['the name']
        check([m.split(': ', 1)[1][:len(w)] for m, w in zip(messages, want)] == want and len(messages) == len(want)
              and "the name '%s' " % shown(bad) in messages[0], 'name %s: %r' % (name, messages or said))

# Documents cut short, bytes after the root and names with colons, which
# Python refuses too: refused with one message, where the fault is found.
# '%' in a document's own text is a character, also after a DTD that
# declares parameter entities: read as Python reads it. (name, bytes, the
# message, or None when read; the bytes Python reads in its place.)
VERDICTS = [
    ('cutchild', b'<a><b>t</b>', "XML(line=0): the text ends before the end tag of element 'a'", None),
    ('cuttext', b'<a>\n<b>te', "XML(line=1): the text ends before the end tag of element 'b'", None),
    ('cutstarttag', b'<a x="1"', "XML(line=0): the text ends inside the start tag of element 'a'", None),
    ('cutchildtag', b'<a>\n<b x="1"', "XML(line=1): the text ends inside the start tag of element 'b'", None),
    ('cutname', b'<a><b>t</b><', 'XML(line=0): the text ends inside a start tag', None),
    ('cutempty', b'<!DOCTYPE a [<!ELEMENT a EMPTY>]>\n<a>', "XML(line=1): the text ends before the end tag of element 'a'",
     None),
    ('cutdeclared', b'<!DOCTYPE a [<!ELEMENT a (b*)><!ELEMENT b (#PCDATA)>]>\n<a><b>t</b>',
     "XML(line=1): the text ends before the end tag of element 'a'", None),
    ('strayafter', '<a>t</a>\u00e9<m>zz</m>'.encode(), "XML(line=0): unexpected token '\u00e9'", None),
    ('controlafter', b'<a>t</a>\x01<m>zz</m>', 'XML(line=0): unexpected byte 0x01', None),
    ('straybetween', b'<a>t</a>\n<b/>\x02<c/>', 'XML(line=1): unexpected byte 0x02', None),
    ('endmark', b'<a>t</a>\x1a', None, b'<a>t</a>'),
    ('colonfirst', b'<r><:a x="1"/><b/></r>', "XML(line=0): the name ':a' begins with ':'", None),
    ('colonroot', b'<:a/>', "XML(line=0): the name ':a' begins with ':'", None),
    ('colons', b'<a:b:c/>', "XML(line=0): the name 'a:b:c' holds more than one ':'", None),
    ('colonschild', b'<r xmlns:p="urn:p">\n<p:q:r/></r>', "XML(line=1): the name 'p:q:r' holds more than one ':'",
     None),
    ('doublecolon', b'<r><a::b/></r>', "XML(line=0): the name 'a::b' holds more than one ':'", None),
    ('colonlast', b'<a:/>', "XML(line=0): the name 'a:' ends with ':'", None),
    ('attrcolons', b'<a p:q:r="1">t</a>', "XML(line=0): the name 'p:q:r' holds more than one ':'", None),
    ('attrcolonfirst', b'<a :x="1">t</a>', "XML(line=0): the name ':x' begins with ':'", None),
    ('attrcolonlast', b'<a x:="1">t</a>', "XML(line=0): the name 'x:' ends with ':'", None),
    ('percent', b'<!DOCTYPE doc [<!ENTITY % pct "percent"><!ELEMENT doc ANY>'
     b'<!ATTLIST doc note CDATA #IMPLIED>]><doc note="save 5%pct;">Rate: 7%pct; a year</doc>', None, None),
    ('percentstyle', b'<!DOCTYPE svg [<!ELEMENT svg ANY><!ATTLIST svg style CDATA #IMPLIED>]>'
     b'<svg style="width:100%;">50%; of it</svg>', None, None),
]
with tempfile.TemporaryDirectory() as work:
    documents = [(name, data) for name, data, _, _ in VERDICTS]
    out = read_documents(work, documents, '  print "<%s"\n  print error.message\n  print ">"\n')
    for name, data, message, python_source in VERDICTS:
        path = os.path.join(work, name + '.xml')
        if python_source is not None:
            path = os.path.join(work, name + '_python.xml')
            with open(path, 'wb') as f:
                f.write(python_source)
        python = python_reads(path)
        if message:
            begin = out.find('<%s \n' % name)
            said = out[begin:out.find('\n> ', begin)] if begin >= 0 else ''
            messages = [line.strip().replace('Error> ', '') for line in said.split('\n') if 'XML(line=' in line]
            check(isinstance(python, str), '%s: Python reads %r' % (name, python))
            check(len(messages) == 1 and messages[0].startswith(message), '%s: %r, not %r' % (name, messages, message))
            continue
        check('%s: read' % name in out, '%s: %r' % (name, out))
        script = 'write xml XmlDocument("%s.xml") "%s_out"\nprint "%s: written"\n' % ((name,) * 3)
        said = run_kiv(work, script)
        got = python_reads(os.path.join(work, name + '_out.xml'))
        check(got == python, '%s: Python reads %r from what kiv wrote, not %r' % (name, got, python))

if failures:
    print('\n'.join(failures))
    sys.exit(1)
print('ok')
