"""Loading through the real process environment, with TOML from a second implementation.

The TOML files here are written with tomli-w and read back with tomllib, so
that what these tests call valid TOML is valid for an implementation other
than the one under test; the fixture texts of the C++ tests are judged by
tomllib too. Each case runs orvik_config_case in a sandbox: its own HOME and
working directory, and no ORVIK_API_* variable but those the case sets.

Run through ctest (which sets ORVIK_CONFIG_CASE), or directly:
    ORVIK_CONFIG_CASE=build/<dir>/orvik_config/orvik_config_case \\
        python3 -m pytest orvik_config/tests
"""

import datetime
import json
import os
import pathlib
import subprocess
import tomllib

import pytest

# Where the test dependencies are installed (scripts/test.sh says so), a
# missing tomli-w is a failure, not a silent skip.
if os.environ.get("ORVIK_TEST_DEPENDENCIES") == "installed":
    import tomli_w
else:
    tomli_w = pytest.importorskip("tomli_w")

FIXTURES = pathlib.Path(__file__).parent / "toml"

FIELDS = ["url", "timeout_seconds", "auth_token", "tenant", "tls_no_verify", "oauth_issuer",
          "oauth_authorize_endpoint", "oauth_token_endpoint", "oauth_client_id",
          "oauth_client_secret", "oauth_scopes"]
DEFAULTS = dict.fromkeys(FIELDS)
DEFAULTS.update(url="https://engine.orvik.example.com", timeout_seconds=120,
                tls_no_verify=False)


def tool_path():
    explicit = os.environ.get("ORVIK_CONFIG_CASE")
    if explicit:
        return pathlib.Path(explicit).resolve()
    root = pathlib.Path(__file__).resolve().parents[2]
    found = sorted(root.glob("build/*/orvik_config/orvik_config_case"),
                   key=lambda p: p.stat().st_mtime)
    return found[-1] if found else None


class Sandbox:
    def __init__(self, root, tool):
        self.home = root / "home"
        self.cwd = root / "work" / "project"
        self.home.mkdir(parents=True)
        self.cwd.mkdir(parents=True)
        self.tool = tool

    def write_toml(self, path, data):
        text = tomli_w.dumps(data)
        assert tomllib.loads(text) == data
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")

    def run(self, variables=None, config_path=None):
        env = {"PATH": os.environ.get("PATH", ""), "HOME": str(self.home)}
        env.update(variables or {})
        args = [str(self.tool)] + (["--config-path", config_path] if config_path else [])
        completed = subprocess.run(args, cwd=self.cwd, env=env, capture_output=True,
                                   text=True, encoding="utf-8", check=True)
        return json.loads(completed.stdout)


@pytest.fixture
def sandbox(tmp_path):
    tool = tool_path()
    if tool is None or not tool.exists():
        pytest.skip("orvik_config_case is not built")
    return Sandbox(tmp_path, tool)


@pytest.mark.parametrize("path", sorted((FIXTURES / "valid").glob("*.toml")), ids=lambda p: p.name)
def test_valid_fixture_texts_are_valid_for_tomllib(path):
    tomllib.loads(path.read_text(encoding="utf-8"))


@pytest.mark.parametrize("path", sorted((FIXTURES / "invalid").glob("*.toml")),
                         ids=lambda p: p.name)
def test_invalid_fixture_texts_are_refused_by_tomllib(path):
    with pytest.raises(tomllib.TOMLDecodeError):
        tomllib.loads(path.read_text(encoding="utf-8"))


READABLE = [
    {},
    {"title": "no engine table"},
    {"engine": {"tenant": "acme"}},
    {"engine": {"url": "https://ü.example/päth?q=\"x\"#f", "timeout_seconds": 0}},
    {"engine": {"tenant": "quote ' and \" and \\ and\ttab", "auth_token": "line1\nline2"}},
    {"engine": {"oauth_scopes": ["openid", "with space", "ü"], "tls_no_verify": True}},
    {"engine": {"oauth_scopes": []}},
    {"engine": {"timeout_seconds": 2**63 - 1}},
    {"engine": {"oauth_client_id": "id", "colour": "blue", "nested": {"deep": [1, {"x": 2}]}},
     "other": {"url": 5}},
    {"engine": {"url": "https://a.example", "oauth_issuer": "https://i.example",
                "oauth_authorize_endpoint": "https://i.example/a",
                "oauth_token_endpoint": "https://i.example/t", "oauth_client_secret": "s"}},
    {"engine": ["https://list.example", 7, "t", "n", True, "i", "a", "e", "c", "s", ["x"]]},
]


def expected_record(data):
    engine = data.get("engine", {})
    if isinstance(engine, list):
        engine = dict(zip(FIELDS, engine))
    return {**DEFAULTS, **{k: v for k, v in engine.items() if k in FIELDS}}


@pytest.mark.parametrize("data", READABLE, ids=range(len(READABLE)))
def test_files_written_by_tomli_w_load_as_tomllib_reads_them(sandbox, data):
    sandbox.write_toml(sandbox.cwd / "orvik.toml", data)
    assert sandbox.run()["config"] == expected_record(data)


LOOKS_LIKE_TOML = "a.b [c] [[d]] {e = 1} # f 'g' \"h\" '''i''' \"\"\"j\"\"\" \\"


def nested(levels, leaf):
    for level in range(levels):
        leaf = {f"k.{level} [{{": leaf}
    return leaf


# The deepest value, "w", sits at `levels` + 4 (deep, the tables, v, the
# list's table); 128 is the most a file may nest.
@pytest.mark.parametrize("levels, refused", [(124, False), (125, True)])
def test_nesting_is_counted_as_tomllib_reads_it(sandbox, levels, refused):
    data = {"engine": {"tenant": LOOKS_LIKE_TOML},
            "deep": nested(levels, {"v": [LOOKS_LIKE_TOML, {"w": LOOKS_LIKE_TOML}]}),
            LOOKS_LIKE_TOML: {LOOKS_LIKE_TOML: [LOOKS_LIKE_TOML]}}
    sandbox.write_toml(sandbox.cwd / "orvik.toml", data)
    result = sandbox.run()
    if refused:
        assert result["error"]["kind"] == "invalid_toml"
        assert "nests deeper than 128 levels" in result["error"]["message"]
    else:
        assert result["config"]["tenant"] == LOOKS_LIKE_TOML


WRONG = [
    ("engine.timeout_seconds", {"engine": {"timeout_seconds": "60"}}),
    ("engine.timeout_seconds", {"engine": {"timeout_seconds": -1}}),
    ("engine.timeout_seconds", {"engine": {"timeout_seconds": 60.0}}),
    ("engine.tls_no_verify", {"engine": {"tls_no_verify": 1}}),
    ("engine.tls_no_verify", {"engine": {"tls_no_verify": "true"}}),
    ("engine.tenant", {"engine": {"tenant": 5}}),
    ("engine.auth_token", {"engine": {"auth_token": ["tok-secret"]}}),
    ("engine.oauth_scopes", {"engine": {"oauth_scopes": "read"}}),
    ("engine.oauth_scopes[0]", {"engine": {"oauth_scopes": [1]}}),
    ("engine.url", {"engine": {"url": datetime.date(2024, 1, 31)}}),
    ("engine.url", {"engine": {"url": {"host": "x"}}}),
    ("engine (from", {"engine": "https://x.example"}),
    ("engine (from", {"engine": ["https://x.example", 1]}),
]


@pytest.mark.parametrize("key, data", WRONG, ids=range(len(WRONG)))
def test_a_wrong_value_is_an_error_naming_the_key(sandbox, key, data):
    sandbox.write_toml(sandbox.cwd / "orvik.toml", data)
    error = sandbox.run()["error"]
    assert error["kind"] == "wrong_type"
    assert f"invalid configuration: {key}" in error["message"]
    assert str(sandbox.cwd / "orvik.toml") in error["message"]
    assert "tok-secret" not in error["message"]


def test_layers_in_order(sandbox):
    home_file = sandbox.home / ".orvik" / "config.toml"
    sandbox.write_toml(home_file, {"engine": {"timeout_seconds": 300, "tenant": "home"}})
    assert sandbox.run()["config"]["tenant"] == "home"
    assert sandbox.run({"ORVIK_API_TIMEOUT_SECONDS": "60"})["config"]["timeout_seconds"] == 60
    sandbox.write_toml(sandbox.cwd / "orvik.toml", {"engine": {"tls_no_verify": True}})
    config = sandbox.run({"orvik_api_tenant": "env"})["config"]
    assert (config["tenant"], config["timeout_seconds"], config["tls_no_verify"]) == (
        "env", 120, True)


def test_tool_server_fills_the_url_only_when_unset(sandbox):
    store = sandbox.home / ".vedovoda"
    store.mkdir()
    (store / "config").write_text(
        "currentContext: prod\ncontexts:\n  prod:\n    server: https://tool.example.com\n"
        "    defaultTenant: acme\n", encoding="utf-8")
    config = sandbox.run()["config"]
    assert (config["url"], config["tenant"]) == ("https://tool.example.com", None)
    assert sandbox.run({"ORVIK_API_URL": "https://env.example.com"})["config"]["url"] == (
        "https://env.example.com")
    sandbox.write_toml(sandbox.cwd / "orvik.toml", {"engine": {"url": "https://file.example"}})
    assert sandbox.run()["config"]["url"] == "https://file.example"


def test_explicit_path_found_nowhere_and_invalid_toml_are_errors(sandbox):
    sandbox.write_toml(sandbox.home / ".orvik" / "config.toml", {"engine": {"tenant": "home"}})
    error = sandbox.run(config_path="missing.toml")["error"]
    assert error == {"kind": "file_not_found", "message": "configuration file not found: "
                     "missing.toml (searched from the working directory up to the root)"}
    text = (FIXTURES / "invalid" / "bare_secret.toml").read_text(encoding="utf-8")
    (sandbox.cwd / "orvik.toml").write_text(text, encoding="utf-8")
    error = sandbox.run({"ORVIK_API_URL": "https://env.example.com"})["error"]
    assert error["kind"] == "invalid_toml"
    assert "s3cr3t" not in error["message"]


def test_text_forms_hide_secrets(sandbox):
    result = sandbox.run({"ORVIK_API_URL": "https://robot:pw-9876@engine.example.com",
                          "ORVIK_API_AUTH_TOKEN": "tok-5432",
                          "ORVIK_API_OAUTH_CLIENT_ID": "client",
                          "ORVIK_API_OAUTH_CLIENT_SECRET": "cs-1234"})
    assert result["repr"] == ("OrvikConfig(url='https://robot:***@engine.example.com', "
                              "timeout_seconds=120, auth_token='***', tenant=None, "
                              "tls_no_verify=false, oauth=configured)")
    error = sandbox.run({"ORVIK_API_OAUTH_CLIENT_SECRET": "987654"})["error"]
    assert "987654" not in error["message"]
    assert "ORVIK_API_OAUTH_CLIENT_SECRET" in error["message"]


def test_loading_keeps_an_invalid_url_that_the_check_refuses(sandbox):
    result = sandbox.run({"ORVIK_API_URL": "engine.example.com"})
    assert result["config"]["url"] == "engine.example.com"
    assert result["url_error"] == "Invalid API URL: relative URL without a base"
