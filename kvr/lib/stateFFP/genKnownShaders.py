#!/usr/bin/env python3
"""Writes the C++ source of the known pixel programs of the translators.

Reads knownShaders.tab, assembles each program (the small part of the SM4
and the ps_2_0 assembly its programs use), pads it to its word count with a
comment block after the version token, and writes the token arrays, each
with its assembly text, and the two row tables (ps_4_0 rows, ps_2_0 rows)
in file order. A line that does not assemble, or a program longer than its
word count, stops the generator with a message.
"""

import argparse
import re
import struct
import sys


class TableError(Exception):
    pass


def float_bits(text):
    return struct.unpack("<I", struct.pack("<f", float(text)))[0]


def comment_words(count, kind):
    """count words of comment payload: the program's label, NUL-padded."""
    text = ("tessil known shader, kind %d" % kind).encode() + b"\0" * (4 * count)
    return [struct.unpack("<I", text[4 * i:4 * i + 4])[0] for i in range(count)]


# --- SM4 -------------------------------------------------------------------

SM4_OPCODES = {"add": 0, "dp4": 17, "mad": 50, "mov": 54, "mul": 56, "ret": 62,
               "sample": 69}
SM4_TYPES = {"r": 0, "v": 1, "o": 2, "t": 7, "s": 6, "cb": 8}
XYZW = "xyzw"


def sm4_operand(text, is_dst):
    neg = text.startswith("-")
    if neg:
        text = text[1:]
    m = re.fullmatch(r"l\(([^)]*)\)", text)
    if m:
        values = [float_bits(v) for v in m.group(1).split(",")]
        if len(values) == 1:
            return [1 | 4 << 12] + values
        if len(values) == 4:
            return [2 | 4 << 12] + values
        raise TableError("immediate of %d values" % len(values))
    m = re.fullmatch(r"(cb|[rvots])(\d+)(?:\[(\d+)\])?(?:\.([xyzw]+))?", text)
    if not m:
        raise TableError("operand %r" % text)
    kind, n, second, sel = m.group(1), int(m.group(2)), m.group(3), m.group(4)
    rtype = SM4_TYPES[kind]
    indices = [n] + ([int(second)] if second is not None else [])
    if kind == "s":
        tok = rtype << 12 | 1 << 20
    elif is_dst:
        mask = sum(1 << XYZW.index(c) for c in (sel or XYZW))
        tok = 2 | mask << 4 | rtype << 12 | len(indices) << 20
    elif sel and len(sel) == 1:
        tok = 2 | 2 << 2 | XYZW.index(sel) << 4 | rtype << 12 | len(indices) << 20
    else:
        sel = sel or XYZW
        if len(sel) != 4:
            raise TableError("swizzle %r" % sel)
        swz = sum(XYZW.index(c) << (2 * i) for i, c in enumerate(sel))
        tok = 2 | 1 << 2 | swz << 4 | rtype << 12 | len(indices) << 20
    words = [tok] + indices
    if neg:
        words = [tok | 0x80000000, 1 | 1 << 6] + indices
    return words


def sm4_line(line):
    name, _, rest = line.partition(" ")
    args = [a.strip() for a in re.split(r",\s*(?![^()]*\))", rest)] if rest else []
    if name == "dcl_constantBuffer":
        m = re.fullmatch(r"cb(\d+)\[(\d+)\]", args[0])
        pattern = {"immediateIndexed": 0, "dynamicIndexed": 1}[args[1]]
        tok, body = 89 | pattern << 11, [2 | 1 << 2 | 0xE4 << 4 | 8 << 12 | 2 << 20,
                                         int(m.group(1)), int(m.group(2))]
    elif name == "dcl_sampler":
        mode = {"default": 0, "comparison": 1}[args[1]]
        tok, body = 90 | mode << 11, sm4_operand(args[0], False)
    elif name == "dcl_resource":
        dim = {"texture2d": 3}[args[1]]
        ret = {"float": 5}[args[2]]
        n = int(args[0][1:])
        tok, body = 88 | dim << 11, [7 << 12 | 1 << 20, n, ret * 0x1111]
    elif name == "dcl_input_ps":
        mode = {"constant": 1, "linear": 2}[args[1]]
        tok, body = 98 | mode << 11, sm4_operand(args[0], True)
    elif name == "dcl_output":
        tok, body = 101, sm4_operand(args[0], True)
    elif name == "dcl_temps":
        tok, body = 104, [int(args[0])]
    elif name in SM4_OPCODES:
        tok = SM4_OPCODES[name]
        body = []
        for i, a in enumerate(args):
            body += sm4_operand(a, i == 0)
    else:
        raise TableError("instruction %r" % name)
    return [tok | (len(body) + 1) << 24] + body


def sm4_program(lines, kind, count):
    body = []
    for line in lines:
        body += sm4_line(line)
    pad = count - 2 - len(body)
    if pad < 0 or pad == 1:
        raise TableError("%d words do not fit in %d" % (len(body) + 2, count))
    words = [0x40, count]
    if pad:
        words += [53, pad] + comment_words(pad - 2, kind)
    return words + body


# --- ps_2_0 ----------------------------------------------------------------

PS20_OPCODES = {"mov": 1, "add": 2, "mad": 4, "mul": 5, "dp4": 9}
PS20_TYPES = {"r": 0, "v": 1, "c": 2, "t": 3, "oC": 8, "s": 10}


def ps20_register(text, is_dst):
    neg = text.startswith("-")
    if neg:
        text = text[1:]
    m = re.fullmatch(r"(oC|[rvcts])(\d+)(?:\.([xyzw]+))?", text)
    if not m:
        raise TableError("register %r" % text)
    rtype, n, sel = PS20_TYPES[m.group(1)], int(m.group(2)), m.group(3)
    tok = 0x80000000 | (rtype & 7) << 28 | (rtype >> 3) << 11 | n
    if is_dst:
        mask = sum(1 << XYZW.index(c) for c in (sel or XYZW))
        return tok | mask << 16
    sel = sel or XYZW
    if len(sel) == 1:
        sel *= 4
    if len(sel) != 4:
        raise TableError("swizzle %r" % sel)
    swz = sum(XYZW.index(c) << (2 * i) for i, c in enumerate(sel))
    return tok | swz << 16 | (1 << 24 if neg else 0)


def ps20_line(line):
    name, _, rest = line.partition(" ")
    args = [a.strip() for a in rest.split(",")] if rest else []
    if name == "dcl":
        return [31 | 2 << 24, 0x80000000, ps20_register(args[0], True)]
    if name == "dcl_2d":
        return [31 | 2 << 24, 0x90000000, ps20_register(args[0], True)]
    if name == "def":
        return [81 | 5 << 24, ps20_register(args[0], True)] + [float_bits(a) for a in args[1:]]
    if name in ("texld", "texldp"):
        op = 66 | (1 << 16 if name == "texldp" else 0)
    elif name in PS20_OPCODES:
        op = PS20_OPCODES[name]
    else:
        raise TableError("instruction %r" % name)
    regs = [ps20_register(a, i == 0) for i, a in enumerate(args)]
    return [op | len(regs) << 24] + regs


def ps20_program(lines, kind, count):
    body = []
    for line in lines:
        body += ps20_line(line)
    pad = count - 2 - len(body)
    if pad < 0:
        raise TableError("%d words do not fit in %d" % (len(body) + 2, count))
    words = [0xFFFF0200]
    if pad:
        words += [0xFFFE | (pad - 1) << 16] + comment_words(pad - 1, kind)
    return words + body + [0x0000FFFF]


# --- file ------------------------------------------------------------------

def read_programs(path):
    programs = []
    current = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            try:
                if current is None:
                    m = re.fullmatch(r"program (sm4|ps20) kind ([1-7]) words (\d+)", line)
                    if not m:
                        raise TableError("expected a program line")
                    current = (m.group(1), int(m.group(2)), int(m.group(3)), [])
                elif line == "end":
                    family, kind, count, lines = current
                    build = sm4_program if family == "sm4" else ps20_program
                    programs.append((family, kind, lines, build(lines, kind, count)))
                    current = None
                else:
                    current[3].append(line)
            except (TableError, KeyError, ValueError, AttributeError, IndexError) as e:
                raise TableError("%s:%d: %s" % (path, number, e))
    if current is not None:
        raise TableError("%s: program without end" % path)
    return programs


def write_source(programs, out):
    lines = ["/* Generated by genKnownShaders.py from knownShaders.tab: do not edit. */",
             "", '#include "shaderTransKnownInt.h"', "", "namespace {", ""]
    rows = {"sm4": [], "ps20": []}
    for i, (family, kind, text, words) in enumerate(programs):
        name = "kProgram%d" % i
        lines.append("/*")
        lines += [" *    " + t for t in text]
        lines.append(" */")
        lines.append("const uint32 %s[] = {" % name)
        for j in range(0, len(words), 6):
            lines.append("   " + " ".join("0x%08x," % w for w in words[j:j + 6]))
        lines += ["};", ""]
        rows[family].append("   {%s, %d, %d}," % (name, len(words), kind))
    lines += ["}  // namespace", ""]
    for family, table in (("sm4", "shaderTransKnownSM4"), ("ps20", "shaderTransKnownPS20")):
        lines.append("const ShaderTransKnownShader %s[] = {" % table)
        lines += rows[family]
        lines += ["};", "const uint32 %sCount = %d;" % (table, len(rows[family])), ""]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    try:
        write_source(read_programs(args.data), args.out)
    except TableError as e:
        sys.exit("genKnownShaders.py: %s" % e)


if __name__ == "__main__":
    main()
