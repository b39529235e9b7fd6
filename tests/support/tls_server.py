#!/usr/bin/python3
"""Tests: an https file server on a free port of 127.0.0.1, or a plain http one.

Serves the files below --root with the certificate chain --cert and its key --key (without
them on plain http), writes its port into --port-file once it listens, and appends the request line of every request it reads
to --log. A request whose query is "to=<URL>" is answered with a redirect (302) to that URL.
Ends when its standard input closes.
"""

import argparse
import functools
import http.server
import os
import ssl
import sys
import threading
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    log_path = None
    log_lock = threading.Lock()

    def do_GET(self):
        with Handler.log_lock, open(Handler.log_path, "a", encoding="utf-8") as log:
            log.write(self.requestline + "\n")
        query = urllib.parse.urlsplit(self.path).query
        if query.startswith("to="):
            self.send_response(302)
            self.send_header("Location", urllib.parse.unquote(query[3:]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, format, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    options = parser.parse_args()

    Handler.log_path = options.log
    open(options.log, "w", encoding="utf-8").close()
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=options.root))
    server.daemon_threads = True
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(options.port_file + ".tmp", "w", encoding="utf-8") as port_file:
        port_file.write(str(server.server_address[1]))
    os.replace(options.port_file + ".tmp", options.port_file)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
