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


# The same pattern in whole periods, for bodies too big to build at once.
PERIOD_BLOCK = bytes(i % 251 for i in range(251 * 4096))


def stream_pattern(wfile, size):
    sent = 0
    while sent < size:
        piece = PERIOD_BLOCK[:min(len(PERIOD_BLOCK), size - sent)]
        wfile.write(piece)
        sent += len(piece)


def endless(action):
    """Repeats action until the client goes away or the stall limit passes."""
    deadline = time.monotonic() + STALL_LIMIT
    try:
        while time.monotonic() < deadline:
            action()
    except (BrokenPipeError, ConnectionResetError):
        pass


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
        elif path.startswith("/chunked/"):
            # A chunked body of "size" bytes in pieces of "piece".
            data = body(size, seed)
            piece = int(query.get("piece", ["700"])[0])
            self.send_response(200, "OK")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if not head:
                for start in range(0, len(data), piece):
                    part = data[start:start + piece]
                    self.wfile.write(b"%x;ext=1\r\n%s\r\n" % (len(part), part))
                self.wfile.write(b"0\r\nX-Trailer: t\r\n\r\n")
        elif path.startswith("/endless-chunked/"):
            self.send_response(200, "OK")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if not head:
                chunk = b"%x\r\n%s\r\n" % (len(PERIOD_BLOCK), PERIOD_BLOCK)
                endless(lambda: self.wfile.write(chunk))
        elif path.startswith("/huge/"):
            # "size" bytes with their length, as fast as the client takes them.
            self.answer_header(200, "OK", size)
            if not head:
                try:
                    stream_pattern(self.wfile, size)
                except (BrokenPipeError, ConnectionResetError):
                    pass
        elif path.startswith("/longer/"):
            # "send" bytes without a length: more than a list may declare.
            send = int(query.get("send", [str(size)])[0])
            self.send_response(200, "OK")
            if head:
                self.send_header("Content-Length", str(size))
            self.end_headers()
            if not head:
                try:
                    stream_pattern(self.wfile, send)
                except (BrokenPipeError, ConnectionResetError):
                    pass
        elif path.startswith("/trickle/"):
            # One byte every "every" seconds, never idle for the client's timeout.
            every = float(query.get("every", ["0.2"])[0])
            self.answer_header(200, "OK", size)
            if not head:
                def one():
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(every)
                endless(one)
        elif path == "/endless-headers":
            self.send_response(200, "OK")
            line = b"X-Filler: " + b"f" * 1000 + b"\r\n"
            self.wfile.write(b"".join(self._headers_buffer))
            self._headers_buffer = []
            endless(lambda: self.wfile.write(line))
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

    def do_CONNECT(self):
        # Logged to show that a tunnel was asked for; never granted.
        print("REQ CONNECT %s via=proxy ae=-" % self.path, flush=True)
        self.send_response(502, "No Tunnels Here")
        self.send_header("Content-Length", "0")
        self.end_headers()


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
