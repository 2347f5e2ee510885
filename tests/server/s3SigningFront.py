#!/usr/bin/python3
"""Test support: stands in front of an S3-compatible test server that does not check signatures
and checks them as S3 does. Each request's AWS signature version 4 is computed again by botocore's
own signer from what S3 would understand of the request (its key and query parameters decoded,
its signed headers), with the same credentials, region and X-Amz-Date. A request whose signature
differs, or that has none, is answered 403 SignatureDoesNotMatch (or AccessDenied) and logged as
one "refused" line; any other is relayed to the server behind.

usage: s3SigningFront.py BACKEND_PORT ACCESS_KEY SECRET_KEY REGION
Prints "listening on PORT" once it takes requests on a free loopback port."""

import http.client
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote_to_bytes

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.utils import percent_encode

BACKEND_PORT, ACCESS_KEY, SECRET_KEY, REGION = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
HOP_BY_HOP = {"connection", "keep-alive", "transfer-encoding", "content-length", "expect"}


def decoded(text, plus_is_blank=False):
    """Percent-decoded text as S3 reads it; the request line arrives as Latin-1, its bytes raw."""
    raw = text.encode("latin-1")
    if plus_is_blank:
        raw = raw.replace(b"+", b" ")
    return unquote_to_bytes(raw).decode("utf-8")


def authorization_fields(header):
    """{"Credential": ..., "SignedHeaders": ..., "Signature": ...} of an Authorization header."""
    algorithm, _, rest = header.partition(" ")
    if algorithm != "AWS4-HMAC-SHA256":
        return None
    fields = dict(part.strip().partition("=")[::2] for part in rest.split(","))
    return fields if {"Credential", "SignedHeaders", "Signature"} <= fields.keys() else None


def expected_signature(method, target, headers, signed_names, body):
    """botocore's signature of the request as S3 understands it, and its canonical request."""
    raw_path, _, raw_query = target.partition("?")
    # botocore addresses an S3 key as its serializer does: each byte but "/" and unreserved escaped.
    path = percent_encode(decoded(raw_path), safe="/~")
    params = []
    for pair in filter(None, raw_query.split("&")):
        name, _, value = pair.partition("=")
        params.append((decoded(name, True), decoded(value, True)))
    request = AWSRequest(method=method, url="http://" + headers["host"] + path,
                         headers={name: headers[name] for name in signed_names}, params=params, data=body)
    request.context["timestamp"] = headers["x-amz-date"]
    signer = S3SigV4Auth(Credentials(ACCESS_KEY, SECRET_KEY), "s3", REGION)
    canonical = signer.canonical_request(request)
    return signer.signature(signer.string_to_sign(request, canonical), request), canonical


class Front(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_any(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        problem = self.signature_problem(body)
        if problem:
            print("refused", self.command, self.path, "--", problem, file=sys.stderr, flush=True)
            code = "AccessDenied" if problem == "no signature" else "SignatureDoesNotMatch"
            self.answer(403, [("Content-Type", "application/xml")],
                        f"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{code}</Code>"
                        "<Message>checked with botocore</Message></Error>".encode())
            return
        backend = http.client.HTTPConnection("127.0.0.1", BACKEND_PORT)
        headers = {name: value for name, value in self.headers.items() if name.lower() not in HOP_BY_HOP}
        headers["Content-Length"] = str(len(body))
        backend.request(self.command, self.path, body=body, headers=headers)
        response = backend.getresponse()
        relayed = [(name, value) for name, value in response.getheaders() if name.lower() not in HOP_BY_HOP]
        length = response.getheader("Content-Length")
        self.answer(response.status, relayed, response.read(), length if self.command == "HEAD" else None)
        backend.close()

    def signature_problem(self, body):
        try:
            fields = authorization_fields(self.headers.get("Authorization", ""))
            if not fields:
                return "no signature"
            key, date, region, service, _ = fields["Credential"].split("/")
            headers = {name.lower(): value for name, value in self.headers.items()}
            if (key, region, service) != (ACCESS_KEY, REGION, "s3") or headers["x-amz-date"][:8] != date:
                return "credential scope " + fields["Credential"]
            signature, canonical = expected_signature(self.command, self.path, headers,
                                                      fields["SignedHeaders"].split(";"), body)
            if signature != fields["Signature"]:
                return "signature differs; botocore's canonical request: " + repr(canonical)
            return None
        except (KeyError, ValueError, UnicodeDecodeError) as error:
            return "unreadable request: " + repr(error)

    def answer(self, status, headers, body, head_length=None):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", head_length if head_length is not None else str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_GET = do_PUT = do_HEAD = do_DELETE = do_POST = handle_any

    def log_message(self, *arguments):
        pass  # only refusals are logged


server = ThreadingHTTPServer(("127.0.0.1", 0), Front)
print("listening on", server.server_address[1], file=sys.stderr, flush=True)
server.serve_forever()
