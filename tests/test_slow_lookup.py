"""A call leaves a name lookup that the system's resolver does not answer,
at Ctrl-C and at its time limit, whichever host it looks up: the engine's,
the issuer's or the proxy's. The resolver is made slow by a shim
(LD_PRELOAD) that the test compiles: getaddrinfo waits 30 s for names
ending in ".slow.test" and answers 127.0.0.1 at once for those ending in
".fast.test", writing each such name to a log; other names go to the
system. Each case is a child interpreter (slow_lookup_call.py); the
children run side by side."""
import json
import os
import pathlib
import shutil
import subprocess
import sysconfig

import pytest

from child_processes import result_of, start_children

CHILD = pathlib.Path(__file__).with_name("slow_lookup_call.py")

SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/uio.h>
#include <unistd.h>

typedef int (*lookup_fn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

static int ends_with(const char* name, const char* suffix) {
  size_t n = strlen(name), s = strlen(suffix);
  return n >= s && strcmp(name + n - s, suffix) == 0;
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
  lookup_fn real = (lookup_fn)dlsym(RTLD_NEXT, "getaddrinfo");
  if (node != NULL && (ends_with(node, ".slow.test") || ends_with(node, ".fast.test"))) {
    const char* log = getenv("ORVIK_TEST_LOOKUP_LOG");
    int fd = log != NULL ? open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    if (fd >= 0) {
      /* One write per line: lookups run on several threads at once. */
      struct iovec line[2] = {{(void*)node, strlen(node)}, {(void*)"\n", 1}};
      (void)!writev(fd, line, 2);
      close(fd);
    }
    if (ends_with(node, ".slow.test")) {
      struct timespec until;
      clock_gettime(CLOCK_MONOTONIC, &until);
      until.tv_sec += 30;
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) != 0) {
      }
    }
    return real("127.0.0.1", service, hints, res);
  }
  return real(node, service, hints, res);
}
"""

# What a transfer that reaches the time limit fails with.
TIMED_OUT = "Request failed"
ENGINE = "/api/v1/calculate/single"
DISCOVERY = "/.well-known/openid-configuration"
LIMITED = {"timeout_seconds": 2}
# A call that waited for the lookup would end only after 30 s.
UNLIMITED = {"timeout_seconds": 50}
BUSY = ("the host engine.slow.test is not looked up: too many name lookups of this process have "
        "not answered yet, and no more are started until one ends")
INTERRUPTED = [{"outcome": "KeyboardInterrupt", "message": ""}]
SLOW_PROXY = {"HTTP_PROXY": "http://proxy.slow.test:{port}"}

# name, what the child does, what its result holds
CASES = [
    ("engine's host, Ctrl-C",
     {"config": {**UNLIMITED, "url": "http://engine.slow.test:{port}"}, "signal_after": 1},
     {"calls": INTERRUPTED, "paths": [], "lookups": ["engine.slow.test"]}),
    ("engine's host, time limit", {"config": {**LIMITED, "url": "http://engine.slow.test:{port}"}},
     {"paths": [], "lookups": ["engine.slow.test"]}),
    # A limit of 0 fails at once, whatever the resolver does.
    ("engine's host, no time at all",
     {"config": {"timeout_seconds": 0, "url": "http://engine.slow.test:{port}"}},
     {"calls": [{"outcome": "RuntimeError", "message": "API request failed: Request failed: "
                 "error sending request for url (http://engine.slow.test:{port}" + ENGINE + ")"}],
      "paths": [], "lookups": []}),
    ("issuer's host, Ctrl-C",
     {"config": {**UNLIMITED, "url": "http://127.0.0.1:{port}", "oauth_client_id": "app",
                 "oauth_issuer": "http://issuer.slow.test:{port}"}, "signal_after": 1},
     {"calls": INTERRUPTED, "paths": [], "lookups": ["issuer.slow.test"]}),
    ("token endpoint's host, time limit",
     {"config": {**LIMITED, "url": "http://127.0.0.1:{port}", "oauth_client_id": "app",
                 "oauth_token_endpoint": "http://issuer.slow.test:{port}/token"}},
     {"paths": [], "lookups": ["issuer.slow.test"]}),
    # The proxy is looked up; the target, which the proxy is handed by name,
    # is not.
    ("proxy's host, Ctrl-C",
     {"config": {**UNLIMITED, "url": "http://engine.fast.test:{port}"}, "env": SLOW_PROXY,
      "signal_after": 1},
     {"calls": INTERRUPTED, "paths": [], "lookups": ["proxy.slow.test"]}),
    ("proxy's host, time limit",
     {"config": {**LIMITED, "url": "http://engine.fast.test:{port}"}, "env": SLOW_PROXY},
     {"paths": [], "lookups": ["proxy.slow.test"]}),
    ("target behind a proxy, never looked up",
     {"config": {**UNLIMITED, "url": "http://engine.slow.test:{port}"},
      "env": {"http_proxy": "http://proxy.fast.test:{port}"}, "calls": 2},
     {"calls": [{"outcome": "answer"}] * 2, "lookups": ["proxy.fast.test"],
      "paths": ["http://engine.slow.test:{port}" + ENGINE] * 2}),
    # The name is looked up once, by the module, and its answer is where
    # the call goes (the system knows no such name); the next call reuses
    # the answer and the connection.
    ("engine's host answered",
     {"config": {**UNLIMITED, "url": "http://engine.fast.test:{port}"}, "calls": 2},
     {"calls": [{"outcome": "answer"}] * 2, "lookups": ["engine.fast.test"],
      "paths": [ENGINE] * 2, "connections": [1, 1]}),
    # Eight lookups that never answer are the most a process waits for: a
    # call that needs another fails at once, naming its host.
    ("lookups left behind",
     {"config": {**LIMITED, "url": "http://engine.slow.test:{port}"}, "left_behind": 9},
     {"paths": []}),
    ("NO_PROXY exempts the engine's host",
     {"config": {**UNLIMITED, "url": "http://engine.fast.test:{port}"},
      "env": {**SLOW_PROXY, "NO_PROXY": "fast.test"}},
     {"calls": [{"outcome": "answer"}], "lookups": ["engine.fast.test"], "paths": [ENGINE]}),
]


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    compiler = shutil.which(sysconfig.get_config_var("CC").split()[0]) or shutil.which("cc")
    folder = tmp_path_factory.mktemp("shim")
    (folder / "slow_lookup.c").write_text(SHIM)
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", str(folder / "slow_lookup.so"),
                    str(folder / "slow_lookup.c"), "-ldl"], check=True)
    return folder / "slow_lookup.so"


@pytest.fixture(scope="module")
def children(tmp_path_factory, shim):
    # After a sanitizer's runtime, whose getaddrinfo calls the shim's.
    preload = f"{os.environ.get('LD_PRELOAD', '')} {shim}".strip()
    yield from start_children(tmp_path_factory, CHILD, CASES, lambda home: {
        "LD_PRELOAD": preload, "ORVIK_TEST_LOOKUP_LOG": str(home / "lookups")})


@pytest.mark.parametrize("name, expected", [(name, expected) for name, _, expected in CASES],
                         ids=[name for name, _, _ in CASES])
def test_a_call_leaves_a_slow_lookup(children, name, expected):
    result = result_of(children[name])
    port = result["port"]
    expected = json.loads(json.dumps(expected).replace("{port}", str(port)))
    assert {key: result[key] for key in expected} == expected, result
    spec = next(spec for case, spec, _ in CASES if case == name)
    if "left_behind" in spec:
        [call] = result["calls"]
        assert BUSY in call["message"] and result["elapsed"] < 1, result
        assert len(result["lookups"]) == 8, result
        assert all(name.startswith("left") for name in result["lookups"]), result
    elif "signal_after" in spec:
        assert result["latency"] < 1, result
    elif spec["config"]["timeout_seconds"] == LIMITED["timeout_seconds"]:
        [call] = result["calls"]
        assert call["outcome"] == "RuntimeError" and TIMED_OUT in call["message"], result
        assert 2 <= result["elapsed"] < 4, result
