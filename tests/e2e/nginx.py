"""nginx from the system as the TLS front of a plain-HTTP server on loopback, as appliances put one
in front of their services.

    with Nginx(upstream_port) as front:     # front.url is "https://localhost:<port>"
        ...

Each instance runs its own nginx master in the foreground on a free loopback port, with its own
configuration, pid file, logs and temporary folders in a temporary directory, and stops it by its
PID. TLS uses the test CA's localhost certificate; replies of type application/json are gzipped;
connections to the upstream use HTTP/1.1 and are kept alive.

As a command, for scripts: `nginx.py UPSTREAM_PORT [KEEPALIVE_TIMEOUT]` prints
`nginx listening on https://localhost:<port>` and serves until SIGTERM or SIGINT.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(os.path.dirname(HERE)), "src", "testing", "data")
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

CONFIG = """\
daemon off;
worker_processes 1;
{user}
pid {dir}/nginx.pid;
error_log {dir}/error.log notice;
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


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Nginx:
    def __init__(self, upstream_port, keepalive_timeout="5s"):
        self.upstream_port = upstream_port
        self.keepalive_timeout = keepalive_timeout
        self.dir = None
        self.process = None
        self.url = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.stop()

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="hnctl-nginx-")
        # Another process may take the probed port before nginx binds it: try a few.
        for _ in range(5):
            port = free_port()
            if self.try_start(port):
                self.url = f"https://localhost:{port}"
                return
            if "Address already in use" not in self.error_log():
                break
        log = self.error_log()
        self.stop()
        raise RuntimeError("nginx did not start:\n" + log)

    def try_start(self, port):
        config = os.path.join(self.dir, "nginx.conf")
        with open(config, "w") as out:
            out.write(CONFIG.format(
                dir=self.dir, data=DATA, port=port, upstream_port=self.upstream_port,
                keepalive_timeout=self.keepalive_timeout,
                # A master started by root runs its worker as root too, so that the worker can
                # use the temporary folders inside this private directory.
                user="user root;" if os.geteuid() == 0 else ""))
        self.process = subprocess.Popen(
            [NGINX, "-p", self.dir, "-c", config, "-e", os.path.join(self.dir, "error.log")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.process = None
                return False
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.05)
        self.stop_process()
        return False

    def error_log(self):
        try:
            with open(os.path.join(self.dir, "error.log")) as log:
                return log.read()
        except OSError:
            return ""

    def stop_process(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)  # fast shutdown: the master ends its worker
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def stop(self):
        self.stop_process()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None


def main(argv):
    if len(argv) not in (1, 2) or not argv[0].isdigit():
        sys.exit("usage: nginx.py UPSTREAM_PORT [KEEPALIVE_TIMEOUT]")
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    with Nginx(int(argv[0]), *argv[1:]) as front:
        print(f"nginx listening on {front.url}", flush=True)
        stop.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
