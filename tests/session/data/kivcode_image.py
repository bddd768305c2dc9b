#!/usr/bin/env python3
"""Writes a compiled-code image from the file format's tables, for a small
program: a function, a script class with a field and a class field, and
main code that calls, indexes and shows.

    kivcode_image.py OUTPUT

Run, it shows 42, 5 and 7, as the script

    function twice(x)
     return x * 2
    endfunction
    class Pt
     integer a
     static n = 5
    endclass
    twice(21)
    Pt.n
    p = Pt(7)
    p.a
"""
import struct
import sys

NONE = 0x7FFFFFFF
CLASS_CODE = 600  # a free slot of the class table
MARK = 300        # the call mark's reserved-word id

# Operation codes.
OP_MUL, OP_STORE, OP_STOREDEF, OP_JUMP, OP_CALL = 2, 38, 40, 45, 53
OP_RETURN, OP_RETURNVAL, OP_INDEX, OP_STOREIXDEF = 56, 57, 68, 82
OP_NOPARG, OP_SHOW, OP_THIS, OP_END = 120, 122, 132, 141

# Instruction kinds and flags.
OPERAND, VALUE, OPERATION = 0, 1, 3
IF_VALUE = 0x0001


def i16(v):
    return struct.pack("<h", v)


def i32(v):
    return struct.pack("<i", v)


def text(s):
    b = s.encode()
    return i32(len(b)) + b


def packet(cls, body=b""):
    """A value packet: no attributes, class id, subtype 0, body."""
    return b"\x00" + i16(cls) + i16(0) + body


def integer(v):
    return packet(ord("i"), i32(v))


def string(s):
    return packet(ord("s"), text(s))


VOID = packet(0)
NULL = packet(ord("0"), i32(0))


def targets(exit_=None):
    if exit_ is None:
        return b"\x00"
    return b"\x02" + i32(exit_)


def constant(type_, data, flags=0, exit_=None):
    return bytes([OPERAND]) + i16(flags) + i16(type_) + data + targets(exit_)


def named(kind, type_, name, flags=0, exit_=None):
    return bytes([kind]) + i16(flags) + i16(ord(type_)) + text(name) + targets(exit_)


def op(code, arg=None, flags=0, exit_=None):
    word = code | (0x8000 if arg is not None else 0)
    rec = bytes([OPERATION]) + i16(flags) + struct.pack("<H", word)
    if arg is not None:
        rec += i32(arg)
    return rec + i16(0) + targets(exit_)


def local(name, slot=0, depth=-1, type_=0, flags=0xD):
    return text(name) + i16(slot) + i16(depth) + i16(type_) + i32(flags)


BODY_EXIT = 8
instructions = [
    op(OP_JUMP, 10),
    # twice(x): the parameter's default, then x * 2
    named(OPERAND, "%", "twice&x", exit_=BODY_EXIT),
    constant(ord("0"), NULL, exit_=BODY_EXIT),
    op(OP_STOREDEF, exit_=BODY_EXIT),
    named(VALUE, "%", "twice&x", exit_=BODY_EXIT),
    constant(ord("i"), integer(2), exit_=BODY_EXIT),
    op(OP_MUL, flags=IF_VALUE, exit_=BODY_EXIT),
    op(OP_RETURNVAL, exit_=BODY_EXIT),
    constant(0, VOID, exit_=BODY_EXIT),
    op(OP_RETURN, exit_=BODY_EXIT),
    op(OP_NOPARG, 0),
    # class Pt: the initialisation of field 1
    op(OP_JUMP, 17),
    op(OP_THIS),
    constant(ord("i"), integer(1)),
    constant(0, VOID),
    op(OP_STOREIXDEF),
    op(OP_RETURN),
    # twice(21)
    named(OPERAND, "f", "twice"),
    constant(ord("w"), packet(ord("w"), i32(MARK))),
    constant(ord("i"), integer(21)),
    op(OP_CALL, flags=IF_VALUE),
    op(OP_SHOW),
    # Pt.n
    named(OPERAND, "x", "Pt"),
    constant(ord("s"), string("n")),
    op(OP_INDEX, flags=IF_VALUE),
    op(OP_SHOW),
    # p = Pt(7)
    named(OPERAND, "&", "p", flags=0x0080),
    named(OPERAND, "x", "Pt"),
    constant(ord("w"), packet(ord("w"), i32(MARK))),
    constant(ord("i"), integer(7)),
    op(OP_CALL, flags=IF_VALUE),
    op(OP_STORE),
    # p.a
    named(VALUE, "&", "p"),
    constant(ord("i"), integer(1)),
    op(OP_INDEX, flags=IF_VALUE),
    op(OP_SHOW),
    op(OP_END),
]

function = (b"\x00" + i32(1) + i32(NONE) + text("twice")
            + i16(0)                                   # locals
            + i16(1) + i16(0) + i16(0) + local("x")    # parameters
            + i16(0))                                  # nested functions

pt = (i16(0) + i16(CLASS_CODE) + i32(12) + i32(17) + text("Pt") + text("")
      + i16(0)                                         # methods
      + i16(1) + i16(ord("i")) + text("a") + i32(0)    # fields
      + i16(0)                                         # native flag
      + i16(0)                                         # class methods
      + i16(1) + i16(ord("i")) + text("n") + i32(0) + integer(5))

image = (b"QVX107"
         + i16(0)             # source names
         + i32(0)             # modules
         + i32(1) + function
         + i32(1) + pt + i16(0)
         + i32(0)             # aliases
         + b"".join(instructions))
open(sys.argv[1], "wb").write(image)
