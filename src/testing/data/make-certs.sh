#!/usr/bin/env bash
# Regenerates the test certificates in this folder. They are committed so that tests never
# depend on this script; run it again only to change what the certificates say.
#
#   ca.pem                        the test CA that tests trust
#   localhost.pem/-key.pem        DNS localhost and IP 127.0.0.1, signed by the test CA
#   other-host.pem/-key.pem       DNS other-host.invalid only, signed by the test CA
#   expired.pem/-key.pem          localhost and 127.0.0.1, signed by the test CA, long expired
#   untrusted.pem/-key.pem        localhost and 127.0.0.1, signed by a second CA nobody trusts
#   cn-only.pem/-key.pem          CN=localhost and no subject alternative name, signed by the test CA
#   rsa-localhost.pem/-key.pem    as localhost.pem with an RSA key, for peers that offer only RSA
#                                 key exchange
#   chain-root.pem                a second CA, trusted by the tests of certificate chains
#   chained.pem/-key.pem          localhost and 127.0.0.1, signed by an intermediate CA that
#                                 chain-root signed, followed by that intermediate
#   unchained.pem/-key.pem        the same certificate and key without the intermediate
set -euo pipefail
cd "$(dirname "$0")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Valid from yesterday for 100 years, so that a clock a little behind this one still accepts them.
start=$(date -u -d yesterday +%Y%m%d%H%M%SZ)
end=$(date -u -d "yesterday + 100 years" +%Y%m%d%H%M%SZ)

new_key() { openssl ecparam -name prime256v1 -genkey -noout -out "$1"; }
new_rsa_key() { openssl genrsa -out "$1" 2048 2>/dev/null; }


# Signs with `openssl ca`, which, unlike `x509 -req`, takes a start date in the past.
# Args: directory, name, signing CA name, extensions section, subject alt names, ca options...
sign() {
  local dir=$1 name=$2 ca=$3 section=$4 san=$5
  shift 5
  cat >"$work/$name.cnf" <<CNF
[ca]
default_ca = test_ca
[test_ca]
database = $work/$ca-index.txt
new_certs_dir = $work
certificate = $work/$ca.pem
private_key = $work/$ca-key.pem
serial = $work/$ca-serial
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[any]
commonName = supplied
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = $san
[leaf_without_san]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
[ca_cert]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[intermediate_cert]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
CNF
  [[ -f "$work/$ca-index.txt" ]] || { : >"$work/$ca-index.txt"; openssl rand -hex 16 >"$work/$ca-serial"; }
  openssl ca -batch -notext -config "$work/$name.cnf" -extensions "$section" \
    -in "$work/$name.csr" -out "$dir/$name.pem" "$@" 2>/dev/null
}

make_ca() {  # name, subject
  new_key "$work/$1-key.pem"
  openssl req -new -key "$work/$1-key.pem" -subj "$2" -out "$work/$1.csr"
  sign "$work" "$1" "$1" ca_cert "DNS:unused" -selfsign -keyfile "$work/$1-key.pem" \
    -startdate "$start" -enddate "$end"
}

issue() {  # name, signing CA name, subject alt names ("" for none), ca options...
  local name=$1 subject=/CN=$1 section=leaf
  if [[ -z $3 ]]; then subject=/CN=localhost section=leaf_without_san; fi
  if [[ $name == rsa-* ]]; then new_rsa_key "$name-key.pem"; else new_key "$name-key.pem"; fi
  openssl req -new -key "$name-key.pem" -subj "$subject" -out "$work/$name.csr"
  sign . "$name" "$2" "$section" "${3:-DNS:unused}" "${@:4}"
}

make_ca test-ca "/CN=hnctl test CA"
make_ca untrusted-ca "/CN=hnctl untrusted CA"
cp "$work/test-ca.pem" ca.pem

local_names="DNS:localhost,IP:127.0.0.1"
issue localhost test-ca "$local_names" -startdate "$start" -enddate "$end"
issue other-host test-ca "DNS:other-host.invalid" -startdate "$start" -enddate "$end"
issue expired test-ca "$local_names" -startdate 20000101000000Z -enddate 20010101000000Z
issue untrusted untrusted-ca "$local_names" -startdate "$start" -enddate "$end"
issue cn-only test-ca "" -startdate "$start" -enddate "$end"
issue rsa-localhost test-ca "$local_names" -startdate "$start" -enddate "$end"

make_ca chain-root "/CN=hnctl test chain root"
cp "$work/chain-root.pem" chain-root.pem
new_key "$work/chain-intermediate-key.pem"
openssl req -new -key "$work/chain-intermediate-key.pem" -subj "/CN=hnctl test intermediate" \
  -out "$work/chain-intermediate.csr"
sign "$work" chain-intermediate chain-root intermediate_cert "DNS:unused" -startdate "$start" \
  -enddate "$end"
issue unchained chain-intermediate "$local_names" -startdate "$start" -enddate "$end"
cat unchained.pem "$work/chain-intermediate.pem" >chained.pem
cp unchained-key.pem chained-key.pem
