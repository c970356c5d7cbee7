"""One happy path against nginx, the kind of server studios publish with."""

import os
import shutil
import socket
import subprocess
import time

import pytest

import harness
from harness import GAME_EXE, publish_with_tool

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

CONFIG = """
daemon off;
master_process off;
worker_processes 1;
error_log {root}/error.log;
pid {root}/nginx.pid;
events {{ worker_connections 64; }}
http {{
  access_log {root}/access.log;
  client_body_temp_path {root}/tmp;
  proxy_temp_path {root}/tmp;
  fastcgi_temp_path {root}/tmp;
  uwsgi_temp_path {root}/tmp;
  scgi_temp_path {root}/tmp;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{port}{tls};
    root {root}/site;
  }}
}}
"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@pytest.fixture
def nginx(tmp_path, request):
    """Serves a site folder; with the `tls` marker's certificate pair
    (cert, key) over HTTPS as localhost. Yields (site folder, base URL)."""
    if not os.path.exists(NGINX):
        pytest.skip("nginx is not installed")
    marker = request.node.get_closest_marker("tls")
    tls = ""
    if marker is not None:
        cert, key = marker.args[0]
        tls = " ssl;\n    ssl_certificate %s;\n    ssl_certificate_key %s" % (cert, key)
    root = tmp_path / "nginx"
    (root / "site" / "files").mkdir(parents=True)
    (root / "tmp").mkdir()
    for _ in range(5):
        port = free_port()
        (root / "nginx.conf").write_text(CONFIG.format(root=root, port=port, tls=tls))
        proc = subprocess.Popen([NGINX, "-c", str(root / "nginx.conf"), "-p", str(root)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Until it answers or ends (a port taken meanwhile): a loaded machine
        # may take seconds to start it.
        deadline = time.time() + 60
        listening = False
        while not listening and time.time() < deadline and proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                listening = True
            except OSError:
                time.sleep(0.05)
        if listening:
            break
        if proc.poll() is None:
            proc.kill()
            proc.wait()
            pytest.fail("nginx did not listen within 60 s")
    else:
        pytest.fail("nginx did not start")
    try:
        url = ("https://localhost:%d/" if tls else "http://127.0.0.1:%d/") % port
        yield root / "site", url
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def test_first_install_and_up_to_date_against_nginx(nginx, install, game):
    site, url = nginx
    files = {GAME_EXE: game, "data/big.pak": os.urandom(1 << 20), "a b/c.txt": b"c"}
    publish_with_tool(site, files, "8.1", args=["-n"])

    assert install.run(base_url=url) == 0
    for path, data in files.items():
        assert install.read(path) == data
    assert install.result()["message"] == "updated to 8.1"
    assert install.wait_game_record()[1] == ["-n"]

    assert install.run("--no-launch", base_url=url) == 0
    assert install.result()["message"] == "up to date 8.1"


@pytest.fixture
def nginx_tls(request, pki):
    request.node.add_marker(pytest.mark.tls(pki.pair("good")))
    return request.getfixturevalue("nginx")


def test_first_install_over_https_against_nginx(nginx_tls, install, pki, game):
    site, url = nginx_tls
    assert url.startswith("https://localhost:")
    install.wrap = harness.trust_namespace(pki.bundle)
    files = {GAME_EXE: game, "data/big.pak": os.urandom(1 << 20)}
    publish_with_tool(site, files, "8.2")

    assert install.run("--no-launch", base_url=url) == 0
    for path, data in files.items():
        assert install.read(path) == data
    assert install.result()["message"] == "updated to 8.2"


def test_scattered_changes_come_in_one_request_against_nginx(nginx, install, game):
    # nginx answers a request for several ranges with multipart/byteranges.
    site, url = nginx
    old = os.urandom(2 << 20)
    publish_with_tool(site, {GAME_EXE: game, "data/big.pak": old}, "8.1", chunk_min=4096)
    assert install.run("--no-launch", base_url=url) == 0
    new = bytearray(old)
    for at in (100_000, 900_000, 1_700_000):
        new[at:at + 100] = os.urandom(100)
    new = bytes(new)
    publish_with_tool(site, {GAME_EXE: game, "data/big.pak": new}, "8.2", chunk_min=4096)
    log = site.parent / "access.log"
    before = log.read_text().count(harness.sha256(new))

    assert install.run("--no-launch", base_url=url) == 0
    assert install.read("data/big.pak") == new
    lines = [line for line in log.read_text().splitlines() if harness.sha256(new) in line]
    assert before == 0 and len(lines) == 1 and '" 206 ' in lines[0], lines
    sha = harness.sha256(new)
    assert any(m.startswith("delta %s: 3 ranges fetched ahead" % sha)
               for m in install.log_messages()), install.log_messages()
