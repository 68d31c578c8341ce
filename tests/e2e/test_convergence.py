"""Runs that converge, through the real binary against hnsim: killed after any request, failed at
any step, raced by a second run or interrupted at a terminal, the appliance ends as a clean run
leaves it once the command the check recommends has run.

Each scenario has an appliance and a state folder of its own, as one machine driving one appliance
has. The runs wait on the tool's real pauses around the restart, so the scenarios run side by side
in a pool of threads; the threads only gather what they saw, and the assertions are made in the
test's own thread, one subtest per scenario."""
import concurrent.futures
import fcntl
import functools
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import urllib.request

from harness import ADMIN, APPLIANCE, CA, HNCTL, SPINNER, Simulator, waits
from test_check import READ_ONLY

OPTIONS = ("-qvn-key-name", "e2e-key")
WORKERS = 10
ROTATION_OFF = "-hm-rotate-key=false"
ACTIONS = ("none", "run", "fix")


def command(url, *extra, password=True):
    secret = ["-hm-pass", APPLIANCE[1]] if password else []
    return [HNCTL, "-hm-user-name", APPLIANCE[0], *secret, "-hm-url", url, "-qvn-admin-access-id",
            ADMIN[0], "-qvn-admin-access-key", ADMIN[1], *OPTIONS, *extra]


class Appliance:
    """A simulator and a state folder of its own."""

    def __init__(self, *simulator_options):
        self.sim = Simulator(*simulator_options)
        self.state = tempfile.mkdtemp(prefix="hnctl-state-")
        self.env = dict(os.environ, SSL_CERT_FILE=CA, TERM="dumb", XDG_STATE_HOME=self.state)

    def close(self):
        self.sim.stop()
        shutil.rmtree(self.state, ignore_errors=True)

    def run(self, *extra):
        done = subprocess.run(command(self.sim.url, *extra), capture_output=True, env=self.env,
                              timeout=180)
        return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")

    def start(self, *extra):
        return subprocess.Popen(command(self.sim.url, *extra), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.env)

    def post(self, path, body):
        request = urllib.request.Request(self.sim.url + path, data=json.dumps(body).encode(),
                                         method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self.sim.context, timeout=10) as reply:
            reply.read()

    def requests(self):
        return self.sim.get("/_hnsim/requests")["requests"]

    def raw_state(self):
        with urllib.request.urlopen(self.sim.url + "/_hnsim/state", context=self.sim.context,
                                    timeout=10) as reply:
            return reply.read()

    def relations(self):
        """The relations, with this simulator's own address (which the gateway URL is built from)
        written as "{base}", so that two simulators compare equal."""
        return json.loads(json.dumps(self.sim.get("/_hnsim/relations")).replace(self.sim.url,
                                                                               "{base}"))

    def check(self, *extra):
        """-check on the console and with -json: what it said, and the faults seen (a write, a
        request that is not a read, a missing or malformed recommendation)."""
        faults = []
        before, sent_before = self.raw_state(), len(self.requests())
        status, out, err = self.run(*extra, "-check")
        last = out.splitlines()[-1] if out.strip() else ""
        if not last.startswith("check: next: "):
            faults.append(f"console check's last line is {last!r}, not 'check: next: …'; "
                          f"stderr {err!r}")
        status, out, err = self.run(*extra, "-check", "-json")
        if self.raw_state() != before:
            faults.append("the check changed the simulator's state")
        for request in self.requests()[sent_before:]:
            if (request["method"], request["path"]) not in READ_ONLY:
                faults.append(f"the check sent {request['method']} {request['path']}")
        try:
            summary = json.loads(out.splitlines()[-1])
        except (IndexError, ValueError):
            summary = {}
        next_step = summary.get("next")
        if not isinstance(next_step, dict) or next_step.get("action") not in ACTIONS \
                or not isinstance(next_step.get("args", []), list):
            faults.append(f"no usable \"next\" in the check's summary: {out[-400:]!r} {err!r}")
            next_step = {"action": "?", "args": []}
        return {"status": status, "in_place": summary.get("in_place"), "next": next_step,
                "last_run": summary.get("last_run"), "console": last}, faults


def differences(got, want):
    """The top-level fields of two relation read-outs that differ, with both values."""
    return [f"{key}: got {json.dumps(got.get(key))} want {json.dumps(want.get(key))}"
            for key in sorted(set(got) | set(want)) if got.get(key) != want.get(key)]


def wait_for(condition, what, seconds=120):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.02)


@functools.lru_cache(maxsize=None)
def clean_run(case):
    """A clean run from a fresh appliance ("fresh"), or the run after it on the provisioned
    appliance ("provisioned"): its options, the requests it sent and the relations it left."""
    appliance = Appliance()
    try:
        status, out, err = appliance.run()
        if status != 0:
            raise AssertionError(f"clean run: exit {status}\n{out}{err}")
        extra, offset = (), 0
        if case == "provisioned":
            said, faults = appliance.check()
            if faults or said["next"] != {"action": "none", "args": []} or not said["in_place"]:
                raise AssertionError(f"after a clean run the check says {said}; faults {faults}")
            # The same command again would stop before rotating the key the SSO auth method
            # trusts; the provisioning run keeps the key.
            extra, offset = (ROTATION_OFF,), len(appliance.requests())
            status, out, err = appliance.run(*extra)
            if status != 0:
                raise AssertionError(f"provisioning run {extra}: exit {status}\n{out}{err}")
        return {"extra": extra, "requests": appliance.requests()[offset:],
                "relations": appliance.relations()}
    finally:
        appliance.close()


def recover(appliance, extra, want, row):
    """Runs the check, then the command it recommends; fills `row` and gives the faults seen."""
    said, faults = appliance.check(*extra)
    row.update(in_place=said["in_place"], next=said["next"], last_run=said["last_run"])
    args = said["next"].get("args", [])
    if said["next"]["action"] == "fix":
        faults.append(f"the check asks for a fix by hand: {said['console']}")
    status, out, err = appliance.run(*extra, *args)
    row["rerun"] = status
    if status != 0:
        faults.append(f"re-run with {list(extra) + args}: exit {status}\n{out[-800:]}{err}")
    got = appliance.relations()
    row["equal"] = got == want
    faults.extend(differences(got, want))
    return faults


def kill_point(case, k):
    """Request k of the clean run `case` takes effect, its reply is held, and the tool is killed."""
    reference = clean_run(case)
    extra = reference["extra"]
    appliance = Appliance()
    row = {"case": case, "k": k}
    try:
        if case == "provisioned":
            status, out, err = appliance.run()
            if status != 0:
                return row, [f"provisioning: exit {status}\n{out}{err}"]
        offset = len(appliance.requests())
        appliance.post("/_hnsim/drop", {"request": k, "action": "hold"})
        tool = appliance.start(*extra)
        try:
            wait_for(lambda: len(appliance.requests()) >= offset + k or tool.poll() is not None,
                     f"request {k} never arrived")
        finally:
            tool.kill()
            out, err = tool.communicate()
        sent = appliance.requests()[offset:]
        if len(sent) < k:
            return row, [f"the tool ended (exit {tool.returncode}) after {len(sent)} requests:\n"
                         f"{out.decode()[-800:]}{err.decode()}"]
        row["request"] = f"{sent[k - 1]['method']} {sent[k - 1]['path']}"
        faults = recover(appliance, extra, reference["relations"], row)
        if row["in_place"] and k != len(reference["requests"]):
            faults.insert(0, "the check says in place")
        return row, faults
    finally:
        appliance.close()


def failed_step(method, path):
    """The first request to `method path` is answered 500 once."""
    reference = clean_run("fresh")
    appliance = Appliance()
    row = {"case": "500", "request": f"{method} {path}"}
    try:
        appliance.post("/_hnsim/faults", {"method": method, "path": path, "status": 500,
                                          "body": '{"error":"internal error"}', "count": 1})
        status, out, err = appliance.run()
        row["status"] = status
        faults = [] if status == 1 else [f"the failed run exits {status}\n{out[-800:]}{err}"]
        faults += recover(appliance, (), reference["relations"], row)
        if row["in_place"]:
            faults.insert(0, "the check says in place")
        return row, faults
    finally:
        appliance.close()


CASES = ("fresh", "provisioned")


def in_parallel_plain(function, arguments):
    with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
        return list(pool.map(function, arguments))


def in_parallel(calls):
    with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
        futures = [pool.submit(function, *args) for function, *args in calls]
        results = []
        for future in futures:
            try:
                results.append(future.result())
            except Exception as error:  # noqa: BLE001 -- reported in the table, not lost
                results.append(({"case": "?", "error": repr(error)}, [repr(error)]))
        return results


def table(results):
    lines = ["case        k  request                                                   in_place "
             "next                          re-run equal"]
    for row, _ in results:
        next_step = row.get("next") or {}
        said = f"{next_step.get('action', '-')} {' '.join(next_step.get('args', []))}".strip()
        lines.append(f"{row.get('case', '?'):<11} {row.get('k', '-')!s:>2} "
                     f"{row.get('request', '-')[:57]:<57} {row.get('in_place')!s:<8} "
                     f"{said:<29} {row.get('rerun', '-')!s:>6} {row.get('equal', '-')}")
    return "\n".join(lines)


@waits
class KillPointsTest(unittest.TestCase):
    def test_a_kill_after_any_request_converges(self):
        references = dict(zip(CASES, in_parallel_plain(clean_run, CASES)))
        calls = [(kill_point, case, k) for case in CASES
                 for k in range(1, len(references[case]["requests"]) + 1)]
        results = in_parallel(calls)
        print("\n" + table(results), file=sys.stderr)
        for (row, faults), (_, case, k) in zip(results, calls):
            with self.subTest(case=case, k=k, request=row.get("request")):
                self.assertEqual(faults, [])


@waits
class FailedStepTest(unittest.TestCase):
    def test_a_500_at_any_step_converges(self):
        requests = clean_run("fresh")["requests"]
        changes = []
        for request in requests:
            key = (request["method"], request["path"])
            if request["method"] != "GET" and key not in READ_ONLY and key not in changes:
                changes.append(key)
        results = in_parallel([(failed_step, *key) for key in changes])
        print("\n" + table(results), file=sys.stderr)
        for (row, faults), key in zip(results, changes):
            with self.subTest(request=" ".join(key)):
                self.assertEqual(faults, [])


@waits
class TwoRunsTest(unittest.TestCase):
    def test_the_second_run_stops_at_the_lock_and_a_third_before_rotating(self):
        # The rotation answers late, so that the first run holds the appliance for a while.
        appliance = Appliance("--delay", "/api/v1/auth/rotate-auth-key=3")
        self.addCleanup(appliance.close)
        first = appliance.start()
        self.addCleanup(lambda: first.poll() is None and (first.kill(), first.communicate()))
        wait_for(lambda: len(appliance.requests()) >= 2, "the first run never rotated")
        sent = len(appliance.requests())
        status, out, err = appliance.run()
        self.assertEqual(len(appliance.requests()), sent, "the second run sent requests")
        self.assertEqual(status, 1, out + err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn(str(first.pid), err)
        out, err = first.communicate(timeout=180)
        self.assertEqual(first.returncode, 0, out.decode() + err.decode())
        self.assertEqual(appliance.relations(), clean_run("fresh")["relations"])
        # The same command again would rotate the key the SSO auth method trusts: it stops first.
        sent = len(appliance.requests())
        status, out, err = appliance.run()
        self.assertEqual(status, 1, out + err)
        self.assertIn(ROTATION_OFF, out + err)
        self.assertEqual(len(appliance.requests()), sent, "the run sent requests")


# The tool waits before its health checks after the restart; signals arrive in that wait.
RESTART = ("POST", "/api/v1/system/services/restart")
INTERRUPTED = re.compile(r"interrupted by (SIG[A-Z]+) during (\S+): .+")
ESCAPE = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")


def rendered(shown):
    """The lines as a terminal shows them: a carriage return goes back to the line's start and
    what follows overwrites; colours are left out."""
    lines = []
    for raw in ESCAPE.sub("", shown).split("\n"):
        cells, column = [], 0
        for char in raw:
            if char == "\r":
                column = 0
                continue
            cells[column:column + 1] = [char]
            column += 1
        lines.append("".join(cells).rstrip())
    return lines


def under_terminal(appliance, extra, deliver):
    """Runs the tool with a pseudo-terminal for its three streams, calls `deliver(pid, master)`
    once the restart was accepted, and gives the exit status, everything the terminal showed and
    the terminal's local modes afterwards."""
    master, slave = os.openpty()
    try:
        env = dict(appliance.env, TERM="xterm")
        tool = subprocess.Popen(command(appliance.sim.url, *extra), stdin=slave, stdout=slave,
                                stderr=slave, env=env, start_new_session=True,
                                preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        shown = bytearray()

        def read_some(timeout):
            if select.select([master], [], [], timeout)[0]:
                shown.extend(os.read(master, 65536))

        def restarted():
            read_some(0)
            return any((r["method"], r["path"]) == RESTART for r in appliance.requests())

        try:
            wait_for(restarted, "the restart never came")
            time.sleep(1)  # well inside the wait, the spinner running
            deliver(tool.pid, master)
            deadline = time.monotonic() + 30
            while tool.poll() is None and time.monotonic() < deadline:
                read_some(0.05)
            status = tool.wait(timeout=5)
            while select.select([master], [], [], 0.2)[0]:
                shown.extend(os.read(master, 65536))
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.wait()
        return status, shown.decode("utf-8", "replace").replace("\r\n", "\n"), \
            termios.tcgetattr(slave)[3]
    finally:
        os.close(master)
        os.close(slave)


@waits
class SignalsTest(unittest.TestCase):
    def test_an_interruption_is_said_summed_up_and_recorded(self):
        control_c = ("SIGINT", 130, lambda pid, master: os.write(master, b"\x03"))
        cases = [(control_c, ()), (control_c, ("-json",)),
                 (("SIGTERM", 143, lambda pid, master: os.kill(pid, signal.SIGTERM)), ()),
                 (("SIGHUP", 129, lambda pid, master: os.kill(pid, signal.SIGHUP)), ("-json",))]
        for (name, exit_status, deliver), extra in cases:
            with self.subTest(signal=name, options=extra):
                appliance = Appliance()
                self.addCleanup(appliance.close)
                status, shown, local_modes = under_terminal(appliance, extra, deliver)
                self.assertEqual(status, exit_status, shown)
                self.assertTrue(local_modes & termios.ECHO, "echo is off after the run")
                lines = rendered(shown)
                said = [line for line in lines if "interrupted by" in line]
                self.assertEqual(len(said), 1, shown)
                # A whole line, with no spinner frame left before it or on a line of its own.
                match = INTERRUPTED.fullmatch(said[0])
                self.assertIsNotNone(match, repr(shown[-400:]))
                self.assertEqual(match.group(1), name)
                self.assertEqual([line for line in lines if re.match(r"[|/\\-]( |$)", line)], [],
                                 repr(shown[-400:]))
                if extra:
                    # The terminal echoes Ctrl-C as "^C" where the cursor stands.
                    events = [json.loads(text[text.index("{"):]) for text in lines
                              if "{" in text and text.endswith("}")]
                    self.assertEqual(events[-1]["type"], "summary", shown)
                    self.assertIs(events[-1].get("interrupted"), True, shown)
                said, faults = appliance.check()
                self.assertEqual(faults, [])
                self.assertEqual(said["last_run"]["outcome"], "interrupted", said)
                self.assertFalse(said["in_place"], said)


if __name__ == "__main__":
    unittest.main()
