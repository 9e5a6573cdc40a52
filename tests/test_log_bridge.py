"""The bridge that carries the module's log records into Python's logging.

Records are made by two test hooks of the module, reached with ctypes:
`orvik_test_log` on the calling thread and `orvik_test_log_from_thread` on a
new native thread. Through `ctypes.PyDLL` the caller keeps the interpreter
lock during the call; through `ctypes.CDLL` it releases it.
"""

import ctypes
import logging
import os
import subprocess
import sys
import textwrap
import threading
import time
import uuid

import pytest

import _orvik_ext as m
from native_hooks import c_function
from peer_servers import free_port

# The module's own levels, most severe first.
ERROR, WARN, INFO, DEBUG, TRACE = 1, 2, 3, 4, 5


def _hooks(library):
    hooks = []
    for name in ("orvik_test_log", "orvik_test_log_from_thread"):
        function = c_function(name, library)
        function.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
        function.restype = None
        hooks.append(function)
    return hooks


log_holding_lock, log_from_thread_holding_lock = _hooks(ctypes.PyDLL(m.__file__))
log_releasing_lock, log_from_thread_releasing_lock = _hooks(ctypes.CDLL(m.__file__))


def emit(level, target, message="message"):
    log_holding_lock(level, target.encode(), message.encode() if isinstance(message, str) else message)


class Capture(logging.Handler):
    def __init__(self):
        super().__init__(logging.NOTSET)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def channel(hooks_built):
    """A target no other test has logged to, its Python logger and the
    records that logger receives."""
    target = f"_orvik_ext::bridge_test::t{uuid.uuid4().hex}"
    logger = logging.getLogger(target.replace("::", "."))
    capture = Capture()
    logger.addHandler(capture)
    logger.propagate = False
    yield target, logger, capture.records
    logger.removeHandler(capture)


@pytest.mark.parametrize("level, python_level", [(ERROR, 40), (WARN, 30), (INFO, 20), (DEBUG, 10)])
def test_records_reach_the_logger_named_after_the_target(channel, level, python_level):
    target, logger, records = channel
    logger.setLevel(logging.DEBUG)
    emit(level, target, "hello")
    assert [(r.name, r.levelno, r.getMessage()) for r in records] == [
        (target.replace("::", "."), python_level, "hello")
    ]


def test_trace_records_are_never_produced(channel):
    target, logger, records = channel
    logger.setLevel(1)
    emit(TRACE, target)
    assert records == []
    emit(DEBUG, target)
    assert [r.levelno for r in records] == [10]


def test_a_logger_without_a_level_takes_its_parents(channel):
    target, logger, records = channel
    parent = logging.getLogger(logger.name.rsplit(".", 1)[0])
    parent.setLevel(logging.WARNING)
    try:
        emit(INFO, target)
        emit(WARN, target)
    finally:
        parent.setLevel(logging.NOTSET)
    assert [r.levelno for r in records] == [30]


@pytest.mark.parametrize(
    "message, text",
    [
        ("100% %s {} done", "100% %s {} done"),  # never formatted
        ("grüße", "grüße"),
        (b"bad \xff byte", "bad \ufffd byte"),
        ("", ""),
    ],
)
def test_message_text(channel, message, text):
    target, logger, records = channel
    logger.setLevel(logging.INFO)
    emit(ERROR, target, message)
    assert records[0].getMessage() == text


def test_a_more_verbose_level_takes_effect_after_a_reset(channel):
    target, logger, records = channel
    logger.setLevel(logging.INFO)
    emit(INFO, target, "cached at info")
    logger.setLevel(logging.DEBUG)
    emit(DEBUG, target, "dropped by the cached level")
    assert [r.getMessage() for r in records] == ["cached at info"]
    assert m.reset_native_log_filter() is None
    emit(DEBUG, target, "after reset")
    assert [r.getMessage() for r in records] == ["cached at info", "after reset"]


def test_a_less_verbose_level_takes_effect_at_once(channel):
    target, logger, records = channel
    logger.setLevel(logging.DEBUG)
    emit(DEBUG, target, "first")
    logger.setLevel(logging.INFO)
    emit(DEBUG, target, "dropped by isEnabledFor")
    emit(INFO, target, "second")
    assert [r.getMessage() for r in records] == ["first", "second"]


def test_logging_disabled_globally_is_respected(channel):
    target, logger, records = channel
    logger.setLevel(logging.DEBUG)
    logging.disable(logging.WARNING)
    try:
        emit(WARN, target)
    finally:
        logging.disable(logging.NOTSET)
    emit(ERROR, target)
    assert [r.levelno for r in records] == [40]


def test_records_from_a_thread_without_the_interpreter_lock(channel):
    target, logger, records = channel
    logger.setLevel(logging.DEBUG)
    log_from_thread_releasing_lock(INFO, target.encode(), b"from a native thread")
    log_releasing_lock(WARN, target.encode(), b"from this thread, lock released")
    assert [r.getMessage() for r in records] == ["from a native thread", "from this thread, lock released"]
    assert records[0].thread != threading.get_ident()
    assert records[1].thread == threading.get_ident()


def test_a_handler_may_call_back_into_the_module(channel):
    target, logger, records = channel
    logger.setLevel(logging.DEBUG)

    class CallingBack(logging.Handler):
        def emit(self, record):
            if record.getMessage() == "outer":
                m.reset_native_log_filter()
                emit(INFO, target, "inner")

    handler = CallingBack()
    logger.addHandler(handler)
    try:
        emit(INFO, target, "outer")
    finally:
        logger.removeHandler(handler)
    assert sorted(r.getMessage() for r in records) == ["inner", "outer"]


def test_many_threads_log_while_the_cache_is_reset(channel):
    target, logger, records = channel
    logger.setLevel(logging.INFO)
    per_thread = 200
    targets = [target] + [f"{target}::n{i}" for i in range(3)]

    def work(i):
        for n in range(per_thread):
            hook = log_releasing_lock if n % 2 else log_from_thread_releasing_lock
            hook(INFO, targets[n % len(targets)].encode(), b"x")
            hook(DEBUG, targets[n % len(targets)].encode(), b"dropped")

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        m.reset_native_log_filter()
        time.sleep(0.0001)  # lets the threads have the interpreter lock
    for t in threads:
        t.join()
    # The children's loggers inherit the level and pass their records up.
    assert len(records) == 4 * per_thread
    assert {r.levelno for r in records} == {20}


@pytest.mark.parametrize("hook", [log_holding_lock, log_from_thread_releasing_lock],
                         ids=["this thread, lock held", "a native thread"])
@pytest.mark.parametrize("exception", [SystemExit, ValueError])
def test_what_a_handler_lets_through_outside_any_call_is_unraisable(channel, monkeypatch, hook,
                                                                   exception):
    # No call of the module wrote the record, so none can raise it; an
    # Exception is no less the writer's than a BaseException.
    target, logger, records = channel
    logger.setLevel(logging.INFO)

    class Exiting(logging.Handler):
        def emit(self, record):
            raise exception(record.getMessage())

    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: unraisable.append(report.exc_value))
    handler = Exiting()
    logger.addHandler(handler)
    try:
        assert hook(WARN, target.encode(), b"stop") is None
    finally:
        logger.removeHandler(handler)
    assert [(type(error), str(error)) for error in unraisable] == [(exception, "stop")]


def run_python(code, timeout=120):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=os.environ.copy(),
    )


HOOK_SETUP = """
    import ctypes, logging, threading, time
    import _orvik_ext

    def hooks(library):
        for name in ("orvik_test_log", "orvik_test_log_from_thread"):
            function = getattr(library, name)
            function.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
            yield function
"""


def test_a_record_below_the_cached_level_is_dropped_without_the_interpreter_lock(hooks_built):
    # The caller keeps the lock while a native thread logs and is joined: a
    # bridge that reached for the lock would wait for ever.
    result = run_python(
        HOOK_SETUP
        + """
    log, log_from_thread = hooks(ctypes.PyDLL(_orvik_ext.__file__))
    logging.getLogger("bridge.lockfree").setLevel(logging.INFO)
    log(3, b"bridge::lockfree", b"caches the level")
    log_from_thread(4, b"bridge::lockfree", b"dropped")
    print("returned")
    """,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "returned"


def test_records_during_interpreter_exit_are_dropped(hooks_built):
    # Native threads keep logging while the interpreter shuts down.
    code = (
        HOOK_SETUP
        + """
    logging.basicConfig(level=logging.DEBUG, handlers=[logging.NullHandler()])
    log, log_from_thread = hooks(ctypes.CDLL(_orvik_ext.__file__))

    def spam():
        while True:
            log_from_thread(3, b"bridge::exit", b"x")
            log(3, b"bridge::exit", b"y")

    for _ in range(4):
        threading.Thread(target=spam, daemon=True).start()
    time.sleep(0.05)
    """
    )
    for _ in range(5):
        result = run_python(code)
        assert result.returncode == 0, result.stderr
        assert result.stderr == ""


def test_records_are_dropped_once_the_interpreter_has_begun_to_exit(hooks_built):
    # An exit hook registered before the import runs after the module's own.
    result = run_python(
        """
    import atexit, ctypes, logging

    class Capture(logging.Handler):
        def emit(self, record):
            print("delivered", record.getMessage())

    logger = logging.getLogger("bridge.late")
    logger.setLevel(logging.INFO)
    logger.addHandler(Capture())

    def late():
        log_from_thread(3, b"bridge::late", b"at exit")
        print("done")

    atexit.register(late)
    import _orvik_ext
    log_from_thread = ctypes.CDLL(_orvik_ext.__file__).orvik_test_log_from_thread
    log_from_thread.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
    log_from_thread(3, b"bridge::late", b"before exit")
    """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["delivered before exit", "done"]


@pytest.mark.parametrize("setup, shown", [
    ("", False),
    ("logging.basicConfig()", True),
    ("logging.getLogger('_orvik_ext.api_client').addHandler(logging.StreamHandler())", True),
])
def test_records_are_printed_only_where_the_program_sets_logging_up(setup, shown, monkeypatch):
    for name in list(os.environ):
        if name.upper().endswith("_PROXY") or name.upper().startswith("ORVIK_API_"):
            monkeypatch.delenv(name)
    result = run_python(f"""
    import logging
    import _orvik_ext
    {setup}
    table = _orvik_ext.TableBuilder([_orvik_ext.sql_column("a", "Int", "v", "a")])
    try:
        table.execute(config=_orvik_ext.OrvikConfig(url="http://127.0.0.1:{free_port()}"))
    except RuntimeError as error:
        print("caught")
    """)
    assert result.stdout == "caught\n", result.stderr
    assert ("Request to http://127.0.0.1" in result.stderr) == shown, result.stderr


# A native thread whose record waits between its look at the interpreter's
# state and its taking of the interpreter lock, held there by the module's
# seam (test builds): `held_writer()` returns, once it waits, the Python
# thread that started it. Its record, delivered, prints "delivered held", and
# "late" when the module's exit hook had returned by then.
HELD_WRITER = """
    import atexit, ctypes, logging, os, sys, threading, time, warnings
    warnings.simplefilter("ignore", DeprecationWarning)  # a fork with threads
    hook_returned = []
    # Runs right after the module's exit hook (registered before it), and
    # runs no Python code, which could let the writer have the lock.
    atexit.register(hook_returned.append, True)
    import _orvik_ext

    library = ctypes.PyDLL(_orvik_ext.__file__)
    library.orvik_test_log_writers_held.restype = ctypes.c_int
    library.orvik_test_log_release_writers.argtypes = [ctypes.c_int]
    log_from_thread = ctypes.CDLL(_orvik_ext.__file__).orvik_test_log_from_thread
    log_from_thread.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]

    class Print(logging.Handler):
        def emit(self, record):
            print("delivered", record.getMessage(), *(["late"] if hook_returned else []), flush=True)

    logging.getLogger("bridge.held").setLevel(logging.INFO)
    logging.getLogger("bridge.held").addHandler(Print())

    def held_writer():
        library.orvik_test_log_hold_writers()
        starter = threading.Thread(target=log_from_thread, args=(3, b"bridge::held", b"held"),
                                   daemon=True)
        starter.start()
        while library.orvik_test_log_writers_held() != 1:
            time.sleep(0.001)
        return starter
"""


def test_the_exit_hook_waits_for_a_writer_that_looked_before_it_until_it_holds_the_lock(hooks_built):
    # The writer is let go by an exit hook that runs before the module's
    # (registered later) and keeps the interpreter lock a while: the writer
    # then waits for the lock, and the module's hook lets it have it. Once it
    # has the lock, the writer keeps it until it writes its record out.
    result = run_python(HELD_WRITER + """
    sys.setswitchinterval(60)
    held_writer()
    atexit.register(library.orvik_test_log_release_writers, 100)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "delivered held\n", result.stderr


def test_the_exit_hook_waits_for_a_held_writer_no_longer_than_its_bound(hooks_built):
    started = time.monotonic()
    result = run_python(HELD_WRITER + """
    held_writer()
    print("ending", flush=True)
    """, timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "ending\n"
    # It waited its second, and no longer.
    assert time.monotonic() - started >= 1


def test_a_child_forked_while_a_record_waits_for_the_interpreter_lock_ends_at_once(hooks_built):
    # The child ends as a program does (exit hooks, finalisation); its
    # parent's writer is not among its threads.
    result = run_python(HELD_WRITER + """
    writer = held_writer()
    started = time.monotonic()
    if os.fork() == 0:
        sys.exit(0)
    os.wait()
    print(f"{time.monotonic() - started:.3f}", flush=True)
    library.orvik_test_log_release_writers(0)
    writer.join()
    """)
    assert result.returncode == 0, result.stderr
    child_lifetime, delivered = result.stdout.splitlines()
    assert float(child_lifetime) < 0.5
    assert delivered == "delivered held"
