#!/usr/bin/env python3
"""Checks an archive of named values field by field.

    kvb_check.py FILE NAME:SEQUENCE:TYPE ...

The expected entries are given in the order their packets were written.
Checks: the 12-byte header (magic 0x3C07FA0, version 4, reserved 0), the
packets following one another from byte 12 to the directory offset, the
72-byte entries in descending byte order of their names with their
sequence numbers, sizes, type codes and offsets, zero padding, and the
file size. Prints each fault; exit status 1 when there is one."""
import struct
import sys

data = open(sys.argv[1], "rb").read()
expected = [a.split(":") for a in sys.argv[2:]]
faults = []


def fault(text):
    faults.append(text)


magic, version, reserved, diroff = struct.unpack_from("<ihhi", data, 0)
if magic != 0x3C07FA0:
    fault("magic %#x" % magic)
if version != 4 or reserved != 0:
    fault("version %d reserved %d" % (version, reserved))
if (len(data) - diroff) != 72 * len(expected):
    fault("file size %d, directory at %d, %d entries expected" % (len(data), diroff, len(expected)))
entries = []
for pos in range(diroff, len(data) - 71, 72):
    raw = data[pos:pos + 72]
    name = raw[:50].split(b"\x00")[0].decode()
    if raw[len(name):50].strip(b"\x00"):
        fault("%s: name field not padded with zeros" % name)
    seq, res, size, type_, offset = struct.unpack_from("<ihihi", raw, 50)
    if res != 0 or raw[66:72] != b"\x00" * 6:
        fault("%s: reserved bytes not zero" % name)
    entries.append((name, seq, size, type_, offset))
names = [e[0] for e in entries]
if names != sorted(names, key=lambda n: n.encode(), reverse=True):
    fault("entries not in descending order: %s" % names)
by_name = {e[0]: e for e in entries}
offset = 12
for seq, (name, want_seq, want_type) in enumerate(expected):
    e = by_name.get(name)
    if not e:
        fault("%s: missing" % name)
        continue
    if e[1] != int(want_seq):
        fault("%s: sequence %d, not %s" % (name, e[1], want_seq))
    if e[3] != ord(want_type):
        fault("%s: type %d, not %s" % (name, e[3], want_type))
    if e[4] != offset:
        fault("%s: offset %d, not %d" % (name, e[4], offset))
    offset += e[2]
if offset != diroff:
    fault("packets end at %d, directory at %d" % (offset, diroff))
for f in faults:
    print(f)
sys.exit(1 if faults else 0)
