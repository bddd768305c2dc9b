#!/usr/bin/env python3
"""Writes a file in the format of pack (magic 1F 1E): a static Huffman code
sent as leaf counts per length and the literals in order, codes MSB first.

    make_pack.py INPUT OUTPUT [--wrong-length]

--wrong-length stores a length before packing one more than the truth."""
import heapq
import sys


def code_lengths(freq):
    # Huffman lengths over the byte values present plus the end code (256).
    heap = [(f, i, [s]) for i, (s, f) in enumerate(sorted(freq.items()))]
    heapq.heapify(heap)
    length = {s: 0 for s in freq}
    tie = len(heap)
    while len(heap) > 1:
        f1, _, s1 = heapq.heappop(heap)
        f2, _, s2 = heapq.heappop(heap)
        for s in s1 + s2:
            length[s] += 1
        heapq.heappush(heap, (f1 + f2, tie, s1 + s2))
        tie += 1
    # The end code must be one of the longest: swap it with one if not.
    longest = max(length.values())
    if length[256] != longest:
        other = next(s for s in length if length[s] == longest)
        length[other], length[256] = length[256], longest
    return length


def main():
    data = open(sys.argv[1], "rb").read()
    wrong = "--wrong-length" in sys.argv
    freq = {}
    for b in data:
        freq[b] = freq.get(b, 0) + 1
    freq[256] = 1
    length = code_lengths(freq)
    max_len = max(length.values())
    assert max_len <= 24
    by_len = {n: sorted(s for s in length if length[s] == n and s != 256) for n in range(1, max_len + 1)}
    leaves = {n: len(by_len[n]) for n in by_len}
    leaves[max_len] += 1  # the end code
    # Codes: at each length the parents take the smallest values, the
    # leaves follow in literal order, the end code last.
    code = {}
    nodes = 0
    for n in range(max_len, 0, -1):
        nodes >>= 1
        parents = nodes
        syms = by_len[n] + ([256] if n == max_len else [])
        for i, s in enumerate(syms):
            code[s] = (parents + i, n)
        nodes += leaves[n]
    out = bytearray(b"\x1f\x1e")
    out += (len(data) + (1 if wrong else 0)).to_bytes(4, "big")
    out.append(max_len)
    for n in range(1, max_len + 1):
        out.append(leaves[n] - (2 if n == max_len else 0))
    for n in range(1, max_len + 1):
        out += bytes(by_len[n])
    acc, bits = 0, 0
    for s in list(data) + [256]:
        value, n = code[s]
        acc = acc << n | value
        bits += n
        while bits >= 8:
            bits -= 8
            out.append(acc >> bits & 0xFF)
    if bits:
        out.append(acc << (8 - bits) & 0xFF)
    open(sys.argv[2], "wb").write(out)


main()
