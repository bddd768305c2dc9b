#!/usr/bin/env python3
"""Writes COUNT zero bytes as packed LZH (-lh5- behind the magic 1F A0):
blocks whose literal and position codes each have one symbol, so every
byte costs no bit at all, ended by a block size of 0.

    make_lh5_zeros.py COUNT OUTPUT"""
import sys

count, output = int(sys.argv[1]), sys.argv[2]
bits = []


def put(value, width):
    bits.extend((value >> (width - 1 - k)) & 1 for k in range(width))


while count > 0:
    block = min(count, 0xFFFF)
    put(block, 16)
    put(0, 5), put(0, 5)  # code-length code: none sent, the one symbol 0
    put(0, 9), put(0, 9)  # literal/length code: none sent, the one symbol 0 (the byte 0)
    put(0, 4), put(0, 4)  # position code: none sent, the one symbol 0
    count -= block
put(0, 16)  # the end
bits.extend([0] * (-len(bits) % 8))
data = bytes(int("".join(map(str, bits[k:k + 8])), 2) for k in range(0, len(bits), 8))
open(output, "wb").write(b"\x1f\xa0" + data)
