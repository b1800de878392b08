#!/usr/bin/env python3
"""Local HTTP server for the HTTP client tests: 127.0.0.1 only, port chosen by
the system. Prints "PORT n" once listening, then one line per request:
"REQ <method> <path> via=<direct|proxy> ae=<Accept-Encoding>". Ends by itself
after --lifetime seconds at the latest."""
import argparse
import http.server
import sys
import threading
import time
import urllib.parse

STALL_LIMIT = 20.0  # a stalled answer gives up after this, whatever the client does


def body(size, seed=0):
    return bytes((i + seed) % 251 for i in range(size))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def target(self):
        if self.path.startswith("http://") or self.path.startswith("https://"):
            parts = urllib.parse.urlsplit(self.path)
            return "proxy", parts.path + ("?" + parts.query if parts.query else "")
        return "direct", self.path

    def handle_any(self, head):
        via, target = self.target()
        parts = urllib.parse.urlsplit(target)
        query = urllib.parse.parse_qs(parts.query)
        ae = self.headers.get("Accept-Encoding", "-")
        print("REQ %s %s via=%s ae=%s" % (self.command, parts.path, via, ae), flush=True)
        size = int(query.get("size", ["1000"])[0])
        seed = int(query.get("seed", ["0"])[0])
        path = parts.path
        if path.startswith("/files/"):
            self.answer(200, "OK", body(size, seed), head)
        elif path.startswith("/short/"):
            # Announces size (length=none: never; length=head: only to HEAD),
            # sends only the first "send" bytes, then closes.
            send = int(query.get("send", [str(size // 2)])[0])
            length = query.get("length", ["yes"])[0]
            self.send_response(200, "OK")
            if length == "yes" or (length == "head" and head):
                self.send_header("Content-Length", str(size))
            self.end_headers()
            if not head:
                self.wfile.write(body(size, seed)[:send])
        elif path == "/nolength":
            self.send_response(200, "OK")
            self.end_headers()
            if not head:
                self.wfile.write(body(size))
        elif path == "/redirect":
            self.send_response(301, "Moved Permanently")
            self.send_header("Location", "http://127.0.0.1:%d/files/moved" % self.server.server_port)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/missing":
            self.answer(404, "No Such Package Here", b"gone\n", head)
        elif path == "/stall":
            self.send_response(200, "OK")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if not head:
                self.wfile.write(body(10))
                self.wfile.flush()
                deadline = time.monotonic() + STALL_LIMIT
                while time.monotonic() < deadline:
                    time.sleep(0.05)
        elif path == "/dribble":
            # Ten pieces, 0.1 s apart: slow in total, never idle for long.
            data = body(size)
            self.answer_header(200, "OK", len(data))
            if not head:
                piece = max(1, len(data) // 10)
                for start in range(0, len(data), piece):
                    self.wfile.write(data[start:start + piece])
                    self.wfile.flush()
                    time.sleep(0.1)
        elif path == "/truncated":
            self.send_response(200, "OK")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if not head:
                self.wfile.write(body(size // 2))
        else:
            self.answer(404, "Not Found", b"", head)

    def answer_header(self, status, reason, length):
        self.send_response(status, reason)
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def answer(self, status, reason, data, head):
        self.send_response(status, reason)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not head:
            self.wfile.write(data)

    def do_GET(self):
        self.handle_any(False)

    def do_HEAD(self):
        self.handle_any(True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lifetime", type=float, default=600.0)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Timer(args.lifetime, server.shutdown).start()
    print("PORT %d" % server.server_port, flush=True)
    server.serve_forever()
    sys.exit(0)


if __name__ == "__main__":
    main()
