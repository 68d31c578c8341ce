"""The -json events of a complete run, a failing run and a check through the real binary, each
validated against the schema the repository documents them with."""
import json
import os
import unittest

import jsonschema

from harness import ROOT, EndToEndTest, Simulator, run_hnctl, waits

with open(os.path.join(ROOT, "docs", "events.schema.json"), encoding="utf-8") as schema_file:
    SCHEMA = json.load(schema_file)


@waits
class EventsTest(EndToEndTest):
    def setUp(self):
        self.sim = Simulator()
        self.addCleanup(self.sim.stop)

    def events(self, *extra, url=None, **user):
        status, out, err = run_hnctl(url or self.sim.url, "-json", *extra, **user)
        self.assertNoSecrets(self.sim, out, err)
        events = [json.loads(line) for line in out.splitlines()]
        validator = jsonschema.Draft202012Validator(
            SCHEMA, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)
        for event in events:
            validator.validate(event)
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


if __name__ == "__main__":
    unittest.main()
