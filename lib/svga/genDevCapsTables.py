#!/usr/bin/env python3
"""Writes the C++ source of the constant tables of the SVGA3D device caps.

Reads the capability list (lib/include/svga3dDevCapsList.h), the format
list (lib/include/svga3dFormatList.h) and the data file
(lib/svga/svga3dDevCaps.tab) and writes one source file that defines
g_svga3dCapOps (the test and merge operations of every capability),
g_svga3dCapLevels (the capability levels) and g_svga3dFormatLegacyCap (the
SURFACEFMT_... capability of every format). Any row that does not fit (an
unknown name or index, a capability without a kind or with two, a level
out of order, a value its capability cannot hold) stops the generator with
a message.
"""

import argparse
import os
import re
import struct
import sys

# The format tables' generator reads the same format list and the same
# kind of sectioned data file.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genFormatTables import TableError, read_format_list, read_sections  # noqa: E402

CAP_COUNT = 262
LEVEL_MIN, LEVEL_MAX = 1, 10
LEGACY_FORMAT_COUNT = 42

# Kind names of the data file and the operation pair each one uses.
KIND_OPS = {
    "boolean": ("SVGA3dCapTestBool", "SVGA3dCapMergeBool"),
    "limit": ("SVGA3dCapTestLimit", "SVGA3dCapMergeLimit"),
    "float limit": ("SVGA3dCapTestFloatLimit", "SVGA3dCapMergeFloatLimit"),
    "bit set": ("SVGA3dCapTestBits", "SVGA3dCapMergeBits"),
    "legacy format": ("SVGA3dCapTestFormat", "SVGA3dCapMergeFormat"),
    "legacy format, sRGB not needed": ("SVGA3dCapTestFormatNoSrgb",
                                       "SVGA3dCapMergeFormatNoSrgb"),
    "legacy format, render target not needed": ("SVGA3dCapTestFormatNoRT",
                                                "SVGA3dCapMergeFormatNoRT"),
    "vertex textures": ("SVGA3dCapTestVertexTextures", "SVGA3dCapMergeLimit"),
    "unused": ("SVGA3dCapTestUnused", "SVGA3dCapMergeUnused"),
    "unused, the smaller": ("SVGA3dCapTestUnused", "SVGA3dCapMergeLimit"),
}
FORMAT_KINDS = {k for k in KIND_OPS if k.startswith("legacy format")}


def read_cap_list(path):
    """-> list of (name, type) by index."""
    caps = {}
    entry = re.compile(r"^SVGA3D_DEVCAP_ENTRY\((\d+), (\w+), (U8|U32|F32), (\w+)\)$")
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = entry.match(line.strip())
            if m:
                index = int(m.group(1))
                if index in caps:
                    raise TableError(f"{path}: index {index} listed twice")
                caps[index] = (m.group(2), m.group(3))
    if sorted(caps) != list(range(CAP_COUNT)):
        raise TableError(f"{path}: the list must name indices 0 to "
                         f"{CAP_COUNT - 1} once each")
    return [caps[i] for i in range(CAP_COUNT)]


def parse_indices(cell, where):
    """'1-4, 6' -> [1, 2, 3, 4, 6]."""
    out = []
    for item in cell.split(","):
        m = re.fullmatch(r"\s*(\d+)(?:-(\d+))?\s*", item)
        if not m:
            raise TableError(f"{where}: bad index '{item.strip()}'")
        lo = int(m.group(1))
        hi = int(m.group(2)) if m.group(2) else lo
        if lo > hi or hi >= CAP_COUNT:
            raise TableError(f"{where}: bad range '{item.strip()}'")
        out.extend(range(lo, hi + 1))
    return out


def build_kinds(rows, caps, path):
    kinds = ["boolean" if t == "U8" else None for _, t in caps]
    for lineno, cols in rows:
        where = f"{path}:{lineno}"
        if len(cols) != 2 or cols[0] not in KIND_OPS or cols[0] == "boolean":
            raise TableError(f"{where}: expected a kind and indices")
        for index in parse_indices(cols[1], where):
            if kinds[index] is not None:
                raise TableError(f"{where}: index {index} ({caps[index][0]}) "
                                 f"already is {kinds[index]}")
            kinds[index] = cols[0]
    missing = [i for i, k in enumerate(kinds) if k is None]
    if missing:
        raise TableError(f"no kind for indices {missing}")
    for index, kind in enumerate(kinds):
        if (kind in FORMAT_KINDS) != caps[index][0].startswith("SURFACEFMT_"):
            raise TableError(f"index {index} ({caps[index][0]}) is {kind}")
    return kinds


def parse_value(cell, cap_type, where):
    try:
        if "." in cell:
            if cap_type != "F32":
                raise TableError(f"{where}: a float for a {cap_type} capability")
            return struct.unpack("<I", struct.pack("<f", float(cell)))[0]
        value = int(cell, 0)
    except ValueError:
        raise TableError(f"{where}: bad value '{cell}'") from None
    if cap_type == "F32":
        raise TableError(f"{where}: a float capability needs a decimal point")
    if cap_type == "U8" and value not in (0, 1):
        raise TableError(f"{where}: a Boolean capability takes 0 or 1")
    if not 0 <= value <= 0xFFFFFFFF:
        raise TableError(f"{where}: value out of range")
    return value


def build_levels(rows, caps, path):
    by_name = {name: i for i, (name, _) in enumerate(caps)}
    levels = []
    for lineno, cols in rows:
        where = f"{path}:{lineno}"
        if len(cols) != 3:
            raise TableError(f"{where}: expected level, capability and value")
        level = int(cols[0])
        if not LEVEL_MIN <= level <= LEVEL_MAX:
            raise TableError(f"{where}: level {level} out of range")
        if levels and level < levels[-1][0]:
            raise TableError(f"{where}: rows must be sorted by level")
        if cols[1] not in by_name:
            raise TableError(f"{where}: unknown capability '{cols[1]}'")
        index = by_name[cols[1]]
        levels.append((level, index, parse_value(cols[2], caps[index][1], where)))
    return levels


def build_legacy_map(caps, formats):
    by_format = {name[len("SVGA3D_"):]: number for number, name in enumerate(formats)}
    legacy = [-1] * len(formats)
    for index, (name, _) in enumerate(caps):
        if name.startswith("SURFACEFMT_"):
            fmt = name[len("SURFACEFMT_"):]
            if fmt not in by_format:
                raise TableError(f"capability {name} names no format")
            legacy[by_format[fmt]] = index
    if sum(1 for v in legacy if v >= 0) != LEGACY_FORMAT_COUNT:
        raise TableError(f"expected {LEGACY_FORMAT_COUNT} legacy format capabilities")
    return legacy


def write_source(out, caps, kinds, levels, legacy, sources):
    lines = [
        "/*",
        " * Generated by lib/svga/genDevCapsTables.py from",
        " * " + ", ".join(sources) + ";",
        " * edit those, not this file.",
        " */",
        "",
        '#include "svga3dDevCapsInt.h"',
        "",
        "const SVGA3dCapOps g_svga3dCapOps[SVGA3D_DEVCAP_COUNT] = {",
    ]
    for index, kind in enumerate(kinds):
        test, merge = KIND_OPS[kind]
        lines.append(f"   {{ {test}, {merge} }}, /* {index} {caps[index][0]} */")
    lines += ["};", "", "const SVGA3dCapLevelRow g_svga3dCapLevels[] = {"]
    for level, index, value in levels:
        lines.append(f"   {{ {level}, {index}, 0x{value:x}u }}, /* {caps[index][0]} */")
    lines += [
        "};",
        "",
        "const uint32 g_svga3dCapLevelCount = "
        "sizeof g_svga3dCapLevels / sizeof g_svga3dCapLevels[0];",
        "",
        f"const int16 g_svga3dFormatLegacyCap[{len(legacy)}] = {{",
    ]
    for start in range(0, len(legacy), 12):
        chunk = legacy[start:start + 12]
        lines.append("   " + ", ".join(str(v) for v in chunk) + ",")
    lines += ["};", ""]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--caps", required=True, help="svga3dDevCapsList.h")
    parser.add_argument("--formats", required=True, help="svga3dFormatList.h")
    parser.add_argument("--data", required=True, help="svga3dDevCaps.tab")
    parser.add_argument("--out", required=True, help="source file to write")
    args = parser.parse_args()
    try:
        caps = read_cap_list(args.caps)
        formats = read_format_list(args.formats)
        sections = read_sections(args.data)
        kinds = build_kinds(sections.get("kinds", []), caps, args.data)
        levels = build_levels(sections.get("levels", []), caps, args.data)
        legacy = build_legacy_map(caps, formats)
    except (TableError, ValueError, OSError) as e:
        print(f"genDevCapsTables: {e}", file=sys.stderr)
        return 1
    write_source(args.out, caps, kinds, levels, legacy,
                 ["lib/include/svga3dDevCapsList.h", "lib/include/svga3dFormatList.h",
                  "lib/svga/svga3dDevCaps.tab"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
