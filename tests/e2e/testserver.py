#!/usr/bin/python3
"""Local HTTP test server with fault injection, for the launcher's tests.

Serves a site folder (channel sub-folders with manifest.json / manifest.sig,
blobs under files/<sha256>) on 127.0.0.1 with an ephemeral port, with byte
ranges (several ranges answered as multipart/byteranges) and per-path fault
rules, and keeps a log of every request with its headers.

Three ways to use it:
  * as a module:      with TestServer(root) as srv: srv.add_rule(...); srv.requests()
  * as a program:     testserver.py [--root DIR] [--port-file F]
                      [--tls-cert C --tls-key K [--tls-max-version 1.0|1.1|1.2|1.3]]
                      prints the port on the first stdout line; stops when its
                      stdin closes, on SIGTERM/SIGINT, or when its parent dies
  * as a wrapper:     testserver.py [--root DIR] --run -- CMD ARGS...
                      runs CMD with ZRK_TEST_SERVER=127.0.0.1:<port> in its
                      environment and stops the server when CMD ends (exit code
                      of CMD)
In every mode the server is driven over HTTP below /_control/, which is what
the native C++ tests (tests/unit/test_server.h) and the Windows tests under
Wine use:
  POST /_control/reset              drop rules, log and the files written below
  POST /_control/rule               JSON body: one fault rule
  POST /_control/release?name=N     let the requests held by the "hold" rules N go on
  PUT  /_control/files/<path>       body: the file's bytes
  POST /_control/blob               body: a blob, stored as files/<sha256>
  POST /_control/sign?path=P[&key=primary|backup][&key_id=HEX][&sig=S]
                                    write manifest.sig (or S) beside P
  GET  /_control/log[?format=text]  the request log (JSON, or text lines)
  GET  /_control/info               {"root": ..., "port": ...}

Fault rules (JSON objects / keyword arguments; `path` is the URL path, a final
"*" makes it a prefix; `count` limits the rule to the first N matching
requests; the first active rule that matches applies):
  status          answer this status with a small body (or `body`)
  body            text body for `status` answers
  reject_range    answer 416 to any request that carries a Range header
  ignore_range    answer 200 with the whole file even to a Range request
  multi_range     how a request for several ranges is answered: "reversed"
                  (the parts in reverse order), "merged" (neighbours less than
                  1024 bytes apart in one part), "wide" (one 206 range from the
                  first asked byte to the last), "whole" (200 with the whole
                  file), "outside" (the last part names the bytes one further
                  on); default: the parts in the order asked
  drop            close the connection without any answer
  cut_after       close the connection after this many body bytes
  reset           with drop or cut_after: abort with a TCP reset instead of a close
  corrupt         flip every byte of the body (same length, wrong bytes)
  extra_bytes     send this many bytes more than the body (counted in the length)
  missing_bytes   send this many bytes fewer than the body (counted in the length)
  chunked         no Content-Length, chunked transfer coding
  delay           seconds to wait before the response headers
  hold            a name: wait before the response headers until the test
                  releases that name (TestServer.release, or POST
                  /_control/release?name=NAME), at most 120 s; holds a run at
                  a known point however slow the machine is
  content_length  send this Content-Length value instead of the true one
  content_range   send this Content-Range value instead of the true one
  no_content_range  omit Content-Range on a 206 answer
  headers         extra response headers {name: value}
  garbage         send this text instead of an HTTP answer, then close
  drip            seconds to wait before each single byte of the body
  stall_after     after this many body bytes send nothing more; the request
                  log entry gets "stalled": true; the connection stays open
                  until the client leaves or `stall_for` seconds (default 120)
                  have passed, then closes it
"""

import argparse
import hashlib
import http.server
import json
import os
import select
import shutil
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
import warnings

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# ZRK_E2E_KEYS_DIR names the signing keys of a launcher built with keys of its
# own (a release preset): <name>.key and <name>.pub as `zrk-publish keygen`
# writes them. Default: the committed test keys.
KEYS_DIR = os.environ.get("ZRK_E2E_KEYS_DIR") or os.path.join(REPO_ROOT, "tests", "keys")
CONTROL = "/_control/"
CHUNK = 262144
_FLIP = bytes(b ^ 0xFF for b in range(256))

RULE_KNOBS = {
    "path", "count", "drop", "status", "body", "reject_range", "ignore_range", "cut_after", "reset",
    "corrupt", "extra_bytes", "missing_bytes", "chunked", "delay", "content_length",
    "content_range", "no_content_range", "headers", "garbage", "drip", "stall_after",
    "stall_for", "hold", "multi_range",
}
BOUNDARY = "zrk-test-boundary"
STALL_LIMIT_S = 120


# --- signing with the test keys -------------------------------------------------

def key_id_of(key="primary"):
    """The 8-byte identifier of a signing key, from its .pub line or from
    tests/keys/test_trusted_keys.txt."""
    pub = os.path.join(KEYS_DIR, key + ".pub")
    if not os.path.exists(pub):
        pub = os.path.join(KEYS_DIR, "test_trusted_keys.txt")
    with open(pub, encoding="ascii") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[0] == key:
                return bytes.fromhex(parts[1])
    raise KeyError(key)


def _der_ecdsa_to_rs(der):
    """ECDSA-Sig-Value (SEQUENCE of two INTEGERs) to 64 bytes r || s."""
    def read_len(buf, i):
        n = buf[i]
        i += 1
        if n & 0x80:
            k = n & 0x7F
            n = int.from_bytes(buf[i:i + k], "big")
            i += k
        return n, i

    if der[0] != 0x30:
        raise ValueError("not a DER sequence")
    _, i = read_len(der, 1)
    out = b""
    for _ in range(2):
        if der[i] != 0x02:
            raise ValueError("not a DER integer")
        n, i = read_len(der, i + 1)
        value = int.from_bytes(der[i:i + n], "big")
        i += n
        out += value.to_bytes(32, "big")
    return out


def sign_manifest(data, key="primary", key_id=None):
    """The 80-byte manifest.sig for `data`, signed with tests/keys/<key>.key.

    `key_id` overrides the identifier written into the file (to name a key
    that did not sign)."""
    der = subprocess.run(
        ["openssl", "dgst", "-sha256", "-sign", os.path.join(KEYS_DIR, key + ".key")],
        input=data, stdout=subprocess.PIPE, check=True).stdout
    ident = key_id if key_id is not None else key_id_of(key)
    return b"ZRKSIG01" + ident + _der_ecdsa_to_rs(der)


# --- the server ------------------------------------------------------------------

class _State:
    """Rules, request log and the files written through the control API."""

    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.lock = threading.Lock()
        self.rules = []
        self.log = []
        self.written = set()
        self.gates = {}

    def gate(self, name):
        """The event that the `hold` rules of that name wait for."""
        with self.lock:
            return self.gates.setdefault(str(name), threading.Event())

    def release_all(self):
        with self.lock:
            gates, self.gates = self.gates, {}
        for gate in gates.values():
            gate.set()

    def reset(self):
        self.release_all()
        with self.lock:
            self.rules = []
            self.log = []
            written, self.written = self.written, set()
        for path in sorted(written, key=len, reverse=True):
            try:
                os.remove(path)
            except OSError:
                pass

    def add_rule(self, rule):
        unknown = set(rule) - RULE_KNOBS
        if unknown or "path" not in rule:
            raise ValueError("bad rule keys: %s" % sorted(unknown or {"path"}))
        rule = dict(rule)
        with self.lock:
            self.rules.append(rule)

    def take_rule(self, path):
        """The first active rule for `path`; counts it as used."""
        with self.lock:
            for rule in self.rules:
                pattern = rule["path"]
                hit = path.startswith(pattern[:-1]) if pattern.endswith("*") else path == pattern
                if not hit:
                    continue
                count = rule.get("count")
                if count is not None:
                    if count <= 0:
                        continue
                    rule["count"] = count - 1
                return rule
        return {}

    def local_path(self, rel):
        """The file under the root for a site-relative path; None when it escapes."""
        rel = rel.lstrip("/")
        full = os.path.realpath(os.path.join(self.root, rel))
        if full != self.root and not full.startswith(self.root + os.sep):
            return None
        return full

    def write_file(self, rel, data):
        full = self.local_path(rel)
        if full is None or full == self.root:
            raise ValueError("bad path")
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        with self.lock:
            self.written.add(full)
        return full


def _parse_range(value, size):
    """(first, last) for a single "bytes=" range, "unsatisfiable", or None to ignore."""
    if not value.startswith("bytes=") or "," in value:
        return None
    byte_range = value[6:].strip()
    first, sep, last = byte_range.partition("-")
    if not sep:
        return None
    try:
        if first == "":
            n = int(last)
            if n <= 0:
                return "unsatisfiable"
            return (max(0, size - n), size - 1)
        a = int(first)
        b = int(last) if last else size - 1
    except ValueError:
        return None
    if a >= size:
        return "unsatisfiable"
    if b < a:
        return None
    return (a, min(b, size - 1))


def _parse_ranges(value, size):
    """[(first, last), ...] for a "bytes=" header of several ranges, "unsatisfiable",
    or None to ignore."""
    if not value.startswith("bytes=") or "," not in value:
        return None
    spans = []
    for item in value[6:].split(","):
        span = _parse_range("bytes=" + item.strip(), size)
        if span is None:
            return None
        if span != "unsatisfiable":
            spans.append(span)
    return spans or "unsatisfiable"


def _multipart(full, size, spans, mode):
    """The multipart/byteranges body for `spans` as the "multi_range" mode says."""
    if mode == "merged":
        merged = [spans[0]]
        for first, last in spans[1:]:
            if first - merged[-1][1] <= 1024:
                merged[-1] = (merged[-1][0], max(last, merged[-1][1]))
            else:
                merged.append((first, last))
        spans = merged
    elif mode == "reversed":
        spans = list(reversed(spans))
    body = b""
    with open(full, "rb") as f:
        for i, (first, last) in enumerate(spans):
            named = (first, last)
            if mode == "outside" and i == len(spans) - 1:
                named = (first + 1, last + 1)
            f.seek(named[0])
            body += (b"\r\n--%s\r\nContent-Type: application/octet-stream\r\n"
                     b"Content-Range: bytes %d-%d/%d\r\n\r\n"
                     % (BOUNDARY.encode(), named[0], named[1], size))
            body += f.read(named[1] - named[0] + 1)
    return body + b"\r\n--%s--\r\n" % BOUNDARY.encode()


def _log_as_text(log):
    """The log for clients without JSON: per request a line "METHOD PATH STATUS",
    "~stalled" / "~client_left" when those happened, its header lines
    "Name: value", then an empty line."""
    out = []
    for e in log:
        out.append("%s %s %s" % (e["method"], e["path"], e["status"] or 0))
        out.extend("~" + note for note in ("stalled", "client_left") if e.get(note))
        out.extend("%s: %s" % (k, v) for k, v in e["header_list"])
        out.append("")
    return ("\n".join(out) + ("\n" if out else "")).encode()


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZrkTestServer/1"

    def log_message(self, fmt, *args):  # quiet: the request log is the record
        pass

    def _entry(self):
        return {
            "method": self.command,
            "path": self.path,
            "headers": {k: v for k, v in self.headers.items()},
            "header_list": [[k, v] for k, v in self.headers.items()],
            "time": time.time(),
            "status": None,
        }

    def do_GET(self):
        self._serve(send_body=True)

    def do_HEAD(self):
        self._serve(send_body=False)

    def do_POST(self):
        self._control()

    def do_PUT(self):
        self._control()

    # -- control API --

    def _read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _reply(self, status, data, ctype="application/json"):
        if not isinstance(data, bytes):
            data = json.dumps(data).encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def _control(self):
        state = self.server.state
        url = urllib.parse.urlsplit(self.path)
        if not url.path.startswith(CONTROL):
            self._reply(405, {"error": "method not allowed"})
            return
        what = url.path[len(CONTROL):]
        query = urllib.parse.parse_qs(url.query)
        body = self._read_body()
        try:
            if self.command == "GET" and what == "log":
                with state.lock:
                    log = [dict(e) for e in state.log]
                if query.get("format") == ["text"]:
                    self._reply(200, _log_as_text(log), "text/plain")
                else:
                    self._reply(200, log)
            elif self.command == "GET" and what == "info":
                self._reply(200, {"root": state.root, "port": self.server.server_address[1]})
            elif self.command == "POST" and what == "reset":
                state.reset()
                self._reply(200, {})
            elif self.command == "POST" and what == "release":
                state.gate(query["name"][0]).set()
                self._reply(200, {})
            elif self.command == "POST" and what == "rule":
                state.add_rule(json.loads(body or b"{}"))
                self._reply(200, {})
            elif self.command == "PUT" and what.startswith("files/"):
                state.write_file(urllib.parse.unquote(what[len("files/"):]), body)
                self._reply(200, {"sha256": hashlib.sha256(body).hexdigest()})
            elif self.command == "POST" and what == "blob":
                sha = hashlib.sha256(body).hexdigest()
                state.write_file("files/" + sha, body)
                self._reply(200, {"sha256": sha})
            elif self.command == "POST" and what == "sign":
                rel = query["path"][0]
                key = query.get("key", ["primary"])[0]
                key_id = query.get("key_id", [None])[0]
                sig_rel = query.get("sig", [None])[0]
                if sig_rel is None:
                    sig_rel = os.path.join(os.path.dirname(rel.lstrip("/")), "manifest.sig")
                full = state.local_path(rel)
                if full is None:
                    raise ValueError("bad path")
                with open(full, "rb") as f:
                    data = f.read()
                sig = sign_manifest(data, key, bytes.fromhex(key_id) if key_id else None)
                state.write_file(sig_rel, sig)
                self._reply(200, {"sig": sig_rel})
            else:
                self._reply(404, {"error": "unknown control request"})
        except (ValueError, KeyError, OSError, subprocess.CalledProcessError) as e:
            self._reply(400, {"error": str(e)})

    # -- the site --

    def _serve(self, send_body):
        if self.path.startswith(CONTROL):
            if self.command == "GET":
                self._control()
            else:
                self._reply(405, {"error": "method not allowed"})
            return
        state = self.server.state
        entry = self._entry()
        with state.lock:
            state.log.append(entry)
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        rule = state.take_rule(path)
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        if rule.get("hold") is not None:
            state.gate(rule["hold"]).wait(STALL_LIMIT_S)

        extra = dict(rule.get("headers") or {})
        if "garbage" in rule:
            entry["status"] = 0
            self.wfile.write(str(rule["garbage"]).encode())
            self._cut(False)
            return
        if rule.get("drop"):
            entry["status"] = 0
            self._cut(bool(rule.get("reset")))
            return
        if "status" in rule:
            body = str(rule.get("body", "status %d\n" % rule["status"])).encode()
            self._send(entry, rule, int(rule["status"]), body, extra, send_body)
            return
        full = state.local_path(path)
        if full is None or not os.path.isfile(full):
            self._send(entry, rule, 404, b"not found\n", extra, send_body)
            return
        size = os.path.getsize(full)
        range_header = self.headers.get("Range")
        if range_header is not None and rule.get("reject_range"):
            extra.setdefault("Content-Range", "bytes */%d" % size)
            self._send(entry, rule, 416, b"", extra, send_body)
            return
        span = None
        if range_header is not None and not rule.get("ignore_range"):
            span = _parse_range(range_header, size)
            spans = _parse_ranges(range_header, size)
            mode = rule.get("multi_range")
            if isinstance(spans, list):
                if mode == "wide":
                    span = (spans[0][0], spans[-1][1])
                elif mode != "whole":
                    extra["Content-Type"] = "multipart/byteranges; boundary=" + BOUNDARY
                    self._send(entry, rule, 206, _multipart(full, size, spans, mode), extra,
                               send_body)
                    return
            elif spans is not None:
                span = spans
        if span == "unsatisfiable":
            extra.setdefault("Content-Range", "bytes */%d" % size)
            self._send(entry, rule, 416, b"", extra, send_body)
            return
        status, first, last = 200, 0, size - 1
        if span is not None:
            status, (first, last) = 206, span
            if not rule.get("no_content_range"):
                extra["Content-Range"] = rule.get("content_range",
                                                  "bytes %d-%d/%d" % (first, last, size))
        elif "content_range" in rule:
            extra["Content-Range"] = rule["content_range"]
        self._send(entry, rule, status, (full, first, last - first + 1), extra, send_body)

    def _send(self, entry, rule, status, body, extra, send_body):
        """Sends one answer; `body` is bytes or (file, offset, length)."""
        length = len(body) if isinstance(body, bytes) else body[2]
        length += int(rule.get("extra_bytes", 0)) - int(rule.get("missing_bytes", 0))
        length = max(length, 0)
        chunked = bool(rule.get("chunked"))
        entry["status"] = status
        extra = dict(extra)
        self.send_response(status)
        self.send_header("Content-Type", extra.pop("Content-Type", "application/octet-stream"))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(rule.get("content_length", length)))
        for name, value in extra.items():
            self.send_header(name, str(value))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if not send_body:
            return
        cut_after = rule.get("cut_after")
        stall_after = rule.get("stall_after")
        drip = float(rule.get("drip", 0))
        sent = 0
        try:
            for piece in self._pieces(body, length, rule):
                if stall_after is not None and sent + len(piece) >= int(stall_after):
                    piece = piece[:int(stall_after) - sent]
                    self._write(piece, chunked)
                    sent += len(piece)
                    entry["bytes_sent"] = sent
                    self._stall(entry, float(rule.get("stall_for", STALL_LIMIT_S)))
                    return
                if drip > 0:
                    for i in range(len(piece)):
                        time.sleep(drip)
                        self._write(piece[i:i + 1], chunked)
                        self.wfile.flush()
                        sent += 1
                        entry["bytes_sent"] = sent
                    continue
                if cut_after is not None and sent + len(piece) >= int(cut_after):
                    piece = piece[:int(cut_after) - sent]
                    self._write(piece, chunked)
                    sent += len(piece)
                    self._cut(bool(rule.get("reset")))
                    entry["bytes_sent"] = sent
                    return
                self._write(piece, chunked)
                sent += len(piece)
            if cut_after is not None:
                self._cut(bool(rule.get("reset")))
                entry["bytes_sent"] = sent
                return
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        entry["bytes_sent"] = sent

    def _pieces(self, body, length, rule):
        """The body bytes to send, `length` in all, in pieces."""
        corrupt = bool(rule.get("corrupt"))
        left = length

        def emit(data):
            return data.translate(_FLIP) if corrupt else data

        if isinstance(body, bytes):
            data = body[:left]
            left -= len(data)
            if data:
                yield emit(data)
        else:
            full, offset, count = body
            with open(full, "rb") as f:
                f.seek(offset)
                count = min(count, left)
                while count > 0:
                    data = f.read(min(CHUNK, count))
                    if not data:
                        break
                    count -= len(data)
                    left -= len(data)
                    yield emit(data)
        if left > 0:
            yield b"X" * left

    def _stall(self, entry, seconds):
        """Holds the connection without sending until the client closes it."""
        self.wfile.flush()
        entry["stalled"] = True
        sock = self.connection
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([sock], [], [], 0.1)
            if ready:
                try:
                    if not sock.recv(4096):
                        break
                except OSError:
                    break
        entry["client_left"] = True

    def _write(self, data, chunked):
        if not data:
            return
        if chunked:
            self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
        else:
            self.wfile.write(data)

    def _cut(self, reset):
        self.wfile.flush()
        sock = self.connection
        if reset:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        else:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        sock.close()
        self.close_connection = True


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    tls_context = None  # set for HTTPS

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so that a
        # client that refuses it (or stalls in it) holds up nobody else.
        if self.tls_context is None:
            return super().finish_request(request, client_address)
        try:
            request.settimeout(30)
            conn = self.tls_context.wrap_socket(request, server_side=True)
            conn.settimeout(None)
        except (ssl.SSLError, OSError):
            return None
        try:
            return super().finish_request(conn, client_address)
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):  # client gone: nothing to report
        pass


class TestServer:
    """The server in this process, for pytest: start/stop, knobs, the request log."""

    __test__ = False  # not a pytest test class

    def __init__(self, root=None, tls=None, tls_max_version=None):
        """tls: (certificate file, key file) to serve HTTPS instead (the control
        API then needs HTTPS as well); the fault rules work the same.
        tls_max_version: "1.0", "1.1", "1.2" or "1.3" to offer nothing newer
        (TLS 1.0 and 1.1 are then allowed, to play an outdated server)."""
        self._own_root = root is None
        self.root = root if root is not None else tempfile.mkdtemp(prefix="zrk-site-")
        self.tls = tls
        self.tls_max_version = tls_max_version
        self._server = None
        self._thread = None

    def start(self):
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.state = _State(self.root)
        if self.tls:
            self._server.tls_context = _tls_context(self.tls, self.tls_max_version)
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server is not None:
            self._server.state.release_all()
            self._server.shutdown()
            self._server.server_close()
            self._thread.join()
            self._server = None
        if self._own_root:
            shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def url(self):
        """The base URL, ending in "/"."""
        if self.tls:
            return "https://localhost:%d/" % self.port
        return "http://127.0.0.1:%d/" % self.port

    def add_rule(self, path, **knobs):
        knobs["path"] = path
        self._server.state.add_rule(knobs)

    def release(self, name):
        """Lets the requests held by the `hold` rules of that name (and later
        ones) go on."""
        self._server.state.gate(name).set()

    def reset(self):
        """Drops the rules, the log and the files written through this object."""
        self._server.state.reset()

    def reset_log(self):
        """Drops the request log only (rules and files stay)."""
        with self._server.state.lock:
            self._server.state.log = []

    def requests(self, path=None):
        """Logged requests (oldest first), all or those of one path (without query)."""
        with self._server.state.lock:
            log = list(self._server.state.log)
        if path is None:
            return log
        return [e for e in log if urllib.parse.urlsplit(e["path"]).path == path]

    def put_file(self, rel, data):
        self._server.state.write_file(rel, data)

    def put_blob(self, data):
        """Stores `data` as files/<sha256>; returns the digest."""
        sha = hashlib.sha256(data).hexdigest()
        self.put_file("files/" + sha, data)
        return sha

    def put_manifest(self, channel, data, key="primary"):
        """manifest.json and its signature in the channel's folder ("live": the root)."""
        folder = "" if channel == "live" else channel + "/"
        self.put_file(folder + "manifest.json", data)
        self.put_file(folder + "manifest.sig", sign_manifest(data, key))


_TLS_VERSIONS = {
    "1.0": ssl.TLSVersion.TLSv1,
    "1.1": ssl.TLSVersion.TLSv1_1,
    "1.2": ssl.TLSVersion.TLSv1_2,
    "1.3": ssl.TLSVersion.TLSv1_3,
}


def _tls_context(tls, max_version=None):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tls[0], tls[1])
    if max_version is None:
        context.minimum_version = ssl.TLSVersion.TLSv1_2
    else:
        if max_version not in _TLS_VERSIONS:
            raise ValueError("TLS version must be one of %s" % ", ".join(_TLS_VERSIONS))
        with warnings.catch_warnings():  # the old versions are deprecated: that is the point
            warnings.simplefilter("ignore", DeprecationWarning)
            context.minimum_version = ssl.TLSVersion.TLSv1
            context.maximum_version = _TLS_VERSIONS[max_version]
        if context.maximum_version < ssl.TLSVersion.TLSv1_2:
            # OpenSSL's default security level refuses the old versions.
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
    return context


class ControlApi:
    """Client of the /_control/ API of a server that runs elsewhere."""

    def __init__(self, address):
        self.base = "http://%s%s" % (address, CONTROL)

    def _call(self, method, what, data=None):
        req = urllib.request.Request(self.base + what, data=data, method=method)
        with urllib.request.urlopen(req, timeout=30) as resp:
            return json.loads(resp.read() or b"null")

    def reset(self):
        self._call("POST", "reset", b"")

    def add_rule(self, path, **knobs):
        knobs["path"] = path
        self._call("POST", "rule", json.dumps(knobs).encode())

    def put_file(self, rel, data):
        return self._call("PUT", "files/" + urllib.parse.quote(rel), data)

    def requests(self):
        return self._call("GET", "log")


# --- the program -----------------------------------------------------------------

def _die_with_parent():
    """Ask the kernel to send SIGTERM when the parent ends (Linux)."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def main(argv=None):
    parser = argparse.ArgumentParser(description="Local test server with fault injection.")
    parser.add_argument("--root", help="site folder (default: a fresh temporary folder)")
    parser.add_argument("--port-file", help="also write the port into this file")
    parser.add_argument("--tls-cert", help="serve HTTPS with this PEM certificate")
    parser.add_argument("--tls-key", help="the PEM private key of --tls-cert")
    parser.add_argument("--tls-max-version", choices=sorted(_TLS_VERSIONS),
                        help="offer no TLS version newer than this (allows 1.0 and 1.1)")
    parser.add_argument("--run", action="store_true",
                        help="run the command after -- with ZRK_TEST_SERVER set, then stop")
    parser.add_argument("--max-seconds", type=float, default=3600.0,
                        help="stop after this long whatever happens (default 3600)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)

    parent = os.getppid()
    _die_with_parent()
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    if args.tls_max_version and not args.tls_cert:
        parser.error("--tls-max-version needs --tls-cert")
    srv = TestServer(args.root, (args.tls_cert, args.tls_key) if args.tls_cert else None,
                     args.tls_max_version).start()
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: stop.set())

    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w", encoding="ascii") as f:
            f.write("%d\n" % srv.port)
        os.replace(tmp, args.port_file)

    rc = 0
    try:
        if args.run:
            command = args.command[1:] if args.command[:1] == ["--"] else args.command
            if not command:
                parser.error("--run needs a command after --")
            env = dict(os.environ, ZRK_TEST_SERVER="127.0.0.1:%d" % srv.port)
            child = subprocess.Popen(command, env=env)
            while child.poll() is None and not stop.is_set():
                try:
                    child.wait(timeout=0.5)
                except subprocess.TimeoutExpired:
                    pass
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
            rc = child.returncode if child.returncode >= 0 else 128 - child.returncode
        else:
            print(srv.port, flush=True)

            def watch_stdin():
                while sys.stdin.buffer.read(4096):
                    pass
                stop.set()

            threading.Thread(target=watch_stdin, daemon=True).start()
            deadline = time.monotonic() + args.max_seconds
            while not stop.wait(0.25):
                if os.getppid() != parent or time.monotonic() > deadline:
                    break
    finally:
        srv.stop()
        if args.port_file:
            try:
                os.remove(args.port_file)
            except OSError:
                pass
    return rc


if __name__ == "__main__":
    sys.exit(main())
