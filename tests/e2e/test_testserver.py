"""The test server's own behaviour: the faults other tests rely on must happen."""

import http.client
import json
import os
import subprocess
import sys
import time

import pytest

from testserver import ControlApi, sign_manifest, key_id_of

HERE = os.path.dirname(os.path.abspath(__file__))
BODY = bytes(range(256)) * 40  # 10240 bytes


def get(srv, path, headers=None):
    """(status, headers, body, error) of one GET; error is the exception of a cut."""
    conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=10)
    conn.request("GET", path, headers=headers or {})
    resp = conn.getresponse()
    try:
        body, error = resp.read(), None
    except http.client.IncompleteRead as e:
        body, error = e.partial, e
    except ConnectionError as e:
        body, error = b"", e
    conn.close()
    return resp.status, dict(resp.getheaders()), body, error


@pytest.mark.parametrize("range_header,status,content_range,body", [
    ("bytes=1000-", 206, "bytes 1000-10239/10240", BODY[1000:]),
    ("bytes=0-99", 206, "bytes 0-99/10240", BODY[:100]),
    ("bytes=10239-", 206, "bytes 10239-10239/10240", BODY[10239:]),
    ("bytes=10240-", 416, "bytes */10240", b""),
    ("items=5-", 200, None, BODY),
], ids=["open", "closed", "last-byte", "past-end", "other-unit"])
def test_ranges(test_server, range_header, status, content_range, body):
    test_server.put_file("files/blob", BODY)
    got_status, headers, got_body, error = get(test_server, "/files/blob", {"Range": range_header})
    assert error is None
    assert got_status == status
    assert headers.get("Content-Range") == content_range
    assert got_body == body


@pytest.mark.parametrize("knobs,check", [
    ({"ignore_range": True}, lambda s, h, b, e: s == 200 and b == BODY),
    ({"reject_range": True}, lambda s, h, b, e: s == 416 and b == b""),
    ({"status": 503}, lambda s, h, b, e: s == 503),
    ({"cut_after": 700}, lambda s, h, b, e: s == 206 and len(b) == 700 and e is not None),
    ({"corrupt": True}, lambda s, h, b, e: len(b) == len(BODY) - 10 and b != BODY[10:]),
    ({"extra_bytes": 1}, lambda s, h, b, e: b[:-1] == BODY[10:] and len(b) == len(BODY) - 9),
    ({"missing_bytes": 1}, lambda s, h, b, e: b == BODY[10:-1]),
    ({"chunked": True}, lambda s, h, b, e: "Content-Length" not in h and b == BODY[10:]),
    ({"content_range": "bytes 0-1/2"}, lambda s, h, b, e: h["Content-Range"] == "bytes 0-1/2"),
    ({"no_content_range": True}, lambda s, h, b, e: s == 206 and "Content-Range" not in h),
])
def test_fault_knobs_on_a_ranged_request(test_server, knobs, check):
    test_server.put_file("files/blob", BODY)
    test_server.add_rule("/files/blob", **knobs)
    result = get(test_server, "/files/blob", {"Range": "bytes=10-"})
    assert check(*result), (knobs, result[0], result[1], len(result[2]))


def _parts(body, boundary):
    """(Content-Range, bytes) of each part of a multipart/byteranges body."""
    parts = []
    for piece in body.split(b"--" + boundary.encode())[1:]:
        if piece.startswith(b"--"):
            break
        head, _, data = piece.partition(b"\r\n\r\n")
        ranges = [line.split(b":", 1)[1].strip().decode() for line in head.split(b"\r\n")
                  if line.lower().startswith(b"content-range:")]
        parts.append((ranges[0], data[:-2]))
    return parts


@pytest.mark.parametrize("mode,status,parts", [
    (None, 206, [("bytes 0-9/10240", BODY[:10]), ("bytes 5000-5099/10240", BODY[5000:5100]),
                 ("bytes 5200-5209/10240", BODY[5200:5210])]),
    ("reversed", 206, [("bytes 5200-5209/10240", BODY[5200:5210]),
                       ("bytes 5000-5099/10240", BODY[5000:5100]),
                       ("bytes 0-9/10240", BODY[:10])]),
    ("merged", 206, [("bytes 0-9/10240", BODY[:10]), ("bytes 5000-5209/10240", BODY[5000:5210])]),
    ("outside", 206, [("bytes 0-9/10240", BODY[:10]), ("bytes 5000-5099/10240", BODY[5000:5100]),
                      ("bytes 5201-5210/10240", BODY[5201:5211])]),
    ("wide", 206, "bytes 0-5209/10240"),
    ("whole", 200, None),
])
def test_several_ranges(test_server, mode, status, parts):
    test_server.put_file("files/blob", BODY)
    if mode is not None:
        test_server.add_rule("/files/blob", multi_range=mode)
    got_status, headers, body, error = get(test_server, "/files/blob",
                                           {"Range": "bytes=0-9,5000-5099,5200-5209"})
    assert error is None and got_status == status
    if isinstance(parts, list):
        boundary = headers["Content-Type"].split("boundary=")[1]
        assert headers["Content-Type"].startswith("multipart/byteranges")
        assert _parts(body, boundary) == parts
    elif parts is not None:
        assert headers["Content-Range"] == parts and body == BODY[:5210]
    else:
        assert body == BODY


def test_count_limits_a_rule_and_the_log_records_headers(test_server):
    test_server.put_file("m/manifest.json", b"{}")
    test_server.add_rule("/m/*", status=500, count=2)
    statuses = [get(test_server, "/m/manifest.json?x=1", {"Pragma": "no-cache"})[0]
                for _ in range(3)]
    assert statuses == [500, 500, 200]
    log = test_server.requests("/m/manifest.json")
    assert [e["path"] for e in log] == ["/m/manifest.json?x=1"] * 3
    assert all(e["headers"].get("Pragma") == "no-cache" for e in log)


@pytest.mark.parametrize("reset", [False, True])
def test_drop_answers_nothing(test_server, reset):
    test_server.put_file("a", b"12345")
    test_server.add_rule("/a", drop=True, reset=reset)
    conn = http.client.HTTPConnection("127.0.0.1", test_server.port, timeout=10)
    conn.request("GET", "/a")
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        conn.getresponse()
    conn.close()
    assert [e["status"] for e in test_server.requests("/a")] == [0]


def test_wrong_content_length_and_delay(test_server):
    test_server.put_file("a", b"12345")
    test_server.add_rule("/a", content_length=9, delay=0.3)
    start = time.monotonic()
    status, headers, body, error = get(test_server, "/a")
    assert time.monotonic() - start >= 0.3
    assert headers["Content-Length"] == "9"
    assert body == b"12345" and error is not None


def test_paths_cannot_leave_the_site(test_server, tmp_path):
    (tmp_path / "secret").write_bytes(b"x")
    assert get(test_server, "/../secret")[0] == 404
    assert get(test_server, "/%2e%2e/secret")[0] == 404


def test_signature_file_layout_verifies_with_openssl(tmp_path):
    data = b'{"product":"x"}'
    sig = sign_manifest(data, "backup")
    assert len(sig) == 80 and sig[:8] == b"ZRKSIG01" and sig[8:16] == key_id_of("backup")
    # Rebuild DER from r||s and let openssl check it against the public key.
    def der_int(v):
        b = v.lstrip(b"\0") or b"\0"
        if b[0] & 0x80:
            b = b"\0" + b
        return b"\x02" + bytes([len(b)]) + b
    seq = der_int(sig[16:48]) + der_int(sig[48:80])
    (tmp_path / "sig.der").write_bytes(b"\x30" + bytes([len(seq)]) + seq)
    (tmp_path / "data").write_bytes(data)
    pub = subprocess.run(["openssl", "pkey", "-in", os.path.join(HERE, "..", "keys", "backup.key"),
                          "-pubout"], stdout=subprocess.PIPE, check=True).stdout
    (tmp_path / "pub.pem").write_bytes(pub)
    ok = subprocess.run(["openssl", "dgst", "-sha256", "-verify", str(tmp_path / "pub.pem"),
                         "-signature", str(tmp_path / "sig.der"), str(tmp_path / "data")],
                        stdout=subprocess.PIPE)
    assert ok.returncode == 0, ok.stdout


def test_program_serves_control_api_and_stops_when_stdin_closes(tmp_path):
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "testserver.py"),
                             "--root", str(tmp_path)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        port = int(proc.stdout.readline())
        api = ControlApi("127.0.0.1:%d" % port)
        api.put_file("live/manifest.json", b"{}")
        api.add_rule("/live/manifest.json", status=404, count=1)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        conn.request("GET", "/live/manifest.json")
        assert conn.getresponse().status == 404
        conn.close()
        assert [e["status"] for e in api.requests()] == [404]
        api.reset()
        assert api.requests() == [] and not (tmp_path / "live" / "manifest.json").exists()
        proc.stdin.close()
        assert proc.wait(timeout=10) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_run_mode_passes_the_address_and_the_exit_code(tmp_path):
    script = ("import os,sys,urllib.request,json;"
              "a=os.environ['ZRK_TEST_SERVER'];"
              "i=json.load(urllib.request.urlopen('http://'+a+'/_control/info'));"
              "sys.exit(7 if i['port']==int(a.split(':')[1]) else 1)")
    rc = subprocess.run([sys.executable, os.path.join(HERE, "testserver.py"), "--root",
                         str(tmp_path), "--run", "--", sys.executable, "-c", script], timeout=30)
    assert rc.returncode == 7


def _alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open("/proc/%d/status" % pid) as f:
            return not any(line.startswith("State:") and "Z" in line.split()[1] for line in f)
    except FileNotFoundError:
        return False


def test_program_stops_when_its_parent_dies(tmp_path):
    # The server's stdin stays open (this test holds the pipe), so only the
    # death of its parent can stop it.
    read_end, write_end = os.pipe()
    port_file = tmp_path / "port"
    launcher = ("import subprocess,sys,time;"
                "p=subprocess.Popen([sys.executable,%r,'--root',%r,'--port-file',%r],"
                "stdin=%d,stdout=subprocess.DEVNULL);"
                "print(p.pid,flush=True);time.sleep(60)"
                % (os.path.join(HERE, "testserver.py"), str(tmp_path), str(port_file), read_end))
    parent = subprocess.Popen([sys.executable, "-c", launcher], stdout=subprocess.PIPE,
                              pass_fds=(read_end,))
    os.close(read_end)
    server_pid = int(parent.stdout.readline())
    try:
        for _ in range(100):
            if port_file.exists():
                break
            time.sleep(0.05)
        assert port_file.exists() and _alive(server_pid)
        parent.kill()
        parent.wait()
        for _ in range(100):
            if not _alive(server_pid):
                break
            time.sleep(0.05)
        assert not _alive(server_pid)
    finally:
        os.close(write_end)
        if _alive(server_pid):
            os.kill(server_pid, 9)
