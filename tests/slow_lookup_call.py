"""Calls to the stand-in engine under a system resolver that the test's
shim (LD_PRELOAD) makes slow, run in a child interpreter so that the
signal reaches nobody else.

Usage: python3 slow_lookup_call.py SPEC [PATH...]
SPEC is JSON; the PATHs go first on the module path. SPEC members:
- "config": OrvikConfig arguments; "{port}" in a value is the stand-in's
  port (any name ending in ".slow.test" or ".fast.test" reaches it);
- "env": variables set before the first call (proxies), "{port}" as above;
- "signal_after": seconds from the start of the first call to SIGINT;
- "calls": how many calls are made one after the other (1);
- "left_behind": before them, that many calls at once, each to a host of
  its own ("leftN.slow.test") with a limit of 1 s.

The stand-in serves discovery (its token endpoint at 127.0.0.1), a token
endpoint and the engine, also as a proxy (the request echoed). Prints one
JSON object: "calls", each call's "outcome" (exception type or "answer")
and "message"; "elapsed", seconds of the first call; "latency", seconds
from the signal to its end; "paths", the requests the stand-in got; and
"lookups", the names the shim was asked for, sorted; "port", the
stand-in's; "connections", the number of the connection of each request
(the first accepted is 1).
"""
import faulthandler
import json
import os
import signal
import sys
import threading
import time

spec = json.loads(sys.argv[1])
sys.path[:0] = sys.argv[2:]
faulthandler.dump_traceback_later(60, exit=True)

from _orvik_ext import OrvikConfig, TableBuilder, sql_column  # noqa: E402
from engine_stand_in import StandIn, echo  # noqa: E402


def respond(request):
    if request.path.endswith("/.well-known/openid-configuration"):
        body = {"token_endpoint": f"http://127.0.0.1:{engine.port}/token"}
    elif request.path.endswith("/token"):
        body = {"access_token": "at-1", "token_type": "Bearer", "expires_in": 3600}
    else:
        return echo(request)
    return 200, {"Content-Type": "application/json"}, json.dumps(body).encode()


engine = StandIn(respond)


def filled(value):
    return value.replace("{port}", str(engine.port)) if isinstance(value, str) else value


for name, value in spec.get("env", {}).items():
    os.environ[name] = filled(value)
config = OrvikConfig(**{name: filled(value) for name, value in spec["config"].items()})
table = TableBuilder([sql_column("a", "Int", "v", "a")])
signal.signal(signal.SIGINT, signal.default_int_handler)
signalled = []


def send_sigint():
    signalled.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)


def leave(number):
    try:
        TableBuilder([sql_column("a", "Int", "v", "a")]).execute(config=OrvikConfig(
            url=f"http://left{number}.slow.test:{engine.port}", timeout_seconds=1))
    except RuntimeError:
        pass


leaving = [threading.Thread(target=leave, args=(number,))
           for number in range(spec.get("left_behind", 0))]
for thread in leaving:
    thread.start()
for thread in leaving:
    thread.join()

calls = []
elapsed = None
for number in range(spec.get("calls", 1)):
    timer = None
    if number == 0 and "signal_after" in spec:
        timer = threading.Timer(spec["signal_after"], send_sigint)
        timer.start()
    started = time.monotonic()
    try:
        answer = table.execute(config=config)
        calls.append({"outcome": "answer"})
    except BaseException as error:  # noqa: B902 - KeyboardInterrupt is the point
        calls.append({"outcome": type(error).__name__, "message": str(error)})
    ended = time.monotonic()
    if timer is not None:
        timer.cancel()
    if number == 0:
        elapsed = ended - started
        latency = ended - signalled[0] if signalled else None

try:
    with open(os.environ["ORVIK_TEST_LOOKUP_LOG"]) as log:
        lookups = sorted(log.read().split())
except FileNotFoundError:  # the shim was asked for no name
    lookups = []
paths = [request.path for request in engine.recorded()]
connections = [request.connection for request in engine.recorded()]
engine.stop()
print(json.dumps({"calls": calls, "elapsed": elapsed, "latency": latency, "paths": paths,
                  "lookups": lookups, "port": engine.port, "connections": connections}))
