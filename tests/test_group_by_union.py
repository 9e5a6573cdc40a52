"""TableBuilder.group_by, the static TableBuilder.union, detach and set_table_name."""

import pytest

import _orvik_ext as m
from _orvik_ext import TableBuilder, col
from table_helpers import Key, nodes, repeated_column
from table_helpers import int_table as builder


# ---- group_by -----------------------------------------------------------------

@pytest.mark.parametrize(
    "by, keys",
    [("k", ["k"]), (["k"], ["k"]), (("k", "j"), ["k", "j"]), ([], [])],
)
def test_group_by_graph(by, keys):
    table = builder("k", "j", "v", "w")
    before = table.current_table_name()
    assert table.group_by(by, [("v", "sum"), ("w", "avg")]) is table
    graph = nodes(table)
    group_by, grouped, current = graph[-3], graph[-2], graph[-1]
    assert group_by["name"].startswith("group_by@")
    # Every reference of the spec reads the table that was current.
    assert group_by["spec"] == {
        "type": "GroupBy",
        "attributes": [[before, k] for k in keys],
        "value_nodes": [{"Sum": [before, "v"]}, {"Avg": [before, "w"]}],
        "filter": "True",
    }
    assert grouped["name"] == before and grouped["spec"]["type"] == "Table"
    assert current["name"].startswith("table_@")
    assert current["spec"] == {
        "type": "Table",
        "value_nodes": [[group_by["name"], c] for c in keys + ["v", "w"]],
        "table_operations": [],
    }
    assert table.current_table_name() == current["name"]


@pytest.mark.parametrize(
    "kind, aggregation",
    [
        ("sum", "Sum"),
        ("SUM", "Sum"),
        ("Avg", "Avg"),
        ("average", "Avg"),
        ("AVERAGE", "Avg"),
        ("median", "Median"),
        ("Unique", "Unique"),
    ],
)
def test_aggregation_kinds_ignore_case(kind, aggregation):
    table = builder("k", "v").group_by("k", [("v", kind)])
    group_by = nodes(table)[-3]
    assert list(group_by["spec"]["value_nodes"][0]) == [aggregation]


GROUP_BY_ERRORS = [
    # (by, aggregations, exception, message)
    ("k", [("v", "count")], ValueError, "Unknown aggregation type: 'count'. Must be one of: sum, avg, median, unique"),
    # The kind is quoted as written, after earlier valid pairs.
    ("k", [("v", "sum"), ("v", "Mean")], ValueError, "Unknown aggregation type: 'Mean'. Must be one of: sum, avg, median, unique"),
    ("k", [("v", " sum")], ValueError, "Unknown aggregation type: ' sum'. Must be one of: sum, avg, median, unique"),
    (5, [("v", "sum")], TypeError, "group_by 'by' parameter must be a string or list of strings"),
    (["k", 5], [("v", "sum")], TypeError, "group_by 'by' parameter must be a string or list of strings"),
    (None, [("v", "sum")], TypeError, "group_by 'by' parameter must be a string or list of strings"),
    ("k", "v", TypeError, "argument 'aggregations': Can't extract `str` to `Vec`"),
    ("k", [["v", "sum"]], TypeError, "argument 'aggregations': 'list' object cannot be converted to 'PyTuple'"),
    ("k", [("v", 1)], TypeError, "argument 'aggregations': 'int' object cannot be converted to 'PyString'"),
    ("k", [("v",)], ValueError, "expected tuple of length 2, but got tuple of length 1"),
    # Two columns of one name: an aggregation's column is named like the
    # column it aggregates (Polars refuses the same).
    ("k", [("v", "sum"), ("v", "avg")], ValueError, repeated_column("group_by", "v")),
    ("k", [("v", "sum"), ("w", "sum"), ("v", "sum")], ValueError, repeated_column("group_by", "v")),
    (["j", "k"], [("k", "unique")], ValueError, repeated_column("group_by", "k")),
    # Both malformed: the aggregations are converted first.
    (5, None, TypeError, "argument 'aggregations': 'NoneType' object cannot be converted to 'Sequence'"),
]


@pytest.mark.parametrize("by, aggregations, error, message", GROUP_BY_ERRORS)
def test_group_by_errors_leave_the_builder_unchanged(by, aggregations, error, message):
    table = builder("k", "v")
    before = table.build_json()
    with pytest.raises(error) as raised:
        table.group_by(by, aggregations)
    assert str(raised.value) == message
    assert table.build_json() == before


# ---- union --------------------------------------------------------------------

def test_the_recipe_for_counts_and_maxima_per_group_totals_window_columns():
    # group_by's own example, run as written: a count or a maximum per group
    # is a window column over the keys, made before the group-by, that
    # "unique" takes (a count after the group-by would count the groups).
    doc = TableBuilder.group_by.__doc__
    example = [line.strip() for line in doc[doc.index(">>> (table."):].splitlines()]
    recipe = "\n".join(line[4:] for line in example if line[:4] in (">>> ", "... "))
    table = builder("region", "amount")
    before = table.current_table_name()
    exec(recipe, {"table": table, "col": col, "len": m.len})

    graph = nodes(table)
    group_by, grouped = graph[-3], graph[-2]
    assert group_by["spec"]["attributes"] == [[before, "region"]]
    assert group_by["spec"]["value_nodes"] == [
        {"Sum": [before, "amount"]}, {"Unique": [before, "rows"]}, {"Unique": [before, "largest"]}]
    # The table the GroupBy reads computes both window columns first.
    assert grouped["name"] == before
    *_, rows, largest = grouped["spec"]["table_operations"]
    per_region = [{"Value": {"Node": "region"}}]
    assert rows == {"WithColumns": [["rows", {"Over": {
        "input": {"AggExpression": "Len"}, "partition_by": per_region, "order_by": None,
        "options": "GroupsToRows"}}]]}
    assert largest == {"WithColumns": [["largest", {"Over": {
        "input": {"AggExpression": {"Max": {"input": {"Value": {"Node": "amount"}},
                                            "propagate_nans": False}}},
        "partition_by": per_region, "order_by": None, "options": "GroupsToRows"}}]]}
    assert table.list_current_columns() == ["region", "amount", "rows", "largest"]


def test_union_of_one_builder_is_a_copy_of_it():
    table = builder("a").filter(col("a") > m.lit_int(0))
    united = TableBuilder.union([table])
    assert united is not table
    assert united.build_json() == table.build_json()
    # The two are independent from now on.
    united.limit(1)
    assert "Limit" not in table.build_json()


@pytest.mark.parametrize("count", [2, 3, 7])
def test_union_of_several_builders(count):
    inputs = [builder("a", f"c{i}") for i in range(count)]
    names = [t.current_table_name() for t in inputs]
    before = [t.build_json() for t in inputs]
    united = TableBuilder.union(inputs)
    graph = nodes(united)
    union, table = graph[-2], graph[-1]
    # Every input's nodes and table in order ("a", read by all, once).
    assert [n["name"] for n in graph[:-2]] == ["a"] + [
        name for i, table_name in enumerate(names) for name in (f"c{i}", table_name)
    ]
    assert union["name"].startswith("union_@")
    assert union["spec"] == {"type": "Union", "inputs": names, "columns": None}
    assert table["name"].startswith("table_@")
    # Each distinct (input, column) once, so "a" once per input.
    assert table["spec"]["value_nodes"] == [
        [union["name"], c] for i in range(count) for c in ("a", f"c{i}")
    ]
    assert united.list_current_columns() == ["a"] + [f"c{i}" for i in range(count)]
    # The inputs are untouched and can be unioned again.
    assert [t.build_json() for t in inputs] == before
    TableBuilder.union(inputs + inputs[:1])


def test_union_of_no_builder():
    graph = nodes(TableBuilder.union(()))
    assert [n["spec"] for n in graph] == [
        {"type": "Union", "inputs": [], "columns": None},
        {"type": "Table", "value_nodes": [], "table_operations": []},
    ]


def test_union_is_static():
    first, second = builder("a"), builder("a")
    assert TableBuilder.union.__text_signature__ == "(table_builders)"
    assert first.union([first, second]).list_current_columns() == ["a"]
    # The same builder twice is read twice under shared borrows.
    assert len(nodes(TableBuilder.union([first, first]))[-2]["spec"]["inputs"]) == 2


@pytest.mark.parametrize(
    "value, message",
    [
        ("ab", "argument 'table_builders': Can't extract `str` to `Vec`"),
        ([1], "argument 'table_builders': 'int' object cannot be converted to 'TableBuilder'"),
        (None, "argument 'table_builders': 'NoneType' object cannot be converted to 'Sequence'"),
    ],
)
def test_union_argument_errors(value, message):
    with pytest.raises(TypeError) as raised:
        TableBuilder.union(value)
    assert str(raised.value) == message


def test_union_refuses_a_builder_borrowed_exclusively():
    table, other = builder("a"), builder("a")
    seen = []

    def union_while_sorting():
        try:
            TableBuilder.union([other, table])
        except RuntimeError as error:
            seen.append(str(error))
        return "a"

    table.sort(Key(union_while_sorting))
    assert seen and set(seen) == {"Already mutably borrowed"}
    # `other` was borrowed shared before the refusal and released with it.
    other.limit(1)


# ---- detach and set_table_name --------------------------------------------------

def test_detach_reads_the_previous_table_by_name():
    table = builder("a", "b").rename("a", "x")
    previous = table.current_table_name()
    assert table.detach("sub") is table
    assert nodes(table) == [
        {"name": "sub", "spec": {"type": "Table", "value_nodes": [[previous, "x"], [previous, "b"]], "table_operations": []}}
    ]
    assert table.current_table_name() == "sub"
    assert table.list_current_columns() == ["x", "b"]


def test_set_table_name_changes_the_name_and_nothing_else():
    table = builder("a").limit(2)
    old = table.current_table_name()
    before = table.build_json()
    assert table.set_table_name("renamed") is table
    assert table.current_table_name() == "renamed"
    assert table.build_json() == before.replace(old, "renamed")


@pytest.mark.parametrize(
    "method, parameter", [("detach", "new_table_name"), ("set_table_name", "name")]
)
def test_a_name_that_is_no_text_is_refused(method, parameter):
    table = builder("a")
    before = table.build_json()
    with pytest.raises(TypeError) as raised:
        getattr(table, method)(5)
    assert str(raised.value) == f"argument '{parameter}': 'int' object cannot be converted to 'PyString'"
    assert table.build_json() == before
