"""The launcher over HTTPS, on both builds: installs and updates, a resumed
download, the certificate and TLS-version refusals, and a redirect down to
plain HTTP. The test CA is trusted only inside a private mount namespace
around each launcher run (harness.trust_namespace), or, on Linux, through
SSL_CERT_FILE / SSL_CERT_DIR; nothing of the machine changes."""

import os
import subprocess

import pytest

import harness
from harness import GAME_EXE, Release, sha256

# Wine's WinHTTP reports every TLS failure as ERROR_WINHTTP_SECURE_CHANNEL_ERROR
# (12157, "send: error 12157") without a secure-failure notification, so no
# reason; the Linux build names the cause, and Windows does through the flags.
REASONS = {
    "untrusted": "the server's certificate is not trusted",
    "wrong_host": "the certificate is for another host name",
    "expired": "the certificate has expired",
}
TLS_FAILED = "send: the secure (TLS) connection failed"


def files_of(game, tag):
    return {GAME_EXE: game, "data/pack.bin": (tag.encode() * 40000)[:300000],
            "readme.txt": tag.encode() + b"\n"}


@pytest.fixture
def trusting(install, pki):
    """The install whose runs trust the test CA (private mount namespace)."""
    install.wrap = harness.trust_namespace(pki.bundle)
    return install


def assert_tls_refusal(message, reason):
    """The refusal names the TLS failure and, where the platform tells it, the
    reason. Returns the text the launcher gave, for the report."""
    if harness.WINDOWS:
        assert "send: " in message, message
    else:
        assert TLS_FAILED + ": " + reason in message, message
    return message


def test_first_install_and_update_over_https(pki, tls_server_factory, trusting, game):
    server = tls_server_factory(pki)
    assert server.url.startswith("https://localhost:")
    first = files_of(game, "one")
    Release(first, version="1.0", serial=1).publish(server)
    assert trusting.run(base_url=server.url) == 0
    for path, data in first.items():
        assert trusting.read(path) == data, path
    assert trusting.result()["message"] == "updated to 1.0"
    assert trusting.wait_game_record() is not None

    second = files_of(game, "two")
    second["new.txt"] = b"new\n"
    Release(second, version="2.0", serial=2).publish(server)
    assert trusting.run("--no-launch", base_url=server.url) == 0
    assert trusting.result()["message"] == "updated to 2.0"
    for path, data in second.items():
        assert trusting.read(path) == data, path


def test_download_cut_midway_is_resumed_over_https(pki, tls_server_factory, trusting, game):
    server = tls_server_factory(pki)
    files = files_of(game, "cut")
    files["data/big.bin"] = os.urandom(3 * 1024 * 1024)
    Release(files, version="3.0").publish(server)
    big_url = "/files/" + sha256(files["data/big.bin"])
    server.add_rule(big_url, cut_after=1024 * 1024, count=1)

    assert trusting.run("--no-launch", base_url=server.url) == 0
    assert trusting.read("data/big.bin") == files["data/big.bin"]
    ranges = [e["headers"].get("Range") for e in server.requests(big_url)]
    assert len(ranges) >= 2 and ranges[0] is None, ranges
    resumed_at = int(ranges[1][len("bytes="):-1])
    assert 0 < resumed_at <= 1024 * 1024, ranges


@pytest.mark.parametrize("kind", sorted(REASONS))
def test_bad_certificate_is_refused_and_nothing_installed(pki, tls_server_factory, trusting, game,
                                                          kind):
    good = tls_server_factory(pki)
    bad = tls_server_factory(pki, kind)  # the same site behind a bad certificate
    Release(files_of(game, "one"), version="1.0", serial=1).publish(good)

    # No installed game: the server is unusable, 11, nothing written.
    assert trusting.run("--no-launch", base_url=bad.url) == 11
    assert trusting.game_files() == {}
    print(kind, "first run:", assert_tls_refusal(trusting.result()["message"], REASONS[kind]))
    assert bad.requests() == []  # not one request went over the refused connection

    # With an installed game: 10, the installed release starts, the newer one
    # is not taken.
    assert trusting.run("--no-launch", base_url=good.url) == 0
    Release(files_of(game, "two"), version="2.0", serial=2).publish(good)
    assert trusting.run(base_url=bad.url) == 10
    assert trusting.read("readme.txt") == b"one\n"
    assert_tls_refusal(trusting.result()["message"], REASONS[kind])
    assert trusting.wait_game_record() is not None


@pytest.mark.parametrize("version", ["1.0", "1.1"])
def test_server_with_only_old_tls_versions_is_refused(pki, tls_server_factory, trusting, game,
                                                      version):
    server = tls_server_factory(pki, "good", max_version=version)
    Release(files_of(game, "old"), version="1.0").publish(server)
    assert trusting.run("--no-launch", base_url=server.url) == 11
    assert trusting.game_files() == {}
    message = trusting.result()["message"]
    print("TLS", version, "only:", message)
    if harness.WINDOWS:
        assert "send: " in message, message
    else:
        assert TLS_FAILED + ": the server offers no TLS version the launcher accepts" in message, \
            message


def test_redirect_from_https_to_plain_http_is_refused(pki, tls_server_factory, trusting, game):
    secure = tls_server_factory(pki)
    plain = tls_server_factory(pki, "plain")  # the same site, which would install if reached
    Release(files_of(game, "down"), version="1.0").publish(secure)
    for name in ("manifest.json", "manifest.sig"):
        secure.add_rule("/" + name, status=302,
                        headers={"Location": plain.url + name})

    assert trusting.run("--no-launch", base_url=secure.url) == 11
    assert trusting.game_files() == {}
    assert plain.requests() == []
    message = trusting.result()["message"]
    print("HTTPS to HTTP redirect:", message)
    if not harness.WINDOWS:  # Wine: "receive: error 12156" (the redirect failed)
        assert "a secure (HTTPS) address may not lead to plain HTTP" in message, message


@pytest.mark.skipif(harness.WINDOWS, reason="Windows trusts only its certificate store")
@pytest.mark.parametrize("how", ["SSL_CERT_FILE", "SSL_CERT_DIR"])
def test_private_ca_through_openssl_variables(pki, tls_server_factory, install, game, tmp_path,
                                              how):
    server = tls_server_factory(pki)
    Release(files_of(game, "env"), version="1.0").publish(server)
    # Outside the namespace and without the variable the CA is unknown.
    assert install.run("--no-launch", base_url=server.url) == 11
    assert TLS_FAILED + ": " + REASONS["untrusted"] in install.result()["message"]

    if how == "SSL_CERT_FILE":
        install.extra_env = {"SSL_CERT_FILE": pki.ca}
    else:
        folder = tmp_path / "certs"
        folder.mkdir()
        (folder / "ca.pem").write_bytes(open(pki.ca, "rb").read())
        subprocess.run(["openssl", "rehash", str(folder)], check=True)
        install.extra_env = {"SSL_CERT_DIR": str(folder)}
    assert install.run("--no-launch", base_url=server.url) == 0
    assert install.result()["message"] == "updated to 1.0"
