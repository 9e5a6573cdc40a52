"""A call that waits on the network answers SIGINT (Ctrl-C) as Python code
does: the handler runs during the wait, and what it raises ends the call and
is raised from it. Each case is a child interpreter (interrupted_call.py)
that signals itself 1 s into its call; the children run side by side."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

CHILD = pathlib.Path(__file__).with_name("interrupted_call.py")
ENGINE = "/api/v1/calculate/single"
DISCOVERY = "/.well-known/openid-configuration"
# A call that ignored the signal would end here, with a RuntimeError.
LIMIT = {"timeout_seconds": 10}
OAUTH = {**LIMIT, "url": "{url}", "oauth_client_id": "app"}
INTERRUPTED = {"outcome": "KeyboardInterrupt", "warnings": []}
NEXT_ANSWERED = {"next": {"outcome": "answer", "authorization": "Bearer at-1"}}
REFRESH_UNDER_WAY = ("Engine request failed: vedovoda token acquisition failed: the credentials of "
                     "context 'dev' are being refreshed by a call that this one interrupts")
CALLED_AGAIN = {"outcome": "answer", "authorization": "Bearer at-1", "handled": "while waiting",
                "again": {"outcome": "answer", "authorization": "Bearer at-1"}}

# name, what the child does, what its result holds
CASES = [
    ("engine", {"config": {**LIMIT, "url": "{url}", "auth_token": "Bearer at-1"}, "stall": [ENGINE],
                "on_sigint": "default"},
     {**INTERRUPTED, **NEXT_ANSWERED, "paths": [ENGINE]}),
    ("discovery", {"config": {**OAUTH, "oauth_issuer": "{url}"}, "stall": [DISCOVERY],
                   "on_sigint": "default"},
     {**INTERRUPTED, **NEXT_ANSWERED, "paths": [DISCOVERY]}),
    ("token grant", {"config": {**OAUTH, "oauth_token_endpoint": "{url}/token"},
                     "stall": ["/token"], "on_sigint": "default"},
     {**INTERRUPTED, **NEXT_ANSWERED, "paths": ["/token"]}),
    # No fallback grant and no request with the expired token follow.
    ("refresh of stored credentials", {"config": LIMIT, "store": True, "stall": ["/token"],
                                       "on_sigint": "default"},
     {**INTERRUPTED, **NEXT_ANSWERED, "paths": [DISCOVERY, "/token"]}),
    ("handler that raises another exception",
     {"config": {**LIMIT, "url": "{url}"}, "stall": [ENGINE], "on_sigint": "raise"},
     {"outcome": "LookupError", "message": "raised by the handler", "warnings": []}),
    ("handler that raises nothing", {"config": {"url": "{url}"}, "delay": {ENGINE: 2},
                                     "on_sigint": "quiet"},
     {"outcome": "answer", "handled": "while waiting", "warnings": []}),
    # The handler runs while the grant holds the provider's lock.
    ("handler that calls again during a grant",
     {"config": {**OAUTH, "oauth_token_endpoint": "{url}/token"}, "delay": {"/token": 2},
      "on_sigint": "call again"}, CALLED_AGAIN),
    # A second refresh would spend the refresh token the first one holds.
    ("handler that calls again during a refresh",
     {"config": LIMIT, "store": True, "delay": {"/token": 2}, "on_sigint": "call again"},
     {**CALLED_AGAIN, "again": {"outcome": "RuntimeError", "message": REFRESH_UNDER_WAY}}),
    ("call from a log handler", {"config": {"url": "{url}"}, "inner": {**LIMIT, "url": "{url}/stalled"},
                                 "stall": ["/stalled" + ENGINE], "on_sigint": "default"},
     {"outcome": "answer", "inner": {"outcome": "KeyboardInterrupt", "message": ""}}),
    # The handler loses its record, not the interrupt: the outer call ends.
    ("call from a log handler that lets the interrupt pass",
     {"config": {**LIMIT, "url": "{url}"}, "inner": {**LIMIT, "url": "{url}/stalled"},
      "inner_uncaught": True, "stall": [ENGINE, "/stalled" + ENGINE], "on_sigint": "default"},
     {**INTERRUPTED, "next": {"outcome": "answer", "authorization": None}, "inner": None}),
]


@pytest.fixture(scope="module")
def children(tmp_path_factory):
    """Every case's child, started at once, each with a home and working
    folder of its own and no configuration of the machine."""
    env = {name: value for name, value in os.environ.items()
           if not name.strip().upper().startswith("ORVIK_API_")
           and not name.strip().upper().endswith("_PROXY")}
    started = {}
    try:
        for name, spec, _ in CASES:
            home = tmp_path_factory.mktemp("home")
            started[name] = subprocess.Popen(
                [sys.executable, str(CHILD), json.dumps(spec), *sys.path],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=home,
                env={**env, "HOME": str(home)})
        yield started
    finally:
        for child in started.values():
            child.kill()
            child.communicate()


@pytest.mark.parametrize("name, expected", [(name, expected) for name, _, expected in CASES],
                         ids=[name for name, _, _ in CASES])
def test_a_waiting_call_answers_sigint(children, name, expected):
    out, err = children[name].communicate(timeout=120)
    assert children[name].returncode == 0, err.decode(errors="replace")
    result = json.loads(out)
    assert {key: result[key] for key in expected} == expected, result
    if result["outcome"] != "answer":
        assert result["latency"] < 2, result
