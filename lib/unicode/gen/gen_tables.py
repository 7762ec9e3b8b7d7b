#!/usr/bin/env python3
"""Generates the encoding table and the case-folding table of lib/unicode.

Run once from the top of the source tree:

    python3 lib/unicode/gen/gen_tables.py

It reads the converter aliases and the case data of the ICU library that
the build links (through ctypes), and writes

    lib/unicode/unicodeEncodingTable.cpp
    lib/unicode/unicodeFoldTable.cpp

The outputs are committed; rerun the script only when the data below
changes. With --out DIR it writes them into DIR instead (the
generated-sources test compares those with the committed ones).
"""

import argparse
import ctypes
import os
import sys

ICU_VERSION = "72"

# The encoding numbers with the preferred name of each value.
NUMBERING = """
0 UTF-8, 1 UTF-16LE, 2 UTF-16BE, 3 UTF-16, 4 UTF-32LE, 5 UTF-32BE, 6 UTF-32,
7 ASCII, 8 ISO-8859-1, 9 ISO-8859-2, 10 ISO-8859-3, 11 ISO-8859-4,
12 ISO-8859-5, 13 ISO-8859-6, 14 ISO-8859-7, 15 ISO-8859-8, 16 ISO-8859-9,
17 ISO-8859-10, 18 ISO-8859-13, 19 ISO-8859-14, 20 ISO-8859-15, 21 GB18030,
22 Big5, 23 Big5-HKSCS, 24 GBK, 25 GB2312, 26 ISO-2022-CN, 27 Shift_JIS,
28 EUC-JP, 29 ISO-2022-JP, 30 ISO-2022-JP-1, 31 ISO-2022-JP-2,
32 ISO-2022-KR, 33 windows-1250, 34 windows-1251, 35 windows-1252,
36 windows-1253, 37 windows-1254, 38 windows-1255, 39 windows-1256,
40 windows-1257, 41 windows-1258, 42 ISO_6937-2-add, 43 JIS_X0201,
44 JIS_Encoding, 45 Extended_UNIX_Code_Fixed_Width_for_Japanese, 46 BS_4730,
47 SEN_850200_C, 48 IT, 49 ES, 50 DIN_66003, 51 NS_4551-1, 52 NF_Z_62-010,
53 ISO-10646-UTF-1, 54 ISO_646.basic:1983, 55 INVARIANT, 56 ISO_646.irv:1983,
57 NATS-SEFI, 58 NATS-SEFI-ADD, 59 NATS-DANO, 60 NATS-DANO-ADD,
61 SEN_850200_B, 62 KS_C_5601-1987, 63 JIS_C6220-1969-jp,
64 JIS_C6220-1969-ro, 65 PT, 66 greek7-old, 67 latin-greek,
68 NF_Z_62-010_(1973), 69 Latin-greek-1, 70 ISO_5427, 71 JIS_C6226-1978,
72 BS_viewdata, 73 INIS, 74 INIS-8, 75 INIS-cyrillic, 76 ISO_5427:1981,
77 ISO_5428:1980, 78 GB_1988-80, 79 GB_2312-80, 80 NS_4551-2,
81 videotex-suppl, 82 PT2, 83 ES2, 84 MSZ_7795.3, 85 JIS_C6226-1983,
86 greek7, 87 ASMO_449, 88 iso-ir-90, 89 JIS_C6229-1984-a,
90 JIS_C6229-1984-b, 91 JIS_C6229-1984-b-add, 92 JIS_C6229-1984-hand,
93 JIS_C6229-1984-hand-add, 94 JIS_C6229-1984-kana, 95 ISO_2033-1983,
96 ANSI_X3.110-1983, 97 T.61-7bit, 98 T.61-8bit, 99 ECMA-cyrillic,
100 CSA_Z243.4-1985-1, 101 CSA_Z243.4-1985-2, 102 CSA_Z243.4-1985-gr,
103 ISO-8859-6-E, 104 ISO-8859-6-I, 105 T.101-G2, 106 ISO-8859-8-E,
107 ISO-8859-8-I, 108 CSN_369103, 109 JUS_I.B1.002, 110 IEC_P27-1,
111 JUS_I.B1.003-serb, 112 JUS_I.B1.003-mac, 113 greek-ccitt,
114 NC_NC00-10:81, 115 ISO_6937-2-25, 116 GOST_19768-74, 117 ISO_8859-supp,
118 ISO_10367-box, 119 latin-lap, 120 JIS_X0212-1990, 121 DS_2089, 122 us-dk,
123 dk-us, 124 KSC5636, 125 UNICODE-1-1-UTF-7, 126 ISO-2022-CN-EXT,
127 ISO-8859-16, 128 OSD_EBCDIC_DF04_15, 129 OSD_EBCDIC_DF03_IRV,
130 OSD_EBCDIC_DF04_1, 131 ISO-11548-1, 132 KZ-1048, 133 ISO-10646-UCS-2,
134 ISO-10646-UCS-4, 135 ISO-10646-UCS-Basic, 136 ISO-10646-Unicode-Latin1,
137 ISO-10646-J-1, 138 ISO-Unicode-IBM-1261, 139 ISO-Unicode-IBM-1268,
140 ISO-Unicode-IBM-1276, 141 ISO-Unicode-IBM-1264, 142 ISO-Unicode-IBM-1265,
143 UNICODE-1-1, 144 SCSU, 145 UTF-7, 146 CESU-8, 147 BOCU-1,
148 ISO-8859-1-Windows-3.0-Latin-1, 149 ISO-8859-1-Windows-3.1-Latin-1,
150 ISO-8859-2-Windows-Latin-2, 151 ISO-8859-9-Windows-Latin-5, 152 hp-roman8,
153 Adobe-Standard-Encoding, 154 Ventura-US, 155 Ventura-International,
156 DEC-MCS, 157 IBM850, 158 PC8-Danish-Norwegian, 159 IBM862,
160 PC8-Turkish, 161 IBM-Symbols, 162 IBM-Thai, 163 HP-Legal, 164 HP-Pi-font,
165 HP-Math8, 166 Adobe-Symbol-Encoding, 167 HP-DeskTop, 168 Ventura-Math,
169 Microsoft-Publishing, 170 Windows-31J, 171 macintosh, 172 IBM037,
173 IBM038, 174 IBM273, 175 IBM274, 176 IBM275, 177 IBM277, 178 IBM278,
179 IBM280, 180 IBM281, 181 IBM284, 182 IBM285, 183 IBM290, 184 IBM297,
185 IBM420, 186 IBM423, 187 IBM424, 188 IBM437, 189 IBM500, 190 IBM851,
191 IBM852, 192 IBM855, 193 IBM857, 194 IBM860, 195 IBM861, 196 IBM863,
197 IBM864, 198 IBM865, 199 IBM868, 200 IBM869, 201 IBM870, 202 IBM871,
203 IBM880, 204 IBM891, 205 IBM903, 206 IBM904, 207 IBM905, 208 IBM918,
209 IBM1026, 210 EBCDIC-AT-DE, 211 EBCDIC-AT-DE-A, 212 EBCDIC-CA-FR,
213 EBCDIC-DK-NO, 214 EBCDIC-DK-NO-A, 215 EBCDIC-FI-SE, 216 EBCDIC-FI-SE-A,
217 EBCDIC-FR, 218 EBCDIC-IT, 219 EBCDIC-PT, 220 EBCDIC-ES, 221 EBCDIC-ES-A,
222 EBCDIC-ES-S, 223 EBCDIC-UK, 224 EBCDIC-US, 225 UNKNOWN-8BIT,
226 MNEMONIC, 227 MNEM, 228 VISCII, 229 VIQR, 230 KOI8-R, 231 HZ-GB-2312,
232 IBM866, 233 IBM775, 234 KOI8-U, 235 IBM00858, 236 IBM00924,
237 IBM01140, 238 IBM01141, 239 IBM01142, 240 IBM01143, 241 IBM01144,
242 IBM01145, 243 IBM01146, 244 IBM01147, 245 IBM01148, 246 IBM01149,
247 IBM1047, 248 PTCP154, 249 Amiga-1251, 250 KOI7-switched, 251 BRF,
252 TSCII, 253 TIS-620, 254 Windows-709, 255 Windows-710, 256 Windows-720,
257 Windows-737, 258 cp875, 259 Windows-1361, 260 Windows-10000,
261 Windows-10001, 262 Windows-10002, 263 Windows-10003, 264 Windows-10004,
265 Windows-10005, 266 Windows-10006, 267 Windows-10007, 268 Windows-10008,
269 Windows-10010, 270 Windows-10017, 271 Windows-10021, 272 Windows-10029,
273 Windows-10079, 274 Windows-10081, 275 Windows-10082, 276 Windows-20000,
277 Windows-20001, 278 Windows-20002, 279 Windows-20003, 280 Windows-20004,
281 Windows-20005, 282 Windows-20105, 283 Windows-20106, 284 Windows-20107,
285 Windows-20108, 286 Windows-20269, 287 Windows-20833, 288 Windows-20949,
289 cp1025, 290 Windows-21027, 291 Windows-29001, 292 iso-8859-8-i,
293 csISO2022JP, 294 ISO-2022-JP, 295 Windows-50229, 296 Windows-50930,
297 Windows-50931, 298 Windows-50933, 299 Windows-50935, 300 Windows-50936,
301 Windows-50937, 302 Windows-50939, 303 EUC-CN, 304 Windows-51950,
305 Windows-57002, 306 Windows-57003, 307 Windows-57004, 308 Windows-57005,
309 Windows-57006, 310 Windows-57007, 311 Windows-57008, 312 Windows-57009,
313 Windows-57010, 314 Windows-57011, 315 ibm-813_P100-1995,
316 ibm-943_P130-1999, 317 ibm-33722_P12A_P12A-2004_U2,
318 windows-949-2000, 319 ibm-1363_P11B-1998, 320 ibm-1386,
321 ibm-1373_P100-2002, 322 ibm-5471_P100-2006, 323 ibm-874
"""

# Record order: the registry's order of character sets, with the converter
# library's own sets beside related ones. 'A' is the second record of
# value 13, which holds only the name "ASMO-708".
def R(a, b):
    return list(range(a, b + 1))

ORDER = ([7, 8, 9, 10, 11, 12, 13, 'A', 14, 315, 15, 16, 17, 42, 43, 44,
          27, 316, 28, 317] + R(45, 61) + [62, 318, 319, 32, 29, 30, 31] +
         R(63, 125) + [26, 126, 0, 18, 19, 20, 127, 323, 24, 320, 21] +
         R(128, 145) + [2, 1, 3, 146, 6, 5, 4] + R(147, 170) +
         [25, 22, 321] + R(171, 246) + [23, 322] + R(247, 252) +
         R(33, 41) + [253] + R(254, 314))

# Windows code pages, as code page:value in record order.
CODE_PAGES = """
20127:7 28591:8 28592:9 28593:10 28594:11 28595:12 28596:13 708:13 28597:14
28598:15 28599:16 932:27 20932:28 51932:317 51949:62 949:318 50225:32
50220:29 20936:79 20261:98 50227:26 65001:0 28603:18 28605:20 874:323 936:24
54936:21 65000:145 1201:2 1200:1 12001:5 12000:4 850:157 862:159 20838:162
950:22 950:321 37:172 20273:174 20277:177 20278:178 20280:179 20284:181
20285:182 20290:183 20297:184 20420:185 20423:186 20424:187 437:188 500:189
852:191 855:192 857:193 860:194 861:195 863:196 864:197 865:198 869:200
870:201 20871:202 20880:203 20905:207 1026:209 20866:230 52936:231 866:232
775:233 21866:234 858:235 20924:236 1140:237 1141:238 1142:239 1143:240
1144:241 1145:242 1146:243 1147:244 1148:245 1149:246 1047:247 1250:33
1251:34 1252:35 1253:36 1254:37 1255:38 1256:39 1257:40 1258:41 709:254
710:255 720:256 737:257 875:258 1361:259 10000:260 10001:261 10002:262
10003:263 10004:264 10005:265 10006:266 10007:267 10008:268 10010:269
10017:270 10021:271 10029:272 10079:273 10081:274 10082:275 20000:276
20001:277 20002:278 20003:279 20004:280 20005:281 20105:282 20106:283
20107:284 20108:285 20269:286 20833:287 20949:288 21025:289 21027:290
29001:291 38598:292 50221:293 50222:294 50229:295 50930:296 50931:297
50933:298 50935:299 50936:300 50937:301 50939:302 51936:303 51950:304
57002:305 57003:306 57004:307 57005:308 57006:309 57007:310 57008:311
57009:312 57010:313 57011:314
"""

SUPPORTED = """
0-20 22 24 27 29 33-41 56 62 103-104 106-107 133-134 144-147 157 159 170 188
191 193 231-233 235 253 256-257 293 305-314 316 318-321 323
"""

# Records whose names are fixed: (names, index of the preferred name).
FIXED = {
    7: (["ANSI_X3.4-1968", "iso-ir-6", "ANSI_X3.4-1986", "ISO_646.irv:1991",
         "ASCII", "ISO646-US", "US-ASCII", "us", "IBM367", "cp367",
         "csASCII", "646", "ascii7"], 4),
    8: (["ISO_8859-1:1987", "iso-ir-100", "ISO_8859-1", "ISO-8859-1",
         "latin1", "l1", "IBM819", "CP819", "csISOLatin1", "8859_1", "819"],
        3),
    0: (["UTF-8", "ibm-1208", "ibm-1209", "ibm-5304", "ibm-5305",
         "ibm-13496", "ibm-13497", "ibm-17592", "ibm-17593", "cp1208"], 0),
    35: (["windows-1252", "ibm-5348_P100-1997", "ibm-5348", "cp1252",
          "ibm-1252_P100-2000", "ibm-1252"], 0),
    3: (["UTF-16"], 0),
    6: (["UTF-32"], 0),
    'A': (["ASMO-708"], 0),
}

MAX_NAMES = 21

# Pages of the BMP that carry case-folding entries, and the Unicode version
# whose characters the table covers.
FOLD_PAGES = [0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x1E, 0x1F, 0x21,
              0x24, 0x2C, 0xFF]
FOLD_VERSION = (5, 0)


def icu():
    uc = ctypes.CDLL("libicuuc.so." + ICU_VERSION)

    def fn(name, restype, argtypes):
        f = getattr(uc, name + "_" + ICU_VERSION)
        f.restype = restype
        f.argtypes = argtypes
        return f

    err = ctypes.POINTER(ctypes.c_int)
    lib = {
        "countAliases": fn("ucnv_countAliases", ctypes.c_uint16,
                           [ctypes.c_char_p, err]),
        "getAlias": fn("ucnv_getAlias", ctypes.c_char_p,
                       [ctypes.c_char_p, ctypes.c_uint16, err]),
        "openStd": fn("ucnv_openStandardNames", ctypes.c_void_p,
                      [ctypes.c_char_p, ctypes.c_char_p, err]),
        "next": fn("uenum_next", ctypes.c_char_p,
                   [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int32), err]),
        "close": fn("uenum_close", None, [ctypes.c_void_p]),
        "fold": fn("u_foldCase", ctypes.c_int32,
                   [ctypes.c_int32, ctypes.c_uint32]),
        "age": fn("u_charAge", None,
                  [ctypes.c_int32, ctypes.POINTER(ctypes.c_uint8 * 4)]),
    }
    return lib


def converter_names(lib, name):
    """The registry names, then every alias, that ICU knows for a name."""
    out = []
    e = ctypes.c_int(0)
    en = lib["openStd"](name.encode(), b"IANA", ctypes.byref(e))
    if e.value <= 0 and en:
        while True:
            e2 = ctypes.c_int(0)
            s = lib["next"](en, None, ctypes.byref(e2))
            if not s:
                break
            out.append(s.decode())
        lib["close"](en)
    e = ctypes.c_int(0)
    n = lib["countAliases"](name.encode(), ctypes.byref(e))
    if e.value <= 0:
        for i in range(n):
            e = ctypes.c_int(0)
            s = lib["getAlias"](name.encode(), i, ctypes.byref(e))
            if s and e.value <= 0:
                out.append(s.decode())
    return out


def parse_numbering():
    names = {}
    for item in NUMBERING.replace("\n", " ").split(","):
        item = item.strip()
        if item:
            num, name = item.split(" ", 1)
            names[int(num)] = name.strip()
    assert sorted(names) == list(range(324)), "numbering is not 0-323"
    return names


def parse_supported():
    values = set()
    for tok in SUPPORTED.split():
        if "-" in tok:
            a, b = tok.split("-")
            values.update(range(int(a), int(b) + 1))
        else:
            values.add(int(tok))
    return values


def build_records(lib):
    preferred = parse_numbering()
    supported = parse_supported()
    pages = [tuple(int(x) for x in tok.split(":"))
             for tok in CODE_PAGES.split()]

    keys = [13 if k == 'A' else k for k in ORDER]
    assert len(ORDER) == 325, len(ORDER)
    assert sorted(keys) == sorted(list(range(324)) + [13]), "bad order"

    # A name that is another record's own name is never taken as an alias.
    owned = {}
    for key in ORDER:
        if key in FIXED:
            for n in FIXED[key][0]:
                owned.setdefault(n, key)
        else:
            owned.setdefault(preferred[key], key)

    records = []
    cp_index = 0
    for key in ORDER:
        value = 13 if key == 'A' else key
        if key in FIXED:
            names, pref = FIXED[key]
            names = list(names)
        else:
            own = preferred[value]
            names = [own]
            for n in converter_names(lib, own):
                if n in names or owned.get(n, key) != key:
                    continue
                if len(names) < MAX_NAMES:
                    names.append(n)
            pref = 0
        cp = -1
        if cp_index < len(pages) and pages[cp_index][1] == value:
            cp = pages[cp_index][0]
            cp_index += 1
        records.append((cp, value, value in supported, pref, names))
    assert cp_index == len(pages), "code page %r out of order" % (
        pages[cp_index],)
    return records


def c_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


HEADER = """/*
 * %s --
 *
 *    Generated by lib/unicode/gen/gen_tables.py; do not edit.
 */

"""


def write_encoding_table(path, records):
    with open(path, "w") as f:
        f.write(HEADER % os.path.basename(path))
        f.write('#include "unicodeInt.h"\n\n')
        f.write("const UnicodeEncodingRecord UnicodeEncodingTable[] = {\n")
        for cp, value, sup, pref, names in records:
            f.write("   { %d, %d, %s, %d,\n     { " %
                    (cp, value, "TRUE" if sup else "FALSE", pref))
            line = ""
            parts = [c_string(n) for n in names] + ["NULL"]
            out = []
            for p in parts:
                if len(line) + len(p) + 2 > 68:
                    out.append(line)
                    line = ""
                line += p + ", "
            out.append(line)
            f.write("\n       ".join(l.rstrip() for l in out if l))
            f.write(" } },\n")
        f.write("};\n\n")
        f.write("const size_t UnicodeEncodingTableSize =\n"
                "   sizeof UnicodeEncodingTable / sizeof UnicodeEncodingTable[0];\n")


def write_fold_table(path, lib):
    def age(c):
        a = (ctypes.c_uint8 * 4)()
        lib["age"](c, ctypes.byref(a))
        return (a[0], a[1])

    folds = {}
    for c in range(0x10000):
        if 0xD800 <= c <= 0xDFFF:
            continue
        if age(c) == (0, 0) or age(c) > FOLD_VERSION:
            continue
        f = lib["fold"](c, 0)
        if f != c:
            assert f < 0x10000 and age(f) <= FOLD_VERSION, hex(c)
            folds[c] = f
    assert all((c >> 8) in FOLD_PAGES for c in folds), "fold outside pages"

    with open(path, "w") as f:
        f.write(HEADER % os.path.basename(path))
        f.write('#include "unicodeInt.h"\n\n')
        for page in FOLD_PAGES:
            f.write("static const utf16_t foldPage%02X[256] = {\n" % page)
            for row in range(0, 256, 8):
                units = []
                for low in range(row, row + 8):
                    c = (page << 8) | low
                    units.append("0x%04X" % folds.get(c, c))
                f.write("   " + ", ".join(units) + ",\n")
            f.write("};\n\n")
        f.write("const utf16_t *const UnicodeFoldPages[256] = {\n")
        for page in range(256):
            if page in FOLD_PAGES:
                f.write("   /* 0x%02X */ foldPage%02X,\n" % (page, page))
            else:
                f.write("   /* 0x%02X */ NULL,\n" % page)
        f.write("};\n\n")
        f.write("const size_t UnicodeFoldEntryCount = %d;\n" % len(folds))
    return len(folds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", metavar="DIR",
                        help="write both files into DIR instead of the tree")
    args = parser.parse_args()
    out = args.out or os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    lib = icu()
    records = build_records(lib)
    write_encoding_table(os.path.join(out, "unicodeEncodingTable.cpp"), records)
    n = write_fold_table(os.path.join(out, "unicodeFoldTable.cpp"), lib)
    print("records: %d, names: %d, fold entries: %d" %
          (len(records), sum(len(r[4]) for r in records), n))


if __name__ == "__main__":
    sys.exit(main())
