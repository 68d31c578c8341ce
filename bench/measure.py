#!/usr/bin/env python3
"""Measures one provisioning run, and reports the medians of many side by side.

    measure.py run OUTPUT_FILE -- COMMAND...   one JSON line: wall, cpu, rss_kib, status
    measure.py report RESULTS_FILE             the table of medians per tool
"""

import json
import resource
import statistics
import subprocess
import sys
import time


def run(output_path, command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    with open(output_path, "wb") as output:
        status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT).returncode
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    # ru_maxrss of waited-for descendants: the largest single process of the tree, in KiB.
    print(json.dumps({"wall": wall, "cpu": cpu, "rss_kib": after.ru_maxrss, "status": status}))


ROWS = [
    ("overhead (s)", "overhead", "{:.3f}"),
    ("CPU user+sys (s)", "cpu", "{:.3f}"),
    ("peak RSS (MiB)", "rss_mib", "{:.1f}"),
    ("TCP connections", "tcp_connections", "{:.0f}"),
    ("TLS full handshakes", "tls_full", "{:.0f}"),
    ("TLS resumed", "tls_resumed", "{:.0f}"),
    ("requests", "requests", "{:.0f}"),
]


def report(results_path):
    by_tool = {}
    with open(results_path) as results:
        for line in results:
            result = json.loads(line)
            result["overhead"] = result["wall"] - result["sleeps"]
            result["rss_mib"] = result["rss_kib"] / 1024
            result.setdefault("tls_resumed", 0)  # a simulator that does not count them
            result["tls_full"] = result["tls_handshakes"] - result["tls_resumed"]
            by_tool.setdefault(result["tool"], []).append(result)
    tools = [t for t in ("hnctl", "baseline") if t in by_tool]
    medians = {t: {key: statistics.median(r[key] for r in by_tool[t]) for _, key, _ in ROWS} for t in tools}
    header = f"{'median of runs':<18}" + "".join(f"{t:>12}" for t in tools)
    if len(tools) == 2:
        header += f"{'hnctl/baseline':>16}"
    print(header)
    for label, key, form in ROWS:
        line = f"{label:<18}" + "".join(f"{form.format(medians[t][key]):>12}" for t in tools)
        if len(tools) == 2:
            base = medians["baseline"][key]
            line += f"{(medians['hnctl'][key] / base if base else float('nan')):>16.2f}"
        print(line)
    if len(tools) == 2 and medians["baseline"]["cpu"]:
        print(f"CPU ratio hnctl/baseline: {medians['hnctl']['cpu'] / medians['baseline']['cpu']:.3f}")
    for tool in tools:
        runs = by_tool[tool]
        good = sum(1 for r in runs if r["status"] == 0 and r["complete"])
        sleeps = runs[0]["sleeps"]
        print(f"{tool}: {len(runs)} runs, {good} complete; overhead = wall time - {sleeps} s of fixed sleeps")


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "run" and sys.argv[3] == "--":
        run(sys.argv[2], sys.argv[4:])
    elif len(sys.argv) == 3 and sys.argv[1] == "report":
        report(sys.argv[2])
    else:
        sys.exit(__doc__)
