"""The provision module against a stand-in hnctl that records how it was called and answers with
scripted events: what the module decides from the check and the run, and how the secrets reach
hnctl. Runs the module the way Ansible does on the control node: its own process, arguments in a
JSON file. Needs ansible-core for the interpreter that runs it (/usr/bin/python3 on Debian)."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.join(HERE, "..", "ansible_collections", "hnctl", "fleet", "plugins", "modules", "provision.py")

PASSWORD = "pw-Zq8#appliance"
ACCESS_KEY = "key-Wm3$vault/+="

# Records its call, then prints the scripted reply for a check or a run.
FAKE_HNCTL = r"""#!/usr/bin/env python3
import json, os, stat, sys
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
reply = scenario["check" if "-check" in args else "run"]
sys.stdout.write("".join(line if isinstance(line, str) else json.dumps(line) + "\n" for line in reply["stdout"]))
sys.stderr.write(reply.get("stderr", ""))
sys.exit(reply["rc"])
"""


def check_summary(status, in_place, failed=()):
    return {"type": "summary", "mode": "check", "exit_status": status, "in_place": in_place,
            "failed_steps": list(failed), "elapsed_ms": 5}


def run_summary(status, failed=()):
    return {"type": "summary", "mode": "run", "exit_status": status, "failed_steps": list(failed), "elapsed_ms": 9}


def finding(step, state, ok=True, ids=None, detail="", error=None):
    event = {"type": "check", "step": step, "ok": ok, "state": state, "detail": detail, "elapsed_ms": 1}
    if ids:
        event["ids"] = ids
    if error:
        event["error"] = error
    return event


def step(name, ok=True, ids=None, error=None):
    event = {"type": "step", "step": name, "ok": ok, "elapsed_ms": 1}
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
        env = dict(os.environ, FAKE_SCENARIO=scenario_file, FAKE_CALLS=self.calls_file)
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
            step("appliance-sign-in"), step("gateway-admin-key-reset", ids={"gateway_admin_access_id": "p-gw"}),
            step("gateway-connection", ok=False, error="Unexpected StatusCode 500, boom"),
            run_summary(1, ["gateway-connection"])]}
        finishing_failed_run = {"rc": 1, "stdout": [
            step("appliance-sign-in"), step("restart"), step("gateway-url", ok=False, error="Unexpected StatusCode 500"),
            run_summary(1, ["gateway-url"])]}
        sign_in_failed_run = {"rc": 1, "stdout": [
            step("appliance-sign-in", ok=False, error="Unexpected StatusCode 401"),
            run_summary(1, ["appliance-sign-in"])]}
        usage = {"rc": 2, "stdout": [], "stderr": "flag provided but not defined: -check\nUsage of hnctl:\n  -hm-group string\n"}
        missing = {"rc": 2, "stdout": [
            step("options", ok=False, error="missing required -hm-url"),
            {"type": "summary", "mode": "check", "exit_status": 2, "failed_steps": ["options"], "elapsed_ms": 0}]}
        garbage = {"rc": 0, "stdout": ["got harnwell token, \n"]}
        in_place, in_place_rotating = in_place_check(False), in_place_check(True)
        check_mode, force = dict(check_mode=True), dict(force=True)
        # (name, scenario, module parameters, expected result keys, commands run, words in msg)
        cases = [
            ("in place", dict(check=in_place_rotating), {},
             dict(changed=False, ran=False, in_place=True, failed_steps=[],
                  ids={"sso_access_id": "p-sso", "connection_id": "conn-1", "customer_fragment_id": "cf-1"}),
             ["check"], []),
            ("in place, check mode", dict(check=in_place_rotating), check_mode,
             dict(changed=False, ran=False), ["check"], []),
            ("in place, forced", dict(check=in_place, run=COMPLETE_RUN), force,
             dict(changed=True, ran=True, failed_steps=[],
                  ids={"sso_access_id": "p-new", "connection_id": "conn-2", "customer_fragment_id": "cf-1"}),
             ["check", "run"], []),
            # Rotating would leave the SSO auth method trusting the old key: nothing runs.
            ("in place, forced, rotating", dict(check=in_place_rotating), force,
             dict(failed=True, changed=False, ran=False), ["check"], ["sso-auth-method", "rotate"]),
            ("fresh, check mode", dict(check=FRESH_CHECK), check_mode,
             dict(changed=True, ran=False, in_place=False, ids={}), ["check"], []),
            ("fresh, applied", dict(check=FRESH_CHECK, run=COMPLETE_RUN), {},
             dict(changed=True, ran=True, rc=0), ["check", "run"], []),
            ("check finds a stop", dict(check=blocked_check), {},
             dict(failed=True, changed=False, ran=False, failed_steps=["appliance-sign-in"]), ["check"],
             ["appliance-sign-in", "a run would stop here", "StatusCode 401"]),
            ("check finds a stop, check mode", dict(check=blocked_check), check_mode,
             dict(failed=True, ran=False), ["check"], ["appliance-sign-in", "StatusCode 401"]),
            ("run fails after changing", dict(check=FRESH_CHECK, run=failed_run), {},
             dict(failed=True, changed=True, ran=True, rc=1, failed_steps=["gateway-connection"],
                  ids={"gateway_admin_access_id": "p-gw"}),
             ["check", "run"], ["gateway-connection", "StatusCode 500, boom"]),
            # The check cannot see what the steps after the restart set: the message says to force.
            ("run fails after the restart", dict(check=FRESH_CHECK, run=finishing_failed_run), {},
             dict(failed=True, changed=True, ran=True, failed_steps=["gateway-url"]), ["check", "run"],
             ["gateway-url", "StatusCode 500", "apply again with force=true"]),
            ("run fails before changing", dict(check=FRESH_CHECK, run=sign_in_failed_run), {},
             dict(failed=True, changed=False, ran=True), ["check", "run"], ["appliance-sign-in"]),
            ("usage error", dict(check=usage), {}, dict(failed=True, ran=False, rc=2), ["check"],
             ["refused the command line", "flag provided but not defined: -check", "needs an hnctl with -check"]),
            ("missing option", dict(check=missing), {}, dict(failed=True, ran=False), ["check"],
             ["refused the command line", "options (missing required -hm-url)"]),
            ("not JSON", dict(check=garbage), {}, dict(failed=True), ["check"],
             ["not a JSON event", "got harnwell token"]),
        ]
        for name, scenario, params, expected, commands, words in cases:
            with self.subTest(name):
                result, calls = self.provision(scenario, **params)
                # Ansible's own rule: a result without "failed" fails when its "rc" is not 0.
                self.assertEqual(result.get("failed", result.get("rc", 0) != 0), expected.pop("failed", False), result)
                for key, value in expected.items():
                    self.assertEqual(result.get(key), value, (key, result))
                self.assertEqual(["check" if "-check" in c["args"] else "run" for c in calls], commands)
                for word in words:
                    self.assertIn(word, result["msg"])

    def test_secrets_reach_hnctl_only_on_stdin_and_in_a_private_file(self):
        cert = os.path.join(self.dir, "ca.pem")
        result, calls = self.provision(dict(check=FRESH_CHECK, run=COMPLETE_RUN), hm_rotate_key=False,
                                       qvn_key_name="k$HOME~", ssl_cert_file=cert)
        self.assertFalse(result.get("failed"), result)
        self.assertEqual(len(calls), 2)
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
