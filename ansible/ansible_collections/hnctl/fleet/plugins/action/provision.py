# -*- coding: utf-8 -*-
# Copyright: the hnctl authors
# Apache License 2.0 (see https://www.apache.org/licenses/LICENSE-2.0)
"""Runs hnctl.fleet.provision in Ansible's worker process on the control node, where hnctl runs
anyway: no module payload to build, no Python to start per appliance. That is most of what a task
costs the control node, and it pays for it once per appliance of the fleet."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import shutil

from ansible.module_utils.common.arg_spec import ArgumentSpecValidator
from ansible.module_utils.common.parameters import remove_values
from ansible.plugins.action import ActionBase
from ansible.utils.display import Display
from ansible_collections.hnctl.fleet.plugins.module_utils.provision_task import argument_spec, provision

HIDDEN = "VALUE_SPECIFIED_IN_NO_LOG_PARAMETER"


class _Ended(Exception):
    def __init__(self, result):
        super(_Ended, self).__init__()
        self.result = result


class _ControllerModule:
    """What provision() uses of AnsibleModule, for a task run by this action."""

    def __init__(self, params, check_mode, diff, verbosity):
        self.params = params
        self.check_mode = check_mode
        self._diff = diff
        self._verbosity = verbosity

    def exit_json(self, **result):
        raise _Ended(result)

    def fail_json(self, msg, **result):
        result.update(failed=True, msg=msg)
        raise _Ended(result)

    def get_bin_path(self, name, required=False):
        path = shutil.which(name)
        if path is None and required:
            self.fail_json(msg="Failed to find required executable %s in the PATH of the control node" % name)
        return path


class ActionModule(ActionBase):
    _supports_check_mode = True
    _supports_async = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        parameters = argument_spec()
        validated = ArgumentSpecValidator(parameters).validate(self._task.args)
        secrets = set(str(self._task.args[name]) for name in parameters
                      if parameters[name].get("no_log") and self._task.args.get(name) not in (None, ""))
        if validated.error_messages:
            result.update(failed=True, msg="; ".join(validated.error_messages))
            return remove_values(result, secrets)
        params = validated.validated_parameters
        module = _ControllerModule(params, bool(self._play_context.check_mode), bool(self._task.diff),
                                   Display().verbosity)
        try:
            provision(module)
        except _Ended as ended:
            result.update(ended.result)
        result["invocation"] = dict(module_args=dict(
            (name, HIDDEN if parameters[name].get("no_log") else value) for name, value in params.items()))
        return remove_values(result, secrets)
