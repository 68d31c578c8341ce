"""-check through the real binary against hnsim in the three states an administrator meets: a
fresh appliance, one provisioned by an earlier run, and one whose key was rotated since. The
check changes nothing: the simulator's state is byte for byte the same, and only sign-ins, reads
and look-ups reached it."""
import json
import unittest
import urllib.request

from harness import ROTATION_STRANDS_SSO, EndToEndTest, Simulator, run_hnctl, step_lines, waits

READ_ONLY = {
    ("POST", "/api/v1/auth/tokens/"),
    ("GET", "/api/v1/auth/auth-key"),
    ("POST", "/quorvane-api/v2/auth"),
    ("POST", "/quorvane-api/v2/get-auth-method"),
    ("POST", "/quorvane-api/v2/describe-item"),
    ("GET", "/api/v1/connectionmgmt/services/quorvane/connections"),
    ("GET", "/api/v1/configs/quorvane"),
    ("GET", "/quorvane/health"),
    ("GET", "/quorvane-console/health"),
    ("GET", "/quorvane-api/v2/health"),
}


@waits
class CheckTest(EndToEndTest):
    def setUp(self):
        self.sim = Simulator()
        self.addCleanup(self.sim.stop)

    def raw_state(self):
        with urllib.request.urlopen(self.sim.url + "/_hnsim/state", context=self.sim.context,
                                    timeout=10) as reply:
            return reply.read()

    def check(self, *extra):
        """Runs -check; asserts it changed nothing and sent only what it may."""
        before = self.raw_state()
        sent_before = len(self.sim.get("/_hnsim/requests")["requests"])
        status, out, err = run_hnctl(self.sim.url, "-check", "-qvn-key-name", "e2e-key", *extra)
        self.assertEqual(self.raw_state(), before)
        sent = self.sim.get("/_hnsim/requests")["requests"][sent_before:]
        self.assertTrue(sent)
        for request in sent:
            self.assertIn((request["method"], request["path"]), READ_ONLY)
        self.assertNoSecrets(self.sim, out, err)
        return status, out, err

    def test_three_states(self):
        status, out, err = self.check()
        self.assertEqual(status, 0, out)
        self.assertEqual(err, "")
        lines = out.splitlines()
        # A finding for each step of the plan (three health checks for the restart), the last
        # recorded run, the verdict and what to do next.
        self.assertEqual(len(lines), 23, out)
        self.assertIn("check gateway URL: a run sets it", lines)
        self.assertIn('check SSO auth method "SSO": not found; a run creates it', lines)
        self.assertIn("check gateway connection: none listed; a run registers one", lines)
        self.assertEqual(lines[-2], "check: nothing found would stop a run")
        self.assertEqual(lines[-1], "check: next: run again with the same options")

        self.assertCompleteRun(self.sim, *run_hnctl(self.sim.url, "-qvn-key-name", "e2e-key"))
        status, out, _ = self.check("-json", "-hm-rotate-key=false")
        self.assertEqual(status, 0, out)
        events = [json.loads(line) for line in out.splitlines()]
        states = {event["step"]: event["state"] for event in events if event["type"] == "check"}
        self.assertEqual(states["sso-auth-method"], "current-key")
        self.assertEqual(states["gateway-connection"], "gateway-admin")
        self.assertEqual(states["gateway-configuration"], "names-connection")
        self.assertEqual(states["protection-key"], "exists")
        self.assertEqual(states["gateway-url"], "unknown")
        summary = events[-1]
        self.assertEqual({key: summary[key] for key in ("type", "mode", "exit_status",
                                                        "failed_steps")},
                         {"type": "summary", "mode": "check", "exit_status": 0,
                          "failed_steps": []})
        # What the check cannot read counts as in place only after a recorded complete run with
        # the same options.
        last = summary["last_run"]
        self.assertEqual(summary["in_place"],
                         last["outcome"] == "complete" and last["same_options"])
        # With the rotation on, a run would rotate the key the auth method trusts, then stop.
        status, out, _ = self.check()
        self.assertEqual(status, 1, out)
        self.assertEqual(out.splitlines()[-2:], ["check: a run would stop; see sso-auth-method",
                                                 "check: next: nothing to do"])

        # A run with the rotation on stops before it sends anything: the record shows the
        # complete run, and the vault keeps trusting the appliance's key.
        status, out, _ = run_hnctl(self.sim.url, "-qvn-key-name", "e2e-key")
        self.assertEqual(status, 1, out)
        self.assertEqual(step_lines(out), [ROTATION_STRANDS_SSO])
        status, out, _ = self.check("-hm-rotate-key=false")
        self.assertEqual(status, 0, out)
        self.assertIn('check SSO auth method "SSO": present and trusts the appliance\'s current '
                      "key; a run keeps it", out.splitlines())

if __name__ == "__main__":
    unittest.main()
