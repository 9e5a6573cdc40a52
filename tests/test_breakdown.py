"""breakdown of the three builder classes and the BreakdownBuilder it returns:
the level tables, level operations, modify_level, scalar columns, the
consumed state, and refused calls that leave every builder as it was."""

import json
import math
import re

import pytest

import _orvik_ext as m
from _orvik_ext import BreakdownBuilder, TableBuilder, col, http_column, lit_int, sql_column
from conftest import mask_names, masked_nodes as nodes_of
from document_walker import expression_refs, http, readings, sql
from table_helpers import repeated_column

CONSUMED = ("BreakdownBuilder already consumed: the table handed over to it went, broken down, into the "
            "TableBuilder that its to_table_builder() returned; use that one")
EXPECTED_OPERATION = "Expected level operation dict with 'type' key (sort/filter/limit)"
PLACEHOLDER = re.compile(r"default_uninit_table@[A-Za-z0-9]{7}")
LEVEL_COLUMNS = ["LEVEL_VALUE", "LEVEL_NAME", "NODE_ID", "PARENT_NODE_ID", "NODE_NAME"]
ORDER_COLUMNS = ["NODE_ORDER", "NODE_ORDER_PATH"]
SORT = {"type": "sort", "by": "amount"}
LIMIT = {"type": "limit", "limit": 3}


def sales():
    return TableBuilder(
        [sql_column(n, t, "dv", n) for n, t in (("region", "String"), ("city", "String"),
                                                ("amount", "Float"), ("qty", "Int"))]
    )


def level_tables(nodes, name="SALES"):
    """The level tables of a breakdown without level operations, by level."""
    pattern = re.compile(rf"brk_with_derived_{name}_lvl(\d+)_@XXXXXXX")
    found = {}
    for node in nodes:
        match = pattern.fullmatch(node["name"])
        if match:
            found[int(match.group(1))] = node["spec"]
    return found


def with_columns(table_spec):
    """The columns of every WithColumns operation of a table, by name."""
    return {
        name: expression
        for operation in table_spec["table_operations"]
        for name, expression in operation.get("WithColumns", [])
    }


def applied_level_operations(nodes):
    """(level, kind) of each level operation a breakdown applied to its input.

    The input table computes the columns of one level after another (the
    deepest first); the operations after a level's columns belong to that
    level. A limit is a row number, two window columns, a filter and a drop.
    """
    [input_table] = [n["spec"] for n in nodes if n["name"].startswith("tbl_from_source_nodes_")]
    applied, level = [], None
    for operation in input_table["table_operations"]:
        [(kind, content)] = operation.items()
        if kind == "WithColumns" and content[0][0].startswith("LEVEL_"):
            level = int(content[0][0].split("_")[1])
        elif kind == "Sort":
            applied.append((level, "sort"))
        elif kind == "WithRowNumber":
            applied.append((level, "limit"))
        elif kind == "Filter" and "BRK_LIMIT" not in json.dumps(content):
            applied.append((level, "filter"))
    return applied


# ---- the levels --------------------------------------------------------------


@pytest.mark.parametrize("keys", [[], ["region"], ["region", "city"]])
def test_one_level_per_prefix_of_the_grouping_keys(keys):
    source = sales()
    breakdown = source.breakdown("SALES", keys, [("amount", "sum"), ("qty", "avg")])
    assert type(breakdown) is BreakdownBuilder
    assert breakdown.num_levels() == len(keys) + 1
    assert breakdown.aggregation_names() == ["amount", "qty"]

    table = breakdown.to_table_builder()
    assert type(table) is TableBuilder
    assert table.current_table_name() == "SALES"
    assert table.list_current_columns() == ["amount", "qty"] + LEVEL_COLUMNS + ORDER_COLUMNS

    levels = level_tables(nodes_of(table))
    assert sorted(levels) == list(range(len(keys) + 1))
    for n, spec in levels.items():
        columns = with_columns(spec)
        assert columns["LEVEL_VALUE"] == {"Value": {"Int": n}}
        assert columns["LEVEL_NAME"] == {"Value": {"String": keys[n - 1] if n else "totals"}}


@pytest.mark.parametrize(
    "separator, written", [(None, ":"), ("/", "/"), ("", ""), (" | ", " | ")]
)
def test_node_ids_joined_by_the_separator(separator, written):
    breakdown = sales().breakdown(
        "SALES", ["region", "city"], [("amount", "sum")], node_id_separator=separator
    )
    levels = level_tables(nodes_of(breakdown.to_table_builder()))
    for spec in levels.values():
        columns = with_columns(spec)
        assert columns["NODE_ID"]["StringConcat"]["separator"] == written
        assert columns["PARENT_NODE_ID"]["StringConcat"]["separator"] == written
    node_id = with_columns(levels[2])["NODE_ID"]["StringConcat"]["expressions"]
    assert node_id == [
        {"Value": {"String": "root"}},
        {"Coalesce": [{"Value": {"Node": "region"}}, {"Value": {"String": "NULL"}}]},
        {"Coalesce": [{"Value": {"Node": "city"}}, {"Value": {"String": "NULL"}}]},
    ]


@pytest.mark.parametrize(
    "kind, written", [("sum", "Sum"), ("avg", "Avg"), ("median", "Median"), ("unique", "Unique")]
)
def test_aggregation_kinds(kind, written):
    nodes = nodes_of(sales().breakdown("SALES", ["region"], [("amount", kind)]).to_table_builder())
    group_bys = [n["spec"] for n in nodes if n["spec"]["type"] == "GroupBy"]
    assert len(group_bys) == 2
    for spec in group_bys:
        [aggregation] = spec["value_nodes"]
        assert list(aggregation) == [written]
        assert aggregation[written][1] == "amount"


def level_ref(level, column):
    """A reference to a column of level n's branch of the breakdown's fork."""
    return {"Value": {"Node": [f"brk_fork_SALES_@XXXXXXXtable_branch_{level}_@XXXXXXX", column]}}


@pytest.mark.parametrize(
    "condition, written",
    [
        (None, lambda n: "True"),
        (col("amount") > lit_int(3),
         lambda n: {"Greater": [level_ref(n, "amount"), {"Value": {"Int": 3}}]}),
        (col("flag"),
         lambda n: {"Equals": [level_ref(n, "flag"), {"Value": {"Bool": True}}, False]}),
    ],
)
def test_the_filter_is_the_condition_of_every_level(condition, written):
    flagged = sales().with_column("flag", col("qty") > lit_int(0))
    nodes = nodes_of(
        flagged.breakdown("SALES", ["region"], [("amount", "sum")], filter=condition)
        .to_table_builder()
    )
    filters = [n["spec"]["filter"] for n in nodes if n["spec"]["type"] == "GroupBy"]
    assert filters == [written(0), written(1)]


def test_the_source_keeps_a_placeholder_and_the_result_is_new():
    source = sales().filter(col("amount") > lit_int(0))
    breakdown = source.breakdown("SALES", ["region"], [("amount", "sum")])
    assert PLACEHOLDER.fullmatch(source.current_table_name())
    assert source.list_current_columns() == []
    table = breakdown.to_table_builder()
    assert PLACEHOLDER.fullmatch(source.current_table_name())
    assert "Filter" in table.build_json()
    assert "Filter" not in source.build_json()


def test_breakdown_arguments_by_keyword():
    breakdown = sales().breakdown(
        node_id_separator="-",
        level_operations=None,
        filter=None,
        aggregations=[("amount", "sum")],
        grouping_keys=("region",),
        breakdown_name="B",
    )
    assert breakdown.num_levels() == 2
    assert breakdown.to_table_builder().current_table_name() == "B"


# ---- level operations --------------------------------------------------------


def level_ops_applied(level_operations):
    nodes = nodes_of(
        sales()
        .breakdown("SALES", ["region", "city"], [("amount", "sum")],
                   level_operations=level_operations)
        .to_table_builder()
    )
    return nodes


@pytest.mark.parametrize(
    "level_operations, applied",
    [
        # One operation dict applies to every level; the deepest level is
        # computed first.
        (LIMIT, [(2, "limit"), (1, "limit"), (0, "limit")]),
        ({"type": "FILTER", "condition": col("amount") > lit_int(0)},
         [(2, "filter"), (1, "filter"), (0, "filter")]),
        # A pair (levels, operation): levels start..end, end excluded.
        (((1, 2), SORT), [(1, "sort")]),
        ((None, SORT), [(2, "sort"), (1, "sort"), (0, "sort")]),
        # A range may reach past the deepest level (2 here).
        (((2, 3), SORT), [(2, "sort")]),
        (((1, 2**64 - 1), LIMIT), [(2, "limit"), (1, "limit")]),
        # A dict holding "operation"; levels as a tuple or a list.
        ({"operation": SORT, "levels": (0, 1)}, [(0, "sort")]),
        ({"operation": SORT, "levels": [0, 1]}, [(0, "sort")]),
        (([1, 2], SORT), [(1, "sort")]),
        # A list, its operations in order at each level.
        ([((1, 3), SORT), LIMIT],
         [(2, "sort"), (2, "limit"), (1, "sort"), (1, "limit"), (0, "limit")]),
    ],
)
def test_level_operation_forms(level_operations, applied):
    assert applied_level_operations(level_ops_applied(level_operations)) == applied


@pytest.mark.parametrize("level_operations", [None, []])
def test_no_level_operations_builds_the_levels_directly(level_operations):
    levels = level_tables(level_ops_applied(level_operations))
    assert sorted(levels) == [0, 1, 2]


def test_a_sort_level_operation_sorts_by_the_level_s_own_column():
    nodes = level_ops_applied(((1, 2), {"type": "sort", "by": {"column": "amount", "order": "desc"}}))
    [input_table] = [n["spec"] for n in nodes if n["name"].startswith("tbl_from_source_nodes_")]
    [sort] = [op["Sort"] for op in input_table["table_operations"] if "Sort" in op]
    column = "LEVEL_1_amount_@XXXXXXX"
    assert sort == [{"by": {"Value": {"Node": column}}, "descending": True,
                     "nulls_last": False}]


# Where builders meet, a source named like one of the other side is kept
# apart under a new name; a level's totals and keys still read the columns of
# the table they are computed in (after its filter), not the source itself.
YEAR_READINGS = {
    "sql": lambda year: [sql_column("city", "String", "sales", "city"),
                         sql_column("amount", "Int", "sales", f"amount_{year}")],
    "http": lambda year: [http_column("city", "String", "sales", {"year": year}),
                          http_column("amount", "Int", "sales", {"year": year})],
}
# What a year's level totals are computed from: its amounts, per city.
YEAR_SOURCES = {
    "sql": lambda year: {sql("sales", f"amount_{year}", "Int"), sql("sales", "city", "String")},
    "http": lambda year: {http("sales", {"year": year}, "Int"),
                         http("sales", {"year": year}, "String")},
}


def filtered_breakdown(reading, year):
    table = TableBuilder(YEAR_READINGS[reading](year)).filter(col("amount") > lit_int(0))
    return table.breakdown(f"by_city_{year}", ["city"], [("amount", "sum")], level_operations=[
        {"type": "sort", "by": {"column": "amount", "order": "desc"}}]).to_table_builder()


def this_year_joins_last_year(this_year, last_year):
    this_year.join(last_year, "Left", [(col("NODE_ID"), col("NODE_ID"))], "_ly")
    return this_year, "amount", "amount_ly"


def last_year_joins_this_year(this_year, last_year):
    last_year.join(this_year, "Left", [(col("NODE_ID"), col("NODE_ID"))], "_ty")
    return last_year, "amount_ty", "amount"


@pytest.mark.parametrize("reading", YEAR_READINGS)
@pytest.mark.parametrize("meet", [this_year_joins_last_year, last_year_joins_this_year])
def test_level_totals_read_their_tables_columns_where_builders_meet(reading, meet):
    table, this_year, last_year = meet(filtered_breakdown(reading, 2024),
                                       filtered_breakdown(reading, 2023))
    doc = json.loads(table.build_json())
    inputs = [n["spec"] for n in doc if n["name"].startswith("tbl_from_source_nodes_")]
    assert len(inputs) == 2
    for spec in inputs:
        level_columns = {name: expression for name, expression in with_columns(spec).items()
                         if re.fullmatch(r"LEVEL_\d_(amount|NODE_ID)_@\w{7}", name)}
        assert len(level_columns) == 4
        refs = expression_refs(list(level_columns.values()))
        assert refs and set(refs) <= {"amount", "city"}, refs
    read = readings(doc)
    assert read[this_year] == YEAR_SOURCES[reading](2024)
    assert read[last_year] == YEAR_SOURCES[reading](2023)


# ---- refused calls leave the builder as it was ------------------------------


def branch_of_fork(source):
    return source.fork().add_branch()


def branch_of_partition(source):
    return source.partition().create_branch(col("amount") > lit_int(0))


OPENERS = {
    "TableBuilder": lambda source: source,
    "ForkBranchBuilder": branch_of_fork,
    "PartitionBranchBuilder": branch_of_partition,
}


def refused(builder, kwargs, error, message):
    """Calls breakdown with `kwargs`, expects the error and an untouched builder."""
    name = builder.current_table_name()
    columns = builder.list_current_columns()
    arguments = {"breakdown_name": "SALES", "grouping_keys": ["region"],
                 "aggregations": [("amount", "sum")], **kwargs}
    with pytest.raises(error) as raised:
        builder.breakdown(**arguments)
    if message is not None:
        assert str(raised.value) == message
    assert builder.current_table_name() == name
    assert builder.list_current_columns() == columns


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        # Aggregation kinds are compared exactly.
        ({"aggregations": [("amount", "sum"), ("qty", "Sum")]}, ValueError,
         "Unknown aggregation type: Sum"),
        ({"aggregations": [("amount", "average")]}, ValueError,
         "Unknown aggregation type: average"),
        ({"aggregations": [("amount", " sum")]}, ValueError, "Unknown aggregation type:  sum"),
        # Two columns of one name: an aggregation's column is named like the
        # column it aggregates, and the breakdown makes columns of its own.
        ({"aggregations": [("amount", "sum"), ("qty", "sum"), ("amount", "avg")]}, ValueError,
         repeated_column("breakdown", "amount")),
        ({"aggregations": [("amount", "sum"), ("amount", "avg")], "level_operations": [SORT]},
         ValueError, repeated_column("breakdown", "amount")),
        ({"aggregations": [("NODE_ID", "unique")]}, ValueError,
         repeated_column("breakdown", "NODE_ID", True)),
        ({"aggregations": [("NODE_ORDER_PATH", "unique")], "level_operations": [SORT]}, ValueError,
         repeated_column("breakdown", "NODE_ORDER_PATH", True)),
        ({"aggregations": [("NODE_ORDER_1", "sum")]}, ValueError,
         repeated_column("breakdown", "NODE_ORDER_1", True)),
        # A group-by level reads its keys and its aggregations.
        ({"aggregations": [("region", "unique")]}, ValueError,
         repeated_column("breakdown", "region")),
        # Level operation errors name no argument.
        ({"level_operations": [((0, 1), "sort")]}, TypeError, EXPECTED_OPERATION),
        ({"level_operations": [SORT, 3]}, TypeError, EXPECTED_OPERATION),
        ({"level_operations": ((-1, 1), SORT)}, ValueError,
         "Invalid level range (-1, 1): expected None or a pair (start, end) of integers "
         "from 0 to 18446744073709551615"),
        # A range that covers no level would do nothing, and still take away
        # the levels' sort by key; here the levels are 0 and 1.
        *[({"level_operations": [LIMIT, (levels, SORT)]}, ValueError,
           f"Level range {levels} covers no level of this breakdown, whose levels are 0 to 1: "
           "a range (start, end) covers the levels start to end - 1")
          for levels in [(3, 1), (1, 1), (0, 0), (2, 5), (2**64 - 1, 2**64 - 1)]],
        ({"level_operations": {"operation": SORT, "levels": [True, False]}}, ValueError,
         "Invalid level range [True, False]: expected None or a pair (start, end) of integers "
         "from 0 to 18446744073709551615; True and False are not level numbers"),
        ({"level_operations": {"operation": SORT, "level": (0, 1)}}, ValueError,
         "Unknown key 'level' in a level operation dict with 'operation'; "
         "accepted keys: operation, levels"),
        ({"level_operations": {"type": "sort", "by": {"column": "amount", "descending": True}}},
         TypeError, "Unknown key 'descending' in a sort dict; accepted keys: expression, by, "
         "expr, column_name, column, col, sort_direction, order, direction, nulls_last"),
        ({"level_operations": {"levels": (0, 1)}}, TypeError, EXPECTED_OPERATION),
        ({"level_operations": {"type": "TOP"}}, ValueError, "Unknown level operation type: TOP"),
        ({"level_operations": {"type": "Sort"}}, TypeError, "Missing 'by' key for sort operation"),
        ({"level_operations": {"type": "filter"}}, TypeError,
         "Missing 'condition' key for filter operation"),
        ({"level_operations": {"type": "filter", "condition": "a"}}, TypeError,
         "'str' object cannot be converted to 'Expression'"),
        ({"level_operations": {"type": "limit", "limit": -1}}, OverflowError, None),
        ({"level_operations": {"type": "limit", "limit": 2**32}}, OverflowError, None),
        ({"level_operations": {"type": "sort", "by": 42}}, TypeError,
         "Expected SortBy, str, or dict with keys: "
         "column_name/column[, sort_direction][, nulls_last]"),
        # Arguments of the wrong kind name the argument.
        ({"breakdown_name": 1}, TypeError,
         "argument 'breakdown_name': 'int' object cannot be converted to 'PyString'"),
        ({"grouping_keys": "region"}, TypeError, None),
        ({"aggregations": [["amount", "sum"]]}, TypeError, None),
        ({"filter": "amount"}, TypeError, None),
        ({"node_id_separator": 1}, TypeError, None),
    ],
)
@pytest.mark.parametrize("opener", OPENERS, ids=list(OPENERS))
def test_refused_breakdowns_leave_the_builder_as_it_was(opener, kwargs, error, message):
    builder = OPENERS[opener](sales())
    refused(builder, kwargs, error, message)
    # Still whole: the same builder breaks down afterwards.
    breakdown = builder.breakdown("SALES", ["region"], [("amount", "sum")])
    assert breakdown.num_levels() == 2
    assert breakdown.to_table_builder().current_table_name() == "SALES"


def test_columns_that_stay_apart_are_taken():
    # With level operations the grouping keys are no columns of the levels;
    # a name that only starts like an ordering column is another name.
    source = sales().with_column("NODE_ORDER_x", col("qty"))
    result = source.breakdown("SALES", ["region"], [("region", "unique"), ("NODE_ORDER_x", "sum")],
                              level_operations=[SORT]).to_table_builder()
    columns = result.list_current_columns()
    assert (columns.count("region"), columns.count("NODE_ORDER_x")) == (1, 1)


def test_a_refused_breakdown_keeps_the_whole_graph():
    source = sales().filter(col("amount") > lit_int(0)).with_column("x", lit_int(1))
    before = source.build_json()
    with pytest.raises(ValueError, match="Unknown aggregation type: Sum"):
        source.breakdown("SALES", ["region"], [("amount", "Sum")])
    assert source.build_json() == before
    with pytest.raises(TypeError):
        source.breakdown("SALES", ["region"], [("amount", "sum")], level_operations=[SORT, 3])
    assert source.build_json() == before


def test_argument_errors_come_before_the_state_of_a_finished_branch():
    context = sales().fork()
    branch = context.add_branch()
    branch.finish_branch()
    invalid = "Fork branch builder in an invalid state, have you already called finish_branch?"
    with pytest.raises(TypeError, match="grouping_keys"):
        branch.breakdown("SALES", "region", [("amount", "sum")])
    for call in (lambda: branch.breakdown("SALES", ["region"], [("amount", "sum")]),
                 lambda: branch.breakdown("SALES", ["region"], [("amount", "Sum")]),
                 branch.unpivot_builder):
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == invalid


def test_level_operations_are_read_while_the_builder_is_borrowed():
    source = sales()

    class Reentrant(dict):
        def __getitem__(self, key):
            source.limit(1)
            return super().__getitem__(key)

    with pytest.raises(RuntimeError, match="Already borrowed"):
        source.breakdown("SALES", ["region"], [("amount", "sum")],
                         level_operations=Reentrant(type="limit"))
    assert not PLACEHOLDER.fullmatch(source.current_table_name())


@pytest.mark.parametrize("opener", OPENERS, ids=list(OPENERS))
def test_every_builder_class_hands_its_table_over(opener):
    builder = OPENERS[opener](sales())
    name = builder.current_table_name()
    breakdown = builder.breakdown("SALES", ["region"], [("amount", "sum")])
    assert PLACEHOLDER.fullmatch(builder.current_table_name())
    nodes = nodes_of(breakdown.to_table_builder())
    [fork] = [n for n in nodes
              if n["spec"]["type"] == "Fork" and n["name"].startswith("brk_fork_SALES_")]
    assert {ref[0] for ref in fork["spec"]["value_nodes"]} == {mask_names(name)}


# ---- BreakdownBuilder methods ------------------------------------------------


def two_key_breakdown():
    return sales().breakdown("SALES", ["region", "city"], [("amount", "sum")])


def test_modify_level_changes_only_that_level():
    breakdown = two_key_breakdown()
    seen = []

    def modifier(table):
        seen.append((type(table), table.current_table_name()))
        return table.with_column("EXTRA", lit_int(7))

    assert breakdown.modify_level(1, modifier) is breakdown
    assert seen[0][0] is TableBuilder
    assert re.fullmatch(r"brk_with_derived_SALES_lvl1_@[A-Za-z0-9]{7}", seen[0][1])
    assert breakdown.aggregation_names() == ["amount"]
    assert breakdown.num_levels() == 3
    levels = level_tables(nodes_of(breakdown.to_table_builder()))
    assert with_columns(levels[1])["EXTRA"] == {"Value": {"Int": 7}}
    assert "EXTRA" not in with_columns(levels[0])
    assert "EXTRA" not in with_columns(levels[2])


def test_modify_level_takes_what_the_modifier_returns_when_it_returns():
    breakdown = two_key_breakdown()
    kept = []
    replacement = sales().set_table_name("REPLACEMENT")

    def modifier(table):
        kept.append(table)
        return replacement

    breakdown.modify_level(2, modifier)
    # Later changes to either object do not reach the level.
    kept[0].with_column("LATE", lit_int(1))
    replacement.with_column("LATER", lit_int(1))
    nodes = nodes_of(breakdown.to_table_builder())
    assert "REPLACEMENT" in [n["name"] for n in nodes]
    assert 2 not in level_tables(nodes)
    text = json.dumps(nodes)
    assert "LATE" not in text


def test_modify_level_does_not_take_a_table_left_in_an_open_fork():
    breakdown = two_key_breakdown()
    contexts = []

    def forgets_the_union(table):
        contexts.append(table.fork())
        contexts[-1].add_branch().with_column("EXTRA", lit_int(7)).finish_branch()
        return table

    with pytest.raises(RuntimeError, match=(
            r"^modify_level: the TableBuilder that the modifier returned has its table in an open fork "
            r"until that ForkContext's union\(\) writes it back")):
        breakdown.modify_level(1, forgets_the_union)

    def unions(table):
        context = table.fork()
        context.add_branch().with_column("EXTRA", lit_int(7)).finish_branch()
        return context.union()

    breakdown.modify_level(1, unions)
    text = json.dumps(nodes_of(breakdown.to_table_builder()))
    assert "EXTRA" in text and "default_uninit_table" not in text


@pytest.mark.parametrize(
    "index, error, message",
    [
        (3, IndexError, "Level index 3 out of range (0-2)"),
        (2**64 - 1, IndexError, "Level index 18446744073709551615 out of range (0-2)"),
        (-1, OverflowError, None),
        (2**64, OverflowError, None),
        ("1", TypeError, "argument 'level_index': 'str' object cannot be interpreted as an integer"),
        (1.0, TypeError, None),
    ],
)
def test_modify_level_refuses_bad_indices(index, error, message):
    breakdown = two_key_breakdown()
    called = []
    with pytest.raises(error) as raised:
        breakdown.modify_level(index, called.append)
    if message is not None:
        assert str(raised.value) == message
    assert called == []
    assert breakdown.num_levels() == 3


class Boom(Exception):
    pass


def raising(table):
    table.with_column("EXTRA", lit_int(7))
    raise Boom("from the modifier")


@pytest.mark.parametrize(
    "modifier, error, message",
    [
        (raising, Boom, "from the modifier"),
        (lambda table: None, TypeError, "'NoneType' object cannot be converted to 'TableBuilder'"),
        (lambda table: table.fork(), TypeError,
         "'ForkContext' object cannot be converted to 'TableBuilder'"),
        (42, TypeError, "'int' object is not callable"),
    ],
)
def test_a_failed_modifier_leaves_the_level_unchanged(modifier, error, message):
    breakdown = two_key_breakdown()
    before = level_tables(nodes_of(two_key_breakdown().to_table_builder()))
    with pytest.raises(error) as raised:
        breakdown.modify_level(1, modifier)
    assert str(raised.value) == message
    assert breakdown.num_levels() == 3
    after = level_tables(nodes_of(breakdown.to_table_builder()))
    assert after[1]["table_operations"] == before[1]["table_operations"]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda b: b.num_levels(), "Already borrowed"),
        (lambda b: b.with_breakdown_name("X"), "Already borrowed"),
        (lambda b: b.add_scalar_column("c", 1), "Already borrowed"),
        (lambda b: b.modify_level(0, lambda t: t), "Already borrowed"),
        (lambda b: b.to_table_builder(), "Already borrowed"),
        (lambda b: b.aggregation_names(), "Already mutably borrowed"),
    ],
)
def test_a_call_back_from_the_modifier_meets_the_borrow(call, message):
    breakdown = two_key_breakdown()

    def modifier(table):
        call(breakdown)

    with pytest.raises(RuntimeError) as raised:
        breakdown.modify_level(0, modifier)
    assert str(raised.value) == message
    assert breakdown.num_levels() == 3
    assert breakdown.to_table_builder().current_table_name() == "SALES"


@pytest.mark.parametrize(
    "value, written",
    [
        (True, {"Bool": True}),
        (False, {"Bool": False}),
        (1, {"Int": 1}),
        (-(2**63), {"Int": -(2**63)}),
        (1.5, {"Dec": 1.5}),
        (2**70, {"Dec": float(2**70)}),
        ("a", {"String": "a"}),
    ],
)
def test_scalar_columns(value, written):
    breakdown = two_key_breakdown()
    assert breakdown.add_scalar_column("FIRST", "x") is breakdown
    breakdown.add_scalar_column(column_name="K", value=value)
    table = breakdown.to_table_builder()
    assert table.list_current_columns()[-2:] == ["FIRST", "K"]
    operations = nodes_of(table)[-1]["spec"]["table_operations"]
    assert operations[-2:] == [{"WithColumns": [["FIRST", {"Value": {"String": "x"}}]]},
                               {"WithColumns": [["K", {"Value": written}]]}]


@pytest.mark.parametrize(
    "value, error, message",
    [
        (None, TypeError, "Scalar value must be int, float, str, or bool"),
        (b"a", TypeError, "Scalar value must be int, float, str, or bool"),
        ([1], TypeError, "Scalar value must be int, float, str, or bool"),
        # No JSON form: refused as the literal functions refuse them.
        (math.nan, ValueError, None),
        (math.inf, ValueError, None),
        (-math.inf, ValueError, None),
    ],
)
def test_refused_scalar_values_leave_the_builder_as_it_was(value, error, message):
    breakdown = two_key_breakdown()
    with pytest.raises(error) as raised:
        breakdown.add_scalar_column("K", value)
    if message is not None:
        assert str(raised.value) == message
    table = breakdown.to_table_builder()
    assert table.list_current_columns() == ["amount"] + LEVEL_COLUMNS + ORDER_COLUMNS


def test_with_breakdown_name_names_the_final_table_only():
    breakdown = two_key_breakdown()
    assert breakdown.with_breakdown_name("FIRST") is breakdown
    breakdown.with_breakdown_name(name="TOTALS")
    nodes = nodes_of(breakdown.to_table_builder())
    assert nodes[-1]["name"] == "TOTALS"
    # The names made when the breakdown ran keep the first name.
    assert sorted(level_tables(nodes, "SALES")) == [0, 1, 2]


def test_a_consumed_builder_refuses_every_method():
    breakdown = two_key_breakdown()
    breakdown.to_table_builder()
    calls = [
        breakdown.to_table_builder,
        breakdown.num_levels,
        breakdown.aggregation_names,
        lambda: breakdown.modify_level(0, lambda t: t),
        lambda: breakdown.add_scalar_column("K", 1),
        lambda: breakdown.with_breakdown_name("X"),
    ]
    for call in calls:
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == CONSUMED
    # Arguments are converted first: a bad one reports itself.
    with pytest.raises(TypeError, match="argument 'name'"):
        breakdown.with_breakdown_name(1)
    with pytest.raises(OverflowError):
        breakdown.modify_level(-1, lambda t: t)
    # The value of a scalar column only after the state.
    with pytest.raises(RuntimeError, match=re.escape(CONSUMED)):
        breakdown.add_scalar_column("K", None)


def test_the_class():
    assert m.__all__.index("BreakdownBuilder") == m.__all__.index("PartitionBranchBuilder") + 1
    assert m.__all__.index("UnpivotBuilder") == m.__all__.index("BreakdownBuilder") + 1
    assert BreakdownBuilder.__doc__ == "Python wrapper for BreakdownBuilder"
    with pytest.raises(TypeError):
        BreakdownBuilder()
    with pytest.raises(TypeError):
        type("Sub", (BreakdownBuilder,), {})
    assert BreakdownBuilder.modify_level.__text_signature__ == "($self, level_index, modifier)"
    assert TableBuilder.breakdown.__text_signature__ == (
        "($self, breakdown_name, grouping_keys, aggregations, filter=None, "
        "level_operations=None, node_id_separator=None)"
    )
    assert TableBuilder.unpivot_builder.__text_signature__ == "($self)"
