"""execute_nodes against the loopback stand-in engine, measured in one run.

Prints three ratios (goals in brackets):
1. per-call time of `execute_nodes` with a small answer against `requests`
   posting the same body and reading it with `.json()` (pooled session, and
   plain `requests.post` for reference) [at most 1.0x];
2. throughput of 8 threads against 1 thread, the engine answering each call
   after 50 ms [at least 6x];
3. a 50 MB JSON answer turned into Python objects, against `json.loads` and
   `orjson.loads` of the same bytes, collector on [faster than both]; both
   the conversion alone and the whole call are shown.

The engine runs in a separate process so that it does not compete for this
interpreter's lock.

Usage: python3 bench/execute_bench.py [MODULE_DIR]
MODULE_DIR goes first on the module path (e.g. build/<name>/py_orvik).
requests and orjson come from PyPI.

`--compare DIR DIR` prints instead the per-call cost of `TableBuilder.execute`
with a small answer, logging at its defaults, of the module in the first
directory against the one in the second: the CPU time of the calling process
(all its threads; the engine's work and the waits are not counted, and other
programs on the machine disturb it less than the wall clock), each module
measured in a fresh process, the two alternated round by round; the best
round counts, and the range of the rounds' own ratios shows the noise.
"""

import ctypes
import json
import pathlib
import subprocess
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def big_answer():
    """About 50 MB of records such as a calculation answers with."""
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


def serve(kind):
    sys.path.insert(0, str(ROOT / "tests"))
    from engine_stand_in import StandIn

    small = b'{"result": {"rows": [[1, "a", 2.5], [2, "b", 3.5]], "columns": ["i", "s", "x"]}}'
    if kind == "small":
        def respond(request):
            return 200, {"Content-Type": "application/json"}, small
    elif kind == "slow":
        def respond(request):
            time.sleep(0.05)
            return 200, {"Content-Type": "application/json"}, small
    else:
        body = big_answer()

        def respond(request):
            return 200, {"Content-Type": "application/json"}, body
    server = StandIn(respond)
    print(server.url, flush=True)
    sys.stdin.read()
    server.stop()


class Engine:
    def __init__(self, kind):
        self.process = subprocess.Popen([sys.executable, __file__, "--serve", kind],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def best_of(runs, function, clock=time.perf_counter):
    """The shortest of `runs` runs, in seconds of `clock`."""
    best = float("inf")
    for _ in range(runs):
        start = clock()
        function()
        best = min(best, clock() - start)
    return best


def execute_per_call(url, calls, repeats):
    """The best per-call time of `execute` over `repeats` runs of `calls`
    calls, with the module found first on the path."""
    from _orvik_ext import OrvikConfig, TableBuilder, sql_column

    table = TableBuilder([sql_column("amount", "Float", "sales", "amount")])
    config = OrvikConfig(url=url)
    run = lambda: [table.execute(params={"year": 2024}, config=config) for _ in range(calls)]
    run()  # warm-up: client built, connections open
    return best_of(repeats, run, time.process_time) / calls


def compare_execute(directories, rounds=7, calls=2000, repeats=3):
    engine = Engine("small")
    try:
        times = {directory: [] for directory in directories}
        for turn in range(rounds):
            for directory in directories[turn % 2:] + directories[:turn % 2]:
                done = subprocess.run(
                    [sys.executable, __file__, "--per-call", directory, engine.url, str(calls),
                     str(repeats)], capture_output=True, text=True, check=True)
                times[directory].append(float(done.stdout))
    finally:
        engine.close()
    first, second = directories
    per_round = [a / b for a, b in zip(times[first], times[second])]
    print(f"execute per call, small answer, CPU time: {first} {min(times[first]) * 1e6:.1f} us, "
          f"{second} {min(times[second]) * 1e6:.1f} us")
    print(f"   ratio {min(times[first]) / min(times[second]):.3f}x "
          f"(rounds {min(per_round):.3f}-{max(per_round):.3f}; goal <= 1.02x)")


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--serve":
        return serve(sys.argv[2])
    if len(sys.argv) == 4 and sys.argv[1] == "--compare":
        return compare_execute([str(pathlib.Path(d).resolve()) for d in sys.argv[2:]])
    if len(sys.argv) == 6 and sys.argv[1] == "--per-call":
        sys.path.insert(0, sys.argv[2])
        return print(execute_per_call(sys.argv[3], int(sys.argv[4]), int(sys.argv[5])))
    if len(sys.argv) > 1:
        sys.path.insert(0, str(pathlib.Path(sys.argv[1]).resolve()))
    import orjson
    import requests

    import _orvik_ext
    from _orvik_ext import OrvikConfig, TableBuilder, execute_nodes, sql_column

    table = TableBuilder([sql_column("amount", "Float", "sales", "amount")])
    document = table.build_json()
    target = json.loads(document)[-1]["name"]
    params = {"year": 2024}
    body = json.dumps({"graph_nodes": json.loads(document), "target_node_name": target,
                       "params": params}, separators=(",", ":"))
    headers = {"Content-Type": "application/json", "Accept": "application/json"}

    # 1. Per-call overhead.
    engine = Engine("small")
    try:
        url = engine.url + "/api/v1/calculate/single"
        config = OrvikConfig(url=engine.url)
        session = requests.Session()
        calls = 2000
        ours = lambda: [execute_nodes(document, target, params, config) for _ in range(calls)]
        pooled = lambda: [session.post(url, data=body, headers=headers).json()
                          for _ in range(calls)]
        plain = lambda: [requests.post(url, data=body, headers=headers).json()
                         for _ in range(calls // 4)]
        ours()  # warm-up: client built, connections open
        pooled()
        ours_t = best_of(5, ours)
        pooled_t = best_of(5, pooled)
        plain_t = best_of(3, plain)
        ours_call, pooled_call, plain_call = ours_t / calls, pooled_t / calls, plain_t / (calls // 4)
        print(f"1. per call, small answer: execute_nodes {ours_call * 1e6:.0f} us, "
              f"requests.Session.post+.json() {pooled_call * 1e6:.0f} us, "
              f"requests.post+.json() {plain_call * 1e6:.0f} us")
        print(f"   ratio execute_nodes / requests (session): {ours_call / pooled_call:.2f}x "
              f"(goal <= 1.0x); / requests.post: {ours_call / plain_call:.2f}x")
    finally:
        engine.close()

    # 2. Threads against an engine that answers after 50 ms.
    engine = Engine("slow")
    try:
        config = OrvikConfig(url=engine.url)
        per_thread = 20
        execute_nodes(document, target, params, config)

        def run(threads):
            workers = [threading.Thread(
                target=lambda: [execute_nodes(document, target, params, config)
                                for _ in range(per_thread)]) for _ in range(threads)]
            start = time.perf_counter()
            for worker in workers:
                worker.start()
            for worker in workers:
                worker.join()
            return threads * per_thread / (time.perf_counter() - start)

        one = run(1)
        eight = run(8)
        print(f"2. throughput with a 50 ms engine: 1 thread {one:.1f} calls/s, "
              f"8 threads {eight:.1f} calls/s, ratio {eight / one:.2f}x (goal >= 6x)")
    finally:
        engine.close()

    # 3. A 50 MB JSON answer.
    engine = Engine("big")
    try:
        config = OrvikConfig(url=engine.url)
        raw = requests.post(engine.url + "/api/v1/calculate/single", data=body,
                            headers=headers).content
        inner = json.dumps(json.loads(raw)["result"]).encode()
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
        whole_t = best_of(3, lambda: execute_nodes(document, target, params, config))
        session = requests.Session()
        url = engine.url + "/api/v1/calculate/single"
        req_t = best_of(3, lambda: json.loads(
            session.post(url, data=body, headers=headers).content)["result"])
        reqor_t = best_of(3, lambda: orjson.loads(
            session.post(url, data=body, headers=headers).content)["result"])
        print(f"   whole call with the 50 MB answer: execute_nodes {whole_t * 1e3:.0f} ms, "
              f"requests+json.loads {req_t * 1e3:.0f} ms ({whole_t / req_t:.2f}x), "
              f"requests+orjson.loads {reqor_t * 1e3:.0f} ms ({whole_t / reqor_t:.2f}x)")
    finally:
        engine.close()


if __name__ == "__main__":
    main()
