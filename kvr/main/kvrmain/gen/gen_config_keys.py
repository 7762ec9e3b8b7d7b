#!/usr/bin/env python3
"""Generates the configuration record of the display core and its key table.

Run from the top of the source tree after changing kvrConfigKeys.txt:

    python3 kvr/main/kvrmain/gen/gen_config_keys.py

It reads kvr/main/kvrmain/gen/kvrConfigKeys.txt and writes

    kvr/include/kvrConfigRecord.h   the KVRConfig record
    kvr/main/kvrmain/kvrConfigKeys.cpp the key table and the string-field table

Both outputs are committed; with --out DIR the script writes them into DIR
instead (the generated-sources test compares those with the committed ones). Every key gets a field named after it with the
dots replaced by underscores ("kvr.gl.enableEGL" -> kvr_gl_enableEGL). The
script checks the family counts, that every "=KEY" default names a key, and
that the string table names exactly the string fields. A key whose default
is another key's value is moved to just after that key, so that the source
is always read first.
"""

import argparse
import os
import sys

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
DATA = os.path.join(TOP, "kvr", "main", "kvrmain", "gen", "kvrConfigKeys.txt")
RECORD = os.path.join(TOP, "kvr", "include", "kvrConfigRecord.h")
TABLE = os.path.join(TOP, "kvr", "main", "kvrmain", "kvrConfigKeys.cpp")

RECORD_SIZE = 1768          # 221 64-bit words
NUM_LOG_MODULES = 13

WIDTH = {"string": 8, "path": 8, "int64": 8, "int": 4, "tristate": 4, "bool": 1}
CTYPE = {"string": "char *", "path": "char *", "int64": "int64 ", "int": "int32 ",
         "tristate": "int32 ", "bool": "Bool "}
CONST = {"string": "KVR_CONFIG_STRING", "path": "KVR_CONFIG_PATH",
         "int64": "KVR_CONFIG_INT64", "int": "KVR_CONFIG_INT",
         "tristate": "KVR_CONFIG_TRISTATE", "bool": "KVR_CONFIG_BOOL"}

# Fields that no key fills directly, after the key fields.
EXTRA = [
    ("int32 ", "loglevel_kvrAll", 4, "loglevel.kvrAll"),
    ("int32 ", "loglevelModule[KVR_CONFIG_NUM_LOG_MODULES]", 4 * NUM_LOG_MODULES,
     "\"loglevel.%s\" of each log module, in kvrConfigLogModules order"),
    ("Bool ", "readOnce", 1, "set by KVRConfig_Read, cleared by KVRConfig_Free"),
    ("Bool ", "unsafeFeaturesEnabled", 1, "the role allows unsafe features"),
    ("Bool ", "keyboardUngrabAllowed", 1,
     "kvr.defaultAllowKeyboardUngrab and pref.allowKeyboardUngrab"),
    ("Bool ", "renderOpsLogCaps", 1,
     "kvr.renderOps.verboseLogCaps or kvr.renderOps.logCaps"),
    ("Bool ", "glAllowUnsupportedDrivers", 1,
     "kvr.gl.allowBlacklistedDrivers or kvr.gl.allowUnsupportedDrivers"),
    ("Bool ", "noSHM", 1, "vga.noSHM, svga.noSHM or xinfo.noSHM"),
    ("Bool ", "recordAtPowerOn", 1, "no key: power-on requests render recording"),
    ("Bool ", "recordHotKey", 1, "no key: a binding toggles render recording"),
]


def fail(msg):
    sys.exit("gen_config_keys: " + msg)


def field_name(key):
    return key.replace(".", "_")


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def parse():
    keys, fields, table = [], [], []
    family = None
    families = []
    with open(DATA) as f:
        for n, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            words = line.split()
            kind = words[0]
            if kind == "family":
                family = [words[1], int(words[2]), 0]
                families.append(family)
            elif kind == "field":
                fields.append(words[1])
            elif kind == "string-table":
                table.append((int(words[1]), words[2]))
            elif kind in WIDTH:
                if family is None or len(words) not in (3, 4):
                    fail("line %d: bad key line" % n)
                unsafe = len(words) == 4
                if unsafe and words[3] != "unsafe":
                    fail("line %d: unknown flag %s" % (n, words[3]))
                keys.append({"type": kind, "key": words[1], "default": words[2],
                             "unsafe": unsafe})
                family[2] += 1
            else:
                fail("line %d: unknown line kind %s" % (n, kind))
    for name, want, got in families:
        if want != got:
            fail("family %s has %d keys, not %d" % (name, got, want))
    return keys, fields, table


def reading_order(keys):
    """Moves each key whose default is another key's value after that key."""
    index = {k["key"]: k for k in keys}
    if len(index) != len(keys):
        fail("a key is listed twice")
    deferred = {}
    order = []
    for k in keys:
        d = k["default"]
        if d.startswith("="):
            src = d[1:]
            if src not in index:
                fail("%s defaults to unknown key %s" % (k["key"], src))
            if index[src]["type"] != k["type"]:
                fail("%s and %s differ in type" % (k["key"], src))
            if src not in [o["key"] for o in order]:
                deferred.setdefault(src, []).append(k)
                continue
        order.append(k)
        for later in deferred.pop(k["key"], []):
            order.append(later)
    if deferred:
        fail("unresolved defaults: %s" % ", ".join(deferred))
    return order


def default_value(k):
    d = k["default"]
    t = k["type"]
    if d.startswith("="):
        return "0", "NULL"
    if t in ("string", "path"):
        if d == "-":
            return "0", "NULL"
        if not (d.startswith('"') and d.endswith('"')):
            fail("%s: string default must be quoted" % k["key"])
        return "0", c_string(d[1:-1])
    if t == "bool":
        if d not in ("TRUE", "FALSE"):
            fail("%s: Boolean default must be TRUE or FALSE" % k["key"])
        return d, "NULL"
    try:
        int(d, 0)
    except ValueError:
        fail("%s: bad number %s" % (k["key"], d))
    return d, "NULL"


def write_record(keys, fields):
    strings = [k for k in keys if k["type"] in ("string", "path")]
    string_names = [k["key"] for k in strings] + fields
    groups = [("string fields", string_names, "char *", 8),
              ("64-bit integers", [k["key"] for k in keys if k["type"] == "int64"],
               "int64 ", 8),
              ("integers and tristates",
               [k["key"] for k in keys if k["type"] in ("int", "tristate")],
               "int32 ", 4),
              ("Booleans", [k["key"] for k in keys if k["type"] == "bool"],
               "Bool ", 1)]
    size = 0
    out = []
    for title, names, ctype, width in groups:
        out.append("   /* %s */" % title.capitalize())
        for name in names:
            out.append("   %s%s;" % (ctype, field_name(name)))
            size += width
        # The fields that no single key fills go after the keys of their width.
        extras = [e for e in EXTRA if e[0] == ctype]
        if extras:
            out.append("   /* %s that no single key fills */" % title.capitalize())
        for etype, name, ewidth, comment in extras:
            out.append("   %s%s; /* %s */" % (etype, name, comment))
            size += ewidth
    pad = RECORD_SIZE - size
    if pad <= 0:
        fail("the record needs %d bytes, more than %d" % (size, RECORD_SIZE))
    out.append("   uint8 reserved[%d];" % pad)

    text = """/*
 * kvrConfigRecord.h --
 *
 *    Generated by kvr/main/kvrmain/gen/gen_config_keys.py from kvrConfigKeys.txt;
 *    do not edit. The display core's configuration record: one field per
 *    key, named after the key with its dots replaced by underscores.
 */

#ifndef KVR_CONFIG_RECORD_H
#define KVR_CONFIG_RECORD_H

#include "vm_basic_types.h"

#define KVR_CONFIG_NUM_KEYS %d
#define KVR_CONFIG_NUM_STRINGS %d
#define KVR_CONFIG_NUM_LOG_MODULES %d
#define KVR_CONFIG_RECORD_SIZE %d

typedef struct KVRConfig {
%s
} KVRConfig;

#endif /* KVR_CONFIG_RECORD_H */
""" % (len(keys), len(string_names), NUM_LOG_MODULES, RECORD_SIZE, "\n".join(out))
    with open(RECORD, "w") as f:
        f.write(text)
    return string_names


def write_table(order, string_names, table):
    pos = {k["key"]: i for i, k in enumerate(order)}
    rows = []
    for k in order:
        num, text = default_value(k)
        src = pos[k["default"][1:]] if k["default"].startswith("=") else -1
        flags = "KVR_CONFIG_UNSAFE_ONLY" if k["unsafe"] else "0"
        rows.append("   { %s, %s, offsetof(KVRConfig, %s), %s, %d, %s, %s },"
                    % (c_string(k["key"]), CONST[k["type"]], field_name(k["key"]),
                       flags, src, num, text))
    if sorted(n for _, n in table) != sorted(string_names):
        fail("the string table must name every string field exactly once")
    srows = ["   { %d, %s, offsetof(KVRConfig, %s) }," % (kind, c_string(n), field_name(n))
             for kind, n in table]
    text = """/*
 * kvrConfigKeys.cpp --
 *
 *    Generated by kvr/main/kvrmain/gen/gen_config_keys.py from kvrConfigKeys.txt;
 *    do not edit. The keys of the configuration record in reading order,
 *    and the string fields that KVRConfig_Free releases.
 */

#include <stddef.h>

#include "kvrConfigInt.h"

const KVRConfigKey kvrConfigKeys[KVR_CONFIG_NUM_KEYS] = {
%s
};

const KVRConfigStringField kvrConfigStrings[KVR_CONFIG_NUM_STRINGS] = {
%s
};
""" % ("\n".join(rows), "\n".join(srows))
    with open(TABLE, "w") as f:
        f.write(text)


def main():
    global RECORD, TABLE
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", metavar="DIR",
                        help="write both files into DIR instead of the tree")
    args = parser.parse_args()
    if args.out:
        RECORD = os.path.join(args.out, os.path.basename(RECORD))
        TABLE = os.path.join(args.out, os.path.basename(TABLE))
    keys, fields, table = parse()
    order = reading_order(keys)
    string_names = write_record(order, fields)
    write_table(order, string_names, table)


if __name__ == "__main__":
    main()
