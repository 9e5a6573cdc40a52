"""TableBuilder: construction, readers, build_json and the column operations."""

import ctypes
import functools
import inspect
import json
import operator
import os
import re
import subprocess
import sys
import textwrap
import threading

import pytest

import _orvik_ext as m
from _orvik_ext import TableBuilder, col
from expression_trees import ref
from native_hooks import hook
from table_helpers import CallsBack, int_columns

TABLE = "tbl_from_source_nodes_@XXXXXXX"


def builder(*names):
    return TableBuilder(int_columns(*(names or ("a", "b", "c"))))


def operations(graph, table):
    return graph(table)[-1]["spec"]["table_operations"]


# ---- construction and readers ---------------------------------------------

def test_source_nodes_become_nodes_read_by_one_table(graph):
    table = TableBuilder([m.sql_column("a", "Int", "dv", "x"), m.http_column("h", "Bool", "web", {"q": 1})])
    nodes = graph(table)
    assert [n["name"] for n in nodes] == ["a", "h", TABLE]
    assert nodes[0]["spec"] == {
        "type": "SqlValueNode",
        "sql_projection": "x",
        "data_view_name": "dv",
        "data_type": "Int",
        "column_name": "a",
    }
    assert nodes[1]["spec"] == {
        "type": "HttpValueNode",
        "params": {"q": 1},
        "data_view_name": "web",
        "data_type": "Bool",
        "column_name": "h",
    }
    assert nodes[2]["spec"] == {
        "type": "Table",
        "value_nodes": ["a", "h"],
        "table_operations": [{"Select": [["a", ref("a")], ["h", ref("h")]]}],
    }
    assert "metadata" not in nodes[0]
    assert table.current_table_name().startswith("tbl_from_source_nodes_@")
    assert table.list_current_columns() == ["a", "h"]


def test_an_empty_builder_has_one_table_without_columns(graph):
    table = TableBuilder([])
    assert table.list_current_columns() == []
    assert graph(table) == [
        {"name": TABLE, "spec": {"type": "Table", "value_nodes": [], "table_operations": [{"Select": []}]}}
    ]


def test_sources_of_the_same_name_are_one_node_when_alike(graph):
    first, again = m.sql_column("a", "Int", "dv", "first"), m.sql_column("a", "Int", "dv", "first")
    nodes = graph(TableBuilder([first]).join(TableBuilder([again]), "Inner", [], "_again"))
    assert [n["name"] for n in nodes].count("a") == 1
    assert nodes[0]["spec"]["sql_projection"] == "first"
    # Another projection under the same name is refused (test_node_names.py).
    with pytest.raises(ValueError, match='named "a"'):
        TableBuilder((first, m.sql_column("a", "Int", "dv", "second")))


@pytest.mark.parametrize(
    "value, error, message",
    [
        ("ab", TypeError, "argument 'source_nodes': Can't extract `str` to `Vec`"),
        ([1], TypeError, "argument 'source_nodes': 'int' object cannot be converted to 'SourceNode'"),
        (None, TypeError, "argument 'source_nodes': 'NoneType' object cannot be converted to 'Sequence'"),
        ({"a": 1}, TypeError, "argument 'source_nodes': 'dict' object cannot be converted to 'Sequence'"),
    ],
)
def test_constructor_errors(value, error, message):
    with pytest.raises(error) as raised:
        TableBuilder(value)
    assert str(raised.value) == message
    assert isinstance(raised.value.__cause__, TypeError)
    assert str(raised.value.__cause__) == message.split(": ", 1)[1]


def test_build_json_leaves_the_builder_unchanged():
    table = builder()
    first = table.build_json()
    assert table.build_json() == first
    table.limit(1)
    assert table.build_json() != first
    assert table.build_json().startswith("[\n  {\n    \"name\": \"a\",")


def condition_chain(count):
    """`a > 0 & a > 1 & ...` folded from the left: as deep as it is long."""
    return functools.reduce(operator.and_, (col("a") > m.lit_int(i) for i in range(count)))


def available_memory():
    """MemAvailable of /proc/meminfo, in bytes."""
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no MemAvailable line")


@pytest.mark.parametrize(
    "make, depth",
    [
        (lambda: builder().filter(condition_chain(40)), 40),
        # Past the writer's first check point: a deep document is counted
        # there and written on into room for all of it; a broad one grows.
        (lambda: builder().filter(condition_chain(250)), 250),
        (lambda: builder(*(f"c{i}" for i in range(3000))), 2),
    ],
)
def test_a_document_keeps_the_indented_layout(make, depth):
    text = make().build_json()
    assert text == json.dumps(json.loads(text), indent=2)
    assert "\n" + " " * 2 * depth in text


def yearly_sales(year):
    return TableBuilder([m.sql_column("region", "String", "sales", "region"),
                         m.sql_column("amount", "Float", "sales", f"SUM(amount_{year})")])


# Unions of yearly tables and a sum over their amount, documents of 60 to
# 120 KiB: the writer's first check point (64 KiB) falls at each place of
# the last nodes, and its count of the rest ends on a different step each
# time (the union of 49 years with 14 terms ended on its closing bracket).
@pytest.mark.parametrize("years, terms", [*((49, terms) for terms in range(40)),
                                          *((years, 14) for years in range(40, 58) if years != 49)])
def test_documents_across_the_first_check_point_are_written(years, terms):
    table = yearly_sales(0)
    for year in range(1, years):
        table = TableBuilder.union([table, yearly_sales(year)])
    total = col("amount")
    for _ in range(terms):
        total = total + col("amount")
    text = table.with_column("z", total).build_json()
    assert text == json.dumps(json.loads(text), indent=2)


# A document past 32 MiB is written into the text block kept from the call
# before, when there is one: each is its own text, whole, with nothing of
# the other before or after it, and the same text again the next time.
def test_large_documents_in_turn_are_each_written_whole():
    shorter, longer = builder().filter(condition_chain(1000)), builder().filter(condition_chain(1100))
    tables = [shorter, longer, shorter, longer]
    texts = [table.build_json() for table in tables]
    assert 32 * 2**20 < len(texts[0]) < len(texts[1])
    for table, text in zip(tables, texts):
        assert f'"name": "{table.current_table_name()}"' in text
        assert text.endswith("\n]")
    assert texts[2] == texts[0]
    assert texts[3] == texts[1]


# Run in a child process of its own, whose resident memory is its own: it
# writes a document past 32 MiB, drops it and sits idle; prints the seconds
# until its anonymous resident memory is back within a few MiB of what it
# was before, or nothing past a minute.
IDLE_AFTER_A_LARGE_DOCUMENT = textwrap.dedent("""
    import functools, operator, sys, time
    sys.path[:0] = sys.argv[1:]
    from _orvik_ext import TableBuilder, col, lit_int, sql_column

    def anonymous_resident():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1]) * 1024

    table = TableBuilder([sql_column(n, "Int", "dv", n) for n in ("a", "b", "c")])
    table.filter(functools.reduce(operator.and_, (col("a") > lit_int(i) for i in range(1000))))
    small = TableBuilder([sql_column("a", "Int", "dv", "a")])
    small.build_json()
    before = anonymous_resident()
    size = len(table.build_json())
    assert size > 32 * 2**20, size
    start = time.monotonic()
    while time.monotonic() < start + 60:
        if anonymous_resident() < before + 8 * 2**20:
            print(round(time.monotonic() - start, 1))
            break
        time.sleep(0.1)
""")


# A large document's text block is kept for the calls that follow, and given
# back once the process has made none for a few seconds: a service watched
# by its resident memory does not keep its largest document's size for good.
# (The wait is a bound on a hang, no measure.)
@pytest.mark.skipif(os.environ.get("ORVIK_SANITIZED") == "1",
                    reason="AddressSanitizer keeps freed memory in its quarantine")
def test_an_idle_process_gives_a_large_documents_memory_back():
    result = subprocess.run([sys.executable, "-c", IDLE_AFTER_A_LARGE_DOCUMENT, *sys.path],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout, "the memory was not given back within a minute"
    assert float(result.stdout) < 60


@pytest.mark.parametrize(
    "count",
    [
        pytest.param(
            20_000,
            marks=pytest.mark.skipif(
                available_memory() > 28 * 10**9, reason="its 14.4 GB document and copy would fit"
            ),
        ),
        200_000,
    ],
)
def test_a_document_too_large_for_memory_is_refused_with_its_size(count):
    # The indentation alone grows with the square of the depth.
    table = builder().filter(condition_chain(count))
    with pytest.raises(MemoryError) as raised:
        table.build_json()
    found = re.fullmatch(
        r"The indented node document would take (\d+) bytes; with its Python copy that is more "
        r"than the (\d+) bytes of memory available",
        str(raised.value),
    )
    assert found, str(raised.value)
    size, memory = int(found[1]), int(found[2])
    # What is available moves with the machine's other work, so it cannot be
    # matched here; it is always less than all the memory there is.
    assert 0 < memory < os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    assert size > count * count > 0
    assert 2 * size > memory
    # The refusal leaves the builder as it was.
    assert table.list_current_columns() == ["a", "b", "c"]


build_json_with_memory = hook("orvik_test_build_json_with_memory", ctypes.py_object,
                              ctypes.c_ulonglong)


# build_json given the memory it finds: the text and its Python copy must
# both fit, so twice the text is the least that lets it through.
@pytest.mark.parametrize("spare, refused", [(0, False), (-1, True)])
def test_build_json_needs_memory_for_the_text_and_its_copy(spare, refused):
    table = builder().filter(condition_chain(3))
    text = table.build_json()
    size = len(text.encode())
    available = 2 * size + spare
    if not refused:
        assert build_json_with_memory(table, available) == text
        return
    with pytest.raises(MemoryError) as raised:
        build_json_with_memory(table, available)
    assert str(raised.value) == (
        f"The indented node document would take {size} bytes; with its Python copy that is "
        f"more than the {available} bytes of memory available")
    assert table.build_json() == text


def test_classes_and_methods_show_their_signatures():
    assert TableBuilder.__doc__ == "Main Python table builder with state management"
    assert TableBuilder.__text_signature__ == "(source_nodes)"
    assert TableBuilder.with_row_number.__text_signature__ == "($self, column_name, offset=None)"
    assert TableBuilder.offset_limit.__text_signature__ == "($self, offset, limit)"
    assert list(inspect.signature(TableBuilder.select).parameters) == ["self", "selections"]
    assert TableBuilder.with_row_number.__doc__.startswith("Add a row number column to the table")
    assert TableBuilder.select.__doc__.startswith("Select and optionally rename columns using expressions")
    assert TableBuilder.limit.__doc__.endswith("The same builder, changed in place, so that calls chain.")


# ---- operations, as build_json writes them ---------------------------------

@pytest.mark.parametrize(
    "call, appended, columns",
    [
        (lambda t: t.limit(0), {"Limit": {"offset": None, "limit": 0}}, "abc"),
        (lambda t: t.limit(4294967295), {"Limit": {"offset": None, "limit": 4294967295}}, "abc"),
        (lambda t: t.offset(-5), {"Limit": {"offset": -5, "limit": None}}, "abc"),
        (lambda t: t.offset(2**63 - 1), {"Limit": {"offset": 2**63 - 1, "limit": None}}, "abc"),
        (lambda t: t.offset_limit(2, 3), {"Limit": {"offset": 2, "limit": 3}}, "abc"),
        (lambda t: t.offset_limit(limit=3, offset=-2), {"Limit": {"offset": -2, "limit": 3}}, "abc"),
        (lambda t: t.drop("a"), {"Select": [["b", ref("b")], ["c", ref("c")]]}, "bc"),
        (lambda t: t.drop(["a"]), {"Select": [["b", ref("b")], ["c", ref("c")]]}, "bc"),
        (lambda t: t.drop(("c", "a", "zz")), {"Select": [["b", ref("b")]]}, "b"),
        (lambda t: t.drop("zz"), {"Select": [["a", ref("a")], ["b", ref("b")], ["c", ref("c")]]}, "abc"),
        (lambda t: t.select_columns(["c", "a"]), {"Select": [["c", ref("c")], ["a", ref("a")]]}, "ca"),
        (lambda t: t.select_columns([]), {"Select": []}, ""),
        (lambda t: t.rename("a", "x"), {"Select": [["x", ref("a")], ["b", ref("b")], ["c", ref("c")]]}, "xbc"),
        (
            lambda t: t.rename_multiple([("a", "b"), ("b", "c"), ("c", "a")]),
            {"Select": [["b", ref("a")], ["c", ref("b")], ["a", ref("c")]]},
            "bca",
        ),
        (lambda t: t.rename_multiple([]), {"Select": [["a", ref("a")], ["b", ref("b")], ["c", ref("c")]]}, "abc"),
        (lambda t: t.with_column("a", col("c")), {"WithColumns": [["a", ref("c")]]}, "bca"),
        (lambda t: t.with_column("n", col("c")), {"WithColumns": [["n", ref("c")]]}, "abcn"),
        (lambda t: t.with_row_number("r"), {"WithRowNumber": ["r", None]}, "abcr"),
        (lambda t: t.with_row_number("r", 1), {"WithRowNumber": ["r", 1]}, "abcr"),
        (lambda t: t.with_row_number("r", offset=None), {"WithRowNumber": ["r", None]}, "abcr"),
        (
            lambda t: t.filter(col("a")),
            {"Filter": {"Equals": [ref("a"), {"Value": {"Bool": True}}, False]}},
            "abc",
        ),
        (
            lambda t: t.filter(col("a") > m.lit_int(1)),
            {"Filter": {"Greater": [ref("a"), {"Value": {"Int": 1}}]}},
            "abc",
        ),
        (lambda t: t.select([("a", "x")]), {"Select": [["x", ref("a")]]}, "x"),
        (
            lambda t: t.select([(col("b"), "y"), ("a", "a")]),
            {"Select": [["y", ref("b")], ["a", ref("a")]]},
            "ya",
        ),
        (lambda t: t.select([]), {"Select": []}, ""),
    ],
)
def test_each_operation_appends_its_table_operation(graph, call, appended, columns):
    table = builder()
    assert call(table) is table
    ops = operations(graph, table)
    assert len(ops) == 2 and ops[1] == appended
    assert table.list_current_columns() == list(columns)


def test_operations_accumulate_on_the_same_builder(graph):
    table = builder()
    result = table.filter(col("a")).limit(1).limit(2).rename("a", "z").with_column("s", col("b"))
    assert result is table
    kinds = [next(iter(op)) for op in operations(graph, table)]
    assert kinds == ["Select", "Filter", "Limit", "Limit", "Select", "WithColumns"]
    assert table.list_current_columns() == ["z", "b", "c", "s"]


def test_expressions_are_copied_in():
    expression = col("a")
    table = builder().with_column("x", expression)
    before = table.build_json()
    expression + col("b")  # building more from the object changes nothing built
    assert table.build_json() == before


# ---- errors -------------------------------------------------------------------

@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda t: t.drop(1), TypeError, "drop 'columns' parameter must be a string or list of strings"),
        (lambda t: t.drop([1]), TypeError, "drop 'columns' parameter must be a string or list of strings"),
        (lambda t: t.drop(None), TypeError, "drop 'columns' parameter must be a string or list of strings"),
        (lambda t: t.select_columns("a"), TypeError, "argument 'columns': Can't extract `str` to `Vec`"),
        (lambda t: t.select_columns([1]), TypeError, "argument 'columns': 'int' object cannot be converted to 'PyString'"),
        (lambda t: t.select_columns({"a"}), TypeError, "argument 'columns': 'set' object cannot be converted to 'Sequence'"),
        (lambda t: t.select([(1, "b")]), TypeError, "select() expects tuples of (Expression or str, str)"),
        (lambda t: t.select([("a", "x"), (None, "b")]), TypeError, "select() expects tuples of (Expression or str, str)"),
        (lambda t: t.select([["a", "b"]]), TypeError, "argument 'selections': 'list' object cannot be converted to 'PyTuple'"),
        (lambda t: t.select([("a",)]), ValueError, "expected tuple of length 2, but got tuple of length 1"),
        (lambda t: t.select([("a", "b", "c")]), ValueError, "expected tuple of length 2, but got tuple of length 3"),
        (lambda t: t.select([(1, 2)]), TypeError, "argument 'selections': 'int' object cannot be converted to 'PyString'"),
        (lambda t: t.rename(1, "b"), TypeError, "argument 'old_name': 'int' object cannot be converted to 'PyString'"),
        (lambda t: t.rename("a", None), TypeError, "argument 'new_name': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda t: t.rename_multiple([("a",)]), ValueError, "expected tuple of length 2, but got tuple of length 1"),
        (lambda t: t.rename_multiple([("a", 1)]), TypeError, "argument 'rename_tuples': 'int' object cannot be converted to 'PyString'"),
        (lambda t: t.rename_multiple("ab"), TypeError, "argument 'rename_tuples': Can't extract `str` to `Vec`"),
        (lambda t: t.with_column("x", "a"), TypeError, "argument 'expression': 'str' object cannot be converted to 'Expression'"),
        (lambda t: t.with_column(None, col("a")), TypeError, "argument 'column_name': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda t: t.filter(1), TypeError, "argument 'expr': 'int' object cannot be converted to 'Expression'"),
        (lambda t: t.filter(True), TypeError, "argument 'expr': 'bool' object cannot be converted to 'Expression'"),
        (lambda t: t.limit(-1), OverflowError, None),
        (lambda t: t.limit(4294967296), OverflowError, None),
        (lambda t: t.limit("1"), TypeError, "argument 'limit': 'str' object cannot be interpreted as an integer"),
        (lambda t: t.limit(1.0), TypeError, "argument 'limit': 'float' object cannot be interpreted as an integer"),
        (lambda t: t.offset(2**63), OverflowError, None),
        (lambda t: t.offset(-(2**63) - 1), OverflowError, None),
        (lambda t: t.offset_limit(1, -1), OverflowError, None),
        (lambda t: t.offset_limit("x", -1), TypeError, "argument 'offset': 'str' object cannot be interpreted as an integer"),
        (lambda t: t.with_row_number("r", -1), OverflowError, None),
        (lambda t: t.limit(), TypeError, "TableBuilder.limit() missing 1 required positional argument: 'limit'"),
        (lambda t: t.rename("a"), TypeError, "TableBuilder.rename() missing 1 required positional argument: 'new_name'"),
        (lambda t: t.limit(1, 2), TypeError, "TableBuilder.limit() takes 1 positional argument but 2 were given"),
        (lambda t: t.limit(1, limit=2), TypeError, "TableBuilder.limit() got multiple values for argument 'limit'"),
        (lambda t: t.limit(count=2), TypeError, "TableBuilder.limit() got an unexpected keyword argument 'count'"),
        (lambda t: t.build_json(1), TypeError, "TableBuilder.build_json() takes no arguments (1 given)"),
    ],
)
def test_errors_leave_the_builder_unchanged(call, error, message):
    table = builder()
    before = table.build_json()
    with pytest.raises(error) as raised:
        call(table)
    if message is not None:
        assert str(raised.value) == message
    assert table.build_json() == before


@pytest.mark.parametrize(
    "call, cause",
    [
        (lambda t: t.limit("1"), "'str' object cannot be interpreted as an integer"),
        (lambda t: t.with_column("x", 1), "'int' object cannot be converted to 'Expression'"),
        (lambda t: t.select_columns([1]), "'int' object cannot be converted to 'PyString'"),
    ],
)
def test_argument_errors_keep_the_conversion_error_as_cause(call, cause):
    with pytest.raises(TypeError) as raised:
        call(builder())
    assert type(raised.value.__cause__) is TypeError
    assert str(raised.value.__cause__) == cause


def test_receivers_of_another_class_are_refused():
    with pytest.raises(TypeError):
        TableBuilder.limit(object(), 1)


# ---- borrows ----------------------------------------------------------------

class SequenceCallingBack:
    def __init__(self, call):
        self.call = call

    def __len__(self):
        return 1

    def __getitem__(self, index):
        if index:
            raise IndexError(index)
        self.call()
        return "a"


@pytest.mark.parametrize(
    "operation, reentry, message",
    [
        (lambda t, arg: t.limit(arg), lambda t: t.limit(1), "Already borrowed"),
        (lambda t, arg: t.limit(arg), lambda t: t.build_json(), "Already borrowed"),
        (lambda t, arg: t.limit(arg), lambda t: t.current_table_name(), "Already mutably borrowed"),
        (lambda t, arg: t.with_row_number("r", arg), lambda t: t.list_current_columns(), "Already mutably borrowed"),
    ],
)
def test_conversions_run_while_the_builder_is_borrowed(operation, reentry, message):
    table = builder()
    before = table.build_json()
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        operation(table, CallsBack(lambda: reentry(table)))
    assert table.build_json() == before
    assert table.limit(5) is table  # the borrow was released


def test_a_sequence_argument_calling_back_meets_the_borrow():
    table = builder()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        table.select_columns(SequenceCallingBack(lambda: table.drop("a")))
    assert table.list_current_columns() == ["a", "b", "c"]


def test_a_builder_used_in_another_builder_call_is_free_again():
    table = builder()
    other = builder()
    table.select_columns(SequenceCallingBack(lambda: other.limit(1)))
    assert table.list_current_columns() == ["a"]


def test_builders_on_several_threads_are_independent(graph):
    tables = [builder() for _ in range(4)]

    def grow(table):
        for i in range(200):
            table.with_column(f"c{i}", col("a")).filter(col("b")).limit(i)

    threads = [threading.Thread(target=grow, args=(t,)) for t in tables]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(len(operations(graph, t)) == 601 for t in tables)
