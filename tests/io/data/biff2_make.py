#!/usr/bin/env python3
"""Writes small BIFF2 worksheets by hand for the worksheet reader.

    biff2_make.py DIRECTORY

Each file is named after its case; records are type (16 bits), data length
(16 bits) and data, little-endian."""
import os
import struct
import sys


def record(kind, data):
    return struct.pack("<HH", kind, len(data)) + data


def cell(kind, row, col, value, fmt=0):
    return record(kind, struct.pack("<HHBBB", row, col, 0, fmt, 0) + value)


def integer(row, col, v, fmt=0):
    return cell(2, row, col, struct.pack("<H", v), fmt)


def number(row, col, v, fmt=0):
    return cell(3, row, col, struct.pack("<d", v), fmt)


def label(row, col, text, encoding="utf-8"):
    data = text.encode(encoding)
    return cell(4, row, col, struct.pack("<B", len(data)) + data)


BOF = record(9, struct.pack("<HH", 7, 0x10))
EOF = record(10, b"")
FORMATS = record(0x1E, b"\x07General") + record(0x1E, b"\x08mm/dd/yy")
CP1252 = record(0x42, struct.pack("<H", 1252))

CASES = {
    # labels name and age, then a label and an integer per row
    "people": [label(0, 0, "name"), label(0, 1, "age"),
               label(1, 0, "ann"), integer(1, 1, 31),
               label(2, 0, "bob"), integer(2, 1, 47)],
    # no label row: generated names, first row kept as data
    "numbers": [number(0, 0, 1.5), integer(0, 1, 7),
                number(1, 0, -2.25), integer(1, 1, 65535)],
    # a date cell (format 1) and the same value without a format
    "dates": [label(0, 0, "when"), label(0, 1, "raw"),
              integer(1, 0, 36526, 1), integer(1, 1, 36526)],
    # an empty cell stays in its column as a null item; labels as written
    "gaps": [label(0, 0, "a"), label(0, 1, "b"), label(0, 2, "c"),
             integer(1, 0, 1), integer(1, 2, 3),
             integer(2, 0, 4), label(2, 1, "12"), integer(2, 2, 6)],
    # a column of integers and reals, and one of a number and a label
    "mixed": [label(0, 0, "x"), label(0, 1, "y"),
              integer(1, 0, 2), number(1, 1, 1.0),
              number(2, 0, 0.5), label(2, 1, "text")],
    # integral numbers beyond 16 bits read as integers
    "big": [label(0, 0, "n"), number(1, 0, 100000.0), number(2, 0, -7.0)],
    # labels in UTF-8 and no code page: Kiv's own files before it wrote one
    "utf8": [label(0, 0, "caf\u00e9"), label(1, 0, "\u20ac \u65e5")],
    # a date with a time of day, the fraction of its day
    "timed": [label(0, 0, "when"), number(1, 0, 45306.5 + 36 / 86400.0, 1),
              number(2, 0, 2958465 + 86399.9 / 86400, 1)],
}
# labels of code page 1252, the page named before them
CODED = [label(0, 0, "n\u00e9e", "cp1252"), label(1, 0, "\u20ac \u0153", "cp1252")]


def main():
    out = sys.argv[1]
    for name, cells in CASES.items():
        with open(os.path.join(out, name + ".xls"), "wb") as f:
            f.write(BOF + FORMATS + b"".join(cells) + EOF)
    with open(os.path.join(out, "cp1252.xls"), "wb") as f:
        f.write(BOF + CP1252 + FORMATS + b"".join(CODED) + EOF)
    with open(os.path.join(out, "notbiff.xls"), "wb") as f:
        f.write(b"PK\x03\x04 not a worksheet")
    # a label whose length byte runs past its record
    bad = cell(4, 0, 0, struct.pack("<B", 40) + b"short")
    with open(os.path.join(out, "badlabel.xls"), "wb") as f:
        f.write(BOF + bad + EOF)
    # a column beyond the 256 of a worksheet
    with open(os.path.join(out, "widecol.xls"), "wb") as f:
        f.write(BOF + integer(0, 300, 1) + EOF)


main()
