"""The provision module against a stand-in hnctl that records how it was called and answers with
scripted events: what the module decides from the check and the run, and how the secrets reach
hnctl. Runs the module the way Ansible does on the control node: its own process, arguments in a
JSON file. Needs ansible-core for the interpreter that runs it (/usr/bin/python3 on Debian)."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.join(HERE, "..", "ansible_collections", "hnctl", "fleet", "plugins", "modules", "provision.py")

PASSWORD = "pw-Zq8#appliance"
ACCESS_KEY = "key-Wm3$vault/+="

# Records its call, then prints the scripted reply for a check (the one for its -hm-rotate-key
# value when the scenario has one) or a run. A reply with "sleep" waits that long first; a
# SIGTERM then prints the reply's "on_term" events and exits 143, unless "ignore_term".
FAKE_HNCTL = r"""#!/usr/bin/env python3
import signal
signal.signal(signal.SIGTERM, signal.SIG_IGN)  # until the reply says how to answer it
import json, os, stat, sys, time
scenario = json.load(open(os.environ["FAKE_SCENARIO"]))
args = sys.argv[1:]
key_file = args[args.index("-qvn-admin-access-key-file") + 1]
record = {
    "args": args,
    "stdin": sys.stdin.read(),
    "key_file": key_file,
    "key_mode": stat.S_IMODE(os.stat(key_file).st_mode),
    "key_dir_mode": stat.S_IMODE(os.stat(os.path.dirname(key_file)).st_mode),
    "key": open(key_file).read(),
    "ssl_cert_file": os.environ.get("SSL_CERT_FILE"),
}
with open(os.environ["FAKE_CALLS"], "a") as calls:
    calls.write(json.dumps(record) + "\n")
rotate = [arg.split("=", 1)[1] for arg in args if arg.startswith("-hm-rotate-key=")][0]
reply = scenario.get("check-" + rotate) or scenario["check"] if "-check" in args else scenario["run"]
def emit(lines):
    sys.stdout.write("".join(line if isinstance(line, str) else json.dumps(line) + "\n" for line in lines))
def on_term(number, frame):
    emit(reply.get("on_term", []))
    sys.stderr.write("hnctl: interrupted during restart; run again to finish\n")
    sys.exit(143)
signal.signal(signal.SIGTERM, signal.SIG_IGN if reply.get("ignore_term") else on_term)
if "-verbose" in args:
    sys.stderr.write("> GET /api/v1/auth/keys\n< 200\n")
time.sleep(reply.get("sleep", 0))
sys.stdout.write("".join(line if isinstance(line, str) else json.dumps(line) + "\n" for line in reply["stdout"]))
sys.stderr.write(reply.get("stderr", ""))
sys.exit(reply["rc"])
"""


def check_summary(status, in_place, failed=()):
    return {"type": "summary", "mode": "check", "exit_status": status, "in_place": in_place,
            "failed_steps": list(failed), "elapsed_ms": 5}


def run_summary(status, failed=()):
    return {"type": "summary", "mode": "run", "exit_status": status, "failed_steps": list(failed), "elapsed_ms": 9}


def finding(step, state, ok=True, ids=None, detail="", error=None, changes=""):
    event = {"type": "check", "step": step, "ok": ok, "state": state, "detail": detail, "changes": changes,
             "after_restart": step in ("restart", "gateway-url"), "elapsed_ms": 1}
    if ids:
        event["ids"] = ids
    if error:
        event["error"] = error
    return event


def step(name, ok=True, ids=None, error=None, changes="sets it"):
    event = {"type": "step", "step": name, "ok": ok, "elapsed_ms": 1, "changes": changes,
             "after_restart": name in ("restart", "gateway-url")}
    if ids:
        event["ids"] = ids
    if error:
        event["error"] = error
    return event


def in_place_check(rotating):
    """An appliance in place; with rotation asked, the existing SSO auth method would stop a run."""
    sso = finding("sso-auth-method", "current-key", ok=not rotating, ids={"sso_access_id": "p-sso"},
                  detail="present and trusts the appliance's current key" + (", which a run would rotate" if rotating else ""))
    return {"rc": int(rotating), "stdout": [
        finding("appliance-sign-in", "ok"), sso,
        finding("gateway-connection", "gateway-admin", ids={"connection_id": "conn-1"}),
        finding("gateway-configuration", "names-connection", ids={"customer_fragment_id": "cf-1"}),
        finding("health", "ok", ids={"service": "gateway"}),
        check_summary(int(rotating), True, ["sso-auth-method"] if rotating else [])]}


FRESH_CHECK = {"rc": 0, "stdout": [
    finding("appliance-sign-in", "ok"), finding("sso-auth-method", "absent"), check_summary(0, False)]}
COMPLETE_RUN = {"rc": 0, "stdout": [
    step("appliance-sign-in"), step("auth-key-rotation"),
    step("sso-auth-method", ids={"sso_access_id": "p-new"}),
    step("gateway-connection", ids={"connection_id": "conn-2"}),
    step("gateway-configuration", ids={"customer_fragment_id": "cf-1"}),
    {"type": "health_check", "poll": 1, "ok": True, "elapsed_ms": 2},
    run_summary(0)]}


def kind(call):
    """"check:false", "run:true": what a call of the stand-in was, with its rotation."""
    rotate = [arg.split("=", 1)[1] for arg in call["args"] if arg.startswith("-hm-rotate-key=")][0]
    return ("check:" if "-check" in call["args"] else "run:") + rotate


class ProvisionModuleTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])
        self.hnctl = os.path.join(self.dir, "hnctl")
        with open(self.hnctl, "w") as fake:
            fake.write(FAKE_HNCTL)
        os.chmod(self.hnctl, 0o755)
        self.calls_file = os.path.join(self.dir, "calls")

    def provision(self, scenario, check_mode=False, **params):
        scenario_file = os.path.join(self.dir, "scenario.json")
        with open(scenario_file, "w") as out:
            json.dump(scenario, out)
        args = dict(hm_url="https://hm.example.test", hm_user_name="admin", hm_pass=PASSWORD,
                    qvn_admin_access_id="p-admin", qvn_admin_access_key=ACCESS_KEY, hnctl_path=self.hnctl,
                    _ansible_check_mode=check_mode, _ansible_tmpdir=self.dir)
        args.update(params)
        args_file = os.path.join(self.dir, "args.json")
        with open(args_file, "w") as out:
            json.dump({"ANSIBLE_MODULE_ARGS": args}, out)
        env = dict(os.environ, FAKE_SCENARIO=scenario_file, FAKE_CALLS=self.calls_file,
                   PYTHONPATH=os.path.join(HERE, ".."))  # where ansible_collections.hnctl.fleet is
        done = subprocess.run([sys.executable, MODULE, args_file], capture_output=True, text=True, env=env,
                              timeout=60)
        result = json.loads(done.stdout)
        calls = []
        if os.path.exists(self.calls_file):
            with open(self.calls_file) as recorded:
                calls = [json.loads(line) for line in recorded]
            os.remove(self.calls_file)
        return result, calls

    def test_decisions_from_the_check_and_the_run(self):
        blocked_check = {"rc": 1, "stdout": [
            finding("appliance-sign-in", "failed", ok=False, detail="appliance sign-in: a run would stop here",
                    error="Unexpected StatusCode 401, invalid credentials"),
            check_summary(1, False, ["appliance-sign-in"])]}
        failed_run = {"rc": 1, "stdout": [
            step("appliance-sign-in", changes=""), step("gateway-admin-key-reset", ids={"gateway_admin_access_id": "p-gw"}),
            step("gateway-connection", ok=False, error="Unexpected StatusCode 500, boom"),
            run_summary(1, ["gateway-connection"])]}
        finishing_failed_run = {"rc": 1, "stdout": [
            step("appliance-sign-in", changes=""), step("restart"),
            step("gateway-url", ok=False, error="Unexpected StatusCode 500"),
            run_summary(1, ["gateway-url"])]}
        sign_in_failed_run = {"rc": 1, "stdout": [
            step("appliance-sign-in", ok=False, error="Unexpected StatusCode 401", changes=""),
            run_summary(1, ["appliance-sign-in"])]}
        # The CLI's own stop, in its own spelling: the module's user reads the module's.
        stopped_before_rotating = {"rc": 1, "stdout": [
            step("appliance-sign-in", changes=""),
            step("auth-key-rotation", ok=False, changes="",
                 error="an earlier run got past the SSO step; run with -hm-rotate-key=false"),
            run_summary(1, ["auth-key-rotation"])]}
        usage = {"rc": 2, "stdout": [], "stderr": "flag provided but not defined: -check\nUsage of hnctl:\n  -hm-group string\n"}
        missing = {"rc": 2, "stdout": [
            step("options", ok=False, error="missing required -hm-url"),
            {"type": "summary", "mode": "check", "exit_status": 2, "failed_steps": ["options"], "elapsed_ms": 0}]}
        garbage = {"rc": 0, "stdout": ["got harnwell token, \n"]}
        in_place, in_place_rotating = in_place_check(False), in_place_check(True)
        # Everything readable is in place, but the last recorded run was interrupted and the
        # settings after the restart cannot be read: unknown means run.
        interrupted = {"rc": 0, "stdout": in_place["stdout"][:-1] + [
            finding("gateway-url", "unknown", detail="a run sets it", changes="sets the gateway URL"),
            dict(check_summary(0, False), last_run={"outcome": "interrupted", "step": "restart",
                                                    "at": "2026-12-18T04:00:00Z", "same_options": True})]}
        # A parameter changed since the last run (qvn_key_name): the SSO auth method exists.
        changed_key = {"rc": 0, "stdout": in_place["stdout"][:-1] + [
            finding("protection-key", "absent", changes='creates the protection key "second-key"'),
            dict(check_summary(0, False), last_run={"outcome": "complete", "step": "", "at": "t",
                                                    "same_options": False})]}
        # The last run was the first provisioning, which rotated: only that option differs.
        other_rotation = {"rc": 0, "stdout": in_place["stdout"][:-1] + [
            dict(check_summary(0, False), last_run={"outcome": "complete", "step": "", "at": "t",
                                                    "same_options": False})]}
        first_rotation = dict(in_place_rotating, stdout=in_place_rotating["stdout"][:-1] + [
            dict(in_place_rotating["stdout"][-1], last_run={"outcome": "complete", "step": "", "at": "t",
                                                            "same_options": True})])
        check_mode, force, rotating = dict(check_mode=True), dict(force=True), dict(hm_rotate_key=True)
        in_place_ids = {"sso_access_id": "p-sso", "connection_id": "conn-1", "customer_fragment_id": "cf-1"}
        # (name, scenario, module parameters, expected result keys, commands run, words in msg)
        cases = [
            ("in place", dict(check=in_place), {},
             dict(changed=False, ran=False, in_place=True, failed_steps=[], ids=in_place_ids, pending=[]),
             ["check:false"], []),
            ("in place, check mode", dict(check=in_place), check_mode,
             dict(changed=False, ran=False, ids=in_place_ids), ["check:false"], []),
            ("in place, rotation asked", dict(check=in_place_rotating), rotating,
             dict(changed=False, ran=False), ["check:true"], []),
            ("in place, forced", dict(check=in_place, run=COMPLETE_RUN), force,
             dict(changed=True, ran=True, failed_steps=[],
                  ids={"sso_access_id": "p-new", "connection_id": "conn-2", "customer_fragment_id": "cf-1"}),
             ["check:false", "run:false"], []),
            # Rotating would leave the SSO auth method trusting the old key: nothing runs.
            ("in place, forced, rotation asked", dict(check=in_place_rotating), dict(force=True, **rotating),
             dict(failed=True, changed=False, ran=False, failed_steps=["sso-auth-method"]), ["check:true"],
             ["hm_rotate_key: true", "hm_rotate_key: false", "auto"]),
            ("fresh, check mode", dict(check=FRESH_CHECK), check_mode,
             dict(changed=True, ran=False, in_place=False, ids={}), ["check:false"], []),
            # A first provisioning rotates, the default.
            ("fresh, applied", dict(check=FRESH_CHECK, run=COMPLETE_RUN), {},
             dict(changed=True, ran=True, rc=0), ["check:false", "run:true"], []),
            ("fresh, applied without rotating", dict(check=FRESH_CHECK, run=COMPLETE_RUN), dict(hm_rotate_key="no"),
             dict(changed=True, ran=True, rc=0), ["check:false", "run:false"], []),
            ("interrupted run, settings unknown", dict(check=interrupted, run=COMPLETE_RUN), {},
             dict(changed=True, ran=True, in_place=False, pending=["gateway-url"],
                  reasons=["gateway-url: the check cannot read it; a run sets it",
                           "last run: interrupted during restart (2026-12-18T04:00:00Z)"]),
             ["check:false", "run:false"], []),
            ("changed parameter, SSO present", dict(check=changed_key, run=COMPLETE_RUN), {},
             dict(changed=True, ran=True, pending=["protection-key"]), ["check:false", "run:false"], []),
            ("changed parameter, check mode", dict(check=changed_key), check_mode,
             dict(changed=True, ran=False, ids=in_place_ids), ["check:false"], ["protection-key", "second-key"]),
            ("last run rotated, nothing else differs", dict(check=other_rotation, **{"check-true": first_rotation}), {},
             dict(changed=False, ran=False, in_place=True), ["check:false", "check:true"], []),
            ("check finds a stop", dict(check=blocked_check), {},
             dict(failed=True, changed=False, ran=False, failed_steps=["appliance-sign-in"]), ["check:false"],
             ["appliance-sign-in", "a run would stop here", "StatusCode 401"]),
            ("check finds a stop, check mode", dict(check=blocked_check), check_mode,
             dict(failed=True, ran=False), ["check:false"], ["appliance-sign-in", "StatusCode 401"]),
            ("run fails after changing", dict(check=FRESH_CHECK, run=failed_run), {},
             dict(failed=True, changed=True, ran=True, rc=1, failed_steps=["gateway-connection"],
                  ids={"gateway_admin_access_id": "p-gw"}),
             ["check:false", "run:true"], ["gateway-connection", "StatusCode 500, boom", "apply again"]),
            # A check without a run record cannot see what the steps after the restart set.
            ("run fails after the restart, no record", dict(check=FRESH_CHECK, run=finishing_failed_run), {},
             dict(failed=True, changed=True, ran=True, failed_steps=["gateway-url"]), ["check:false", "run:true"],
             ["gateway-url", "StatusCode 500", "apply again with force=true"]),
            ("run fails after the restart, recorded", dict(check=interrupted, run=finishing_failed_run), {},
             dict(failed=True, changed=True, ran=True), ["check:false", "run:false"],
             ["gateway-url", "the check sees the unfinished run"]),
            ("run fails before changing", dict(check=FRESH_CHECK, run=sign_in_failed_run), {},
             dict(failed=True, changed=False, ran=True), ["check:false", "run:true"], ["appliance-sign-in"]),
            ("run stops before rotating", dict(check=FRESH_CHECK, run=stopped_before_rotating), {},
             dict(failed=True, changed=False, ran=True), ["check:false", "run:true"],
             ["auth-key-rotation", "run with hm_rotate_key: false"]),
            ("usage error", dict(check=usage), {}, dict(failed=True, ran=False, rc=2), ["check:false"],
             ["refused the command line", "flag provided but not defined: -check", "needs an hnctl with -check"]),
            ("missing option", dict(check=missing), {}, dict(failed=True, ran=False), ["check:false"],
             ["refused the command line", "options (missing required hm_url)"]),
            ("not JSON", dict(check=garbage), {}, dict(failed=True), ["check:false"],
             ["not a JSON event", "got harnwell token"]),
            ("rotation neither auto nor a boolean", dict(check=FRESH_CHECK), dict(hm_rotate_key="sometimes"),
             dict(failed=True), [], ["hm_rotate_key must be auto, true or false"]),
        ]
        for name, scenario, params, expected, commands, words in cases:
            with self.subTest(name):
                result, calls = self.provision(scenario, **params)
                # Ansible's own rule: a result without "failed" fails when its "rc" is not 0.
                self.assertEqual(result.get("failed", result.get("rc", 0) != 0), expected.pop("failed", False), result)
                for key, value in expected.items():
                    self.assertEqual(result.get(key), value, (key, result))
                self.assertEqual([kind(call) for call in calls], commands)
                for word in words:
                    self.assertIn(word, result["msg"])

    def test_diff_shows_what_the_check_read_and_what_a_run_leaves(self):
        check = {"rc": 0, "stdout": [
            finding("sso-auth-method", "absent", changes='creates the SSO auth method "SSO"'),
            finding("gateway-connection", "gateway-admin", ids={"connection_id": "conn-1"}),
            finding("gateway-url", "unknown", changes="sets the gateway URL"),
            dict(check_summary(0, False), last_run={"outcome": "failed", "step": "gateway-url", "at": "t",
                                                    "same_options": True})]}
        result, _ = self.provision(dict(check=check), check_mode=True, _ansible_diff=True)
        diff = result["diff"]
        self.assertEqual(diff["before"], "sso-auth-method: absent\ngateway-connection: gateway-admin (connection_id=conn-1)\n"
                                         "gateway-url: unknown\nlast run: failed at gateway-url (t)\n")
        self.assertEqual(diff["after"], 'sso-auth-method: creates the SSO auth method "SSO"\n'
                                        "gateway-connection: gateway-admin (connection_id=conn-1)\n"
                                        "gateway-url: sets the gateway URL\nlast run: complete\n")
        self.assertEqual(result["ids"], {"connection_id": "conn-1"})
        result, _ = self.provision(dict(check=in_place_check(False)), _ansible_diff=True)
        self.assertEqual(result["diff"]["before"], result["diff"]["after"])
        result, _ = self.provision(dict(check=in_place_check(False)))
        self.assertNotIn("diff", result)

    def test_time_limit_ends_hnctl_and_fails_the_host(self):
        interrupted = {"type": "summary", "mode": "run", "exit_status": 143, "interrupted": True,
                       "failed_steps": ["restart"], "elapsed_ms": 1000}
        slow_run = {"rc": 0, "sleep": 90, "stdout": [],
                    "on_term": [step("appliance-sign-in", changes=""), step("gateway-configuration"), interrupted]}
        # (name, scenario, words in msg, changed). The stand-in sleeps 90 s unless ended.
        cases = [
            ("the run answers SIGTERM", dict(check=FRESH_CHECK, run=slow_run),
             ["timeout=12 s", "after gateway-configuration", "interrupted during restart", "apply again"], True),
            ("the check answers SIGTERM", dict(check=dict(FRESH_CHECK, sleep=90)),
             ["hnctl -check ran longer than timeout=12 s"], False),
            # Past the grace, SIGKILL.
            ("the run ignores SIGTERM", dict(check=FRESH_CHECK, run=dict(slow_run, ignore_term=True)),
             ["timeout=12 s", "before its first step"], False),
        ]
        for name, scenario, words, changed in cases:
            with self.subTest(name):
                started = time.monotonic()
                result, _ = self.provision(scenario, timeout=12)
                self.assertLess(time.monotonic() - started, 60)
                self.assertTrue(result.get("failed"), result)
                self.assertEqual(result.get("changed"), changed, result)
                for word in words:
                    self.assertIn(word, result["msg"])

    def test_trace_at_verbosity_three(self):
        for verbosity, traced in ((2, False), (3, True)):
            with self.subTest(verbosity=verbosity):
                result, calls = self.provision(dict(check=FRESH_CHECK, run=COMPLETE_RUN), _ansible_verbosity=verbosity)
                self.assertEqual(["-verbose" in call["args"] for call in calls], [traced, traced])
                if traced:
                    self.assertEqual(len(result["trace"]), 2)
                    self.assertIn("> GET /api/v1/auth/keys", result["trace"][1])
                    self.assertNotIn(PASSWORD, json.dumps(result))
                else:
                    self.assertNotIn("trace", result)

    def test_secrets_reach_hnctl_only_on_stdin_and_in_a_private_file(self):
        cert = os.path.join(self.dir, "ca.pem")
        result, calls = self.provision(dict(check=FRESH_CHECK, run=COMPLETE_RUN), hm_rotate_key=False,
                                       qvn_key_name="k$HOME~", ssl_cert_file=cert)
        self.assertFalse(result.get("failed"), result)
        self.assertEqual([kind(call) for call in calls], ["check:false", "run:false"])
        for call in calls:
            self.assertEqual(call["stdin"], PASSWORD + "\n")
            self.assertEqual(call["key"], ACCESS_KEY + "\n")
            self.assertEqual(call["key_mode"], 0o600)
            self.assertEqual(call["key_dir_mode"], 0o700)
            self.assertFalse(os.path.exists(os.path.dirname(call["key_file"])))
            self.assertEqual(call["ssl_cert_file"], cert)
            args = " ".join(call["args"])
            self.assertNotIn(PASSWORD, args)
            self.assertNotIn(ACCESS_KEY, args)
            self.assertIn("-hm-pass-file - -qvn-admin-access-key-file " + call["key_file"], args)
            self.assertIn("-hm-rotate-key=false", call["args"])
            self.assertIn("-qvn-key-name=k$HOME~", call["args"])  # passed as given, not expanded
            self.assertIn("-json", call["args"])

    def test_secrets_hnctl_cannot_read_fail_before_it_runs(self):
        for params in (dict(hm_pass="two\nlines"), dict(qvn_admin_access_key="ends\r"), dict(hm_pass=""),
                       dict(hm_url="https://admin:url-pass@hm.example.test")):
            with self.subTest(params=list(params)):
                result, calls = self.provision(dict(check=FRESH_CHECK), **params)
                self.assertTrue(result.get("failed"), result)
                self.assertEqual(calls, [])

    def test_missing_program(self):
        result, calls = self.provision(dict(check=FRESH_CHECK), hnctl_path=os.path.join(self.dir, "absent"))
        self.assertTrue(result.get("failed"))
        self.assertIn("not an executable file", result["msg"])
        result, _ = self.provision(dict(check=FRESH_CHECK), hnctl_path="hnctl-not-on-the-path")
        self.assertTrue(result.get("failed"))
        self.assertIn("hnctl-not-on-the-path", result["msg"])


if __name__ == "__main__":
    unittest.main()
