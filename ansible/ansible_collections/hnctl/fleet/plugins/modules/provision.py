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
  - "Run it once per appliance host, so that the appliances of an inventory are provisioned in
    parallel, up to the number of forks. The collection's action of the same name runs the task in
    Ansible's worker process on the control node, without starting a module there; write
    C(delegate_to: localhost) all the same, so that the task never reaches for the appliance host."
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
        named C(qvn_am_name) in the vault and no run recorded on the control node got to the SSO
        step (and never when C(qvn_am_name) is empty), so a fleet converges when a parameter
        changes later, and an appliance set up anew at the same URL keeps its key.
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

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.hnctl.fleet.plugins.module_utils.provision_task import argument_spec, provision


def main():
    provision(AnsibleModule(argument_spec=argument_spec(), supports_check_mode=True))


if __name__ == "__main__":
    main()
