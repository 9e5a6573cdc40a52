import pytest

from _orvik_ext import col, lit_int
from conftest import Index
from native_hooks import column_key, level_operations
from table_helpers import Lookup

EXPECTED_OPERATION = "Expected level operation dict with 'type' key (sort/filter/limit)"
INVALID_RANGE = (
    "Invalid level range {!r}: expected None or a pair (start, end) of integers from 0 to "
    "18446744073709551615"
)
UNKNOWN_KEY = (
    "Unknown key {!r} in a level operation dict with 'operation'; accepted keys: operation, levels"
)

SORT = {"type": "sort", "by": "amount"}
SORT_JSON = {"Sort": [column_key("amount", nulls_last=True)]}


def limit_json(offset=None, limit=None):
    return {"Limit": {"offset": offset, "limit": limit}}


def levels(start, end):
    return {"start": start, "end": end}


# ---- the operation dict --------------------------------------------------

@pytest.mark.parametrize(
    "operation, expected",
    [
        (SORT, SORT_JSON),
        ({"type": "Sort", "by": ["a", {"column": "b", "order": "desc"}]},
         {"Sort": [column_key("a", nulls_last=True), column_key("b", descending=True)]}),
        ({"type": "sort", "by": []}, {"Sort": []}),
        ({"type": "LIMIT", "limit": 5}, limit_json(limit=5)),
        ({"type": "limit", "offset": 2}, limit_json(offset=2)),
        ({"type": "limit"}, limit_json()),
        ({"type": "limit", "limit": 4294967295, "offset": -(2**63)},
         limit_json(offset=-(2**63), limit=4294967295)),
        # A comparison stays the condition; any other expression is tested
        # for being true.
        ({"type": "filter", "condition": col("a") > lit_int(3)},
         {"Filter": {"Greater": [{"Value": {"Node": "a"}}, {"Value": {"Int": 3}}]}}),
        ({"type": "FILTER", "condition": col("flag")},
         {"Filter": {"Equals": [{"Value": {"Node": "flag"}}, {"Value": {"Bool": True}}, False]}}),
    ],
)
def test_operations(operation, expected):
    assert level_operations(operation) == [[None, expected]]


@pytest.mark.parametrize(
    "operation, error, message",
    [
        ({"type": "Sort"}, TypeError, "Missing 'by' key for sort operation"),
        ({"type": "filter"}, TypeError, "Missing 'condition' key for filter operation"),
        ({"type": "filter", "condition": "a"}, TypeError,
         "'str' object cannot be converted to 'Expression'"),
        # The type as the caller wrote it, not trimmed.
        ({"type": "TOP"}, ValueError, "Unknown level operation type: TOP"),
        ({"type": " sort"}, ValueError, "Unknown level operation type:  sort"),
        ({"type": 5}, TypeError, "'int' object cannot be converted to 'PyString'"),
        ({"limit": 5}, TypeError, EXPECTED_OPERATION),
        ({"type": "limit", "limit": 4294967296}, OverflowError, None),
        ({"type": "limit", "limit": -1}, OverflowError, None),
        ({"type": "limit", "offset": 2**63}, OverflowError, None),
        # A present None is a value, and no integer.
        ({"type": "limit", "limit": None}, TypeError,
         "'NoneType' object cannot be interpreted as an integer"),
        ({"type": "limit", "offset": "2"}, TypeError,
         "'str' object cannot be interpreted as an integer"),
        # As 1 and 0, True and False would keep one node, or none.
        ({"type": "limit", "limit": True}, TypeError,
         "'limit' of a limit level operation is an integer, not True"),
        ({"type": "limit", "limit": 3, "offset": False}, TypeError,
         "'offset' of a limit level operation is an integer, not False"),
        # A failure inside "by" passes unchanged.
        ({"type": "sort", "by": 42}, TypeError,
         "Expected SortBy, str, or dict with keys: column_name/column[, sort_direction][, nulls_last]"),
        ({"type": "sort", "by": {}}, TypeError, "Missing 'column_name' or 'expression"),
        # A key the type does not read would silently change the operation:
        # a range beside "type" would apply it to every level.
        ({"type": "limit", "limit": 1, "by": "x"}, ValueError,
         "Unknown key 'by' in a limit level operation; accepted keys: type, limit, offset"),
        ({"type": "limit", "count": 5}, ValueError,
         "Unknown key 'count' in a limit level operation; accepted keys: type, limit, offset"),
        ({"type": "filter", "condition": col("a"), 1: 2}, ValueError,
         "Unknown key 1 in a filter level operation; accepted keys: type, condition"),
        ({"type": "Sort", "by": "a", "levels": (1, 2)}, ValueError,
         "Unknown key 'levels' in a sort level operation; accepted keys: type, by; a level range "
         "goes in a (levels, operation) pair or beside 'operation' in a dict "
         "{'operation': ..., 'levels': (start, end)}"),
    ],
)
def test_refused_operations(operation, error, message):
    with pytest.raises(error) as raised:
        level_operations(operation)
    if message is not None:
        assert str(raised.value) == message


# ---- level ranges --------------------------------------------------------

@pytest.mark.parametrize(
    "value, expected_levels",
    [
        (((0, 2), SORT), levels(0, 2)),
        ((None, SORT), None),
        # Read without the breakdown, which refuses a range that covers none
        # of its levels (test_breakdown.py).
        (((3, 1), SORT), levels(3, 1)),
        (((0, 2**64 - 1), SORT), levels(0, 2**64 - 1)),
        # A list, as JSON and YAML give a pair, reads as the tuple.
        (([1, 3], SORT), levels(1, 3)),
        ({"operation": SORT, "levels": (1, 3)}, levels(1, 3)),
        ({"operation": SORT, "levels": [1, 3]}, levels(1, 3)),
        # None, or no "levels", is every level.
        ({"operation": SORT, "levels": None}, None),
        ({"operation": SORT}, None),
        # A dict without "operation" is the operation itself.
        (SORT, None),
    ],
)
def test_level_ranges(value, expected_levels):
    assert level_operations(value) == [[expected_levels, SORT_JSON]]


@pytest.mark.parametrize(
    "levels",
    [
        (-1, 3),
        [1, -3],
        (0, 2**64),
        (1, 2, 3),
        [1],
        (),
        ("a", "b"),
        (1.0, 2.0),
        [1, None],
        (Index(TypeError("no integer")), 2),
        "1-3",
        1,
        range(1, 3),
        SORT,
    ],
)
@pytest.mark.parametrize("form", ["pair", "dict"])
def test_levels_that_are_no_range_are_refused(levels, form):
    value = (levels, SORT) if form == "pair" else {"operation": SORT, "levels": levels}
    with pytest.raises(ValueError) as raised:
        level_operations(value)
    assert str(raised.value) == INVALID_RANGE.format(levels)


@pytest.mark.parametrize("levels", [(True, False), (0, True), [False, 2], (True, 3)])
@pytest.mark.parametrize("form", ["pair", "dict"])
def test_true_and_false_are_no_level_bounds(levels, form):
    value = (levels, SORT) if form == "pair" else {"operation": SORT, "levels": levels}
    with pytest.raises(ValueError) as raised:
        level_operations(value)
    assert str(raised.value) == (INVALID_RANGE.format(levels)
                                 + "; True and False are not level numbers")


def test_levels_are_refused_before_the_operation_is_read():
    with pytest.raises(ValueError) as raised:
        level_operations(((-1, 2), "sort"))
    assert str(raised.value) == INVALID_RANGE.format((-1, 2))


def test_an_error_of_another_kind_inside_a_bound_passes_on():
    with pytest.raises(LookupError, match="interrupted"):
        level_operations(((Index(LookupError("interrupted")), 2), SORT))


@pytest.mark.parametrize(
    "value, key",
    [
        # A misspelt "levels" would apply the operation to every level.
        ({"operation": SORT, "level": (1, 2)}, "level"),
        ({"operation": SORT, "levels": (1, 2), "Levels": (0, 1)}, "Levels"),
        ({"operation": SORT, "type": "limit"}, "type"),
        ({"operation": SORT, 1: 2}, 1),
        ({"operation": SORT, "level": (1, 2), "lvl": (0, 1)}, "level"),
    ],
)
def test_a_dict_with_operation_refuses_other_keys(value, key):
    with pytest.raises(ValueError) as raised:
        level_operations(value)
    assert str(raised.value) == UNKNOWN_KEY.format(key)


@pytest.mark.parametrize(
    "value",
    [
        # Tuples that are no (levels, operation) pair are refused whole.
        ((1, 3), SORT, "extra"),
        (None, "sort"),
        "sort",
        3,
        # A dict with only "levels" is an operation dict without "type".
        {"levels": (0, 1)},
        {"operation": "sort"},
    ],
)
def test_values_that_are_no_level_operation(value):
    with pytest.raises(TypeError) as raised:
        level_operations(value)
    assert str(raised.value) == EXPECTED_OPERATION


def test_levels_are_read_before_the_operation():
    with pytest.raises(TypeError) as raised:
        level_operations(((0, 1), {"type": "sort"}))
    assert str(raised.value) == "Missing 'by' key for sort operation"


class Text(str):
    """A key of a str subclass with its own hash: a lookup by the plain
    name misses it."""

    def __hash__(self):
        return 7


class Touchy(str):
    """A key whose comparison raises: a lookup by the plain name fails on
    it (their hashes meet)."""

    def __eq__(self, other):
        raise RuntimeError("compared")

    __hash__ = str.__hash__


@pytest.mark.parametrize("kind", [Text, Touchy])
def test_keys_are_read_by_their_text(kind):
    assert level_operations({kind("type"): "limit", kind("limit"): 2}) == [[None, limit_json(limit=2)]]
    assert level_operations({kind("operation"): SORT, kind("levels"): (1, 2)}) == [
        [levels(1, 2), SORT_JSON]]
    with pytest.raises(ValueError, match="Unknown key 'offset' in a sort level operation"):
        level_operations({"type": "sort", "by": "a", kind("offset"): 1})


@pytest.mark.parametrize(
    "value, keys",
    [
        ({"type": "limit", Text("type"): "sort"}, "'type' and 'type'"),
        ({"operation": SORT, Text("operation"): SORT}, "'operation' and 'operation'"),
    ],
)
def test_one_key_written_twice_is_refused(value, keys):
    with pytest.raises(TypeError) as raised:
        level_operations(value)
    assert str(raised.value) == (
        f"Keys {keys} of a level operation dict are one key written twice; keep one of them")


@pytest.mark.parametrize("error", [KeyboardInterrupt("stop"), MemoryError("full"),
                                   RuntimeError("broken"), LookupError("not a KeyError")])
@pytest.mark.parametrize(
    "items, key",
    [
        ({"type": "limit", "limit": 1}, "limit"),
        ({"type": "limit"}, "type"),
        ({"operation": SORT, "levels": (0, 1)}, "levels"),
    ],
)
def test_a_lookup_that_fails_otherwise_than_by_key_error_passes_on(items, key, error):
    with pytest.raises(type(error)) as raised:
        level_operations(Lookup(items, key, error))
    assert raised.value is error


def test_a_key_error_of_a_subclass_s_lookup_means_absent():
    assert level_operations(Lookup({"type": "limit", "limit": 1}, "limit", KeyError("limit"))) == [
        [None, limit_json()]]
    assert level_operations(Lookup({"operation": SORT, "levels": (0, 1)}, "levels",
                                   KeyError("levels"))) == [[None, SORT_JSON]]
    with pytest.raises(TypeError) as raised:
        level_operations(Lookup({"operation": SORT}, "operation", KeyError("operation")))
    assert str(raised.value) == "Missing 'operation' key"


def test_the_keys_a_dict_holds_decide_not_its_membership_test():
    class Claims(dict):
        def __contains__(self, key):
            return True

    class Failing(dict):
        def __contains__(self, key):
            raise LookupError("membership failed")

    assert level_operations(Claims(type="limit", limit=2)) == [[None, limit_json(limit=2)]]
    with pytest.raises(TypeError) as raised:
        level_operations(Claims())
    assert str(raised.value) == EXPECTED_OPERATION
    assert level_operations(Failing(type="limit")) == [[None, limit_json()]]


# ---- the list walk -------------------------------------------------------

def test_operation_lists():
    assert level_operations([]) == []
    assert level_operations([(None, SORT), {"operation": {"type": "limit", "limit": 1},
                                            "levels": (0, 1)}, {"type": "limit"}]) == [
        [None, SORT_JSON],
        [levels(0, 1), limit_json(limit=1)],
        [None, limit_json()],
    ]


def test_a_tuple_is_one_operation_never_a_list():
    assert level_operations(((0, 1), SORT)) == [[levels(0, 1), SORT_JSON]]
    with pytest.raises(TypeError) as raised:
        level_operations((SORT, SORT, SORT))
    assert str(raised.value) == EXPECTED_OPERATION


def test_the_first_failing_element_ends_the_walk_with_its_own_error():
    with pytest.raises(TypeError) as raised:
        level_operations([((0, 2), SORT), 3, {"type": "TOP"}])
    assert str(raised.value) == EXPECTED_OPERATION
