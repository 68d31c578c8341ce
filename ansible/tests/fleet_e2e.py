#!/usr/bin/env python3
"""The example playbook, with the example's ansible.cfg, against three simulated appliances, through
ansible-playbook with three forks and the real hnctl: check mode, apply, apply again, a changed
parameter (check mode with --diff, then applied with hm_rotate_key at its default), a wrong
password on one host, a host whose services never come back (ended at the task's time limit) and
the next apply that repairs it, all at -vvv, then a sweep of everything Ansible printed for every
secret of the session. The simulators serve HTTPS with a certificate from a throwaway CA that hnctl
trusts through SSL_CERT_FILE.

Prints the play recap of each run and the wall time of the parallel apply beside that of one hnctl
run against one appliance; ends with "fleet: N passed, N failed".
"""

import json
import os
import re
import secrets
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HNCTL = os.path.abspath(os.environ.get("HNCTL_BINARY", os.path.join(ROOT, "build", "src", "hnctl")))
EXAMPLES = os.path.join(ROOT, "ansible", "examples")
PLAYBOOK = os.path.join(EXAMPLES, "provision.yml")
EXAMPLE_GROUP_VARS = os.path.join(EXAMPLES, "inventory", "group_vars", "appliances")
EXAMPLE_VAULT_PASSWORD = "fleet-example"

HOSTS = ("hm-paris", "hm-lyon", "hm-berlin")
WRONG_HOST = "hm-lyon"
PROVISION_TASK = "Provision the appliance with hnctl"
ADMIN_ACCESS_ID = "p-fleetadmin01"  # the example's group variables name this administrator
KEY_NAME = "fleet-key"
SECOND_KEY_NAME = "second-key"
STUCK_HOST = "hm-lyon"
TIME_LIMIT = 45

sys.path.insert(0, os.path.join(ROOT, "sim"))
from hnsim_process import SimulatorProcess  # noqa: E402


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, condition, what, detail=""):
        """Counts one check; prints what failed, with `detail`."""
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print("FAILED: %s%s" % (what, (" -- " + str(detail)[:8000]) if detail else ""))
        return condition


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def make_ca(work):
    """A throwaway CA and a certificate for localhost that it signed; returns (ca, cert, key)."""
    run([os.path.join(ROOT, "scripts", "throwaway-ca.sh"), work, "hnctl fleet test CA"])
    return tuple(os.path.join(work, name) for name in ("ca.pem", "cert.pem", "key.pem"))


class Simulator(SimulatorProcess):
    """hnsim on a free loopback port over HTTPS, stopped by its PID."""

    def __init__(self, ca, cert, key, password, access_key):
        super().__init__("--cert", cert, "--key", key, "--password", password,
                         "--admin-access-id", ADMIN_ACCESS_ID, "--admin-access-key", access_key,
                         "--restart-seconds", "0")
        self.ca = ca

    def call(self, method, path):
        context = ssl.create_default_context(cafile=self.ca)
        request = urllib.request.Request(self.url + path, method=method)
        with urllib.request.urlopen(request, context=context, timeout=10) as reply:
            body = reply.read()
        return json.loads(body) if body else None

    def call_json(self, method, path, body):
        context = ssl.create_default_context(cafile=self.ca)
        request = urllib.request.Request(self.url + path, method=method, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=context, timeout=10) as reply:
            reply.read()

    def state(self):
        return self.call("GET", "/_hnsim/state")

    def secrets(self):
        return self.call("GET", "/_hnsim/secrets")["secrets"]


class Fleet:
    """The inventory, vault and environment the playbook runs with, in a scratch folder."""

    def __init__(self, work, sims, ca, password, access_key):
        self.work = work
        self.inventory = os.path.join(work, "inventory")
        group_vars = os.path.join(self.inventory, "group_vars", "appliances")
        os.makedirs(group_vars)
        os.makedirs(os.path.join(self.inventory, "host_vars"))
        with open(os.path.join(self.inventory, "hosts.yml"), "w") as out:
            out.write("appliances:\n  hosts:\n")
            for host, sim in zip(HOSTS, sims):
                out.write("    %s:\n      hm_url: %s\n" % (host, sim.url))
        # The example's group variables as they are; only the vault holds this session's secrets.
        shutil.copy(os.path.join(EXAMPLE_GROUP_VARS, "vars.yml"), group_vars)
        self.vault_password = "vault-" + secrets.token_urlsafe(12)
        self.vault_password_file = os.path.join(work, "vault-password")
        with open(self.vault_password_file, "w") as out:
            out.write(self.vault_password + "\n")
        vault = os.path.join(group_vars, "vault.yml")
        with open(vault, "w") as out:
            out.write("vault_hm_pass: %s\nvault_qvn_admin_access_key: %s\n" % (password, access_key))
        run(["ansible-vault", "encrypt", "--vault-password-file", self.vault_password_file, vault], env=self.env())
        self.ca = ca
        self.results_file = os.path.join(work, "results.jsonl")

    def env(self):
        env = dict(os.environ)
        env.update(
            ANSIBLE_CONFIG=os.path.join(EXAMPLES, "ansible.cfg"),
            ANSIBLE_COLLECTIONS_PATH=os.path.join(ROOT, "ansible"),
            ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, "callback_plugins"),
            ANSIBLE_CALLBACKS_ENABLED="fleet_results",
            ANSIBLE_LOCAL_TEMP=os.path.join(self.work, "ansible-tmp"),
            ANSIBLE_NOCOLOR="1",
            ANSIBLE_RETRY_FILES_ENABLED="0",
            FLEET_RESULTS=os.path.join(self.work, "results.jsonl"),
            XDG_STATE_HOME=os.path.join(self.work, "state"),  # where hnctl records its runs
        )
        env.pop("SSL_CERT_FILE", None)  # the module hands it to hnctl; nothing else needs it
        return env

    def set_host_password(self, host, password):
        path = os.path.join(self.inventory, "host_vars", host + ".yml")
        if password is None:
            os.remove(path)
            return
        with open(path, "w") as out:
            out.write("hm_pass: %s\n" % password)

    def playbook(self, *extra):
        """(exit status, everything printed, provision task result per host, seconds)."""
        if os.path.exists(self.results_file):
            os.remove(self.results_file)
        command = ["ansible-playbook", "-vvv", "--forks", "3", "-i", os.path.join(self.inventory, "hosts.yml"),
                   "--vault-password-file", self.vault_password_file,
                   "-e", "hnctl_path=" + HNCTL, "-e", "hnctl_ssl_cert_file=" + self.ca, *extra, PLAYBOOK]
        started = time.monotonic()
        done = subprocess.run(command, capture_output=True, text=True, env=self.env(), cwd=self.work, timeout=900)
        seconds = time.monotonic() - started
        results = {}
        if os.path.exists(self.results_file):
            with open(self.results_file, encoding="utf-8") as lines:
                for line in lines:
                    record = json.loads(line)
                    if record["task"] == PROVISION_TASK:
                        results[record["host"]] = dict(record["result"], status=record["status"])
            with open(self.results_file, encoding="utf-8") as recorded:
                output = done.stdout + done.stderr + recorded.read()
        else:
            output = done.stdout + done.stderr
        return done.returncode, output, results, seconds


def recap(output):
    match = re.search(r"^PLAY RECAP \*+\n((?:.+\n?)+)", output, re.MULTILINE)
    return ("PLAY RECAP\n" + match.group(1).rstrip()) if match else "(no play recap)"


def single_run_seconds(ca, cert, key, password, access_key):
    """Wall time of one complete hnctl run against one fresh simulator."""
    sim = Simulator(ca, cert, key, password, access_key)
    key_file = os.path.join(tempfile.mkdtemp(), "key")
    try:
        with open(os.open(key_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
            out.write(access_key + "\n")
        command = [HNCTL, "-json", "-hm-url", sim.url, "-hm-user-name", "admin", "-hm-pass-file", "-",
                   "-qvn-admin-access-id", ADMIN_ACCESS_ID, "-qvn-admin-access-key-file", key_file,
                   "-qvn-key-name", KEY_NAME]
        started = time.monotonic()
        done = subprocess.run(command, input=password + "\n", capture_output=True, text=True,
                              env=dict(os.environ, SSL_CERT_FILE=ca), timeout=600)
        return time.monotonic() - started, done.returncode, done.stdout + done.stderr
    finally:
        shutil.rmtree(os.path.dirname(key_file))
        sim.stop()


def check_provisioned(checks, host, sim, result, key_name=KEY_NAME, restarts=1):
    state = sim.state()
    ids = result.get("ids", {})
    checks.expect(result.get("changed") is True and result.get("ran") is True and result.get("status") == "ok",
                  host + ": the apply ran and changed the appliance", result.get("msg"))
    checks.expect(set(ids) == {"sso_access_id", "gateway_admin_access_id", "connection_id", "customer_fragment_id"},
                  host + ": the apply returned the four ids", ids)
    connections = state["connections"]
    checks.expect(len(connections) == 1 and connections[0]["id"] == ids.get("connection_id")
                  and connections[0]["access_key_current"], host + ": one connection, with the current key", state)
    checks.expect(state["config"]["gateway_connection_id"] == ids.get("connection_id")
                  and state["config"]["sso_access_id"] == ids.get("sso_access_id"),
                  host + ": the configuration names the connection and the SSO access id", state["config"])
    checks.expect(state["auth_methods"].get("SSO", {}).get("access_id") == ids.get("sso_access_id"),
                  host + ": the SSO auth method exists", state["auth_methods"])
    items = [item for item in state["items"] if item["item_name"] == key_name]
    checks.expect(len(items) == 1 and state["default_protection_key_id"] == items[0]["item_id"],
                  host + ": the protection key is the default", state["items"])
    checks.expect(state["general_configuration"]["gw_cluster_url"] == sim.url + "/quorvane",
                  host + ": the gateway URL is set", state["general_configuration"])
    checks.expect(state["restarts"] == restarts, host + ": restarted %d times" % restarts, state["restarts"])


def main():
    checks = Checks()
    work = tempfile.mkdtemp(prefix="hnctl-fleet-")
    sims = []
    try:
        if not os.access(HNCTL, os.X_OK):
            print("fleet: %s not found; build it first" % HNCTL)
            return 1
        ca, cert, key = make_ca(work)
        password = "hm-" + secrets.token_urlsafe(15)
        access_key = "qvn-" + secrets.token_urlsafe(18)
        wrong_password = "wrong-" + secrets.token_urlsafe(12)
        swept = {password, access_key, wrong_password}

        # The example's vault opens with the password its README gives and holds the two secrets
        # its group variables point at.
        example = run(["ansible-vault", "view", "--vault-password-file", "/dev/stdin",
                       os.path.join(EXAMPLE_GROUP_VARS, "vault.yml")], input=EXAMPLE_VAULT_PASSWORD + "\n").stdout
        checks.expect(sorted(re.findall(r"^(\w+):", example, re.MULTILINE)) == ["vault_hm_pass", "vault_qvn_admin_access_key"],
                      "the example vault holds vault_hm_pass and vault_qvn_admin_access_key", example)

        single_seconds, single_status, single_output = single_run_seconds(ca, cert, key, password, access_key)
        checks.expect(single_status == 0, "one hnctl run completes", single_output)

        sims = [Simulator(ca, cert, key, password, access_key) for _ in HOSTS]
        fleet = Fleet(work, sims, ca, password, access_key)
        swept.add(fleet.vault_password)
        recaps = []
        everything = []
        wrong_message = "(no result)"

        def play(title, *extra):
            status, output, results, seconds = fleet.playbook(*extra)
            everything.append(output)
            recaps.append((title, seconds, recap(output)))
            for sim in sims:
                swept.update(sim.secrets())
            checks.expect(set(results) == set(HOSTS), title + ": a provision result for every host", output[-3000:])
            return status, results, seconds

        # (a) Check mode changes nothing, and says a run would provision each appliance.
        before = [sim.state() for sim in sims]
        status, results, _ = play("check mode", "--check")
        checks.expect(status == 0, "check mode: ansible-playbook succeeds", status)
        for host, sim, state in zip(HOSTS, sims, before):
            result = results.get(host, {})
            checks.expect(sim.state() == state, host + ": check mode left the appliance's state unchanged")
            checks.expect(result.get("changed") is True and result.get("ran") is False and result.get("status") == "ok"
                          and result.get("in_place") is False and result.get("findings"),
                          host + ": check mode predicts a change and returns the findings", result)

        # (b) Apply provisions all three, in parallel.
        status, results, apply_seconds = play("apply")
        checks.expect(status == 0, "apply: ansible-playbook succeeds", status)
        for host, sim in zip(HOSTS, sims):
            check_provisioned(checks, host, sim, results.get(host, {}))
        run_seconds = ["%s %.1f s" % (host, (results.get(host, {}).get("summary") or {}).get("elapsed_ms", 0) / 1000)
                       for host in HOSTS]

        # (c) Apply again: in place, nothing runs, no restart.
        before = [sim.state() for sim in sims]
        status, results, _ = play("apply again")
        checks.expect(status == 0, "apply again: ansible-playbook succeeds", status)
        for host, sim, state in zip(HOSTS, sims, before):
            result = results.get(host, {})
            checks.expect(result.get("changed") is False and result.get("ran") is False and result.get("in_place") is True
                          and result.get("status") == "ok",
                          host + ": apply again reports no change and runs nothing", result)
            checks.expect(sim.state() == state and state["restarts"] == 1, host + ": no second restart",
                          sim.state()["restarts"])

        # (c2) A changed parameter, in check mode with --diff: nothing changes; the diff shows what
        # the check read and what a run would set; the ids the check found are returned.
        before = [sim.state() for sim in sims]
        status, results, _ = play("changed key name, check mode with diff", "--check", "--diff",
                                  "-e", "qvn_key_name=" + SECOND_KEY_NAME)
        checks.expect(status == 0, "changed key name, check mode: ansible-playbook succeeds", status)
        diff_output = everything[-1]
        checks.expect("--- before: what the check read" in diff_output and "+++ after: what a run leaves" in diff_output
                      and re.search(r"^-protection-key: absent", diff_output, re.MULTILINE)
                      and re.search(r"^\+protection-key: ", diff_output, re.MULTILINE),
                      "--check --diff shows the protection key before and after", diff_output[-3000:])
        diff_excerpt = "\n".join(line for line in diff_output.splitlines()
                                 if line.startswith(("---", "+++", "-protection-key", "+protection-key")))
        for host, sim, state in zip(HOSTS, sims, before):
            result = results.get(host, {})
            checks.expect(sim.state() == state, host + ": check mode with diff left the appliance unchanged")
            checks.expect(result.get("changed") is True and result.get("ran") is False
                          and "protection-key" in result.get("pending", [])
                          and set(result.get("ids", {})) >= {"sso_access_id", "connection_id"},
                          host + ": check mode predicts the change and returns the ids the check found", result)

        # (c3) The changed parameter applied, hm_rotate_key at its default: every host converges
        # (the SSO auth method exists, so the key is not rotated again), then stays in place.
        status, results, _ = play("changed key name, apply", "-e", "qvn_key_name=" + SECOND_KEY_NAME)
        checks.expect(status == 0, "changed key name: ansible-playbook succeeds", status)
        for host, sim in zip(HOSTS, sims):
            result = results.get(host, {})
            checks.expect(not any("-hm-rotate-key=true" in arg for arg in result.get("cmd", [])),
                          host + ": the changed parameter is applied without rotating", result.get("cmd"))
            check_provisioned(checks, host, sim, result, key_name=SECOND_KEY_NAME, restarts=2)
        status, results, _ = play("changed key name, apply again", "-e", "qvn_key_name=" + SECOND_KEY_NAME)
        for host in HOSTS:
            result = results.get(host, {})
            checks.expect(status == 0 and result.get("changed") is False and result.get("ran") is False,
                          host + ": the changed parameter, applied again, is in place", result)

        # (d) Fresh appliances, one reached with a wrong password: that host fails clearly, the
        # other two are provisioned as if it were not there.
        for sim in sims:
            sim.call("POST", "/_hnsim/reset")
        fleet.set_host_password(WRONG_HOST, wrong_password)
        before = {host: sim.state() for host, sim in zip(HOSTS, sims)}
        status, results, _ = play("wrong password on " + WRONG_HOST)
        checks.expect(status != 0, "wrong password: ansible-playbook reports the failure", status)
        for host, sim in zip(HOSTS, sims):
            result = results.get(host, {})
            if host == WRONG_HOST:
                msg = result.get("msg", "")
                checks.expect(result.get("status") == "failed" and result.get("ran") is False
                              and "appliance-sign-in" in msg and "401" in msg and "invalid credentials" in msg,
                              host + ": failed, naming the sign-in and the appliance's answer", result)
                checks.expect(sim.state() == before[host], host + ": nothing changed on the appliance")
                wrong_message = "%s: %s" % (host, msg)
            else:
                check_provisioned(checks, host, sim, result)

        # (e) The host that failed, now with the right password, but its services never come back
        # after the restart: hnctl is ended at the task's time limit and the host fails saying so;
        # the two others are in place.
        fleet.set_host_password(WRONG_HOST, None)
        stuck = sims[HOSTS.index(STUCK_HOST)]
        stuck.call_json("POST", "/_hnsim/faults", {"method": "GET", "path": "/quorvane/health", "status": 503,
                                                   "body": '{"error":"starting"}', "count": 100})
        status, results, stuck_seconds = play("services never come back on " + STUCK_HOST,
                                              "-e", "hnctl_timeout=%d" % TIME_LIMIT)
        result = results.get(STUCK_HOST, {})
        stuck_message = "%s: %s (hnctl's exit status %s)" % (STUCK_HOST, result.get("msg"), result.get("rc"))
        checks.expect(status != 0 and result.get("status") == "failed" and result.get("ran") is True
                      and "timeout=%d s" % TIME_LIMIT in result.get("msg", ""),
                      STUCK_HOST + ": failed at the time limit, naming it", result)
        for host in HOSTS:
            if host != STUCK_HOST:
                checks.expect(results.get(host, {}).get("changed") is False, host + ": in place, left alone")
        # The services come back.
        for _ in range(200):
            try:
                stuck.call("GET", "/quorvane/health")
                break
            except urllib.error.HTTPError:
                pass

        # (f) The next apply repairs the interrupted host: its check cannot confirm what the
        # interrupted run left, so it runs. Needs an hnctl that records its runs.
        if "last_run" in (result.get("check_summary") or {}):
            status, results, _ = play("apply after the interruption")
            checks.expect(status == 0, "apply after the interruption: ansible-playbook succeeds", status)
            result = results.get(STUCK_HOST, {})
            check_provisioned(checks, STUCK_HOST, stuck, result, restarts=stuck.state()["restarts"])
            checks.expect(result.get("in_place") is False and result.get("reasons"),
                          STUCK_HOST + ": the check says why it is not in place", result)
        else:
            print("SKIPPED: the interrupted apply repaired: this hnctl's check reports no last run")

        # No secret of the session in anything Ansible printed or returned.
        text = "\n".join(everything)
        leaked = [s for s in swept if s and s in text]
        checks.expect(not leaked, "no secret in the -vvv output of the four runs (%d secrets swept)" % len(swept),
                      "%d leaked" % len(leaked))
        checks.expect("VALUE_SPECIFIED_IN_NO_LOG_PARAMETER" in text, "the module's secret parameters are shown masked")
        print("secret sweep: %d secrets, %d characters of -vvv output and returned results, %d found"
              % (len(swept), len(text), len(leaked)))
        print("the failed host: " + wrong_message)
        print("the host at its time limit (%.1f s for the play): %s" % (stuck_seconds, stuck_message))
        print("the diff of a changed key name (check mode):\n" + diff_excerpt)

        for title, seconds, lines in recaps:
            print("== %s (%.1f s)\n%s" % (title, seconds, lines))
        print("wall time: parallel apply of %d appliances (ansible-playbook, 3 forks, -vvv): %.1f s; "
              "one hnctl run against one appliance: %.1f s" % (len(HOSTS), apply_seconds, single_seconds))
        print("hnctl's own run time in the parallel apply: " + ", ".join(run_seconds))
    finally:
        for sim in sims:
            sim.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("fleet: %d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
