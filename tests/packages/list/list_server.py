#!/usr/bin/env python3
"""Local HTTP server for the package list reader tests: 127.0.0.1 only, port
chosen by the system. Serves the files (and directory indexes) below --root,
answers proxy requests (absolute URIs) the same way, and has a few routes of
its own:
  /redirect?to=URL[&code=N]   redirect to URL as written (may be relative)
  /chain/N/PATH               N redirects, the last one to /PATH
  /loop                       redirects to itself
  /moved/REST                 redirects to /pkgs/REST
  /fail?code=N&reason=TEXT    an error status with that reason phrase
  /stall                      headers, then nothing for a long time
  /endless                    a body without length that stops only at 64 MiB
Prints "PORT n" once listening, then "REQ <path> via=<direct|proxy>" for each
request. Ends by itself after --lifetime seconds at the latest."""
import argparse
import functools
import http.server
import sys
import threading
import time
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def redirect(self, location, code=302):
        self.send_response(code, "Found")
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        via = "direct"
        if self.path.startswith("http://") or self.path.startswith("https://"):
            via = "proxy"
            parts = urllib.parse.urlsplit(self.path)
            self.path = parts.path + ("?" + parts.query if parts.query else "")
        parts = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parts.query)
        print("REQ %s via=%s" % (self.path, via), flush=True)
        path = parts.path
        if path == "/redirect":
            self.redirect(query["to"][0], int(query.get("code", ["302"])[0]))
        elif path.startswith("/chain/"):
            count, rest = path[len("/chain/"):].split("/", 1)
            left = int(count)
            self.redirect("/" + rest if left <= 1 else "/chain/%d/%s" % (left - 1, rest))
        elif path.startswith("/moved/"):
            self.redirect("/pkgs/" + path[len("/moved/"):])
        elif path == "/loop":
            self.redirect("/loop")
        elif path == "/fail":
            self.send_response(int(query["code"][0]), query["reason"][0])
            self.send_header("Content-Length", "5")
            self.end_headers()
            self.wfile.write(b"gone\n")
        elif path == "/stall":
            self.send_response(200, "OK")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"# slow\n")
            self.wfile.flush()
            time.sleep(20)
        elif path == "/endless":
            self.send_response(200, "OK")
            self.end_headers()
            chunk = b"# more\n" * 8192
            try:
                for _ in range(64 * 1024 * 1024 // len(chunk)):
                    self.wfile.write(chunk)
            except OSError:
                pass
        else:
            super().do_GET()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--lifetime", type=float, default=600.0)
    args = parser.parse_args()
    handler = functools.partial(Handler, directory=args.root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Timer(args.lifetime, server.shutdown).start()
    print("PORT %d" % server.server_port, flush=True)
    server.serve_forever()
    sys.exit(0)


if __name__ == "__main__":
    main()
