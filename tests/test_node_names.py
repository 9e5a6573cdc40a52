"""One name, one node. Where builders meet (join, with_columns_from, union,
a fork's or partition's branches, stacking a breakdown) each table reads the
sources its own builder declared: a node named like a different node already
in the graph takes a new name there (a source keeps its column name), and
nodes that are equal become one. Two names given within one builder are
still refused, saying what to do, and leave the builder as it was."""

import collections
import json
import re

import pytest

from _orvik_ext import (OrvikConfig, TableBuilder, col, http_column, lit_int, lit_str,
                        right_col, sql_column)

import document_walker
from native_hooks import meetings_breaching


def over(view, *names):
    return TableBuilder([sql_column(n, "Float", view, n) for n in names])


def document(table):
    return json.loads(table.build_json())


def by_name(doc):
    names = [node["name"] for node in doc]
    assert len(names) == len(set(names)), names
    return {node["name"]: node["spec"] for node in doc}


def ref_nodes(refs):
    return [ref if isinstance(ref, str) else ref[0] for ref in refs]


def read_by(spec):
    """The names of the nodes a node reads (column references of its value
    lists, and the node names of joins and unions)."""
    kind = spec["type"]
    if kind in ("Table", "Fork"):
        return ref_nodes(spec["value_nodes"])
    if kind == "Join":
        return [spec["left"], spec["right"]]
    if kind == "Union":
        return spec["inputs"]
    if kind == "GroupBy":
        aggregated = [ref for aggregation in spec["value_nodes"] for ref in aggregation.values()
                      if isinstance(ref, (str, list))]
        return ref_nodes(spec["attributes"] + aggregated)
    return []


def sources(doc, name):
    """{(data view, column)} of the source columns that node `name` reads,
    following every node it reads down to the sources."""
    nodes, found, seen, todo = by_name(doc), set(), set(), [name]
    while todo:
        current = todo.pop()
        if current in seen or current not in nodes:
            continue
        seen.add(current)
        spec = nodes[current]
        if "data_view_name" in spec:
            found.add((spec["data_view_name"], spec["column_name"] or current))
        todo.extend(read_by(spec))
    return found


def of(view, *columns):
    return {(view, column) for column in columns}


def the(doc, kind):
    found = [node["spec"] for node in doc if node["spec"]["type"] == kind]
    assert len(found) == 1, found
    return found[0]


# ---- each table reads its own sources --------------------------------------------
#
# Each program returns the builder it made and a check of its document.


def join_of_two_views_with_the_same_column_names():
    customers, products = over("crm", "id", "name"), over("catalog", "id", "name")
    customers.join(products, "Inner", [(col("id"), col("id"))], None)

    def check(doc):
        join = the(doc, "Join")
        assert sources(doc, join["left"]) == of("crm", "id", "name")
        assert sources(doc, join["right"]) == of("catalog", "id", "name")
    return customers, ["id", "name", "id_right", "name_right"], check


def union_of_two_years():
    return TableBuilder.union([over("sales_2023", "region", "amount"),
                               over("sales_2024", "region", "amount")])


def union_of_years_built_in_a_loop():
    table = over("sales_2020", "region", "amount")
    for year in range(2021, 2025):
        table = TableBuilder.union([table, over(f"sales_{year}", "region", "amount")])
    return table


def unions_read_each_year_once(years):
    def check(doc):
        read = []
        for node in doc:
            if node["spec"]["type"] == "Union":
                for name in node["spec"]["inputs"]:
                    read.append(sources(doc, name))
        everything = set().union(*read)
        assert everything == set().union(*(of(f"sales_{y}", "region", "amount") for y in years))
        # The innermost inputs read one year each.
        assert all(len({view for view, _ in inputs}) == 1 for inputs in read if len(inputs) == 2)
    return check


def columns_from_a_view_with_the_same_column():
    lines = over("lines", "product_id", "price")
    products = over("catalog", "id", "price")
    lines.with_columns_from(products, [("list_price", right_col("price"))], "Left",
                            [(col("product_id"), col("id"))])

    def check(doc):
        join = the(doc, "Join")
        assert sources(doc, join["left"]) == of("lines", "product_id", "price")
        assert sources(doc, join["right"]) == of("catalog", "id", "price")
        # right_col("price") reads the right side's price, suffixed.
        assert '"price_right"' in json.dumps(doc[-1])
    return lines, ["product_id", "price", "list_price"], check


def a_changed_copy_joined_to_its_original(change_copy):
    table = over("sales", "region", "amount")
    copy = TableBuilder.union([table])
    (copy if change_copy else table).filter(col("amount") > lit_int(0))
    table.join(copy, "Left", [(col("region"), col("region"))], None)

    def check(doc):
        join = the(doc, "Join")
        nodes = by_name(doc)
        assert join["left"] != join["right"]
        filtered = [name for name in (join["left"], join["right"]) if "Filter" in json.dumps(nodes[name])]
        assert filtered == [join["right"] if change_copy else join["left"]]
        # One source node per column: the equal ones became one.
        assert [node["name"] for node in doc if node["spec"]["type"] == "SqlValueNode"] == \
            ["region", "amount"]
    return table, ["region", "amount", "region_right", "amount_right"], check


def branches_named_like_other_nodes(opener):
    def program():
        table = over("orders", "id", "amount")
        context = getattr(table, opener)()
        open_branch = context.add_branch if opener == "fork" else context.branch_remaining
        # Two branches of one name, and a branch named like a source of the
        # input: three tables, each its own.
        open_branch().set_table_name("x").finish_branch()
        open_branch().set_table_name("x").limit(1).finish_branch()
        open_branch().set_table_name("amount").limit(2).finish_branch()
        context.union()

        def check(doc):
            nodes = by_name(doc)
            union = the(doc, "Union")
            first, second, third = union["inputs"]
            assert first == "x" and second.startswith("x@") and third.startswith("amount@")
            assert ['"Limit"' in json.dumps(nodes[name]) for name in union["inputs"]] == \
                [False, True, True]
            assert nodes["amount"]["type"] == "SqlValueNode"
            for name in union["inputs"]:
                assert sources(doc, name) == of("orders", "id", "amount")
        return table, ["id", "amount"], check
    return program


def fork_branches_of_one_name_joined():
    table = over("sales", "region", "amount")
    context = table.fork()
    context.add_branch().set_table_name("x").finish_branch()
    context.add_branch().set_table_name("x").filter(col("amount") > lit_int(0)).finish_branch()
    context.join_branches(0, 1, "Left", [], None)
    context.union()

    def check(doc):
        join = the(doc, "Join")
        assert join["left"] == "x" and join["right"].startswith("x@")
        assert "Filter" in json.dumps(by_name(doc)[join["right"]])
    return table, ["region", "amount", "region_right", "amount_right"], check


def breakdown_over_a_join():
    customers, products = over("crm", "id", "name"), over("catalog", "id", "name")
    customers.join(products, "Inner", [(col("id"), col("id"))], None)
    table = customers.breakdown("B", ["name"], [("id", "sum")]).to_table_builder()

    def check(doc):
        assert doc[-1]["name"] == "B"
        assert sources(doc, "B") == of("crm", "id", "name") | of("catalog", "id", "name")
    return table, None, check


def breakdown_level_joining_another_view():
    breakdown = over("sales", "region", "amount").breakdown("B", ["region"], [("amount", "sum")])
    breakdown.modify_level(1, lambda level: level.join(
        over("targets", "region", "amount"), "Left", [(col("region"), col("region"))], None))
    table = breakdown.to_table_builder()

    def check(doc):
        joins = [node["spec"] for node in doc if node["spec"]["type"] == "Join"
                 and sources(doc, node["spec"]["right"]) == of("targets", "region", "amount")]
        assert len(joins) == 1
        assert sources(doc, joins[0]["left"]) == of("sales", "region", "amount")
    return table, None, check


def join_of_two_breakdowns_of_one_name():
    every = over("sales", "region", "amount").breakdown("by_region", ["region"], [("amount", "sum")])
    some = over("sales", "region", "amount").filter(col("amount") > lit_int(0)).breakdown(
        "by_region", ["region"], [("amount", "sum")])
    left = every.to_table_builder()
    left.join(some.to_table_builder(), "Left", [(col("NODE_ID"), col("NODE_ID"))], None)

    def check(doc):
        join = [node["spec"] for node in doc if node["spec"]["type"] == "Join"][-1]
        assert join["left"] == "by_region" and join["right"].startswith("by_region@")
        assert sources(doc, join["left"]) == sources(doc, join["right"]) == \
            of("sales", "region", "amount")
    return left, None, check


def tables_of_one_name_over_other_views():
    # Equal Table nodes of one name that read different sources are two.
    def grouped(view):
        table = over(view, "region", "amount").set_table_name("by_region")
        return table.group_by("region", [("amount", "sum")])
    table = TableBuilder.union([grouped("sales_2023"), grouped("sales_2024")])

    def check(doc):
        union = the(doc, "Union")
        first, second = (sources(doc, name) for name in union["inputs"])
        assert first == of("sales_2023", "region", "amount")
        assert second == of("sales_2024", "region", "amount")
    return table, ["region", "amount"], check


def union_inputs_read(views):
    """A check that the inputs of the last union read the views given."""
    def check(doc):
        union = [node["spec"] for node in doc if node["spec"]["type"] == "Union"][-1]
        assert [{view for view, _ in sources(doc, name)} for name in union["inputs"]] \
            == [set(each) for each in views]
    return check


def union_of_current_tables_of_one_name():
    # The second input's table reads its own "a" (renamed), so it is another
    # table than the first input's, written alike.
    table = TableBuilder.union([over("v1", "a").set_table_name("T"),
                                over("v2", "a").set_table_name("T")])
    return table, ["a"], union_inputs_read([["v1"], ["v2"]])


def union_of_joins_whose_left_tables_share_a_name():
    # Each join names its left table "L"; the second L reads another view.
    def joined(view):
        return over(view, "a").set_table_name("L").join(over("rates", "k"), "Inner", [], None)
    table = TableBuilder.union([joined("v1"), joined("v2")])
    return table, ["a", "k"], union_inputs_read([["v1", "rates"], ["v2", "rates"]])


def union_of_unions_whose_inputs_share_a_name():
    # The inner unions' inputs are named "A" and "B" in each.
    def unioned(view):
        return TableBuilder.union([over(view, "a").set_table_name("A"),
                                   over(view, "a").set_table_name("B").limit(1)])
    table = TableBuilder.union([unioned("v1"), unioned("v2")])
    return table, ["a"], union_inputs_read([["v1"], ["v2"]])


def open_branch(table, opener):
    """A fork or partition of `table` and its first branch."""
    context = getattr(table, opener)()
    return context, context.add_branch() if opener == "fork" else context.branch_remaining()


def catalog_for(opener):
    """The catalog as the other side of a builder (None) or of a branch."""
    catalog = over("catalog", "id", "list")
    return catalog if opener is None else open_branch(catalog, opener)[1]


def renamed_after_columns_from(opener):
    """with_columns_from, then set_table_name twice, on a builder or a branch:
    the new column reads the table under the name it has last."""
    def program():
        lines = over("lines", "product_id", "price")
        context, target = open_branch(lines, opener) if opener else (None, lines)
        target.with_columns_from(catalog_for(opener), [("list_price", right_col("list"))],
                                 "Left", [(col("product_id"), col("id"))])
        target.set_table_name("priced").set_table_name("priced_again")
        if context is not None:
            target.finish_branch()
            context.union()

        def check(doc):
            (table,) = [node["name"] for node in doc if '"WithColumns"' in json.dumps(node)]
            assert table == "priced_again"
            join = the(doc, "Join")
            assert sources(doc, join["right"]) == of("catalog", "id", "list")
        return lines, ["product_id", "price", "list_price"], check
    return program


def branch_joining_a_lookups_branch(opener, lookup_within=None):
    """A branch of orders joins a branch of customers (one of a fork opened
    from a branch of `lookup_within` of customers, when given): the joined
    columns read the customers' view, and the customers' side goes on as it
    was."""
    def program():
        orders, customers = over("orders", "id", "customer_id"), over("crm", "id", "name")
        context, branch = open_branch(orders, opener)
        outer = open_branch(customers, lookup_within) if lookup_within else None
        lookup_context, lookup = open_branch(outer[1] if outer else customers, opener)
        branch.join(lookup, "Left", [(col("customer_id"), col("id"))], None).finish_branch()
        context.union()

        lookup.drop("name").finish_branch()
        lookup_context.union()
        if outer:
            outer[1].finish_branch()
            outer[0].union()
        assert customers.list_current_columns() == ["id"]
        document_walker.check(document(customers))

        def check(doc):
            join = the(doc, "Join")
            assert sources(doc, join["left"]) == of("orders", "id", "customer_id")
            assert sources(doc, join["right"]) == of("crm", "id", "name")
        return orders, ["id", "customer_id", "id_right", "name"], check
    return program


def branch_joining_a_branch_of_its_own_fork():
    # The branch joins a filtered copy of its table: both are branches of a
    # fork opened from it, joined there and written back by its union.
    orders = over("orders", "id", "amount")
    context = orders.fork()
    branch = context.add_branch()
    inner = branch.fork()
    inner.add_branch().finish_branch()
    inner.add_branch().filter(col("amount") > lit_int(0)).finish_branch()
    inner.join_branches(0, 1, "Inner", [], None).union().finish_branch()
    context.union()

    def check(doc):
        join = the(doc, "Join")
        assert sources(doc, join["left"]) == of("orders", "id", "amount")
        assert sources(doc, join["right"]) == of("orders", "id", "amount")
        assert '"Filter"' in json.dumps(by_name(doc)[join["right"]])
    return orders, ["id", "amount", "id_right", "amount_right"], check


def union_of_a_copy_under_a_name_of_its_own():
    # The third input holds the very nodes of the second, which the union
    # has settled already: its table, under a name nothing else bears, still
    # reads the W source the second's meeting renamed, not the held one.
    held, base = over("V", "s"), over("W", "s", "k")
    renamed = TableBuilder.union([base]).set_table_name("third")
    united = TableBuilder.union([held, base, renamed])

    def check(doc):
        assert sources(doc, "third") == of("W", "s", "k")
        assert the(doc, "Union")["inputs"][-1] == "third"
    return united, ["s", "k"], check


PROGRAMS = {
    "join": join_of_two_views_with_the_same_column_names,
    "union": lambda: (union_of_two_years(), ["region", "amount"],
                      unions_read_each_year_once([2023, 2024])),
    "union in a loop": lambda: (union_of_years_built_in_a_loop(), ["region", "amount"],
                                unions_read_each_year_once(range(2020, 2025))),
    "with_columns_from": columns_from_a_view_with_the_same_column,
    "copy changed": lambda: a_changed_copy_joined_to_its_original(True),
    "original changed": lambda: a_changed_copy_joined_to_its_original(False),
    "fork": branches_named_like_other_nodes("fork"),
    "partition": branches_named_like_other_nodes("partition"),
    "join_branches": fork_branches_of_one_name_joined,
    "breakdown over a join": breakdown_over_a_join,
    "breakdown level": breakdown_level_joining_another_view,
    "breakdowns of one name": join_of_two_breakdowns_of_one_name,
    "tables of one name": tables_of_one_name_over_other_views,
    "union of current tables of one name": union_of_current_tables_of_one_name,
    "union of joins of one left table name": union_of_joins_whose_left_tables_share_a_name,
    "union of unions of one input name": union_of_unions_whose_inputs_share_a_name,
    "renamed after with_columns_from": renamed_after_columns_from(None),
    "fork branch renamed after with_columns_from": renamed_after_columns_from("fork"),
    "partition branch renamed after with_columns_from": renamed_after_columns_from("partition"),
    "fork branch joins a lookup's branch": branch_joining_a_lookups_branch("fork"),
    "partition branch joins a lookup's branch": branch_joining_a_lookups_branch("partition"),
    "branch joins a branch within a lookup's partition":
        branch_joining_a_lookups_branch("fork", lookup_within="partition"),
    "branch joins a branch of its own fork": branch_joining_a_branch_of_its_own_fork,
    "union of a copy under a name of its own": union_of_a_copy_under_a_name_of_its_own,
}


@pytest.mark.parametrize("program", PROGRAMS.values(), ids=PROGRAMS.keys())
def test_each_table_reads_the_sources_its_builder_declared(program):
    table, columns, check = program()
    doc = document(table)
    by_name(doc)
    document_walker.check(doc)
    check(doc)
    if columns is not None:
        assert table.list_current_columns() == columns
    # A renamed source reads its column under its own column name.
    for node in doc:
        spec = node["spec"]
        if "@" in node["name"] and spec["type"] == "SqlValueNode":
            assert spec["column_name"] == node["name"].split("@")[0]


def test_the_names_the_user_gave_stay():
    # A breakdown takes its name from a source of its input, and from an
    # earlier breakdown's table of the same name.
    sales = over("sales", "region", "amount")
    named_like_its_source = sales.breakdown("region", ["region"], [("amount", "sum")]) \
        .to_table_builder()
    first = over("sales", "region", "amount").breakdown("B", ["region"], [("amount", "sum")]) \
        .to_table_builder()
    of_a_breakdown = first.breakdown("B", [], [("amount", "sum")]).to_table_builder()
    for table, name in ((named_like_its_source, "region"), (of_a_breakdown, "B")):
        assert table.current_table_name() == name
        doc = document(table)
        assert doc[-1]["name"] == name
        assert sources(doc, name) == of("sales", "region", "amount")

    # The inputs of a union and the right side of a join stay as they were.
    mine = over("v1", "id").set_table_name("mine")
    theirs = over("v2", "id").set_table_name("mine")
    before = theirs.build_json()
    mine.join(theirs, "Inner", [(col("id"), col("id"))], None)
    TableBuilder.union([mine, theirs])
    assert theirs.build_json() == before and theirs.current_table_name() == "mine"
    join = the(document(mine), "Join")
    assert join["left"] == "mine" and join["right"].startswith("mine@")


def test_a_program_with_met_names_runs(sandbox, engine):
    table, _, _ = join_of_two_views_with_the_same_column_names()
    table.execute(config=OrvikConfig(url=engine.url))
    sent = engine.recorded()
    assert len(sent) == 1
    assert '"catalog"' in sent[0].body.decode() and '"crm"' in sent[0].body.decode()


# ---- equal nodes of one name become one ----------------------------------------------


def test_equal_nodes_of_one_name_become_one():
    twice = TableBuilder.union([TableBuilder([sql_column("a", "Int", "dv", "a")]),
                                TableBuilder([sql_column("a", "Int", "dv", "a")])])
    assert [node["name"] for node in document(twice)].count("a") == 1

    # Both sides read the same sources; the copy is unchanged.
    table = over("sales", "region", "amount")
    copy = TableBuilder.union([table])
    table.join(copy.filter(col("amount") > lit_int(0)).set_table_name("positive"), "Left",
               [(col("region"), col("region"))], None)
    assert [node["name"] for node in document(table)].count("region") == 1
    unioned = TableBuilder.union([table, TableBuilder.union([table])])
    names = [node["name"] for node in document(unioned)]
    assert names.count("region") == 1 and not any("@" in name and name.startswith("region")
                                                  for name in names)


# ---- a plan met again is not copied ------------------------------------------------
#
# Where two sides share a column name, what the incoming side brings is kept
# apart under new names; met again at the next step, it is what was kept
# apart the first time: the program builds the document it builds with its
# names apart.


def plan_source(reading, name, view, picks):
    if reading == "sql":
        return sql_column(name, "String", view, picks)
    return http_column(name, "String", view, {"pick": picks})


def open_branch_of(context, opener, condition):
    if opener == "fork":
        return context.add_branch().filter(condition)
    return context.create_branch(condition)


def last_year_per_region(regions, reading, opener, apart):
    """This year's branch per region joined with last year's branch of that
    region, from a fork (partition) over last year, last year's plan growing
    by a fork a step; last year's columns named like this year's, or apart."""
    ly = "_ly" if apart else ""
    this_year = TableBuilder([plan_source(reading, "region", "sales", "region"),
                              plan_source(reading, "amount", "sales", "amount_2024")])
    last_year = TableBuilder([plan_source(reading, "region" + ly, "sales_2023", "region"),
                              plan_source(reading, "amount" + ly, "sales_2023", "amount")])
    context = getattr(this_year, opener)()
    for region in range(regions):
        branch = open_branch_of(context, opener, col("region") == lit_str(f"r{region}"))
        last_year_context = getattr(last_year, opener)()
        last_years = open_branch_of(last_year_context, opener,
                                    col("region" + ly) == lit_str(f"r{region}"))
        branch.join(last_years, "Left", [(col("region"), col("region" + ly))], "_ly")
        branch.finish_branch()
        last_years.finish_branch()
        last_year_context.union()
    context.union()
    return this_year, {}


def lookup_per_region(regions, reading, opener, apart):
    """One branch of a lookup joined into every region's branch by a key
    named like the sales' key (`product`), or apart (`sku`)."""
    key = "sku" if apart else "product"
    sales = TableBuilder([plan_source(reading, "product", "sales", "product"),
                          plan_source(reading, "region", "sales", "region")])
    lookup = TableBuilder([plan_source(reading, key, "products", "product"),
                           plan_source(reading, "name", "products", "name")])
    lookup_branch = open_branch_of(getattr(lookup, opener)(), opener, col("name") != lit_str(""))
    context = getattr(sales, opener)()
    for region in range(regions):
        branch = open_branch_of(context, opener, col("region") == lit_str(f"r{region}"))
        branch.join(lookup_branch, "Left", [(col("product"), col(key))], "_l")
        branch.finish_branch()
    context.union()
    return sales, {"product_l": "sku"}


# At 30 regions a branch joins a side that holds the whole chain of last
# year's forks: the meetings ask that side's indexes, and closing this
# year's context knows the chain's nodes again where they lie.
@pytest.mark.parametrize("regions", [4, 30])
@pytest.mark.parametrize("reading", ["sql", "http"])
@pytest.mark.parametrize("opener", ["fork", "partition"])
@pytest.mark.parametrize("plan", [last_year_per_region, lookup_per_region])
def test_a_plan_met_again_under_clashing_names_is_not_copied(plan, opener, reading, regions):
    (clashing, renamed), (apart, _) = (plan(regions, reading, opener, names_apart)
                                       for names_apart in (False, True))
    clashing_doc, apart_doc = document(clashing), document(apart)
    assert len(clashing_doc) == len(apart_doc)
    kinds = [collections.Counter(node["spec"]["type"] for node in doc)
             for doc in (clashing_doc, apart_doc)]
    assert kinds[0] == kinds[1]
    read = document_walker.readings(clashing_doc)
    assert {renamed.get(column, column): sources for column, sources in read.items()} == \
        document_walker.readings(apart_doc)


@pytest.mark.parametrize("apart", [False, True])
@pytest.mark.parametrize("reading", ["sql", "http"])
@pytest.mark.parametrize("opener", ["fork", "partition"])
@pytest.mark.parametrize("plan", [last_year_per_region, lookup_per_region])
def test_a_plan_met_again_grows_by_the_same_nodes_at_every_step(plan, opener, reading, apart):
    def kinds(regions):
        doc = document(plan(regions, reading, opener, apart)[0])
        document_walker.check(doc)
        assert document_walker.repeated_readings(doc) == []
        return collections.Counter(node["spec"]["type"] for node in doc)

    first, second, longer = kinds(2), kinds(3), kinds(30)
    step = second - first
    assert sum(step.values()) > 0
    assert longer == first + collections.Counter({kind: 28 * n for kind, n in step.items()})


# ---- two names given within one builder stay refused -----------------------------------


def refusal(method, name, kind):
    return "^" + re.escape(f'{method}: the name "{name}" is borne by another node of this '
                           f"builder ({kind}), and one name stands for one node. Give the table "
                           "a name that no node of the builder bears") + "$"


def grouped(table):
    return table.group_by("region", [("amount", "sum")])


def former_table(table):
    return json.loads(table.build_json())[-2]["name"]


@pytest.mark.parametrize("prepare, call, message", [
    (None, lambda t: t.set_table_name("amount"),
     refusal("set_table_name", "amount", "SqlValueNode")),
    (None, lambda t: t.detach("region"), refusal("detach", "region", "SqlValueNode")),
    (None, lambda t: t.detach(t.current_table_name()),
     "^detach: .*the current table, which the detached table reads"),
    (grouped, lambda t: t.set_table_name(former_table(t)), "borne by another node .*Table"),
])
def test_a_name_another_node_of_the_builder_bears_is_refused(prepare, call, message):
    table = over("sales", "region", "amount")
    if prepare is not None:
        prepare(table)
    before = (table.build_json(), table.list_current_columns(), table.current_table_name())
    with pytest.raises(ValueError, match=message):
        call(table)
    assert (table.build_json(), table.list_current_columns(), table.current_table_name()) == before
    # Another name is taken.
    table.set_table_name("sales_table")
    assert document(table)[-1]["name"] == "sales_table"


@pytest.mark.parametrize("second, kinds", [
    (sql_column("a", "Int", "dv", "second"), "SqlValueNode, then SqlValueNode"),
    (sql_column("a", "Float", "dv", "first"), "SqlValueNode, then SqlValueNode"),
    (sql_column("a", "Int", "other", "first"), "SqlValueNode, then SqlValueNode"),
    (http_column("a", "Int", "dv", {}), "SqlValueNode, then HttpValueNode"),
])
def test_two_sources_of_one_name_given_to_the_constructor_are_refused(second, kinds):
    with pytest.raises(ValueError, match=re.escape(f'named "a" ({kinds})')):
        TableBuilder([sql_column("a", "Int", "dv", "first"), second])


# ---- the rule every meeting checks ------------------------------------------

MEETINGS = {
    "join": lambda held, incoming: held.join(incoming, "Inner", [(col("s"), col("s"))], "_r"),
    "with_columns_from": lambda held, incoming: held.with_columns_from(
        incoming, [("t", right_col("s"))], "Inner", [(col("s"), col("s"))]),
    "union": lambda held, incoming: TableBuilder.union([held, incoming]),
}


@pytest.mark.parametrize("meeting", list(MEETINGS))
@pytest.mark.parametrize("breached", ["lookup", "finished"])
def test_a_meeting_breaking_its_rule_raises_an_internal_error_naming_the_table(meeting, breached):
    """A seam makes the meeting break the rule on one table it re-points:
    the incoming current table ("lookup"; a node once a join finishes it) or
    a finished table of the incoming side ("finished"). The call raises
    PanicException naming it, and the builders stay as they were."""
    held = over("V", "s")
    # Its "s" reads another view: kept apart, so the table reading it is
    # re-pointed (a meeting touches no table reading nothing that changed).
    incoming = over("W", "s").set_table_name(breached)
    if breached == "finished":
        incoming.join(over("W", "k"), "Cross", [], None).select_columns(["s"])
        incoming.set_table_name("lookup")
    before = held.build_json(), held.list_current_columns(), held.current_table_name()
    incoming_before = incoming.build_json()
    with meetings_breaching(breached), pytest.raises(BaseException) as raised:
        MEETINGS[meeting](held, incoming)
    # An internal failure: no `except Exception` takes it for a program's
    # mistake.
    assert type(raised.value).__name__ == "PanicException", raised.value
    assert not isinstance(raised.value, Exception)
    assert f'the table "{breached}" would read its column' in str(raised.value)
    assert (held.build_json(), held.list_current_columns(), held.current_table_name()) == before
    assert incoming.build_json() == incoming_before
    # The same meeting keeps the rule.
    met = MEETINGS[meeting](held, incoming)
    document_walker.check(document(met))
