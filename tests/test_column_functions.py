"""col .. len: column references, literals, the row index and the row count."""
import ctypes
import datetime
import decimal
import json
import math

import pytest

import _orvik_ext as m
from expression_trees import compact_json, ref, tree, value
from native_hooks import c_function


class Index:
    """An integer only through Python's index protocol."""

    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class Real:
    """A number only through Python's float protocol."""

    def __float__(self):
        return 0.25


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: m.col("x"), ref("x")),
        (lambda: m.col(""), ref("")),
        (lambda: m.col(name="päť"), ref("päť")),
        (lambda: m.left_col("x"), ref("x", "__LEFT__")),
        (lambda: m.right_col(name="x"), ref("x", "__RIGHT__")),
        (lambda: m.lit_str("it's \"q\""), value("String", "it's \"q\"")),
        (lambda: m.lit_str(""), value("String", "")),
        (lambda: m.lit_int(-1), value("Int", -1)),
        (lambda: m.lit_int(True), value("Int", 1)),
        (lambda: m.lit_int(Index(7)), value("Int", 7)),
        (lambda: m.lit_int(2**63 - 1), value("Int", 2**63 - 1)),
        (lambda: m.lit_int(-(2**63)), value("Int", -(2**63))),
        (lambda: m.lit_float(3), value("Dec", 3.0)),
        (lambda: m.lit_float(-0.5), value("Dec", -0.5)),
        (lambda: m.lit_float(Real()), value("Dec", 0.25)),
        (lambda: m.lit_bool(True), value("Bool", True)),
        (lambda: m.lit_bool(value=False), value("Bool", False)),
        (lambda: m.lit_date(datetime.date(2025, 1, 31)), value("Date", "2025-01-31")),
        (lambda: m.lit_date(datetime.date(1, 1, 1)), value("Date", "0001-01-01")),
        (lambda: m.lit_date(datetime.datetime(2025, 1, 31, 23, 59)), value("Date", "2025-01-31")),
        (
            lambda: m.lit_datetime(datetime.datetime(2025, 1, 31, 10, 30, 0)),
            value("DateTime", "2025-01-31T10:30:00"),
        ),
        (
            lambda: m.lit_datetime(datetime.datetime(2025, 1, 31, 10, 30, 5, 123456)),
            value("DateTime", "2025-01-31T10:30:05.123456"),
        ),
        (lambda: m.row_index(), {"RowNumber": {"offset": 0}}),
        (lambda: m.row_index(None), {"RowNumber": {"offset": 0}}),
        (lambda: m.row_index(5), {"RowNumber": {"offset": 5}}),
        (lambda: m.row_index(offset=-1), {"RowNumber": {"offset": -1}}),
        (lambda: m.len(), {"AggExpression": "Len"}),
    ],
)
def test_functions_build_their_expressions(call, expected):
    result = call()
    assert type(result) is m.Expression
    # left_col and right_col are read only in the columns of with_columns_from.
    assert json.loads(compact_json(result)) == expected


def test_an_aware_datetime_keeps_its_wall_clock_fields():
    zone = datetime.timezone(datetime.timedelta(hours=5, minutes=30))
    aware = datetime.datetime(2025, 1, 31, 10, 30, tzinfo=zone)
    assert tree(m.lit_datetime(aware)) == value("DateTime", "2025-01-31T10:30:00")
    assert tree(m.lit_value(aware)) == value("DateTime", "2025-01-31T10:30:00")


@pytest.mark.parametrize(
    "given, expected",
    [
        (True, value("Bool", True)),
        (False, value("Bool", False)),
        (1, value("Int", 1)),
        (-(2**63), value("Int", -(2**63))),
        (Index(3), value("Int", 3)),
        (1.0, value("Dec", 1.0)),
        (2**70, value("Dec", float(2**70))),
        (decimal.Decimal("2.5"), value("Dec", 2.5)),
        (Real(), value("Dec", 0.25)),
        ("1.5", value("String", "1.5")),
        ("", value("String", "")),
        (datetime.date(2024, 2, 29), value("Date", "2024-02-29")),
        (datetime.datetime(2024, 2, 29, 1, 2, 3), value("DateTime", "2024-02-29T01:02:03")),
    ],
)
def test_lit_value_picks_the_kind_from_the_python_type(given, expected):
    assert tree(m.lit_value(given)) == expected


class ShiftedDate(datetime.date):
    """A date whose fields say something the date library refuses."""

    @property
    def day(self):
        return 30


class ShiftedDatetime(datetime.datetime):
    @property
    def hour(self):
        return 24


class HugeYearDate(datetime.date):
    @property
    def year(self):
        return 40000


class TextMonthDate(datetime.date):
    @property
    def month(self):
        return "2"


NOT_FINITE = "Cannot make a literal of the float {}: NaN and infinite values cannot be written to JSON"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: m.col(1), TypeError, "argument 'name': 'int' object cannot be converted to 'PyString'"),
        (lambda: m.left_col(None), TypeError, "argument 'name': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda: m.right_col(b"x"), TypeError, "argument 'name': 'bytes' object cannot be converted to 'PyString'"),
        (lambda: m.lit_str(1), TypeError, "argument 'value': 'int' object cannot be converted to 'PyString'"),
        (lambda: m.lit_int(1.5), TypeError, "argument 'value': 'float' object cannot be interpreted as an integer"),
        (lambda: m.lit_int("1"), TypeError, "argument 'value': 'str' object cannot be interpreted as an integer"),
        (lambda: m.lit_int(2**63), OverflowError, "int too big to convert"),
        (lambda: m.lit_int(-(2**63) - 1), OverflowError, "int too big to convert"),
        (lambda: m.lit_float("1.5"), TypeError, "argument 'value': must be real number, not str"),
        (lambda: m.lit_float(10**400), OverflowError, "int too large to convert to float"),
        (lambda: m.lit_float(math.nan), ValueError, NOT_FINITE.format("nan")),
        (lambda: m.lit_float(math.inf), ValueError, NOT_FINITE.format("inf")),
        (lambda: m.lit_float(-math.inf), ValueError, NOT_FINITE.format("-inf")),
        (lambda: m.lit_value(math.nan), ValueError, NOT_FINITE.format("nan")),
        (lambda: m.lit_value(decimal.Decimal("-Infinity")), ValueError, NOT_FINITE.format("-inf")),
        (lambda: m.lit_bool(1), TypeError, "argument 'value': 'int' object cannot be converted to 'PyBool'"),
        (lambda: m.lit_bool(None), TypeError, "argument 'value': 'NoneType' object cannot be converted to 'PyBool'"),
        (lambda: m.lit_date("2025-01-31"), TypeError, "lit_date() requires a datetime.date object"),
        (lambda: m.lit_date(None), TypeError, "lit_date() requires a datetime.date object"),
        (lambda: m.lit_datetime(datetime.date(2025, 1, 31)), TypeError, "lit_datetime() requires a datetime.datetime object"),
        (lambda: m.lit_date(ShiftedDate(2023, 2, 1)), ValueError, "Invalid date: parameter 'day' with value 30 is not in the required range of 1..=28"),
        (lambda: m.lit_value(ShiftedDate(2024, 2, 1)), ValueError, "Invalid date: parameter 'day' with value 30 is not in the required range of 1..=29"),
        (lambda: m.lit_datetime(ShiftedDatetime(2024, 1, 1)), ValueError, "Invalid datetime: parameter 'hour' with value 24 is not in the required range of 0..=23"),
        (lambda: m.lit_date(HugeYearDate(2024, 1, 1)), OverflowError, "out of range integral type conversion attempted"),
        (lambda: m.lit_date(TextMonthDate(2024, 1, 1)), TypeError, "'str' object cannot be interpreted as an integer"),
        (lambda: m.lit_value(None), TypeError, "lit() accepts int, float, str, bool, date, or datetime"),
        (lambda: m.lit_value([1]), TypeError, "lit() accepts int, float, str, bool, date, or datetime"),
        (lambda: m.lit_value(datetime.time(1, 2)), TypeError, "lit() accepts int, float, str, bool, date, or datetime"),
        (lambda: m.lit_value(10**400), TypeError, "lit() accepts int, float, str, bool, date, or datetime"),
        (lambda: m.row_index(1.5), TypeError, "argument 'offset': 'float' object cannot be interpreted as an integer"),
        (lambda: m.row_index(2**63), OverflowError, "int too big to convert"),
        (lambda: m.len(1), TypeError, "len() takes no arguments (1 given)"),
        (lambda: m.col(), TypeError, "col() missing 1 required positional argument: 'name'"),
        (lambda: m.lit_int(value=1, other=2), TypeError, "lit_int() got an unexpected keyword argument 'other'"),
    ],
)
def test_errors(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message
    assert type(raised.value) is error


@pytest.mark.parametrize(
    "call, cause",
    [
        (lambda: m.col(1), "'int' object cannot be converted to 'PyString'"),
        (lambda: m.lit_int(1.5), "'float' object cannot be interpreted as an integer"),
        (lambda: m.lit_bool(0), "'int' object cannot be converted to 'PyBool'"),
    ],
)
def test_argument_errors_keep_the_conversion_error_as_cause(call, cause):
    with pytest.raises(TypeError) as raised:
        call()
    assert type(raised.value.__cause__) is TypeError
    assert str(raised.value.__cause__) == cause


def test_signatures_and_docstrings():
    assert m.col.__text_signature__ == "(name)"
    assert m.row_index.__text_signature__ == "(offset=None)"
    assert m.len.__text_signature__ == "()"
    assert m.col.__doc__ == "Create a column reference expression"
    assert m.lit_value.__doc__ == (
        "Create a literal expression from various Python types\n\nAccepts: int, float, str, bool, date, datetime"
    )
    assert m.len.__doc__.startswith(
        "Create an expression that returns the number of rows (length) in the current context.\n\n"
    )
    assert m.left_col.__doc__.startswith(
        "Create a column reference to a column from the left table in a join context.\n\n"
    )
    assert '"__RIGHT__"' in m.right_col.__doc__


def test_the_row_count_is_published_as_py_len():
    signature_json = c_function("orvik_signature_json")
    signature_json.restype = ctypes.c_char_p
    records = json.loads(signature_json())
    functions = {r["name"] for r in records if r["kind"] == "function"}
    assert "py_len" in functions and "len" not in functions
    assert {"col", "left_col", "right_col", "lit_value", "row_index", "when_condition"} <= functions


def test_a_star_import_binds_len_to_the_row_count():
    scope = {}
    exec("from _orvik_ext import *", scope)
    assert scope["len"] is m.len
    assert tree(scope["len"]()) == {"AggExpression": "Len"}
