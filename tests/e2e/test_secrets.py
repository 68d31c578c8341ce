"""Hostile replies through the real binary: a peer that echoes what it received, in any form,
never gets a secret of the run onto either stream."""
import json
import os
import re
import subprocess
import unittest
import urllib.parse
import urllib.request

from harness import CA, HNCTL, EndToEndTest, Simulator, hnctl_env, step_lines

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
