#!/usr/bin/python3
"""FTP server for the tests: pyftpdlib on a loopback port.

Serves --root to the anonymous login (read only) and to --user with
--password (read and write). Prints "PORT <n>" on its standard output once it
accepts connections.
"""

import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port", type=int, default=0)
    arguments = parser.parse_args()
    logging.basicConfig(level=logging.WARNING)

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(arguments.root, perm="elr")
    authorizer.add_user(arguments.user, arguments.password, arguments.root, perm="elradfmw")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.permit_foreign_addresses = False
    server = FTPServer(("127.0.0.1", arguments.port), handler)
    print("PORT %d" % server.address[1], flush=True)
    try:
        server.serve_forever(timeout=0.1)
    finally:
        server.close_all()


if __name__ == "__main__":
    main()
