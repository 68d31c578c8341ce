"""Drives hnsim as a real process over loopback HTTP and HTTPS."""

import base64
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hnsim  # noqa: E402

# Characters that JSON and percent-encoding both escape, so their forms of the password differ.
PASSWORD = 'pw-Very-Secret "é/%+'
ADMIN_KEY = "ak-Very-Secret"
AUTH_KEY_BODY = b'{"curve":"p256","type":"ecdsa"}'
CONNECTIONS = "/api/v1/connectionmgmt/services/quorvane/connections"


def compact(doc):
    return json.dumps(doc, separators=(",", ":")).encode()


def jwks_of(jwk):
    return base64.b64encode(compact({"keys": [jwk]})).decode()


class Sim:
    """One hnsim process; `call` returns (status, reason, headers, decoded JSON or raw bytes)."""

    def __init__(self, *args, cafile=None):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "hnsim.py"), "--port", "0", *args],
            stdout=subprocess.PIPE,
            text=True,
        )
        line = self.process.stdout.readline()
        prefix = "hnsim listening on "
        if not line.startswith(prefix):
            self.process.kill()
            raise RuntimeError(f"hnsim did not start: {line!r}")
        self.url = line[len(prefix) :].strip()
        self.context = ssl.create_default_context(cafile=cafile) if cafile else None

    def call(self, method, path, body=None, headers=None):
        headers = dict(headers or {})
        if isinstance(body, (dict, list)):
            body = compact(body)
            headers.setdefault("Content-Type", "application/json")
        request = urllib.request.Request(self.url + path, data=body, headers=headers, method=method)
        try:
            with urllib.request.urlopen(request, timeout=10, context=self.context) as reply:
                status, reason, reply_headers, data = reply.status, reply.reason, reply.headers, reply.read()
        except urllib.error.HTTPError as error:
            status, reason, reply_headers, data = error.code, error.reason, error.headers, error.read()
        if reply_headers.get("Content-Type") == "application/json":
            data = json.loads(data)
        return status, reason, reply_headers, data

    def ok(self, method, path, body=None, headers=None, status=200):
        got = self.call(method, path, body, headers)
        if got[0] != status:
            raise AssertionError(f"{method} {path}: expected {status}, got {got[0]} {got[3]!r}")
        return got[3]

    def stop(self):
        self.process.terminate()
        code = self.process.wait(timeout=5)
        self.process.stdout.close()
        if code != 0:
            raise AssertionError(f"hnsim exited with {code} on SIGTERM")


class SimTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.log_path = tempfile.mktemp(suffix=".log")
        args = ["--password", PASSWORD, "--admin-access-key", ADMIN_KEY, "--restart-seconds", "1"]
        cls.sim = Sim(*args, "--log", cls.log_path)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        os.unlink(cls.log_path)

    def setUp(self):
        self.sim.ok("POST", "/_hnsim/reset", status=204)

    def sign_in(self):
        jwt = self.sim.ok("POST", "/api/v1/auth/tokens/", {"password": PASSWORD, "username": "admin"})["jwt"]
        return {"Authorization": "Bearer " + jwt, "Content-Type": "application/json", "accept": "application/json"}

    def vault(self, path, body, status=200):
        return self.sim.ok("POST", "/quorvane-api/v2" + path, body, status=status)

    def vault_token(self, access_id, access_key):
        body = {"access-id": access_id, "access-key": access_key, "access-type": "access_key",
                "gcp-audience": "quorvane.example", "json": False}
        return self.vault("/auth", body)["token"]

    def reset_gateway_key(self, token):
        path = "/quorvane-console/api/auth-method?auth_method_name=Gateway-Admin&new_auth_method_name=Gateway-Admin"
        return self.sim.ok("PUT", path, {"update_modes": ["update_key"]}, bearer(token), status=202)

    def provision(self, key_name="demo key"):
        """The exchanges of one complete hnctl run, in order; gives the secrets that travelled."""
        sim, hm = self.sim, self.sign_in()
        before = sim.ok("GET", "/api/v1/auth/auth-key", AUTH_KEY_BODY, hm)["resources"][0]["public_key_jwk"]
        sim.ok("POST", "/api/v1/auth/rotate-auth-key", AUTH_KEY_BODY, hm, status=204)
        keys = sim.ok("GET", "/api/v1/auth/auth-key", AUTH_KEY_BODY, hm)
        self.assertEqual(keys["total"], 1)
        jwk = keys["resources"][0]["public_key_jwk"]
        self.assertNotEqual(jwk, before)
        self.assertIsNone(hnsim.check_jwks(jwks_of(jwk)))
        der = base64.b64decode("".join(keys["resources"][0]["public_key_pem"].splitlines()[1:-1]))
        coordinates = base64.urlsafe_b64decode(jwk["x"] + "=") + base64.urlsafe_b64decode(jwk["y"] + "=")
        self.assertEqual(der, hnsim.SPKI_P256_PREFIX + b"\x04" + coordinates)

        token = self.vault_token("p-admin", ADMIN_KEY)
        sso = self.vault("/create-auth-method-oauth2", {"json": True, "jwks-json-data": jwks_of(jwk), "jwks-uri": "",
                                                        "name": "SSO", "token": token, "unique-identifier": "sub"})
        sso_id = sso["access_id"]
        self.assertEqual(self.vault("/create-role", {"name": "SSO", "token": token}), {})
        self.vault("/set-role-rule", {"capability": ["create", "read", "update", "delete", "list"], "path": "/*",
                                      "role-name": "SSO", "rule-type": "item-rule", "token": token})
        self.vault("/assoc-role-am", {"am-name": "SSO", "case-sensitive": "true", "role-name": "SSO", "token": token})
        self.vault("/assoc-role-am", {"am-name": "SSO", "case-sensitive": "true", "role-name": "admin",
                                      "sub-claims": {"cust.groups": "admin"}, "token": token})
        gw_id = self.vault("/get-auth-method", {"name": "Gateway-Admin", "token": token})["auth_method_access_id"]

        creds = self.reset_gateway_key(token)
        self.assertEqual(creds["access_id"], gw_id)
        connection = {"access_key": creds["api_key"], "access_key_id": gw_id, "meta": {"color": "blue"},
                      "name": "quorvane-connection", "products": ["osmo"]}
        sim.ok("POST", CONNECTIONS, connection, hm, status=201)
        listed = sim.ok("GET", CONNECTIONS, None, hm)["resources"][0]
        self.assertEqual(listed["access_key_id"], gw_id)
        self.assertNotIn("access_key", listed)
        sim.ok("GET", CONNECTIONS + "/" + listed["id"], None, hm)
        self.assertEqual(sim.ok("GET", "/api/v1/configs/quorvane", None, hm)["gateway_connection_id"], "")
        config = sim.ok("PATCH", "/api/v1/configs/quorvane",
                        {"gateway_connection_id": listed["id"], "sso_access_id": sso_id}, hm)
        (fragment,) = config["customer_fragment_ids"]

        sim.ok("POST", "/api/v1/system/services/restart", None, hm, status=202)
        self.assertEqual(sim.call("GET", "/quorvane/health")[:2], (503, "Service Unavailable"))
        deadline = time.monotonic() + 5
        while any(sim.call("GET", p)[0] != 200 for p in ("/quorvane/health", "/quorvane-console/health",
                                                          "/quorvane-api/v2/health")):
            self.assertLess(time.monotonic(), deadline, "health never came back")
            time.sleep(0.1)

        gw_token = self.vault_token(creds["access_id"], creds["api_key"])
        query = urllib.parse.urlencode({
            "item_name": key_name, "item_type": "AES256GCM", "customer_fragment_id": fragment, "split_level": 2,
            "self_signed_enabled": "false", "cert_digest_algo": "sha256", "cert_ttl": 30})
        sim.ok("POST", "/quorvane-console/api/item/key?" + query, None, bearer(token), status=201)
        item_id = self.vault("/describe-item", {"name": key_name, "token": gw_token})["item_id"]
        default_key = {"saml_configuration": {"default_protection_key_id": item_id}}
        sim.ok("PUT", "/quorvane-console/config/default", default_key, bearer(gw_token), status=202)
        general = sim.ok("GET", "/quorvane-console/config/general", None, bearer(gw_token))
        general = {k: v for k, v in general.items() if k in hnsim.GENERAL_KINDS}
        general["gw_cluster_url"] = sim.url + "/quorvane"
        general = {"general_configuration": general}
        sim.ok("PUT", "/quorvane-console/config/general", general, bearer(gw_token), status=202)
        allowed = {"name": "hwmAdmin", "new_name": "", "access_id": sso_id, "access_type": "oauth2",
                   "description": "SSO admin", "sub_claims": {"cust.groups": ["admin"]}, "permissions": ["admin"]}
        sim.ok("POST", "/quorvane-console/config/allowed_access", allowed, bearer(gw_token))

        state = sim.ok("GET", "/_hnsim/state")
        self.assertTrue(state["connections"][0]["access_key_current"])
        config = state["config"]
        self.assertEqual((config["gateway_connection_id"], config["sso_access_id"]), (listed["id"], sso_id))
        self.assertEqual(state["default_protection_key_id"], item_id)
        self.assertEqual(state["general_configuration"]["gw_cluster_url"], sim.url + "/quorvane")
        self.assertEqual(state["allowed_access"][0]["sub_claims"], {"cust.groups": ["admin"]})
        return {"jwt": hm["Authorization"][7:], "token": token, "gw_token": gw_token, "api_key": creds["api_key"]}


def bearer(token):
    return {"Authorization": "Bearer " + token, "Content-Type": "application/json"}


class ProvisioningTest(SimTestCase):
    def test_full_provisioning_then_a_second_run_meets_existing_objects(self):
        self.provision()
        sim, hm = self.sim, self.sign_in()
        token = self.vault_token("p-admin", ADMIN_KEY)
        jwk = sim.ok("GET", "/api/v1/auth/auth-key", AUTH_KEY_BODY, hm)["resources"][0]["public_key_jwk"]
        status, reason, _, body = sim.call("POST", "/quorvane-api/v2/create-auth-method-oauth2", {
            "jwks-json-data": jwks_of(jwk), "jwks-uri": "", "name": "SSO", "token": token, "unique-identifier": "sub"})
        self.assertEqual((status, reason, body), (409, "Conflict", {"error": "auth method already exists"}))
        rules = self.vault("/get-auth-method", {"name": "SSO", "token": token})["access_info"]["oauth2_access_rules"]
        self.assertEqual((rules["jwks_json_data"], rules["unique_identifier"]), (jwks_of(jwk), "sub"))
        self.vault("/create-role", {"name": "SSO", "token": token}, status=409)
        self.vault("/assoc-role-am", {"am-name": "SSO", "role-name": "SSO", "token": token}, status=409)

        creds = self.reset_gateway_key(token)
        connection = {"access_key": creds["api_key"], "access_key_id": creds["access_id"], "meta": {},
                      "name": "quorvane-connection", "products": ["osmo"]}
        self.assertEqual(sim.call("POST", CONNECTIONS, connection, hm)[3], {"error": "connection already exists"})
        old_id = sim.ok("GET", CONNECTIONS, None, hm)["resources"][0]["id"]
        sim.ok("DELETE", CONNECTIONS + "/" + old_id, None, hm, status=204)
        self.assertEqual(sim.call("GET", CONNECTIONS + "/" + old_id, None, hm)[0], 404)
        sim.ok("POST", CONNECTIONS, connection, hm, status=201)
        self.assertEqual(sim.ok("GET", CONNECTIONS, None, hm)["total"], 1)

        fragment = sim.ok("GET", "/api/v1/configs/quorvane", None, hm)["customer_fragment_ids"][0]
        path = ("/quorvane-console/api/item/key?item_name=demo%20key&item_type=AES256GCM&customer_fragment_id="
                + fragment + "&split_level=2&self_signed_enabled=false&cert_digest_algo=sha256&cert_ttl=30")
        status, _, _, body = sim.call("POST", path, None, bearer(token))
        self.assertEqual(status, 409)
        self.assertIn("AlreadyExists", body["error"])

    def test_a_reset_key_replaces_the_old_one_everywhere(self):
        hm, token = self.sign_in(), self.vault_token("p-admin", ADMIN_KEY)
        old = self.reset_gateway_key(token)
        new = self.reset_gateway_key(token)
        self.assertNotEqual(old["api_key"], new["api_key"])
        body = {"access-id": old["access_id"], "access-key": old["api_key"], "access-type": "access_key"}
        self.assertEqual(self.sim.call("POST", "/quorvane-api/v2/auth", body)[0], 401)
        stale = {"access_key": old["api_key"], "access_key_id": old["access_id"], "meta": {}, "name": "c",
                 "products": ["osmo"]}
        self.assertEqual(self.sim.call("POST", CONNECTIONS, stale, hm)[:2], (400, "Bad Request"))
        self.vault_token(new["access_id"], new["api_key"])

    def test_the_request_log_and_list_have_every_request_and_no_secret(self):
        self.assertEqual(self.sim.ok("GET", "/_hnsim/requests"), {"requests": []})
        with open(self.log_path) as log:
            log.seek(0, os.SEEK_END)
            start = log.tell()
        self.sim.call("POST", "/api/v1/auth/tokens/", {"password": PASSWORD + "x", "username": "admin"})
        secrets = self.provision()
        with open(self.log_path) as log:
            log.seek(start)
            lines = log.read().splitlines()
        self.assertTrue(lines[0].endswith(' POST /api/v1/auth/tokens/ 401 error="invalid credentials"'))
        reset = " PUT /quorvane-console/api/auth-method?auth_method_name=Gateway-Admin&"
        self.assertTrue(any(reset in line for line in lines))
        requests = [line for line in lines if " /_hnsim/" not in line]
        self.assertEqual(len(requests), self.sim.ok("GET", "/_hnsim/stats")["requests"])
        listed = self.sim.ok("GET", "/_hnsim/requests")["requests"]
        self.assertEqual(len(listed), len(requests))
        self.assertEqual(listed[0], {"method": "POST", "path": "/api/v1/auth/tokens/", "status": 401})
        for entry, line in zip(listed, requests):
            self.assertIn(f" {entry['method']} {entry['path']}", line)
            self.assertTrue(line.endswith(f" {entry['status']}") or f" {entry['status']} error=" in line, line)
        self.assertIn({"method": "PUT", "path": "/quorvane-console/api/auth-method", "status": 202}, listed)
        text = "\n".join(lines) + json.dumps(listed)
        for secret in [PASSWORD, ADMIN_KEY, *secrets.values()]:
            self.assertNotIn(secret, text)

    def test_the_state_stays_byte_for_byte_through_reads(self):
        secrets = self.provision()
        before = self.raw_state()
        hm = self.sign_in()
        token = self.vault_token("p-admin", ADMIN_KEY)
        self.sim.ok("GET", "/api/v1/auth/auth-key", AUTH_KEY_BODY, hm)
        self.sim.ok("GET", CONNECTIONS, None, hm)
        self.sim.ok("GET", "/api/v1/configs/quorvane", None, hm)
        self.vault("/get-auth-method", {"name": "SSO", "token": token})
        self.vault("/describe-item", {"name": "demo key", "token": secrets["gw_token"]})
        self.sim.ok("GET", "/quorvane-console/config/general", None, bearer(secrets["gw_token"]))
        self.sim.ok("GET", "/quorvane/health")
        self.assertEqual(self.raw_state(), before)
        self.vault("/create-role", {"name": "other", "token": token})
        self.assertNotEqual(self.raw_state(), before)

    def raw_state(self):
        with urllib.request.urlopen(self.sim.url + "/_hnsim/state", timeout=10) as reply:
            return reply.read()


class StrictnessTest(SimTestCase):
    def test_bad_requests_get_clear_errors(self):
        hm = self.sign_in()
        token = self.vault_token("p-admin", ADMIN_KEY)
        creds = self.reset_gateway_key(token)
        gw_token = self.vault_token(creds["access_id"], creds["api_key"])
        jwk = self.sim.ok("GET", "/api/v1/auth/auth-key", AUTH_KEY_BODY, hm)["resources"][0]["public_key_jwk"]
        off_curve = dict(jwk, y=base64.urlsafe_b64encode(bytes(31) + b"\x01").rstrip(b"=").decode())
        oauth2 = {"jwks-json-data": jwks_of(jwk), "jwks-uri": "", "name": "SSO", "token": token,
                  "unique-identifier": "sub"}
        item = ("/quorvane-console/api/item/key?item_name=k&item_type=AES256GCM&customer_fragment_id=cf-other"
                "&split_level=2&self_signed_enabled=false&cert_digest_algo=sha256&cert_ttl=30")
        general = {k: "" if kind == "str!" else False for k, kind in hnsim.GENERAL_KINDS.items() if k != "tls_key"}
        sign_in = "/api/v1/auth/tokens/"
        cases = [
            # method, path, body, headers, status, error fragment
            ("POST", sign_in, compact({"password": PASSWORD, "username": "admin"}), {"Content-Type": "text/plain"},
             400, "Content-Type"),
            ("POST", sign_in, b'{"password":', {"Content-Type": "application/json"}, 400, "not valid JSON"),
            ("POST", sign_in, b'{"password":NaN,"username":"admin"}', {"Content-Type": "application/json"}, 400,
             "not valid JSON"),
            ("POST", sign_in, {"password": 1, "username": "admin"}, None, 400, '"password" must be a string'),
            ("POST", sign_in, {"password": "wrong", "username": "admin"}, None, 401, "invalid credentials"),
            ("POST", "/api/v1/auth/tokens", {"password": PASSWORD, "username": "admin"}, None, 404, "no such endpoint"),
            ("POST", "/api/v1/auth/rotate-auth-key", AUTH_KEY_BODY, {"Content-Type": "application/json"}, 401,
             "bearer"),
            ("POST", "/api/v1/auth/rotate-auth-key", b'{"curve": "p256", "type": "ecdsa"}', hm, 400, "exactly"),
            ("GET", "/api/v1/auth/auth-key", None, hm, 400, "JSON body is required"),
            ("DELETE", "/api/v1/auth/auth-key", None, hm, 405, "not allowed"),
            ("POST", CONNECTIONS, {"access_key": creds["api_key"], "access_key_id": creds["access_id"], "meta": {},
                                   "name": "c", "products": "osmo"}, hm, 400, '"products" must be a list of strings'),
            ("PATCH", "/api/v1/configs/quorvane", {"gateway_connection_id": "nope", "sso_access_id": ""}, hm, 400,
             "names no connection"),
            ("POST", "/quorvane-api/v2/auth", {"access-id": "p-admin", "access-key": "wrong"}, None, 401,
             "authentication"),
            ("POST", "/quorvane-api/v2/create-role", {"name": "r"}, None, 401, "token"),
            ("POST", "/quorvane-api/v2/create-role", {"name": "r", "role-name": "r", "token": token}, None, 400,
             'unknown key "role-name"'),
            ("POST", "/quorvane-api/v2/create-auth-method-oauth2",
             dict(oauth2, **{"jwks-json-data": jwks_of(off_curve)}), None, 400, "not a point on P-256"),
            ("POST", "/quorvane-api/v2/create-auth-method-oauth2", {k: v for k, v in oauth2.items() if k != "jwks-uri"},
             None, 400, 'missing key "jwks-uri"'),
            ("POST", "/quorvane-api/v2/assoc-role-am",
             {"am-name": "Gateway-Admin", "case-sensitive": True, "role-name": "admin", "token": token},
             None, 400, "case-sensitive"),
            ("POST", "/quorvane-api/v2/assoc-role-am",
             {"am-name": "Gateway-Admin", "role-name": "none", "token": token}, None, 404, "role not found"),
            ("POST", "/quorvane-api/v2/set-role-rule", {"capability": None, "path": "/*", "role-name": "admin",
                                                       "token": token}, None, 400, "capability"),
            ("POST", "/quorvane-api/v2/describe-item", {"name": "none", "token": gw_token}, None, 404,
             "item not found"),
            ("POST", item, None, bearer(token), 400, "customer_fragment_id"),
            ("POST", item, None, {}, 401, "bearer"),
            ("POST", item, None, bearer(gw_token), 403, "admin"),
            ("GET", "/quorvane-console/config/general", None, bearer(token), 403, "gateway-admin"),
            ("PUT", "/quorvane-console/config/general", {"general_configuration": general}, bearer(gw_token), 400,
             'missing key "tls_key"'),
            ("PUT", "/quorvane-console/config/default", {"saml_configuration": {"default_protection_key_id": "1"}},
             bearer(gw_token), 400, "64-bit integer"),
        ]
        for method, path, body, headers, status, fragment in cases:
            with self.subTest(method=method, path=path, body=body):
                got_status, _, reply_headers, reply = self.sim.call(method, path, body, headers)
                self.assertEqual(got_status, status, reply)
                self.assertEqual(reply_headers["Content-Type"], "application/json")
                self.assertIn(fragment, reply["error"])


class TransportTest(SimTestCase):
    def raw_exchange(self, request_bytes):
        host, port = urllib.parse.urlsplit(self.sim.url).netloc.split(":")
        with socket.create_connection((host, int(port)), timeout=5) as sock:
            sock.sendall(request_bytes)
            sock.shutdown(socket.SHUT_WR)
            data = b""
            while chunk := sock.recv(65536):
                data += chunk
        return data

    def test_keep_alive_get_bodies_and_connection_close(self):
        hm = self.sign_in()
        connection = http.client.HTTPConnection(urllib.parse.urlsplit(self.sim.url).netloc, timeout=5)
        for _ in range(2):  # the GET body must be consumed, or the second request would be garbled
            connection.request("GET", "/api/v1/auth/auth-key", body=AUTH_KEY_BODY, headers=hm)
            reply = connection.getresponse()
            self.assertEqual(json.loads(reply.read())["total"], 1)
        connection.request("GET", "/quorvane/health", headers={"Connection": "close"})
        reply = connection.getresponse()
        self.assertEqual((reply.status, reply.getheader("Connection")), (200, "close"))
        reply.read()
        connection.close()
        # sign-in (one connection) plus the kept-alive one; control requests are not counted
        stats = self.sim.ok("GET", "/_hnsim/stats")
        self.assertEqual(stats, {"tcp_connections": 2, "tls_handshakes": 0, "tls_resumed": 0, "requests": 4})

    def test_a_peer_that_breaks_off_does_not_disturb_the_server(self):
        cut = self.raw_exchange(b"POST /api/v1/auth/tokens/ HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n"
                                b"Content-Type: application/json\r\n\r\n{\"password\"")
        self.assertEqual(cut, b"")
        garbage = self.raw_exchange(b"POST /api/v1/auth/tokens/ HTTP/1.1\r\nHost: x\r\n"
                                    b"Transfer-Encoding: chunked\r\n\r\nzz\r\n")
        self.assertEqual(garbage, b"")
        self.assertEqual(self.sim.call("GET", "/quorvane/health")[0], 200)
        listed = self.sim.ok("GET", "/_hnsim/requests")["requests"]
        self.assertEqual([entry["status"] for entry in listed], [None, None, 200])

    def test_an_accepted_restart_ends_every_connection_only_when_asked(self):
        for switch, dropped in (((), False), (("--restart-drops-connections",), True)):
            with self.subTest(switch=switch):
                sim = Sim("--restart-seconds", "0", *switch)
                try:
                    self.check_restart_drops(sim, dropped)
                finally:
                    sim.stop()

    def check_restart_drops(self, sim, dropped):
        netloc = urllib.parse.urlsplit(sim.url).netloc
        idle = http.client.HTTPConnection(netloc, timeout=5)
        idle.request("GET", "/quorvane/health")
        idle.getresponse().read()
        jwt = sim.ok("POST", "/api/v1/auth/tokens/", {"password": "password", "username": "admin"})["jwt"]
        restarting = http.client.HTTPConnection(netloc, timeout=5)
        restarting.request("POST", "/api/v1/system/services/restart", headers={"Authorization": "Bearer " + jwt})
        reply = restarting.getresponse()
        self.assertEqual((reply.status, reply.getheader("Connection")), (202, None))
        reply.read()
        for connection in (idle, restarting):
            if dropped:  # the end of the stream, not a reply and not a time-out
                self.assertEqual(connection.sock.recv(1), b"")
            else:
                connection.request("GET", "/quorvane/health")
                self.assertEqual(connection.getresponse().status, 200)
            connection.close()
        self.assertEqual(sim.call("GET", "/quorvane/health")[0], 200)


class FaultTest(SimTestCase):
    def fault(self, body, status=400, content_type="text/plain", path="/quorvane-api/v2/create-role"):
        fault = {"method": "POST", "path": path, "status": status, "body": body, "content_type": content_type}
        return self.sim.call("POST", "/_hnsim/faults", fault)

    def test_placeholders_are_filled_from_the_request_and_the_session(self):
        jwt = self.sign_in()["Authorization"][7:]
        admin_token = self.vault_token("p-admin", ADMIN_KEY)
        api_key = self.reset_gateway_key(admin_token)["api_key"]
        token = self.vault_token("p-admin", ADMIN_KEY)  # the last one issued
        request = '{"name":"é \\"{secret:password}\\" a/b&c"}'.encode()
        cases = [
            ("{request_body}", request),
            ("{request_body_json}", b'{\\"name\\":\\"\\u00e9 \\\\\\"{secret:password}\\\\\\" a/b&c\\"}'),
            ("{request_body_percent}",
             b"%7B%22name%22%3A%22%C3%A9%20%5C%22%7Bsecret%3Apassword%7D%5C%22%20a%2Fb%26c%22%7D"),
            ("auth={authorization}", b"auth=Bearer x.y"),
            ("{secret:password}", PASSWORD.encode()),
            ("{secret_json:password}", b'pw-Very-Secret \\"\\u00e9/%+'),
            ("{secret_percent:password}", b"pw-Very-Secret%20%22%C3%A9%2F%25%2B"),
            ('{"error":{"key":"{secret:admin_access_key}","list":["{secret:gateway_api_key}"]}}',
             b'{"error":{"key":"' + ADMIN_KEY.encode() + b'","list":["' + api_key.encode() + b'"]}}'),
            ("{secret:jwt} {secret:vault_token}", f"{jwt} {token}".encode()),
            ("{unknown} {secret} {request_body:jwt}", b"{unknown} {secret} {request_body:jwt}"),
        ]
        for template, expected in cases:
            with self.subTest(template=template):
                self.assertEqual(self.fault(template)[0], 204)
                headers = {"Content-Type": "application/json", "Authorization": "Bearer x.y"}
                status, _, reply_headers, body = self.sim.call("POST", "/quorvane-api/v2/create-role", request,
                                                                headers)
                self.assertEqual((status, reply_headers["Content-Type"], body), (400, "text/plain", expected))

    def test_an_unknown_secret_name_is_refused(self):
        status, _, _, body = self.fault('{"error":"{secret_json:api_key}"}')
        self.assertEqual(status, 400)
        self.assertIn('unknown secret "api_key"', body["error"])


class RecordTest(unittest.TestCase):
    def test_records_each_request_as_it_came_with_its_connection_and_reply(self):
        record_path = tempfile.mktemp(suffix=".jsonl")
        sim = Sim("--password", PASSWORD, "--record", record_path)
        try:
            connection = http.client.HTTPConnection(urllib.parse.urlsplit(sim.url).netloc, timeout=5)
            for _ in range(2):
                connection.request("GET", "/quorvane/health")
                connection.getresponse().read()
            connection.close()
            sim.ok("POST", "/api/v1/auth/tokens/", {"password": PASSWORD, "username": "admin"})
            with open(record_path) as record:
                entries = [json.loads(line) for line in record]
        finally:
            sim.stop()
            os.unlink(record_path)
        self.assertEqual([entry["connection"] for entry in entries], [1, 1, 2])  # control requests left out
        sign_in = base64.b64decode(entries[2]["request"])
        self.assertTrue(sign_in.startswith(b"POST /api/v1/auth/tokens/ HTTP/1.1\r\n"), sign_in)
        head, _, body = sign_in.partition(b"\r\n\r\n")
        self.assertIn(b"\r\nContent-Length: " + str(len(body)).encode(), head)
        self.assertEqual(json.loads(body), {"password": PASSWORD, "username": "admin"})
        self.assertIn('"jwt"', entries[2]["reply"])


class CommandLineTest(unittest.TestCase):
    def test_a_port_in_use_gives_one_line_and_status_2(self):
        sim = Sim()
        try:
            port = urllib.parse.urlsplit(sim.url).port
            done = subprocess.run([sys.executable, os.path.join(HERE, "hnsim.py"), "--port", str(port)],
                                  capture_output=True, text=True, timeout=10)
        finally:
            sim.stop()
        self.assertEqual((done.returncode, done.stdout), (2, ""))
        self.assertEqual(done.stderr, f"hnsim: cannot listen on 127.0.0.1:{port}: address already in use\n")

    def test_delay_answers_one_path_late_and_refuses_what_it_cannot_read(self):
        sim = Sim("--delay", "/quorvane/health=0.3")
        try:
            start = time.monotonic()
            sim.ok("GET", "/quorvane/health?x=1")
            self.assertGreaterEqual(time.monotonic() - start, 0.3)
            self.assertEqual(sim.ok("GET", "/quorvane-api/v2/health"), {"status": "ok"})
        finally:
            sim.stop()
        for bad in ("health=1", "/x=soon", "/x=-1"):
            done = subprocess.run([sys.executable, os.path.join(HERE, "hnsim.py"), "--delay", bad],
                                  capture_output=True, text=True, timeout=10)
            self.assertEqual(done.returncode, 2, bad)
            self.assertIn(f"--delay {bad}: expected PATH=SECONDS", done.stderr)

    def test_help_shows_every_default(self):
        done = subprocess.run([sys.executable, os.path.join(HERE, "hnsim.py"), "--help"], capture_output=True,
                              text=True, check=True)
        entries = done.stdout.split("\n  --")[1:]
        names = [entry.split()[0] for entry in entries]
        self.assertEqual(names, ["port", "cert", "key", "user", "password", "admin-access-id", "admin-access-key",
                                 "tls-key", "restart-seconds", "restart-drops-connections", "delay", "log", "record",
                                 "seed"])
        for entry in entries:
            self.assertIn("(default: ", " ".join(entry.split()), entry)


class TlsTest(unittest.TestCase):
    def test_https_is_served_and_handshakes_are_counted(self):
        with tempfile.TemporaryDirectory() as tmp:
            cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=localhost",
                            "-addext", "subjectAltName=DNS:localhost"], check=True, capture_output=True)
            sim = Sim("--cert", cert, "--key", key, cafile=cert)
            try:
                self.assertTrue(sim.url.startswith("https://localhost:"))
                self.assertEqual(sim.call("GET", "/quorvane-api/v2/health")[3], {"status": "ok"})
                untrusting = urllib.request.Request(sim.url + "/quorvane/health")
                with self.assertRaises(urllib.error.URLError):
                    urllib.request.urlopen(untrusting, timeout=5, context=ssl.create_default_context())
                self.assertEqual(sim.call("GET", "/quorvane/health")[0], 200)
                stats = sim.ok("GET", "/_hnsim/stats")
                self.assertEqual(stats, {"tcp_connections": 3, "tls_handshakes": 2, "tls_resumed": 0, "requests": 2})
            finally:
                sim.stop()


class CurveTest(unittest.TestCase):
    def test_public_points_match_openssl(self):
        pem = subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout"],
                             check=True, capture_output=True).stdout
        text = subprocess.run(["openssl", "ec", "-text", "-noout"], input=pem, check=True, capture_output=True).stdout
        blocks, current = {}, None
        for line in text.decode().splitlines():
            if line.endswith(":") and not line.startswith(" "):
                current = line[:-1]
            elif current and line.startswith(" "):
                blocks[current] = blocks.get(current, "") + line.strip().replace(":", "")
        private = int(blocks["priv"], 16)
        public = bytes.fromhex(blocks["pub"])
        x, y = hnsim.scalar_mult(private, hnsim.G)
        self.assertEqual(public, b"\x04" + x.to_bytes(32, "big") + y.to_bytes(32, "big"))
        self.assertTrue(hnsim.on_curve((x, y)))
        self.assertFalse(hnsim.on_curve((x, y + 1)))

    def test_jwks_checks(self):
        jwk = hnsim.new_auth_key()["public_key_jwk"]
        doc = compact({"keys": [jwk]})
        cases = [
            (base64.b64encode(doc).decode(), None),
            (base64.urlsafe_b64encode(doc).decode() + "!", "standard base64"),
            (base64.b64encode(b"[]").decode(), '"keys"'),
            (base64.b64encode(compact({"keys": [dict(jwk, crv="P-384")]})).decode(), "P-256"),
            (base64.b64encode(compact({"keys": [dict(jwk, x=jwk["x"] + "=")]})).decode(), "32 bytes"),
            (base64.b64encode(compact({"keys": [dict(jwk, x=jwk["y"])]})).decode(), "not a point"),
        ]
        for text, problem in cases:
            with self.subTest(problem=problem):
                got = hnsim.check_jwks(text)
                self.assertEqual(got, None) if problem is None else self.assertIn(problem, got)


if __name__ == "__main__":
    unittest.main()
