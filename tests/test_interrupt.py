"""A call that waits on the network answers SIGINT (Ctrl-C) as Python code
does: the handler runs during the wait, and what it raises ends the call and
is raised from it. Each case is a child interpreter (interrupted_call.py)
that signals itself 1 s into its call; the children run side by side.

So does a call whose log handler meets a signal, or raises, for one of its
records (interrupting_record.py): whatever leaves the handler ends that call
and is raised from it, on the thread that made it, each signal handled
once."""
import json
import pathlib
import subprocess
import sys

import pytest

import native_hooks
from child_processes import result_of, start_children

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
    # Ctrl-C during the grant that stands in for the refresh, and during the
    # refresh's discovery: nothing reaches the engine with the expired token.
    ("client-credentials grant of stored credentials",
     {"config": LIMIT, "store": {"clientSecret": "s", "refreshToken": False}, "stall": ["/token"],
      "on_sigint": "default"},
     {**INTERRUPTED, **NEXT_ANSWERED, "paths": [DISCOVERY, "/token"]}),
    ("discovery of a refresh of stored credentials",
     {"config": LIMIT, "store": True, "stall": [DISCOVERY], "on_sigint": "default"},
     {**INTERRUPTED, **NEXT_ANSWERED, "paths": [DISCOVERY]}),
    # Requests and redirects that each answer within 0.1 s, for 1.2 s in all:
    # asked on a clock of each request, the signal would wait for the end.
    ("chain of short requests",
     {"config": {**OAUTH, "oauth_issuer": "{url}"}, "delay": {DISCOVERY: 0.095, "/token": 0.095},
      "chain": {"hops": 10, "each": 0.095}, "signal_after": 0.4, "max_latency": 0.5,
      "on_sigint": "default"},
     {**INTERRUPTED, **NEXT_ANSWERED}),
    ("handler that raises another exception",
     {"config": {**LIMIT, "url": "{url}"}, "stall": [ENGINE], "on_sigint": "raise"},
     {"outcome": "LookupError", "message": "raised by the handler", "warnings": []}),
    ("handler that raises nothing", {"config": {"url": "{url}"}, "delay": {ENGINE: 2},
                                     "on_sigint": "quiet"},
     {"outcome": "answer", "handled": "while waiting", "warnings": []}),
    # The call waits for another thread's grant: it ends at the signal, the
    # grant goes on, and its token serves the next call.
    ("wait for another thread's grant",
     {"config": {**OAUTH, "oauth_token_endpoint": "{url}/token"}, "delay": {"/token": 3},
      "grant_on_a_thread": True, "max_latency": 0.5, "on_sigint": "default"},
     {**INTERRUPTED, **NEXT_ANSWERED, "paths": ["/token"],
      "thread": {"outcome": "answer", "authorization": "Bearer at-1"}, "grants": 1}),
    # The handler runs while the grant holds the provider's turn.
    ("handler that calls again during a grant",
     {"config": {**OAUTH, "oauth_token_endpoint": "{url}/token"}, "delay": {"/token": 2},
      "on_sigint": "call again"}, CALLED_AGAIN),
    # A second refresh would spend the refresh token the first one holds.
    ("handler that calls again during a refresh",
     {"config": LIMIT, "store": True, "delay": {"/token": 2}, "on_sigint": "call again"},
     {**CALLED_AGAIN, "again": {"outcome": "RuntimeError", "message": REFRESH_UNDER_WAY}}),
    # A call that goes without the stored token waits for nothing.
    ("handler that calls another origin during a refresh",
     {"config": LIMIT, "store": True, "delay": {"/token": 2}, "on_sigint": "call again",
      "again_elsewhere": True},
     {**CALLED_AGAIN, "again": {"outcome": "answer", "authorization": None}}),
    ("call from a log handler", {"config": {"url": "{url}"}, "inner": {**LIMIT, "url": "{url}/stalled"},
                                 "stall": ["/stalled" + ENGINE], "on_sigint": "default"},
     {"outcome": "answer", "inner": {"outcome": "KeyboardInterrupt", "message": ""}}),
    # The handler loses its record, not the interrupt: the outer call ends.
    ("call from a log handler that lets the interrupt pass",
     {"config": {**LIMIT, "url": "{url}"}, "inner": {**LIMIT, "url": "{url}/stalled"},
      "inner_uncaught": True, "stall": [ENGINE, "/stalled" + ENGINE], "on_sigint": "default"},
     {**INTERRUPTED, "next": {"outcome": "answer", "authorization": None}, "inner": None}),
]


SPECS = {name: spec for name, spec, _ in CASES}


@pytest.fixture(scope="module")
def children(tmp_path_factory):
    yield from start_children(tmp_path_factory, CHILD, CASES)


@pytest.mark.parametrize("name, expected", [(name, expected) for name, _, expected in CASES],
                         ids=[name for name, _, _ in CASES])
def test_a_waiting_call_answers_sigint(children, name, expected):
    result = result_of(children[name])
    assert {key: result[key] for key in expected} == expected, result
    if result["outcome"] != "answer":
        assert result["latency"] < SPECS[name].get("max_latency", 2), result


RECORD_CHILD = pathlib.Path(__file__).with_name("interrupting_record.py")
ENDED = {"same": True, "next": "answer"}

# name, what the child does, what its result holds
RECORD_CASES = [
    ("SIGTERM in the request's record", {"record": "POST", "raise": "SIGTERM"},
     {**ENDED, "outcome": "SystemExit", "runs": 1, "sent": 0}),
    ("SIGINT in the call's first record", {"record": "execute_nodes", "raise": "SIGINT"},
     {**ENDED, "outcome": "KeyboardInterrupt", "runs": 1, "sent": 0}),
    # Written with the lock held, before the request; the format is refused
    # only after it.
    ("SIGINT in the new client's record", {"record": "Orvik API client created",
                                           "raise": "SIGINT", "output_format": "none",
                                           "execute": True},
     {**ENDED, "outcome": "KeyboardInterrupt", "runs": 1, "sent": 0}),
    # Held back by the provider, written between the token and the request.
    ("SIGTERM in a stored-credential record", {"record": "Using fresh orvikctl",
                                               "raise": "SIGTERM", "store": True},
     {**ENDED, "outcome": "SystemExit", "runs": 1, "sent": 0}),
    # The answer is in, and given up.
    ("SIGINT in the answer's record", {"record": "Response from", "raise": "SIGINT"},
     {**ENDED, "outcome": "KeyboardInterrupt", "runs": 1, "sent": 1}),
    ("a BaseException of the handler's own", {"record": "POST", "raise": "BaseException"},
     {**ENDED, "outcome": "Halt", "sent": 0}),
    ("a call on a worker thread", {"record": "POST", "raise": "KeyboardInterrupt",
                                   "thread": "worker"},
     {**ENDED, "outcome": "KeyboardInterrupt", "main": None, "sent": 0}),
    # A signal handler's Exception looks like the log handler's own failure
    # there: either is the call's.
    ("an Exception of a SIGTERM handler", {"record": "POST", "raise": "SIGTERM",
                                           "signal_raises": "Terminated"},
     {**ENDED, "outcome": "Terminated", "runs": 1, "sent": 0}),
    ("an Exception of a SIGTERM handler in the answer's record",
     {"record": "Response from", "raise": "SIGTERM", "signal_raises": "Terminated"},
     {**ENDED, "outcome": "Terminated", "runs": 1, "sent": 1}),
    ("an Exception of the handler's own", {"record": "POST", "raise": "ValueError"},
     {**ENDED, "outcome": "ValueError", "sent": 0}),
    ("an Exception of the handler's own on a worker thread",
     {"record": "POST", "raise": "ValueError", "thread": "worker"},
     {**ENDED, "outcome": "ValueError", "main": None, "sent": 0}),
    # The handler's record is written first, but the record it has the
    # module write meets its exception before the handler raises its own.
    ("the first of two exceptions", {"record": "POST", "raise": "ValueError", "nested": True},
     {**ENDED, "outcome": "LookupError", "sent": 0}),
    ("the first of two exceptions, a signal's last",
     {"record": "POST", "raise": "SIGINT", "nested": True},
     {**ENDED, "outcome": "LookupError", "runs": 1, "sent": 0}),
]


@pytest.fixture(scope="module")
def record_children(tmp_path_factory):
    native_hooks.require_hooks()  # the children write records through a hook
    cases = [(name, {"thread": "main", **spec}, expected) for name, spec, expected in RECORD_CASES]
    yield from start_children(tmp_path_factory, RECORD_CHILD, cases)


@pytest.mark.parametrize("name, expected", [(name, expected) for name, _, expected in RECORD_CASES],
                         ids=[name for name, _, _ in RECORD_CASES])
def test_what_a_log_handler_lets_through_ends_the_call(record_children, name, expected):
    result = result_of(record_children[name])
    assert {key: result.get(key) for key in expected} == expected, result


# Which threads' calls run signal handlers while they wait: CPython's main
# thread's only, and after os.fork the child's, which is the forking one.
MAIN_THREAD_ONLY = """
import ctypes, json, os, sys, threading, warnings
sys.path[:0] = sys.argv[1:]
import _orvik_ext
warnings.simplefilter("ignore", DeprecationWarning)  # forking with threads
asks = ctypes.PyDLL(_orvik_ext.__file__).orvik_test_call_runs_signal_handlers


def on_a_thread(work):
    result = []
    thread = threading.Thread(target=lambda: result.append(work()))
    thread.start()
    thread.join()
    return result[0]


def in_a_child():
    read, write = os.pipe()
    if os.fork() == 0:
        os.write(write, json.dumps([asks(), on_a_thread(asks)]).encode())
        os._exit(0)
    os.wait()
    return json.loads(os.read(read, 100))


print(json.dumps({"main": asks(), "thread": on_a_thread(asks),
                  "forked by main": in_a_child(), "forked by a thread": on_a_thread(in_a_child)}))
"""


def test_only_the_main_threads_calls_run_signal_handlers(hooks_built):
    child = subprocess.run([sys.executable, "-c", MAIN_THREAD_ONLY, *sys.path],
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert json.loads(child.stdout) == {"main": 1, "thread": 0, "forked by main": [1, 0],
                                        "forked by a thread": [1, 0]}
