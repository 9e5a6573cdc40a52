"""OrvikConfig: layered loading as Python sees it, the URL check, the masked
text form, argument conversions, and configuration errors reported instead of
replaced by defaults.

Every test runs with HOME and the working directory in a temporary folder and
no ORVIK_API_* variable set, so nothing of the machine leaks in.
"""
import ctypes
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from _orvik_ext import OrvikConfig
from conftest import PASSWORD_FORMS, Index, on_small_stack, password_url, shows_canary
from native_hooks import hook

DEFAULT_URL = "https://engine.orvik.example.com"

copy_config = hook("orvik_test_copy_config", ctypes.py_object)
same_client_slot = hook("orvik_test_same_client_slot", ctypes.py_object, ctypes.py_object)


class Place:
    """The sandbox: a home folder, a project folder below a parent, and the
    process environment."""

    def __init__(self, root, monkeypatch):
        # The sandbox made the home folder and points HOME at it.
        self.home = root / "home"
        self.parent = root / "work"
        self.cwd = self.parent / "project"
        self.cwd.mkdir(parents=True)
        self.monkeypatch = monkeypatch

    def write(self, path, text):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text), encoding="utf-8")
        return path

    def home_file(self, text):
        return self.write(self.home / ".orvik" / "config.toml", text)

    def project_file(self, text):
        return self.write(self.cwd / "orvik.toml", text)

    def tool(self, text):
        return self.write(self.home / ".vedovoda" / "config", text)

    def env(self, **variables):
        for name, value in variables.items():
            self.monkeypatch.setenv(name, value)


@pytest.fixture
def place(sandbox, tmp_path, monkeypatch):
    made = Place(tmp_path, monkeypatch)
    monkeypatch.chdir(made.cwd)
    return made


def fields(config):
    return (config.url, config.timeout_seconds, config.auth_token, config.tenant,
            config.tls_no_verify)


def test_nothing_configured_gives_the_defaults(place):
    config = OrvikConfig()
    assert fields(config) == (DEFAULT_URL, 120, None, None, False)
    assert repr(config) == (f"OrvikConfig(url='{DEFAULT_URL}', timeout_seconds=120, "
                            "auth_token=None, tenant=None, tls_no_verify=false, oauth=None)")


FILE = """
    [engine]
    url = "https://file.example"
    timeout_seconds = 300
    tenant = "from-file"
    tls_no_verify = true
"""
TOOL = """
    currentContext: dev
    contexts:
      dev: {server: "https://tool.example", defaultTenant: tool-tenant}
"""


@pytest.mark.parametrize(
    "file, variables, arguments, expected",
    [
        pytest.param(FILE, {}, {}, ("https://file.example", 300, None, "from-file", True),
                     id="file"),
        pytest.param(FILE, {"ORVIK_API_TIMEOUT_SECONDS": "60", "ORVIK_API_TENANT": '"env"'}, {},
                     ("https://file.example", 60, None, "env", True), id="environment-over-file"),
        pytest.param(FILE, {"ORVIK_API_TIMEOUT_SECONDS": "60"},
                     {"timeout_seconds": 7, "tls_no_verify": False, "url": "http://arg.example"},
                     ("http://arg.example", 7, None, "from-file", False), id="arguments-over-all"),
        pytest.param(FILE, {"ORVIK_API_TENANT": '"env"'}, {"tenant": None},
                     ("https://file.example", 300, None, "env", True), id="none-keeps-loaded"),
        pytest.param("", {}, {}, ("https://tool.example", 120, None, None, False),
                     id="tool-server-without-url"),
        pytest.param("[engine]\ntenant = 't'\n", {"ORVIK_API_URL": "https://env.example"}, {},
                     ("https://env.example", 120, None, "t", False), id="environment-url-over-tool"),
        pytest.param(FILE, {}, {}, ("https://file.example", 300, None, "from-file", True),
                     id="file-url-over-tool"),
    ])
def test_each_layer_overrides_the_one_before(place, file, variables, arguments, expected):
    place.tool(TOOL)
    if file:
        place.project_file(file)
    place.env(**variables)
    assert fields(OrvikConfig(**arguments)) == expected


@pytest.mark.parametrize(
    "name, value, expected",
    [
        ("ORVIK_API_TLS_NO_VERIFY", "true", ("tls_no_verify", True)),
        ("orvik_api_tls_no_verify", "false", ("tls_no_verify", False)),
        ("ORVIK_API_TIMEOUT_SECONDS", "0", ("timeout_seconds", 0)),
        ("ORVIK_API_TENANT", "acme", ("tenant", "acme")),
        ("ORVIK_API_TENANT", '"123"', ("tenant", "123")),
        ("ORVIK_API_AUTH_TOKEN", "Bearer abc", ("auth_token", "Bearer abc")),
        ("ORVIK_API_URL", "http://[::1]:8080/x", ("url", "http://[::1]:8080/x")),
        ("ORVIK_API_COLOUR", "blue", ("tenant", None)),
        ("ORVIK_API_", "x", ("tenant", None)),
        ("ORVIK_API_.TENANT", "x", ("tenant", None)),
    ])
def test_environment_value_forms(place, name, value, expected):
    place.env(**{name: value})
    attribute, wanted = expected
    assert getattr(OrvikConfig(), attribute) == wanted


def test_scopes_from_the_environment_are_a_list(place):
    place.env(ORVIK_API_OAUTH_SCOPES="[read, write]", ORVIK_API_OAUTH_CLIENT_ID="id")
    assert repr(OrvikConfig()).endswith("oauth=configured)")


@pytest.mark.parametrize(
    "variables, file, named",
    [
        ({"ORVIK_API_TLS_NO_VERIFY": "1"}, None, "tls_no_verify"),
        ({"ORVIK_API_TLS_NO_VERIFY": "yes"}, None, "tls_no_verify"),
        ({"ORVIK_API_TENANT": "123"}, None, "tenant"),
        ({"ORVIK_API_OAUTH_SCOPES": "read"}, None, "oauth_scopes"),
        ({"ORVIK_API_TIMEOUT_SECONDS": "-5"}, None, "timeout_seconds"),
        ({}, '[engine]\ntimeout_seconds = "60"\n', "timeout_seconds"),
        ({}, "[engine]\ntimeout_seconds = 1.5\n", "timeout_seconds"),
        ({}, "[engine]\ntls_no_verify = 1\n", "tls_no_verify"),
        ({}, "engine = 5\n", "engine"),
        ({}, "[engine\nurl = 'x'\n", "orvik.toml"),
    ])
def test_wrong_values_and_invalid_files_are_reported(place, variables, file, named):
    place.env(**variables)
    if file is not None:
        place.project_file(file)
    with pytest.raises(ValueError) as raised:
        OrvikConfig()
    assert named in str(raised.value)


def test_unknown_keys_are_ignored(place):
    place.project_file("""
        [engine]
        tenant = "t"
        colour = "blue"
        [other]
        anything = 1
    """)
    assert OrvikConfig().tenant == "t"


DEEP = 100_000
LIMIT = 128

DEEP_FILES = {
    "dotted key": "[engine]\n" + "a." * DEEP + "a = 1\n",
    "table header": "[" + "a." * DEEP + "a]\n",
    "array-of-tables header": "[[" + "a." * DEEP + "a]]\n",
    "nested arrays": "x = " + "[" * DEEP + "]" * DEEP + "\n",
    "nested inline tables": "x = " + "{a = " * DEEP + "1" + "}" * DEEP + "\n",
}

DEEP_VALUES = {
    "lists": "[" * DEEP + "]" * DEEP,
    "tables": "{a=" * DEEP + "1" + "}" * DEEP,
}


def outcome_of(work):
    try:
        return work()
    except Exception as error:
        return error


RUNNERS = {
    "main thread": outcome_of,
    "256 KiB thread": lambda work: on_small_stack(lambda: outcome_of(work))[0],
}


@pytest.mark.parametrize("runner", RUNNERS)
@pytest.mark.parametrize("shape", DEEP_FILES)
def test_deeply_nested_file_is_a_file_fault(place, shape, runner):
    place.project_file(DEEP_FILES[shape])
    failed = RUNNERS[runner](OrvikConfig)
    assert isinstance(failed, ValueError)
    path = pathlib.Path.cwd() / "orvik.toml"
    assert str(failed).startswith(
        f"configuration file {path} nests deeper than {LIMIT} levels (line ")


@pytest.mark.parametrize("runner", RUNNERS)
@pytest.mark.parametrize("shape", DEEP_VALUES)
def test_deeply_nested_variable_stays_text(place, shape, runner):
    text = DEEP_VALUES[shape]
    # Read although the record ignores the name.
    place.env(ORVIK_API_COLOUR=text)
    assert fields(RUNNERS[runner](OrvikConfig)) == (DEFAULT_URL, 120, None, None, False)
    place.env(ORVIK_API_TENANT=text)
    assert RUNNERS[runner](OrvikConfig).tenant == text


@pytest.mark.timeout(60)
@pytest.mark.parametrize(
    "plant, config_path, fault",
    [
        ("fifo", None, None),
        ("fifo", "orvik.toml", "configuration file not found: orvik.toml"),
        ("link to /dev/zero", None, None),
        ("link to /dev/zero", "orvik.toml", "configuration file not found: orvik.toml"),
        ("sparse file", None,
         "cannot read configuration file {path}: larger than 16 MiB"),
        ("sparse file", "orvik.toml",
         "cannot read configuration file {path}: larger than 16 MiB"),
    ])
def test_project_file_that_is_no_small_regular_file(place, plant, config_path, fault):
    path = pathlib.Path.cwd() / "orvik.toml"
    if plant == "fifo":
        os.mkfifo(path)
    elif plant == "link to /dev/zero":
        path.symlink_to("/dev/zero")
    else:
        path.write_text("[engine]\n")
        os.truncate(path, 16 * 2**20 + 1)
    place.home_file("[engine]\ntenant = 'home'\n")
    if fault is None:
        # Passed over by the search, and it still hides the home file.
        assert fields(OrvikConfig(config_path=config_path)) == (
            DEFAULT_URL, 120, None, None, False)
        return
    with pytest.raises(ValueError) as raised:
        OrvikConfig(config_path=config_path)
    assert str(raised.value).startswith(fault.format(path=path))


def test_no_secret_in_an_error_message(place):
    place.project_file('[engine]\nauth_token = 987654321\noauth_client_secret = "s3cr3t"\n')
    with pytest.raises(ValueError) as raised:
        OrvikConfig()
    assert "987654321" not in str(raised.value)
    place.project_file('[engine]\noauth_client_secret = 424242\n')
    with pytest.raises(ValueError) as raised:
        OrvikConfig()
    assert "424242" not in str(raised.value)
    place.monkeypatch.setenv("ORVIK_API_AUTH_TOKEN", "[tok-en-1]")
    place.project_file("")
    with pytest.raises(ValueError) as raised:
        OrvikConfig()
    assert "tok-en-1" not in str(raised.value)


def test_file_search(place):
    place.home_file("[engine]\ntenant = 'home'\ntimeout_seconds = 9\n")
    assert OrvikConfig().tenant == "home"
    place.project_file("[engine]\ntenant = 'project'\n")
    config = OrvikConfig()
    # The project file wins whole: nothing is taken from the home file.
    assert (config.tenant, config.timeout_seconds) == ("project", 120)


def test_relative_config_path_is_searched_upwards(place):
    place.write(place.parent / "conf" / "engine.toml", "[engine]\ntenant = 'parent'\n")
    place.project_file("[engine]\ntenant = 'project'\n")
    assert OrvikConfig(config_path="conf/engine.toml").tenant == "parent"
    absolute = place.write(place.home / "abs.toml", "[engine]\ntenant = 'absolute'\n")
    assert OrvikConfig(config_path=str(absolute)).tenant == "absolute"


def test_project_file_found_in_a_parent_when_the_name_exists_here(place):
    # Only the existence of the name in the working directory is tested.
    (place.cwd / "orvik.toml").mkdir()
    place.write(place.parent / "orvik.toml", "[engine]\ntenant = 'parent'\n")
    assert OrvikConfig().tenant == "parent"


def test_explicit_config_path_found_nowhere_is_reported(place):
    place.project_file("[engine]\ntenant = 'project'\n")
    with pytest.raises(ValueError) as raised:
        OrvikConfig(config_path="missing.toml")
    assert "missing.toml" in str(raised.value)


# A text reaches C whole or is refused: a NUL never cuts it. Each path names
# a file that a cut path would read.
@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ({"config_path": "other.toml\x00-not-this"}, ValueError,
         "invalid config_path: embedded null byte"),
        ({"config_path": "{cwd}/other.toml\x00-not-this"}, ValueError,
         "invalid config_path: embedded null byte"),
        ({"timeout_seconds": Index(TypeError("bad\x00value"))}, TypeError,
         "argument 'timeout_seconds': bad\x00value"),
        ({"url": "http://127.0.0.1\x00.example.com"}, ValueError,
         "Invalid API URL: invalid domain character"),
    ])
def test_a_nul_never_cuts_an_argument_short(place, arguments, error, message):
    place.write(place.cwd / "other.toml", "[engine]\ntenant = 'cut short'\n")
    arguments = {name: value.format(cwd=place.cwd) if isinstance(value, str) else value
                 for name, value in arguments.items()}
    with pytest.raises(error) as raised:
        OrvikConfig(**arguments)
    assert str(raised.value) == message


def test_a_failure_text_with_bytes_that_are_not_utf8_is_shown_with_replacements(place):
    directory = os.path.join(os.fsencode(place.cwd), b"bad\xffdir")
    os.mkdir(directory)
    with open(os.path.join(directory, b"orvik.toml"), "wb") as file:
        file.write(b"[engine\n")
    place.monkeypatch.chdir(directory)
    with pytest.raises(ValueError) as raised:
        OrvikConfig()
    assert "/bad\ufffddir/orvik.toml is not valid TOML (line 1" in str(raised.value)


@pytest.mark.parametrize(
    "tool, expected",
    [
        (TOOL, "https://tool.example"),
        ("currentContext: Dev\ncontexts:\n  dev: {server: 'https://tool.example'}\n", DEFAULT_URL),
        ("currentContext: gone\ncontexts:\n  dev: {server: 'https://tool.example'}\n", DEFAULT_URL),
        ("currentContext: dev\ncontexts:\n  dev: {defaultTenant: t}\n", DEFAULT_URL),
        ("{not yaml: [", DEFAULT_URL),
    ])
def test_tool_current_context(place, tool, expected):
    place.tool(tool)
    config = OrvikConfig()
    assert (config.url, config.tenant) == (expected, None)


@pytest.mark.timeout(60)
@pytest.mark.parametrize("plant", ["fifo", "link-to-dev-zero"])
def test_tool_config_that_is_not_a_regular_file_is_passed_over(place, plant):
    # Read as it is, a FIFO blocks with the interpreter lock held and
    # /dev/zero is read until memory runs out.
    path = place.home / ".vedovoda" / "config"
    path.parent.mkdir(parents=True)
    if plant == "fifo":
        os.mkfifo(path)
    else:
        path.symlink_to("/dev/zero")
    assert OrvikConfig().url == DEFAULT_URL


@pytest.mark.parametrize(
    "url, fault",
    [
        ("http://", "empty host"),
        ("https://xn--a.com", "invalid international domain name"),
        ("http://h:99999", "invalid port number"),
        ("http://1.2.3.256", "invalid IPv4 address"),
        ("http://[1::2::3]", "invalid IPv6 address"),
        ("http://a<b", "invalid domain character"),
        ("relative/path", "relative URL without a base"),
        ("", "relative URL without a base"),
    ])
def test_url_errors(place, url, fault):
    with pytest.raises(ValueError, match=f"^Invalid API URL: {fault}$"):
        OrvikConfig(url=url)


def test_url_from_the_environment_is_checked_too(place):
    place.env(ORVIK_API_URL="not a url")
    with pytest.raises(ValueError, match="^Invalid API URL: relative URL without a base$"):
        OrvikConfig()


# No request can go to a URL of another scheme, and its reading may hold no
# password where one was meant ("u:pw@host" is the scheme "u"): it is refused
# where it is set, that place named, with all its possible user info hidden.
@pytest.mark.parametrize(
    "arguments, variables, tool, message",
    [
        ({"url": "u:{pw}@127.0.0.1:9"}, {}, None,
         "the argument url must be an http or https URL, not 'u:***@127.0.0.1:9'"),
        ({"oauth_token_endpoint": "localhost:8080"}, {}, None,
         "the argument oauth_token_endpoint must be an http or https URL, not 'localhost:8080'"),
        ({"oauth_issuer": "ftp://u:{pw}@idp"}, {}, None,
         "the argument oauth_issuer must be an http or https URL, not 'ftp://***@idp'"),
        ({"oauth_authorize_endpoint": "file:///authorize"}, {}, None,
         "the argument oauth_authorize_endpoint must be an http or https URL, not "
         "'file:///authorize'"),
        ({}, {"ORVIK_API_URL": "localhost:8080"}, None,
         "engine.url (from ORVIK_API_URL) must be an http or https URL, not 'localhost:8080'"),
        ({}, {"ORVIK_API_OAUTH_ISSUER": "ftp://u:{pw}@idp"}, None,
         "engine.oauth_issuer (from ORVIK_API_OAUTH_ISSUER) must be an http or https URL, not "
         "'ftp://***@idp'"),
        ({}, {}, "u:{pw}@tool.example:9",
         "engine.url (from the current vedovoda context's server) must be an http or https "
         "URL, not 'u:***@tool.example:9'"),
        # Read through the blanks around it, as the parser strips them.
        ({"oauth_authorize_endpoint": " ftp://u:{pw}@idp \n"}, {}, None,
         "the argument oauth_authorize_endpoint must be an http or https URL, not '***@idp \n'"),
        ({}, {"ORVIK_API_URL": "\tlocalhost:8080 "}, None,
         "engine.url (from ORVIK_API_URL) must be an http or https URL, not '\tlocalhost:8080 '"),
    ])
def test_a_url_that_is_not_http_is_refused_where_it_is_set(place, arguments, variables, tool,
                                                          message):
    place.env(**{name: password_url(value, 9) for name, value in variables.items()})
    if tool:
        place.tool(f"currentContext: dev\ncontexts:\n  dev: {{server: '{password_url(tool, 9)}'}}\n")
    with pytest.raises(ValueError) as raised:
        OrvikConfig(**{name: password_url(value, 9) for name, value in arguments.items()})
    assert str(raised.value) == "Invalid API URL: " + message


@pytest.mark.parametrize("url", ["HTTPS://Engine.EXAMPLE:443//x/", " \thttp://h:9/ \n"])
def test_url_is_kept_as_given(place, url):
    assert OrvikConfig(url=url).url == url


@pytest.mark.parametrize(
    "arguments, tail",
    [
        ({"auth_token": "tok", "tenant": "acme", "tls_no_verify": True, "oauth_client_id": "id"},
         "auth_token='***', tenant='acme', tls_no_verify=true, oauth=configured)"),
        ({"oauth_client_secret": "s"}, "auth_token=None, tenant=None, tls_no_verify=false, oauth=None)"),
        ({"oauth_issuer": "https://issuer"},
         "auth_token=None, tenant=None, tls_no_verify=false, oauth=None)"),
        ({"auth_token": ""}, "auth_token='***', tenant=None, tls_no_verify=false, oauth=None)"),
    ])
def test_repr_masks_secrets(place, arguments, tail):
    config = OrvikConfig(**arguments)
    assert repr(config) == f"OrvikConfig(url='{DEFAULT_URL}', timeout_seconds=120, {tail}"
    if "auth_token" in arguments:
        assert config.auth_token == arguments["auth_token"]


def test_repr_masks_the_password_of_the_url(place):
    config = OrvikConfig(url="https://user:hunter2@engine.example/", auth_token="t0ken-value")
    text = repr(config)
    assert "hunter2" not in text and "t0ken-value" not in text
    assert text.startswith("OrvikConfig(url='https://user:***@engine.example/'")
    # The property still gives the URL as configured.
    assert config.url == "https://user:hunter2@engine.example/"


@pytest.mark.parametrize("form", PASSWORD_FORMS)
def test_repr_masks_the_password_of_every_url_form(place, form):
    url = password_url(form, 9)
    config = OrvikConfig(url=url)
    text = repr(config)
    assert not shows_canary(text), text
    assert "u:***@127.0.0.1:9" in text
    assert config.url == url


# A URL is shown by the parser's reading alone: where it reads no password,
# as written, whatever other readings see.
@pytest.mark.parametrize("url, shown", [
    ("http://127.0.0.1:9\\a:b@c", "http://127.0.0.1:9\\a:b@c"),
    ("http://u:1\\pw@host", "http://u:1\\pw@host"),
    ("https:\\\\a:b@host\\c@d", "https:\\\\a:***@host\\c@d"),
    ("https://a:b@host\\c@d", "https://a:***@host\\c@d"),
])
def test_repr_shows_the_url_by_the_parsers_reading(place, url, shown):
    assert repr(OrvikConfig(url=url)).startswith(f"OrvikConfig(url='{shown}', ")


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ({"config_path": pathlib.Path("orvik.toml")}, TypeError, "argument 'config_path'"),
        ({"tls_no_verify": 1}, TypeError, "argument 'tls_no_verify'"),
        ({"url": b"http://x"}, TypeError, "argument 'url'"),
        ({"timeout_seconds": "60"}, TypeError, "argument 'timeout_seconds'"),
        ({"timeout_seconds": 1.5}, TypeError, "argument 'timeout_seconds'"),
        ({"oauth_scopes": "read"}, TypeError, "argument 'oauth_scopes'"),
        ({"oauth_scopes": ["read", 3]}, TypeError, "argument 'oauth_scopes'"),
        ({"timeout_seconds": -1}, OverflowError, ""),
        ({"timeout_seconds": 2**64}, OverflowError, ""),
    ])
def test_argument_conversions(place, arguments, error, message):
    with pytest.raises(error) as raised:
        OrvikConfig(**arguments)
    assert str(raised.value).startswith(message)
    if error is OverflowError:
        assert "timeout_seconds" not in str(raised.value)


def test_arguments_by_position_and_accepted_forms(place):
    config = OrvikConfig("http://pos.example", 2**64 - 1, None, "t", None, True, "id", None, None,
                         None, None, ("read",))
    assert fields(config) == ("http://pos.example", 2**64 - 1, None, "t", True)
    with pytest.raises(TypeError):
        OrvikConfig("http://a", url="http://b")
    with pytest.raises(TypeError):
        OrvikConfig(colour="blue")


def test_read_only(place):
    config = OrvikConfig()
    with pytest.raises(AttributeError):
        config.url = "http://other"
    with pytest.raises(AttributeError):
        config.oauth_client_secret
    with pytest.raises(TypeError):
        OrvikConfig.url.__get__(object())


def test_copies_share_the_client_slot(place):
    config = OrvikConfig(tenant="t")
    copied = copy_config(config)
    assert type(copied) is OrvikConfig and repr(copied) == repr(config)
    assert same_client_slot(config, copied)
    assert same_client_slot(copy_config(copied), config)
    assert not same_client_slot(config, OrvikConfig(tenant="t"))


def run_python(code, place, **variables):
    # The fixture has cleared ORVIK_API_*; sanitizer settings pass through.
    env = dict(os.environ, HOME=str(place.home), PYTHONPATH=os.pathsep.join(sys.path))
    env.update(variables)
    completed = subprocess.run([sys.executable, "-c", code], cwd=place.cwd,
                               env=env, capture_output=True, text=True, timeout=60)
    assert completed.returncode == 0, completed.stderr
    return completed.stdout


DEFAULT_PROBE = textwrap.dedent("""
    import ctypes, os
    import _orvik_ext
    lib = ctypes.PyDLL(_orvik_ext.__file__)
    lib.orvik_test_default_config.restype = ctypes.py_object
    lib.orvik_test_same_client_slot.restype = ctypes.py_object
    lib.orvik_test_same_client_slot.argtypes = [ctypes.py_object, ctypes.py_object]
    def default():
        try:
            return lib.orvik_test_default_config()
        except Exception as e:
            return e
""")


def test_default_config_is_loaded_once_and_shared(place, hooks_built):
    out = run_python(DEFAULT_PROBE + textwrap.dedent("""
        first = default()
        os.environ["ORVIK_API_TENANT"] = '"later"'
        second = default()
        print(first.tenant, second.tenant, lib.orvik_test_same_client_slot(first, second))
        print(_orvik_ext.OrvikConfig().tenant)
    """), place, ORVIK_API_TENANT='"early"')
    assert out.split() == ["early", "early", "True", "later"]


def test_default_config_does_not_check_the_url(place, hooks_built):
    out = run_python(DEFAULT_PROBE + textwrap.dedent("""
        print(default().url)
    """), place, ORVIK_API_URL="no url at all")
    assert out.strip() == "no url at all"


def test_default_config_failure_is_raised_and_retried(place, hooks_built):
    out = run_python(DEFAULT_PROBE + textwrap.dedent("""
        failed = default()
        print(type(failed).__name__, "tls_no_verify" in str(failed))
        os.environ["ORVIK_API_TLS_NO_VERIFY"] = "true"
        print(default().tls_no_verify)
    """), place, ORVIK_API_TLS_NO_VERIFY="1")
    assert out.split() == ["RuntimeError", "True", "True"]


def test_default_load_survives_deep_nesting_on_a_small_stack(place, hooks_built):
    place.project_file(DEEP_FILES["dotted key"])
    out = run_python(DEFAULT_PROBE + textwrap.dedent(f"""
        import threading
        def on_small_stack(work):
            outcome = []
            def run():
                try:
                    outcome.append(work())
                except Exception as error:
                    outcome.append(error)
            threading.stack_size(256 * 1024)
            thread = threading.Thread(target=run)
            thread.start()
            thread.join()
            return outcome[0]
        table = _orvik_ext.TableBuilder([_orvik_ext.sql_column("a", "Int", "t", "a")])
        failed = on_small_stack(table.execute)
        print(type(failed).__name__, str(failed).startswith(
            "configuration file " + os.getcwd() + "/orvik.toml nests deeper than {LIMIT} levels"))
        os.remove("orvik.toml")
        # Too long for an environment handed to a new process.
        deep = "[" * {DEEP} + "]" * {DEEP}
        os.environ["ORVIK_API_TENANT"] = deep
        print(on_small_stack(default).tenant == deep)
    """), place)
    assert out.split() == ["RuntimeError", "True", "True"]


# Programs that start many threads give them small stacks
# (threading.stack_size); a crash there takes the interpreter along, so
# these run in a child process.
SMALL_STACKS = {"64 KiB": 64 * 1024, "128 KiB": 128 * 1024}

SMALL_STACK_PROBE = textwrap.dedent("""
    from conftest import on_small_stack
    from _orvik_ext import OrvikConfig, TableBuilder, sql_column
    def on_stack(work):
        def outcome():
            try:
                return work()
            except Exception as error:
                return f"{type(error).__name__}: {error}"
        print(on_small_stack(outcome, STACK)[0])
""")


def on_stack_in_child(place, stack, calls):
    """What each call (Python text) gives, run in a child process on a thread
    with `stack` bytes of stack."""
    code = f"STACK = {stack}\n" + SMALL_STACK_PROBE + "".join(
        f"on_stack(lambda: {call})\n" for call in calls)
    return run_python(code, place).splitlines()


@pytest.mark.parametrize("stack", SMALL_STACKS)
def test_ordinary_configuration_loads_on_a_small_thread_stack(place, stack):
    # Every layer counts: the tool's server, the file and a variable.
    place.tool(TOOL)
    place.project_file("[engine]\ntenant = 'from-file'\ntimeout_seconds = 300\n")
    place.env(ORVIK_API_TLS_NO_VERIFY="true")
    expected = OrvikConfig()
    assert fields(expected) == ("https://tool.example", 300, None, "from-file", True)
    assert on_stack_in_child(place, SMALL_STACKS[stack], ["repr(OrvikConfig())"]) == [
        repr(expected)]


# The deepest of each shape that the nesting limit lets through, with
# `levels` as written; toml++ takes about 1.3 KiB of stack for each.
DEEPEST_SHAPES = {
    "dotted key": lambda levels: "a." * (levels - 1) + "a = 1\n",
    "table header": lambda levels: "[" + "a." * (levels - 1) + "a]\n",
    "nested arrays": lambda levels: "x = " + "[" * (levels - 1) + "1" + "]" * (levels - 1) + "\n",
    "nested inline tables":
        lambda levels: "x = " + "{a = " * (levels - 1) + "1" + "}" * (levels - 1) + "\n",
    "inline tables in arrays":
        lambda levels: "x = " + "[{a = " * ((levels - 1) // 2) + "[1]" + "}]" * ((levels - 1) // 2)
        + "\n",
}


@pytest.mark.parametrize("stack", SMALL_STACKS)
@pytest.mark.parametrize("shape", DEEPEST_SHAPES)
def test_deepest_accepted_file_loads_on_a_small_thread_stack(place, shape, stack):
    engine = "[engine]\ntenant = 'deep'\n"
    place.project_file(DEEPEST_SHAPES[shape](LIMIT + 1) + engine)
    with pytest.raises(ValueError, match=f"nests deeper than {LIMIT} levels"):
        OrvikConfig()
    place.project_file(DEEPEST_SHAPES[shape](LIMIT) + engine)
    expected = OrvikConfig()
    assert expected.tenant == "deep"
    assert on_stack_in_child(place, SMALL_STACKS[stack], ["repr(OrvikConfig())"]) == [
        repr(expected)]


@pytest.mark.parametrize("stack", SMALL_STACKS)
def test_execute_with_stored_credentials_on_a_small_thread_stack(place, engine, stack):
    # The store is read for its current server whenever a configuration
    # loads (the default one on first use too), and for the credential file
    # when a request takes its token.
    place.tool(f"currentContext: dev\ncontexts:\n  dev: {{server: '{engine.url}'}}\n")
    place.write(place.home / ".vedovoda" / "credentials" / "dev", "accessToken: stored-token\n")
    table = "TableBuilder([sql_column('a', 'Int', 't', 'a')])"
    answers = on_stack_in_child(place, SMALL_STACKS[stack], [
        f"{table}.execute()['headers']['authorization']",
        f"{table}.execute(config=OrvikConfig())['headers']['authorization']",
    ])
    assert answers == ["Bearer stored-token"] * 2
    assert [request.path for request in engine.recorded()] == ["/api/v1/calculate/single"] * 2
