#!/usr/bin/env bash
# A fleet of N simulated appliances provisioned with the example playbook, one fork per appliance,
# as an operator runs it: the example's ansible.cfg, its group variables and an encrypted vault.
# The simulators serve HTTPS with a certificate from a throwaway CA. Prints, for the apply and the
# re-apply (everything in place), the wall time, the control node's CPU time (ansible-playbook and
# everything it started, hnctl included; the simulators excluded) and the peak memory of that
# process tree (the sum of its resident sets, sampled every 50 ms), with the play recap's totals.
#   bench/fleet.sh [N]   (default 3; HNCTL_BINARY, default ./build/src/hnctl)
# The simulators run on the same cores as the control node; N=100 needs about 6 GB of memory (a worker
# process per fork) and N+100 file descriptors.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-3}
export HNCTL_BINARY=${HNCTL_BINARY:-$PWD/build/src/hnctl}
[[ -x $HNCTL_BINARY ]] || { echo "bench/fleet.sh: $HNCTL_BINARY not found; build it first" >&2; exit 2; }
/usr/bin/python3 - "$n" <<'PY'
import os, re, resource, secrets, shutil, subprocess, sys, tempfile, threading, time
from concurrent.futures import ThreadPoolExecutor

root = os.getcwd()
sys.path.insert(0, os.path.join(root, "sim"))
from hnsim_process import SimulatorProcess

n = int(sys.argv[1])
examples = os.path.join(root, "ansible", "examples")
work = tempfile.mkdtemp(prefix="hnctl-fleet-bench-")
admin_id = "p-fleetadmin01"  # as in the example's group variables
password, access_key = "hm-" + secrets.token_urlsafe(12), "qvn-" + secrets.token_urlsafe(12)


def tree_rss_kib(pid):
    """The summed resident set of `pid` and its descendants, from /proc."""
    children, rss = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
        rss[int(entry)] = int(fields[21]) * os.sysconf("SC_PAGE_SIZE") // 1024
    total, todo = 0, [pid]
    while todo:
        current = todo.pop()
        total += rss.get(current, 0)
        todo.extend(children.get(current, ()))
    return total


def playbook(title, env, inventory, vault_password_file):
    command = ["ansible-playbook", "-i", inventory, "--vault-password-file", vault_password_file,
               "--forks", str(n), "-e", "hnctl_path=" + os.environ["HNCTL_BINARY"],
               "-e", "hnctl_ssl_cert_file=" + os.path.join(work, "ca.pem"),
               os.path.join(examples, "provision.yml")]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
    peak = [0]

    def sample():
        while process.poll() is None:
            peak[0] = max(peak[0], tree_rss_kib(process.pid))
            time.sleep(0.05)

    sampler = threading.Thread(target=sample)
    sampler.start()
    output = process.communicate()[0]
    wall = time.monotonic() - started
    sampler.join()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    totals = {}
    for line in re.findall(r"^\S+\s+: (ok=.*)$", output, re.MULTILINE):
        for key, value in re.findall(r"(\w+)=(\d+)", line):
            totals[key] = totals.get(key, 0) + int(value)
    if process.returncode != 0:
        print(output[-4000:], file=sys.stderr)
    recap = " ".join("%s=%d" % item for item in totals.items() if item[0] in ("ok", "changed", "failed", "unreachable"))
    print("%-9s %4d %8.1f %8.1f %9.2f %9.0f  rc=%d %s" % (title, n, wall, cpu, cpu / n, peak[0] / 1024,
                                                         process.returncode, recap), flush=True)
    return process.returncode


sims = []
try:
    subprocess.run([os.path.join(root, "scripts", "throwaway-ca.sh"), work, "hnctl fleet bench CA"], check=True)
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    started = time.monotonic()
    with ThreadPoolExecutor(16) as pool:
        sims = list(pool.map(lambda _: SimulatorProcess(
            "--cert", cert, "--key", key, "--password", password, "--admin-access-id", admin_id,
            "--admin-access-key", access_key, "--restart-seconds", "0"), range(n)))
    print("fleet bench: %d simulators up in %.1f s; %s" % (n, time.monotonic() - started, os.environ["HNCTL_BINARY"]))
    inventory = os.path.join(work, "inventory")
    group_vars = os.path.join(inventory, "group_vars", "appliances")
    os.makedirs(group_vars)
    with open(os.path.join(inventory, "hosts.yml"), "w") as out:
        out.write("appliances:\n  hosts:\n")
        for number, sim in enumerate(sims):
            out.write("    hm-%03d:\n      hm_url: %s\n" % (number, sim.url))
    shutil.copy(os.path.join(examples, "inventory", "group_vars", "appliances", "vars.yml"), group_vars)
    vault_password_file = os.path.join(work, "vault-password")
    with open(vault_password_file, "w") as out:
        out.write(secrets.token_urlsafe(12) + "\n")
    vault = os.path.join(group_vars, "vault.yml")
    with open(vault, "w") as out:
        out.write("vault_hm_pass: %s\nvault_qvn_admin_access_key: %s\n" % (password, access_key))
    env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(examples, "ansible.cfg"),
               ANSIBLE_COLLECTIONS_PATH=os.path.join(root, "ansible"), ANSIBLE_LOCAL_TEMP=os.path.join(work, "tmp"),
               ANSIBLE_NOCOLOR="1", XDG_STATE_HOME=os.path.join(work, "state"))
    env.pop("SSL_CERT_FILE", None)
    subprocess.run(["ansible-vault", "encrypt", "--vault-password-file", vault_password_file, vault], env=env,
                   check=True, capture_output=True)
    print("%-9s %4s %8s %8s %9s %9s" % ("run", "N", "wall s", "CPU s", "CPU s/N", "peak MiB"))
    status = playbook("apply", env, os.path.join(inventory, "hosts.yml"), vault_password_file)
    status |= playbook("re-apply", env, os.path.join(inventory, "hosts.yml"), vault_password_file)
finally:
    for sim in sims:
        sim.stop()
    shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if status else 0)
PY
