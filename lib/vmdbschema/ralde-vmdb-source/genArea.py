#!/usr/bin/env python3
"""Compiles the description of one command area into its declaration functions.

Every area of the virtual machine's command interface below
/vm/#/hoq/ralde has the same layout, so its description (<Area>.area in
this folder) holds only what differs from one area to the next:

    # Serial ports, one record per port.
    area Serial

    operations
      Serial_SetStartConnected in: deviceLabel text; startConnected bool
      Serial_Refresh in:

    fields
      perDevice records
        label text
        readOnly bool
      probes list text
      guestCaps group
        autologon bool
      + VmdbSchema_DeclareMsgList

An operation is named <Area>_<Verb> and takes the parameters after "in:",
in order, each a name and a member kind. Fields nest by two spaces of
indentation below "fields": "records" is an array of records
(<name>/#/val, the record's fields below it), "list <kind>" a list of
scalars (<name>/#/val typed), "group" an inner node with its members
below it, anything else a leaf. The one shared fragment an area may call
is the message list.

The generator adds the layout: each operation is an inner node with the
inner node "in" holding the parameters, an area without operations
declares the single node "_empty", and the fields begin with the Bool
"_attached". The member kind gives the type and the default:

    integer (also enumerations, counters, times, sizes)   i  "-1"
    float                                                 i  "0"
    bool                                                  b  "0"
    text                                                  s  none
    blob                                                  y  none

The output is a C++ source with one step table per function,
<Area>Schema_DeclareOps and <Area>Schema_DeclareFields, run by the
schema interpreter (vmdbSchemaRun.cpp). Each step names the source
"ralde-vmdb-source/<Area>_schema" and its own line in the generated
file, which the declaration-error message shows. With --header the
prototypes of every given area are written instead, in the order given.

A description that steps outside the layout is refused with its file and
line: a default of its own, an enumeration, a cross reference, a one-of,
a result ("out:"), a member kind not in the table, an operation without
the area's prefix, a name given twice at one place, a fragment other
than the message list, a group without its members' indentation.
"""

import argparse
import os
import re
import sys

sys.dont_write_bytecode = True     # the source tree stays as it is
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import genSchema  # noqa: E402

KINDS = {
    "integer": ("VMDB_TYPE_INTEGER", "-1"),
    "float": ("VMDB_TYPE_INTEGER", "0"),
    "bool": ("VMDB_TYPE_BOOL", "0"),
    "text": ("VMDB_TYPE_STRING", None),
    "blob": ("VMDB_TYPE_BINARY", None),
}
CONTAINERS = ("records", "list", "group")
FRAGMENTS = ("VmdbSchema_DeclareMsgList",)
REFUSED = {
    "enum": "areas declare no enumeration: it travels as an integer",
    "e": "areas declare no enumeration: it travels as an integer",
    "xref": "areas declare no cross reference",
    "x": "areas declare no cross reference",
    "oneof": "areas declare no one-of",
    "o": "areas declare no one-of",
    "copy": "areas declare no copy",
}
NAME = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')
LAYOUT_NAMES = ("_attached", "_empty")
MAX_LINE = 65535          # VmdbSchemaStep.line is 16 bits


class DescriptionError(Exception):
    pass


def fail(where, line, message):
    raise DescriptionError("%s:%d: %s" % (where, line, message))


class Node:
    def __init__(self, name, kind, line, leaf=None):
        self.name = name
        self.kind = kind          # leaf, records, list, group, call
        self.leaf = leaf          # the member kind of a leaf or a list
        self.line = line
        self.children = []


class Area:
    def __init__(self, name):
        self.name = name
        self.operations = []      # (name, [(parameter, kind)])
        self.fields = []


def member_kind(word, where, line, what):
    if word.startswith('"'):
        fail(where, line, "%s: the member kind gives the default, not the description" % what)
    if word in REFUSED:
        fail(where, line, "%s: %s" % (what, REFUSED[word]))
    if word not in KINDS:
        fail(where, line, "%s: %r is no member kind (%s)" % (what, word, ", ".join(KINDS)))
    return word


def only_kind(words, where, line):
    """Nothing may follow a member kind: above all no default of its own."""
    if len(words) > 2:
        if words[2].startswith('"'):
            member_kind(words[2], where, line, words[0])
        fail(where, line, "%s: nothing follows the member kind: %r" % (words[0], " ".join(words)))


def check_name(name, where, line):
    if not NAME.match(name):
        fail(where, line, "bad name %r" % name)
    if name in LAYOUT_NAMES:
        fail(where, line, "%s belongs to the layout: the generator declares it" % name)


def parse_operation(area, text, where, line):
    m = re.match(r'^(\S+)\s+(\S+):\s*(.*)$', text)
    if not m:
        fail(where, line, "an operation is its name, \"in:\" and its parameters")
    name, section, rest = m.groups()
    if not name.startswith(area.name + "_") or not NAME.match(name[len(area.name) + 1:]):
        fail(where, line, "operation %s is not named %s_<Verb>" % (name, area.name))
    if section == "out":
        fail(where, line, "%s: operations declare no out: a request reports through its status"
             % name)
    if section != "in":
        fail(where, line, "%s: %r where \"in:\" belongs" % (name, section))
    if any(op == name for op, _ in area.operations):
        fail(where, line, "operation %s given twice" % name)
    params = []
    for item in [p.strip() for p in rest.split(";")] if rest.strip() else []:
        words = item.split()
        if len(words) < 2:
            fail(where, line, "%s: a parameter is a name and a member kind: %r" % (name, item))
        kind = member_kind(words[1], where, line, words[0])
        only_kind(words, where, line)
        check_name(words[0], where, line)
        if any(p == words[0] for p, _ in params):
            fail(where, line, "%s: parameter %s given twice" % (name, words[0]))
        params.append((words[0], kind))
    area.operations.append((name, params))


def parse_field(text, where, line):
    if text.startswith("+"):
        call = text[1:].strip()
        if call not in FRAGMENTS:
            fail(where, line, "%r: an area calls no fragment but %s" % (call, ", ".join(FRAGMENTS)))
        return Node(None, "call", line, call)
    words = text.split()
    if len(words) < 2:
        fail(where, line, "a field is a name and a member kind: %r" % text)
    name = words[0]
    check_name(name, where, line)
    if words[1] == "list":
        if len(words) != 3:
            fail(where, line, "%s: a list is \"list\" and its member kind" % name)
        return Node(name, "list", line, member_kind(words[2], where, line, name))
    if words[1] in ("records", "group"):
        if len(words) != 2:
            fail(where, line, "%s: %s takes nothing after it" % (name, words[1]))
        return Node(name, words[1], line)
    kind = member_kind(words[1], where, line, name)
    only_kind(words, where, line)
    return Node(name, "leaf", line, kind)


def read_description(path, where):
    area = None
    section = None
    stack = []                    # (indentation, node list)
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            text = raw.rstrip("\n").rstrip()
            if not text.strip() or text.lstrip().startswith("#"):
                continue
            if "\t" in text:
                fail(where, number, "indentation is spaces")
            indent = len(text) - len(text.lstrip(" "))
            body = text.strip()
            if indent == 0:
                words = body.split()
                if words[0] == "area":
                    if area is not None or len(words) != 2 or not NAME.match(words[1]):
                        fail(where, number, "one line \"area <Name>\" starts the description")
                    area = Area(words[1])
                elif area is None:
                    fail(where, number, "the description starts with \"area <Name>\"")
                elif body in ("operations", "fields"):
                    if body == section or (body == "operations" and section == "fields"):
                        fail(where, number, "\"operations\", then \"fields\", each once")
                    section = body
                    stack = [(2, area.fields)] if body == "fields" else []
                else:
                    fail(where, number, "neither \"area\", \"operations\" nor \"fields\": %r"
                         % body)
                continue
            if section == "operations":
                if indent != 2:
                    fail(where, number, "an operation is indented by two spaces")
                parse_operation(area, body, where, number)
                continue
            if section != "fields":
                fail(where, number, "an indented line outside \"operations\" and \"fields\"")
            while stack and indent < stack[-1][0]:
                stack.pop()
            if not stack or indent != stack[-1][0]:
                fail(where, number, "the indentation matches no group")
            node = parse_field(body, where, number)
            siblings = stack[-1][1]
            if node.name is not None and any(n.name == node.name for n in siblings):
                fail(where, number, "%s given twice at one place" % node.name)
            siblings.append(node)
            if node.kind in ("records", "group"):
                stack.append((indent + 2, node.children))
    if area is None:
        fail(where, 1, "the description starts with \"area <Name>\"")
    return area


def declare(name, kind):
    type_, default = KINDS[kind]
    return ("DECLARE", name, type_, default)


def inner(name):
    return ("DECLARE", name, "VMDB_TYPE_INNER", None)


def ops_steps(area):
    if not area.operations:
        return [inner("_empty")]
    steps = []
    for name, params in area.operations:
        steps += [inner(name), ("PUSH",), inner("in")]
        if params:
            steps.append(("PUSH",))
            steps += [declare(p, kind) for p, kind in params]
            steps.append(("POP",))
        steps.append(("POP",))
    return steps


def within(children):
    """children's steps, entered from the node declared last."""
    body = field_steps(children)
    return [("PUSH",)] + body + [("POP",)] if body else []


def field_steps(nodes):
    steps = []
    for n in nodes:
        if n.kind == "call":
            steps.append(("CALL", n.leaf))
        elif n.kind == "leaf":
            steps.append(declare(n.name, n.leaf))
        elif n.kind == "group":
            steps += [inner(n.name)] + within(n.children)
        elif n.kind == "list":
            steps += [inner(n.name), ("PUSH",), inner("#"), ("PUSH",), declare("val", n.leaf),
                      ("POP",), ("POP",)]
        else:
            steps += [inner(n.name), ("PUSH",), inner("#"), ("PUSH",), inner("val")]
            steps += within(n.children) + [("POP",), ("POP",)]
    return steps


def render(step, line):
    """One row of a step table, in the form genSchema.py writes."""
    kind = step[0]
    if kind == "DECLARE":
        return genSchema.render_step(None, ("DECLARE", line, step[1], step[2], step[3], None))
    if kind == "CALL":
        return genSchema.render_step(None, ("CALL", line, step[1]))
    return genSchema.render_step(None, (kind, line))


def generate(area, where, prefix):
    source = "ralde-vmdb-source/%s_schema" % area.name
    functions = [("%s%sSchema_DeclareOps" % (prefix, area.name), ops_steps(area)),
                 ("%s%sSchema_DeclareFields" % (prefix, area.name),
                  [declare("_attached", "bool")] + field_steps(area.fields))]
    called = sorted({s[1] for _, steps in functions for s in steps if s[0] == "CALL"})
    out = ["/* Generated by lib/vmdbschema/ralde-vmdb-source/genArea.py from %s; do not edit. */"
           % where, "", '#include "vmdbSchemaRunInt.h"', "", 'extern "C" {']
    out += ["void %s(VmdbSchemaDeclCtx *ctx);" % f for f in called + [f for f, _ in functions]]
    out += ["}", "", "namespace {", "", "const char kSource[] = %s;" % genSchema.c_string(source),
            ""]
    for function, steps in functions:
        out.append("const VmdbSchemaStep kSteps_%s[] = {" % function)
        for step in steps:
            out.append(render(step, len(out) + 1))
        out += ["};", "", "const VmdbSchemaBlock kBlock_%s = {" % function,
                "   \"%s\", kSource, TRUE, %d, kSteps_%s," % (function, len(steps), function),
                "};", ""]
    if len(out) > MAX_LINE:
        fail(where, 1, "the generated source is longer than %d lines" % MAX_LINE)
    out += ["} // namespace", ""]
    for function, _ in functions:
        out += ["", "void", "%s(VmdbSchemaDeclCtx *ctx)" % function, "{",
                "   VmdbSchemaRun(ctx, &kBlock_%s);" % function, "}"]
    out.append("")
    return "\n".join(out)


def generate_header(areas, guard, prefix):
    out = ["/* Generated by lib/vmdbschema/ralde-vmdb-source/genArea.py; do not edit. */", "",
           "#ifndef %s" % guard, "#define %s" % guard, "", '#include "vmdbSchema.h"', "",
           "#ifdef __cplusplus", 'extern "C" {', "#endif", "",
           "/* The command areas in calling order: operations at cmd/##/op, fields at"
           " fields/<Area>. */"]
    for a in areas:
        out.append("void %s%sSchema_DeclareOps(VmdbSchemaDeclCtx *ctx);" % (prefix, a.name))
        out.append("void %s%sSchema_DeclareFields(VmdbSchemaDeclCtx *ctx);" % (prefix, a.name))
    out += ["", "#ifdef __cplusplus", "}", "#endif", "", "#endif", ""]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--top", required=True, help="top of the source tree")
    ap.add_argument("--out", help="the generated source of the one description")
    ap.add_argument("--header", help="the prototypes of all descriptions, in order")
    ap.add_argument("--prefix", default="", help="put in front of the function names")
    ap.add_argument("descriptions", nargs="+")
    args = ap.parse_args()
    if (args.out is None) == (args.header is None) or (args.out and len(args.descriptions) != 1):
        ap.error("either --out and one description or --header and the descriptions")
    try:
        areas = []
        for path in args.descriptions:
            where = os.path.relpath(os.path.abspath(path), os.path.abspath(args.top))
            area = read_description(path, where)
            if os.path.basename(path) != area.name + ".area":
                fail(where, 1, "area %s is described in %s.area" % (area.name, area.name))
            if any(a.name == area.name for a in areas):
                fail(where, 1, "area %s given twice" % area.name)
            areas.append(area)
        if args.out:
            text = generate(areas[0], where, args.prefix)
    except DescriptionError as e:
        sys.stderr.write("%s\n" % e)
        return 1
    if args.out:
        genSchema.write_if_changed(args.out, text)
    else:
        guard = re.sub(r'[^A-Za-z0-9]', '_', os.path.basename(args.header)).upper()
        genSchema.write_if_changed(args.header, generate_header(areas, guard, args.prefix))
    return 0


if __name__ == "__main__":
    sys.exit(main())
