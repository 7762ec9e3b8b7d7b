#!/usr/bin/env python3
"""Records a small RFB session for the decoder's replay tests and benchmarks.

usage: recordSession.py --port P --display :N --encodings 1,0 --out STREAM
                        --expect FB [--actions copyrect|none] [--seconds S]

Connects to the server on 127.0.0.1:P (RFB 3.8, security None, shared),
sends SetEncodings with the given numbers and no SetPixelFormat, asks for
the whole screen, and keeps asking for incremental updates while the
actions run on the server's display, until no update came for a second.
STREAM gets the server's bytes from ServerInit on, cut after the last
complete FramebufferUpdate; FB gets the framebuffer those updates build,
decoded here independently of the client, as 32-bit pixels in the
server's format (blue, green, red, 0). With --check-xwd the script also
compares it with the screen as `xwd -root` reads it and reports the
pixels that differ (Xvnc may leave a pixel of a moved window's border
out of its updates).
"""
import zlib

import argparse
import socket
import struct
import subprocess
import time


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


class Reader:
    def __init__(self, s):
        self.s = s
        self.log = bytearray()

    def read(self, n):
        data = recv_exact(self.s, n)
        self.log += data
        return data


class Framebuffer:
    def __init__(self, width, height):
        self.width = width
        self.pixels = bytearray(width * height * 4)
        self.inflater = zlib.decompressobj()

    def put(self, x, y, w, h, data):
        for j in range(h):
            at = ((y + j) * self.width + x) * 4
            self.pixels[at:at + w * 4] = data[j * w * 4:(j + 1) * w * 4]

    def copy(self, sx, sy, x, y, w, h):
        src = bytes(self.pixels)
        rows = [src[((sy + j) * self.width + sx) * 4:((sy + j) * self.width + sx + w) * 4]
                for j in range(h)]
        self.put(x, y, w, h, b"".join(rows))

    def screen(self):
        out = bytearray(self.pixels)
        out[3::4] = bytes(len(out) // 4)
        return bytes(out)


def read_update(r, bpp, fb):
    _, count = struct.unpack(">BH", r.read(3))
    for _ in range(count):
        x, y, w, h, enc = struct.unpack(">HHHHi", r.read(12))
        if enc == 0:
            fb.put(x, y, w, h, r.read(w * h * bpp))
        elif enc == 1:
            sx, sy = struct.unpack(">HH", r.read(4))
            fb.copy(sx, sy, x, y, w, h)
        elif enc == 6:
            (length,) = struct.unpack(">I", r.read(4))
            fb.put(x, y, w, h, fb.inflater.decompress(r.read(length)))
        else:
            raise ValueError("unexpected encoding %d" % enc)


def xwd_pixels(display, width, height):
    data = subprocess.run(["xwd", "-root", "-silent", "-display", display],
                          check=True, capture_output=True).stdout
    header_size, = struct.unpack(">I", data[0:4])
    fields = struct.unpack(">25I", data[0:100])
    bits_per_pixel = fields[11]
    bytes_per_line = fields[12]
    ncolors = fields[19]
    byte_order = fields[7]
    w, h = fields[4], fields[5]
    assert (w, h) == (width, height) and bits_per_pixel == 32
    start = header_size + ncolors * 12
    out = bytearray()
    for y in range(h):
        row = data[start + y * bytes_per_line:start + y * bytes_per_line + 4 * w]
        for x in range(w):
            p = row[4 * x:4 * x + 4]
            v = struct.unpack("<I" if byte_order == 0 else ">I", p)[0] & 0xFFFFFF
            out += struct.pack("<I", v)
    return bytes(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--display", required=True)
    p.add_argument("--encodings", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--expect", required=True)
    p.add_argument("--actions", default="none")
    p.add_argument("--check-xwd", action="store_true")
    args = p.parse_args()

    s = socket.create_connection(("127.0.0.1", args.port), timeout=10)
    version = recv_exact(s, 12)
    s.sendall(b"RFB 003.008\n")
    n = recv_exact(s, 1)[0]
    types = recv_exact(s, n)
    assert 1 in types, types
    s.sendall(b"\x01")
    assert recv_exact(s, 4) == b"\0\0\0\0"
    s.sendall(b"\x01")
    r = Reader(s)
    head = r.read(24)
    width, height = struct.unpack(">HH", head[:4])
    bpp = head[4] // 8
    assert bpp == 4
    fb = Framebuffer(width, height)
    (name_len,) = struct.unpack(">I", head[20:24])
    r.read(name_len)
    encs = [int(e) for e in args.encodings.split(",")]
    s.sendall(struct.pack(">BBH", 2, 0, len(encs)) + b"".join(struct.pack(">i", e) for e in encs))
    s.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, width, height))

    actions = []
    if args.actions == "copyrect":
        env = {"DISPLAY": args.display, "PATH": "/usr/bin:/bin"}
        subprocess.run(["xsetroot", "-solid", "#336699"], env=env, check=True)
        logo = subprocess.Popen(["xlogo", "-geometry", "40x30+10+10"], env=env)
        actions = [("wait", 0.5)]
        for pos in ((30, 20), (50, 40), (20, 50), (60, 10)):
            actions.append(("move", pos))
    quiet_since = time.monotonic()
    s.settimeout(0.2)
    last_cut = len(r.log)
    while True:
        try:
            t = r.read(1)[0]
        except socket.timeout:
            if actions:
                kind, arg = actions.pop(0)
                if kind == "wait":
                    time.sleep(arg)
                else:
                    wid = subprocess.run(["xdotool", "search", "--class", "xlogo"], env=env,
                                         capture_output=True, text=True).stdout.split()[0]
                    subprocess.run(["xdotool", "windowmove", wid, str(arg[0]), str(arg[1])],
                                   env=env, check=True)
                quiet_since = time.monotonic()
                continue
            if time.monotonic() - quiet_since > 2.0:
                break
            continue
        s.settimeout(10)
        assert t == 0, t
        read_update(r, bpp, fb)
        last_cut = len(r.log)
        s.settimeout(0.2)
        s.sendall(struct.pack(">BBHHHH", 3, 1, 0, 0, width, height))
        quiet_since = time.monotonic()
    with open(args.out, "wb") as f:
        f.write(bytes(r.log[:last_cut]))
    with open(args.expect, "wb") as f:
        f.write(fb.screen())
    if args.check_xwd:
        screen = xwd_pixels(args.display, width, height)
        differ = [i // 4 for i in range(0, len(screen), 4)
                  if screen[i:i + 3] != fb.screen()[i:i + 3]]
        print("pixels differing from xwd:", [(p % width, p // width) for p in differ])
    s.close()
    if args.actions == "copyrect":
        logo.terminate()


if __name__ == "__main__":
    main()
