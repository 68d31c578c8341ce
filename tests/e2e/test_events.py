"""The -json events of a complete run, a failing run, a check and refused command lines through
the real binary, each validated against the schema the repository documents them with, and the
hints that go with them on standard error."""
import json
import os
import subprocess
import unittest

import jsonschema

from harness import HNCTL, ROOT, EndToEndTest, Simulator, hnctl_env, run_hnctl, waits

with open(os.path.join(ROOT, "docs", "events.schema.json"), encoding="utf-8") as schema_file:
    SCHEMA = json.load(schema_file)
VALIDATOR = jsonschema.Draft202012Validator(
    SCHEMA, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)


@waits
class EventsTest(EndToEndTest):
    def setUp(self):
        self.sim = Simulator()
        self.addCleanup(self.sim.stop)

    def events(self, *extra, url=None, **user):
        status, out, err = run_hnctl(url or self.sim.url, "-json", *extra, **user)
        self.assertNoSecrets(self.sim, out, err)
        self.err = err
        events = [json.loads(line) for line in out.splitlines()]
        for event in events:
            VALIDATOR.validate(event)
        self.assertEqual(events[0]["type"], "start")
        self.assertEqual(events[-1]["type"], "summary")
        self.assertEqual(events[-1]["exit_status"], status)
        self.assertEqual([event["time"] for event in events],
                         sorted(event["time"] for event in events))
        return events

    def test_complete_failing_and_check(self):
        # The target is named without the user part the URL was given with.
        with_user = self.sim.url.replace("https://", "https://admin:url-pass@")
        events = self.events("-qvn-key-name", "e2e-key", url=with_user)
        self.assertEqual(events[0]["target"], self.sim.url)
        self.assertEqual(events[0]["mode"], "run")
        types = [event["type"] for event in events]
        wait = types.index("restart_wait")
        self.assertEqual(types[wait + 1], "health_check")
        self.assertEqual(events[-1]["exit_status"], 0)

        events = self.events("-check", "-hm-rotate-key=false")
        self.assertEqual(events[0]["mode"], "check")
        self.assertIn("check", [event["type"] for event in events])

        # The record of the complete run would stop a rotation before the sign-in.
        events = self.events("-hm-rotate-key=false", user=("admin", "not-the-password"))
        self.assertEqual(events[-1]["exit_status"], 1)
        self.assertEqual(events[-1]["failed_steps"], ["appliance-sign-in"])
        self.assertIn("error", events[-2])
        self.assertIn('hint: the appliance refused the credentials (401): the user name "admin" from '
                      "-hm-user-name and the password from -hm-pass; check both\n", self.err)


MISSING_AFTER_USER = ("hint: required but not given: -hm-pass (or -hm-pass-file), -hm-url, -qvn-admin-access-id, "
                      "-qvn-admin-access-key (or -qvn-admin-access-key-file)")


class UsageErrorsTest(unittest.TestCase):
    """Command lines the tool refuses: the specified lines as they are, then hints that say what
    to do, and with -json one usage_error event that the schema describes."""

    def refuse(self, args):
        env = hnctl_env("https://127.0.0.1:9")
        done = subprocess.run([HNCTL, *args], capture_output=True, stdin=subprocess.DEVNULL, env=env,
                              timeout=60)
        self.assertEqual(done.returncode, 2)
        return done.stdout.decode("utf-8"), done.stderr.decode("utf-8")

    def test_hints_and_event_of_each_kind(self):
        usage = "Usage of %s:\n" % HNCTL
        cases = [
            # (what, arguments, stdout line, what stderr begins with, hints, kind)
            ("stray word before a missing option",
             ["-hm-user-name", "admin", "stray", "-hm-pass", "pw-e2e", "-hm-url", "https://127.0.0.1:9"],
             "missing hm-pass", "",
             [MISSING_AFTER_USER,
              'hint: "stray" ended the options; these options after it were not read: -hm-pass -hm-url'],
             "missing-option"),
            ("typo", ["-hm-user-name", "admin", "-hm-pas", "pw-e2e"], None,
             "flag provided but not defined: -hm-pas\n" + usage, ["hint: did you mean -hm-pass?"],
             "unknown-option"),
            ("several missing options", ["-hm-user-name", "admin", "-qvn-admin-access-id", "p-admin"],
             "missing hm-pass", "",
             ["hint: required but not given: -hm-pass (or -hm-pass-file), -hm-url, -qvn-admin-access-key "
              "(or -qvn-admin-access-key-file)"],
             "missing-option"),
            ("stray word after every option",
             ["-hm-user-name", "admin", "-hm-pass", "pw-e2e", "-hm-url", "https://127.0.0.1:9",
              "-qvn-admin-access-id", "p-admin", "-qvn-admin-access-key", "key-e2e", "-verbose", "true", "-check"],
             None,
             'unexpected argument "true": -verbose takes no separate value (write -verbose=true)\n'
             "run 'hnctl -h' for usage\n",
             ['hint: "true" ended the options; these options after it were not read: -check'],
             "unexpected-argument"),
        ]
        for what, args, line, err_start, hints, kind in cases:
            for as_json in (False, True):
                with self.subTest(what, json=as_json):
                    out, err = self.refuse((["-json"] if as_json else []) + args)
                    self.assertTrue(err.startswith(err_start), err)
                    self.assertTrue(err.endswith("".join(hint + "\n" for hint in hints)), err)
                    self.assertNotIn("pw-e2e", out + err)
                    if not as_json:
                        self.assertEqual(out, line + "\n" if line else "")
                        continue
                    events = [json.loads(text) for text in out.splitlines()]
                    for event in events:
                        VALIDATOR.validate(event)
                    refused = [event for event in events if event["type"] == "usage_error"]
                    self.assertEqual(len(refused), 1, events)
                    self.assertEqual(refused[0]["kind"], kind)
                    self.assertEqual(refused[0]["message"], line or err_start.split("\n")[0])
                    self.assertEqual(refused[0]["hint"], "\n".join(hint[len("hint: "):] for hint in hints))
                    # A missing option keeps its failed step and summary around the event.
                    types = [event["type"] for event in events]
                    self.assertEqual(types, ["start", "step", "usage_error", "summary"] if line
                                     else ["usage_error"])


if __name__ == "__main__":
    unittest.main()
