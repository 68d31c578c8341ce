#!/usr/bin/env bash
# Start-up cost of hnctl when a run ends at its options: `-h` and a usage error, beside /bin/true
# as the floor of starting any process on this machine. Prints the median and the spread of the
# wall time of RUNS starts each (default 200).
#   bench/startup.sh [HNCTL]   (default ./build/src/hnctl)
set -euo pipefail
cd "$(dirname "$0")/.."
hnctl=${1:-./build/src/hnctl}
runs=${RUNS:-200}
python3 - "$hnctl" "$runs" <<'PY'
import statistics, subprocess, sys, time
hnctl, runs = sys.argv[1], int(sys.argv[2])
cases = [("/bin/true", ["/bin/true"]), ("hnctl -h", [hnctl, "-h"]),
         ("hnctl -bogus", [hnctl, "-bogus"]), ("hnctl (missing options)", [hnctl])]
print(f"{'command':<26} {'median ms':>10} {'min ms':>8} {'max ms':>8}")
for name, command in cases:
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1000)
    print(f"{name:<26} {statistics.median(times):>10.2f} {min(times):>8.2f} {max(times):>8.2f}")
PY
