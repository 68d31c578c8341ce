"""A real server program from the system (nginx, HAProxy) as a TLS front on loopback: its own
temporary folder and configuration, a free port, started in the foreground and stopped by its PID.

Each front passes requests on to a plain-HTTP upstream on loopback and ends a client connection
that idles for `keepalive_timeout`. Subclasses give `name`, `command(config_path)` and
`config(port)`; the configuration is written to the folder, and `log()` reads what the program
wrote to `<folder>/<name>.log`.
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(os.path.dirname(HERE)), "src", "testing", "data")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Peer:
    name = "peer"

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

    def command(self, config_path):
        raise NotImplementedError

    def config(self, port):
        raise NotImplementedError

    def prepare(self):
        """Files the configuration needs, made once in the folder."""

    def log_path(self):
        return os.path.join(self.dir, self.name + ".log")

    def log(self):
        try:
            with open(self.log_path(), errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def start(self):
        self.dir = tempfile.mkdtemp(prefix=f"hnctl-{self.name}-")
        self.prepare()
        # Another process may take the probed port before the program binds it: try a few.
        for _ in range(5):
            port = free_port()
            if self.try_start(port):
                self.url = f"https://localhost:{port}"
                return
            if "in use" not in self.log():
                break
        log = self.log()
        self.stop()
        raise RuntimeError(f"{self.name} did not start:\n{log}")

    def try_start(self, port):
        config = os.path.join(self.dir, self.name + ".conf")
        with open(config, "w") as out:
            out.write(self.config(port))
        with open(self.log_path(), "ab") as log:
            self.process = subprocess.Popen(self.command(config), stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log)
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

    def stop_process(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)  # fast shutdown, workers included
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


def serve(make_peer, usage, argv):
    """The command-line form: `<script> UPSTREAM_PORT [KEEPALIVE_TIMEOUT]` prints
    `<name> listening on https://localhost:<port>` and serves until SIGTERM or SIGINT."""
    if len(argv) not in (1, 2) or not argv[0].isdigit():
        raise SystemExit(usage)
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    with make_peer(int(argv[0]), *argv[1:]) as front:
        print(f"{front.name} listening on {front.url}", flush=True)
        stop.wait()
    return 0
