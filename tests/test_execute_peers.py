"""execute and execute_nodes through real peers: nginx with TLS and HTTP/2 in
front of the stand-in engine, and tinyproxy as the HTTP proxy. Faults behind
them end in their exception, and the configuration serves the next call.
The tool's stored credentials are refreshed at the authlib authorization
server."""
import os
import pathlib

import pytest
import yaml

from _orvik_ext import OrvikConfig, TableBuilder, execute_nodes, sql_column
from peer_servers import OAuthServer, free_port, nginx_tls, tinyproxy


pytestmark = pytest.mark.usefixtures("sandbox")


@pytest.fixture
def nginx(engine, tmp_path):
    peer = nginx_tls(tmp_path / "nginx", engine.port)
    yield f"https://127.0.0.1:{peer.port}"
    peer.stop()


@pytest.fixture
def proxy(tmp_path):
    peer = tinyproxy(tmp_path / "tinyproxy")
    yield f"http://127.0.0.1:{peer.port}"
    peer.stop()


@pytest.fixture
def oauth(tmp_path):
    peer = OAuthServer(tmp_path / "oauth")
    yield peer
    peer.stop()


def document():
    return TableBuilder([sql_column("a", "Int", "v", "a")]).build_json()


def test_tls_and_http2_through_nginx(engine, nginx):
    config = OrvikConfig(url=nginx, tls_no_verify=True, tenant="acme")
    for _ in range(3):
        answer = execute_nodes(document(), "t", {"k": [1, 2]}, config)
        assert answer["body"]["params"] == {"k": [1, 2]}
        assert answer["headers"]["x-client-protocol"] == "HTTP/2.0"
        assert answer["headers"]["x-tenant-id"] == "acme"


def test_untrusted_certificate_is_refused(engine, nginx):
    with pytest.raises(RuntimeError, match="^Engine request failed: Request failed: "):
        execute_nodes(document(), "t", config=OrvikConfig(url=nginx))
    assert engine.recorded() == []


@pytest.mark.parametrize("mode", ["never", "stall", "reset", "garbage"])
def test_faults_behind_nginx(engine, nginx, mode):
    config = OrvikConfig(url=nginx, tls_no_verify=True, timeout_seconds=1)
    engine.mode = mode
    with pytest.raises(RuntimeError, match="^Engine request failed: "):
        execute_nodes(document(), "t", config=config)
    engine.mode = "answer"
    assert execute_nodes(document(), "t", config=config)["body"]["target_node_name"] == "t"


def test_through_the_proxy(engine, proxy, monkeypatch):
    monkeypatch.setenv("http_proxy", proxy)
    config = OrvikConfig(url=engine.url)
    answer = execute_nodes(document(), "t", config=config)
    assert "tinyproxy" in answer["headers"]["via"]
    engine.mode = "never"
    with pytest.raises(RuntimeError, match="^API request failed: "):
        TableBuilder([sql_column("a", "Int", "v", "a")]).execute(config=config, timeout_seconds=1)
    engine.mode = "answer"
    assert "via" in execute_nodes(document(), "t", config=config)["headers"]


def test_proxy_to_a_closed_port(proxy, monkeypatch):
    monkeypatch.setenv("http_proxy", proxy)
    config = OrvikConfig(url=f"http://127.0.0.1:{free_port()}")
    with pytest.raises(RuntimeError, match="^Engine request failed: API request failed with status 5"):
        execute_nodes(document(), "t", config=config)


@pytest.mark.parametrize(
    "client_id, secret, refresh_token",
    [
        # The server requires this client to authenticate on the refresh
        # grant; its secret holds ":", "%", a blank and a non-ASCII letter.
        ("confidential-app", "pa:ss%41 w\u00f6rd", "rt-confidential"),
        ("public-app", None, "rt-public"),
    ],
)
def test_expired_stored_credentials_are_refreshed(engine, oauth, client_id, secret,
                                                  refresh_token):
    store = pathlib.Path(os.environ["HOME"]) / ".vedovoda"
    oidc = {"issuer": oauth.url, "clientId": client_id}
    if secret is not None:
        oidc["clientSecret"] = secret
    (store / "credentials").mkdir(parents=True)
    (store / "config").write_text(
        yaml.safe_dump({"currentContext": "dev",
                        "contexts": {"dev": {"server": engine.url, "oidc": oidc}}},
                       allow_unicode=True), encoding="utf-8")
    credentials = store / "credentials" / "dev"
    credentials.write_text(f"accessToken: expired\nrefreshToken: {refresh_token}\n"
                           "expiresAt: 2020-01-01T00:00:00+00:00\n")

    answer = TableBuilder([sql_column("a", "Int", "v", "a")]).execute(config=OrvikConfig())

    saved = yaml.load(credentials.read_text(), Loader=yaml.BaseLoader)
    assert saved["accessToken"].startswith("at-")
    assert answer["headers"]["authorization"] == "Bearer " + saved["accessToken"]
    grants = [request for request in oauth.requests() if request["path"] == "/token"]
    assert [grant["form"]["grant_type"] for grant in grants] == ["refresh_token"]
    form, headers = grants[0]["form"], grants[0]["headers"]
    assert form["refresh_token"] == refresh_token
    if secret is None:
        assert form["client_id"] == client_id and "authorization" not in headers
        assert saved["refreshToken"] == refresh_token
    else:
        assert headers["authorization"].startswith("Basic ") and "client_id" not in form
        # This client's refresh tokens rotate.
        assert saved["refreshToken"].startswith("rt-") and saved["refreshToken"] != refresh_token
