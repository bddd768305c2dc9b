#!/usr/bin/env python3
"""Writes base64_vectors.txt: for each input, the input bytes and the
expected base64 text (CR LF after every 76 characters), both in hex."""
import base64
import os

def lines(data):
    text = base64.b64encode(data)
    out = b""
    for i in range(0, len(text), 76):
        part = text[i:i + 76]
        out += part + (b"\r\n" if len(part) == 76 else b"")
    return out

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "base64_vectors.txt"), "w") as f:
    for n in (0, 1, 2, 3, 57, 114):
        data = bytes((i * 37 + 11) & 255 for i in range(n))
        f.write("%s %s\n" % (data.hex() or "-", lines(data).hex() or "-"))
