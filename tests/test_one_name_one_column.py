"""A table holds one column per name: every call that would leave two
columns of one name raises ValueError at the call and leaves the builder as
it was. left_col() and right_col() are read only in the columns of
with_columns_from, and are refused everywhere else."""

import pytest

import _orvik_ext as m
from _orvik_ext import TableBuilder, col, left_col, lit_int, right_col
from table_helpers import int_columns, int_table

ON_ID = [(col("id"), col("id"))]


def lines():
    return int_table("id", "name", "qty")


def joined_once():
    """Lines with the customers joined in: id_right and name_right taken."""
    return lines().join(int_table("id", "name"), "Left", ON_ID, None)


def fork_branch_renaming():
    """A rename in a fork branch, whose operations are the TableBuilder's."""
    return int_table("a", "b").fork().add_branch()


# (program on a builder, the builder it starts from, repeated column, words
# of the remedy)
REFUSED = [
    pytest.param(lambda t: t.join(int_table("id", "name"), "Left", ON_ID, None),
                 joined_once, "id_right", "Give a suffix", id="second join of one lookup"),
    pytest.param(lambda t: t.join(int_table("id", "name"), "Left", ON_ID, ""),
                 lines, "id", "Give a suffix", id="empty suffix"),
    pytest.param(lambda t: t.join(int_table("id", "id_r"), "Inner", ON_ID, "_r"),
                 lines, "id_r", "Give a suffix", id="suffixed name is a right column"),
    pytest.param(lambda t: t.with_columns_from(int_table("id", "price"),
                                               [("x", right_col("price")), ("x", left_col("qty"))],
                                               "Left", ON_ID),
                 lines, "x", "a name of its own", id="with_columns_from new columns of one name"),
    pytest.param(lambda t: t.with_columns_from(int_table("id", "price"),
                                               [("list_price", right_col("price")),
                                                ("dup", right_col("price")), ("dup", left_col("qty"))],
                                               "Left", ON_ID),
                 lines, "dup", "a name of its own", id="with_columns_from a later name twice"),
    pytest.param(lambda t: t.group_by(["region", "region"], [("amount", "sum")]),
                 lambda: int_table("region", "amount"), "region", "Give each key once",
                 id="group_by key twice"),
    pytest.param(lambda t: t.rename("b", "a"), lambda: int_table("a", "b"), "a",
                 "Rename or drop", id="rename onto a column that stays"),
    pytest.param(lambda t: t.rename_multiple([("a", "x"), ("b", "x")]),
                 lambda: int_table("a", "b"), "x", "Rename or drop", id="two renamed to one name"),
    pytest.param(lambda t: t.select([(col("a"), "x"), (col("b"), "x")]),
                 lambda: int_table("a", "b"), "x", "a name of its own", id="select of one alias"),
    pytest.param(lambda t: t.select([("a", "a"), ("a", "a")]),
                 lambda: int_table("a", "b"), "a", "a name of its own", id="select by name twice"),
    pytest.param(lambda t: t.select_columns(["a", "a", "b"]), lambda: int_table("a", "b"), "a",
                 "List each column once", id="select_columns twice"),
    pytest.param(lambda t: t.with_row_number("b"), lambda: int_table("a", "b"), "b",
                 "another name", id="with_row_number of a column's name"),
    pytest.param(lambda t: t.rename("b", "a"), fork_branch_renaming, "a", "Rename or drop",
                 id="rename in a fork branch"),
]


def state(table):
    """What a refused call must leave as it was (a branch builder writes no
    document of its own)."""
    document = table.build_json() if hasattr(table, "build_json") else None
    return document, table.list_current_columns(), table.current_table_name()


@pytest.mark.parametrize("program, start, column, remedy", REFUSED)
def test_two_columns_of_one_name_are_refused_at_the_call(program, start, column, remedy):
    table = start()
    before = state(table)
    with pytest.raises(ValueError, match=f'would give two columns the name "{column}"') as raised:
        program(table)
    assert remedy in str(raised.value)
    assert state(table) == before


def test_the_constructor_refuses_two_sources_of_one_column():
    a, b = int_columns("a", "b")
    with pytest.raises(ValueError, match='TableBuilder would give two columns the name "a"'):
        TableBuilder([a, b, a])
    assert TableBuilder([a, b]).list_current_columns() == ["a", "b"]


# ---- what stays sound -------------------------------------------------------------

@pytest.mark.parametrize(
    "program, columns",
    [
        pytest.param(lambda: int_table("a", "b", "c").rename_multiple([("a", "b"), ("b", "a")]),
                     ["b", "a", "c"], id="rename_multiple swaps"),
        pytest.param(lambda: int_table("a", "b").with_column("a", col("b") + lit_int(1)),
                     ["b", "a"], id="with_column replaces"),
        pytest.param(lambda: int_table("a", "b").with_row_number("n"), ["a", "b", "n"],
                     id="with_row_number of a new name"),
        pytest.param(lambda: TableBuilder.union([int_table("a", "b"), int_table("a", "b")]),
                     ["a", "b"], id="union lists each input's columns"),
        pytest.param(lambda: joined_once().join(int_table("id", "name"), "Left", ON_ID, "_product"),
                     ["id", "name", "qty", "id_right", "name_right", "id_product", "name_product"],
                     id="a second join with a suffix of its own"),
        pytest.param(lambda: lines().with_columns_from(int_table("id", "name"),
                                                       [("name", right_col("name"))], "Left", ON_ID),
                     ["id", "qty", "name"], id="with_columns_from redefines an own column"),
        pytest.param(lambda: int_table("id", "price", "price_right").with_columns_from(
                         int_table("id", "price"), [("p", right_col("price"))], "Left", ON_ID),
                     ["id", "price", "price_right", "p"],
                     id="with_columns_from over a taken suffixed name"),
        pytest.param(lambda: int_table("a", "b").select([(col("a"), "x"), (col("a"), "y")]),
                     ["x", "y"], id="one column under two names"),
    ],
)
def test_sound_neighbours_still_build(program, columns):
    table = program()
    assert table.list_current_columns() == columns
    table.build_json()


def test_a_refused_table_goes_on_growing():
    table = joined_once()
    with pytest.raises(ValueError):
        table.join(int_table("id", "name"), "Left", ON_ID, None)
    table.rename_multiple([("id_right", "customer_id"), ("name_right", "customer")])
    table.join(int_table("id", "name"), "Left", ON_ID, None)
    assert table.list_current_columns() == [
        "id", "name", "qty", "customer_id", "customer", "id_right", "name_right"]


def test_join_branches_refuses_two_columns_of_one_name():
    context = int_table("a", "b").fork()
    context.add_branch().finish_branch()
    context.add_branch().finish_branch()
    with pytest.raises(ValueError, match='would give two columns the name "a"'):
        context.join_branches(0, 1, "Inner", [(col("a"), col("a"))], "")
    # The fork is as it was: the same join with a suffix goes through.
    context.join_branches(0, 1, "Inner", [(col("a"), col("a"))], "_r")
    assert context.union().list_current_columns() == ["a", "b", "a_r", "b_r"]


def test_unpivot_names_are_refused_at_the_setter():
    unpivot = int_table("id", "price", "cost").unpivot_builder()
    unpivot.add_retained_column("id").add_column_mapping("price", "value")
    for refused in (
        lambda: unpivot.add_retained_column("id"),
        lambda: unpivot.add_retained_columns(["cost", "value"]),
        lambda: unpivot.add_column_mapping("cost", "id"),
        lambda: unpivot.add_column_mapping_by_type(["cost"], "Int", "id"),
        lambda: unpivot.with_index_name("value"),
        lambda: unpivot.with_write_unpivoted_column_name("id"),
    ):
        with pytest.raises(ValueError, match="unpivot would give two columns the name"):
            refused()
    # Each refusal left the unpivot as it was; mappings into one target are one column.
    unpivot.add_column_mapping("cost", "value").with_write_unpivoted_column_name("attribute")
    assert unpivot.into_table().list_current_columns() == ["id", "value", "attribute"]


def test_breakdown_scalar_columns_take_names_of_their_own():
    breakdown = int_table("region", "amount").breakdown("SALES", ["region"], [("amount", "sum")])
    breakdown.add_scalar_column("source", "web")
    for taken in ("amount", "LEVEL_VALUE", "NODE_ORDER", "source"):
        with pytest.raises(ValueError, match=f'add_scalar_column would give two columns the name "{taken}"'):
            breakdown.add_scalar_column(taken, 1)
    columns = breakdown.to_table_builder().list_current_columns()
    assert columns.count("source") == 1 and columns.count("amount") == 1


# ---- left_col and right_col outside the columns of with_columns_from -------------

SIDE_REFUSED = [
    pytest.param(lambda t: t.join(int_table("k"), "Inner", [(left_col("k"), right_col("k"))], None),
                 id="join_on"),
    pytest.param(lambda t: t.join(int_table("k"), "Inner", [(col("k"), right_col("k"))], None),
                 id="join_on right side only"),
    pytest.param(lambda t: t.with_columns_from(int_table("k", "x"), [("x", right_col("x"))], "Left",
                                               [(col("k"), right_col("k"))]),
                 id="with_columns_from join_on"),
    pytest.param(lambda t: t.filter(left_col("a") > lit_int(1)), id="filter"),
    pytest.param(lambda t: t.with_column("x", right_col("a") + lit_int(1)), id="with_column"),
    pytest.param(lambda t: t.select([(left_col("a"), "x")]), id="select"),
    pytest.param(lambda t: t.sort(right_col("a")), id="sort by expression"),
    pytest.param(lambda t: t.sort([{"expression": left_col("a"), "order": "desc"}]), id="sort dict"),
    pytest.param(lambda t: t.breakdown("B", ["a"], [("k", "sum")], filter=left_col("a") > lit_int(0)),
                 id="breakdown filter"),
    pytest.param(lambda t: t.breakdown("B", ["a"], [("k", "sum")],
                                       level_operations=[{"type": "filter",
                                                          "condition": right_col("k") > lit_int(0)}]),
                 id="breakdown level filter"),
]


@pytest.mark.parametrize("program", SIDE_REFUSED)
def test_side_references_outside_with_columns_from_are_refused(program):
    table = int_table("a", "k")
    before = table.build_json()
    with pytest.raises(ValueError, match=r"read only in its columns.*join_on pairs.*write col\(") as raised:
        program(table)
    assert 'col("' in str(raised.value)
    assert table.build_json() == before


def test_branches_refuse_side_references():
    partition = int_table("a").partition()
    with pytest.raises(ValueError, match=r'right_col\("a"\) reads a column of one side'):
        partition.create_branch(right_col("a") > lit_int(0))
    partition.create_branch(col("a") > lit_int(0)).finish_branch()

    branch = int_table("a").fork().add_branch()
    with pytest.raises(ValueError, match=r'left_col\("a"\) reads a column of one side'):
        branch.filter(left_col("a") > lit_int(0))
    assert "Filter" not in branch.finish_branch().union().build_json()


def test_join_branches_refuses_side_references():
    context = int_table("a").fork()
    context.add_branch().finish_branch()
    context.add_branch().finish_branch()
    with pytest.raises(ValueError, match=r'right_col\("a"\) reads a column of one side'):
        context.join_branches(0, 1, "Inner", [(col("a"), right_col("a"))], "_r")
    context.join_branches(0, 1, "Inner", [(col("a"), col("a"))], "_r")


def test_side_references_in_the_columns_of_with_columns_from_are_read():
    table = int_table("k", "a").with_columns_from(
        int_table("k", "b"), [("sum", left_col("a") + right_col("b"))], "Left", [(col("k"), col("k"))])
    assert table.list_current_columns() == ["k", "a", "sum"]
    assert "__LEFT__" not in table.build_json() and "__RIGHT__" not in table.build_json()
