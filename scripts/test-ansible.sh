#!/usr/bin/env bash
# Tests the Ansible collection in ansible/: lints it (ansible-lint; ansible-test's module validator,
# run directly because `ansible-test sanity` fetches its tools from the network), runs the
# provision module against a stand-in hnctl, then the example playbook against three simulated
# appliances with the built hnctl (${HNCTL_BINARY:-build/src/hnctl}; see scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# Debian's ansible-core lives in the system interpreter, whatever python3 PATH finds first.
python=/usr/bin/python3
collection=ansible/ansible_collections/hnctl/fleet
validator=$(dirname "$("$python" -c 'import ansible_test; print(ansible_test.__file__)')")/_util/controller/sanity/validate-modules

echo "ansible: lint"
cmp LICENSE "$collection/LICENSE" || { echo "ansible: $collection/LICENSE differs from LICENSE" >&2; exit 1; }
(cd "$collection" && ansible-lint --offline --nocolor -p --profile production)
# ansible-lint's loader takes the folder above the first collections path as the search root.
(cd ansible/examples && ANSIBLE_COLLECTIONS_PATH=$root/ansible/ansible_collections \
  ansible-lint --offline --nocolor -p --profile production --exclude inventory/group_vars/appliances/vault.yml)
(cd "$collection" && ANSIBLE_COLLECTIONS_PATH=$root/ansible PYTHONPATH=$validator \
  "$python" "$validator/validate.py" --format json --arg-spec --collection ansible_collections/hnctl/fleet \
  --collection-version "$(sed -n 's/^version: //p' galaxy.yml)" plugins/modules/*.py || true) |
  "$python" -c '
import json, sys
ignored = set()
for line in open(sys.argv[1]):
    entry = line.split("#")[0].split()
    if entry:
        ignored.add((entry[0], entry[1].split(":", 1)[1]))
report = json.load(sys.stdin)
# The authors have no GitHub handle, the only thing "Invalid author" asks for; any other
# documentation error still counts.
errors = [(path, e["code"], e["msg"]) for path, found in report.items() for e in found["errors"]
          if (path, e["code"]) not in ignored
          or (e["code"] == "invalid-documentation" and "Invalid author" not in e["msg"])]
for error in errors:
    print("validate-modules: %s: %s: %s" % error)
print("validate-modules: %d modules, %d errors" % (len(report), len(errors)))
sys.exit(1 if errors else 0)' "$collection/tests/sanity/ignore-2.14.txt"
ANSIBLE_COLLECTIONS_PATH=$root/ansible ansible-doc hnctl.fleet.provision | grep -q '^AUTHOR: the hnctl authors$'
built=$(mktemp -d)
trap 'rm -rf "$built"' EXIT
ansible-galaxy collection build --output-path "$built" "$collection" >/dev/null
tar -tzf "$built"/hnctl-fleet-*.tar.gz >"$built/contents"
grep -qx LICENSE "$built/contents" ||
  { echo "ansible: the built collection holds no LICENSE" >&2; exit 1; }

echo "ansible: the provision module against a stand-in hnctl"
"$python" -m unittest discover -s ansible/tests -p 'test_*.py'

echo "ansible: the example playbook against three simulated appliances"
"$python" ansible/tests/fleet_e2e.py
