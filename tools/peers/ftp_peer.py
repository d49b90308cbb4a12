#!/usr/bin/python3
"""FTP server for the tests: pyftpdlib on a loopback port.

Serves --root to the anonymous login (read only), to --user with
--password (read and write) and, when given, to --passwordless-user with an
empty password (read only). With --no-rest the server answers REST with 502;
with --rest-reply it answers REST with that text (a 350 reply still restarts the
next transfer). With --event-log FILE it appends "connect" for every control
connection and "login USER" for every login to FILE. A refused login is answered after 0.1 s (pyftpdlib waits 3 s).
With --gate N the data connections together send N bytes of files, then
hold the rest for as long as the server lives; the first data connection
that waits there appends "held" to the event log (a test's moment: the
client has exactly N bytes and cannot get more).
With --masquerade-address ADDR a PASV reply names ADDR (the data connection
still listens on the control connection's address); --no-epsv answers EPSV
with 502, so that clients fall back to PASV. --banner-bytes N sends a
multi-line welcome of about N bytes. --endless-reply WHERE never ends a reply:
"welcome-lines" (220- lines without end), "welcome-line" (one 220- line
without end) or "size-lines" (the reply to SIZE, after a normal login).
Prints "PORT <n>" on its standard output once it accepts connections.
"""

import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


class NoRestHandler(FTPHandler):
    """A server without restarts."""

    def ftp_REST(self, line):
        self.respond("502 Command not implemented.")


class RestReplyHandler(FTPHandler):
    """A server that words its answer to REST its own way."""

    rest_reply = ""

    def ftp_REST(self, line):
        try:
            marker = int(line)
        except ValueError:
            self.respond("501 Invalid parameter.")
            return
        if self.rest_reply.startswith("350"):
            self._restart_position = marker
        self.respond(self.rest_reply)


def append_event(path, line):
    if path:
        with open(path, "a", encoding="utf-8") as log:
            log.write(line + "\n")


class GatedDTPHandler(DTPHandler):
    """Data connections that share an allowance of bytes, then hold."""

    allowance = 0
    event_log = None
    held = False

    def use_sendfile(self):
        return False

    def send(self, data):
        gate = GatedDTPHandler
        if gate.allowance <= 0:
            if not gate.held:
                gate.held = True
                append_event(gate.event_log, "held")
            self.del_channel()  # no more write events: the rest waits
            return 0
        sent = super().send(data[:gate.allowance])
        gate.allowance -= sent
        return sent


class EndlessReply:
    """A producer of the same bytes without end (until the client leaves)."""

    def __init__(self, first, more):
        self.pending = first
        self.chunk = more * max(1, 65536 // len(more))

    def more(self):
        data, self.pending = self.pending + self.chunk, b""
        return data


def endless_handler(base, where):
    """base, never ending the reply `where` names."""

    if where == "welcome-line":
        reply = EndlessReply(b"220-", b"x")
    else:
        reply = EndlessReply(b"", b"%s-more and more of one reply\r\n"
                             % (b"213" if where == "size-lines" else b"220"))

    class EndlessHandler(base):
        def handle(self):
            if where.startswith("welcome"):
                self.on_connect()
                self.push_with_producer(reply)
            else:
                super().handle()

        def ftp_SIZE(self, path):
            if where == "size-lines":
                self.push_with_producer(reply)
            else:
                super().ftp_SIZE(path)

    return EndlessHandler


def logging_handler(base, path):
    """base, writing one line per control connection and per login to path."""

    def record(line):
        append_event(path, line)

    class LoggingHandler(base):
        def on_connect(self):
            record("connect")

        def on_login(self, username):
            record("login " + username)

    return LoggingHandler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--passwordless-user")
    parser.add_argument("--no-rest", action="store_true")
    parser.add_argument("--rest-reply")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--event-log")
    parser.add_argument("--gate", type=int)
    parser.add_argument("--masquerade-address")
    parser.add_argument("--no-epsv", action="store_true")
    parser.add_argument("--banner-bytes", type=int, default=0)
    parser.add_argument("--endless-reply",
                        choices=["welcome-lines", "welcome-line", "size-lines"])
    arguments = parser.parse_args()
    logging.basicConfig(level=logging.WARNING)

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(arguments.root, perm="elr")
    authorizer.add_user(arguments.user, arguments.password, arguments.root, perm="elradfmw")
    if arguments.passwordless_user:
        authorizer.add_user(arguments.passwordless_user, "", arguments.root, perm="elr")
    handler = NoRestHandler if arguments.no_rest else FTPHandler
    if arguments.rest_reply:
        handler = RestReplyHandler
        handler.rest_reply = arguments.rest_reply
    if arguments.event_log:
        handler = logging_handler(handler, arguments.event_log)
    if arguments.endless_reply:
        handler = endless_handler(handler, arguments.endless_reply)
    if arguments.no_epsv:
        handler = type("NoEpsvHandler", (handler,), {
            "ftp_EPSV": lambda self, line: self.respond("502 Command not implemented.")})
    if arguments.masquerade_address:
        handler.masquerade_address = arguments.masquerade_address
    if arguments.banner_bytes > 0:
        line = "a welcome line of a long multi-line reply"
        handler.banner = "\r\n".join([line] * (arguments.banner_bytes // (len(line) + 2) + 1))
    handler.authorizer = authorizer
    handler.permit_foreign_addresses = False
    handler.auth_failed_timeout = 0.1
    if arguments.gate is not None:
        GatedDTPHandler.allowance = arguments.gate
        GatedDTPHandler.event_log = arguments.event_log
        handler.dtp_handler = GatedDTPHandler
        handler.use_sendfile = False
    server = FTPServer(("127.0.0.1", arguments.port), handler)
    print("PORT %d" % server.address[1], flush=True)
    try:
        server.serve_forever(timeout=0.1)
    finally:
        server.close_all()


if __name__ == "__main__":
    main()
