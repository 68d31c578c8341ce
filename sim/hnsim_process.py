"""hnsim as a child process of a test: started on a free loopback port, its URL read from its
first line, and stopped by its PID."""
import os
import signal
import subprocess
import sys

HNSIM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hnsim.py")


class SimulatorProcess:
    """hnsim started with `args` (its options other than --port)."""

    def __init__(self, *args):
        self.process = subprocess.Popen([sys.executable, HNSIM, "--port", "0", *args],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if not line.startswith("hnsim listening on "):
            self.stop()
            raise RuntimeError("hnsim did not start: " + line)
        self.url = line[len("hnsim listening on "):]
        self.port = int(self.url.rsplit(":", 1)[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
