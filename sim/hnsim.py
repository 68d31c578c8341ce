#!/usr/bin/env python3
"""hnsim: a strict, stateful stand-in for a Harnwell Manager and the Quorvane services it hosts.

One base URL serves the appliance REST API (/api/v1/...), the vault API (/quorvane-api/v2/...),
the vault console (/quorvane-console/...), the three health endpoints and hnsim's own control
endpoints (/_hnsim/...). Every reply carries an exact status and reason phrase; every failure
carries {"error": "<text>"} whose text never contains a secret value.
"""

import argparse
import base64
import binascii
import datetime
import http.server
import json
import random
import re
import secrets
import select
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import uuid


class Randomness:
    """Unpredictable by default; repeatable with --seed, so that two runs can be compared line by
    line (the same ids in the same order)."""

    def __init__(self, seed=None):
        self.source = secrets.SystemRandom() if seed is None else random.Random(seed)

    def randbelow(self, n):
        return self.source.randrange(n)

    def choice(self, sequence):
        return self.source.choice(sequence)

    def token_bytes(self, n):
        return bytes(self.source.getrandbits(8) for _ in range(n))

    def token_hex(self, n):
        return self.token_bytes(n).hex()

    def token_urlsafe(self, n):
        return base64.urlsafe_b64encode(self.token_bytes(n)).rstrip(b"=").decode()

    def uuid4(self):
        return str(uuid.UUID(bytes=self.token_bytes(16), version=4))


RANDOM = Randomness()

# --- P-256 arithmetic, just enough to make real auth keys and to check received points. ---

P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
A = P - 3
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
G = (
    0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
    0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5,
)
# DER of SubjectPublicKeyInfo{id-ecPublicKey, prime256v1} up to the uncompressed point.
SPKI_P256_PREFIX = bytes.fromhex("3059301306072a8648ce3d020106082a8648ce3d030107034200")


def on_curve(point):
    x, y = point
    return 0 <= x < P and 0 <= y < P and (y * y - (x * x * x + A * x + B)) % P == 0


def point_add(p1, p2):
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    (x1, y1), (x2, y2) = p1, p2
    if x1 == x2 and (y1 + y2) % P == 0:
        return None
    if p1 == p2:
        slope = (3 * x1 * x1 + A) * pow(2 * y1, -1, P) % P
    else:
        slope = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (slope * slope - x1 - x2) % P
    return x3, (slope * (x1 - x3) - y1) % P


def scalar_mult(k, point):
    result = None
    while k:
        if k & 1:
            result = point_add(result, point)
        point = point_add(point, point)
        k >>= 1
    return result


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def decode_coordinate(text):
    """The integer of a JWK coordinate: unpadded base64url of exactly 32 bytes, else None."""
    if not isinstance(text, str) or not re.fullmatch(r"[A-Za-z0-9_-]{43}", text):
        return None
    raw = base64.urlsafe_b64decode(text + "=")
    return int.from_bytes(raw, "big") if b64url(raw) == text else None


def new_auth_key():
    d = RANDOM.randbelow(N - 1) + 1
    x, y = scalar_mult(d, G)
    point = b"\x04" + x.to_bytes(32, "big") + y.to_bytes(32, "big")
    der = base64.b64encode(SPKI_P256_PREFIX + point).decode()
    pem = "".join(der[i : i + 64] + "\n" for i in range(0, len(der), 64))
    now = timestamp()
    return {
        "id": RANDOM.uuid4(),
        "type": "ecdsa",
        "curve": "p256",
        "public_key_pem": "-----BEGIN PUBLIC KEY-----\n" + pem + "-----END PUBLIC KEY-----\n",
        "public_key_jwk": {
            "crv": "P-256",
            "kty": "EC",
            "x": b64url(x.to_bytes(32, "big")),
            "y": b64url(y.to_bytes(32, "big")),
        },
        "created_at": now,
        "updated_at": now,
    }


def check_jwks(text):
    """Why `text` is not standard base64 of a key set of P-256 points, or None when it is."""
    try:
        doc = json.loads(base64.b64decode(text, validate=True).decode("utf-8"))
    except (binascii.Error, ValueError):
        return "jwks-json-data must be standard base64 of a JSON key set"
    keys = doc.get("keys") if isinstance(doc, dict) else None
    if not isinstance(keys, list) or not keys:
        return 'jwks-json-data must hold a non-empty "keys" list'
    for key in keys:
        if not isinstance(key, dict) or key.get("crv") != "P-256" or key.get("kty") != "EC":
            return 'every key in jwks-json-data must have "crv" "P-256" and "kty" "EC"'
        x, y = decode_coordinate(key.get("x")), decode_coordinate(key.get("y"))
        if x is None or y is None:
            return "key coordinates must be unpadded base64url of 32 bytes"
        if not on_curve((x, y)):
            return "key in jwks-json-data is not a point on P-256"
    return None


# --- Requests, replies and body schemas. ---


class ApiError(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status = status
        self.text = text


def is_int64(v):
    return isinstance(v, int) and not isinstance(v, bool) and -(2**63) <= v < 2**63


def is_strs(v):
    return isinstance(v, list) and all(isinstance(e, str) for e in v)


# Schema kinds; a "!" after the kind marks a key that must be present.
KINDS = {
    "str": (lambda v: isinstance(v, str), "a string"),
    "bool": (lambda v: isinstance(v, bool), "true or false"),
    "int": (is_int64, "a 64-bit integer"),
    "strs": (is_strs, "a list of strings"),
    "obj": (lambda v: isinstance(v, dict), "an object"),
    "map:str": (
        lambda v: isinstance(v, dict) and all(isinstance(e, str) for e in v.values()),
        "an object of strings",
    ),
    "map:strs": (lambda v: isinstance(v, dict) and all(map(is_strs, v.values())), "an object of string lists"),
}


def check_fields(doc, fields, where="body"):
    if not isinstance(doc, dict):
        raise ApiError(400, f"the {where} must be a JSON object")
    for key in doc:
        if key not in fields:
            raise ApiError(400, f"unknown key {json.dumps(key)} in the {where}")
    for key, kind in fields.items():
        required = kind.endswith("!")
        test, description = KINDS[kind.rstrip("!")]
        if key not in doc:
            if required:
                raise ApiError(400, f'missing key "{key}" in the {where}')
        elif not test(doc[key]):
            raise ApiError(400, f'"{key}" must be {description}')
    return doc


class Request:
    def __init__(self, method, target, headers, body):
        self.method = method
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.query_text = parts.query
        self.headers = headers
        self.body = body
        self.ends_connections = False  # once its reply is sent, every client connection ends

    def bearer(self):
        value = self.headers.get("Authorization", "")
        return value[7:] if value.startswith("Bearer ") else None

    def json(self, fields):
        content_type = self.headers.get("Content-Type", "")
        if content_type.split(";")[0].strip().lower() != "application/json":
            raise ApiError(400, 'Content-Type must be "application/json"')
        if not self.body:
            raise ApiError(400, "a JSON body is required")
        try:
            doc = json.loads(self.body.decode("utf-8"), parse_constant=reject_constant)
        except (ValueError, RecursionError):
            raise ApiError(400, "the body is not valid JSON") from None
        return check_fields(doc, fields)

    def query(self, expected):
        """The query parameters, which must be exactly the names in `expected`, each once."""
        try:
            strict = bool(self.query_text)
            pairs = urllib.parse.parse_qsl(self.query_text, keep_blank_values=True, strict_parsing=strict)
        except ValueError:
            raise ApiError(400, "malformed query string") from None
        names = [name for name, _ in pairs]
        if sorted(names) != sorted(expected):
            raise ApiError(400, "query parameters must be exactly: " + ", ".join(expected))
        return dict(pairs)


def reject_constant(name):
    raise ValueError(name)


def timestamp():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="microseconds").replace("+00:00", "Z")


def new_access_id():
    return "p-" + "".join(RANDOM.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(12))


# --- The simulated systems. ---

AUTH_KEY_BODY = b'{"curve":"p256","type":"ecdsa"}'
CONNECTIONS = "/api/v1/connectionmgmt/services/quorvane/connections"
GATEWAY_ADMIN = "Gateway-Admin"
CUSTOMER_FRAGMENT_ID = "cf-3b1f0c9a7e52"
GENERAL_KINDS = {
    "quorvane_url": "str!",
    "gw_cluster_url": "str!",
    "display_name": "str!",
    "api_token_ttl": "str!",
    "tcp_port": "str!",
    "enable_tls": "bool!",
    "enable_tls_hvp": "bool!",
    "enable_tls_curl": "bool!",
    "enable_tls_configure": "bool!",
    "tls_cert": "str!",
    "tls_key": "str!",
    "enable_sni_proxy": "bool!",
}
RULE_CAPABILITIES = {"create", "read", "update", "delete", "list", "deny"}
RULE_TYPES = {"item-rule", "target-rule", "role-rule", "auth-method-rule", "search-rule", "reports-rule"}

# Request models of the vault API: every key each one may carry.
AUTH_KINDS = dict.fromkeys(
    "access-id access-key access-type account-id admin-email admin-password cert-data cloud-id "
    "gateway-url gcp-audience jwt k8s-auth-config-name k8s-service-account-token key-data "
    "ldap_password ldap_username uid_token".split(),
    "str",
) | {"debug": "bool", "json": "bool"}
COMMON_KINDS = {"json": "bool", "token": "str", "uid-token": "str"}
OAUTH2_KINDS = COMMON_KINDS | {
    "access-expires": "int",
    "audience": "str",
    "bound-client-ids": "strs",
    "bound-ips": "strs",
    "force-sub-claims": "bool",
    "gw-bound-ips": "strs",
    "issuer": "str",
    "jwks-json-data": "str",
    "jwks-json-file": "str",
    "jwks-uri": "str!",
    "jwt-ttl": "int",
    "name": "str!",
    "unique-identifier": "str!",
}
GET_AM_KINDS = COMMON_KINDS | {"name": "str!"}
DELETE_AM_KINDS = COMMON_KINDS | {"name": "str!"}
CREATE_ROLE_KINDS = COMMON_KINDS | {"name": "str!"} | dict.fromkeys(
    ("analytics-access", "audit-access", "comment", "description", "gw-analytics-access", "sra-reports-access"), "str"
)
SET_RULE_KINDS = COMMON_KINDS | {
    "capability": "strs!",
    "path": "str!",
    "role-name": "str!",
    "rule-type": "str",
    "ttl": "int",
}
ASSOC_KINDS = COMMON_KINDS | {"am-name": "str!", "case-sensitive": "str", "role-name": "str!", "sub-claims": "map:str"}
DESCRIBE_KINDS = COMMON_KINDS | {
    "bastion-details": "bool",
    "display-id": "str",
    "gateway-details": "bool",
    "item-id": "int",
    "name": "str!",
    "show-versions": "bool",
}


STAT_NAMES = (
    "tcp_connections", "tls_handshakes", "tls_resumed", "requests",
    "control_connections", "control_handshakes", "control_resumed",
)


class Simulator:
    """All state, guarded by one lock; `handle` turns a Request into (status, JSON value or None)."""

    def __init__(self, options, base_url):
        self.options = options
        self.base_url = base_url
        self.lock = threading.Lock()
        self.stats = dict.fromkeys(STAT_NAMES, 0)
        self.connections_accepted = 0
        self.record_file = open(options.record, "a", encoding="utf-8") if options.record else None
        self.routes = [
            ("POST", r"/api/v1/auth/tokens/", self.sign_in),
            ("POST", r"/api/v1/auth/rotate-auth-key", self.rotate_auth_key),
            ("GET", r"/api/v1/auth/auth-key", self.list_auth_keys),
            ("POST", CONNECTIONS, self.create_connection),
            ("GET", CONNECTIONS, self.list_connections),
            ("GET", CONNECTIONS + r"/([^/]+)", self.get_connection),
            ("DELETE", CONNECTIONS + r"/([^/]+)", self.delete_connection),
            ("GET", r"/api/v1/configs/quorvane", self.get_config),
            ("PATCH", r"/api/v1/configs/quorvane", self.patch_config),
            ("POST", r"/api/v1/system/services/restart", self.restart),
            ("GET", r"/quorvane/health", self.health),
            ("GET", r"/quorvane-console/health", self.health),
            ("GET", r"/quorvane-api/v2/health", self.health),
            ("POST", r"/quorvane-api/v2/auth", self.vault_auth),
            ("POST", r"/quorvane-api/v2/create-auth-method-oauth2", self.create_auth_method),
            ("POST", r"/quorvane-api/v2/get-auth-method", self.get_auth_method),
            ("POST", r"/quorvane-api/v2/delete-auth-method", self.delete_auth_method),
            ("POST", r"/quorvane-api/v2/create-role", self.create_role),
            ("POST", r"/quorvane-api/v2/set-role-rule", self.set_role_rule),
            ("POST", r"/quorvane-api/v2/assoc-role-am", self.assoc_role_am),
            ("POST", r"/quorvane-api/v2/describe-item", self.describe_item),
            ("POST", r"/quorvane-console/api/item/key", self.create_item),
            ("PUT", r"/quorvane-console/api/auth-method", self.reset_auth_method_key),
            ("PUT", r"/quorvane-console/config/default", self.set_default_config),
            ("GET", r"/quorvane-console/config/general", self.get_general_config),
            ("PUT", r"/quorvane-console/config/general", self.put_general_config),
            ("POST", r"/quorvane-console/config/allowed_access", self.set_allowed_access),
            ("GET", r"/_hnsim/stats", self.get_stats),
            ("GET", r"/_hnsim/state", self.get_state),
            ("GET", r"/_hnsim/requests", self.get_requests),
            ("GET", r"/_hnsim/secrets", self.get_secrets),
            ("POST", r"/_hnsim/reset", self.reset),
            ("POST", r"/_hnsim/faults", self.add_fault),
            ("POST", r"/_hnsim/drop", self.set_drop),
            ("GET", r"/_hnsim/relations", self.get_relations),
        ]
        self.reset_state()

    def reset_state(self):
        now = timestamp()
        self.jwts = set()
        self.last_jwt = ""
        self.last_vault_token = ""
        self.requests = []  # {"method", "path", "status"} of every request outside /_hnsim/
        self.auth_key = new_auth_key()
        self.connections = {}
        self.config = {"gateway_connection_id": "", "sso_access_id": ""}
        self.restart_until = 0.0
        self.restarts = 0
        self.vault_tokens = {}  # token -> "admin" or "gateway-admin"
        gateway_admin = {"type": "api_key", "access_id": new_access_id(), "api_key": new_api_key(), "created": now}
        self.auth_methods = {GATEWAY_ADMIN: gateway_admin}
        self.issued_secrets = [gateway_admin["api_key"]]  # every token and key handed out
        all_items = ["create", "read", "update", "delete", "list"]
        admin_rule = {"capability": all_items, "path": "/*", "rule-type": "item-rule"}
        self.roles = {"admin": {"rules": [admin_rule]}}
        self.associations = {}  # (auth method, role) -> association
        self.items = {}
        self.next_item_id = 136501
        self.general = {
            "quorvane_url": self.base_url + "/quorvane-api",
            "gw_cluster_url": "",
            "display_name": "harnwell-gateway",
            "api_token_ttl": "60",
            "tcp_port": "8081",
            "enable_tls": False,
            "enable_tls_hvp": False,
            "enable_tls_curl": False,
            "enable_tls_configure": False,
            "tls_cert": "",
            "tls_key": self.options.tls_key,
            "enable_sni_proxy": False,
        }
        self.default_protection_key_id = 0
        self.allowed_access = {}
        self.faults = []
        self.drop = None  # {"request": k, "action": "drop" or "hold", "seen": requests counted so far}

    # -- Dispatch. --

    def handle(self, request):
        with self.lock:
            fault = self.take_fault(request)
            if fault:
                return fault
            allowed = []
            for method, pattern, action in self.routes:
                match = re.fullmatch(pattern, request.path)
                if match:
                    if method == request.method:
                        self.check_restarting(request.path)
                        return action(request, *match.groups())
                    allowed.append(method)
            if allowed:
                raise ApiError(405, f"{request.method} is not allowed here")
            raise ApiError(404, "no such endpoint")

    def check_restarting(self, path):
        hosted = path.startswith(("/quorvane/", "/quorvane-console/", "/quorvane-api/"))
        if hosted and time.monotonic() < self.restart_until:
            raise ApiError(503, "the service is restarting")

    def next_connection(self):
        with self.lock:
            self.connections_accepted += 1
            return self.connections_accepted

    def record_exchange(self, connection, request, payload):
        if not self.record_file:
            return
        reply = payload.data.decode("latin-1") if isinstance(payload, RawReply) else json.dumps(payload)
        line = json.dumps({"connection": connection, "at": time.monotonic(),
                           "request": base64.b64encode(request).decode(), "reply": reply})
        with self.lock:
            self.record_file.write(line + "\n")
            self.record_file.flush()

    def count(self, name, amount=1):
        with self.lock:
            self.stats[name] += amount

    def record(self, request, status, fault=None):
        with self.lock:
            entry = {"method": request.method, "path": request.path, "status": status}
            if fault:
                entry["fault"] = fault
            self.requests.append(entry)

    def drop_action(self):
        """"drop" or "hold" when the request just received is the one the drop fault names."""
        with self.lock:
            if not self.drop:
                return None
            self.drop["seen"] += 1
            if self.drop["seen"] != self.drop["request"]:
                return None
            action = self.drop["action"]
            self.drop = None
            return action

    # -- Appliance. --

    def require_jwt(self, request):
        if request.bearer() not in self.jwts:
            raise ApiError(401, "a valid bearer token is required")

    def sign_in(self, request):
        body = request.json({"password": "str!", "username": "str!"})
        if body["username"] != self.options.user or body["password"] != self.options.password:
            raise ApiError(401, "invalid credentials")
        jwt = "hm." + RANDOM.token_urlsafe(32)
        self.jwts.add(jwt)
        self.last_jwt = jwt
        self.issued_secrets.append(jwt)
        return 200, {"jwt": jwt, "token_type": "bearer", "duration": 3600}

    def check_auth_key_body(self, request):
        request.json({"curve": "str!", "type": "str!"})
        if request.body != AUTH_KEY_BODY:
            raise ApiError(400, "the body must be exactly " + AUTH_KEY_BODY.decode())

    def rotate_auth_key(self, request):
        self.require_jwt(request)
        self.check_auth_key_body(request)
        self.auth_key = new_auth_key()
        return 204, None

    def list_auth_keys(self, request):
        self.require_jwt(request)
        self.check_auth_key_body(request)
        return 200, {"skip": 0, "limit": 100, "total": 1, "resources": [self.auth_key]}

    def create_connection(self, request):
        self.require_jwt(request)
        body = request.json(
            {"access_key": "str!", "access_key_id": "str!", "meta": "obj!", "name": "str!", "products": "strs!"}
        )
        if not body["name"] or not body["products"]:
            raise ApiError(400, '"name" and "products" must not be empty')
        gateway_admin = self.auth_methods.get(GATEWAY_ADMIN)
        credentials = (body["access_key_id"], body["access_key"])
        if not gateway_admin or credentials != (gateway_admin["access_id"], gateway_admin["api_key"]):
            raise ApiError(400, "gateway credentials rejected")
        if any(c["access_key_id"] == body["access_key_id"] for c in self.connections.values()):
            raise ApiError(409, "connection already exists")
        connection = {"id": RANDOM.uuid4(), "name": body["name"], "access_key_id": body["access_key_id"],
                      "products": body["products"], "meta": body["meta"], "created_at": timestamp()}
        self.connections[connection["id"]] = dict(connection, access_key=body["access_key"])
        return 201, connection

    def public_connection(self, connection):
        return {k: v for k, v in connection.items() if k != "access_key"}

    def list_connections(self, request):
        self.require_jwt(request)
        resources = [self.public_connection(c) for c in self.connections.values()]
        return 200, {"skip": 0, "limit": 100, "total": len(resources), "resources": resources}

    def find_connection(self, request, connection_id):
        self.require_jwt(request)
        connection = self.connections.get(urllib.parse.unquote(connection_id))
        if not connection:
            raise ApiError(404, "connection not found")
        return connection

    def get_connection(self, request, connection_id):
        return 200, self.public_connection(self.find_connection(request, connection_id))

    def delete_connection(self, request, connection_id):
        del self.connections[self.find_connection(request, connection_id)["id"]]
        return 204, None

    def config_reply(self):
        return dict(self.config, customer_fragment_ids=[CUSTOMER_FRAGMENT_ID])

    def get_config(self, request):
        self.require_jwt(request)
        return 200, self.config_reply()

    def patch_config(self, request):
        self.require_jwt(request)
        body = request.json({"gateway_connection_id": "str!", "sso_access_id": "str!"})
        if body["gateway_connection_id"] not in self.connections:
            raise ApiError(400, "gateway_connection_id names no connection")
        sso = body["sso_access_id"]
        if sso and not any(m["access_id"] == sso and m["type"] == "oauth2" for m in self.auth_methods.values()):
            raise ApiError(400, "sso_access_id names no OAuth2 auth method")
        self.config = body
        return 200, self.config_reply()

    def restart(self, request):
        self.require_jwt(request)
        self.restarts += 1
        self.restart_until = time.monotonic() + self.options.restart_seconds
        request.ends_connections = self.options.restart_drops_connections
        return 202, None

    def health(self, request):
        return 200, {"status": "ok"}

    # -- Vault API. --

    def vault_caller(self, body):
        principal = self.vault_tokens.get(body.get("token"))
        if not principal:
            raise ApiError(401, "a valid token is required")
        return principal

    def vault_auth(self, request):
        body = request.json(AUTH_KINDS)
        if body.get("access-type", "access_key") != "access_key":
            raise ApiError(400, 'only "access-type" "access_key" is supported')
        if "access-id" not in body or "access-key" not in body:
            raise ApiError(400, '"access-id" and "access-key" are required')
        credentials = (body["access-id"], body["access-key"])
        gateway_admin = self.auth_methods.get(GATEWAY_ADMIN)
        if credentials == (self.options.admin_access_id, self.options.admin_access_key):
            principal = "admin"
        elif gateway_admin and credentials == (gateway_admin["access_id"], gateway_admin["api_key"]):
            principal = "gateway-admin"
        else:
            raise ApiError(401, "authentication failed: wrong access id or access key")
        token = "t-" + RANDOM.token_hex(24)
        self.vault_tokens[token] = principal
        self.last_vault_token = token
        self.issued_secrets.append(token)
        return 200, {"token": token, "creds": {"expiry": int(time.time()) + 3600}}

    def create_auth_method(self, request):
        body = request.json(OAUTH2_KINDS)
        self.vault_caller(body)
        if not body["name"] or not body["unique-identifier"]:
            raise ApiError(400, '"name" and "unique-identifier" must not be empty')
        if not body.get("jwks-json-data"):
            raise ApiError(400, '"jwks-json-data" is required')
        problem = check_jwks(body["jwks-json-data"])
        if problem:
            raise ApiError(400, problem)
        if body["name"] in self.auth_methods:
            raise ApiError(409, "auth method already exists")
        access_id = new_access_id()
        self.auth_methods[body["name"]] = {
            "type": "oauth2",
            "access_id": access_id,
            "jwks_json_data": body["jwks-json-data"],
            "unique_identifier": body["unique-identifier"],
            "jwks_uri": body["jwks-uri"],
            "created": timestamp(),
        }
        return 200, {"access_id": access_id}

    def get_auth_method(self, request):
        body = request.json(GET_AM_KINDS)
        self.vault_caller(body)
        method = self.auth_methods.get(body["name"])
        if not method:
            raise ApiError(404, "auth method not found")
        info = {"rules_type": method["type"], "access_expires": 0, "jwt_ttl": 0, "force_sub_claims": False}
        if method["type"] == "oauth2":
            info["oauth2_access_rules"] = {
                "jwks_json_data": method["jwks_json_data"],
                "unique_identifier": method["unique_identifier"],
                "jwks_uri": method["jwks_uri"],
                "audience": "",
                "issuer": "",
                "bound_clients_id": [],
                "bound_claims": [],
            }
        else:
            info["api_key_access_rules"] = {}
        roles = [
            {"assoc_id": a["assoc_id"], "role_name": role}
            for (am, role), a in self.associations.items()
            if am == body["name"]
        ]
        return 200, {
            "auth_method_name": body["name"],
            "auth_method_access_id": method["access_id"],
            "access_info": info,
            "auth_method_roles_assoc": roles,
            "associated_gw_ids": [],
            "is_approved": True,
            "creation_date": method["created"],
            "modification_date": method["created"],
            "access_date": timestamp(),
        }

    def delete_auth_method(self, request):
        body = request.json(DELETE_AM_KINDS)
        self.vault_caller(body)
        if body["name"] not in self.auth_methods:
            raise ApiError(404, "auth method not found")
        del self.auth_methods[body["name"]]
        for key in [key for key in self.associations if key[0] == body["name"]]:
            del self.associations[key]
        return 200, {}

    def create_role(self, request):
        body = request.json(CREATE_ROLE_KINDS)
        self.vault_caller(body)
        if not body["name"]:
            raise ApiError(400, '"name" must not be empty')
        if body["name"] in self.roles:
            raise ApiError(409, "role already exists")
        self.roles[body["name"]] = {"rules": []}
        return 200, {}

    def set_role_rule(self, request):
        body = request.json(SET_RULE_KINDS)
        self.vault_caller(body)
        role = self.roles.get(body["role-name"])
        if not role:
            raise ApiError(404, "role not found")
        rule_type = body.get("rule-type", "item-rule")
        if not body["capability"] or not set(body["capability"]) <= RULE_CAPABILITIES or rule_type not in RULE_TYPES:
            raise ApiError(400, "unknown capability or rule type")
        if not body["path"]:
            raise ApiError(400, '"path" must not be empty')
        role["rules"].append({"capability": body["capability"], "path": body["path"], "rule-type": rule_type})
        return 200, {}

    def assoc_role_am(self, request):
        body = request.json(ASSOC_KINDS)
        self.vault_caller(body)
        if body.get("case-sensitive", "true") not in ("true", "false"):
            raise ApiError(400, '"case-sensitive" must be the string "true" or "false"')
        if body["role-name"] not in self.roles:
            raise ApiError(404, "role not found")
        if body["am-name"] not in self.auth_methods:
            raise ApiError(404, "auth method not found")
        key = (body["am-name"], body["role-name"])
        if key in self.associations:
            raise ApiError(409, "association already exists")
        assoc_id = "rg-" + RANDOM.token_hex(8)
        self.associations[key] = {"assoc_id": assoc_id, "sub_claims": body.get("sub-claims", {}),
                                  "case_sensitive": body.get("case-sensitive", "true")}
        return 200, {"assoc_id": assoc_id}

    def describe_item(self, request):
        body = request.json(DESCRIBE_KINDS)
        self.vault_caller(body)
        item = self.items.get(body["name"])
        if not item:
            raise ApiError(404, "item not found")
        return 200, dict(item, access_date=timestamp())

    # -- Console. --

    def console_caller(self, request, needed):
        principal = self.vault_tokens.get(request.bearer())
        if not principal:
            raise ApiError(401, "a valid bearer token is required")
        if principal != needed:
            raise ApiError(403, f"this call needs the {needed} token")

    def create_item(self, request):
        self.console_caller(request, "admin")
        q = request.query(["item_name", "item_type", "customer_fragment_id", "split_level",
                           "self_signed_enabled", "cert_digest_algo", "cert_ttl"])
        if not q["item_name"]:
            raise ApiError(400, "item_name must not be empty")
        if q["item_type"] != "AES256GCM" or q["split_level"] != "2":
            raise ApiError(400, "only AES256GCM keys with split_level 2 are supported")
        if q["customer_fragment_id"] != CUSTOMER_FRAGMENT_ID:
            raise ApiError(400, "unknown customer_fragment_id")
        certificate = (q["self_signed_enabled"], q["cert_ttl"], q["cert_digest_algo"])
        if certificate[0] not in ("true", "false") or not certificate[1].isdigit() or not certificate[2]:
            raise ApiError(400, "bad certificate parameters")
        if request.body:
            raise ApiError(400, "this call takes no body")
        if q["item_name"] in self.items:
            raise ApiError(409, "item AlreadyExists")
        now = timestamp()
        item = {
            "item_id": self.next_item_id,
            "item_name": q["item_name"],
            "item_type": "AES256GCM",
            "display_id": RANDOM.token_hex(6),
            "customer_fragment_id": CUSTOMER_FRAGMENT_ID,
            "with_customer_fragment": True,
            "is_enabled": True,
            "item_state": "Enabled",
            "last_version": 1,
            "item_tags": [],
            "creation_date": now,
            "modification_date": now,
        }
        self.next_item_id += 1
        self.items[item["item_name"]] = item
        return 201, {"item_id": item["item_id"]}

    def reset_auth_method_key(self, request):
        self.console_caller(request, "admin")
        q = request.query(["auth_method_name", "new_auth_method_name"])
        body = request.json({"update_modes": "strs!"})
        if "update_key" not in body["update_modes"]:
            raise ApiError(400, '"update_modes" must include "update_key"')
        method = self.auth_methods.get(q["auth_method_name"])
        if not method:
            raise ApiError(404, "auth method not found")
        if method["type"] != "api_key":
            raise ApiError(400, "only API key auth methods have a key to update")
        if q["new_auth_method_name"] != q["auth_method_name"]:
            raise ApiError(400, "renaming is not supported")
        method["api_key"] = new_api_key()
        self.issued_secrets.append(method["api_key"])
        return 202, {"access_id": method["access_id"], "api_key": method["api_key"]}

    def set_default_config(self, request):
        self.console_caller(request, "gateway-admin")
        body = request.json({"saml_configuration": "obj!"})
        inner = check_fields(body["saml_configuration"], {"default_protection_key_id": "int!"}, "saml_configuration")
        if not any(i["item_id"] == inner["default_protection_key_id"] for i in self.items.values()):
            raise ApiError(400, "default_protection_key_id names no item")
        self.default_protection_key_id = inner["default_protection_key_id"]
        return 202, {}

    def get_general_config(self, request):
        self.console_caller(request, "gateway-admin")
        return 200, dict(self.general, cluster_name="hm-cluster")

    def put_general_config(self, request):
        self.console_caller(request, "gateway-admin")
        body = request.json({"general_configuration": "obj!"})
        general = check_fields(body["general_configuration"], GENERAL_KINDS, "general_configuration")
        if general["gw_cluster_url"] and not general["gw_cluster_url"].startswith(("http://", "https://")):
            raise ApiError(400, "gw_cluster_url must be an http or https URL")
        self.general = general
        return 202, {}

    def set_allowed_access(self, request):
        self.console_caller(request, "gateway-admin")
        body = request.json({"name": "str!", "new_name": "str!", "access_id": "str!", "access_type": "str!",
                             "description": "str!", "sub_claims": "map:strs!", "permissions": "strs!"})
        if not body["name"] or not body["access_type"] or not body["permissions"]:
            raise ApiError(400, '"name", "access_type" and "permissions" must not be empty')
        if body["access_id"] and not any(m["access_id"] == body["access_id"] for m in self.auth_methods.values()):
            raise ApiError(400, "access_id names no auth method")
        self.allowed_access[body["name"]] = body
        return 200, {}

    # -- Control. --

    def get_stats(self, request):
        s = self.stats
        return 200, {
            "tcp_connections": s["tcp_connections"] - s["control_connections"],
            "tls_handshakes": s["tls_handshakes"] - s["control_handshakes"],
            "tls_resumed": s["tls_resumed"] - s["control_resumed"],
            "requests": s["requests"],
        }

    def get_state(self, request):
        gateway_admin = self.auth_methods.get(GATEWAY_ADMIN, {})
        return 200, {
            "auth_key": self.auth_key["public_key_jwk"],
            "connections": [
                dict(self.public_connection(c), access_key_current=c["access_key"] == gateway_admin.get("api_key"))
                for c in self.connections.values()
            ],
            "config": self.config_reply(),
            "restarts": self.restarts,
            "auth_methods": {
                name: {k: v for k, v in m.items() if k != "api_key"} for name, m in self.auth_methods.items()
            },
            "roles": self.roles,
            "associations": [dict(a, auth_method=am, role=role) for (am, role), a in self.associations.items()],
            "items": list(self.items.values()),
            "default_protection_key_id": self.default_protection_key_id,
            "general_configuration": self.general,
            "allowed_access": list(self.allowed_access.values()),
        }

    def get_relations(self, request):
        """The state as relations between its parts, without ids, times or secrets: two runs that
        leave the same arrangement read the same."""
        gateway_admin = self.auth_methods.get(GATEWAY_ADMIN, {})
        by_access_id = {m["access_id"]: name for name, m in self.auth_methods.items()}
        current = self.auth_key["public_key_jwk"]

        def trusts(method):
            try:
                keys = json.loads(base64.b64decode(method["jwks_json_data"]))["keys"]
            except (ValueError, KeyError, TypeError):
                return []
            return ["current" if (k.get("x"), k.get("y")) == (current["x"], current["y"]) else "other" for k in keys]

        connections = sorted(
            (
                {
                    "name": c["name"],
                    "products": sorted(c["products"]),
                    "gateway_admin_key": (
                        "current"
                        if (c["access_key_id"], c["access_key"]) == (gateway_admin.get("access_id"), gateway_admin.get("api_key"))
                        else "stale"
                    ),
                    "named_by_configuration": c["id"] == self.config["gateway_connection_id"],
                }
                for c in self.connections.values()
            ),
            key=lambda c: json.dumps(c, sort_keys=True),
        )
        auth_methods = {
            name: {"type": m["type"]} | ({"trusts": trusts(m), "unique_identifier": m["unique_identifier"]}
                                         if m["type"] == "oauth2" else {})
            for name, m in self.auth_methods.items()
        }
        roles = {
            name: {
                # A rule set twice reads once: whether the vault keeps duplicates is not modelled.
                "rules": [json.loads(r) for r in sorted({json.dumps(r, sort_keys=True) for r in role["rules"]})],
                "auth_methods": sorted(
                    ({"name": am, "sub_claims": a["sub_claims"], "case_sensitive": a["case_sensitive"]}
                     for (am, r), a in self.associations.items() if r == name),
                    key=lambda a: a["name"],
                ),
            }
            for name, role in self.roles.items()
        }
        default_key = [i["item_name"] for i in self.items.values() if i["item_id"] == self.default_protection_key_id]
        return 200, {
            "connections": connections,
            "configuration": {
                "names_a_connection": self.config["gateway_connection_id"] in self.connections,
                "sso_auth_method": by_access_id.get(self.config["sso_access_id"]) if self.config["sso_access_id"] else None,
            },
            "auth_methods": auth_methods,
            "roles": roles,
            "protection_keys": sorted(self.items),
            "default_protection_key": default_key[0] if default_key else None,
            "gateway_url": self.general["gw_cluster_url"],
            "allowed_access": sorted(
                (
                    {
                        "name": a["name"],
                        "access_type": a["access_type"],
                        "auth_method": by_access_id.get(a["access_id"]) if a["access_id"] else None,
                        "sub_claims": {k: sorted(v) for k, v in a["sub_claims"].items()},
                        "permissions": sorted(a["permissions"]),
                    }
                    for a in self.allowed_access.values()
                ),
                key=lambda a: a["name"],
            ),
        }

    def set_drop(self, request):
        body = request.json({"request": "int!", "action": "str!"})
        if body["request"] < 1 or body["action"] not in ("drop", "hold"):
            raise ApiError(400, '"request" must be 1 or more and "action" "drop" or "hold"')
        self.drop = dict(body, seen=0)
        return 204, None

    def get_requests(self, request):
        return 200, {"requests": list(self.requests)}

    def get_secrets(self, request):
        """Every secret of the session, so that tests can check none of them was shown."""
        known = [self.options.password, self.options.admin_access_key]
        if self.options.tls_key:
            known.append(self.options.tls_key)
        return 200, {"secrets": known + self.issued_secrets}

    def reset(self, request):
        self.reset_state()
        self.stats = dict.fromkeys(STAT_NAMES, 0)
        return 204, None

    def add_fault(self, request):
        body = request.json(
            {"method": "str!", "path": "str!", "status": "int!", "body": "str", "content_type": "str", "count": "int"}
        )
        if not 100 <= body["status"] <= 599:
            raise ApiError(400, '"status" must be an HTTP status code')
        for name in SECRET_PLACEHOLDER.findall(body.get("body", "")):
            if name not in SECRET_NAMES:
                raise ApiError(400, f"unknown secret {json.dumps(name)}; known: " + ", ".join(SECRET_NAMES))
        self.faults.append(dict(body, count=body.get("count", 1)))
        return 204, None

    def take_fault(self, request):
        for fault in self.faults:
            if fault["method"] == request.method and fault["path"] == request.path and fault["count"] > 0:
                fault["count"] -= 1
                data = self.fill_placeholders(fault.get("body", "").encode("utf-8"), request)
                return fault["status"], RawReply(data, fault.get("content_type", "application/json"))
        return None

    def secret_value(self, name):
        gateway_admin = self.auth_methods.get(GATEWAY_ADMIN, {})
        return {
            "password": self.options.password,
            "admin_access_key": self.options.admin_access_key,
            "gateway_api_key": gateway_admin.get("api_key", ""),
            "jwt": self.last_jwt,
            "vault_token": self.last_vault_token,
            "tls_key": self.options.tls_key,
        }[name]

    def fill_placeholders(self, template, request):
        """A fault's body with its placeholders filled from this request and the session's secrets, in
        one pass, so that a placeholder inside a filled-in value stays as it is."""
        raw = {
            "request_body": request.body,
            "authorization": request.headers.get("Authorization", "").encode("latin-1"),  # as received
        }

        def fill(match):
            kind, form, name = match.group(1).decode(), match.group(2), match.group(3)
            if kind == "padding":
                return b"x" * int(name) if form is None and name and name.isdigit() else match.group(0)
            if (kind == "secret") != (name is not None):
                return match.group(0)
            value = self.secret_value(name.decode()).encode("utf-8", "surrogateescape") if name else raw[kind]
            if form == b"_json":
                return json.dumps(value.decode("utf-8", "replace"))[1:-1].encode()
            if form == b"_percent":
                return urllib.parse.quote_from_bytes(value, safe="").encode()
            if form == b"_pslash":  # as an encoder of paths, which leaves "/" as it is
                return urllib.parse.quote_from_bytes(value, safe="/").encode()
            if form == b"_pmark":  # as an encoder of URI components, which leaves !'()* as they are
                return urllib.parse.quote_from_bytes(value, safe="!'()*").encode()
            return value

        return PLACEHOLDER.sub(fill, template)


# A fault body's placeholders: {request_body}, {authorization} and {secret:NAME}, each also in the
# forms _json (the contents of a JSON string literal), _percent (percent-encoded), _pslash ("/"
# left raw) and _pmark (!'()* left raw), as in {request_body_json} or {secret_percent:jwt}; and
# {padding:N}, N bytes "x" for long bodies.
PLACEHOLDER = re.compile(
    rb"\{(request_body|authorization|secret|padding)(_json|_percent|_pslash|_pmark)?(?::(\w+))?\}")
SECRET_PLACEHOLDER = re.compile(r"\{secret(?:_json|_percent|_pslash|_pmark)?:([^}]*)\}")
SECRET_NAMES = ("password", "admin_access_key", "gateway_api_key", "jwt", "vault_token", "tls_key")


class RawReply:
    def __init__(self, data, content_type):
        self.data = data
        self.content_type = content_type


def new_api_key():
    return base64.b64encode(RANDOM.token_bytes(24)).decode()


# --- HTTP plumbing. ---

SECRET_QUERY_NAME = re.compile(r"token|password|secret|jwt|key$", re.IGNORECASE)
MAX_BODY = 1 << 20


def mask_target(path, query):
    """The request target as sent, with the values of secret-looking query parameters masked."""
    if not query:
        return path
    parts = []
    for part in query.split("&"):
        name, sep, _ = part.partition("=")
        secret = sep and SECRET_QUERY_NAME.search(urllib.parse.unquote_plus(name))
        parts.append(name + sep + "******" if secret else part)
    return path + "?" + "&".join(parts)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30  # a stalled peer loses its connection instead of holding a thread

    def setup(self):
        self.seen_request = False
        self.connection_number = self.server.sim.next_connection()
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(self.timeout)
            self.request.do_handshake()
            self.server.sim.count("tls_handshakes")
            self.server.sim.count("tls_resumed", int(self.request.session_reused))
        super().setup()

    def version_string(self):
        return "hnsim"

    def log_message(self, format, *args):
        pass

    def do_any(self):
        sim = self.server.sim
        request = Request(self.command, self.path, self.headers, b"")
        control = request.path.startswith("/_hnsim/")
        if not self.seen_request:
            self.seen_request = True
            if control:
                sim.count("control_connections")
                tls = isinstance(self.request, ssl.SSLSocket)
                sim.count("control_handshakes", int(tls))
                sim.count("control_resumed", int(tls and self.request.session_reused))
        drop = None
        if not control:
            sim.count("requests")
            drop = sim.drop_action()
        try:
            request.body = self.read_body()
        except (OSError, ValueError):  # the peer broke off or sent garbage framing
            self.close_connection = True
            if not control:
                sim.record(request, None)
            return
        except ApiError as error:
            status, payload = error.status, {"error": error.text}
        else:
            status, payload = self.dispatch(request)
        if not control:
            sim.record(request, status, drop)
        if drop:
            self.server.log_line(self.command, mask_target(request.path, request.query_text), status, {"fault": drop})
            self.end_without_reply(drop)
            return
        delay = sim.options.delays.get(request.path) if not control else None
        if delay:
            time.sleep(delay)
        # Logged before the reply goes out, so a client that holds the reply finds its line.
        self.server.log_line(self.command, mask_target(request.path, request.query_text), status, payload)
        if not control:
            self.server.sim.record_exchange(self.connection_number, self.raw_request(request.body), payload)
        self.send(status, payload)
        if request.ends_connections:
            self.server.drop_connections()

    def raw_request(self, body):
        """The request's bytes as they came (header lines as read, in order)."""
        head = self.requestline + "\r\n" + "".join(f"{name}: {value}\r\n" for name, value in self.headers.items())
        return head.encode("latin-1") + b"\r\n" + body

    def end_without_reply(self, action):
        """The request took effect; its client gets no reply: the connection ends at the TCP level
        ("drop"), or stays open and silent until the client goes away ("hold")."""
        self.close_connection = True
        raw = self.request
        if action == "hold":
            while True:
                try:
                    readable, _, _ = select.select([raw], [], [], 0.5)
                    if readable and not socket.socket.recv(raw, 4096):
                        break  # the client closed its end, or was killed
                except (OSError, ValueError):
                    break
        try:
            socket.socket.shutdown(raw, socket.SHUT_RDWR)
        except OSError:
            pass

    def dispatch(self, request):
        try:
            return self.server.sim.handle(request)
        except ApiError as error:
            return error.status, {"error": error.text}
        except Exception as error:  # a bug in hnsim must answer, not drop the connection
            print(f"hnsim: internal error on {request.method} {request.path}: {error!r}", file=sys.stderr)
            return 500, {"error": "internal simulator error"}

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_any

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            return self.read_chunked()
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        if not length.isdigit():
            self.close_connection = True
            raise ApiError(400, "bad Content-Length")
        if int(length) > MAX_BODY:
            self.close_connection = True
            raise ApiError(413, "body too large")
        data = self.rfile.read(int(length))
        if len(data) != int(length):
            raise ConnectionResetError("body cut short")
        return data

    def read_chunked(self):
        data = b""
        while True:
            size_line = self.rfile.readline(100).split(b";")[0].strip()
            size = int(size_line, 16)  # ValueError ends the connection
            if len(data) + size > MAX_BODY:
                self.close_connection = True
                raise ApiError(413, "body too large")
            chunk = self.rfile.read(size + 2)
            if size == 0:
                return data
            if len(chunk) != size + 2:
                raise ConnectionResetError("chunk cut short")
            data += chunk[:size]

    def send(self, status, payload):
        if isinstance(payload, RawReply):
            data, content_type = payload.data, payload.content_type
        else:
            data = b"" if payload is None else json.dumps(payload, separators=(",", ":")).encode()
            content_type = "application/json" if payload is not None else None
        self.send_response(status)
        if status == 405:
            path = urllib.parse.urlsplit(self.path).path
            allowed = [m for m, pattern, _ in self.server.sim.routes if re.fullmatch(pattern, path)]
            self.send_header("Allow", ", ".join(allowed))
        if content_type:
            self.send_header("Content-Type", content_type)
        if status != 204:
            self.send_header("Content-Length", str(len(data)))
        if self.close_connection:
            self.send_header("Connection", "close")
        # Head and body in one write (end_headers would send the head on its own): one TLS record
        # and one segment for a small reply.
        self._headers_buffer.append(b"\r\n")
        if status != 204:
            self._headers_buffer.append(data)
        self.flush_headers()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, port, tls_context, log_file):
        super().__init__(("127.0.0.1", port), Handler)
        self.tls_context = tls_context
        self.log_file = log_file
        self.log_lock = threading.Lock()
        self.open_connections = set()
        self.connections_lock = threading.Lock()
        host = "localhost" if tls_context else "127.0.0.1"
        self.base_url = f"{'https' if tls_context else 'http'}://{host}:{self.server_address[1]}"
        self.sim = None

    def get_request(self):
        connection, address = super().get_request()
        self.sim.count("tcp_connections")
        # Replies go out at once instead of waiting for the peer's delayed ACK of the previous one.
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.tls_context:
            connection = self.tls_context.wrap_socket(connection, server_side=True, do_handshake_on_connect=False)
        with self.connections_lock:
            self.open_connections.add(connection)
        return connection, address

    def shutdown_request(self, request):
        with self.connections_lock:
            self.open_connections.discard(request)
        super().shutdown_request(request)

    def drop_connections(self):
        """Ends every client connection at the TCP level, as services that stop do: no reply, no TLS
        close_notify. Each connection's own thread then finds its end and closes the socket."""
        with self.connections_lock:
            connections = list(self.open_connections)
        for connection in connections:
            try:
                socket.socket.shutdown(connection, socket.SHUT_RDWR)
            except OSError:
                pass

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if not isinstance(error, (OSError, ssl.SSLError, ValueError)):
            super().handle_error(request, client_address)

    def log_line(self, method, target, status, payload):
        if not self.log_file:
            return
        line = f"{timestamp()} {method} {target} {status}"
        if isinstance(payload, dict) and "error" in payload:
            line += " error=" + json.dumps(payload["error"])
        with self.log_lock:
            self.log_file.write(line + "\n")
            self.log_file.flush()


def parse_options(argv):
    parser = argparse.ArgumentParser(
        prog="hnsim", description="Simulates a Harnwell Manager and its hosted Quorvane services."
    )
    add = parser.add_argument
    add("--port", type=int, default=0, help="TCP port on 127.0.0.1; 0 picks a free one (default: %(default)s)")
    add("--cert", help="PEM certificate chain; serves HTTPS with --key (default: none, plain HTTP)")
    add("--key", help="PEM private key of --cert (default: none)")
    add("--user", default="admin", help="appliance user name (default: %(default)s)")
    add("--password", default="password", help="appliance password (default: %(default)s)")
    add("--admin-access-id", default="p-admin", help="vault administrator access id (default: %(default)s)")
    add("--admin-access-key", default="admin-key", help="vault administrator access key (default: %(default)s)")
    add("--tls-key", default="", help="the gateway's TLS private key in its general configuration "
        "(default: none)")
    add("--restart-seconds", type=float, default=3.0,
        help="how long the hosted services answer 503 after a restart (default: %(default)s)")
    add("--restart-drops-connections", action="store_true",
        help="an accepted restart ends every client connection right after its reply (default: off)")
    add("--delay", action="append", default=[], metavar="PATH=SECONDS",
        help="answers requests to PATH (without query) SECONDS late, as a slow service does; "
             "repeatable (default: none)")
    add("--log", help="file that receives one line per request, secrets masked (default: none)")
    add("--record", help="file that receives every request outside /_hnsim/ as it came and its reply "
        "body, one JSON line each, secrets included: for the benchmark's floor (default: none)")
    add("--seed", type=int, help="makes ids, keys and tokens repeatable, for tests (default: none, unpredictable)")
    options = parser.parse_args(argv)
    if bool(options.cert) != bool(options.key):
        parser.error("--cert and --key go together")
    if options.restart_seconds < 0:
        parser.error("--restart-seconds must not be negative")
    if not 0 <= options.port <= 65535:
        parser.error("--port must be between 0 and 65535")
    options.delays = {}
    for entry in options.delay:
        path, _, seconds = entry.rpartition("=")
        try:
            options.delays[path] = float(seconds)
        except ValueError:
            path = ""
        if not path.startswith("/") or not 0 <= options.delays.get(path, -1) <= 60:
            parser.error(f"--delay {entry}: expected PATH=SECONDS, PATH starting with /, 0 to 60 s")
    return options


class StartError(Exception):
    pass


def reason(error):
    """An OSError's text as the end of one of hnsim's lines: "address already in use"."""
    text = error.strerror or getattr(error, "reason", None) or str(error)
    return text[:1].lower() + text[1:]


def start(options):
    tls_context = None
    if options.cert:
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        try:
            tls_context.load_cert_chain(options.cert, options.key)
        except OSError as error:  # ssl.SSLError included
            raise StartError(f"cannot load the certificate {options.cert} and key {options.key}: {reason(error)}")
    try:
        log_file = open(options.log, "a", encoding="utf-8") if options.log else None
    except OSError as error:
        raise StartError(f"cannot open the log {options.log}: {reason(error)}")
    try:
        server = Server(options.port, tls_context, log_file)
    except OSError as error:
        if log_file:
            log_file.close()
        raise StartError(f"cannot listen on 127.0.0.1:{options.port}: {reason(error)}")
    server.sim = Simulator(options, server.base_url)
    return server


def main(argv):
    global RANDOM
    options = parse_options(argv)
    if options.seed is not None:
        RANDOM = Randomness(options.seed)
    try:
        server = start(options)
    except StartError as error:
        print(f"hnsim: {error}", file=sys.stderr)
        return 2

    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
    serving.start()
    print(f"hnsim listening on {server.base_url}", flush=True)
    stop.wait()
    server.shutdown()
    server.server_close()
    if server.log_file:
        server.log_file.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
