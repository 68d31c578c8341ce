#!/usr/bin/env bash
# Runs a command in this checkout on a fresh minimal Debian 12 root, the way CI and a newcomer's
# container start: nothing installed beyond debootstrap's minimal base, no locale configured, and
# an environment that holds only PATH and HOME. Proves that the README's commands need nothing
# that a developer's machine happens to have.
#
#   scripts/fresh-root.sh [--again] [COMMAND...]      default: scripts/test.sh
#   e.g. scripts/fresh-root.sh 'scripts/install-deps.sh && scripts/build.sh && scripts/demo.sh'
#
# The base root is made once with debootstrap (minbase, bookworm, Debian's mirror) in
# ${FRESH_ROOT:-/var/tmp/hnctl-fresh-root}/base and kept; every run starts from a new copy of it
# in .../run (left behind for inspection; the next run replaces it, or, with --again, goes on in
# it with what the last run installed and built, for a second try of a stage). The checkout's files (tracked
# and untracked, less what .gitignore leaves out, so no build folders) are copied to /src in the
# copy. The command runs as root in private mount and PID namespaces with /proc, /sys, /dev,
# /dev/pts and a fresh /tmp mounted, so everything it starts ends with it and no mount outlives
# it. Services that packages install are not started (policy-rc.d, as container images have).
# Needs root, debootstrap and unshare; the exit status is the command's.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(realpath -m "${FRESH_ROOT:-/var/tmp/hnctl-fresh-root}")
base=$top/base
root=$top/run
mirror=${FRESH_ROOT_MIRROR:-http://deb.debian.org/debian}
again=no
if [[ ${1:-} == --again ]]; then
  again=yes
  shift
fi
command=${*:-scripts/test.sh}

if [[ $(id -u) != 0 ]]; then
  echo "fresh-root: run as root (debootstrap, chroot and mounts need it)" >&2
  exit 1
fi
if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

if [[ ! -f $base/.complete ]]; then
  echo "fresh-root: making the base root in $base (a few minutes, once)"
  rm -rf "$base"
  mkdir -p "$top"
  debootstrap --variant=minbase bookworm "$base" "$mirror" >"$top/debootstrap.log" 2>&1 || {
    tail -n 20 "$top/debootstrap.log" >&2
    echo "fresh-root: debootstrap failed (log: $top/debootstrap.log)" >&2
    exit 1
  }
  # The sources of Debian's container images: the release, its updates and its security fixes.
  rm -f "$base/etc/apt/sources.list"
  cat >"$base/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  printf '#!/bin/sh\nexit 101\n' >"$base/usr/sbin/policy-rc.d"
  chmod 755 "$base/usr/sbin/policy-rc.d"
  touch "$base/.complete"
fi

if [[ $again == yes && -d $root/src ]]; then
  echo "fresh-root: going on in $root"
else
  echo "fresh-root: a new copy of the base root in $root"
  rm -rf "$root"
  cp -a "$base" "$root"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/src"
git ls-files -z --cached --others --exclude-standard |
  tar -c --null --no-recursion -T - | tar -x -C "$root/src"
echo "fresh-root: running in $root/src: $command"

start=$(date +%s)
status=0
unshare --mount --pid --fork --propagation private /bin/bash -s "$root" "$command" <<'INSIDE' ||
set -euo pipefail
root=$1
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root /bin/bash -c "cd /src && $2" </dev/null
INSIDE
  status=$?
echo "fresh-root: exit status $status after $(($(date +%s) - start)) s"
exit "$status"
