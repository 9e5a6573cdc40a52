"""Speed of the Python table-building API, end to end: graphs built from
Python and written with build_json.

Expression chains are timed at 10,000 and 20,000 steps (operators, reduce
over conditions, methods) and, at the larger size, against Polars expressions.

Run with the built module on the path, for example
    PYTHONPATH=build/<dir>/py_orvik python3 bench/python_dsl_bench.py

Each scenario is timed at two sizes and prints the ratio of the times next to
the bound it should stay under (the unnamed join chain, whose document grows
quadratically by the join naming rule, prints why it has none); the exit
status is 0 either way (the numbers are for people, not for CI). The mixed
operations and the expression chains are also timed against Polars (PyPI
`polars`, skipped when it is not installed), printing the ratio of our time
to Polars'.

Last, build_json alone is timed on builders made once (`--build-json-only`
runs just that): run it with each of two modules to compare their writing.
"""

import argparse
import functools
import operator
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


def join_chain_table(joins, name_steps=False):
    """Joins a table with `joins` other tables of its own width, one after the
    other: each right side is a new table over its own source columns, joined
    on its first column; half the columns are then taken from either side
    under the left names, so the table keeps its width and the graph gains
    the same nodes per join. A join's generated name contains the names of
    both its inputs, so along an unnamed chain the names (and the document)
    grow with every join, and the whole document quadratically with the
    number of joins: its time ratio is no measure of linearity. `name_steps`
    names each joined table, which keeps the document linear in the number
    of joins: that chain is the measure."""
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
    return table


def join_chain(joins):
    return join_chain_table(joins).build_json()


def named_join_chain(joins):
    return join_chain_table(joins, name_steps=True).build_json()


# ---- expression chains -----------------------------------------------------------
#
# Every operator and method builds a new tree around its operands' trees,
# which it shares: a step costs the same however long the chain already is.


def operator_chain(steps, module=m):
    """`e = e + 1` repeated: a tree `steps` levels deep."""
    expression, one = module.col("x"), module.lit_int(1)
    for _ in range(steps):
        expression = expression + one
    return expression


def condition_reduce(steps, module=m):
    """`functools.reduce(operator.and_, ...)` over `steps` comparisons."""
    return functools.reduce(
        operator.and_, [module.col(f"c{i}") > module.lit_int(i) for i in range(steps)]
    )


def method_chain(steps, module=m):
    """Methods applied one after another: abs, sum, round, coalesce, over."""
    expression, other = module.col("x"), module.col("y")
    for i in range(steps):
        kind = i % 4
        if kind == 0:
            expression = expression.abs()
        elif kind == 1:
            expression = expression.round(2)
        elif kind == 2:
            expression = expression.coalesce([other])
        else:
            expression = expression.over([other])
    return expression


class PolarsNames:
    """The few names the chains use, spelled the Polars way."""

    def __init__(self, pl):
        self.col = pl.col
        self.lit_int = pl.lit


# Printed instead of a verdict for a scenario whose output is not linear in
# its size, so that its ratio measures nothing about linearity.
QUADRATIC_JOIN_NAMES = (
    "no verdict: a join is named from the names of both its inputs, so along an unnamed "
    "chain the names, and so the document, grow quadratically with the joins; "
    "the named chain below is the linearity measure"
)

SCENARIOS = [
    # (name, function, small size, large size, largest acceptable ratio or,
    # for a scenario that cannot be linear, why it has no verdict)
    ("join chain of 50-column tables, joins", join_chain, 100, 200, QUADRATIC_JOIN_NAMES),
    ("the same, each joined table named, joins", named_join_chain, 100, 200, 2.5),
    ("chained + operators (e = e + 1), steps", operator_chain, 10_000, 20_000, 2.5),
    ("reduce(operator.and_) over comparisons, steps", condition_reduce, 10_000, 20_000, 2.5),
    ("chained methods (abs, round, coalesce, over), steps", method_chain, 10_000, 20_000, 2.5),
]


# ---- mixed column operations against Polars ----------------------------------

SOURCE_COLUMNS = 200
MIXED_OPERATIONS = 1000


def mixed_steps():
    """1,000 operations over a table of 200 source columns, a quarter each of
    with_column (the sum of two columns), filter (a column above a number),
    select (nine columns in ten, renamed to themselves) and rename, each
    naming columns the table has at that point."""
    columns = [f"c{i}" for i in range(SOURCE_COLUMNS)]
    steps = []
    for i in range(MIXED_OPERATIONS):
        a, b = columns[i % len(columns)], columns[(i * 7 + 3) % len(columns)]
        kind = i % 4
        if kind == 0:
            steps.append(("with_column", f"w{i}", a, b))
            columns.append(f"w{i}")
        elif kind == 1:
            steps.append(("filter", a, i))
        elif kind == 2:
            columns = [c for j, c in enumerate(columns) if (i + j) % 10]
            steps.append(("select", list(columns)))
        else:
            steps.append(("rename", a, f"r{i}"))
            columns = [f"r{i}" if c == a else c for c in columns]
    return steps


def mixed_table(steps):
    table = TableBuilder([m.sql_column(f"c{i}", "Int", "dv", f"c{i}") for i in range(SOURCE_COLUMNS)])
    for step in steps:
        kind = step[0]
        if kind == "with_column":
            table.with_column(step[1], col(step[2]) + col(step[3]))
        elif kind == "filter":
            table.filter(col(step[1]) > m.lit_int(step[2]))
        elif kind == "select":
            table.select([(c, c) for c in step[1]])
        else:
            table.rename(step[1], step[2])
    return table


def mixed_orvik(steps):
    return mixed_table(steps).build_json()


def mixed_polars(pl, steps):
    frame = pl.LazyFrame(schema={f"c{i}": pl.Int64 for i in range(SOURCE_COLUMNS)})
    for step in steps:
        kind = step[0]
        if kind == "with_column":
            frame = frame.with_columns((pl.col(step[2]) + pl.col(step[3])).alias(step[1]))
        elif kind == "filter":
            frame = frame.filter(pl.col(step[1]) > step[2])
        elif kind == "select":
            frame = frame.select([pl.col(c).alias(c) for c in step[1]])
        else:
            frame = frame.rename({step[1]: step[2]})
    return frame.serialize()


def against_polars(repeats):
    """The same operations built from Python here and as a Polars LazyFrame
    whose plan is then serialized (its default, binary form); goal: at most
    1.0 times Polars' time."""
    try:
        import polars as pl
    except ImportError:
        print("mixed operations against Polars: skipped (pip install polars)")
        return
    steps = mixed_steps()
    ours = best_of(repeats, mixed_orvik, steps)
    theirs = best_of(repeats, mixed_polars, pl, steps)
    ratio = ours / theirs
    verdict = "ok" if ratio <= 1.0 else "TOO SLOW"
    print(
        f"{SOURCE_COLUMNS} source columns, {MIXED_OPERATIONS} mixed operations, build_json: "
        f"{ours * 1000:.1f} ms, Polars {pl.__version__} LazyFrame and serialize: "
        f"{theirs * 1000:.1f} ms, ratio {ratio:.2f} (at most 1.0) {verdict}"
    )


def expressions_against_polars(repeats):
    """The operator chain and the reduce built with Polars expressions, at the
    larger size; the ratio of our time to Polars' (nothing else is written)."""
    try:
        import polars as pl
    except ImportError:
        print("expression chains against Polars: skipped (pip install polars)")
        return
    names = PolarsNames(pl)
    for name, function in (("e = e + 1", operator_chain), ("reduce(operator.and_)", condition_reduce)):
        ours = best_of(repeats, function, 20_000)
        theirs = best_of(repeats, function, 20_000, names)
        print(
            f"{name}, 20000 steps: {ours * 1000:.1f} ms, Polars {pl.__version__}: "
            f"{theirs * 1000:.1f} ms, ratio {ours / theirs:.2f}"
        )


# ---- build_json alone ----------------------------------------------------------
#
# The builder is made once and only build_json is timed: the writing of the
# indented document, the part that grows with depth times size. An expression
# chain stands in a table here at 1,000 and 2,000 steps (its indented text
# is 16 to 140 MiB; at 20,000 steps it would be about 15 GB).


def chain_table():
    return TableBuilder(
        [m.sql_column(name, "Int", "dv", name) for name in ("x", "y")]
        + [m.sql_column(f"c{i}", "Int", "dv", f"c{i}") for i in range(2000)]
    )


def filtered_by(steps):
    table = chain_table()
    table.filter(condition_reduce(steps))
    return table


def with_column_of(chain):
    def make(steps):
        table = chain_table()
        table.with_column("z", chain(steps))
        return table

    return make


BUILD_JSON_PLANS = [
    # (name, the function making the builder, its argument)
    ("join chain, 100 joins", join_chain_table, 100),
    ("join chain, 200 joins", join_chain_table, 200),
    ("named join chain, 200 joins", functools.partial(join_chain_table, name_steps=True), 200),
    ("filter(reduce(operator.and_)), 1000 steps", filtered_by, 1000),
    ("filter(reduce(operator.and_)), 2000 steps", filtered_by, 2000),
    ("with_column(e = e + 1), 1000 steps", with_column_of(operator_chain), 1000),
    ("with_column(e = e + 1), 2000 steps", with_column_of(operator_chain), 2000),
    ("with_column(chained methods), 1000 steps", with_column_of(method_chain), 1000),
    ("with_column(chained methods), 2000 steps", with_column_of(method_chain), 2000),
    (f"{MIXED_OPERATIONS} mixed operations", mixed_table, mixed_steps()),
]


def build_json_alone(repeats):
    """The best time of build_json() on a builder made once, per plan, with
    the document's size; compare modules by running this with each."""
    for name, make, argument in BUILD_JSON_PLANS:
        table = make(argument)
        size = len(table.build_json())
        seconds = best_of(repeats, table.build_json)
        print(f"build_json alone, {name}: {seconds * 1000:.2f} ms ({size / 2**20:.1f} MiB)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=3, help="runs per size; the best counts")
    parser.add_argument(
        "--build-json-only", action="store_true", help="only the build_json-alone section"
    )
    options = parser.parse_args()
    if options.build_json_only:
        build_json_alone(max(options.repeats, 5))
        return
    for name, function, small, large, bound in SCENARIOS:
        small_time = best_of(options.repeats, function, small)
        large_time = best_of(options.repeats, function, large)
        ratio = large_time / small_time
        if isinstance(bound, str):
            verdict = f"({bound})"
        else:
            verdict = f"(at most {bound}) {'ok' if ratio <= bound else 'TOO SLOW'}"
        print(
            f"{name}: {small}: {small_time * 1000:.1f} ms, {large}: {large_time * 1000:.1f} ms, "
            f"ratio {ratio:.2f} {verdict}"
        )
    against_polars(options.repeats)
    expressions_against_polars(options.repeats)
    build_json_alone(max(options.repeats, 5))


if __name__ == "__main__":
    main()
