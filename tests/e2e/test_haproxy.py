"""A complete run of the real hnctl binary through HAProxy, a TLS front nobody here wrote, that
ends a client connection after 1 s of idleness, in front of hnsim over plain HTTP on loopback.
The console's key creation takes just under that second, so the vault call that follows it comes
as HAProxy closes the vault's kept connection: the run completes all the same, and HAProxy logs
no connection that carried no request.
"""
import unittest

from harness import KEY_CREATION_JUST_UNDER_A_SECOND, EndToEndTest, waits
from haproxy import HAProxy


@waits
class ThroughHAProxyTest(EndToEndTest):
    def test_complete_run(self):
        front = self.assertCompleteRunThrough(HAProxy, "1s", *KEY_CREATION_JUST_UNDER_A_SECOND)
        self.assertNotIn("<BADREQ>", front.log())


if __name__ == "__main__":
    unittest.main()
