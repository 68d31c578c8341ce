"""The simulator's means of proof, through the real binary: a request that takes effect and is
then dropped or held without a reply, the documented repair (deleting an auth method), and the
state read as relations so that two arrangements compare equal whatever their ids."""
import base64
import json
import os
import signal
import subprocess
import time
import unittest
import urllib.error
import urllib.request

from harness import (ADMIN, APPLIANCE, CA, HNCTL, EndToEndTest, Simulator, hnctl_env, run_hnctl,
                     waits)


@waits
class SimFaultsTest(EndToEndTest):
    def setUp(self):
        self.sim = Simulator()
        self.addCleanup(self.sim.stop)

    def post(self, path, body):
        request = urllib.request.Request(self.sim.url + path, data=json.dumps(body).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self.sim.context, timeout=10) as reply:
            data = reply.read()
            return json.loads(data) if data else None

    def requests(self):
        return self.sim.get("/_hnsim/requests")["requests"]

    def test_dropped_sign_in_took_effect(self):
        self.post("/_hnsim/drop", {"request": 1, "action": "drop"})
        status, out, _ = run_hnctl(self.sim.url)
        self.assertEqual(status, 1, out)
        self.assertTrue(out.startswith("fail to authenticate hm error: "), out)
        first = self.requests()[0]
        self.assertEqual(first, {"method": "POST", "path": "/api/v1/auth/tokens/", "status": 200, "fault": "drop"})

    def test_held_rotation_took_effect_and_the_tool_is_killed(self):
        key_before = self.sim.get("/_hnsim/state")["auth_key"]
        self.post("/_hnsim/drop", {"request": 2, "action": "hold"})
        args = [HNCTL, "-hm-user-name", APPLIANCE[0], "-hm-pass", APPLIANCE[1], "-hm-url", self.sim.url,
                "-qvn-admin-access-id", ADMIN[0], "-qvn-admin-access-key", ADMIN[1]]
        tool = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=hnctl_env(self.sim.url))
        self.addCleanup(tool.wait)
        deadline = time.monotonic() + 30
        while not any(r.get("fault") == "hold" for r in self.requests()):
            self.assertLess(time.monotonic(), deadline, "the rotation never arrived")
            time.sleep(0.05)
        time.sleep(0.3)
        self.assertIsNone(tool.poll(), "the tool did not wait for the held reply")
        tool.send_signal(signal.SIGKILL)
        tool.wait()
        self.assertEqual(self.requests()[1]["path"], "/api/v1/auth/rotate-auth-key")
        self.assertNotEqual(self.sim.get("/_hnsim/state")["auth_key"], key_before)
        # The next request is served as usual, and no fault is left over.
        self.assertEqual(run_hnctl(self.sim.url, "-check")[0], 0)
        self.assertNotIn("fault", json.dumps(self.requests()[2:]))

    def test_relations_and_deleting_an_auth_method(self):
        fresh = self.sim.get("/_hnsim/relations")
        self.assertEqual(fresh["connections"], [])
        self.assertEqual(fresh["auth_methods"], {"Gateway-Admin": {"type": "api_key"}})
        self.assertEqual(fresh["default_protection_key"], None)

        token = self.post("/quorvane-api/v2/auth", {"access-id": ADMIN[0], "access-key": ADMIN[1]})["token"]
        jwk = self.sim.get("/_hnsim/state")["auth_key"]
        jwks = base64.b64encode(json.dumps({"keys": [jwk]}).encode()).decode()
        for name in ("SSO", "Other"):
            self.post("/quorvane-api/v2/create-auth-method-oauth2",
                      {"token": token, "name": name, "jwks-uri": "https://x/", "unique-identifier": "email",
                       "jwks-json-data": jwks})
            self.post("/quorvane-api/v2/assoc-role-am", {"token": token, "am-name": name, "role-name": "admin"})
        related = self.sim.get("/_hnsim/relations")
        self.assertEqual(related["auth_methods"]["SSO"],
                         {"type": "oauth2", "trusts": ["current"], "unique_identifier": "email"})
        self.assertEqual([a["name"] for a in related["roles"]["admin"]["auth_methods"]], ["Other", "SSO"])

        self.post("/quorvane-api/v2/delete-auth-method", {"token": token, "name": "SSO"})
        repaired = self.sim.get("/_hnsim/relations")
        self.assertNotIn("SSO", repaired["auth_methods"])
        self.assertEqual([a["name"] for a in repaired["roles"]["admin"]["auth_methods"]], ["Other"])
        with self.assertRaises(urllib.error.HTTPError) as gone:
            self.post("/quorvane-api/v2/delete-auth-method", {"token": token, "name": "SSO"})
        self.assertEqual(gone.exception.code, 404)


if __name__ == "__main__":
    unittest.main()
