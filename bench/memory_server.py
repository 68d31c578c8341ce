#!/usr/bin/env python3
"""A loopback HTTPS peer that answers hnctl with one oversized reply, for bench/memory.sh.

    memory_server.py --cert C --key K CASE

CASE picks the oversized reply; every other call hnctl makes on the way gets a small canned
answer, and calls after the big one get 500 so that the run ends right after it:

    connections   the gateway connection listing holds 1,000,000 connections
    auth-keys     the auth-key listing holds 1,000,000 keys (each only an id and a type)
    plain         the sign-in reply is 1 GiB of JSON, sent as it is
    gzip          the sign-in reply inflates to 1 GiB of JSON, sent gzip-encoded (about 1 MiB)
    long-string   the sign-in reply is 64 MiB: a token and one long string no record reads
    empty-records the gateway connection listing is 64 MiB of empty connections ("{}")
    long-token    the sign-in reply's token is 30 MB, under the reply cap but over what is kept

Prints "listening on <base url>" once ready, then serves until killed.
"""

import argparse
import http.server
import json
import ssl
import sys
import zlib

RECORDS = 1_000_000
GIB = 1 << 30
CHUNK = 1 << 20
CONNECTIONS = "/api/v1/connectionmgmt/services/quorvane/connections"
GATEWAY_ADMIN_ID = "p-gwadmin00001"


def listing(records):
    head = b'{"skip":0,"limit":%d,"total":%d,"resources":[' % (len(records), len(records))
    return head + b",".join(records) + b"]}"


def connection_listing():
    # Ids of 20 characters, as long as a listing of a million fits in the 64 MiB reply limit.
    records = [b'{"id":"conn-%015d","access_key_id":"p-%012d"}' % (i, i) for i in range(RECORDS)]
    records[0] = b'{"id":"conn-%015d","access_key_id":"%s"}' % (0, GATEWAY_ADMIN_ID.encode())
    return listing(records)


def empty_listing():
    return listing([b"{}"] * ((64 << 20) // 3 - 20))


def long_string():
    head = b'{"jwt":"bench","padding":"'
    return head + b"a" * ((64 << 20) - len(head) - 2) + b'"}'


def long_token():
    return b'{"jwt":"' + b"t" * 30_000_000 + b'","token_type":"bearer","duration":60}'


def auth_key_listing():
    return listing([b'{"id":"key-%016d","type":"ecdsa"}' % i for i in range(RECORDS)])


# 1 GiB of JSON: a token and one long member that no record names.
HUGE_HEAD = b'{"jwt":"bench","token_type":"bearer","padding":"'
HUGE_TAIL = b'"}'


def huge_chunks():
    yield HUGE_HEAD
    left = GIB - len(HUGE_HEAD) - len(HUGE_TAIL)
    block = b"a" * CHUNK
    while left > 0:
        yield block[: min(left, CHUNK)]
        left -= CHUNK
    yield HUGE_TAIL


def gzip_body():
    compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
    return b"".join(compressor.compress(chunk) for chunk in huge_chunks()) + compressor.flush()


CASES = {
    "connections": connection_listing,
    "auth-keys": auth_key_listing,
    "plain": bytes,
    "gzip": gzip_body,
    "long-string": long_string,
    "long-token": long_token,
    "empty-records": empty_listing,
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    case = ""
    big = b""

    def log_message(self, format, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def reply_json(self, status, value):
        self.reply(status, json.dumps(value).encode())

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        path = self.path.split("?")[0]
        route = (self.command, path)
        if route == ("POST", "/api/v1/auth/tokens/"):
            if self.case == "plain":
                return self.send_huge()
            if self.case == "gzip":
                return self.reply(200, self.big, [("Content-Encoding", "gzip")])
            if self.case in ("long-string", "long-token"):
                return self.reply(200, self.big)
            return self.reply_json(200, {"jwt": "bench", "token_type": "bearer", "duration": 60})
        if self.case in ("plain", "gzip", "long-string", "long-token"):
            return self.reply_json(500, {"error": "not part of the benchmark"})
        if route == ("POST", "/api/v1/auth/rotate-auth-key"):
            return self.reply(204)
        if route == ("GET", "/api/v1/auth/auth-key"):
            if self.case == "auth-keys":
                return self.reply(200, self.big)
            key = {"id": "k-1", "type": "ecdsa", "public_key_jwk": {"crv": "P-256", "kty": "EC"}}
            return self.reply_json(200, {"skip": 0, "limit": 100, "total": 1, "resources": [key]})
        if route == ("POST", "/quorvane-api/v2/auth"):
            return self.reply_json(200, {"token": "t-bench"})
        if route == ("POST", "/quorvane-api/v2/get-auth-method"):
            return self.reply_json(200, {"auth_method_access_id": GATEWAY_ADMIN_ID})
        if route == ("PUT", "/quorvane-console/api/auth-method"):
            return self.reply_json(202, {"access_id": GATEWAY_ADMIN_ID, "api_key": "k-bench"})
        if route == ("POST", CONNECTIONS):
            return self.reply_json(201, {})
        if route == ("GET", CONNECTIONS):
            return self.reply(200, self.big)
        if self.command == "GET" and path.startswith(CONNECTIONS + "/"):
            return self.reply_json(200, {})
        return self.reply_json(500, {"error": "not part of the benchmark"})

    def send_huge(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(GIB))
        self.end_headers()
        try:
            for chunk in huge_chunks():
                self.wfile.write(chunk)
        except OSError:
            pass  # hnctl gave up reading: the point of a size limit

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("case", choices=list(CASES))
    options = parser.parse_args(argv)
    Handler.case = options.case
    Handler.big = CASES[options.case]()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("listening on https://localhost:%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1:])
