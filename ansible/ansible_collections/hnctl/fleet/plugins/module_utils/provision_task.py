# -*- coding: utf-8 -*-
# Copyright: the hnctl authors
# Apache License 2.0 (see https://www.apache.org/licenses/LICENSE-2.0)
"""What the provision module decides and does, shared by the module and by the action that runs
it inside Ansible's worker process on the control node."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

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


def recorded_past_sso(last_run, findings):
    """Whether the last run recorded on this machine got to the SSO step: hnctl then refuses to
    rotate the key (an SSO auth method may trust it), even where the check finds none, as on an
    appliance set up anew at the same URL. Unknown counts as got there."""
    outcome = last_run.get("outcome", "none") if isinstance(last_run, dict) else "none"
    if outcome == "none":
        return False
    if outcome == "complete":
        return True
    step = last_run.get("step", "")
    steps = [finding.get("step") for finding in findings if finding.get("type") == "check"]
    if step in steps and SSO_STEP in steps:
        return steps.index(step) >= steps.index(SSO_STEP)
    # The one step before the SSO step that a check without the rotation leaves out.
    return step != "auth-key-rotation"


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

    def run_rotation(self, findings, summary):
        """"true" or "false": what the run passes as -hm-rotate-key."""
        if self.rotate != "auto":
            return self.rotate
        sso = finding_of(findings, SSO_STEP)
        first = sso is not None and sso.get("state") == "absent"
        return "true" if first and not recorded_past_sso(summary.get("last_run"), findings) else "false"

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

        rc, events, run_summary, stderr, command, timed_out = self.hnctl.run(False, self.run_rotation(findings, summary))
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


def provision(module):
    """Checks, and runs hnctl when needed; ends with `module`'s exit_json or fail_json."""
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
