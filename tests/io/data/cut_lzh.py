#!/usr/bin/env python3
"""Cuts the -lh5- data of the first member of an LHA archive and writes it
behind the two magic bytes 1F A0 of a packed LZH file.

    cut_lzh.py ARCHIVE OUTPUT"""
import struct
import sys

archive = open(sys.argv[1], "rb").read()
level = archive[20]
if level == 2:
    header = struct.unpack_from("<H", archive, 0)[0]
    packed = struct.unpack_from("<I", archive, 7)[0]
elif level in (0, 1):
    header = archive[0] + 2
    packed = struct.unpack_from("<I", archive, 7)[0]
    if level == 1:  # the extended headers count in the packed size
        pos = header
        while True:
            size = struct.unpack_from("<H", archive, pos - 2)[0]
            if size == 0:
                break
            header += size
            packed -= size
            pos += size
else:
    sys.exit("unknown header level %d" % level)
assert archive[2:7] == b"-lh5-", archive[2:7]
open(sys.argv[2], "wb").write(b"\x1f\xa0" + archive[header:header + packed])
