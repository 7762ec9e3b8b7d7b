#!/usr/bin/env python3
"""A user interface for the display process's tests.

usage: uiHarness.py --dorvik PATH [options] [-- extra arguments]

It makes the three descriptors the display process inherits:
  - the database pipe, a socketpair(AF_UNIX, SOCK_STREAM), on which it
    subscribes to /vm/#1/kvr/ and reads for as long as the process runs,
    answering every event that asks for an answer with --answer (0), or
    never with --no-answer; --close-database closes it once subscribed,
    --close-database-after-control once the control channel's end below
    has finished;
  - the control pipe, given the 32-byte socket name (31 characters and a
    NUL) and the 40-byte token (or only their first --control-bytes),
    then closed;
  - the hand-over socket, a socketpair(AF_UNIX, SOCK_SEQPACKET), on which
    it hands over the server connection;
runs
  tessil-dorvik -@ "vm=1;gui=true;vmdbPipeHandle=D;kvrctrlPipeHandle=C"
                -H H --protocol 2 [--log F] [extra arguments]
and hands the connection over in the form --handover names:
  fd        the 736-byte parameter block with one SCM_RIGHTS descriptor, a
            TCP socket connected to a listener of the harness on loopback
            (with --server HOST:PORT, connected to that server instead;
            with --peer-close the harness closes its end at once)
  twofds    the same with two descriptors
  nofd      the block alone
  close     closes its end of the hand-over socket
  url       the 6880-byte URL message (block, WebSocket URL, console-proxy
            target, HTTP proxy)
  url-nonul the URL message with a URL that fills its field without a NUL
  none      nothing (a --wait-for-vnc session)

With --control it also plays the control channel's user-interface end:
once the socket exists it connects, sends the 49-byte hello (0xf4812bb5,
version 54, sandbox 0, token), with each --control-connect HOST:PORT:SECRET
an RKVRConnectToVNC (160), then an AsyncScreenshotRequest (170); it answers
every UIFence (40) with UIFencePassed (41), notes RKVRConnected (161),
RKVRDisconnected (162) and NotifyScreenChange (120) (the last screen as
"index:x,y,WxH:present"), reads the
AsyncScreenshotResponse (171) and closes with CloseKVRControl (22) -
with --control-await-connected only once RKVRConnected has arrived too;
with --report-tcp it first prints "dorvik.tcpPeers=" with the remote ports
of the program's established TCP sockets. With --control-silent another
peer connects first and never says its hello ("control.silentHeld=" the
seconds until the program closed it), and the user interface's end
connects once it has; with --control-retry that end connects again, every
200 ms, while the program closes it before answering the hello
("control.attempts=").

With --db STEP (repeatable) the database end plays a user interface once
it has subscribed, one step after the other:
  set:REL=VALUE     writes VALUE at ROOT+REL (REL may name a "##" element)
  wait:REL=VALUE    waits until the published value is VALUE (a "*" in REL
                    matches any path component)
  waitlog:TEXT      waits until the log file (--log) holds TEXT
  report:REL        prints "db.REL=" with the published value
and prints "db.steps=done" after the last; a wait that times out prints
"db.timeout=" with its step and ends the script. With --window HOSTWINDOW
the control end defines one window on that host window (id 0, mouse and
grab allowed, 1280x1024 at the origin) instead of the screenshot request,
and keeps the session until the database script has ended.

With --screenshot-dir DIR the control end stays connected instead: for
each file DIR/request.N that appears (N = 1, 2, ...; its text "1" asks
for one combined image) it sends an AsyncScreenshotRequest and writes
the answer's images as DIR/shot.N.I.png, with one line "index x y width
height present size" each in DIR/shot.N.txt, then DIR/done.N; a file
DIR/stop closes the channel. Likewise for each file DIR/ping.N it sends a
Ping (11) with sequence number N and, once the PingResponse comes, writes
DIR/pong.N with the seconds from the one to the other; each
NotifyScreenChange is written to DIR/screen as "index:x,y,WxH:present".
DIR/events lists, one a line and in the order they happened, "request N"
and "ping N" as each is sent and "done N" and "pong N" as each answer is
read.
With --define-window WxH it first creates a
plain X window of that size on $DISPLAY (python3-xlib), reports its id as
"window=", and defines window 0 over the control channel to show the
top left W x H of the guest desktop in it.

With --stop-on-log TEXT it sends SIGTERM once the log file (--log) holds
TEXT and --stop-delay seconds more have passed: a session that nothing
else can end. --stop-on-file PATH does the same once the file exists.

It prints "key=value" lines: what it sent, what it read, "port=" of the
loopback listener and last "exit=" with the process's status (a negative
number for a signal, "exit=timeout" when it had to be killed). Every wait
is bounded; --timeout bounds the whole run.
"""

import argparse
import os
import pwd
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

MAGIC = 0xF4812BB5
VERSION = 54
TOKEN = bytes(range(0x41, 0x41 + 40))
# 31 characters, different for every run, so runs side by side never meet.
SOCKET_NAME = "tessil-ui-harness-" + os.urandom(7).hex()[:13]

BLOCK_SIZE = 736
URL_SIZE = 2048
MESSAGE_SIZE = 6880

UI_FENCE = 40
UI_FENCE_PASSED = 41
PING = 11
PING_RESPONSE = 12
CLOSE_KVR_CONTROL = 22
NOTIFY_SCREEN_CHANGE = 120
RKVR_CONNECT_TO_VNC = 160
RKVR_CONNECTED = 161
RKVR_DISCONNECTED = 162
ASYNC_SCREENSHOT_REQUEST = 170
ASYNC_SCREENSHOT_RESPONSE = 171
DEFINE_WINDOW = 60
SCREENSHOT_HEAD = 838
MAX_SCREENS = 32
NO_GROUP = 0xFFFFFFFF
WINDOW_RENDERING = 0x4


def report(key, value):
    print(f"{key}={value}", flush=True)


def field(text, size, terminated=True):
    data = text.encode()
    if terminated:
        if len(data) >= size:
            raise ValueError(f"{text!r} does not fit {size} bytes")
        return data + b"\0" * (size - len(data))
    return (data * (size // max(1, len(data)) + 1))[:size]


def block(args):
    return (field(args.host, 512) + field(args.thumbprint, 192) +
            field(args.ticket, 32))


def url_message(args, terminated=True):
    return (block(args) + field(args.url, URL_SIZE, terminated) +
            field(args.target, URL_SIZE) + field(args.proxy, URL_SIZE))


class DatabaseSubscriber(threading.Thread):
    """The user interface's database end: a subscriber of the kvr subtree.

    It sends VERSION, subscribes to ROOT, keeps every tuple it is sent and
    reads until the pipe closes, so the publisher never stalls. Every event
    record that asks for an answer (its "prompt" set, "input/choice" not)
    is answered by writing "input/choice" (--answer), unless --no-answer.
    With --close-database it closes the pipe once the subscription is
    complete.
    """

    def __init__(self, sock, root, answer, close_after_subscribe, steps=(), log=None,
                 deadline=None):
        super().__init__(daemon=True)
        self.steps = list(steps)
        self.log = log
        self.deadline = deadline
        self.script_done = threading.Event()
        if not self.steps:
            self.script_done.set()
        self.sock = sock
        self.root = root
        self.answer = answer
        self.close_after_subscribe = close_after_subscribe
        self.buf = b""
        self.count = 0
        self.tuples = {}      # path -> [seq, value]
        self.seqs = {}        # path -> last sequence number, unsets included
        self.defaults = {}    # schema path -> default
        self.answered = set()
        self.lines = []

    def note(self, key, value):
        self.lines.append((key, value))

    def recv_message(self):
        while b"\0" not in self.buf or not self.complete():
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return None
            if data is None:
                return None
            if not data:
                raise EOFError
            self.count += len(data)
            self.buf += data
        return self.take_message()

    def complete(self):
        """Whether the buffer starts with a whole message."""
        i = 0
        b = self.buf
        while i < len(b):
            if b[i] == 0:
                return True
            sp = b.find(b" ", i)
            if sp < 0:
                return False
            n = int(b[i:sp], 16)
            i = sp + 1 + n
        return False

    def take_message(self):
        fields = []
        i = 0
        b = self.buf
        while b[i] != 0:
            sp = b.find(b" ", i)
            n = int(b[i:sp], 16)
            fields.append(b[sp + 1:sp + 1 + n].decode("latin-1"))
            i = sp + 1 + n
        self.buf = b[i + 1:]
        return fields

    def send(self, fields):
        out = b""
        for f in fields:
            data = f.encode("latin-1")
            out += b"%x " % len(data) + data
        # A process that went away must not take the harness with it.
        self.sock.sendall(out + b"\0", socket.MSG_NOSIGNAL)

    @staticmethod
    def records(fields, start):
        """The records of the section at start, and the index after it."""
        records = []
        i = start
        while i < len(fields):
            if fields[i] == "\n":
                return records, i + 1
            record = []
            while i < len(fields) and fields[i] != "\n":
                record.append(fields[i])
                i += 1
            records.append(record)
            i += 1
        return records, i

    def sections(self, fields):
        """(kind, argument, records) of each section of a message."""
        i = 0
        while i < len(fields):
            kind = fields[i]
            arg = None
            i += 1
            if fields[i] != "\n":
                arg = fields[i]
                i += 1
            i += 1
            records, i = self.records(fields, i)
            yield kind, arg, records

    @staticmethod
    def schema_path(path):
        return "/".join("#" if c.startswith("#") and not c.startswith("##") else
                        "##" if c.startswith("##") else c for c in path.split("/"))

    def apply(self, kind, root, records):
        previous = ""
        for r in records:
            shared = int(r[1])
            rel = previous[:shared] + r[2]
            previous = rel
            path = (root + rel).rstrip("/")
            if kind == "SCHEMA":
                self.defaults[self.schema_path(path)] = r[5]
            elif r[0] == "1":
                self.tuples[path] = [int(r[3], 16), r[4]]
                self.seqs[path] = int(r[3], 16)
            elif r[0] == "2":
                if len(r) > 3 and r[3]:
                    self.seqs[path] = int(r[3], 16)
                else:
                    self.seqs[path] = self.seqs.get(path, 0) + 1
                for p in [p for p in self.tuples if p == path or p.startswith(path + "/")]:
                    del self.tuples[p]

    def value(self, path):
        if path in self.tuples:
            return self.tuples[path][1]
        return self.defaults.get(self.schema_path(path), "(none)")

    def holds(self, rel, value):
        if "*" not in rel:
            return self.value(self.root + rel) == value
        pattern = (self.root + rel).split("/")
        return any(v == value and len(p.split("/")) == len(pattern) and
                   all(a == "*" or a == b for a, b in zip(pattern, p.split("/")))
                   for p, (_, v) in self.tuples.items())

    def log_holds(self, text):
        try:
            with open(self.log, errors="replace") as f:
                return text in f.read()
        except (OSError, TypeError):
            return False

    def run_steps(self):
        """Runs the script's steps until one has to wait."""
        while self.steps and not self.script_done.is_set():
            kind, _, arg = self.steps[0].partition(":")
            rel, _, value = arg.partition("=")
            if kind == "set":
                path = self.root + rel
                seq = self.seqs.get(path, 0) + 1
                self.seqs[path] = seq
                self.send(["TUPLES", self.root, "\n", "1", "0", rel, "%x" % seq, value,
                           "\n", "\n"])
            elif kind == "wait" and not self.holds(rel, value):
                break
            elif kind == "waitlog" and not self.log_holds(arg):
                break
            elif kind == "report":
                self.note("db." + rel, self.value(self.root + rel))
            self.steps.pop(0)
        if self.steps and self.deadline is not None and time.monotonic() > self.deadline:
            self.note("db.timeout", self.steps[0])
            self.steps = []
            self.script_done.set()
        if not self.steps and not self.script_done.is_set():
            self.note("db.steps", "done")
            self.script_done.set()

    def answer_events(self):
        base = self.root + "msg/event/"
        for path, (seq, value) in list(self.tuples.items()):
            if not (path.startswith(base) and path.endswith("/prompt") and value == "1"):
                continue
            event = path[:-len("/prompt")]
            if event in self.answered or event + "/input/choice" in self.tuples:
                continue
            self.answered.add(event)
            self.note("database.event", ",".join(
                [event[len(base):], self.value(event + "/type"),
                 self.value(event + "/choiceType"), self.value(event + "/id")]))
            if self.answer is None:
                continue
            rel = event[len(self.root):] + "/input/choice/"
            self.send(["TUPLES", self.root, "\n", "1", "0", rel, "1", str(self.answer),
                       "\n", "\n"])

    def run(self):
        try:
            self.send(["VERSION", "\n", "1", "2", "\n", "\n"])
            subscribed = False
            published = False
            if self.steps:
                self.sock.settimeout(0.05)
            while True:
                fields = self.recv_message()
                if fields is None:
                    if published:
                        self.run_steps()
                    continue
                for kind, arg, records in self.sections(fields):
                    if kind == "VERSION":
                        self.note("database.version", ",".join(records[0]))
                    elif kind == "STATUS":
                        if not subscribed:
                            self.note("database.status", arg)
                            self.send(["SUBSCRIBE", "\n", self.root, "\n", "\n"])
                            subscribed = True
                        else:
                            self.note("database.answerStatus", arg)
                    elif kind in ("SCHEMA", "TUPLES"):
                        self.apply(kind, arg, records)
                    elif kind == "PUBLISH":
                        published = True
                        self.note("database.schema", len(self.defaults))
                        self.note("database.remote.connected",
                                  self.value(self.root + "remote/connected"))
                        if self.close_after_subscribe:
                            self.note("database", "closed")
                            self.sock.close()
                            return
                self.answer_events()
                if published:
                    self.run_steps()
        except (OSError, EOFError, ValueError, IndexError):
            self.script_done.set()
            return


def screenshot_images(body):
    """(index, x, y, width, height, present, png) of each screen of an answer."""
    sizes = struct.unpack_from(f"<{MAX_SCREENS}I", body, 0)
    images = []
    at = SCREENSHOT_HEAD - 6
    for i in range(MAX_SCREENS):
        # Slots with data are the images; the combined one has index 0xFFFFFFFF.
        index, x, y, w, h, present, _ = struct.unpack_from("<IiiIIBB", body, 128 + 22 * i)
        if sizes[i] != 0:
            images.append((index, x, y, w, h, present, body[at:at + sizes[i]]))
            at += sizes[i]
    return images


def shown_window(width, height):
    """A plain mapped X window on $DISPLAY, and the DefineWindow body showing the guest in it."""
    from Xlib import X, display
    d = display.Display()
    screen = d.screen()
    window = screen.root.create_window(0, 0, width, height, 0, screen.root_depth,
                                       X.InputOutput, X.CopyFromParent,
                                       background_pixel=screen.black_pixel)
    window.set_wm_name("guest screen")
    window.map()
    d.sync()
    rect = (0, 0, width, height)
    # The destination: the host window, no surface, its generation and size, drawn by us.
    body = struct.pack("<IBI4iI2iI4iQQ3IB100s", 0, WINDOW_RENDERING, NO_GROUP, *rect, 0, 0, 0,
                       1, *rect, window.id, 0, 0, width, height, 0, b"")
    return d, window.id, body


class ControlPeer(threading.Thread):
    """The control channel's user-interface end."""

    def __init__(self, path, deadline, connect=None, await_connected=False, window=None,
                 script_done=None, screenshot_dir=None, shown=None, pid=None,
                 report_tcp=False, retry=False, after=None):
        super().__init__(daemon=True)
        self.path = path
        self.deadline = deadline
        self.connect = connect or []
        self.retry = retry
        self.after = after
        self.pid = pid
        self.report_tcp = report_tcp
        self.await_connected = await_connected
        self.window = window
        self.script_done = script_done
        self.screenshot_dir = screenshot_dir
        self.shown = shown
        self.lines = []

    def note(self, key, value):
        self.lines.append((key, value))

    def recv_exact(self, sock, n, wait=True):
        data = b""
        while len(data) < n:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError
            # Without wait, a message that has not begun within 50 ms is not waited for.
            sock.settimeout(left if wait or data else min(left, 0.05))
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def send(self, sock, cmd, body):
        sock.sendall(struct.pack("<HI", cmd, 6 + len(body)) + body)

    def say_hello(self):
        """Connects and says the hello; with retry, again while the place is taken."""
        attempts = 0
        while True:
            attempts += 1
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.settimeout(max(0.1, self.deadline - time.monotonic()))
                try:
                    sock.connect(self.path)
                except ConnectionRefusedError:
                    # The socket's file exists a moment before it listens.
                    if time.monotonic() + 0.05 > self.deadline:
                        raise
                    sock.close()
                    time.sleep(0.05)
                    continue
                # A peer dropped at once must not end the harness with SIGPIPE.
                sock.sendall(struct.pack("<IIB", MAGIC, VERSION, 0) + TOKEN, socket.MSG_NOSIGNAL)
                hello = self.recv_exact(sock, 9)
                if self.retry:
                    self.note("control.attempts", attempts)
                return sock, hello
            except (OSError, EOFError):
                sock.close()
                if not self.retry or time.monotonic() + 0.2 > self.deadline:
                    raise
                time.sleep(0.2)

    def run(self):
        while not os.path.exists(self.path):
            if time.monotonic() > self.deadline:
                self.note("control", "no socket")
                return
            time.sleep(0.02)
        if self.after is not None:
            self.after.wait(max(0, self.deadline - time.monotonic()))
        try:
            sock, hello = self.say_hello()
            magic, version, _ = struct.unpack("<IIB", hello)
            self.note("control.hello", f"{magic:#x},{version}")
            for host, port, secret in self.connect:
                self.send(sock, RKVR_CONNECT_TO_VNC, struct.pack("<I", port) + host.encode() +
                          b"\0" + secret.encode() + b"\0")
                self.note("control.sent", RKVR_CONNECT_TO_VNC)
            if self.shown is not None:
                self.send(sock, DEFINE_WINDOW, self.shown)
                self.note("control.sent", DEFINE_WINDOW)
            if self.screenshot_dir is not None:
                self.serve_screenshots(sock)
                return
            if self.window is not None:
                self.send(sock, DEFINE_WINDOW, window_definition(self.window))
                self.note("control.sent", DEFINE_WINDOW)
            else:
                self.send(sock, ASYNC_SCREENSHOT_REQUEST, b"\0")
                self.note("control.sent", ASYNC_SCREENSHOT_REQUEST)
            screenshot = connected = False
            screens = 0

            def finished():
                if self.window is not None:
                    return self.script_done.is_set()
                return screenshot and (connected or not self.await_connected)

            while not finished():
                try:
                    header = self.recv_exact(sock, 6, wait=self.window is None)
                except socket.timeout:
                    continue
                cmd, length = struct.unpack("<HI", header)
                if length < 6:
                    self.note("control", f"bad length {length}")
                    return
                body = self.recv_exact(sock, length - 6)
                if cmd == UI_FENCE:
                    self.send(sock, UI_FENCE_PASSED, body)
                    self.note("control.fence", struct.unpack("<Q", body[:8])[0])
                elif cmd == RKVR_CONNECTED:
                    connected = True
                    self.note("control.connected", 1)
                elif cmd == RKVR_DISCONNECTED:
                    self.note("control.disconnected", struct.unpack("<I", body[:4])[0])
                elif cmd == NOTIFY_SCREEN_CHANGE:
                    screens += 1
                    self.note("control.screenChanges", screens)
                    index, x, y, w, h, present = struct.unpack("<IiiIIB", body[:21])
                    self.note("control.screen", f"{index}:{x},{y},{w}x{h}:{present}")
                elif cmd == ASYNC_SCREENSHOT_RESPONSE:
                    screenshot = True
                    self.note("control.screenshot", length)
            if self.report_tcp:
                self.note("dorvik.tcpPeers", tcp_peers(self.pid))
            self.send(sock, CLOSE_KVR_CONTROL, b"\0")
            self.note("control.sent", CLOSE_KVR_CONTROL)
        except (OSError, EOFError, TimeoutError) as e:
            self.note("control", f"ended: {type(e).__name__}")


    def serve_screenshots(self, sock):
        """Sends a screenshot request for each request file, until the stop file."""
        d = self.screenshot_dir
        pending = None
        n = 1
        pings = {}
        ping_n = 1
        buf = b""

        def write_file(name, text):
            # Whole or not at all for the test that reads it.
            with open(os.path.join(d, name + ".part"), "w") as f:
                f.write(text)
            os.replace(os.path.join(d, name + ".part"), os.path.join(d, name))

        def event(text):
            with open(os.path.join(d, "events"), "a") as f:
                f.write(text + "\n")

        while time.monotonic() < self.deadline:
            if os.path.exists(os.path.join(d, f"ping.{ping_n}")):
                pings[ping_n] = time.monotonic()
                self.send(sock, PING, struct.pack("<I", ping_n))
                event(f"ping {ping_n}")
                ping_n += 1
            if pending is None and os.path.exists(os.path.join(d, f"request.{n}")):
                with open(os.path.join(d, f"request.{n}")) as f:
                    combine = f.read().strip() == "1"
                self.send(sock, ASYNC_SCREENSHOT_REQUEST, b"\1" if combine else b"\0")
                event(f"request {n}")
                pending = n
                n += 1
            if pending is None and os.path.exists(os.path.join(d, "stop")):
                self.send(sock, CLOSE_KVR_CONTROL, b"\0")
                self.note("control.sent", CLOSE_KVR_CONTROL)
                return
            ready, _, _ = select.select([sock], [], [], 0.02)
            if not ready:
                continue
            data = sock.recv(1 << 20)
            if not data:
                raise EOFError
            buf += data
            while len(buf) >= 6:
                cmd, length = struct.unpack_from("<HI", buf, 0)
                if length < 6:
                    self.note("control", f"bad length {length}")
                    return
                if len(buf) < length:
                    break
                body, buf = buf[6:length], buf[length:]
                if cmd == UI_FENCE:
                    self.send(sock, UI_FENCE_PASSED, body)
                    self.note("control.fence", struct.unpack("<Q", body[:8])[0])
                elif cmd == RKVR_CONNECTED:
                    self.note("control.connected", 1)
                elif cmd == RKVR_DISCONNECTED:
                    self.note("control.disconnected", struct.unpack("<I", body[:4])[0])
                elif cmd == PING_RESPONSE and len(body) >= 4:
                    seq = struct.unpack("<I", body[:4])[0]
                    if seq in pings:
                        write_file(f"pong.{seq}", f"{time.monotonic() - pings.pop(seq):.3f}\n")
                        event(f"pong {seq}")
                elif cmd == NOTIFY_SCREEN_CHANGE:
                    index, x, y, w, h, present = struct.unpack("<IiiIIB", body[:21])
                    write_file("screen", f"{index}:{x},{y},{w}x{h}:{present}\n")
                elif cmd == ASYNC_SCREENSHOT_RESPONSE and pending is not None:
                    lines = []
                    for i, (index, x, y, w, h, present, png) in enumerate(screenshot_images(body)):
                        with open(os.path.join(d, f"shot.{pending}.{i}.png"), "wb") as f:
                            f.write(png)
                        lines.append(f"{index} {x} {y} {w} {h} {present} {len(png)}\n")
                    with open(os.path.join(d, f"shot.{pending}.txt"), "w") as f:
                        f.writelines(lines)
                    with open(os.path.join(d, f"done.{pending}"), "w"):
                        pass
                    event(f"done {pending}")
                    self.note("control.screenshot", length)
                    pending = None
        self.note("control", "ended: timeout")


class SilentPeer(threading.Thread):
    """A control peer that connects and never says its hello."""

    def __init__(self, path, deadline):
        super().__init__(daemon=True)
        self.path = path
        self.deadline = deadline
        self.connected = threading.Event()
        self.lines = []

    def run(self):
        try:
            while True:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    sock.connect(self.path)
                    break
                except (FileNotFoundError, ConnectionRefusedError):
                    # Not there yet, or there a moment before it listens.
                    sock.close()
                    if time.monotonic() > self.deadline:
                        raise
                    time.sleep(0.02)
        except OSError as e:
            self.connected.set()
            self.lines.append(("control.silent", f"no connect: {type(e).__name__}"))
            return
        start = time.monotonic()
        self.connected.set()
        try:
            while time.monotonic() < self.deadline:
                sock.settimeout(max(0.1, self.deadline - time.monotonic()))
                if not sock.recv(4096):
                    break
        except OSError:
            pass
        sock.close()
        self.lines.append(("control.silentHeld", f"{time.monotonic() - start:.1f}"))


def tcp_peers(pid):
    """The remote ports of the process's established TCP sockets, sorted, comma-separated."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    ports = []
    for table in ("tcp", "tcp6"):
        try:
            with open(f"/proc/{pid}/net/{table}") as f:
                rows = f.readlines()[1:]
        except OSError:
            continue
        for row in rows:
            cols = row.split()
            if cols[3] == "01" and cols[9] in inodes:
                ports.append(int(cols[2].rsplit(":", 1)[1], 16))
    return ",".join(str(p) for p in sorted(ports))


def window_definition(host_window):
    """DefineWindow's body: window 0, mouse and grab allowed, 1280x1024 at the origin."""
    rect = struct.pack("<4i", 0, 0, 1280, 1024)
    host_dest = struct.pack("<QQ3IB", host_window, 0, 0, 1280, 1024, 0) + b"\0" * 100
    return (struct.pack("<IBI", 0, 0x3, 0xFFFFFFFF) + rect + struct.pack("<I2iI", 0, 0, 0, 1) +
            rect + host_dest)


def hand_over(args, sock):
    if args.handover == "none":
        return None
    if args.handover == "close":
        sock.close()
        report("handover", "closed")
        return None
    if args.handover in ("url", "url-nonul"):
        sock.sendmsg([url_message(args, args.handover == "url")])
        report("handover", args.handover)
        return None

    if args.server:
        host, port = args.server.rsplit(":", 1)
        client = socket.create_connection((host, int(port)), timeout=5)
        listener = server = None
        report("port", port)
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(2)
        report("port", listener.getsockname()[1])
        client = socket.create_connection(listener.getsockname(), timeout=5)
        server, _ = listener.accept()
        if args.peer_close:
            server.close()
            server = None
    fds = {"fd": [client.fileno()], "twofds": [client.fileno(), client.fileno()],
           "nofd": []}[args.handover]
    ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack(f"{len(fds)}i", *fds))]
    sock.sendmsg([block(args)], ancillary if fds else [])
    client.close()
    report("handover", args.handover)
    return [s for s in (listener, server) if s is not None]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dorvik", required=True)
    p.add_argument("--log")
    p.add_argument("--handover", default="fd",
                   choices=["fd", "twofds", "nofd", "close", "url", "url-nonul", "none"])
    p.add_argument("--host", default="server.example.test")
    p.add_argument("--thumbprint", default="")
    p.add_argument("--ticket", default="")
    p.add_argument("--url", default="wss://127.0.0.1:1/console")
    p.add_argument("--target", default="")
    p.add_argument("--proxy", default="")
    p.add_argument("--control-bytes", type=int, default=72)
    p.add_argument("--answer", type=int, default=0)
    p.add_argument("--no-answer", action="store_true")
    p.add_argument("--close-database", action="store_true")
    p.add_argument("--close-database-after-control", action="store_true")
    p.add_argument("--server")
    p.add_argument("--peer-close", action="store_true")
    p.add_argument("--control", action="store_true")
    p.add_argument("--control-dir")
    p.add_argument("--control-connect", action="append", default=[])
    p.add_argument("--control-await-connected", action="store_true")
    p.add_argument("--report-tcp", action="store_true")
    p.add_argument("--control-silent", action="store_true")
    p.add_argument("--control-retry", action="store_true")
    p.add_argument("--screenshot-dir")
    p.add_argument("--define-window")
    p.add_argument("--stop-on-log")
    p.add_argument("--stop-on-file")
    p.add_argument("--stop-delay", type=float, default=0)
    p.add_argument("--timeout", type=float, default=30)
    p.add_argument("--db", action="append", default=[])
    p.add_argument("--window", type=lambda v: int(v, 0))
    p.add_argument("extra", nargs="*")
    args = p.parse_args()
    deadline = time.monotonic() + args.timeout

    db_ui, db_kvr = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    ctrl_read, ctrl_write = os.pipe()
    ho_ui, ho_kvr = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    inherited = [db_kvr.fileno(), ctrl_read, ho_kvr.fileno()]
    for fd in inherited:
        os.set_inheritable(fd, True)
    os.write(ctrl_write, (SOCKET_NAME.encode() + b"\0" + TOKEN)[:args.control_bytes])
    os.close(ctrl_write)

    argv = [args.dorvik, "-@",
            f"vm=1;gui=true;vmdbPipeHandle={db_kvr.fileno()};"
            f"kvrctrlPipeHandle={ctrl_read}",
            "-H", str(ho_kvr.fileno()), "--protocol", "2"]
    if args.log:
        argv += ["--log", args.log]
    argv += args.extra
    proc = subprocess.Popen(argv, pass_fds=inherited, stdin=subprocess.DEVNULL)
    for fd in (db_kvr.fileno(), ctrl_read, ho_kvr.fileno()):
        os.close(fd)
    db_kvr.detach()
    ho_kvr.detach()

    reader = DatabaseSubscriber(db_ui, "/vm/#1/kvr/",
                                None if args.no_answer else args.answer,
                                args.close_database, args.db, args.log, deadline - 2)
    reader.start()
    control = None
    silent = None
    if args.control:
        directory = args.control_dir or f"/tmp/tessil-{pwd.getpwuid(os.geteuid()).pw_name}/kvrctrl"
        connect = []
        for target in args.control_connect:
            host, port, secret = target.split(":", 2)
            connect.append((host, int(port), secret))
        shown = None
        if args.define_window:
            width, height = (int(v) for v in args.define_window.split("x"))
            x_display, window_id, shown = shown_window(width, height)
            report("window", hex(window_id))
        path = os.path.join(directory, SOCKET_NAME)
        if args.control_silent:
            silent = SilentPeer(path, deadline)
            silent.start()
        control = ControlPeer(path, deadline, connect, args.control_await_connected,
                              args.window, reader.script_done, args.screenshot_dir, shown,
                              proc.pid, args.report_tcp, args.control_retry,
                              silent.connected if silent is not None else None)
        control.start()

    kept = hand_over(args, ho_ui)

    status = None
    stop_at = None
    db_closed = False
    while status is None and time.monotonic() < deadline:
        if (args.close_database_after_control and not db_closed and control is not None
                and not control.is_alive()):
            time.sleep(0.3)
            db_ui.shutdown(socket.SHUT_RDWR)
            db_closed = True
        try:
            status = proc.wait(timeout=0.05)
        except subprocess.TimeoutExpired:
            pass
        if status is None and ((args.stop_on_log and args.log) or args.stop_on_file):
            if stop_at is None:
                if stop_reached(args):
                    stop_at = time.monotonic() + args.stop_delay
            elif time.monotonic() >= stop_at:
                proc.send_signal(signal.SIGTERM)
                report("stopped", "SIGTERM")
                stop_at = float("inf")
    if status is None:
        proc.kill()
        proc.wait()
    reader.join(timeout=2)
    for key, value in reader.lines:
        report(key, value)
    if silent is not None:
        silent.join(timeout=2)
        for key, value in silent.lines:
            report(key, value)
    if control is not None:
        control.join(timeout=2)
        for key, value in control.lines:
            report(key, value)
    report("database.bytes", reader.count)
    if kept is not None:
        for s in kept:
            s.close()
    report("exit", "timeout" if status is None else status)


def stop_reached(args):
    """Whether the event that ends the session (--stop-on-log or --stop-on-file) came."""
    if args.stop_on_file:
        return os.path.exists(args.stop_on_file)
    try:
        with open(args.log, errors="replace") as f:
            return args.stop_on_log in f.read()
    except OSError:
        return False


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    main()
