"""TableBuilder.sort: every form of sort key, reaching the graph as one Sort."""

import enum
import json
from types import SimpleNamespace

import pytest

import _orvik_ext as m
from _orvik_ext import TableBuilder, col
from native_hooks import column_key, make_sort_by, sort_order_class

EXPECTED_SORT_KEY = (
    "Expected SortBy, str, or dict with keys: column_name/column[, sort_direction][, nulls_last]"
)
EXPECTED_DIRECTION = "Expected sort direction 'asc'/'desc' or SortOrder"
MISSING_KEY = "Missing 'column_name' or 'expression"


class Direction(enum.Enum):
    ASC = 0
    DESC = 1
    UP = 2


def builder():
    return TableBuilder([m.sql_column(name, "Int", "dv", name) for name in ("a", "b")])


def operations(table):
    return json.loads(table.build_json())[-1]["spec"]["table_operations"]


def sorted_by(sort_by):
    """The keys of the one Sort that `sort(sort_by)` appends."""
    table = builder()
    assert table.sort(sort_by) is table
    select, sort = operations(table)
    assert "Select" in select
    return sort["Sort"]


A, A_DESC = column_key("a"), column_key("a", descending=True)


@pytest.mark.parametrize(
    "key, expected",
    [
        # A name: ascending, nulls last; an expression: ascending, nulls first.
        ("a", column_key("a", nulls_last=True)),
        (col("a"), A),
        # dicts: one key for what to sort by, at most one for the direction.
        ({"column": "a", "order": " DESC "}, A_DESC),
        ({"column_name": "a", "sort_direction": "d"}, A_DESC),
        ({"col": "a", "direction": "Ascending", "nulls_last": True}, column_key("a", nulls_last=True)),
        ({"by": col("a"), "order": Direction.DESC}, A_DESC),
        ({"expression": col("a"), "nulls_last": False}, A),
        # Objects: the attribute "column" wins over "expression"; only
        # "order" gives the direction.
        (SimpleNamespace(column="a", order="desc"), A_DESC),
        (SimpleNamespace(column="a", expression=col("b")), A),
        (SimpleNamespace(expression=col("a"), nulls_last=True), column_key("a", nulls_last=True)),
        (SimpleNamespace(column="a", sort_direction="desc"), A),
    ],
)
def test_one_sort_key(key, expected):
    assert sorted_by(key) == [expected]


def test_sort_by_and_sort_order_objects():
    assert sorted_by(make_sort_by(col("a"), True, True)) == [column_key("a", True, True)]
    assert sorted_by({"column": "a", "order": sort_order_class().DESC}) == [A_DESC]
    # A direction alone is no key.
    with pytest.raises(TypeError) as raised:
        builder().sort(sort_order_class().DESC)
    assert str(raised.value) == EXPECTED_SORT_KEY


@pytest.mark.parametrize(
    "sort_by, expected",
    [
        (["a", {"column": "b", "order": "desc"}], [column_key("a", nulls_last=True), column_key("b", True)]),
        (("a", "b"), [column_key("a", nulls_last=True), column_key("b", nulls_last=True)]),
        ([], []),
        ((), []),
        # The same expression object read twice under shared borrows.
        ([col("a")] * 2, [A, A]),
    ],
)
def test_lists_and_tuples_give_one_key_per_element(sort_by, expected):
    assert sorted_by(sort_by) == expected


def test_each_sort_appends_its_own_operation():
    table = builder().sort("a").sort([]).sort(col("b"))
    assert [kind for op in operations(table) for kind in op] == ["Select", "Sort", "Sort", "Sort"]
    assert operations(table)[2] == {"Sort": []}
    # Sorting keeps the columns.
    assert table.list_current_columns() == ["a", "b"]


SORT_ERRORS = [
    # Raised as the key conversion raises them: without an argument prefix.
    (42, TypeError, EXPECTED_SORT_KEY),
    (None, TypeError, EXPECTED_SORT_KEY),
    ({}, TypeError, MISSING_KEY),
    ({"order": "desc"}, TypeError, MISSING_KEY),
    ({"expression": "a"}, TypeError, "'str' object cannot be converted to 'Expression'"),
    ({"by": "a", "column": "a"}, TypeError,
     "Keys 'by' and 'column' of a sort dict both give what to sort by; keep one of them"),
    ({"column": 1}, TypeError, "'int' object cannot be converted to 'PyString'"),
    ({"column": "a", "nulls_last": 1}, TypeError, "'int' object cannot be converted to 'PyBool'"),
    ({"column": "a", "order": "up"}, TypeError, EXPECTED_DIRECTION),
    ({"column": "a", "sort_direction": 1}, TypeError, EXPECTED_DIRECTION),
    ({"column": "a", "order": Direction.UP}, ValueError, "Invalid sort direction 'UP'"),
    (SimpleNamespace(sort_direction="desc"), TypeError, EXPECTED_SORT_KEY),
    (SimpleNamespace(expression="a"), TypeError, "'str' object cannot be converted to 'Expression'"),
    (SimpleNamespace(column="a", nulls_last="yes"), TypeError, "'str' object cannot be converted to 'PyBool'"),
    # A dict key that no rule reads.
    ({"column": "a", "descending": True}, TypeError,
     "Unknown key 'descending' in a sort dict; accepted keys: expression, by, expr, "
     "column_name, column, col, sort_direction, order, direction, nulls_last"),
    # The first failing element decides, and nothing of the list is kept.
    (["a", 5], TypeError, EXPECTED_SORT_KEY),
    (["a", {}, 5], TypeError, MISSING_KEY),
]


@pytest.mark.parametrize("sort_by, error, message", SORT_ERRORS)
def test_sort_errors_leave_the_builder_unchanged(sort_by, error, message):
    table = builder()
    before = table.build_json()
    with pytest.raises(error) as raised:
        table.sort(sort_by)
    assert str(raised.value) == message
    assert table.build_json() == before
    table.sort("a")


def test_an_attribute_that_fails_is_passed_on():
    class Failing:
        @property
        def column(self):
            raise KeyError("broken")

    table = builder()
    before = table.build_json()
    with pytest.raises(KeyError):
        table.sort(Failing())
    assert table.build_json() == before


def test_a_key_that_calls_back_into_the_builder_is_refused():
    table = builder()
    seen = []

    class Reentrant:
        @property
        def column(self):
            try:
                table.limit(1)
            except RuntimeError as error:
                seen.append(str(error))
            return "a"

    table.sort(Reentrant())
    assert seen and set(seen) == {"Already borrowed"}
    assert operations(table)[1:] == [{"Sort": [A]}]


@pytest.mark.parametrize("arguments", [(), ("a", "b")])
def test_sort_takes_exactly_one_argument(arguments):
    with pytest.raises(TypeError):
        builder().sort(*arguments)


def test_sort_by_keyword():
    table = builder()
    table.sort(sort_by="b")
    assert operations(table)[1] == {"Sort": [column_key("b", nulls_last=True)]}
