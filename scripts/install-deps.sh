#!/usr/bin/env bash
# Installs the Debian packages that building and testing hnctl need. Run as root.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev nlohmann-json3-dev libssl-dev openssl ca-certificates
  googletest libgtest-dev
  python3 curl jq
  nginx-light haproxy
  clang libclang-rt-14-dev
  file
  ccache
  lintian
  man-db
  zsh
  ansible-core
  ansible-lint
  python3-voluptuous
  python3-jsonschema
)
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
