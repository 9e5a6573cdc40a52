#!/usr/bin/env python3
"""An OAuth 2.0 authorization server for the OIDC client tests.

The token endpoint is authlib's authorization server (client authentication,
the client-credentials and refresh-token grants, error answers), served by
http.server on 127.0.0.1 with a port of the system's choosing. The server
prints its port on the first line of its standard output and runs until its
standard input closes or it receives SIGTERM.

Routes:
  /.well-known/openid-configuration   discovery document of the issuer
  /token                              authlib's token endpoint
  /faults/...                         answers no conforming server gives,
                                      for the client's failure paths
  /redirect/S/same/REST               status S (a 3xx) to /REST on this origin
  /redirect/S/other/REST              status S to /REST of this server named
                                      "localhost": another origin, whose
                                      requests are recorded as any other
  anything else                       404 with an HTML page

Every request is appended to the file given with --log as one JSON line
{"method", "path" (the target exactly as the request line sent it; the
handler's own `path` folds a leading "//"), "headers" (names lower-cased),
"body", "form" (the body read as a form)} before it is answered, so a test
that has its answer can read what was sent.
"""

import argparse
import json
import os
import secrets
import signal
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

# The server listens on loopback over plain HTTP; authlib refuses that unless
# told the transport is taken care of.
os.environ["AUTHLIB_INSECURE_TRANSPORT"] = "1"

from authlib.oauth2 import AuthorizationServer  # noqa: E402
from authlib.oauth2.rfc6749 import (  # noqa: E402
    ClientMixin,
    JsonRequest,
    OAuth2Request,
    TokenMixin,
    grants,
)
from authlib.oauth2.rfc6749.requests import BasicOAuth2Payload  # noqa: E402
from authlib.oauth2.rfc6750 import BearerTokenGenerator  # noqa: E402

# Registered clients. The confidential secret holds ":", "%", a blank and a
# non-ASCII letter, all of which must survive the client's form encoding
# inside HTTP Basic authentication.
CONFIDENTIAL_SECRET = "pa:ss%41 w\u00f6rd"
CLIENTS = {
    "confidential-app": {
        "secret": CONFIDENTIAL_SECRET,
        "auth_method": "client_secret_basic",
        "grant_types": {"client_credentials", "refresh_token"},
        "scopes": {"read", "write"},
        "expires_in": 3600,
        "rotate_refresh_token": True,
    },
    "public-app": {
        "secret": None,
        "auth_method": "none",
        "grant_types": {"refresh_token"},
        "scopes": {"read"},
        "expires_in": 600,
        "rotate_refresh_token": False,
    },
    # Its tokens carry no lifetime: authlib leaves out expires_in when the
    # lifetime is 0.
    "no-expiry-app": {
        "secret": "plain-secret",
        "auth_method": "client_secret_basic",
        "grant_types": {"client_credentials"},
        "scopes": set(),
        "expires_in": 0,
        "rotate_refresh_token": False,
    },
}

# Refresh tokens issued before the tests start, with their client and scope.
REFRESH_TOKENS = {
    "rt-public": ("public-app", "read"),
    "rt-confidential": ("confidential-app", "read write"),
}


class Client(ClientMixin):
    def __init__(self, client_id, settings):
        self.client_id = client_id
        self.settings = settings

    def get_client_id(self):
        return self.client_id

    def get_default_redirect_uri(self):
        return None

    def get_allowed_scope(self, scope):
        if not scope:
            return ""
        return " ".join(s for s in scope.split() if s in self.settings["scopes"])

    def check_redirect_uri(self, redirect_uri):
        return False

    def check_client_secret(self, client_secret):
        secret = self.settings["secret"]
        return secret is not None and secrets.compare_digest(
            secret.encode(), client_secret.encode()
        )

    def check_endpoint_auth_method(self, method, endpoint):
        return endpoint == "token" and method == self.settings["auth_method"]

    def check_response_type(self, response_type):
        return False

    def check_grant_type(self, grant_type):
        return grant_type in self.settings["grant_types"]


class RefreshToken(TokenMixin):
    def __init__(self, client_id, scope):
        self.client_id = client_id
        self.scope = scope

    def check_client(self, client):
        return client.get_client_id() == self.client_id

    def get_scope(self):
        return self.scope

    def get_expires_in(self):
        return 0

    def is_expired(self):
        return False

    def is_revoked(self):
        return False


class RefreshTokenGrant(grants.RefreshTokenGrant):
    # Public clients refresh without a secret; confidential ones must
    # authenticate (RFC 6749 section 6).
    TOKEN_ENDPOINT_AUTH_METHODS = ["client_secret_basic", "client_secret_post", "none"]

    def authenticate_refresh_token(self, refresh_token):
        entry = REFRESH_TOKENS.get(refresh_token)
        return RefreshToken(*entry) if entry else None

    def authenticate_user(self, refresh_token):
        return {"client": refresh_token.client_id}

    def revoke_old_credential(self, refresh_token):
        # Seeded refresh tokens stay valid, so tests need no order.
        pass

    def issue_token(self, user, refresh_token):
        self.INCLUDE_NEW_REFRESH_TOKEN = CLIENTS[refresh_token.client_id]["rotate_refresh_token"]
        return super().issue_token(user, refresh_token)


class TokenRequest(OAuth2Request):
    def __init__(self, method, uri, headers, form):
        super().__init__(method=method, uri=uri, headers=headers)
        self._form = form
        self.payload = BasicOAuth2Payload(form)

    @property
    def args(self):
        return {}

    @property
    def form(self):
        return self._form


class Server(AuthorizationServer):
    def __init__(self):
        super().__init__()
        self.register_token_generator(
            "default",
            BearerTokenGenerator(
                access_token_generator=lambda **_: "at-" + secrets.token_hex(12),
                refresh_token_generator=lambda **_: "rt-" + secrets.token_hex(12),
                expires_generator=lambda client, grant_type: client.settings["expires_in"],
            ),
        )
        self.register_grant(grants.ClientCredentialsGrant)
        self.register_grant(RefreshTokenGrant)

    def query_client(self, client_id):
        settings = CLIENTS.get(client_id)
        return Client(client_id, settings) if settings else None

    def save_token(self, token, request):
        pass

    def send_signal(self, name, *args, **kwargs):
        pass

    def create_oauth2_request(self, request):
        return request

    def create_json_request(self, request):
        return JsonRequest(request.method, request.uri, request.headers)

    def handle_response(self, status, body, headers):
        if isinstance(body, dict):
            body = json.dumps(body)
        return status, body, headers


AUTHORIZATION_SERVER = Server()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Heads and bodies go out in separate writes; without this every answer
    # waits for the client's delayed acknowledgement.
    disable_nagle_algorithm = True
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, format, *args):
        pass

    def base_url(self):
        host, port = self.server.server_address[:2]
        return f"http://{host}:{port}"

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length).decode("utf-8", "replace") if length else ""

    def record(self, body):
        entry = {
            "method": self.command,
            "path": self.requestline.split(" ")[1],
            "headers": {name.lower(): value for name, value in self.headers.items()},
            "body": body,
            "form": dict(parse_qsl(body, keep_blank_values=True)),
        }
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def answer(self, status, body, content_type="application/json", headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def answer_json(self, status, value):
        self.answer(status, json.dumps(value))

    def not_found(self):
        self.answer(
            404,
            "<html><head><title>404 Not Found</title></head>"
            "<body><h1>Not Found</h1></body></html>",
            "text/html; charset=utf-8",
        )

    def redirected(self, path):
        """Answers a /redirect/... route; False for any other path."""
        parts = path.split("/", 4)
        if len(parts) < 5 or parts[1] != "redirect" or parts[3] not in ("same", "other"):
            return False
        origin = self.base_url()
        if parts[3] == "other":
            origin = f"http://localhost:{self.server.server_address[1]}"
        self.answer(int(parts[2]), "", None, [("Location", f"{origin}/{parts[4]}")])
        return True

    def do_GET(self):
        self.record(self.read_body())
        path = urlsplit(self.path).path
        if self.redirected(path):
            return
        token_endpoint = self.base_url() + "/token"
        if path == "/.well-known/openid-configuration":
            self.answer_json(
                200,
                {
                    "issuer": self.base_url(),
                    "token_endpoint": token_endpoint,
                    "grant_types_supported": ["client_credentials", "refresh_token"],
                    "token_endpoint_auth_methods_supported": ["client_secret_basic", "none"],
                },
            )
        elif path == "/faults/not-found/.well-known/openid-configuration":
            self.answer_json(404, {"token_endpoint": token_endpoint})
        elif path == "/faults/numeric/.well-known/openid-configuration":
            self.answer_json(200, {"token_endpoint": 42})
        elif path == "/faults/array/.well-known/openid-configuration":
            self.answer_json(200, [token_endpoint])
        elif path == "/faults/missing/.well-known/openid-configuration":
            self.answer_json(200, {"issuer": self.base_url()})
        else:
            self.not_found()

    def do_POST(self):
        body = self.read_body()
        self.record(body)
        path = urlsplit(self.path).path
        if self.redirected(path):
            return
        if path == "/token":
            request = TokenRequest(
                "POST",
                self.base_url() + self.path,
                self.headers,
                dict(parse_qsl(body, keep_blank_values=True)),
            )
            status, payload, headers = AUTHORIZATION_SERVER.create_token_response(request)
            self.answer(status, payload, content_type=None, headers=headers)
        elif path == "/faults/token-201":
            self.answer_json(201, {"access_token": "at-created", "token_type": "Bearer"})
        elif path == "/faults/token-plain-text":
            self.answer(200, "access_token=at-text", "text/plain")
        elif path == "/faults/token-empty":
            self.answer(200, "")
        elif path == "/faults/token-without-access-token":
            self.answer_json(200, {"token_type": "Bearer", "expires_in": 60})
        elif path == "/faults/token-bad-error":
            self.answer_json(500, {"message": "internal"})
        else:
            self.not_found()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True, help="file that receives one JSON line per request")
    args = parser.parse_args()
    Handler.log_path = args.log

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    # The test owns this process through the pipe on standard input: when the
    # test ends, however it ends, the pipe closes and the server stops.
    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
