#!/usr/bin/python3
"""The FTP server of the tests, on Debian's pyftpdlib: serves one directory read-only on a free
port of 127.0.0.1 to one user with a password and to anonymous users, in passive mode (data
ports on loopback) and active mode. Anonymous users log in as "anonymous" in lower case only, as
pyftpdlib and proftpd have it. The user's log-in lands in the root, or with --user-home in that
directory below it, while the root stays reachable by absolute paths. Writes its port to
--port-file once it listens and every command and reply to --log (UTF-8). Ends when its parent
process does, or after --lifetime seconds."""

import argparse
import logging
import os
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--user-home", default="/")
    parser.add_argument("--lifetime", type=float, default=600.0)
    args = parser.parse_args()

    # At DEBUG level pyftpdlib logs each command ("<- RETR /x") and reply ("-> 150 ...").
    logging.basicConfig(filename=args.log, encoding="utf-8", level=logging.DEBUG,
                        format="%(message)s")

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elr")
    authorizer.add_anonymous(args.root, perm="elr")

    class Handler(FTPHandler):
        def on_login(self, username):
            if username == args.user:
                self.fs.cwd = args.user_home

    Handler.authorizer = authorizer
    Handler.passive_ports = None  # any free port, on the control connection's address
    Handler.permit_foreign_addresses = False  # active mode connects back to the client only
    Handler.auth_failed_timeout = 0  # answer a refused log-in at once

    server = FTPServer(("127.0.0.1", 0), Handler)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as port_file:
        port_file.write(str(server.address[1]))
    os.rename(temporary, args.port_file)

    parent = os.getppid()

    def watchdog():
        deadline = time.monotonic() + args.lifetime
        while os.getppid() == parent and time.monotonic() < deadline:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watchdog, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
