"""execute and execute_nodes through real peers: nginx with TLS and HTTP/2 in
front of the stand-in engine, and tinyproxy as the HTTP proxy. Faults behind
them end in their exception, and the configuration serves the next call."""
import pytest

from _orvik_ext import OrvikConfig, TableBuilder, execute_nodes, sql_column
from peer_servers import free_port, nginx_tls, tinyproxy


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
