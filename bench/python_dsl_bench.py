"""Speed of the Python table-building API, end to end: graphs built from
Python and written with build_json.

Run with the built module on the path, for example
    PYTHONPATH=build/<dir>/py_orvik python3 bench/python_dsl_bench.py

Each scenario is timed at two sizes and prints the ratio of the times next to
the bound it should stay under; the exit status is 0 either way (the numbers
are for people, not for CI).
"""

import argparse
import time

import _orvik_ext as m
from _orvik_ext import TableBuilder, col

COLUMNS = 50


def best_of(repeats, function, *arguments):
    """The shortest of `repeats` runs, in seconds."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function(*arguments)
        best = min(best, time.perf_counter() - start)
    return best


def source_table(prefix):
    """A table of COLUMNS source columns named `{prefix}c0`, `{prefix}c1`..."""
    return TableBuilder(
        [m.sql_column(f"{prefix}c{j}", "Int", "dv", f"SUM({prefix}c{j})") for j in range(COLUMNS)]
    )


def join_chain(joins, name_steps=False):
    """Joins a table with `joins` other tables of its own width, one after the
    other: each right side is a new table over its own source columns, joined
    on its first column; half the columns are then taken from either side
    under the left names, so the table keeps its width and the graph gains
    the same nodes per join. A join's generated name contains the names of
    both its inputs, so along an unnamed chain the names (and the document)
    grow with every join; `name_steps` names each joined table, which keeps
    the document linear in the number of joins."""
    table = source_table("")
    half = COLUMNS // 2
    for i in range(joins):
        prefix = f"t{i}_"
        right = source_table(prefix)
        table.join(right, "Left", [(col("c0"), col(f"{prefix}c0"))], None)
        if name_steps:
            table.set_table_name(f"step{i}")
        table.select(
            [(f"c{j}", f"c{j}") for j in range(half)]
            + [(f"{prefix}c{j}", f"c{j}") for j in range(half, COLUMNS)]
        )
    return table.build_json()


def named_join_chain(joins):
    return join_chain(joins, name_steps=True)


SCENARIOS = [
    # (name, function, small size, large size, largest acceptable ratio)
    ("join chain of 50-column tables, joins", join_chain, 100, 200, 2.5),
    ("the same, each joined table named, joins", named_join_chain, 100, 200, 2.5),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=3, help="runs per size; the best counts")
    options = parser.parse_args()
    for name, function, small, large, bound in SCENARIOS:
        small_time = best_of(options.repeats, function, small)
        large_time = best_of(options.repeats, function, large)
        ratio = large_time / small_time
        verdict = "ok" if ratio <= bound else "TOO SLOW"
        print(
            f"{name}: {small}: {small_time * 1000:.1f} ms, {large}: {large_time * 1000:.1f} ms, "
            f"ratio {ratio:.2f} (at most {bound}) {verdict}"
        )


if __name__ == "__main__":
    main()
