"""TLS as a strict client speaks it, through the real binary: peers that such a client refuses
never receive the password, and nothing in the environment writes TLS secrets or weakens TLS.

The peers are Python's TLS server (OpenSSL), each recording what reached it after the handshake.
"""
import os
import socket
import ssl
import tempfile
import threading
import unittest

from harness import DATA, EndToEndTest, Simulator, run_hnctl


class Peer:
    """A TLS server on a free loopback port that reads what a client sends until it closes."""

    def __init__(self, certificate, tls12_ciphers=None):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(os.path.join(DATA, certificate + ".pem"),
                                     os.path.join(DATA, certificate + "-key.pem"))
        if tls12_ciphers:
            self.context.maximum_version = ssl.TLSVersion.TLSv1_2
            self.context.set_ciphers(tls12_ciphers)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"https://localhost:{self.listener.getsockname()[1]}"
        self.received = b""
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        raw, _ = self.listener.accept()
        raw.settimeout(10)
        try:
            with self.context.wrap_socket(raw, server_side=True) as tls:
                while chunk := tls.recv(65536):
                    self.received += chunk
                    if b"\r\n\r\n" in self.received:
                        tls.sendall(b"HTTP/1.1 500 No\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                        break
        except (OSError, ssl.SSLError):
            pass  # the client refused the handshake

    def stop(self):
        self.listener.close()
        self.thread.join(timeout=10)


class StrictPeerTest(EndToEndTest):
    def sign_in_through(self, peer):
        self.addCleanup(peer.stop)
        status, out, _ = run_hnctl(peer.url)
        peer.thread.join(timeout=10)
        return status, out

    def test_refused_peers_never_see_the_password(self):
        mismatch = ("certificate name mismatch: the certificate does not name the host among its "
                    "subject alternative names (it names none)")
        no_forward_secrecy = ("TLS handshake failed: the server offers no TLS version and cipher "
                              "suite that this client accepts (TLS 1.3, or TLS 1.2 with forward "
                              "secrecy)")
        for certificate, ciphers, cause in (("cn-only", None, mismatch),
                                            ("rsa-localhost", "AES128-GCM-SHA256",
                                             no_forward_secrecy)):
            with self.subTest(certificate=certificate):
                peer = Peer(certificate, ciphers)
                status, out = self.sign_in_through(peer)
                self.assertEqual(status, 1, out)
                self.assertEqual(out, f'fail to authenticate hm error: Post "{peer.url}'
                                      f'/api/v1/auth/tokens/": {cause}\n')
                self.assertEqual(peer.received, b"")

        # The same RSA certificate with a forward-secret suite: the password goes out.
        peer = Peer("rsa-localhost", "ECDHE-RSA-AES128-GCM-SHA256")
        status, out = self.sign_in_through(peer)
        self.assertEqual(status, 1, out)
        self.assertIn(b"POST /api/v1/auth/tokens/", peer.received)


# An OpenSSL configuration that, were it read, would end the handshake with a peer whose
# certificate carries an ECDSA key, as the simulator's does.
ED25519_SIGNATURES_ONLY = """\
openssl_conf = init
[init]
ssl_conf = ssl
[ssl]
system_default = system
[system]
SignatureAlgorithms = ed25519
"""


class EnvironmentTest(EndToEndTest):
    def test_no_variable_writes_tls_secrets_or_sets_tls_up(self):
        sim = Simulator()
        self.addCleanup(sim.stop)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        key_log = os.path.join(folder.name, "tls-keys.log")
        config = os.path.join(folder.name, "openssl.cnf")
        with open(config, "w") as out:
            out.write(ED25519_SIGNATURES_ONLY)
        os.environ.update(SSLKEYLOGFILE=key_log, OPENSSL_CONF=config)
        try:
            status, out, err = run_hnctl(sim.url, "-check", "-qvn-key-name", "e2e-key")
        finally:
            for name in ("SSLKEYLOGFILE", "OPENSSL_CONF"):
                del os.environ[name]
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(out.splitlines()[-2], "check: nothing found would stop a run")
        self.assertFalse(os.path.exists(key_log))


if __name__ == "__main__":
    unittest.main()
