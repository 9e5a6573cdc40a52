"""Import time of `_orvik_ext` against `import polars`, measured in one run.

Each import runs in ten fresh interpreter processes; the time of the import
statement alone is taken inside the process, so interpreter start-up does not
count. Prints both medians and their ratio; the goal is a ratio of at most
1/5 (0.2).

Usage: python3 bench/import_time.py [MODULE_DIR]

MODULE_DIR is put first on the module path (for a module in a build tree,
e.g. build/<name>/py_orvik); without it the installed module is measured.
polars comes from PyPI: `pip install polars`.
"""

import os
import statistics
import subprocess
import sys

RUNS = 10

MEASURE = """
import sys, time
start = time.perf_counter_ns()
import {module}
elapsed = time.perf_counter_ns() - start
print(elapsed, {module}.__file__)
"""


def import_times(module, env):
    times, origin = [], None
    for _ in range(RUNS):
        result = subprocess.run(
            [sys.executable, "-c", MEASURE.format(module=module)],
            env=env,
            capture_output=True,
            text=True,
            check=True,
        )
        elapsed, origin = result.stdout.split(maxsplit=1)
        times.append(int(elapsed) / 1e6)
    return times, origin.strip()


def main():
    env = dict(os.environ)
    if len(sys.argv) > 1:
        path = os.path.abspath(sys.argv[1])
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [path, env.get("PYTHONPATH")]))
    # A first import of each fills the file-system caches, so that neither
    # pays for cold reads in the measured runs.
    for module in ("_orvik_ext", "polars"):
        subprocess.run([sys.executable, "-c", f"import {module}"], env=env, check=True)
    ours, our_file = import_times("_orvik_ext", env)
    theirs, their_file = import_times("polars", env)
    ours_median, theirs_median = statistics.median(ours), statistics.median(theirs)
    print(f"import _orvik_ext: median {ours_median:.2f} ms over {RUNS} processes ({our_file})")
    print(f"import polars:     median {theirs_median:.2f} ms over {RUNS} processes ({their_file})")
    ratio = ours_median / theirs_median
    print(f"ratio _orvik_ext / polars: {ratio:.3f} (goal: at most 0.2) {'met' if ratio <= 0.2 else 'NOT met'}")


if __name__ == "__main__":
    main()
