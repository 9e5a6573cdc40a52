"""One configuration's client across `fork` (os.fork, a fork-started
multiprocessing pool): every process calls over connections of its own,
each answer is its own call's, the parent's connection outlives its
children, and a child holds none of its parent's connections. Plain
HTTP/1.1 to the stand-in engine, and TLS with HTTP/2 through nginx."""
import json
import multiprocessing
import os
import subprocess
import sys
import threading
import time

import pytest

from _orvik_ext import OrvikConfig, TableBuilder, execute_nodes, sql_column
from engine_process import EngineProcess
from peer_servers import nginx_tls

# Forking a process with threads is what is tested (CPython 3.12 on warns).
pytestmark = [pytest.mark.usefixtures("sandbox"),
              pytest.mark.filterwarnings("ignore:This process .* is multi-threaded")]

DOCUMENT = TableBuilder([sql_column("a", "Int", "v", "a")]).build_json()


@pytest.fixture
def engine():
    """The stand-in engine, in a process of its own."""
    server = EngineProcess()
    yield server
    server.stop()


@pytest.fixture(params=["http", "https"])
def route(request, engine, tmp_path):
    """The engine's URL and how the stand-in tells the client's connection
    of a request: its own connection, or nginx's port of the client's."""
    if request.param == "http":
        yield engine.url, lambda recorded: recorded.connection
        return
    peer = nginx_tls(tmp_path / "nginx", engine.port)
    yield f"https://127.0.0.1:{peer.port}", lambda recorded: recorded.headers["x-client-port"]
    peer.stop()


def call(config, caller):
    """What went wrong with one call that names `caller`, or None."""
    try:
        answer = execute_nodes(DOCUMENT, "t", {"caller": caller}, config)
    except RuntimeError as error:
        return f"{caller}: {error}"
    got = answer["body"]["params"].get("caller")
    return None if got == caller else f"{caller} got the answer of {got}"


def calls(config, name, count):
    return [failure for i in range(count) if (failure := call(config, f"{name}-{i}"))]


def in_child(work):
    """Forks; the child runs `work` and reports what it returns through a
    pipe, then ends at once (none of the test run's exit code runs there).
    Returns the parent's end of the pipe and the child's pid."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            report = work()
        except BaseException as error:  # anything, reported to the parent
            report = [repr(error)]
        with os.fdopen(write_end, "w") as pipe:
            json.dump(report, pipe)
        os._exit(0)
    os.close(write_end)
    return read_end, pid


def child_report(read_end, pid):
    with os.fdopen(read_end) as pipe:
        text = pipe.read()
    _, status = os.waitpid(pid, 0)
    return json.loads(text) if text and status == 0 else [f"the child ended with {status}"]


def sockets():
    """How many sockets this process holds open."""
    held = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            held += os.readlink(f"/proc/self/fd/{fd}").startswith("socket:")
        except OSError:
            pass  # the listing's own descriptor, closed by now
    return held


def process_of(caller):
    return caller.split("-")[0] if caller.startswith("child") else "parent"


@pytest.mark.parametrize("thread_calls", [False, True], ids=["alone", "with a thread calling"])
def test_forked_children_call_over_connections_of_their_own(engine, route, thread_calls):
    url, connection_of = route
    config = OrvikConfig(url=url, tls_no_verify=True, timeout_seconds=30)
    failures = calls(config, "parent-before", 1)

    # The thread's calls are answered slowly, and each fork is made well
    # into such a wait: its request under way and its connection busy.
    def quiet_moment():
        if thread_calls:
            engine.wait_held()
            time.sleep(0.1)

    stop = threading.Event()
    thread_failures = []

    def keep_calling():
        for round_ in range(10_000):
            if stop.is_set():
                return
            thread_failures.extend(calls(config, f"thread{round_}", 1))

    caller = threading.Thread(target=keep_calling)
    if thread_calls:
        caller.start()
    children = []
    for k in range(4):
        quiet_moment()
        children.append(in_child(lambda k=k: calls(config, f"child{k}", 8)))
        failures += calls(config, f"parent{k}", 3)
    reports = [child_report(*child) for child in children]
    stop.set()
    if thread_calls:
        caller.join()
    failures += calls(config, "parent-after", 3)

    assert reports == [[]] * 4
    assert failures == []
    assert thread_failures == []
    processes_of = {}
    for recorded in engine.recorded():
        caller_process = process_of(recorded.json()["params"]["caller"])
        processes_of.setdefault(connection_of(recorded), set()).add(caller_process)
    assert all(len(processes) == 1 for processes in processes_of.values()), processes_of
    if not thread_calls:
        # The parent kept its first connection throughout.
        assert [c for c, processes in processes_of.items() if processes == {"parent"}] == [
            connection_of(engine.recorded()[0])]


# The configuration the pool's workers inherit.
POOL_CONFIG = None


def pool_call(caller):
    return call(POOL_CONFIG, caller)


def test_a_fork_started_pool_gets_each_call_its_own_answer(engine, monkeypatch):
    monkeypatch.setattr(sys.modules[__name__], "POOL_CONFIG", OrvikConfig(url=engine.url))
    assert call(POOL_CONFIG, "parent-0") is None
    with multiprocessing.get_context("fork").Pool(4) as pool:
        results = pool.map(pool_call, [f"child-{i}" for i in range(32)], chunksize=1)
    assert results == [None] * 32
    assert call(POOL_CONFIG, "parent-1") is None
    parent = [r.connection for r in engine.recorded() if r.json()["params"]["caller"] == "parent-0"]
    assert [r.connection for r in engine.recorded()
            if r.json()["params"]["caller"] == "parent-1"] == parent
    assert parent[0] not in [r.connection for r in engine.recorded()
                             if r.json()["params"]["caller"].startswith("child")]


def test_a_connection_the_parent_drops_ends_while_its_child_lives(engine):
    # The child, which calls nothing, closes its copies of its parent's
    # connections as it starts (a plain close sends nothing while the
    # parent holds its own).
    config = OrvikConfig(url=engine.url)
    assert call(config, "parent") is None
    [connection] = [r.connection for r in engine.recorded()]
    until_told, tell = os.pipe()

    def wait_until_told():
        os.close(tell)
        os.read(until_told, 1)
        return []

    child = in_child(wait_until_told)
    os.close(until_told)
    del config  # and its client, which closes its connection
    deadline = time.monotonic() + 10
    while connection not in engine.ended() and time.monotonic() < deadline:
        time.sleep(0.01)
    ended = engine.ended()
    os.close(tell)
    assert child_report(*child) == []
    assert connection in ended


def test_a_program_run_after_a_call_holds_none_of_its_connections(engine):
    # A program given every descriptor not closed on exec: the client's
    # connection, dropped with the client, ends while the program runs.
    config = OrvikConfig(url=engine.url)
    assert call(config, "parent") is None
    [connection] = [r.connection for r in engine.recorded()]
    program = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               close_fds=False)
    try:
        del config  # and its client, which closes its connection
        deadline = time.monotonic() + 10
        while connection not in engine.ended() and time.monotonic() < deadline:
            time.sleep(0.01)
        assert connection in engine.ended()
        assert program.poll() is None
    finally:
        program.stdin.close()
        program.wait(timeout=10)


GENERATIONS = 20


def generation(config, n):
    """Calls, then forks the next generation and waits for it, down to the
    last; returns what each generation from the n-th on held after its
    call: its sockets, or what went wrong."""
    held = [call(config, f"generation{n}") or sockets()]
    if n == GENERATIONS:
        return held
    return held + child_report(*in_child(lambda: generation(config, n + 1)))


def test_a_chain_of_forks_holds_no_more_sockets_at_its_end_than_at_its_start(route):
    url, _ = route
    config = OrvikConfig(url=url, tls_no_verify=True, timeout_seconds=30)
    # The chain starts in a child: the test run's process may hold the
    # connections of other tests' clients still alive, which every child
    # closes as it starts.
    held = child_report(*in_child(lambda: generation(config, 0)))
    assert held == [held[0]] * (GENERATIONS + 1)
