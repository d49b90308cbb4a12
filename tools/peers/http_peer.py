#!/usr/bin/python3
"""Scripted HTTP/1.1 peer for the tests.

Listens on a loopback port (0: any free one) of --address (default
127.0.0.1; 127.0.0.2 plays another host) and prints "PORT <n>" on its
standard output once it accepts connections. Answers are scripted per path
through a control interface and every request is recorded.

Control interface (requests to these targets are not recorded):
  POST /__rules?path=<quoted path>[&append=1]
      Body: one "key=value" line per setting (a rule). Without append the
      path's rules are replaced. A rule with count=N answers N requests and
      is then dropped, so the next rule of the path answers; count=0 (the
      default) answers every request.
  POST /__reset                clears every rule and the request log.
  GET  /__requests             the request log, one block per request:
                                   R <method> <target>
                                   C <connection number, from 1>
                                   H <name>: <value>      (one per header)
                                   B <hex of the body>
                                   E
  GET  /__wait?count=N&timeout_ms=T
                               answers once N requests are recorded ("OK") or
                               after T ms ("TIMEOUT").
  POST /__release              ends the answers stalled so far.

Rule keys:
  status=N            status line (default 200; 206 for a satisfiable Range).
  body=<hex>          the file's bytes; file=<path> reads them from a file.
  location=<text>     a Location header (redirect status default 302).
  header=Name: value  an extra response header (repeatable).
  content_length=omit|<text>   leave Content-Length out or send this text.
  content_range=omit|<text>    same for the Content-Range of a 206.
  ranges=honour|ignore          ignore: 200 with the whole file.
  range_shift=N       a 206 whose range starts N bytes after the one asked.
  drop_after=N        close the connection after N body bytes.
  max_concurrent=K    answers beyond K concurrent ones on the path get 403.
  interim=N           send N "100 Continue" interim answers first.
  silent=1            send nothing at all until released or stopped.
  stall=1             send the head, then nothing until released or stopped.
  drip=BYTES,MS       send the body BYTES at a time, pausing MS between.
  drip_at=N           drip only the answers whose range starts at byte N
                      (others go at full speed).
  drip_from=N         drip only the answers whose range starts at byte N or
                      later (others go at full speed).
"""

import argparse
import binascii
import http.server
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

STALL_LIMIT_SECONDS = 120


class Rule:
    def __init__(self, text):
        self.status = None
        self.body = None
        self.location = None
        self.headers = []
        self.content_length = None
        self.content_range = None
        self.ignore_ranges = False
        self.range_shift = 0
        self.drop_after = None
        self.max_concurrent = None
        self.stall = False
        self.interim = 0
        self.silent = False
        self.drip = None
        self.drip_at = None
        self.drip_from = None
        self.count = 0
        for line in text.splitlines():
            if not line.strip():
                continue
            key, _, value = line.partition("=")
            self._set(key.strip(), value)

    def _set(self, key, value):
        if key == "status":
            self.status = int(value)
        elif key == "body":
            self.body = binascii.unhexlify(value.strip())
        elif key == "file":
            with open(value, "rb") as source:
                self.body = source.read()
        elif key == "location":
            self.location = value
        elif key == "header":
            name, _, header_value = value.partition(":")
            self.headers.append((name.strip(), header_value.strip()))
        elif key == "content_length":
            self.content_length = value
        elif key == "content_range":
            self.content_range = value
        elif key == "ranges":
            self.ignore_ranges = value == "ignore"
        elif key == "range_shift":
            self.range_shift = int(value)
        elif key == "drop_after":
            self.drop_after = int(value)
        elif key == "max_concurrent":
            self.max_concurrent = int(value)
        elif key == "silent":
            self.silent = value == "1"
        elif key == "interim":
            self.interim = int(value)
        elif key == "stall":
            self.stall = value == "1"
        elif key == "drip":
            size, _, pause = value.partition(",")
            self.drip = (max(1, int(size)), int(pause) / 1000.0)
        elif key == "drip_at":
            self.drip_at = int(value)
        elif key == "drip_from":
            self.drip_from = int(value)
        elif key == "count":
            self.count = int(value)
        else:
            raise ValueError("unknown rule key: " + key)


class State:
    def __init__(self):
        self.lock = threading.Condition()
        self.rules = {}
        self.requests = []
        self.active = {}
        self.release = threading.Event()
        self.stopping = threading.Event()
        self.connections = 0

    def connected(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def take_rule(self, target):
        """The rule answering target (full target first, then its path)."""
        path = target.split("?", 1)[0]
        with self.lock:
            for key in (target, path):
                rules = self.rules.get(key)
                if rules:
                    rule = rules[0]
                    if rule.count > 0:
                        rule.count -= 1
                        if rule.count == 0:
                            rules.pop(0)
                    return key, rule
        return path, None

    def record(self, method, target, headers, body, connection):
        with self.lock:
            self.requests.append((method, target, headers, body, connection))
            self.lock.notify_all()

    def enter(self, key, limit):
        with self.lock:
            current = self.active.get(key, 0)
            if limit is not None and current >= limit:
                return False
            self.active[key] = current + 1
            return True

    def leave(self, key):
        with self.lock:
            self.active[key] -= 1


def parse_range(header, total):
    """(first, last) of a single byte range, "bad" when unsatisfiable, None
    when there is no usable Range header."""
    if header is None:
        return None
    unit, _, spec = header.partition("=")
    if unit.strip() != "bytes" or "," in spec:
        return None
    first_text, _, last_text = spec.strip().partition("-")
    try:
        if first_text == "":
            length = int(last_text)
            if length <= 0:
                return "bad"
            return (max(0, total - length), total - 1)
        first = int(first_text)
        last = int(last_text) if last_text else total - 1
    except ValueError:
        return None
    if first >= total or last < first:
        return "bad"
    return (first, min(last, total - 1))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestPeer/1.0"

    def log_message(self, format, *args):  # noqa: A002 - base class signature
        pass

    def setup(self):
        super().setup()
        self.connection_number = self.server.state.connected()

    def do_GET(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        return self.rfile.read(int(length))

    def send_text(self, status, text):
        data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        state = self.server.state
        body = self.read_body()
        if self.path.startswith("/__"):
            self.handle_control(state, body)
            return
        headers = [(name, value) for name, value in self.headers.items()]
        state.record(self.command, self.path, headers, body, self.connection_number)
        key, rule = state.take_rule(self.path)
        if rule is None:
            self.send_text(404, "no rule for " + self.path)
            return
        if not state.enter(key, rule.max_concurrent):
            self.send_text(403, "too many connections")
            return
        try:
            self.answer(rule)
        finally:
            state.leave(key)

    def handle_control(self, state, body):
        target = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(target.query)
        if target.path == "/__rules":
            path = query["path"][0]
            try:
                rule = Rule(body.decode("utf-8"))
            except (ValueError, OSError) as error:
                self.send_text(400, str(error))
                return
            with state.lock:
                if "append" in query:
                    state.rules.setdefault(path, []).append(rule)
                else:
                    state.rules[path] = [rule]
            self.send_text(200, "OK")
        elif target.path == "/__reset":
            with state.lock:
                state.rules.clear()
                state.requests.clear()
                state.connections = 0
            self.send_text(200, "OK")
        elif target.path == "/__requests":
            self.send_text(200, self.request_log(state))
        elif target.path == "/__wait":
            count = int(query["count"][0])
            deadline = time.monotonic() + int(query["timeout_ms"][0]) / 1000.0
            with state.lock:
                while len(state.requests) < count:
                    remaining = deadline - time.monotonic()
                    if remaining <= 0:
                        break
                    state.lock.wait(remaining)
                done = len(state.requests) >= count
            self.send_text(200, "OK" if done else "TIMEOUT")
        elif target.path == "/__release":
            with state.lock:
                state.release.set()
                state.release = threading.Event()
            self.send_text(200, "OK")
        else:
            self.send_text(404, "unknown control " + target.path)

    @staticmethod
    def request_log(state):
        lines = []
        with state.lock:
            for method, target, headers, body, connection in state.requests:
                lines.append("R %s %s" % (method, target))
                lines.append("C %d" % connection)
                for name, value in headers:
                    lines.append("H %s: %s" % (name, value))
                lines.append("B " + binascii.hexlify(body).decode("ascii"))
                lines.append("E")
        return "\n".join(lines) + ("\n" if lines else "")

    def hold(self):
        """Sends nothing more until released or stopped; then closes."""
        with self.server.state.lock:
            release = self.server.state.release
        release.wait(STALL_LIMIT_SECONDS)
        self.close_connection = True

    def answer(self, rule):
        if rule.silent:
            self.hold()
            return
        data = rule.body if rule.body is not None else b""
        status = rule.status
        if status is None:
            status = 302 if rule.location is not None else 200
        content_range = None
        first_byte = 0
        if status == 200 and rule.body is not None and not rule.ignore_ranges:
            wanted = parse_range(self.headers.get("Range"), len(data))
            if wanted == "bad":
                status = 416
                content_range = "bytes */%d" % len(data)
                data = b""
            elif wanted is not None:
                first = min(wanted[0] + rule.range_shift, len(data))
                first_byte = first
                last = min(wanted[1] + rule.range_shift, len(data) - 1)
                status = 206
                content_range = "bytes %d-%d/%d" % (first, last, len(data))
                data = data[first:last + 1]
        if rule.content_range is not None:
            content_range = None if rule.content_range == "omit" else rule.content_range

        for _ in range(rule.interim):
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        self.send_response(status)
        if rule.location is not None:
            self.send_header("Location", rule.location)
        if content_range is not None:
            self.send_header("Content-Range", content_range)
        if rule.content_length is None:
            self.send_header("Content-Length", str(len(data)))
        else:
            # The client cannot find the end of this answer by its length.
            self.close_connection = True
            if rule.content_length != "omit":
                self.send_header("Content-Length", rule.content_length)
            self.send_header("Connection", "close")
        for name, value in rule.headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.flush()

        if rule.stall:
            self.hold()
            return
        if self.command == "HEAD":
            return
        if rule.drop_after is not None:
            data = data[:rule.drop_after]
            self.close_connection = True
        drip = rule.drip
        if rule.drip_at is not None and first_byte != rule.drip_at:
            drip = None
        if rule.drip_from is not None and first_byte < rule.drip_from:
            drip = None
        self.send_body(data, drip)
        if self.close_connection:
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def send_body(self, data, drip):
        if drip is None:
            self.wfile.write(data)
            return
        size, pause = drip
        for start in range(0, len(data), size):
            self.wfile.write(data[start:start + size])
            self.wfile.flush()
            if self.server.state.stopping.wait(pause):
                return


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, state):
        super().__init__(address, Handler)
        self.state = state

    def handle_error(self, request, client_address):
        # A client that went away mid-answer is normal here.
        error = sys.exc_info()[1]
        if not isinstance(error, (ConnectionError, BrokenPipeError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--address", default="127.0.0.1")
    arguments = parser.parse_args()
    if not arguments.address.startswith("127."):
        parser.error("--address must be a loopback address")
    state = State()
    server = Server((arguments.address, arguments.port), state)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.05)
    except KeyboardInterrupt:
        pass
    finally:
        state.stopping.set()
        state.release.set()
        server.server_close()


if __name__ == "__main__":
    main()
