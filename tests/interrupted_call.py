"""One call to the stand-in engine that gets SIGINT 1 s after it starts, run
in a child interpreter so that the signal reaches nobody else.

Usage: python3 interrupted_call.py SPEC [PATH...]
SPEC is JSON; the PATHs go first on the module path. SPEC members:
- "config": OrvikConfig arguments; "{url}" in a value is the stand-in's URL;
- "store": write the command-line tool's store under $HOME, its context on
  the stand-in with expired credentials and the stand-in as OIDC issuer;
  an object instead of true may give the context a "clientSecret" and take
  the "refreshToken" away (false);
- "stall": request paths that get no answer during the first call;
- "delay": {path: seconds} to wait before answering during the first call;
- "chain": {"hops": n, "each": seconds}: during the first call the engine
  answers by a chain of n redirects, each answer after that many seconds;
- "signal_after": seconds from the start of the call to SIGINT (1 s);
- "on_sigint": "default", "quiet" (raises nothing),
  "raise" (raises LookupError) or "call again" (makes a call of its own
  with the same configuration and raises nothing; with "again_elsewhere",
  to the same stand-in by another origin, the host "localhost");
- "inner": OrvikConfig arguments of a call that a log handler makes on the
  first "POST" record; with "inner_uncaught", what that call raises leaves
  the handler;
- "grant_on_a_thread": another thread first makes a call with the same
  configuration, and the first call starts once that one's token request
  has arrived.

The stand-in serves discovery, a token endpoint ("at-1") and the engine
(the request echoed). The first call is TableBuilder.execute; then, with
nothing stalled or delayed and the default handler back, the same builder
and configuration make the next call. Prints one JSON object: "outcome"
(exception type or "answer"), "message", "latency" (seconds from the
signal to the end of the call), "handled" (when a handler of ours ran:
"while waiting" or "after an answer" to a delayed request, which is what a
handler run only once the call has returned sees), "paths" (requests of the
first call), "again"
and "inner" (outcomes of those calls), "warnings" (the module's records of
level WARNING or above), "next" (outcome of the next call), and with
"grant_on_a_thread", "thread" (the other thread's outcome) and "grants" (the
token requests of the whole run).
"""
import faulthandler
import json
import logging
import os
import signal
import sys
import threading
import time

spec = json.loads(sys.argv[1])
sys.path[:0] = sys.argv[2:]
# A call that never returns ends the child with every thread's stack shown.
faulthandler.dump_traceback_later(60, exit=True)

from _orvik_ext import OrvikConfig, TableBuilder, execute_nodes, sql_column  # noqa: E402
from engine_stand_in import StandIn, echo  # noqa: E402
from tool_store import write_tool_store  # noqa: E402

stalled = set(spec.get("stall", []))
delays = dict(spec.get("delay", {}))
chain = dict(spec.get("chain", {}))
released = threading.Event()
delayed_answers = []


def respond(request):
    if request.path in stalled:
        released.wait()
        return 503, {}, b""
    if chain and (request.path == "/api/v1/calculate/single" or request.path.startswith("/hop/")):
        time.sleep(chain["each"])
        hop = int(request.path[len("/hop/"):]) if request.path.startswith("/hop/") else 0
        if hop < chain["hops"]:
            return 302, {"Location": f"/hop/{hop + 1}"}, b""
        return 200, {"Content-Type": "application/json"}, b'{"result": {"headers": {}}}'
    if request.path in delays:
        time.sleep(delays[request.path])
        delayed_answers.append(request.path)
    if request.path == "/.well-known/openid-configuration":
        body = {"token_endpoint": engine.url + "/token"}
    elif request.path == "/token":
        body = {"access_token": "at-1", "token_type": "Bearer", "expires_in": 3600}
    else:
        return echo(request)
    return 200, {"Content-Type": "application/json"}, json.dumps(body).encode()


def outcome(call):
    """What `call` came to: its answer's Authorization header or its
    exception."""
    try:
        answer = call()
    except BaseException as error:  # noqa: B902 - KeyboardInterrupt is the point
        return {"outcome": type(error).__name__, "message": str(error)}
    return {"outcome": "answer", "authorization": answer["headers"].get("authorization")}


def make_config(arguments):
    return OrvikConfig(**{name: value.replace("{url}", engine.url) if isinstance(value, str)
                          else value for name, value in arguments.items()})


engine = StandIn(respond)
if spec.get("store"):
    stored = spec["store"] if isinstance(spec["store"], dict) else {}
    oidc = {"issuer": engine.url, "clientId": "app"}
    if "clientSecret" in stored:
        oidc["clientSecret"] = stored["clientSecret"]
    write_tool_store(
        os.environ["HOME"], engine.url,
        "accessToken: expired\n" + ("refreshToken: rt-1\n" if stored.get("refreshToken", True) else "")
        + "expiresAt: 2020-01-01T00:00:00+00:00\n", oidc=oidc)

warnings = []
inner = {}
inner_started = []


class Records(logging.Handler):
    def emit(self, record):
        if record.levelno >= logging.WARNING:
            warnings.append(record.getMessage())
        if "inner" in spec and record.getMessage().startswith("POST") and not inner_started:
            inner_started.append(True)
            inner_call = lambda: execute_nodes(document, "b", config=make_config(spec["inner"]))
            if spec.get("inner_uncaught"):
                inner_call()
            inner.update(outcome(inner_call))


logging.getLogger("_orvik_ext").addHandler(Records())
logging.getLogger("_orvik_ext").setLevel(logging.INFO)

config = make_config(spec.get("config", {}))
table = TableBuilder([sql_column("a", "Int", "v", "a")])
document = TableBuilder([sql_column("b", "Int", "v", "b")]).build_json()
signalled = []
handled = []
again = {}


def on_sigint(number, frame):
    handled.append("after an answer" if delayed_answers else "while waiting")
    if spec["on_sigint"] == "raise":
        raise LookupError("raised by the handler")
    if spec["on_sigint"] == "call again" and spec.get("again_elsewhere"):
        elsewhere = f"http://localhost:{engine.port}"
        again.update(outcome(lambda: TableBuilder([sql_column("b", "Int", "v", "b")]).execute(
            config=config, url=elsewhere)))
    elif spec["on_sigint"] == "call again":
        again.update(outcome(lambda: execute_nodes(document, "b", config=config)))


# Python leaves SIGINT ignored when it starts ignored, as in the background
# job of a shell script: the default handler is set here.
signal.signal(signal.SIGINT,
              signal.default_int_handler if spec["on_sigint"] == "default" else on_sigint)


def send_sigint():
    signalled.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)


on_a_thread = {}
if spec.get("grant_on_a_thread"):
    def granting():
        on_a_thread.update(outcome(lambda: TableBuilder([sql_column("c", "Int", "v", "c")]).execute(
            config=config)))

    granter = threading.Thread(target=granting)
    granter.start()
    while "/token" not in [request.path for request in engine.recorded()]:
        time.sleep(0.01)

threading.Timer(spec.get("signal_after", 1.0), send_sigint).start()
result = outcome(lambda: table.execute(config=config))
ended = time.monotonic()
result["latency"] = ended - signalled[0] if signalled else None
result["handled"] = handled[0] if handled else None
result["paths"] = [request.path for request in engine.recorded()]

stalled.clear()
delays.clear()
chain.clear()
signal.signal(signal.SIGINT, signal.default_int_handler)
result["next"] = outcome(lambda: table.execute(config=config))
result.update(again=again or None, inner=inner or None, warnings=warnings)
if spec.get("grant_on_a_thread"):
    granter.join()
    result.update(thread=on_a_thread,
                  grants=[request.path for request in engine.recorded()].count("/token"))
released.set()
engine.stop()
print(json.dumps(result))
