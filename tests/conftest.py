import json
import os
import re
import threading

import pytest

from engine_stand_in import StandIn

# Generated names are a prefix, "@" and seven random letters or digits.
GENERATED_NAME = re.compile(r"@[A-Za-z0-9]{7}")


def mask_names(text: str) -> str:
    """The text with the random part of every generated name replaced by XXXXXXX."""
    return GENERATED_NAME.sub("@XXXXXXX", text)


def masked_nodes(builder):
    """A builder's node document, parsed, generated names masked."""
    return json.loads(mask_names(builder.build_json()))


def on_small_stack(work, size=256 * 1024):
    """What `work` returns, in a list (empty when it raised), run on a thread
    with a stack of `size` bytes (256 KiB unless said otherwise), which a walk
    recursing once per level of deep input would overflow."""
    results = []
    old = threading.stack_size(size)
    try:
        thread = threading.Thread(target=lambda: results.append(work()))
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    return results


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
