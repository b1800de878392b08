#!/usr/bin/env python3
"""Serves DIR on 127.0.0.1 at a port the system picks, for the demo. Writes the
port to PORT-FILE once listening; logs one line per request to stderr. Stops
by itself when the process that started it is gone (a test that crashed)."""
import functools
import http.server
import os
import sys
import threading
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        sys.stderr.write("serve: " + (fmt % args) + "\n")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: serve.py DIR PORT-FILE")
    handler = functools.partial(Handler, directory=sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    with open(sys.argv[2] + ".tmp", "w") as f:
        f.write("%d\n" % server.server_port)
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])

    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(1)
        server.shutdown()

    threading.Thread(target=watch_parent, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
