"""HAProxy from the system as the TLS front of a plain-HTTP server on loopback, the way load
balancers stand in front of appliances.

    with HAProxy(upstream_port, keepalive_timeout="1s") as front:   # front.url: https://localhost:<port>
        ...

Each instance runs its own HAProxy in the foreground (peer.py) with its own configuration in a
temporary folder. TLS uses the test CA's localhost certificate; `timeout http-keep-alive` ends a
client connection that idles that long between requests. Every connection is logged to
`haproxy.log` (`log()`), those that carried no request included, as "<BADREQ>".

As a command, for scripts: `haproxy.py UPSTREAM_PORT [KEEPALIVE_TIMEOUT]` prints
`haproxy listening on https://localhost:<port>` and serves until SIGTERM or SIGINT.
"""
import os
import shutil
import sys

from peer import DATA, Peer, serve

HAPROXY = shutil.which("haproxy") or "/usr/sbin/haproxy"

CONFIG = """\
global
  maxconn 64
  log stderr format raw local0 info
defaults
  mode http
  log global
  option httplog
  timeout connect 5s
  timeout client 30s
  timeout server 30s
  timeout http-keep-alive {keepalive_timeout}
frontend front
  bind 127.0.0.1:{port} ssl crt {dir}/localhost.pem
  default_backend upstream
backend upstream
  server upstream 127.0.0.1:{upstream_port}
"""


class HAProxy(Peer):
    name = "haproxy"

    def __init__(self, upstream_port, keepalive_timeout="1s"):
        super().__init__(upstream_port, keepalive_timeout)

    def prepare(self):
        # HAProxy takes the certificate and its key from one file.
        with open(os.path.join(self.dir, "localhost.pem"), "w") as combined:
            for name in ("localhost.pem", "localhost-key.pem"):
                with open(os.path.join(DATA, name)) as part:
                    combined.write(part.read())

    def command(self, config_path):
        return [HAPROXY, "-db", "-f", config_path]

    def config(self, port):
        return CONFIG.format(dir=self.dir, port=port, upstream_port=self.upstream_port,
                             keepalive_timeout=self.keepalive_timeout)


if __name__ == "__main__":
    sys.exit(serve(HAProxy, "usage: haproxy.py UPSTREAM_PORT [KEEPALIVE_TIMEOUT]", sys.argv[1:]))
