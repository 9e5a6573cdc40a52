"""execute_nodes against a local engine stand-in, measured in one run.

The engine is nginx (one process, pinned on one core) answering a small JSON
answer and a 58 MB one from memory and disk; the calls run pinned on another
core. Only the throughput section uses a Python stand-in, which can wait.

Prints (goals in brackets):
1. per-call time of `execute_nodes` with a small answer against `requests`
   posting the same body and reading it with `.json()` (pooled session, and
   plain `requests.post` for reference) [at most 1.0x];
2. throughput of 8 threads against 1 thread, the engine answering each call
   after 50 ms [at least 6x];
3. the 58 MB JSON answer turned into Python objects, against `json.loads`
   and `orjson.loads` of the same bytes, collector on [faster than both]:
   the conversion alone; and the whole call against `json.loads` of the
   whole answer [at most 0.45x], and against `requests` with either reader.

`--compare DIR OLD [OLD...]` measures modules built elsewhere instead, each
loaded from its directory in a fresh child process of its own (all pinned on
the same core), the children called in turn round by round, and prints:
(a) the per-call time of `execute_nodes` and of `TableBuilder.execute` with
    the small answer, on the main thread and on another thread, in wall-clock
    time and in the CPU time of the calling process: the ratio DIR / OLD,
    the median of the rounds' ratios and their range;
(b) for each module, the whole call with the 58 MB answer against
    `json.loads` of the same bytes, alternated: median and range;
(c) the per-call time of `execute_nodes` on the main thread by the way it
    authenticates: a configured token; an OAuth token (cached, granted by
    nginx's /token at the first call); the command-line tool's stored token
    (cached); that store with a request to another origin than its server
    (the token withheld, with a warning); and its expired token that nothing
    renews (the store read by every call, with a warning): ratios as (a);
(d) the per-call time of `execute_nodes` on the main thread with the engine
    named by a host name that the system resolves to 127.0.0.1 (the
    machine's own name, say), its answer kept between calls: ratios as (a);
(e) the per-call time of `execute_nodes` with a new configuration, and so a
    new client (its transport, its connection), for each call, dropped after
    it: on the main thread, with 1,000, 3,000 and 10,000 more files held
    open; by 4 threads at once; and, in wall-clock time only, with 10,000
    files open while a thread of the program's opens and closes a file
    without pause on a core of its own: ratios as (a);
(f) the time of `os.fork()` until the child, which ends at once, is reaped,
    with 1, 3 and 10 clients holding their connections: ratios as (a).
The parent never loads a module, and each child checks that it maps its own
module's file and no other: two builds in one process would bind each
other's exported C++ symbols (GNU-unique ones among them) to the first one
loaded, and time one tree's code for the other's.

Usage: python3 bench/execute_bench.py [MODULE_DIR]
       python3 bench/execute_bench.py --compare DIR OLD [--rounds N] [--calls N]
MODULE_DIR goes first on the module path (e.g. build/<name>/py_orvik).
`--engine-cpu` and `--client-cpu` choose the cores (by default the last two
this process may use). requests and orjson come from PyPI.
"""

import argparse
import ctypes
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

PATH = "/api/v1/calculate/single"
SMALL = b'{"result": {"rows": [[1, "a", 2.5], [2, "b", 3.5]], "columns": ["i", "s", "x"]}}'
TOKEN = '{"access_token": "t", "token_type": "Bearer", "expires_in": 3600}'


def big_answer():
    """About 58 MB of records such as a calculation answers with."""
    rows = []
    i = 0
    size = 0
    while size < 50_000_000:
        row = {"id": i, "region": f"region-{i % 97}", "product": f"product \u00e9 {i % 1013}",
               "amount": i * 1.25, "count": i % 1000, "flag": i % 3 == 0, "note": None,
               "tags": ["a", "bb", "ccc"]}
        rows.append(row)
        size += 140
        i += 1
    return json.dumps({"result": rows}).encode()


class Nginx:
    """nginx on 127.0.0.1 with its one process pinned on `cpu`: the small
    answer at /small + PATH, the file big.json at /big + PATH (a POST to a
    file is refused, and the refusal is turned into that file, read by GET)."""

    def __init__(self, folder, big, cpu):
        from peer_servers import nginx_server
        (folder / "big.json").write_bytes(big)
        small = SMALL.decode().replace("\\", "\\\\").replace("'", "\\'")
        self.peer = nginx_server(folder, lambda port: f"""
    listen 127.0.0.1:{port};
    keepalive_requests 1000000000;
    keepalive_timeout 600s;
    default_type application/json;
    location = /small{PATH} {{ return 200 '{small}'; }}
    location = /token {{ return 200 '{TOKEN}'; }}
    location = /big{PATH} {{ error_page 405 =200 /big.json; return 405; }}
    location = /big.json {{ internal; root {folder}; }}
""")
        os.sched_setaffinity(self.peer.process.pid, {cpu})
        self.cpu = cpu
        self.url = f"http://127.0.0.1:{self.peer.port}"

    def close(self):
        self.peer.stop()


def serve_slow():
    """The Python stand-in that answers each call after 50 ms, until its
    standard input closes."""
    from engine_stand_in import StandIn

    def respond(request):
        time.sleep(0.05)
        return 200, {"Content-Type": "application/json"}, SMALL
    server = StandIn(respond)
    print(server.url, flush=True)
    sys.stdin.read()
    server.stop()


class SlowEngine:
    def __init__(self):
        self.process = subprocess.Popen([sys.executable, __file__, "--serve-slow"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def best_of(runs, function):
    """The shortest of `runs` runs, in seconds."""
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def loopback_name():
    """A name other than localhost that the system resolves to 127.0.0.1
    alone (the machine's own name, as /etc/hosts often has it), or None."""
    import socket
    for name in (socket.gethostname(), socket.getfqdn()):
        try:
            found = {info[4][0] for info in socket.getaddrinfo(name, None)}
        except OSError:
            continue
        if name != "localhost" and found == {"127.0.0.1"}:
            return name
    return None


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def spread(values):
    """Median and range, as "m (low-high)"."""
    return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"


# The ways a call authenticates in (c): the configuration's arguments and
# the command-line tool's store ((server, credentials) in a home of its own).
FAR = "2999-01-01T00:00:00Z"
AUTHENTICATIONS = {
    "token": ({"auth_token": "Bearer t"}, None),
    "OAuth": ({"oauth_client_id": "app", "oauth_token_endpoint": "{engine}/token"}, None),
    "stored": ({}, ("{engine}", f"accessToken: stored\nexpiresAt: {FAR}\n")),
    "stored, other origin": ({}, ("{elsewhere}", f"accessToken: stored\nexpiresAt: {FAR}\n")),
    "stored, expired": ({}, ("{engine}", "accessToken: old\nexpiresAt: 2000-01-01T00:00:00Z\n")),
}


class Calls:
    """One module's execute_nodes and execute with a small plan, against an
    engine; `homes` is a folder for the tool's stores of (c)."""

    def __init__(self, module, url, homes=None, named_url=None):
        table = module.TableBuilder([module.sql_column("amount", "Float", "sales", "amount")])
        self.table = table
        self.document = table.build_json()
        self.target = json.loads(self.document)[-1]["name"]
        self.params = {"year": 2024}
        self.execute_nodes = module.execute_nodes
        self.small = module.OrvikConfig(url=url + "/small")
        self.big = module.OrvikConfig(url=url + "/big")
        self.named = module.OrvikConfig(url=named_url + "/small") if named_url else None
        self.authenticated = {}
        if homes is not None:
            self.authenticate(module, url, pathlib.Path(homes))

    def authenticate(self, module, url, homes):
        """A configuration per way of (c), its client built (with the store
        of its own home, which the client keeps) by a first call."""
        from tool_store import write_tool_store
        port = url.rsplit(":", 1)[1]
        names = {"engine": url, "elsewhere": f"http://localhost:{port}"}
        home = os.environ.get("HOME")
        try:
            for number, (name, (arguments, store)) in enumerate(AUTHENTICATIONS.items()):
                os.environ["HOME"] = str(homes / str(number))
                if store is not None:
                    server, credentials = store
                    write_tool_store(os.environ["HOME"], server.format(**names), credentials)
                config = module.OrvikConfig(url=url + "/small", **{
                    key: value.format(**names) for key, value in arguments.items()})
                self.execute_nodes(self.document, self.target, self.params, config)
                self.authenticated[name] = config
        finally:
            if home is None:
                os.environ.pop("HOME", None)
            else:
                os.environ["HOME"] = home

    def body(self):
        """The request body execute_nodes sends, for requests to send."""
        return json.dumps({"graph_nodes": json.loads(self.document),
                           "target_node_name": self.target, "params": self.params},
                          separators=(",", ":"))

    def small_calls(self, count, function="execute_nodes", authentication=None, named=False):
        config = self.authenticated[authentication] if authentication else self.small
        if named:
            config = self.named
        if function == "execute":
            for _ in range(count):
                self.table.execute(params=self.params, config=config)
            return
        for _ in range(count):
            self.execute_nodes(self.document, self.target, self.params, config)

    def small_calls_timed(self, count, function, on_thread, authentication=None, named=False):
        """Wall-clock and CPU seconds (of the whole process) per call of
        `count` calls of `function`, on this thread or another."""
        def work():
            start, cpu = time.perf_counter(), time.process_time()
            self.small_calls(count, function, authentication, named)
            seconds.extend([(time.perf_counter() - start) / count,
                            (time.process_time() - cpu) / count])
        seconds = []
        if on_thread:
            thread = threading.Thread(target=work)
            thread.start()
            thread.join()
        else:
            work()
        return seconds

    def big_call(self):
        return self.execute_nodes(self.document, self.target, self.params, self.big)

    def big_against_loads(self, body, runs):
        """The whole call with the big answer and json.loads of its bytes,
        alternated `runs` times: [(call seconds, json.loads seconds)]."""
        pairs = []
        for _ in range(runs):
            call = timed(self.big_call)
            loads = timed(lambda: json.loads(body))
            pairs.append((call, loads))
        return pairs


def loaded_modules():
    """The files of every _orvik_ext this process maps."""
    with open("/proc/self/maps", encoding="utf-8") as maps:
        return {os.path.realpath(line.split(None, 5)[5].strip()) for line in maps
                if len(line.split(None, 5)) == 6 and "_orvik_ext" in line.split(None, 5)[5]}


def worker(directory, url, big_path, cpu, homes, named_url):
    """A child of --compare: the module of `directory`, answering the
    parent's requests line by line (JSON) until its input ends."""
    os.sched_setaffinity(0, {cpu})
    sys.path.insert(0, directory)
    import _orvik_ext
    found = os.path.dirname(os.path.realpath(_orvik_ext.__file__))
    if found != os.path.realpath(directory):
        raise SystemExit(f"{directory}: the module was loaded from {found}")
    if loaded_modules() != {os.path.realpath(_orvik_ext.__file__)}:
        raise SystemExit(f"{directory}: this process maps {sorted(loaded_modules())}")
    # A home without the tool's store for the configurations of (a) and (b).
    # The stores' warnings of (c) are written, to no handler, as in a program
    # that set no logging up.
    os.environ["HOME"] = os.path.join(homes, "plain")
    calls = Calls(_orvik_ext, url, homes, named_url)
    calls.small_calls(500)  # client built, connection open, caches warm
    if named_url:
        calls.small_calls(500, named=True)
    calls.small_calls(500, "execute")
    for authentication in AUTHENTICATIONS:
        calls.small_calls(200, authentication=authentication)
    body = pathlib.Path(big_path).read_bytes()
    held = []  # the files of (e), opened for the whole process
    kept = []  # the configurations of (f), their clients connected
    print(json.dumps({"module": found}), flush=True)
    for line in sys.stdin:
        request = json.loads(line)
        if request["op"] == "small":
            answer = calls.small_calls_timed(request["calls"], request["function"],
                                             request["thread"], request.get("authentication"),
                                             request.get("named", False))
        elif request["op"] == "new_clients":
            answer = new_clients_timed(_orvik_ext, calls, held, **request["args"])
        elif request["op"] == "forks":
            answer = forks_timed(_orvik_ext, calls, kept, **request["args"])
        else:
            answer = calls.big_against_loads(body, request["runs"])
        print(json.dumps(answer), flush=True)


def new_clients_timed(module, calls, held, count, threads, files, churn_cpu=None):
    """Wall-clock and CPU seconds per call of `count` calls, each with a
    client of its own, on `threads` threads, with `files` files held open
    by the process (and, given `churn_cpu`, a thread opening and closing a
    file without pause on that core)."""
    while len(held) < files:
        held.append(os.open("/dev/null", os.O_RDONLY | os.O_CLOEXEC))
    while len(held) > files:
        os.close(held.pop())
    stop = threading.Event()

    def churn():
        os.sched_setaffinity(threading.get_native_id(), {churn_cpu})
        while not stop.is_set():
            os.close(os.open("/dev/null", os.O_RDONLY | os.O_CLOEXEC))

    def work(share):
        for _ in range(share):
            config = module.OrvikConfig(url=calls.small.url)
            calls.execute_nodes(calls.document, calls.target, calls.params, config)

    churner = threading.Thread(target=churn) if churn_cpu is not None else None
    if churner:
        churner.start()
    workers = [threading.Thread(target=work, args=(count // threads,)) for _ in range(threads)]
    start, cpu = time.perf_counter(), time.process_time()
    if threads == 1:
        work(count)
    else:
        for thread in workers:
            thread.start()
        for thread in workers:
            thread.join()
    seconds = [(time.perf_counter() - start) / count, (time.process_time() - cpu) / count]
    if churner:
        stop.set()
        churner.join()
    return seconds


def forks_timed(module, calls, kept, count, clients):
    """Wall-clock and CPU seconds (of the parent) per fork of `count` forks,
    each child ending at once and reaped, with `clients` clients that hold
    their connections."""
    while len(kept) < clients:
        config = module.OrvikConfig(url=calls.small.url)
        calls.execute_nodes(calls.document, calls.target, calls.params, config)
        kept.append(config)
    del kept[clients:]
    start, cpu = time.perf_counter(), time.process_time()
    for _ in range(count):
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        os.waitpid(pid, 0)
    return [(time.perf_counter() - start) / count, (time.process_time() - cpu) / count]


class Child:
    def __init__(self, directory, url, big_path, cpu, homes, named_url):
        self.directory = directory
        self.process = subprocess.Popen(
            [sys.executable, __file__, "--worker", directory, url, str(big_path), str(cpu),
             str(homes), named_url],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ask_line()

    def ask_line(self):
        line = self.process.stdout.readline()
        if not line:
            raise SystemExit(f"{self.directory}: the child process ended")
        return json.loads(line)

    def ask(self, **request):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        return self.ask_line()

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def ratios_in_turn(children, rounds, first, op="small", unit="call", wall_only=False,
                   **request):
    """Each child's per-call seconds of `request` for `rounds` rounds, the
    children in turn (the order turns each round), printed against the
    first's: wall-clock and CPU time, median (range) of the rounds' ratios."""
    times = [[] for _ in children]
    for turn in range(rounds):
        for k in range(len(children)):
            which = (turn + k) % len(children)
            times[which].append(children[which].ask(op=op, **request))
    wall = [[t[0] for t in found] for found in times]
    cpu_time = [[t[1] for t in found] for found in times]
    cpu_text = lambda number: (
        "" if wall_only else f", CPU {statistics.median(cpu_time[number]) * 1e6:.1f} us")
    print(f"{first}{statistics.median(wall[0]) * 1e6:.1f} us a {unit}{cpu_text(0)}")
    for number in range(1, len(children)):
        ratio = lambda mine: spread([a / b for a, b in zip(mine[0], mine[number])])
        print(f"    [{number}] {statistics.median(wall[number]) * 1e6:.1f} us{cpu_text(number)}; "
              f"ratio {ratio(wall)}" + ("" if wall_only else f", CPU {ratio(cpu_time)}"))


def compare(directories, engine, big_path, cpu, rounds, calls, churn_cpu=None):
    homes = big_path.parent / "homes"
    name = loopback_name()
    named_url = f"http://{name}:{engine.peer.port}" if name else ""
    children = [Child(directory, engine.url, big_path, cpu, homes / str(number), named_url)
                for number, directory in enumerate(directories)]
    try:
        first, others = directories[0], directories[1:]
        print(f"{first} (calls on CPU {cpu}, nginx on CPU {engine.cpu}) against:")
        for number, other in enumerate(others, 1):
            print(f"  [{number}] {other}")
        print(f"(a) per call, small answer: {rounds} rounds of {calls} calls per module, "
              f"function and thread, the modules in turn (the order turns each round); the "
              f"ratio {first} / other per round in wall-clock time and in the CPU time of the "
              f"calling process (which the engine's work, the waits and other programs "
              f"disturb less), median (range). Below 1 favours {first}.")
        for function in ("execute_nodes", "execute"):
            for on_thread in (False, True):
                ratios_in_turn(children, rounds,
                               f"  {function}, "
                               f"{'another thread' if on_thread else 'main thread'}: ",
                               calls=calls, function=function, thread=on_thread)
        runs = max(3, rounds // 2)
        print(f"(b) whole call with the {big_path.stat().st_size / 1e6:.0f} MB answer against "
              f"json.loads of the same bytes, alternated {runs} times per module, modules in "
              f"turn: the ratio, median (range) [goal <= 0.45x]")
        pairs = [[] for _ in children]
        for turn in range(runs):
            for k in range(len(children)):
                which = (turn + k) % len(children)
                pairs[which] += children[which].ask(op="big", runs=1)
        for directory, found in zip(directories, pairs):
            ratios = [call / loads for call, loads in found]
            print(f"  {directory}: call {statistics.median(c for c, _ in found) * 1e3:.0f} ms, "
                  f"json.loads {statistics.median(l for _, l in found) * 1e3:.0f} ms, "
                  f"ratio {spread(ratios)}")
        print(f"(c) per call of execute_nodes on the main thread by the way it authenticates: "
              f"{rounds} rounds of {calls} calls per module, the modules in turn; ratios as "
              f"(a)")
        for authentication in AUTHENTICATIONS:
            ratios_in_turn(children, rounds, f"  {authentication}: ", calls=calls,
                           function="execute_nodes", thread=False,
                           authentication=authentication)
        if name:
            print(f"(d) per call of execute_nodes on the main thread, the engine named "
                  f"{name}: ratios as (a)")
            ratios_in_turn(children, rounds, f"  {name}: ", calls=calls,
                           function="execute_nodes", thread=False, named=True)
        else:
            print("(d) left out: no name of this machine's resolves to 127.0.0.1 alone")
        new_calls = max(40, calls // 10)
        print(f"(e) per call of execute_nodes with a new client each: {rounds} rounds of "
              f"{new_calls} calls per module; ratios as (a)")
        for files in (1000, 3000, 10000):
            ratios_in_turn(children, rounds, f"  main thread, {files} files open: ",
                           op="new_clients", args=dict(count=new_calls, threads=1, files=files))
        ratios_in_turn(children, rounds, "  4 threads at once: ", op="new_clients",
                       args=dict(count=new_calls, threads=4, files=0))
        if churn_cpu is not None:
            ratios_in_turn(children, rounds,
                           f"  10000 files open, a thread opening and closing one on CPU "
                           f"{churn_cpu} (wall-clock only): ", op="new_clients", wall_only=True,
                           args=dict(count=new_calls, threads=1, files=10000,
                                     churn_cpu=churn_cpu))
        forks = max(20, calls // 50)
        print(f"(f) per fork, the child ending at once: {rounds} rounds of {forks} forks per "
              f"module; ratios as (a)")
        for clients in (1, 3, 10):
            ratios_in_turn(children, rounds, f"  {clients} clients connected: ", op="forks",
                           unit="fork", args=dict(count=forks, clients=clients))
    finally:
        for child in children:
            child.close()


def single(engine, body_bytes, client_cpu):
    import orjson
    import requests

    import _orvik_ext
    from _orvik_ext import OrvikConfig, execute_nodes

    everywhere = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {client_cpu})
    calls = Calls(_orvik_ext, engine.url)
    body = calls.body()
    headers = {"Content-Type": "application/json", "Accept": "application/json"}

    # 1. Per-call overhead.
    url = engine.url + "/small" + PATH
    session = requests.Session()
    count = 2000
    ours = lambda: calls.small_calls(count)
    pooled = lambda: [session.post(url, data=body, headers=headers).json() for _ in range(count)]
    plain = lambda: [requests.post(url, data=body, headers=headers).json()
                     for _ in range(count // 4)]
    ours()  # warm-up: client built, connections open
    pooled()
    ours_t = best_of(5, ours)
    pooled_t = best_of(5, pooled)
    plain_t = best_of(3, plain)
    ours_call, pooled_call, plain_call = ours_t / count, pooled_t / count, plain_t / (count // 4)
    print(f"1. per call, small answer: execute_nodes {ours_call * 1e6:.0f} us, "
          f"requests.Session.post+.json() {pooled_call * 1e6:.0f} us, "
          f"requests.post+.json() {plain_call * 1e6:.0f} us")
    print(f"   ratio execute_nodes / requests (session): {ours_call / pooled_call:.2f}x "
          f"(goal <= 1.0x); / requests.post: {ours_call / plain_call:.2f}x")

    # 2. Threads against an engine that answers after 50 ms.
    os.sched_setaffinity(0, everywhere)
    slow = SlowEngine()
    try:
        config = OrvikConfig(url=slow.url)
        per_thread = 20
        execute_nodes(calls.document, calls.target, calls.params, config)

        def run(threads):
            workers = [threading.Thread(
                target=lambda: [execute_nodes(calls.document, calls.target, calls.params, config)
                                for _ in range(per_thread)]) for _ in range(threads)]
            start = time.perf_counter()
            for thread in workers:
                thread.start()
            for thread in workers:
                thread.join()
            return threads * per_thread / (time.perf_counter() - start)

        one = run(1)
        eight = run(8)
        print(f"2. throughput with a 50 ms engine: 1 thread {one:.1f} calls/s, "
              f"8 threads {eight:.1f} calls/s, ratio {eight / one:.2f}x (goal >= 6x)")
    finally:
        slow.close()
    os.sched_setaffinity(0, {client_cpu})

    # 3. The big JSON answer.
    inner = json.dumps(json.loads(body_bytes)["result"]).encode()
    library = ctypes.PyDLL(_orvik_ext.__file__)
    hook = library.orvik_test_json_answer_to_python
    hook.argtypes = [ctypes.c_char_p, ctypes.c_ssize_t]
    hook.restype = ctypes.py_object
    assert hook(inner, len(inner)) == json.loads(inner)
    ours_t = best_of(3, lambda: hook(inner, len(inner)))
    std_t = best_of(3, lambda: json.loads(inner))
    or_t = best_of(3, lambda: orjson.loads(inner))
    print(f"3. {len(inner) / 1e6:.0f} MB JSON to Python objects (collector on): ours "
          f"{ours_t * 1e3:.0f} ms, json.loads {std_t * 1e3:.0f} ms, "
          f"orjson.loads {or_t * 1e3:.0f} ms")
    print(f"   ratio ours / json.loads {ours_t / std_t:.2f}x, ours / orjson.loads "
          f"{ours_t / or_t:.2f}x (goal < 1 for both)")
    pairs = calls.big_against_loads(body_bytes, 5)
    whole_t = min(call for call, _ in pairs)
    print(f"   whole call with the {len(body_bytes) / 1e6:.0f} MB answer: execute_nodes "
          f"{whole_t * 1e3:.0f} ms, / json.loads of the same bytes "
          f"{spread([call / loads for call, loads in pairs])}x (median, range; goal <= 0.45x)")
    url = engine.url + "/big" + PATH
    req_t = best_of(3, lambda: json.loads(
        session.post(url, data=body, headers=headers).content)["result"])
    reqor_t = best_of(3, lambda: orjson.loads(
        session.post(url, data=body, headers=headers).content)["result"])
    print(f"   requests+json.loads {req_t * 1e3:.0f} ms ({whole_t / req_t:.2f}x), "
          f"requests+orjson.loads {reqor_t * 1e3:.0f} ms ({whole_t / reqor_t:.2f}x)")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--serve-slow":
        return serve_slow()
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        directory, url, big_path, cpu, homes, named_url = sys.argv[2:8]
        return worker(directory, url, big_path, int(cpu), homes, named_url)
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("module_dir", nargs="?", help="goes first on the module path")
    parser.add_argument("--compare", nargs="+", metavar="DIR",
                        help="directories holding built modules, the first against the others")
    parser.add_argument("--rounds", type=int, default=10, help="rounds of --compare")
    parser.add_argument("--calls", type=int, default=2000, help="calls per round of --compare")
    cpus = sorted(os.sched_getaffinity(0))
    parser.add_argument("--engine-cpu", type=int, default=cpus[-1])
    parser.add_argument("--client-cpu", type=int, default=cpus[-2 if len(cpus) > 1 else -1])
    parser.add_argument("--churn-cpu", type=int, default=cpus[-3] if len(cpus) > 2 else None,
                        help="the core of (e)'s thread opening and closing files")
    options = parser.parse_args()
    if options.module_dir:
        sys.path.insert(0, str(pathlib.Path(options.module_dir).resolve()))
    body = big_answer()
    with tempfile.TemporaryDirectory(prefix="execute_bench.") as folder:
        engine = Nginx(pathlib.Path(folder), body, options.engine_cpu)
        try:
            if options.compare:
                compare(options.compare, engine, pathlib.Path(folder) / "big.json",
                        options.client_cpu, options.rounds, options.calls, options.churn_cpu)
            else:
                single(engine, body, options.client_cpu)
        finally:
            engine.close()


if __name__ == "__main__":
    main()
