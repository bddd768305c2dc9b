"""GOST 28147-89 with the S-boxes of RFC 4357 (id-GostR3411-94-TestParamSet)
and its output-feedback mode, written independently of the program's own
cipher so that a mistake made on one side shows in the tests."""

import struct

SBOXES = [
    [4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3],
    [14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9],
    [5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11],
    [7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3],
    [6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2],
    [4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14],
    [13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12],
    [1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12],
]
MASK = 0xFFFFFFFF
C1 = 0x01010104
C2 = 0x01010101


def _round(x):
    y = 0
    for i in range(8):  # the first box takes the lowest nibble
        y |= SBOXES[i][(x >> (4 * i)) & 15] << (4 * i)
    return ((y << 11) | (y >> 21)) & MASK


def encrypt_block(n1, n2, key):
    order = list(range(8)) * 3 + list(range(7, -1, -1))
    a, b = n1, n2
    for k in order[:-1]:
        a, b = b ^ _round((a + key[k]) & MASK), a
    b ^= _round((a + key[order[-1]]) & MASK)
    return a, b


def _add_mod_minus_one(x, c):
    s = x + c
    return s - MASK if s > MASK else s


def ofb(data, key, iv):
    """Enciphers (or deciphers) the whole 8-byte blocks of data; a tail
    shorter than a block stays as it is."""
    c0, c1 = encrypt_block(iv[0], iv[1], key)
    out = bytearray(data)
    for at in range(0, len(data) - len(data) % 8, 8):
        c0 = _add_mod_minus_one(c0, C2)
        c1 = _add_mod_minus_one(c1, C1)
        g0, g1 = encrypt_block(c0, c1, key)
        w0, w1 = struct.unpack_from("<II", out, at)
        struct.pack_into("<II", out, at, w0 ^ g0, w1 ^ g1)
    return bytes(out)


def key_words(hex_key):
    raw = bytes.fromhex(hex_key)
    return list(struct.unpack("<8I", raw))


if __name__ == "__main__":
    key = [(0x01020304 * (i + 1) + 0x11111111 * i) & MASK for i in range(8)]
    print("%08X %08X" % encrypt_block(0x04030201, 0x08070605, key))
    print(ofb(bytes(range(24)), key, (0x11223344, 0x55667788)).hex())
