"""Complete runs of the real hnctl binary through nginx, a TLS front nobody here wrote, in front of
hnsim over plain HTTP on loopback: gzip and chunked replies, and connections that nginx ends after
5 s of idleness while hnctl waits out the appliance restart.

Each class is its own ctest test, with its own hnsim and nginx, so that they can run side by side.
"""
import unittest

from harness import EndToEndTest, Simulator, run_hnctl
from nginx import Nginx


class ThroughNginxTest(EndToEndTest):
    simulator_options = ()

    def test_complete_run(self):
        sim = Simulator(*self.simulator_options, tls=False)
        self.addCleanup(sim.stop)
        front = Nginx(sim.port, keepalive_timeout="5s")
        front.start()
        self.addCleanup(front.stop)
        self.assertCompleteRun(sim, *run_hnctl(front.url, "-qvn-key-name", "e2e-key"))


class ThroughNginxRestartDropsConnectionsTest(ThroughNginxTest):
    """The restart also ends nginx's kept connections to the services."""

    simulator_options = ("--restart-drops-connections",)


if __name__ == "__main__":
    unittest.main()
