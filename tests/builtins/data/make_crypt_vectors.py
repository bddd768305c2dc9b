#!/usr/bin/env python3
"""Writes crypt_vectors.txt: Crypt with the cipher (GOST 28147-89, output
feedback, S-boxes of the GOST R 34.11-94 test parameter set) of fixed texts
under a fixed key and the fixed initialisation vector of Crypt. Each line:
the text and the expected result, both in hex. The first line checks this
implementation against a known output-feedback vector."""
import os
import struct

K = [[4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3],
     [14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9],
     [5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11],
     [7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3],
     [6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2],
     [4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14],
     [13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12],
     [1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12]]
M = 0xFFFFFFFF
IV = (0x4B495643, 0x52595054)
KEY_HEX = "00112233445566778899AABBCCDDEEFF0123456789abcdef0F1E2D3C4B5A6978"

def f(x):
    y = 0
    for i in range(8):
        y |= K[i][(x >> (4 * i)) & 15] << (4 * i)
    return ((y << 11) | (y >> 21)) & M

def encrypt_block(n1, n2, key):
    order = list(range(8)) * 3 + list(range(7, -1, -1))
    for k in order:
        n1, n2 = f((n1 + key[k]) & M) ^ n2, n1
    return n2, n1

def add_mod1(a, c):
    s = a + c
    return (s & M) + 1 if s > M else s

def ofb(data, iv, key):
    c0, c1 = encrypt_block(iv[0], iv[1], key)
    out = b""
    for b in range(0, len(data), 8):
        c0 = add_mod1(c0, 0x01010101)
        c1 = add_mod1(c1, 0x01010104)
        g0, g1 = encrypt_block(c0, c1, key)
        w0, w1 = struct.unpack("<II", data[b:b + 8])
        out += struct.pack("<II", w0 ^ g0, w1 ^ g1)
    return out

def crypt(text, key_hex):
    key = list(struct.unpack("<8I", bytes.fromhex(key_hex)))
    blocks = (len(text) + 7) // 8
    pad = 8 * blocks - len(text)
    return bytes([pad]) + ofb(text + b"\0" * pad, IV, key)

# The known vector of the foundation tests.
key = [(0x01020304 * (i + 1) + 0x11111111 * i) & M for i in range(8)]
known = ofb(bytes(range(24)), (0x11223344, 0x55667788), key)
assert known.hex().upper() == "8481B0D8C6180559AE8A4843DAF88DB473B2EAC5F00CED7E", known.hex()

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "crypt_vectors.txt"), "w") as out:
    out.write(KEY_HEX + "\n")
    for text in (b"", b"A", b"abcdefgh", b"abcdefghi", b"The quick brown fox\0jumps", bytes(range(256))[:40]):
        out.write("%s %s\n" % (text.hex() or "-", crypt(text, KEY_HEX).hex()))
