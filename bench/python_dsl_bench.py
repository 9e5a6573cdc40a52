"""Speed of the Python table-building API, end to end: plans built from
Python and written with build_json.

Run with the built module on the path, for example
    PYTHONPATH=build/<dir>/py_orvik python3 bench/python_dsl_bench.py

Each plan that grows by steps (joins, years, forks, breakdowns, operators)
is built at three sizes up to ten times apart, and the bench prints the time
per step at each size, the size in bytes of the document it writes, and its
growth: the time per step (build + build_json, the best; the building alone
where the largest document passes 32 MiB, whose every writing meets fresh
pages) at the largest size against the smallest, with its bound (1.3; 1.5
for the named join chain, whose 150,000 source nodes leave the caches). A
step that costs more on a longer plan (a quadratic term) shows as a growth
above it; with --compare the growth of build and of build_json alone, and
the document's own bytes per step at the largest size against the smallest,
are printed beside it, so a plan whose time grows no faster than its
document is told from one that does. The plans:
- join chains of 50-column tables, each joined table named or unnamed
  (each join's name then made of the last join's: past 255 bytes it is
  shortened, or the names and the document would grow quadratically);
- forks and breakdowns, ten columns wide, each step naming its table: a
  fork with two branches joined by `join_branches`, unioned back; a fork
  whose branch joins a branch of another fork; `breakdown(...)
  .to_table_builder()` then `select`; and a fork whose branches are joined
  one after another by `join_branches`, each join's left side the last
  join's table (no step can name it: join names must not grow with the
  chain);
- one data view read several ways, ten columns wide: a join chain over one
  HTTP view read with other params (`{"year": 2024}` joined with
  `{"year": 2023 - i}`), a union built in a loop over such readings, and the
  same two over one SQL view read with other projections (`SUM(c0_2024)`,
  `SUM(c0_2023)`...), their reference;
- a union built in a loop (`t = TableBuilder.union([t, year])`) over data
  views of their own;
- one plan met again, under clashing names and under names apart (the same
  program, whose documents and times should match): this year's branch per
  region joined with its region's figures of last year from a branch of a
  fork over last year's table (last year's plan grows as a chain of forks),
  last year's columns named `region` and `amount` as this year's or
  `region_ly` and `amount_ly`; one branch of a product lookup joined into a
  branch per region, its key named `product` as the sales' or `sku`;
- the same region branches each taking last year's figure
  (`with_columns_from`) from a branch of a fork over last year's table, one
  view read for both years (last year's key picks what this year's region
  picks, under its own name, so that a source names its column anew) or
  last year's key of a view of its own;
- chains that grow on the incoming side: each year takes last year's figure
  from the chain so far (`with_columns_from`, or a join then `select` and
  `rename`), the chain meeting it as the right side;
- a `with_columns_from` whose second pair reads what the first writes, step
  after step, and (at one size) orders joined with customers and a bridge
  whose sources are read through adapter tables;
- expression chains (`e = e + 1`, `functools.reduce(operator.and_, ...)`,
  chained methods), which are built, not written;
and, at one size, 1,000 mixed column operations, unions of 1,000 copies and
a join chain over shared sources. `--scale F` multiplies every size (0.3 for
a quick look), `--only TEXT` keeps the plans whose name holds TEXT. The
exit status is 0 either way (the numbers are for people, not for CI).
The mixed operations and the expression chains are also timed against
Polars (PyPI `polars`, skipped when it is not installed), printing the
ratio of our time to Polars'. Last, build_json alone is timed on builders
made once (`--build-json-only` runs just that).

`--compare DIR DIR...` compares modules built elsewhere, the first against
the others, each loaded from its directory in processes of its own (builds
of the module loaded side by side in one process could bind each other's
symbols, so each process loads one), their order turning round by round so
that none always runs after the same one, in CPU time: first the Polars
figures of the first module, then every plan at each of its sizes, built
from inputs prepared once and written (a fresh process per module, plan,
size and round; after a first call not counted, as many calls as fit in
`--budget` seconds, at most `--repeats`; a first call of two seconds or
more is the one counted), with the ratios of build and build_json against
each other module, the document's size (flagged where two modules write
documents of different sizes: their times compare different plans), and
each module's growth; a module that refuses a plan says so. Then build_json
alone (the whole section per process, and each plan's first call in a
process of its own, with the memory it adds at its peak, the largest
documents included); it prints the ratios (below 1 favours the first
module), and last the largest ratio of each kind against each module and
the plans whose documents differ. A ratio judged is the median over the
rounds of each round's own ratio, of the median of its calls: one slow
round, or one slow call, moves it no more than a fast one. With 7 rounds
(`--rounds`, the default) a verdict holds from run to run, where 3 let one
round decide it (a ratio read 1.35 with 3 rounds and 0.90 with 7). With `--meeting-only` it compares just
the plans where builders meet. After a change, all figures against the tree
before (and the one before that) in one run, from the root of a built tree,
with each older tree built in a work tree of its own (`git worktree add
../before REV`, then a Release build with `-DORVIK_BUILD_PYTHON=ON` in its
`build`):
    PYTHONPATH=build/cpp/py_orvik python3 bench/python_dsl_bench.py --compare \\
        build/cpp/py_orvik ../before/build/py_orvik ../before-that/build/py_orvik
(any directories holding a built `_orvik_ext*.so`; the first one is also
put on the path, as above). With two modules it takes about twenty minutes
where every plan grows linearly; a module whose plans grow quadratically
takes longer (tens of seconds a round at its largest sizes): `--rounds 3`
or `--scale 0.3` shortens it, for a look rather than a verdict.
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
from _orvik_ext import TableBuilder, col, right_col

COLUMNS = 50
# The width of the fork, breakdown and reading plans: narrow enough that
# their largest sizes stay quick, wide enough that a step is real work.
NARROW = 10


def times_of(repeats, function, *arguments, clock=time.perf_counter):
    """The time of each of `repeats` runs, in seconds."""
    times = []
    for _ in range(repeats):
        start = clock()
        function(*arguments)
        times.append(clock() - start)
    return times


def best_of(repeats, function, *arguments, clock=time.perf_counter):
    """The shortest of `repeats` runs, in seconds."""
    return min(times_of(repeats, function, *arguments, clock=clock))


def source_table(prefix):
    """A table of COLUMNS source columns named `{prefix}c0`, `{prefix}c1`..."""
    return TableBuilder(
        [m.sql_column(f"{prefix}c{j}", "Int", "dv", f"SUM({prefix}c{j})") for j in range(COLUMNS)]
    )


def half_from_each(width, right_name):
    """A selection keeping a joined table `width` columns wide: the first
    half of c0, c1... from the left, the other half from the right side's
    column `right_name(j)`, under the left names."""
    half = width // 2
    return [(f"c{j}", f"c{j}") for j in range(half)] + [
        (right_name(j), f"c{j}") for j in range(half, width)
    ]


def join_chain_table(joins, name_steps=False):
    """Joins a table with `joins` other tables of its own width, one after the
    other: each right side is a new table over its own source columns, joined
    on its first column; half the columns are then taken from either side
    under the left names, so the table keeps its width and the graph gains
    the same nodes per join. A join's generated name contains the names of
    both its inputs, shortened past 255 bytes: along an unnamed chain the
    names would otherwise grow with every join, and the whole document
    quadratically with the number of joins. `name_steps` names each joined
    table instead."""
    table = source_table("")
    for i in range(joins):
        prefix = f"t{i}_"
        right = source_table(prefix)
        table.join(right, "Left", [(col("c0"), col(f"{prefix}c0"))], None)
        if name_steps:
            table.set_table_name(f"step{i}")
        table.select(half_from_each(COLUMNS, lambda j, prefix=prefix: f"{prefix}c{j}"))
    return table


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


def narrow_sources(view="dv"):
    """NARROW source columns c0, c1... of `view`."""
    return [m.sql_column(f"c{j}", "Int", view, f"SUM(c{j})") for j in range(NARROW)]


def narrow_source_table():
    """A table of NARROW source columns."""
    return TableBuilder(narrow_sources())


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
    for i in range(joins):
        right = TableBuilder(sources)
        right.filter(col("c1") > m.lit_int(i))
        right.set_table_name(f"right{i}")
        table.join(right, "Left", [(col("c0"), col("c0"))], None)
        table.set_table_name(f"step{i}")
        table.select(half_from_each(COLUMNS, lambda j: f"c{j}_right"))
    return table


# ---- forks and breakdowns ----------------------------------------------------------
#
# A step moves the table into a context or a new builder and back: what it
# costs must not grow with all that the table brings along.


def fork_sources(steps):
    """The inputs of a fork chain: its steps, the table's source columns and
    those of the other forks' tables (of a view of their own)."""
    return steps, narrow_sources(), narrow_sources("lookup")


def fork_join_branches(prepared):
    """Each step forks the table into two branches, filtered each its own
    way, joins them with `join_branches`, unions the fork back, takes half
    the columns from either side and names the table."""
    steps, sources, _ = prepared
    table = TableBuilder(sources)
    for i in range(steps):
        context = table.fork()
        context.add_branch().filter(col("c1") > m.lit_int(i)).finish_branch()
        context.add_branch().filter(col("c2") < m.lit_int(i)).finish_branch()
        context.join_branches(0, 1, "Left", [(col("c0"), col("c0"))], None)
        context.union()
        table.select(half_from_each(NARROW, lambda j: f"c{j}_right"))
        table.set_table_name(f"step{i}")
    return table


def fork_join_across(prepared):
    """Each step forks the table; its one branch joins a filtered branch of
    a fork of another table, takes half the columns from either side and
    finishes; the fork is unioned back and the table named."""
    steps, sources, lookup = prepared
    table = TableBuilder(sources)
    for i in range(steps):
        context = table.fork()
        branch = context.add_branch()
        other = TableBuilder(lookup).fork().add_branch().filter(col("c1") > m.lit_int(i))
        branch.join(other, "Left", [(col("c0"), col("c0"))], None)
        branch.select(half_from_each(NARROW, lambda j: f"c{j}_right"))
        branch.finish_branch()
        context.union()
        table.set_table_name(f"step{i}")
    return table


def join_branches_chain(prepared):
    """A fork of as many branches as steps and one more, each filtered its
    own way, joined one after another by `join_branches(0, 1, ...)`: each
    join's left side is the last join's table, so a join name made of its
    sides' names would grow with the chain. The joins are semi joins, which
    keep the table's width: the document grows with the names alone. The
    fork is unioned back."""
    steps, sources, _ = prepared
    table = TableBuilder(sources)
    context = table.fork()
    for i in range(steps + 1):
        context.add_branch().filter(col("c1") > m.lit_int(i)).finish_branch()
    for _ in range(steps):
        context.join_branches(0, 1, "Semi", [(col("c0"), col("c0"))], None)
    context.union()
    return table


def breakdown_sources(steps):
    return steps, [
        m.sql_column("region", "String", "dv", "region"),
        m.sql_column("amount", "Int", "dv", "SUM(amount)"),
    ]


def breakdown_chain(prepared):
    """Each step breaks the table down by region (`breakdown(...)
    .to_table_builder()`), selects the level's value and the amount under
    the former names, and names the table."""
    steps, sources = prepared
    table = TableBuilder(sources)
    for i in range(steps):
        table = table.breakdown(f"breakdown{i}", ["region"], [("amount", "sum")]).to_table_builder()
        table.select([("LEVEL_VALUE", "region"), ("amount", "amount")])
        table.set_table_name(f"step{i}")
    return table


# ---- one data view read several ways -------------------------------------------------
#
# Sources of one view that read it otherwise (other params, other
# projections) are kept apart where builders meet: each meeting must cost
# what the incoming side brings, not what the table holds already.


def http_reading(year):
    """NARROW columns of the HTTP view `sales` read with the params of `year`."""
    return [m.http_column(f"c{j}", "Int", "sales", {"year": year}) for j in range(NARROW)]


def sql_reading(year):
    """NARROW columns of the SQL view `sales`, each read by a projection of
    `year`'s own column."""
    return [m.sql_column(f"c{j}", "Int", "sales", f"SUM(c{j}_{year})") for j in range(NARROW)]


def readings_for_joins(reading):
    """The inputs of a join chain over `reading`: the source columns of 2024
    and of each year joined, 2023 back."""
    return lambda joins: [reading(2024 - i) for i in range(joins + 1)]


def readings_for_union(reading):
    """The inputs of a union loop over `reading`: a table per year, 2024 back."""
    return lambda years: [TableBuilder(reading(2024 - i)) for i in range(years)]


def reading_join_chain(readings):
    """The first reading joined with each other one in turn, each join
    taking half the columns from either side and naming the table."""
    table = TableBuilder(readings[0])
    for i, reading in enumerate(readings[1:]):
        table.join(TableBuilder(reading), "Left", [(col("c0"), col("c0"))], None)
        table.select(half_from_each(NARROW, lambda j: f"c{j}_right"))
        table.set_table_name(f"step{i}")
    return table


# ---- one plan met again under other names -------------------------------------------
#
# The same program with its columns named alike on both sides of a join, or
# apart: a node equal to one already in the document is that node whatever
# its name, so both build documents of one size, in the same time.


def yearly_sources(apart):
    """The inputs of the region branches: this year's region and amount of
    the view `sales_2024`, and last year's of `sales_2023`, named like this
    year's or (`apart`) `region_ly` and `amount_ly`."""

    def prepare(regions):
        region_ly, amount_ly = ("region_ly", "amount_ly") if apart else ("region", "amount")
        this_year = [m.sql_column("region", "String", "sales_2024", "region"),
                     m.sql_column("amount", "Float", "sales_2024", "SUM(amount)")]
        last_year = [m.sql_column(region_ly, "String", "sales_2023", "region"),
                     m.sql_column(amount_ly, "Float", "sales_2023", "SUM(amount)")]
        return regions, this_year, last_year, region_ly

    return prepare


def region_branches(take):
    """This year's table forked into a branch per region; each branch takes
    its region's figures of last year (`take(branch, last_branch,
    region_ly)`) from a branch of a fork over last year's table, which is
    then unioned back: last year's plan grows as a chain of forks, and each
    branch brings all of it again."""

    def build(prepared):
        regions, this_year, last_year, region_ly = prepared
        table, previous = TableBuilder(this_year), TableBuilder(last_year)
        context = table.fork()
        for r in range(regions):
            region = m.lit_str(f"region{r}")
            branch = context.add_branch().filter(col("region") == region)
            last = previous.fork()
            last_branch = last.add_branch().filter(col(region_ly) == region)
            take(branch, last_branch, region_ly)
            last_branch.finish_branch()
            last.union()
            branch.finish_branch()
        context.union()
        return table

    return build


def joined_with_last_year(branch, last_branch, region_ly):
    branch.join(last_branch, "Left", [(col("region"), col(region_ly))], "_ly")


def last_years_figure_taken(branch, last_branch, region_ly):
    branch.with_columns_from(last_branch, [("amount_ly", right_col("amount_ly"))], "Left",
                             [(col("region"), col(region_ly))])


def last_year_sources(key_view):
    """The inputs of the region branches taking last year's figure: this
    year's region and amount of the view `sales` (`SUM(amount_2024)`), and
    last year's `region_ly` and `amount_ly` (`SUM(amount_2023)` of `sales`),
    its key read from `key_view`: `sales`, where it picks what this year's
    region picks (one view, the usual case), or a view of its own. A
    source of last year's that names its column anew must not make closing
    the fork go over all that each branch holds."""

    def prepare(regions):
        this_year = [m.sql_column("region", "String", "sales", "region"),
                     m.sql_column("amount", "Float", "sales", "SUM(amount_2024)")]
        last_year = [m.sql_column("region_ly", "String", key_view, "region"),
                     m.sql_column("amount_ly", "Float", "sales", "SUM(amount_2023)")]
        return regions, this_year, last_year, "region_ly"

    return prepare


def lookup_sources(apart):
    """The inputs of the lookup joined into region branches: sales by region
    and product, and a product lookup whose key is named `product` too or
    (`apart`) `sku`."""

    def prepare(regions):
        key = "sku" if apart else "product"
        sales = [m.sql_column("region", "String", "sales", "region"),
                 m.sql_column("product", "String", "sales", "product"),
                 m.sql_column("amount", "Float", "sales", "SUM(amount)")]
        lookup = [m.sql_column(key, "String", "products", "product"),
                  m.sql_column("price", "Float", "products", "price")]
        return regions, sales, lookup, key

    return prepare


def lookup_into_region_branches(prepared):
    """One branch of a fork over the product lookup, joined into each branch
    of a fork of the sales by region: every join brings the same lookup."""
    regions, sales, lookup, key = prepared
    products = TableBuilder(lookup)
    lookup_context = products.fork()
    lookup_branch = lookup_context.add_branch().filter(col("price") > m.lit_int(0))
    table = TableBuilder(sales)
    context = table.fork()
    for r in range(regions):
        branch = context.add_branch().filter(col("region") == m.lit_str(f"region{r}"))
        branch.join(lookup_branch, "Left", [(col("product"), col(key))], "_lookup")
        branch.finish_branch()
    context.union()
    lookup_branch.finish_branch()
    lookup_context.union()
    return table


# ---- chains that grow on the incoming side -------------------------------------------
#
# Each year takes last year's figure from the chain so far, which meets it as
# the incoming (right) side: the document grows by one year a step, and so
# should the time.


def year_of_sales(year):
    """This year's region and amount of the view `sales` (`SUM(amount_{year})`)."""
    return TableBuilder([m.sql_column("region", "String", "sales", "region"),
                         m.sql_column("amount", "Float", "sales", f"SUM(amount_{year})")])


def chain_taking_last_years_figure(years):
    """Each year's table takes `amount_ly` from the chain so far
    (`with_columns_from`, the chain as its right side)."""
    chain = None
    for year in range(years):
        table = year_of_sales(year)
        if chain is not None:
            table.with_columns_from(chain, [("amount_ly", right_col("amount"))], "Left",
                                    [(col("region"), col("region"))])
        chain = table
    return chain


def chain_joined_on_the_right(years):
    """Each year's table joined with the chain so far on its right side,
    then `select` and `rename`, as `with_columns_from` does by hand."""
    chain = None
    for year in range(years):
        table = year_of_sales(year)
        if chain is not None:
            table.join(chain, "Left", [(col("region"), col("region"))], None)
            table.select([("region", "region"), ("amount", "amount"),
                          ("amount_right", "amount_last")])
            table.rename("amount_last", "amount_ly")
        chain = table
    return chain


def figures_with_growth(years):
    """Each step takes a year's figure (`with_columns_from`) as `amount_ly`
    and, in the same call, `growth` from it: a pair reading what an earlier
    pair writes, which writes under a drawn name that a closing selection
    names back. The table keeps its width."""
    table = year_of_sales(years)
    table.with_column("amount_ly", col("amount")).with_column("growth", col("amount"))
    for year in range(years):
        table.with_columns_from(year_of_sales(year), [
            ("amount_ly", right_col("amount")),
            ("growth", col("amount") - col("amount_ly")),
        ], "Left", [(col("region"), col("region"))])
    return table


def orders_customers_and_bridges(count):
    """Orders joined with their customers (`id` of two views, read as `id` and
    `id_c`), then a bridge reading both ids under names of its own, `count`
    times over: the bridge reads one through a table of its own (an adapter),
    so that no table reads `id` from two nodes. The last is written."""
    orders = None
    for _ in range(count):
        orders = TableBuilder([m.sql_column("id", "String", "orders", "id"),
                               m.sql_column("customer", "String", "orders", "customer_id")])
        orders.join(TableBuilder([m.sql_column("id", "String", "customers", "id"),
                                  m.sql_column("cname", "String", "customers", "name")]),
                    "Left", [(col("customer"), col("id"))], "_c")
        bridge = TableBuilder([m.sql_column("order_id", "String", "orders", "id"),
                               m.sql_column("customer_key", "String", "customers", "id")])
        orders.join(bridge, "Left", [(col("id"), col("order_id"))], "_m")
    return orders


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


# ---- the plans -------------------------------------------------------------------

# The largest growth: the time per step at the largest size against the
# smallest, ten times smaller. A linear plan stays near 1, and a term that
# grows with the plan passes it once it takes 4 % of the time per step at
# the smallest size (1 + 9 x 0.04 for a quadratic one).
GROWTH_BOUND = 1.3
# The named join chain's builder holds 150,000 source nodes at 3,000 joins,
# whose lookups leave the caches: linear trees measure 1.27 to 1.32 there,
# one that is quadratic 4.3.
NAMED_CHAIN_BOUND = 1.5


def the_size(size):
    """Inputs that need no preparing: the size itself."""
    return size


class Plan(typing.NamedTuple):
    name: str
    # Makes the inputs (untimed) from a size.
    prepare: typing.Callable
    # Makes the builder of the inputs, which build_json then writes (or an
    # expression, which is only built).
    build: typing.Callable
    # Three sizes up to ten times apart, whose growth is shown, or one.
    sizes: tuple
    # What a step is called ("join"), for a plan of three sizes.
    step: str = ""
    # The largest acceptable growth, or why the plan has no verdict.
    bound: object = GROWTH_BOUND
    # Whether builders meet (kept by --meeting-only).
    meets: bool = False
    # Whether the growth judged takes in the writing: not where the largest
    # document passes glibc's largest heap block (32 MiB), so that each
    # writing of it meets fresh pages and fewer cached ones, a cost of its
    # size that is no term of the building; such a plan is judged by its
    # building alone.
    writing_judged: bool = True


PLANS = [
    Plan("join chain of 50-column tables", the_size, join_chain_table, (20, 60, 200), "join"),
    Plan("named join chain of 50-column tables", the_size, named_chain_table, (300, 1000, 3000),
         "join", NAMED_CHAIN_BOUND, writing_judged=False),
    Plan(f"{MIXED_OPERATIONS} mixed operations", lambda _: mixed_steps(), mixed_table,
         (MIXED_OPERATIONS,)),
    Plan("fork, two branches, join_branches, union, select, set_table_name", fork_sources,
         fork_join_branches, (100, 300, 1000), "step"),
    Plan("fork whose branch joins a branch of another fork, select, union, set_table_name",
         fork_sources, fork_join_across, (100, 300, 1000), "step", meets=True),
    Plan("fork whose branches are joined one after another by join_branches", fork_sources,
         join_branches_chain, (16, 50, 160), "join", meets=True),
    Plan("breakdown(...).to_table_builder(), select, set_table_name", breakdown_sources,
         breakdown_chain, (100, 300, 1000), "step"),
    Plan("union of 1000 copies of 10 source columns", copies_of(narrow_source_table),
         union_of_copies, (MEETING_COPIES,), meets=True),
    Plan("union of 1000 copies of 50 operations", copies_of(operated_table), union_of_copies,
         (MEETING_COPIES,), meets=True),
    Plan("join chain over shared sources", shared_sources, shared_source_join_chain, (100,),
         meets=True),
    Plan("union built in a loop over views of their own", yearly_tables, union_loop,
         (100, 300, 1000), "year", meets=True),
    Plan("join chain over one HTTP view read with other params",
         readings_for_joins(http_reading), reading_join_chain, (100, 300, 1000), "join",
         meets=True),
    Plan("join chain over one SQL view read with other projections",
         readings_for_joins(sql_reading), reading_join_chain, (100, 300, 1000), "join",
         meets=True),
    Plan("union built in a loop over one HTTP view read with other params",
         readings_for_union(http_reading), union_loop, (100, 300, 1000), "year", meets=True),
    Plan("union built in a loop over one SQL view read with other projections",
         readings_for_union(sql_reading), union_loop, (100, 300, 1000), "year", meets=True),
    *(Plan(f"region branches joined with last year's from a fork over it, names {names}",
           yearly_sources(apart), region_branches(joined_with_last_year), (20, 60, 200), "region",
           meets=True) for apart, names in ((False, "clashing"), (True, "apart"))),
    *(Plan(f"region branches taking last year's figure from a fork over it, key of {views}",
           last_year_sources(key_view), region_branches(last_years_figure_taken),
           (100, 300, 1000), "region", meets=True)
      for key_view, views in (("sales", "this year's view"), ("sales_2023", "a view of its own"))),
    *(Plan(f"one lookup branch joined into region branches, key named {names}",
           lookup_sources(apart), lookup_into_region_branches, (30, 100, 300), "region",
           meets=True) for apart, names in ((False, "alike"), (True, "apart"))),
    Plan("years each taking last year's figure from the chain so far (with_columns_from)",
         the_size, chain_taking_last_years_figure, (100, 300, 1000), "year", meets=True),
    Plan("years each joined with the chain so far on the right, select, rename", the_size,
         chain_joined_on_the_right, (100, 300, 1000), "year", meets=True),
    Plan("with_columns_from whose second pair reads the first's write", the_size,
         figures_with_growth, (100, 300, 1000), "year", meets=True),
    Plan("1000 orders joined with customers and a bridge read through an adapter", the_size,
         orders_customers_and_bridges, (1000,), meets=True),
    Plan("chained + operators (e = e + 1)", the_size, operator_chain, (2000, 6000, 20_000),
         "step"),
    Plan("reduce(operator.and_) over comparisons", the_size, condition_reduce,
         (2000, 6000, 20_000), "step"),
    Plan("chained methods (abs, round, coalesce, over)", the_size, method_chain,
         (2000, 6000, 20_000), "step"),
]


def scaled(plan, scale):
    """The plan's sizes multiplied by `scale` (at least 1 each)."""
    return tuple(max(1, round(size * scale)) for size in plan.sizes)


def chosen_plans(only, meeting_only=False):
    """The indexes of the plans whose name holds `only` (any, if empty) and,
    with `meeting_only`, where builders meet."""
    return [
        index
        for index, plan in enumerate(PLANS)
        if (not only or only in plan.name) and (plan.meets or not meeting_only)
    ]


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
    """The best and the median time of build_json() on a builder made once,
    per plan, with the document's size: {name: {"best": seconds, "median":
    seconds, "size": bytes}}."""
    results = {}
    for name, make, argument in BUILD_JSON_PLANS:
        table = make(argument)
        size = len(table.build_json().encode())
        times = times_of(repeats, table.build_json, clock=clock)
        results[name] = {"best": min(times), "median": statistics.median(times), "size": size}
    return results


def print_build_json_alone(results):
    for name, result in results.items():
        print(f"build_json alone, {name}: {result['best'] * 1000:.2f} ms "
              f"({result['size']:,} bytes)")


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


# ---- timing a plan -----------------------------------------------------------------

# A first call at least this long is the one counted: calls that long are
# warmed by their own length, and a plan that slow is not called again.
FIRST_CALL_COUNTED = 2.0


def time_plan(index, size, calls, budget):
    """Plan `index` of PLANS made at `size` from inputs prepared once, and
    written, in CPU time: after a first call not counted (unless it took
    FIRST_CALL_COUNTED seconds or more: then it alone), as many calls as fit
    in `budget` seconds, at least one and at most `calls`. Gives {"build":
    seconds of each building, "build_json": of each writing (none for an
    expression, which is only built), "size": the document's bytes (None for
    an expression)}, or {"refused": why} from a module that refuses the
    program (an older tree may)."""
    plan = PLANS[index]
    prepared = plan.prepare(size)

    def call():
        start = time.process_time()
        built = plan.build(prepared)
        made = time.process_time()
        document = built.build_json() if isinstance(built, TableBuilder) else None
        written = time.process_time()
        # What the call made is freed after its timing, not in the next one's.
        return made - start, written - made, document

    try:
        build, build_json, document = call()
    except ValueError as refused:
        return {"refused": str(refused)}
    written = document is not None
    result = {
        "build": [],
        "build_json": [],
        "size": len(document.encode()) if written else None,
    }
    del document
    first = build + build_json
    if first >= FIRST_CALL_COUNTED:
        timed = [(build, build_json)]
    else:
        timed = [call()[:2] for _ in range(max(1, min(calls, int(budget / max(first, 1e-6)))))]
    for build, build_json in timed:
        result["build"].append(build)
        if written:
            result["build_json"].append(build_json)
    return result


def totals(run):
    """Each call's building and writing together."""
    return [b + j for b, j in zip(run["build"], run["build_json"] or [0.0] * len(run["build"]))]


def judged(plan, run):
    """The time of each call by which the plan's growth is judged."""
    return totals(run) if plan.writing_judged else run["build"]


def per_step(plan, runs, size, kind=None):
    """The best time per step over `runs` (of one size): of what the plan's
    growth is judged by, or of `kind` ("build", "build_json") alone."""
    return min(t for run in runs for t in (judged(plan, run) if kind is None else run[kind])) / size


def judged_kind(plan, written=True):
    """What the growth of `plan` is judged by (`written`: whether it writes
    a document)."""
    return "build + build_json" if plan.writing_judged and written else "build alone"


def ms(seconds):
    return f"{seconds * 1000:.3f} ms"


def microseconds(seconds):
    return f"{seconds * 1e6:.2f} us"


def print_alone(repeats, budget, scale, only):
    """Every chosen plan with this process's module, its sizes one after
    another: the time per step at each (build + build_json, the best), the
    document's bytes, and the growth."""
    print(f"{m.__file__}:")
    for index in chosen_plans(only):
        plan = PLANS[index]
        sizes = scaled(plan, scale)
        runs = {size: time_plan(index, size, repeats, budget) for size in sizes}
        refused = next((run["refused"] for run in runs.values() if "refused" in run), None)
        if refused is not None:
            print(f"{plan.name}: refused: {refused}")
            continue
        steps = len(sizes) > 1
        figures = []
        for size, run in runs.items():
            document = "" if run["size"] is None else f" ({run['size']:,} bytes)"
            if steps:
                figures.append(f"{size}: {per_step(plan, [run], size) * 1e6:.2f} us{document}")
            else:
                figures.append(f"{ms(min(totals(run)))}{document}")
        line = f"{plan.name}: " + ", ".join(figures)
        if steps:
            small, large = sizes[0], sizes[-1]
            ratio = per_step(plan, [runs[large]], large) / per_step(plan, [runs[small]], small)
            line += (f" per {plan.step} ({judged_kind(plan, runs[small]['size'] is not None)}); "
                     f"growth {ratio:.2f} "
                     f"{verdict(plan, ratio)}")
        print(line, flush=True)


def verdict(plan, ratio):
    if isinstance(plan.bound, str):
        return f"({plan.bound})"
    return f"(at most {plan.bound}) {'ok' if ratio <= plan.bound else 'TOO SLOW'}"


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
    """The largest ratio of each kind against each other module, and its plan;
    and the plans whose documents differ in size from the first module's."""

    def __init__(self, others):
        self.found = [{} for _ in others]
        # {(module number, plan): ["size: theirs against mine", ...]}
        self.differing = {}

    def note(self, number, kind, value, name):
        if value > self.found[number - 1].get(kind, (0, ""))[0]:
            self.found[number - 1][kind] = (value, name)

    def differs(self, number, plan, label, mine, theirs):
        """Notes that module `number` writes `theirs` bytes where the first
        writes `mine` (for `plan` at the size `label`); the text to print."""
        text = f"{theirs:,} bytes against {mine:,}"
        self.differing.setdefault((number, plan), []).append(f"{label}{text}")
        return f"document {text}: DIFFERENT, not the same plan"

    def print(self, directories):
        print("Largest ratios:")
        for number, _ in enumerate(directories[1:], 1):
            found = ", ".join(
                f"{kind} {value:.2f} ({name})"
                for kind, (value, name) in self.found[number - 1].items()
            )
            print(f"  [{number}] {found}")
        if self.differing:
            print("Documents of another size than the first module's (their times compare "
                  "different plans):")
            for (number, plan), texts in sorted(self.differing.items()):
                print(f"  [{number}] {plan}: {', '.join(texts)}")


def round_ratios(mine, theirs, value):
    """The median of the rounds' own ratios of `value` (each round's figure,
    a median of its calls) and their range, as a text."""
    per_round = [value(x) / value(y) for x, y in zip(mine, theirs)]
    return statistics.median(per_round), f"{min(per_round):.2f}-{max(per_round):.2f}"


def ratio_figures(mine, theirs, kind):
    """The ratio of the best calls, the median of the rounds' own ratios of
    the medians of their calls, and the range of those, for `kind` ("build"
    or "build_json")."""
    a, b = [t for r in mine for t in r[kind]], [t for r in theirs for t in r[kind]]
    median, spread = round_ratios(mine, theirs, lambda run: statistics.median(run[kind]))
    return min(a) / min(b), median, spread


def compare_builds(directories, rounds, calls, budget, scale, only, largest, meeting_only=False):
    """The chosen plans built and written with each module in `directories`,
    a fresh process per module, plan, size and round, the modules' order
    turning round by round; prints per plan and size the first module's best
    times and document size and, per other module, the ratios of the best
    and of the medians of all calls, with the range of the rounds' own
    median ratios, and its document's size where it differs; then each
    module's growth."""
    plans = chosen_plans(only, meeting_only)
    sizes = {index: scaled(PLANS[index], scale) for index in plans}
    runs = {(i, s, d): [] for i in plans for s in sizes[i] for d in directories}
    # Why a module refused a plan, which it is then not asked again.
    refusals = {}
    for order in turns(directories, rounds):
        for index in plans:
            for size in sizes[index]:
                for directory in order:
                    if (index, directory) in refusals:
                        continue
                    arguments = ["--build-plan", str(index), "--size", str(size),
                                 "--repeats", str(calls), "--budget", str(budget)]
                    run = run_with_module(directory, arguments)
                    if "refused" in run:
                        refusals[index, directory] = run["refused"]
                    else:
                        runs[index, size, directory].append(run)
    print_modules("Plans built (build) and written (build_json)", directories)
    print(
        f"CPU time, each module in fresh processes (rounds: {rounds}, of up to {calls} calls, the "
        f"order turning): best ratio, and the median and range of the rounds' ratios of the "
        f"medians of their calls. "
        f"Ratios below 1 favour {directories[0]}."
    )
    first = directories[0]
    for index in plans:
        plan = PLANS[index]
        steps = len(sizes[index]) > 1
        if (index, first) in refusals:
            print(f"  {plan.name}: refused: {refusals[index, first]}")
            continue
        # A plan of one size on one line, its ratios below; a plan of three
        # sizes on a line of its own, each size below it.
        indent = "    " if steps else "  "
        if steps:
            print(f"  {plan.name}:")
        for size in sizes[index]:
            mine = runs[index, size, first]
            divisor, per = (size, f" per {plan.step}") if steps else (1, "")
            written = mine[0]["size"] is not None
            shown = microseconds if steps else ms
            figures = f"build {shown(min(t for r in mine for t in r['build']) / divisor)}"
            if written:
                best_json = min(t for r in mine for t in r["build_json"]) / divisor
                figures += (f", build_json {shown(best_json)}{per}, "
                            f"document {mine[0]['size']:,} bytes")
            else:
                figures += f"{per} (an expression, not written)"
            print(f"{indent}{f'{size} {plan.step}s' if steps else plan.name}: {figures}:")
            name = f"{plan.name}, {size} {plan.step}s" if steps else plan.name
            for number, other in enumerate(directories[1:], 1):
                if (index, other) in refusals:
                    # Said once, after the plan's first line.
                    if size == sizes[index][0]:
                        print(f"{indent}  [{number}] refuses it: {refusals[index, other]}")
                    continue
                theirs = runs[index, size, other]
                texts = []
                for kind in ("build", "build_json") if written else ("build",):
                    best, median, spread = ratio_figures(mine, theirs, kind)
                    texts.append(f"{kind} {best:.2f} ({median:.2f}, {spread})")
                    largest.note(number, f"{kind}, median", median, name)
                if written and theirs[0]["size"] != mine[0]["size"]:
                    label = f"{size} {plan.step}s: " if steps else ""
                    texts.append(largest.differs(number, plan.name, label, mine[0]["size"],
                                                 theirs[0]["size"]))
                print(f"{indent}  [{number}] " + ", ".join(texts))
        if steps:
            print_growth(plan, sizes[index], directories, runs, refusals, index)


def print_growth(plan, sizes, directories, runs, refusals, index):
    """Each module's time per step at each size (the best of what the plan
    is judged by) and its growth, the largest size's against the smallest's,
    with the growth of build and of build_json alone and of the document's
    bytes per step."""
    small, large = sizes[0], sizes[-1]
    written = any(runs[index, small, d] and runs[index, small, d][0]["size"] is not None
                  for d in directories)
    print(
        f"    growth: the time per {plan.step} ({judged_kind(plan, written)}, best) at {large} "
        f"{plan.step}s against {small}:"
    )
    for directory in directories:
        if (index, directory) in refusals:
            print(f"      {directory}: refuses it")
            continue

        def step(size, kind=None):
            return per_step(plan, runs[index, size, directory], size, kind)

        times = ", ".join(f"{step(size) * 1e6:.2f}" for size in sizes)
        ratio = step(large) / step(small)
        parts = []
        if runs[index, small, directory][0]["size"] is not None:
            for kind in ("build", "build_json"):
                parts.append(f"{kind} {step(large, kind) / step(small, kind):.2f}")
            document = runs[index, large, directory][0]["size"] / large
            document /= runs[index, small, directory][0]["size"] / small
            parts.append(f"document per {plan.step} {document:.2f}")
        detail = f" ({', '.join(parts)})" if parts else ""
        print(f"      {directory}: {times} us per {plan.step}; {ratio:.2f}{detail} "
              f"{verdict(plan, ratio)}")


def compare_modules(directories, rounds, repeats, largest):
    """build_json alone with each module in `directories`, in fresh processes
    whose order turns round by round, so that none always runs after the
    same one: the whole section as --build-json-only runs it (`repeats`
    calls per plan, the allocator warmed by the calls and plans before), and
    each plan's first call in a process of its own, with the memory it adds
    at its peak. Timed in CPU time, which other programs on the machine
    delay less than the wall clock; the median of the rounds' own ratios
    counts (of the medians of the section's calls), and their range shows
    the noise."""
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

    first = directories[0]
    print_modules("build_json alone", directories)
    print(
        f"CPU time: the whole section in fresh processes (the median of {rounds} rounds' ratios "
        f"of the medians of {repeats} calls, and the rounds' range), and as a fresh process's "
        f"first call (the median of the rounds' ratios, and their range); the memory that first "
        f"call adds at its peak. Ratios below 1 favour {first}."
    )
    for index, (name, _, _) in enumerate(BUILD_JSON_PLANS):
        seconds = min(run[name]["best"] for run in sections[first])
        first_call_seconds = min(run[index][0] for run in first_calls[first])
        size = sections[first][0][name]["size"]
        print(
            f"  {name} ({size:,} bytes, {size / 2**20:.1f} MiB), {seconds * 1000:.2f} ms, "
            f"first call {first_call_seconds * 1000:.2f} ms:"
        )
        for number, other in enumerate(directories[1:], 1):
            section, section_rounds = round_ratios(sections[first], sections[other],
                                                   lambda run: run[name]["median"])
            first_call, first_call_rounds = round_ratios(first_calls[first], first_calls[other],
                                                         lambda run: run[index][0])
            peaks = [min(run[index][1] for run in first_calls[d]) / 2**20 for d in (first, other)]
            peak = peaks[0] / max(peaks[1], 1 / 1024)
            other_size = sections[other][0][name]["size"]
            differs = "" if other_size == size else (
                ", " + largest.differs(number, f"build_json alone, {name}", "", size, other_size))
            print(
                f"    [{number}] section {section:.2f} ({section_rounds}), "
                f"first call {first_call:.2f} ({first_call_rounds}), "
                f"peak {peak:.2f} (+{peaks[0]:.1f} against +{peaks[1]:.1f} MiB){differs}"
            )
            largest.note(number, "section, median", section, name)
            largest.note(number, "first call, median", first_call, name)
            # A peak of a few pages either way is no measure.
            if max(peaks) >= 1:
                largest.note(number, "peak", peak, name)


def compare(directories, options):
    largest = Largest(directories[1:])
    if not options.meeting_only:
        print(f"Against Polars, {directories[0]}:", flush=True)
        run_with_module(directories[0], ["--polars-only"], report=False)
        print(flush=True)
    compare_builds(directories, options.rounds, max(options.repeats, 5), options.budget,
                   options.scale, options.only, largest, options.meeting_only)
    if not options.meeting_only and not options.only:
        print(flush=True)
        compare_modules(directories, options.rounds, max(options.repeats, 5), largest)
    largest.print(directories)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=3,
                        help="calls per size (at least 5 with --compare); the best counts")
    parser.add_argument("--budget", type=float, default=1.0,
                        help="seconds of calls per plan and size, after the first; at least one "
                        "call is made")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="multiplies the size of every plan (0.3: a quick look)")
    parser.add_argument("--only", default="", metavar="TEXT",
                        help="only the plans whose name holds TEXT (with --compare, build_json "
                        "alone is then left out)")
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
        help="with --compare: only the plans where builders meet (unions, joins over shared "
        "sources or one view read several ways, a fork joining another fork's branch)",
    )
    parser.add_argument("--rounds", type=int, default=7,
                        help="rounds of --compare, whose ratios' median is judged")
    parser.add_argument("--cpu-time", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--polars-only", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--first-call", type=int, metavar="PLAN", help=argparse.SUPPRESS)
    parser.add_argument("--build-plan", type=int, metavar="PLAN", help=argparse.SUPPRESS)
    parser.add_argument("--size", type=int, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.compare:
        compare(options.compare, options)
        return

    def report(result):
        """What a run for --compare found, for run_with_module to read."""
        print(json.dumps({"module": m.__file__, "result": result}))

    if options.build_plan is not None:
        report(time_plan(options.build_plan, options.size, options.repeats, options.budget))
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
    if options.polars_only:
        print(f"{m.__file__}:")
        against_polars(options.repeats)
        expressions_against_polars(options.repeats)
        return
    print_alone(options.repeats, options.budget, options.scale, options.only)
    against_polars(options.repeats)
    expressions_against_polars(options.repeats)
    print_build_json_alone(build_json_alone(max(options.repeats, 5)))


if __name__ == "__main__":
    main()
