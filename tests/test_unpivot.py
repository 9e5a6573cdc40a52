"""unpivot_builder of the three builder classes: the table it hands over, the
placeholder it leaves, and the graph of the unpivoted table."""

import re

import pytest

from _orvik_ext import TableBuilder, UnpivotBuilder, col, lit_int, sql_column
from conftest import mask_names

PLACEHOLDER = re.compile(r"default_uninit_table@[A-Za-z0-9]{7}")
UNPIVOT = "unpivot_@XXXXXXX"


def wide():
    return TableBuilder([sql_column(n, "Float", "dv", n) for n in ("id", "price", "cost")])


def branch_of_fork(source):
    return source.fork().add_branch()


def branch_of_partition(source):
    return source.partition().create_branch(col("price") > lit_int(0))


OPENERS = {
    "TableBuilder": lambda source: source,
    "ForkBranchBuilder": branch_of_fork,
    "PartitionBranchBuilder": branch_of_partition,
}


@pytest.mark.parametrize("opener", OPENERS, ids=list(OPENERS))
def test_the_unpivot_reads_the_builder_s_table_with_its_operations(graph, opener):
    builder = OPENERS[opener](wide())
    builder.filter(col("price") > lit_int(1))
    table_name = builder.current_table_name()
    unpivot = builder.unpivot_builder()
    assert type(unpivot) is UnpivotBuilder
    assert PLACEHOLDER.fullmatch(builder.current_table_name())
    assert builder.list_current_columns() == []

    result = (
        unpivot.add_retained_column("id")
        .add_column_mapping("price", "VALUE")
        .add_column_mapping("cost", "VALUE")
        .with_write_unpivoted_column_name("SRC")
        .into_table()
    )
    assert type(result) is TableBuilder
    assert result.list_current_columns() == ["id", "VALUE", "SRC"]
    nodes = graph(result)
    names = [n["name"] for n in nodes]
    masked = mask_names(table_name)
    # The unpivot, then the table it reads, then the new current table.
    assert names[-3:] == [UNPIVOT, masked, "table_@XXXXXXX"]
    input_table = nodes[-2]["spec"]
    assert [list(op) for op in input_table["table_operations"]][-1] == ["Filter"]
    spec = nodes[-3]["spec"]
    assert spec["retained_columns"] == [[masked, "id"]]
    assert [m["source"]["ByName"] for m in spec["column_mappings"]] == [
        [masked, "price"], [masked, "cost"]]
    assert nodes[-1]["spec"]["value_nodes"] == [[UNPIVOT, "id"], [UNPIVOT, "VALUE"],
                                                [UNPIVOT, "SRC"]]


def test_the_builder_keeps_its_placeholder_for_good(graph):
    source = wide()
    unpivot = source.unpivot_builder()
    placeholder = source.current_table_name()
    unpivot.into_table()
    assert source.current_table_name() == placeholder
    # The placeholder is a working table of its own.
    source.with_column("x", lit_int(1))
    assert source.list_current_columns() == ["x"]
    assert [n["name"] for n in graph(source)] == ["default_uninit_table@XXXXXXX"]


def test_a_second_unpivot_builder_is_refused(graph):
    # The placeholder is not the table: a second unpivot would unpivot it.
    source = wide()
    first = source.unpivot_builder()
    placeholder = source.current_table_name()
    with pytest.raises(RuntimeError, match="^unpivot_builder: this TableBuilder handed its table over "
                                           "for good to the UnpivotBuilder"):
        source.unpivot_builder()
    assert source.current_table_name() == placeholder
    assert [n["name"] for n in graph(first.into_table())][:3] == ["id", "price", "cost"]


def test_a_branch_finished_after_the_unpivot_gives_the_fork_an_empty_table(graph):
    context = wide().fork()
    branch = context.add_branch()
    unpivot = branch.unpivot_builder()
    branch.finish_branch()
    unioned = context.union()
    assert unioned.list_current_columns() == []
    assert unpivot.into_table().list_current_columns() == []


def test_the_result_is_independent_of_the_unpivot_builder():
    unpivot = wide().unpivot_builder()
    unpivot.add_retained_column("id")
    result = unpivot.into_table()
    with pytest.raises(RuntimeError, match="^UnpivotBuilder already consumed: .* into_table\\(\\) returned; use that one$"):
        unpivot.add_retained_column("price")
    assert result.with_column("x", lit_int(1)).list_current_columns() == ["id", "x"]


def test_a_builder_in_use_is_not_handed_over():
    source = wide()

    class Key:
        @property
        def column(self):
            source.unpivot_builder()
            return "id"

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        source.sort(Key())
    assert not PLACEHOLDER.fullmatch(source.current_table_name())
    assert source.list_current_columns() == ["id", "price", "cost"]


@pytest.mark.parametrize("opener", ["ForkBranchBuilder", "PartitionBranchBuilder"])
def test_a_finished_branch_has_no_table_to_hand_over(opener):
    builder = OPENERS[opener](wide())
    builder.finish_branch()
    kind = "Fork" if opener == "ForkBranchBuilder" else "Partition"
    with pytest.raises(RuntimeError) as raised:
        builder.unpivot_builder()
    assert str(raised.value) == (
        f"{kind} branch builder in an invalid state, have you already called finish_branch?")


def test_the_method_takes_no_argument():
    source = wide()
    with pytest.raises(TypeError):
        source.unpivot_builder("x")
    assert not PLACEHOLDER.fullmatch(source.current_table_name())
    assert TableBuilder.unpivot_builder.__text_signature__ == "($self)"
    assert TableBuilder.unpivot_builder.__doc__.startswith("Create an unpivot operation builder\n")
