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
  - "The appliance is in place when the appliance and the vault already hold what a complete run
    would leave: the SSO auth method trusting the appliance's current key, or no SSO asked
    (C(qvn_am_name) empty); the Gateway-Admin connection listed first and named by the
    appliance's configuration together with the SSO access id; and the protection key, when
    C(qvn_key_name) names one; and every service answering its health check. This holds
    whatever C(hm_rotate_key) says: an appliance in place is left as it is, its auth key is not
    rotated again."
  - "What the last steps of a run set (the default protection key, the gateway URL, the admin
    group limit C(hm_group)) and the role's rule (C(qvn_role_name)) can be read only with the
    Gateway-Admin API key that a run resets, so the check cannot compare them: after an apply
    that failed at one of those steps, or to apply a changed C(hm_group) or C(qvn_role_name),
    run with C(force=true)."
  - When the check finds something that would stop a run, the module fails, names the findings
    and runs nothing, whatever C(force) says.
  - Otherwise it runs C(hnctl -json) and returns its events, the failing steps with their error
    text, and the ids the run produced. In check mode it returns the check's findings instead
    and changes nothing.
  - The appliance password reaches C(hnctl) on its standard input and the vault administrator's
    access key through a file readable only by the user running the module, in a private
    temporary directory removed afterwards; neither is ever on C(hnctl)'s command line, and
    C(hnctl) hides secrets in everything it prints.
author:
  - hnctl authors (!UNKNOWN)
requirements:
  - The C(hnctl) program on the control node, with its C(-check), C(-json), C(-hm-pass-file) and
    C(-qvn-admin-access-key-file) options.
attributes:
  check_mode:
    description: Can run in check mode and return the changed status prediction without modifying the target.
    support: full
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check mode), when in diff mode.
    support: none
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
      - Whether a run first has the appliance rotate its auth key.
      - Passed to C(hnctl) as C(-hm-rotate-key=true) or C(-hm-rotate-key=false).
    type: bool
    default: true
  force:
    description:
      - Run the provisioning even when the check finds the appliance in place.
      - A run restarts the appliance's services. With C(hm_rotate_key) true, an existing SSO auth
        method stops the run, and the check reports so before anything is changed.
    type: bool
    default: false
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

- name: Appliances with a private certificate authority, without rotating the auth key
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
        hm_rotate_key: false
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
      elapsed_ms: 8
check_summary:
  description: The check's summary event.
  returned: when the check ran
  type: dict
  sample: {"type": "summary", "mode": "check", "exit_status": 0, "in_place": false, "failed_steps": [], "elapsed_ms": 310}
events:
  description: The run's events (C(step) and C(health_check)), as C(hnctl -json) printed them.
  returned: when the provisioning ran
  type: list
  elements: dict
  sample:
    - {"type": "step", "step": "appliance-sign-in", "ok": true, "elapsed_ms": 41}
    - {"type": "step", "step": "sso-auth-method", "ok": true, "ids": {"sso_access_id": "p-abc"}, "elapsed_ms": 12}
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
    - The ids the run produced, or, when the appliance is in place and nothing ran, the ids the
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
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule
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

# Run steps that only sign in or read; any other step that started may have changed something.
READING_STEPS = frozenset(
    ("options", "appliance-sign-in", "auth-key-listing", "vault-sign-in", "gateway-admin-lookup", "gateway-admin-sign-in")
)

# The steps after the restart, whose results the check cannot read back.
FINISHING_STEPS = frozenset(
    ("restart", "gateway-admin-sign-in", "protection-key", "default-protection-key", "gateway-url", "gateway-admin-group")
)

ID_NAMES = ("sso_access_id", "gateway_admin_access_id", "connection_id", "customer_fragment_id")

EXIT_USAGE = 2
NEEDED_FLAGS = ("-check", "-json", "-hm-pass-file", "-qvn-admin-access-key-file")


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
        hm_rotate_key=dict(type="bool", default=True, no_log=False),
        force=dict(type="bool", default=False),
        hnctl_path=dict(type="str", default="hnctl"),
        ssl_cert_file=dict(type="path"),
    )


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
    return "; ".join(parts) or ", ".join(sorted(failed))


def started_changing(events):
    return any(event.get("type") == "step" and event.get("step") not in READING_STEPS for event in events)


class Hnctl:
    """Runs hnctl with the module's parameters, handing it the secrets out of its argument list."""

    def __init__(self, module, program, workdir):
        self.module = module
        self.program = program
        self.key_file = os.path.join(workdir, "qvn-admin-access-key")
        descriptor = os.open(self.key_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "w", encoding="utf-8") as key_file:
            key_file.write(module.params["qvn_admin_access_key"] + "\n")
        self.environment = {}
        if module.params["ssl_cert_file"]:
            self.environment["SSL_CERT_FILE"] = module.params["ssl_cert_file"]

    def command(self, check):
        params = self.module.params
        command = [self.program, "-json"]
        if check:
            command.append("-check")
        command += ["%s=%s" % (flag, params[name]) for name, flag in TEXT_OPTIONS]
        command.append("-hm-rotate-key=%s" % ("true" if params["hm_rotate_key"] else "false"))
        command += ["-hm-pass-file", "-", "-qvn-admin-access-key-file", self.key_file]
        return command

    def run(self, check):
        """(rc, events, summary, stderr, command) of one hnctl run."""
        command = self.command(check)
        rc, out, err = self.module.run_command(
            command,
            data=self.module.params["hm_pass"],
            environ_update=self.environment,
            expand_user_and_vars=False,
        )
        events, summary = parse_events(out)
        return rc, events, summary, err, command


def find_program(module):
    path = module.params["hnctl_path"]
    if os.sep in path:
        if not os.access(path, os.X_OK) or os.path.isdir(path):
            module.fail_json(msg="hnctl_path %s is not an executable file" % path)
        return path
    return module.get_bin_path(path, required=True)


def fail_without_summary(module, result, rc, reason):
    """Fails naming the first line of `reason` (hnctl's usage text follows its error line)."""
    lines = [line for line in reason.splitlines() if line.strip()]
    reason = lines[0].strip() if lines else "no reason given"
    if rc == EXIT_USAGE:
        if reason.startswith("flag provided but not defined"):
            reason += " (this module needs an hnctl with %s)" % ", ".join(NEEDED_FLAGS)
        module.fail_json(msg="hnctl refused the command line: %s" % reason, **result)
    module.fail_json(msg="hnctl ended with status %s and no summary: %s" % (rc, reason), **result)


def provision(module, hnctl):
    force = module.params["force"]
    # "failed" is always given: Ansible takes a result with a non-zero "rc" and no "failed" as a
    # failure, and a check that finds an appliance in place may still exit with 1.
    result = dict(changed=False, failed=False, ran=False, failed_steps=[], ids={})

    rc, findings, check_summary, stderr, command = hnctl.run(check=True)
    result.update(rc=rc, cmd=command, stderr=stderr, findings=findings)
    if check_summary is None or rc == EXIT_USAGE or check_summary.get("exit_status") == EXIT_USAGE:
        if check_summary is not None:  # e.g. a missing option, reported as a failed "options" step
            stderr = describe_failures(findings, check_summary) + "\n" + stderr
        fail_without_summary(module, result, rc, stderr)

    in_place = check_summary.get("in_place") is True
    result.update(check_summary=check_summary, in_place=in_place)
    if in_place and not force:
        result["ids"] = ids_of(findings)
        module.exit_json(msg="in place: nothing to do", **result)
    if rc != 0:
        result["failed_steps"] = check_summary.get("failed_steps", [])
        stops = describe_failures(findings, check_summary) or "no step named"
        module.fail_json(msg="the check found what would stop a run: %s" % stops, **result)
    if module.check_mode:
        result["changed"] = True
        module.exit_json(msg="a run would provision the appliance", **result)

    rc, events, summary, stderr, command = hnctl.run(check=False)
    result.update(ran=True, rc=rc, cmd=command, stderr=stderr, events=events, summary=summary, ids=ids_of(events))
    result["changed"] = started_changing(events)
    if summary is None:
        fail_without_summary(module, result, rc, stderr)
    result["failed_steps"] = summary.get("failed_steps", [])
    if rc == EXIT_USAGE:
        fail_without_summary(module, result, rc, describe_failures(events, summary) + "\n" + stderr)
    if rc != 0:
        message = "hnctl failed: %s" % (describe_failures(events, summary) or "no step named")
        if FINISHING_STEPS.intersection(result["failed_steps"]):
            message += "; the check cannot read back what the steps after the restart set: once the cause is mended, apply again with force=true"
        module.fail_json(msg=message, **result)
    module.exit_json(msg="provisioned", **result)


def main():
    module = AnsibleModule(argument_spec=argument_spec(), supports_check_mode=True)
    for name in ("hm_pass", "qvn_admin_access_key"):
        problem = secret_problem(module.params[name])
        if problem:
            module.fail_json(msg="%s %s" % (name, problem))
    if urlsplit(module.params["hm_url"]).password is not None:
        module.fail_json(msg="hm_url must not hold a password: give it as hm_pass")
    program = find_program(module)
    workdir = tempfile.mkdtemp(prefix="hnctl-")
    try:
        provision(module, Hnctl(module, program, workdir))
    except HnctlError as error:
        module.fail_json(msg=str(error))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
