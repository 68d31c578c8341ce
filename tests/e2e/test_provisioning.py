"""End-to-end runs of the real hnctl binary against hnsim over HTTPS.

Each complete run waits the tool's real 20 s around the appliance restart.
"""
import json
import os
import re
import signal
import subprocess
import sys
import unittest
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HNCTL = os.environ.get("HNCTL_BINARY", os.path.join(ROOT, "build", "src", "hnctl"))
HNSIM = os.path.join(ROOT, "sim", "hnsim.py")
DATA = os.path.join(ROOT, "src", "testing", "data")
CA = os.path.join(DATA, "ca.pem")

ADMIN = ("p-admin", "admin-key-e2e")
APPLIANCE = ("admin", "appliance-pass-e2e")


class Simulator:
    """hnsim on a free port over HTTPS, stopped by its PID."""

    def __init__(self):
        self.process = subprocess.Popen(
            [sys.executable, HNSIM, "--port", "0",
             "--cert", os.path.join(DATA, "localhost.pem"),
             "--key", os.path.join(DATA, "localhost-key.pem"),
             "--user", APPLIANCE[0], "--password", APPLIANCE[1],
             "--admin-access-id", ADMIN[0], "--admin-access-key", ADMIN[1],
             "--restart-seconds", "0"],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if not line.startswith("hnsim listening on "):
            self.stop()
            raise RuntimeError("hnsim did not start: " + line)
        self.url = line[len("hnsim listening on "):]

    def get(self, path):
        import ssl
        context = ssl.create_default_context(cafile=CA)
        with urllib.request.urlopen(self.url + path, context=context, timeout=10) as reply:
            return json.loads(reply.read())

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


def run_hnctl(sim, *extra, user=APPLIANCE):
    args = [HNCTL, "-hm-user-name", user[0], "-hm-pass", user[1], "-hm-url", sim.url,
            "-qvn-admin-access-id", ADMIN[0], "-qvn-admin-access-key", ADMIN[1], *extra]
    env = dict(os.environ, SSL_CERT_FILE=CA, TERM="dumb")
    done = subprocess.run(args, capture_output=True, env=env, timeout=120)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


SPINNER = re.compile(r"\r(\x1b\[37m)?[|/\\-](\x1b\[0m)? |\r   \r")


def step_lines(out):
    """The step lines, without the spinner's frames and erasures."""
    return SPINNER.sub("", out).splitlines()


FIRST_RUN = [
    "got harnwell token, ",
    "rotate Auth Key ",
    "successfully list Auth Key ",
    "successfully got quorvane token ",
    "successfully create new JWT auth method with access-id  {sso}",
    "successfully create role  SSO",
    "successfully create association role auth method  SSO {sso}",
    "successfully create association role auth method  admin {sso}",
    "successfully got Gateway-admin new api-key  {gw}",
    "successfully create a gateway connection  {conn}",
    "successfully create a gateway configuration  {fragment}",
    "restarting Harnwell",
    "successfully restart  \U0001F44D",
    "successfully create protection key e2e-key",
    "successfully set default zero-knowledge protection key ",
    "successfully set gateway url ",
    "successfully set access permissions for gateway admin group ",
]


class ProvisioningTest(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator()
        self.addCleanup(self.sim.stop)

    def assertNoSecrets(self, out, err):
        secrets = [APPLIANCE[1], ADMIN[1]] + self.sim.get("/_hnsim/secrets")["secrets"]
        for secret in secrets:
            self.assertNotIn(secret, out)
            self.assertNotIn(secret, err)

    def test_complete_run_then_again_on_the_same_appliance(self):
        status, out, err = run_hnctl(self.sim, "-qvn-key-name", "e2e-key")
        self.assertEqual(err, "")
        self.assertEqual(status, 0, out)
        lines = step_lines(out)
        self.assertEqual(len(lines), len(FIRST_RUN), out)
        for got, want in zip(lines, FIRST_RUN):
            prefix = want.split("{")[0]
            self.assertTrue(got.startswith(prefix), (got, want))
        self.assertNoSecrets(out, err)

        # Running again resumes: with the key kept, the conflicts, the connection replacement
        # and the unchanged configuration must all still end in success.
        status, out, err = run_hnctl(self.sim, "-qvn-key-name", "e2e-key", "-hm-rotate-key=false")
        self.assertEqual(status, 0, out)
        self.assertEqual(len(step_lines(out)), len(FIRST_RUN) - 1, out)
        self.assertNoSecrets(out, err)

        # Rotating again would leave the vault trusting the replaced key: the run stops there.
        status, out, err = run_hnctl(self.sim, "-qvn-key-name", "e2e-key")
        self.assertEqual(status, 1, out)
        self.assertEqual(step_lines(out)[-1],
                         'fail to create new auth method Error: can\'t create auth method: the '
                         'existing auth method "SSO" trusts another key than the appliance\'s '
                         'current one; remove it in the vault, then run again')
        self.assertNoSecrets(out, err)

    def test_wrong_appliance_password_creates_nothing(self):
        before = self.sim.get("/_hnsim/stats")
        status, out, err = run_hnctl(self.sim, user=(APPLIANCE[0], "wrong-password"))
        self.assertEqual(status, 1)
        self.assertTrue(out.startswith("fail to authenticate hm error: Unexpected StatusCode 401, "),
                        out)
        self.assertEqual(len(out.splitlines()), 1)
        after = self.sim.get("/_hnsim/stats")
        self.assertEqual(after["requests"] - before["requests"], 1)
        self.assertNoSecrets(out, err)


if __name__ == "__main__":
    unittest.main()
