"""UnpivotBuilder: the settings, into_table and the consumed state."""

import inspect

import pytest

import _orvik_ext as m
from _orvik_ext import DataType, TableBuilder, UnpivotBuilder
from table_helpers import exactly

INPUT = "tbl_from_source_nodes_@XXXXXXX"
UNPIVOT = "unpivot_@XXXXXXX"
CONSUMED = ("UnpivotBuilder already consumed: the table handed over to it went, unpivoted, into the TableBuilder "
            "that its into_table() returned; use that one")


def wide_table():
    return TableBuilder([m.sql_column(n, "Float", "dv", n) for n in ("id", "price", "cost")])


def unpivot():
    return wide_table().unpivot_builder()


def unpivot_spec(nodes):
    [spec] = [n["spec"] for n in nodes if n["name"] == UNPIVOT]
    return spec


def output_columns(nodes):
    return nodes[-1]["spec"]["value_nodes"]


def test_into_table_appends_the_unpivot_and_its_input_and_reads_the_unpivot(graph):
    u = unpivot()
    (
        u.add_retained_column("id")
        .add_column_mapping("price", "VALUE")
        .add_column_mapping("cost", "VALUE")
        .with_write_unpivoted_column_name("SRC")
    )
    table = u.into_table()
    assert type(table) is TableBuilder
    nodes = graph(table)
    assert [n["name"] for n in nodes] == ["id", "price", "cost", UNPIVOT, INPUT, "table_@XXXXXXX"]
    assert unpivot_spec(nodes) == {
        "type": "Unpivot",
        "retained_columns": [[INPUT, "id"]],
        "column_mappings": [
            {"source": {"ByName": [INPUT, "price"]}, "target_column": "VALUE"},
            {"source": {"ByName": [INPUT, "cost"]}, "target_column": "VALUE"},
        ],
        "write_unpivoted_column_name": "SRC",
        "write_unpivoted_column_type": None,
        "attribute_index_name": None,
        "index_name": None,
    }
    assert nodes[4]["spec"]["type"] == "Table"
    assert output_columns(nodes) == [[UNPIVOT, "id"], [UNPIVOT, "VALUE"], [UNPIVOT, "SRC"]]
    assert table.list_current_columns() == ["id", "VALUE", "SRC"]


def test_without_settings_the_new_table_reads_nothing(graph):
    nodes = graph(unpivot().into_table())
    assert [n["name"] for n in nodes][-3:] == [UNPIVOT, INPUT, "table_@XXXXXXX"]
    assert output_columns(nodes) == []


def test_every_setting_in_its_place(graph):
    u = unpivot()
    assert u.add_retained_columns(("id", "price")) is u
    assert u.add_column_mapping_by_type(["price", "cost"], DataType.Float, "b") is u
    assert u.add_column_mapping_by_type(("id",), "Int", "a") is u
    assert u.add_column_mapping("cost", "Z") is u
    assert u.with_index_name("first") is u
    assert u.with_index_name("idx") is u
    assert u.with_attribute_index_name("attr") is u
    assert u.with_write_unpivoted_column_type("TYPE") is u
    assert u.with_write_unpivoted_column_name("NAME") is u
    nodes = graph(u.into_table())
    spec = unpivot_spec(nodes)
    assert spec["column_mappings"][0] == {
        "source": {"ByDataType": {"data_type": "Float",
                                  "potential_sources": [[INPUT, "price"], [INPUT, "cost"]]}},
        "target_column": "b",
    }
    assert spec["column_mappings"][1]["source"]["ByDataType"]["data_type"] == "Int"
    assert (spec["write_unpivoted_column_name"], spec["write_unpivoted_column_type"],
            spec["attribute_index_name"], spec["index_name"]) == ("NAME", "TYPE", "attr", "idx")
    # Retained columns, distinct targets in byte order, then the names that
    # are set.
    assert [c for _, c in output_columns(nodes)] == [
        "id", "price", "Z", "a", "b", "NAME", "TYPE", "attr", "idx"]


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda u: u.add_retained_columns("id"), TypeError,
         "argument 'columns': Can't extract `str` to `Vec`"),
        (lambda u: u.add_retained_columns(["id", 5]), TypeError,
         "argument 'columns': 'int' object cannot be converted to 'PyString'"),
        (lambda u: u.add_retained_column(5), TypeError,
         "argument 'column': 'int' object cannot be converted to 'PyString'"),
        (lambda u: u.add_column_mapping("a", None), TypeError,
         "argument 'target_column': 'NoneType' object cannot be converted to 'PyString'"),
        (lambda u: u.add_column_mapping_by_type(["a"], "float", "t"), ValueError, None),
        (lambda u: u.add_column_mapping_by_type(["a"], 5, "t"), ValueError, None),
        (lambda u: u.add_column_mapping("a"), TypeError, None),
        (lambda u: u.with_index_name("a", "b"), TypeError, None),
    ],
)
def test_refused_arguments_leave_the_builder_unchanged(graph, call, error, message):
    u = unpivot()
    with pytest.raises(error) as raised:
        call(u)
    if message is not None:
        assert str(raised.value) == message
    assert unpivot_spec(graph(u.into_table()))["retained_columns"] == []
    assert unpivot_spec(graph(unpivot().into_table())) == {
        "type": "Unpivot", "retained_columns": [], "column_mappings": [],
        "write_unpivoted_column_name": None, "write_unpivoted_column_type": None,
        "attribute_index_name": None, "index_name": None}


def test_a_consumed_builder_refuses_every_method():
    u = unpivot()
    u.into_table()
    calls = [
        lambda: u.into_table(),
        lambda: u.add_retained_column("a"),
        lambda: u.add_retained_columns(["a"]),
        lambda: u.add_column_mapping("a", "b"),
        lambda: u.add_column_mapping_by_type(["a"], DataType.Int, "b"),
        lambda: u.with_write_unpivoted_column_name("a"),
        lambda: u.with_write_unpivoted_column_type("a"),
        lambda: u.with_attribute_index_name("a"),
        lambda: u.with_index_name("a"),
    ]
    for call in calls:
        with pytest.raises(RuntimeError, match=exactly(CONSUMED)):
            call()
    # Arguments are converted before the state is tested.
    with pytest.raises(TypeError, match="argument 'column'"):
        u.with_index_name(5)


def test_a_call_back_into_the_builder_during_a_conversion_meets_its_borrow(graph):
    u = unpivot()

    class Columns:
        def __len__(self):
            return 1

        def __getitem__(self, index):
            if index:
                raise IndexError(index)
            u.with_index_name("inner")
            return "id"

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        u.add_retained_columns(Columns())
    spec = unpivot_spec(graph(u.into_table()))
    assert (spec["retained_columns"], spec["index_name"]) == ([], None)


def test_each_into_table_draws_new_names():
    a = unpivot().into_table().build_json()
    b = unpivot().into_table().build_json()
    assert a != b


def test_the_class_and_its_methods():
    with pytest.raises(TypeError):
        UnpivotBuilder()
    assert UnpivotBuilder.__doc__.startswith("Python wrapper for UnPivotBuilder")
    method = UnpivotBuilder.add_column_mapping_by_type
    assert method.__text_signature__ == "($self, source_columns, data_type, target_column)"
    assert method.__doc__.startswith(
        "Add mappings from multiple source columns to a target column, filtered by data type")
    assert list(inspect.signature(UnpivotBuilder.into_table).parameters) == ["self"]
    assert UnpivotBuilder.add_retained_column.__doc__.endswith(
        "These columns will be repeated for each unpivoted row.")
