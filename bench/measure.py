#!/usr/bin/env python3
"""Measures one provisioning run, and reports the medians of many side by side.

    measure.py run OUTPUT_FILE -- COMMAND...   one JSON line: wall, cpu, rss_kib, wakeups, status
    measure.py schedule RECORD URL SCHEDULE    the floor's schedule from hnsim's --record file of
                                               a run against URL
    measure.py instructions CALLGRIND_FILE     the instructions a callgrind run counted
    measure.py report RESULTS_FILE             the table of medians per tool
"""

import base64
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
    # Voluntary context switches of every thread: how often the tool woke up to wait again.
    wakeups = after.ru_nvcsw - before.ru_nvcsw
    # ru_maxrss of waited-for descendants: the largest single process of the tree, in KiB.
    print(json.dumps({"wall": wall, "cpu": cpu, "rss_kib": after.ru_maxrss, "wakeups": wakeups,
                      "status": status}))


def schedule(record_path, url, schedule_path):
    """The recorded host and port on the first line, then one entry per recorded request: its
    connection, the pause before it (the gaps of a second or more are the run's sleeps), the
    request as sent and the reply body it got."""
    with open(record_path) as record, open(schedule_path, "wb") as out:
        out.write(url.split("://", 1)[-1].encode() + b"\n")
        last = None
        for line in record:
            entry = json.loads(line)
            gap = 0 if last is None else entry["at"] - last
            last = entry["at"]
            request = base64.b64decode(entry["request"])
            reply = entry["reply"].encode("latin-1", "replace")
            sleep_ms = round(gap * 1000) if gap >= 1 else 0
            out.write(f"{entry['connection']} {sleep_ms} {len(request)} {len(reply)}\n".encode())
            out.write(request + reply)


def instructions(callgrind_path):
    with open(callgrind_path) as counts:
        for line in counts:
            if line.startswith(("summary:", "totals:")):
                print(int(line.split()[1]))
                return
    sys.exit(f"no totals in {callgrind_path}")


ROWS = [
    ("overhead (s)", "overhead", "{:.3f}"),
    ("CPU user+sys (s)", "cpu", "{:.3f}"),
    ("instructions (M)", "instructions_m", "{:.1f}"),
    ("wake-ups per s", "wakeups_per_s", "{:.2f}"),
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
            result["instructions_m"] = result.get("instructions", float("nan")) / 1e6
            result["wakeups_per_s"] = result.get("wakeups", float("nan")) / result["wall"]
            by_tool.setdefault(result["tool"], []).append(result)
    tools = [t for t in ("hnctl", "floor", "baseline") if t in by_tool]
    medians = {t: {key: statistics.median(r[key] for r in by_tool[t]) for _, key, _ in ROWS} for t in tools}
    ratios = [(t, base) for t, base in (("hnctl", "floor"), ("hnctl", "baseline")) if t in tools and base in tools]
    header = f"{'median of runs':<18}" + "".join(f"{t:>12}" for t in tools)
    header += "".join(f"{t + '/' + base:>16}" for t, base in ratios)
    print(header)
    for label, key, form in ROWS:
        line = f"{label:<18}" + "".join(f"{form.format(medians[t][key]):>12}" for t in tools)
        for tool, base in ratios:
            value = medians[base][key]
            line += f"{(medians[tool][key] / value if value else float('nan')):>16.2f}"
        print(line)
    for tool, base in ratios:
        for label, key in (("CPU", "cpu"), ("instructions", "instructions_m")):
            if medians[base][key] and medians[base][key] == medians[base][key]:
                print(f"{label} ratio {tool}/{base}: {medians[tool][key] / medians[base][key]:.3f}")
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
    elif len(sys.argv) == 5 and sys.argv[1] == "schedule":
        schedule(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) == 3 and sys.argv[1] == "instructions":
        instructions(sys.argv[2])
    else:
        sys.exit(__doc__)
