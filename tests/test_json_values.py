"""Python values to JSON values and back, through the params of http_column."""

import ctypes
import datetime
import decimal
import enum
import json
import math

import pytest

import _orvik_ext as m
from conftest import on_small_stack
from native_hooks import hook

LIMIT = 10000  # nesting levels the JSON reader accepts


def stored(value):
    """The value as an HTTP source column stores it and hands it back."""
    node = m.http_column("c", "Int", "dv", {"v": value})
    return node.to_dict()["params"]["v"]


def written(value):
    """The value as build_json writes it."""
    node = m.http_column("c", "Int", "dv", {"v": value})
    return json.loads(m.TableBuilder([node]).build_json())[0]["spec"]["params"]["v"]


class Color(enum.IntEnum):
    RED = 3


class Mode(enum.StrEnum):
    FAST = "fast"


class ShiftedDate(datetime.date):
    def strftime(self, fmt):
        return "day " + fmt


class ShiftedDateTime(datetime.datetime):
    def isoformat(self):
        return "moment"

    def strftime(self, fmt):  # a datetime is read through isoformat, never this
        raise AssertionError("strftime called")


class ItemsIgnored(dict):
    def items(self):
        raise AssertionError("items called")


UTC = datetime.timezone.utc


@pytest.mark.parametrize(
    "value, expected",
    [
        (None, None),
        (True, True),
        (False, False),
        (0, 0),
        (1, 1),
        (-1, -1),
        (2**63 - 1, 2**63 - 1),
        (-(2**63), -(2**63)),
        (1.5, 1.5),
        (2.0, 2.0),
        (-0.0, -0.0),
        ("text", "text"),
        ("", ""),
        ("ünï\u2028", "ünï\u2028"),
        ([1, [2, []]], [1, [2, []]]),
        ({"y": 1, "x": {"b": 2, "a": 3}}, {"y": 1, "x": {"b": 2, "a": 3}}),
        (Color.RED, 3),
        (Mode.FAST, "fast"),
        (datetime.datetime(2024, 3, 5, 14, 30), "2024-03-05T14:30:00"),
        (
            datetime.datetime(2024, 3, 5, 14, 30, 1, 250, tzinfo=UTC),
            "2024-03-05T14:30:01.000250+00:00",
        ),
        (datetime.date(2024, 3, 5), "2024-03-05"),
        (ShiftedDate(2024, 3, 5), "day %Y-%m-%d"),
        (ShiftedDateTime(2024, 3, 5), "moment"),
        (ItemsIgnored(k=1), {"k": 1}),
    ],
    ids=repr,
)
def test_values_round_trip_with_their_python_types(value, expected):
    back = stored(value)
    assert back == expected
    assert type(back) is type(expected)
    if isinstance(expected, float):
        assert math.copysign(1, back) == math.copysign(1, expected)


@pytest.mark.parametrize(
    "value, text",
    [(True, "true"), (1, "1"), (-1, "-1"), (2.0, "2.0"), (1e20, "1e20"), (None, "null")],
)
def test_bool_int_and_float_stay_apart_in_the_document(value, text):
    node = m.http_column("c", "Int", "dv", {"v": value})
    assert f'"v": {text}\n' in m.TableBuilder([node]).build_json()


def test_dict_members_keep_their_order_in_the_document():
    assert list(written({"b": 1, "a": 2, "c": {"z": 0, "y": 1}})) == ["b", "a", "c"]
    assert list(written({"z": 0, "y": 1})) == ["z", "y"]


class BadIso(datetime.datetime):
    def isoformat(self):
        return 5


class FailingIso(datetime.datetime):
    def isoformat(self):
        raise KeyError("from isoformat")


@pytest.mark.parametrize(
    "value, error, message",
    [
        (2**63, OverflowError, None),
        (-(2**63) - 1, OverflowError, None),
        (float("nan"), ValueError, "Invalid float value for JSON"),
        (float("inf"), ValueError, "Invalid float value for JSON"),
        (float("-inf"), ValueError, "Invalid float value for JSON"),
        ([1, [float("nan")]], ValueError, "Invalid float value for JSON"),
        ((1, 2), TypeError, "Cannot convert Python type 'tuple' to JSON"),
        ([1, (2,)], TypeError, "Cannot convert Python type 'tuple' to JSON"),
        ({1, 2}, TypeError, "Cannot convert Python type 'set' to JSON"),
        (b"x", TypeError, "Cannot convert Python type 'bytes' to JSON"),
        (decimal.Decimal(1), TypeError, "Cannot convert Python type 'Decimal' to JSON"),
        (datetime.time(1), TypeError, "Cannot convert Python type 'time' to JSON"),
        ({1: "a"}, TypeError, "'int' object cannot be converted to 'PyString'"),
        ({"a": {("k",): 1}}, TypeError, "'tuple' object cannot be converted to 'PyString'"),
        (BadIso(2024, 1, 1), TypeError, "'int' object cannot be converted to 'PyString'"),
        (FailingIso(2024, 1, 1), KeyError, "'from isoformat'"),
        ("\ud800", UnicodeEncodeError, None),
    ],
    ids=repr,
)
def test_refused_values_raise_their_own_error(value, error, message):
    with pytest.raises(error) as raised:
        m.http_column("c", "Int", "dv", {"v": value})
    if message is not None:
        assert str(raised.value) == message
    # The conversion's own error, not one about the argument.
    assert "argument" not in str(raised.value)


def test_a_failed_conversion_leaves_nothing_behind():
    with pytest.raises(TypeError):
        m.http_column("c", "Int", "dv", {"a": 1, "b": (1,)})
    assert m.http_column("c", "Int", "dv", {"a": 1}).to_dict()["params"] == {"a": 1}


def self_containing_list():
    items = [1]
    items.append(items)
    return items


def cycle_through_dict():
    outer = {"k": []}
    outer["k"].append(outer)
    return outer


@pytest.mark.parametrize("value", [self_containing_list(), cycle_through_dict()], ids=["list", "dict"])
def test_containers_holding_themselves_are_refused(value):
    with pytest.raises(ValueError, match="^Circular reference detected$"):
        m.http_column("c", "Int", "dv", {"v": value})


def test_the_same_container_twice_is_no_cycle():
    shared = [1, {"a": 2}]
    assert stored([shared, shared, {"x": shared}]) == [shared, shared, {"x": shared}]


def nested_lists(levels):
    value = []
    for _ in range(levels - 1):
        value = [value]
    return value


def nested_dicts(levels):
    value = {}
    for _ in range(levels - 1):
        value = {"k": value}
    return value


def depth(value):
    levels = 0
    while isinstance(value, (list, dict)):
        levels += 1
        value = next(iter(value.values()), None) if isinstance(value, dict) else (value or [None])[0]
    return levels


@pytest.mark.parametrize("nest", [nested_lists, nested_dicts])
def test_nesting_up_to_the_reader_limit_is_kept(nest):
    # The params dict is the outermost level.
    node = m.http_column("c", "Int", "dv", {"v": nest(LIMIT - 1)})
    assert depth(node.to_dict()["params"]) == LIMIT
    text = m.TableBuilder([node]).build_json()
    assert text.count("[" if nest is nested_lists else "{") >= LIMIT - 1
    assert repr(node).count("Array [" if nest is nested_lists else "Object {") == LIMIT - 1


@pytest.mark.parametrize("nest", [nested_lists, nested_dicts])
def test_nesting_beyond_the_reader_limit_is_refused(nest):
    with pytest.raises(ValueError, match=f"{LIMIT}"):
        m.http_column("c", "Int", "dv", {"v": nest(LIMIT)})


def test_deep_values_need_no_deep_native_stack():
    # Only the module's work runs on the small stack; the Python values are
    # built and freed here (see on_small_stack).
    params = {"v": nested_lists(LIMIT - 1)}

    def convert():
        node = m.http_column("c", "Int", "dv", params)
        repr(node)
        m.TableBuilder([node]).build_json()
        return node.to_dict()

    converted = on_small_stack(convert)
    assert len(converted) == 1
    assert depth(converted[0]["params"]) == LIMIT


# ---- JSON values the core holds, back to Python ----------------------------

_json_to_python = hook("orvik_test_json_to_python", ctypes.c_char_p)


def from_json(text):
    return _json_to_python(text.encode())


@pytest.mark.parametrize(
    "text, expected",
    [
        ("null", None),
        ("true", True),
        ("9223372036854775807", 2**63 - 1),
        ("9223372036854775808", 2.0**63),
        ("18446744073709551615", 2.0**64),
        ("-5", -5),
        ("-9223372036854775808", -(2**63)),
        ("2.0", 2.0),
        ('"x\\u00e9"', "xé"),
        ('[1, [true, null], {"b": 1, "a": [2.5]}]', [1, [True, None], {"b": 1, "a": [2.5]}]),
        ('{"b": {"y": 1, "x": 2}, "a": []}', {"b": {"y": 1, "x": 2}, "a": []}),
        ("{}", {}),
    ],
)
def test_json_values_become_python_values(text, expected):
    value = from_json(text)
    assert value == expected
    assert type(value) is type(expected)
    if isinstance(expected, dict):
        assert list(value) == list(expected)


def test_json_documents_of_the_reader_depth_become_nested_lists():
    assert depth(from_json("[" * LIMIT + "]" * LIMIT)) == LIMIT
