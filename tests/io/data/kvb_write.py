#!/usr/bin/env python3
"""Writes an archive of named values from fixed packets, the directory in
ascending name order (a reader must take any order).

    kvb_write.py OUTPUT [--old]

--old writes the older format: magic 0x3C07F9F, packets without the
attribute byte, 68-byte entries without a type field."""
import struct
import sys

# Class parts of value packets: class id, subtype, body (little-endian).
PACKETS = [
    ("count", struct.pack("<hhi", ord("i"), 0, 5)),
    ("neg", struct.pack("<hhi", ord("i"), 0, -2)),
    ("ratio", struct.pack("<hhd", ord("r"), 0, 1.5)),
    ("flags", struct.pack("<hhhi", ord("l"), 0, 4, 11)),
    ("none", struct.pack("<hhi", ord("0"), 0, ord("r"))),
]

old = "--old" in sys.argv
magic = 0x3C07F9F if old else 0x3C07FA0
body = bytearray()
entries = []
for seq, (name, packet) in enumerate(PACKETS):
    data = packet if old else b"\x00" + packet
    entries.append((name, seq, len(data), ord(packet[0:1]), 12 + len(body)))
    body += data
out = bytearray(struct.pack("<ihhi", magic, 4, 0, 12 + len(body)))
out += body
for name, seq, size, type_, offset in sorted(entries):
    field = name.encode().ljust(50, b"\x00")
    if old:
        out += field + struct.pack("<ihiii", seq, 0, size, offset, 0)
    else:
        out += field + struct.pack("<ihihi6x", seq, 0, size, type_, offset)
open(sys.argv[1], "wb").write(out)
