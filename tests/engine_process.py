"""The stand-in engine in a process of its own, for tests that fork.

A child of `fork` has only the thread that forked. Were the engine's threads
in the test's process, one of them starting or ending as the test forks
could leave a lock of a sanitizer's runtime held in the child for good (the
runtime of this machine's compiler registers no fork handlers). Here the
test's process runs only the threads the test starts itself.

Requests are answered as the stand-in's `echo` does; those whose caller
starts with "thread" are answered after 0.3 s, and `wait_held` tells when
one is being held. `recorded` gives the requests, `ended` the connections
whose end the engine read.
"""
import json
import os
import select
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

from engine_stand_in import Request

SERVER = r'''
import json, sys, time
sys.path.insert(0, sys.argv[1])
from engine_stand_in import StandIn, echo

def respond(request):
    if request.path == "/ended":
        return 200, {"Content-Type": "application/json"}, json.dumps(server.ended()).encode()
    if request.path == "/recorded":
        recorded = [{"connection": r.connection, "path": r.path, "headers": r.headers,
                     "body": r.body.decode()} for r in server.recorded() if r.path != "/recorded"]
        return 200, {"Content-Type": "application/json"}, json.dumps(recorded).encode()
    if request.json()["params"].get("caller", "").startswith("thread"):
        print("held", flush=True)
        time.sleep(0.3)
    return echo(request)

server = StandIn(respond)
print(server.port, flush=True)
sys.stdin.read()
'''


class EngineProcess:
    def __init__(self):
        self._process = subprocess.Popen(
            [sys.executable, "-c", SERVER, str(Path(__file__).parent)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self._out = self._process.stdout.fileno()
        self._pending = b""
        self.port = int(self._line(10))
        self.url = f"http://127.0.0.1:{self.port}"

    def _line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._out], [], [], left)[0]:
                raise TimeoutError("the stand-in engine said nothing")
            chunk = os.read(self._out, 4096)
            if not chunk:
                raise EOFError("the stand-in engine ended")
            self._pending += chunk
        line, _, self._pending = self._pending.partition(b"\n")
        return line.decode()

    def wait_held(self, timeout=10):
        """Waits for a request held from now on (one held before is passed over)."""
        while select.select([self._out], [], [], 0)[0]:
            self._pending += os.read(self._out, 4096)
        self._pending = b""
        assert self._line(timeout) == "held"

    def recorded(self):
        with urllib.request.urlopen(self.url + "/recorded", timeout=10) as answer:
            records = json.load(answer)
        requests = []
        for record in records:
            request = Request("POST", record["path"], record["headers"], record["body"].encode())
            request.connection = record["connection"]
            requests.append(request)
        return requests

    def ended(self):
        """The connections whose end the engine read, by number."""
        with urllib.request.urlopen(self.url + "/ended", timeout=10) as answer:
            return json.load(answer)

    def stop(self):
        self._process.kill()
        self._process.wait()
        self._process.stdin.close()
        self._process.stdout.close()
