"""Complete runs of the real hnctl binary through nginx, a TLS front nobody here wrote, in front of
hnsim over plain HTTP on loopback: gzip and chunked replies, connections that nginx ends after
5 s of idleness while hnctl waits out the appliance restart, and after 1 s while the console
creates the protection key.

Each class is its own ctest test, with its own hnsim and nginx, so that they can run side by side.
"""
import unittest

from harness import KEY_CREATION_JUST_UNDER_A_SECOND, EndToEndTest, waits
from nginx import Nginx


@waits
class ThroughNginxTest(EndToEndTest):
    simulator_options = ()

    def test_complete_run(self):
        self.assertCompleteRunThrough(Nginx, "5s", *self.simulator_options)


@waits
class ThroughNginxRestartDropsConnectionsTest(ThroughNginxTest):
    """The restart also ends nginx's kept connections to the services."""

    simulator_options = ("--restart-drops-connections",)


@waits
class ThroughNginxShortKeepAliveTest(EndToEndTest):
    """nginx ends a connection after 1 s of idleness, and the console's key creation takes just
    under that: the vault call that follows it would meet its kept connection as nginx closes it."""

    def test_complete_run(self):
        self.assertCompleteRunThrough(Nginx, "1s", *KEY_CREATION_JUST_UNDER_A_SECOND)


if __name__ == "__main__":
    unittest.main()
