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
                                   S <body bytes of the answer sent so far>
                                   E
  GET  /__wait?count=N&timeout_ms=T
                               answers once N requests are recorded ("OK") or
                               after T ms ("TIMEOUT").
  POST /__release              ends the answers stalled so far.
  POST /__allow?bytes=N|all    adds N to the body bytes gated answers may
                               still send (all: the gate opens for good).
  GET  /__idle?timeout_ms=T    answers once no answer is being sent ("OK")
                               or after T ms ("TIMEOUT").
  GET  /__held?count=K&timeout_ms=T
                               answers once K gated answers wait at the
                               closed gate ("OK") or after T ms ("TIMEOUT").
  GET  /__connections?at_least=K&timeout_ms=T
                               the number of connections accepted since the
                               start or the last reset, this one included,
                               once it is at least K or after T ms.

Rule keys:
  status=N            status line (default 200; 206 for a satisfiable Range).
  body=<hex>          the file's bytes; file=<path> reads them from a file.
  location=<text>     a Location header (redirect status default 302).
  header=Name: value  an extra response header (repeatable).
  content_length=omit|<text>   leave Content-Length out or send this text.
  content_range=omit|<text>    same for the Content-Range of a 206.
  ranges=honour|ignore          ignore: 200 with the whole file.
  range_shift=N       a 206 whose range starts N bytes after the one asked.
  drop_after=N        close the connection after N body bytes (with chunked:
                      N bytes of the chunked body as sent).
  chunked=N           send the body with Transfer-Encoding: chunked, in
                      chunks of N bytes, and no Content-Length unless
                      content_length names one.
  chunk_last=omit     a chunked body without its last (zero-size) chunk: the
                      connection closes after the last data chunk.
  chunk_size=<text>   the first chunk's size line says this instead of the
                      chunk's length (its data stays as it is); "\\n" in the
                      text is sent as a line feed.
  head_cut=status|<Name>   close inside the head: right after the status
                      line, or just before the header line of that name.
  max_concurrent=K    answers beyond K concurrent ones on the path get 403.
  interim=N           send N "100 Continue" interim answers first.
  silent=1            send nothing at all until released or stopped.
  stall=1             send the head, then nothing until released or stopped.
  drip=BYTES,MS       send the body BYTES at a time, pausing MS between.
  drip_at=N           drip only the answers whose range starts at byte N
                      (others go at full speed).
  drip_from=N         drip only the answers whose range starts at byte N or
                      later (others go at full speed).
  gated=1             the body goes out only as far as the peer's allowance
                      (see /__allow; none at the start), then waits there
                      until the test allows more: the test decides how much
                      of the file a client has, whatever the machine's speed.
  gated_from=N        gate only the answers whose range starts at byte N or
                      later (others go at full speed).
  drip_head=MS        send the head one byte at a time, MS apart.
  interim_forever=MS  send "100 Continue" interim answers without end, MS
                      apart, until the client goes or the peer stops.
  head_after_connections=K
                      hold the answer until the peer has accepted K
                      connections (see /__connections): what a client opens
                      while it waits for this answer. After 10 s without
                      them the answer is a 503 instead.

A Range with an If-Range that names neither the rule's ETag nor its
Last-Modified header (when it has either) is answered with the whole file
(200), as servers do when the file changed.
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
HEAD_AFTER_CONNECTIONS_LIMIT = 10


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
        self.chunked = None
        self.chunk_last = True
        self.chunk_size = None
        self.head_cut = None
        self.count = 0
        self.gated = False
        self.gated_from = None
        self.drip_head = None
        self.interim_forever = None
        self.head_after_connections = None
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
        elif key == "chunked":
            self.chunked = max(1, int(value))
        elif key == "chunk_last":
            self.chunk_last = value != "omit"
        elif key == "chunk_size":
            self.chunk_size = value
        elif key == "head_cut":
            self.head_cut = value
        elif key == "count":
            self.count = int(value)
        elif key == "gated":
            self.gated = value == "1"
        elif key == "gated_from":
            self.gated_from = int(value)
        elif key == "drip_head":
            self.drip_head = int(value) / 1000.0
        elif key == "interim_forever":
            self.interim_forever = int(value) / 1000.0
        elif key == "head_after_connections":
            self.head_after_connections = int(value)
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
        self.allowance = 0  # body bytes gated answers may still send; None: open
        self.held = 0  # gated answers waiting at the closed gate
        self.sent = []  # body bytes sent, per recorded request
        self.answering = 0  # answers being sent

    def connected(self):
        with self.lock:
            self.connections += 1
            self.lock.notify_all()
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
        """Records a request; returns its index in the log."""
        with self.lock:
            self.requests.append((method, target, headers, body, connection))
            self.sent.append(0)
            self.lock.notify_all()
            return len(self.requests) - 1

    def count_sent(self, index, size):
        with self.lock:
            self.sent[index] += size

    def take_allowance(self, wanted):
        """Up to wanted bytes of the allowance, waiting while it is used up;
        0 once the peer stops."""
        with self.lock:
            while self.allowance == 0 and not self.stopping.is_set():
                self.held += 1
                self.lock.notify_all()
                self.lock.wait(0.5)
                self.held -= 1
            if self.stopping.is_set():
                return 0
            if self.allowance is None:
                return wanted
            granted = min(wanted, self.allowance)
            self.allowance -= granted
            return granted

    def allow(self, text):
        with self.lock:
            if text == "all":
                self.allowance = None
            elif self.allowance is not None:
                self.allowance += int(text)
            self.lock.notify_all()

    def answer_begins(self, change):
        with self.lock:
            self.answering += change
            self.lock.notify_all()

    def wait_held(self, count, timeout):
        return self.wait_for(lambda: self.held >= count, timeout)

    def wait_idle(self, timeout):
        return self.wait_for(lambda: self.answering == 0, timeout)

    def wait_for(self, done, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not done():
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self.lock.wait(remaining)
            return True

    def stop(self):
        with self.lock:
            self.stopping.set()
            self.release.set()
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
        self.log_index = state.record(self.command, self.path, headers, body,
                                      self.connection_number)
        key, rule = state.take_rule(self.path)
        if rule is None:
            self.send_text(404, "no rule for " + self.path)
            return
        if not state.enter(key, rule.max_concurrent):
            self.send_text(403, "too many connections")
            return
        state.answer_begins(1)
        try:
            self.answer(rule)
        finally:
            state.answer_begins(-1)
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
                state.sent.clear()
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
        elif target.path == "/__allow":
            state.allow(query["bytes"][0])
            self.send_text(200, "OK")
        elif target.path == "/__idle":
            done = state.wait_idle(int(query["timeout_ms"][0]) / 1000.0)
            self.send_text(200, "OK" if done else "TIMEOUT")
        elif target.path == "/__held":
            done = state.wait_held(int(query["count"][0]),
                                   int(query["timeout_ms"][0]) / 1000.0)
            self.send_text(200, "OK" if done else "TIMEOUT")
        elif target.path == "/__connections":
            wanted = int(query["at_least"][0])
            state.wait_for(lambda: state.connections >= wanted,
                           int(query["timeout_ms"][0]) / 1000.0)
            with state.lock:
                self.send_text(200, str(state.connections))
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
            for index, request in enumerate(state.requests):
                method, target, headers, body, connection = request
                lines.append("R %s %s" % (method, target))
                lines.append("C %d" % connection)
                for name, value in headers:
                    lines.append("H %s: %s" % (name, value))
                lines.append("B " + binascii.hexlify(body).decode("ascii"))
                lines.append("S %d" % state.sent[index])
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
            if wanted is not None and not self.if_range_holds(rule):
                wanted = None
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

        if rule.head_after_connections is not None:
            state = self.server.state
            wanted = rule.head_after_connections
            if not state.wait_for(lambda: state.connections >= wanted,
                                  HEAD_AFTER_CONNECTIONS_LIMIT):
                self.send_text(503, "the connections did not come")
                return
        if rule.interim_forever is not None:
            self.send_interim_forever(rule.interim_forever)
            return
        for _ in range(rule.interim):
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        self.send_response(status)
        if rule.location is not None:
            self.send_header("Location", rule.location)
        if content_range is not None:
            self.send_header("Content-Range", content_range)
        if rule.chunked is not None:
            data = chunked_body(data, rule)
            self.send_header("Transfer-Encoding", "chunked")
            # A body that does not end as its framing says ends by a close.
            if not rule.chunk_last or rule.chunk_size is not None:
                self.close_connection = True
        if rule.content_length is None:
            if rule.chunked is None:
                self.send_header("Content-Length", str(len(data)))
        else:
            # The client cannot find the end of this answer by its length.
            self.close_connection = True
            if rule.content_length != "omit":
                self.send_header("Content-Length", rule.content_length)
            self.send_header("Connection", "close")
        for name, value in rule.headers:
            self.send_header(name, value)
        if rule.head_cut is not None:
            self.send_cut_head(rule.head_cut)
            return
        if rule.drip_head is not None:
            if not self.drip_head(rule.drip_head):
                return
        else:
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
        gated = rule.gated or (rule.gated_from is not None and first_byte >= rule.gated_from)
        if gated:
            self.send_gated(data)
        else:
            self.send_body(data, drip)
        if self.close_connection:
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def if_range_holds(self, rule):
        """False when an If-Range names another version than the rule's."""
        condition = self.headers.get("If-Range")
        validators = [value for name, value in rule.headers
                      if name.lower() in ("etag", "last-modified")]
        if condition is None or not validators:
            return True
        return condition.strip() in validators

    def send_gated(self, data):
        state = self.server.state
        start = 0
        while start < len(data):
            size = state.take_allowance(min(len(data) - start, 65536))
            if size == 0:
                self.close_connection = True
                return
            self.wfile.write(data[start:start + size])
            self.wfile.flush()
            state.count_sent(self.log_index, size)
            start += size

    def send_cut_head(self, where):
        """Sends the head up to `where` and closes the connection."""
        head = b"".join(self._headers_buffer)
        self._headers_buffer = []
        if where == "status":
            cut = head.index(b"\r\n") + 2
        else:
            cut = head.lower().index(b"\r\n" + where.lower().encode("latin-1") + b":") + 2
        self.wfile.write(head[:cut])
        self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    def send_interim_forever(self, pause):
        """Interim answers until the client goes or the peer stops."""
        self.close_connection = True
        while not self.server.state.stopping.is_set():
            try:
                self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
                self.wfile.flush()
            except OSError:
                return
            self.server.state.stopping.wait(pause)

    def drip_head(self, pause):
        """The buffered head one byte at a time; False when the client went
        or the peer stops first."""
        self._headers_buffer.append(b"\r\n")
        head = b"".join(self._headers_buffer)
        self._headers_buffer = []
        for index in range(len(head)):
            try:
                self.wfile.write(head[index:index + 1])
                self.wfile.flush()
            except OSError:
                self.close_connection = True
                return False
            if self.server.state.stopping.wait(pause):
                self.close_connection = True
                return False
        return True

    def send_body(self, data, drip):
        if drip is None:
            self.wfile.write(data)
            self.server.state.count_sent(self.log_index, len(data))
            return
        size, pause = drip
        for start in range(0, len(data), size):
            self.wfile.write(data[start:start + size])
            self.wfile.flush()
            self.server.state.count_sent(self.log_index, len(data[start:start + size]))
            if self.server.state.stopping.wait(pause):
                return


def chunked_body(data, rule):
    """data as a chunked body of rule.chunked-byte chunks, as rule says."""
    out = []
    for start in range(0, len(data), rule.chunked):
        chunk = data[start:start + rule.chunked]
        size = "%x" % len(chunk)
        if start == 0 and rule.chunk_size is not None:
            # "\n" in the rule (one line) stands for a line feed.
            size = rule.chunk_size.replace("\\n", "\n")
        out.append(size.encode("latin-1") + b"\r\n" + chunk + b"\r\n")
    if rule.chunk_last:
        out.append(b"0\r\n\r\n")
    return b"".join(out)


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
        state.stop()
        server.server_close()


if __name__ == "__main__":
    main()
