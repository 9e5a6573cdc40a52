"""Speed of the Python table-building API, end to end: graphs built from
Python and written with build_json.

Run with the built module on the path, for example
    PYTHONPATH=build/<dir>/py_orvik python3 bench/python_dsl_bench.py

Each scenario is timed at two sizes and prints the time per step (join,
operator, comparison) at both, their ratio and the bound it should stay
under: a step that costs more on a longer chain (a quadratic term) shows as
a ratio above 1 (the unnamed join chain, whose document grows quadratically
by the join naming rule, prints why it has none). The named join chain is
built (not written) at 200 and 800 joins, and a union built in a loop
(`t = TableBuilder.union([t, year])`) at 300 and 1,000 years, far enough
apart for a quadratic term to show.
The exit status is 0 either way (the numbers are for people, not for CI).
The mixed operations and the expression chains are also timed against
Polars (PyPI `polars`, skipped when it is not installed), printing the
ratio of our time to Polars'. Last, build_json alone is timed on builders
made once (`--build-json-only` runs just that).

`--compare DIR DIR...` compares modules built elsewhere, the first against
the others, each loaded from its directory in processes of its own (builds
of the module loaded side by side in one process could bind each other's
symbols, so each process loads one), their order turning round by round so
that none always runs after the same one, in CPU time: first the first
module's own figures (the run above), then each plan built from inputs
prepared once and written (the named join chain at 200 and 800 joins, per
join; the 1,000 mixed operations; the plans where builders meet, among them
the union built in a loop at 300 and 1,000 years, per year; a module that
refuses a plan says so), then
build_json alone (the whole section per process, and each plan's first call
in a process of its own, with the memory it adds at its peak, the largest
documents included); it prints the ratios (below 1 favours the first
module), and last the largest ratio of each kind against each module. With
`--meeting-only` it compares just the plans where builders meet. After a
change, all figures against the tree before (and the one before that) in
one run, from the root of a built tree, with each older tree built in a
work tree of its own (`git worktree add ../before REV`, then a Release
build with `-DORVIK_BUILD_PYTHON=ON` in its `build`):
    PYTHONPATH=build/cpp/py_orvik python3 bench/python_dsl_bench.py --compare \
        build/cpp/py_orvik ../before/build/py_orvik ../before-that/build/py_orvik
(any directories holding a built `_orvik_ext*.so`; the first one is also
put on the path, as above).
"""

import argparse
import functools
import json
import operator
import os
import statistics
import subprocess
import sys
import time
import typing

import _orvik_ext as m
from _orvik_ext import TableBuilder, col

COLUMNS = 50


def best_of(repeats, function, *arguments, clock=time.perf_counter):
    """The shortest of `repeats` runs, in seconds."""
    best = float("inf")
    for _ in range(repeats):
        start = clock()
        function(*arguments)
        best = min(best, clock() - start)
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


def named_chain_table(joins):
    return join_chain_table(joins, name_steps=True)


# ---- where builders meet ---------------------------------------------------------
#
# Builders brought together compare the nodes they both hold under one name:
# copies and tables over the same sources share their subtrees, so each such
# comparison should cost next to nothing against the building around it.

MEETING_COPIES = 1000


def copies_of(make):
    """`MEETING_COPIES` copies (`TableBuilder.union([base])`) of `make()`."""

    def prepare(_):
        base = make()
        return [TableBuilder.union([base]) for _ in range(MEETING_COPIES)]

    return prepare


def narrow_source_table():
    """A table of 10 source columns."""
    return TableBuilder([m.sql_column(f"c{j}", "Int", "dv", f"SUM(c{j})") for j in range(10)])


def operated_table():
    """A table of 10 source columns and 50 operations (with_column, filter,
    rename, sort in turn)."""
    table = narrow_source_table()
    for i in range(50):
        kind = i % 4
        if kind == 0:
            table.with_column(f"w{i}", col(f"c{i % 10}") + col(f"c{(i + 3) % 10}"))
        elif kind == 1:
            table.filter(col(f"c{i % 10}") > m.lit_int(i))
        elif kind == 2:
            table.rename(f"w{i - 2}", f"r{i}")
        else:
            table.sort([f"c{i % 10}"])
    return table


def union_of_copies(copies):
    return TableBuilder.union(copies)


def yearly_tables(years):
    """A table per year: 10 SQL source columns of that year's own view,
    named alike in every year."""
    return [
        TableBuilder([m.sql_column(f"c{j}", "Int", f"sales_{y}", f"SUM(c{j})") for j in range(10)])
        for y in range(years)
    ]


def union_loop(tables):
    """The union of `tables` built as analysts build it, one step a table:
    `t = TableBuilder.union([t, year])`. Each step meets all that `t` holds,
    so a step that cost what `t` holds would make the loop quadratic."""
    table = tables[0]
    for year in tables[1:]:
        table = TableBuilder.union([table, year])
    return table


def union_loop_of(years):
    return union_loop(yearly_tables(years))


def shared_sources(joins):
    """The source columns every table of the shared-source join chain reads."""
    return joins, [m.sql_column(f"c{j}", "Int", "dv", f"SUM(c{j})") for j in range(COLUMNS)]


def shared_source_join_chain(prepared):
    """A join chain whose tables all read the same source columns: each right
    side is a new table over them, filtered its own way and named, joined on
    the first column; half the columns are then taken from either side, so
    the table keeps its width. Every join meets the shared sources again."""
    joins, sources = prepared
    table = TableBuilder(sources)
    half = COLUMNS // 2
    for i in range(joins):
        right = TableBuilder(sources)
        right.filter(col("c1") > m.lit_int(i))
        right.set_table_name(f"right{i}")
        table.join(right, "Left", [(col("c0"), col("c0"))], None)
        table.set_table_name(f"step{i}")
        table.select(
            [(f"c{j}", f"c{j}") for j in range(half)]
            + [(f"c{j}_right", f"c{j}") for j in range(half, COLUMNS)]
        )
    return table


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

# The largest ratio of a step's time on the longer chain to its time on the
# shorter one: a linear chain stays near 1, and a quadratic term of a few
# percent at the smaller size passes it at four times the size.
CHAIN_BOUND = 1.25

SCENARIOS = [
    # (name, function, small size, large size, the largest acceptable ratio
    # of the time per step at the large size to that at the small one or,
    # for a scenario that cannot be linear, why it has no verdict)
    ("join chain of 50-column tables, joins", join_chain, 100, 200, QUADRATIC_JOIN_NAMES),
    ("the same, each joined table named, built, joins", named_chain_table, 200, 800,
     CHAIN_BOUND),
    ("union built in a loop (t = union([t, year])), years", union_loop_of, 300, 1000,
     CHAIN_BOUND),
    ("chained + operators (e = e + 1), steps", operator_chain, 10_000, 20_000, CHAIN_BOUND),
    ("reduce(operator.and_) over comparisons, steps", condition_reduce, 10_000, 20_000,
     CHAIN_BOUND),
    ("chained methods (abs, round, coalesce, over), steps", method_chain, 10_000, 20_000,
     CHAIN_BOUND),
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
# is 16 to 140 MiB; at 20,000 steps it would be about 15 GB), and alone in a
# table of its two columns at 400 to 700 steps (2.5 to 7.6 MiB, nearly all
# of it one node).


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


def deep_column_of(chain):
    """The expression `chain(steps)` as a column of a table of the two
    columns it reads: one node holds nearly all of the document."""

    def make(steps):
        table = TableBuilder([m.sql_column(name, "Int", "dv", name) for name in ("x", "y")])
        table.with_column("z", chain(steps))
        return table

    return make


BUILD_JSON_PLANS = [
    # (name, the function making the builder, its argument)
    ("join chain, 100 joins", join_chain_table, 100),
    ("join chain, 200 joins", join_chain_table, 200),
    ("named join chain, 5 joins", functools.partial(join_chain_table, name_steps=True), 5),
    ("named join chain, 200 joins", functools.partial(join_chain_table, name_steps=True), 200),
    ("filter(reduce(operator.and_)), 1000 steps", filtered_by, 1000),
    ("filter(reduce(operator.and_)), 2000 steps", filtered_by, 2000),
    ("with_column(e = e + 1), 300 steps", with_column_of(operator_chain), 300),
    ("with_column(e = e + 1), 400 steps", with_column_of(operator_chain), 400),
    ("with_column(e = e + 1), 1000 steps", with_column_of(operator_chain), 1000),
    ("with_column(e = e + 1), 2000 steps", with_column_of(operator_chain), 2000),
    ("with_column(chained methods), 1000 steps", with_column_of(method_chain), 1000),
    ("with_column(chained methods), 2000 steps", with_column_of(method_chain), 2000),
    (f"{MIXED_OPERATIONS} mixed operations", mixed_table, mixed_steps()),
    ("one deep column (chained methods), 400 steps", deep_column_of(method_chain), 400),
    ("one deep column (chained methods), 500 steps", deep_column_of(method_chain), 500),
    ("one deep column (chained methods), 600 steps", deep_column_of(method_chain), 600),
    ("one deep column (chained methods), 700 steps", deep_column_of(method_chain), 700),
]


def build_json_alone(repeats, clock=time.perf_counter):
    """The best time of build_json() on a builder made once, per plan, with
    the document's size: {name: (seconds, bytes)}."""
    results = {}
    for name, make, argument in BUILD_JSON_PLANS:
        table = make(argument)
        size = len(table.build_json())
        results[name] = (best_of(repeats, table.build_json, clock=clock), size)
    return results


def print_build_json_alone(results):
    for name, (seconds, size) in results.items():
        print(f"build_json alone, {name}: {seconds * 1000:.2f} ms ({size / 2**20:.1f} MiB)")


def memory_status(field):
    """A field of /proc/self/status, in bytes."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise LookupError(field)


def build_json_first_call(index):
    """This process's first build_json() on plan `index`: its CPU time in
    seconds, and how far it raises resident memory at its peak above what
    the process held before, in bytes. Pages of code and files that the
    call reads first stay resident and are not counted (Linux keeps the
    peak of all resident memory only, so they are taken off at the end)."""
    _, make, argument = BUILD_JSON_PLANS[index]
    table = make(argument)
    # Resets the resident peak to what is resident now.
    with open("/proc/self/clear_refs", "w") as clear_refs:
        clear_refs.write("5")
    before = memory_status("RssAnon")
    start = time.process_time()
    table.build_json()
    seconds = time.process_time() - start
    peak = memory_status("VmHWM") - memory_status("RssFile") - memory_status("RssShmem")
    return seconds, peak - before


def run_with_module(directory, arguments, report=True):
    """This script run in a fresh process with `directory` first on the
    module path; what it prints, read as JSON (or, without `report`, shown:
    its first line names the module)."""
    path = os.pathsep.join(filter(None, [directory, os.environ.get("PYTHONPATH")]))
    completed = subprocess.run(
        [sys.executable, __file__, *arguments],
        env=dict(os.environ, PYTHONPATH=path),
        capture_output=True,
        text=True,
        check=True,
    )
    if report:
        result = json.loads(completed.stdout)
        module = result["module"]
    else:
        module, _, text = completed.stdout.partition("\n")
        module = module.removesuffix(":")
    # A module found elsewhere (an installed one) would compare nothing.
    found = os.path.dirname(os.path.realpath(module))
    if found != os.path.realpath(directory):
        raise SystemExit(f"{directory}: the module was loaded from {found}")
    if not report:
        print(text, end="")
        return None
    return result["result"]


# ---- building, compared in fresh processes ------------------------------------
#
# Each plan is made from inputs prepared once (untimed), then written: the
# named join chain at two sizes (a quadratic term shows in its time per
# join), the mixed operations, and the plans where builders meet, which
# compare the nodes they both hold under one name: copies and tables over the
# same sources share their subtrees, so each such comparison should cost next
# to nothing against the building around it.


def prepared_as(argument):
    """Inputs that need no preparing: the plan's argument itself."""
    return lambda _: argument


class BuildPlan(typing.NamedTuple):
    name: str
    # Makes the inputs (untimed) from `argument`.
    prepare: typing.Callable
    # Makes the builder of the inputs.
    build: typing.Callable
    argument: object
    # The steps (joins, years) its times are shown per, and what a step is
    # called; a chain is built at two sizes, and its time per step at the
    # larger against the smaller is bounded, so a quadratic term shows.
    steps: int = 0
    step: str = ""
    # Whether builders meet (kept by --meeting-only).
    meets: bool = False


BUILD_PLANS = [
    BuildPlan("named join chain, 200 joins", prepared_as(200), named_chain_table, None, 200,
              "join"),
    BuildPlan("named join chain, 800 joins", prepared_as(800), named_chain_table, None, 800,
              "join"),
    BuildPlan(f"{MIXED_OPERATIONS} mixed operations", lambda _: mixed_steps(), mixed_table, None),
    BuildPlan("union of 1000 copies of 10 source columns", copies_of(narrow_source_table),
              union_of_copies, None, meets=True),
    BuildPlan("union of 1000 copies of 50 operations", copies_of(operated_table),
              union_of_copies, None, meets=True),
    BuildPlan("join chain over shared sources, 100 joins", shared_sources,
              shared_source_join_chain, 100, meets=True),
    BuildPlan("union built in a loop, 300 years", yearly_tables, union_loop, 300, 300, "year",
              meets=True),
    BuildPlan("union built in a loop, 1000 years", yearly_tables, union_loop, 1000, 1000, "year",
              meets=True),
]


def build_plan(index, calls):
    """Plan `index` of BUILD_PLANS made `calls` times from inputs prepared
    once, after one call not counted, and written each time: {"build": CPU
    seconds of each building, "build_json": of each writing}, or
    {"refused": why} from a module that refuses the program (an older tree
    may)."""
    plan = BUILD_PLANS[index]
    build = plan.build
    prepared = plan.prepare(plan.argument)
    try:
        build(prepared).build_json()
    except ValueError as refused:
        return {"refused": str(refused)}
    times = {"build": [], "build_json": []}
    for _ in range(calls):
        start = time.process_time()
        table = build(prepared)
        built = time.process_time()
        table.build_json()
        times["build"].append(built - start)
        times["build_json"].append(time.process_time() - built)
        # Freed outside the timing, not in the next call's.
        del table
    return times


def turns(directories, rounds):
    """The order of the modules in each round, turned by one each time."""
    return [
        [directories[(turn + k) % len(directories)] for k in range(len(directories))]
        for turn in range(rounds)
    ]


def print_modules(title, directories):
    print(f"{title}, {directories[0]} against:")
    for number, other in enumerate(directories[1:], 1):
        print(f"  [{number}] {other}")


class Largest:
    """The largest ratio of each kind against each other module, and its plan."""

    def __init__(self, others):
        self.found = [{} for _ in others]

    def note(self, number, kind, value, name):
        if value > self.found[number - 1].get(kind, (0, ""))[0]:
            self.found[number - 1][kind] = (value, name)

    def print(self, directories):
        print("Largest ratios:")
        for number, _ in enumerate(directories[1:], 1):
            found = ", ".join(
                f"{kind} {value:.2f} ({name})"
                for kind, (value, name) in self.found[number - 1].items()
            )
            print(f"  [{number}] {found}")


def compare_builds(directories, rounds, calls, largest, meeting_only=False):
    """BUILD_PLANS built and written with each module in `directories`, a
    fresh process per module, plan and round, the modules' order turning
    round by round; prints per plan the first module's best times and, per
    other module, the ratios of the best and of the medians of all calls,
    with the range of the rounds' own median ratios."""
    plans = [i for i, plan in enumerate(BUILD_PLANS) if plan.meets or not meeting_only]
    runs = {(i, d): [] for i in plans for d in directories}
    # Why a module refused a plan, which it is then not asked again.
    refusals = {}
    for order in turns(directories, rounds):
        for index in plans:
            for directory in order:
                if (index, directory) in refusals:
                    continue
                arguments = ["--build-plan", str(index), "--repeats", str(calls)]
                run = run_with_module(directory, arguments)
                if "refused" in run:
                    refusals[index, directory] = run["refused"]
                else:
                    runs[index, directory].append(run)
    print_modules("Plans built (build) and written (build_json)", directories)
    print(
        f"CPU time, each module in fresh processes ({rounds} rounds of {calls} calls, the order "
        f"turning): best and median ratio, and the range of the rounds' median ratios. Ratios "
        f"below 1 favour {directories[0]}."
    )
    first = directories[0]
    for index in plans:
        plan = BUILD_PLANS[index]
        name, steps, step = plan.name, plan.steps, plan.step
        if (index, first) in refusals:
            print(f"  {name}: refused: {refusals[index, first]}")
            continue
        mine = runs[index, first]
        per, divisor = (f" per {step}", steps) if steps else ("", 1)
        print(
            f"  {name}: build {min(min(r['build']) for r in mine) / divisor * 1000:.3f} ms{per}, "
            f"build_json {min(min(r['build_json']) for r in mine) / divisor * 1000:.3f} ms{per}:"
        )
        for number, other in enumerate(directories[1:], 1):
            if (index, other) in refusals:
                print(f"    [{number}] refuses it: {refusals[index, other]}")
                continue
            theirs = runs[index, other]
            figures = []
            for kind in ("build", "build_json"):
                a = [t for r in mine for t in r[kind]]
                b = [t for r in theirs for t in r[kind]]
                median = statistics.median(a) / statistics.median(b)
                per_round = [
                    statistics.median(x[kind]) / statistics.median(y[kind])
                    for x, y in zip(mine, theirs)
                ]
                figures.append(
                    f"{kind} {min(a) / min(b):.2f} ({median:.2f}, "
                    f"{min(per_round):.2f}-{max(per_round):.2f})"
                )
                largest.note(number, f"{kind}, median", median, name)
            print(f"    [{number}] " + ", ".join(figures))
    # A chain's time per step at the larger size against the smaller, per
    # module: above 1 where a step costs more the longer the chain (a
    # quadratic term). Built only: a longer document's writing meets fresh
    # pages and fewer cached ones, a cost of its size that is no term of the
    # building.
    chains = {}
    for index in plans:
        if BUILD_PLANS[index].steps:
            chains.setdefault(BUILD_PLANS[index].build, []).append(index)

    def per_step(index, directory):
        calls = [t for r in runs[index, directory] for t in r["build"]]
        return min(calls) / BUILD_PLANS[index].steps

    for small, large in (sorted(c, key=lambda i: BUILD_PLANS[i].steps) for c in chains.values()):
        title = BUILD_PLANS[small].name.rpartition(",")[0]
        step = BUILD_PLANS[small].step
        print(
            f"  {title}, the time per {step} (built, best) at {BUILD_PLANS[large].steps} "
            f"{step}s against {BUILD_PLANS[small].steps}, at most {CHAIN_BOUND}:"
        )
        for directory in directories:
            if (small, directory) in refusals or (large, directory) in refusals:
                print(f"    {directory}: refuses it")
                continue
            ratio = per_step(large, directory) / per_step(small, directory)
            verdict = "ok" if ratio <= CHAIN_BOUND else "TOO SLOW"
            print(f"    {directory}: {ratio:.2f} {verdict}")


def compare_modules(directories, rounds, repeats, largest):
    """build_json alone with each module in `directories`, in fresh processes
    whose order turns round by round, so that none always runs after the
    same one: the whole section as --build-json-only runs it (best of
    `repeats` per plan, the allocator warmed by the calls and plans before),
    and each plan's first call in a process of its own, with the memory it
    adds at its peak. Timed in CPU time, which other programs on the machine
    delay less than the wall clock; the best counts, and the range of the
    rounds' own ratios shows the noise."""
    sections = {directory: [] for directory in directories}
    first_calls = {directory: [] for directory in directories}
    for order in turns(directories, rounds):
        for directory in order:
            arguments = ["--build-json-only", "--cpu-time", "--json", "--repeats", str(repeats)]
            sections[directory].append(run_with_module(directory, arguments))
        calls = {directory: [] for directory in directories}
        for index in range(len(BUILD_JSON_PLANS)):
            for directory in order:
                calls[directory].append(run_with_module(directory, ["--first-call", str(index)]))
        for directory in directories:
            first_calls[directory].append(calls[directory])

    def ratios(runs, other, value):
        """The best of the first module's runs against the best of
        `other`'s, and the ratios round by round."""
        best = min(map(value, runs[directories[0]])) / min(map(value, runs[other]))
        return best, [value(a) / value(b) for a, b in zip(runs[directories[0]], runs[other])]

    first = directories[0]
    print_modules("build_json alone", directories)
    print(
        f"CPU time: the whole section in fresh processes (best of {rounds} rounds of {repeats}, "
        f"and the rounds' range), and as a fresh process's first call (the same); the memory "
        f"that first call adds at its peak. Ratios below 1 favour {first}."
    )
    for index, (name, _, _) in enumerate(BUILD_JSON_PLANS):
        seconds = min(run[name][0] for run in sections[first])
        first_call_seconds = min(run[index][0] for run in first_calls[first])
        size = sections[first][0][name][1]
        print(
            f"  {name} ({size / 2**20:.1f} MiB), {seconds * 1000:.2f} ms, "
            f"first call {first_call_seconds * 1000:.2f} ms:"
        )
        for number, other in enumerate(directories[1:], 1):
            section, section_rounds = ratios(sections, other, lambda run: run[name][0])
            first_call, first_call_rounds = ratios(first_calls, other, lambda run: run[index][0])
            peaks = [min(run[index][1] for run in first_calls[d]) / 2**20 for d in (first, other)]
            peak = peaks[0] / max(peaks[1], 1 / 1024)
            print(
                f"    [{number}] section {section:.2f} "
                f"({min(section_rounds):.2f}-{max(section_rounds):.2f}), "
                f"first call {first_call:.2f} "
                f"({min(first_call_rounds):.2f}-{max(first_call_rounds):.2f}), "
                f"peak {peak:.2f} (+{peaks[0]:.1f} against +{peaks[1]:.1f} MiB)"
            )
            largest.note(number, "section, best", section, name)
            largest.note(number, "first call, best", first_call, name)
            largest.note(number, "first call, worst round", max(first_call_rounds), name)
            # A peak of a few pages either way is no measure.
            if max(peaks) >= 1:
                largest.note(number, "peak", peak, name)


def compare(directories, rounds, repeats, meeting_only):
    largest = Largest(directories[1:])
    if not meeting_only:
        print(f"The figures of {directories[0]} alone:", flush=True)
        run_with_module(directories[0], [], report=False)
        print(flush=True)
    compare_builds(directories, rounds, repeats, largest, meeting_only)
    if not meeting_only:
        print(flush=True)
        compare_modules(directories, rounds, repeats, largest)
    largest.print(directories)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=3, help="runs per size; the best counts")
    parser.add_argument(
        "--build-json-only", action="store_true", help="only the build_json-alone section"
    )
    parser.add_argument(
        "--compare",
        nargs="+",
        metavar="DIR",
        help="directories holding built modules: every figure with each, in fresh processes, "
        "the first against the others",
    )
    parser.add_argument(
        "--meeting-only",
        action="store_true",
        help="with --compare: only the plans where builders meet (unions of copies, a join "
        "chain over shared sources)",
    )
    parser.add_argument("--rounds", type=int, default=5, help="rounds of --compare")
    parser.add_argument("--cpu-time", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--first-call", type=int, metavar="PLAN", help=argparse.SUPPRESS)
    parser.add_argument("--build-plan", type=int, metavar="PLAN", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.compare:
        compare(options.compare, options.rounds, max(options.repeats, 5), options.meeting_only)
        return

    def report(result):
        """What a run for --compare found, for run_with_module to read."""
        print(json.dumps({"module": m.__file__, "result": result}))

    if options.build_plan is not None:
        report(build_plan(options.build_plan, options.repeats))
        return
    if options.first_call is not None:
        report(build_json_first_call(options.first_call))
        return
    if options.build_json_only:
        clock = time.process_time if options.cpu_time else time.perf_counter
        results = build_json_alone(max(options.repeats, 5), clock)
        if options.json:
            report(results)
        else:
            print_build_json_alone(results)
        return
    print(f"{m.__file__}:")
    for name, function, small, large, bound in SCENARIOS:
        small_time = best_of(options.repeats, function, small)
        large_time = best_of(options.repeats, function, large)
        ratio = (large_time / large) / (small_time / small)
        if isinstance(bound, str):
            verdict = f"({bound})"
        else:
            verdict = f"(at most {bound}) {'ok' if ratio <= bound else 'TOO SLOW'}"
        print(
            f"{name}: {small}: {small_time * 1000:.1f} ms, {large}: {large_time * 1000:.1f} ms; "
            f"per step {small_time / small * 1e6:.2f} and {large_time / large * 1e6:.2f} us, "
            f"ratio {ratio:.2f} {verdict}"
        )
    against_polars(options.repeats)
    expressions_against_polars(options.repeats)
    print_build_json_alone(build_json_alone(max(options.repeats, 5)))


if __name__ == "__main__":
    main()
