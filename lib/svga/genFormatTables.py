#!/usr/bin/env python3
"""Writes the C++ source of the two per-format tables of the SVGA3D library.

Reads the format list (lib/include/svga3dFormatList.h) and the data file
(lib/svga/svga3dFormats.tab) and writes one source file that defines
g_svga3dFormatDescTable (the block descriptors) and
g_defaultSurfaceFormatDescTable (the OpenGL mapping), both indexed by the
format number. Descriptors of formats that the data file does not list are
derived from the format's name, as the data file describes. Any row that
does not fit (an unknown name, a format given twice or not at all, a channel
list that is not whole bytes) stops the generator with a message.
"""

import argparse
import re
import sys

FORMAT_COUNT = 154

# Slot indices inside bitDepth and bitOffset, and the flag bit of each slot.
BLUE, GREEN, RED, ALPHA = 0, 1, 2, 3
SLOT_OF_CHANNEL = {"B": BLUE, "G": GREEN, "R": RED, "A": ALPHA}
SLOT_BIT = {BLUE: 0x1, GREEN: 0x2, RED: 0x4, ALPHA: 0x8}

COMPRESSED = 0x20
TYPELESS = 0x1000

# Flags of a channel-list format by its type; a typeless format gets no
# slot bits.
TYPE_FLAGS = {
    "TYPELESS": 0x1000,
    "UINT": 0x44000,
    "SINT": 0x42000,
    "UNORM": 0x4C000,
    "SNORM": 0x4A000,
    "FLOAT": 0x40040,
    "UNORM_SRGB": 0x5C000,
}

# Names that list their channels from the highest bits down, all UNORM.
OLDER_NAMES = {
    "A8R8G8B8", "R5G6B5", "X1R5G5B5", "A1R5G5B5", "A4R4G4B4",
    "A2R10G10B10", "G16R16", "A16B16G16R16",
}

# Block-compressed formats: family bit and bytes per 4x4 block by the
# family prefix of the name.
COMPRESSED_FAMILIES = [
    (("DXT1", "BC1"), 0x1000000),
    (("DXT2", "DXT3", "BC2"), 0x2000000),
    (("DXT4", "DXT5", "BC3"), 0x4000000),
    (("ATI1", "BC4"), 0x8000000),
    (("ATI2", "BC5"), 0x10000000),
    (("BC6H",), 0x20000000),
    (("BC7",), 0x40000000),
]
EIGHT_BYTE_BLOCKS = ("DXT1", "ATI1", "BC1", "BC4")
COMPRESSED_TYPE_FLAGS = {
    "TYPELESS": 0x1000,
    "UNORM": 0x4C000,
    "SNORM": 0x4A000,
    "UNORM_SRGB": 0x5C000,
    "UF16": 0,
    "SF16": 0,
}

# How many rows each way of building a descriptor must give.
EXPECTED_COUNTS = {"listed": 50, "compressed": 28, "channels": 76}

SWIZZLE_NAMES = ("RED", "GREEN", "BLUE", "ALPHA", "ZERO", "ONE")


class TableError(Exception):
    pass


def read_format_list(path):
    names = {}
    entry = re.compile(r"^SVGA3D_FORMAT_ENTRY\((SVGA3D_\w+), (\d+)\)$")
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = entry.match(line.strip())
            if m:
                names[int(m.group(2))] = m.group(1)
    if sorted(names) != list(range(FORMAT_COUNT)):
        raise TableError(f"{path}: the list must name formats 0 to "
                         f"{FORMAT_COUNT - 1} once each")
    return [names[i] for i in range(FORMAT_COUNT)]


def read_sections(path):
    sections = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            m = re.fullmatch(r"\[(\w+)\]", line)
            if m:
                current = sections.setdefault(m.group(1), [])
                continue
            if current is None:
                raise TableError(f"{path}:{lineno}: row before any section")
            current.append((lineno, [c.strip() for c in line.split("|")]))
    return sections


def parse_formats(cell, names, where):
    """'8 Z_D16, 118 Z_DF16' or '0, 23' -> list of format numbers."""
    formats = []
    for item in cell.split(","):
        parts = item.split()
        if not parts or not parts[0].isdigit() or len(parts) > 2:
            raise TableError(f"{where}: bad format '{item.strip()}'")
        number = int(parts[0])
        if number >= FORMAT_COUNT:
            raise TableError(f"{where}: format {number} out of range")
        if len(parts) == 2 and names[number] != "SVGA3D_" + parts[1]:
            raise TableError(f"{where}: format {number} is {names[number]}, "
                             f"not SVGA3D_{parts[1]}")
        formats.append(number)
    return formats


def parse_list(cell, sep, count, where):
    values = [int(v, 0) for v in cell.split(sep)]
    if len(values) != count:
        raise TableError(f"{where}: expected {count} values in '{cell}'")
    return values


def desc(fmt, flags, block, nbytes, pitch, depth, offset):
    return {"format": fmt, "flags": flags, "block": block, "bytes": nbytes,
            "pitch": pitch, "depth": depth, "offset": offset}


def listed_descriptors(rows, names, path):
    out = {}
    for lineno, cols in rows:
        where = f"{path}:{lineno}"
        if len(cols) != 6:
            raise TableError(f"{where}: expected 6 columns")
        formats = parse_formats(cols[0], names, where)
        flags = int(cols[1], 0)
        block = parse_list(cols[2], "x", 3, where) if cols[2] else [1, 1, 1]
        nbytes, pitch = parse_list(cols[3], "/", 2, where)
        depth = parse_list(cols[4], ",", 4, where)
        offset = parse_list(cols[5], ",", 4, where)
        for fmt in formats:
            if fmt in out:
                raise TableError(f"{where}: format {fmt} listed twice")
            out[fmt] = desc(fmt, flags, block, nbytes, pitch, depth, offset)
    return out


def compressed_descriptor(fmt, short):
    family, _, kind = short.partition("_")
    for prefixes, bit in COMPRESSED_FAMILIES:
        if family in prefixes:
            break
    else:
        return None
    if family.startswith(("DXT", "ATI")):
        if kind:
            return None
        type_flags = 0x4C000
    elif kind in COMPRESSED_TYPE_FLAGS:
        type_flags = COMPRESSED_TYPE_FLAGS[kind]
    else:
        raise TableError(f"SVGA3D_{short}: unknown compressed type '{kind}'")
    nbytes = 8 if family in EIGHT_BYTE_BLOCKS else 16
    return desc(fmt, COMPRESSED | bit | type_flags, [4, 4, 1], nbytes, nbytes,
                [0, 0, nbytes * 8, 0], [0, 0, 0, 0])


def channel_descriptor(fmt, short):
    channel_group = re.compile(r"(?:[RGBAX]\d+)+")
    if short in OLDER_NAMES:
        groups, type_name = [short], "UNORM"
    else:
        tokens = short.split("_")
        groups = [t for t in tokens if channel_group.fullmatch(t)]
        type_name = "_".join(t for t in tokens if not channel_group.fullmatch(t))
        if not groups or type_name not in TYPE_FLAGS:
            raise TableError(f"SVGA3D_{short}: not a channel list and a type, "
                             "and not listed in the data file")
    channels = [(c, int(n)) for g in groups
                for c, n in re.findall(r"([RGBAX])(\d+)", g)]
    if short in OLDER_NAMES:
        channels.reverse()
    depth, offset = [0] * 4, [0] * 4
    slot_bits, bit = 0, 0
    for channel, width in channels:
        if channel != "X":
            slot = SLOT_OF_CHANNEL[channel]
            if depth[slot]:
                raise TableError(f"SVGA3D_{short}: channel {channel} twice")
            depth[slot], offset[slot] = width, bit
            slot_bits |= SLOT_BIT[slot]
        bit += width
    if bit % 8:
        raise TableError(f"SVGA3D_{short}: {bit} bits are not whole bytes")
    flags = TYPE_FLAGS[type_name]
    if type_name != "TYPELESS":
        flags |= slot_bits
    return desc(fmt, flags, [1, 1, 1], bit // 8, bit // 8, depth, offset)


def build_descriptors(sections, names, path):
    listed = listed_descriptors(sections.get("descriptors", []), names, path)
    table, counts = [], {"listed": 0, "compressed": 0, "channels": 0}
    for fmt, name in enumerate(names):
        short = name[len("SVGA3D_"):]
        if fmt in listed:
            d, kind = listed[fmt], "listed"
        else:
            d = compressed_descriptor(fmt, short)
            kind = "compressed"
            if d is None:
                d, kind = channel_descriptor(fmt, short), "channels"
        counts[kind] += 1
        table.append(d)
    if counts != EXPECTED_COUNTS:
        raise TableError(f"descriptor rows by kind {counts}, expected "
                         f"{EXPECTED_COUNTS}")
    return table


def parse_swizzle(cell, where):
    if cell == "identity":
        return None
    m = re.fullmatch(r"\(([A-Z, ]+)\)", cell)
    parts = [p.strip() for p in m.group(1).split(",")] if m else []
    if len(parts) != 4 or any(p not in SWIZZLE_NAMES for p in parts):
        raise TableError(f"{where}: bad swizzle '{cell}'")
    return tuple(parts)


def build_gl_table(sections, names, path):
    table = [None] * FORMAT_COUNT
    for lineno, cols in sections.get("gl", []):
        where = f"{path}:{lineno}"
        if len(cols) != 10:
            raise TableError(f"{where}: expected 10 columns")
        for name in cols[2:5]:
            if not re.fullmatch(r"[A-Z0-9_]+", name):
                raise TableError(f"{where}: bad GL name '{name}'")
        row = {
            "conv": int(cols[1], 0),
            "glFormat": cols[2], "glType": cols[3], "glInternal": cols[4],
            "swizzle": parse_swizzle(cols[5], where),
            "components": int(cols[6], 0),
            "bits": parse_list(cols[7], "/", 4, where),
            "sizeClass": int(cols[8], 0),
            "typeFlags": int(cols[9], 0),
        }
        if row["conv"] not in (0, 1):
            raise TableError(f"{where}: needsConversion must be 0 or 1")
        for fmt in parse_formats(cols[0], names, where):
            if table[fmt] is not None:
                raise TableError(f"{where}: format {fmt} given twice")
            table[fmt] = row
    missing = [i for i, row in enumerate(table) if row is None]
    if missing:
        raise TableError(f"{path}: no GL row for formats {missing}")
    return table


def swizzle_symbol(swizzle):
    return "swizzle" + "".join(p.capitalize() for p in swizzle)


def write_source(out, names, descs, gl_rows, sources):
    lines = [
        "/*",
        " * Generated by lib/svga/genFormatTables.py from "
        + " and ".join(sources) + ";",
        " * edit those, not this file.",
        " */",
        "",
        "#include <GL/gl.h>",
        "#include <GL/glext.h>",
        "",
        '#include "svga3dFormat.h"',
        "",
        "const SVGA3dFormatDesc g_svga3dFormatDescTable[SVGA3D_FORMAT_COUNT] = {",
    ]
    for d, name in zip(descs, names):
        bw, bh, bd = d["block"]
        lines.append(
            f"   {{ {name}, 0x{d['flags']:x}u, {bw}, {bh}, {bd}, "
            f"{d['bytes']}, {d['pitch']}, "
            f"{{ {', '.join(map(str, d['depth']))} }}, "
            f"{{ {', '.join(map(str, d['offset']))} }} }},")
    lines += ["};", ""]

    swizzles = sorted({r["swizzle"] for r in gl_rows if r["swizzle"]})
    for s in swizzles:
        lines.append(f"static const uint32 {swizzle_symbol(s)}[4] = "
                     f"{{ {', '.join('GL_' + p for p in s)} }};")
    lines += [
        "",
        "const SurfaceFormatDesc "
        "g_defaultSurfaceFormatDescTable[SVGA3D_FORMAT_COUNT] = {",
    ]
    for r, name in zip(gl_rows, names):
        swizzle = swizzle_symbol(r["swizzle"]) if r["swizzle"] else "NULL"
        lines.append(
            f"   {{ {name}, {r['conv']}, 0, GL_{r['glFormat']}, "
            f"GL_{r['glType']}, GL_{r['glInternal']}, {swizzle}, "
            f"{r['components']}, {{ {', '.join(map(str, r['bits']))} }}, "
            f"{r['sizeClass']}, 0x{r['typeFlags']:x}u }},")
    lines += ["};", ""]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", required=True, help="svga3dFormatList.h")
    parser.add_argument("--data", required=True, help="svga3dFormats.tab")
    parser.add_argument("--out", required=True, help="source file to write")
    args = parser.parse_args()
    try:
        names = read_format_list(args.list)
        sections = read_sections(args.data)
        descs = build_descriptors(sections, names, args.data)
        gl_rows = build_gl_table(sections, names, args.data)
    except (TableError, ValueError, OSError) as e:
        print(f"genFormatTables: {e}", file=sys.stderr)
        return 1
    write_source(args.out, names, descs, gl_rows,
                 ["lib/include/svga3dFormatList.h", "lib/svga/svga3dFormats.tab"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
