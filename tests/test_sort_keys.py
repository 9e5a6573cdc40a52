"""The sort-key conversion in detail: directions, SortOrder, key precedence and
the list walk (test_sort.py covers the main forms through TableBuilder.sort)."""

import enum
from types import SimpleNamespace

import pytest

import _orvik_ext
from _orvik_ext import col, lit_int
from native_hooks import (column_key, extract_order, level_operations, make_sort_by, sort_keys,
                          sort_order_class)
from table_helpers import Lookup

EXPECTED_DIRECTION = "Expected sort direction 'asc'/'desc' or SortOrder"
EXPECTED_SORT_KEY = (
    "Expected SortBy, str, or dict with keys: column_name/column[, sort_direction][, nulls_last]"
)
MISSING_KEY = "Missing 'column_name' or 'expression"
UNKNOWN_KEY = (
    "Unknown key {!r} in a sort dict; accepted keys: expression, by, expr, column_name, column, "
    "col, sort_direction, order, direction, nulls_last"
)


class Direction(enum.Enum):
    ASC = 0
    DESC = 1
    Asc = 2
    descending = 3
    UP = 4


class Text(str):
    pass


class OwnHash(str):
    """A key of a str subclass with its own hash."""

    def __hash__(self):
        return 7


class Touchy(str):
    """A key whose comparison raises."""

    def __eq__(self, other):
        raise RuntimeError("compared")

    __hash__ = str.__hash__


class Raises:
    """An object whose attribute `name` raises `error` when read."""

    def __init__(self, name, error):
        self._name, self._error = name, error

    def __getattr__(self, name):
        if name == self._name:
            raise self._error
        raise AttributeError(name)


# ---- directions ----------------------------------------------------------

@pytest.mark.parametrize(
    "value, descending",
    [
        ("asc", False),
        (" ASC ", False),
        ("Ascending", False),
        ("a", False),
        # Every Unicode white space is trimmed, not only ASCII blanks.
        ("\u2003asc\u3000\n", False),
        ("d", True),
        ("DESC", True),
        ("descending", True),
        ("\tDeSc ", True),
        (Direction.ASC, False),
        (Direction.DESC, True),
        (Direction.Asc, False),
        (Direction.descending, True),
        (SimpleNamespace(name=" desc "), True),
    ],
)
def test_directions(value, descending):
    assert extract_order(value) is descending


def test_sort_order_members():
    SortOrder = sort_order_class()
    assert extract_order(SortOrder.ASC) is False
    assert extract_order(SortOrder.DESC) is True
    assert repr(SortOrder.DESC) == "SortOrder.DESC"
    assert repr(SortOrder.ASC) == "SortOrder.ASC"
    assert (int(SortOrder.ASC), int(SortOrder.DESC)) == (0, 1)
    assert SortOrder.DESC is SortOrder.DESC
    with pytest.raises(TypeError):
        SortOrder()


def test_sort_classes_are_not_module_attributes():
    assert not hasattr(_orvik_ext, "SortOrder")
    assert not hasattr(_orvik_ext, "SortBy")
    assert "SortOrder" not in _orvik_ext.__all__


@pytest.mark.parametrize(
    "value",
    [
        "up",
        "",
        "ascend",
        # U+001C is stripped by str.strip() but is no Unicode white space.
        "\x1casc",
        # Only ASCII letters are lower-cased.
        "\uff21SC",
        1,
        None,
        SimpleNamespace(name=5),
        Raises("name", ValueError("boom")),
        Raises("name", AttributeError("name")),
    ],
)
def test_refused_directions_raise_type_error(value):
    with pytest.raises(TypeError) as raised:
        extract_order(value)
    assert str(raised.value) == EXPECTED_DIRECTION


def test_a_name_that_is_no_direction_raises_value_error():
    with pytest.raises(ValueError) as raised:
        extract_order(Direction.UP)
    assert str(raised.value) == "Invalid sort direction 'UP'"


# ---- one sort key --------------------------------------------------------

@pytest.mark.parametrize(
    "value, expected",
    [
        ({"column": "price"}, column_key("price")),
        ({"col": "a", "order": "desc", "nulls_last": True}, column_key("a", True, True)),
        ({"column_name": "a", "direction": Direction.DESC}, column_key("a", descending=True)),
        ({"by": col("b"), "sort_direction": "desc"}, column_key("b", True)),
        ({"expr": col("e"), "nulls_last": False}, column_key("e")),
        # Objects know only `order` for the direction.
        (SimpleNamespace(column="a", sort_direction="desc", direction="desc"), column_key("a")),
        # Keys that are not the program's literals: made at run time (as a
        # JSON reader makes them), or of a str subclass.
        ({"".join(["col", "umn"]): "a", "".join(["ord", "er"]): "desc"}, column_key("a", True)),
        ({Text("column"): "a", Text("nulls_last"): True}, column_key("a", nulls_last=True)),
        # A lookup by the plain name would miss these, or fail on them.
        ({OwnHash("column"): "a", OwnHash("order"): "desc"}, column_key("a", True)),
        ({Touchy("expression"): col("e"), Touchy("direction"): "d"}, column_key("e", True)),
    ],
)
def test_sort_key_forms(value, expected):
    assert sort_keys(value) == [expected]


TWO_KEYS = "Keys {!r} and {!r} of a sort dict both give {}; keep one of them"


@pytest.mark.parametrize(
    "value, first, second, what",
    [
        ({"column": "a", "col": "b"}, "column", "col", "what to sort by"),
        ({"expression": col("e"), "column_name": "c"}, "expression", "column_name",
         "what to sort by"),
        # One value twice is still two keys for one thing.
        ({"by": col("b"), "expr": col("b")}, "by", "expr", "what to sort by"),
        ({"column_name": "x", "column": 1, "col": 2}, "column_name", "column", "what to sort by"),
        ({"column": "a", "order": "asc", "direction": "desc"}, "order", "direction",
         "the sort direction"),
        ({"column": "a", "sort_direction": "desc", "order": "desc"}, "sort_direction", "order",
         "the sort direction"),
        ({OwnHash("col"): "a", "column": "b"}, "column", "col", "what to sort by"),
    ],
)
@pytest.mark.parametrize("inside", ["sort", "level operation"])
def test_two_keys_for_one_thing_are_refused(value, first, second, what, inside):
    with pytest.raises(TypeError) as raised:
        if inside == "sort":
            sort_keys([{"column": "z"}, value])
        else:
            level_operations(((0, 1), {"type": "sort", "by": value}))
    assert str(raised.value) == TWO_KEYS.format(first, second, what)


def test_one_key_written_twice_is_refused():
    with pytest.raises(TypeError) as raised:
        sort_keys({"column": "a", OwnHash("column"): "b"})
    assert str(raised.value) == (
        "Keys 'column' and 'column' of a sort dict are one key written twice; keep one of them")


@pytest.mark.parametrize(
    "value, key",
    [
        # Read as nothing, these would sort ascending, or by another column.
        ({"column": "amount", "descending": True}, "descending"),
        ({"column": "a", "nulls": True}, "nulls"),
        ({"column": "a", "Order": "desc"}, "Order"),
        ({"column": "a", "order": "desc", "nulls_first": True}, "nulls_first"),
        # Named before a key that is missing: the misspelling is the fault.
        ({"colum": "a"}, "colum"),
        ({"column": "a", 1: "desc"}, 1),
        ({"column": "a", ("order",): "desc"}, ("order",)),
        # Of two, the first as written.
        ({"column": "a", "descending": True, "nulls": True}, "descending"),
        # The same inside a sort level operation's "by".
        ({"type": "sort", "by": [{"column": "a", "desc": True}]}, "desc"),
    ],
)
def test_a_sort_dict_key_that_is_not_read_is_refused(value, key):
    convert = level_operations if "type" in value else sort_keys
    with pytest.raises(TypeError) as raised:
        convert(value)
    assert str(raised.value) == UNKNOWN_KEY.format(key)


def test_sort_by_object_is_copied_with_its_flags():
    key = make_sort_by(col("a"), True, True)
    assert type(key).__name__ == "SortBy"
    assert sort_keys(key) == [column_key("a", True, True)]
    # Read under a shared borrow: the same object twice in one list works.
    assert sort_keys([key, key, make_sort_by(col("b"), False, False)]) == [
        column_key("a", True, True),
        column_key("a", True, True),
        column_key("b"),
    ]


def test_expression_key_keeps_the_whole_expression():
    [key] = sort_keys(col("a") + lit_int(1))
    assert key["by"] == {"BinaryExpression": {"left": {"Value": {"Node": "a"}}, "operator": "Add",
                                              "right": {"Value": {"Int": 1}}}}


def test_dict_and_str_subclasses_are_read_like_their_bases():
    class Name(str):
        pass

    class Spec(dict):
        pass

    assert sort_keys(Name("a")) == [column_key("a", nulls_last=True)]
    assert sort_keys(Spec(col=Name("a"))) == [column_key("a")]


@pytest.mark.parametrize("error", [KeyboardInterrupt("stop"), MemoryError("full"),
                                   RuntimeError("broken")])
@pytest.mark.parametrize("key", ["expression", "order", "nulls_last"])
def test_a_lookup_that_fails_otherwise_than_by_key_error_passes_on(key, error):
    items = {"expression": col("e"), "order": "desc", "nulls_last": True}
    with pytest.raises(type(error)) as raised:
        sort_keys(Lookup(items, key, error))
    assert raised.value is error


def test_a_key_error_of_a_subclass_s_lookup_means_absent():
    items = {"column": "c", "order": "desc"}
    assert sort_keys(Lookup(items, "order", KeyError("order"))) == [column_key("c")]
    with pytest.raises(TypeError) as raised:
        sort_keys(Lookup(items, "column", KeyError("column")))
    assert str(raised.value) == MISSING_KEY


@pytest.mark.parametrize(
    "value, error, message",
    [
        (None, TypeError, EXPECTED_SORT_KEY),
        # A list inside the list is one key, and no key form.
        ([["a"]], TypeError, EXPECTED_SORT_KEY),
        ({"order": "desc", "nulls_last": True}, TypeError, MISSING_KEY),
        # A present None is a value.
        ({"expression": None}, TypeError,
         "'NoneType' object cannot be converted to 'Expression'"),
        (SimpleNamespace(column=5), TypeError, "'int' object cannot be converted to 'PyString'"),
        (SimpleNamespace(column="a", nulls_last=1), TypeError,
         "'int' object cannot be converted to 'PyBool'"),
        (SimpleNamespace(column="a", order="up"), TypeError, EXPECTED_DIRECTION),
        # AttributeError means an absent attribute; a getter's other errors
        # pass unchanged.
        (Raises("column", AttributeError("column")), TypeError, EXPECTED_SORT_KEY),
        (Raises("expression", ValueError("getter failed")), ValueError, "getter failed"),
    ],
)
def test_refused_sort_keys(value, error, message):
    with pytest.raises(error) as raised:
        sort_keys(value)
    assert str(raised.value) == message


# ---- the list walk -------------------------------------------------------

@pytest.mark.parametrize(
    "value, expected",
    [
        # A str or a dict is never iterated.
        ("ab", [column_key("ab", nulls_last=True)]),
        ({"col": "a", "order": "desc"}, [column_key("a", descending=True)]),
    ],
)
def test_sort_lists(value, expected):
    assert sort_keys(value) == expected


def test_list_and_tuple_subclasses_are_walked():
    class Keys(list):
        pass

    class Pair(tuple):
        pass

    assert sort_keys(Keys(["a"])) == [column_key("a", nulls_last=True)]
    assert sort_keys(Pair(("a",))) == [column_key("a", nulls_last=True)]


def test_a_list_changed_by_a_key_conversion_is_read_as_it_is_then():
    keys = []

    class Shrinking:
        @property
        def column(self):
            keys.clear()
            return "a"

    keys.extend([Shrinking(), "b", "c"])
    assert sort_keys(keys) == [column_key("a")]
