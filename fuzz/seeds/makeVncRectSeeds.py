#!/usr/bin/env python3
# Writes the seeds of the vncTight and vncUpdateCache fuzz targets (see
# fuzz/vncTight.cpp and fuzz/vncUpdateCache.cpp for the input layouts):
# one seed for each control byte of the Tight-style reader, from the JPEG
# fixtures of tests/vncclient/data/tight and a PNG made here, and update
# cache sequences; and small forms of a hostile server's updates for the
# vncTight and vncDecode targets (fuzz/vncDecode.cpp). Run from anywhere;
# the results are committed.
import os
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, "..", "..", "tests", "vncclient", "data", "tight")


def fixture(name):
    with open(os.path.join(fixtures, name), "rb") as f:
        return f.read()


def png(width, height):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + b"".join(bytes((x * 40 % 256, y * 60 % 256, 200))
                                     for x in range(width))
                   for y in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def diff_encode(base, stream):
    """Copies where the head agrees with base, literals where not, the end marker, the rest."""
    out = bytearray()
    head = min(len(stream), 1024)
    i = 0
    while i < head:
        same = stream[i] == base[i]
        j = i
        while j < head and j - i < 255 and (stream[j] == base[j]) == same:
            j += 1
        out += bytes((1 if same else 2, j - i))
        if not same:
            out += stream[i:j]
        i = j
    out += b"\x03" + stream[head:]
    return bytes(out)


def follow(base, stream):
    head = stream[:1024]
    return head + base[len(head):]


class Deflater:
    def __init__(self):
        self.z = zlib.compressobj(6)

    def piece(self, data):
        return self.z.compress(data) + self.z.flush(zlib.Z_SYNC_FLUSH)


def tight(x, y, w, h, control, data, jpeg_rect=False, as_is=False):
    kind = (1 if jpeg_rect else 0) | (2 if as_is else 0)
    rec = bytes((x, y, w, h, kind, control))
    if control == 0x80 and not as_is:
        return rec + data
    return rec + struct.pack("<H", len(data)) + data


def write(folder, name, data):
    os.makedirs(os.path.join(here, folder), exist_ok=True)
    with open(os.path.join(here, folder, name), "wb") as f:
        f.write(data)


jpeg = fixture("photo-24x16.jpg")
jpeg2 = fixture("photo2-24x16.jpg")
flags = 0x20
zero = bytes(1024)

write("vncTight", "fill", bytes((flags,)) + tight(2, 3, 8, 8, 0x80, b"\x12\x34\x56") +
      tight(0, 0, 4, 4, 0x80, b"\xff\x00\x00", jpeg_rect=True))
write("vncTight", "jpeg", bytes((flags,)) + tight(0, 0, 24, 16, 0x90, jpeg, jpeg_rect=True))
write("vncTight", "jpeg16bpp", bytes((flags | 1,)) + tight(0, 0, 24, 16, 0x90, jpeg))
write("vncTight", "png", bytes((flags,)) + tight(1, 1, 5, 3, 0xA0, png(5, 3)) +
      tight(60, 62, 4, 2, 0xA0, png(7, 5)))
base = follow(zero, jpeg)
write("vncTight", "diff", bytes((flags,)) + tight(0, 0, 24, 16, 0x90, jpeg) +
      tight(24, 0, 24, 16, 0xB0, diff_encode(base, jpeg2), jpeg_rect=True))
z = Deflater()
write("vncTight", "deflate", bytes((flags,)) + tight(0, 0, 24, 16, 0xC0, z.piece(jpeg)) +
      tight(0, 16, 24, 16, 0xC0, z.piece(jpeg2), jpeg_rect=True))
z = Deflater()
write("vncTight", "deflateDiff", bytes((flags,)) +
      tight(0, 0, 24, 16, 0xD0, z.piece(diff_encode(zero, jpeg))) +
      tight(0, 16, 24, 16, 0xD0, z.piece(diff_encode(follow(zero, jpeg), jpeg2))))
write("vncTight", "asIs", bytes((flags,)) +
      tight(0, 0, 24, 16, 0x90, bytes((0x80 | (len(jpeg) & 0x7F), len(jpeg) >> 7)) + jpeg,
            as_is=True))


def cache(op, slot, x, y, w, h, payload=b""):
    return bytes((0, op, slot, x, y, w, h, len(payload))) + payload


def init(count, units64k=16, flags=0):
    return bytes((1, count, units64k, flags))


def fill(x, y, w, h, rgb):
    return bytes((2, x, y, w, h)) + rgb


def mask(first, runs):
    bits = [1 if first else 0]
    for r in runs:
        z = r.bit_length() - 1
        bits += [0] * z + [int(c) for c in bin(r)[2:]]
    bits += [0] * (-len(bits) % 8)
    return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


write("vncUpdateCache", "placeRestoreSave", bytes((3,)) +
      init(8) + cache(1, 2, 0, 0, 48, 32, mask(False, [8])) +
      fill(0, 0, 48, 32, b"\x10\x20\x30") + fill(16, 16, 16, 16, b"\xff\x00\x00") +
      cache(2, 2, 8, 8, 48, 32, mask(True, [6])) + bytes((5,)) +
      fill(0, 0, 64, 64, b"\x00\x00\x00") + cache(3, 2, 0, 0, 0, 0, mask(True, [1, 1, 4])) +
      cache(6, 2, 0, 0, 0, 0, mask(True, [6])) + cache(3, 2, 0, 0, 0, 0, mask(True, [6])))
write("vncUpdateCache", "modeChange", bytes((3,)) +
      init(4) + cache(1, 0, 0, 0, 32, 16, mask(False, [4])) +
      bytes((3, 0, 0, 8, 8, 7)) + cache(2, 0, 0, 0, 32, 16, mask(True, [2])) +
      bytes((4, 1)) + cache(3, 0, 0, 0, 0, 0, mask(True, [2])))
write("vncUpdateCache", "outOfTurn", bytes((0,)) +
      init(2) + cache(1, 0, 0, 0, 16, 16) + cache(1, 1, 0, 0, 16, 16) + bytes((5,)) +
      cache(2, 1, 0, 0, 16, 16) + init(200))


# Small forms of a hostile server's updates: a huge interlaced PNG
# declaration, deflated zeros where a JPEG belongs (alone and behind a
# JPEG), runs of size changes, and Zlib rectangles each a whole stream.
def zero_stream(size, head=b""):
    c = zlib.compressobj(9)
    s = c.compress(head) + c.flush(zlib.Z_FULL_FLUSH)
    z = bytes(1 << 20)
    s += c.compress(z) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(z) + c.flush(zlib.Z_FULL_FLUSH)
    while len(s) + len(again) <= size:
        s += again
    return s


def png_chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


huge_png = (b"\x89PNG\r\n\x1a\n" +
            png_chunk(b"IHDR", struct.pack(">IIBBBBB", 65535, 65535, 8, 2, 0, 0, 1)) +
            png_chunk(b"IDAT", zero_stream(2048)) + png_chunk(b"IEND", b""))
write("vncTight", "hostilePng", bytes((flags,)) + tight(0, 0, 16, 16, 0xA0, huge_png))
write("vncTight", "hostileDeflate", bytes((flags,)) +
      tight(0, 0, 16, 16, 0xC0, zero_stream(2048), jpeg_rect=True))
write("vncTight", "hostileDeflateTail", bytes((flags,)) +
      tight(0, 0, 24, 16, 0xC0, zero_stream(8192, jpeg), jpeg_rect=True))


def rect(x, y, w, h, encoding):
    return struct.pack(">HHHHi", x, y, w, h, encoding)


def update(rects, count):
    return struct.pack(">BBH", 0, 0, count) + rects


after_init = bytes((1, 0))
run = b"".join(rect(0, 0, 32 if i % 2 else 64, 64, -223) for i in range(301))
apart = b"".join(rect(0, 0, 60 + i, 64, -223) + rect(0, 0, 0, 0, 0x57535468) +
                 struct.pack(">I", i) for i in range(6))
write("vncDecode", "hostile-sizes", after_init + update(run, 301) + update(apart, 12))
pixels = bytes(range(256)) * 2
streams = b"".join(rect(8 * i, 0, 8, 16, 6) + struct.pack(">I", len(zlib.compress(pixels))) +
                   zlib.compress(pixels) for i in range(2))
write("vncDecode", "zlib-stream-end", after_init + update(streams, 2))
