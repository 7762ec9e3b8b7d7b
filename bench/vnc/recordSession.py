#!/usr/bin/env python3
"""Records an RFB session from a real server for the decode benchmarks.

usage: recordSession.py --port P --encodings 1,0 --out STREAM [--seconds S]

Connects to the server on 127.0.0.1:P (RFB 3.8, security None, shared),
sends SetEncodings with the given numbers (pseudo-encodings such as a
JPEG quality level included) and no SetPixelFormat, asks for the whole
screen, and asks for an incremental update after each one arrives, for
S seconds (20 by default) while whatever runs on the server's display
changes it. Bells and ServerCutText are left out. STREAM gets the server's bytes from ServerInit on, cut after
the last complete FramebufferUpdate. Updates are sized, not decoded:
Raw, CopyRect, Zlib and TightPNG (fill, JPEG and PNG) rectangles.
"""
import argparse
import socket
import struct
import time


class Reader:
    def __init__(self, s):
        self.s = s
        self.log = bytearray()

    def read(self, n):
        start = len(self.log)
        self.log += bytes(n)
        view = memoryview(self.log)[start:]
        got = 0
        while got < n:
            k = self.s.recv_into(view[got:], n - got)
            if k == 0:
                raise EOFError
            got += k
        data = bytes(view)
        view.release()
        return data


def compact_length(r):
    length = 0
    for i in range(3):
        b = r.read(1)[0]
        length |= (b & 0x7F if i < 2 else b) << (7 * i)
        if i == 2 or not b & 0x80:
            return length


def read_update(r, bpp):
    _, count = struct.unpack(">BH", r.read(3))
    for _ in range(count):
        x, y, w, h, enc = struct.unpack(">HHHHi", r.read(12))
        if enc == 0:
            r.read(w * h * bpp)
        elif enc == 1:
            r.read(4)
        elif enc == 6:
            (length,) = struct.unpack(">I", r.read(4))
            r.read(length)
        elif enc == -260:
            control = r.read(1)[0] >> 4
            if control == 8:
                r.read(3)
            elif control in (9, 10):
                r.read(compact_length(r))
            else:
                raise ValueError("unexpected TightPNG control %#x" % control)
        else:
            raise ValueError("unexpected encoding %d" % enc)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--encodings", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--seconds", type=float, default=20)
    args = p.parse_args()

    deadline = time.monotonic() + 30
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", args.port), timeout=10)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)
    s.settimeout(30)
    r = Reader(s)
    r.read(12)
    r.log.clear()
    s.sendall(b"RFB 003.008\n")
    n = r.read(1)[0]
    assert 1 in r.read(n)
    s.sendall(b"\x01")
    assert r.read(4) == b"\0\0\0\0"
    s.sendall(b"\x01")
    r.log.clear()
    head = r.read(24)
    width, height = struct.unpack(">HH", head[:4])
    bpp = head[4] // 8
    assert bpp == 4
    r.read(struct.unpack(">I", head[20:24])[0])
    encs = [int(e) for e in args.encodings.split(",")]
    s.sendall(struct.pack(">BBH", 2, 0, len(encs)) + b"".join(struct.pack(">i", e) for e in encs))
    s.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, width, height))
    end = time.monotonic() + args.seconds
    last_cut = len(r.log)
    while time.monotonic() < end:
        at = len(r.log)
        t = r.read(1)[0]
        if t == 3:
            # ServerCutText (an xterm's selection): left out of the recording.
            (length,) = struct.unpack(">3xi", r.read(7))
            r.read(abs(length))
            del r.log[at:]
            continue
        if t == 2:
            del r.log[at:]
            continue
        assert t == 0, t
        read_update(r, bpp)
        last_cut = len(r.log)
        s.sendall(struct.pack(">BBHHHH", 3, 1, 0, 0, width, height))
    s.close()
    with open(args.out, "wb") as f:
        f.write(bytes(r.log[:last_cut]))


if __name__ == "__main__":
    main()
