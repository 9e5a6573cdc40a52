"""One name, one node: nodes of one name that are equal become one node of
the graph; two different nodes of one name are refused where the builders
that hold them meet (union, join, a fork's or partition's union, stacking a
breakdown), and a build that would hold both (build_json, execute) fails and
sends nothing. Every refusal names the name and leaves the builders as they
were."""

import json
import re

import pytest

from _orvik_ext import OrvikConfig, TableBuilder, col, http_column, lit_int, right_col, sql_column


def sales(view):
    return TableBuilder([sql_column("region", "String", view, "region"),
                         sql_column("amount", "Float", view, "amount")])


def names_of(table):
    return [node["name"] for node in json.loads(table.build_json())]


def naming(name):
    """The start of a refusal naming `name`, and its advice."""
    return re.escape(f'Two different nodes are named "{name}" (') + r".*set_table_name\(\)$"


# ---- refused where the builders meet -------------------------------------------
#
# Each form returns the builder that must stay as it was and the call that
# brings the two nodes together.


def union_of_two_data_views():
    current, old = sales("sales_2024"), sales("sales_2023")
    return current, lambda: TableBuilder.union([current, old]), "region"


def customers_and_products():
    customers = TableBuilder([sql_column("id", "Int", "crm", "id"),
                              sql_column("name", "String", "crm", "name")])
    products = TableBuilder([sql_column("id", "Int", "catalog", "id"),
                             sql_column("name", "String", "catalog", "name")])
    return customers, products


def join_of_tables_with_the_same_column_names():
    customers, products = customers_and_products()
    return customers, lambda: customers.join(products, "Inner", [(col("id"), col("id"))], None), "id"


def columns_from_a_table_with_the_same_column_names():
    customers, products = customers_and_products()
    return customers, lambda: customers.with_columns_from(
        products, [("product", right_col("name"))], "Left", [(col("id"), col("id"))]), "id"


def join_with_a_copy_taken_before_a_change():
    table = sales("sales")
    copy = TableBuilder.union([table])
    table.filter(col("amount") > lit_int(0))
    return table, lambda: table.join(copy, "Left", [(col("region"), col("region"))], None), \
        table.current_table_name()


def join_of_two_breakdowns_of_one_name():
    every = sales("sales").breakdown("by_region", ["region"], [("amount", "sum")])
    some = sales("sales").filter(col("amount") > lit_int(0)).breakdown(
        "by_region", ["region"], [("amount", "sum")])
    left, right = every.to_table_builder(), some.to_table_builder()
    return left, lambda: left.join(right, "Left", [(col("NODE_ID"), col("NODE_ID"))], None), \
        "by_region"


def join_of_fork_branches_of_one_name():
    context = sales("sales").fork()
    context.add_branch().set_table_name("x").finish_branch()
    context.add_branch().set_table_name("x").filter(col("amount") > lit_int(0)).finish_branch()
    return None, lambda: context.join_branches(0, 1, "Left", [], None), "x"


@pytest.mark.parametrize("form", [
    union_of_two_data_views,
    join_of_tables_with_the_same_column_names,
    columns_from_a_table_with_the_same_column_names,
    join_with_a_copy_taken_before_a_change,
    join_of_two_breakdowns_of_one_name,
    join_of_fork_branches_of_one_name,
])
def test_different_nodes_of_one_name_are_refused_where_they_meet(form):
    kept, bring_together, name = form()
    before = None if kept is None else (kept.build_json(), kept.list_current_columns())
    with pytest.raises(ValueError, match=naming(name)):
        bring_together()
    if kept is not None:
        assert (kept.build_json(), kept.list_current_columns()) == before


@pytest.mark.parametrize("second, kinds", [
    (sql_column("a", "Int", "dv", "second"), "SqlValueNode, then SqlValueNode"),
    (sql_column("a", "Float", "dv", "first"), "SqlValueNode, then SqlValueNode"),
    (sql_column("a", "Int", "other", "first"), "SqlValueNode, then SqlValueNode"),
    (http_column("a", "Int", "dv", {}), "SqlValueNode, then HttpValueNode"),
])
def test_two_sources_of_one_name_that_differ_are_refused(second, kinds):
    with pytest.raises(ValueError, match=re.escape(f'named "a" ({kinds})')):
        TableBuilder([sql_column("a", "Int", "dv", "first"), second])


# ---- refused when built ----------------------------------------------------------


def table_named_like_a_source():
    return sales("sales").set_table_name("amount"), "amount"


def breakdown_named_like_its_own_input():
    return sales("sales").breakdown("region", ["region"], [("amount", "sum")]) \
        .to_table_builder(), "region"


def breakdown_of_a_breakdown_of_one_name():
    first = sales("sales").breakdown("B", ["region"], [("amount", "sum")]).to_table_builder()
    return first.breakdown("B", [], [("amount", "sum")]).to_table_builder(), "B"


@pytest.mark.parametrize("form", [
    table_named_like_a_source,
    breakdown_named_like_its_own_input,
    breakdown_of_a_breakdown_of_one_name,
])
def test_a_current_table_named_like_another_node_fails_to_build_until_renamed(form, sandbox, engine):
    table, name = form()
    columns = table.list_current_columns()
    for build in (table.build_json, lambda: table.execute(config=OrvikConfig(url=engine.url))):
        with pytest.raises(ValueError, match=naming(name)):
            build()
    assert engine.recorded() == []
    assert table.current_table_name() == name
    assert table.list_current_columns() == columns
    # Nothing was lost: renamed, the same builder builds and runs.
    table.set_table_name("renamed")
    assert names_of(table)[-1] == "renamed"
    table.execute(config=OrvikConfig(url=engine.url))
    assert len(engine.recorded()) == 1


# ---- contexts and breakdown builders stay usable ----------------------------------


@pytest.mark.parametrize("opener", ["fork", "partition"])
def test_a_refused_context_union_keeps_the_context(opener):
    table = sales("sales")
    context = getattr(table, opener)()
    open_branch = context.add_branch if opener == "fork" else context.branch_remaining
    open_branch().set_table_name("x").finish_branch()
    open_branch().set_table_name("x").limit(1).finish_branch()
    for _ in range(2):
        with pytest.raises(ValueError, match=naming("x")):
            context.union()
    assert table.current_table_name().startswith("default_uninit_table@")


def test_a_refused_breakdown_stacking_keeps_the_breakdown_builder():
    breakdown = sales("sales").breakdown("B", ["region"], [("amount", "sum")])
    saved = []

    def read_another_amount(level):
        saved.append(TableBuilder.union([level]))
        return level.join(TableBuilder([sql_column("amount", "Float", "other", "amount")]),
                          "Left", [], None)

    breakdown.modify_level(1, read_another_amount)
    for _ in range(2):
        with pytest.raises(ValueError, match=naming("amount")):
            breakdown.to_table_builder()
    assert breakdown.num_levels() == 2
    breakdown.modify_level(1, lambda level: saved[0])
    assert breakdown.to_table_builder().current_table_name() == "B"


# ---- equal nodes of one name become one ----------------------------------------------


def test_equal_nodes_of_one_name_become_one():
    twice = TableBuilder.union([TableBuilder([sql_column("a", "Int", "dv", "a")]),
                                TableBuilder([sql_column("a", "Int", "dv", "a")])])
    assert names_of(twice).count("a") == 1

    # Both sides read the same sources; the copy is unchanged.
    table = sales("sales")
    copy = TableBuilder.union([table])
    table.join(copy.filter(col("amount") > lit_int(0)).set_table_name("positive"), "Left",
               [(col("region"), col("region"))], None)
    assert names_of(table).count("region") == 1
    assert names_of(TableBuilder.union([table, TableBuilder.union([table])])).count("region") == 1
