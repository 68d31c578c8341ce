"""Hostile replies through the real binary: a peer that echoes what it received, in any form,
never gets a secret of the run onto either stream."""
import base64
import concurrent.futures
import json
import os
import re
import subprocess
import unittest
import urllib.parse
import urllib.request

from harness import (CA, HNCTL, EndToEndTest, Simulator, fresh_state_home, hnctl_env, step_lines,
                     waits)

# Secrets whose raw, JSON-escaped and percent-encoded spellings all differ.
PASSWORD = 'pa"ss/w\u00f6rd+1 <x>'
ACCESS_KEY = "k/ey+=\\with&more"

JSON_ESCAPE = re.compile(r'\\(?:u([dD][89abAB][0-9a-fA-F]{2})\\u([dD][c-fC-F][0-9a-fA-F]{2})'
                         r'|u([0-9a-fA-F]{4})|(["\\/bfnrt]))')


def json_unescaped(text):
    """`text` with every JSON string escape undone; what is no escape stays."""
    def one(match):
        high, low, unit, simple = match.groups()
        if simple:
            return {"b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t"}.get(simple, simple)
        if unit:
            return chr(int(unit, 16))
        return chr(0x10000 + ((int(high, 16) - 0xD800) << 10) + int(low, 16) - 0xDC00)
    return JSON_ESCAPE.sub(one, text)


def decoded_forms(text, levels=4):
    """`text` and every form that up to `levels` layers of JSON unescaping and percent-decoding,
    in any order, give: where a peer's echo may hide a secret."""
    forms = {text}
    if levels:
        for decoded in (json_unescaped(text), urllib.parse.unquote(text)):
            if decoded != text:
                forms |= decoded_forms(decoded, levels - 1)
    return forms


def folded(text):
    """The text as a form decoder reads it: "+" is a space."""
    return text.replace("+", " ")


@waits
class HostileRepliesTest(EndToEndTest):
    def setUp(self):
        self.sim = Simulator("--password", PASSWORD, "--admin-access-key", ACCESS_KEY)
        self.addCleanup(self.sim.stop)

    def fault(self, method, path, status, body, content_type="application/json", count=2):
        request = urllib.request.Request(
            self.sim.url + "/_hnsim/faults", method="POST",
            data=json.dumps({"method": method, "path": path, "status": status, "body": body,
                             "content_type": content_type, "count": count}).encode(),
            headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, context=self.sim.context, timeout=10).close()

    def run_hnctl(self, url=None, *extra):
        args = [HNCTL, "-hm-user-name", "admin", "-hm-pass", PASSWORD, "-hm-url", url or self.sim.url,
                "-qvn-admin-access-id", "p-admin", "-qvn-admin-access-key", ACCESS_KEY, *extra]
        done = subprocess.run(args, capture_output=True, timeout=120,
                              env=hnctl_env(url or self.sim.url))
        return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")

    def assertNothingLeaks(self, out, err, *more):
        secrets = [folded(secret) for secret in
                   [PASSWORD, ACCESS_KEY, *more] + self.sim.get("/_hnsim/secrets")["secrets"]]
        for stream in (out, err):
            for form in decoded_forms(stream):
                for secret in secrets:
                    self.assertNotIn(secret, folded(form))

    def test_echoed_requests_and_secrets_in_every_form(self):
        connections = "/api/v1/connectionmgmt/services/quorvane/connections"
        cases = [
            ("sign-in echoes its body as text", "POST", "/api/v1/auth/tokens/", 401,
             "you sent {request_body}", "text/plain"),
            ("vault sign-in echoes its body inside a string", "POST", "/quorvane-api/v2/auth", 400,
             '{"error":"bad request: {request_body_json}"}', "application/json"),
            ("listing echoes the bearer token", "GET", "/api/v1/auth/auth-key", 500,
             "header was {authorization}", "text/plain"),
            # The error text shows the first MiB of a body: the access key straddles that cut.
            ("vault sign-in echoes the key where an error text cuts a long body", "POST",
             "/quorvane-api/v2/auth", 400, "{padding:%d}{secret:admin_access_key} tail" % (2**20 - 5),
             "text/plain"),
            ("role creation echoes secrets nested, in lists and percent-encoded", "POST",
             "/quorvane-api/v2/create-role", 500,
             '{"echo":["{secret_json:admin_access_key}"],"nested":{"x":{"y":"{secret_json:password}"}},'
             '"token":"{secret_json:vault_token}","q":"k={secret_percent:admin_access_key}&p={secret_percent:password}"}',
             "application/json"),
        ]
        for name, method, path, status, body, content_type in cases:
            with self.subTest(name):
                self.fault(method, path, status, body, content_type)
                code, out, err = self.run_hnctl(None, "-hm-rotate-key=false")
                self.assertEqual(code, 1, out)
                self.assertTrue(step_lines(out)[-1].startswith("fail") or "can't" in out, out)
                self.assertNothingLeaks(out, err)
                if "cuts" in name:  # not even the part of the key before the cut shows
                    self.assertIn("x****** ... (", out)
                code, out, err = self.run_hnctl(None, "-hm-rotate-key=false", "-json", "-verbose")
                self.assertNothingLeaks(out, err)

    def test_the_new_gateway_admin_api_key_echoed_after_the_reset(self):
        # The creation fails echoing what it received: a conflict whose first listed connection
        # uses another access id, or a failure that replaces nothing; either way the creation's
        # error is shown.
        connections = "/api/v1/connectionmgmt/services/quorvane/connections"
        self.fault("GET", connections, 200,
                   '{"total":1,"resources":[{"id":"c-other","access_key_id":"p-other"}]}')
        self.fault("GET", connections + "/c-other", 200, "{}")
        for status, shown in ((409, "creating the connection failed: Unexpected StatusCode 409"),
                              (500, "Unexpected StatusCode 500, {")):
            self.fault("POST", connections, status,
                       '{"access-key":"{secret_json:gateway_api_key}","echo":"{request_body_json}"}')
            for extra in ([], ["-json", "-verbose"]):
                code, out, err = self.run_hnctl(None, "-hm-rotate-key=false", *extra)
                self.assertEqual(code, 1, out)
                self.assertIn(shown, out)
                self.assertNothingLeaks(out, err)

    def test_password_in_the_url_user_part(self):
        url_password = "url/pa:ss%40word"
        url = self.sim.url.replace("https://", "https://admin:" + url_password + "@")
        closed = "https://admin:" + url_password + "@localhost:1"
        for target in (url + "/nowhere", closed):
            code, out, err = self.run_hnctl(target, "-verbose")
            self.assertNotEqual(code, 0, out)
            self.assertNothingLeaks(out, err, url_password, "pa:ss@word")


# Secrets that hold every character an encoder may leave raw or spell in its own way.
MARKED_PASSWORD = 'Tr0ub4dor&3x<y>"q"\\/!\'(z)*'
MARKED_KEY = "k/ey!'(x)*&<>\"\\more"
TLS_KEY = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n"
URL_PASSWORD = "u%2Frl:pa%40ss!w"
WORDS = ("admin", "Unexpected", "quorvane", "successfully")
NUMBERS = re.compile(r"\d+")


def hnctl(sim, password, key, *extra, url=None):
    args = [HNCTL, "-hm-user-name", "admin", "-hm-pass", password, "-hm-url", url or sim.url,
            "-qvn-admin-access-id", "p-admin", "-qvn-admin-access-key", key,
            "-qvn-role-name", "hm-admins", "-qvn-key-name", "e2e-key", *extra]
    # Each call provisions an appliance as new (the simulator reset), so it starts with no record.
    done = subprocess.run(args, capture_output=True, timeout=180,
                          env=hnctl_env(url or sim.url, state_home=fresh_state_home()))
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def post(sim, path, body):
    request = urllib.request.Request(sim.url + path, method="POST",
                                     data=json.dumps(body).encode() if body else b"",
                                     headers={"Content-Type": "application/json"})
    urllib.request.urlopen(request, context=sim.context, timeout=10).close()


def add_fault(sim, method, path, status, body, content_type="text/plain"):
    post(sim, "/_hnsim/faults", {"method": method, "path": path, "status": status, "body": body,
                                 "content_type": content_type, "count": 1})


def comparable(text):
    """A run's output without what differs from one run to the next: times and sizes."""
    return NUMBERS.sub("N", "\n".join(step_lines(text)))


@waits
class HostileEchoTableTest(EndToEndTest):
    """Each peer echo, through the real binary, on both streams and with -json -verbose: no
    secret in any decoded form of either, and the tool's own lines as they are."""

    # name, password, access key, simulator options, faults, URL user part, what the lines show
    CASES = [
        ("request echoed double-escaped inside a JSON string", MARKED_PASSWORD, MARKED_KEY, (),
         [("POST", "/quorvane-api/v2/auth", 400, '{"error":"cannot parse {request_body_json}"}')],
         None, "fail to get quorvane token error: authentication failed: "),
        ("the URL's password echoed as its Basic credential", "x-pass", "x-key", (),
         [("POST", "/api/v1/auth/tokens/", 401, "you sent {authorization}")],
         URL_PASSWORD, "fail to authenticate hm error: Unexpected StatusCode 401, you sent Basic "),
        ("percent spellings of other encoders", MARKED_PASSWORD, MARKED_KEY, (),
         [("POST", "/quorvane-api/v2/auth", 400,
           "k={secret_pslash:admin_access_key}&K={secret_pmark:admin_access_key}"
           "&p={secret_pslash:password}&P={secret_pmark:password}"
           "&q={secret_percent:password}")],
         None, "fail to get quorvane token error: authentication failed: k="),
        ("the gateway's TLS key echoed by a refusing console", "x-pass", "x-key",
         ("--tls-key", TLS_KEY),
         [("PUT", "/quorvane-console/config/general", 500, "refused {request_body}")],
         None, "fail to set gateway url  Unexpected StatusCode 500, refused {"),
        ("a password that is a word of the tool's errors", "Unexpected", "Unexpected", (),
         [("POST", "/api/v1/auth/tokens/", 401, "no")],
         None, "fail to authenticate hm error: Unexpected StatusCode 401, no"),
    ] + [("password and access key " + word, word, word, (), [], None, None) for word in WORDS]

    def run_case(self, case):
        name, password, key, sim_options, faults, url_password, shown = case
        sim = Simulator("--password", password, "--admin-access-key", key, "--seed", "7",
                        *sim_options)
        try:
            url = None
            more = []
            if url_password:
                url = sim.url.replace("https://", "https://admin:" + url_password + "@")
                decoded = urllib.parse.unquote(url_password)
                more = [url_password, decoded, base64.b64encode(b"admin:" + decoded.encode()).decode()]
            runs, issued = [], []
            for extra in ([], ["-json", "-verbose"]):  # each on an appliance as new
                post(sim, "/_hnsim/reset", None)
                for fault in faults:
                    add_fault(sim, *fault)
                runs.append(hnctl(sim, password, key, *extra, url=url))
                issued += sim.get("/_hnsim/secrets")["secrets"][2:]
            plain, events = runs
            # A word of the tool's own lines shows there, where no peer echoes it.
            secrets = ([] if password in WORDS else [password, key]) + more + issued
            return name, shown, plain, events, secrets
        finally:
            sim.stop()

    def assertHidden(self, secrets, *streams):
        for stream in streams:
            for form in decoded_forms(stream):
                for secret in secrets:
                    self.assertNotIn(folded(secret), folded(form))

    def test_hostile_echoes(self):
        baseline = ("ordinary password", "x-pass", "x-key", (), [], None, None)
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(self.run_case, [baseline] + self.CASES))
        _, _, (_, want_out, _), (_, want_events, want_trace), _ = results[0]
        for name, shown, (code, out, err), (json_code, events, trace), secrets in results[1:]:
            with self.subTest(name):
                self.assertHidden(secrets, out, err, events, trace)
                if shown is None:  # no echo: every line as with an ordinary password
                    self.assertEqual((code, json_code), (0, 0), out)
                    self.assertEqual(step_lines(out), step_lines(want_out))
                    self.assertEqual(comparable(events), comparable(want_events))
                    self.assertEqual(comparable(trace), comparable(want_trace))
                    self.assertNotIn("******", out + err + events + trace)
                else:
                    self.assertEqual((code, json_code), (1, 1), out)
                    self.assertTrue(any(line.startswith(shown) for line in step_lines(out)), out)
                    self.assertIn('"ok":false', events)


class ControlCharactersTest(EndToEndTest):
    def test_an_error_body_cannot_drive_the_terminal(self):
        sim = Simulator()
        self.addCleanup(sim.stop)
        request = urllib.request.Request(
            sim.url + "/_hnsim/faults", method="POST",
            data=json.dumps({"method": "POST", "path": "/api/v1/auth/tokens/", "status": 500,
                             "body": "\x1b]0;owned\x07\x1b[2J\ngot harnwell token, ",
                             "content_type": "text/plain"}).encode(),
            headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, context=sim.context, timeout=10).close()
        done = subprocess.run(
            [HNCTL, "-hm-user-name", "admin", "-hm-pass", "x-pass", "-hm-url", sim.url,
             "-qvn-admin-access-id", "p-admin", "-qvn-admin-access-key", "x-key"],
            capture_output=True, timeout=60, env=hnctl_env(sim.url))
        self.assertEqual(done.stdout.decode(),
                         "fail to authenticate hm error: Unexpected StatusCode 500, "
                         "\\u001b]0;owned\\u0007\\u001b[2J\\u000agot harnwell token, \n")


if __name__ == "__main__":
    unittest.main()
