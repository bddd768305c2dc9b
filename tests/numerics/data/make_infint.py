#!/usr/bin/python3
# Writes infint.txt: reference results of the arbitrary-precision integers
# from Python integers, one case a line: operation, operands and result in
# hexadecimal (sign first), then the result's decimal text.
# Run once by hand; the test only reads the file.
import random

random.seed(33)
M = 1 << 16


def hexs(n):
    return ("-" if n < 0 else "") + "%x" % abs(n)


def sign_of(a, mag):
    return -mag if a < 0 and mag else mag


values = [0, 1, -1, 65535, 65536, -65536, 65537, M ** 2 - 1, M ** 2, -(M ** 3 - 1),
          M ** 5 + 1, (M ** 4 - 1) * M, 74565, -74565]
values += [random.randrange(-M ** 9, M ** 9) for _ in range(12)]

with open("infint.txt", "w") as out:
    def case(op, a, b, r):
        out.write("%s %s %s %s %d\n" % (op, hexs(a), hexs(b), hexs(r), r))

    for a in values:
        for b in values:
            case("add", a, b, a + b)
            case("sub", a, b, a - b)
            case("mul", a, b, a * b)
            case("and", a, b, sign_of(a, abs(a) & abs(b)))
            case("or", a, b, sign_of(a, abs(a) | abs(b)))
            case("cmp", a, b, (a > b) - (a < b))
        for s in (0, 1, 15, 16, 17, 31, 32, 100):
            case("shl", a, s, sign_of(a, abs(a) << s))
            case("shr", a, s, sign_of(a, abs(a) >> s))
