"""nginx from the system as the TLS front of a plain-HTTP server on loopback, as appliances put one
in front of their services.

    with Nginx(upstream_port) as front:     # front.url is "https://localhost:<port>"
        ...

Each instance runs its own nginx master in the foreground (peer.py), with its own configuration,
pid file, logs and temporary folders. TLS uses the test CA's localhost certificate; replies of
type application/json are gzipped; connections to the upstream use HTTP/1.1 and are kept alive.

As a command, for scripts: `nginx.py UPSTREAM_PORT [KEEPALIVE_TIMEOUT]` prints
`nginx listening on https://localhost:<port>` and serves until SIGTERM or SIGINT.
"""
import os
import shutil
import sys

from peer import DATA, Peer, serve

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

CONFIG = """\
daemon off;
worker_processes 1;
{user}
pid {dir}/nginx.pid;
error_log {log} notice;
events {{ worker_connections 64; }}
http {{
  access_log {dir}/access.log;
  client_body_temp_path {dir}/client_body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;

  keepalive_timeout {keepalive_timeout};
  gzip on;
  gzip_types application/json;
  gzip_min_length 20;

  upstream backend {{
    server 127.0.0.1:{upstream_port};
    keepalive 4;
  }}
  server {{
    listen 127.0.0.1:{port} ssl;
    server_name localhost;
    ssl_certificate {data}/localhost.pem;
    ssl_certificate_key {data}/localhost-key.pem;
    location / {{
      proxy_pass http://backend;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $http_host;
    }}
  }}
}}
"""


class Nginx(Peer):
    name = "nginx"

    def command(self, config_path):
        return [NGINX, "-p", self.dir, "-c", config_path, "-e", self.log_path()]

    def config(self, port):
        return CONFIG.format(
            dir=self.dir, log=self.log_path(), data=DATA, port=port,
            upstream_port=self.upstream_port, keepalive_timeout=self.keepalive_timeout,
            # A master started by root runs its worker as root too, so that the worker can use
            # the temporary folders inside this private directory.
            user="user root;" if os.geteuid() == 0 else "")


if __name__ == "__main__":
    sys.exit(serve(Nginx, "usage: nginx.py UPSTREAM_PORT [KEEPALIVE_TIMEOUT]", sys.argv[1:]))
