"""A throwaway certificate authority and server certificates for one test
run, made with Python's `cryptography` package (Debian's python3-cryptography).

Nothing here touches the machine's trust: the tests trust the CA only inside a
private mount namespace (harness.trust_namespace) or through SSL_CERT_FILE."""

import datetime
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.x509.oid import NameOID

import harness

_DAY = datetime.timedelta(days=1)


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _sign(builder, key):
    """Signs with r and s both 32 bytes wide. A Wine run once distrusted every
    certificate of one test run; the only thing that varies between runs is
    the signatures, and short r or s values (about one signature in a hundred)
    are the form some verifiers mishandle, so the tests never make them."""
    for _ in range(1000):
        cert = builder.sign(key, hashes.SHA256())
        r, s = decode_dss_signature(cert.signature)
        if r.bit_length() > 248 and s.bit_length() > 248:
            return cert
    raise RuntimeError("no full-width signature in 1000 tries")


def _write_key(path, key):
    with open(path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM,
                                  serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def _write_cert(path, cert):
    with open(path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))


class _Authority:
    def __init__(self, common_name, now):
        self.key = ec.generate_private_key(ec.SECP256R1())
        self.name = _name(common_name)
        self.cert = (x509.CertificateBuilder()
                     .subject_name(self.name).issuer_name(self.name)
                     .public_key(self.key.public_key())
                     .serial_number(x509.random_serial_number())
                     .not_valid_before(now - _DAY).not_valid_after(now + 30 * _DAY)
                     .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                     .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True,
                                                  crl_sign=True, content_commitment=False,
                                                  key_encipherment=False, data_encipherment=False,
                                                  key_agreement=False, encipher_only=False,
                                                  decipher_only=False), critical=True))
        self.cert = _sign(self.cert, self.key)

    def issue(self, dns_name, not_before, not_after):
        key = ec.generate_private_key(ec.SECP256R1())
        cert = (x509.CertificateBuilder()
                .subject_name(_name(dns_name)).issuer_name(self.name)
                .public_key(key.public_key())
                .serial_number(x509.random_serial_number())
                .not_valid_before(not_before).not_valid_after(not_after)
                .add_extension(x509.SubjectAlternativeName([x509.DNSName(dns_name)]), critical=False)
                .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]),
                               critical=False))
        return key, _sign(cert, self.key)


class Pki:
    """Files below `folder`:
      ca.pem        the test CA, to trust
      bundle.pem    the system's bundle plus the test CA
      <kind>.pem / <kind>.key  server certificates, `kind` one of
        good        for localhost, by the test CA
        wrong_host  for another host name, by the test CA
        expired     for localhost, by the test CA, expired yesterday
        untrusted   for localhost, by a CA that nothing trusts
    """

    KINDS = ("good", "wrong_host", "expired", "untrusted")

    def __init__(self, folder):
        self.folder = str(folder)
        os.makedirs(self.folder, exist_ok=True)
        now = datetime.datetime.now(datetime.timezone.utc)
        ca = _Authority("ZRK test CA", now)
        stranger = _Authority("ZRK untrusted test CA", now)
        made = {
            "good": ca.issue("localhost", now - _DAY, now + 30 * _DAY),
            "wrong_host": ca.issue("wrong-host.invalid", now - _DAY, now + 30 * _DAY),
            "expired": ca.issue("localhost", now - 30 * _DAY, now - _DAY),
            "untrusted": stranger.issue("localhost", now - _DAY, now + 30 * _DAY),
        }
        for kind, (key, cert) in made.items():
            _write_key(self.key(kind), key)
            _write_cert(self.cert(kind), cert)
        self.ca = os.path.join(self.folder, "ca.pem")
        _write_cert(self.ca, ca.cert)
        self.bundle = os.path.join(self.folder, "bundle.pem")
        with open(harness.SYSTEM_CA_BUNDLE, "rb") as f:
            system = f.read()
        with open(self.ca, "rb") as f:
            own = f.read()
        with open(self.bundle, "wb") as f:
            f.write(system.rstrip(b"\n") + b"\n" + own)

    def cert(self, kind):
        return os.path.join(self.folder, kind + ".pem")

    def key(self, kind):
        return os.path.join(self.folder, kind + ".key")

    def pair(self, kind):
        return (self.cert(kind), self.key(kind))
