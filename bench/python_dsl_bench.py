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
runs just that). `--compare DIR DIR...` compares the writing of modules
built elsewhere, the first against the others, each loaded from its
directory: called in turn in one process, and in fresh processes alternated
round by round (that section as it runs, and each plan's first call alone,
with the memory it adds at its peak); it prints the ratios, and last the
largest ratio of each kind against each module. Run it with the first
module on the path too, for example
    PYTHONPATH=DIR1 python3 bench/python_dsl_bench.py --compare DIR1 DIR2 DIR3
With `--meeting-only`, --compare times instead the plans where builders meet
(a union of 1,000 copies of a builder of 10 source columns, and of one with
50 operations; a join chain whose tables read the same sources): each
builder made from inputs prepared once, then written, the modules called in
turn in one process; it prints the ratios of both figures, best and median.
"""

import argparse
import functools
import glob
import importlib.machinery
import importlib.util
import json
import operator
import os
import statistics
import subprocess
import sys
import time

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


def named_join_chain(joins):
    return join_chain_table(joins, name_steps=True).build_json()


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


BUILD_PLANS = [
    # (name, preparing the inputs (untimed), the builder made of them, its argument)
    ("union of 1000 copies of 10 source columns", copies_of(narrow_source_table),
     union_of_copies, None),
    ("union of 1000 copies of 50 operations", copies_of(operated_table), union_of_copies, None),
    ("join chain over shared sources, 100 joins", shared_sources, shared_source_join_chain, 100),
]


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


def run_with_module(directory, arguments):
    """This script run in a fresh process with `directory` first on the
    module path; what it prints, read as JSON."""
    path = os.pathsep.join(filter(None, [directory, os.environ.get("PYTHONPATH")]))
    completed = subprocess.run(
        [sys.executable, __file__, *arguments],
        env=dict(os.environ, PYTHONPATH=path),
        capture_output=True,
        text=True,
        check=True,
    )
    report = json.loads(completed.stdout)
    # A module found elsewhere (an installed one) would compare nothing.
    found = os.path.dirname(os.path.realpath(report["module"]))
    if found != os.path.realpath(directory):
        raise SystemExit(f"{directory}: the module was loaded from {found}")
    return report["result"]


def bench_with_module(directory, number):
    """This script loaded once more, as a module of its own whose _orvik_ext
    is the one built in `directory`."""
    (library,) = glob.glob(os.path.join(directory, "_orvik_ext*.so"))
    loader = importlib.machinery.ExtensionFileLoader("_orvik_ext", library)
    extension = importlib.util.module_from_spec(
        importlib.util.spec_from_file_location("_orvik_ext", library, loader=loader)
    )
    loader.exec_module(extension)
    sys.modules["_orvik_ext"] = extension
    spec = importlib.util.spec_from_file_location(f"python_dsl_bench_{number}", __file__)
    bench = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(bench)
    return bench


def build_json_interleaved(directories, calls):
    """The modules in `directories` loaded into this one process, and each
    plan's build_json() called `calls` times with each, the modules in turn:
    {name: [CPU seconds of each call, per module]}. The same allocator and
    caches serve all, and other programs' load falls on all alike."""
    benches = [bench_with_module(directory, n) for n, directory in enumerate(directories)]
    results = {}
    for index, (name, _, _) in enumerate(BUILD_JSON_PLANS):
        tables = []
        for bench in benches:
            _, make, argument = bench.BUILD_JSON_PLANS[index]
            tables.append(make(argument))
            tables[-1].build_json()
        times = [[] for _ in tables]
        for call in range(calls):
            # Forwards, then backwards: a call meets the memory the call
            # before it left, and this way each module's call follows each
            # other module's equally often (with two or three modules); in
            # the same order every time, each would always follow one.
            step = 1 if call % 2 == 0 else len(tables) - 1
            for k in range(len(tables)):
                which = k * step % len(tables)
                start = time.process_time()
                tables[which].build_json()
                times[which].append(time.process_time() - start)
        results[name] = times
    return results


def build_interleaved(directories, calls):
    """The meeting plans built with each module in `directories`, in one
    process, the modules in turn as build_json_interleaved calls them: each
    call makes the builder from inputs prepared once (a union, a join chain)
    and then writes it. {name: {"build": [CPU seconds per call, per module],
    "build_json": the same}}."""
    benches = [bench_with_module(directory, n) for n, directory in enumerate(directories)]
    results = {}
    for index, (name, _, _, argument) in enumerate(BUILD_PLANS):
        inputs = []
        for bench in benches:
            _, prepare, build, _ = bench.BUILD_PLANS[index]
            inputs.append((prepare(argument), build))
            inputs[-1][1](inputs[-1][0]).build_json()
        times = {"build": [[] for _ in benches], "build_json": [[] for _ in benches]}
        for call in range(calls):
            step = 1 if call % 2 == 0 else len(benches) - 1
            for k in range(len(benches)):
                which = k * step % len(benches)
                prepared, build = inputs[which]
                start = time.process_time()
                table = build(prepared)
                built = time.process_time()
                table.build_json()
                times["build"][which].append(built - start)
                times["build_json"][which].append(time.process_time() - built)
                # Freed outside the timing, not in the next call's.
                del table
        results[name] = times
    return results


def print_build_compared(directories, calls):
    """The ratios of build_interleaved, the first module against the others:
    best, and median, of the build and of build_json. Returns the largest
    median ratio of each against each module: [{kind: (ratio, plan)}]."""
    results = run_with_module(
        directories[0], ["--build-interleaved", *directories, "--repeats", str(calls)]
    )
    first, others = directories[0], directories[1:]
    print(f"Where builders meet, {first} against:")
    for number, other in enumerate(others, 1):
        print(f"  [{number}] {other}")
    print(
        f"CPU time, called in turn in one process ({calls} calls each): the builder made "
        f"(build) and written (build_json); best, and median. Ratios below 1 favour {first}."
    )
    largest = [{} for _ in others]
    for name, times in results.items():
        mine = times["build"][0]
        print(
            f"  {name}: build {min(mine) * 1000:.2f} ms, "
            f"build_json {min(times['build_json'][0]) * 1000:.2f} ms:"
        )
        for number, _ in enumerate(others, 1):
            figures = []
            for kind in ("build", "build_json"):
                a, b = times[kind][0], times[kind][number]
                median = statistics.median(a) / statistics.median(b)
                figures.append(f"{kind} {min(a) / min(b):.2f} ({median:.2f})")
                if median > largest[number - 1].get(kind, (0, ""))[0]:
                    largest[number - 1][kind] = (median, name)
            print(f"    [{number}] " + ", ".join(figures))
    return largest


def compare_modules(directories, rounds, repeats):
    """build_json alone with each module in `directories`: all in one process,
    called in turn (`rounds` times `repeats` calls per plan and module); and
    in fresh processes whose order turns round by round, so that none always
    runs after the same one: the whole section as --build-json-only runs it
    (best of `repeats` per plan, the allocator warmed by the calls and plans
    before), and each plan's first call in a process of its own, with the
    memory that call adds at its peak. Timed in CPU time, which other
    programs on the machine delay less than the wall clock; the best counts,
    and the median of the calls in turn, or the range of the rounds' own
    ratios, shows the noise."""
    interleaved = run_with_module(
        directories[0], ["--interleaved", *directories, "--repeats", str(rounds * repeats)]
    )
    turns = [
        [directories[(turn + k) % len(directories)] for k in range(len(directories))]
        for turn in range(rounds)
    ]
    sections = {directory: [] for directory in directories}
    first_calls = {directory: [] for directory in directories}
    for order in turns:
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

    first, others = directories[0], directories[1:]
    print(f"build_json alone, {first} against:")
    for number, other in enumerate(others, 1):
        print(f"  [{number}] {other}")
    print(
        f"CPU time: called in turn in one process ({rounds * repeats} calls each; best, and "
        f"median), in the whole section in fresh processes (best of {rounds} rounds of "
        f"{repeats}, and the rounds' range), and as a fresh process's first call (the same); "
        f"the memory that first call adds at its peak. Ratios below 1 favour {first}."
    )
    # The largest ratio of each kind against each module, and its plan.
    largest = [{} for _ in others]

    def note(number, kind, value, name):
        if value > largest[number - 1].get(kind, (0, ""))[0]:
            largest[number - 1][kind] = (value, name)

    for index, (name, _, _) in enumerate(BUILD_JSON_PLANS):
        seconds = min(run[name][0] for run in sections[first])
        size = sections[first][0][name][1]
        print(f"  {name} ({size / 2**20:.1f} MiB), {seconds * 1000:.2f} ms:")
        for number, other in enumerate(others, 1):
            mine, theirs = interleaved[name][0], interleaved[name][number]
            in_turn = min(mine) / min(theirs), statistics.median(mine) / statistics.median(theirs)
            section, section_rounds = ratios(sections, other, lambda run: run[name][0])
            first_call, first_call_rounds = ratios(first_calls, other, lambda run: run[index][0])
            peaks = [min(run[index][1] for run in first_calls[d]) / 2**20 for d in (first, other)]
            peak = peaks[0] / max(peaks[1], 1 / 1024)
            print(
                f"    [{number}] in turn {in_turn[0]:.2f} ({in_turn[1]:.2f}), "
                f"section {section:.2f} ({min(section_rounds):.2f}-{max(section_rounds):.2f}), "
                f"first call {first_call:.2f} "
                f"({min(first_call_rounds):.2f}-{max(first_call_rounds):.2f}), "
                f"peak {peak:.2f} (+{peaks[0]:.1f} against +{peaks[1]:.1f} MiB)"
            )
            note(number, "in turn, median", in_turn[1], name)
            note(number, "section, best", section, name)
            note(number, "first call, best", first_call, name)
            # A peak of a few pages either way is no measure.
            if max(peaks) >= 1:
                note(number, "peak", peak, name)
    print("Largest ratios:")
    for number, other in enumerate(others, 1):
        found = ", ".join(
            f"{kind} {value:.2f} ({name})" for kind, (value, name) in largest[number - 1].items()
        )
        print(f"  [{number}] {found}")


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
        help="directories holding built modules: build_json alone with each, in one process "
        "and in fresh ones, the first against the others",
    )
    parser.add_argument(
        "--meeting-only",
        action="store_true",
        help="with --compare: only the plans where builders meet (unions of copies, a join "
        "chain over shared sources), called in turn in one process",
    )
    parser.add_argument("--rounds", type=int, default=5, help="rounds of --compare")
    parser.add_argument("--cpu-time", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--first-call", type=int, metavar="PLAN", help=argparse.SUPPRESS)
    parser.add_argument("--interleaved", nargs="+", metavar="DIR", help=argparse.SUPPRESS)
    parser.add_argument("--build-interleaved", nargs="+", metavar="DIR", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.compare:
        if options.meeting_only:
            print_build_compared(options.compare, max(options.repeats, 20))
        else:
            compare_modules(options.compare, options.rounds, max(options.repeats, 5))
        return

    def report(result):
        """What a run for --compare found, for run_with_module to read."""
        print(json.dumps({"module": m.__file__, "result": result}))

    if options.build_interleaved:
        report(build_interleaved(options.build_interleaved, options.repeats))
        return
    if options.interleaved:
        report(build_json_interleaved(options.interleaved, options.repeats))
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
    print_build_json_alone(build_json_alone(max(options.repeats, 5)))


if __name__ == "__main__":
    main()
