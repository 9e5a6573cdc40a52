"""TableBuilder.execute and execute_nodes against a loopback stand-in engine:
what is sent, how answers come back, every failure road, faults of the
engine and the network, concurrency, and re-entrant calls from a log handler.
"""
import ctypes
import json
import logging
import os
import threading
import time

import pytest

import _orvik_ext
from _orvik_ext import OrvikConfig, TableBuilder, execute_nodes, sql_column
from conftest import (PASSWORD_FORMS, REFUSED_PASSWORD_FORMS, on_main_thread_or_another,
                      password_url, shows_canary)
from engine_stand_in import StandIn, echo
from native_hooks import hook
from peer_servers import free_port
from tool_store import log_in, point_context, write_tool_store

_answer_hook = hook("orvik_test_json_answer_to_python", ctypes.c_char_p, ctypes.c_ssize_t)


def answer_to_python(text):
    data = text if isinstance(text, bytes) else text.encode()
    return _answer_hook(data, len(data))


pytestmark = pytest.mark.usefixtures("sandbox")


def builder():
    table = TableBuilder([sql_column("amount", "Float", "sales", "amount"),
                          sql_column("region", "String", "sales", "region")])
    return table.filter(_orvik_ext.col("amount") > _orvik_ext.lit_float(0.0))


def sent(engine, index=-1):
    return engine.recorded()[index]


def test_execute_sends_the_built_graph_and_leaves_the_builder(engine):
    table = builder()
    before = table.build_json()
    config = OrvikConfig(url=engine.url + "///", tenant="acme", auth_token="Bearer t")
    answer = table.execute(params={"z": 1, "a": [1.5, None, "x"]}, config=config,
                           write_to="out")
    request = sent(engine)
    assert request.path == "/api/v1/calculate/single"
    body = request.json()
    assert list(body) == ["graph_nodes", "target_node_name", "params", "output"]
    assert body["graph_nodes"] == json.loads(before)
    assert body["target_node_name"] == body["graph_nodes"][-1]["name"]
    assert list(body["params"]) == ["a", "z"]
    assert body["output"] == "out"
    headers = request.headers
    assert (headers["authorization"], headers["x-tenant-id"], headers["accept"]) == (
        "Bearer t", "acme", "application/json")
    assert answer["body"] == body
    assert table.build_json() == before
    # The builder is free again and can be extended and executed.
    table.limit(5).execute(config=config)


def test_execute_nodes_sends_the_document_unchanged_in_meaning(engine):
    document = builder().build_json()
    config = OrvikConfig(url=engine.url)
    answer = execute_nodes(document, "no such node", {"p": True}, config, None, None, "tok")
    body = sent(engine).json()
    assert body["graph_nodes"] == json.loads(document)
    assert body["target_node_name"] == "no such node"
    assert body["params"] == {"p": True}
    assert "output" not in body
    assert sent(engine).headers["authorization"] == "tok"
    assert answer["body"] == body


@pytest.mark.parametrize(
    "output_format, accept, body, content_type, expected",
    [
        ("csv", "text/csv", b"a,b\n1,2\n", "text/csv", "a,b\n1,2\n"),
        ("TABLE", "text/plain", "\u00e9t\u00e9".encode("latin-1"), "text/plain; charset=latin1",
         "\u00e9t\u00e9"),
        ("Parquet", "application/parquet", b"PAR1\x00\xff", "application/octet-stream",
         b"PAR1\x00\xff"),
        ("json", "application/json", b'{"result": null}', "application/json", None),
        ("Json", "application/json", b'{"result": [1, 2.5]}', "application/json", [1, 2.5]),
        ("JSON", "application/json", b'[{"a": 1}]', "application/json", [{"a": 1}]),
        (None, "application/json", b'{"b": 1, "a": {"result": 2}}', "application/json",
         {"b": 1, "a": {"result": 2}}),
        (None, "application/json", b'{"b": [1], "result": 1, "result": {"x": []}, "c": 2}',
         "application/json", {"x": []}),
    ])
def test_answer_formats(output_format, accept, body, content_type, expected):
    with StandIn(lambda request: (200, {"Content-Type": content_type}, body)) as engine:
        config = OrvikConfig(url=engine.url)
        for answer in (builder().execute(config=config, output_format=output_format),
                       execute_nodes(builder().build_json(), "t", config=config,
                                     output_format=output_format)):
            assert type(answer) is type(expected) and answer == expected
        assert {r.headers["accept"] for r in engine.recorded()} == {accept}


@pytest.mark.parametrize(
    "text, expected",
    [
        ("18446744073709551615", 1.8446744073709552e+19),
        ("9223372036854775807", 9223372036854775807),
        ("9223372036854775808", 9.223372036854776e+18),
        ("-9223372036854775808", -9223372036854775808),
        ("-9223372036854775809", -9.223372036854776e+18),
        ("123456789012345678901234567890", 1.2345678901234568e+29),
        ("-5", -5),
        ("0", 0),
        ("1e2", 100.0),
        ("-0.0", -0.0),
        ("2.5E-3", 0.0025),
        ("1e-999", 0.0),
        ('"a\\"b\\\\c\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00"', 'a"b\\c/\b\f\n\r\t\u00e9\U0001F600'),
        ('"\u00e9\u4e2d\U0001F600"', "\u00e9\u4e2d\U0001F600"),
        (' {"b": [], "a": {}, "b2": [[]], "k": [true, false, null]} ',
         {"b": [], "a": {}, "b2": [[]], "k": [True, False, None]}),
        ('{"a": 1, "a": 2}', {"a": 2}),
        ('{"k\\u00e9": "v\\u00e8", "n": 1}', {"k\u00e9": "v\u00e8", "n": 1}),
        # More keys than a small answer's key table has places.
        (json.dumps({f"k{i}": [i, {f"k{i}": i}] for i in range(100)}),
         {f"k{i}": [i, {f"k{i}": i}] for i in range(100)}),
        ("[" * 5000 + "]" * 5000, None),
    ])
def test_json_answer_conversion(text, expected):
    value = answer_to_python(text)
    if expected is None:
        depth = 0
        while value:
            value = value[0]
            depth += 1
        assert depth == 4999
        return
    assert value == expected and type(value) is type(expected)
    if isinstance(expected, dict):
        assert list(value) == list(expected)


def test_large_json_answer_matches_the_python_reader_and_restores_the_collector():
    import gc
    records = [{"id": i, "name": f"n{i}\u00e9", "value": i / 7, "tags": ["a", "b"], "none": None}
               for i in range(20000)]
    text = json.dumps(records)
    assert gc.isenabled()
    assert answer_to_python(text) == json.loads(text)
    wrapped = json.dumps({"status": "ok", "result": records, "more": records[:100]})
    assert answer_to_python(wrapped) == records
    assert gc.isenabled()
    gc.disable()
    try:
        answer_to_python(text)
        assert not gc.isenabled()
    finally:
        gc.enable()


# The reader's failures, also past "result", where nothing more is built.
@pytest.mark.parametrize("text, failure", [
    ('{"a": }', "expected value at line 1 column 7"),
    ("[1, 2", "EOF while parsing a list at line 1 column 5"),
    ('"\\x"', "invalid escape at line 1 column 3"),
    ("[1] 2", "trailing characters at line 1 column 5"),
    ("tru", "EOF while parsing a value at line 1 column 3"),
    ('{"a" 1}', "expected `:` at line 1 column 6"),
    ("", "EOF while parsing a value at line 1 column 0"),
    ("1e999", "number out of range at line 1 column 5"),
    ("-1e999", "number out of range at line 1 column 6"),
    ('"\\ud800x"', "unexpected end of hex escape at line 1 column 8"),
    ('{"result": [1], "a": [1,]}', "trailing comma at line 1 column 25"),
    (b'{"result": [1], "a": "\xff"}', "invalid unicode code point at line 1 column 23"),
    ('{"result": [1]}\n x', "trailing characters at line 2 column 2"),
])
def test_malformed_json_answer_text_is_an_error(text, failure):
    with pytest.raises(ValueError) as raised:
        answer_to_python(text)
    assert str(raised.value) == "Failed to parse JSON response: " + failure


@pytest.mark.parametrize(
    "status, body, output_format, message",
    [
        (500, b"", None, "API request failed with status 500 Internal Server Error: "),
        (404, b"no such thing", "csv", "API request failed with status 404 Not Found: no such thing"),
        (204, b"", None, "Failed to parse JSON response: "),
        (200, b"{not json", None, "Failed to parse JSON response: "),
        (200, b'{"result": 1, "x": [1,]}', None,
         "Failed to parse JSON response: trailing comma at line 1 column 23"),
    ])
def test_engine_failures(status, body, output_format, message):
    with StandIn(lambda request: (status, {}, body)) as engine:
        config = OrvikConfig(url=engine.url)
        with pytest.raises(RuntimeError) as raised:
            builder().execute(config=config, output_format=output_format)
        assert str(raised.value).startswith("API request failed: " + message)
        with pytest.raises(RuntimeError) as raised:
            execute_nodes(builder().build_json(), "t", config=config, output_format=output_format)
        assert str(raised.value).startswith("Engine request failed: " + message)


@pytest.mark.parametrize("mode", ["closed", "never", "stall", "reset", "garbage", "redirect"])
def test_faults_end_in_an_exception_and_the_next_call_works(engine, mode):
    """Each fault ends in its exception within the time limit, never a hang,
    and the same configuration serves the next call."""
    config = OrvikConfig(url=engine.url, timeout_seconds=1)
    url = f"http://127.0.0.1:{free_port()}" if mode == "closed" else engine.url
    engine.mode = "answer" if mode == "closed" else mode
    with pytest.raises(RuntimeError, match="^API request failed: "):
        builder().execute(config=config, url=url, timeout_seconds=1)
    if mode != "closed":
        with pytest.raises(RuntimeError, match="^Engine request failed: "):
            execute_nodes(builder().build_json(), "t", config=config)
    engine.mode = "answer"
    assert builder().execute(config=config)["body"]["params"] == {}
    assert execute_nodes(builder().build_json(), "t", config=config)["body"]["target_node_name"] == "t"


def test_one_client_per_configuration_shared_by_threads(engine, caplog):
    """16 threads x 500 calls on one configuration: one client, every answer
    the one asked for."""
    config = OrvikConfig(url=engine.url)
    document = builder().build_json()
    failures = []

    def work(thread):
        try:
            for i in range(500):
                answer = execute_nodes(document, f"t{thread}", {"i": i}, config)
                body = answer["body"]
                if body["params"] != {"i": i} or body["target_node_name"] != f"t{thread}":
                    failures.append((thread, i, body["params"]))
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append((thread, repr(error)))

    with caplog.at_level(logging.INFO, logger="_orvik_ext"):
        _orvik_ext.reset_native_log_filter()
        threads = [threading.Thread(target=work, args=(t,)) for t in range(16)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    _orvik_ext.reset_native_log_filter()
    assert failures == []
    assert len(engine.recorded()) == 16 * 500
    created = [r for r in caplog.records if "Orvik API client created" in r.getMessage()]
    assert len(created) == 1


def test_interpreter_runs_other_threads_while_a_call_waits():
    """The engine answers only once another Python thread has run."""
    ran = threading.Event()

    def respond(request):
        ok = ran.wait(30)
        return (200 if ok else 500), {}, b'{"result": "done"}'

    def other():
        ran.set()

    with StandIn(respond) as engine:
        helper = threading.Timer(0.05, other)
        helper.start()
        assert builder().execute(config=OrvikConfig(url=engine.url)) == "done"
        helper.join()


# Another thread's OAuth grant is under way (its token endpoint holds the
# answer): a call of the same configuration waits for it only to its own
# time limit, on the main thread and on any other, making no grant of its
# own; the grant goes on, and its token serves the next call.
@pytest.mark.parametrize("limit, on_main_thread", [(0, True), (1, False)])
def test_the_calls_time_limit_ends_its_wait_for_another_threads_grant(limit, on_main_thread):
    arrived, release = threading.Event(), threading.Event()

    def respond(request):
        if request.path != "/token":
            return echo(request)
        arrived.set()
        release.wait(30)
        body = {"access_token": "at-1", "token_type": "Bearer", "expires_in": 3600}
        return 200, {"Content-Type": "application/json"}, json.dumps(body).encode()

    with StandIn(respond) as engine:
        config = OrvikConfig(url=engine.url, oauth_client_id="app", timeout_seconds=30,
                             oauth_token_endpoint=engine.url + "/token")
        granted = []
        holder = threading.Thread(target=lambda: granted.append(
            builder().execute(config=config)["headers"]["authorization"]))
        holder.start()
        failures = []

        def wait():
            started = time.monotonic()
            with pytest.raises(RuntimeError) as raised:
                builder().execute(config=config, timeout_seconds=limit)
            failures.append((str(raised.value), time.monotonic() - started))

        try:
            assert arrived.wait(30)
            on_main_thread_or_another(wait, on_main_thread)
            [(failure, took)] = failures
            assert failure == (
                "API request failed: OAuth token acquisition failed: another call of this "
                f"process was requesting a token when this call's time limit of {limit} s passed")
            assert limit <= took < limit + 2
        finally:
            release.set()
            holder.join(30)
        assert granted == ["Bearer at-1"]
        assert builder().execute(config=config)["headers"]["authorization"] == "Bearer at-1"
        assert [request.path for request in engine.recorded()].count("/token") == 1


# The grant under way may legitimately take its client's time limit T for
# its discovery and T again for its token request (here T = 2 s, each
# answered in 1.4 s): a call of the same configuration that starts 0.1 s
# later waits for it, past T, and gets its token.
def test_a_call_waits_for_another_threads_grant_as_long_as_its_discovery_and_token_may_take():
    def respond(request):
        if request.path.endswith(DISCOVERY):
            time.sleep(1.4)
            body = {"token_endpoint": engine.url + "/token"}
        elif request.path == "/token":
            time.sleep(1.4)
            body = {"access_token": "at-1", "token_type": "Bearer", "expires_in": 3600}
        else:
            return echo(request)
        return 200, {"Content-Type": "application/json"}, json.dumps(body).encode()

    with StandIn(respond) as engine:
        config = OrvikConfig(url=engine.url, oauth_client_id="app", oauth_client_secret="s",
                             oauth_issuer=engine.url, timeout_seconds=2)
        sent = []

        def call():
            try:
                sent.append(builder().execute(config=config)["headers"]["authorization"])
            except RuntimeError as error:
                sent.append(str(error))

        first = threading.Thread(target=call)
        first.start()
        time.sleep(0.1)
        call()
        first.join(30)
        assert sent == ["Bearer at-1"] * 2
        assert [request.path for request in engine.recorded()].count("/token") == 1


def test_builder_is_held_for_the_whole_call():
    arrived, release = threading.Event(), threading.Event()

    def respond(request):
        arrived.set()
        release.wait(30)
        return 200, {}, b'{"result": 1}'

    table = builder()
    results = []
    with StandIn(respond) as engine:
        config = OrvikConfig(url=engine.url)
        worker = threading.Thread(target=lambda: results.append(table.execute(config=config)))
        worker.start()
        assert arrived.wait(30)
        try:
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                table.limit(1)
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                table.execute(config=config)
            with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
                table.current_table_name()
        finally:
            release.set()
            worker.join()
        assert results == [1]
        assert table.execute(config=config) == 1


def test_log_handler_that_executes_while_a_call_logs(engine):
    """A handler of the module's own records starts another calculation from
    inside the first one's request: both succeed."""
    config = OrvikConfig(url=engine.url)
    document = builder().build_json()
    inner = []

    class Reentrant(logging.Handler):
        def emit(self, record):
            if record.getMessage().startswith("POST") and not inner:
                inner.append(None)
                inner[0] = execute_nodes(document, "inner", config=config)

    logger = logging.getLogger("_orvik_ext.api_client")
    handler = Reentrant(level=logging.INFO)
    logger.addHandler(handler)
    old_level = logger.level
    logger.setLevel(logging.INFO)
    _orvik_ext.reset_native_log_filter()
    try:
        outer = execute_nodes(document, "outer", config=config)
    finally:
        logger.removeHandler(handler)
        logger.setLevel(old_level)
        _orvik_ext.reset_native_log_filter()
    assert outer["body"]["target_node_name"] == "outer"
    assert inner[0]["body"]["target_node_name"] == "inner"


# A daemon thread in `execute` whose request ends while the interpreter
# exits: the main thread's last flush blocks on a full pipe with the lock
# released, the thread asks for the lock, and CPython ends it there by
# pthread_exit. That thread must end as a Python thread would, with nothing
# aborted and every byte written. Either the answer arriving or a log handler
# waking up takes the lock back: the handler sleeps on every record, or on
# the one record that starts with the text given, and the interpreter then
# exits while it sleeps, ending the thread inside the handler.
EXITING_WITH_A_DAEMON_REQUEST = """
import logging, os, sys, threading, time
sys.path[:0] = sys.argv[3:]
import _orvik_ext
wakes = sys.argv[2]
asleep = threading.Event()
if wakes != "answer":
    class NoLock:
        def acquire(self, *args):
            return True

        def release(self):
            pass

        __enter__ = acquire

        def __exit__(self, *args):
            pass

    class Slow(logging.Handler):
        # A lock that locks nothing: logging's exit hook would wait for a
        # real one and let the handler finish before the interpreter begins
        # to exit.
        def createLock(self):
            self.lock = NoLock()

        def emit(self, record):
            if wakes == "handler" or record.getMessage().startswith(wakes):
                asleep.set()
                time.sleep(1)
    logging.getLogger("_orvik_ext").addHandler(Slow())
    logging.getLogger("_orvik_ext").setLevel(logging.DEBUG)
table = _orvik_ext.TableBuilder([_orvik_ext.sql_column("a", "Int", "v", "a")])
config = _orvik_ext.OrvikConfig(url=sys.argv[1])
threading.Thread(target=lambda: table.execute(config=config), daemon=True).start()
if wakes in ("answer", "handler"):
    time.sleep(0.2)
elif not asleep.wait(30):
    sys.exit("no record " + wakes)
os.write(1, b"x" * 65536)
sys.stdout.write("y" * 4000)
"""


@pytest.mark.parametrize("wakes", [
    "answer",
    "handler",
    # Written by the client's slot once its lock is released, with the
    # interpreter lock held.
    "Orvik API client created",
    # Written from the stored-credential provider's held-back records, with
    # the interpreter lock released.
    "Using fresh orvikctl credentials from disk",
    # Written straight from the request.
    "POST ",
])
def test_a_daemon_request_ending_at_interpreter_exit_ends_quietly(wakes, tmp_path):
    import subprocess
    import sys

    def slow(request):
        time.sleep(1 if wakes == "answer" else 0)
        return 200, {}, b'{"result": 1}'

    env = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"}
    with StandIn(slow) as engine:
        # The request takes its token from the tool's store.
        write_tool_store(tmp_path / "home", engine.url, "accessToken: stored-token\n")
        child = subprocess.Popen(
            [sys.executable, "-c", EXITING_WITH_A_DAEMON_REQUEST, engine.url, wakes, *sys.path],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        try:
            # Nothing is read until the thread has woken up in the exiting
            # interpreter.
            time.sleep(3)
            out, err = child.communicate(timeout=60)
        finally:
            child.kill()
    assert (child.returncode, len(out)) == (0, 69_536), err.decode(errors="replace")
    assert out == b"x" * 65536 + b"y" * 4000


def test_execute_nodes_logs(engine, caplog):
    config = OrvikConfig(url=engine.url)
    with caplog.at_level(logging.DEBUG, logger="_orvik_ext"):
        _orvik_ext.reset_native_log_filter()
        execute_nodes(builder().build_json(), "t", config=config, output_format="Parquet")
        with pytest.raises(ValueError):
            execute_nodes(builder().build_json(), "t", config=config, output_format="xml")
    _orvik_ext.reset_native_log_filter()
    own = [(r.name, r.levelname, r.getMessage()) for r in caplog.records
           if r.name == "_orvik_ext.table_builder"]
    assert own == [("_orvik_ext.table_builder", "INFO", "execute_nodes \u2014 target=t, nodes=3, format=Parquet"),
                   ("_orvik_ext.table_builder", "INFO", "execute_nodes \u2014 target=t, nodes=3, format=xml")]


def deep(depth):
    value = 1
    for _ in range(depth):
        value = [value]
    return value


class Circular(dict):
    pass


def circular():
    value = []
    value.append(value)
    return value


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ({"params": [("a", 1)]}, TypeError, "argument 'params'"),
        ({"params": {1: "x"}}, TypeError, ""),
        ({"params": {"a": object()}}, TypeError, "Cannot convert Python type 'object' to JSON"),
        ({"params": {"a": float("nan")}}, None, None),
        ({"params": {"a": deep(100000)}}, ValueError, ""),
        ({"params": {"a": circular()}}, ValueError, "Circular reference detected"),
        ({"config": "http://x"}, TypeError, "argument 'config'"),
        ({"url": 5}, TypeError, "argument 'url'"),
        ({"timeout_seconds": -1}, OverflowError, ""),
        ({"output_format": " json"}, ValueError,
         "Invalid response format:  json. Must be one of: json, csv, table, parquet"),
        ({"output_format": "xml", "params": {"a": object()}}, ValueError, "Invalid response format"),
    ])
def test_execute_bad_input_sends_nothing(engine, arguments, error, message):
    config = OrvikConfig(url=engine.url)
    arguments.setdefault("config", config)
    if error is None:
        with pytest.raises(Exception):
            builder().execute(**arguments)
    else:
        with pytest.raises(error) as raised:
            builder().execute(**arguments)
        assert str(raised.value).startswith(message)
    assert engine.recorded() == []


VALID_NODE = {"name": "a", "spec": {"type": "SqlValueNode", "sql_projection": "a",
                                    "data_view_name": "v", "data_type": "Int", "column_name": "a"}}


@pytest.mark.parametrize(
    "document, error",
    [
        ("[]", "Cannot execute: no graph nodes provided"),
        ("{}", "Failed to parse nodes JSON: "),
        ("[1]", "Failed to parse nodes JSON: "),
        ("not json", "Failed to parse nodes JSON: "),
        (json.dumps([VALID_NODE]) + " x", "Failed to parse nodes JSON: "),
        (json.dumps([{**VALID_NODE, "_priv": 1}]), "Failed to parse nodes JSON: "),
        (json.dumps([["a"]]), "Failed to parse nodes JSON: "),
        (json.dumps([{"name": "a"}]), "Failed to parse nodes JSON: "),
        (json.dumps([{"name": "a", "spec": {"type": "Nope"}}]), "Failed to parse nodes JSON: "),
    ])
def test_execute_nodes_bad_documents_send_nothing(engine, document, error):
    # A configuration that could not be loaded is never reached.
    with pytest.raises(ValueError) as raised:
        execute_nodes(document, "a", config=OrvikConfig(url=engine.url))
    assert str(raised.value).startswith(error)
    assert engine.recorded() == []


def test_execute_nodes_accepted_record_forms(engine):
    forms = [{**VALID_NODE, "extra": [1, {"x": 2}], "_priv": None, "metadata": None},
             [VALID_NODE["name"], VALID_NODE["spec"]]]
    execute_nodes(json.dumps(forms[:1]), "a", config=OrvikConfig(url=engine.url))
    execute_nodes(json.dumps(forms[1:]), "a", config=OrvikConfig(url=engine.url))
    assert [r.json()["graph_nodes"] for r in engine.recorded()] == [[VALID_NODE], [VALID_NODE]]


@pytest.mark.parametrize(
    "config_arguments, call_arguments",
    [
        ({"tenant": "acme\r\nx-evil: 1"}, {}),
        ({"auth_token": "s3cr3t\nx-evil: 1"}, {}),
        ({}, {"api_token": "s3cr3t\r\nx-evil: 1"}),
    ])
def test_header_values_with_line_breaks_send_nothing(engine, config_arguments, call_arguments):
    config = OrvikConfig(url=engine.url, **config_arguments)
    with pytest.raises(RuntimeError, match="^API request failed: ") as raised:
        builder().execute(config=config, **call_arguments)
    assert "s3cr3t" not in str(raised.value)
    with pytest.raises(RuntimeError, match="^Engine request failed: "):
        execute_nodes(builder().build_json(), "t", config=config, **call_arguments)
    assert engine.recorded() == []


def test_huge_params_are_sent(engine):
    params = {f"k{i}": list(range(100)) for i in range(2000)}
    answer = builder().execute(params=params, config=OrvikConfig(url=engine.url))
    assert answer["body"]["params"] == params


def test_per_call_overrides(engine):
    config = OrvikConfig(url="http://127.0.0.1:9/unused", auth_token="configured")
    answer = builder().execute(config=config, url=engine.url + "/", api_token="per-call",
                               timeout_seconds=5)
    assert answer["headers"]["authorization"] == "per-call"
    # execute_nodes has no per-call URL: the configured one is used.
    with pytest.raises(RuntimeError, match="^Engine request failed: Request failed: "):
        execute_nodes(builder().build_json(), "t", config=config, api_token="x")


def test_per_call_time_limit_replaces_the_configured_one(engine):
    """Against an engine that never answers, the call's 1 s ends it, not the
    configured 30 s; the bound is loose on purpose."""
    config = OrvikConfig(url=engine.url, timeout_seconds=30)
    engine.mode = "never"
    started = time.monotonic()
    with pytest.raises(RuntimeError, match="^API request failed: Request failed: "):
        builder().execute(config=config, timeout_seconds=1)
    assert time.monotonic() - started < 10


@pytest.mark.parametrize(
    "config_url, call_url, path",
    [
        # The whole text is the URL: a NUL in the path is sent encoded there...
        ("{engine}/\x00x", None, "/%00x/api/v1/calculate/single"),
        # ...and one in the authority makes no URL, so nothing is sent.
        ("http://127.0.0.1:9/unused", "http://127.0.0.1:{port}\x00.example.com", None),
        ("http://127.0.0.1:9/unused", "http://127.0.0.1\x00.example.com:{port}", None),
    ])
def test_a_nul_in_the_url_never_cuts_it_short(engine, config_url, call_url, path):
    config = OrvikConfig(url=config_url.format(engine=engine.url), auth_token="tok")
    arguments = {"url": call_url.format(port=engine.port)} if call_url else {}
    if path is None:
        with pytest.raises(RuntimeError,
                           match="^API request failed: Request failed: builder error$"):
            builder().execute(config=config, **arguments)
        assert engine.recorded() == []
    else:
        builder().execute(config=config, **arguments)
        assert [request.path for request in engine.recorded()] == [path]


# The URL Standard strips blanks and control characters around a URL, and
# tabs and newlines in it: each URL setting, from each source, is sent as the
# parser reads it, a path put below the engine's and the issuer's reading
# (not after its blanks, nor after the "/" they follow).
BLANK_FORMS = ["{url} ", " \t{url}\n", "\x01 {url}\x1f"]
CALCULATION = "/api/v1/calculate/single"
DISCOVERY = "/.well-known/openid-configuration"
# setting, the URL it is written around, the paths its call reaches
URL_SETTINGS = [
    ("url", "{engine}/", [CALCULATION]),
    ("oauth_issuer", "{engine}/idp/", ["/idp" + DISCOVERY, "/token", CALCULATION]),
    ("oauth_token_endpoint", "{engine}/token", ["/token", CALCULATION]),
    ("oauth_authorize_endpoint", "{engine}/token", ["/token", CALCULATION]),
]


@pytest.fixture
def issuer():
    """A stand-in engine that is also its own OIDC issuer (under /idp) and
    token endpoint ("/token", access token "at-1")."""
    def respond(request):
        if request.path.partition("?")[0].endswith(DISCOVERY):
            body = {"token_endpoint": server.url + "/token"}
        elif request.path == "/token":
            body = {"access_token": "at-1", "token_type": "Bearer", "expires_in": 3600}
        else:
            return echo(request)
        return 200, {"Content-Type": "application/json"}, json.dumps(body).encode()

    with StandIn(respond) as server:
        yield server


@pytest.mark.parametrize("form", BLANK_FORMS)
@pytest.mark.parametrize("source", ["argument", "variable", "file"])
@pytest.mark.parametrize("setting, written, paths", URL_SETTINGS,
                         ids=[setting for setting, _, _ in URL_SETTINGS])
def test_a_url_with_blanks_around_it_is_sent_as_read(issuer, monkeypatch, form, source, setting,
                                                     written, paths):
    text = form.format(url=written.format(engine=issuer.url))
    if setting == "url":
        arguments = {"auth_token": "Bearer at-1"}
    else:
        arguments = {"url": issuer.url, "oauth_client_id": "app"}
    if source == "argument":
        arguments[setting] = text
    elif source == "variable":
        monkeypatch.setenv("ORVIK_API_" + setting.upper(), text)
    else:
        # A basic TOML string holds the control characters as JSON writes them.
        with open("orvik.toml", "w", encoding="utf-8") as file:
            file.write(f"[engine]\n{setting} = {json.dumps(text)}\n")
    config = OrvikConfig(**arguments)
    assert config.url == (text if setting == "url" else issuer.url)
    answer = builder().execute(config=config)
    assert answer["headers"]["authorization"] == "Bearer at-1"
    assert [request.path for request in issuer.recorded()] == paths


# A query of the engine's or the issuer's URL stays after the path put below
# it (API gateways take keys there); a fragment is never sent.
@pytest.mark.parametrize("setting, written, paths", [
    ("url", "{engine}/b/?key=k%201&x#frag", ["/b" + CALCULATION + "?key=k%201&x"]),
    ("url", "{engine}#frag?x", [CALCULATION]),
    ("oauth_issuer", "{engine}/idp?realm=r#frag",
     ["/idp" + DISCOVERY + "?realm=r", "/token", CALCULATION]),
])
def test_a_query_stays_after_the_path_and_a_fragment_is_not_sent(issuer, setting, written, paths):
    arguments = {"url": issuer.url, "oauth_client_id": "app"}
    if setting == "url":
        arguments = {"auth_token": "Bearer at-1"}
    arguments[setting] = written.format(engine=issuer.url)
    answer = builder().execute(config=OrvikConfig(**arguments))
    assert answer["headers"]["authorization"] == "Bearer at-1"
    assert [request.path for request in issuer.recorded()] == paths


@pytest.mark.parametrize("form", BLANK_FORMS)
def test_a_call_url_with_blanks_around_it_is_sent_as_read(engine, form):
    config = OrvikConfig(url="http://127.0.0.1:9/unused", auth_token="tok")
    builder().execute(config=config, url=form.format(url=engine.url + "/base/"))
    assert [request.path for request in engine.recorded()] == ["/base" + CALCULATION]


# A base the parser refuses is sent as it is, and fails naming no other URL:
# with the path after it, "http://" would read as the host "api".
@pytest.mark.parametrize("base", ["http://", "http:", "http:// "])
def test_a_call_url_that_does_not_parse_is_sent_as_it_is(engine, caplog, base):
    config = OrvikConfig(url=engine.url, auth_token="tok")
    texts = shown_texts(caplog, [lambda: builder().execute(config=config, url=base)])
    assert texts[0] == "API request failed: Request failed: builder error"
    assert f"POST {base} — target=" in "\n".join(texts)
    assert engine.recorded() == []


def test_an_exception_text_goes_on_past_a_nul(engine):
    config = OrvikConfig(url=engine.url, oauth_client_id="id",
                         oauth_issuer="http://127.0.0.1\x00.evil:1/iss")
    with pytest.raises(RuntimeError) as raised:
        builder().execute(config=config)
    assert str(raised.value) == (
        "API request failed: OAuth token acquisition failed: OIDC discovery failed: failed to "
        "reach OIDC issuer at http://127.0.0.1\x00.evil:1/iss: "
        "builder error: invalid URL: invalid domain character")
    assert engine.recorded() == []


def test_default_configuration_is_used_without_config(engine, monkeypatch):
    import subprocess
    import sys
    code = (
        "import sys; sys.path[:0] = sys.argv[1:]\n"
        "from _orvik_ext import TableBuilder, sql_column, execute_nodes\n"
        "t = TableBuilder([sql_column('a', 'Int', 'v', 'a')])\n"
        "print(t.execute()['body']['target_node_name'] == t.build_json() and 0 or 'ok')\n"
        "print(execute_nodes(t.build_json(), 'x')['body']['target_node_name'])\n"
    )
    env = dict(os.environ, ORVIK_API_URL=engine.url)
    done = subprocess.run([sys.executable, "-c", code, *sys.path], env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["ok", "x"]
    env["ORVIK_API_TLS_NO_VERIFY"] = "1"
    done = subprocess.run([sys.executable, "-c", code, *sys.path], env=env,
                          capture_output=True, text=True, timeout=60)
    assert "RuntimeError" in done.stderr and "tls_no_verify" in done.stderr


def test_sales_report_example_runs_on_the_engine(engine, tmp_path):
    import pathlib
    import subprocess
    import sys
    example = pathlib.Path(__file__).resolve().parents[1] / "examples" / "sales_report.py"
    env = dict(os.environ, HOME=str(tmp_path / "home"), PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, str(example)], env=env, cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "No engine configured" in done.stdout and engine.recorded() == []
    env["ORVIK_API_URL"] = engine.url
    done = subprocess.run([sys.executable, str(example)], env=env, cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    body = sent(engine).json()
    assert body["params"] == {"year": 2024}
    assert json.loads(done.stdout.split("\nAnswer of the engine:")[0]) == body["graph_nodes"]
    assert "'target_node_name': '" + body["target_node_name"] + "'" in done.stdout


@pytest.mark.parametrize(
    "place, runs",
    [
        pytest.param("project", True, id="project-file"),
        # Run from a subfolder, a parent's orvik.toml is not read.
        pytest.param("parent", False, id="parent-file-not-read"),
        pytest.param("home", True, id="home-file"),
        pytest.param("project-hides-home", False, id="project-file-hides-home-file"),
        pytest.param("wrong-value", None, id="configuration-error"),
    ])
def test_sales_report_example_decides_by_the_modules_configuration(engine, tmp_path, place,
                                                                    runs):
    import pathlib
    import subprocess
    import sys
    example = pathlib.Path(__file__).resolve().parents[1] / "examples" / "sales_report.py"
    home, project = tmp_path / "home", tmp_path / "project"
    (project / "sub").mkdir(parents=True)
    engine_table = f'[engine]\nurl = "{engine.url}"\n'
    files = {
        "project": {project / "sub" / "orvik.toml": engine_table},
        "parent": {project / "orvik.toml": engine_table},
        "home": {home / ".orvik" / "config.toml": engine_table},
        "project-hides-home": {home / ".orvik" / "config.toml": engine_table,
                               project / "sub" / "orvik.toml": "[engine]\ntenant = 't'\n"},
        "wrong-value": {project / "sub" / "orvik.toml": "[engine]\ntimeout_seconds = '9'\n"},
    }[place]
    for path, text in files.items():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    # A run that wrongly goes to the default URL stays on this machine.
    env = dict(os.environ, HOME=str(home), PYTHONPATH=os.pathsep.join(sys.path),
               HTTPS_PROXY=f"http://127.0.0.1:{free_port()}")
    done = subprocess.run([sys.executable, str(example)], env=env, cwd=project / "sub",
                          capture_output=True, text=True, timeout=60)
    if runs is None:
        assert done.returncode == 1
        assert "The engine configuration cannot be used: " in done.stderr
        assert "timeout_seconds" in done.stderr
    else:
        assert done.returncode == 0, done.stderr
        assert ("Answer of the engine:" in done.stdout) == runs
        assert ("No engine configured" in done.stdout) == (not runs)
    assert len(engine.recorded()) == (1 if runs else 0)


def test_no_secret_in_failure_texts_or_log_records(caplog):
    port = free_port()
    config = OrvikConfig(url=f"http://user:hunter2@127.0.0.1:{port}", auth_token="s3cr3t-token",
                         oauth_client_secret="s3cr3t-secret")
    texts = []
    with caplog.at_level(logging.DEBUG, logger="_orvik_ext"):
        _orvik_ext.reset_native_log_filter()
        for call in (lambda: builder().execute(config=config, params={"p": "s3cr3t-param"}),
                     lambda: builder().execute(config=config, api_token="s3cr3t-call",
                                               url=f"http://u:pw-s3cr3t@127.0.0.1:{port}/"),
                     lambda: execute_nodes(builder().build_json(), "t", config=config,
                                           api_token="s3cr3t-call")):
            with pytest.raises(RuntimeError) as raised:
                call()
            texts.append(str(raised.value))
    _orvik_ext.reset_native_log_filter()
    texts += [record.getMessage() for record in caplog.records]
    texts.append(repr(config))
    assert any("user:***@" in text for text in texts)
    for text in texts:
        assert "hunter2" not in text and "s3cr3t" not in text, text


def shown_texts(caplog, calls):
    """The exception texts of `calls` and the log records of the module at
    DEBUG while they ran."""
    texts = []
    with caplog.at_level(logging.DEBUG, logger="_orvik_ext"):
        _orvik_ext.reset_native_log_filter()
        for call in calls:
            try:
                call()
            except RuntimeError as error:
                texts.append(str(error))
    _orvik_ext.reset_native_log_filter()
    return texts + [record.getMessage() for record in caplog.records]


def oauth_config(url, **endpoint):
    return OrvikConfig(url=url, oauth_client_id="id", oauth_client_secret="s", **endpoint)


@pytest.mark.parametrize("form", PASSWORD_FORMS)
def test_no_url_password_in_any_form_shows(engine, caplog, form):
    closed = password_url(form, free_port())
    served = password_url(form, engine.port)
    texts = shown_texts(caplog, [
        lambda: builder().execute(config=OrvikConfig(url=closed, tls_no_verify=True)),
        lambda: builder().execute(config=OrvikConfig(url=served)),
        lambda: builder().execute(config=OrvikConfig(url=engine.url), url=closed),
        lambda: builder().execute(config=OrvikConfig(url=engine.url), url=served),
        lambda: builder().execute(config=oauth_config(engine.url, oauth_issuer=closed)),
        lambda: builder().execute(config=oauth_config(engine.url, oauth_token_endpoint=closed)),
    ])
    for surface in ("Orvik API client created", "TLS certificate verification is disabled",
                    "POST ", "Response from ", "Request to ", "failed to reach OIDC issuer at ",
                    "Failed fetching token"):
        assert any(surface in text for text in texts), surface
    assert len(engine.recorded()) == 2
    for text in texts:
        assert not shows_canary(text), text


# A URL the parser refuses is shown with all its possible user info hidden,
# the host and port kept.
@pytest.mark.parametrize("form", REFUSED_PASSWORD_FORMS)
def test_no_password_of_a_refused_url_shows(engine, caplog, form):
    refused = password_url(form, free_port())
    texts = shown_texts(caplog, [
        lambda: builder().execute(config=OrvikConfig(url=engine.url), url=refused),
        lambda: builder().execute(config=oauth_config(engine.url, oauth_issuer=refused)),
        lambda: builder().execute(config=oauth_config(engine.url, oauth_token_endpoint=refused)),
    ])
    for surface in ("POST ", "Request to ", "failed to reach OIDC issuer at ",
                    "Token endpoint URL is invalid"):
        assert any(surface in text for text in texts), surface
    assert any("***@127.0.0.1:" in text for text in texts)
    assert not engine.recorded()
    for text in texts:
        assert not shows_canary(text), text


# libcurl reads a proxy text by rules of its own: it refuses one with a tab or
# another control byte in it, or an unencoded "#", "?" or "/" in the password,
# and quotes it whole (cut at its message's length); it reads one without a
# scheme as if "http://" came first, a user info up to the "@" even past a
# "\", and one after a scheme with a single slash.
@pytest.mark.parametrize("form", PASSWORD_FORMS + REFUSED_PASSWORD_FORMS + [
    "u:{pw}\t@127.0.0.1:{port}",
    "u:CANARY-\x01pw-7f3@127.0.0.1:{port}",
    "http://u:1\\{pw}@127.0.0.1:{port}\t",
    "foo:/u:{pw}@127.0.0.1:{port}",
    "sock5:/u:{pw}@127.0.0.1:{port}",
    "foo:///u:{pw}@127.0.0.1:{port}\x01",
])
@pytest.mark.parametrize("variable, scheme", [("HTTP_PROXY", "http"), ("http_proxy", "http"),
                                              ("HTTPS_PROXY", "https"), ("ALL_PROXY", "http")])
def test_no_proxy_password_in_any_form_shows(caplog, monkeypatch, form, variable, scheme):
    monkeypatch.setenv(variable, password_url(form, free_port()))
    closed = f"{scheme}://127.0.0.1:{free_port()}"
    texts = shown_texts(caplog, [
        lambda: builder().execute(config=OrvikConfig(url=closed)),
        lambda: builder().execute(config=oauth_config(closed, oauth_issuer=closed)),
        lambda: builder().execute(config=oauth_config(closed, oauth_token_endpoint=closed)),
    ])
    for surface in ("Request to ", "failed to reach OIDC issuer at ", "Failed fetching token"):
        assert any(surface in text for text in texts), surface
    for text in texts:
        assert not shows_canary(text), text


# libcurl drops a proxy whose user name or password decodes to a control byte
# and sends the request straight to the engine, and fails every request with
# a proxy text it cannot read, saying only that it could not send it: the
# call fails instead, naming the variable as it was found, unless NO_PROXY
# exempts the engine.
GOES_AROUND = "whose user name or password decodes to a control character"
UNREADABLE = "that cannot be read as a URL"


@pytest.mark.parametrize("variable, form, why", [
    ("HTTP_PROXY", "http://a%00b:{pw}@127.0.0.1:{port}", GOES_AROUND),
    ("http_proxy", "http://a%0Ab:{pw}@127.0.0.1:{port}", GOES_AROUND),
    ("ALL_PROXY", "a%1Fb:{pw}@127.0.0.1:{port}", GOES_AROUND),
    ("HTTP_PROXY", " http://u:{pw}@127.0.0.1:{port}", UNREADABLE),
    ("http_proxy", "http://u:{pw}@127.0.0.1:{port}\n", UNREADABLE),
    ("all_proxy", "http://u:{pw}@127.0.0.1:{port}\x01", UNREADABLE),
    ("ALL_PROXY", "http://u:{pw}@x@127.0.0.1:{port}", UNREADABLE),
])
def test_a_proxy_that_libcurl_cannot_use_fails_the_call(engine, monkeypatch, variable, form, why):
    monkeypatch.setenv(variable, password_url(form, free_port()))
    with pytest.raises(RuntimeError) as raised:
        builder().execute(config=OrvikConfig(url=engine.url))
    message = str(raised.value)
    assert message.startswith("API request failed: Request failed: builder error for url (")
    assert f"{variable} names a proxy (" in message and why in message
    assert not shows_canary(message)
    assert engine.recorded() == []
    monkeypatch.setenv("NO_PROXY", "127.0.0.1")
    builder().execute(config=OrvikConfig(url=engine.url))
    assert len(engine.recorded()) == 1


# An engine URL of another scheme can never be reached, and its reading may
# hold no password where one was meant ("u:pw@host" is the scheme "u"): every
# road to the engine refuses it before any request, hiding all its possible
# user info. The default configuration is loaded once per process: its roads
# run in a child.
@pytest.mark.parametrize("form", ["localhost:{port}", "u:{pw}@127.0.0.1:{port}"])
def test_an_engine_url_that_is_not_http_is_refused_before_any_request(engine, caplog, form):
    import subprocess
    import sys
    url = password_url(form, engine.port)
    at = url.rfind("@")
    shown = url if at < 0 else url[:url.index(":") + 1] + "***" + url[at:]
    refused = f"Invalid API URL: {{}} must be an http or https URL, not '{shown}'"
    with caplog.at_level(logging.DEBUG, logger="_orvik_ext"):
        _orvik_ext.reset_native_log_filter()
        with pytest.raises(ValueError) as raised:
            builder().execute(config=OrvikConfig(url=engine.url), url=url)
    _orvik_ext.reset_native_log_filter()
    assert str(raised.value) == refused.format("the argument url")
    assert not any(shows_canary(record.getMessage()) for record in caplog.records)
    code = (
        "import sys; sys.path[:0] = sys.argv[1:]\n"
        "from _orvik_ext import TableBuilder, sql_column, execute_nodes\n"
        "t = TableBuilder([sql_column('a', 'Int', 'v', 'a')])\n"
        "for call in (t.execute, lambda: execute_nodes(t.build_json(), 'x')):\n"
        "    try:\n"
        "        call()\n"
        "    except RuntimeError as error:\n"
        "        print(error)\n"
    )
    done = subprocess.run([sys.executable, "-c", code, *sys.path],
                          env=dict(os.environ, ORVIK_API_URL=url), capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [refused.format("engine.url (from ORVIK_API_URL)")] * 2
    assert engine.recorded() == []


# The tool's stored token belongs to its context's server: a URL configured
# elsewhere (a per-call URL, the variable, a project file a cloned repository
# brings) gets the request without it, and a warning says how to
# authenticate. Nothing here reaches the server named in the store.
@pytest.mark.parametrize("configured", ["url", "variable", "project file"])
def test_the_stored_token_stays_with_its_server(engine, caplog, monkeypatch, tmp_path, configured):
    write_tool_store(tmp_path / "home", "https://prod.example", "accessToken: s3cr3t-prod-token\n",
                     context="prod")
    arguments = {}
    if configured == "url":
        arguments["url"] = engine.url
    elif configured == "variable":
        monkeypatch.setenv("ORVIK_API_URL", engine.url)
    else:
        (tmp_path / "orvik.toml").write_text(f"[engine]\nurl = '{engine.url}'\n")
    with caplog.at_level(logging.DEBUG, logger="_orvik_ext"):
        _orvik_ext.reset_native_log_filter()
        answer = builder().execute(config=OrvikConfig(), **arguments)
    _orvik_ext.reset_native_log_filter()
    assert "authorization" not in answer["headers"]
    warnings = [record.getMessage() for record in caplog.records
                if record.levelno == logging.WARNING]
    assert warnings == [
        f"Not sending the stored credentials of vedovoda context 'prod' to {engine.url}: they "
        "belong to its server https://prod.example; authenticate with auth_token (or "
        "ORVIK_API_AUTH_TOKEN), or point url at https://prod.example"]
    assert not any("s3cr3t" in record.getMessage() for record in caplog.records)


# The tool re-points the context from server A to server B and logs in there
# while a program that kept its configuration for A runs: A never sees B's
# token, nor its own any more, whether it had expired or is still cached
# (the login replaced it in the store): the call goes without, with a
# warning, and a call to B gets B's.
@pytest.mark.parametrize("a_expires", ["2000-01-01T00:00:00Z", "2999-01-01T00:00:00Z"])
@pytest.mark.parametrize("configured", ["url", "tool's server"])
def test_a_context_re_pointed_to_another_server_keeps_its_new_token_from_the_old(
        caplog, tmp_path, a_expires, configured):
    home = tmp_path / "home"
    with StandIn() as a, StandIn() as b:
        write_tool_store(home, a.url, f"accessToken: token-a\nexpiresAt: {a_expires}\n")
        config = OrvikConfig(url=a.url) if configured == "url" else OrvikConfig()
        assert builder().execute(config=config)["headers"]["authorization"] == "Bearer token-a"

        write_tool_store(home, b.url, "accessToken: token-b\nexpiresAt: 2999-01-01T00:00:00Z\n")
        caplog.clear()
        with caplog.at_level(logging.WARNING, logger="_orvik_ext"):
            _orvik_ext.reset_native_log_filter()
            again = builder().execute(config=config)
        _orvik_ext.reset_native_log_filter()
        assert builder().execute(config=config, url=b.url)["headers"]["authorization"] == (
            "Bearer token-b")

        assert all(request.headers.get("authorization") != "Bearer token-b"
                   for request in a.recorded())
        assert "authorization" not in again["headers"]
        assert [record.getMessage() for record in caplog.records] == [
            f"Not sending the stored credentials of vedovoda context 'dev' to {a.url}: they "
            f"belong to its server {b.url}; authenticate with auth_token (or "
            f"ORVIK_API_AUTH_TOKEN), or point url at {b.url}"]


# The tool re-points the context to B before its login there: the token a
# client saw with A stays A's, for that client and any other of the
# process, until the login writes B's own.
def test_a_context_re_pointed_before_its_login_keeps_the_old_token_from_the_new_server(
        caplog, tmp_path):
    home = tmp_path / "home"
    with StandIn() as a, StandIn() as b:
        write_tool_store(home, a.url, "accessToken: TOKENforA\n")
        config = OrvikConfig(url=b.url)
        assert "authorization" not in builder().execute(config=config)["headers"]

        point_context(home, b.url)
        caplog.clear()
        with caplog.at_level(logging.WARNING, logger="_orvik_ext"):
            _orvik_ext.reset_native_log_filter()
            for sent_to_b in (config, OrvikConfig(), OrvikConfig(url=b.url)):
                assert "authorization" not in builder().execute(config=sent_to_b)["headers"]
        _orvik_ext.reset_native_log_filter()
        assert builder().execute(config=config, url=a.url)["headers"]["authorization"] == (
            "Bearer TOKENforA")
        assert {record.getMessage() for record in caplog.records} == {
            f"Not sending the stored credentials of vedovoda context 'dev' to {b.url}: they were "
            f"read with its server {a.url}, and it was re-pointed to {b.url} since, without a "
            f"new login; log in to {b.url} with vedovoda, or authenticate with auth_token (or "
            "ORVIK_API_AUTH_TOKEN)"}

        log_in(home, "accessToken: TOKENforB\n")
        assert builder().execute(config=config)["headers"]["authorization"] == "Bearer TOKENforB"
        assert all(request.headers.get("authorization") != "Bearer TOKENforA"
                   for request in b.recorded())


# The tool, another process, moves the context between A and B in steps,
# each leaving on disk a server and credentials that belong together
# (logged out, re-pointed, logged in with new tokens), while calls to A and
# B run: each server gets its own tokens or none, never the other's. The
# tokens have expired, so every call reads the store.
MOVING_TOOL = """
import sys, time
sys.path[:0] = sys.argv[4:]
from tool_store import log_in, point_context
home, servers = sys.argv[1], {"a": sys.argv[2], "b": sys.argv[3]}
print(flush=True)
moves = 0
while True:
    moves += 1
    name = "ab"[moves % 2]
    log_in(home, None)
    point_context(home, servers[name])
    log_in(home, f"accessToken: {name}-{moves}\\nexpiresAt: 2000-01-01T00:00:00Z\\n")
    time.sleep(0.001)
"""


def test_a_context_moved_in_steps_while_calls_run_never_pairs_one_server_with_the_others_token(
        tmp_path):
    import subprocess
    import sys

    home = tmp_path / "home"
    with StandIn() as a, StandIn() as b:
        write_tool_store(home, a.url, "accessToken: a-0\nexpiresAt: 2000-01-01T00:00:00Z\n")
        tool = subprocess.Popen([sys.executable, "-c", MOVING_TOOL, str(home), a.url, b.url,
                                 *sys.path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        refused = []

        def call(count):
            config = OrvikConfig(url=a.url)
            for i in range(count):
                try:
                    builder().execute(config=config, url=(a, b)[i % 2].url)
                except RuntimeError as error:
                    # Logged out, or moving at every look: nothing is sent.
                    refused.append(str(error))

        try:
            tool.stdout.readline()
            callers = [threading.Thread(target=call, args=(300,)) for _ in range(3)]
            for caller in callers:
                caller.start()
            for caller in callers:
                caller.join()
        finally:
            tool.kill()
            tool.wait()
        received = {name: [request.headers.get("authorization") for request in server.recorded()]
                    for name, server in (("a", a), ("b", b))}
    assert all("No orvikctl credentials available" in error or "kept changing" in error
               for error in refused), set(refused)
    for name, headers in received.items():
        tokens = [header for header in headers if header is not None]
        assert tokens and all(header.startswith(f"Bearer {name}-") for header in tokens), (
            name, len(headers), len(refused), sorted(set(tokens)))


# The tool, another process, writes its "config" every millisecond: the
# same text again, or re-pointing the context between A and B, never
# logging in. The credential file is large, so that reading it takes a few
# milliseconds, in which "config" changes. Each call is a new client's, so
# reads the store whole. The same text written again is no change: every
# call to A has the stored token. A context that keeps moving while it is
# read fails only a call that the credentials might be for: one to C, which
# the context names neither before nor after a move, goes without them.
REWRITING_TOOL = """
import sys, time
sys.path[:0] = sys.argv[4:]
from tool_store import point_context
home, servers = sys.argv[1], sys.argv[2:4]
print(flush=True)
moves = 0
while True:
    moves += 1
    point_context(home, servers[moves % 2])
    time.sleep(0.001)
"""


@pytest.mark.parametrize("moving", [False, True], ids=["same text", "re-pointed"])
def test_a_tool_rewriting_its_file_fails_no_call_it_cannot_concern(tmp_path, caplog, moving):
    import subprocess
    import sys

    home = tmp_path / "home"
    padding = "# " + "x" * (4 << 20) + "\n"
    with StandIn() as a, StandIn() as b, StandIn() as c:
        write_tool_store(home, a.url,
                         "accessToken: stored\nexpiresAt: 2000-01-01T00:00:00Z\n" + padding)
        tool = subprocess.Popen([sys.executable, "-c", REWRITING_TOOL, str(home), a.url,
                                 (b if moving else a).url, *sys.path],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        target = c if moving else a
        try:
            tool.stdout.readline()
            with caplog.at_level(logging.WARNING, logger="_orvik_ext"):
                _orvik_ext.reset_native_log_filter()
                for _ in range(20):
                    builder().execute(config=OrvikConfig(url=target.url))
        finally:
            _orvik_ext.reset_native_log_filter()
            tool.kill()
            tool.wait()
        headers = [request.headers.get("authorization") for request in target.recorded()]
    assert len(headers) == 20
    if moving:
        assert headers == [None] * 20
        assert {record.getMessage().split(": they")[0] for record in caplog.records} == {
            f"Not sending the stored credentials of vedovoda context 'dev' to {c.url}"}
    else:
        assert headers == ["Bearer stored"] * 20


def redirecting_issuer(elsewhere):
    """A stand-in issuer whose discovery document names its /token, which
    answers 307 to `elsewhere`; /moved/... answers 307 to `elsewhere` too,
    and /same/... 308 to the same path on itself; /granted grants."""
    def respond(request):
        if request.path.startswith("/moved/"):
            return 307, {"Location": elsewhere.url + request.path}, b""
        if request.path.startswith("/same/"):
            return 308, {"Location": request.path[len("/same"):]}, b""
        if request.path.endswith("/.well-known/openid-configuration"):
            body = {"token_endpoint": f"http://127.0.0.1:{issuer.port}/token"}
            return 200, {"Content-Type": "application/json"}, json.dumps(body).encode()
        if request.path == "/token":
            return 307, {"Location": elsewhere.url + "/token"}, b""
        body = {"access_token": "at-granted", "token_type": "Bearer"}
        return 200, {"Content-Type": "application/json"}, json.dumps(body).encode()
    issuer = StandIn(respond)
    return issuer


# Discovery and token grants follow no redirect to another origin: the grant
# (its secret, or the stored refresh token) is not sent again there, nothing
# of it is taken or written to the store, and the error names both origins.
# Redirects within the issuer's origin are followed.
@pytest.mark.parametrize("endpoint, grants", [
    ({"oauth_token_endpoint": "{issuer}/token"}, False),
    ({"oauth_issuer": "{issuer}"}, False),
    ({"oauth_issuer": "{issuer}/moved"}, False),
    ({"oauth_token_endpoint": "{issuer}/same/granted"}, True),
    ({"oauth_issuer": "{issuer}/same"}, False),
])
def test_token_requests_follow_no_redirect_to_another_origin(engine, endpoint, grants):
    with StandIn() as elsewhere, redirecting_issuer(elsewhere) as issuer:
        settings = {key: value.format(issuer=issuer.url) for key, value in endpoint.items()}
        config = oauth_config(engine.url, **settings)
        if grants:
            assert builder().execute(config=config)["headers"]["authorization"] == (
                "Bearer at-granted")
        else:
            with pytest.raises(RuntimeError) as failure:
                builder().execute(config=config)
            moved = "/moved" in endpoint.get("oauth_issuer", "")
            assert failure.value.args[0].endswith(
                f"redirected from {issuer.url} to another origin, {elsewhere.url}; this request "
                "follows redirects within its origin only, and nothing was sent to the other")
            assert ("OIDC discovery failed" in failure.value.args[0]) == moved
            assert engine.recorded() == []
        assert elsewhere.recorded() == []


# On the stored-credential route the refused grants fall back to the expired
# token, each with a warning naming both origins.
@pytest.mark.parametrize("secret", [None, "s3cr3t"])
def test_a_stored_refresh_token_is_not_sent_to_another_origin(engine, caplog, tmp_path, secret):
    text = "accessToken: expired\nrefreshToken: rt-stored\nexpiresAt: 2020-01-01T00:00:00Z\n"
    with StandIn() as elsewhere, redirecting_issuer(elsewhere) as issuer:
        oidc = {"issuer": issuer.url, "clientId": "app"}
        if secret is not None:
            oidc["clientSecret"] = secret
        write_tool_store(tmp_path / "home", engine.url, text, oidc=oidc)
        with caplog.at_level(logging.WARNING, logger="_orvik_ext"):
            _orvik_ext.reset_native_log_filter()
            answer = builder().execute(config=OrvikConfig())
        _orvik_ext.reset_native_log_filter()
        assert answer["headers"]["authorization"] == "Bearer expired"
        assert elsewhere.recorded() == []
        grants = [request for request in issuer.recorded() if request.path == "/token"]
        assert len(grants) == (1 if secret is None else 2)
        refused = (f"Failed fetching token: Other error: error following redirect for url "
                   f"({issuer.url}/token): redirected from {issuer.url} to another origin, "
                   f"{elsewhere.url}; this request follows redirects within its origin only, and "
                   "nothing was sent to the other")
        warnings = [record.getMessage() for record in caplog.records
                    if record.getMessage().startswith("A token request")]
        assert warnings == [
            f"A token request for context 'dev' failed: {grant} failed: {refused}"
            for grant in ["token refresh", "client credentials token exchange"][:len(grants)]]
    credentials = tmp_path / "home" / ".vedovoda" / "credentials" / "dev"
    assert credentials.read_text() == text
