"""Child interpreters that each run one case of a test side by side."""
import json
import os
import subprocess
import sys


def start_children(tmp_path_factory, script, cases, env_of_home=lambda home: {}):
    """Every case's child, started at once, each with a home and working
    folder of its own and no configuration of the machine; `env_of_home`
    gives variables of its own for a child's home."""
    env = {name: value for name, value in os.environ.items()
           if not name.strip().upper().startswith("ORVIK_API_")
           and not name.strip().upper().endswith("_PROXY")}
    started = {}
    try:
        for name, spec, _ in cases:
            home = tmp_path_factory.mktemp("home")
            started[name] = subprocess.Popen(
                [sys.executable, str(script), json.dumps(spec), *sys.path],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=home,
                env={**env, **env_of_home(home), "HOME": str(home)})
        yield started
    finally:
        for child in started.values():
            child.kill()
            child.communicate()


def result_of(child):
    out, err = child.communicate(timeout=120)
    assert child.returncode == 0, err.decode(errors="replace")
    return json.loads(out)
