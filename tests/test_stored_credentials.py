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
import urllib.parse

import pytest

import _orvik_ext
from _orvik_ext import OrvikConfig, TableBuilder, sql_column
from engine_stand_in import StandIn
from tool_store import replace_file, write_tool_store

pytestmark = pytest.mark.usefixtures("sandbox")

EXPIRED = "accessToken: old\nrefreshToken: rt-0\nexpiresAt: 2000-01-01T00:00:00Z\n"

# A process of the module: once told to go, one calculation with the
# default configuration's way to a token (the tool's store under HOME),
# printing the Authorization its engine received.
CALLING_PROCESS = """
import sys
sys.path[:0] = sys.argv[1:]
from _orvik_ext import OrvikConfig, TableBuilder, sql_column
table = TableBuilder([sql_column("amount", "Float", "sales", "amount")])
print("ready", flush=True)
sys.stdin.readline()
try:
    print(table.execute(config=OrvikConfig())["headers"].get("authorization"), flush=True)
except RuntimeError as error:
    print(error, flush=True)
"""


def calling_process():
    process = subprocess.Popen([sys.executable, "-c", CALLING_PROCESS, *sys.path],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert process.stdout.readline() == "ready\n"
    return process


class RotatingIssuer(StandIn):
    """An issuer whose discovery names its /token, which takes "rt-N" once
    for "at-N+1" and "rt-N+1" and refuses a spent one. `hold(n)` decides
    whether the n-th token request (from 1) waits for `release` first;
    `received` has each refresh token as it arrived."""

    def __init__(self, hold=lambda n: False):
        self.hold = hold
        self.release = threading.Event()
        self.received = []
        self.arrived = threading.Condition()
        self.spent = set()
        super().__init__(self.answer)

    def answer(self, request):
        json_type = {"Content-Type": "application/json"}
        if request.method == "GET":
            return 200, json_type, json.dumps({"token_endpoint": self.url + "/token"}).encode()
        token = urllib.parse.parse_qs(request.body.decode())["refresh_token"][0]
        with self.arrived:
            self.received.append(token)
            count = len(self.received)
            self.arrived.notify_all()
        if self.hold(count):
            self.release.wait(60)
        with self.arrived:
            if token in self.spent:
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
        processes = [calling_process() for _ in range(2)]
        for process in processes:
            process.stdin.write("go\n")
            process.stdin.flush()
        outputs = [process.communicate(timeout=120)[0] for process in processes]
        assert issuer.received == ["rt-0"]
    assert outputs == ["Bearer at-1\n"] * 2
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
