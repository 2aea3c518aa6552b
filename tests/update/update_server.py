#!/usr/bin/env python3
"""A stand-in for the update server, over TLS on 127.0.0.1, for the tests.

Usage: update_server.py CERTIFICATE KEY
Prints the port it listens on, then serves until killed:
  /newer         a newer version, with its addresses and SHA-256
  /same          the version Lorikeet is
  /redirect      a redirect to /newer
  /big           100 KB, with its length announced
  /big-unsized   100 KB, its length not announced
  /deep          arrays nested 12000 deep
  /trickle       a 200 answer that sends one byte every 100 ms
  /error-page    a 404 with a JSON body
"""
import http.server
import json
import socketserver
import ssl
import sys
import time

NEWER = {
    "version": "9.0",
    "downloadUrl": "https://fernhollow.com/lorikeet/download",
    "releaseNotesUrl": "https://fernhollow.com/lorikeet/news",
    "sha256": "ab" * 32,
}
BIG = json.dumps({"version": "9.0", "padding": "x" * 100 * 1024}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=(), announce_length=True):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        if announce_length:
            self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        try:
            if self.path == "/newer":
                self.answer(200, json.dumps(NEWER).encode())
            elif self.path == "/same":
                self.answer(200, json.dumps({"version": "1.4.3"}).encode())
            elif self.path == "/redirect":
                self.answer(302, b"", [("Location", "/newer")])
            elif self.path == "/big":
                self.answer(200, BIG)
            elif self.path == "/big-unsized":
                self.answer(200, BIG, announce_length=False)
            elif self.path == "/deep":
                self.answer(200, b"[" * 12000)
            elif self.path == "/trickle":
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.end_headers()
                self.wfile.flush()
                for byte in (b" " * 600):
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(0.1)
            elif self.path == "/error-page":
                self.answer(404, json.dumps(NEWER).encode())
            else:
                self.answer(404, b"{}")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
