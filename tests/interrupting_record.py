"""One call whose log handler meets an exception for one of the call's
records, run in a child interpreter so that the signals it sends reach
nobody else.

Usage: python3 interrupting_record.py SPEC [PATH...]
SPEC is JSON; the PATHs go first on the module path. SPEC members:
- "record": the start of the record's message;
- "raise": what happens in the handler for that record: "SIGINT" or
  "SIGTERM" (the process signals itself; the signal's handler, counting its
  runs, raises KeyboardInterrupt or SystemExit), "KeyboardInterrupt",
  "BaseException" or "ValueError" (raised by the handler itself);
- "signal_raises": "Terminated": the signal's handler raises an Exception
  of that name instead;
- "nested": before it raises, the handler has the module write another
  record (through its test hook), whose handler raises LookupError;
- "thread": "main" or "worker", the thread that makes the call;
- "store": the call takes a fresh token from the command-line tool's store
  under $HOME (else it sends a configured one);
- "output_format": of the call (not of the next one);
- "execute": the call is TableBuilder.execute (else execute_nodes).

The call goes to a stand-in engine that echoes. Prints one
JSON object: "outcome" (exception type or "answer"), "same" (whether the
call raised the very object raised in the handler), "runs" (signal handler
runs), "sent" (requests that reached the engine), "main" (what the main
thread met while a worker called) and "next" (the outcome of a next call
with nothing raised).
"""
import faulthandler
import ctypes
import json
import logging
import os
import signal
import sys
import threading

spec = json.loads(sys.argv[1])
sys.path[:0] = sys.argv[2:]
faulthandler.dump_traceback_later(60, exit=True)

import _orvik_ext  # noqa: E402
from _orvik_ext import OrvikConfig, TableBuilder, execute_nodes, sql_column  # noqa: E402
from engine_stand_in import StandIn  # noqa: E402
from tool_store import write_tool_store  # noqa: E402

engine = StandIn()
if spec.get("store"):
    write_tool_store(os.environ["HOME"], engine.url, "accessToken: stored\n")
    config = OrvikConfig()
else:
    config = OrvikConfig(url=engine.url, auth_token="Bearer t")

runs = []
raised = []
armed = [True]


class Terminated(Exception):
    pass


def on_signal(number, frame):
    runs.append(number)
    if spec.get("signal_raises") == "Terminated":
        error = Terminated()
    else:
        error = KeyboardInterrupt() if number == signal.SIGINT else SystemExit(3)
    raised.append(error)
    raise error


signal.signal(signal.SIGINT, on_signal)
signal.signal(signal.SIGTERM, on_signal)


# The module's test hook that writes a record, called with the interpreter
# lock held.
write_record = ctypes.PyDLL(_orvik_ext.__file__).orvik_test_log
write_record.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
write_record.restype = None
NESTED = "a record written by a handler"


class Raising(logging.Handler):
    def emit(self, record):
        if record.getMessage() == NESTED:
            error = LookupError("from the nested record's handler")
            raised.append(error)
            raise error
        if not (armed[0] and record.getMessage().startswith(spec["record"])):
            return
        armed[0] = False
        if spec.get("nested"):
            write_record(2, b"_orvik_ext::nested", NESTED.encode())
        how = spec["raise"]
        if how.startswith("SIG"):
            os.kill(os.getpid(), getattr(signal, how))
            # The signal's handler runs here, at the latest.
            sum(range(10))
            return
        error = {"KeyboardInterrupt": KeyboardInterrupt, "ValueError": ValueError,
                 "BaseException": type("Halt", (BaseException,), {})}[how]("from the handler")
        raised.append(error)
        raise error


logging.getLogger("_orvik_ext").addHandler(Raising())
logging.getLogger("_orvik_ext").setLevel(logging.DEBUG)
table = TableBuilder([sql_column("a", "Int", "v", "a")])
document = table.build_json()


def outcome(output_format=None):
    try:
        if spec.get("execute"):
            table.execute(config=config, output_format=output_format)
        else:
            execute_nodes(document, "a", config=config, output_format=output_format)
    except BaseException as error:  # noqa: B902 - the point
        return {"outcome": type(error).__name__, "same": bool(raised) and error is raised[0]}
    return {"outcome": "answer"}


result = {}
first = spec.get("output_format")
if spec["thread"] == "main":
    result.update(outcome(first))
else:
    worker = threading.Thread(target=lambda: result.update(outcome(first)))
    try:
        worker.start()
        worker.join()
        result["main"] = None
    except BaseException as error:  # noqa: B902
        result["main"] = type(error).__name__
        worker.join()
result.update(runs=len(runs), sent=len(engine.recorded()))
result["next"] = outcome()["outcome"]
engine.stop()
print(json.dumps(result))
