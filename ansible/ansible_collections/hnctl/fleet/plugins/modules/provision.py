#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: the hnctl authors
# Apache License 2.0 (see https://www.apache.org/licenses/LICENSE-2.0)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: provision
short_description: Provision a Harnwell Manager and its Quorvane vault with hnctl
version_added: "1.0.0"
description:
  - Runs the C(hnctl) program on the control node to wire one Harnwell Manager appliance to the
    Quorvane secrets vault it hosts. C(hnctl) does all of the provisioning; this module chooses
    whether to run it and reports what it did.
  - "Run it once per appliance host with C(delegate_to: localhost) (or C(connection: local)), so
    that the appliances of an inventory are provisioned in parallel, up to the number of forks."
  - Every call first runs C(hnctl -check -json), which signs in and reads but changes nothing.
  - When that check finds the appliance in place and C(force) is false, the module reports
    no change and does not run the provisioning, so the appliance's services are not restarted.
  - "The appliance is in place only when C(hnctl -check) says so: everything the check can read
    is as a complete run leaves it, and the last run that C(hnctl) recorded on this control node
    for the appliance completed with the same options. Anything not confirmed (a setting the check
    cannot read, an interrupted or failed run, a run with other options) is a change: the module
    runs C(hnctl), and returns in C(pending) and C(reasons) what was not confirmed. An appliance
    in place is left as it is; its auth key is not rotated again."
  - With an C(hnctl) whose check reports no last run, the settings only a run can read (the
    default protection key, the gateway URL, C(hm_group), the role's rule) are taken as in place;
    after a run that failed past the restart the module says to apply again with C(force=true).
  - When the check finds something that would stop a run, the module fails, names the findings
    and runs nothing, whatever C(force) says.
  - Otherwise it runs C(hnctl -json) and returns its events, the failing steps with their error
    text, and the ids the run produced. In check mode it returns the check's findings and the ids
    they hold, and changes nothing. In diff mode it shows what the check read beside what a run
    would leave.
  - With a C(timeout), an C(hnctl) still running when it expires is ended with SIGTERM (it
    records the interruption, so the next apply finishes the run), or SIGKILL if it has not ended
    10 seconds later, and the task fails saying so.
  - At verbosity 3 (C(-vvv)) C(hnctl) runs with C(-verbose) and the task returns its trace of
    every exchange in C(trace), secrets hidden.
  - The appliance password reaches C(hnctl) on its standard input and the vault administrator's
    access key through a file readable only by the user running the module, in a private
    temporary directory removed afterwards; neither is ever on C(hnctl)'s command line, and
    C(hnctl) hides secrets in everything it prints.
author:
  - the hnctl authors
requirements:
  - The C(hnctl) program on the control node, with its C(-check), C(-json), C(-hm-pass-file) and
    C(-qvn-admin-access-key-file) options.
attributes:
  check_mode:
    description: Can run in check mode and return the changed status prediction without modifying the target.
    support: full
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check mode), when in diff mode.
    support: full
options:
  hm_url:
    description:
      - The appliance's base URL, for example C(https://hm1.example.net).
      - It must not hold credentials (the module fails when it holds a password); use
        C(hm_user_name) and C(hm_pass).
    type: str
    required: true
  hm_user_name:
    description: The appliance user name.
    type: str
    required: true
  hm_pass:
    description:
      - The appliance password. Sent to C(hnctl) on its standard input, never logged.
      - It cannot hold a line break.
    type: str
    required: true
  qvn_admin_access_id:
    description: The access id of a Quorvane administrator.
    type: str
    required: true
  qvn_admin_access_key:
    description:
      - The access key of that administrator. Handed to C(hnctl) in a private file, never logged.
      - It cannot hold a line break.
    type: str
    required: true
  qvn_am_name:
    description: The name of the SSO auth method in the vault; empty for no single sign-on.
    type: str
    default: SSO
  qvn_role_name:
    description: The name of the SSO role in the vault.
    type: str
    default: SSO
  qvn_key_name:
    description: The name of the gateway's default protection key; empty for none.
    type: str
    default: ""
  hm_group:
    description: The identity-provider group whose members may administer the gateway; empty for no limit.
    type: str
    default: admin
  hm_rotate_key:
    description:
      - Whether a run first has the appliance rotate its auth key. C(auto), C(true) or C(false).
      - C(auto) rotates only on a first provisioning, when the check finds no SSO auth method
        named C(qvn_am_name) in the vault (and never when C(qvn_am_name) is empty), so a fleet
        converges when a parameter changes later.
      - C(true) always rotates; when the vault already has that SSO auth method, which would go on
        trusting the old key, the task fails before anything changes.
      - Passed to C(hnctl) as C(-hm-rotate-key=true) or C(-hm-rotate-key=false).
    type: raw
    default: auto
  force:
    description:
      - Run the provisioning even when the check finds the appliance in place.
      - A run restarts the appliance's services.
    type: bool
    default: false
  timeout:
    description:
      - The most seconds the task lets C(hnctl) run, the check and the run together; C(0) for no
        limit.
      - When it expires, C(hnctl) is ended with SIGTERM (SIGKILL 10 seconds later if it has not
        ended) and the task fails naming the step it reached.
      - A complete run takes at least half a minute; an appliance whose services do not come
        back keeps C(hnctl) waiting for many minutes.
    type: int
    default: 0
  hnctl_path:
    description: The C(hnctl) program to run, a path or a name looked up in I(PATH).
    type: str
    default: hnctl
  ssl_cert_file:
    description:
      - A PEM file of the certificate authorities that C(hnctl) trusts instead of the system's, for
        appliances with a private CA. Set as I(SSL_CERT_FILE) in C(hnctl)'s environment only.
      - Certificates are always verified.
    type: path
notes:
  - A complete run takes at least half a minute, most of it waiting for the appliance's
    services to restart.
  - Licensed under the Apache License 2.0; see the LICENSE file of the collection.
"""

EXAMPLES = r"""
- name: Provision every appliance of the group, three at a time
  hosts: appliances
  gather_facts: false
  tasks:
    - name: Provision with hnctl
      hnctl.fleet.provision:
        hm_url: "{{ hm_url }}"
        hm_user_name: admin
        hm_pass: "{{ vault_hm_pass }}"
        qvn_admin_access_id: "{{ qvn_admin_access_id }}"
        qvn_admin_access_key: "{{ vault_qvn_admin_access_key }}"
        qvn_key_name: site-key
      delegate_to: localhost
      register: provisioned

    - name: Show the connection the appliance uses
      ansible.builtin.debug:
        msg: "{{ inventory_hostname }}: {{ provisioned.ids.connection_id | default('none') }}"

- name: Appliances with a private certificate authority, at most ten minutes each
  hosts: staging
  gather_facts: false
  tasks:
    - name: Provision with hnctl
      hnctl.fleet.provision:
        hm_url: "{{ hm_url }}"
        hm_user_name: admin
        hm_pass: "{{ vault_hm_pass }}"
        qvn_admin_access_id: "{{ qvn_admin_access_id }}"
        qvn_admin_access_key: "{{ vault_qvn_admin_access_key }}"
        timeout: 600
        ssl_cert_file: /etc/hnctl/staging-ca.pem
        hnctl_path: /opt/hnctl/bin/hnctl
      delegate_to: localhost
"""

RETURN = r"""
in_place:
  description: Whether the check found the appliance in place (see the description).
  returned: when the check ran
  type: bool
  sample: true
ran:
  description: Whether the provisioning ran (C(hnctl -json) without C(-check)).
  returned: always
  type: bool
  sample: true
pending:
  description:
    - The checked steps a run would change, or whose state the check could not read.
    - Empty when the appliance is in place.
  returned: when the check ran
  type: list
  elements: str
  sample: ["sso-auth-method", "gateway-url"]
reasons:
  description: Why the appliance is not in place, one text per step or per recorded run; empty when it is.
  returned: when the check ran
  type: list
  elements: str
  sample: ["gateway-url: the check cannot read it; a run sets it", "last run: interrupted during restart"]
trace:
  description: What C(hnctl -verbose) traced on standard error for each run, secrets hidden.
  returned: at verbosity 3 (-vvv)
  type: list
  elements: str
findings:
  description:
    - The check's findings, one per checked step, as C(hnctl -check -json) printed them.
    - C(ok) false means that this would stop a run.
  returned: when the check ran
  type: list
  elements: dict
  sample:
    - type: check
      step: sso-auth-method
      ok: true
      state: absent
      detail: 'SSO auth method "SSO": not found; a run creates it'
      changes: creates the SSO auth method
      after_restart: false
      elapsed_ms: 8
check_summary:
  description: The check's summary event.
  returned: when the check ran
  type: dict
  sample: {"type": "summary", "mode": "check", "exit_status": 0, "in_place": false, "failed_steps": [], "elapsed_ms": 310,
           "last_run": {"outcome": "interrupted", "step": "restart", "at": "2026-12-18T04:10:00Z", "same_options": true}}
events:
  description: The run's events (C(step) and C(health_check)), as C(hnctl -json) printed them.
  returned: when the provisioning ran
  type: list
  elements: dict
  sample:
    - {"type": "step", "step": "appliance-sign-in", "ok": true, "changes": "", "after_restart": false, "elapsed_ms": 41}
    - {"type": "step", "step": "sso-auth-method", "ok": true, "changes": "creates the SSO auth method", "after_restart": false,
       "ids": {"sso_access_id": "p-abc"}, "elapsed_ms": 12}
summary:
  description: The run's summary event.
  returned: when the provisioning ran
  type: dict
  sample: {"type": "summary", "mode": "run", "exit_status": 0, "failed_steps": [], "elapsed_ms": 30412}
failed_steps:
  description:
    - The steps that failed in the run, or the check's findings that stopped the task before a run.
    - Empty when the task succeeded.
  returned: always
  type: list
  elements: str
  sample: ["gateway-connection"]
ids:
  description:
    - The ids the run produced, or, when nothing ran (in place, or check mode), the ids the
      check found. Only the ids known are present.
  returned: always
  type: dict
  contains:
    sso_access_id:
      description: The access id of the SSO auth method.
      type: str
      returned: when known
    gateway_admin_access_id:
      description: The access id of the Gateway-Admin auth method.
      type: str
      returned: when known
    connection_id:
      description: The appliance's gateway connection.
      type: str
      returned: when known
    customer_fragment_id:
      description: The customer fragment of the appliance's gateway configuration.
      type: str
      returned: when known
  sample: {"sso_access_id": "p-abc", "connection_id": "0b7c9f0e-0d55-4b0a-9b8e-6f2c9c4d1e2a"}
rc:
  description: The exit status of the last C(hnctl) run (0 complete, 1 a step failed, 2 a usage error).
  returned: when hnctl ran
  type: int
  sample: 0
cmd:
  description: The last C(hnctl) command line; it holds no secret.
  returned: when hnctl ran
  type: list
  elements: str
stderr:
  description: What the last C(hnctl) run wrote on standard error (usage errors and hints), secrets hidden by C(hnctl).
  returned: when hnctl ran
  type: str
"""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_text
from ansible.module_utils.parsing.convert_bool import BOOLEANS_FALSE, BOOLEANS_TRUE
from ansible.module_utils.six.moves.urllib.parse import urlsplit

# The hnctl options that mirror module parameters, in hnctl's spelling.
TEXT_OPTIONS = (
    ("hm_url", "-hm-url"),
    ("hm_user_name", "-hm-user-name"),
    ("qvn_admin_access_id", "-qvn-admin-access-id"),
    ("qvn_am_name", "-qvn-am-name"),
    ("qvn_role_name", "-qvn-role-name"),
    ("qvn_key_name", "-qvn-key-name"),
    ("hm_group", "-hm-group"),
)
# hnctl's advice names its own options; the task's user knows the module's parameters.
CLI_SPELLINGS = dict(TEXT_OPTIONS, hm_rotate_key="-hm-rotate-key", hm_pass="-hm-pass",
                     qvn_admin_access_key="-qvn-admin-access-key")
CLI_OPTION = re.compile(r"(?<![\w-])(-(?:%s))(?:=(\w+))?(?![\w-])" % "|".join(
    sorted((re.escape(flag[1:]) for flag in CLI_SPELLINGS.values()), key=len, reverse=True)))

ID_NAMES = ("sso_access_id", "gateway_admin_access_id", "connection_id", "customer_fragment_id")

EXIT_USAGE = 2
NEEDED_FLAGS = ("-check", "-json", "-hm-pass-file", "-qvn-admin-access-key-file")
SSO_STEP = "sso-auth-method"
# What the sso-auth-method finding says when the vault has no SSO auth method of that name, or
# when no single sign-on is asked.
SSO_NONE = ("absent", "skipped")
GRACE_SECONDS = 10
# An hnctl whose findings do not say what a run changes: the states that a run would change.
OLDER_CHECK_PENDING_STATES = frozenset(("absent", "none", "listed", "unset", "names-other", "unknown"))


class HnctlError(Exception):
    """hnctl printed something that is not what it promises."""


def argument_spec():
    return dict(
        hm_url=dict(type="str", required=True),
        hm_user_name=dict(type="str", required=True),
        hm_pass=dict(type="str", required=True, no_log=True),
        qvn_admin_access_id=dict(type="str", required=True),
        qvn_admin_access_key=dict(type="str", required=True, no_log=True),
        qvn_am_name=dict(type="str", default="SSO"),
        qvn_role_name=dict(type="str", default="SSO"),
        qvn_key_name=dict(type="str", default="", no_log=False),
        hm_group=dict(type="str", default="admin"),
        hm_rotate_key=dict(type="raw", default="auto", no_log=False),
        force=dict(type="bool", default=False),
        timeout=dict(type="int", default=0),
        hnctl_path=dict(type="str", default="hnctl"),
        ssl_cert_file=dict(type="path"),
    )


def rotation_choice(value):
    """"auto", "true" or "false" for what the task gave as hm_rotate_key, or None."""
    text = to_text(value).strip().lower()
    if text == "auto":
        return text
    if value in BOOLEANS_TRUE or text in BOOLEANS_TRUE:
        return "true"
    if value in BOOLEANS_FALSE or text in BOOLEANS_FALSE:
        return "false"
    return None


def module_spelling(text):
    """`text` with hnctl's option names (-hm-rotate-key=false) as the module's (hm_rotate_key: false)."""
    names = dict((flag, name) for name, flag in CLI_SPELLINGS.items())

    def replace(match):
        name = names[match.group(1)]
        return "%s: %s" % (name, match.group(2)) if match.group(2) else name

    return CLI_OPTION.sub(replace, text or "")


def secret_problem(value):
    """Why hnctl could not read `value` as the first line of its input, or None."""
    if value == "":
        return "must not be empty"
    if "\n" in value or "\r" in value:
        return "must not contain a line break"
    return None


def parse_events(text):
    """The JSON events of hnctl's standard output, and its summary (the last event) or None."""
    events = []
    for line in text.splitlines():
        if not line.strip():
            continue
        try:
            event = json.loads(line)
        except ValueError:
            raise HnctlError("hnctl printed a line that is not a JSON event: %s" % line[:200])
        if not isinstance(event, dict) or not isinstance(event.get("type"), str):
            raise HnctlError("hnctl printed a JSON value that is not an event: %s" % line[:200])
        events.append(event)
    if events and events[-1]["type"] == "summary":
        return events[:-1], events[-1]
    return events, None


def ids_of(events):
    """The known ids of the events, later events overriding earlier ones."""
    ids = {}
    for event in events:
        found = event.get("ids")
        if isinstance(found, dict):
            ids.update((name, found[name]) for name in ID_NAMES if isinstance(found.get(name), str))
    return ids


def describe_failures(events, summary):
    """One text naming each failed step with its detail and error, in the events' order."""
    failed = set(summary.get("failed_steps") or ())
    parts = []
    for event in events:
        if event.get("ok") is not False or event.get("step") not in failed:
            continue
        reasons = [text for text in (event.get("detail"), event.get("error")) if text]
        parts.append("%s (%s)" % (event["step"], "; ".join(reasons)) if reasons else event["step"])
    return module_spelling("; ".join(parts) or ", ".join(sorted(failed)))


def first_line(text):
    """The first line of `text` that is not hnctl's -verbose trace."""
    lines = [line.strip() for line in (text or "").splitlines() if line.strip() and not line.startswith("trace:")]
    return lines[0] if lines else ""


def started_changing(events):
    """Whether a step that changes something started (an hnctl without "changes" in its events:
    whether any step started)."""
    return any(event.get("type") == "step" and event.get("changes", "?") != "" for event in events)


def finding_of(findings, step):
    return next((finding for finding in findings if finding.get("step") == step), None)


def is_pending(finding):
    """Whether a run would change what the finding is about, or the check could not read it."""
    if "changes" not in finding:
        return finding.get("state") in OLDER_CHECK_PENDING_STATES
    return finding.get("state") == "unknown" or bool(finding["changes"])


def last_run_text(last_run):
    outcome = last_run.get("outcome")
    if outcome in (None, "none"):
        return "none recorded from this machine"
    text = outcome
    if outcome != "complete" and last_run.get("step"):
        text += " during %s" % last_run["step"] if outcome == "interrupted" else " at %s" % last_run["step"]
    if last_run.get("at"):
        text += " (%s)" % last_run["at"]
    if last_run.get("same_options") is False:
        text += ", with other options"
    return text


def why_not_in_place(findings, summary):
    """What keeps the appliance from being in place: (pending steps, reasons)."""
    pending = [finding["step"] for finding in findings if is_pending(finding)]
    reasons = []
    for finding in findings:
        if finding.get("state") == "unknown":
            reasons.append("%s: the check cannot read it; a run sets it" % finding["step"])
        elif is_pending(finding):
            reasons.append("%s: %s" % (finding["step"], module_spelling(finding.get("changes") or finding.get("detail"))))
    last_run = summary.get("last_run")
    if isinstance(last_run, dict) and (last_run.get("outcome") != "complete" or last_run.get("same_options") is False):
        reasons.append("last run: " + last_run_text(last_run))
    if not reasons:
        reasons.append("the check did not find the appliance in place")
    return pending, reasons


def diff_of(findings, summary, in_place):
    """Before: what the check read, one line per step; after: what a run would leave."""
    before, after = [], []
    for finding in findings:
        line = "%s: %s" % (finding.get("step"), finding.get("state"))
        ids = finding.get("ids")
        if isinstance(ids, dict) and ids:
            line += " (%s)" % ", ".join("%s=%s" % item for item in sorted(ids.items()))
        before.append(line)
        if in_place or not is_pending(finding):
            after.append(line)
        else:
            after.append("%s: %s" % (finding.get("step"), module_spelling(finding.get("changes") or "set by a run")))
    last_run = summary.get("last_run")
    if isinstance(last_run, dict):
        before.append("last run: " + last_run_text(last_run))
        after.append("last run: " + (last_run_text(last_run) if in_place else "complete"))
    return dict(before_header="what the check read", after_header="what a run leaves" if not in_place else "in place",
                before="\n".join(before) + "\n", after="\n".join(after) + "\n")


class Hnctl:
    """Runs hnctl with the module's parameters, handing it the secrets out of its argument list,
    within the task's time limit."""

    def __init__(self, module, program, workdir, verbose):
        self.module = module
        self.program = program
        self.verbose = verbose
        self.key_file = os.path.join(workdir, "qvn-admin-access-key")
        descriptor = os.open(self.key_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "w", encoding="utf-8") as key_file:
            key_file.write(module.params["qvn_admin_access_key"] + "\n")
        self.environment = dict(os.environ)
        if module.params["ssl_cert_file"]:
            self.environment["SSL_CERT_FILE"] = module.params["ssl_cert_file"]
        timeout = module.params["timeout"]
        self.deadline = time.monotonic() + timeout if timeout > 0 else None
        self.traces = []

    def command(self, check, rotate):
        params = self.module.params
        command = [self.program, "-json"]
        if check:
            command.append("-check")
        if self.verbose:
            command.append("-verbose")
        command += ["%s=%s" % (flag, params[name]) for name, flag in TEXT_OPTIONS]
        command.append("-hm-rotate-key=%s" % rotate)
        command += ["-hm-pass-file", "-", "-qvn-admin-access-key-file", self.key_file]
        return command

    def execute(self, command):
        """(rc, stdout, stderr, timed out). Past the deadline hnctl gets SIGTERM, which it answers by
        recording the interruption and ending; SIGKILL follows when it is not gone after a grace."""
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=self.environment, close_fds=True)
        data = (self.module.params["hm_pass"] + "\n").encode("utf-8")
        remaining = None if self.deadline is None else max(self.deadline - time.monotonic(), 0.001)
        timed_out = False
        try:
            out, err = process.communicate(data, timeout=remaining)
        except subprocess.TimeoutExpired:
            timed_out = True
            process.send_signal(signal.SIGTERM)
            try:
                out, err = process.communicate(timeout=GRACE_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                out, err = process.communicate()
        return (process.returncode, to_text(out, errors="surrogate_or_replace"),
                to_text(err, errors="surrogate_or_replace"), timed_out)

    def run(self, check, rotate):
        """(rc, events, summary, stderr, command, timed out) of one hnctl run."""
        command = self.command(check, rotate)
        rc, out, err, timed_out = self.execute(command)
        if self.verbose:
            self.traces.append("$ " + " ".join(command) + "\n" + err)
        events, summary = parse_events(out)
        return rc, events, summary, err, command, timed_out


def find_program(module):
    path = module.params["hnctl_path"]
    if os.sep in path:
        if not os.access(path, os.X_OK) or os.path.isdir(path):
            module.fail_json(msg="hnctl_path %s is not an executable file" % path)
        return path
    return module.get_bin_path(path, required=True)


class Task:
    """One provisioning decision: the check, and the run when the appliance is not in place."""

    def __init__(self, module, hnctl, rotate):
        self.module = module
        self.hnctl = hnctl
        self.rotate = rotate
        # "failed" is always given: Ansible takes a result with a non-zero "rc" and no "failed" as
        # a failure, and a check that finds an appliance in place may still exit with 1.
        self.result = dict(changed=False, failed=False, ran=False, failed_steps=[], ids={})

    def fail(self, msg):
        if self.hnctl.traces:
            self.result["trace"] = self.hnctl.traces
        self.module.fail_json(msg=module_spelling(msg), **self.result)

    def finish(self, msg):
        if self.hnctl.traces:
            self.result["trace"] = self.hnctl.traces
        self.module.exit_json(msg=msg, **self.result)

    def fail_without_summary(self, rc, reason):
        """Fails naming the first line of `reason` (hnctl's usage text follows its error line)."""
        reason = first_line(reason) or "no reason given"
        if rc == EXIT_USAGE:
            if reason.startswith("flag provided but not defined"):
                reason += " (this module needs an hnctl with %s)" % ", ".join(NEEDED_FLAGS)
            self.fail("hnctl refused the command line: %s" % reason)
        self.fail("hnctl ended with status %s and no summary: %s" % (rc, reason))

    def fail_timed_out(self, what, events, stderr):
        timeout = self.module.params["timeout"]
        steps = [event["step"] for event in events if event.get("type") in ("step", "check") and event.get("step")]
        where = " after %s" % steps[-1] if steps else " before its first step"
        said = first_line(stderr)
        self.fail("timeout: %s ran longer than timeout=%s s and was ended%s%s%s" % (
            what, timeout, where, ": " + said if said else "",
            "; apply again to finish the run" if self.result.get("changed") else ""))

    def check(self, rotate):
        rc, findings, summary, stderr, command, timed_out = self.hnctl.run(True, rotate)
        self.result.update(rc=rc, cmd=command, stderr=stderr, findings=findings)
        if timed_out:
            self.fail_timed_out("hnctl -check", findings, stderr)
        if summary is None or rc == EXIT_USAGE or summary.get("exit_status") == EXIT_USAGE:
            if summary is not None:  # e.g. a missing option, reported as a failed "options" step
                stderr = describe_failures(findings, summary) + "\n" + stderr
            self.fail_without_summary(rc, stderr)
        self.result.update(check_summary=summary)
        return rc, findings, summary

    def run_rotation(self, findings):
        """"true" or "false": what the run passes as -hm-rotate-key."""
        if self.rotate != "auto":
            return self.rotate
        sso = finding_of(findings, SSO_STEP)
        return "true" if sso is not None and sso.get("state") == "absent" else "false"

    def provision(self):
        params = self.module.params
        # With auto, the check must not count an existing SSO auth method as a stop: the run that
        # follows keeps the key.
        check_rotation = "true" if self.rotate == "true" else "false"
        rc, findings, summary = self.check(check_rotation)
        in_place = summary.get("in_place") is True
        last_run = summary.get("last_run")
        if (not in_place and self.rotate == "auto" and rc == 0 and isinstance(last_run, dict)
                and last_run.get("outcome") == "complete" and last_run.get("same_options") is False
                and not any(is_pending(finding) for finding in findings)):
            # The last run may have been the first provisioning, which rotated: asked with the
            # options of that run, the check may find it in place.
            again = self.check("true")
            if again[2].get("in_place") is True:
                rc, findings, summary, in_place = again[0], again[1], again[2], True
        self.result.update(in_place=in_place, ids=ids_of(findings))
        if self.module._diff:
            self.result["diff"] = diff_of(findings, summary, in_place)
        if in_place:
            self.result.update(pending=[], reasons=[])
        else:
            self.result["pending"], self.result["reasons"] = why_not_in_place(findings, summary)
        if in_place and not params["force"]:
            self.finish("in place: nothing to do")

        sso = finding_of(findings, SSO_STEP)
        if self.rotate == "true" and sso is not None and sso.get("state") not in SSO_NONE:
            self.result["failed_steps"] = [SSO_STEP]
            self.fail("hm_rotate_key: true would rotate the appliance's auth key, but the vault already has the SSO "
                      "auth method %r (%s), which a run would leave trusting the old key; leave hm_rotate_key at "
                      "auto or set hm_rotate_key: false to keep the key" % (params["qvn_am_name"], sso.get("state")))
        if rc != 0:
            self.result["failed_steps"] = summary.get("failed_steps", [])
            stops = describe_failures(findings, summary) or "no step named"
            self.fail("the check found what would stop a run: %s" % stops)
        if self.module.check_mode:
            self.result["changed"] = True
            self.finish("a run would provision the appliance: %s" % "; ".join(self.result["reasons"]))

        rc, events, run_summary, stderr, command, timed_out = self.hnctl.run(False, self.run_rotation(findings))
        self.result.update(ran=True, rc=rc, cmd=command, stderr=stderr, events=events, summary=run_summary,
                           ids=ids_of(events), changed=started_changing(events))
        if timed_out:
            self.fail_timed_out("hnctl", events, stderr)
        if run_summary is None:
            self.fail_without_summary(rc, stderr)
        self.result["failed_steps"] = run_summary.get("failed_steps", [])
        if rc == EXIT_USAGE:
            self.fail_without_summary(rc, describe_failures(events, run_summary) + "\n" + stderr)
        if rc != 0:
            message = "hnctl failed: %s" % (describe_failures(events, run_summary) or first_line(stderr)
                                            or "no step named")
            failed = [event for event in events if event.get("step") in self.result["failed_steps"]]
            if "last_run" not in summary and any(event.get("after_restart") for event in failed):
                message += ("; this hnctl's check cannot read back what the steps after the restart set: once the "
                            "cause is mended, apply again with force=true")
            else:
                message += "; once the cause is mended, apply again: the check sees the unfinished run"
            self.fail(message)
        self.finish("provisioned")


def main():
    module = AnsibleModule(argument_spec=argument_spec(), supports_check_mode=True)
    for name in ("hm_pass", "qvn_admin_access_key"):
        problem = secret_problem(module.params[name])
        if problem:
            module.fail_json(msg="%s %s" % (name, problem))
    if urlsplit(module.params["hm_url"]).password is not None:
        module.fail_json(msg="hm_url must not hold a password: give it as hm_pass")
    rotate = rotation_choice(module.params["hm_rotate_key"])
    if rotate is None:
        module.fail_json(msg="hm_rotate_key must be auto, true or false, not %r" % module.params["hm_rotate_key"])
    if module.params["timeout"] < 0:
        module.fail_json(msg="timeout must be 0 (no limit) or a number of seconds")
    program = find_program(module)
    workdir = tempfile.mkdtemp(prefix="hnctl-")
    try:
        Task(module, Hnctl(module, program, workdir, module._verbosity >= 3), rotate).provision()
    except HnctlError as error:
        module.fail_json(msg=str(error))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
