#!/usr/bin/env python3
"""Compiles a schema listing into the step tables of its declaration functions.

A listing (lib/vmdbschema/*.lst) holds one block per declaration function:

    function `KvrSchema_DeclareVnc`
    - `.`: `enabled` b "0"; `port` i "5900"; `key` y; `ip` s

A block starts with "function" (the function gives the flags word of its
calling depth back when it returns) or "fragment" (the flags word stays as
the block leaves it) and the function's name. Its first line is `.`, the
node at which the function is called; every later line is the path of an
inner or one-of node relative to it, followed by its children in
declaration order, separated by semicolons:

    `name` [{flags N}] [s|i|b|y ["default"]]
    `name` [{flags N}] e {v1|v2|...} ["default"]
    `name` [{flags N}] x target
    `name` [{flags N}] o
    `name` [{flags N}] copy source
    `name` [{flags N}] [empty]         an inner node
    + `Function`                       a call of another declaration function

A marker {flags N} overwrites the flags word of its line's depth: the
child, the siblings after it and their descendants carry N. The marker
{flags kept} writes back the word that was in force where its group
began; a group runs from the first {flags N} after the line's start (or
after the previous {flags kept}) to the {flags kept} that closes it. So
under a caller whose word is 7 a group of {flags 0} closed by
{flags kept} leaves 7 behind, where a literal {flags 1} would leave 1.
A group stays within its line, at most MAX_KEPT_DEPTH levels below `.`.

An inner or one-of child has its own line, or is written "empty". A
typed node (s, i, b, y or e) may have a line too: it holds a value and
has children, declared below it as below an inner node. A cross
reference or a copy has none. Lines starting with "#" are comments.

A called function can declare nodes that get more children afterwards:
the block moves into such a node with VmdbSchema_SetPath, which keeps
the depth, declares there and moves back. Its line names the node by its
path below the line that made the call and lists first, as a record, the
children the call declared, then from the marker {set path} on the
children added by the move:

    - `state`: `val`; + `VmdbSchema_DeclareReqArray`
    - `state/req/#`: `val` copy ../../../val; {set path} `param` {flags 7}

The move comes after the children of the line it hangs below, in listing
order; the record before the marker declares nothing. A {flags N} on the
first added child is written before the move (the depth is the same).

The generator writes one C++ source: a step table per block and the
function that runs it through the schema interpreter (vmdbSchemaRun.cpp),
with the listing's path and line on every step for the error messages.
With --header it also writes the functions' prototypes. Anything that does
not fit (an unknown letter, a child without its line, a line nobody uses, a
child declared twice, an enumeration of more than 255 values, a
{flags kept} that closes no group, a {set path} on a node its own block
declares or below a line that calls nothing) stops the generator with the
listing's file and line.
"""

import argparse
import os
import re
import sys

MAX_ENUM_VALUES = 255
MAX_KEPT_DEPTH = 15      # VMDB_SCHEMA_MAX_KEPT_DEPTH - 1 in vmdbSchemaRunInt.h
KEPT = "kept"
SET_PATH = "{set path}"

LEAF_TYPES = {
    "s": "VMDB_TYPE_STRING",
    "i": "VMDB_TYPE_INTEGER",
    "b": "VMDB_TYPE_BOOL",
    "y": "VMDB_TYPE_BINARY",
}

TOKEN = re.compile(r'`[^`]*`|"[^"]*"|\{[^}]*\}|;|\+|[^\s;`"{}+]+')
HEADER = re.compile(r'^(function|fragment)\s+`([A-Za-z_][A-Za-z0-9_]*)`\s*$')
LINE = re.compile(r'^-\s+`([^`]+)`:\s*(.*)$')


class ListingError(Exception):
    pass


class Child:
    def __init__(self, line):
        self.line = line
        self.name = None
        self.call = None
        self.flags = None
        self.kind = "inner"      # inner, oneof, leaf, enum, xref, copy
        self.type = None
        self.default = None
        self.values = None
        self.text = None
        self.empty = False
        self.moved = False       # the first child a path move adds


class Block:
    def __init__(self, name, restores, line):
        self.name = name
        self.restores = restores
        self.line = line
        self.lines = {}          # relative path -> (line number, children)
        self.order = []


def fail(where, line, message):
    raise ListingError("%s:%d: %s" % (where, line, message))


def unquote(tok):
    return tok[1:-1]


def parse_child(tokens, where, line):
    child = Child(line)
    if tokens and tokens[0] == SET_PATH:
        child.moved = True
        tokens = tokens[1:]
    if tokens and tokens[0] == "+":
        if len(tokens) != 2 or not tokens[1].startswith("`"):
            fail(where, line, "a call is + and a function name in backticks")
        child.call = unquote(tokens[1])
        if not re.match(r'^[A-Za-z_][A-Za-z0-9_]*$', child.call):
            fail(where, line, "bad function name %r" % child.call)
        return child
    if not tokens or not tokens[0].startswith("`"):
        fail(where, line, "a child starts with its name in backticks: %r" % " ".join(tokens))
    child.name = unquote(tokens[0])
    if not child.name or "/" in child.name:
        fail(where, line, "bad node name %r" % child.name)
    rest = tokens[1:]
    if rest and rest[0].startswith("{flags"):
        m = re.match(r'^\{flags\s+(\d+|%s)\}$' % KEPT, rest[0])
        if not m:
            fail(where, line, "bad flags marker %r" % rest[0])
        child.flags = m.group(1) if m.group(1) == KEPT else int(m.group(1))
        rest = rest[1:]
    if not rest:
        return child
    word = rest[0]
    if word == "empty" and len(rest) == 1:
        child.empty = True
    elif word == "o" and len(rest) == 1:
        child.kind = "oneof"
    elif word in LEAF_TYPES and len(rest) <= 2:
        child.kind = "leaf"
        child.type = LEAF_TYPES[word]
        if len(rest) == 2:
            if not rest[1].startswith('"'):
                fail(where, line, "%s: a default is quoted" % child.name)
            child.default = unquote(rest[1])
    elif word == "e" and 2 <= len(rest) <= 3 and rest[1].startswith("{"):
        child.kind = "enum"
        child.values = unquote(rest[1]).split("|")
        if any(v == "" for v in child.values):
            fail(where, line, "%s: empty enumeration value" % child.name)
        if len(child.values) > MAX_ENUM_VALUES:
            fail(where, line, "%s: more than %d values" % (child.name, MAX_ENUM_VALUES))
        if len(rest) == 3:
            if not rest[2].startswith('"'):
                fail(where, line, "%s: a default is quoted" % child.name)
            child.default = unquote(rest[2])
    elif word == "x" and len(rest) == 2 and not rest[1].startswith(('"', "`", "{")):
        child.kind = "xref"
        child.text = rest[1]
    elif word == "copy" and len(rest) == 2 and not rest[1].startswith(('"', "`", "{")):
        child.kind = "copy"
        child.text = rest[1]
    else:
        fail(where, line, "%s: cannot read %r" % (child.name, " ".join(rest)))
    return child


def split_children(text, where, line):
    tokens = TOKEN.findall(text)
    if TOKEN.sub("", text).strip():
        fail(where, line, "stray characters in %r" % text)
    children, current = [], []
    for tok in tokens:
        if tok == ";":
            children.append(current)
            current = []
        else:
            current.append(tok)
    children.append(current)
    return [parse_child(c, where, line) for c in children]


def read_listing(path, where):
    blocks = []
    block = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            text = raw.strip()
            if not text or text.startswith("#"):
                continue
            m = HEADER.match(text)
            if m:
                block = Block(m.group(2), m.group(1) == "function", number)
                if any(b.name == block.name for b in blocks):
                    fail(where, number, "%s listed twice" % block.name)
                blocks.append(block)
                continue
            m = LINE.match(text)
            if not m:
                fail(where, number, "neither a block header nor a listing line")
            if block is None:
                fail(where, number, "a listing line before the first block")
            node, rest = m.group(1), m.group(2)
            if not block.lines and node != ".":
                fail(where, number, "the first line of %s is `.`" % block.name)
            if block.lines and (node == "." or node.startswith("/") or node.endswith("/")):
                fail(where, number, "bad path %r" % node)
            if node in block.lines:
                fail(where, number, "%s listed twice" % node)
            block.lines[node] = (number, split_children(rest, where, number))
            block.order.append(node)
    if not blocks:
        fail(where, 1, "no blocks")
    return blocks


class Emitter:
    def __init__(self, where):
        self.where = where
        self.values = {}         # tuple of values -> array name

    def value_array(self, values):
        key = tuple(values)
        if key not in self.values:
            self.values[key] = "kValues%d" % len(self.values)
        return self.values[key]

    def moved_from(self, block, node):
        """The listed line a path move to node starts at: its nearest ancestor."""
        parts = node.split("/")
        for n in range(len(parts) - 1, 0, -1):
            if "/".join(parts[:n]) in block.lines:
                return "/".join(parts[:n])
        return "."

    def move_fails(self, block, node):
        """Why the line of node cannot be a path move, or None."""
        _, children = block.lines[node]
        start = next((i for i, c in enumerate(children) if c.moved), None)
        if start is None:
            return "%s is no child of a listed node" % node
        if any(c.moved for c in children[start + 1:]):
            return "%s: {set path} twice" % node
        base = self.moved_from(block, node)
        first = node[len(base) + 1:].split("/")[0] if base != "." else node.split("/")[0]
        _, above = block.lines[base]
        marker = next((i for i, c in enumerate(above) if c.moved), 0)
        if any(c.name == first for c in above[marker:]):
            return "%s is declared by its block: no path move" % node
        if not any(c.call is not None for c in above):
            return "%s: no call at %s declares it" % (node, base)
        return None

    def expand(self, block, node, steps, used, level=0, moved=False):
        used.add(node)
        line, children = block.lines[node]
        if moved:
            children = children[next(i for i, c in enumerate(children) if c.moved):]
        elif any(c.moved for c in children):
            fail(self.where, line, "%s is declared by its block: no path move" % node)
        names = set()
        group = None             # index of the FLAGS step that began the open group
        for c in children:
            if c.call is not None:
                steps.append(("CALL", c.line, c.call))
                continue
            if c.name in names:
                fail(self.where, c.line, "%s declared twice under %s" % (c.name, node))
            names.add(c.name)
            path = c.name if node == "." else node + "/" + c.name
            if c.flags == KEPT:
                if group is None:
                    fail(self.where, c.line, "%s: {flags kept} closes no group" % c.name)
                if level > MAX_KEPT_DEPTH:
                    fail(self.where, c.line, "%s: a group more than %d levels down" %
                         (c.name, MAX_KEPT_DEPTH))
                steps[group] = ("FLAGS_KEEP",) + steps[group][1:]
                steps.append(("FLAGS_BACK", c.line))
                group = None
            elif c.flags is not None:
                if group is None:
                    group = len(steps)
                steps.append(("FLAGS", c.line, c.flags))
            if c.kind == "copy":
                steps.append(("COPY", c.line, c.name, c.text))
            elif c.kind == "xref":
                steps.append(("XREF", c.line, c.name, c.text))
            elif c.kind in ("leaf", "enum"):
                steps.append(("DECLARE", c.line, c.name, c.type or "VMDB_TYPE_ENUM",
                              c.default, c.values))
                if path in block.lines:
                    steps.append(("PUSH", c.line))
                    self.expand(block, path, steps, used, level + 1)
                    steps.append(("POP", c.line))
            else:
                kind = "VMDB_TYPE_ONEOF" if c.kind == "oneof" else "VMDB_TYPE_INNER"
                steps.append(("DECLARE", c.line, c.name, kind, None, None))
                if c.empty:
                    if path in block.lines:
                        fail(self.where, c.line, "%s is empty but has a line" % path)
                    continue
                if path not in block.lines:
                    fail(self.where, c.line, "%s has no line (write it empty)" % path)
                steps.append(("PUSH", c.line))
                self.expand(block, path, steps, used, level + 1)
                steps.append(("POP", c.line))
            if c.kind in ("xref", "copy") and path in block.lines:
                fail(self.where, block.lines[path][0], "%s is no inner node" % path)
        for target in block.order:
            if (target in used or self.moved_from(block, target) != node or
                    self.move_fails(block, target) is not None):
                continue
            moved_line = block.lines[target][0]
            rel = target if node == "." else target[len(node) + 1:]
            added = []
            self.expand(block, target, added, used, level, True)
            if added and added[0][0] in ("FLAGS", "FLAGS_KEEP"):
                steps.append(added.pop(0))
            steps.append(("SET_PATH", moved_line, rel))
            steps.extend(added)
            steps.append(("SET_PATH", moved_line, "/".join([".."] * len(rel.split("/")))))

    def block_steps(self, block):
        steps, used = [], set()
        self.expand(block, ".", steps, used)
        for node in block.order:
            if node not in used:
                fail(self.where, block.lines[node][0],
                     self.move_fails(block, node) or "%s is no child of a listed node" % node)
        return steps


def c_string(text):
    if text is None:
        return "NULL"
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def render_step(em, step):
    kind, line = step[0], step[1]
    fields = {"kind": "VMDB_SCHEMA_STEP_" + kind, "line": line, "type": "VMDB_TYPE_INNER",
              "flags": 0, "name": "NULL", "text": "NULL", "values": "NULL", "call": "NULL"}
    if kind == "CALL":
        fields["call"] = step[2]
    elif kind in ("FLAGS", "FLAGS_KEEP"):
        fields["flags"] = "%du" % step[2]
    elif kind == "SET_PATH":
        fields["text"] = c_string(step[2])
    elif kind in ("COPY", "XREF"):
        fields["name"] = c_string(step[2])
        fields["text"] = c_string(step[3])
    elif kind == "DECLARE":
        fields["name"] = c_string(step[2])
        fields["type"] = step[3]
        fields["text"] = c_string(step[4])
        if step[5] is not None:
            fields["values"] = em.value_array(step[5])
    return ("   {%(kind)s, %(type)s, %(line)d, %(flags)s, %(name)s, %(text)s, "
            "%(values)s, %(call)s}," % fields)


def generate(blocks, where, listing_name):
    em = Emitter(where)
    tables = []
    called = set()
    for b in blocks:
        steps = em.block_steps(b)
        called.update(s[2] for s in steps if s[0] == "CALL")
        rows = [render_step(em, s) for s in steps]
        tables.append((b, rows))

    out = []
    out.append("/* Generated by lib/vmdbschema/genSchema.py from %s; do not edit. */" % where)
    out.append("")
    out.append('#include "vmdbSchemaRunInt.h"')
    out.append("")
    defined = {b.name for b in blocks}
    out.append('extern "C" {')
    for name in sorted(called | defined):
        out.append("void %s(VmdbSchemaDeclCtx *ctx);" % name)
    out.append("}")
    out.append("")
    out.append("namespace {")
    out.append("")
    out.append("const char kListing[] = %s;" % c_string(where))
    out.append("")
    for values, name in em.values.items():
        items = ", ".join(c_string(v) for v in values)
        out.append("const char *const %s[] = {%s, NULL};" % (name, items))
    out.append("")
    for b, rows in tables:
        out.append("const VmdbSchemaStep kSteps_%s[] = {" % b.name)
        out.extend(rows)
        out.append("};")
        out.append("")
        out.append("const VmdbSchemaBlock kBlock_%s = {" % b.name)
        out.append('   "%s", kListing, %s, %d, kSteps_%s,' %
                   (b.name, "TRUE" if b.restores else "FALSE", len(rows), b.name))
        out.append("};")
        out.append("")
    out.append("} // namespace")
    out.append("")
    for b, _ in tables:
        out.append("")
        out.append("void")
        out.append("%s(VmdbSchemaDeclCtx *ctx)" % b.name)
        out.append("{")
        out.append("   VmdbSchemaRun(ctx, &kBlock_%s);" % b.name)
        out.append("}")
    out.append("")
    return "\n".join(out)


def generate_header(blocks, where, guard):
    out = ["/* Generated by lib/vmdbschema/genSchema.py from %s; do not edit. */" % where,
           "", "#ifndef %s" % guard, "#define %s" % guard, "",
           '#include "vmdbSchema.h"', "", "#ifdef __cplusplus", 'extern "C" {', "#endif", ""]
    for b in blocks:
        out.append("void %s(VmdbSchemaDeclCtx *ctx);" % b.name)
    out += ["", "#ifdef __cplusplus", "}", "#endif", "", "#endif", ""]
    return "\n".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--listing", required=True)
    ap.add_argument("--top", required=True, help="top of the source tree")
    ap.add_argument("--out", required=True)
    ap.add_argument("--header")
    args = ap.parse_args()

    where = os.path.relpath(os.path.abspath(args.listing), os.path.abspath(args.top))
    try:
        blocks = read_listing(args.listing, where)
        source = generate(blocks, where, os.path.basename(args.listing))
    except ListingError as e:
        sys.stderr.write("%s\n" % e)
        return 1
    write_if_changed(args.out, source)
    if args.header:
        guard = re.sub(r'[^A-Za-z0-9]', '_', os.path.basename(args.header)).upper()
        write_if_changed(args.header, generate_header(blocks, where, guard))
    return 0


if __name__ == "__main__":
    sys.exit(main())
