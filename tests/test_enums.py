"""The string enums DataType and JoinMode and the marker protocol that turns
`data_type` and `join_mode` arguments into the core enums."""

import ctypes
import enum
import pickle

import pytest

import _orvik_ext as m
from native_hooks import hook

# The conversions bound as the one argument `data_type` or `join_mode` of a
# declaration, as every module function and method binds them; they return
# the core enum's number.
extract_data_type = hook("orvik_test_extract_data_type", ctypes.py_object)
extract_join_mode = hook("orvik_test_extract_join_mode", ctypes.py_object)

DATA_TYPES = ["Int", "Float", "String", "Bool", "Date", "DateTime"]
JOIN_MODES = ["Left", "Right", "Inner", "Cross", "Full", "Semi", "Anti"]


class Marked:
    """A user class carrying the data-type marker, with any `value`."""

    _orvik_datatype_marker = False  # only the attribute's presence counts

    def __init__(self, value):
        self.value = value


class MarkedJoin:
    _orvik_join_mode_marker = None

    def __init__(self, value):
        self.value = value


class MarkedWithoutValue:
    _orvik_datatype_marker = True

    @property
    def value(self):
        raise KeyError("no value here")


class InstanceMarked(str):
    """A text whose instance, not its class, carries the marker."""


def instance_marked(text):
    obj = InstanceMarked(text)
    obj._orvik_datatype_marker = True
    obj.value = "Int"
    return obj


@pytest.mark.parametrize(
    "enum_class, names, marker",
    [
        (m.DataType, DATA_TYPES, "_orvik_datatype_marker"),
        (m.JoinMode, JOIN_MODES, "_orvik_join_mode_marker"),
    ],
)
def test_enums_are_string_enums_named_after_their_members(enum_class, names, marker):
    assert issubclass(enum_class, enum.StrEnum)
    assert [member.name for member in enum_class] == names
    assert [member.value for member in enum_class] == names
    assert all(isinstance(member, str) for member in enum_class)
    assert getattr(enum_class, marker) is True
    assert enum_class.__module__ == "_orvik_ext"
    assert pickle.loads(pickle.dumps(enum_class[names[0]])) is enum_class[names[0]]


def test_members_compare_and_look_up_as_their_texts():
    assert m.DataType.Bool == "Bool"
    assert m.DataType("Bool") is m.DataType.Bool
    assert len(m.JoinMode) == 7


@pytest.mark.parametrize(
    "value, expected",
    [
        *[(member, number) for number, member in enumerate(m.DataType)],
        *[(name, number) for number, name in enumerate(DATA_TYPES)],
        (Marked("Float"), 1),
        (instance_marked("DateTime"), 5),  # a text: its own text counts, not its `value`
    ],
)
def test_data_types_convert(value, expected):
    assert extract_data_type(value) == expected


@pytest.mark.parametrize(
    "value, expected",
    [
        *[(member, number) for number, member in enumerate(m.JoinMode)],
        *[(name, number) for number, name in enumerate(JOIN_MODES)],
        (MarkedJoin("Semi"), 5),
    ],
)
def test_join_modes_convert(value, expected):
    assert extract_join_mode(value) == expected


@pytest.mark.parametrize(
    "value, message",
    [
        ("int", "Unknown datatype"),
        ("datetime", "Unknown datatype"),
        (" Int", "Unknown datatype"),
        ("", "Unknown datatype"),
        (m.JoinMode.Left, "Unknown datatype"),  # no data-type marker; "Left" is no data type
        (Marked("Text"), "Unknown datatype"),
        (3, "Invalid datatype"),
        (None, "Invalid datatype"),
        (m.DataType, "Invalid datatype"),  # the class, not a member
        (instance_marked(""), "Unknown datatype"),
        (b"Int", "Invalid datatype"),
    ],
)
def test_data_type_value_errors(value, message):
    with pytest.raises(ValueError) as raised:
        extract_data_type(value)
    assert str(raised.value) == message
    assert type(raised.value) is ValueError


@pytest.mark.parametrize(
    "value, message",
    [
        ("left", "Unknown join mode"),
        (m.DataType.Date, "Unknown join mode"),
        (["Left"], "Invalid join mode"),
        (0, "Invalid join mode"),
    ],
)
def test_join_mode_value_errors(value, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        extract_join_mode(value)


@pytest.mark.parametrize(
    "extract, value, name",
    [(extract_data_type, Marked(2), "data_type"), (extract_join_mode, MarkedJoin(b"Left"), "join_mode")],
)
def test_a_marked_value_that_is_not_a_text_is_a_type_error_naming_the_argument(extract, value, name):
    with pytest.raises(TypeError) as raised:
        extract(value)
    assert str(raised.value).startswith(f"argument '{name}': ")
    assert isinstance(raised.value.__cause__, TypeError)
    assert str(raised.value) == f"argument '{name}': {raised.value.__cause__}"


def test_an_unreadable_value_passes_its_own_error():
    with pytest.raises(KeyError, match="no value here"):
        extract_data_type(MarkedWithoutValue())


@pytest.mark.parametrize("cls", [m.PyDataType, m.PyJoinMode])
def test_marker_classes_cannot_be_instantiated(cls):
    with pytest.raises(TypeError):
        cls()


def test_module_functions_convert_data_type_arguments_the_same_way():
    assert m.sql_column("c", m.DataType.DateTime, "v", "p").to_dict()["data_type"] == "DateTime"
    assert m.sql_column("c", Marked("Bool"), "v", "p").to_dict()["data_type"] == "Bool"
    with pytest.raises(ValueError, match="^Unknown datatype$"):
        m.sql_column("c", m.JoinMode.Left, "v", "p")
    with pytest.raises(TypeError, match="^argument 'data_type': "):
        m.http_column("c", Marked(2), "v", {})
