#!/usr/bin/env python3
"""Local HTTP/HTTPS server for the updater's tests and benchmarks (standard library only).

Start:
    python3 server.py --root DIR [--port N] [--tls-port N --cert PEM --key PEM]
                      [--log FILE] [--quiet]
    python3 server.py --make-certs DIR      # test CA + server, expired and self-signed certificates

It listens on 127.0.0.1 only. Port 0 (the default) lets the OS choose; the chosen
ports are printed as the first lines on stdout ("PORT <n>", then "TLSPORT <n>" when
TLS is on), followed by "READY".

Files below --root are served for GET and HEAD with Range support (a single
"bytes=a-" or "bytes=a-b" range gives 206 with Content-Range; a range starting at
or past the end gives 416 with "Content-Range: bytes */<size>" and a body).

Fault modes, chosen per request by query parameters (combinable):
    drop=N            send only N body bytes, then close the connection (orderly, FIN)
    rst=1             with drop: close with a reset (SO_LINGER 0) instead
    cut=1             with drop on TLS: end TCP without the TLS close_notify (a truncation)
    ignore_range=1    answer 200 with the whole file even when a Range was asked for
    no_length=1       omit Content-Length; the body ends when the connection closes
    slow=MS           sleep MS milliseconds between body pieces
    piece=N           size of the body pieces (default 65536)
    corrupt=A,B,...   flip the bytes at these file offsets
    status=CODE       answer with this status; the body is body=TEXT, else the file, else a text
    location=URL      Location header (for example with status=302)
    content_range=X   with status: send "Content-Range: bytes X" (e.g. */2000)
    disposition=TEXT  send "Content-Disposition: TEXT"
    auth=USER:PASS    require Basic authentication with these credentials (401 otherwise)
    close=1           close the connection after the answer
    hangup=1          close the connection after the answer without announcing it
    drop_at=A,B,...   close the connection when the body reaches one of these file
                      offsets; each offset of a path cuts one answer only, so a
                      client that resumes gets past it (a flaky network, not a broken file)
    stall_at=A        once per path: stop sending at file offset A and keep the
                      connection open, silent, for stall_seconds (default 90)
    range_status=CODE answer every request that carries a Range with this status

Inspection endpoints (not recorded themselves):
    /_requests        JSON list of the recorded requests: method, target (as received),
                      path (decoded), headers, conn (connection number), tls
    /_requests/clear  forget the recorded requests
    /_stats           JSON {"connections": n}
With --log FILE every recorded request is also appended to FILE as one JSON line.

Plug-in contract: at start the server imports the module `resources_api` from its own
folder when it exists and calls `resources_api.register(app)`. `app` offers:
    app.root                         the served folder
    app.add_route(prefix, handler)   requests whose decoded path starts with prefix
                                     (longest prefix first) go to handler(request)
`request` has: method, path (decoded, without query), target (as received), query
(dict name -> last value), query_list (list of pairs), headers (case-insensitive
mapping), body (bytes), tls (bool). The handler returns (status, headers, body) where
headers is a dict and body is bytes or str (UTF-8), or None to fall through to the
file handling. Routed requests are recorded like any other.
"""

import argparse
import base64
import http.server
import importlib
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))


class Request:
    def __init__(self, handler, body):
        self.method = handler.command
        self.target = handler.path
        parts = urllib.parse.urlsplit(handler.path)
        self.path = urllib.parse.unquote(parts.path)
        self.query_list = urllib.parse.parse_qsl(parts.query, keep_blank_values=True)
        self.query = dict(self.query_list)
        self.headers = handler.headers
        self.body = body
        self.tls = handler.server.tls


class App:
    def __init__(self, root, log_file):
        self.root = os.path.abspath(root)
        self.routes = []
        self.requests = []
        self.spent_faults = set()  # (path, kind, offset) of one-shot faults already used
        self.connections = 0
        self.lock = threading.Lock()
        self.log_file = log_file

    def add_route(self, prefix, handler):
        self.routes.append((prefix, handler))
        self.routes.sort(key=lambda route: len(route[0]), reverse=True)

    def take_fault(self, path, kind, offset):
        """True the first time this one-shot fault is asked for."""
        with self.lock:
            if (path, kind, offset) in self.spent_faults:
                return False
            self.spent_faults.add((path, kind, offset))
            return True

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def record(self, request, connection):
        entry = {
            "method": request.method,
            "target": request.target,
            "path": request.path,
            "headers": {name: value for name, value in request.headers.items()},
            "conn": connection,
            "tls": request.tls,
        }
        with self.lock:
            self.requests.append(entry)
            if self.log_file:
                with open(self.log_file, "a", encoding="utf-8") as log:
                    log.write(json.dumps(entry) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "UpdaterTestServer/1.0"

    def setup(self):
        self.app = self.server.app
        self.connection_number = self.app.next_connection()
        if self.server.ssl_context is not None:
            self.request.settimeout(30)
            self.request = self.server.ssl_context.wrap_socket(self.request, server_side=True)
        super().setup()

    def finish(self):
        super().finish()
        if self.server.ssl_context is not None:
            end_tls(self.connection)

    def log_message(self, format, *args):
        if not self.server.quiet:
            super().log_message(format, *args)

    # Requests -----------------------------------------------------------------------

    def do_GET(self):
        self.dispatch(send_body=True)

    def do_HEAD(self):
        self.dispatch(send_body=False)

    def do_POST(self):
        self.dispatch(send_body=True)

    do_PUT = do_POST
    do_DELETE = do_GET

    def dispatch(self, send_body):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        request = Request(self, body)

        if request.path == "/_requests":
            return self.reply(200, {"Content-Type": "application/json"}, json.dumps(self.app.requests))
        if request.path == "/_requests/clear":
            with self.app.lock:
                self.app.requests.clear()
            return self.reply(200, {}, "cleared")
        if request.path == "/_stats":
            return self.reply(200, {"Content-Type": "application/json"},
                              json.dumps({"connections": self.app.connections}))

        self.app.record(request, self.connection_number)
        q = request.query

        if "auth" in q:
            expected = "Basic " + base64.b64encode(q["auth"].encode()).decode()
            if self.headers.get("Authorization") != expected:
                return self.reply(401, {"WWW-Authenticate": 'Basic realm="test"'}, "Unauthorized")

        for prefix, route in self.app.routes:
            if request.path.startswith(prefix):
                answer = route(request)
                if answer is not None:
                    status, headers, content = answer
                    return self.reply(status, headers or {}, content, send_body)

        self.serve_file(request, send_body)

    def reply(self, status, headers, content, send_body=True):
        if isinstance(content, str):
            content = content.encode("utf-8")
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        if send_body:
            self.wfile.write(content)

    def serve_file(self, request, send_body):
        q = request.query
        local = os.path.normpath(os.path.join(self.app.root, request.path.lstrip("/")))
        exists = (local == self.app.root or local.startswith(self.app.root + os.sep)) and os.path.isfile(local)
        size = os.path.getsize(local) if exists else 0

        headers = {}
        if "disposition" in q:
            headers["Content-Disposition"] = q["disposition"]
        if "location" in q:
            headers["Location"] = q["location"]

        if "status" in q:
            status = int(q["status"])
            if "content_range" in q:
                headers["Content-Range"] = "bytes " + q["content_range"]
            if "body" in q:
                return self.reply(status, headers, q["body"], send_body)
            if not exists:
                return self.reply(status, headers, "Status %d for %s" % (status, request.path), send_body)
            return self.send_file(local, status, headers, 0, size, q, send_body)

        if not exists:
            return self.reply(404, headers, "File not found: " + request.path, send_body)

        start, end = 0, size
        status = 200
        wanted = self.headers.get("Range")
        if wanted and "range_status" in q:
            return self.reply(int(q["range_status"]), headers, "Range refused", send_body)
        if wanted and "ignore_range" not in q:
            parsed = parse_range(wanted)
            if parsed is not None:
                first, last = parsed
                if first >= size:
                    headers["Content-Range"] = "bytes */%d" % size
                    return self.reply(416, headers, "Range not satisfiable", send_body)
                start = first
                end = size if last is None else min(last + 1, size)
                status = 206
                headers["Content-Range"] = "bytes %d-%d/%d" % (start, end - 1, size)
        self.send_file(local, status, headers, start, end, q, send_body, request.path)

    def one_shot_limit(self, path, start, end, q):
        """Body bytes to send before a one-shot cut or stall: (count, "drop"|"stall"|None)."""
        for kind, name in (("drop", "drop_at"), ("stall", "stall_at")):
            for offset in sorted(int(x) for x in q.get(name, "").split(",") if x):
                if start <= offset < end and self.app.take_fault(path, kind, offset):
                    return offset - start, kind
        return end - start, None

    def send_file(self, local, status, headers, start, end, q, send_body, path=None):
        count = end - start
        self.send_response(status)
        headers.setdefault("Content-Type", "application/octet-stream")
        headers["Accept-Ranges"] = "bytes"
        for name, value in headers.items():
            self.send_header(name, value)
        if "no_length" in q:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(count))
        if "close" in q:
            self.send_header("Connection", "close")
            self.close_connection = True
        if "hangup" in q:
            self.close_connection = True
        self.end_headers()
        if not send_body:
            return

        drop = int(q["drop"]) if "drop" in q else None
        one_shot = None
        if path is not None and ("drop_at" in q or "stall_at" in q):
            cut, one_shot = self.one_shot_limit(path, start, end, q)
            if one_shot is not None:
                drop = cut if drop is None else min(drop, cut)
        slow = float(q.get("slow", 0)) / 1000.0
        piece = int(q.get("piece", 65536))
        corrupt = sorted(int(x) for x in q["corrupt"].split(",")) if q.get("corrupt") else []
        limit = count if drop is None else min(drop, count)

        with open(local, "rb") as source:
            source.seek(start)
            if drop is None and not slow and not corrupt and self.server.ssl_context is None:
                self.wfile.flush()
                self.connection.sendfile(source, start, count)
                return
            buffer = bytearray(max(piece, 1) if (slow or drop is not None or corrupt) else 1 << 18)
            sent = 0
            while sent < limit:
                n = source.readinto(memoryview(buffer)[: min(len(buffer), limit - sent)])
                if not n:
                    break
                data = memoryview(buffer)[:n]
                for offset in corrupt:
                    if start + sent <= offset < start + sent + n:
                        data[offset - start - sent] ^= 0xFF
                self.wfile.write(data)
                sent += n
                if slow and sent < limit:
                    time.sleep(slow)

        if one_shot == "stall":
            self.stall(float(q.get("stall_seconds", 90)))
        if drop is not None:
            self.drop_connection(reset=q.get("rst") == "1", cut=q.get("cut") == "1")

    def stall(self, seconds):
        """Sends nothing more until the client gives up or the time is over."""
        self.wfile.flush()
        deadline = time.monotonic() + seconds
        self.connection.settimeout(0.5)
        while time.monotonic() < deadline:
            try:
                if not self.connection.recv(1, socket.MSG_PEEK):
                    return  # the client closed its side
                time.sleep(0.5)
            except socket.timeout:
                continue
            except OSError:
                return

    def drop_connection(self, reset, cut=False):
        self.close_connection = True
        raw = self.connection
        try:
            self.wfile.flush()
            if reset:
                raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                raw.close()
            elif isinstance(raw, ssl.SSLSocket) and not cut:
                end_tls(raw)
            else:
                raw.shutdown(socket.SHUT_RDWR)
                raw.close()
        except OSError:
            raw.close()


def end_tls(connection):
    """Orderly end of a TLS connection: close_notify (as real servers send it), then close."""
    try:
        connection.settimeout(2)
        connection.unwrap().close()
    except (OSError, ValueError):
        pass
    try:
        connection.close()
    except OSError:
        pass


def parse_range(value):
    """'bytes=a-' or 'bytes=a-b' -> (a, b or None); anything else -> None (ignored)."""
    if not value.startswith("bytes=") or "," in value:
        return None
    first, _, last = value[len("bytes="):].strip().partition("-")
    try:
        return int(first), (int(last) if last else None)
    except ValueError:
        return None


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, port, app, ssl_context, quiet):
        self.app = app
        self.ssl_context = ssl_context
        self.tls = ssl_context is not None
        self.quiet = quiet
        super().__init__(("127.0.0.1", port), Handler)

    def handle_error(self, request, client_address):
        # Refused handshakes and dropped connections are what the tests provoke.
        if not self.quiet:
            super().handle_error(request, client_address)


def load_plugins(app):
    if os.path.exists(os.path.join(HERE, "resources_api.py")):
        sys.path.insert(0, HERE)
        module = importlib.import_module("resources_api")
        module.register(app)


# Certificates -------------------------------------------------------------------------

def make_certs(folder):
    """Writes ca.pem, server.pem/.key (signed by the CA, valid now), expired.pem/.key
    (signed by the CA, expired in 2021) and selfsigned.pem/.key (trusted by nobody)."""
    os.makedirs(folder, exist_ok=True)

    def path(name):
        return os.path.join(folder, name)

    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    extensions = path("server.ext")
    with open(extensions, "w") as ext:
        ext.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "extendedKeyUsage=serverAuth\n")
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", path("ca.key"), "-out", path("ca.pem"),
        "-days", "2", "-subj", "/CN=Updater Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name in ("server", "expired"):
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", path(name + ".key"), "-out", path(name + ".csr"),
            "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
        "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out", path("server.pem"))

    # `openssl ca` is the CLI's only way to give a certificate dates in the past.
    for name in ("index.txt",):
        open(path(name), "w").close()
    with open(path("serial"), "w") as serial:
        serial.write("1000\n")
    config = path("ca.cnf")
    with open(config, "w") as cnf:
        cnf.write(
            "[ca]\ndefault_ca=test\n[test]\ndatabase=%s\nserial=%s\nnew_certs_dir=%s\n"
            "default_md=sha256\npolicy=any\ncopy_extensions=none\nunique_subject=no\n"
            "[any]\ncommonName=supplied\n[ext]\nbasicConstraints=CA:FALSE\n"
            "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n"
            % (path("index.txt"), path("serial"), folder))
    run("ca", "-batch", "-config", config, "-cert", path("ca.pem"), "-keyfile", path("ca.key"),
        "-in", path("expired.csr"), "-out", path("expired.pem"), "-extensions", "ext",
        "-startdate", "20200101000000Z", "-enddate", "20210101000000Z", "-notext")

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", path("selfsigned.key"),
        "-out", path("selfsigned.pem"), "-days", "2", "-subj", "/CN=127.0.0.1",
        "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost")


def main():
    parser = argparse.ArgumentParser(description="Local HTTP/HTTPS test server")
    parser.add_argument("--root", help="folder whose files are served")
    parser.add_argument("--port", type=int, default=0, help="HTTP port (0: chosen by the OS)")
    parser.add_argument("--tls-port", type=int, default=None, help="also serve HTTPS on this port (0: any)")
    parser.add_argument("--cert", help="PEM certificate (chain) for HTTPS")
    parser.add_argument("--key", help="PEM private key for HTTPS")
    parser.add_argument("--log", help="append every recorded request to this file as a JSON line")
    parser.add_argument("--quiet", action="store_true", help="no access log and no error traces")
    parser.add_argument("--make-certs", metavar="DIR", help="write test certificates into DIR and exit")
    args = parser.parse_args()

    if args.make_certs:
        make_certs(args.make_certs)
        return
    if not args.root:
        parser.error("--root is required")

    app = App(args.root, args.log)
    load_plugins(app)

    servers = [Server(args.port, app, None, args.quiet)]
    print("PORT %d" % servers[0].server_address[1])
    if args.tls_port is not None:
        if not args.cert or not args.key:
            parser.error("--tls-port needs --cert and --key")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        servers.append(Server(args.tls_port, app, context, args.quiet))
        print("TLSPORT %d" % servers[1].server_address[1])
    print("READY", flush=True)

    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
