#!/usr/bin/env python3
"""A scripted RFB server for the VNC client's tests.

Listens on 127.0.0.1 (the port given, or a free one), prints the port on
the first line of its output, accepts one connection and plays a script
of steps, one JSON list per step, from the file named on the command line:

  ["send", "<hex>"]          send bytes
  ["sendtext", "<text>"]     send the text's bytes
  ["expect", "<hex>"]        read exactly these bytes; anything else fails
  ["expecttext", "<text>"]   the same for a text
  ["skip", n]                read and drop n bytes
  ["record", "<path>"]       read until the client closes, writing every
                             byte to the file, then end
  ["tee", "<path>"]          from now on write every byte read to the file
                             in the background while the script goes on
                             (no reading step may follow)
  ["wait", seconds]          sleep (bounded: at most 5 seconds)
  ["waitfile", "<path>"]     wait until the file exists (bounded by --timeout)
  ["close"]                  close the connection

Any failure prints "FAIL <reason>" and exits with status 1; a script that
ran to its end prints "DONE". The whole run is bounded by --timeout.
"""

import argparse
import json
import os
import socket
import sys
import threading
import time


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError("connection closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def record(conn, path):
    with open(path, "wb") as out:
        while True:
            try:
                chunk = conn.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            out.write(chunk)
            out.flush()


def wait_file(path, deadline):
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise TimeoutError("no file %s" % path)
        time.sleep(0.02)


def run(conn, steps, deadline):
    for step in steps:
        op = step[0]
        if op == "send":
            conn.sendall(bytes.fromhex(step[1]))
        elif op == "sendtext":
            conn.sendall(step[1].encode())
        elif op in ("expect", "expecttext"):
            want = bytes.fromhex(step[1]) if op == "expect" else step[1].encode()
            got = read_exact(conn, len(want))
            if got != want:
                raise ValueError("expected %s, got %s" % (want.hex(), got.hex()))
        elif op == "skip":
            read_exact(conn, step[1])
        elif op == "record":
            record(conn, step[1])
            return
        elif op == "tee":
            threading.Thread(target=record, args=(conn, step[1]), daemon=True).start()
        elif op == "wait":
            time.sleep(min(float(step[1]), 5.0))
        elif op == "waitfile":
            wait_file(step[1], deadline)
        elif op == "close":
            conn.shutdown(socket.SHUT_RDWR)
            conn.close()
            return
        else:
            raise ValueError("unknown step %r" % (op,))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("script")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=300.0)
    args = parser.parse_args()
    with open(args.script) as f:
        steps = [json.loads(line) for line in f if line.strip()]

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(1)
    listener.settimeout(args.timeout)
    print(listener.getsockname()[1], flush=True)
    try:
        conn, _ = listener.accept()
        conn.settimeout(args.timeout)
        run(conn, steps, time.monotonic() + args.timeout)
    except Exception as e:  # the test reads the reason
        print("FAIL %s" % e, flush=True)
        sys.exit(1)
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
