#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 for the updater's tests, with a throwaway certificate authority.

It makes a fresh CA and a server certificate in --dir (ca.pem is what clients must trust),
serves the files under --dir/www, prints "PORT <n>" once it listens, and records each request
as one JSON line in --dir/requests.log. Paths that begin with these prefixes misbehave on purpose:

  /status/<code>          answers <code> with a short text body
  /redirect/<path>        302 to https://127.0.0.1:<port>/<path>
  /redirect-http/<path>   302 to http://127.0.0.1:<port>/<path>
  /redirect-loop/<n>      302 to /redirect-loop/<n+1>, without end
  /stall                  reads the request and never answers
  /stall-body/<path>      sends the headers and half of the file, then nothing more
  /drip/<path>            announces the whole file and sends it one byte every half second
  /truncate/<path>        announces the whole file, sends half of it and closes the connection
  /no-length/<path>       sends the file without Content-Length
  /bad-length/<v>/<path>  sends the whole file with "Content-Length: <v>" ("-" for an empty value)
  /endless                200 without Content-Length and a body that does not end (stops at 2 GiB)
  /big/<bytes>            200 with a JSON body of that many bytes
  /html                   200 with an HTML page

--cert-host NAME issues the server certificate for NAME only, so that a client that connects to
127.0.0.1 must refuse it for the wrong host.
"""
import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time


def make_certificates(folder, cert_host):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
        "-subj", "/CN=Dornak test CA", "-keyout", "ca.key", "-out", "ca.pem",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-subj", "/CN=" + (cert_host or "127.0.0.1"), "-keyout", "server.key", "-out", "server.csr")
    san = "DNS:" + cert_host if cert_host else "IP:127.0.0.1,DNS:localhost"
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
        "-extfile", "server.ext", "-out", "server.pem")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = ""
    log_path = ""
    log_lock = threading.Lock()

    def log_message(self, format, *args):  # keep the test output clean
        pass

    def record(self):
        entry = {"method": self.command, "path": self.path, "headers": {k: v for k, v in self.headers.items()}}
        with self.log_lock, open(self.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def file_bytes(self, relative):
        path = os.path.normpath(os.path.join(self.root, relative.lstrip("/")))
        if not path.startswith(self.root + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def answer(self, status, body, content_type="application/json", length=True, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        for key, value in extra:
            self.send_header(key, value)
        self.end_headers()
        if body:
            self.wfile.write(body)

    def redirect(self, location):
        self.answer(302, b"", extra=[("Location", location)])

    def stall(self):
        time.sleep(120)
        self.close_connection = True

    def do_GET(self):
        self.record()
        path = self.path.split("?", 1)[0]
        port = self.server.server_address[1]
        if path.startswith("/status/"):
            code = int(path[len("/status/"):])
            return self.answer(code, b"" if code in (204, 304) else b"status %d\n" % code, "text/plain")
        if path.startswith("/redirect/"):
            return self.redirect("https://127.0.0.1:%d/%s" % (port, path[len("/redirect/"):]))
        if path.startswith("/redirect-http/"):
            return self.redirect("http://127.0.0.1:%d/%s" % (port, path[len("/redirect-http/"):]))
        if path.startswith("/redirect-loop/"):
            return self.redirect("/redirect-loop/%d" % (int(path[len("/redirect-loop/"):]) + 1))
        if path == "/stall":
            return self.stall()
        if path == "/html":
            return self.answer(200, b"<!doctype html><html><body>Hallo</body></html>", "text/html")
        if path.startswith("/big/"):
            size = int(path[len("/big/"):])
            return self.answer(200, b"[" + b" " * max(size - 2, 0) + b"]")
        if path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            block = b"\0" * 65536
            try:
                for _ in range(32768):
                    self.wfile.write(block)
            except OSError:
                pass  # the client hung up, as it should
            return
        if path.startswith("/bad-length/"):
            value, _, rest = path[len("/bad-length/"):].partition("/")
            data = self.file_bytes(rest)
            if data is None:
                return self.answer(404, b"not found\n", "text/plain")
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", "" if value == "-" else value)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
            return
        if path.startswith("/drip/"):
            data = self.file_bytes(path[len("/drip/"):])
            if data is None:
                return self.answer(404, b"not found\n", "text/plain")
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                for i in range(len(data)):
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:
                pass  # the client gave up, as it should
            self.close_connection = True
            return
        for prefix in ("/stall-body/", "/truncate/", "/no-length/"):
            if path.startswith(prefix):
                data = self.file_bytes(path[len(prefix):])
                if data is None:
                    return self.answer(404, b"not found\n", "text/plain")
                if prefix == "/no-length/":
                    return self.answer(200, data, "application/octet-stream", length=False)
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                if prefix == "/stall-body/":
                    return self.stall()
                self.close_connection = True
                return
        data = self.file_bytes(path)
        if data is None:
            return self.answer(404, b"not found\n", "text/plain")
        kind = "application/json" if path.endswith(".json") else "application/octet-stream"
        return self.answer(200, data, kind)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and clients that hang up are part of the tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert-host", default="")
    args = parser.parse_args()
    folder = os.path.abspath(args.dir)
    os.makedirs(os.path.join(folder, "www"), exist_ok=True)
    make_certificates(folder, args.cert_host)

    Handler.root = os.path.join(folder, "www")
    Handler.log_path = os.path.join(folder, "requests.log")
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    # The handshake happens on the first read, in the connection's own thread, so that a client
    # that never completes one cannot hold up the others.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
