"""Partitions: PartitionContext, PartitionBranchBuilder and `partition` of every builder class."""

import re

import pytest

from _orvik_ext import PartitionBranchBuilder, PartitionContext, TableBuilder, col, lit_int, right_col
from document_walker import readings, sql
from table_helpers import (FINISHED, FORK_MISSING, INPUT, PARTITION_MISSING, SELF_COLUMNS_FROM, SELF_JOIN,
                           CallsBack, advised_call, exactly, int_table, nodes, orphaned)

PENDING = "Partition context is in an invalid state. It must only be used after finishing pending branches"
CANNOT_UNION = "Cannot union partitions. Do you have pending branches?"
BRANCH_INVALID = "Partition branch builder in an invalid state, have you already called finish_branch?"

A_ABOVE_1 = {"Greater": [{"Value": {"Node": "a"}}, {"Value": {"Int": 1}}]}
B_IS_TRUE = {"Equals": [{"Value": {"Node": "b"}}, {"Value": {"Bool": True}}, False]}


def builder(*names):
    return int_table(*(names or ("a", "b")))


def names(nodes):
    return [node["name"] for node in nodes]


def branch_filters(nodes):
    """The filter of every partition branch table, by table name."""
    return {
        node["name"]: node["spec"]["table_operations"][1]["Filter"]
        for node in nodes
        if "partition_branch_" in node["name"]
    }


# ---- branches and their conditions ------------------------------------------

def test_branch_conditions_and_names(graph):
    table = builder()
    context = table.partition()
    assert type(context) is PartitionContext
    first = context.create_branch(col("a") > lit_int(1))
    assert type(first) is PartitionBranchBuilder
    assert re.fullmatch(r"partition_@[A-Za-z0-9]{7}partition_branch_0", first.current_table_name())
    partition_name = first.current_table_name()[: -len("partition_branch_0")]
    assert first.finish_branch() is context
    context.create_branch(expression=col("b")).finish_branch()
    context.branch_remaining().finish_branch()
    last = context.branch_remaining()
    assert last.current_table_name() == partition_name + "partition_branch_3"
    last.finish_branch()
    assert context.union() is table
    nodes = graph(table)
    first_remaining = {"And": [{"Not": A_ABOVE_1}, {"Not": B_IS_TRUE}]}
    assert branch_filters(nodes) == {
        "partition_@XXXXXXXpartition_branch_0": A_ABOVE_1,
        "partition_@XXXXXXXpartition_branch_1": B_IS_TRUE,
        "partition_@XXXXXXXpartition_branch_2": first_remaining,
        "partition_@XXXXXXXpartition_branch_3": {
            "And": [{"Not": A_ABOVE_1}, {"Not": B_IS_TRUE}, {"Not": first_remaining}]
        },
    }
    branch = nodes[0]["spec"]
    assert branch["value_nodes"] == [["partition_@XXXXXXX", "a"], ["partition_@XXXXXXX", "b"]]
    # The filter follows the table's own selection of its columns.
    assert list(branch["table_operations"][0]) == ["Select"]


def test_remaining_as_the_first_branch_filters_by_an_empty_and(graph):
    table = builder()
    context = table.partition()
    context.branch_remaining().finish_branch()
    context.union()
    assert list(branch_filters(graph(table)).values()) == [{"And": []}]


def test_create_branch_takes_only_expressions():
    context = builder().partition()
    for value in (col("a").gt_condition(lit_int(1)), "a", None):
        with pytest.raises(TypeError, match="^argument 'expression': "):
            context.create_branch(value)
    # Nothing was opened.
    context.branch_remaining().finish_branch()


# ---- union ---------------------------------------------------------------

def test_union_of_two_branches(graph):
    table = builder()
    context = table.partition()
    context.create_branch(col("a") > lit_int(1)).finish_branch()
    context.branch_remaining().finish_branch()
    context.union()
    nodes = graph(table)
    assert names(nodes) == [
        "partition_@XXXXXXXpartition_branch_0",
        "partition_@XXXXXXXpartition_branch_1",
        "union_@XXXXXXX",
        "a",
        "b",
        INPUT,
        "partition_@XXXXXXX",
        "table_@XXXXXXX",
    ]
    assert nodes[6]["spec"] == {"type": "Fork", "value_nodes": [[INPUT, "a"], [INPUT, "b"]]}
    assert nodes[2]["spec"]["inputs"] == names(nodes)[:2]


def test_union_without_branches_is_an_empty_union(graph):
    table = builder()
    assert table.partition().union() is table
    assert table.list_current_columns() == []
    nodes = graph(table)
    assert names(nodes) == ["union_@XXXXXXX", "a", "b", INPUT, "partition_@XXXXXXX", "table_@XXXXXXX"]
    assert nodes[0]["spec"] == {"type": "Union", "inputs": [], "columns": None}


def test_union_of_one_branch_is_that_branch():
    table = builder()
    context = table.partition()
    context.create_branch(col("a")).drop("b").finish_branch()
    context.union()
    assert table.current_table_name().endswith("partition_branch_0")
    assert table.list_current_columns() == ["a"]


# ---- the state machine of a context ----------------------------------------

@pytest.mark.parametrize("state", ["branch open", "orphaned", "used up"])
@pytest.mark.parametrize(
    "method, message",
    [("create_branch", PENDING), ("branch_remaining", PENDING), ("union", CANNOT_UNION)],
)
def test_context_states_refuse(state, method, message):
    table = builder()
    context = table.partition()
    context.create_branch(col("a")).finish_branch()
    if state == "branch open":
        branch = context.branch_remaining()
    elif state == "orphaned":
        context.branch_remaining()  # discarded at once, with the partition it carried
    else:
        context.union()
    args = (col("b"),) if method == "create_branch" else ()
    # Orphaned, the state message goes on to say what became of the table.
    if state == "orphaned":
        message = orphaned("partition", message)
    with pytest.raises(RuntimeError, match=exactly(message)):
        getattr(context, method)(*args)
    if state == "branch open":
        branch.finish_branch()
        assert context.union() is table


def test_create_branch_converts_before_looking_at_the_state():
    context = builder().partition()
    context.branch_remaining()  # kept open
    with pytest.raises(TypeError, match="^argument 'expression': "):
        context.create_branch(1)


def test_classes_cannot_be_made_or_subclassed():
    for cls in (PartitionContext, PartitionBranchBuilder):
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


def test_contexts_have_no_join_branches():
    assert not hasattr(PartitionContext, "join_branches")


# ---- the branch class ------------------------------------------------------

@pytest.fixture
def finished_branch():
    branch = builder().partition().branch_remaining()
    branch.finish_branch()
    return branch


@pytest.mark.parametrize(
    "method, args, message",
    [
        ("finish_branch", (), FINISHED),
        ("fork", (), FORK_MISSING),
        ("partition", (), PARTITION_MISSING),
        ("current_table_name", (), BRANCH_INVALID),
        ("list_current_columns", (), BRANCH_INVALID),
        ("drop", ("a",), BRANCH_INVALID),
        ("offset_limit", (1, 2), BRANCH_INVALID),
        ("detach", ("t",), BRANCH_INVALID),
        ("set_table_name", ("t",), BRANCH_INVALID),
    ],
)
def test_a_finished_branch_refuses(finished_branch, method, args, message):
    with pytest.raises(RuntimeError, match=exactly(message)):
        getattr(finished_branch, method)(*args)


@pytest.mark.parametrize(
    "method, args, error",
    [
        ("drop", (3,), TypeError),
        ("select", ([("a", "b"), (3, "c")],), TypeError),
        ("limit", (2**32,), OverflowError),
        ("filter", (col("a").gt_condition(lit_int(1)),), TypeError),
        ("group_by", (3, [("b", "nope")]), TypeError),
        ("rename_multiple", ([("a", "b", "c")],), ValueError),
    ],
)
def test_a_finished_branch_converts_its_arguments_first(finished_branch, method, args, error):
    with pytest.raises(error):
        getattr(finished_branch, method)(*args)


def test_a_pair_of_the_wrong_length_is_a_value_error_without_prefix():
    branch = builder().partition().branch_remaining()
    with pytest.raises(ValueError, match="^expected tuple of length 2, but got tuple of length 3$"):
        branch.rename_multiple([("a", "b", "c")])
    assert branch.list_current_columns() == ["a", "b"]


TO_PARTITION_BRANCH = (
    "'{}' object cannot be converted to 'PartitionBranchBuilder': a PartitionBranchBuilder joins "
    "only another PartitionBranchBuilder. To join a "
)
TABLE = (
    "table, join a branch over a copy of it: "
    "TableBuilder.union([table]).partition().branch_remaining()"
)
FORK_BRANCH = (
    "fork branch, join a branch of a partition of it: fork_branch.partition().branch_remaining(); "
    "finish that branch and union its partition before finishing fork_branch: the union gives "
    "fork_branch its table back"
)
REST_OF_JOIN = {"join": ("Inner", [], None), "with_columns_from": ([], "Inner", [])}


@pytest.mark.parametrize(
    "method, other, error, message",
    [
        ("join", lambda branch: builder(), TypeError,
         "argument 'right_table': " + TO_PARTITION_BRANCH.format("TableBuilder") + TABLE),
        ("with_columns_from", lambda branch: builder(), TypeError,
         "argument 'other': " + TO_PARTITION_BRANCH.format("TableBuilder") + TABLE),
        ("join", lambda branch: builder().fork().add_branch(), TypeError,
         "argument 'right_table': " + TO_PARTITION_BRANCH.format("ForkBranchBuilder") + FORK_BRANCH),
        ("with_columns_from", lambda branch: builder().fork().add_branch(), TypeError,
         "argument 'other': " + TO_PARTITION_BRANCH.format("ForkBranchBuilder") + FORK_BRANCH),
        ("join", lambda branch: branch, RuntimeError, SELF_JOIN.format("PartitionBranchBuilder")),
        ("with_columns_from", lambda branch: branch, RuntimeError,
         SELF_COLUMNS_FROM.format("PartitionBranchBuilder")),
    ],
)
def test_join_refusals_say_how_to_join(method, other, error, message):
    branch = builder().partition().branch_remaining()
    with pytest.raises(error, match=exactly(message)):
        getattr(branch, method)(other(branch), *REST_OF_JOIN[method])
    assert branch.list_current_columns() == ["a", "b"]


def test_the_ways_to_join_a_fork_branch_and_the_branch_itself_work():
    table = int_table("a", "b", view="A")
    partition = table.partition()
    branch = partition.create_branch(col("a") > lit_int(0))
    source = int_table("a", "c", view="B")
    context = source.fork()
    fork_branch = context.add_branch()
    with pytest.raises(TypeError) as refused:
        branch.with_columns_from(fork_branch, [("d", right_col("c"))], "Left", [(col("a"), col("a"))])
    right = eval(advised_call(str(refused.value), "fork_branch"), {"fork_branch": fork_branch})
    assert branch.with_columns_from(right, [("d", right_col("c"))], "Left",
                                    [(col("a"), col("a"))]) is branch
    assert right.finish_branch().union() is fork_branch
    # Its own columns, joined with themselves as the refusal says, then read
    # as it says: a column x of the right copy is x_right.
    with pytest.raises(RuntimeError) as refused:
        branch.with_columns_from(branch, [("e", right_col("d"))], "Inner", [(col("a"), col("a"))])
    way = {"b": branch, "join_mode": "Inner", "join_on": [(col("a"), col("a"))]}
    assert eval(advised_call(str(refused.value), "b"), way) is branch
    assert branch.list_current_columns() == ["a", "b", "d", "a_right", "b_right", "d_right"]
    branch.with_column("e", col("d_right")).select_columns(["a", "b", "d", "e"])
    branch.finish_branch()
    partition.union()
    a, b, c = sql("A", "SUM(a)", "Int"), sql("A", "SUM(b)", "Int"), sql("B", "SUM(c)", "Int")
    assert readings(nodes(table)) == {"a": {a}, "b": {b}, "d": {c}, "e": {c}}
    # The fork branch goes on with its table.
    assert fork_branch.list_current_columns() == ["a", "c"]
    fork_branch.finish_branch()
    assert readings(nodes(context.union())) == {"a": {sql("B", "SUM(a)", "Int")}, "c": {c}}


def test_join_of_two_partitions_branches_copies_the_right_side():
    branch = builder().partition().branch_remaining()
    other = builder("a", "c").partition().branch_remaining()
    with pytest.raises(TypeError):
        branch.join(other, "Inner", [])
    assert branch.join(other, "Left", [(col("a"), col("a"))], None) is branch
    assert branch.list_current_columns() == ["a", "b", "a_right", "c"]
    assert other.list_current_columns() == ["a", "c"]


OPERATIONS = [
    ("filter", (col("a") > lit_int(1),)),
    ("limit", (5,)),
    ("offset", (-1,)),
    ("drop", ("b",)),
    ("with_column", ("c", col("a") + lit_int(1))),
    ("with_row_number", ("n",)),
    ("rename", ("a", "z")),
    ("rename_multiple", ([("a", "y")],)),
    ("select_columns", (["b"],)),
    ("select", ([("b", "l")],)),
    ("sort", (["a"],)),
    ("group_by", (["a"], [("b", "SUM")])),
]


def operations_after(graph, table, start):
    return graph(table)[-1]["spec"]["table_operations"][start:]


@pytest.mark.parametrize("method, args", OPERATIONS)
def test_branch_operations_match_table_builder(graph, method, args):
    reference = builder()
    getattr(reference, method)(*args)
    table = builder()
    context = table.partition()
    branch = context.create_branch(col("a"))
    assert getattr(branch, method)(*args) is branch
    assert branch.list_current_columns() == reference.list_current_columns()
    branch.finish_branch()
    context.union()
    # After the branch's own Select and Filter, the TableBuilder's after its Select.
    assert operations_after(graph, table, 2) == operations_after(graph, reference, 1)


def test_detach_and_set_table_name():
    branch = builder().partition().branch_remaining()
    assert branch.set_table_name("named") is branch
    assert branch.current_table_name() == "named"
    assert branch.list_current_columns() == ["a", "b"]
    assert branch.detach("detached") is branch
    assert branch.current_table_name() == "detached"
    assert branch.list_current_columns() == ["a", "b"]


def test_branch_methods_match_table_builder():
    shared = {
        name
        for name in dir(TableBuilder)
        if not name.startswith("_") and name not in {"build_json", "union", "execute"}
    }
    assert shared <= set(dir(PartitionBranchBuilder))


# ---- partitions opened from every builder class --------------------------------

def test_partition_leaves_a_placeholder_until_union():
    table = builder()
    context = table.partition()
    assert table.current_table_name().startswith("default_uninit_table@")
    assert table.list_current_columns() == []
    table.with_column("lost", lit_int(0))
    context.create_branch(col("a")).finish_branch()
    context.union()
    assert table.list_current_columns() == ["a", "b"]


def test_partition_of_a_partition_branch_writes_back_into_the_branch(graph):
    table = builder()
    outer = table.partition()
    branch = outer.create_branch(col("a"))
    inner = branch.partition()
    assert branch.list_current_columns() == []
    inner.create_branch(col("b")).with_column("c", lit_int(1)).finish_branch()
    inner.branch_remaining().with_column("c", lit_int(2)).finish_branch()
    assert inner.union() is branch
    assert branch.list_current_columns()[:3] == ["a", "b", "c"]
    branch.finish_branch()
    outer.union()
    kinds = [node["spec"]["type"] for node in graph(table)]
    assert kinds.count("Fork") == 2
    assert kinds.count("Union") == 1


def test_partition_of_a_fork_branch_writes_back_into_the_branch():
    fork = builder().fork()
    branch = fork.add_branch()
    partition = branch.partition()
    partition.create_branch(col("a")).select_columns(["a"]).finish_branch()
    assert partition.union() is branch
    assert branch.list_current_columns() == ["a"]
    branch.finish_branch()
    fork.union()


def test_inner_borrow_conflicts_are_internal_failures():
    table = builder()
    context = table.partition()
    branch = context.branch_remaining()
    # The branch holds itself while `limit` converts; its finish then
    # reaches the context, which is free: no conflict there.
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        branch.limit(CallsBack(branch.finish_branch))
    branch.finish_branch()
    # The table is held while its `limit` converts: the union cannot write back.
    with pytest.raises(BaseException) as raised:
        table.limit(CallsBack(context.union))
    assert type(raised.value).__name__ == "PanicException"
    assert str(raised.value).startswith("Already borrowed")
    with pytest.raises(RuntimeError, match=exactly(CANNOT_UNION)):
        context.union()
