"""The command-line tool's stored credentials renewed by several processes of
the module at once, against a loopback issuer that rotates refresh tokens
(each is taken once, as providers with reuse detection do), and a store
whose configuration is written while a program runs."""
import json
import logging
import os
import subprocess
import sys
import threading
import time
import urllib.parse

import pytest

import _orvik_ext
from _orvik_ext import OrvikConfig, TableBuilder, sql_column
from conftest import on_main_thread_or_another
from engine_stand_in import StandIn
from tool_store import log_in, point_context, replace_file, write_tool_store

pytestmark = pytest.mark.usefixtures("sandbox")

EXPIRED = "accessToken: old\nrefreshToken: rt-0\nexpiresAt: 2000-01-01T00:00:00Z\n"
FRESH = "expiresAt: 2999-01-01T00:00:00Z\n"


def sent_with(config):
    """The Authorization that a calculation with `config` brought the engine."""
    table = TableBuilder([sql_column("amount", "Float", "sales", "amount")])
    return table.execute(config=config)["headers"].get("authorization")

# A process of the module: once told to go, one calculation with the
# default configuration's way to a token (the tool's store under HOME) from
# each of its CALLS threads, each printing the Authorization its engine
# received.
CALLING_PROCESS = """
import os, sys, threading
sys.path[:0] = sys.argv[1:]
from _orvik_ext import OrvikConfig, TableBuilder, sql_column
print("ready", flush=True)
sys.stdin.readline()
# print() writes a line's text and its end apart: two threads' lines could mix.
printing = threading.Lock()
def say(line):
    with printing:
        print(line, flush=True)
def call():
    try:
        answer = TableBuilder([sql_column("amount", "Float", "sales", "amount")]).execute(
            config=OrvikConfig())
        say(answer["headers"].get("authorization"))
    except RuntimeError as error:
        say(error)
threads = [threading.Thread(target=call) for _ in range(int(os.environ.get("CALLS", "1")))]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
"""

# The same, its warnings written to its standard error.
WARNING_PROCESS = """
import logging, sys
logging.basicConfig(level=logging.WARNING, format="%(message)s", stream=sys.stderr)
""" + CALLING_PROCESS


def calling_process(**environment):
    process = subprocess.Popen([sys.executable, "-c", CALLING_PROCESS, *sys.path],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                               env=dict(os.environ, **environment))
    assert process.stdout.readline() == "ready\n"
    return process


def go(processes):
    """Tells every process to go; the lines each printed, sorted."""
    for process in processes:
        process.stdin.write("go\n")
        process.stdin.flush()
    return [sorted(process.communicate(timeout=120)[0].splitlines()) for process in processes]


class RotatingIssuer(StandIn):
    """An issuer whose discovery names its /token, which takes "rt-N" once
    for "at-N+1" and "rt-N+1" and refuses a spent one, or one sent by a
    client id other than `client`. `hold(n)` decides whether the n-th token
    request (from 1) waits for `release` first; `received` has each refresh
    token as it arrived, `senders` the client id that sent it. Each answer
    takes `delay` seconds."""

    def __init__(self, hold=lambda n: False, delay=0, client="app"):
        self.hold = hold
        self.delay = delay
        self.client = client
        self.release = threading.Event()
        self.received = []
        self.senders = []
        self.arrived = threading.Condition()
        self.spent = set()
        super().__init__(self.answer)

    def answer(self, request):
        json_type = {"Content-Type": "application/json"}
        time.sleep(self.delay)
        if request.method == "GET":
            return 200, json_type, json.dumps({"token_endpoint": self.url + "/token"}).encode()
        form = urllib.parse.parse_qs(request.body.decode())
        token = form["refresh_token"][0]
        with self.arrived:
            self.received.append(token)
            self.senders.append(form["client_id"][0])
            count = len(self.received)
            self.arrived.notify_all()
        if self.hold(count):
            self.release.wait(60)
        with self.arrived:
            if token in self.spent or form["client_id"] != [self.client]:
                return 400, json_type, b'{"error": "invalid_grant"}'
            self.spent.add(token)
        number = int(token[3:]) + 1
        body = {"access_token": f"at-{number}", "refresh_token": f"rt-{number}",
                "token_type": "Bearer", "expires_in": 600}
        return 200, json_type, json.dumps(body).encode()

    def wait_for(self, count, timeout):
        with self.arrived:
            return self.arrived.wait_for(lambda: len(self.received) >= count, timeout)

    def stop(self):
        self.release.set()
        super().stop()


def store_with_expired_token(home, engine, issuer):
    write_tool_store(home, engine.url, EXPIRED, oidc={"issuer": issuer.url, "clientId": "app"})
    return home / ".vedovoda" / "credentials" / "dev"


# Two processes find the token expired together: one refreshes while the
# other waits for the store's lock, then reads the renewed credentials and
# uses them. The issuer holds the first refresh until a second one arrives,
# had the other process made one.
def test_two_processes_renewing_at_once_spend_the_refresh_token_once(engine, tmp_path):
    def hold_first(count):
        if count == 1:
            issuer.wait_for(2, 2)
        return False

    with RotatingIssuer(hold_first) as issuer:
        credentials = store_with_expired_token(tmp_path / "home", engine, issuer)
        outputs = go([calling_process() for _ in range(2)])
        assert issuer.received == ["rt-0"]
    assert outputs == [["Bearer at-1"]] * 2
    assert "refreshToken: rt-1" in credentials.read_text()
    assert [request.headers["authorization"] for request in engine.recorded()] == (
        ["Bearer at-1"] * 2)


# A process killed while it holds the store's lock (its refresh under way)
# blocks no one: the next call renews at once.
def test_a_process_killed_during_its_refresh_leaves_the_store_to_the_next(engine, tmp_path):
    with RotatingIssuer(hold=lambda count: count == 1) as issuer:
        credentials = store_with_expired_token(tmp_path / "home", engine, issuer)
        holder = calling_process()
        holder.stdin.write("go\n")
        holder.stdin.flush()
        try:
            assert issuer.wait_for(1, 60)
        finally:
            holder.kill()
            holder.wait()
        answer = TableBuilder([sql_column("amount", "Float", "sales", "amount")]).execute(
            config=OrvikConfig(timeout_seconds=60))
        assert issuer.received == ["rt-0", "rt-0"]
    assert answer["headers"]["authorization"] == "Bearer at-1"
    assert "refreshToken: rt-1" in credentials.read_text()


# A program whose default configuration was loaded while the tool's file
# was half written (or before the first login) gets the stored token once
# the file is whole; meanwhile its calls go without it, with a warning.
HALF_WRITTEN_STORE = """
import logging, os, pathlib, sys
sys.path[:0] = sys.argv[1:]
from _orvik_ext import TableBuilder, sql_column
from tool_store import point_context, log_in
logging.basicConfig(level=logging.WARNING, format="%(message)s", stream=sys.stdout)
table = TableBuilder([sql_column("amount", "Float", "sales", "amount")])
home, url = os.environ["HOME"], os.environ["ORVIK_API_URL"]
print(table.execute()["headers"].get("authorization"), flush=True)
point_context(home, url)
log_in(home, "accessToken: token-a\\n")
print(table.execute()["headers"].get("authorization"), flush=True)
"""


def test_a_program_started_while_the_store_was_half_written_gets_its_token_later(engine, tmp_path):
    home = tmp_path / "home"
    replace_file(home / ".vedovoda" / "config", "currentContext: dev\ncontexts:\n  dev: {server: ")
    done = subprocess.run([sys.executable, "-c", HALF_WRITTEN_STORE, *sys.path],
                          env=dict(os.environ, ORVIK_API_URL=engine.url), capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 3, lines
    assert lines[0].startswith("Sending no stored credentials of vedovoda: its store could not be "
                               f"read (failed to parse {home / '.vedovoda' / 'config'}: ")
    assert lines[1:] == ["None", "Bearer token-a"]


# The holder of a renewal may take its discovery and its grant each within
# the time limit T (here 3 s: 2 s each): a process waiting for the store's
# lock meanwhile, with the same T, waits as long as the holder may
# legitimately hold it, then uses what it renewed.
def test_a_slow_renewal_in_another_process_makes_no_waiter_fail(engine, tmp_path):
    with RotatingIssuer(delay=2) as issuer:
        store_with_expired_token(tmp_path / "home", engine, issuer)
        outputs = go([calling_process(ORVIK_API_TIMEOUT_SECONDS="3") for _ in range(2)])
        assert issuer.received == ["rt-0"]
    assert outputs == [["Bearer at-1"]] * 2


# A call's own time limit (0 fails every request at once) ends its wait for
# a renewal that another thread of the process, or another process, has
# under way on a client of 30 s, whichever thread the call runs on: it
# fails while the renewal is still held at the issuer.
@pytest.mark.parametrize("renewing", ["thread", "process"])
@pytest.mark.parametrize("limit, on_main_thread", [(0, True), (1, False)])
def test_the_calls_time_limit_ends_its_wait_for_a_renewal(engine, tmp_path, renewing, limit,
                                                         on_main_thread):
    home = tmp_path / "home"
    with RotatingIssuer(hold=lambda count: count == 1) as issuer:
        store_with_expired_token(home, engine, issuer)
        if renewing == "thread":
            holder = threading.Thread(target=lambda: TableBuilder(
                [sql_column("amount", "Float", "sales", "amount")]).execute(config=OrvikConfig()))
            holder.start()
            expected = ("another call of this process was renewing the credentials of context "
                        f"'dev' when this call's time limit of {limit} s passed")
        else:
            holder = calling_process()
            holder.stdin.write("go\n")
            holder.stdin.flush()
            expected = ("another process kept renewing the credentials of context 'dev': it held "
                        f"{home / '.vedovoda' / '.orvik-credentials.lock'} when this call's time "
                        f"limit of {limit} s passed")
        assert issuer.wait_for(1, 60)
        failures = []

        def wait():
            with pytest.raises(RuntimeError) as raised:
                TableBuilder([sql_column("amount", "Float", "sales", "amount")]).execute(
                    config=OrvikConfig(timeout_seconds=30), timeout_seconds=limit)
            failures.append(str(raised.value))

        try:
            on_main_thread_or_another(wait, on_main_thread)
            assert failures == [f"API request failed: vedovoda token acquisition failed: {expected}"]
            assert issuer.received == ["rt-0"]
        finally:
            issuer.release.set()
            if renewing == "thread":
                holder.join(60)
            else:
                assert holder.communicate(timeout=60)[0] == "Bearer at-1\n"
    assert [request.headers["authorization"] for request in engine.recorded()] == ["Bearer at-1"]


# A call with no time limit of its own waits for another's renewal as long
# as its client's bound (5 T, here T = 1 s) from its own start, whatever it
# waits for: queued for the turn behind a thread that waits for the store's
# lock (another process renewing), then for that lock with what is left;
# or for the turn, held by a thread of a client with a longer T (10 s).
@pytest.mark.parametrize("queued_behind", ["a wait for the lock", "a client with a longer T"])
def test_a_call_waits_for_a_renewal_no_longer_than_its_clients_bound(engine, tmp_path,
                                                                     queued_behind):
    home = tmp_path / "home"
    lock = home / ".vedovoda" / ".orvik-credentials.lock"

    def call(config, outcomes):
        try:
            outcomes.append(sent_with(config))
        except RuntimeError as error:
            outcomes.append(str(error))

    with RotatingIssuer(hold=lambda count: count == 1) as issuer:
        store_with_expired_token(home, engine, issuer)
        holder = None
        first = []
        if queued_behind == "a wait for the lock":
            holder = calling_process()
            holder.stdin.write("go\n")
            holder.stdin.flush()
            assert issuer.wait_for(1, 60)
            thread = threading.Thread(target=call, args=(OrvikConfig(timeout_seconds=1), first))
            thread.start()
            time.sleep(1)  # the thread has the turn, and waits for the lock
            expected = ("another process kept renewing the credentials of context 'dev': it held "
                        f"{lock} for the whole 5 s this request may wait")
        else:
            thread = threading.Thread(target=call, args=(OrvikConfig(timeout_seconds=10), first))
            thread.start()
            assert issuer.wait_for(1, 60)
            expected = ("another call of this process was renewing the credentials of context "
                        "'dev' for the whole 5 s this request may wait")
        # Past the bound, the renewal ends after all.
        releasing = threading.Timer(9, issuer.release.set)
        releasing.start()
        try:
            started = time.monotonic()
            second = []
            call(OrvikConfig(timeout_seconds=1), second)
            waited = time.monotonic() - started
        finally:
            issuer.release.set()
            releasing.cancel()
            thread.join(60)
            if holder:
                assert holder.communicate(timeout=60)[0] == "Bearer at-1\n"
    assert second == [f"API request failed: vedovoda token acquisition failed: {expected}"]
    assert waited < 7.5
    assert issuer.received == ["rt-0"]


# A program forks from a signal handler while its call waits for the
# store's lock (another process renewing) or for the process's refresh turn
# (another thread renewing), or while it renews under the lock itself, and
# the child goes on with the call. The issuer refuses the stored refresh
# token. The child opens a file of its own: it gets the number of the lock
# file that its fork handler closed, and nothing of the module reads, locks,
# writes or closes it. The child starts over with a turn and a lock of its
# own, waits for the renewal under way like its parent, then reads its
# refusal: the token is sent once, and each falls back to the expired one.
# The child waits no bound for a holder it does not have.
FORKED_DURING_A_WAIT = r"""
import os, signal, sys, threading, warnings
program_file = sys.argv[1]
sys.path[:0] = sys.argv[2:]
from _orvik_ext import OrvikConfig, TableBuilder, sql_column
warnings.simplefilter("ignore", DeprecationWarning)  # forking with threads
lock_file = os.path.join(os.environ["HOME"], ".vedovoda", ".orvik-credentials.lock")
with open(program_file) as file:
    program_text = file.read()
forked = []
number = []


def say(line):
    # One write: the lines of the threads and of the child mix nowhere.
    os.write(1, (line + "\n").encode())


def lock_file_descriptor():
    for name in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{name}") == lock_file:
                return int(name)
        except OSError:
            pass


def fork_here(signum, frame):
    number.append(lock_file_descriptor())
    forked.append(os.fork())
    if forked == [0]:
        # The program's next file gets the lowest free number: here the one
        # its fork handler freed.
        opened = os.open(program_file, os.O_RDWR)
        if number[0] is not None and opened != number[0]:
            os.dup2(opened, number[0], inheritable=False)
            os.close(opened)
    else:
        say("forked, the lock file " + ("open" if number[0] is not None else "closed"))


def call(who, timeout_seconds):
    try:
        answer = TableBuilder([sql_column("amount", "Float", "sales", "amount")]).execute(
            config=OrvikConfig(timeout_seconds=timeout_seconds))
        line = answer["headers"].get("authorization")
    except RuntimeError as error:
        line = str(error)
    say(f"{'child' if forked == [0] else who}: {line}")


signal.signal(signal.SIGALRM, fork_here)
say("ready")
renewing = None
if sys.stdin.readline() == "thread\n":
    renewing = threading.Thread(target=call, args=("thread", 30))
    renewing.start()
sys.stdin.readline()
signal.setitimer(signal.ITIMER_REAL, 1)
call("main", 3)
if forked == [0]:
    try:
        intact = os.path.samestat(os.fstat(number[0]), os.stat(program_file))
    except OSError:  # closed
        intact = False
    with open(program_file) as file:
        intact = intact and file.read() == program_text
    say("child: the program's file " + ("intact" if intact else "changed"))
    os._exit(0)
os.waitpid(forked[0], 0)
if renewing:
    renewing.join()
"""


@pytest.mark.parametrize("forked_in", ["a wait for the lock", "a wait for the turn",
                                       "a refresh under the lock"])
def test_a_child_forked_during_a_renewal_uses_nothing_of_its_parents(engine, tmp_path, forked_in):
    home = tmp_path / "home"
    program_file = tmp_path / "program.txt"
    program_text = "".join(f"line {n}\n" for n in range(10))
    program_file.write_text(program_text)
    process = subprocess.Popen(
        [sys.executable, "-c", FORKED_DURING_A_WAIT, str(program_file), *sys.path],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    holder = None

    def tell(line):
        process.stdin.write(line + "\n")
        process.stdin.flush()

    with RotatingIssuer(hold=lambda count: count == 1) as issuer:
        issuer.spent.add("rt-0")
        store_with_expired_token(home, engine, issuer)
        try:
            assert process.stdout.readline() == "ready\n"
            if forked_in == "a wait for the lock":
                holder = calling_process()
                holder.stdin.write("go\n")
                holder.stdin.flush()
            tell("thread" if forked_in == "a wait for the turn" else "alone")
            if forked_in != "a refresh under the lock":
                assert issuer.wait_for(1, 60)
            tell("call")
            assert process.stdout.readline() == "forked, the lock file open\n"
        finally:
            issuer.release.set()
            lines = sorted(process.communicate(timeout=120)[0].splitlines())
            if holder:
                assert holder.communicate(timeout=60)[0] == "Bearer old\n"
        assert issuer.received == ["rt-0"]
    assert program_file.read_text() == program_text
    renewed_by_thread = ["thread: Bearer old"] if forked_in == "a wait for the turn" else []
    assert lines == sorted(["child: Bearer old", "child: the program's file intact",
                            "main: Bearer old", *renewed_by_thread])


# A refresh token spent by a process killed while its refresh was answered:
# the issuer refuses it, and it is sent once, however many threads and
# processes (each taking the store's lock after the last) need it, here or
# later, until the store holds another login. Each call falls back to the
# expired token.
def test_a_refused_refresh_token_is_not_sent_again(engine, tmp_path):
    home = tmp_path / "home"
    with RotatingIssuer() as issuer:
        issuer.spent.add("rt-0")
        store_with_expired_token(home, engine, issuer)
        outputs = go([calling_process(CALLS="2") for _ in range(3)])
        assert outputs == [["Bearer old"] * 2] * 3
        table = TableBuilder([sql_column("amount", "Float", "sales", "amount")])
        assert table.execute(config=OrvikConfig())["headers"]["authorization"] == "Bearer old"
        assert issuer.received == ["rt-0"]

        log_in(home, "accessToken: new\nrefreshToken: rt-7\nexpiresAt: 2000-01-01T00:00:00Z\n")
        assert table.execute(config=OrvikConfig())["headers"]["authorization"] == "Bearer at-8"
        assert issuer.received == ["rt-0", "rt-7"]


# An editor saves the tool's "config" while a call renews the stored
# credentials: once the issuer has taken the refresh token, the file is
# renamed aside, and written again 0.3 s later, or only after the call.
# The write-back waits for it within the call's bound, and saves. Past the
# bound, the renewed credentials stay with this process alone: the spent
# refresh token is noted, and the warning says to log in again. Another
# process's call never sends the spent token (an issuer that detects reuse
# would end the whole login): it uses what was saved, or says to log in
# again and falls back to the expired token.
@pytest.mark.parametrize("back_after", [0.3, None], ids=["saved slowly", "away past the bound"])
def test_a_refresh_token_spent_by_this_process_is_not_sent_by_another(engine, tmp_path, caplog,
                                                                      back_after):
    home = tmp_path / "home"
    config = home / ".vedovoda" / "config"
    aside = config.with_name("config~")
    restoring = []

    def editor_saving(count):
        os.replace(config, aside)
        if back_after is not None:
            restoring.append(threading.Timer(back_after, os.replace, (aside, config)))
            restoring[0].start()
        return False

    with RotatingIssuer(editor_saving) as issuer:
        credentials = store_with_expired_token(home, engine, issuer)
        table = TableBuilder([sql_column("amount", "Float", "sales", "amount")])
        with caplog.at_level(logging.WARNING, logger="_orvik_ext"):
            _orvik_ext.reset_native_log_filter()
            try:
                first = table.execute(config=OrvikConfig(), timeout_seconds=2)
            finally:
                _orvik_ext.reset_native_log_filter()
                for timer in restoring:
                    timer.join()
                if back_after is None:
                    os.replace(aside, config)
        warnings = [record.getMessage() for record in caplog.records]
        other = subprocess.run([sys.executable, "-c", WARNING_PROCESS, *sys.path], input="go\n",
                               capture_output=True, text=True, timeout=120)
        assert issuer.received == ["rt-0"]
    assert first["headers"]["authorization"] == "Bearer at-1"
    if back_after is not None:
        assert warnings == []
        assert "refreshToken: rt-1" in credentials.read_text()
        assert other.stdout == "ready\nBearer at-1\n"
        return
    assert warnings == [
        f"Failed to save refreshed credentials to disk: {config} no longer exists; the stored "
        "refresh token is spent, and only this process has its successor: log in again with "
        "vedovoda"]
    assert "refreshToken: rt-0" in credentials.read_text()
    assert other.stdout == "ready\nBearer old\n"
    assert ("Token refresh skipped for context 'dev': the stored refresh token was spent by a "
            "renewal whose new credentials could not be saved; log in again with vedovoda"
            in other.stderr.splitlines())
    # This process goes on with the renewed credentials.
    assert sent_with(OrvikConfig()) == "Bearer at-1"


# The context named the wrong issuer, or the wrong client id, for which the
# refresh token was refused (and another process, knowing the refusal from
# the lock file's note, sends it so no more); the user corrects it. The
# token is tried at the right issuer, for the right client, by the process
# that saw the refusal, or by another that knows it only from the note.
@pytest.mark.parametrize("retried_by", ["this process", "another process"])
@pytest.mark.parametrize("corrected", ["issuer", "client id"])
def test_a_refresh_token_refused_for_one_issuer_or_client_is_tried_for_another(
        engine, tmp_path, corrected, retried_by):
    home = tmp_path / "home"
    with RotatingIssuer() as wrong, RotatingIssuer() as right:
        wrong.spent.add("rt-0")
        first = ({"issuer": wrong.url, "clientId": "app"} if corrected == "issuer"
                 else {"issuer": right.url, "clientId": "other"})
        write_tool_store(home, engine.url, EXPIRED, oidc=first)
        assert sent_with(OrvikConfig()) == "Bearer old"
        assert go([calling_process()]) == [["Bearer old"]]

        point_context(home, engine.url, oidc={"issuer": right.url, "clientId": "app"})
        if retried_by == "this process":
            assert sent_with(OrvikConfig()) == "Bearer at-1"
        else:
            assert go([calling_process()]) == [["Bearer at-1"]]
        if corrected == "issuer":
            assert (wrong.received, right.received) == (["rt-0"], ["rt-0"])
        else:
            assert (wrong.received, right.senders) == ([], ["other", "app"])


# The tool writes a file of its store in place: it truncates it, and writes
# the same text again a few milliseconds later (a slow disk, a busy tool).
# Each call starts right after the truncation, with a configuration made
# then (its engine URL is the current context's server) and so a client of
# its own, which reads the store; the stored token has expired with nothing
# to renew it, so every call reads the store and sends the token as it is.
# A file found empty a moment after it was written is read again after a
# short wait: no call goes elsewhere, without the token, or fails. A file
# that stays empty is taken as it is: a call then says why it has no token.
IN_PLACE_TOOL = """
import os, sys, time
path, text = sys.argv[1], sys.argv[2].encode()
for command in sys.stdin:
    handle = os.open(path, os.O_WRONLY | os.O_TRUNC)
    print(flush=True)
    if command == "write\\n":
        time.sleep(0.003)
        os.write(handle, text)
    os.close(handle)
"""


@pytest.mark.parametrize("written", ["config", "credentials/dev"])
def test_a_tool_writing_its_files_in_place_fails_no_call(engine, tmp_path, caplog, written):
    home = tmp_path / "home"
    write_tool_store(home, engine.url, "accessToken: stored\nexpiresAt: 2000-01-01T00:00:00Z\n")
    path = home / ".vedovoda" / written
    tool = subprocess.Popen([sys.executable, "-c", IN_PLACE_TOOL, str(path), path.read_text()],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    table = TableBuilder([sql_column("amount", "Float", "sales", "amount")])

    def call(command, **settings):
        tool.stdin.write(command + "\n")
        tool.stdin.flush()
        assert tool.stdout.readline() == "\n"
        try:
            config = OrvikConfig(timeout_seconds=10, **settings)
            return table.execute(config=config)["headers"].get("authorization")
        except RuntimeError as error:
            return str(error)

    try:
        outcomes = [call("write") for _ in range(20)]
        with caplog.at_level(logging.WARNING, logger="_orvik_ext"):
            _orvik_ext.reset_native_log_filter()
            caplog.clear()
            stays_empty = call("empty", url=engine.url)
    finally:
        _orvik_ext.reset_native_log_filter()
        tool.stdin.close()
        tool.wait()
    assert outcomes == ["Bearer stored"] * 20
    if written == "config":
        assert stays_empty is None
        assert [record.getMessage() for record in caplog.records] == [
            f"Sending no stored credentials of vedovoda: its store could not be read ({path} is "
            "empty)"]
    else:
        assert stays_empty == (
            "API request failed: vedovoda token acquisition failed: Failed to load orvikctl "
            f"credentials: failed to parse {path}: missing field `accessToken` at line 1 column 1")


# An editor saves the tool's file: it renames the file aside, and writes the
# new one a few milliseconds later. Each call starts right after the
# rename, from a program's configuration that found the file before; the
# stored token has expired with nothing to renew it, so every call reads
# the store and sends the token as it is. A file that was there and is
# missing now is looked for again after short waits: no call goes without
# the token, fails or warns. One that stays missing is no store: the call
# goes without the token and says why, and the next says nothing.
EDITOR = """
import os, sys, time
path, text = sys.argv[1], sys.argv[2]
for command in sys.stdin:
    os.replace(path, path + "~")
    print(flush=True)
    if command == "save\\n":
        time.sleep(0.003)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        os.remove(path + "~")
"""


def test_a_config_saved_by_an_editor_fails_no_call(engine, tmp_path, caplog):
    home = tmp_path / "home"
    write_tool_store(home, engine.url, "accessToken: stored\nexpiresAt: 2000-01-01T00:00:00Z\n")
    path = home / ".vedovoda" / "config"
    editor = subprocess.Popen([sys.executable, "-c", EDITOR, str(path), path.read_text()],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    program = OrvikConfig(timeout_seconds=10)
    table = TableBuilder([sql_column("amount", "Float", "sales", "amount")])

    def warnings():
        # Each call sends the expired token, saying so.
        return [record.getMessage() for record in caplog.records
                if not record.getMessage().startswith("Using expired token")]

    def call(command=None):
        if command:
            editor.stdin.write(command + "\n")
            editor.stdin.flush()
            assert editor.stdout.readline() == "\n"
        try:
            return table.execute(config=program)["headers"].get("authorization")
        except RuntimeError as error:
            return str(error)

    try:
        assert call() == "Bearer stored"
        with caplog.at_level(logging.WARNING, logger="_orvik_ext"):
            _orvik_ext.reset_native_log_filter()
            saved = [call("save") for _ in range(20)]
            saved_warnings = warnings()
            caplog.clear()
            gone = [call("remove"), call()]
            gone_warnings = warnings()
    finally:
        _orvik_ext.reset_native_log_filter()
        editor.stdin.close()
        editor.wait()
    assert saved == ["Bearer stored"] * 20
    assert saved_warnings == []
    assert gone == [None, None]
    assert gone_warnings == [
        f"Sending no stored credentials of vedovoda: its store could not be read ({path} no "
        "longer exists)"]


# The tool logs in again, or out, while a program runs with a token the
# process has cached, read from the store or renewed (written back, or not:
# the tool pointed the context's OIDC block elsewhere meanwhile). The next
# call of the program's configuration, and of a new one, sends the new login,
# or after the logout none: the call fails, as this context has no way to a
# token of its own. Until then the renewed token is used again, by a new
# configuration too, and its refresh token is never sent again.
@pytest.mark.parametrize("change", ["a new login", "a logout"])
@pytest.mark.parametrize("cached", ["read", "renewed", "renewed, not written back"])
def test_a_new_login_or_a_logout_reaches_every_configuration_at_once(engine, tmp_path, cached,
                                                                     change):
    home = tmp_path / "home"

    def point_oidc_elsewhere(count):
        point_context(home, engine.url, oidc={"issuer": issuer.url + "/elsewhere",
                                              "clientId": "app"})
        return False

    with RotatingIssuer(point_oidc_elsewhere if cached.endswith("not written back")
                        else lambda count: False) as issuer:
        text = "accessToken: token-1\n" + FRESH if cached == "read" else EXPIRED
        credentials = home / ".vedovoda" / "credentials" / "dev"
        write_tool_store(home, engine.url, text, oidc={"issuer": issuer.url, "clientId": "app"})
        program = OrvikConfig()
        first = "Bearer token-1" if cached == "read" else "Bearer at-1"
        assert [sent_with(program), sent_with(OrvikConfig())] == [first] * 2
        assert (credentials.read_text() == text) == (cached != "renewed")

        if change == "a new login":
            log_in(home, "accessToken: login-2\n" + FRESH)
            assert [sent_with(program), sent_with(OrvikConfig())] == ["Bearer login-2"] * 2
        else:
            log_in(home, None)
            for config in (program, OrvikConfig()):
                with pytest.raises(RuntimeError, match="No orvikctl credentials available for "
                                                       "context 'dev'"):
                    sent_with(config)
        assert issuer.received == ([] if cached == "read" else ["rt-0"])


# The tool writes the credential file in place (truncated, then written): a
# token read while the file was cut short is sent only until it is whole,
# by the configuration that read it and by a new one.
def test_a_token_read_from_a_file_cut_short_serves_until_the_file_is_whole(engine, tmp_path):
    home = tmp_path / "home"
    write_tool_store(home, engine.url, "accessToken: A-a")
    program = OrvikConfig()
    assert sent_with(program) == "Bearer A-a"
    (home / ".vedovoda" / "credentials" / "dev").write_text("accessToken: A-abc\n" + FRESH)
    assert [sent_with(program), sent_with(OrvikConfig())] == ["Bearer A-abc"] * 2


# The first call converts the older single credentials file; a login the
# tool writes afterwards is sent at once, by a new configuration and by the
# one that read the first token.
def test_a_login_after_the_older_single_file_was_converted_is_sent_at_once(engine, tmp_path):
    home = tmp_path / "home"
    point_context(home, engine.url)
    replace_file(home / ".vedovoda" / "credentials", "contexts:\n  dev:\n    accessToken: tp1\n")
    program = OrvikConfig()
    assert sent_with(program) == "Bearer tp1"
    assert (home / ".vedovoda" / "credentials").is_dir()
    log_in(home, "accessToken: tp2\n")
    assert [sent_with(OrvikConfig()), sent_with(program)] == ["Bearer tp2"] * 2


# The tool re-points the context to another engine and logs in there, then
# writes its file in place in two steps: the OIDC block first, the server's
# line still blank, then that line. A call in between finds a context that
# names no server, whose token goes to any request; once the file is whole,
# the new login goes to the new engine alone, from the configuration that
# called in between and from a new one.
def test_a_login_read_while_the_context_named_no_server_ends_when_it_names_one(engine, tmp_path):
    home = tmp_path / "home"
    write_tool_store(home, engine.url, "accessToken: token-a\n" + FRESH)
    program = OrvikConfig(url=engine.url)
    assert sent_with(program) == "Bearer token-a"
    with StandIn() as other:
        log_in(home, "accessToken: token-b\n" + FRESH)
        config = home / ".vedovoda" / "config"
        head = "currentContext: dev\ncontexts:\n  dev:\n"
        server = f"    server: '{other.url}'\n"
        oidc = "    oidc:\n      issuer: 'https://issuer.invalid'\n      clientId: app\n"
        config.write_text(head + " " * (len(server) - 1) + "\n" + oidc)
        assert [sent_with(program), sent_with(program)] == ["Bearer token-b"] * 2
        config.write_text(head + server + oidc)
        assert [sent_with(program), sent_with(OrvikConfig(url=engine.url))] == [None, None]
        assert [sent_with(OrvikConfig(url=other.url)), sent_with(OrvikConfig())] == [
            "Bearer token-b"] * 2


# Two contexts on one engine, two accounts: the tool makes bob's current,
# replacing its file or writing it in place. A configuration that has
# alice's token cached sends bob's from its next call, as a new one does.
@pytest.mark.parametrize("written", ["replaced", "in place"])
def test_a_switch_of_the_current_context_reaches_every_configuration(engine, tmp_path, written):
    home = tmp_path / "home"
    config = home / ".vedovoda" / "config"

    def make_current(user):
        text = json.dumps({"currentContext": user,
                           "contexts": {name: {"server": engine.url} for name in ("alice", "bob")}})
        if written == "replaced":
            replace_file(config, text)
        else:
            config.write_text(text)

    for user in ("alice", "bob"):
        log_in(home, f"accessToken: {user}\n" + FRESH, context=user)
    make_current("alice")
    program = OrvikConfig()
    assert [sent_with(program), sent_with(program)] == ["Bearer alice"] * 2
    make_current("bob")
    assert [sent_with(program), sent_with(OrvikConfig())] == ["Bearer bob"] * 2
