"""What the end-to-end tests share: hnsim as a process, the real hnctl binary, and the lines of a
complete run."""
import atexit
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HNCTL = os.environ.get("HNCTL_BINARY", os.path.join(ROOT, "build", "src", "hnctl"))
DATA = os.path.join(ROOT, "src", "testing", "data")

sys.path.insert(0, os.path.join(ROOT, "sim"))
from hnsim_process import SimulatorProcess  # noqa: E402
CA = os.path.join(DATA, "ca.pem")

# The console's protection key creation answered just under a second late: the vault call after
# it comes as a front with a keep-alive time of 1 s closes the vault's kept connection.
KEY_CREATION_JUST_UNDER_A_SECOND = ("--delay", "/quorvane-console/api/item/key=0.995")

ADMIN = ("p-admin", "admin-key-e2e")
APPLIANCE = ("admin", "appliance-pass-e2e")


def waits(test_class):
    """Marks a test class whose runs mostly wait on the tool's real pauses (the sleeps around the
    restart, runs killed and raced): written on the line before the class, it makes the build
    label the class's ctest test "waits", and such tests run many at a time."""
    return test_class


class Simulator(SimulatorProcess):
    """hnsim on a free port, over HTTPS unless `tls` is false, stopped by its PID."""

    def __init__(self, *extra, tls=True):
        certificate = ["--cert", os.path.join(DATA, "localhost.pem"),
                       "--key", os.path.join(DATA, "localhost-key.pem")] if tls else []
        super().__init__(*certificate, "--user", APPLIANCE[0], "--password", APPLIANCE[1],
                         "--admin-access-id", ADMIN[0], "--admin-access-key", ADMIN[1],
                         "--restart-seconds", "0", *extra)
        self.context = ssl.create_default_context(cafile=CA) if tls else None
        # Runs against this simulator keep their run record here, never in the user's home: one
        # fresh folder per simulator, so that no earlier test's record stops a run.
        self.state_home = fresh_state_home()
        STATE_HOMES[self.url] = self.state_home

    def get(self, path):
        with urllib.request.urlopen(self.url + path, context=self.context, timeout=10) as reply:
            return json.loads(reply.read())


STATE_HOMES = {}


def fresh_state_home():
    folder = tempfile.mkdtemp(prefix="hnctl-e2e-state-")
    atexit.register(shutil.rmtree, folder, True)
    return folder


def hnctl_env(url, state_home=None):
    """The environment of hnctl against `url`: the test CA, no spinner colours, and the state
    folder of the simulator behind `url` (or one of the URL's own, for a proxy in front of it)
    unless `state_home` is given."""
    if state_home is None:
        # A user part in the URL names the same appliance, as in the record's own key.
        parts = urllib.parse.urlsplit(url)
        url = parts._replace(netloc=parts.netloc.rpartition("@")[2]).geturl()
        state_home = STATE_HOMES.get(url) or STATE_HOMES.setdefault(url, fresh_state_home())
    return dict(os.environ, SSL_CERT_FILE=CA, TERM="dumb", XDG_STATE_HOME=state_home)


def run_hnctl(url, *extra, user=APPLIANCE, state_home=None):
    args = [HNCTL, "-hm-user-name", user[0], "-hm-pass", user[1], "-hm-url", url,
            "-qvn-admin-access-id", ADMIN[0], "-qvn-admin-access-key", ADMIN[1], *extra]
    env = hnctl_env(url, state_home)
    done = subprocess.run(args, capture_output=True, env=env, timeout=120)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


# What a run with the rotation on says when the record shows an earlier run past the SSO step.
ROTATION_STRANDS_SSO = (
    "stop: an earlier run from this machine got past the SSO step, so a new auth key would "
    "strand single sign-on; run with -hm-rotate-key=false, or remove the SSO auth method first")

# What a run says on standard error, a pipe here, when the restart wait begins.
WAIT_LINE = "waiting for the services to come back (at most 10020 s)\n"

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


class EndToEndTest(unittest.TestCase):
    def assertNoSecrets(self, sim, out, err):
        secrets = [APPLIANCE[1], ADMIN[1]] + sim.get("/_hnsim/secrets")["secrets"]
        for secret in secrets:
            self.assertNotIn(secret, out)
            self.assertNotIn(secret, err)

    def assertCompleteRunThrough(self, front_class, keepalive_timeout, *simulator_options):
        """A complete run through a TLS front (nginx.py, haproxy.py) before hnsim over plain HTTP;
        gives the front, for its log."""
        sim = Simulator(*simulator_options, tls=False)
        self.addCleanup(sim.stop)
        front = front_class(sim.port, keepalive_timeout=keepalive_timeout)
        front.start()
        self.addCleanup(front.stop)
        self.assertCompleteRun(sim, *run_hnctl(front.url, "-qvn-key-name", "e2e-key"))
        return front

    def assertCompleteRun(self, sim, status, out, err):
        """Every step line of a complete run in order, exit status 0, nothing on standard error but
        what the restart wait waits for, no spinner frame (standard output is a pipe) and no
        secret on either stream."""
        lines = step_lines(out)
        shown = "\n".join(lines)
        for got, want in zip(lines, FIRST_RUN):
            if not got.startswith(want.split("{")[0]):
                self.fail(f"{got!r} where {want!r} belongs, in:\n{shown}")
        self.assertEqual(len(lines), len(FIRST_RUN), shown)
        self.assertEqual(err, WAIT_LINE)
        self.assertNotIn("\r", out)
        self.assertEqual(status, 0, shown)
        self.assertNoSecrets(sim, out, err)
