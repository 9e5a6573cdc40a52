import faulthandler
import json
import os
import re
import sys
import threading

import pytest

import _orvik_ext
import document_walker
import native_hooks
from engine_stand_in import StandIn

# Generated names are a prefix, "@" and seven random letters or digits.
GENERATED_NAME = re.compile(r"@[A-Za-z0-9]{7}")


# pytest-timeout's watchdog is a Python thread: a test stuck in native code
# that holds the interpreter lock never lets it run. This one is native
# (faulthandler's), so it ends such a run too: it dumps every thread's stack
# to the terminal and exits with status 1, a little after pytest-timeout
# would have failed the test where it can.
NATIVE_WATCHDOG_SECONDS = 360


def pytest_configure(config):
    # Taken before any test captures the standard error, so the stacks are
    # seen.
    config.stash[_watchdog_output] = os.dup(2)


_watchdog_output = pytest.StashKey[int]()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    faulthandler.dump_traceback_later(NATIVE_WATCHDOG_SECONDS, exit=True,
                                      file=item.config.stash[_watchdog_output])
    try:
        yield
    finally:
        faulthandler.cancel_dump_traceback_later()


def mask_names(text: str) -> str:
    """The text with the random part of every generated name replaced by XXXXXXX."""
    return GENERATED_NAME.sub("@XXXXXXX", text)


def masked_nodes(builder):
    """A builder's node document, parsed, generated names masked."""
    return json.loads(mask_names(builder.build_json()))


class Index:
    """An integer through `__index__`, which raises `error`."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


def on_small_stack(work, size=256 * 1024):
    """What `work` returns, in a list (empty when it raised), run on a thread
    with a stack of `size` bytes (256 KiB unless said otherwise), which a walk
    recursing once per level of deep input would overflow. Deep Python
    values belong outside `work`, built before and freed after: CPython may
    free nested lists recursively (3.13.0 does). A test that `work` skips or
    fails (a missing test hook) is skipped or failed."""
    results = []
    ended = []

    def run():
        try:
            results.append(work())
        except (pytest.skip.Exception, pytest.fail.Exception) as outcome:
            ended.append(outcome)

    old = threading.stack_size(size)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    if ended:
        raise ended[0]
    return results


def on_main_thread_or_another(work, on_main_thread):
    """Runs `work` on this thread, or on another one that must end within
    30 s: a wait that a call's own time limit should end, on the thread
    whose stop check runs signal handlers and on one whose does not."""
    if on_main_thread:
        work()
        return
    worker = threading.Thread(target=work)
    worker.start()
    worker.join(30)
    assert not worker.is_alive(), "the wait outlasted the call's limit"


@pytest.fixture(autouse=True)
def documents_lead_where_they_should():
    """Every document a test builds with `build_json` on the main thread is
    walked by `document_walker.check`: a reference that leads nowhere fails
    the call that built it. The builder is built once more for the walk,
    just before the test's own call (a build that raises is left to that
    call), and a document too deep for Python's JSON reader is not walked.
    A detached builder's former table is known to the document only by name,
    by design: the names `detach` leaves behind are noted as it is called."""
    detached = set()

    def watch(frame, event, call):
        if event != "c_call" or getattr(call, "__name__", None) not in ("build_json", "detach"):
            return
        owner = getattr(call, "__self__", None)
        if call.__name__ == "detach":
            if hasattr(owner, "current_table_name"):
                try:
                    detached.add(owner.current_table_name())
                except Exception:
                    pass
            return
        if not isinstance(owner, _orvik_ext.TableBuilder):
            return
        try:
            doc = json.loads(owner.build_json())
        except Exception:
            return
        document_walker.check(doc, detached)

    sys.setprofile(watch)
    yield
    sys.setprofile(None)


@pytest.fixture
def hooks_built():
    """For a test whose child process calls the module's test hooks: skipped
    (or failed, see native_hooks) when the module has none."""
    native_hooks.require_hooks()


@pytest.fixture
def graph():
    """Builds a builder's node document and parses it, generated names masked."""
    return masked_nodes


@pytest.fixture
def sandbox(tmp_path, monkeypatch):
    """No configuration of the machine leaks in, and no proxy is used: no
    ORVIK_API_* or *_PROXY variable, HOME and the working directory in the
    test's temporary folder."""
    for name in list(os.environ):
        upper = name.strip().upper()
        if upper.startswith("ORVIK_API_") or upper.endswith("_PROXY"):
            monkeypatch.delenv(name)
    (tmp_path / "home").mkdir()
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.chdir(tmp_path)


@pytest.fixture
def engine():
    """The loopback stand-in engine, for the test."""
    with StandIn() as server:
        yield server


# A password no shown text may hold, and URL forms whose user info the parser
# reads past tabs and newlines anywhere, controls and spaces at the ends,
# backslashes and missing slashes. "{pw}" stands for the canary, "{port}"
# for the port.
CANARY = "CANARY-pw-7f3"
PASSWORD_FORMS = [
    "http://u:{pw}@127.0.0.1:{port}",
    "http:\t//u:{pw}@127.0.0.1:{port}",
    "http:/\t/u:{pw}@127.0.0.1:{port}",
    "http:/\r/u:{pw}@127.0.0.1:{port}",
    "http:/\n/u:{pw}@127.0.0.1:{port}",
    "ht\ttp:u:{pw}@127.0.0.1:{port}",
    "http:\t\\u:{pw}@127.0.0.1:{port}",
    "http:\\\\u:{pw}@127.0.0.1:{port}",
    "HTTP:u:{pw}@127.0.0.1:{port}",
    "\x01 http:\n//u:{pw}@127.0.0.1:{port}\r\n",
    "http://u:CANARY-\tpw-7f3@127.0.0.1:{port}",
]


# Forms the parser refuses, with an unencoded "#", "?" or "/" in the password,
# a space or a control byte by the "//", or a message too long for libcurl's
# to quote whole: none has a reading of ours, so all their possible user
# info is hidden.
REFUSED_PASSWORD_FORMS = [
    "http://u:Pa#{pw}@127.0.0.1:{port}",
    "http://u:{pw}?@127.0.0.1:{port}",
    "http://u:{pw}/x@127.0.0.1:{port}",
    "http: //u:{pw}@127.0.0.1:{port}",
    "http:\v//u:{pw}@127.0.0.1:{port}",
    "http://u:p#{pw}" + "x" * 300 + "@127.0.0.1:{port}",
]


def password_url(form, port):
    return form.replace("{pw}", CANARY).replace("{port}", str(port))


def shows_canary(text):
    """Whether `text` holds the canary, also cut by control bytes."""
    return CANARY in text.translate(dict.fromkeys(range(0x20)))
