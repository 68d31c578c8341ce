"""End-to-end runs of the real hnctl binary against hnsim over HTTPS.

Each complete run waits the tool's real 30 s of sleeps around the appliance restart; each class
is its own ctest test so that they can run side by side.
"""
import unittest

from harness import (APPLIANCE, FIRST_RUN, ROTATION_STRANDS_SSO, EndToEndTest, Simulator, run_hnctl,
                     step_lines, waits)


@waits
class ProvisioningTest(EndToEndTest):
    def setUp(self):
        self.sim = Simulator()
        self.addCleanup(self.sim.stop)

    def test_complete_run_then_again_on_the_same_appliance(self):
        self.assertCompleteRun(self.sim, *run_hnctl(self.sim.url, "-qvn-key-name", "e2e-key"))

        # Running again resumes: with the key kept, the conflicts, the connection replacement
        # and the unchanged configuration must all still end in success.
        status, out, err = run_hnctl(self.sim.url, "-qvn-key-name", "e2e-key",
                                     "-hm-rotate-key=false")
        self.assertEqual(status, 0, out)
        self.assertEqual(len(step_lines(out)), len(FIRST_RUN) - 1, out)
        self.assertNoSecrets(self.sim, out, err)

        # Rotating again would leave the vault trusting the replaced key: the record of the
        # earlier runs stops the run before it sends anything.
        key = self.sim.get("/_hnsim/state")["auth_key"]
        status, out, err = run_hnctl(self.sim.url, "-qvn-key-name", "e2e-key")
        self.assertEqual(status, 1, out)
        self.assertEqual(step_lines(out), [ROTATION_STRANDS_SSO])
        self.assertEqual(self.sim.get("/_hnsim/state")["auth_key"], key)
        self.assertNoSecrets(self.sim, out, err)

    def test_wrong_appliance_password_creates_nothing(self):
        status, out, err = run_hnctl(self.sim.url, user=(APPLIANCE[0], "wrong-password"))
        self.assertEqual(status, 1)
        self.assertTrue(out.startswith("fail to authenticate hm error: Unexpected StatusCode 401, "),
                        out)
        self.assertEqual(len(out.splitlines()), 1)
        self.assertEqual(self.sim.get("/_hnsim/requests")["requests"],
                         [{"method": "POST", "path": "/api/v1/auth/tokens/", "status": 401}])
        self.assertNoSecrets(self.sim, out, err)


@waits
class RestartDropsConnectionsTest(EndToEndTest):
    """A real restart of the hosted services ends every connection they hold, the vault
    connection that hnctl keeps between its calls included."""

    def test_complete_run(self):
        sim = Simulator("--restart-drops-connections")
        self.addCleanup(sim.stop)
        self.assertCompleteRun(sim, *run_hnctl(sim.url, "-qvn-key-name", "e2e-key"))


if __name__ == "__main__":
    unittest.main()
