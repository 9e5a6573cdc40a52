"""The binding layer as every function and method meets it: argument binding,
the argument converters and their error forms, classes Python cannot make
or extend."""

import collections
import ctypes
import inspect
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _orvik_ext as m
from _orvik_ext import NodeMetadata, TableBuilder
from conftest import on_small_stack
from engine_stand_in import StandIn
from native_hooks import hook


def python_twin(function):
    """A Python function with the same name and parameters, whose binding
    errors are CPython's own."""
    parameters = inspect.signature(function).parameters
    namespace = {}
    exec(f"def {function.__name__}({', '.join(str(p) for p in parameters.values())}): pass", namespace)
    return namespace[function.__name__]


def error_of(call):
    try:
        call()
    except Exception as e:  # noqa: BLE001 - the error is the result
        return type(e), str(e)
    return None


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {}),
        (("a", "Int", "v"), {}),
        (("a",), {"data_view": "v"}),
        (("a", "Int", "v", "p", "extra"), {}),
        (("a", "Int", "v", "p"), {"name": "b"}),
        (("a", "Int", "v", "p"), {"bogus": 1}),
        ((), {"name": "a", "data_type": "Int", "data_view": "v", "sql_projection": "p", "x": 1}),
    ],
)
def test_binding_errors_are_cpythons(args, kwargs):
    expected = error_of(lambda: python_twin(m.sql_column)(*args, **kwargs))
    assert expected is not None and expected[0] is TypeError
    assert error_of(lambda: m.sql_column(*args, **kwargs)) == expected


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: NodeMetadata(None, None, None), "NodeMetadata() takes from 0 to 2 positional arguments but 3 were given"),
        (lambda: NodeMetadata(None, exclude_from_output=None), "NodeMetadata() got multiple values for argument 'exclude_from_output'"),
        (lambda: NodeMetadata(flag=True), "NodeMetadata() got an unexpected keyword argument 'flag'"),
        (lambda: TableBuilder([]).limit(), "TableBuilder.limit() missing 1 required positional argument: 'limit'"),
        (lambda: TableBuilder([]).limit(1, 2), "TableBuilder.limit() takes 1 positional argument but 2 were given"),
        (lambda: TableBuilder([]).offset_limit(offset=1), "TableBuilder.offset_limit() missing 1 required positional argument: 'limit'"),
        (lambda: TableBuilder(), "TableBuilder() missing 1 required positional argument: 'source_nodes'"),
        (lambda: m.reset_native_log_filter(None), "reset_native_log_filter() takes no arguments (1 given)"),
    ],
)
def test_binding_errors_of_constructors_methods_and_functions_without_parameters(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def test_every_parameter_may_be_given_by_name_in_any_order():
    node = m.sql_column(sql_projection="p", data_view="v", data_type="Int", name="n")
    assert node.name() == "n"
    table = TableBuilder(source_nodes=[node]).offset_limit(limit=2, offset=1)
    assert table.list_current_columns() == ["n"]


class Index:
    """An integer through `__index__` only."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


class Text(str):
    pass


class Items(collections.abc.Sequence):
    def __init__(self, *items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


def source(name="a"):
    return m.sql_column(name, "Int", "v", "p")


@pytest.mark.parametrize(
    "call",
    [
        lambda: NodeMetadata(True, Text("user")),
        lambda: NodeMetadata(np.bool_(False)),
        lambda: NodeMetadata(np.True_),
        lambda: m.sql_column(Text("a"), Text("Int"), Text("v"), Text("p")),
        lambda: TableBuilder([source()]).limit(Index(3)),
        lambda: TableBuilder([source()]).offset(Index(-(2**63))),
        lambda: TableBuilder([source()]).limit(2**32 - 1),
        lambda: TableBuilder((source(),)),
        lambda: TableBuilder(Items(source())),
        lambda: TableBuilder([source()]).select_columns(Items(Text("a"))),
        lambda: TableBuilder([source()]).rename_multiple([collections.namedtuple("P", "a b")("a", "b")]),
    ],
)
def test_accepted_argument_forms(call):
    call()


@pytest.mark.parametrize(
    "call, argument, cause",
    [
        (lambda: NodeMetadata(1), "exclude_from_output", "'int' object cannot be converted to 'PyBool'"),
        (lambda: NodeMetadata(0), "exclude_from_output", "'int' object cannot be converted to 'PyBool'"),
        (lambda: NodeMetadata(np.int64(1)), "exclude_from_output", "'int64' object cannot be converted to 'PyBool'"),
        (lambda: NodeMetadata(source=b"x"), "source", "'bytes' object cannot be converted to 'PyString'"),
        (lambda: TableBuilder([source()]).limit(1.0), "limit", "'float' object cannot be interpreted as an integer"),
        (lambda: TableBuilder([source()]).limit("1"), "limit", "'str' object cannot be interpreted as an integer"),
        (lambda: TableBuilder([source()]).limit(Index(1.5)), "limit", None),
        (lambda: TableBuilder("ab"), "source_nodes", "Can't extract `str` to `Vec`"),
        (lambda: TableBuilder({}), "source_nodes", "'dict' object cannot be converted to 'Sequence'"),
        (lambda: TableBuilder(s for s in [source()]), "source_nodes", "'generator' object cannot be converted to 'Sequence'"),
        (lambda: TableBuilder([source()]).select_columns(Text("a")), "columns", "Can't extract `str` to `Vec`"),
        (lambda: TableBuilder([source()]).rename_multiple([["a", "b"]]), "rename_tuples", "'list' object cannot be converted to 'PyTuple'"),
        # A TypeError of user code run by a conversion is wrapped as well.
        (lambda: TableBuilder([source()]).limit(Index(TypeError("from __index__"))), "limit", "from __index__"),
        # Its text whole: past a NUL, and with a lone surrogate UTF-8 cannot carry.
        (lambda: TableBuilder([source()]).limit(Index(TypeError("bad\x00value"))), "limit", "bad\x00value"),
        (lambda: TableBuilder([source()]).limit(Index(TypeError("bad\udcffvalue"))), "limit", "bad\udcffvalue"),
    ],
)
def test_type_errors_of_conversions_name_the_argument_and_keep_the_cause(call, argument, cause):
    with pytest.raises(TypeError) as raised:
        call()
    error = raised.value
    assert type(error.__cause__) is TypeError
    assert str(error) == f"argument '{argument}': {error.__cause__}"
    if cause is not None:
        assert str(error.__cause__) == cause
    assert error.__suppress_context__


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: TableBuilder([source()]).limit(-1), OverflowError, None),
        (lambda: TableBuilder([source()]).limit(2**32), OverflowError, None),
        (lambda: TableBuilder([source()]).offset(2**63), OverflowError, None),
        (lambda: TableBuilder([source()]).limit(Index(-1)), OverflowError, None),
        (lambda: TableBuilder([source()]).limit(Index(ValueError("bad index"))), ValueError, "bad index"),
        (lambda: TableBuilder([source()]).limit(Index(KeyError("k"))), KeyError, "'k'"),
        (lambda: TableBuilder([source()]).rename_multiple([("a",)]), ValueError, "expected tuple of length 2, but got tuple of length 1"),
        (lambda: TableBuilder([source()]).rename_multiple([("a", "b", "c")]), ValueError, "expected tuple of length 2, but got tuple of length 3"),
        (lambda: m.sql_column("a", "int", "v", "p"), ValueError, "Unknown datatype"),
    ],
)
def test_other_conversion_errors_pass_unchanged(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert not str(raised.value).startswith("argument ")
    if message is not None:
        assert str(raised.value) == message


def test_a_wrapped_error_keeps_its_cause_inside_an_exception_handler():
    try:
        raise KeyError("being handled")
    except KeyError:
        with pytest.raises(TypeError) as raised:
            NodeMetadata(source=1)
    assert raised.value.__context__ is raised.value.__cause__


# Run in a child process: an error set without the interpreter lock would
# crash the interpreter that sets it.
RAISED_WITH_THE_LOCK_RELEASED = textwrap.dedent("""
    import ctypes, sys
    sys.path[:0] = sys.argv[1:]
    import _orvik_ext
    throwing = ctypes.PyDLL(_orvik_ext.__file__).orvik_test_without_gil_throwing
    throwing.restype = ctypes.py_object
    try:
        throwing()
    except ValueError as error:
        print(error)
""")


def test_a_failure_with_the_interpreter_lock_released_is_raised_with_it_held(hooks_built):
    result = subprocess.run([sys.executable, "-c", RAISED_WITH_THE_LOCK_RELEASED, *sys.path],
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout) == (
        0, "thrown with the interpreter lock released\n"), result.stderr


# An internal failure whose exception brings no message of its own names
# its type, and the method or function it failed in when there is one; it
# stays a PanicException, which `except Exception` does not catch.
@pytest.mark.parametrize("which, message", [
    (0, "internal failure in Hooks.fail: an exception of type "
        "(anonymous namespace)::UnexplainedFailure"),
    (1, "internal failure in Hooks.fail: an exception of type (anonymous namespace)::EmptyMessage"),
    (2, "internal failure: an exception of type (anonymous namespace)::UnexplainedFailure"),
    (3, "internal failure in fail: an exception of type (anonymous namespace)::UnexplainedFailure"),
])
def test_an_internal_failure_without_a_message_names_what_failed(which, message):
    throwing = hook("orvik_test_throw_unexplained", ctypes.c_int)
    with pytest.raises(BaseException) as raised:
        throwing(which)
    assert type(raised.value).__name__ == "PanicException"
    assert not isinstance(raised.value, Exception)
    assert str(raised.value) == message


def test_a_failed_conversion_leaves_the_object_unchanged():
    table = TableBuilder([source("a"), source("b")])
    before = table.build_json()
    with pytest.raises(TypeError):
        table.offset_limit(1, "2")
    with pytest.raises(OverflowError):
        table.offset_limit(1, -2)
    assert table.list_current_columns() == ["a", "b"]
    assert len(table.build_json()) == len(before)


# ---- classes ----------------------------------------------------------------

NO_CONSTRUCTOR = [
    "PyDataType",
    "PyJoinMode",
    "Expression",
    "Condition",
    "WhenBuilder",
    "ThenBuilder",
    "ChainedWhenBuilder",
    "ForkContext",
    "ForkBranchBuilder",
    "PartitionContext",
    "PartitionBranchBuilder",
    "BreakdownBuilder",
    "UnpivotBuilder",
]


def exported_classes():
    return sorted({name for name in m.__all__ if isinstance(getattr(m, name), type)})


@pytest.mark.parametrize("name", NO_CONSTRUCTOR)
def test_classes_without_a_constructor_cannot_be_called(name):
    cls = getattr(m, name)
    with pytest.raises(TypeError, match="^cannot create '_orvik_ext.{}' instances$".format(name)):
        cls()


@pytest.mark.parametrize("name", exported_classes())
def test_no_class_but_source_node_can_be_subclassed(name):
    cls = getattr(m, name)

    def subclass():
        class Sub(cls):
            pass

        return Sub

    if name == "SourceNode":
        assert issubclass(subclass(), cls)
        return
    with pytest.raises(TypeError):
        subclass()


@pytest.mark.parametrize("name", exported_classes())
def test_classes_live_in_the_module(name):
    assert getattr(m, name).__module__ == "_orvik_ext"


# ---- deep input and long chains of objects ---------------------------------------
# Each runs on a thread with a small stack: nothing may recurse once per level.

DEEP = 100_000


def nested(opening, inner, closing, depth=DEEP):
    return opening * depth + inner + closing * depth


def node_document(spec, metadata="{}"):
    return '[{"name":"n","spec":%s,"metadata":%s}]' % (spec, metadata)


def derived_node(condition):
    rule = '{"condition":%s,"on_match":{"Value":{"Int":1}},"priority":null}' % condition
    rule_set = '{"rules":[%s],"default":{"Value":{"Int":0}}}' % rule
    return node_document('{"type":"DerivedNode","rule_set":%s,"depend_on":[],"column_name":"c"}' % rule_set)


UNION = '{"type":"Union","inputs":[],"columns":null}'


def execute_nodes(document):
    # Refused while it is read: nothing is sent to the port.
    return error_of(lambda: m.execute_nodes(document, "n", config=m.OrvikConfig(url="http://127.0.0.1:9")))


json_answer_to_python = hook("orvik_test_json_answer_to_python", ctypes.c_char_p, ctypes.c_ssize_t)


def json_answer(text):
    value, depth = json_answer_to_python(text.encode(), len(text)), 0
    while isinstance(value, (list, dict)):
        value, depth = (value[0] if isinstance(value, list) else value["a"]), depth + 1
    return depth


def executed_answer(body):
    with StandIn(lambda request: (200, {"Content-Type": "application/json"}, body.encode())) as engine:
        return error_of(lambda: TableBuilder([]).execute(config=m.OrvikConfig(url=engine.url)))


def deep_list():
    value = 1
    for _ in range(DEEP):
        value = [value]
    return value


# Built and freed on the main thread, never on a small stack: CPython may
# free nested lists recursively (3.13.0 does), which no small stack survives.
DEEP_PARAMS = {"v": deep_list()}


def chain(step):
    """Builds DEEP objects, each holding the one before, and frees them."""
    held = TableBuilder([source()])
    for _ in range(DEEP):
        held = step(held)
    del held
    return "freed"


def partition_step(held):
    return held.partition().create_branch(m.col("a") > m.lit_int(0))


def fork_step(held):
    return held.fork().add_branch()


# A chain of DEEP steps takes about a minute of CPU against the sanitized
# module; with every test stage of a two-core run sharing the cores, it gets a
# quarter of one, which the default limit does not cover.
LONG_CHAIN = pytest.mark.timeout(900)

RECURSION = (ValueError, "Failed to parse nodes JSON: recursion limit exceeded")
NESTING = (ValueError, "Nesting deeper than 10000 levels of lists and dicts cannot be converted to JSON")


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: execute_nodes(nested("[", "1", "]")), (ValueError, "Failed to parse nodes JSON: invalid type")),
        (lambda: execute_nodes(node_document(nested('{"a":', "1", "}"))), RECURSION),
        (lambda: execute_nodes(derived_node(nested('{"Not":', '"True"', "}"))), RECURSION),
        (lambda: execute_nodes(node_document(UNION, nested('{"x":', "[]", "}"))), RECURSION),
        # Answers are read as deep as the reader allows, 10,000 levels.
        (lambda: json_answer(nested("[", "1", "]", 10_000)), 10_000),
        (lambda: json_answer(nested('{"a":', "1", "}", 10_000)), 10_000),
        (lambda: executed_answer('{"result":%s}' % nested("[", "1", "]")),
         (RuntimeError, "API request failed: Failed to parse JSON response: recursion limit exceeded")),
        (lambda: error_of(lambda: m.http_column("c", "Int", "dv", DEEP_PARAMS)), NESTING),
        (lambda: error_of(lambda: TableBuilder([]).execute(DEEP_PARAMS, m.OrvikConfig(url="http://127.0.0.1:9"))), NESTING),
        pytest.param(lambda: chain(partition_step), "freed", marks=LONG_CHAIN),
        pytest.param(lambda: chain(fork_step), "freed", marks=LONG_CHAIN),
    ],
    ids=[
        "node document", "node spec", "node condition", "node metadata", "answer lists", "answer dicts",
        "executed answer", "params of a column", "params of a call", "partition chain", "fork chain",
    ],
)
def test_deep_input_and_long_chains_need_no_deep_stack(call, expected):
    results = on_small_stack(call)
    assert len(results) == 1
    result = results[0]
    if isinstance(expected, tuple):
        assert result[0] is expected[0] and result[1].startswith(expected[1]), result
    else:
        assert result == expected
