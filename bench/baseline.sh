#!/usr/bin/env bash
# The provisioning that hnctl performs, scripted by hand with curl and jq: the reference that the
# benchmark compares hnctl with. Takes hnctl's options, e.g.
#   bench/baseline.sh -hm-url https://appliance:8443 -hm-user-name admin -hm-pass '…' \
#     -qvn-admin-access-id p-… -qvn-admin-access-key '…' [-qvn-key-name key]
# CACERT names a PEM file of extra trusted CAs. Secrets travel in curl config and request bodies
# on pipes, never in argument lists, and are never printed.
# shellcheck disable=SC2016 # the single-quoted $names are jq variables
set -uo pipefail
shopt -s lastpipe # `json … | request …` must set reply and status in this shell

declare -A opt=([hm-user-name]="" [hm-pass]="" [hm-url]="" [qvn-admin-access-id]=""
  [qvn-admin-access-key]="" [qvn-am-name]="SSO" [qvn-role-name]="SSO" [qvn-key-name]=""
  [hm-group]="admin" [hm-rotate-key]="true")
while (($#)); do
  arg=$1
  [[ $arg == --* ]] && arg=${arg#-}
  [[ $arg == -?* ]] || break
  name=${arg#-}
  if [[ $name == *=* ]]; then
    value=${name#*=} name=${name%%=*}
  elif (($# >= 2)); then
    value=$2
    shift
  else
    echo "baseline: -$name needs a value" >&2
    exit 2
  fi
  [[ -v opt[$name] ]] || { echo "baseline: unknown option -$name" >&2; exit 2; }
  opt[$name]=$value
  shift
done
for name in hm-user-name hm-pass hm-url qvn-admin-access-id qvn-admin-access-key; do
  [[ -n ${opt[$name]} ]] || { echo "missing $name"; exit 1; }
done

base=${opt[hm-url]%/}
vault=${opt[hm-url]}/quorvane-api/v2
sleep_seconds=${BASELINE_SLEEP_SECONDS:-10}
failed=0
reply="" status=""

# request METHOD URL EXPECTED_STATUS [BEARER_TOKEN] — body on stdin when BODY=1; sets reply, status.
request() {
  local method=$1 url=$2 expected=$3 token=${4-} out
  local -a data=()
  ((${BODY:-0})) && data=(--data-binary @-)
  out=$(curl -sS -X "$method" -w '\n%{http_code}' ${CACERT:+--cacert "$CACERT"} "${data[@]}" \
    -K <(printf 'header = "Content-Type: application/json"\nheader = "Accept: application/json"\n'
      [[ -z $token ]] || printf 'header = "Authorization: Bearer %s"\n' "$token") "$url") || return 1
  status=${out##*$'\n'} reply=${out%$'\n'*}
  [[ $status == "$expected" ]]
}
fail() { echo "$1: unexpected reply $status"; }
stop() { fail "$1"; exit 1; }
json() { jq -cn "$@"; }

export HM_USER=${opt[hm-user-name]} HM_PASS=${opt[hm-pass]}
json '{password: env.HM_PASS, username: env.HM_USER}' |
  BODY=1 request POST "$base/api/v1/auth/tokens/" 200 || stop "fail to authenticate hm"
jwt=$(jq -r .jwt <<<"$reply")
echo "got harnwell token"

auth_key_body='{"curve":"p256","type":"ecdsa"}'
if [[ ${opt[hm-rotate-key]} == true ]]; then
  printf %s "$auth_key_body" | BODY=1 request POST "$base/api/v1/auth/rotate-auth-key" 204 "$jwt" ||
    stop "fail to rotate key"
  echo "rotate Auth Key"
fi
printf %s "$auth_key_body" | BODY=1 request GET "$base/api/v1/auth/auth-key" 200 "$jwt" ||
  stop "fail to list keys"
[[ $(jq -r .total <<<"$reply") == 1 ]] || { echo "Got more then one key from hm"; exit 1; }
jwks=$(jq -jc '{keys: [.resources[0].public_key_jwk]}' <<<"$reply" | base64 -w0)
echo "successfully list Auth Key"

vault_token() { # ACCESS_ID_VAR ACCESS_KEY_VAR (names of exported variables); sets vault_token
  vault_token=""
  json "{\"access-id\": env.$1, \"access-key\": env.$2, \"access-type\": \"access_key\",
    \"gcp-audience\": \"quorvane.example\", json: false}" |
    BODY=1 request POST "$vault/auth" 200 && vault_token=$(jq -r .token <<<"$reply")
}
export QVN_ID=${opt[qvn-admin-access-id]} QVN_KEY=${opt[qvn-admin-access-key]}
vault_token QVN_ID QVN_KEY || stop "fail to get quorvane token"
export TOKEN=$vault_token token=$vault_token
echo "successfully got quorvane token"

am=${opt[qvn-am-name]} role=${opt[qvn-role-name]} sso_id=""
if [[ -n $am ]]; then
  json --arg am "$am" --arg jwks "$jwks" '{json: true, "jwks-json-data": $jwks, "jwks-uri": "", name: $am,
    token: env.TOKEN, "unique-identifier": "sub"}' |
    BODY=1 request POST "$vault/create-auth-method-oauth2" 200
  if [[ $status == 200 ]]; then
    sso_id=$(jq -r .access_id <<<"$reply")
  elif [[ $status == 409 ]]; then
    json --arg am "$am" '{name: $am, token: env.TOKEN}' |
      BODY=1 request POST "$vault/get-auth-method" 200 || stop "fail to create new auth method"
    sso_id=$(jq -r .auth_method_access_id <<<"$reply")
  else
    stop "fail to create new auth method"
  fi
  echo "successfully create new JWT auth method with access-id $sso_id"
  json --arg role "$role" '{name: $role, token: env.TOKEN}' |
    BODY=1 request POST "$vault/create-role" 200 || [[ $status == 409 ]] || stop "can't create Role"
  json --arg role "$role" '{capability: ["create", "read", "update", "delete", "list"], path: "/*",
    "role-name": $role, "rule-type": "item-rule", token: env.TOKEN}' |
    BODY=1 request POST "$vault/set-role-rule" 200 || stop "can't set rules"
  echo "successfully create role $role"
  for assoc_role in "$role" admin; do
    json --arg am "$am" --arg role "$assoc_role" '{"am-name": $am, "case-sensitive": "true", "role-name": $role,
      token: env.TOKEN} + (if $role == "admin" then {"sub-claims": {"cust.groups": "admin"}} else {} end)' |
      BODY=1 request POST "$vault/assoc-role-am" 200 || [[ $status == 409 ]] || stop "fail to create role"
    echo "successfully create association role auth method $assoc_role $sso_id"
  done
fi

json '{name: "Gateway-Admin", token: env.TOKEN}' |
  BODY=1 request POST "$vault/get-auth-method" 200 || stop "fail to get Gateway-Admin auth method"
gw_id=$(jq -r .auth_method_access_id <<<"$reply")

json '{update_modes: ["update_key"]}' | BODY=1 request PUT \
  "$base/quorvane-console/api/auth-method?auth_method_name=Gateway-Admin&new_auth_method_name=Gateway-Admin" \
  202 "$token" || stop "fail to reset Gateway-admin"
export GW_ID=$gw_id GW_KEY
GW_KEY=$(jq -r .api_key <<<"$reply")
echo "successfully got Gateway-admin new api-key $gw_id"

connections=$base/api/v1/connectionmgmt/services/quorvane/connections
connection_body=$(json '{access_key: env.GW_KEY, access_key_id: env.GW_ID, meta: {color: "blue"},
  name: "quorvane-connection", products: ["osmo"]}')
first_connection() {
  request GET "$connections" 200 "$jwt" </dev/null || return 1
  conn_id=$(jq -r '.resources[0].id // empty' <<<"$reply")
  conn_access_id=$(jq -r '.resources[0].access_key_id // empty' <<<"$reply")
  [[ -n $conn_id ]] && request GET "$connections/$conn_id" 200 "$jwt" </dev/null
}
if ! BODY=1 request POST "$connections" 201 "$jwt" <<<"$connection_body"; then
  first_connection || stop "fail to create a gateway connection"
  [[ $conn_access_id == "$gw_id" ]] || stop "fail to create a gateway connection"
  request DELETE "$connections/$conn_id" 204 "$jwt" </dev/null || stop "fail to create a gateway connection"
  BODY=1 request POST "$connections" 201 "$jwt" <<<"$connection_body" || stop "fail to create a gateway connection"
fi
first_connection && [[ $conn_access_id == "$gw_id" ]] || stop "fail to create a gateway connection"
echo "successfully create a gateway connection $conn_id"

config_url=$base/api/v1/configs/quorvane
if ! request GET "$config_url" 200 "$jwt" </dev/null ||
  [[ $(jq -r .gateway_connection_id <<<"$reply") != "$conn_id" ]]; then
  json --arg conn "$conn_id" --arg sso "$sso_id" '{gateway_connection_id: $conn, sso_access_id: $sso}' |
    BODY=1 request PATCH "$config_url" 200 "$jwt" || stop "fail to create gateway configuration"
fi
fragment=$(jq -r 'if (.customer_fragment_ids | length) == 1 then .customer_fragment_ids[0] else "" end' <<<"$reply")
echo "successfully create a gateway configuration $fragment"

echo "restarting Harnwell"
if request POST "$base/api/v1/system/services/restart" 202 "$jwt" </dev/null; then
  sleep "$sleep_seconds"
  for ((poll = 0; poll < 100; poll++)); do
    healthy=1
    for path in /quorvane/health /quorvane-console/health /quorvane-api/v2/health; do
      curl -sf -o /dev/null ${CACERT:+--cacert "$CACERT"} "$base$path" || { healthy=0; break; }
    done
    ((healthy)) && { echo "successfully restart 👍"; break; }
    sleep "$sleep_seconds"
  done
  sleep "$sleep_seconds"
else
  fail "fail to restart Harnwell"
  failed=1
fi

vault_token GW_ID GW_KEY || { fail "fail to get gateway admin quorvane token"; failed=1; }
export GW_TOKEN=$vault_token gw_token=$vault_token

key=${opt[qvn-key-name]}
if [[ -n $key ]]; then
  key_query=$(jq -rn --arg k "$key" --arg f "$fragment" '"item_name=\($k|@uri)&item_type=AES256GCM"
    + "&customer_fragment_id=\($f|@uri)&split_level=2&self_signed_enabled=false&cert_digest_algo=sha256&cert_ttl=30"')
  if request POST "$base/quorvane-console/api/item/key?$key_query" 201 "$token" </dev/null ||
    [[ $reply == *AlreadyExists* ]]; then
    echo "successfully create protection key $key"
    if json --arg k "$key" '{name: $k, token: env.GW_TOKEN}' | BODY=1 request POST "$vault/describe-item" 200 &&
      item_id=$(jq -e '.item_id // 0 | select(. != 0)' <<<"$reply") &&
      json --argjson id "$item_id" '{saml_configuration: {default_protection_key_id: $id}}' |
      BODY=1 request PUT "$base/quorvane-console/config/default" 202 "$gw_token"; then
      echo "successfully set default zero-knowledge protection key"
    else
      fail "fail to set default protection key"
      failed=1
    fi
  else
    fail "fail to create protection key $key"
    failed=1
  fi
fi

general_url=$base/quorvane-console/config/general
gw_url=$base/quorvane
if request GET "$general_url" 200 "$gw_token" </dev/null; then
  if [[ $(jq -r .gw_cluster_url <<<"$reply") == "$gw_url" ]] ||
    jq -c --arg url "$gw_url" '{general_configuration: ({gw_cluster_url: $url} + with_entries(select(.key | IN(
      "quorvane_url", "display_name", "api_token_ttl", "tcp_port", "enable_tls", "enable_tls_hvp", "enable_tls_curl",
      "enable_tls_configure", "tls_cert", "tls_key", "enable_sni_proxy"))))}' <<<"$reply" |
    BODY=1 request PUT "$general_url" 202 "$gw_token"; then
    echo "successfully set gateway url"
  else
    fail "fail to set gateway url"
    failed=1
  fi
else
  fail "fail to set gateway url"
  failed=1
fi

if [[ -n ${opt[hm-group]} ]]; then
  if json --arg group "${opt[hm-group]}" --arg sso "$sso_id" '{name: "hwmAdmin", new_name: "", access_id: $sso,
    access_type: "oauth2", description: "SSO admin", sub_claims: {"cust.groups": [$group]}, permissions: ["admin"]}' |
    BODY=1 request POST "$base/quorvane-console/config/allowed_access" 200 "$gw_token"; then
    echo "successfully set access permissions for gateway admin group"
  else
    fail "fail to set access permissions for gateway admin group"
    failed=1
  fi
fi
exit "$failed"
