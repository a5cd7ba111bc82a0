#!/usr/bin/env python3
"""Serves the demo site on 127.0.0.1 at a free port.

Files come from the site folder; the folder's _redirects file ("path target
status" a line) answers its paths with redirects; everything else is 404.
The port is written to --port-file once the server listens.
"""
import argparse
import http.server
import mimetypes
import os
import sys


def load_redirects(path):
    redirects = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as lines:
            for line in lines:
                parts = line.split()
                if len(parts) == 3 and not parts[0].startswith("#"):
                    redirects[parts[0]] = (parts[1], int(parts[2]))
    return redirects


def make_handler(root, redirects):
    class Handler(http.server.BaseHTTPRequestHandler):
        server_version = "DemoServer"

        def log_message(self, format, *args):
            pass

        def do_HEAD(self):
            self.answer(send_body=False)

        def do_GET(self):
            self.answer(send_body=True)

        def reply(self, status, headers, body, send_body):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if send_body:
                self.wfile.write(body)

        def answer(self, send_body):
            path = self.path.split("?", 1)[0].split("#", 1)[0]
            if path in redirects:
                target, status = redirects[path]
                self.reply(status, [("Location", target)], b"", send_body)
                return
            if path.endswith("/"):
                path += "index.html"
            name = os.path.normpath(os.path.join(root, path.lstrip("/")))
            inside = name.startswith(root + os.sep)
            if not inside or os.path.basename(name) == "_redirects" or not os.path.isfile(name):
                body = b"<!DOCTYPE html><html><head><title>Not Found</title></head><body>Not Found</body></html>"
                self.reply(404, [("Content-Type", "text/html; charset=utf-8")], body, send_body)
                return
            with open(name, "rb") as file:
                body = file.read()
            kind = mimetypes.guess_type(name)[0] or "application/octet-stream"
            if kind.startswith("text/"):
                kind += "; charset=utf-8"
            self.reply(200, [("Content-Type", kind)], body, send_body)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("site")
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    root = os.path.realpath(args.site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(root, load_redirects(os.path.join(root, "_redirects"))))
    temporary = args.port_file + ".new"
    with open(temporary, "w") as port:
        port.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
