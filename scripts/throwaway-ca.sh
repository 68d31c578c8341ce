#!/usr/bin/env bash
# Makes a throwaway CA and a certificate for "localhost" signed by it, valid for two days, in the
# folder DIR: DIR/ca.pem (the CA, to trust through SSL_CERT_FILE), DIR/cert.pem and DIR/key.pem
# (for the server). Used by the demo, the benchmarks and the fleet tests, the way an
# administrator with a private CA meets hnctl. Prints openssl's messages only when it fails.
#   scripts/throwaway-ca.sh DIR [COMMON NAME OF THE CA]
set -euo pipefail
dir=$1
name=${2:-hnctl throwaway CA}
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
if ! {
  openssl req -x509 "${ec[@]}" -keyout "$dir/ca-key.pem" -out "$dir/ca.pem" -days 2 \
    -subj "/CN=$name" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign &&
    openssl req "${ec[@]}" -keyout "$dir/key.pem" -out "$dir/server.csr" -subj /CN=localhost &&
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca-key.pem" \
      -CAcreateserial -out "$dir/cert.pem" -days 2 -extfile <(printf '%s\n' \
      subjectAltName=DNS:localhost basicConstraints=critical,CA:FALSE extendedKeyUsage=serverAuth)
} >"$dir/openssl.log" 2>&1; then
  cat "$dir/openssl.log" >&2
  echo "throwaway-ca: openssl could not make the CA and the certificate" >&2
  exit 1
fi
