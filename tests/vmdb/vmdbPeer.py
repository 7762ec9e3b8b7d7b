#!/usr/bin/env python3
"""A database peer on an inherited socket, speaking the pipe's wire format.

usage: vmdbPeer.py FD SCRIPT

SCRIPT is a JSON list of steps, run in order:
  ["send", [field, ...]]   one message: each field framed as its length in
                           lower-case hexadecimal, a space and its bytes,
                           then the zero byte
  ["raw", text]            the text's bytes as they stand
  ["recv"]                 reads one message and prints it on one line,
                           "\\n" for line feeds, "\\0" for the final zero
  ["serve", TABLE, N]      plays a scripted publisher: reads N messages,
                           prints each as "recv" does and answers one
                           whose first field is a key of TABLE with the
                           message of fields TABLE holds for it
  ["close"]                closes the socket

Every message printed is parsed field by field, so a framing fault of
the other side ends the peer with "bad frame".
"""

import json
import os
import socket
import sys


class Peer:
    def __init__(self, fd):
        self.sock = socket.socket(fileno=fd)
        self.sock.settimeout(5)
        self.buf = b""

    def byte(self):
        while not self.buf:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError
            self.buf += data
        b, self.buf = self.buf[:1], self.buf[1:]
        return b

    def message(self):
        """The raw bytes of one message and its fields."""
        raw = b""
        fields = []
        while True:
            b = self.byte()
            raw += b
            if b == b"\0":
                return raw, fields
            digits = b
            while True:
                b = self.byte()
                raw += b
                if b == b" ":
                    break
                if b not in b"0123456789abcdef":
                    raise ValueError("bad frame")
                digits += b
            n = int(digits, 16)
            field = b""
            for _ in range(n):
                field += self.byte()
            raw += field
            fields.append(field)

    def send(self, fields):
        out = b""
        for f in fields:
            data = f.encode("latin-1")
            out += b"%x " % len(data) + data
        self.sock.sendall(out + b"\0")


def show(raw):
    return raw.decode("latin-1").replace("\\", "\\\\").replace("\n", "\\n").replace("\0", "\\0")


def main():
    peer = Peer(int(sys.argv[1]))
    for step in json.loads(sys.argv[2]):
        kind = step[0]
        if kind == "send":
            peer.send(step[1])
        elif kind == "raw":
            peer.sock.sendall(step[1].encode("latin-1"))
        elif kind == "recv":
            raw, _ = peer.message()
            print(show(raw), flush=True)
        elif kind == "serve":
            table, count = step[1], step[2]
            for _ in range(count):
                raw, fields = peer.message()
                print(show(raw), flush=True)
                first = fields[0].decode("latin-1") if fields else None
                if first in table:
                    peer.send(table[first])
        elif kind == "close":
            peer.sock.close()
            return
    os._exit(0)


if __name__ == "__main__":
    try:
        main()
    except EOFError:
        print("eof", flush=True)
    except (ValueError, socket.timeout) as e:
        print("peer:", e, flush=True)
        sys.exit(1)
