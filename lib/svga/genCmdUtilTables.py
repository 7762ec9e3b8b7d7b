#!/usr/bin/env python3
"""Writes the C++ source of the SVGA3D name tables and the SM1-3 opcode table.

With --names it reads svgaCmdUtil.tab (enumeration names, flag words, 2D
and 3D command names) and writes the name functions and the command
tables; with --opcodes it reads svga3dShaderOps.tab and writes the opcode
table. The file formats are described at the top of each data file. Any
record that does not fit (an unknown keyword, a name given twice, an
opcode missing or listed twice, a count that differs from the header's)
stops the generator with a message.
"""

import argparse
import re
import sys

CMD_3D_FIRST = 1040
CMD_3D_COUNT = 254
CMD_2D_COUNT = 47
OPCODE_COUNT = 97


def fail(path, line, message):
    sys.exit(f"{path}:{line}: {message}")


def expand(word):
    """Shell-style brace expansion: a{b,c}d and a{1..3}."""
    m = re.search(r"\{([^{}]*)\}", word)
    if not m:
        return [word]
    head, tail = word[:m.start()], word[m.end():]
    body = m.group(1)
    r = re.fullmatch(r"(\d+)\.\.(\d+)", body)
    parts = ([str(i) for i in range(int(r.group(1)), int(r.group(2)) + 1)]
             if r else body.split(","))
    out = []
    for part in parts:
        out.extend(expand(head + part + tail))
    return out


def records(path):
    """Yields (line number, keyword words, continuation words) per record."""
    current = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            text = raw.split("#", 1)[0].rstrip()
            if not text:
                continue
            if text[0].isspace():
                if current is None:
                    fail(path, number, "continuation line without a record")
                current[2].extend(text.split())
            else:
                if current is not None:
                    yield current
                current = (number, text.split(), [])
    if current is not None:
        yield current


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def names_source(path):
    out = []
    seen = set()
    cmd2d = None
    cmd3d = None
    for line, head, words in records(path):
        kind = head[0]
        if kind in ("enum", "flags", "sizes"):
            if len(head) < 2:
                fail(path, line, f"{kind} without a function name")
            func = head[1]
            if func in seen:
                fail(path, line, f"{func} given twice")
            seen.add(func)
        if kind == "enum":
            if len(head) < 3:
                fail(path, line, "enum without an outside name")
            outside, options = head[2], head[3:]
            names = [n for w in words for n in expand(w)]
            if not names:
                fail(path, line, f"{func} has no names")
            mask = ""
            specials = []
            for opt in options:
                if opt == "lowbyte":
                    mask = " & 0xFFu"
                elif "=" in opt:
                    value, name = opt.split("=", 1)
                    specials.append((int(value, 0), name))
                else:
                    fail(path, line, f"unknown option {opt}")
            out.append("const char *")
            out.append(f"{func}(uint32 value)")
            out.append("{")
            out.append("   static const char *const names[] = {")
            out.extend(f"      {c_string(n)}," for n in names)
            out.append("   };")
            for value, name in specials:
                out.append(f"   if (value == 0x{value:X}u) {{")
                out.append(f"      return {c_string(name)};")
                out.append("   }")
            out.append(f"   return SVGA3dUtilEnumName(names, {len(names)}, "
                       f"value{mask}, {c_string(outside)});")
            out.append("}")
            out.append("")
        elif kind == "flags":
            wide = head[2:] == ["u64"]
            if head[2:] not in ([], ["u64"]):
                fail(path, line, f"unknown option {' '.join(head[2:])}")
            if len(words) % 2 != 0 or not words:
                fail(path, line, f"{func}: values and names must pair up")
            pairs = [(int(words[i], 0), words[i + 1])
                     for i in range(0, len(words), 2)]
            limit = (1 << 64) if wide else (1 << 32)
            for value, name in pairs:
                if value >= limit:
                    fail(path, line, f"{name} does not fit the flag word")
            vtype = "uint64" if wide else "uint32"
            out.append("char *")
            out.append(f"{func}({vtype} value, char *buffer, size_t size)")
            out.append("{")
            out.append("   static const SVGA3dFlagName table[] = {")
            out.extend(f"      {{ 0x{v:X}ull, {c_string(n)} }},"
                       for v, n in pairs)
            out.append("   };")
            out.append(f"   return SVGA3dUtilFlagsString(value, table, {len(pairs)}, "
                       "buffer, size);")
            out.append("}")
            out.append("")
        elif kind == "sizes":
            if len(head) != 3:
                fail(path, line, "sizes takes a function and an outside size")
            outside = int(head[2], 0)
            sizes = [int(w, 0) for w in words]
            if not sizes:
                fail(path, line, f"{func} has no sizes")
            out.append("uint32")
            out.append(f"{func}(uint32 value)")
            out.append("{")
            out.append("   static const uint32 sizes[] = {")
            out.extend(f"      {v}, /* {i} */" for i, v in enumerate(sizes))
            out.append("   };")
            out.append(f"   return value < {len(sizes)} ? sizes[value] : {outside};")
            out.append("}")
            out.append("")
        elif kind == "commands2d":
            if cmd2d is not None:
                fail(path, line, "commands2d given twice")
            if len(words) % 3 != 0:
                fail(path, line, "2D commands are triples of id, name, size")
            cmd2d = {}
            for i in range(0, len(words), 3):
                cid, name, size = int(words[i]), words[i + 1], int(words[i + 2])
                if cid in cmd2d or not 0 <= cid < CMD_2D_COUNT:
                    fail(path, line, f"2D command id {cid} out of place")
                cmd2d[cid] = (name, size)
        elif kind == "commands3d":
            if cmd3d is not None:
                fail(path, line, "commands3d given twice")
            if head[1:] != [str(CMD_3D_FIRST)]:
                fail(path, line, f"3D commands start at {CMD_3D_FIRST}")
            cmd3d = [n for w in words for n in expand(w)]
            if len(cmd3d) != CMD_3D_COUNT:
                fail(path, line, f"{len(cmd3d)} 3D command names, "
                     f"not {CMD_3D_COUNT}")
        else:
            fail(path, line, f"unknown record {kind}")
    if cmd2d is None or cmd3d is None:
        sys.exit(f"{path}: the 2D and 3D command lists are both needed")

    out.append(f"const SVGA2dCommandInfo svga2dCommandTable[{CMD_2D_COUNT}] = {{")
    for cid in range(CMD_2D_COUNT):
        if cid in cmd2d:
            name, size = cmd2d[cid]
            out.append(f"   {{ {c_string(name)}, {size} }}, /* {cid} */")
        else:
            out.append(f"   {{ nullptr, 0 }}, /* {cid} */")
    out.append("};")
    out.append("")
    out.append(f"const char *const svga3dCommandNames[{CMD_3D_COUNT}] = {{")
    for i, name in enumerate(cmd3d):
        out.append(f"   {c_string(name)}, /* {CMD_3D_FIRST + i} */")
    out.append("};")
    return out


def opcodes_source(path):
    rows = {}
    for line, head, words in records(path):
        if words:
            fail(path, line, "opcode rows take one line")
        if len(head) < 6:
            fail(path, line, "an opcode row needs op, names, dst, src, block, ir")
        span, names = head[0], head[1].split(",")
        first, _, last = span.partition("-")
        first = int(first)
        last = int(last) if last else first
        count = last - first + 1
        if len(names) == 1 and count > 1:
            names = names * count
        if len(names) != count:
            fail(path, line, f"{count} opcodes but {len(names)} names")
        dst, src, block, ir = (int(w) for w in head[2:6])
        kinds = 0
        cmp = False
        for extra in head[6:]:
            if extra == "cmp":
                cmp = True
            elif extra != "-":
                for i, k in enumerate(extra.split(",")):
                    kinds |= int(k) << (4 * i)
        if dst > 3 or src > 7 or block > 3 or ir > 255:
            fail(path, line, "a field does not fit its bits")
        for i, op in enumerate(range(first, last + 1)):
            if op in rows or op >= OPCODE_COUNT:
                fail(path, line, f"opcode {op} out of place")
            unassigned = names[i] == "???"
            rows[op] = (names[i], dst, src, block, 511 if unassigned else op,
                        0x7F if unassigned else 0, ir, cmp, kinds)
    missing = [op for op in range(OPCODE_COUNT) if op not in rows]
    if missing:
        sys.exit(f"{path}: opcodes {missing} are missing")
    out = [f"const SVGA3dShaderOpcodeInfo svga3dShaderOpcodeTable[{OPCODE_COUNT}] = {{"]
    for op in range(OPCODE_COUNT):
        name, dst, src, block, code, low, ir, cmp, kinds = rows[op]
        out.append(f"   {{ {c_string(name)}, {dst}, {src}, {block}, {code}, "
                   f"0x{low:X}, {ir}, {int(cmp)}, 0x{kinds:04X}, 0 }}, /* {op} */")
    out.append("};")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--names", help="svgaCmdUtil.tab")
    group.add_argument("--opcodes", help="svga3dShaderOps.tab")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    source = args.names or args.opcodes
    header = [
        "/* Generated by lib/svga/genCmdUtilTables.py from "
        f"lib/svga/{source.rsplit('/', 1)[-1]}; do not edit. */",
        "",
    ]
    if args.names:
        header += ['#include "svgaCmdUtil.h"', '#include "svgaCmdUtilInt.h"', ""]
        body = names_source(args.names)
    else:
        header += ['#include "svga3dShaderTokens.h"',
                   '#include "svga3dShaderTokensInt.h"', ""]
        body = opcodes_source(args.opcodes)
    text = "\n".join(header + body) + "\n"
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
